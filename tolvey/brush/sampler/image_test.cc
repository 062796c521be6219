#include "tolvey/brush/sampler/image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <atomic>
#include <fstream>
#include <thread>

#include "internal/platform/format.h"
#include "tolvey/base/vocabulary.h"
#include "tolvey/brush/sampler/pixel.h"
#include "tolvey/image/testing/image_testing.h"

namespace tolvey {
namespace {

namespace pimg = platform::image;

// A w×h straight RGBA image at 96 dpi whose pixel (x, y) is f(x, y).
template <typename F>
std::shared_ptr<rasterImage> nrgba(int w, int h, F f) {
  auto p = std::make_shared<pimg::NRGBA>(pimg::Rect(0, 0, w, h));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const std::array<uint8_t, 4> c = f(x, y);
      std::copy(c.begin(), c.end(), p->Pix.begin() + p->PixOffset(x, y));
    }
  }
  auto img = std::make_shared<rasterImage>();
  img->pixels = p;
  return img;
}

// An image brush painting the whole w×h image once over (0, 0, vw, vh).
std::shared_ptr<Brush> brush(double w, double h, double vw, double vh, TileMode tile = TileMode::kNone) {
  auto b = NewBrush(BrushKind::kImage);
  b->ImageSource = "/i.png";
  b->Viewbox = {0, 0, w, h};
  b->Viewport = {0, 0, vw, vh};
  b->TileMode = tile;
  return b;
}

std::shared_ptr<imageSampler> sampler(const Brush& b, std::shared_ptr<rasterImage> img,
                                      renderColorSpace space = renderColorSpace::kSRGB, bool alphaOnly = false,
                                      Matrix m = Matrix::Identity()) {
  auto s = newImageSampler(&b, img, space, alphaOnly, 0, m, 0);
  EXPECT_TRUE(s.ok()) << s.error().Text();
  return s.ok() ? *s : nullptr;
}


TEST(ImagePixels, FastPathsAndPremultiplication) {
  auto img = nrgba(2, 1, [](int x, int) {
    return x == 0 ? std::array<uint8_t, 4>{255, 0, 0, 128} : std::array<uint8_t, 4>{128, 128, 128, 255};
  });
  for (auto space : {renderColorSpace::kSRGB, renderColorSpace::kLinear}) {
    auto s = sampler(*brush(2, 1, 2, 1), img, space);
    auto c = s->pixelColor(0, 0);
    EXPECT_DOUBLE_EQ(c->r, 128.0 / 255);
    EXPECT_EQ(c->g, 0);
    EXPECT_DOUBLE_EQ(c->a, 128.0 / 255);
    auto g = s->pixelColor(1, 0);
    EXPECT_NEAR(g->r, space == renderColorSpace::kSRGB ? 128.0 / 255 : 0.2158605, 1e-7);
    auto out = s->pixelColor(5, 0);  // straight RGBA outside the bounds: transparent
    EXPECT_EQ(*out, renderColor{});
  }
  // Premultiplied 8-bit: the straight value is floor(64·65535/128)/65535.
  auto p = std::make_shared<pimg::RGBA>(pimg::Rect(0, 0, 1, 1));
  p->Pix = {64, 64, 64, 128};
  auto pimgr = std::make_shared<rasterImage>();
  pimgr->pixels = p;
  auto s = sampler(*brush(1, 1, 1, 1), pimgr);
  EXPECT_DOUBLE_EQ(s->pixelColor(0, 0)->r, 32767.0 / 65535 * (128.0 / 255));
  // Alpha 0 is transparent whatever the colour bytes.
  auto z = nrgba(1, 1, [](int, int) { return std::array<uint8_t, 4>{9, 9, 9, 0}; });
  EXPECT_EQ(*sampler(*brush(1, 1, 1, 1), z)->pixelColor(0, 0), renderColor{});
  // 16-bit grey outside the bounds: opaque black.
  auto g16 = std::make_shared<rasterImage>();
  g16->pixels = std::make_shared<pimg::Gray16>(pimg::Rect(0, 0, 1, 1));
  EXPECT_EQ(*sampler(*brush(1, 1, 1, 1), g16)->pixelColor(3, 3), (renderColor{0, 0, 0, 1}));
}

