// Glyph runs to OFD text: payload, boxes, simulations, outline completeness,
// and the fonts and text of the MinBar files with obfuscated fonts checked
// against mutool and ots-sanitize.
#include "varnel/xpsimport/text.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <cstdio>
#include <set>
#include <sstream>

#include "internal/platform/io.h"
#include "varnel/convert/convert.h"
#include "varnel/save/save.h"
#include "varnel/xpsimport/images.h"
#include "varnel/xpsimport/import.h"
#include "varnel/xpsimport/xpsimport_testing.h"

namespace varnel {
namespace {

namespace fs = std::filesystem;
using platform::Context;
using tolvey::GlyphPosition;
using tolvey::WalkGlyphsEvent;

// A font that maps 'a'.. 'z' to glyphs 1..26 with advances of 500/1000 em.
class letterMetrics final : public FontMetrics {
 public:
  int64_t GlyphIndex(char32_t r) const override { return r >= 'a' && r <= 'z' ? int64_t(r - 'a' + 1) : 0; }
  int64_t NumGlyphs() const override { return 27; }
  uint16_t UnitsPerEm() const override { return 1000; }
  std::pair<uint16_t, uint16_t> VerticalMetrics() const override { return {800, 200}; }
  uint16_t GlyphAdvance(uint16_t) const override { return 500; }
};

xpsImportedFont letters() {
  xpsImportedFont f;
  f.id = "9";
  f.metrics = std::make_shared<letterMetrics>();
  return f;
}

// A run of glyphs `gids` at 10-unit steps, clusters given per glyph.
WalkGlyphsEvent run(std::string text, std::vector<uint16_t> gids, std::vector<std::pair<int, int>> ranges,
                    std::vector<int> clusters = {}) {
  WalkGlyphsEvent ev;
  ev.Text = std::move(text);
  ev.FontSize = 96;
  ev.State.Matrix = tolvey::Matrix::Identity();
  for (size_t i = 0; i < gids.size(); ++i) {
    GlyphPosition g;
    g.Index = gids[i];
    g.Cluster = clusters.empty() ? int64_t(i) : clusters[i];
    g.TextStart = ranges[i].first;
    g.TextEnd = ranges[i].second;
    g.Transform = tolvey::Matrix{1, 0, 0, 1, 100 + 10.0 * double(i), 200};
    ev.Glyphs.push_back(g);
  }
  return ev;
}

std::string cg(const std::vector<CGTransform>& v) {
  std::string s;
  for (const CGTransform& t : v) s += platform::Sprintf("[%d %d %d %s]", t.CodePosition, t.CodeCount, t.GlyphCount, t.Glyphs);
  return s;
}

TEST(XPSText, Payload) {
  const xpsImportedFont font = letters();
  struct tc {
    const char* name;
    WalkGlyphsEvent ev;
    std::string text, glyphs;
    bool deltaX;
  };
  WalkGlyphsEvent rtl = run("ab", {1, 2}, {{0, 1}, {1, 2}});
  rtl.BidiLevel = 1;
  WalkGlyphsEvent explicitIndex = run("ab", {1, 2}, {{0, 1}, {1, 2}});
  explicitIndex.Glyphs[1].ExplicitIndex = true;
  const tc cases[] = {
      {"direct", run("abc", {1, 2, 3}, {{0, 1}, {1, 2}, {2, 3}}), "abc", "", true},
      {"single glyph", run("a", {1}, {{0, 1}}), "a", "", false},
      {"ligature", run("xab", {24, 40}, {{0, 1}, {1, 3}}), "xab", "[1 2 1 40]", true},
      {"other glyph", run("ab", {1, 7}, {{0, 1}, {1, 2}}), "ab", "[1 1 1 7]", true},
      {"right to left", rtl, "ab", "[0 1 1 1][1 1 1 2]", true},
      {"explicit index", explicitIndex, "ab", "[1 1 1 2]", true},
      {"two glyphs one cluster", run("a", {1, 5}, {{0, 1}, {0, 1}}, {0, 0}), "a", "[0 1 2 1 5]", true},
      {"escapes count once", run("\\\tb", {3, 4, 2}, {{0, 1}, {1, 2}, {2, 3}}), "\\005C\\0009b", "[0 1 1 3][1 1 1 4]",
       true},
      {"no text: spaces", run("", {1, 2}, {{-1, -1}, {-1, -1}}), "  ", "[0 1 1 1][1 1 1 2]", true},
      {"surrogate pair", run("\xF0\x9F\x98\x80", {5}, {{0, 2}}), "\xF0\x9F\x98\x80", "[0 1 1 5]", false},
      {"lone surrogate half", run("\xF0\x9F\x98\x80", {5}, {{0, 1}}), "\xEF\xBF\xBD", "[0 1 1 5]", false},
  };
  xpsTextScratch sc;
  for (const tc& c : cases) {
    xpsTextPayload p = buildOFDTextPayload(&font, false, sc, 10, 20, tolvey::Matrix::Identity(), c.ev);
    EXPECT_EQ(p.text, c.text) << c.name;
    EXPECT_EQ(cg(p.glyphs), c.glyphs) << c.name;
    if (c.deltaX) {
      const size_t n = c.ev.Glyphs.size();
      std::string want = "2.645833";
      for (size_t i = 2; i < n; ++i) want += " 2.645833";
      EXPECT_EQ(p.deltaX, want) << c.name;
    } else {
      EXPECT_EQ(p.deltaX, "") << c.name;
    }
    EXPECT_EQ(p.deltaY, "") << c.name;
    EXPECT_NEAR(p.x, 100 * xps::kXPSUnitToMM - 10, 1e-9) << c.name;
    EXPECT_NEAR(p.y, 200 * xps::kXPSUnitToMM - 20, 1e-9) << c.name;
  }
  // No glyphs: nothing at all.
  WalkGlyphsEvent empty;
  EXPECT_EQ(buildOFDTextPayload(&font, false, sc, 0, 0, tolvey::Matrix::Identity(), empty).text, "");
}

TEST(XPSText, OutlineCompleteness) {
  auto outline = [] {
    auto g = std::make_shared<tolvey::Geometry>();
    g->Figures.emplace_back();
    return g;
  };
  WalkGlyphsEvent ev = run("a b", {1, 3, 2}, {{0, 1}, {1, 2}, {2, 3}});
  ev.Outlines = {outline(), nullptr, outline()};
  EXPECT_TRUE(glyphOutlinesComplete(ev)) << "the space needs no outline";
  ev.Text = "axb";
  EXPECT_FALSE(glyphOutlinesComplete(ev)) << "a letter without outline";
  ev.Text = "   ";
  ev.Outlines = {nullptr, nullptr, nullptr};
  EXPECT_FALSE(glyphOutlinesComplete(ev)) << "no glyph outlined";
  ev.Text = "abc";
  ev.Outlines = {outline(), outline()};
  EXPECT_FALSE(glyphOutlinesComplete(ev)) << "fewer outlines than glyphs";
}

// A sink that keeps the objects and draws every brush black.
struct testSink : xpsSceneSink {
  std::vector<GraphicObject> objects;
  int rasterized = 0;
  platform::Error rasterizeElement(const Context&, const tolvey::ElementRef&, const tolvey::WalkState&,
                                   bool*) override {
    ++rasterized;
    return {};
  }
  platform::Result<xpsPaint> buildBrush(const Context&, const tolvey::Brush* brush, double opacity,
                                        const xps::RectMM&, const tolvey::WalkState&) override {
    xpsPaint p;
    if (brush != nullptr && opacity > 0) {
      p.color = FillColor{};
      p.color->Value = "0 0 0";
    }
    return p;
  }
  platform::Result<Ref<Clips>> buildClips(const Context&, const tolvey::WalkState&, const xps::RectMM&,
                                          bool*) override {
    return Ref<Clips>();
  }
  std::vector<Action> resolveActions(const Context&, const tolvey::WalkState&) override { return {}; }
  platform::Error emitFilledGeometry(const Context&, const tolvey::Geometry&, const tolvey::BrushRef&,
                                     const std::vector<Action>&, const tolvey::Matrix&, double,
                                     const tolvey::WalkState&, const tolvey::ElementRef&, bool* added,
                                     bool*) override {
    *added = true;
    GraphicObject g;
    g.Kind = ObjectKind::Path;
    objects.push_back(g);
    return {};
  }
  void addObject(GraphicObject obj) override { objects.push_back(std::move(obj)); }
};

TEST(XPSText, SimulationsSizeAndFill) {
  const xpsImportedFont font = letters();
  const Context ctx;
  xpsImporter imp;
  testSink sink;
  xpsGlyphConverter conv(imp, sink, 0);
  auto solid = std::make_shared<tolvey::Brush>();

  WalkGlyphsEvent ev = run("ab", {1, 2}, {{0, 1}, {1, 2}});
  ev.Fill = solid;
  ev.StyleSimulations = "BoldItalicSimulation";
  ASSERT_FALSE(conv.emitTextWithExactPositions(ctx, font, ev));
  ASSERT_EQ(sink.objects.size(), 1u);
  const TextObject& t = *sink.objects[0].TextObject;
  EXPECT_EQ(t.Weight, 700);
  EXPECT_TRUE(t.WeightSet);
  EXPECT_FALSE(t.Italic);
  EXPECT_EQ(t.CTM.text(), "1 0 -0.363970234266 1 0 0");
  EXPECT_EQ(t.Font, "9");
  EXPECT_NEAR(t.Size, 25.4, 1e-12);
  EXPECT_EQ(t.Fill, std::optional<bool>(true));
  EXPECT_EQ(imp.report.TextObjects, 1);

  ev.StyleSimulations = "";
  ev.IsSideways = true;
  ev.Fill = nullptr;  // invisible, searchable text
  ASSERT_FALSE(conv.emitTextWithExactPositions(ctx, font, ev));
  ASSERT_EQ(sink.objects.size(), 2u);
  EXPECT_EQ(sink.objects[1].TextObject->CTM.text(), "0 -1 1 0 0 0");
  EXPECT_EQ(sink.objects[1].TextObject->Fill, std::optional<bool>(false));
  EXPECT_EQ(sink.objects[1].TextObject->Weight, 0);

  ev.FontSize = 0;
  ASSERT_FALSE(conv.emitTextWithExactPositions(ctx, font, ev));
  EXPECT_EQ(sink.objects.size(), 2u) << "size 0 gives nothing";
}

// Bold simulation is drawn as a stroke only where a reader may not embolden
// the font itself, the font is not bold already and there is a fill.
TEST(XPSText, BoldSimulationStroke) {
  struct tc {
    const char* fontName;
    const char* familyName;
    bool fontBold, filled;
    const char* sim;
    bool stroke;
  };
  const tc cases[] = {
      {"Wingdings-Regular", "Wingdings", false, true, "BoldSimulation", true},
      {"", "Symbol", false, true, "BoldItalicSimulation", true},
      {"Wingdings-Regular", "Wingdings", true, true, "BoldSimulation", false},
      {"Wingdings-Regular", "Wingdings", false, false, "BoldSimulation", false},
      {"Wingdings-Regular", "Wingdings", false, true, "ItalicSimulation", false},
      {"Wingdings-Regular", "Wingdings", false, true, "boldsimulation", false},
      {"ArialMT", "Arial", false, true, "BoldSimulation", false},
  };
  auto solid = std::make_shared<tolvey::Brush>();
  for (const tc& c : cases) {
    SCOPED_TRACE(std::string(c.fontName) + "/" + c.familyName + " " + c.sim);
    xpsImportedFont font = letters();
    font.fontName = c.fontName;
    font.familyName = c.familyName;
    font.bold = c.fontBold;
    xpsImporter imp;
    testSink sink;
    xpsGlyphConverter conv(imp, sink, 0);
    WalkGlyphsEvent ev = run("ab", {1, 2}, {{0, 1}, {1, 2}});
    if (c.filled) ev.Fill = solid;
    ev.StyleSimulations = c.sim;
    ASSERT_FALSE(conv.emitTextWithExactPositions(Context(), font, ev));
    ASSERT_EQ(sink.objects.size(), 1u);
    const TextObject& t = *sink.objects[0].TextObject;
    EXPECT_EQ(t.Stroke, std::optional<bool>(c.stroke));
    if (!c.stroke) {
      EXPECT_FALSE(t.StrokeColor);
      EXPECT_FALSE(t.LineWidthSet);
      continue;
    }
    // 96 units = 1 inch: the stroke is 0.02 of 25.4 mm, in the fill's colour.
    EXPECT_NEAR(t.LineWidth, 0.508, 1e-12);
    EXPECT_TRUE(t.LineWidthSet);
    ASSERT_TRUE(t.StrokeColor);
    ASSERT_TRUE(t.FillColor);
    EXPECT_EQ(t.StrokeColor->Value, t.FillColor->Value);
    EXPECT_EQ(t.StrokeColor->Value, "0 0 0");
    EXPECT_EQ(t.Weight, 700);
  }
}

TEST(XPSText, BoundsUseFontMetrics) {
  const xpsImportedFont font = letters();
  WalkGlyphsEvent ev = run("a", {1}, {{0, 1}});
  const double s = 10;
  const xps::RectMM r = xpsGlyphsBoundsMM(&font, false, s, tolvey::Matrix::Identity(), ev);
  const double ox = 100 * xps::kXPSUnitToMM, oy = 200 * xps::kXPSUnitToMM, p = 0.3;
  EXPECT_NEAR(r.X, ox - p, 1e-9);
  EXPECT_NEAR(r.Y, oy - 8 - p, 1e-9);  // ascent 0.8 em
  EXPECT_NEAR(r.W, 5 + 2 * p, 1e-9);   // advance 0.5 em
  EXPECT_NEAR(r.H, 8 + 2 + 2 * p, 1e-9);
  // Without metrics: 0.9 em up, 0.25 em down, half an em wide.
  const xps::RectMM n = xpsGlyphsBoundsMM(nullptr, true, s, tolvey::Matrix::Identity(), ev);
  EXPECT_NEAR(n.W, 5 + 0.8 + 2 * p, 1e-9);
  EXPECT_NEAR(n.H, 9 + 2.5 + 0.8 + 2 * p, 1e-9);
}

}  // namespace
}  // namespace varnel

