// Old-style JPEG TIFF with five samples per pixel (CMYK and an extra
// sample): accepted only when the interchange stream defines the scans,
// agrees with the tag tables and its coded data is exactly the strip.
#include <cstring>

#include "internal/platform/format.h"
#include "tolvey/tiff/tiff.h"

namespace tolvey {

using platform::Error;
using platform::Errorf;
using platform::Result;

namespace {

bool sameBytes(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

}  // namespace

Error validateTIFFLegacyExtraScans(uint16_t restart, const tiffJPEGTable& frame, const tiffTableViews& tables,
                                   const std::array<uint32_t, 5>& predictors, const std::array<uint32_t, 5>& points) {
  const std::span<const uint8_t> s = frame.data;
  const size_t n = s.size();
  std::vector<uint8_t> prefix = {0xFF, 0xD8};
  uint16_t inForce = 0;
  std::array<uint8_t, 5> quant{};
  std::array<bool, 5> covered{};
  const bool lossless = frame.process == 0xC3;
  size_t p = 2;
  while (p < n) {
    const size_t start = p;
    while (p < n && s[p] == 0xFF) ++p;
    if (p >= n) break;
    const uint8_t code = s[p++];
    if (code == 0xD9) {
      for (bool c : covered)
        if (!c) return Errorf("%w: incomplete TIFF multiscan interchange", ErrInvalidDocument());
      return {};
    }
    if (code == 0x01) continue;
    if (n - p < 2) break;
    const size_t len = size_t(s[p]) << 8 | s[p + 1];
    if (len < 2 || len > n - p) break;
    const std::span<const uint8_t> payload = s.subspan(p + 2, len - 2);
    const size_t end = p + len;
    switch (code) {
      case 0xC0:
      case 0xC3:
        for (int j = 0; j < 5 && 8 + 3 * size_t(j) < payload.size(); ++j) quant[j] = payload[8 + 3 * j];
        break;
      case 0xC4:
      case 0xDB: prefix.insert(prefix.end(), s.begin() + start, s.begin() + end); break;
      case 0xDD:
        if (payload.size() != 2) return Errorf("%w: TIFF multiscan restart header", ErrInvalidDocument());
        inForce = static_cast<uint16_t>(payload[0] << 8 | payload[1]);
        break;
      case 0xDA: {
        const size_t ns = payload.empty() ? 0 : payload[0];
        if (payload.size() < 6 || ns < 1 || ns > 4 || payload.size() != 2 * ns + 4 || inForce != restart)
          return Errorf("%w: TIFF multiscan interchange scan", ErrInvalidDocument());
        VARNEL_ASSIGN_OR_RETURN(tiffLegacyHeader hd, readTIFFLegacyHeader(prefix));
        const uint8_t Ss = payload[payload.size() - 3], Se = payload[payload.size() - 2], AhAl = payload.back();
        for (size_t k = 0; k < ns; ++k) {
          const uint8_t id = payload[1 + 2 * k], tb = payload[2 + 2 * k];
          int t = 0;
          for (; t < 5; ++t)
            if (frame.identities[t] == id) break;
          const uint8_t td = tb >> 4, ta = tb & 0x0F;
          if (t == 5 || covered[t] || td > 3 || ta > 3)
            return Errorf("%w: TIFF multiscan interchange component", ErrInvalidDocument());
          covered[t] = true;
          if (!sameBytes(hd.huffman[td], tables[1][t]))
            return Errorf("%w: conflicting TIFF multiscan DC table", ErrInvalidDocument());
          if (lossless) {
            if (ta != 0 || quant[t] != 0 || Ss != predictors[t] || Se != 0 || AhAl != points[t])
              return Errorf("%w: conflicting TIFF multiscan prediction", ErrInvalidDocument());
          } else {
            if (td > 1 || ta > 1 || quant[t] > 3 || Ss != 0 || Se != 63 || AhAl != 0 ||
                !sameBytes(hd.quant[quant[t]], tables[0][t]) || !sameBytes(hd.huffman[4 + ta], tables[2][t]))
              return Errorf("%w: conflicting TIFF multiscan DCT definitions", ErrInvalidDocument());
          }
        }
        VARNEL_ASSIGN_OR_RETURN(int64_t entropyEnd, losslessJPEGEntropyEnd(s, static_cast<int64_t>(end)));
        p = static_cast<size_t>(entropyEnd);
        continue;
      }
      default: break;
    }
    p = end;
  }
  return Errorf("%w: missing TIFF multiscan interchange end", ErrInvalidDocument());
}

Result<tiffLegacyExtraJPEG> legacyExtraJPEG(const tiffDirectory& dir, uint32_t width, uint32_t height,
                                            uint32_t channels, uint32_t bits) {
  VARNEL_ASSIGN_OR_RETURN(uint32_t proc, dir.number(512, 0, false));
  if (!dir.has(512) || !((proc == 1 && bits == 8) || proc == 14) || channels != 5)
    return Errorf("%w: TIFF multiscan JPEG process", ErrInvalidDocument());
  VARNEL_ASSIGN_OR_RETURN(std::span<const uint8_t> inter, legacyInterchange(dir));
  if (inter.empty())
    return Errorf("%w: TIFF multiscan JPEG requires interchange scan definitions", ErrUnsupportedFeature());
  if (inter.size() > 26843545) return Errorf("%w: TIFF multiscan interchange work", ErrResourceLimitExceeded());
  tiffLegacyExtraJPEG rec;
  VARNEL_ASSIGN_OR_RETURN(rec.stream, normalizeTIFFJPEG(inter, false, tiffJPEGTable{}));
  const tiffJPEGTable& f = rec.stream;
  if (f.process != (proc == 14 ? 0xC3 : 0xC0) || f.components != 5 || f.precision != bits || f.width != width ||
      f.height != height)
    return Errorf("%w: TIFF multiscan JPEG interchange frame", ErrInvalidDocument());
  tiffTableViews tables{};
  const std::span<const uint8_t> file = dir.data;
  const uint16_t tags[3] = {519, 520, 521};
  for (int ti = 0; ti < 3; ++ti) {
    const uint16_t tag = tags[ti];
    if (proc == 14 && tag != 520) continue;
    if (dir.type(tag) != kTIFFLong) return Errorf("%w: TIFF multiscan JPEG table offsets", ErrInvalidDocument());
    VARNEL_ASSIGN_OR_RETURN(tiffField offs, dir.field(tag, 5, true));
    for (int t = 0; t < 5; ++t) {
      const uint64_t off = dir.integer(offs.value.bytes().subspan(t * offs.size), offs.size);
      uint64_t size = 64;
      if (tag != 519) {
        if (off > file.size() || file.size() - off < 16)
          return Errorf("%w: TIFF multiscan Huffman offset", ErrInvalidDocument());
        size = 16;
        for (int i = 0; i < 16; ++i) size += file[off + i];
      }
      if (off > file.size() || size > file.size() - off)
        return Errorf("%w: TIFF multiscan JPEG table range", ErrInvalidDocument());
      tables[ti][t] = file.subspan(off, size);
    }
  }
  std::array<uint32_t, 5> predictors{}, points{};
  if (proc == 14) {
    VARNEL_ASSIGN_OR_RETURN(tiffField pr, dir.field(517, 5, false));
    for (int t = 0; t < 5; ++t) predictors[t] = dir.u16(pr.value.bytes().data() + 2 * t);
    if (dir.has(518)) {
      VARNEL_ASSIGN_OR_RETURN(tiffField pt, dir.field(518, 5, false));
      for (int t = 0; t < 5; ++t) points[t] = dir.u16(pt.value.bytes().data() + 2 * t);
    }
  }
  VARNEL_ASSIGN_OR_RETURN(uint32_t restart, dir.number(515, 0, false));
  VARNEL_RETURN_IF_ERROR(validateTIFFLegacyExtraScans(static_cast<uint16_t>(restart), f, tables, predictors, points));
  // The bytes a strip must hold: from the end of the first scan header to
  // the end-of-image marker. A marker without a length field before it
  // loses the walk, which then yields nothing, so no strip matches.
  size_t p = 2;
  const size_t n = inter.size();
  size_t from = 0;
  bool found = false;
  while (p < n) {
    while (p < n && inter[p] == 0xFF) ++p;
    if (p + 2 >= n) break;
    const uint8_t code = inter[p];
    const size_t len = size_t(inter[p + 1]) << 8 | inter[p + 2];
    const size_t next = p + 1 + len;
    if (len < 2 || next > n) break;
    if (code == 0xDA) {
      from = next;
      found = true;
      break;
    }
    p = next;
  }
  if (found && from <= n - 2) {
    size_t to = n - 2;
    while (to > from && inter[to - 1] == 0xFF) --to;
    rec.entropy = inter.subspan(from, to - from);
  }
  return rec;
}

}  // namespace tolvey