TEST(ImagePixels, NativeComponentsCMYKAndLinear) {
  auto cmyk = std::make_shared<rasterImage>();
  cmyk->native = *newImageComponents(0, 0, 1, 1, 4, false, 100);
  cmyk->native->values = {13107, 0, 0, 32768};  // 0.2, 0, 0, ~0.5
  cmyk->native->values[3] = 32767;
  cmyk->native->floating = {0.2, 0, 0, 0.5};
  cmyk->native->values.clear();
  auto c = sampler(*brush(1, 1, 1, 1), cmyk)->pixelColor(0, 0);
  ASSERT_TRUE(c.ok()) << c.error().Text();
  EXPECT_NEAR(c->r, 0.4, 1e-15);
  EXPECT_NEAR(c->g, 0.5, 1e-15);
  EXPECT_NEAR(c->b, 0.5, 1e-15);

  auto lin = std::make_shared<rasterImage>();
  lin->native = *newImageComponents(0, 0, 1, 1, 3, true, 100);
  lin->native->values.clear();
  lin->native->floating = {1.5, 0.5, -0.25, 0.5};
  lin->linear = true;
  auto l = sampler(*brush(1, 1, 1, 1), lin, renderColorSpace::kLinear)->pixelColor(0, 0);
  ASSERT_TRUE(l.ok());
  EXPECT_EQ(*l, (renderColor{0.75, 0.25, -0.125, 0.5}));
  auto e = sampler(*brush(1, 1, 1, 1), lin, renderColorSpace::kSRGB)->pixelColor(0, 0);
  EXPECT_NEAR(e->r, 0.5, 1e-15);  // clamped to 1, encoded, times alpha
  lin->native->floating[3] = NAN;
  EXPECT_EQ(sampler(*brush(1, 1, 1, 1), lin)->pixelColor(0, 0).error().Text(),
            "unsupported feature: non-finite raster alpha interpretation");

  EXPECT_EQ(imageRGBToRenderColor(1, renderColorSpace::kSRGB, 1.0001, 0, 0, 1, 0).error().Text(),
            "invalid document: sRGB component outside unit range");
  EXPECT_EQ(imageRGBToRenderColor(2, renderColorSpace::kLinear, 1.5, 0, 0, 1, 0)->r, 1.5);
  EXPECT_EQ(imageRGBToRenderColor(2, renderColorSpace::kSRGB, 1.5, 0, 0, 1, 0)->r, 1);
}

TEST(ImageSampler, ConstructionErrors) {
  auto img = nrgba(4, 4, [](int, int) { return std::array<uint8_t, 4>{1, 2, 3, 255}; });
  struct Case {
    const char* want;
    std::function<void(Brush&)> edit;
    renderColorSpace space = renderColorSpace::kSRGB;
  } cases[] = {
      {"invalid document: image brush attributes", [](Brush& b) { b.Opacity = 1.5; }},
      {"invalid document: image brush attributes", [](Brush& b) { b.TileMode = static_cast<TileMode>(5); }},
      {"unsupported feature: image blend space", [](Brush&) {}, static_cast<renderColorSpace>(2)},
      {"invalid document: image brush rectangle", [](Brush& b) { b.Viewbox.Width = -1; }},
      {"invalid document: image brush transform", [](Brush& b) { b.Transform = Matrix{NAN, 0, 0, 1, 0, 0}; }},
  };
  for (const auto& c : cases) {
    auto b = brush(4, 4, 4, 4);
    c.edit(*b);
    auto s = newImageSampler(b.get(), img, c.space, false, 0, Matrix::Identity(), 0);
    ASSERT_FALSE(s.ok()) << c.want;
    EXPECT_EQ(s.error().Text(), c.want);
  }
  auto zero = brush(0, 0, 4, 4);
  EXPECT_TRUE(newImageSampler(zero.get(), img, renderColorSpace::kSRGB, false, 0, Matrix::Identity(), 0).ok());
  // Two colour channels have no default conversion, unless only alpha counts.
  auto two = std::make_shared<rasterImage>(*img);
  two->channels = 2;
  EXPECT_EQ(newImageSampler(brush(4, 4, 4, 4).get(), two, renderColorSpace::kSRGB, false, 0, Matrix::Identity(), 0)
                .error()
                .Text(),
            "unsupported feature: default device image color conversion");
  EXPECT_TRUE(
      newImageSampler(brush(4, 4, 4, 4).get(), two, renderColorSpace::kSRGB, true, 0, Matrix::Identity(), 0).ok());
}

