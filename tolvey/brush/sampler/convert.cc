#include "tolvey/brush/sampler/convert.h"

#include <cmath>
#include <limits>

#include "internal/platform/format.h"
#include "tolvey/brush/sampler/image.h"
#include "tolvey/brush/sampler/pixel.h"
#include "tolvey/color/compositor.h"
#include "tolvey/icc/profile.h"
#include "tolvey/icc/transform.h"

namespace tolvey {

namespace pimg = platform::image;

namespace {

platform::Error invalid(std::string_view d) { return platform::WrapDetail(ErrInvalidDocument(), d); }
platform::Error limit(std::string_view d) { return platform::WrapDetail(ErrResourceLimitExceeded(), d); }

constexpr int64_t kDefaultConvertBudget = 268435456;

double clamp01(double v) { return std::min(std::max(v, 0.0), 1.0); }

uint32_t profileIntent(const iccProfile& p, RenderingIntent intent) {
  if (intent != RenderingIntent::kDefault) return static_cast<uint32_t>(intent) - 1;
  constexpr uint32_t kRGB = 0x52474220, kNmcl = 0x6E6D636C;
  return (p.space != kRGB || p.class_ == kNmcl) ? 1 : 0;
}

// A copy of the image with the caller's profile or its embedded profile
// attached, or as it is.
platform::Result<std::shared_ptr<const rasterImage>> convertImage(const rasterImage& src, int64_t budget,
                                                                  const ImageConvertOptions& o) {
  auto img = std::make_shared<rasterImage>(src);
  if (!std::isfinite(img->dpi.X) || !std::isfinite(img->dpi.Y) || img->dpi.X <= 0 || img->dpi.Y <= 0) {
    img->dpi = {96, 96};
  }
  if (!o.Profile.empty()) {
    auto bytes = std::make_shared<const std::vector<uint8_t>>(o.Profile);
    VARNEL_ASSIGN_OR_RETURN(auto profile, parseICCProfileShared(bytes));
    VARNEL_ASSIGN_OR_RETURN(bool ok, imageICCCompatible(*img, *profile));
    if (!ok) return invalid("associated image profile channels");
    VARNEL_ASSIGN_OR_RETURN(auto t, prepareICCTransform(profile, profileIntent(*profile, o.Intent)));
    img->transform = std::make_shared<const iccTransform>(std::move(t));
    img->selectedProfile = profile;
    img->associatedProfile = true;
    img->profile.reset();
    img->profileCompressed = false;
    return std::shared_ptr<const rasterImage>(std::move(img));
  }
  if (img->profile && !img->profile->empty() && !imageCICPApplies(*img)) {
    VARNEL_ASSIGN_OR_RETURN(auto bytes, imageEmbeddedProfileBytes(&src, static_cast<uint64_t>(budget)));
    if (bytes) {
      VARNEL_ASSIGN_OR_RETURN(auto profile, parseICCProfileShared(bytes));
      VARNEL_ASSIGN_OR_RETURN(auto t, prepareICCTransform(profile, profileIntent(*profile, o.Intent)));
      if (!imageProfileCompatible(*img, t)) return invalid("embedded image profile channels");
      img->transform = std::make_shared<const iccTransform>(std::move(t));
      img->selectedProfile.reset();
      img->associatedProfile = false;
    }
  }
  return std::shared_ptr<const rasterImage>(std::move(img));
}

}  // namespace

platform::Result<int64_t> validateImageConvertOptionsWithDefault(const ImageConvertOptions* options,
                                                                 int64_t resourceLimit) {
  const ImageConvertOptions o = options ? *options : ImageConvertOptions{};
  if (static_cast<int>(o.Intent) > 4 || static_cast<int>(o.ColorMode) > 3 || !std::isfinite(o.HDRPeakNits) ||
      o.HDRPeakNits < 0) {
    return invalid("image convert options");
  }
  const Limits& l = o.Limits;
  for (int64_t v : {l.MaxPartBytes, l.MaxPackageBytes, l.MaxMetadataBytes, l.MaxPartCount, l.MaxXMLDepth,
                    l.MaxXMLNodes, l.MaxXMLBindings, l.MaxPageCount}) {
    if (v < 0) return invalid("negative image convert limits");
  }
  const int64_t base = l.MaxPartBytes > 0 ? l.MaxPartBytes : resourceLimit != 0 ? resourceLimit : kDefaultConvertBudget;
  const int64_t budget =
      l.MaxPackageBytes > 0 && (l.MaxPartBytes == 0 || l.MaxPackageBytes < base) ? l.MaxPackageBytes : base;
  if (static_cast<int64_t>(o.Profile.size()) > budget) return limit("image convert profile budget");
  return budget;
}

imageConvertBG imageConvertBackground(const pimg::Color& c) {
  const auto rgba = c.RGBA64();
  imageConvertBG bg;
  bg.present = true;
  auto dec = [](double x) { return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4); };
  // Straight 16-bit values of the premultiplied ones.
  const double a = rgba[3] / 65535.0;
  auto straight = [&](uint32_t v) { return rgba[3] == 0 ? 0.0 : std::min(65535.0, std::floor(v * 65535.0 / rgba[3])); };
  bg.r = dec(straight(rgba[0]) / 65535);
  bg.g = dec(straight(rgba[1]) / 65535);
  bg.b = dec(straight(rgba[2]) / 65535);
  bg.alpha = c.Kind == pimg::ColorKind::kCMYK ? 1 : a;
  return bg;
}

