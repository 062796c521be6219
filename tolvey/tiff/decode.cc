// TIFF block decoding: the driver that walks the plan's strips or tiles,
// the PackBits, LZW and Deflate decoders, fill order, predictors, planar
// interleaving and the float component storage.
#include <algorithm>
#include <cstring>

#include "internal/platform/format.h"
#include "internal/platform/io.h"
#include "tolvey/image/raster/zlib_pool.h"
#include "tolvey/tiff/tiff.h"

namespace tolvey {

namespace pimg = platform::image;
using platform::Error;
using platform::Errorf;
using platform::Result;

namespace {

struct bitReversal {
  uint8_t table[256];
  bitReversal() {
    for (int i = 0; i < 256; ++i) {
      uint8_t r = 0;
      for (int b = 0; b < 8; ++b)
        if (i & (1 << b)) r = static_cast<uint8_t>(r | (0x80 >> b));
      table[i] = r;
    }
  }
};
const bitReversal& reversal() {
  static const bitReversal r;
  return r;
}

int64_t ceilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }

}  // namespace

void reverseTIFFBits(uint8_t* p, size_t n) {
  const uint8_t* t = reversal().table;
  for (size_t i = 0; i < n; ++i) p[i] = t[p[i]];
}

// ---- PackBits ----

Error decodeTIFFPackBits(std::span<uint8_t> dst, std::span<const uint8_t> src, int64_t rowSize) {
  const int64_t size = static_cast<int64_t>(dst.size());
  if (rowSize <= 0 || size % rowSize != 0) return Errorf("%w: TIFF PackBits row size", ErrInvalidDocument());
  int64_t d = 0;
  size_t s = 0;
  while (true) {
    if (s >= src.size()) {
      if (d == size) return {};
      return Errorf("%w: short TIFF PackBits strip", ErrInvalidDocument());
    }
    const int8_t h = static_cast<int8_t>(src[s++]);
    if (h == -128) continue;
    const int64_t run = h >= 0 ? int64_t(h) + 1 : 1 - int64_t(h);
    if (d >= size || run > rowSize - (d % rowSize) || run > size - d)
      return Errorf("%w: TIFF PackBits run length", ErrInvalidDocument());
    if (h < 0) {
      if (s >= src.size()) return Errorf("%w: TIFF PackBits repeated byte", ErrInvalidDocument());
      std::memset(dst.data() + d, src[s++], static_cast<size_t>(run));
    } else {
      if (src.size() - s < static_cast<size_t>(run)) return Errorf("%w: TIFF PackBits literal bytes", ErrInvalidDocument());
      std::memcpy(dst.data() + d, src.data() + s, static_cast<size_t>(run));
      s += static_cast<size_t>(run);
    }
    d += run;
  }
}

// ---- LZW ----

namespace {

// Every table string is a run of bytes already in the output: an entry is
// its predecessor's string where that was written, one byte longer. So a
// code is decoded by copying from earlier output instead of walking its
// prefix chain.
struct lzwTable {
  uint32_t pos[4096];
  uint16_t length[4096];
};

inline uint64_t loadBE64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}

}  // namespace

