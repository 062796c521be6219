// Old-style JPEG TIFF (compression 6): tables, sampling and restart
// interval from the tags, the interchange stream compared with them, and a
// complete baseline stream built around each block's entropy-coded bytes.
#include <cstring>

#include "internal/platform/format.h"
#include "tolvey/image/raster/jpeg_codec.h"
#include "tolvey/tiff/tiff.h"

namespace tolvey {

using platform::Error;
using platform::Errorf;
using platform::Result;

namespace {

bool sameBytes(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

// Appends the table segments built from tags 519, 520 and 521.
Error appendTagTables(const tiffDirectory& dir, tiffLegacyJPEG& st) {
  const std::span<const uint8_t> file = dir.data;
  for (uint16_t tag : {uint16_t{519}, uint16_t{520}, uint16_t{521}}) {
    if (dir.type(tag) != kTIFFLong) return Errorf("%w: TIFF JPEG table offset field %d", ErrInvalidDocument(), tag);
    VARNEL_ASSIGN_OR_RETURN(tiffField offs, dir.field(tag, static_cast<uint64_t>(st.channels), true));
    std::vector<std::span<const uint8_t>> emitted;
    for (int64_t k = 0; k < st.channels; ++k) {
      const uint64_t off = dir.integer(offs.value.bytes().subspan(k * offs.size), offs.size);
      uint64_t size = 64;
      if (tag != 519) {
        if (off > file.size() || file.size() - off < 16)
          return Errorf("%w: TIFF JPEG Huffman table offset", ErrInvalidDocument());
        size = 16;
        for (int i = 0; i < 16; ++i) size += file[off + i];
      }
      if (off > file.size() || size > file.size() - off) return Errorf("%w: TIFF JPEG table range", ErrInvalidDocument());
      const std::span<const uint8_t> table = file.subspan(off, size);
      size_t n = emitted.size();
      bool matched = false;
      for (size_t e = 0; e < emitted.size(); ++e)
        if (sameBytes(emitted[e], table)) {
          n = e;
          matched = true;
          break;
        }
      if (tag != 519 && n > 1) return Errorf("%w: TIFF baseline JPEG Huffman table count", ErrUnsupportedFeature());
      (tag == 519 ? st.quant : tag == 520 ? st.dc : st.ac)[k] = static_cast<uint8_t>(n);
      if (matched) continue;
      emitted.push_back(table);
      std::vector<uint8_t> payload;
      payload.reserve(size + 1);
      payload.push_back(static_cast<uint8_t>(tag == 521 ? 0x10 + n : n));
      payload.insert(payload.end(), table.begin(), table.end());
      const uint8_t marker = tag == 519 ? 0xDB : 0xC4;
      VARNEL_ASSIGN_OR_RETURN(tiffJPEGMasks masks, tiffJPEGSlots(payload, marker));
      (void)masks;
      if (tag == 520)
        for (size_t i = 16; i < table.size(); ++i)
          if (table[i] > 11) return Errorf("%w: TIFF baseline JPEG DC category", ErrInvalidDocument());
      const uint64_t len = size + 3;
      st.tables.push_back(0xFF);
      st.tables.push_back(marker);
      st.tables.push_back(static_cast<uint8_t>(len >> 8));
      st.tables.push_back(static_cast<uint8_t>(len));
      st.tables.insert(st.tables.end(), payload.begin(), payload.end());
    }
  }
  return {};
}

}  // namespace

Result<std::span<const uint8_t>> legacyInterchange(const tiffDirectory& dir) {
  if (dir.has(513) && dir.type(513) != kTIFFLong)
    return Errorf("%w: TIFF JPEG interchange offset type", ErrInvalidDocument());
  VARNEL_ASSIGN_OR_RETURN(uint32_t off, dir.number(513, 0, true));
  if (off == 0) return std::span<const uint8_t>();
  if (dir.type(514) != kTIFFLong) return Errorf("%w: TIFF JPEG interchange length field", ErrInvalidDocument());
  VARNEL_ASSIGN_OR_RETURN(uint32_t len, dir.number(514, 0, true));
  if (len < 4 || uint64_t(off) + len > dir.data.size())
    return Errorf("%w: TIFF JPEG interchange range", ErrInvalidDocument());
  if (len > 134217728) return Errorf("%w: TIFF JPEG interchange budget", ErrResourceLimitExceeded());
  return dir.data.subspan(off, len);
}

Result<tiffLegacyHeader> readTIFFLegacyHeader(std::span<const uint8_t> s) {
  tiffLegacyHeader h;
  size_t p = 2;
  const size_t n = s.size();
  while (p < n) {
    if (s[p] != 0xFF) return Errorf("%w: TIFF JPEG header marker", ErrInvalidDocument());
    while (p < n && s[p] == 0xFF) ++p;
    if (n - p < 3) return Errorf("%w: TIFF JPEG header marker length", ErrInvalidDocument());
    const uint8_t code = s[p];
    const size_t len = size_t(s[p + 1]) << 8 | s[p + 2];
    if (len < 2 || len > n - p - 1) return Errorf("%w: TIFF JPEG header length", ErrInvalidDocument());
    const std::span<const uint8_t> payload = s.subspan(p + 3, len - 2);
    p += 1 + len;
    switch (code) {
      case 0xC0:
      case 0xC3: h.frame = payload; break;
      case 0xDB:
      case 0xC4: {
        size_t q = 0;
        while (q < payload.size()) {
          const uint8_t sel = payload[q];
          const uint8_t hi = sel >> 4, dest = sel & 0x0F;
          const size_t rest = payload.size() - q - 1;
          size_t body;
          if (code == 0xC4) {
            if (rest < 16 || hi > 1) return Errorf("%w: TIFF JPEG header Huffman table", ErrInvalidDocument());
            body = 16;
            for (int i = 0; i < 16; ++i) body += payload[q + 1 + i];
          } else {
            body = 64 * (size_t(hi) + 1);
          }
          if (dest > 3 || hi > 1 || body > rest) return Errorf("%w: TIFF JPEG header table range", ErrInvalidDocument());
          const std::span<const uint8_t> b = payload.subspan(q + 1, body);
          if (code == 0xDB) h.quant[dest] = b;
          else h.huffman[hi * 4 + dest] = b;
          q += 1 + body;
        }
        break;
      }
      case 0xDD:
        if (len != 4) return Errorf("%w: TIFF JPEG restart header", ErrInvalidDocument());
        h.restart = static_cast<uint16_t>(payload[0] << 8 | payload[1]);
        break;
      case 0xDA: h.scan = payload; return h;
      default: return Errorf("%w: TIFF baseline JPEG header marker", ErrInvalidDocument());
    }
  }
  return h;
}

Error tiffLegacyJPEG::checkInterchange(std::span<const uint8_t> normalized) {
  VARNEL_ASSIGN_OR_RETURN(tiffLegacyHeader I, readTIFFLegacyHeader(normalized));
  VARNEL_ASSIGN_OR_RETURN(tiffLegacyHeader T, readTIFFLegacyHeader(tables));
  const size_t N = static_cast<size_t>(channels);
  const auto& f = I.frame;
  const auto& sc = I.scan;
  if (f.size() != 3 * N + 6 || f[0] != 8 || sc.size() != 2 * N + 4 || sc[0] != N || sc[sc.size() - 3] != 0 ||
      sc[sc.size() - 2] != 63 || sc[sc.size() - 1] != 0 || I.restart != restart)
    return Errorf("%w: TIFF JPEG interchange scan definition", ErrInvalidDocument());
  bool taken[4] = {false, false, false, false};
  for (size_t i = 0; i < N; ++i) {
    const uint8_t cs = sc[1 + 2 * i], tb = sc[2 + 2 * i];
    size_t j = 0;
    for (; j < N; ++j)
      if (f[6 + 3 * j] == cs) break;
    if (j == N || taken[j]) return Errorf("%w: TIFF JPEG interchange component identity", ErrInvalidDocument());
    taken[j] = true;
    scanOrder[i] = static_cast<uint8_t>(j);
    const uint8_t tq = f[8 + 3 * j], td = tb >> 4, ta = tb & 0x0F;
    if (tq > 3 || td > 1 || ta > 1 || I.quant[tq].empty() || I.huffman[td].empty() || I.huffman[4 + ta].empty())
      return Errorf("%w: TIFF JPEG interchange table selector", ErrInvalidDocument());
    if (!sameBytes(I.quant[tq], T.quant[quant[j]]) || !sameBytes(I.huffman[td], T.huffman[dc[j]]) ||
        !sameBytes(I.huffman[4 + ta], T.huffman[4 + ac[j]]))
      return Errorf("%w: conflicting TIFF JPEG interchange tables", ErrInvalidDocument());
  }
  return {};
}

Result<tiffLegacyJPEG> legacyJPEG(const tiffDirectory& dir, uint32_t width, uint32_t height, uint32_t photo,
                                  uint32_t channels, uint32_t bits) {
  if (!dir.has(512)) return Errorf("%w: missing TIFF JPEG process", ErrInvalidDocument());
  VARNEL_ASSIGN_OR_RETURN(uint32_t proc, dir.number(512, 0, false));
  if (proc == 14) return legacyLosslessJPEG(dir, width, height, photo, channels, bits);
  if (proc != 1) return Errorf("%w: TIFF JPEG process", ErrInvalidDocument());
  if (bits != 8) return Errorf("%w: TIFF baseline JPEG precision", ErrInvalidDocument());
  if (channels < 1 || channels > 4) return Errorf("%w: TIFF JPEG component count", ErrUnsupportedFeature());
  tiffLegacyJPEG st;
  st.channels = channels;
  for (uint32_t i = 0; i < channels; ++i) {
    st.sampling[i] = 0x11;
    st.scanOrder[i] = static_cast<uint8_t>(i);
  }
  if (photo == 6) {
    uint32_t h = 2, v = 2;
    if (dir.has(530)) {
      VARNEL_ASSIGN_OR_RETURN(tiffField f, dir.field(530, 2, false));
      h = dir.u16(f.value.bytes().data());
      v = dir.u16(f.value.bytes().data() + 2);
    }
    auto ok = [](uint32_t x) { return x == 1 || x == 2 || x == 4; };
    if (!ok(h) || !ok(v)) return Errorf("%w: TIFF JPEG sampling factors", ErrInvalidDocument());
    if (h * v + 2 > 10) return Errorf("%w: TIFF JPEG MCU component blocks", ErrInvalidDocument());
    st.sampling[0] = static_cast<uint8_t>(h * 16 + v);
  }
  VARNEL_ASSIGN_OR_RETURN(st.restart, dir.number(515, 0, false));
  st.tables = {0xFF, 0xD8};
  VARNEL_RETURN_IF_ERROR(appendTagTables(dir, st));
  VARNEL_ASSIGN_OR_RETURN(std::span<const uint8_t> inter, legacyInterchange(dir));
  if (inter.empty()) return st;
  VARNEL_ASSIGN_OR_RETURN(tiffJPEGTable norm, normalizeTIFFJPEG(inter, false, tiffJPEGTable{}));
  bool frameOK = norm.process == 0xC0 && norm.components == st.channels;
  for (int64_t i = 0; frameOK && i < st.channels; ++i) frameOK = norm.sampling[i] == st.sampling[i];
  if (!frameOK) return Errorf("%w: TIFF JPEG interchange frame", ErrInvalidDocument());
  auto cfg = readJPEGConfig(norm.data);
  if (!cfg.ok()) return tiffJPEGDecodeError(cfg.error());
  if (uint32_t(cfg->width) != width || uint32_t(cfg->height) != height)
    return Errorf("%w: TIFF JPEG interchange dimensions", ErrInvalidDocument());
  VARNEL_RETURN_IF_ERROR(st.checkInterchange(norm.data));
  st.interchange = true;
  return st;
}

Result<std::vector<uint8_t>> tiffLegacyJPEG::stream(std::span<const uint8_t> block, int64_t minX, int64_t minY,
                                                    int64_t maxX, int64_t maxY) const {
  const int64_t w = maxX - minX, h = maxY - minY;
  if (w < 1 || w > 65535 || h < 1 || h > 65535)
    return Errorf("%w: TIFF JPEG frame dimensions", ErrResourceLimitExceeded());
  const uint64_t cap = uint64_t(block.size()) + tables.size() + 128;
  if (cap > 134217728) return Errorf("%w: TIFF JPEG block budget", ErrResourceLimitExceeded());
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(cap));
  out.insert(out.end(), tables.begin(), tables.end());
  const size_t N = static_cast<size_t>(channels);
  auto put16 = [&](uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
  };
  out.push_back(0xFF), out.push_back(0xC0);
  put16(static_cast<uint32_t>(8 + 3 * N));
  out.push_back(8);
  put16(static_cast<uint32_t>(h));
  put16(static_cast<uint32_t>(w));
  out.push_back(static_cast<uint8_t>(N));
  for (size_t i = 0; i < N; ++i) {
    out.push_back(static_cast<uint8_t>(i + 1));
    out.push_back(sampling[i]);
    out.push_back(quant[i]);
  }
  if (restart != 0) {
    out.push_back(0xFF), out.push_back(0xDD);
    put16(4);
    put16(restart);
  }
  out.push_back(0xFF), out.push_back(0xDA);
  put16(static_cast<uint32_t>(6 + 2 * N));
  out.push_back(static_cast<uint8_t>(N));
  for (size_t i = 0; i < N; ++i) {
    const uint8_t e = scanOrder[i];
    out.push_back(static_cast<uint8_t>(e + 1));
    out.push_back(static_cast<uint8_t>(dc[e] * 16 + ac[e]));
  }
  out.push_back(0), out.push_back(63), out.push_back(0);
  // The entropy bytes, restart markers renumbered from RST0.
  int counter = 0, previous = -1;
  size_t p = 0;
  const size_t n = block.size();
  while (p < n) {
    const void* ff = std::memchr(block.data() + p, 0xFF, n - p);
    const size_t stop = ff ? static_cast<size_t>(static_cast<const uint8_t*>(ff) - block.data()) : n;
    out.insert(out.end(), block.begin() + p, block.begin() + stop);
    p = stop;
    if (p >= n) break;
    size_t q = p;
    while (q < n && block[q] == 0xFF) ++q;
    if (q >= n) return Errorf("%w: TIFF JPEG entropy marker", ErrInvalidDocument());
    const uint8_t m = block[q];
    if (q == p + 1 && m == 0x00) {
      out.push_back(0xFF), out.push_back(0x00);
      p = q + 1;
      continue;
    }
    if (m < 0xD0 || m > 0xD7) return Errorf("%w: TIFF JPEG entropy marker %x", ErrInvalidDocument(), m);
    const int num = m - 0xD0;
    if (restart == 0 || (previous >= 0 && num != (previous + 1) % 8))
      return Errorf("%w: TIFF JPEG entropy restart sequence", ErrInvalidDocument());
    out.push_back(0xFF);
    out.push_back(static_cast<uint8_t>(0xD0 + counter));
    counter = (counter + 1) % 8;
    previous = num;
    p = q + 1;
  }
  out.push_back(0xFF), out.push_back(0xD9);
  return out;
}

}  // namespace tolvey
