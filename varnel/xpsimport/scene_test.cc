// Page walks converted into OFD objects: paths, strokes, clips, links and
// the raster fallback, on pages built here with python3 zipfile.
#include "varnel/xpsimport/scene.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/platform/io.h"
#include "varnel/save/save.h"
#include "tolvey/scene/element.h"
#include "varnel/xpsimport/import.h"
#include "varnel/xpsimport/xpsimport_testing.h"

namespace varnel {
namespace {

namespace fs = std::filesystem;
using platform::Context;
using namespace xpsimporttesting;

const PathObject& path(const GraphicObject& g) {
  EXPECT_EQ(g.Kind, ObjectKind::Path);
  return *g.PathObject;
}

TEST(XPSScenePaths, FillStrokeAndLink) {
  if (!havePython()) GTEST_SKIP() << "python3 missing";
  const std::string pkg = makePages({
      // fill, stroke and link; stroke of thickness 2, dash "3 3", square start cap, bevel join
      R"(<Path Data="M 0,0 L 96,0 L 96,96 Z" Fill="#FF0000" Stroke="#0000FF" StrokeThickness="2"
              StrokeDashArray="3 3" StrokeStartLineCap="Square" StrokeEndLineCap="Square" StrokeDashCap="Square"
              StrokeLineJoin="Bevel" FixedPage.NavigateUri="https://example.com/a"/>)"
      // neither fill nor stroke, with a link: nothing
      R"(<Path Data="M 0,0 L 10,0 L 10,10 Z" FixedPage.NavigateUri="https://example.com/b"/>)"
      // even-odd fill, non-zero fill
      R"(<Path Data="F 0 M 10,10 L 20,10 L 20,20 Z" Fill="#00FF00"/>)"
      R"(<Path Data="F 1 M 10,10 L 20,10 L 20,20 Z" Fill="#00FF00"/>)"
      // a transparent fill keeps its link as an invisible object
      R"(<Path Data="M 0,0 L 10,0 L 10,10 Z" Fill="#00000000" FixedPage.NavigateUri="mailto:a@b.c"/>)"
      // flat caps, default join
      R"(<Path Data="M 0,0 L 96,0" Stroke="#000000" StrokeThickness="1"/>)",
  });
  ASSERT_FALSE(pkg.empty());
  auto c = convert(pkg);
  ASSERT_FALSE(c.err) << c.err.Text();
  const auto& obj = c.objects();
  ASSERT_EQ(obj.size(), 6u);
  EXPECT_EQ(c.report.PathObjects, 6);
  EXPECT_EQ(c.report.Links, 2);

  const PathObject& fill = path(obj[0]);
  EXPECT_EQ(fill.Fill, true);
  EXPECT_EQ(fill.Stroke, false);
  EXPECT_EQ(fill.FillColor->Value, "255 0 0");
  EXPECT_EQ(fill.Boundary.text(), "0 0 25.4 25.4");
  EXPECT_EQ(fill.AbbreviatedData, "M 0 0 L 25.4 0 L 25.4 25.4 C");
  EXPECT_EQ(fill.Actions.size(), 1u);

  const PathObject& stroke = path(obj[1]);
  EXPECT_EQ(stroke.Stroke, true);
  EXPECT_EQ(stroke.Fill, false);
  EXPECT_TRUE(stroke.Actions.empty());
  EXPECT_EQ(stroke.StrokeColor->Value, "0 0 255");
  EXPECT_DOUBLE_EQ(stroke.LineWidth, 0.5291666666666667);
  EXPECT_EQ(stroke.MiterLimit, 10);
  // grown by line width × miter limit on every side
  EXPECT_EQ(stroke.Boundary.text(), "-5.291667 -5.291667 35.983333 35.983333");
  EXPECT_EQ(stroke.DashPattern, "1.5875 1.5875");
  EXPECT_FALSE(stroke.DashOffset);
  EXPECT_EQ(stroke.Cap, LineCap::Square);
  EXPECT_EQ(stroke.Join, LineJoin::Bevel);

