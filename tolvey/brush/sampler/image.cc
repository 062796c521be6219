#include "tolvey/brush/sampler/image.h"

#include <cmath>

#include "internal/platform/format.h"
#include "tolvey/base/vocabulary.h"
#include "tolvey/brush/brush.h"
#include "tolvey/brush/sampler/pixel.h"

namespace tolvey {

namespace pimg = platform::image;

namespace {

platform::Error invalid(std::string_view d) { return platform::WrapDetail(ErrInvalidDocument(), d); }
platform::Error limit(std::string_view d) { return platform::WrapDetail(ErrResourceLimitExceeded(), d); }
platform::Error unsupported(std::string_view d) { return platform::WrapDetail(ErrUnsupportedFeature(), d); }

constexpr double kPhaseLimit = 4503599627370496.0;  // 2^52

bool finiteRect(const Rect& r) {
  return std::isfinite(r.X) && std::isfinite(r.Y) && std::isfinite(r.Width) && std::isfinite(r.Height) &&
         std::isfinite(r.X + r.Width) && std::isfinite(r.Y + r.Height) && r.Width >= 0 && r.Height >= 0;
}

bool mirrorsX(TileMode t) { return t == TileMode::kFlipX || t == TileMode::kFlipXY; }
bool mirrorsY(TileMode t) { return t == TileMode::kFlipY || t == TileMode::kFlipXY; }

bool isPQorHLG(uint8_t transfer) { return transfer == 16 || transfer == 18; }

// The CICP bit depth the transform normalises samples by.
int cicpBitDepth(const rasterImage& img) {
  if (img.native) {
    if (!img.native->floating.empty()) return 0;
    return img.bitDepth >= 8 && img.bitDepth <= 16 ? static_cast<int>(img.bitDepth) : 16;
  }
  if (img.bitDepth >= 1 && img.bitDepth <= 8) return 8;
  if (img.bitDepth >= 9 && img.bitDepth <= 16) return static_cast<int>(img.bitDepth);
  if (img.pixels) {
    switch (img.pixels->Kind()) {
      case pimg::ImageKind::kRGBA64:
      case pimg::ImageKind::kNRGBA64:
      case pimg::ImageKind::kGray16: return 16;
      default: break;
    }
  }
  return 8;
}

}  // namespace

int imageSampler::channelCount() const { return static_cast<int>(image->channelCount()); }

platform::Result<std::shared_ptr<imageSampler>> newImageSampler(const Brush* b, std::shared_ptr<const rasterImage> img,
                                                                renderColorSpace space, bool alphaOnly, uint8_t,
                                                                const Matrix& m, double peak) {
  if (b == nullptr || b->Kind != BrushKind::kImage || !img || img->bounds().Empty() || !std::isfinite(img->dpi.X) ||
      !std::isfinite(img->dpi.Y) || img->dpi.X <= 0 || img->dpi.Y <= 0) {
    return invalid("image brush source");
  }
  if (!std::isfinite(b->Opacity) || b->Opacity < 0 || b->Opacity > 1 || static_cast<int>(b->TileMode) > 4 ||
      !m.finite()) {
    return invalid("image brush attributes");
  }
  if (space != renderColorSpace::kSRGB && space != renderColorSpace::kLinear) return unsupported("image blend space");
  auto s = std::make_shared<imageSampler>();
  // Colour set-up. Images without code points that apply take the ICC road
  // (embedded profile attached); the others decode through their CICP.
  if (!b->ImageProfileURI.empty() || img->associatedProfile || img->selectedProfile || !imageCICPApplies(*img)) {
    VARNEL_ASSIGN_OR_RETURN(img, standaloneImageColor(std::move(img)));
    s->toneMapPeak = peak > 0 && img->linear ? peak : 0;
  } else {
    if (img->transform) {
      auto copy = std::make_shared<rasterImage>(*img);
      copy->transform.reset();
      img = std::move(copy);
    }
    double lum = peak;
    if (peak == 0 && img->cicp->transfer == 16 && std::isfinite(img->hdrPeakNits) && img->hdrPeakNits > 0) {
      lum = img->hdrPeakNits;
    }
    VARNEL_ASSIGN_OR_RETURN(auto t, prepareImageCICP(&*img->cicp, static_cast<int>(img->channelCount()),
                                                     cicpBitDepth(*img), lum));
    s->cicp = t;
    if (t && t->hdr) {
      s->toneMapPeak = t->peakNits;
      if (!alphaOnly) {
        if (img->cicp->transfer == 16) {
          const double own = img->hdrPeakNits;
          s->hdrNominal = peak != 0 ? 10000 : (std::isfinite(own) && own > 0 ? own : 10000);
        } else if (isPQorHLG(img->cicp->transfer)) {
          s->hdrNominal = 1000;
        }
      }
    } else if (t) {
      s->toneMapPeak = peak > 0 && img->linear ? peak : 0;
    }
  }
  s->image = img;
  if (!alphaOnly && !img->transform && !img->selectedProfile && !s->cicp) {
    const int64_t n = img->channelCount();
    if (!(n == 1 || n == 3 || (n == 4 && !img->multiChannel))) return unsupported("default device image color conversion");
  }
  if (!finiteRect(b->Viewbox) || !finiteRect(b->Viewport)) return invalid("image brush rectangle");
  Matrix M = m;
  if (b->Transform) {
    if (!b->Transform->finite()) return invalid("image brush transform");
    M = strokePathCompose(m, *b->Transform);
    if (!M.finite()) return limit("image brush transform range");
  }
  const bool collapsed = geometryMatrixOrientation(M) == 0;
  if (collapsed) M = Matrix::Identity();
  VARNEL_ASSIGN_OR_RETURN(auto f, brushTileFilter(b->Viewport, M));
  VARNEL_ASSIGN_OR_RETURN(s->inverse, Inverse(M));
  s->viewbox = b->Viewbox;
  s->viewport = b->Viewport;
  s->tile = b->TileMode;
  s->opacity = b->Opacity;
  s->space = space;
  s->alphaOnly = alphaOnly;
  s->filterX = f.first;
  s->filterY = f.second;
  if (collapsed) {
    s->filterX = s->filterY = true;
    if (s->tile == TileMode::kNone) s->viewport = Rect{};
  }
  return s;
}

double imageTileFraction(bool mirror, double f) {
  if (!mirror) return f - std::floor(f);
  double m = std::fmod(f, 2.0);
  if (m < 0) m += 2;
  return m > 1 ? 2 - m : m;
}

platform::Result<std::pair<bool, double>> imageTileCoordinate(bool filtered, bool coverage, bool tiled, bool mirror,
                                                              double u, double origin, double extent) {
  if (filtered) {
    const bool covered = tiled || (extent != 0 && (!coverage || (origin <= u && u < origin + extent)));
    return std::pair<bool, double>{covered, 0};
  }
  const double f = (u - origin) / extent;
  if (!std::isfinite(f)) return limit("image tile coordinates");
  if (tiled) {
    if (std::fabs(f) >= kPhaseLimit) return limit("image tile phase precision");
    return std::pair<bool, double>{true, imageTileFraction(mirror, f)};
  }
  if (coverage && (f < 0 || f >= 1)) return std::pair<bool, double>{false, 0};
  return std::pair<bool, double>{true, std::clamp(f, 0.0, 1.0)};
}

namespace {

// imageTileCoordinate without the error values, for the per-sample path:
// false when the exact routine must decide (its errors).
inline bool tileCoordinateFast(bool filtered, bool coverage, bool tiled, bool mirror, double u, double origin,
                               double extent, bool* covered, double* fraction) {
  *fraction = 0;
  if (filtered) {
    *covered = tiled || (extent != 0 && (!coverage || (origin <= u && u < origin + extent)));
    return true;
  }
  const double f = (u - origin) / extent;
  if (!std::isfinite(f)) return false;
  if (tiled) {
    if (std::fabs(f) >= kPhaseLimit) return false;
    *covered = true;
    *fraction = imageTileFraction(mirror, f);
    return true;
  }
  *covered = !(coverage && (f < 0 || f >= 1));
  if (*covered) *fraction = std::clamp(f, 0.0, 1.0);
  return true;
}

}  // namespace

bool imageSampler::coordinateFast(bool coverage, double x, double y, imageCoverage* out) const {
  const double u = inverse.A * x + inverse.C * y + inverse.E;
  const double v = inverse.B * x + inverse.D * y + inverse.F;
  const bool tiled = tile != TileMode::kNone;
  bool cx = false, cy = false;
  double tx = 0, ty = 0;
  if (!tileCoordinateFast(filterX, coverage, tiled, mirrorsX(tile), u, viewport.X, viewport.Width, &cx, &tx)) {
    return false;
  }
  if (!cx) {
    *out = imageCoverage{};
    return true;
  }
  if (!tileCoordinateFast(filterY, coverage, tiled, mirrorsY(tile), v, viewport.Y, viewport.Height, &cy, &ty)) {
    return false;
  }
  if (!cy) {
    *out = imageCoverage{};
    return true;
  }
  const double px = (tx * viewbox.Width + viewbox.X) * image->dpi.X / 96;
  const double py = image->dpi.Y / 96 * (ty * viewbox.Height + viewbox.Y);
  if (!std::isfinite(px) || !std::isfinite(py)) return false;
  *out = imageCoverage{true, px, py};
  return true;
}

platform::Result<imageCoverage> imageSampler::coordinate(bool coverage, double x, double y) const {
  if (!std::isfinite(x) || !std::isfinite(y)) return limit("image device coordinates");
  const double u = inverse.A * x + inverse.C * y + inverse.E;
  const double v = inverse.B * x + inverse.D * y + inverse.F;
  const bool tiled = tile != TileMode::kNone;
  VARNEL_ASSIGN_OR_RETURN(auto tx, imageTileCoordinate(filterX, coverage, tiled, mirrorsX(tile), u, viewport.X,
                                                       viewport.Width));
  if (!tx.first) return imageCoverage{};
  VARNEL_ASSIGN_OR_RETURN(auto ty, imageTileCoordinate(filterY, coverage, tiled, mirrorsY(tile), v, viewport.Y,
                                                       viewport.Height));
  if (!ty.first) return imageCoverage{};
  const double px = (tx.second * viewbox.Width + viewbox.X) * image->dpi.X / 96;
  const double py = image->dpi.Y / 96 * (ty.second * viewbox.Height + viewbox.Y);
  if (!std::isfinite(px) || !std::isfinite(py)) return limit("image source coordinates");
  return imageCoverage{true, px, py};
}

platform::Result<renderColor> imageSampler::sampleAtWith(imageSampleCache& cache, Point p0, Point p1) {
  if (!std::isfinite(p0.X) || !std::isfinite(p0.Y) || !std::isfinite(p1.X) || !std::isfinite(p1.Y)) {
    return limit("image device coordinates");
  }
  const bool minified = filterX || filterY;
  if (minified) {
    if (auto err = filterCharge(1)) return err;
  }
  imageCoverage c0;
  if (!coordinateFast(true, p0.X, p0.Y, &c0)) {
    VARNEL_ASSIGN_OR_RETURN(c0, coordinate(true, p0.X, p0.Y));
  }
  if (!c0.covered) return renderColor{};
  const auto b = image->bounds();
  if (!filterX && (c0.px < 0 || c0.px >= b.Dx())) return renderColor{};
  if (!filterY && (c0.py < 0 || c0.py >= b.Dy())) return renderColor{};
  Point pos{c0.px, c0.py};
  if (!(p1 == p0)) {
    if (cache.mappedValid && cache.mappedCentre == p1) {
      pos = cache.mappedPos;
    } else {
      VARNEL_ASSIGN_OR_RETURN(auto c1, coordinate(false, p1.X, p1.Y));
      pos = {c1.px, c1.py};
      cache.mappedCentre = p1;
      cache.mappedPos = pos;
      cache.mappedValid = true;
    }
  }
  renderColor c;
  if (cache.valid && cache.point == pos) {
    c = cache.color;
  } else {
    if (minified) {
      VARNEL_ASSIGN_OR_RETURN(c, filteredColor(pos.X, pos.Y));
    } else {
      VARNEL_ASSIGN_OR_RETURN(c, bilinear(pos.X, pos.Y, &cache));
    }
    cache.point = pos;
    cache.color = c;
    cache.valid = true;
  }
  if (space == renderColorSpace::kSRGB && opacity == 1 && (c.a > 0 || (c.r == 0 && c.g == 0 && c.b == 0 && c.a == 0))) {
    return c;
  }
  renderColor out;
  if (auto err = renderColorModulate(c, opacity, 1, &out)) return err;
  return out;
}

platform::Result<renderColor> imageSampler::sampleAt(Point p0, Point p1) {
  if (own.sampler != this) {
    own.forget();
    own.sampler = this;
  }
  return sampleAtWith(own, p0, p1);
}

platform::Result<renderColor> imageSampler::sampleAtPooled(Point p0, Point p1) {
  std::unique_ptr<imageSampleCache> c;
  {
    std::lock_guard<std::mutex> lock(poolMu);
    if (!cachePool.empty()) {
      c = std::move(cachePool.back());
      cachePool.pop_back();
    }
  }
  if (!c) c = std::make_unique<imageSampleCache>();
  auto r = sampleAtCached(c.get(), true, p0, p1);
  std::lock_guard<std::mutex> lock(poolMu);
  cachePool.push_back(std::move(c));
  return r;
}

platform::Result<renderColor> imageSampler::sampleAtCached(imageSampleCache* cache, bool concurrent, Point p0,
                                                           Point p1) {
  if (cache == nullptr) return concurrent ? sampleAtPooled(p0, p1) : sampleAt(p0, p1);
  if (cache->sampler != this) cache->retarget(this);
  return sampleAtWith(*cache, p0, p1);
}

platform::Result<renderColor> imageSampler::memoPixelColor(imageSampleCache* cache, int64_t x, int64_t y) {
  if (cache == nullptr || cheapPixels()) return pixelColor(x, y);
  if (cache->pixelMemo.empty()) cache->pixelMemo.resize(imageSampleCache::kPixelMemo);
  const uint64_t h = (static_cast<uint64_t>(x) * 0x9E3779B97F4A7C15ull) ^ (static_cast<uint64_t>(y) * 0xC2B2AE3D27D4EB4Full);
  imageSampleCache::pixelEntry& e = cache->pixelMemo[static_cast<size_t>(h >> 55) & (imageSampleCache::kPixelMemo - 1)];
  if (e.generation == cache->pixelGeneration && e.x == x && e.y == y) return e.color;
  VARNEL_ASSIGN_OR_RETURN(const renderColor c, pixelColor(x, y));
  e.x = x;
  e.y = y;
  e.generation = cache->pixelGeneration;
  e.color = c;
  return c;
}

bool imageSampler::cheapPixels() const {
  const rasterImage& img = *image;
  if (img.native || convert || img.transform || cicp || toneMapPeak != 0 || img.linear || !img.pixels) return false;
  switch (img.pixels->Kind()) {
    case platform::image::ImageKind::kGray:
    case platform::image::ImageKind::kGray16:
    case platform::image::ImageKind::kNRGBA:
    case platform::image::ImageKind::kRGBA:
    case platform::image::ImageKind::kNRGBA64:
      return true;
    default:  // paletted, YCbCr, CMYK and the rest read through generic colour calls
      return false;
  }
}

platform::Result<renderColor> imageSampler::bilinear(double px, double py, imageSampleCache* cache) {
  const auto b = image->bounds();
  const int64_t w = b.Dx(), h = b.Dy();
  const double x = std::clamp(px - 0.5, 0.0, static_cast<double>(w - 1));
  const double y = std::clamp(py - 0.5, 0.0, static_cast<double>(h - 1));
  const int64_t x0 = static_cast<int64_t>(std::floor(x)), y0 = static_cast<int64_t>(std::floor(y));
  const double fx = x - static_cast<double>(x0), fy = y - static_cast<double>(y0);
  const int64_t x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
  const int64_t mx = b.Min.X, my = b.Min.Y;
  VARNEL_ASSIGN_OR_RETURN(renderColor p00, memoPixelColor(cache, mx + x0, my + y0));
  renderColor out;
  auto mix = [](const renderColor& a, double wa, const renderColor& c, double wc) {
    return renderColor{a.r * wa + c.r * wc, a.g * wa + c.g * wc, a.b * wa + c.b * wc, a.a * wa + c.a * wc};
  };
  if (fx == 0 && fy == 0) {
    out = p00;
  } else if (fy == 0) {
    VARNEL_ASSIGN_OR_RETURN(renderColor p10, memoPixelColor(cache, mx + x1, my + y0));
    out = mix(p00, 1 - fx, p10, fx);
  } else if (fx == 0) {
    VARNEL_ASSIGN_OR_RETURN(renderColor p01, memoPixelColor(cache, mx + x0, my + y1));
    out = mix(p00, 1 - fy, p01, fy);
  } else {
    VARNEL_ASSIGN_OR_RETURN(renderColor p10, memoPixelColor(cache, mx + x1, my + y0));
    VARNEL_ASSIGN_OR_RETURN(renderColor p01, memoPixelColor(cache, mx + x0, my + y1));
    VARNEL_ASSIGN_OR_RETURN(renderColor p11, memoPixelColor(cache, mx + x1, my + y1));
    const double w00 = (1 - fx) * (1 - fy), w10 = fx * (1 - fy), w01 = (1 - fx) * fy, w11 = fx * fy;
    out = renderColor{p00.r * w00 + p10.r * w10 + p01.r * w01 + p11.r * w11,
                      p00.g * w00 + p10.g * w10 + p01.g * w01 + p11.g * w11,
                      p00.b * w00 + p10.b * w10 + p01.b * w01 + p11.b * w11,
                      p00.a * w00 + p10.a * w10 + p01.a * w01 + p11.a * w11};
  }
  out.a = std::clamp(out.a, 0.0, 1.0);
  return out;
}

}  // namespace tolvey
