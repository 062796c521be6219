// Tiled image and visual brushes as OFD patterns, on pages built here with
// python3 zipfile and on the MinBar tile page, whose saved package is
// checked outside our reader.
#include "varnel/xpsimport/tile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/codec/xps/xps.h"
#include "internal/platform/io.h"
#include "tolvey/scene/element.h"
#include "varnel/save/save.h"
#include "varnel/xpsimport/import.h"
#include "varnel/xpsimport/xpsimport_testing.h"

namespace varnel {
namespace {

namespace fs = std::filesystem;
using platform::Context;
using namespace xpsimporttesting;

const std::string kCorpus = VARNEL_SOURCE_DIR "/../shared/corpus";

std::string run(const std::string& cmd) { return commandOutput(cmd); }

fs::path scratchDir() { return fs::temp_directory_path() / ("xpstile_" + std::to_string(::getpid())); }

// A 200 × 200 square filled with a visual brush of `visual`, its viewbox
// 0,0,10,10 shown in a viewport at 10,10 of 20 × 20.
std::string tiledSquare(const std::string& mode, const std::string& visual, const std::string& brushAttrs = "") {
  return R"(<Path Data="M 0,0 L 200,0 L 200,200 L 0,200 Z"><Path.Fill><VisualBrush Viewbox="0,0,10,10"
      Viewport="10,10,20,20" ViewboxUnits="Absolute" ViewportUnits="Absolute" TileMode=")" +
         mode + "\" " + brushAttrs + "><VisualBrush.Visual>" + visual +
         "</VisualBrush.Visual></VisualBrush></Path.Fill></Path>";
}

const char* kTriangle = R"(<Path Data="M 0,0 L 5,0 L 5,5 Z" Fill="#FF0000"/>)";

// The pattern of the page's only object, a filled path.
const Pattern* onlyPattern(const converted& c, size_t page) {
  const auto& obj = c.objects(page);
  EXPECT_EQ(obj.size(), 1u) << "page " << page;
  if (obj.size() != 1 || obj[0].Kind != ObjectKind::Path) return nullptr;
  const PathObject& p = *obj[0].PathObject;
  EXPECT_EQ(p.Fill, true);
  if (!p.FillColor || !p.FillColor->Pattern) return nullptr;
  EXPECT_TRUE(p.FillColor->Value.empty());
  return &*p.FillColor->Pattern;
}

// The cell's one image object, or null when the cell holds something else.
const ImageObject* cellImage(const Pattern& p) {
  const auto& cell = p.CellContent.Objects;
  if (cell.size() != 1 || cell[0].Kind != ObjectKind::Image) return nullptr;
  return cell[0].ImageObject.get();
}

TEST(XPSTilePattern, GeometryAndReflection) {
  if (!havePython()) GTEST_SKIP() << "python3 missing";
  // One opaque path tiling plainly stays vector; every mirrored mode is a
  // raster tile mirrored by the pattern.
  const std::string pkg = makePages({
      tiledSquare("Tile", kTriangle),
      tiledSquare("FlipX", kTriangle),
      tiledSquare("FlipY", kTriangle),
      tiledSquare("FlipXY", kTriangle),
  });
  ASSERT_FALSE(pkg.empty());
  auto c = convert(pkg);
  ASSERT_FALSE(c.err) << c.err.Text();

  const Pattern* vec = onlyPattern(c, 0);
  ASSERT_TRUE(vec);
  // A 20-unit tile is 20 × 25.4 / 96 mm; its corner sits at 10,10 units.
  EXPECT_NEAR(vec->Width, 5.291666666666667, 1e-12);
  EXPECT_NEAR(vec->Height, 5.291666666666667, 1e-12);
  EXPECT_EQ(vec->XStep, vec->Width);
  EXPECT_EQ(vec->YStep, vec->Height);
  EXPECT_EQ(vec->ReflectMethod, "Normal");
  EXPECT_EQ(vec->RelativeTo, "Page");
  EXPECT_EQ(vec->CTM, "1 0 0 1 2.645833 2.645833");
  ASSERT_EQ(vec->CellContent.Objects.size(), 1u);
  ASSERT_EQ(vec->CellContent.Objects[0].Kind, ObjectKind::Path);
  const PathObject& cellPath = *vec->CellContent.Objects[0].PathObject;
  // The viewbox doubled into the tile: the 5-unit triangle spans 10 units.
  EXPECT_EQ(cellPath.Boundary.text(), "0 0 2.645833 2.645833");
  EXPECT_EQ(cellPath.AbbreviatedData, "M 0 0 L 2.645833 0 L 2.645833 2.645833 C");
  EXPECT_EQ(cellPath.Fill, true);
  EXPECT_EQ(cellPath.Stroke, false);
  ASSERT_TRUE(cellPath.FillColor);
  EXPECT_EQ(cellPath.FillColor->Value, "255 0 0");

  const struct {
    size_t page;
    const char* reflect;
  } raster[] = {{1, "Column"}, {2, "Row"}, {3, "RowAndColumn"}};
  std::string firstImage;
  for (const auto& r : raster) {
    const Pattern* p = onlyPattern(c, r.page);
    ASSERT_TRUE(p) << r.reflect;
    EXPECT_EQ(p->ReflectMethod, r.reflect);
    EXPECT_EQ(p->CTM, "1 0 0 1 2.645833 2.645833") << r.reflect;
    const ImageObject* img = cellImage(*p);
    ASSERT_TRUE(img) << r.reflect;
    EXPECT_EQ(img->Boundary.text(), "0 0 5.291667 5.291667");
    EXPECT_EQ(img->CTM.text(), "5.291667 0 0 5.291667 0 0");
    EXPECT_FALSE(img->Alpha) << "an opaque brush";
    EXPECT_FALSE(img->ResourceID.empty());
    // The same tile drawn thrice is one image resource.
    if (firstImage.empty()) firstImage = img->ResourceID;
    EXPECT_EQ(img->ResourceID, firstImage) << r.reflect;
  }
  EXPECT_EQ(c.report.PathObjects, 4) << "cell objects are not page objects";
  EXPECT_EQ(c.report.ImageObjects, 0);
}

TEST(XPSTilePattern, VectorOrRasterTile) {
  if (!havePython()) GTEST_SKIP() << "python3 missing";
  std::string deep16, deep17;
  for (int i = 0; i < 16; ++i) deep16 += "<Canvas>";
  deep16 += kTriangle;
  for (int i = 0; i < 16; ++i) deep16 += "</Canvas>";
  deep17 = "<Canvas>" + deep16 + "</Canvas>";
  const std::string twoPaths = std::string("<Canvas>") + kTriangle +
                               R"(<Path Data="M 5,5 L 10,5 L 10,10 Z" Fill="#00FF00"/></Canvas>)";
  const struct {
    const char* name;
    std::string body;
    bool vector;
    size_t cellObjects;  // vector tiles only
  } cases[] = {
      {"translucent brush, one path", tiledSquare("Tile", kTriangle, R"(Opacity="0.5")"), true, 1},
      {"translucent brush, two paths", tiledSquare("Tile", twoPaths, R"(Opacity="0.5")"), false, 0},
      {"opaque brush, two paths", tiledSquare("Tile", twoPaths), true, 2},
      {"path at depth 16", tiledSquare("Tile", deep16), true, 1},
      {"path at depth 17", tiledSquare("Tile", deep17), false, 0},
      {"translucent canvas of two paths",
       tiledSquare("Tile", std::string(R"(<Canvas Opacity="0.5">)") + kTriangle +
                               R"(<Path Data="M 5,5 L 10,5 L 10,10 Z" Fill="#00FF00"/></Canvas>)"),
       false, 0},
      {"translucent fill and stroke",
       tiledSquare("Tile", R"(<Path Data="M 0,0 L 5,0 L 5,5 Z" Fill="#FF0000" Stroke="#000000" Opacity="0.5"/>)"),
       false, 0},
      {"nested tile brush",
       tiledSquare("Tile", R"(<Path Data="M 0,0 L 5,0 L 5,5 Z"><Path.Fill><VisualBrush Viewbox="0,0,1,1"
           Viewport="0,0,1,1" ViewboxUnits="Absolute" ViewportUnits="Absolute" TileMode="Tile"><VisualBrush.Visual>
           <Path Data="M 0,0 L 1,0 L 1,1 Z" Fill="#0000FF"/></VisualBrush.Visual></VisualBrush></Path.Fill></Path>)"),
       false, 0},
  };
  std::vector<std::string> bodies;
  for (const auto& k : cases) bodies.push_back(k.body);
  const std::string pkg = makePages(bodies);
  ASSERT_FALSE(pkg.empty());
  auto c = convert(pkg);
  ASSERT_FALSE(c.err) << c.err.Text();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& k = cases[i];
    const Pattern* p = onlyPattern(c, i);
    ASSERT_TRUE(p) << k.name;
    if (k.vector) {
      EXPECT_EQ(p->CellContent.Objects.size(), k.cellObjects) << k.name;
      for (const GraphicObject& g : p->CellContent.Objects) EXPECT_EQ(g.Kind, ObjectKind::Path) << k.name;
    } else {
      EXPECT_TRUE(cellImage(*p)) << k.name;
    }
  }
  // The brush's opacity reaches the colour of a vector tile and the image
  // of a raster one.
  const PathObject& half = *onlyPattern(c, 0)->CellContent.Objects[0].PathObject;
  ASSERT_TRUE(half.FillColor);
  EXPECT_EQ(half.FillColor->Alpha, std::optional<int64_t>(128));
  const ImageObject* halfImage = cellImage(*onlyPattern(c, 1));
  ASSERT_TRUE(halfImage);
  EXPECT_EQ(halfImage->Alpha, std::optional<int64_t>(128));
}

TEST(XPSTilePattern, GlyphsAreNoVectorTile) {
  // Text in a tile has no path form here: the visual is not converted and
  // nothing of it is kept, though the path before the glyphs was fine.
  xpsImporter imp;
  imp.editor = NewEditor();
  auto path = std::make_shared<tolvey::Path>();
  path->Data = std::make_shared<tolvey::Geometry>();
  tolvey::GeometryFigure tri;
  tri.IsFilled = tri.IsClosed = true;
  tri.Segments.resize(2);
  tri.Segments[0].Point = {4, 0};
  tri.Segments[1].Point = {4, 4};
  path->Data->Figures.push_back(tri);
  auto fill = tolvey::NewBrush(tolvey::BrushKind::kSolidColor);
  path->Fill = fill;
  auto glyphs = std::make_shared<tolvey::Glyphs>();
  glyphs->Fill = fill;
  auto canvas = std::make_shared<tolvey::Canvas>();
  canvas->Elements = {path, glyphs};
  xpsColorSource src;
  src.resolve = [](const Context&, const std::string&, const tolvey::Color&) -> platform::Result<tolvey::ResolvedColor> {
    tolvey::ResolvedColor rc;
    rc.SRGB = {1, 2, 3, 255};
    rc.Alpha = 1;
    return rc;
  };
  tolvey::WalkState state;
  state.Matrix = tolvey::Matrix::Identity();
  const Context ctx;
  auto v = buildVectorTileObjects(imp, src, ctx, canvas, "/p.fpage", tolvey::Matrix::Identity(), 1, state, 1);
  ASSERT_TRUE(v.ok()) << v.error().Text();
  EXPECT_FALSE(v->converted);
  EXPECT_TRUE(v->objects.empty());

  canvas->Elements = {path};
  v = buildVectorTileObjects(imp, src, ctx, canvas, "/p.fpage", tolvey::Matrix::Identity(), 1, state, 1);
  ASSERT_TRUE(v.ok()) << v.error().Text();
  EXPECT_TRUE(v->converted);
  ASSERT_EQ(v->objects.size(), 1u);
  EXPECT_EQ(v->objects[0].PathObject->FillColor->Value, "1 2 3");

  // A cancelled conversion says so rather than falling back.
  auto cancel = platform::WithCancel(Context());
  cancel.second(platform::Error());
  v = buildVectorTileObjects(imp, src, cancel.first, canvas, "/p.fpage", tolvey::Matrix::Identity(), 1, state, 1);
  EXPECT_FALSE(v.ok());
}

TEST(XPSTilePattern, VectorStrokes) {
  if (!havePython()) GTEST_SKIP() << "python3 missing";
  // Viewbox and viewport of one size: the tile space is the visual's own.
  const std::string pkg = makePages({
      R"(<Path Data="M 0,0 L 200,0 L 200,200 L 0,200 Z"><Path.Fill><VisualBrush Viewbox="0,0,20,20"
          Viewport="0,0,20,20" ViewboxUnits="Absolute" ViewportUnits="Absolute" TileMode="Tile"><VisualBrush.Visual>
          <Path Data="M 2,10 L 18,10" Stroke="#0000FF" StrokeThickness="2" StrokeDashArray="3 1"
                StrokeDashOffset="1" StrokeStartLineCap="Round" StrokeEndLineCap="Round" StrokeDashCap="Round"
                StrokeLineJoin="Bevel" StrokeMiterLimit="4"/>
          </VisualBrush.Visual></VisualBrush></Path.Fill></Path>)",
  });
  ASSERT_FALSE(pkg.empty());
  auto c = convert(pkg);
  ASSERT_FALSE(c.err) << c.err.Text();
  const Pattern* p = onlyPattern(c, 0);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->CTM, "1 0 0 1 0 0");
  ASSERT_EQ(p->CellContent.Objects.size(), 1u);
  const PathObject& s = *p->CellContent.Objects[0].PathObject;
  EXPECT_EQ(s.Fill, false);
  EXPECT_EQ(s.Stroke, true);
  ASSERT_TRUE(s.StrokeColor);
  EXPECT_EQ(s.StrokeColor->Value, "0 0 255");
  const double k = 25.4 / 96;
  EXPECT_NEAR(s.LineWidth, 2 * k, 1e-12);
  EXPECT_TRUE(s.LineWidthSet);
  EXPECT_EQ(s.DashPattern, "1.5875 0.529167");
  ASSERT_TRUE(s.DashOffset);
  EXPECT_NEAR(*s.DashOffset, 2 * k, 1e-12);
  EXPECT_EQ(s.Cap, LineCap::Round);
  EXPECT_EQ(s.Join, LineJoin::Bevel);
  EXPECT_EQ(s.MiterLimit, 4);
  // The box grows by line width × miter limit on every side.
  const double pad = 2 * k * 4;
  EXPECT_EQ(s.Boundary.text(), xps::FormatNumbers({2 * k - pad, 10 * k - pad, 16 * k + 2 * pad, 2 * pad}));
}

TEST(XPSTilePattern, UnusableTileFallsBackToRaster) {
  if (!havePython()) GTEST_SKIP() << "python3 missing";
  // A viewport of width 0 gives no tile: the element is rasterised, and in
  // strict mode that is an error.
  const std::string body =
      R"(<Path Data="M 0,0 L 20,0 L 20,20 L 0,20 Z"><Path.Fill><VisualBrush Viewbox="0,0,10,10"
          Viewport="0,0,0,10" ViewboxUnits="Absolute" ViewportUnits="Absolute" TileMode="FlipXY">
          <VisualBrush.Visual>)" +
      std::string(kTriangle) + "</VisualBrush.Visual></VisualBrush></Path.Fill></Path>";
  // A tile of a hundred thousand units a side would be billions of pixels:
  // it is not drawn, and the element is rasterised within the page instead.
  const std::string huge =
      R"(<Path Data="M 0,0 L 20,0 L 20,20 L 0,20 Z"><Path.Fill><VisualBrush Viewbox="0,0,10,10"
          Viewport="0,0,100000,100000" ViewboxUnits="Absolute" ViewportUnits="Absolute" TileMode="FlipX">
          <VisualBrush.Visual>)" +
      std::string(kTriangle) + "</VisualBrush.Visual></VisualBrush></Path.Fill></Path>";
  const std::string pkg = makePages({body, huge});
  ASSERT_FALSE(pkg.empty());
  auto c = convert(pkg);
  ASSERT_FALSE(c.err) << c.err.Text();
  for (size_t page : {0, 1}) {
    for (const GraphicObject& g : c.objects(page)) {
      EXPECT_FALSE(g.PathObject && g.PathObject->FillColor && g.PathObject->FillColor->Pattern) << page;
    }
  }
  ASSERT_EQ(c.objects(1).size(), 1u);
  EXPECT_EQ(c.objects(1)[0].Kind, ObjectKind::Image);
  ImportOptions strict;
  strict.Strict = true;
  auto s = convert(pkg, strict);
  ASSERT_TRUE(s.err);
  EXPECT_NE(s.err.Text().find("requires raster fallback in strict mode"), std::string::npos) << s.err.Text();
}