Error decodeTIFFLZW(std::span<uint8_t> dst, std::span<const uint8_t> src) {
  lzwTable t;
  const uint8_t* in = src.data();
  const size_t inLen = src.size();
  size_t inPos = 0;
  uint64_t buf = 0;  // the low `have` bits are unread, most significant first
  int have = 0;
  uint64_t bitsLeft = static_cast<uint64_t>(inLen) * 8;
  uint8_t* out = dst.data();
  const size_t outLen = dst.size();
  size_t o = 0;
  int width = 9;
  uint32_t next = 258;
  int32_t prev = -1;
  size_t prevStart = 0;
  bool started = false;
  for (;;) {
    if (bitsLeft < static_cast<uint64_t>(width)) return Errorf("%w: TIFF LZW end code", ErrInvalidDocument());
    if (have < width) {
      if (inPos + 8 <= inLen) {
        const int take = (64 - have) >> 3;
        const uint64_t v = loadBE64(in + inPos);
        buf = take == 8 ? v : (buf << (take * 8)) | (v >> (64 - take * 8));
        inPos += static_cast<size_t>(take);
        have += take * 8;
      } else {
        while (have <= 56 && inPos < inLen) {
          buf = (buf << 8) | in[inPos++];
          have += 8;
        }
      }
    }
    have -= width;
    bitsLeft -= static_cast<uint64_t>(width);
    const uint32_t c = static_cast<uint32_t>(buf >> have) & ((1u << width) - 1);
    if (!started) {
      if (c != 256) return Errorf("%w: TIFF LZW initial clear code", ErrInvalidDocument());
      started = true;
    }
    if (c == 256) {
      width = 9;
      next = 258;
      prev = -1;
      continue;
    }
    if (c == 257) {
      if (o == outLen) return {};
      return Errorf("%w: short TIFF LZW strip", ErrInvalidDocument());
    }
    const size_t start = o;
    if (c < 256) {
      if (o >= outLen) return Errorf("%w: excessive TIFF LZW output", ErrInvalidDocument());
      out[o++] = static_cast<uint8_t>(c);
    } else if (c < next) {
      const size_t len = t.length[c];
      if (len > outLen - o) return Errorf("%w: excessive TIFF LZW output", ErrInvalidDocument());
      const uint8_t* from = out + t.pos[c];
      if (len <= 16 && o + 16 <= outLen) {
        // Both words are loaded before either is stored.
        uint64_t w0, w1;
        std::memcpy(&w0, from, 8);
        std::memcpy(&w1, from + 8, 8);
        std::memcpy(out + o, &w0, 8);
        std::memcpy(out + o + 8, &w1, 8);
      } else {
        std::memcpy(out + o, from, len);
      }
      o += len;
    } else if (c == next && prev >= 0) {
      // The previous string and its own first byte; the copy overlaps the
      // bytes it writes by one, so it goes forward byte by byte.
      const size_t plen = prev < 256 ? 1 : t.length[prev];
      if (plen + 1 > 4095) return Errorf("%w: TIFF LZW dictionary chain", ErrInvalidDocument());
      if (plen + 1 > outLen - o) return Errorf("%w: excessive TIFF LZW output", ErrInvalidDocument());
      for (size_t i = 0; i < plen; ++i) out[o + i] = out[prevStart + i];
      out[o + plen] = out[prevStart];
      o += plen + 1;
    } else {
      return Errorf("%w: TIFF LZW dictionary code", ErrInvalidDocument());
    }
    if (prev >= 0 && next <= 4095) {
      t.pos[next] = static_cast<uint32_t>(prevStart);
      t.length[next] = static_cast<uint16_t>((prev < 256 ? 1 : t.length[prev]) + 1);
      ++next;
      if (next == (1u << width) - 1 && width < 12) ++width;
    }
    prev = static_cast<int32_t>(c);
    prevStart = start;
  }
}

// ---- Deflate ----

Error decodeTIFFDeflate(std::span<uint8_t> dst, std::span<const uint8_t> src) {
  auto acquired = acquireTIFFZlibBytesReader(src);
  if (!acquired.ok()) return Errorf("%w: TIFF deflate stream: %w", ErrInvalidDocument(), acquired.error());
  std::unique_ptr<tiffPooledZlibReader> r = std::move(*acquired);
  Error result;
  size_t got = 0;
  while (got < dst.size()) {
    auto n = r->read(dst.subspan(got));
    if (!n.ok()) {
      const Error e = platform::Is(n.error(), platform::Eof()) ? platform::UnexpectedEof() : n.error();
      result = Errorf("%w: TIFF deflate data: %w", ErrInvalidDocument(), e);
      break;
    }
    got += *n;
  }
  if (!result) {
    uint8_t one[1];
    auto n = r->read(one);
    if (n.ok() || !platform::Is(n.error(), platform::Eof()))
      result = Errorf("%w: excessive TIFF deflate output", ErrInvalidDocument());
    else if (r->remaining() > 0)
      result = Errorf("%w: trailing TIFF deflate data", ErrInvalidDocument());
  }
  releaseTIFFZlibBytesReader(std::move(r));
  return result;
}

