// The TIFF decode plan: every tag decoding depends on is validated, the
// strip or tile layout settled and every block proven to lie in the file
// and within the work budgets before any buffer proportional to the image
// is allocated.
#include <cmath>
#include <cstring>

#include "internal/platform/format.h"
#include "tolvey/image/raster/exif.h"
#include "tolvey/tiff/tiff.h"

namespace tolvey {

namespace pimg = platform::image;
using platform::Error;
using platform::Errorf;
using platform::Result;

namespace {

constexpr int64_t kBlockBytes = 67108864;

int64_t ceilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }

Error budgetError() { return Errorf("%w: TIFF block decoding budget", ErrResourceLimitExceeded()); }

}  // namespace

Result<std::vector<double>> sampleRange(const tiffDirectory& dir, uint16_t tag, uint32_t channels) {
  const tiffEntry* e = dir.findEntry(tag);
  if (!e) return tiffInternalError("TIFF sample range of an absent tag");
  const uint16_t type = dir.u16(e->raw.data() + 2);
  const uint32_t count = dir.u32(e->raw.data() + 4);
  if (count != 1 && count != channels)
    return Errorf("%w: TIFF sample range tag %d count", ErrInvalidDocument(), tag);
  int size = 0;
  switch (type) {
    case 1: case 6: size = 1; break;
    case 3: case 8: size = 2; break;
    case 4: case 9: case 11: size = 4; break;
    case 5: case 10: case 12: size = 8; break;
    default: return Errorf("%w: TIFF sample range tag %d type", ErrInvalidDocument(), tag);
  }
  const uint64_t total = uint64_t(count) * size;
  const uint8_t* p = nullptr;
  if (total <= 4) {
    p = e->raw.data() + 8;
  } else {
    const uint64_t off = dir.u32(e->raw.data() + 8);
    if (dir.ra != nullptr || off > dir.data.size() || total > dir.data.size() - off)
      return Errorf("%w: TIFF sample range tag %d offset", ErrInvalidDocument(), tag);
    p = dir.data.data() + off;
  }
  std::vector<double> values;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* v = p + uint64_t(i) * size;
    double d = 0;
    switch (type) {
      case 1: d = v[0]; break;
      case 6: d = static_cast<int8_t>(v[0]); break;
      case 3: d = dir.u16(v); break;
      case 8: d = static_cast<int16_t>(dir.u16(v)); break;
      case 4: d = dir.u32(v); break;
      case 9: d = static_cast<int32_t>(dir.u32(v)); break;
      case 11: {
        const uint32_t w = dir.u32(v);
        float f;
        std::memcpy(&f, &w, 4);
        d = f;
        break;
      }
      case 12: {
        const uint64_t w = dir.big ? (uint64_t(dir.u32(v)) << 32 | dir.u32(v + 4))
                                   : (uint64_t(dir.u32(v + 4)) << 32 | dir.u32(v));
        std::memcpy(&d, &w, 8);
        break;
      }
      case 5:
      case 10: {
        const uint32_t num = dir.u32(v), den = dir.u32(v + 4);
        if (den == 0) return Errorf("%w: TIFF sample range rational denominator", ErrInvalidDocument());
        d = type == 5 ? double(num) / double(den)
                      : double(static_cast<int32_t>(num)) / double(static_cast<int32_t>(den));
        break;
      }
    }
    if (!std::isfinite(d)) return Errorf("%w: TIFF sample range non-finite value", ErrInvalidDocument());
    values.push_back(d);
  }
  if (count == 1) values.assign(channels, values[0]);
  return values;
}