TEST(XPSTilePattern, RasterTileMatchesMutool) {
  if (!havePython()) GTEST_SKIP() << "python3 missing";
  if (std::system("mutool -v >/dev/null 2>&1") != 0) GTEST_SKIP() << "mutool missing";
  // A tile that reads differently under every mirroring: the first cell of
  // the pattern must show what mutool draws at the viewport's place.
  const std::string visual = std::string("<Canvas>") + kTriangle +
                             R"(<Path Data="M 0,7 L 10,7 L 10,10 L 0,10 Z" Fill="#0000FF"/></Canvas>)";
  const std::string xpsBytes = makePages({tiledSquare("FlipXY", visual)});
  ASSERT_FALSE(xpsBytes.empty());
  auto c = convert(xpsBytes);
  ASSERT_FALSE(c.err) << c.err.Text();
  platform::VectorWriter w;
  auto n = WriteTo(*c.editor, &w);
  ASSERT_TRUE(n.ok()) << n.error().Text();
  fs::create_directories(scratchDir());
  const fs::path xps = scratchDir() / "flip.xps", ofd = scratchDir() / "flip.ofd";
  std::ofstream(xps, std::ios::binary).write(xpsBytes.data(), static_cast<std::streamsize>(xpsBytes.size()));
  std::ofstream(ofd, std::ios::binary)
      .write(reinterpret_cast<const char*>(w.buf.data()), static_cast<std::streamsize>(w.buf.size()));
  const std::string out = run("/usr/bin/python3 " VARNEL_SOURCE_DIR "/varnel/xpsimport/testdata/tile_vs_mutool.py " +
                              xps.string() + " " + ofd.string() + " " + scratchDir().string() + "; echo rc=$?");
  if (out.find("rc=2") != std::string::npos) GTEST_SKIP() << "Pillow missing";
  ASSERT_NE(out.find("rc=0"), std::string::npos) << out;
  double diff = -1;
  ASSERT_EQ(std::sscanf(out.c_str(), "RowAndColumn diff %lf", &diff), 1) << out;
  EXPECT_LT(diff, 6) << "mean channel difference against mutool: " << out;
  fs::remove_all(scratchDir());
}