namespace varnel {
namespace {

bool haveTool(const char* name) { return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0; }

std::string readAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string run(const std::string& cmd) { return xpsimporttesting::commandOutput(cmd); }

// The text without white space: glyph runs split lines and words where a
// text extractor joins them, and the other way round.
std::string squeeze(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (!std::isspace(static_cast<unsigned char>(c))) out += c;
  }
  return out;
}

// The scene converter's part for the test: brushes by the real dispatch,
// no clips, no links, no raster.
struct corpusSink : xpsSceneSink {
  xpsImporter& imp;
  xpsColorSource src;
  std::vector<GraphicObject> objects;
  int rasterized = 0;
  std::vector<GraphicObject>* out = nullptr;
  explicit corpusSink(xpsImporter& i) : imp(i) {
    src.resolve = [this](const Context& ctx, const std::string& part, const tolvey::Color& c) {
      return imp.sceneSource()->ResolveColor(&ctx, part, c, nullptr);
    };
    src.profile = [this](const Context& ctx, const std::string& part, const std::string& profile) {
      return imp.sceneSource()->ColorProfileFrom(&ctx, part, profile);
    };
  }
  platform::Error rasterizeElement(const Context&, const tolvey::ElementRef&, const tolvey::WalkState&,
                                   bool*) override {
    ++rasterized;
    return {};
  }
  platform::Result<xpsPaint> buildBrush(const Context& ctx, const tolvey::Brush* brush, double opacity,
                                        const xps::RectMM& box, const tolvey::WalkState& state) override {
    const xpsBrushPlace place{box.X, box.Y, &state};
    return varnel::buildBrush(imp, src, ctx, brush, opacity, "", 1, &place);
  }
  platform::Result<Ref<Clips>> buildClips(const Context&, const tolvey::WalkState&, const xps::RectMM&,
                                          bool*) override {
    return Ref<Clips>();
  }
  std::vector<Action> resolveActions(const Context&, const tolvey::WalkState&) override { return {}; }
  platform::Error emitFilledGeometry(const Context&, const tolvey::Geometry&, const tolvey::BrushRef&,
                                     const std::vector<Action>&, const tolvey::Matrix&, double,
                                     const tolvey::WalkState&, const tolvey::ElementRef&, bool*, bool*) override {
    return platform::Error::New("no path conversion in this test");
  }
  void addObject(GraphicObject obj) override { objects.push_back(std::move(obj)); }
};

std::shared_ptr<Input> fileInput(const std::string& path) {
  struct holder : platform::ReaderAt {
    std::string d;
    platform::Result<size_t> ReadAt(std::span<uint8_t> b, int64_t off) const override {
      return platform::BytesReader(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(d.data()), d.size()))
          .ReadAt(b, off);
    }
    int64_t Size() const override { return static_cast<int64_t>(d.size()); }
  };
  auto h = std::make_shared<holder>();
  h->d = readAll(path);
  const int64_t n = h->Size();
  return std::make_shared<Input>(h, n);
}