  EXPECT_EQ(path(obj[2]).Rule, "Even-Odd");
  EXPECT_EQ(path(obj[3]).Rule, "");

  const PathObject& invisible = path(obj[4]);
  EXPECT_EQ(invisible.Fill, false);
  EXPECT_EQ(invisible.Stroke, false);
  ASSERT_EQ(invisible.Actions.size(), 1u);

  EXPECT_EQ(path(obj[5]).Cap, LineCap::Butt);
  EXPECT_EQ(path(obj[5]).Join, LineJoin::Miter);
}

TEST(XPSScenePaths, StrokeOutlines) {
  if (!havePython()) GTEST_SKIP() << "python3 missing";
  // Triangle caps have no OFD form: the stroke becomes a filled outline in
  // the stroke's colour; a scale that differs between the axes too.
  const std::string pkg = makePages({
      R"(<Path Data="M 10,10 L 96,10" Stroke="#0000FF" StrokeThickness="4" StrokeStartLineCap="Triangle"
              StrokeEndLineCap="Triangle"/>)"
      R"(<Path Data="M 10,10 L 96,10" Stroke="#00FF00" StrokeThickness="4" RenderTransform="1,0,0,2,0,0"/>)",
  });
  auto c = convert(pkg);
  ASSERT_FALSE(c.err) << c.err.Text();
  const auto& obj = c.objects();
  ASSERT_EQ(obj.size(), 2u);
  for (const GraphicObject& g : obj) {
    const PathObject& p = path(g);
    EXPECT_EQ(p.Fill, true);
    EXPECT_EQ(p.Stroke, false);
    EXPECT_FALSE(p.StrokeColor);
  }
  EXPECT_EQ(path(obj[0]).FillColor->Value, "0 0 255");
  EXPECT_EQ(path(obj[1]).FillColor->Value, "0 255 0");
  // The triangle caps reach beyond the line's ends by half the thickness.
  EXPECT_EQ(path(obj[0]).Boundary.text().rfind("2.116667 2.116667 ", 0), 0u) << path(obj[0]).Boundary.text();
}

TEST(XPSScenePaths, FailedOutlineIsDrawnNatively) {
  if (!havePython()) GTEST_SKIP() << "python3 missing";
  // Triangle dash caps need an outline; a hundred thousand dashes exceed the
  // outliner's edge budget, so the stroke is written natively and the
  // report says why.
  const std::string pkg = makePages({
      R"(<Path Data="M 0,10 L 800,10" Stroke="#000000" StrokeThickness="1" StrokeDashArray="0.004 0.004"
              StrokeDashCap="Triangle"/>)",
  });
  auto c = convert(pkg);
  ASSERT_FALSE(c.err) << c.err.Text();
  ASSERT_EQ(c.objects().size(), 1u);
  const PathObject& p = path(c.objects()[0]);
  EXPECT_EQ(p.Stroke, true);
  EXPECT_EQ(p.DashPattern, "0.001058 0.001058");
  ASSERT_EQ(c.report.Warnings.size(), 1u);
  EXPECT_EQ(c.report.Warnings[0].Message.rfind("XPS stroke outline failed, stroke drawn natively: ", 0), 0u)
      << c.report.Warnings[0].Message;
  EXPECT_EQ(c.report.Warnings[0].Page, 1);
}

