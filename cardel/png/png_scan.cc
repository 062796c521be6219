// The colour-model scan. Rows are scanned in ranges, each with its own
// table of up to 256 colours; merging the ranges gives the same record as
// one pass over the image (the palette order depends only on the colours
// and their counts), so large images are scanned on several threads.
#include <algorithm>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "cardel/png/png_encoder.h"

namespace cardel {

namespace {

inline uint32_t load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

inline uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

inline bool greyKey(uint32_t k) { return (k & 0xff) == ((k >> 8) & 0xff) && (k & 0xff) == ((k >> 16) & 0xff); }

// What one range of rows found.
struct scanPartial {
  std::array<palEntry, 256> entries;
  int count = 0;
  bool opaque = true;
  bool grey = true;
  bool overflow = false;
  std::array<uint32_t, 512> keys{};
  std::array<uint16_t, 512> vals{};

  // The entry of key, adding it when there is room; -1 on overflow.
  int lookup(uint32_t key) {
    uint32_t slot = pngPaletteSlot(key);
    for (;;) {
      const uint16_t v = vals[slot];
      if (v == 0) {
        if (count == 256) return -1;
        entries[static_cast<size_t>(count)] = {key, 0};
        keys[slot] = key;
        vals[slot] = static_cast<uint16_t>(count + 1);
        return count++;
      }
      if (keys[slot] == key) return v - 1;
      slot = (slot + 1) & 511u;
    }
  }
};

// Scans rows [y0, y1); row y0 is compared with the row above when y0 > 0.
// Stops early once the range is neither grey nor palettable, with its
// opacity then taken over the rest of the range.
void scanRows(const uint8_t* pix, int width, int64_t y0, int64_t y1, int64_t stride, bool premultiplied,
              bool knownOpaque, scanPartial& part) {
  const size_t w = static_cast<size_t>(width);
  const size_t rowLen = 4 * w;
  bool haveLast = false;
  uint32_t last = 0;
  int lastEntry = -1;
  for (int64_t y = y0; y < y1; y++) {
    const uint8_t* row = pix + y * stride;
    if (y > 0 && std::memcmp(row, row - stride, rowLen) == 0) continue;
    size_t x = 0;
    while (x < w) {
      const uint32_t t = load32(row + 4 * x);
      if (haveLast && t == last) {
        // A run of the last pixel: compared 16, then 8 bytes at a time.
        const size_t from = x;
        const uint64_t two = static_cast<uint64_t>(last) | static_cast<uint64_t>(last) << 32;
        x++;
        while (x + 4 <= w && load64(row + 4 * x) == two && load64(row + 4 * x + 8) == two) x += 4;
        while (x + 2 <= w && load64(row + 4 * x) == two) x += 2;
        while (x < w && load32(row + 4 * x) == last) x++;
        if (lastEntry >= 0) part.entries[static_cast<size_t>(lastEntry)].freq += static_cast<uint32_t>(x - from);
        continue;
      }
      const uint8_t a = static_cast<uint8_t>(t >> 24);
      if (!knownOpaque && a != 255) part.opaque = false;
      const uint32_t key = (premultiplied && a != 255)
                               ? pngUnpremulKey(static_cast<uint8_t>(t), static_cast<uint8_t>(t >> 8),
                                                static_cast<uint8_t>(t >> 16), a, true)
                               : t;
      if (part.grey && !greyKey(key)) part.grey = false;
      lastEntry = -1;
      if (!part.overflow) {
        lastEntry = part.lookup(key);
        if (lastEntry < 0) {
          part.overflow = true;
        } else {
          part.entries[static_cast<size_t>(lastEntry)].freq++;
        }
      }
      if (!part.grey && part.overflow) {
        // Neither grey nor palettable: only opacity is left to decide.
        if (part.opaque && !knownOpaque) {
          part.opaque = pngImageOpaqueFrom(pix, width, static_cast<int>(y1), stride, static_cast<int>(y));
        }
        return;
      }
      last = t;
      haveLast = true;
      x++;
    }
  }
}

void setTruecolorResult(pngScanResult& r, uint8_t colorType) {
  r.colorType = colorType;
  r.bitDepth = 8;
  r.bpp = colorType == 2 ? 3 : colorType == 4 ? 2 : colorType == 0 ? 1 : 4;
  r.palCount = 0;
  r.trnsCount = 0;
}

// The record from the ranges, in row order.
pngScanResult finishScan(std::vector<scanPartial>& parts, int width, int64_t height, bool knownOpaque) {
  pngScanResult res;
  bool grey = true, opaque = true, overflow = false;
  for (const scanPartial& p : parts) {
    grey = grey && p.grey;
    opaque = opaque && p.opaque;
    overflow = overflow || p.overflow;
  }
  if (knownOpaque) opaque = true;
  scanPartial& all = parts[0];
  for (size_t i = 1; i < parts.size() && !overflow; i++) {
    const scanPartial& p = parts[i];
    for (int e = 0; e < p.count; e++) {
      const int idx = all.lookup(p.entries[static_cast<size_t>(e)].color);
      if (idx < 0) {
        overflow = true;
        break;
      }
      all.entries[static_cast<size_t>(idx)].freq += p.entries[static_cast<size_t>(e)].freq;
    }
  }
  const int count = all.count;
  if (!grey && overflow) {
    setTruecolorResult(res, opaque ? 2 : 6);
    return res;
  }
  if (grey && opaque) {
    setTruecolorResult(res, 0);
    return res;
  }
  const int64_t k = opaque ? 2 : 3;
  if (overflow || count == 0 || 3 * int64_t{count} + 16 >= k * static_cast<int64_t>(width) * height) {
    setTruecolorResult(res, opaque ? 2 : grey ? 4 : 6);
    return res;
  }
  std::sort(all.entries.begin(), all.entries.begin() + count, [](const palEntry& a, const palEntry& b) {
    const bool ta = (a.color >> 24) != 255, tb = (b.color >> 24) != 255;
    if (ta != tb) return ta;
    if (a.freq != b.freq) return a.freq > b.freq;
    return a.color < b.color;
  });
  res.colorType = 3;
  res.bitDepth = count <= 2 ? 1 : count <= 4 ? 2 : count <= 16 ? 4 : 8;
  res.bpp = 1;
  res.palCount = count;
  res.trnsCount = 0;
  for (int i = 0; i < count; i++) {
    const uint32_t c = all.entries[static_cast<size_t>(i)].color;
    res.palRGB[static_cast<size_t>(3 * i)] = static_cast<uint8_t>(c);
    res.palRGB[static_cast<size_t>(3 * i + 1)] = static_cast<uint8_t>(c >> 8);
    res.palRGB[static_cast<size_t>(3 * i + 2)] = static_cast<uint8_t>(c >> 16);
    res.palAlpha[static_cast<size_t>(i)] = static_cast<uint8_t>(c >> 24);
    if ((c >> 24) != 255) res.trnsCount = i + 1;
    uint32_t slot = pngPaletteSlot(c);
    while (res.hashVals[slot] != 0) slot = (slot + 1) & 511u;
    res.hashKeys[slot] = c;
    res.hashVals[slot] = static_cast<uint16_t>(i + 1);
  }
  return res;
}

}  // namespace

bool pngImageOpaqueFrom(const uint8_t* pix, int width, int height, int64_t stride, int fromRow) {
  const size_t n = static_cast<size_t>(width) * 4;
  constexpr uint64_t kAlpha = 0xFF000000FF000000ull;
  for (int64_t y = std::max(fromRow, 0); y < height; y++) {
    const uint8_t* row = pix + y * stride;
    uint64_t acc = kAlpha;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) acc &= load64(row + i);
    if ((acc & kAlpha) != kAlpha) return false;
    if (i < n && row[i + 3] != 255) return false;
  }
  return true;
}