TEST(ImageSampler, BilinearTapsAndCoverage) {
  // Pixel (x, y) has red x·10 and green y·10; a 32×32 image painted 1:1.
  auto img = nrgba(32, 32, [](int x, int y) {
    return std::array<uint8_t, 4>{uint8_t(x * 5), uint8_t(y * 5), 0, 255};
  });
  auto s = sampler(*brush(32, 32, 16, 32), img, renderColorSpace::kSRGB, false, Matrix{2, 0, 0, 1, 0, 0});
  // Viewport 16 wide at scale 2: device x maps to image column x/1.
  auto one = s->bilinear(10.5, 20.5);
  EXPECT_DOUBLE_EQ(one->r, 50.0 / 255);
  EXPECT_DOUBLE_EQ(one->g, 100.0 / 255);
  auto half = s->bilinear(11.0, 20.5);
  EXPECT_DOUBLE_EQ(half->r, 0.5 * 50.0 / 255 + 0.5 * 55.0 / 255);
  auto edge = s->bilinear(0.2, 20.5);
  EXPECT_EQ(edge->r, 0);
  // Outside the Viewport (TileMode None): transparent, no error.
  auto out = s->sampleAtCached(nullptr, false, {33, 4}, {33, 4});
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out, renderColor{});
  auto in = s->sampleAtCached(nullptr, false, {20.5, 4.5}, {20.5, 4.5});
  EXPECT_DOUBLE_EQ(in->r, 100.0 / 255);  // device x maps to image column x
}

TEST(ImageSampler, TilePhasesAndPrecision) {
  EXPECT_EQ(imageTileFraction(true, 0.25), imageTileFraction(true, 1.75));
  EXPECT_EQ(imageTileFraction(true, 1.25), 0.75);
  EXPECT_EQ(imageTileFraction(true, -0.25), 0.25);
  EXPECT_EQ(imageTileFraction(false, -0.25), 0.75);
  EXPECT_EQ(imageTileFraction(false, 1.75), 0.75);
  auto img = nrgba(8, 8, [](int x, int) { return std::array<uint8_t, 4>{uint8_t(x * 30), 0, 0, 255}; });
  auto flip = sampler(*brush(8, 8, 8, 8, TileMode::kFlipX), img);
  auto a = flip->sampleAtCached(nullptr, false, {2.5, 1.5}, {2.5, 1.5});   // phase 0.3125
  auto b = flip->sampleAtCached(nullptr, false, {13.5, 1.5}, {13.5, 1.5}); // phase 1.6875 mirrors to 0.3125
  EXPECT_EQ(a->r, b->r);
  auto far = flip->sampleAtCached(nullptr, false, {8 * 4503599627370496.0, 1}, {8 * 4503599627370496.0, 1});
  EXPECT_EQ(far.error().Text(), "resource limit exceeded: image tile phase precision");
}