Result<tiffYCbCrSpec> parseNonJPEGYCbCr(const tiffDirectory& dir, uint32_t bits, uint32_t channels, uint32_t base,
                                        uint32_t predictor) {
  if (bits != 8 && bits != 16) return Errorf("%w: TIFF YCbCr precision", ErrUnsupportedFeature());
  int64_t sx = 2, sy = 2;
  if (dir.has(530)) {
    VARNEL_ASSIGN_OR_RETURN(tiffField f, dir.field(530, 2, false));
    sx = dir.u16(f.value.bytes().data());
    sy = dir.u16(f.value.bytes().data() + 2);
  }
  auto okFactor = [](int64_t v) { return v == 1 || v == 2 || v == 4; };
  if (!okFactor(sx) || !okFactor(sy)) return Errorf("%w: TIFF YCbCr subsampling", ErrUnsupportedFeature());
  if (sx > 1 || sy > 1) {
    if (predictor != 1) return Errorf("%w: TIFF subsampled YCbCr predictor", ErrUnsupportedFeature());
    if (channels != base) return Errorf("%w: TIFF subsampled YCbCr extra sample", ErrUnsupportedFeature());
  }
  VARNEL_ASSIGN_OR_RETURN(uint32_t positioning, dir.number(531, 1, false));
  if (positioning != 1 && positioning != 2) return Errorf("%w: TIFF YCbCr positioning", ErrUnsupportedFeature());
  tiffYCbCrSpec y;
  y.subX = sx;
  y.subY = sy;
  y.lumaRed = 0.299, y.lumaGreen = 0.587, y.lumaBlue = 0.114;
  if (bits == 8) y.refBW = {0, 255, 128, 255, 128, 255};
  else y.refBW = {0, 65535, 32768, 65535, 32768, 65535};
  VARNEL_ASSIGN_OR_RETURN(auto coeffs, dir.rationalSlice(529, 3));
  if (coeffs) {
    const auto& c = *coeffs;
    if (!(c[0] > 0) || !(c[1] > 0) || !(c[2] > 0) || !(c[0] < 1) || !(c[2] < 1))
      return Errorf("%w: TIFF YCbCr coefficients", ErrInvalidDocument());
    y.lumaRed = c[0], y.lumaGreen = c[1], y.lumaBlue = c[2];
  }
  VARNEL_ASSIGN_OR_RETURN(auto ref, dir.rationalSlice(532, 6));
  if (ref) {
    const auto& r = *ref;
    for (int i = 0; i < 6; i += 2)
      if (r[i] == r[i + 1]) return Errorf("%w: TIFF ReferenceBlackWhite range", ErrInvalidDocument());
    for (int i = 0; i < 6; ++i) y.refBW[i] = r[i];
  }
  return y;
}