TEST(XPSTextCorpus, ObfuscatedFontsAndTextAgainstMutool) {
  const std::string dir = VARNEL_SOURCE_DIR "/../shared/corpus/xps/SampleXPS/QualityLogicMinBar/";
  if (!fs::exists(dir + "mb07.xps")) GTEST_SKIP() << "corpus missing";
  if (!haveTool("mutool") || !haveTool("python3")) GTEST_SKIP() << "mutool or python3 missing";
  for (const char* name : {"mb07.xps", "mb09.xps"}) {
    SCOPED_TRACE(name);
    const std::string path = dir + name;
    auto s = newXPSImportWithConfig(Context(), fileInput(path), {}, "", ImportOptions{});
    ASSERT_TRUE(s.ok()) << s.error().Text();
    xpsImporter& imp = *(*s)->importerForTesting();
    const Context ctx;
    std::set<std::string> fontParts;
    int runs = 0;
    for (int64_t i = 0; i < imp.pageCount; ++i) {
      corpusSink sink(imp);
      xpsGlyphConverter conv(imp, sink, i);
      tolvey::SceneVisitor v;
      v.Glyphs = [&](const Context& c, const WalkGlyphsEvent& ev) {
        ++runs;
        fontParts.insert(ev.FontPart);
        return conv.onGlyphs(c, ev);
      };
      ASSERT_FALSE(tolvey::Walk(*imp.reader, &ctx, imp.globalPage(i), &v, nullptr));
      EXPECT_EQ(sink.rasterized, 0);
      editorValidation val{imp.editor.get()};
      ASSERT_FALSE(appendOwnedObjects(val, ctx, i, sink.objects));
    }
    EXPECT_EQ(imp.report.TextObjects, runs);
    EXPECT_EQ(imp.fontTable.fontByHash.size(), fontParts.size());

    platform::VectorWriter w;
    auto n = WriteTo(*imp.editor, &w);
    ASSERT_TRUE(n.ok()) << n.error().Text();
    const fs::path out = fs::temp_directory_path() / ("xpstext_" + std::to_string(::getpid()) + ".ofd");
    std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(w.buf.data()),
                                               static_cast<std::streamsize>(w.buf.size()));
    const std::string script = VARNEL_SOURCE_DIR "/varnel/xpsimport/testdata/ofd_text.py ";
    const std::string ours = run("python3 " + script + out.string());
    const std::string theirs = run("mutool draw -q -F txt -o - " + path + " 2>/dev/null");
    ASSERT_FALSE(squeeze(theirs).empty());
    EXPECT_EQ(squeeze(ours), squeeze(theirs));

    // Each font is embedded once, as a plain font program that the
    // OpenType sanitiser accepts.
    const std::string fonts = run("python3 " + script + out.string() + " --fonts");
    std::istringstream lines(fonts);
    std::string font;
    size_t count = 0;
    const fs::path tmp = fs::temp_directory_path() / ("xpstext_font_" + std::to_string(::getpid()));
    while (std::getline(lines, font)) {
      ++count;
      if (!haveTool("ots-sanitize")) continue;
      const std::string extract = "python3 -c \"import sys,zipfile;open(sys.argv[2],'wb').write(zipfile.ZipFile(sys.argv[1]).read(sys.argv[3]))\" " +
                                  out.string() + " " + tmp.string() + " " + font;
      ASSERT_EQ(std::system(extract.c_str()), 0);
      EXPECT_EQ(std::system(("ots-sanitize " + tmp.string() + " >/dev/null 2>&1").c_str()), 0) << font;
    }
    EXPECT_EQ(count, fontParts.size());
    fs::remove(tmp);
    if (!getenv("KEEP")) fs::remove(out);
  }
}

}  // namespace
}  // namespace varnel