Error decodeTIFFStrip(std::span<uint8_t> dst, std::span<const uint8_t> src, uint32_t compression, int64_t rowSize) {
  switch (compression) {
    case 1:
      if (src.size() < dst.size()) return Errorf("%w: TIFF uncompressed strip length", ErrInvalidDocument());
      std::memcpy(dst.data(), src.data(), dst.size());
      return {};
    case 5: return decodeTIFFLZW(dst, src);
    case 8:
    case 32946: return decodeTIFFDeflate(dst, src);
    case 32773: return decodeTIFFPackBits(dst, src, rowSize);
    default: return Errorf("%w: TIFF compression %d", ErrUnsupportedFeature(), compression);
  }
}

// ---- predictors ----

void restoreTIFFPredictor(uint8_t* row, int64_t rowBytes, int64_t channels, uint32_t bits, bool big) {
  if (bits == 8) {
    for (int64_t i = channels; i < rowBytes; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - channels]);
    return;
  }
  const int64_t n = rowBytes / 2;
  auto get = [&](int64_t i) -> uint32_t {
    const uint8_t* p = row + 2 * i;
    return big ? uint32_t(p[0] << 8 | p[1]) : uint32_t(p[1] << 8 | p[0]);
  };
  for (int64_t i = channels; i < n; ++i) {
    const uint32_t v = (get(i) + get(i - channels)) & 0xffff;
    uint8_t* p = row + 2 * i;
    if (big) p[0] = uint8_t(v >> 8), p[1] = uint8_t(v);
    else p[1] = uint8_t(v >> 8), p[0] = uint8_t(v);
  }
}

void restoreTIFFFloatPredictor(uint8_t* row, int64_t rowBytes, uint8_t* scratch, int64_t channels, bool big) {
  for (int64_t i = channels; i < rowBytes; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - channels]);
  std::memcpy(scratch, row, static_cast<size_t>(rowBytes));
  const int64_t n = rowBytes / 4;
  for (int64_t i = 0; i < n; ++i) {
    const uint8_t b0 = scratch[i], b1 = scratch[n + i], b2 = scratch[2 * n + i], b3 = scratch[3 * n + i];
    uint8_t* p = row + 4 * i;
    if (big) p[0] = b0, p[1] = b1, p[2] = b2, p[3] = b3;
    else p[0] = b3, p[1] = b2, p[2] = b1, p[3] = b0;
  }
}

Result<std::shared_ptr<imageComponents>> newTIFFFloatComponents(int64_t minX, int64_t minY, int64_t maxX,
                                                                int64_t maxY, int64_t channels, bool alpha,
                                                                uint64_t pixelBudget) {
  if (minX != 0 || minY != 0 || maxX <= 0 || maxY <= 0 || channels < 1 || channels > 8)
    return Errorf("%w: image component layout", ErrInvalidDocument());
  const uint64_t s = static_cast<uint64_t>(channels + (alpha ? 1 : 0));
  const uint64_t area = uint64_t(maxX) * uint64_t(maxY);
  if (maxX > kImageMaxSide || maxY > kImageMaxSide || pixelBudget / s < area ||
      9223372036854775807ull / (8 * s) < area)
    return Errorf("%w: image component storage", ErrResourceLimitExceeded());
  auto c = std::make_shared<imageComponents>();
  c->bounds = pimg::Rect(0, 0, static_cast<int>(maxX), static_cast<int>(maxY));
  c->channels = channels;
  c->alpha = alpha;
  c->floating.assign(static_cast<size_t>(area * s), 0.0);
  return c;
}

// ---- the driver ----

