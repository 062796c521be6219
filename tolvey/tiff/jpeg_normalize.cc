// JPEG stream normalisation: one forward walk over a stream's markers that
// checks its structure and table definitions, drops application segments
// and comments, and returns a self-contained stream with its frame facts.
#include <cstring>

#include "internal/platform/format.h"
#include "tolvey/image/raster/jpeg_codec.h"
#include "tolvey/tiff/tiff.h"

namespace tolvey {

using platform::Error;
using platform::Errorf;
using platform::Result;

Result<tiffJPEGMasks> tiffJPEGSlots(std::span<const uint8_t> payload, uint8_t marker) {
  if (payload.empty()) return Errorf("%w: empty JPEG table definition", ErrInvalidDocument());
  tiffJPEGMasks m;
  const bool dqt = marker == 0xDB;
  size_t p = 0;
  while (p < payload.size()) {
    const uint8_t sel = payload[p];
    const uint8_t hi = sel >> 4, lo = sel & 0x0F;
    if (hi > 1 || lo > 3) return Errorf("%w: TIFF JPEG table selector", ErrInvalidDocument());
    const size_t rest = payload.size() - p - 1;
    if (dqt) {
      const size_t need = 64 * (size_t(hi) + 1);
      if (rest < need) return Errorf("%w: TIFF JPEG quantization size", ErrInvalidDocument());
      const uint8_t* q = payload.data() + p + 1;
      for (size_t i = 0; i < 64; ++i) {
        const uint32_t v = hi ? (uint32_t(q[2 * i]) << 8 | q[2 * i + 1]) : q[i];
        if (v == 0) return Errorf("%w: zero TIFF JPEG quantization value", ErrInvalidDocument());
      }
      m.quant = static_cast<uint16_t>(m.quant | (1u << lo));
      p += 1 + need;
      continue;
    }
    if (rest < 16) return Errorf("%w: TIFF JPEG Huffman counts", ErrInvalidDocument());
    const uint8_t* counts = payload.data() + p + 1;
    int64_t space = 1, total = 0;
    for (int l = 0; l < 16; ++l) {
      space = 2 * space - counts[l];
      if (space < 0) return Errorf("%w: oversubscribed TIFF JPEG Huffman table", ErrInvalidDocument());
      total += counts[l];
    }
    if (total == 0 || total > 256 || space == 0 || rest - 16 < static_cast<size_t>(total))
      return Errorf("%w: TIFF JPEG Huffman values", ErrInvalidDocument());
    m.huffman = static_cast<uint16_t>(m.huffman | (1u << (4 * hi + lo)));
    p += 17 + static_cast<size_t>(total);
  }
  return m;
}

Result<tiffJPEGTable> normalizeTIFFJPEG(std::span<const uint8_t> data, bool tablesOnly, const tiffJPEGTable& shared) {
  const size_t n = data.size();
  if (n < 4 || data[0] != 0xFF || data[1] != 0xD8) return Errorf("%w: TIFF JPEG start marker", ErrInvalidDocument());
  tiffJPEGTable t;
  t.data.reserve(n);
  t.data.push_back(0xFF);
  t.data.push_back(0xD8);
  size_t p = 2;
  bool frame = false, scan = false;
  auto append = [&](size_t from, size_t to) { t.data.insert(t.data.end(), data.begin() + from, data.begin() + to); };
  for (;;) {
    if (p >= n) return Errorf("%w: missing TIFF JPEG end marker", ErrInvalidDocument());
    if (data[p] != 0xFF) return Errorf("%w: TIFF JPEG marker prefix", ErrInvalidDocument());
    const size_t s = p;
    size_t i = p;
    while (i < n && data[i] == 0xFF) ++i;
    if (i >= n) return Errorf("%w: truncated TIFF JPEG marker", ErrInvalidDocument());
    const uint8_t c = data[i];
    if (c == 0x00 || (c >= 0xD0 && c <= 0xD8)) return Errorf("%w: TIFF JPEG standalone marker", ErrInvalidDocument());
    if (c == 0x01) {
      p = i + 1;
      continue;
    }
    if (c == 0xD9) {
      if (i != n - 1 || (!tablesOnly && !scan)) return Errorf("%w: TIFF JPEG end marker", ErrInvalidDocument());
      t.data.push_back(0xFF);
      t.data.push_back(0xD9);
      return t;
    }
    if (n - (i + 1) < 2) return Errorf("%w: TIFF JPEG marker size", ErrInvalidDocument());
    const size_t L = size_t(data[i + 1]) << 8 | data[i + 2];
    if (L < 2 || L > n - (i + 1)) return Errorf("%w: TIFF JPEG marker length", ErrInvalidDocument());
    const size_t e = i + 1 + L;
    const std::span<const uint8_t> payload = data.subspan(i + 3, L - 2);
    if ((c >= 0xE0 && c <= 0xEF) || c == 0xFE) {
      p = e;
      continue;
    }
    if (tablesOnly) {
      if (c == 0xCC || c == 0xDD) {
        p = e;
        continue;
      }
      if (c != 0xDB && c != 0xC4) return Errorf("%w: TIFF JPEG table stream marker", ErrInvalidDocument());
    }
    if (c == 0xDB || c == 0xC4) {
      VARNEL_ASSIGN_OR_RETURN(tiffJPEGMasks m, tiffJPEGSlots(payload, c));
      if ((m.quant & shared.quant) != 0 || (m.huffman & shared.huffman) != 0)
        return Errorf("%w: redefined TIFF JPEG global table", ErrInvalidDocument());
      t.quant = static_cast<uint16_t>(t.quant | m.quant);
      t.huffman = static_cast<uint16_t>(t.huffman | m.huffman);
      append(s, e);
      p = e;
      continue;
    }
    if (c >= 0xC0 && c <= 0xC3) {
      if (frame) return Errorf("%w: multiple TIFF JPEG frames", ErrInvalidDocument());
      frame = true;
      t.process = c;
      if (payload.size() < 6 || payload[5] == 0 || payload.size() != 3 * size_t(payload[5]) + 6)
        return Errorf("%w: TIFF JPEG frame components", ErrInvalidDocument());
      t.precision = payload[0];
      t.height = static_cast<uint16_t>(payload[1] << 8 | payload[2]);
      t.width = static_cast<uint16_t>(payload[3] << 8 | payload[4]);
      t.components = payload[5];
      for (int64_t j = 0; j < std::min<int64_t>(t.components, 5); ++j) {
        t.identities[j] = payload[6 + 3 * j];
        t.sampling[j] = payload[7 + 3 * j];
      }
      append(s, e);
      p = e;
      continue;
    }
    if (c == 0xDD) {
      append(s, e);
      p = e;
      continue;
    }
    if (c == 0xDA) {
      append(s, e);
      if (!frame) return Errorf("%w: TIFF JPEG scan before frame", ErrInvalidDocument());
      size_t q = e;
      size_t end = n;
      while (q < n) {
        const void* ff = std::memchr(data.data() + q, 0xFF, n - q);
        if (!ff) {
          q = n;
          break;
        }
        q = static_cast<size_t>(static_cast<const uint8_t*>(ff) - data.data());
        const size_t run = q;
        while (q < n && data[q] == 0xFF) ++q;
        if (q >= n) return Errorf("%w: TIFF JPEG entropy end", ErrInvalidDocument());
        const uint8_t m = data[q];
        if (m == 0x00 || (m >= 0xD0 && m <= 0xD7)) {
          ++q;
          continue;
        }
        end = run;
        break;
      }
      append(e, end);
      scan = true;
      p = end;
      continue;
    }
    if (c == 0xDC) {
      const bool wellFormed = payload.size() == 2 && (payload[0] != 0 || payload[1] != 0);
      return Errorf("%w: TIFF JPEG DNL marker", wellFormed ? ErrUnsupportedFeature() : ErrInvalidDocument());
    }
    return Errorf("%w: TIFF JPEG process marker %x", ErrUnsupportedFeature(), c);
  }
}

Result<tiffJPEGTable> jpegTables(const tiffDirectory& dir) {
  VARNEL_ASSIGN_OR_RETURN(auto bytes, dir.byteField(347, 134217728));
  if (!bytes) return tiffJPEGTable{};
  VARNEL_ASSIGN_OR_RETURN(tiffJPEGTable t, normalizeTIFFJPEG(*bytes, true, tiffJPEGTable{}));
  // Keep the table segments alone: no SOI, no EOI.
  t.data.erase(t.data.end() - 2, t.data.end());
  t.data.erase(t.data.begin(), t.data.begin() + 2);
  t.process = 0;
  return t;
}

Error tiffJPEGDecodeError(const Error& err) {
  if (platform::IsContextError(err)) return err;
  const Error& kind = platform::Is(err, errJPEGUnsupported()) ? ErrUnsupportedFeature() : ErrInvalidDocument();
  return Errorf("%w: TIFF JPEG decode: %w", kind, err);
}

}  // namespace tolvey