Result<tiffLayout> imageLayout(const tiffDirectory& dir, uint32_t width, uint32_t height, uint32_t channels,
                               uint32_t bits, uint32_t compression, uint32_t planar, int64_t subX, int64_t subY) {
  tiffLayout l;
  l.height = height;
  l.tiled = dir.has(322) || dir.has(323) || dir.has(324) || dir.has(325);
  uint16_t offsetsTag = 273, countsTag = 279;
  if (l.tiled) {
    if (dir.has(273) || dir.has(278) || dir.has(279))
      return Errorf("%w: mixed TIFF strip and tile fields", ErrInvalidDocument());
    for (uint16_t t : {uint16_t{322}, uint16_t{323}, uint16_t{324}, uint16_t{325}})
      if (!dir.has(t)) return Errorf("%w: missing TIFF tile tag %d", ErrInvalidDocument(), t);
    VARNEL_ASSIGN_OR_RETURN(uint32_t tw, dir.number(322, 0, true));
    VARNEL_ASSIGN_OR_RETURN(uint32_t th, dir.number(323, 0, true));
    const uint32_t unit = compression == 6 ? 8 : 16;
    if (tw == 0 || th == 0 || tw % unit != 0 || th % unit != 0)
      return Errorf("%w: TIFF tile dimensions", ErrInvalidDocument());
    if (tw > kImageMaxSide || th > kImageMaxSide) return Errorf("%w: TIFF tile dimensions", ErrResourceLimitExceeded());
    if (dir.type(324) != kTIFFLong) return Errorf("%w: TIFF tile offset type", ErrInvalidDocument());
    l.blockWidth = tw;
    l.blockHeight = th;
    l.across = ceilDiv(width, tw);
    offsetsTag = 324, countsTag = 325;
  } else {
    VARNEL_ASSIGN_OR_RETURN(uint32_t rps, dir.number(278, 4294967295u, true));
    if (rps == 0) return Errorf("%w: TIFF rows per strip", ErrInvalidDocument());
    l.blockWidth = width;
    l.blockHeight = std::min<int64_t>(rps, height);
    l.across = 1;
  }
  l.planes = (planar == 2 && channels > 1) ? channels : 1;
  l.rowChannels = l.planes > 1 ? 1 : channels;
  const int64_t down = ceilDiv(height, l.blockHeight);
  l.blocksPerPlane = down * l.across;
  l.count = l.blocksPerPlane * l.planes;
  l.ycbcrSubX = subX;
  l.ycbcrSubY = subY;
  const int64_t S = l.rowChannels, b = bits, B = bits / 8, P = l.planes, H = height, h = l.blockHeight,
                w = l.blockWidth, N = l.blocksPerPlane;
  if (l.count > kImageDecodeBound) return budgetError();
  int64_t blockBytes = 0, total = 0;
  if (subX == 1 && subY == 1) {
    l.rowBytes = ceilDiv(S * w * b, 8);
    blockBytes = h * l.rowBytes * P;
    if (blockBytes > kBlockBytes) return budgetError();
    total = l.tiled ? blockBytes * N : H * l.rowBytes * P;
  } else if (P == 1) {
    l.rowBytes = B * ceilDiv(w, subX) * (subX * subY + 2);
    blockBytes = ceilDiv(h, subY) * l.rowBytes;
    if (blockBytes > kBlockBytes) return budgetError();
    total = l.tiled ? blockBytes * N : l.rowBytes * (down + ceilDiv(H, subY));
  } else {
    l.rowBytes = B * w;
    l.chromaRowBytes = B * ceilDiv(w, subX);
    blockBytes = h * l.rowBytes + 2 * ceilDiv(h, subY) * l.chromaRowBytes;
    if (blockBytes > kBlockBytes) return budgetError();
    total = l.tiled ? N * blockBytes : H * l.rowBytes + 2 * l.chromaRowBytes * (down + ceilDiv(H, subY));
  }
  if (total > kImageDecodeBound) return budgetError();
  VARNEL_ASSIGN_OR_RETURN(tiffField offs, dir.field(offsetsTag, static_cast<uint64_t>(l.count), true));
  VARNEL_ASSIGN_OR_RETURN(tiffField cnts, dir.field(countsTag, static_cast<uint64_t>(l.count), true));
  // Plans are built from memory only, so both are views of the file.
  l.offsets = offs.value.bytes();
  l.offsetWidth = offs.size;
  l.counts = cnts.value.bytes();
  l.countWidth = cnts.size;
  return l;
}

int64_t tiffLayout::blockBufferSize() const {
  const int64_t h = blockHeight;
  if (ycbcrSubX == 1 && ycbcrSubY == 1) return h * rowBytes * planes;
  if (planes == 1) return ceilDiv(h, ycbcrSubY) * rowBytes;
  return h * rowBytes + (planes - 1) * ceilDiv(h, ycbcrSubY) * chromaRowBytes;
}

tiffRect tiffLayout::region(int64_t i) const {
  if (tiled) {
    const int64_t col = i % across, row = i / across;
    return {col * blockWidth, row * blockHeight, (col + 1) * blockWidth, (row + 1) * blockHeight};
  }
  const int64_t y0 = i * blockHeight;
  return {0, y0, blockWidth, std::min(y0 + blockHeight, height)};
}

std::pair<uint32_t, uint32_t> tiffLayout::block(const tiffDirectory& dir, int64_t i) const {
  const uint8_t* o = offsets.data() + i * offsetWidth;
  const uint8_t* c = counts.data() + i * countWidth;
  return {offsetWidth == 2 ? dir.u16(o) : dir.u32(o), countWidth == 2 ? dir.u16(c) : dir.u32(c)};
}

bool tiffPaletteIs8Bit(std::span<const uint8_t> colorMap, bool big) {
  (void)big;
  for (size_t i = 0; i + 1 < colorMap.size(); i += 2)
    if (colorMap[i] != colorMap[i + 1]) return false;
  return true;
}

int tiffCompactPixelKind(const tiffPixelFormat& f) {
  const bool small = f.bits == 1 || f.bits == 2 || f.bits == 4 || f.bits == 8;
  const bool plain = f.sampleFormat == 1 || (f.sampleFormat == 2 && !f.hasSMin && !f.hasSMax);
  if ((f.photo == 0 || f.photo == 1) && f.alpha == 0) return small && plain ? 1 : 2;
  if (!small || !plain || f.alpha == 1) return 8;
  switch (f.photo) {
    case 0: case 1: case 2: return 4;
    case 3: return tiffPaletteIs8Bit(f.palette, f.big) ? 4 : 8;
    default: return 8;
  }
}