namespace {

struct planeTable {
  std::array<int64_t, 5> offset{};
  std::array<bool, 5> reverse{};
};

struct blockContext {
  const tiffLayout* layout = nullptr;
  tiffRect region;
  uint32_t fillOrder = 1;
  bool fax = false;
  uint32_t faxOptions = 0;
  std::vector<uint8_t>* scratch = nullptr;
};

Result<bool> decodeTIFFBlockPayload(std::span<uint8_t> dst, std::span<const uint8_t> src, uint32_t compression,
                                    uint32_t fillOrder, int64_t rowSize, std::vector<uint8_t>& scratch) {
  if (fillOrder != 2 || compression == 1) {
    VARNEL_RETURN_IF_ERROR(decodeTIFFStrip(dst, src, compression, rowSize));
    return fillOrder == 2;
  }
  // The compressed bytes may be in either bit order: first as they stand,
  // then reversed.
  if (Error e = decodeTIFFStrip(dst, src, compression, rowSize); !e) return true;
  if (scratch.size() < src.size()) scratch.resize(src.size());
  std::memcpy(scratch.data(), src.data(), src.size());
  reverseTIFFBits(scratch.data(), src.size());
  VARNEL_RETURN_IF_ERROR(decodeTIFFStrip(dst, std::span<const uint8_t>(scratch.data(), src.size()), compression, rowSize));
  return false;
}

Result<planeTable> decodeTIFFBlockPlanes(std::span<uint8_t> buffer, std::span<const uint8_t> data,
                                         const tiffDirectory& dir, int64_t blockIndex, uint32_t compression,
                                         const blockContext& bc) {
  const tiffLayout& l = *bc.layout;
  const int64_t rows = bc.region.y1 - bc.region.y0;
  const bool sub = l.ycbcrSubX > 1 || l.ycbcrSubY > 1;
  planeTable pt;
  int64_t at = 0;
  for (int64_t p = 0; p < l.planes; ++p) {
    int64_t size, rowSize = l.rowBytes;
    if (!sub) size = rows * l.rowBytes;
    else if (l.planes == 1) size = ceilDiv(rows, l.ycbcrSubY) * l.rowBytes;
    else if (p == 0) size = rows * l.rowBytes;
    else size = ceilDiv(rows, l.ycbcrSubY) * l.chromaRowBytes, rowSize = l.chromaRowBytes;
    if (at + size > static_cast<int64_t>(buffer.size())) return tiffInternalError("TIFF block buffer size");
    const auto [off, cnt] = l.block(dir, blockIndex + p * l.blocksPerPlane);
    const std::span<const uint8_t> src = data.subspan(off, cnt);
    const std::span<uint8_t> dst = buffer.subspan(static_cast<size_t>(at), static_cast<size_t>(size));
    pt.offset[p] = at;
    if (bc.fax) {
      VARNEL_RETURN_IF_ERROR(faxStrip(dst, src, bc.region.x1 - bc.region.x0, compression, bc.fillOrder, bc.faxOptions));
      pt.reverse[p] = false;
    } else {
      VARNEL_ASSIGN_OR_RETURN(pt.reverse[p],
                              decodeTIFFBlockPayload(dst, src, compression, bc.fillOrder, rowSize, *bc.scratch));
    }
    at += size;
  }
  return pt;
}

}  // namespace

