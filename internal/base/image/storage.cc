#include "internal/base/image/storage.h"

#include <cmath>

#include "internal/base/image/edge.h"
#include "internal/base/image/encoded.h"

namespace image {

using pimg::ImageKind;

int64_t StorageCost(const pimg::Image* img, int64_t limit) {
  const int64_t over = limit + 1;
  if (limit < 256 || !img) return over;
  const auto b = img->Bounds();
  const int64_t w = b.Dx(), h = b.Dy();
  if (w <= 0 || h <= 0) return over;
  if (((limit - 256) / 8) / h < w) return over;
  const int64_t baseline = 8 * w * h;

  if (auto* e = dynamic_cast<const EncodedImage*>(img)) {
    const int64_t overhead = e->HasPNGColor() ? 768 : 256;
    if (limit - 256 < overhead - 256) return over;
    const int64_t profile = static_cast<int64_t>(e->ProfileCapacity());
    if (profile > limit - overhead) return over;
    int64_t pixels = baseline;
    if (auto r = e->StoredResult(); r && r->first) {
      const int64_t inner = StorageCost(r->first.get(), limit - overhead - profile);
      if (inner > limit - overhead - profile) return over;
      pixels = std::max(baseline, inner);
    }
    const int64_t data = static_cast<int64_t>(e->SharedData()->capacity());
    if (data > limit - overhead - profile - pixels) return over;
    return overhead + profile + pixels + data;
  }

  int64_t overhead = 256;
  std::vector<int64_t> parts;
  auto inner = [&](const pimg::Image* src) { parts.push_back(StorageCost(src, limit - 256)); };
  auto capacityOf = [](const std::vector<uint8_t>& v) { return static_cast<int64_t>(v.capacity()); };
  if (auto* e = dynamic_cast<const transparentEdgeImage*>(img)) {
    inner(&e->Source());
  } else if (auto* e64 = dynamic_cast<const transparentEdgeImage64*>(img)) {
    inner(&e64->Source());
  } else if (auto* bp = dynamic_cast<const BackingImageProvider*>(img)) {
    inner(bp->BackingImage());
  } else {
    switch (img->Kind()) {
      case ImageKind::kNRGBA: parts.push_back(capacityOf(static_cast<const pimg::NRGBA*>(img)->Pix)); break;
      case ImageKind::kRGBA: parts.push_back(capacityOf(static_cast<const pimg::RGBA*>(img)->Pix)); break;
      case ImageKind::kNRGBA64: parts.push_back(capacityOf(static_cast<const pimg::NRGBA64*>(img)->Pix)); break;
      case ImageKind::kRGBA64: parts.push_back(capacityOf(static_cast<const pimg::RGBA64*>(img)->Pix)); break;
      case ImageKind::kGray: parts.push_back(capacityOf(static_cast<const pimg::Gray*>(img)->Pix)); break;
      case ImageKind::kGray16: parts.push_back(capacityOf(static_cast<const pimg::Gray16*>(img)->Pix)); break;
      case ImageKind::kAlpha: parts.push_back(capacityOf(static_cast<const pimg::Alpha*>(img)->Pix)); break;
      case ImageKind::kAlpha16: parts.push_back(capacityOf(static_cast<const pimg::Alpha16*>(img)->Pix)); break;
      case ImageKind::kCMYK: parts.push_back(capacityOf(static_cast<const pimg::CMYK*>(img)->Pix)); break;
      case ImageKind::kYCbCr: {
        auto* y = static_cast<const pimg::YCbCr*>(img);
        parts = {capacityOf(y->Y), capacityOf(y->Cb), capacityOf(y->Cr)};
        break;
      }
      case ImageKind::kNYCbCrA: {
        auto* y = static_cast<const pimg::NYCbCrA*>(img);
        parts = {capacityOf(y->Y), capacityOf(y->Cb), capacityOf(y->Cr), capacityOf(y->A)};
        break;
      }
      case ImageKind::kPaletted: {
        auto* p = static_cast<const pimg::Paletted*>(img);
        const int64_t palCap = static_cast<int64_t>(p->Palette.capacity());
        if (palCap > (limit - 256) / 16) return over;
        parts = {capacityOf(p->Pix), 16 * palCap};
        break;
      }
      default: break;
    }
  }
  int64_t sum = 0;
  for (int64_t part : parts) {
    if (part > limit - overhead - sum) return over;
    sum += part;
  }
  if (baseline > limit - overhead) return over;
  return overhead + std::max(baseline, sum);
}

bool UseNearestNeighbor(pimg::Rectangle bounds, std::optional<bool> interpolate, double a, double b, double c,
                        double d) {
  if (bounds.Dx() <= 0 || bounds.Dy() <= 0) return false;
  if (interpolate && *interpolate) return false;
  const double sx = std::hypot(a, b), sy = std::hypot(c, d);
  if (!std::isfinite(sx) || !std::isfinite(sy)) return false;
  if (!interpolate) return bounds.Dx() <= 8 && bounds.Dy() <= 8 && sx >= 4 && sy >= 4;
  return sx >= 1 && sy >= 1 && (sx > 1 || sy > 1);
}

}  // namespace image