std::pair<std::shared_ptr<pimg::Image>, int> allocateTIFFPixelImage(int64_t width, int64_t height,
                                                                    const tiffPixelFormat& f) {
  const pimg::Rectangle r = pimg::Rect(0, 0, static_cast<int>(width), static_cast<int>(height));
  const int kind = tiffCompactPixelKind(f);
  switch (kind) {
    case 1: return {std::make_shared<pimg::Gray>(r), 1};
    case 2: return {std::make_shared<pimg::Gray16>(r), 2};
    case 4: return {std::make_shared<pimg::NRGBA>(r), 4};
    default: return {std::make_shared<pimg::NRGBA64>(r), 8};
  }
}

Result<std::optional<tiffDecodeSpec>> parseTIFFDecodeSpec(std::span<const uint8_t> data, uint64_t pixelBudget,
                                                          int64_t iccBudget, bool acceptJPEG, const std::string& part,
                                                          const WarningFunc& warn) {
  tiffDecodeSpec s;
  VARNEL_ASSIGN_OR_RETURN(s.hdr, parseTIFFHeaderWithWarning(data, part, warn));
  const tiffHeader& h = s.hdr;
  const tiffDirectory& dir = h.dir;
  if (!acceptJPEG && h.jpegCompression) return std::optional<tiffDecodeSpec>();
  const uint64_t pixels = uint64_t(h.width) * h.height;
  if (pixels > pixelBudget) return Errorf("%w: decoded TIFF pixels", ErrResourceLimitExceeded());

  tiffPixelFormat& f = s.format;
  if (h.sampleFormat == 2) {
    const double lo = h.bits == 8 ? -128 : -32768, hi = h.bits == 8 ? 127 : 32767;
    f.sMin.fill(lo);
    f.sMax.fill(hi);
    for (uint16_t tag : {uint16_t{340}, uint16_t{341}}) {
      if (!dir.has(tag)) continue;
      VARNEL_ASSIGN_OR_RETURN(std::vector<double> v, sampleRange(dir, tag, h.channels));
      auto& dst = tag == 340 ? f.sMin : f.sMax;
      for (size_t i = 0; i < v.size() && i < 5; ++i) dst[i] = v[i];
      (tag == 340 ? f.hasSMin : f.hasSMax) = true;
    }
    for (uint32_t i = 0; i < h.channels && i < 5; ++i)
      if (!std::isfinite(f.sMin[i]) || !std::isfinite(f.sMax[i]) || !(f.sMin[i] < f.sMax[i]))
        return Errorf("%w: TIFF signed sample range", ErrInvalidDocument());
  }
  VARNEL_ASSIGN_OR_RETURN(s.fillOrder, dir.number(266, 1, false));
  if (s.fillOrder == 2) {
    if (h.bits != 1) return Errorf("%w: TIFF low-bit-order sample format", ErrUnsupportedFeature());
  } else if (s.fillOrder != 1) {
    return Errorf("%w: TIFF fill order", ErrInvalidDocument());
  }
  VARNEL_ASSIGN_OR_RETURN(uint32_t planar, dir.number(284, 1, false));
  if (planar != 1 && planar != 2) return Errorf("%w: TIFF planar configuration", ErrInvalidDocument());
  VARNEL_ASSIGN_OR_RETURN(s.profile, dir.byteField(34675, static_cast<uint64_t>(iccBudget > 0 ? iccBudget : kImageICCBudget)));
  if (s.profile && s.profile->empty()) return Errorf("%w: empty TIFF ICC profile", ErrInvalidDocument());
  if (dir.has(34665)) {
    VARNEL_ASSIGN_OR_RETURN(uint32_t exif, dir.number(34665, 0, true));
    VARNEL_RETURN_IF_ERROR(exifImageColor(data, dir.big, exif));
  }
  VARNEL_ASSIGN_OR_RETURN(s.predictor, dir.number(317, 1, false));
  {
    const bool ok = s.predictor == 1 || (s.predictor == 2 && h.sampleFormat != 3 && h.bits >= 8) ||
                    (s.predictor == 3 && h.sampleFormat == 3 && h.bits == 32);
    if (!ok) return Errorf("%w: TIFF predictor", ErrUnsupportedFeature());
  }
  s.fax = h.compression == 2 || h.compression == 3 || h.compression == 4;
  if (s.fax) {
    if (h.bits != 1 || h.channels != 1 || (h.photo != 0 && h.photo != 1) || s.predictor != 1 || h.sampleFormat != 1)
      return Errorf("%w: TIFF fax sample layout", ErrInvalidDocument());
    if (h.compression == 3) {
      VARNEL_ASSIGN_OR_RETURN(s.faxOptions, dir.number(292, 0, true));
    } else if (h.compression == 4) {
      VARNEL_ASSIGN_OR_RETURN(s.faxOptions, dir.number(293, 0, true));
    }
  }
  int64_t subX = 1, subY = 1;
  if (h.photo == 6 && !h.jpegCompression) {
    VARNEL_ASSIGN_OR_RETURN(f.ycbcr, parseNonJPEGYCbCr(dir, h.bits, h.channels, h.base, s.predictor));
    subX = f.ycbcr.subX;
    subY = f.ycbcr.subY;
  }
  if (h.jpegCompression) {
    if (h.photo == 3 || s.predictor != 1 || h.sampleFormat != 1 || (planar == 2 && h.channels > 1))
      return Errorf("%w: TIFF JPEG sample layout", ErrUnsupportedFeature());
    if (h.channels == h.base) {
      if (h.photo == 6) {
        if (h.bits != 8) return Errorf("%w: TIFF JPEG YCbCr precision", ErrUnsupportedFeature());
        VARNEL_RETURN_IF_ERROR(jpegColor(dir));
      }
    } else if (h.photo != 2 && h.photo != 5) {
      return Errorf("%w: TIFF JPEG sample layout", ErrUnsupportedFeature());
    }
    if (h.compression == 7) {
      VARNEL_ASSIGN_OR_RETURN(s.jpegTables, jpegTables(dir));
    } else if (h.channels <= 4) {
      VARNEL_ASSIGN_OR_RETURN(s.legacy, legacyJPEG(dir, h.width, h.height, h.photo, h.channels, h.bits));
      s.legacy.present = true;
    } else {
      VARNEL_ASSIGN_OR_RETURN(s.legacyExtra, legacyExtraJPEG(dir, h.width, h.height, h.channels, h.bits));
      s.legacyExtra.present = true;
    }
  }
  VARNEL_ASSIGN_OR_RETURN(s.layout, imageLayout(dir, h.width, h.height, h.channels, h.bits, h.compression, planar,
                                                subX, subY));
  if (h.photo == 3) {
    VARNEL_ASSIGN_OR_RETURN(tiffField cm, dir.field(320, uint64_t{3} << h.bits, false));
    f.palette = cm.value.bytes();
  }
  const tiffLayout& l = s.layout;
  const int64_t fileLen = static_cast<int64_t>(data.size());
  const int64_t tableBytes = h.compression == 7   ? static_cast<int64_t>(s.jpegTables.data.size())
                             : h.compression == 6 ? static_cast<int64_t>(s.legacy.tables.size())
                                                  : 0;
  const int64_t allowance = h.jpegCompression ? 4096 * l.count : l.count;
  const int64_t limit = fileLen + 8 * static_cast<int64_t>(pixels) + allowance;
  int64_t work = 0;
  for (int64_t i = 0; i < l.count; ++i) {
    const auto [off, cnt] = l.block(dir, i);
    if (off > data.size() || cnt > data.size() - off) return Errorf("%w: TIFF block offset", ErrInvalidDocument());
    work += int64_t(cnt) + tableBytes;
    if (work > limit || work + allowance > kImageDecodeBound)
      return Errorf("%w: TIFF block work", ErrResourceLimitExceeded());
  }
  f.big = dir.big;
  f.photo = h.photo;
  f.bits = h.bits;
  f.channels = h.channels;
  f.alpha = h.alpha;
  f.sampleFormat = h.sampleFormat;
  return std::optional<tiffDecodeSpec>(std::move(s));
}

}  // namespace tolvey