Result<std::shared_ptr<rasterImage>> decodeTIFFImageWithWarning(const platform::Context& ctx,
                                                                std::span<const uint8_t> data, uint64_t pixelBudget,
                                                                const std::string& part, const WarningFunc& warn) {
  WarningBuffer wb = newWarningBuffer(warn);
  VARNEL_ASSIGN_OR_RETURN(std::optional<tiffDecodeSpec> planned,
                          parseTIFFDecodeSpec(data, pixelBudget, kImageICCBudget, true, part, wb.add));
  if (!planned) return tiffInternalError("TIFF plan refused a JPEG image");
  const tiffDecodeSpec& s = *planned;
  const tiffHeader& h = s.hdr;
  const tiffLayout& l = s.layout;
  const tiffDirectory& dir = h.dir;
  const int64_t W = h.width, H = h.height;

  auto img = std::make_shared<rasterImage>();
  img->dpi = h.dpi;
  img->channels = h.colorChannels;
  if (s.profile) img->profile = std::make_shared<const std::vector<uint8_t>>(s.profile->begin(), s.profile->end());
  img->colorSpace = h.colorSpace;
  img->hasAlpha = h.alpha != 0;
  img->bitDepth = h.bitDepth;
  img->floating = h.sampleFormat == 3;
  img->linear = h.sampleFormat == 3 && h.photo != 5;
  img->orientation = 1;
  if (h.sampleFormat == 3) {
    VARNEL_ASSIGN_OR_RETURN(img->native, newTIFFFloatComponents(0, 0, W, H, h.colorChannels, h.alpha != 0, pixelBudget));
  } else if (h.photo == 5) {
    VARNEL_ASSIGN_OR_RETURN(img->native, newImageComponents(0, 0, W, H, 4, h.alpha != 0, pixelBudget));
  } else if (h.jpegCompression && h.photo == 6 && l.count == 1 && l.region(0) == tiffRect{0, 0, W, H} &&
             h.channels == h.base) {
    // The single block's decoded image may become the image itself.
  } else {
    img->pixels = allocateTIFFPixelImage(W, H, s.format).first;
  }

  std::vector<uint8_t> block, interleave, floatScratch, reverseScratch;
  uint8_t smallScratch[32];
  const bool subsampled = !h.jpegCompression && h.photo == 6 && (l.ycbcrSubX > 1 || l.ycbcrSubY > 1);
  if (!h.jpegCompression) {
    block.resize(static_cast<size_t>(l.blockBufferSize()));
    if (l.planes >= 2 && !subsampled) interleave.resize(static_cast<size_t>(l.planeBufferSize()));
    if (s.predictor == 3 && l.rowBytes > 32) floatScratch.resize(static_cast<size_t>(l.rowBytes));
  }
  uint8_t* fscratch = floatScratch.empty() ? smallScratch : floatScratch.data();
  tiffJPEGTable jpegState;
  const int64_t B = std::max<int64_t>(h.bits / 8, 1);

  for (int64_t i = 0; i < l.blocksPerPlane; ++i) {
    VARNEL_RETURN_IF_ERROR(ctx.Err());
    const tiffRect region = l.region(i);
    const int64_t x = region.x0, firstRow = region.y0;
    const int64_t n = std::min(region.x1, W) - x;
    const int64_t rowsToWrite = std::min(region.y1, H) - firstRow;
    if (n <= 0 || rowsToWrite <= 0) continue;
    if (h.jpegCompression) {
      const auto [off, cnt] = l.block(dir, i);
      const std::span<const uint8_t> bytes = data.subspan(off, cnt);
      if (s.legacyExtra.present) {
        if (l.count != 1 || !(region == tiffRect{0, 0, W, H}))
          return Errorf("%w: TIFF multiscan interchange block mapping", ErrUnsupportedFeature());
        if (bytes.size() != s.legacyExtra.entropy.size() ||
            !std::equal(bytes.begin(), bytes.end(), s.legacyExtra.entropy.begin()))
          return Errorf("%w: TIFF multiscan interchange strip data", ErrInvalidDocument());
        VARNEL_RETURN_IF_ERROR(jpegBlock(ctx, dir, *img, s.legacyExtra.stream.data, jpegState, l.tiled, h.photo, h.bits,
                                         tiffJPEGTable{}, region));
        continue;
      }
      if (s.legacy.present && s.legacy.lossless) {
        if (h.channels == h.base) {
          VARNEL_RETURN_IF_ERROR(s.legacy.losslessBlockDecode(*img, bytes, region.x0, region.y0, region.x1, region.y1,
                                                              h.photo, {}));
        } else {
          VARNEL_ASSIGN_OR_RETURN(std::shared_ptr<rasterImage> buf,
                                  tiffJPEGSampleBuffer(region.x0, region.y0, region.x1, region.y1, h.channels));
          const pimg::Rectangle bb = buf->bounds();
          VARNEL_RETURN_IF_ERROR(
              s.legacy.losslessBlockDecode(*buf, bytes, bb.Min.X, bb.Min.Y, bb.Max.X, bb.Max.Y, h.photo, {}));
          VARNEL_RETURN_IF_ERROR(
              s.format.writeJPEGSamples(*img, *buf->native, region.x0, region.y0, region.x1, region.y1));
        }
        continue;
      }
      std::vector<uint8_t> stream;
      std::span<const uint8_t> blockStream = bytes;
      if (s.legacy.present) {
        if (s.legacy.interchange && l.tiled && l.blockWidth < W &&
            l.blockHeight != 8 * static_cast<int64_t>(s.legacy.sampling[0] & 0x0F))
          return Errorf("%w: TIFF JPEG interchange tile height", ErrInvalidDocument());
        VARNEL_ASSIGN_OR_RETURN(stream, s.legacy.stream(bytes, region.x0, region.y0, region.x1, region.y1));
        blockStream = stream;
      }
      VARNEL_RETURN_IF_ERROR(jpegBlock(ctx, dir, *img, blockStream, jpegState, l.tiled, h.photo, h.bits,
                                       s.jpegTables, region));
      continue;
    }

    blockContext bc;
    bc.layout = &l;
    bc.region = region;
    bc.fillOrder = s.fillOrder;
    bc.fax = s.fax;
    bc.faxOptions = s.faxOptions;
    bc.scratch = &reverseScratch;
    VARNEL_ASSIGN_OR_RETURN(planeTable pt, decodeTIFFBlockPlanes(block, data, dir, i, h.compression, bc));
    const int64_t rows = region.y1 - region.y0;
    if (subsampled) {
      if (!img->pixels || img->pixels->Kind() != pimg::ImageKind::kNRGBA64)
        return tiffInternalError("TIFF YCbCr storage");
      auto& dst = static_cast<pimg::NRGBA64&>(*img->pixels);
      for (int64_t r = 0; r < rowsToWrite; ++r)
        s.format.writeSubsampledYCbCrRow(dst, x, firstRow + r, n, r, block.data(), l, pt.offset);
      continue;
    }
    for (int64_t r = 0; r < rowsToWrite; ++r) {
      for (int64_t p = 0; p < l.planes; ++p) {
        uint8_t* row = block.data() + pt.offset[p] + r * l.rowBytes;
        if (pt.reverse[p]) reverseTIFFBits(row, static_cast<size_t>(l.rowBytes));
        if (s.predictor == 2) restoreTIFFPredictor(row, l.rowBytes, l.rowChannels, h.bits, dir.big);
        else if (s.predictor == 3) restoreTIFFFloatPredictor(row, l.rowBytes, fscratch, l.rowChannels, dir.big);
      }
      const uint8_t* src = block.data() + pt.offset[0] + r * l.rowBytes;
      if (l.planes > 1) {
        uint8_t* dst = interleave.data();
        for (int64_t p = 0; p < l.planes; ++p) {
          const uint8_t* prow = block.data() + p * rows * l.rowBytes + r * l.rowBytes;
          for (int64_t k = 0; k < n; ++k)
            std::memcpy(dst + (p + l.planes * k) * B, prow + k * B, static_cast<size_t>(B));
        }
        src = dst;
      }
      if (h.sampleFormat == 3) {
        VARNEL_RETURN_IF_ERROR(s.format.writeFloatRange(*img->native, x, firstRow + r, n, src));
      } else if (h.photo == 5) {
        s.format.writeComponentRange(*img->native, x, firstRow + r, n, src);
      } else {
        VARNEL_RETURN_IF_ERROR(s.format.writeRowImage(*img->pixels, x, firstRow + r, n, src));
      }
    }
  }
  if (!img->pixels && !img->native) return tiffInternalError("TIFF image without pixels");
  wb.flush();
  return img;
}

}  // namespace tolvey
