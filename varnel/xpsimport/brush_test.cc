// Brush dispatch and solid colours, with colour resolution supplied by the
// test.
#include "varnel/xpsimport/brush.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "varnel/xpsimport/import.h"

namespace varnel {
namespace {

using platform::Context;

struct fixture {
  xpsImporter imp;
  xpsColorSource src;
  std::vector<uint8_t> profileBytes;
  int profileReads = 0;
  fixture() {
    imp.editor = NewEditor();
    src.resolve = [](const Context&, const std::string&, const tolvey::Color& c) {
      tolvey::ResolvedColor rc;
      rc.Alpha = c.Alpha;
      if (c.Space == tolvey::ColorSpace::kContextColor) rc.ProfileSpace = c.Raw == "gray" ? "GRAY" : "RGB ";
      rc.SRGB = {255, 0, 0, 255};
      return platform::Result<tolvey::ResolvedColor>(rc);
    };
    src.profile = [this](const Context&, const std::string&, const std::string&) {
      ++profileReads;
      return platform::Result<std::vector<uint8_t>>(profileBytes);
    };
  }
};

tolvey::Brush solid(double alpha, double opacity = 1) {
  tolvey::Brush b;
  b.Kind = tolvey::BrushKind::kSolidColor;
  b.Opacity = opacity;
  b.Color.Space = tolvey::ColorSpace::kSRGB;
  b.Color.Alpha = alpha;
  b.Color.Components = {1, 0, 0};
  return b;
}

TEST(XPSBrush, ClampByte) {
  const std::pair<double, int> cases[] = {{-1, 0}, {0, 0}, {std::nan(""), 0}, {0.5, 128}, {1.0 / 510, 1},
                                          {0.999, 255}, {1, 255}, {7, 255}};
  for (auto [x, want] : cases) EXPECT_EQ(xpsClampByte(x), want) << x;
}

TEST(XPSBrush, SolidColoursAndDispatch) {
  fixture f;
  const Context ctx;
  auto red = solid(1);
  auto p = buildBrush(f.imp, f.src, ctx, &red, 1, "/p", 1);
  ASSERT_TRUE(p.ok());
  ASSERT_TRUE(p->color);
  EXPECT_EQ(p->color->Value, "255 0 0");
  EXPECT_FALSE(p->color->Alpha);
  EXPECT_FALSE(p->rasterFallback);

  p = buildBrush(f.imp, f.src, ctx, &red, 0.5, "/p", 1);
  ASSERT_TRUE(p->color);
  EXPECT_EQ(p->color->Alpha, 128);

  // Nothing to paint: opacity 0 on either side, NaN, an alpha that rounds to 0.
  auto clear = solid(1, 0);
  auto faint = solid(0.001);
  for (auto [b, o] : {std::pair{&red, 0.0}, {&clear, 1.0}, {&red, std::nan("")}, {&faint, 1.0}}) {
    auto q = buildBrush(f.imp, f.src, ctx, b, o, "/p", 1);
    ASSERT_TRUE(q.ok());
    EXPECT_FALSE(q->color);
    EXPECT_FALSE(q->rasterFallback);
  }
  tolvey::Brush image;
  image.Kind = tolvey::BrushKind::kImage;
  p = buildBrush(f.imp, f.src, ctx, &image, 1, "/p", 1);
  EXPECT_TRUE(p->rasterFallback);
  EXPECT_FALSE(buildBrush(f.imp, f.src, ctx, nullptr, 1, "/p", 1)->color);
}

TEST(XPSBrush, ContextColoursKeepTheirProfile) {
  const std::string path = "/usr/share/color/icc/sRGB.icc";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "no ICC profile installed";
  fixture f;
  std::ifstream in(path, std::ios::binary);
  f.profileBytes.assign(std::istreambuf_iterator<char>(in), {});
  tolvey::Brush b = solid(1);
  b.Color.Space = tolvey::ColorSpace::kContextColor;
  b.Color.ProfileURI = "/p.icc";
  b.Color.Components = {0.2, 0.4, 1};
  auto p = buildBrush(f.imp, f.src, Context(), &b, 1, "/p", 2);
  ASSERT_TRUE(p.ok());
  ASSERT_TRUE(p->color);
  EXPECT_EQ(p->color->Value, "51 102 255");
  EXPECT_FALSE(p->color->ColorSpace.empty());
  auto again = buildBrush(f.imp, f.src, Context(), &b, 1, "/p", 2);
  EXPECT_EQ(again->color->ColorSpace, p->color->ColorSpace);
  EXPECT_TRUE(f.imp.report.Warnings.empty());

  // A GRAY profile with three components: the sRGB form and a warning.
  b.Color.Raw = "gray";
  auto gray = buildBrush(f.imp, f.src, Context(), &b, 1, "/p", 2);
  ASSERT_TRUE(gray->color);
  EXPECT_EQ(gray->color->Value, "255 0 0");
  EXPECT_TRUE(gray->color->ColorSpace.empty());
  ASSERT_EQ(f.imp.report.Warnings.size(), 1u);
  EXPECT_EQ(f.imp.report.Warnings[0].Page, 2);
}

}  // namespace
}  // namespace varnel
