// The decode dispatch: the bytes of an image part into the one decoded
// form, by content type, within the pixel budget.
#include "internal/platform/format.h"
#include "internal/platform/image/format.h"
#include "tolvey/image/image.h"
#include "tolvey/image/raster/jpeg_codec.h"
#include "tolvey/package/partname.h"
#include "tolvey/tiff/tiff.h"

namespace tolvey {

namespace pimg = platform::image;
using platform::Error;
using platform::Errorf;
using platform::Result;

Error jxrUnavailableError() {
  return Errorf("%w: JPEG XR image decoding needs the JPEG XR decoder, which this build does not have",
                ErrUnsupportedFeature());
}

Error rasterImageDecodeError(const Error& err) {
  if (platform::Is(err, ErrInvalidDocument()) || platform::Is(err, ErrUnsupportedFeature()) ||
      platform::Is(err, ErrResourceLimitExceeded()) || platform::IsContextError(err))
    return err;
  if (platform::Is(err, errJPEGUnsupported())) return Errorf("%w: image decode: %w", ErrUnsupportedFeature(), err);
  return Errorf("%w: image decode: %w", ErrInvalidDocument(), err);
}

pimg::Rectangle ImageResource::Bounds() const {
  if (!source) return {};
  return source->bounds();
}

ImageColorSpace ImageResource::ColorSpace() const {
  if (!source) return ImageColorSpace::kUnknown;
  const rasterImage& r = *source;
  if (!r.pixels && !r.native) return ImageColorSpace::kUnknown;
  if (r.colorSpace != ImageColorSpace::kUnknown) return r.colorSpace;
  if (r.multiChannel) return ImageColorSpace::kMultiChannel;
  switch (r.channelCount()) {
    case 1: return ImageColorSpace::kGray;
    case 3: return ImageColorSpace::kRGB;
    case 4: return ImageColorSpace::kCMYK;
    default: return ImageColorSpace::kMultiChannel;
  }
}

Result<std::shared_ptr<rasterImage>> decodeRasterImageWithWarning(const platform::Context& ctx,
                                                                  std::span<const uint8_t> data,
                                                                  std::string_view contentType, uint64_t pixelBudget,
                                                                  int64_t byteBudget, const std::string& part,
                                                                  const WarningFunc& warn) {
  (void)byteBudget;  // read only by the JPEG XR decoder
  VARNEL_RETURN_IF_ERROR(ctx.Err());
  WarningBuffer wb = newWarningBuffer(warn);
  const std::string ct = asciiLower(contentType);
  const bool png = ct == "image/png";
  imageHeaderMetadata meta;
  int64_t width = 0, height = 0;
  if (png) {
    auto m = pngImageMetadataWithWarning(data, part, wb.add);
    if (!m.ok()) return rasterImageDecodeError(m.error());
    meta = std::move(*m);
    platform::BytesReader br(data);
    auto cfg = pimg::DecodePNGConfig(br);
    if (!cfg.ok()) return rasterImageDecodeError(cfg.error());
    width = cfg->Width, height = cfg->Height;
  } else if (ct == "image/jpeg") {
    auto m = jpegImageMetadataWithWarning(data, kImageICCBudget, part, wb.add);
    if (!m.ok()) return rasterImageDecodeError(m.error());
    meta = std::move(*m);
    if (meta.sofMarker == 0xC3) {
      VARNEL_ASSIGN_OR_RETURN(std::shared_ptr<rasterImage> img, decodeLosslessJPEGImage(data, pixelBudget, meta));
      wb.flush();
      return img;
    }
    auto cfg = readJPEGConfig(data);
    if (!cfg.ok()) return rasterImageDecodeError(cfg.error());
    width = cfg->width, height = cfg->height;
  } else if (ct == "image/tiff") {
    return decodeTIFFImageWithWarning(ctx, data, pixelBudget, part, warn);
  } else if (ct == "image/vnd.ms-photo") {
    return jxrUnavailableError();
  } else {
    return Errorf("%w: unexpected image content type %q", ErrInvalidDocument(), contentType);
  }
  if (width < 1 || height < 1) return Errorf("%w: empty image", ErrInvalidDocument());
  if (width > kImageMaxSide || height > kImageMaxSide ||
      static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > pixelBudget)
    return Errorf("%w: decoded image pixels", ErrResourceLimitExceeded());
  std::shared_ptr<pimg::Image> pixels;
  if (png) {
    platform::BytesReader br(data);
    auto d = pimg::DecodePNG(br, pimg::DecodeLimits{static_cast<int64_t>(width * height)});
    if (!d.ok()) return rasterImageDecodeError(d.error());
    pixels = std::move(*d);
  } else {
    auto d = decodeJPEGImage(ctx, data, width * height);
    if (!d.ok()) return rasterImageDecodeError(d.error());
    pixels = std::move(*d);
  }
  if (!(pixels->Bounds() == pimg::Rect(0, 0, static_cast<int>(width), static_cast<int>(height))))
    return Errorf("%w: inconsistent decoded image dimensions", ErrInvalidDocument());
  wb.flush();
  auto img = std::make_shared<rasterImage>();
  img->pixels = std::move(pixels);
  img->dpi = meta.dpi;
  img->channels = meta.channels;
  if (!meta.profile.empty()) img->profile = std::make_shared<const std::vector<uint8_t>>(std::move(meta.profile));
  img->profileCompressed = meta.profileCompressed;
  img->cicp = meta.cicp;
  img->srgb = meta.srgb;
  img->hdrPeakNits = meta.hdrPeakNits;
  img->colorSpace = meta.colorSpace;
  img->hasAlpha = meta.hasAlpha;
  img->bitDepth = meta.bitDepth;
  img->orientation = 1;
  return img;
}

}  // namespace tolvey