namespace varnel {
namespace {

TEST(XPSImage, PNGcICPScan) {
  auto chunk = [](const std::string& type, const std::string& body) {
    std::string c;
    const uint32_t n = static_cast<uint32_t>(body.size());
    c += static_cast<char>(n >> 24), c += static_cast<char>(n >> 16), c += static_cast<char>(n >> 8), c += static_cast<char>(n);
    return c + type + body + "CRC!";
  };
  const std::string sig("\x89PNG\r\n\x1a\n", 8);
  const std::string ihdr = chunk("IHDR", std::string(13, '\0'));
  EXPECT_TRUE(pngHasCICP(sig + ihdr + chunk("cICP", "\x01\x0d\x00\x01") + chunk("IDAT", "x")));
  EXPECT_FALSE(pngHasCICP(sig + ihdr + chunk("IDAT", "x") + chunk("cICP", "\x01\x0d\x00\x01")));
  EXPECT_FALSE(pngHasCICP(sig + ihdr));
  EXPECT_FALSE(pngHasCICP(sig + "\xff\xff\xff\xf0tEXt" + std::string(20, 'a'))) << "a length past the end";
  EXPECT_FALSE(pngHasCICP(sig.substr(0, 6)));
}

TEST(XPSImage, EncodeChoosesJPEGOnlyForOpaqueInMode2) {
  platform::image::NRGBA img(platform::image::Rect(0, 0, 4, 4));
  auto set = [&](int x, int y, std::array<uint8_t, 4> p) {
    std::copy(p.begin(), p.end(), img.Pix.begin() + img.PixOffset(x, y));
  };
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) set(x, y, {uint8_t(x * 60), uint8_t(y * 60), 9, 255});
  CompressionOptions mode2;
  mode2.Mode = 2;
  const Context ctx;
  auto jpeg = encodeXPSImportedImageContext(ctx, img, mode2);
  ASSERT_TRUE(jpeg.ok());
  EXPECT_EQ(jpeg->substr(0, 2), "\xFF\xD8");
  auto png = encodeXPSImportedImageContext(ctx, img, CompressionOptions{});
  ASSERT_TRUE(png.ok());
  EXPECT_EQ(png->substr(1, 3), "PNG") << "mode 0 keeps PNG";
  set(1, 1, {0, 0, 0, 128});
  auto alpha = encodeXPSImportedImageContext(ctx, img, mode2);
  ASSERT_TRUE(alpha.ok());
  EXPECT_EQ(alpha->substr(1, 3), "PNG") << "transparency needs PNG";
}

// Walks every image event of a package into OFD image objects.
struct imageRun {
  std::unique_ptr<xpsImport> session;
  platform::Error err;
  int events = 0, rasterized = 0;
};
imageRun walkImages(const std::string& path, ImportOptions o = {}) {
  imageRun r;
  auto s = newXPSImportWithConfig(Context(), fileInput(path), {}, "", std::move(o));
  if (!s.ok()) {
    r.err = s.error();
    return r;
  }
  r.session = std::move(s).value();
  xpsImporter& imp = *r.session->importerForTesting();
  const Context ctx;
  for (int64_t i = 0; i < imp.pageCount && !r.err; ++i) {
    corpusSink sink(imp);
    xpsImageConverter conv(imp, sink, i);
    tolvey::SceneVisitor v;
    v.Image = [&](const Context& c, const tolvey::WalkImageEvent& ev) {
      ++r.events;
      return conv.onImage(c, ev);
    };
    r.err = tolvey::Walk(*imp.reader, &ctx, imp.globalPage(i), &v, nullptr);
    r.rasterized += sink.rasterized;
    editorValidation val{imp.editor.get()};
    if (!r.err) r.err = appendOwnedObjects(val, ctx, i, sink.objects);
  }
  return r;
}

TEST(XPSImageCorpus, JPEGKeptTIFFReencodedCorruptWarned) {
  const std::string dir = VARNEL_SOURCE_DIR "/../shared/corpus/xps/SampleXPS/";
  if (!fs::exists(dir + "QualityLogicMinBar/mb09.xps")) GTEST_SKIP() << "corpus missing";
  if (!haveTool("python3")) GTEST_SKIP() << "python3 missing";
  {
    const std::string path = dir + "QualityLogicMinBar/mb09.xps";
    imageRun r = walkImages(path);
    ASSERT_FALSE(r.err) << r.err.Text();
    xpsImporter& imp = *r.session->importerForTesting();
    ASSERT_GT(r.events, 0);
    EXPECT_EQ(imp.report.ImageObjects, r.events);
    platform::VectorWriter w;
    auto n = WriteTo(*imp.editor, &w);
    ASSERT_TRUE(n.ok()) << n.error().Text();
    const fs::path out = fs::temp_directory_path() / ("xpsimage_" + std::to_string(::getpid()) + ".ofd");
    std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(w.buf.data()),
                                               static_cast<std::streamsize>(w.buf.size()));
    // Every image file of the OFD is one of the package's JPEG parts, byte
    // for byte.
    const std::string check =
        "python3 -c \"import sys,zipfile,hashlib\n"
        "x=zipfile.ZipFile(sys.argv[1]);o=zipfile.ZipFile(sys.argv[2])\n"
        "want={hashlib.sha256(x.read(n)).hexdigest() for n in x.namelist() if n.upper().endswith('.JPG')}\n"
        "imgs=[n for n in o.namelist() if not n.endswith('.xml') and '/Fonts/' not in n]\n"
        "assert imgs, 'no images'\n"
        "for n in imgs: assert hashlib.sha256(o.read(n)).hexdigest() in want, n\n"
        "\" " + path + " " + out.string();
    EXPECT_EQ(std::system(check.c_str()), 0);
    fs::remove(out);
  }
  {
    // A TIFF part has no OFD form: it is decoded and stored as PNG.
    imageRun r = walkImages(dir + "QualityLogicMinBar/mb01.xps");
    ASSERT_FALSE(r.err) << r.err.Text();
    xpsImporter& imp = *r.session->importerForTesting();
    ASSERT_EQ(imp.images.size(), 1u);
    EXPECT_GT(imp.report.ImageObjects, 0);
  }
  const std::string corrupt = dir + "ConformanceViolations/XPS/M2.18a.xps";
  if (!fs::exists(corrupt)) return;
  {
    imageRun r = walkImages(corrupt);
    ASSERT_FALSE(r.err) << r.err.Text();
    bool warned = false;
    for (const Diagnostic& d : r.session->importerForTesting()->report.Warnings) {
      if (d.Element == "ImageBrush" && !d.Part.empty() && d.Page == 1) warned = true;
    }
    EXPECT_TRUE(warned);
    EXPECT_GT(r.rasterized, 0);
  }
  {
    ImportOptions o;
    o.Strict = true;
    imageRun r = walkImages(corrupt, o);
    ASSERT_TRUE(r.err);
    EXPECT_NE(r.err.Text().find("decode XPS image /"), std::string::npos) << r.err.Text();
  }
}

}  // namespace
}  // namespace varnel

