// JPEG-compressed TIFF blocks: the frame of each strip or tile checked
// against the tags, decoded by the standard JPEG decoder (or routed to the
// lossless and component-plane decoders) and written into the image.
#include <cstring>

#include "internal/platform/format.h"
#include "tolvey/image/raster/jpeg_codec.h"
#include "tolvey/tiff/tiff.h"

namespace tolvey {

namespace pimg = platform::image;
using platform::Error;
using platform::Errorf;
using platform::Result;

namespace {

struct mcuSize {
  int64_t w = 8, h = 8;
};

mcuSize mcuOf(const pimg::Image& img) {
  if (img.Kind() != pimg::ImageKind::kYCbCr) return {};
  switch (static_cast<const pimg::YCbCr&>(img).Ratio) {
    case pimg::SubsampleRatio::k444: return {8, 8};
    case pimg::SubsampleRatio::k422: return {16, 8};
    case pimg::SubsampleRatio::k420: return {16, 16};
    case pimg::SubsampleRatio::k440: return {8, 16};
    case pimg::SubsampleRatio::k411: return {32, 8};
    case pimg::SubsampleRatio::k410: return {32, 16};
  }
  return {};
}

constexpr uint8_t kAdobeSegment[16] = {0xFF, 0xEE, 0x00, 0x0E, 'A', 'd', 'o', 'b', 'e', 0x00, 0x64, 0x00, 0x00, 0x00, 0x00, 0x00};

// Writes the decoded block into the image's storage: row r, column c of the
// block go to image row y0 + r, column x0 + c, inside the image only.
Error writeDecodedBlock(rasterImage& img, const pimg::Image& dec, uint32_t photo, const tiffRect& region) {
  // An image without storage has empty bounds: refuse it before the clip,
  // which would otherwise pass an unwritten block as written.
  if (!img.native && !img.pixels) return tiffInternalError("TIFF JPEG block without image storage");
  const pimg::Rectangle ib = img.bounds();
  const int64_t rows = std::min<int64_t>(region.y1, ib.Max.Y) - region.y0;
  const int64_t cols = std::min<int64_t>(region.x1, ib.Max.X) - region.x0;
  if (rows <= 0 || cols <= 0) return {};
  const int64_t x0 = region.x0, y0 = region.y0;
  const pimg::ImageKind dk = dec.Kind();

  if (dk == pimg::ImageKind::kCMYK) {
    if (photo != 5 || !img.native) return tiffInternalError("TIFF JPEG CMYK block storage");
    const auto& src = static_cast<const pimg::CMYK&>(dec);
    imageComponents& dst = *img.native;
    const int64_t d = dst.channels + (dst.alpha ? 1 : 0), W = dst.bounds.Dx();
    for (int64_t r = 0; r < rows; ++r) {
      const uint8_t* s = src.Pix.data() + r * src.Stride;
      uint16_t* p = dst.values.data() + ((y0 + r) * W + x0) * d;
      for (int64_t c = 0; c < cols; ++c)
        for (int k = 0; k < 4; ++k) p[c * d + k] = static_cast<uint16_t>(65535 - 257 * s[4 * c + k]);
    }
    return {};
  }
  if (!img.pixels) return tiffInternalError("TIFF JPEG block without image storage");
  const pimg::ImageKind ik = img.pixels->Kind();

  if (dk == pimg::ImageKind::kGray) {
    const auto& src = static_cast<const pimg::Gray&>(dec);
    const bool white = photo == 0;
    if (ik == pimg::ImageKind::kGray) {
      auto& dst = static_cast<pimg::Gray&>(*img.pixels);
      for (int64_t r = 0; r < rows; ++r) {
        const uint8_t* s = src.Pix.data() + r * src.Stride;
        uint8_t* p = dst.Pix.data() + (y0 + r) * dst.Stride + x0;
        if (!white) std::memcpy(p, s, static_cast<size_t>(cols));
        else
          for (int64_t c = 0; c < cols; ++c) p[c] = static_cast<uint8_t>(255 - s[c]);
      }
      return {};
    }
    if (ik == pimg::ImageKind::kNRGBA) {
      auto& dst = static_cast<pimg::NRGBA&>(*img.pixels);
      for (int64_t r = 0; r < rows; ++r) {
        const uint8_t* s = src.Pix.data() + r * src.Stride;
        uint8_t* p = dst.Pix.data() + (y0 + r) * dst.Stride + 4 * x0;
        for (int64_t c = 0; c < cols; ++c) {
          const uint8_t v = white ? static_cast<uint8_t>(255 - s[c]) : s[c];
          p[4 * c] = p[4 * c + 1] = p[4 * c + 2] = v;
          p[4 * c + 3] = 255;
        }
      }
      return {};
    }
    if (ik == pimg::ImageKind::kNRGBA64) {
      auto& dst = static_cast<pimg::NRGBA64&>(*img.pixels);
      for (int64_t r = 0; r < rows; ++r) {
        const uint8_t* s = src.Pix.data() + r * src.Stride;
        uint8_t* p = dst.Pix.data() + (y0 + r) * dst.Stride + 8 * x0;
        for (int64_t c = 0; c < cols; ++c) {
          const uint32_t v = white ? 65535 - 257u * s[c] : 257u * s[c];
          imagePutBE16(p + 8 * c, v), imagePutBE16(p + 8 * c + 2, v), imagePutBE16(p + 8 * c + 4, v);
          imagePutBE16(p + 8 * c + 6, 65535);
        }
      }
      return {};
    }
    return tiffInternalError("TIFF JPEG grey block storage");
  }

  if (dk == pimg::ImageKind::kYCbCr) {
    const auto& src = static_cast<const pimg::YCbCr&>(dec);
    if (photo == 2) {
      for (int64_t r = 0; r < rows; ++r)
        for (int64_t c = 0; c < cols; ++c) {
          const int sx = static_cast<int>(c), sy = static_cast<int>(r);
          const uint8_t Y = src.Y[src.YOffset(sx, sy)];
          const int64_t ci = src.COffset(sx, sy);
          const uint8_t cb = src.Cb[ci], cr = src.Cr[ci];
          if (ik == pimg::ImageKind::kNRGBA) {
            auto& dst = static_cast<pimg::NRGBA&>(*img.pixels);
            uint8_t* p = dst.Pix.data() + (y0 + r) * dst.Stride + 4 * (x0 + c);
            p[0] = Y, p[1] = cb, p[2] = cr, p[3] = 255;
          } else if (ik == pimg::ImageKind::kNRGBA64) {
            auto& dst = static_cast<pimg::NRGBA64&>(*img.pixels);
            uint8_t* p = dst.Pix.data() + (y0 + r) * dst.Stride + 8 * (x0 + c);
            imagePutBE16(p, 257u * Y), imagePutBE16(p + 2, 257u * cb), imagePutBE16(p + 4, 257u * cr);
            imagePutBE16(p + 6, 65535);
          } else {
            return tiffInternalError("TIFF JPEG RGB block storage");
          }
        }
      return {};
    }
    if (photo == 6 && ik == pimg::ImageKind::kNRGBA) {
      auto& dst = static_cast<pimg::NRGBA&>(*img.pixels);
      for (int64_t r = 0; r < rows; ++r)
        for (int64_t c = 0; c < cols; ++c) {
          const int sx = static_cast<int>(c), sy = static_cast<int>(r);
          const int64_t ci = src.COffset(sx, sy);
          const auto rgb = pimg::YCbCrToRGB(src.Y[src.YOffset(sx, sy)], src.Cb[ci], src.Cr[ci]);
          uint8_t* p = dst.Pix.data() + (y0 + r) * dst.Stride + 4 * (x0 + c);
          p[0] = rgb[0], p[1] = rgb[1], p[2] = rgb[2], p[3] = 255;
        }
      return {};
    }
    if (photo == 6 && ik == pimg::ImageKind::kNRGBA64) {
      auto& dst = static_cast<pimg::NRGBA64&>(*img.pixels);
      for (int64_t r = 0; r < rows; ++r)
        for (int64_t c = 0; c < cols; ++c) {
          const auto v = imagePixel(src, static_cast<int>(c), static_cast<int>(r));
          uint8_t* p = dst.Pix.data() + (y0 + r) * dst.Stride + 8 * (x0 + c);
          imagePutBE16(p, v[0]), imagePutBE16(p + 2, v[1]), imagePutBE16(p + 4, v[2]), imagePutBE16(p + 6, 65535);
        }
      return {};
    }
    return tiffInternalError("TIFF JPEG YCbCr block storage");
  }

  if (photo == 2 && (ik == pimg::ImageKind::kNRGBA || ik == pimg::ImageKind::kNRGBA64)) {
    for (int64_t r = 0; r < rows; ++r)
      for (int64_t c = 0; c < cols; ++c) {
        const auto v = imagePixel(dec, static_cast<int>(c), static_cast<int>(r));
        if (ik == pimg::ImageKind::kNRGBA) {
          auto& dst = static_cast<pimg::NRGBA&>(*img.pixels);
          uint8_t* p = dst.Pix.data() + (y0 + r) * dst.Stride + 4 * (x0 + c);
          p[0] = uint8_t(v[0] >> 8), p[1] = uint8_t(v[1] >> 8), p[2] = uint8_t(v[2] >> 8), p[3] = uint8_t(v[3] >> 8);
        } else {
          auto& dst = static_cast<pimg::NRGBA64&>(*img.pixels);
          uint8_t* p = dst.Pix.data() + (y0 + r) * dst.Stride + 8 * (x0 + c);
          imagePutBE16(p, v[0]), imagePutBE16(p + 2, v[1]), imagePutBE16(p + 4, v[2]), imagePutBE16(p + 6, v[3]);
        }
      }
    return {};
  }
  return tiffInternalError("TIFF JPEG block storage");
}

}  // namespace

Error jpegColor(const tiffDirectory& dir) {
  static constexpr std::pair<uint32_t, uint32_t> kCoefficients[] = {{299, 1000}, {587, 1000}, {114, 1000}};
  static constexpr std::pair<uint32_t, uint32_t> kReference[] = {{0, 1}, {255, 1}, {128, 1}, {255, 1}, {128, 1}, {255, 1}};
  VARNEL_RETURN_IF_ERROR(dir.rationalDefaults(529, kCoefficients));
  VARNEL_RETURN_IF_ERROR(dir.rationalDefaults(532, kReference));
  VARNEL_ASSIGN_OR_RETURN(uint32_t positioning, dir.number(531, 1, false));
  if (positioning != 1 && positioning != 2) return Errorf("%w: TIFF YCbCr positioning", ErrUnsupportedFeature());
  return {};
}

Error jpegSubsampling(const tiffDirectory& dir, pimg::SubsampleRatio ratio) {
  uint32_t h = 2, v = 2;
  if (dir.has(530)) {
    VARNEL_ASSIGN_OR_RETURN(tiffField f, dir.field(530, 2, false));
    h = dir.u16(f.value.bytes().data());
    v = dir.u16(f.value.bytes().data() + 2);
  }
  pimg::SubsampleRatio want;
  if (h == 1 && v == 1) want = pimg::SubsampleRatio::k444;
  else if (h == 2 && v == 1) want = pimg::SubsampleRatio::k422;
  else if (h == 2 && v == 2) want = pimg::SubsampleRatio::k420;
  else if (h == 1 && v == 2) want = pimg::SubsampleRatio::k440;
  else if (h == 4 && v == 1) want = pimg::SubsampleRatio::k411;
  else if (h == 4 && v == 2) want = pimg::SubsampleRatio::k410;
  else return Errorf("%w: TIFF YCbCr subsampling", ErrUnsupportedFeature());
  if (want != ratio) return Errorf("%w: TIFF JPEG subsampling mismatch", ErrInvalidDocument());
  return {};
}

Error jpegBlock(const platform::Context& ctx, const tiffDirectory& dir, rasterImage& img,
                std::span<const uint8_t> data, tiffJPEGTable& state, bool tiled, uint32_t photo, uint32_t bits,
                const tiffJPEGTable& tables, const tiffRect& region) {
  VARNEL_ASSIGN_OR_RETURN(tiffJPEGTable frame, normalizeTIFFJPEG(data, false, tables));
  if (state.process != 0 && (frame.process != state.process || frame.precision != state.precision ||
                             frame.components != state.components || frame.identities != state.identities))
    return Errorf("%w: inconsistent TIFF JPEG frames", ErrInvalidDocument());
  VARNEL_ASSIGN_OR_RETURN(uint32_t spp, dir.number(277, 1, false));
  const int64_t w = region.x1 - region.x0, h = region.y1 - region.y0;
  if (bits != frame.precision || frame.width != w || frame.height != h || int64_t(spp) != frame.components)
    return Errorf("%w: TIFF JPEG frame layout", ErrInvalidDocument());
  state = frame;
  state.data.clear();
  if (!tables.data.empty()) {
    std::vector<uint8_t> joined;
    joined.reserve(tables.data.size() + frame.data.size());
    joined.push_back(0xFF);
    joined.push_back(0xD8);
    joined.insert(joined.end(), tables.data.begin(), tables.data.end());
    joined.insert(joined.end(), frame.data.begin() + 2, frame.data.end());
    frame.data = std::move(joined);
  }
  if (frame.components != img.channels)
    return jpegExtraBlock(ctx, dir, img, region, tiled, photo, bits, frame);
  if (frame.process == 0xC3) return decodeTIFFLosslessJPEG(img, region, photo, frame);
  if (photo == 5) {
    if (frame.components != 4 || frame.sampling[0] != 0x11 || frame.sampling[1] != 0x11 ||
        frame.sampling[2] != 0x11 || frame.sampling[3] != 0x11)
      return Errorf("%w: TIFF CMYK JPEG component layout", ErrInvalidDocument());
    frame.data.insert(frame.data.begin() + 2, std::begin(kAdobeSegment), std::end(kAdobeSegment));
  }
  auto cfg = readJPEGConfig(frame.data);
  if (!cfg.ok()) return tiffJPEGDecodeError(cfg.error());
  if (cfg->width != w || cfg->height != h) return Errorf("%w: TIFF JPEG block dimensions", ErrInvalidDocument());
  if ((cfg->kind == jpegColorKind::kCMYK) != (photo == 5))
    return Errorf("%w: TIFF JPEG color component count", ErrInvalidDocument());
  auto decoded = decodeJPEGImage(ctx, frame.data, w * h);
  if (!decoded.ok()) return tiffJPEGDecodeError(decoded.error());
  std::shared_ptr<pimg::Image> dec = std::move(*decoded);
  const pimg::ImageKind dk = dec->Kind();
  const bool grey = dk == pimg::ImageKind::kGray;
  if ((photo == 0 || photo == 1) != grey) return Errorf("%w: TIFF JPEG component count", ErrInvalidDocument());
  const bool ycc = dk == pimg::ImageKind::kYCbCr;
  if (ycc && photo == 2 && static_cast<const pimg::YCbCr&>(*dec).Ratio != pimg::SubsampleRatio::k444)
    return Errorf("%w: subsampled TIFF RGB JPEG", ErrInvalidDocument());
  if (photo == 6) {
    if (!ycc) return Errorf("%w: TIFF YCbCr JPEG components", ErrInvalidDocument());
    VARNEL_RETURN_IF_ERROR(jpegSubsampling(dir, static_cast<const pimg::YCbCr&>(*dec).Ratio));
  }
  const mcuSize mcu = mcuOf(*dec);
  if (tiled) {
    if (w % mcu.w != 0 || h % mcu.h != 0) return Errorf("%w: TIFF JPEG tile MCU alignment", ErrInvalidDocument());
  } else {
    VARNEL_ASSIGN_OR_RETURN(uint32_t rps, dir.number(278, 4294967295u, true));
    // Without storage yet the image is this one block.
    const int64_t imageH = img.bounds().Empty() ? h : img.bounds().Dy();
    if (imageH >= 1 && int64_t(rps) < imageH && int64_t(rps) % mcu.h != 0)
      return Errorf("%w: TIFF JPEG strip MCU alignment", ErrInvalidDocument());
  }
  if (!img.pixels && !img.native && photo == 6 && ycc) {
    const pimg::Rectangle b = dec->Bounds();
    if (b.Min.X == region.x0 && b.Min.Y == region.y0 && b.Max.X == region.x1 && b.Max.Y == region.y1) {
      img.pixels = std::move(dec);
      return {};
    }
    img.pixels = std::make_shared<pimg::NRGBA64>(
        pimg::Rect(static_cast<int>(region.x0), static_cast<int>(region.y0), static_cast<int>(region.x1),
                   static_cast<int>(region.y1)));
  }
  return writeDecodedBlock(img, *dec, photo, region);
}

}  // namespace tolvey