TEST(XPSSceneGroups, CountDrawOps) {
  auto geo = std::make_shared<tolvey::Geometry>();
  auto brush = tolvey::NewBrush(tolvey::BrushKind::kSolidColor);
  auto pathOf = [&](bool fill, bool stroke, double thickness) {
    auto p = std::make_shared<tolvey::Path>();
    p->Data = geo;
    if (fill) p->Fill = brush;
    if (stroke) p->Stroke = brush;
    p->StrokeThickness = thickness;
    return p;
  };
  auto canvas = [](std::vector<tolvey::ElementRef> kids) {
    auto c = std::make_shared<tolvey::Canvas>();
    c->Elements = std::move(kids);
    return c;
  };
  auto noData = pathOf(true, true, 1);
  noData->Data = nullptr;
  auto bareGlyphs = std::make_shared<tolvey::Glyphs>();
  struct Case {
    const char* name;
    tolvey::ElementRef e;
    int limit, want;
  } cases[] = {
      {"absent", nullptr, 2, 0},
      {"fill", pathOf(true, false, 1), 2, 1},
      {"fill and stroke", pathOf(true, true, 1), 2, 2},
      {"stroke of thickness 0", pathOf(true, true, 0), 2, 1},
      {"no data", noData, 2, 0},
      {"glyphs without fill", bareGlyphs, 2, 0},
      {"limit 0", pathOf(true, true, 1), 0, 0},
      {"canvas of two fills", canvas({pathOf(true, false, 1), pathOf(true, false, 1)}), 2, 2},
      {"canvas stops at the limit", canvas({pathOf(true, true, 1), pathOf(true, true, 1)}), 3, 3},
      {"empty canvas", canvas({}), 2, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(xpsCountDrawOps(c.e.get(), c.limit), c.want) << c.name;

  // Nesting beyond the counting depth counts as drawing many times, without
  // recursing further.
  tolvey::ElementRef deep = pathOf(true, false, 1);
  for (int i = 0; i < 5000; ++i) deep = canvas({deep});
  EXPECT_EQ(xpsCountDrawOps(deep.get(), 2), 2);
  tolvey::ElementRef shallow = pathOf(true, false, 1);
  for (int i = 0; i < 100; ++i) shallow = canvas({shallow});
  EXPECT_EQ(xpsCountDrawOps(shallow.get(), 2), 1);
}

TEST(XPSSceneClips, ContainCullCutAndStack) {
  if (!havePython()) GTEST_SKIP() << "python3 missing";
  const char* box = R"(<Path Data="M 96,96 L 192,96 L 192,192 L 96,192 Z" Fill="#000000"/>)";
  const std::string pkg = makePages({
      std::string(R"(<Canvas Clip="M 0,0 L 400,0 L 400,400 L 0,400 Z">)") + box + "</Canvas>" +  // contains
          R"(<Canvas Clip="M 300,300 L 400,300 L 400,400 L 300,400 Z">)" + box + "</Canvas>" +    // disjoint
          R"(<Canvas Clip="M 144,0 L 400,0 L 400,400 L 144,400 Z">)" + box + "</Canvas>" +        // cuts
          R"(<Canvas Clip="M 144,0 L 400,0 L 400,400 L 144,400 Z"><Canvas Clip="M 0,144 L 400,144 L 300,400 Z">)" +
          box + "</Canvas></Canvas>",  // two clips that cut
  });
  auto c = convert(pkg);
  ASSERT_FALSE(c.err) << c.err.Text();
  const auto& obj = c.objects();
  ASSERT_EQ(obj.size(), 3u);
  EXPECT_FALSE(path(obj[0]).Clips);
  ASSERT_TRUE(path(obj[1]).Clips);
  ASSERT_EQ(path(obj[1]).Clips->Clip.size(), 1u);
  const PathObject& area = path(obj[1]).Clips->Clip[0].Area.at(0).Path.at(0);
  // relative to the object's box at (25.4, 25.4)
  EXPECT_EQ(area.Boundary.text(), "12.7 -25.4 67.733333 105.833333");
  EXPECT_EQ(area.AbbreviatedData, "M 0 0 L 67.733333 0 L 67.733333 105.833333 L 0 105.833333 C");
  ASSERT_TRUE(path(obj[2]).Clips);
  EXPECT_EQ(path(obj[2]).Clips->Clip.size(), 2u);
}

TEST(XPSSceneRaster, IsolatedGroupsBecomeOneImage) {
  if (!havePython()) GTEST_SKIP() << "python3 missing";
  const std::string masked =
      R"(<Canvas><Canvas.OpacityMask><SolidColorBrush Color="#80000000"/></Canvas.OpacityMask>
           <Path Data="M 0,0 L 96,0 L 96,96 L 0,96 Z" Fill="#FF0000"/>
           <Path Data="M 48,48 L 144,48 L 144,144 L 48,144 Z" Fill="#0000FF"/></Canvas>)";
  // Page 2 draws the same masked canvas twice: two image objects, one
  // resource.
  const std::string pkg = makePages({masked, masked + masked});
  auto c = convert(pkg);
  ASSERT_FALSE(c.err) << c.err.Text();
  const auto& obj = c.objects();
  ASSERT_EQ(obj.size(), 1u);
  ASSERT_EQ(obj[0].Kind, ObjectKind::Image);
  EXPECT_EQ(c.report.ImageObjects, 3);
  ASSERT_EQ(c.objects(1).size(), 2u);
  EXPECT_EQ(c.objects(1)[0].ImageObject->ResourceID, obj[0].ImageObject->ResourceID);
  EXPECT_EQ(c.objects(1)[1].ImageObject->ResourceID, obj[0].ImageObject->ResourceID);
  EXPECT_EQ(c.report.PathObjects, 0);
  const ImageObject& img = *obj[0].ImageObject;
  // The drawing covers 0..144 XPS units, 38.1 mm, at 96 dpi on the pixel grid.
  EXPECT_EQ(img.Boundary.text(), "0 0 38.1 38.1");
  EXPECT_EQ(img.CTM.text(), "38.1 0 0 38.1 0 0");

  // The resource is a PNG, checked outside our reader.
  platform::VectorWriter w;
  auto n = WriteTo(*c.editor, &w);
  ASSERT_TRUE(n.ok()) << n.error().Text();
  const fs::path out = fs::temp_directory_path() / ("xpsscene_png_" + std::to_string(::getpid()) + ".ofd");
  std::ofstream(out, std::ios::binary)
      .write(reinterpret_cast<const char*>(w.buf.data()), static_cast<std::streamsize>(w.buf.size()));
  const std::string check =
      "python3 -c \"import sys,zipfile\n"
      "z=zipfile.ZipFile(sys.argv[1])\n"
      "png=[n for n in z.namelist() if n.lower().endswith('.png')]\n"
      "assert len(png)==1, png\n"
      "assert z.read(png[0])[:8]==b'\\x89PNG\\r\\n\\x1a\\n'\n"
      "\" " + out.string();
  EXPECT_EQ(std::system(check.c_str()), 0);
  // Every referenced part exists and every resource is declared.
  EXPECT_EQ(std::system(("python3 " VARNEL_SOURCE_DIR "/varnel/xpsimport/testdata/check_ofd.py " + out.string() +
                         " >/dev/null").c_str()),
            0);
  fs::remove(out);

  ImportOptions strict;
  strict.Strict = true;
  auto s = convert(pkg, strict);
  EXPECT_EQ(s.err.Text(), "import XPS page 1: XPS isolated group requires raster fallback in strict mode");
}

TEST(XPSSceneRaster, TranslucentGroupsAndPaths) {
  if (!havePython()) GTEST_SKIP() << "python3 missing";
  const std::string two = R"(<Canvas Opacity="0.5"><Path Data="M 0,0 L 96,0 L 96,96 Z" Fill="#FF0000"/>
                               <Path Data="M 0,0 L 96,0 L 96,96 Z" Fill="#00FF00"/></Canvas>)";
  const std::string one = R"(<Canvas Opacity="0.5"><Path Data="M 0,0 L 96,0 L 96,96 Z" Fill="#FF0000"/></Canvas>)";
  const std::string fillStroke =
      R"(<Canvas Opacity="0.5"><Path Data="M 0,0 L 96,0 L 96,96 Z" Fill="#FF0000" Stroke="#000000"/></Canvas>)";
  const std::string path = R"(<Path Opacity="0.5" Data="M 0,0 L 96,0 L 96,96 Z" Fill="#FF0000" Stroke="#000000"/>)";
  // One page a case, so the package is built once.
  const std::pair<std::string, const char*> cases[] = {{two, "I"}, {one, "P"}, {fillStroke, "I"}, {path, "I"}};
  std::vector<std::string> bodies;
  for (const auto& k : cases) bodies.push_back(k.first);
  auto c = convert(makePages(bodies));
  ASSERT_FALSE(c.err) << c.err.Text();
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::string got;  // object types by initial
    for (const GraphicObject& g : c.objects(i)) got += objectKindName(g.Kind).substr(0, 1);
    EXPECT_EQ(got, cases[i].second) << cases[i].first;
  }
  ImportOptions strict;
  strict.Strict = true;
  EXPECT_EQ(convert(makePages({path}), strict).err.Text(),
            "import XPS page 1: XPS path requires raster fallback in strict mode");
}