TEST(ImageSampler, CacheServesOneSamplerOnly) {
  auto red = nrgba(2, 2, [](int, int) { return std::array<uint8_t, 4>{255, 0, 0, 255}; });
  auto blue = nrgba(2, 2, [](int, int) { return std::array<uint8_t, 4>{0, 0, 255, 255}; });
  auto s1 = sampler(*brush(2, 2, 2, 2), red);
  auto s2 = sampler(*brush(2, 2, 2, 2), blue);
  imageSampleCache cache;
  EXPECT_EQ(s1->sampleAtCached(&cache, true, {0.5, 0.5}, {1, 1})->r, 1);
  EXPECT_EQ(s2->sampleAtCached(&cache, true, {0.5, 0.5}, {1, 1})->b, 1);
  EXPECT_EQ(s2->sampleAtCached(&cache, true, {0.5, 0.5}, {1, 1})->r, 0);
  // Opacity 0.5 halves every value.
  auto half = brush(2, 2, 2, 2);
  half->Opacity = 0.5;
  EXPECT_EQ(*sampler(*half, red)->sampleAtCached(nullptr, false, {1, 1}, {1, 1}), (renderColor{0.5, 0, 0, 0.5}));
}

// Two paletted images (their pixels go through the remembered path) over
// magnified brushes, sampled in turn through one worker cache with shared
// pixel centres: every colour equals a fresh sampler's, so neither the
// remembered centre positions nor the remembered source pixels of one
// sampler leak into the other's samples.
TEST(ImageSampler, RememberedPixelsAndCentresStayWithTheirSampler) {
  auto paletted = [](uint8_t shift) {
    std::vector<pimg::Color> pal;
    for (int i = 0; i < 16; ++i) {
      pal.push_back(pimg::Color::NRGBA(static_cast<uint8_t>(i * 16 + shift), static_cast<uint8_t>(255 - i * 16),
                                       static_cast<uint8_t>(i * 7), 255));
    }
    auto p = std::make_shared<pimg::Paletted>(pimg::Rect(0, 0, 4, 4), pal);
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 4; ++x) p->Pix[static_cast<size_t>(p->PixOffset(x, y))] = static_cast<uint8_t>(y * 4 + x);
    }
    auto img = std::make_shared<rasterImage>();
    img->pixels = p;
    return img;
  };
  auto a = sampler(*brush(4, 4, 32, 32), paletted(0));
  auto b = sampler(*brush(4, 4, 32, 32, TileMode::kFlipXY), paletted(5), renderColorSpace::kSRGB, false,
                   Matrix{1, 0, 0, 1, 0.25, 0});
  ASSERT_TRUE(a && b);
  ASSERT_FALSE(a->cheapPixels());
  imageSampleCache shared;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const Point centre{x + 0.5, y + 0.5};
      for (const Point sub : {Point{x + 0.0625, y + 0.0625}, Point{x + 0.9375, y + 0.5625}}) {
        for (imageSampler* s : {a.get(), b.get()}) {
          imageSampleCache fresh;
          auto got = s->sampleAtCached(&shared, false, sub, centre);
          auto want = s->sampleAtCached(&fresh, false, sub, centre);
          ASSERT_TRUE(got.ok() && want.ok());
          ASSERT_EQ(*got, *want) << "sampler " << (s == a.get() ? "a" : "b") << " at " << x << "," << y;
        }
      }
    }
  }
}

// ---- the minification filter ----

struct chargeLog {
  uint64_t units = 0;
  int64_t reserved = 0;
  bool refuse = false;
};

void attach(imageSampler& s, chargeLog& log) {
  s.charge = [&log](uint64_t n) -> platform::Error {
    log.units += n;
    return {};
  };
  s.reserve = [&log](int64_t n) -> platform::Error {
    if (log.refuse) return platform::Errorf("%w: owner pixel budget", ErrResourceLimitExceeded());
    log.reserved += n;
    return {};
  };
  s.release = [&log](int64_t n) { log.reserved -= n; };
}