namespace varnel {
namespace {

// The whole conversion: the OFD's text is mutool's, for XPS and OpenXPS.
TEST(XPSTextCorpus, ConvertKeepsTheText) {
  const std::string root = VARNEL_SOURCE_DIR "/../shared/corpus/xps/";
  if (!haveTool("mutool") || !haveTool("python3")) GTEST_SKIP() << "mutool or python3 missing";
  int seen = 0;
  for (const char* rel : {"SampleOpenXPS/QualityLogicMinBar_oxps/mb09.oxps"}) {
    const std::string path = root + rel;
    if (!fs::exists(path)) continue;
    ++seen;
    SCOPED_TRACE(rel);
    platform::VectorWriter w;
    ConvertReport report;
    ConvertOptions o;
    o.OutputFormat = "ofd";
    platform::Error e = Convert(Context(), fileInput(path), &w, o, &report);
    ASSERT_FALSE(e) << e.Text();
    const fs::path out = fs::temp_directory_path() / ("xpsconvert_" + std::to_string(::getpid()) + ".ofd");
    std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(w.buf.data()),
                                               static_cast<std::streamsize>(w.buf.size()));
    const std::string ours = run("python3 " VARNEL_SOURCE_DIR "/varnel/xpsimport/testdata/ofd_text.py " + out.string());
    const std::string theirs = run("mutool draw -q -F txt -o - " + path + " 2>/dev/null");
    ASSERT_FALSE(squeeze(theirs).empty());
    EXPECT_EQ(squeeze(ours), squeeze(theirs));
    fs::remove(out);
  }
  if (seen == 0) GTEST_SKIP() << "corpus missing";
}

}  // namespace
}  // namespace varnel
