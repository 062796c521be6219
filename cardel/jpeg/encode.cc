#include <algorithm>

#include "cardel/base/errors.h"
#include "cardel/jpeg/block_coding.h"
#include "cardel/jpeg/jpeg.h"
#include "cardel/jpeg/jpeg_common.h"
#include "cardel/jpeg/stripe_encode.h"

namespace cardel {

namespace {

// The interleaved pixel buffer holds the bounds at bpp bytes a pixel.
template <class T>
bool holdsBounds(const T& m, int bpp, jpegSource& src) {
  const auto b = m.Rect;
  const int64_t w = b.Dx(), h = b.Dy();
  const int64_t off = m.PixOffset(b.Min.X, b.Min.Y);
  const int64_t len = static_cast<int64_t>(m.Pix.size());
  if (off < 0 || off >= len || m.Stride < bpp * w) return false;
  if (len - off < bpp * w + static_cast<int64_t>(m.Stride) * (h - 1)) return false;
  src.pix = m.Pix.data() + off;
  src.stride = m.Stride;
  return true;
}

}  // namespace

platform::Error EncodeJPEGContext(const platform::Context& ctx, platform::Writer* dst,
                                  const platform::image::Image* img, const JPEGEncodeOptions& opts) {
  using platform::image::ImageKind;
  if (auto err = ctx.Err()) return err;
  if (dst == nullptr || img == nullptr) return ErrInvalidArgument();
  const auto bounds = img->Bounds();
  const int64_t w64 = static_cast<int64_t>(bounds.Max.X) - bounds.Min.X;
  const int64_t h64 = static_cast<int64_t>(bounds.Max.Y) - bounds.Min.Y;
  if (w64 < 1 || h64 < 1 || w64 > 65535 || h64 > 65535) return ErrInvalidArgument();
  const int width = static_cast<int>(w64), height = static_cast<int>(h64);
  const jpegBgSpec bg = makeJPEGBgSpec(opts.Background);

  jpegSource src;
  src.img = img;
  src.rect = bounds;
  src.width = width;
  src.height = height;
  bool grey = false;
  switch (img->Kind()) {
    case ImageKind::kRGBA:
    case ImageKind::kNRGBA: {
      const bool premul = img->Kind() == ImageKind::kRGBA;
      const bool ok = premul ? holdsBounds(static_cast<const platform::image::RGBA&>(*img), 4, src)
                             : holdsBounds(static_cast<const platform::image::NRGBA&>(*img), 4, src);
      if (!ok) return ErrInvalidArgument();
      src.kind = premul ? jpegSourceKind::kRGBA : jpegSourceKind::kNRGBA;
      grey = jpegImageIsGray(src.pix, width, height, src.stride, premul, bg);
      break;
    }
    case ImageKind::kGray:
      if (!holdsBounds(static_cast<const platform::image::Gray&>(*img), 1, src)) return ErrInvalidArgument();
      src.kind = jpegSourceKind::kGray;
      grey = true;
      break;
    case ImageKind::kYCbCr: {
      const auto& y = static_cast<const platform::image::YCbCr&>(*img);
      if (!validYCbCrImage(y, bounds)) return ErrInvalidArgument();
      src.kind = jpegSourceKind::kYCbCr;
      src.ycc = &y;
      break;
    }
    default: src.kind = jpegSourceKind::kOther; break;
  }

  const int quality = opts.Quality <= 0 ? 75 : std::min(opts.Quality, 100);
  const jpegQuantTable lumQ = buildJPEGQuantTable(jpegBaseLumQ, quality);
  const jpegQuantTable chromQ = grey ? jpegQuantTable{} : buildJPEGQuantTable(jpegBaseChromQ, quality);

  const jpegStripePlan sp =
      planJPEGStripes(width, height, grey, opts.Workers <= 0 ? jpegDefaultWorkers() : opts.Workers);
  const int mcuCols = sp.mcuCols, mcuRows = sp.mcuRows, workers = sp.workers;
  const int rowsPerStripe = sp.rowsPerStripe, stripes = sp.stripes, restart = sp.restartInterval;

  if (opts.OptimizeCoding) {
    jpegEncodePlan plan;
    plan.rect = bounds;
    plan.mcuCols = mcuCols;
    plan.rowsPerStripe = rowsPerStripe;
    plan.stripes = stripes;
    plan.restartInterval = restart;
    plan.workers = workers;
    plan.grey = grey;
    plan.bg = bg;
    plan.extraSegments = &opts.ExtraSegments;
    plan.lumQ = &lumQ;
    plan.chromQ = &chromQ;
    return encodeJPEGOptimized(ctx, *dst, src, width, height, mcuRows, plan);
  }

  const jpegHeaderTables ht{&chromQ, restart, &jpegStdDCLum, &jpegStdACLum, &jpegStdDCChrom, &jpegStdACChrom};
  if (auto err = writeJPEGHeaders(*dst, width, height, grey, opts.ExtraSegments, lumQ, ht)) return err;
  jpegStripeParams params;
  params.firstRow = 0;
  params.endRow = mcuRows;
  params.mcuCols = mcuCols;
  params.grey = grey;
  params.bg = bg;
  params.lumQ = &lumQ;
  params.chromQ = &chromQ;
  params.dcLum = &jpegStdDCLumLUT;
  params.acLum = &jpegStdACLumLUT;
  params.dcChrom = &jpegStdDCChromLUT;
  params.acChrom = &jpegStdACChromLUT;
  if (stripes == 1) {
    jpegBitWriterLease bw(dst);
    if (auto err = encodeJPEGStripeDirect(ctx, *bw, src, params)) return err;
    bw->flushPadOnes();
    if (auto err = bw->flushBuf()) return err;
    static const uint8_t eoi[2] = {0xFF, 0xD9};
    return dst->Write(eoi);
  }
  return writeJPEGStripesParallel(ctx, *dst, mcuRows, mcuCols, rowsPerStripe, stripes, workers, 48,
                                  [&](const platform::Context& c, jpegBitWriter& bw, int, int first, int end) {
                                    jpegStripeParams p = params;
                                    p.firstRow = first;
                                    p.endRow = end;
                                    return encodeJPEGStripeDirect(c, bw, src, p);
                                  });
}

}  // namespace cardel
