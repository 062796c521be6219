// The page walk on pages built in the test: options, states, groups,
// skipping, invisible elements, paths, images, visual brushes and glyphs;
// and every MinBar page of the corpus.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>

#include <zlib.h>

#include "internal/platform/format.h"
#include "tolvey/font/testing/font_testing.h"
#include "tolvey/visitor/testing/walk_testing.h"
#include "tolvey/visitor/walk.h"

namespace tolvey {
namespace {

namespace fs = std::filesystem;
using walk_testing::OpenPage;
using walk_testing::PagePackage;
using walk_testing::Recorder;

const fs::path kCorpus = fs::path(VARNEL_SOURCE_DIR) / ".." / "shared" / "corpus" / "xps";

std::string walkError(const Reader& r, const WalkOptions* o, int64_t index = 0, const SceneVisitor* v = nullptr) {
  platform::Error e = Walk(r, nullptr, index, v, o);
  return e ? e.Text() : "ok";
}

TEST(FallbackReason, Text) {
  struct Case {
    uint32_t bits;
    std::string want;
  } cases[] = {
      {0, "none"},
      {2 | 4, "visual-brush|visual-brush-tile"},
      {1 | 512, "opacity-mask|translucent-fill-stroke"},
      {1 | 4096, "opacity-mask|0x1000"},
      {4096, "0x1000"},
      {2047, "opacity-mask|visual-brush|visual-brush-tile|image-tile|image-viewbox|bitmap-font|missing-watermark-font|"
             "print-grayscale|print-negative|translucent-fill-stroke|glyph-outline"},
      {1024 | 0xf0000000u, "glyph-outline|0xf0000000"},
  };
  for (const Case& c : cases) EXPECT_EQ(String(FallbackReason(c.bits)), c.want) << c.bits;
}

TEST(Walk, OptionsFailBeforeThePageIsRead) {
  // The page is not well-formed markup: only option errors can come first.
  PagePackage p;
  p.body = "<Path";
  auto r = OpenPage(p);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::function<void(WalkOptions&)> set;
    std::string want;
  } cases[] = {
      {[](WalkOptions& o) { o.MaxBrushDepth = -1; }, "invalid document: invalid max brush depth"},
      {[&](WalkOptions& o) { o.RenderFallbackDPI = nan; }, "invalid document: invalid render fallback DPI"},
      {[](WalkOptions& o) { o.RenderFallbackDPI = -1; }, "invalid document: invalid render fallback DPI"},
      {[&](WalkOptions& o) { o.RenderFallbackDPI = inf; }, "invalid document: invalid render fallback DPI"},
      {[&](WalkOptions& o) { o.Transform = Matrix{1, 0, 0, nan, 0, 0}; }, "invalid document: invalid walk transform"},
      {[](WalkOptions& o) { o.Limits.MaxXMLDepth = -3; }, "invalid document: limits must be positive"},
      // The first failure in the order of the fields wins.
      {[&](WalkOptions& o) {
         o.MaxBrushDepth = -1;
         o.RenderFallbackDPI = nan;
       },
       "invalid document: invalid max brush depth"},
  };
  for (const Case& c : cases) {
    WalkOptions o;
    c.set(o);
    EXPECT_EQ(walkError(**r, &o), c.want);
  }
  EXPECT_EQ(walkError(**r, nullptr, 1), "invalid document: page index out of range: 1");
  EXPECT_EQ(walkError(**r, nullptr, -1), "invalid document: page index out of range: -1");
}

TEST(Walk, StateThroughCanvasesAndClips) {
  PagePackage p;
  p.body =
      "<Canvas RenderTransform=\"2,0,0,2,10,0\" Opacity=\"0.5\" Clip=\"M 0,0 L 10,0 10,10 Z\" Name=\"outer\""
      " xml:lang=\"de-DE\" FixedPage.NavigateUri=\"http://example.com/\">"
      "<Path Data=\"M 1,1 L 5,1 5,5 Z\" Fill=\"#FF0000\" Opacity=\"0.5\" RenderTransform=\"1,0,0,1,0,3\"/>"
      "</Canvas>";
  auto r = OpenPage(p);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  Recorder rec;
  SceneVisitor v = rec.Visitor();
  WalkOptions o;
  o.RenderFallbackDPI = 150;
  ASSERT_EQ(Walk(**r, nullptr, 0, &v, &o).Text(), "");
  ASSERT_EQ(rec.lines, (std::vector<std::string>{"enter canvas raster=0 reasons=none",
                                                 "path fill=SolidColor stroke=- raster=0 reasons=none",
                                                 "leave canvas"}));
  const WalkState& g = rec.groups[0].State;
  EXPECT_EQ(g.Matrix, (Matrix{2, 0, 0, 2, 10, 0}));
  EXPECT_EQ(g.Clip.size(), 2u);  // the page, then the Canvas's own clip under its transform
  EXPECT_EQ(g.Clip[1].Matrix, (Matrix{2, 0, 0, 2, 10, 0}));
  EXPECT_EQ(g.Name, "outer");
  EXPECT_EQ(g.Opacity, 0.5);
  EXPECT_EQ(g.Index, 0);
  EXPECT_EQ(g.DocumentIndex, 0);
  EXPECT_EQ(g.PageIndex, 0);
  EXPECT_EQ(g.PlacementIndex, -1);
  EXPECT_EQ(rec.groups[0].LocalOpacity, 0.5);
  EXPECT_EQ(rec.groups[0].FallbackDPI, 150);
  const WalkState& s = rec.paths[0].State;
  EXPECT_EQ(s.Matrix, (Matrix{2, 0, 0, 2, 10, 6}));  // the Path's transform first
  EXPECT_EQ(s.Opacity, 0.25);
  EXPECT_EQ(s.Name, "");  // names are not inherited
  EXPECT_EQ(s.Language, "de-DE");
  EXPECT_EQ(s.NavigateURI, "http://example.com/");
  EXPECT_EQ(s.Clip.size(), 2u);
  EXPECT_EQ(s.PageWidth, 100);
  EXPECT_EQ(rec.paths[0].LocalOpacity, 0.5);
  EXPECT_EQ(rec.paths[0].FallbackDPI, 150);
}

TEST(Walk, AliasedEdgeMode) {
  PagePackage p;
  p.body =
      "<Canvas RenderOptions.EdgeMode=\"Aliased\" Clip=\"M 0,0 L 10,0 10,10 Z\">"
      "<Canvas><Path Data=\"M 0,0 L 1,1\" Stroke=\"#000000\" Clip=\"M 0,0 L 5,0 5,5 Z\"/></Canvas></Canvas>";
  auto r = OpenPage(p);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  Recorder rec;
  SceneVisitor v = rec.Visitor();
  ASSERT_EQ(Walk(**r, nullptr, 0, &v, nullptr).Text(), "");
  ASSERT_EQ(rec.groups.size(), 2u);
  ASSERT_EQ(rec.paths.size(), 1u);
  // The page's clip is not aliased; the Canvas's own clip and every clip
  // below it are.
  ASSERT_EQ(rec.groups[0].State.Clip.size(), 2u);
  EXPECT_FALSE(rec.groups[0].State.Clip[0].Aliased);
  EXPECT_TRUE(rec.groups[0].State.Clip[1].Aliased);
  EXPECT_EQ(rec.groups[0].EdgeMode, "Aliased");
  EXPECT_EQ(rec.groups[1].State.EdgeMode, "Aliased");
  const WalkState& s = rec.paths[0].State;
  EXPECT_EQ(s.EdgeMode, "Aliased");
  ASSERT_EQ(s.Clip.size(), 3u);
  EXPECT_TRUE(s.Clip[2].Aliased);
}

TEST(Walk, SkippedAndInvisibleElements) {
  PagePackage p;
  p.body =
      "<Canvas Name=\"first\"><Path Data=\"M 0,0 L 1,1\" Stroke=\"#000000\"/></Canvas>"
      "<Canvas Name=\"second\"><Path Data=\"M 0,0 L 1,1\" Stroke=\"#000000\"/></Canvas>"
      "<Canvas RenderTransform=\"0,0,0,0,0,0\"><Path Data=\"M 0,0 L 1,1\" Stroke=\"#000000\"/></Canvas>"
      "<Canvas Opacity=\"0\" Name=\"hidden\"><Path Data=\"M 0,0 L 1,1\" Stroke=\"#000000\"/>"
      "<Path Name=\"tagged\" Data=\"M 0,0 L 1,1\" Stroke=\"#000000\"/></Canvas>";
  auto r = OpenPage(p);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  {
    // Skipping the first group (the error wrapped) leaves the second alone.
    Recorder rec;
    SceneVisitor v = rec.Visitor();
    auto enter = v.EnterGroup;
    v.EnterGroup = [&](const platform::Context& ctx, const WalkGroupEvent& e) {
      VARNEL_RETURN_IF_ERROR(enter(ctx, e));
      if (e.State.Name == "first") return platform::Errorf("consumer: %w", ErrSkipGroup());
      return platform::Error();
    };
    ASSERT_EQ(Walk(**r, nullptr, 0, &v, nullptr).Text(), "");
    EXPECT_EQ(rec.lines, (std::vector<std::string>{"enter canvas raster=0 reasons=none",
                                                   "enter canvas raster=0 reasons=none",
                                                   "path fill=- stroke=SolidColor raster=0 reasons=none",
                                                   "leave canvas"}));
  }
  {
    // Invisible content with metadata is reported only when asked for; the
    // untagged Path under the zero-opacity Canvas stays out.
    Recorder rec;
    SceneVisitor v = rec.Visitor();
    WalkOptions o;
    o.IncludeInvisible = true;
    ASSERT_EQ(Walk(**r, nullptr, 0, &v, &o).Text(), "");
    ASSERT_EQ(rec.groups.size(), 3u);
    EXPECT_EQ(rec.groups[2].State.Name, "hidden");
    EXPECT_EQ(rec.groups[2].State.Opacity, 0);
    ASSERT_EQ(rec.paths.size(), 3u);
    EXPECT_EQ(rec.paths[2].State.Name, "tagged");
  }
  {
    // ErrSkipGroup from any other callback ends the walk.
    SceneVisitor v;
    v.Path = [](const platform::Context&, const WalkPathEvent&) { return ErrSkipGroup(); };
    platform::Error e = Walk(**r, nullptr, 0, &v, nullptr);
    EXPECT_TRUE(e.SameAs(ErrSkipGroup()));
  }
  {
    // Without a visitor, or with only diagnostics, the walk succeeds quietly.
    EXPECT_EQ(walkError(**r, nullptr), "ok");
    SceneVisitor v;
    int diagnostics = 0;
    v.Diagnostic = [&](const Diagnostic&) { ++diagnostics; };
    EXPECT_EQ(walkError(**r, nullptr, 0, &v), "ok");
    EXPECT_EQ(diagnostics, 0);
  }
}

// A Path filled with a VisualBrush whose visual is `inner` (a 10 × 10 box).
std::string visualPath(const std::string& inner, const std::string& attrs = "", const std::string& brushAttrs = "") {
  return "<Path Data=\"M 0,0 L 10,0 10,10 0,10 Z\" " + attrs +
         "><Path.Fill><VisualBrush Viewbox=\"0,0,10,10\" ViewboxUnits=\"Absolute\" Viewport=\"0,0,20,20\""
         " ViewportUnits=\"Absolute\" " +
         brushAttrs + "><VisualBrush.Visual>" + inner + "</VisualBrush.Visual></VisualBrush></Path.Fill></Path>";
}

TEST(Walk, NestedVisualBrushes) {
  // Nine visual brushes, each filling the Path of the next level's visual.
  std::string body = "<Path Data=\"M 0,0 L 1,1 1,0 Z\" Fill=\"#00FF00\"/>";
  for (int i = 0; i < 9; ++i) body = visualPath(body);
  PagePackage p;
  p.body = body;
  auto r = OpenPage(p);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  Recorder rec;
  SceneVisitor v = rec.Visitor();
  WalkOptions o;
  o.ExpandVisualBrush = true;
  ASSERT_EQ(Walk(**r, nullptr, 0, &v, &o).Text(), "");
  std::vector<std::string> want(8, "enter visual-brush raster=0 reasons=none");
  want.push_back("diag VisualBrush : visual brush recursion depth exceeds limit 8");
  want.push_back("path fill=Visual stroke=- raster=1 reasons=visual-brush");
  for (int i = 0; i < 8; ++i) want.push_back("leave visual-brush");
  EXPECT_EQ(rec.lines, want);
  // The content of a level maps the viewbox onto the viewport under the
  // host's matrix and is clipped by the host's data and the viewport.
  EXPECT_EQ(rec.groups[0].State.Matrix, (Matrix{2, 0, 0, 2, 0, 0}));
  EXPECT_EQ(rec.groups[1].State.Matrix, (Matrix{4, 0, 0, 4, 0, 0}));
  EXPECT_EQ(rec.groups[0].State.Clip.size(), 3u);
  EXPECT_EQ(rec.groups[1].State.Clip.size(), 5u);
  EXPECT_EQ(rec.groups[1].HostMatrix, (Matrix{2, 0, 0, 2, 0, 0}));

  // A deeper limit expands all nine; without expansion nothing is.
  Recorder deep;
  v = deep.Visitor();
  o.MaxBrushDepth = 9;
  ASSERT_EQ(Walk(**r, nullptr, 0, &v, &o).Text(), "");
  EXPECT_EQ(deep.groups.size(), 9u);
  EXPECT_EQ(deep.paths.size(), 1u);
  EXPECT_EQ(deep.diagnostics.size(), 0u);
  Recorder flat;
  v = flat.Visitor();
  ASSERT_EQ(Walk(**r, nullptr, 0, &v, nullptr).Text(), "");
  EXPECT_EQ(flat.lines, (std::vector<std::string>{"path fill=Visual stroke=- raster=1 reasons=visual-brush"}));
}

TEST(Walk, DepthIsCappedWhateverTheLimits) {
  // 1,100 visual brushes, each painting the previous one's Path, chained
  // through flat resource definitions (each maps its viewbox onto an equal
  // viewport, so no scale overflows): generous limits allow the depth, but
  // the walk does not recurse past 1,024 levels.
  std::string defs = "<Path x:Key=\"v0\" Data=\"M 0,0 L 1,1 1,0 Z\" Fill=\"#00FF00\"/>";
  for (int i = 1; i <= 1100; ++i)
    defs += platform::Sprintf(
        "<VisualBrush x:Key=\"b%d\" Visual=\"{StaticResource v%d}\" Viewbox=\"0,0,10,10\" ViewboxUnits=\"Absolute\""
        " Viewport=\"0,0,10,10\" ViewportUnits=\"Absolute\"/>"
        "<Path x:Key=\"v%d\" Data=\"M 0,0 L 10,0 10,10 Z\" Fill=\"{StaticResource b%d}\"/>",
        i, i - 1, i, i);
  const std::string body =
      "<FixedPage.Resources><ResourceDictionary xmlns:x=\"http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key\">" + defs +
      "</ResourceDictionary></FixedPage.Resources>"
      "<Path Data=\"M 0,0 L 10,0 10,10 Z\" Fill=\"{StaticResource b1100}\"/>";
  PagePackage p;
  p.body = body;
  auto r = OpenPage(p);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  WalkOptions o;
  o.ExpandVisualBrush = true;
  o.MaxBrushDepth = 5000;
  o.Limits.MaxXMLDepth = 8000;
  SceneVisitor v;
  int64_t groups = 0;
  v.EnterGroup = [&](const platform::Context&, const WalkGroupEvent&) { return ++groups, platform::Error(); };
  EXPECT_EQ(walkError(**r, &o, 0, &v), "resource limit exceeded: scene walk depth exceeded");
  EXPECT_EQ(groups, 1024);
}

TEST(Walk, VisualBrushHosts) {
  const std::string inner = "<Path Data=\"M 0,0 L 1,1 1,0 Z\" Fill=\"#00FF00\"/>";
  struct Case {
    std::string name, body;
    bool skip;
    std::vector<std::string> want;
  } cases[] = {
      {"skipped group: no content, no leave, the stroke alone follows",
       visualPath(inner, "Stroke=\"#000000\""), true,
       {"enter visual-brush raster=0 reasons=none", "path fill=- stroke=SolidColor raster=0 reasons=none"}},
      {"transparent brush: nothing but the stroke", visualPath(inner, "Stroke=\"#000000\"", "Opacity=\"0\""), false,
       {"path fill=- stroke=SolidColor raster=0 reasons=none"}},
      {"translucent stroked host", visualPath(inner, "Stroke=\"#000000\" Opacity=\"0.5\""), false,
       {"diag VisualBrush Opacity: translucent stroked visual brush host requires raster fallback",
        "path fill=Visual stroke=SolidColor raster=1 reasons=visual-brush|translucent-fill-stroke"}},
      {"masked host",
       "<Path Data=\"M 0,0 L 10,0 10,10 Z\"><Path.OpacityMask><SolidColorBrush Color=\"#80000000\"/>"
       "</Path.OpacityMask><Path.Fill><VisualBrush Viewbox=\"0,0,10,10\" ViewboxUnits=\"Absolute\""
       " Viewport=\"0,0,20,20\" ViewportUnits=\"Absolute\"><VisualBrush.Visual>" +
           inner + "</VisualBrush.Visual></VisualBrush></Path.Fill></Path>",
       false,
       {"diag VisualBrush OpacityMask: visual brush host opacity mask requires raster fallback",
        "path fill=Visual stroke=- raster=1 reasons=opacity-mask|visual-brush"}},
      {"singular brush transform draws nothing", visualPath(inner, "", "Transform=\"0,0,0,0,0,0\""), false, {}},
  };
  for (const Case& c : cases) {
    PagePackage p;
    p.body = c.body;
    auto r = OpenPage(p);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().Text();
    Recorder rec;
    SceneVisitor v = rec.Visitor();
    if (c.skip) {
      auto enter = v.EnterGroup;
      v.EnterGroup = [enter](const platform::Context& ctx, const WalkGroupEvent& e) {
        VARNEL_RETURN_IF_ERROR(enter(ctx, e));
        return ErrSkipGroup();
      };
    }
    WalkOptions o;
    o.ExpandVisualBrush = true;
    ASSERT_EQ(Walk(**r, nullptr, 0, &v, &o).Text(), "") << c.name;
    EXPECT_EQ(rec.lines, c.want) << c.name;
  }
}

TEST(Walk, TiledVisualBrushGroup) {
  PagePackage p;
  p.body = "<Canvas RenderTransform=\"1,0,0,1,5,0\">" +
           visualPath("<Path Data=\"M 0,0 L 1,1 1,0 Z\" Fill=\"#00FF00\"/>", "",
                      "TileMode=\"FlipX\" Transform=\"3,0,0,3,0,0\"") +
           "</Canvas>";
  auto r = OpenPage(p);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  Recorder rec;
  SceneVisitor v = rec.Visitor();
  WalkOptions o;
  o.ExpandTiledVisualBrush = true;
  ASSERT_EQ(Walk(**r, nullptr, 0, &v, &o).Text(), "");
  ASSERT_EQ(rec.groups.size(), 2u);
  const WalkGroupEvent& g = rec.groups[1];
  EXPECT_EQ(g.Kind, WalkGroupKind::kVisualBrushTile);
  // The group carries the brush matrix and the host's clip; its content is
  // recorded in tile space under the tile cell alone.
  EXPECT_EQ(g.State.Matrix, (Matrix{3, 0, 0, 3, 5, 0}));
  EXPECT_EQ(g.State.Clip.size(), 2u);
  EXPECT_EQ(g.HostMatrix, (Matrix{1, 0, 0, 1, 5, 0}));
  ASSERT_EQ(rec.paths.size(), 1u);
  const WalkState& content = rec.paths[0].State;
  EXPECT_EQ(content.Matrix, (Matrix{2, 0, 0, 2, 0, 0}));
  ASSERT_EQ(content.Clip.size(), 1u);
  EXPECT_EQ(content.Clip[0].Matrix, Matrix::Identity());
  EXPECT_EQ(content.Opacity, 1);
  // Without the option the tiled fill stays one raster path.
  Recorder flat;
  v = flat.Visitor();
  o.ExpandTiledVisualBrush = false;
  o.ExpandVisualBrush = true;
  ASSERT_EQ(Walk(**r, nullptr, 0, &v, &o).Text(), "");
  EXPECT_EQ(flat.lines[1], "path fill=Visual stroke=- raster=1 reasons=visual-brush-tile");
}

// A grey PNG of the size (without a resolution: 96 dpi).
std::string pngBytes(uint32_t w, uint32_t h) {
  auto be32 = [](std::string& s, uint32_t v) {
    for (int i = 3; i >= 0; --i) s += char((v >> (8 * i)) & 0xff);
  };
  auto chunk = [&](std::string& out, const char* type, const std::string& data) {
    be32(out, uint32_t(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    be32(out, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
  };
  std::string out = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  be32(ihdr, w);
  be32(ihdr, h);
  ihdr += std::string("\x08\x00\x00\x00\x00", 5);
  chunk(out, "IHDR", ihdr);
  std::string raw;
  for (uint32_t y = 0; y < h; ++y) raw += std::string(1, '\0') + std::string(w, '\x80');
  uLongf n = compressBound(uLong(raw.size()));
  std::string z(n, '\0');
  compress(reinterpret_cast<Bytef*>(z.data()), &n, reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()));
  z.resize(n);
  chunk(out, "IDAT", z);
  chunk(out, "IEND", "");
  return out;
}

TEST(Walk, ImageBrushes) {
  // 10 × 20 pixels at 96 dpi: 10 × 20 XPS units.
  auto path = [](const std::string& brush, const std::string& attrs = "") {
    return "<Path Data=\"M 0,0 L 50,0 50,50 0,50 Z\" " + attrs + "><Path.Fill><ImageBrush ImageSource=\"/i.png\"" +
           " ViewboxUnits=\"Absolute\" ViewportUnits=\"Absolute\" Viewport=\"0,0,50,50\" " + brush +
           "/></Path.Fill></Path>";
  };
  struct Case {
    std::string name, body;
    bool withPath;
    std::vector<std::string> want;
    size_t clips = 0;
  } cases[] = {
      {"whole image at its size", path("Viewbox=\"0,0,10,20\""), true, {"image raster=0 reasons=none"}, 2},
      {"viewbox off the origin", path("Viewbox=\"1,0,10,20\""), true, {"image raster=1 reasons=image-viewbox"}, 2},
      {"tiled", path("Viewbox=\"0,0,10,20\" TileMode=\"Tile\""), true, {"image raster=1 reasons=image-tile"}, 1},
      {"translucent fill and stroke with a Path callback",
       path("Viewbox=\"0,0,10,20\"", "Stroke=\"#000000\" Opacity=\"0.5\""), true,
       {"path fill=Image stroke=SolidColor raster=1 reasons=translucent-fill-stroke"}},
      {"the same without one: one combined image event",
       path("Viewbox=\"0,0,10,20\"", "Stroke=\"#000000\" Opacity=\"0.5\""), false,
       {"image raster=1 reasons=translucent-fill-stroke"}, 1},
      {"opaque fill and stroke: image, then the stroke", path("Viewbox=\"0,0,10,20\"", "Stroke=\"#000000\""), true,
       {"image raster=0 reasons=none", "path fill=- stroke=SolidColor raster=0 reasons=none"}, 2},
  };
  for (const Case& c : cases) {
    PagePackage p;
    p.body = c.body;
    p.parts = {{"i.png", pngBytes(10, 20)}};
    p.types = "<Default Extension=\"png\" ContentType=\"image/png\"/>";
    p.pageRels = walk_testing::RequiredResource("/i.png");
    auto r = OpenPage(p);
    ASSERT_TRUE(r.ok()) << r.error().Text();
    Recorder rec;
    SceneVisitor v = rec.Visitor();
    if (!c.withPath) v.Path = nullptr;
    ASSERT_EQ(Walk(**r, nullptr, 0, &v, nullptr).Text(), "") << c.name;
    EXPECT_EQ(rec.lines, c.want) << c.name;
    if (rec.images.empty()) continue;
    const WalkImageEvent& e = rec.images[0];
    EXPECT_EQ(e.ImagePart, "/i.png");
    EXPECT_EQ(e.ImageExtent, (Point{10, 20})) << c.name;
    EXPECT_EQ(e.State.Clip.size(), c.clips) << c.name;
    EXPECT_EQ(e.Bounds, (Rect{0, 0, 50, 50}));
  }
}

TEST(Walk, FontFaceBudget) {
  // One collection part with 257 faces, all naming the same tables: the
  // bytes are charged once, the faces count one by one.
  const std::string font = font_testing::debianFont("truetype/dejavu/DejaVuSans.ttf");
  if (font.empty()) GTEST_SKIP() << "DejaVuSans.ttf not installed";
  auto ttf = font_testing::readFile(font);
  ASSERT_TRUE(ttf.has_value());
  const uint32_t faces = 257, header = 12 + 4 * faces;
  std::string ttc = "ttcf";
  auto be32 = [&](uint32_t v) {
    for (int i = 3; i >= 0; --i) ttc += char((v >> (8 * i)) & 0xff);
  };
  be32(0x00010000);
  be32(faces);
  for (uint32_t i = 0; i < faces; ++i) be32(header);
  std::string sfnt(ttf->begin(), ttf->end());
  const uint16_t tables = uint16_t((uint8_t(sfnt[4]) << 8) | uint8_t(sfnt[5]));
  for (uint16_t t = 0; t < tables; ++t) {
    const size_t at = 12 + 16 * size_t(t) + 8;
    uint32_t off = 0;
    for (int i = 0; i < 4; ++i) off = (off << 8) | uint8_t(sfnt[at + size_t(i)]);
    off += header;
    for (int i = 0; i < 4; ++i) sfnt[at + size_t(i)] = char((off >> (8 * (3 - i))) & 0xff);
  }
  ttc += sfnt;
  auto glyphs = [](uint32_t n) {
    std::string out;
    for (uint32_t i = 0; i < n; ++i)
      out += platform::Sprintf(
          "<Glyphs FontUri=\"/f.ttc#%d\" FontRenderingEmSize=\"12\" OriginX=\"1\" OriginY=\"20\""
          " UnicodeString=\"A\" Fill=\"#000000\"/>",
          i);
    return out;
  };
  for (uint32_t n : {256u, 257u}) {
    PagePackage p;
    p.body = glyphs(n);
    p.parts = {{"f.ttc", ttc}};
    p.types = "<Default Extension=\"ttc\" ContentType=\"application/vnd.ms-opentype\"/>";
    p.pageRels = walk_testing::RequiredResource("/f.ttc");
    auto r = OpenPage(p);
    ASSERT_TRUE(r.ok()) << r.error().Text();
    Recorder rec;
    SceneVisitor v = rec.Visitor();
    platform::Error e = Walk(**r, nullptr, 0, &v, nullptr);
    if (n == 256) {
      EXPECT_FALSE(e) << e.Text();
      ASSERT_EQ(rec.glyphs.size(), 256u);
      EXPECT_EQ(rec.glyphs[255].FontURI, "/f.ttc#255");
      EXPECT_EQ(rec.glyphs[255].Glyphs.size(), 1u);
    } else {
      EXPECT_EQ(e.Text(), "resource limit exceeded: font face budget");
      EXPECT_EQ(rec.glyphs.size(), 256u);
    }
  }
}

TEST(Walk, GlyphPositionsAndFontProblems) {
  const std::string font = font_testing::debianFont("truetype/dejavu/DejaVuSans.ttf");
  if (font.empty()) GTEST_SKIP() << "DejaVuSans.ttf not installed";
  auto ttf = font_testing::readFile(font);
  ASSERT_TRUE(ttf.has_value());
  PagePackage p;
  p.body =
      "<Glyphs FontUri=\"/f.ttf\" FontRenderingEmSize=\"12\" OriginX=\"10\" OriginY=\"20\" UnicodeString=\"AB\""
      " Indices=\",50;\" Fill=\"#000000\"/>"
      "<Glyphs FontUri=\"/f.ttf\" FontRenderingEmSize=\"12\" OriginX=\"100\" OriginY=\"20\" UnicodeString=\"AB\""
      " BidiLevel=\"1\" Fill=\"#000000\" StyleSimulations=\"BoldSimulation\"/>"
      "<Glyphs FontUri=\"/bad.ttf\" FontRenderingEmSize=\"12\" OriginX=\"1\" OriginY=\"2\" UnicodeString=\"A\""
      " Fill=\"#000000\"/>"
      "<Glyphs FontUri=\"/f.ttf\" FontRenderingEmSize=\"12\" OriginX=\"1\" OriginY=\"2\" UnicodeString=\"A\"/>";
  p.parts = {{"f.ttf", std::string(ttf->begin(), ttf->end())}, {"bad.ttf", "not a font program"}};
  p.types = "<Default Extension=\"ttf\" ContentType=\"application/vnd.ms-opentype\"/>";
  p.pageRels = walk_testing::RequiredResource("/f.ttf") + walk_testing::RequiredResource("/bad.ttf");
  auto r = OpenPage(p);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  Recorder rec;
  SceneVisitor v = rec.Visitor();
  WalkOptions o;
  o.Transform = Matrix{2, 0, 0, 2, 0, 0};
  o.ResolveGlyphOutlines = true;
  ASSERT_EQ(Walk(**r, nullptr, 0, &v, &o).Text(), "");
  ASSERT_EQ(rec.glyphs.size(), 3u);  // the run without a fill draws nothing
  // An explicit advance of 50 hundredths of 12: 6 element units, 12 in
  // walk space; the next glyph starts there.
  const WalkGlyphsEvent& ltr = rec.glyphs[0];
  ASSERT_EQ(ltr.Glyphs.size(), 2u);
  EXPECT_EQ(ltr.Glyphs[0].Advance, (Point{12, 0}));
  EXPECT_TRUE(ltr.Glyphs[0].ExplicitAdvance);
  EXPECT_EQ(ltr.Glyphs[0].Origin, (Point{20, 40}));
  EXPECT_EQ(ltr.Glyphs[0].LocalOrigin, (Point{10, 20}));
  EXPECT_EQ(ltr.Glyphs[1].Nominal, (Point{32, 40}));
  EXPECT_EQ(ltr.Glyphs[0].TextStart, 0);
  EXPECT_EQ(ltr.Glyphs[0].TextEnd, 1);
  EXPECT_EQ(ltr.FontMetrics().UnitsPerEm, 2048);
  ASSERT_EQ(ltr.Outlines.size(), 2u);
  ASSERT_TRUE(ltr.Outlines[0]);
  EXPECT_EQ(ltr.Outlines[0]->Transform, ltr.Glyphs[0].Transform);
  EXPECT_FALSE(ltr.NeedsRasterFallback);
  // Right to left: the second glyph sits the first's advance to the left;
  // bold adds 2 hundredths of the em (0.24) to the font's advance.
  const WalkGlyphsEvent& rtl = rec.glyphs[1];
  ASSERT_EQ(rtl.Glyphs.size(), 2u);
  const double advanceA = -rtl.Glyphs[0].Advance.X / 2;  // element units
  EXPECT_LT(rtl.Glyphs[0].Advance.X, 0);
  EXPECT_DOUBLE_EQ(rtl.Glyphs[1].Nominal.X, (100 - advanceA) * 2);
  EXPECT_NEAR(advanceA, 1401 * 12.0 / 2048 + 0.24, 1e-9);  // fontTools: DejaVu Sans "A" advances 1401 units
  // A font part that is no font: a diagnostic, raster fallback, no positions.
  const WalkGlyphsEvent& missing = rec.glyphs[2];
  EXPECT_TRUE(missing.Glyphs.empty());
  EXPECT_TRUE(missing.NeedsRasterFallback);
  EXPECT_EQ(missing.FontPart, "/bad.ttf");
  ASSERT_EQ(rec.diagnostics.size(), 1u);
  EXPECT_EQ(rec.diagnostics[0].Element, "Glyphs");
  EXPECT_EQ(rec.diagnostics[0].Attribute, "FontUri");

  // With invisible elements included the fill-less run is reported too,
  // positioned and without a fill.
  Recorder all;
  v = all.Visitor();
  o.IncludeInvisible = true;
  ASSERT_EQ(Walk(**r, nullptr, 0, &v, &o).Text(), "");
  ASSERT_EQ(all.glyphs.size(), 4u);
  EXPECT_FALSE(all.glyphs[3].Fill);
  EXPECT_EQ(all.glyphs[3].Glyphs.size(), 1u);
}

TEST(Walk, CancelledContext) {
  PagePackage p;
  p.body = "<Path Data=\"M 0,0 L 1,1\" Stroke=\"#000000\"/>";
  auto r = OpenPage(p);
  ASSERT_TRUE(r.ok());
  auto [ctx, cancel] = platform::WithCancel(platform::Context());
  cancel(platform::Error());
  EXPECT_TRUE(platform::Is(Walk(**r, &ctx, 0, nullptr, nullptr), platform::Canceled()));
}

TEST(Walk, EveryMinBarPage) {
  int walked = 0;
  for (const char* dir : {"SampleXPS/QualityLogicMinBar", "SampleOpenXPS/QualityLogicMinBar_oxps"}) {
    const fs::path folder = kCorpus / dir;
    if (!fs::exists(folder)) continue;
    for (const auto& entry : fs::directory_iterator(folder)) {
      auto r = walk_testing::OpenFile(entry.path().string());
      ASSERT_TRUE(r.ok()) << entry.path() << ": " << r.error().Text();
      WalkOptions o;
      o.ExpandVisualBrush = true;
      o.IncludeInvisible = true;
      for (int64_t i = 0; i < (*r)->PageCount(); ++i) {
        Recorder rec;
        SceneVisitor v = rec.Visitor();
        platform::Error e = Walk(**r, nullptr, i, &v, &o);
        EXPECT_FALSE(e) << entry.path() << " page " << i << ": " << e.Text();
        EXPECT_FALSE(rec.lines.empty()) << entry.path() << " page " << i;
        ++walked;
      }
    }
  }
  if (walked == 0) GTEST_SKIP() << "MinBar corpus not present";
}

}  // namespace
}  // namespace tolvey