TEST(ImageFilter, WholeImageAverageAndCharges) {
  auto img = nrgba(100, 100, [](int x, int y) { return std::array<uint8_t, 4>{uint8_t(x), uint8_t(y), 7, 255}; });
  auto s = sampler(*brush(100, 100, 0.5, 0.5, TileMode::kTile), img);
  ASSERT_TRUE(s->filterX && s->filterY);
  chargeLog log;
  attach(*s, log);
  auto c = s->sampleAtCached(nullptr, false, {3.3, 7.1}, {3.3, 7.1});
  ASSERT_TRUE(c.ok()) << c.error().Text();
  EXPECT_NEAR(c->r, 49.5 / 255, 1e-12);
  EXPECT_NEAR(c->g, 49.5 / 255, 1e-12);
  EXPECT_EQ(log.units, 1u + 10004u);
  EXPECT_EQ(s->filterWork.load(), 10005u);
  EXPECT_EQ(log.reserved, 1);
  ASSERT_TRUE(s->sampleAtCached(nullptr, false, {50, 50}, {50, 50}).ok());
  EXPECT_EQ(log.units, 10006u);
  s->releaseFilter();
  EXPECT_EQ(log.reserved, 0);
}

TEST(ImageFilter, RowsFootprintEdgesAndLimits) {
  auto img = nrgba(100, 100, [](int x, int y) { return std::array<uint8_t, 4>{uint8_t(x), uint8_t(y), 0, 255}; });
  auto rows = sampler(*brush(100, 100, 0.5, 20, TileMode::kTile), img);
  ASSERT_TRUE(rows->filterX && !rows->filterY);
  chargeLog log;
  attach(*rows, log);
  ASSERT_FALSE(rows->prepareFilter());
  EXPECT_EQ(rows->filter->values.size(), 100u);
  EXPECT_EQ(log.units, 10400u);
  EXPECT_NEAR(rows->filter->values[30].g, 30.0 / 255, 1e-12);

  imageBrushFilterAxis narrow = *newImageBrushFilterAxis(100, true, 10.25, 0.5, 1);
  EXPECT_EQ(narrow.firstPixel, 10);
  EXPECT_EQ(narrow.endPixel, 11);
  EXPECT_EQ(narrow.weight(10), 1);

  // A Viewbox reaching 50 pixels past the right edge averages in transparency.
  auto wide = sampler(*brush(150, 100, 0.5, 0.5, TileMode::kTile), img);
  auto w = wide->sampleAtCached(nullptr, false, {1, 1}, {1, 1});
  EXPECT_NEAR(w->a, 2.0 / 3, 1e-12);
  // Wholly outside the image: transparent.
  auto off = brush(100, 100, 0.5, 0.5, TileMode::kTile);
  off->Viewbox.X = 500;
  EXPECT_EQ(*sampler(*off, img)->sampleAtCached(nullptr, false, {1, 1}, {1, 1}), renderColor{});

  // An 8,193² footprint is refused before any pixel is read.
  auto big = std::make_shared<rasterImage>();
  big->pixels = std::make_shared<pimg::Gray>(pimg::Rect(0, 0, 8193, 8193));
  auto bs = sampler(*brush(8193, 8193, 0.5, 0.5, TileMode::kTile), big);
  EXPECT_EQ(bs->sampleAtCached(nullptr, false, {1, 1}, {1, 1}).error().Text(),
            "resource limit exceeded: image brush filter cache");

  // A refused reservation fails every later filtered sample the same way.
  auto r = sampler(*brush(100, 100, 0.5, 0.5, TileMode::kTile), img);
  chargeLog refuse;
  refuse.refuse = true;
  attach(*r, refuse);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(r->sampleAtCached(nullptr, false, {1, 1}, {1, 1}).error().Text(),
              "resource limit exceeded: owner pixel budget");
  }
  // Beyond the per-sampler work limit.
  auto lim = sampler(*brush(100, 100, 0.5, 0.5, TileMode::kTile), img);
  lim->filterWork = kImageFilterWork;
  EXPECT_EQ(lim->sampleAtCached(nullptr, false, {1, 1}, {1, 1}).error().Text(),
            "resource limit exceeded: image brush filter work");
}

