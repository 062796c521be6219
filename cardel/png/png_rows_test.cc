#include "cardel/png/png_rows.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

namespace cardel {
namespace {

// The PNG reconstruction rules, written out for the test: bytes of a
// filtered row back to the row.
std::vector<uint8_t> unfilter(const uint8_t* filtered, size_t n, const uint8_t* prev, size_t bpp) {
  std::vector<uint8_t> out(n);
  const int f = filtered[0];
  for (size_t i = 0; i < n; i++) {
    const int x = filtered[1 + i];
    const int a = i >= bpp ? out[i - bpp] : 0;
    const int b = prev != nullptr ? prev[i] : 0;
    const int c = (i >= bpp && prev != nullptr) ? prev[i - bpp] : 0;
    int v = x;
    if (f == 1) v = x + a;
    if (f == 2) v = x + b;
    if (f == 3) v = x + (a + b) / 2;
    if (f == 4) {
      const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
      v = x + ((pa <= pb && pa <= pc) ? a : pb <= pc ? b : c);
    }
    out[i] = static_cast<uint8_t>(v);
  }
  return out;
}

TEST(PNGRows, UnpremultipliedKeys) {
  EXPECT_EQ(pngUnpremulKey(200, 200, 200, 200, true), 0xC8FFFFFFu);
  EXPECT_EQ(pngUnpremulKey(0, 0, 0, 0, true), 0u);
  EXPECT_EQ(pngUnpremulKey(10, 20, 30, 255, true), 0xFF1E140Au);
  EXPECT_EQ(pngUnpremulKey(10, 20, 30, 40, false), 0x281E140Au) << "straight input is packed as it is";
  // A channel above its alpha (invalid premultiplied input) is clamped.
  EXPECT_EQ(pngUnpremulKey(250, 100, 0, 100, true) & 0xff, 255u);
  // Every premultiplied value unpremultiplies to within one step above the
  // exact quotient.
  for (int a = 1; a < 255; a++) {
    for (int c = 0; c <= a; c++) {
      const int got = pngUnpremul(static_cast<uint8_t>(c), static_cast<uint8_t>(a));
      const int exact = c * 255 / a;
      ASSERT_TRUE(got == exact || got == exact + 1) << c << "/" << a;
    }
  }
}

TEST(PNGRows, PackingByColourType) {
  pngScanResult scan;
  // Palette of three colours at depth 4 and depth 1 tables.
  const uint32_t keys[3] = {0xFF0000FFu, 0xFF00FF00u, 0x80FF0000u};
  for (int i = 0; i < 3; i++) {
    uint32_t slot = pngPaletteSlot(keys[i]);
    while (scan.hashVals[slot] != 0) slot = (slot + 1) & 511u;
    scan.hashKeys[slot] = keys[i];
    scan.hashVals[slot] = static_cast<uint16_t>(i + 1);
  }
  auto px = [](uint32_t k) {
    return std::vector<uint8_t>{static_cast<uint8_t>(k), static_cast<uint8_t>(k >> 8), static_cast<uint8_t>(k >> 16),
                                static_cast<uint8_t>(k >> 24)};
  };
  std::vector<uint8_t> src;
  for (uint32_t k : {keys[2], keys[0], keys[1]}) {
    auto p = px(k);
    src.insert(src.end(), p.begin(), p.end());
  }
  scan.bitDepth = 4;
  std::vector<uint8_t> dst(2, 0xEE);
  packPNGRow(dst.data(), src.data(), 3, 3, false, &scan);
  EXPECT_EQ(dst, (std::vector<uint8_t>{0x20, 0x10})) << "3 pixels at depth 4: 2 bytes, zero low nibble";

  // Nine pixels at depth 1 (indices 0 and 1 alternating): 2 bytes.
  std::vector<uint8_t> nine;
  for (int i = 0; i < 9; i++) {
    auto p = px(keys[i % 2]);
    nine.insert(nine.end(), p.begin(), p.end());
  }
  scan.bitDepth = 1;
  std::vector<uint8_t> d1(2, 0xEE);
  packPNGRow(d1.data(), nine.data(), 9, 3, false, &scan);
  EXPECT_EQ(d1, (std::vector<uint8_t>{0x55, 0x00}));

  // A colour missing from the table (only a broken scan could cause it)
  // ends the lookup with index 0 instead of probing forever.
  pngScanResult full;
  for (uint32_t i = 0; i < 512; i++) {
    full.hashKeys[i] = 0x01000000u + i;
    full.hashVals[i] = static_cast<uint16_t>(i % 256 + 1);
  }
  full.bitDepth = 8;
  const std::vector<uint8_t> foreign = {1, 2, 3, 4};
  std::vector<uint8_t> idx(1, 0xEE);
  packPNGRow(idx.data(), foreign.data(), 1, 3, false, &full);
  EXPECT_EQ(idx[0], 0);

  // Grey with alpha and RGBA from premultiplied pixels.
  const std::vector<uint8_t> pm = {100, 100, 100, 200, 0, 0, 0, 0, 7, 8, 9, 255};
  std::vector<uint8_t> ga(6), rgba(12), rgb(9);
  packPNGRow(ga.data(), pm.data(), 3, 4, true, nullptr);
  EXPECT_EQ(ga, (std::vector<uint8_t>{127, 200, 0, 0, 7, 255}));
  packPNGRow(rgba.data(), pm.data(), 3, 6, true, nullptr);
  EXPECT_EQ(rgba, (std::vector<uint8_t>{127, 127, 127, 200, 0, 0, 0, 0, 7, 8, 9, 255}));
  packPNGRow(rgb.data(), pm.data(), 3, 2, true, nullptr);
  EXPECT_EQ(rgb, (std::vector<uint8_t>{100, 100, 100, 0, 0, 0, 7, 8, 9})) << "RGB drops alpha as it is";
}

TEST(PNGRows, FilterChoices) {
  std::array<std::vector<uint8_t>, 5> store;
  for (auto& s : store) s.assign(64, 0);
  const std::array<uint8_t*, 5> cand = {store[0].data(), store[1].data(), store[2].data(), store[3].data(),
                                        store[4].data()};
  std::vector<uint8_t> dst(64);

  // An all-zero first row: None by cost, Sub by the sampled chooser (None
  // for palettes).
  const std::vector<uint8_t> zeros(12, 0);
  EXPECT_EQ(filterPNGRowBest(zeros, nullptr, 3, 2, cand)[0], kPNGFilterNone);
  filterPNGRowFast(zeros, nullptr, dst.data(), 3, 2, false);
  EXPECT_EQ(dst[0], kPNGFilterSub);
  filterPNGRowFast(zeros, nullptr, dst.data(), 1, 3, false);
  EXPECT_EQ(dst[0], kPNGFilterNone);

  // Equal Sub and Up costs: Up for the sampled chooser, Sub for the
  // exhaustive one.
  const std::vector<uint8_t> row = {10, 10}, prev = {0, 10};
  filterPNGRowFast(row, prev.data(), dst.data(), 1, 0, false);
  EXPECT_EQ(dst[0], kPNGFilterUp);
  EXPECT_EQ(filterPNGRowBest(row, prev.data(), 1, 0, cand)[0], kPNGFilterSub);

  // An identical previous row: Up with zero residuals in both.
  const std::vector<uint8_t> same = {5, 6, 7, 8, 9, 10};
  const uint8_t* c = filterPNGRowBest(same, same.data(), 3, 2, cand);
  EXPECT_EQ(std::vector<uint8_t>(c, c + 7), (std::vector<uint8_t>{2, 0, 0, 0, 0, 0, 0}));
  filterPNGRowFast(same, same.data(), dst.data(), 3, 2, true);
  EXPECT_EQ(std::vector<uint8_t>(dst.begin(), dst.begin() + 7), (std::vector<uint8_t>{2, 0, 0, 0, 0, 0, 0}));

  // A vertical gradient with noise favours Up; a horizontal one Sub.
  std::vector<uint8_t> vRow(48), vPrev(48), hRow(48), hPrev(48);
  for (int i = 0; i < 48; i++) {
    vPrev[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 37);
    vRow[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 37 + 1);
    hRow[static_cast<size_t>(i)] = static_cast<uint8_t>(i / 3 * 2);
    hPrev[static_cast<size_t>(i)] = static_cast<uint8_t>(200 - i * 3);
  }
  EXPECT_EQ(filterPNGRowBest(vRow, vPrev.data(), 3, 2, cand)[0], kPNGFilterUp);
  filterPNGRowFast(vRow, vPrev.data(), dst.data(), 3, 2, false);
  EXPECT_EQ(dst[0], kPNGFilterUp);
  EXPECT_EQ(filterPNGRowBest(hRow, hPrev.data(), 3, 2, cand)[0], kPNGFilterSub);
}

TEST(PNGRows, EveryFilterReconstructs) {
  std::mt19937 rng(5);
  for (size_t bpp : {1, 2, 3, 4}) {
    std::vector<uint8_t> row(bpp * 23), prev(bpp * 23), out(row.size() + 1);
    for (auto& b : row) b = static_cast<uint8_t>(rng());
    for (auto& b : prev) b = static_cast<uint8_t>(rng());
    for (uint8_t f = 0; f <= 4; f++) {
      for (const uint8_t* p : {static_cast<const uint8_t*>(prev.data()), static_cast<const uint8_t*>(nullptr)}) {
        applyPNGFilter(f, row, p, out.data(), static_cast<int>(bpp));
        ASSERT_EQ(out[0], f);
        EXPECT_EQ(unfilter(out.data(), row.size(), p, bpp), row) << "filter " << int(f) << " bpp " << bpp;
      }
    }
  }
}

TEST(PNGRows, FusedRGBPassFiltersAndChecksums) {
  std::mt19937 rng(9);
  const int w = 57;
  std::vector<uint8_t> a(4 * w), b(4 * w), dst(3 * w + 1);
  for (int i = 0; i < 4 * w; i++) {
    a[static_cast<size_t>(i)] = static_cast<uint8_t>(i % 4 == 3 ? 255 : (i * 5) & 0xff);
    b[static_cast<size_t>(i)] = static_cast<uint8_t>(i % 4 == 3 ? 255 : ((i * 5) & 0xff) + rng() % 3);
  }
  auto rgbOf = [&](const std::vector<uint8_t>& s) {
    std::vector<uint8_t> o;
    for (int i = 0; i < w; i++) o.insert(o.end(), s.begin() + 4 * i, s.begin() + 4 * i + 3);
    return o;
  };
  const uint32_t start = 0x12345678u % 65521u;
  using vecp = const std::vector<uint8_t>*;
  for (vecp prev : {vecp{nullptr}, vecp{&a}, vecp{&b}}) {
    const uint32_t got = filterPackOpaqueRGBAdler(b.data(), prev != nullptr ? prev->data() : nullptr, w, dst.data(), start);
    const uint32_t want = static_cast<uint32_t>(adler32(start, dst.data(), static_cast<uInt>(dst.size())));
    EXPECT_EQ(got, want);
    const auto prevRGB = prev != nullptr ? rgbOf(*prev) : std::vector<uint8_t>();
    EXPECT_EQ(unfilter(dst.data(), 3 * w, prev != nullptr ? prevRGB.data() : nullptr, 3), rgbOf(b));
    EXPECT_NE(dst[0], kPNGFilterPaeth);
  }
}

TEST(PNGRows, Adler32Arithmetic) {
  std::mt19937 rng(1);
  std::vector<uint8_t> data(200000);
  for (auto& b : data) b = static_cast<uint8_t>(rng() | 0xF0);  // large bytes stress the sums
  for (size_t n : {0, 1, 15, 16, 17, 5551, 5552, 5553, 100000, 200000}) {
    const std::span<const uint8_t> s(data.data(), n);
    EXPECT_EQ(pngAdler32Update(1, s), static_cast<uint32_t>(adler32(1, data.data(), static_cast<uInt>(n)))) << n;
    EXPECT_EQ(pngAdler32Update(0xFFF0FFF0u, s), static_cast<uint32_t>(adler32(0xFFF0FFF0u, data.data(), static_cast<uInt>(n)))) << n;
  }
  // The Up-row advance equals checksumming the byte 2 and n zeros.
  for (int64_t n : {0, 1, 1000, 70000}) {
    std::vector<uint8_t> row(static_cast<size_t>(n) + 1, 0);
    row[0] = 2;
    const uint32_t a = pngAdler32Update(1, std::span<const uint8_t>(data.data(), 777));
    EXPECT_EQ(pngAdler32UpRow(a, n), pngAdler32Update(a, row)) << n;
  }
  // Combining: a, b then c; an empty second part changes nothing; long
  // parts agree with zlib.
  const uint8_t abc[3] = {'a', 'b', 'c'};
  EXPECT_EQ(pngAdler32Combine(pngAdler32Update(1, {abc, 2}), pngAdler32Update(1, {abc + 2, 1}), 1),
            pngAdler32Update(1, {abc, 3}));
  const uint32_t x = pngAdler32Update(1, data);
  EXPECT_EQ(pngAdler32Combine(x, 1, 0), x);
  const uint32_t first = pngAdler32Update(1, {data.data(), 123456});
  const uint32_t second = pngAdler32Update(1, {data.data() + 123456, data.size() - 123456});
  EXPECT_EQ(pngAdler32Combine(first, second, static_cast<int64_t>(data.size() - 123456)), x);
}

}  // namespace
}  // namespace cardel
