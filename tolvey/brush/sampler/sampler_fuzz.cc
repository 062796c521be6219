// Gradient and image brush samplers built from arbitrary numbers (NaNs,
// infinities, huge and tiny values, singular matrices) and sampled at
// arbitrary points: every outcome is a colour or an error, never a crash,
// and colours are finite with alpha in 0..1.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "tolvey/brush/sampler/gradient.h"
#include "tolvey/brush/sampler/image.h"
#include "tolvey/brush/sampler/tile.h"

namespace {

using namespace tolvey;

struct input {
  const uint8_t* p;
  size_t n;
  uint8_t byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  // Mostly small values, sometimes raw bit patterns.
  double number() {
    const uint8_t k = byte();
    if (k < 200) return (static_cast<int>(byte()) - 128) / 4.0 + (k % 7) * 0.125;
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits = bits << 8 | byte();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }
};

void check(const platform::Result<renderColor>& c) {
  if (!c.ok()) return;
  if (!std::isfinite(c->r) || !std::isfinite(c->g) || !std::isfinite(c->b) || !(c->a >= 0 && c->a <= 1)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  input in{data, size};
  const uint8_t mode = in.byte();
  Matrix m{in.number(), in.number(), in.number(), in.number(), in.number(), in.number()};
  if (mode & 1) {
    auto b = NewBrush((mode & 2) ? BrushKind::kRadialGradient : BrushKind::kLinearGradient);
    b->SpreadMethod = static_cast<SpreadMethod>(in.byte() % 4);
    b->ColorInterpolationMode = static_cast<ColorInterpolationMode>(in.byte() % 2);
    b->StartPoint = {in.number(), in.number()};
    b->EndPoint = {in.number(), in.number()};
    b->Center = {in.number(), in.number()};
    b->GradientOrigin = {in.number(), in.number()};
    b->RadiusX = in.number();
    b->RadiusY = in.number();
    if (mode & 4) b->Transform = Matrix{in.number(), in.number(), in.number(), in.number(), in.number(), in.number()};
    const int stops = 2 + in.byte() % 9;
    for (int i = 0; i < stops; ++i) {
      Color c;
      c.Space = (in.byte() & 1) ? ColorSpace::kSCRGB : ColorSpace::kSRGB;
      c.Alpha = (in.byte() % 5) / 4.0;
      c.Components = {(in.byte() % 11) / 10.0, (in.byte() % 11) / 10.0, (in.byte() % 11) / 10.0};
      b->Stops.push_back({in.number(), c});
    }
    static_cast<void>(brushTileViewport(*b));  // the error, if any, is the result
    auto s = newGradientSampler(b.get(), m);
    if (!s.ok()) return 0;
    for (int i = 0; i < 16 && in.n > 0; ++i) {
      check((*s)->sampleRenderColor((i & 1) ? renderColorSpace::kLinear : renderColorSpace::kSRGB, in.number(),
                                    in.number()));
    }
    return 0;
  }
  const int w = 1 + in.byte() % 16, h = 1 + in.byte() % 16;
  auto px = std::make_shared<platform::image::NRGBA>(platform::image::Rect(0, 0, w, h));
  for (auto& v : px->Pix) v = in.byte();
  auto img = std::make_shared<rasterImage>();
  img->pixels = px;
  img->dpi = {(mode & 2) ? in.number() : 96, 96};
  auto b = NewBrush(BrushKind::kImage);
  b->ImageSource = "/i.png";
  b->TileMode = static_cast<TileMode>(in.byte() % 6);
  b->Opacity = (in.byte() % 5) / 4.0;
  b->Viewbox = {in.number(), in.number(), in.number(), in.number()};
  b->Viewport = {in.number(), in.number(), in.number(), in.number()};
  if (mode & 4) b->Transform = Matrix{in.number(), in.number(), in.number(), in.number(), in.number(), in.number()};
  static_cast<void>(brushTileViewport(*b));
  auto s = newImageSampler(b.get(), img, (mode & 8) ? renderColorSpace::kLinear : renderColorSpace::kSRGB,
                           (mode & 16) != 0, 0, m, 0);
  if (!s.ok()) return 0;
  uint64_t charged = 0;
  (*s)->charge = [&charged](uint64_t u) -> platform::Error {
    charged += u;
    return {};
  };
  imageSampleCache cache;
  for (int i = 0; i < 16 && in.n > 0; ++i) {
    const Point p{in.number(), in.number()};
    const Point c = (in.byte() & 1) ? p : Point{in.number(), in.number()};
    check((*s)->sampleAtCached((i & 2) ? &cache : nullptr, (i & 4) != 0, p, c));
  }
  (*s)->releaseFilter();
  return 0;
}