// Pillow's box reduction of the same image is the oracle of the filter (its
// fixed-point weights round to within one 8-bit step).
constexpr char kPillowBox[] = R"SH(
/usr/bin/python3 - <<'EOF'
from PIL import Image
W, H = 37, 23
im = Image.new('RGB', (W, H))
im.putdata([((x * 7 + y * 3) % 256, (x * y) % 256, (200 - x * 5) % 256) for y in range(H) for x in range(W)])
open('src.rgb', 'wb').write(im.tobytes())
one = im.resize((1, 1), Image.BOX)
open('all.txt', 'w').write('%d %d %d\n' % one.getpixel((0, 0)))
col = im.resize((1, H), Image.BOX)
open('rows.txt', 'w').write('\n'.join('%d %d %d' % col.getpixel((0, y)) for y in range(H)))
EOF
)SH";

TEST(ImageFilter, MatchesPillowBoxReduction) {
  if (!testing::HavePillow()) GTEST_SKIP() << "needs /usr/bin/python3 with Pillow";
  testing::ScratchDir dir;
  std::string out;
  ASSERT_EQ(testing::RunScript(dir.path(), kPillowBox, &out), 0) << out;
  const auto rgb = testing::ReadFileBytes(dir.file("src.rgb"));
  const int W = 37, H = 23;
  auto img = nrgba(W, H, [&](int x, int y) {
    const size_t o = static_cast<size_t>((y * W + x) * 3);
    return std::array<uint8_t, 4>{rgb[o], rgb[o + 1], rgb[o + 2], 255};
  });
  auto all = sampler(*brush(W, H, 0.5, 0.5, TileMode::kTile), img);
  auto c = all->sampleAtCached(nullptr, false, {0, 0}, {0, 0});
  std::ifstream a(dir.file("all.txt"));
  int r, g, b;
  a >> r >> g >> b;
  EXPECT_NEAR(c->r * 255, r, 1.0);
  EXPECT_NEAR(c->g * 255, g, 1.0);
  EXPECT_NEAR(c->b * 255, b, 1.0);
  // Rows: one value per image row; a sample at the centre of row y reads it.
  auto rows = sampler(*brush(W, H, 0.5, H, TileMode::kTile), img);
  std::ifstream rf(dir.file("rows.txt"));
  for (int y = 0; y < H; ++y) {
    rf >> r >> g >> b;
    auto v = rows->sampleAtCached(nullptr, false, {0.1, y + 0.5}, {0.1, y + 0.5});
    ASSERT_TRUE(v.ok());
    EXPECT_NEAR(v->r * 255, r, 1.0) << y;
    EXPECT_NEAR(v->b * 255, b, 1.0) << y;
  }
}

}  // namespace
}  // namespace tolvey

namespace tolvey {
namespace {

// Four workers take their first filtered samples at once: the filter is
// built once, every worker sees the same colour, and the work counter holds
// one build and every sample.
TEST(ImageFilter, ConcurrentFirstSamplesBuildOnce) {
  auto img = nrgba(64, 64, [](int x, int y) { return std::array<uint8_t, 4>{uint8_t(x * 3), uint8_t(y), 9, 255}; });
  auto s = sampler(*brush(64, 64, 0.5, 0.5, TileMode::kTile), img);
  std::atomic<uint64_t> charged{0};
  s->charge = [&charged](uint64_t n) -> platform::Error {
    charged += n;
    return {};
  };
  std::vector<renderColor> got(4);
  std::vector<std::thread> ts;
  for (int w = 0; w < 4; ++w) {
    ts.emplace_back([&, w] {
      imageSampleCache cache;
      for (int i = 0; i < 200; ++i) {
        auto c = s->sampleAtCached((i & 1) ? &cache : nullptr, true, {i * 0.37, w * 1.1}, {i * 0.37, w * 1.1});
        if (c.ok()) got[static_cast<size_t>(w)] = *c;
      }
    });
  }
  for (auto& t : ts) t.join();
  for (int w = 1; w < 4; ++w) EXPECT_EQ(got[static_cast<size_t>(w)], got[0]);
  EXPECT_EQ(s->filterWork.load(), 64u * 64u + 4u + 800u);
  EXPECT_EQ(charged.load(), s->filterWork.load());
}

}  // namespace
}  // namespace tolvey