pngScanResult scanPNGImageInfo(const uint8_t* pix, int width, int height, int64_t stride, bool premultiplied,
                               bool knownOpaque) {
  std::vector<scanPartial> parts(1);
  scanRows(pix, width, 0, height, stride, premultiplied, knownOpaque, parts[0]);
  return finishScan(parts, width, height, knownOpaque);
}

pngScanResult scanPNGImageInfoParallel(const uint8_t* pix, int width, int height, int64_t stride, bool premultiplied,
                                       bool knownOpaque, int workers) {
  const int n = std::clamp(std::min<int64_t>(workers, height / 64), int64_t{1}, int64_t{64});
  if (n <= 1) return scanPNGImageInfo(pix, width, height, stride, premultiplied, knownOpaque);
  std::vector<scanPartial> parts(static_cast<size_t>(n));
  auto task = [&](int i) {
    const int64_t y0 = static_cast<int64_t>(i) * height / n;
    const int64_t y1 = static_cast<int64_t>(i + 1) * height / n;
    scanRows(pix, width, y0, y1, stride, premultiplied, knownOpaque, parts[static_cast<size_t>(i)]);
  };
  std::vector<std::thread> threads;
  for (int i = 1; i < n; i++) {
    try {
      threads.emplace_back(task, i);
    } catch (const std::system_error&) {
      task(i);
    }
  }
  task(0);
  for (std::thread& t : threads) t.join();
  return finishScan(parts, width, height, knownOpaque);
}

}  // namespace cardel