TEST(XPSSceneSession, CancelledPageIsRolledBack) {
  if (!havePython()) GTEST_SKIP() << "python3 missing";
  const std::string font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  if (!fs::exists(font)) GTEST_SKIP() << "fonts-dejavu-core missing";
  const std::string pkg = makePages({
      R"(<Path Data="M 0,0 L 96,0 L 96,96 Z" Fill="#FF0000" FixedPage.NavigateUri="javascript:void"/>)"
      R"(<Glyphs OriginX="10" OriginY="50" FontRenderingEmSize="12" FontUri="/Resources/font.ttf" UnicodeString="A"
                Fill="#000000"/>)",
  }, "{'files': {'/Resources/font.ttf': '" + font + "'}, 'required': {'/Documents/1/Pages/1.fpage': "
     "['/Resources/font.ttf']}}");
  auto s = newXPSImportWithConfig(Context(), inputOf(pkg), {}, "", ImportOptions{});
  ASSERT_TRUE(s.ok()) << s.error().Text();
  xpsImporter* imp = (*s)->importerForTesting();
  auto [ctx, cancel] = platform::WithCancel(Context());
  int calls = 0;
  // The walk is cancelled after the page made a path object and a warning.
  imp->glyphsHook = [&, cancel = cancel](xpsSceneConverter& conv, const Context& c, const tolvey::WalkGlyphsEvent&) {
    ++calls;
    EXPECT_EQ(conv.objects().size(), 1u);
    cancel(platform::Canceled());
    return c.Err();
  };
  const platform::Error e = (*s)->ConvertPage(ctx, 0);
  ASSERT_EQ(calls, 1) << e.Text() << " warnings " << imp->report.Warnings.size();
  EXPECT_TRUE(platform::Is(e, platform::Canceled())) << e.Text();
  EXPECT_EQ(imp->report.PathObjects, 0);
  EXPECT_EQ(imp->report.Pages, 0);
  EXPECT_TRUE(imp->report.Warnings.empty());
  EXPECT_TRUE(imp->editor->Pages()[0].Content.Layer.empty() ||
              imp->editor->Pages()[0].Content.Layer[0].Objects.empty());

  // Not sticky: the page converts on the next Finish, warning and all.
  imp->glyphsHook = [](xpsSceneConverter&, const Context&, const tolvey::WalkGlyphsEvent&) { return platform::Error(); };
  ImportReport r;
  auto ed = (*s)->Finish(Context(), &r);
  ASSERT_TRUE(ed.ok()) << ed.error().Text();
  EXPECT_EQ(r.PathObjects, 1);
  EXPECT_EQ(r.Pages, 1);
  ASSERT_EQ(r.Warnings.size(), 1u);
  EXPECT_NE(r.Warnings[0].Message.find("javascript"), std::string::npos) << r.Warnings[0].Message;
  (*s)->Close().Ignore();  // the editor was handed over; closing frees the package
}

}  // namespace
}  // namespace varnel