TEST(XPSTilePattern, MinBarTilesSaveAsCheckedPackage) {
  if (!havePython()) GTEST_SKIP() << "python3 missing";
  const std::string path = kCorpus + "/xps/SampleXPS/QualityLogicMinBar/mb02.xps";
  if (!fs::exists(path)) GTEST_SKIP() << "corpus missing";
  // The package's text tile is swapped for a path of the same box: the
  // scene source draws no glyphs into pixels, so that tile could only fail
  // (raster tile, then raster fallback), whatever the pattern code does.
  fs::create_directories(scratchDir());
  const fs::path swapped = scratchDir() / "mb02.xps";
  {
    std::ofstream py(scratchDir() / "swap.py");
    py << R"(import re, sys, zipfile
src = zipfile.ZipFile(sys.argv[1])
dst = zipfile.ZipFile(sys.argv[2], "w", zipfile.ZIP_DEFLATED)
for i in src.infolist():
    d = src.read(i.filename)
    if i.filename.endswith(".fpage"):
        d = re.sub(rb"(<VisualBrush\.Visual>\s*)<Glyphs[^>]*/>",
                   rb'\1<Path Fill="#00ff00" Data="M 0,-8 L 102,-8 L 102,0 Z"/>', d)
    dst.writestr(i, d)
dst.close()
)";
  }
  ASSERT_EQ(std::system(("python3 " + (scratchDir() / "swap.py").string() + " " + path + " " + swapped.string())
                            .c_str()),
            0);
  auto c = convert(readFile(swapped.string()));
  ASSERT_FALSE(c.err) << c.err.Text();
  platform::VectorWriter w;
  auto n = WriteTo(*c.editor, &w);
  ASSERT_TRUE(n.ok()) << n.error().Text();
  const fs::path ofd = scratchDir() / "mb02.ofd";
  std::ofstream(ofd, std::ios::binary)
      .write(reinterpret_cast<const char*>(w.buf.data()), static_cast<std::streamsize>(w.buf.size()));
  const std::string verdict = run("python3 " VARNEL_SOURCE_DIR "/varnel/xpsimport/testdata/check_ofd.py " +
                                  ofd.string());
  EXPECT_NE(verdict.find("pages 1 "), std::string::npos) << verdict;
  // The patterns as written, read outside our reader: each image brush's
  // mode gives its reflection, and every cell image names a declared
  // resource (check_ofd.py looks inside cells too).
  const std::string patterns = run(
      "python3 -c \"import sys,zipfile,xml.etree.ElementTree as E\n"
      "z=zipfile.ZipFile(sys.argv[1]);N='{http://www.ofdspec.org/2016}';out=[]\n"
      "for f in sorted(z.namelist()):\n"
      "  if not f.endswith('Content.xml'): continue\n"
      "  for p in E.fromstring(z.read(f)).iter(N+'Pattern'):\n"
      "    cell=p.find(N+'CellContent')\n"
      "    kinds=''.join(sorted({c.tag[len(N)] for c in cell}))\n"
      "    out.append(p.get('ReflectMethod','Normal')+':'+kinds)\n"
      "print(' '.join(sorted(out)))\" " +
      ofd.string());
  // Four image brushes (Tile, FlipX, FlipY, FlipXY) as raster tiles and
  // two single-path visual brushes as vector ones.
  EXPECT_EQ(patterns, "Column:I Normal:I Normal:P Normal:P Row:I RowAndColumn:I\n");
  for (const char* want : {"Column:I", "Row:I", "RowAndColumn:I", "Normal:I"}) {
    EXPECT_NE(patterns.find(want), std::string::npos) << want << " in " << patterns;
  }
  fs::remove_all(scratchDir());
}

}  // namespace
}  // namespace varnel