platform::Result<std::array<double, 4>> imageConvertLinearPixelWithBG(const imageConvertBG& bg, bool negative,
                                                                      PrintColorMode mode, double r, double g,
                                                                      double b, double a, double peak) {
  const double ba = clamp01(bg.alpha);
  if (a == 0) {
    if (!bg.present || bg.alpha <= 0) return std::array<double, 4>{0, 0, 0, 0};
    VARNEL_ASSIGN_OR_RETURN(auto p, applyPrintLinearColor(negative, mode, bg.r, bg.g, bg.b));
    return std::array<double, 4>{ba, p[1], p[2], p[3]};
  }
  r /= a;
  g /= a;
  b /= a;
  if (peak > 0) {
    const auto m = renderBT2446MethodA(peak, {r, g, b});
    r = m[0];
    g = m[1];
    b = m[2];
  }
  a = clamp01(a);
  if (bg.present && ba > 0) {
    const double w = (1 - a) * ba, out = a + w;
    r = (r * a + bg.r * w) / out;
    g = (g * a + bg.g * w) / out;
    b = (b * a + bg.b * w) / out;
    a = out;
  }
  VARNEL_ASSIGN_OR_RETURN(auto p, applyPrintLinearColor(negative, mode, r, g, b));
  return std::array<double, 4>{a, p[1], p[2], p[3]};
}

platform::Result<ImageConvertResult> ToNRGBA(const ImageResource& res, const platform::Context* ctxIn,
                                             const ImageConvertOptions* options) {
  const platform::Context background;
  const platform::Context& ctx = ctxIn ? *ctxIn : background;
  if (auto err = ctx.Err()) return err;
  if (!res.source || res.source->bounds().Empty()) return invalid("empty image resource");
  VARNEL_ASSIGN_OR_RETURN(const int64_t budget, validateImageConvertOptionsWithDefault(options, res.maxBytes));
  const ImageConvertOptions o = options ? *options : ImageConvertOptions{};
  const pimg::Rectangle b = res.source->bounds();
  const int64_t w = b.Dx(), h = b.Dy();
  if (w > kImageMaxSide || h > kImageMaxSide) return limit("image convert dimensions");
  if (budget / 4 < w * h || std::numeric_limits<int64_t>::max() / 4 < w * h) return limit("image convert memory budget");
  // JPEG XR images have no decoder in this build (their parts fail to
  // decode), so every image takes the sampler route.
  VARNEL_ASSIGN_OR_RETURN(auto img, convertImage(*res.source, budget, o));
  auto brush = NewBrush(BrushKind::kImage);
  brush->Viewport = {0, 0, static_cast<double>(w), static_cast<double>(h)};
  brush->Viewbox = {0, 0, 96 * static_cast<double>(w) / img->dpi.X, 96 * static_cast<double>(h) / img->dpi.Y};
  VARNEL_ASSIGN_OR_RETURN(auto s, newImageSampler(brush.get(), img, renderColorSpace::kLinear, false,
                                                  static_cast<uint8_t>(o.Intent), Matrix::Identity(), o.HDRPeakNits));
  imageConvertBG bg;
  if (o.Background) bg = imageConvertBackground(*o.Background);
  ImageConvertResult out;
  out.image = pimg::NRGBA(b);
  for (int64_t y = 0; y < h; ++y) {
    if (auto err = ctx.Err()) return err;
    uint8_t* row = out.image.Pix.data() + y * out.image.Stride;
    for (int64_t i = 0; i < w; ++i) {
      if (i % 1024 == 0 && i > 0) {
        if (auto err = ctx.Err()) return err;
      }
      VARNEL_ASSIGN_OR_RETURN(renderColor c, s->pixelColor(b.Min.X + i, b.Min.Y + y));
      VARNEL_ASSIGN_OR_RETURN(auto px, imageConvertLinearPixelWithBG(bg, o.Negative, o.ColorMode, c.r, c.g, c.b, c.a,
                                                                     s->toneMapPeak));
      const uint8_t a8 = static_cast<uint8_t>(std::floor(clamp01(px[0]) * 255 + 0.5));
      if (a8 == 0) continue;
      uint8_t* p = row + i * 4;
      for (int k = 0; k < 3; ++k) {
        p[k] = static_cast<uint8_t>(std::floor(clamp01(renderLinearToSRGB(clamp01(px[static_cast<size_t>(k) + 1]))) * 255 + 0.5));
      }
      p[3] = a8;
    }
  }
  out.err = ctx.Err();
  return out;
}

}  // namespace tolvey
