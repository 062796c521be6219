#include "tolvey/font/source/source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <deque>
#include <thread>

#include "tolvey/font/testing/font_testing.h"
#include "tolvey/geometry/bounds.h"

namespace tolvey {
namespace {

using namespace font_testing;

// Sources are views of their bytes: every font of a test stays alive.
std::shared_ptr<fontSource> sourceOf(Bytes bytes, WarningFunc warning = {}) {
  static std::deque<Bytes> kept;
  const Bytes& data = kept.emplace_back(std::move(bytes));
  auto face = parseFontFace(data, 0);
  EXPECT_TRUE(face.ok()) << face.error().Text();
  auto s = fontSource::newFontSourceWithWarning(*face, "/Resources/Font.ttf", std::move(warning));
  EXPECT_TRUE(s.ok()) << s.error().Text();
  return s.ok() ? *s : nullptr;
}

Bytes square(int x0, int y0, int x1, int y1) {
  return glyfSimple({{{x0, y0, true}, {x1, y0, true}, {x1, y1, true}, {x0, y1, true}}});
}

TEST(FontSource, OutlinesAndDesignBoxes) {
  auto s = sourceOf(trueTypeFontBytes({Bytes{}, square(50, -10, 550, 700)}, {{500, 0}, {600, 40}}));
  ASSERT_TRUE(s);
  // Glyph 1: box (40, -10, 500, 710); the outline moves by -10 in x so that
  // its left edge sits at the side bearing.
  auto box = s->glyphDesignBox(1);
  ASSERT_TRUE(box.ok()) << box.error().Text();
  EXPECT_TRUE(box->has);
  EXPECT_EQ(box->box, (Rect{40, -10, 500, 710}));
  EXPECT_EQ(*s->glyphYMax(1), 700);
  auto outline = s->glyphOutlineCached(1);
  ASSERT_TRUE(outline.ok());
  EXPECT_EQ((*outline)->FillRule, GeometryFillRule::FillNonZero);
  EXPECT_EQ((*outline)->Figures[0].StartPoint, (Point{40, -10}));
  EXPECT_EQ(s->glyphOutlineCached(1)->get(), outline->get()) << "a cache hit is the same record";
  // The empty glyph 0: no box, top 0, an empty outline that bold returns unchanged.
  EXPECT_FALSE(s->glyphDesignBox(0)->has);
  EXPECT_EQ(*s->glyphYMax(0), 0);
  auto empty = s->glyphBoldOutlineCached(nullptr, 0, {}, false, 10, 4);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE((*empty)->Figures.empty());
  // Index equal to the glyph count.
  EXPECT_EQ(s->glyphOutlineCached(2).error().Text(), "invalid document: font glyph index 2");
  EXPECT_EQ(s->glyphDesignBox(2).error().Text(), "invalid document: font glyph index 2");
  // The owned copy is equal but separate.
  auto copy = s->glyphOutline(1);
  ASSERT_TRUE(copy.ok());
  EXPECT_EQ(copy->Figures, (*outline)->Figures);
}

TEST(FontSource, OutlineTableChoice) {
  std::map<std::string, Bytes> base = {{"head", headTable()},
                                       {"maxp", maxpTable(2, false)},
                                       {"hhea", hheaTable(800, -200, 2)},
                                       {"hmtx", hmtxTable({{500, 0}, {500, 0}}, 2)}};
  struct Case {
    const char* name;
    std::vector<std::string> tables;
    uint32_t version;
    const char* error;
  } cases[] = {
      {"CFF2 only", {"CFF2"}, 0x4F54544F, "unsupported feature: CFF2 font outline"},
      {"OTTO without CFF", {}, 0x4F54544F, "invalid document: missing font table \"CFF \""},
      {"bitmap only", {"EBLC", "EBDT"}, 0x00010000, "unsupported feature: bitmap-only font has no scalable outline"},
      {"colour bitmaps", {"CBDT", "CBLC"}, 0x00010000,
       "unsupported feature: CBDT/CBLC bitmap font has no scalable outline"},
      {"sbix", {"sbix"}, 0x00010000, "unsupported feature: sbix bitmap font has no scalable outline"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = base;
    for (const auto& tag : c.tables) t[tag] = Bytes(8, 0);
    t["cmap"] = cmapTable({{3, 1, cmapFormat4({{0x41, 0x41, int16_t(1 - 0x41), {}}})}});
    auto s = sourceOf(buildSfnt(t, c.version));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->glyphOutlineCached(1).error().Text(), c.error);
    EXPECT_EQ(s->glyphDesignBox(1).error().Text(), c.error);
    EXPECT_EQ(*s->glyphIndex(0x41), 1) << "glyph indices still resolve";
  }

  // A CFF font painted with PaintType 2.
  CffFixture cff;
  cff.charstrings = {{14}, {14}};
  cff.topExtra = {141, 12, 5};  // PaintType 2
  auto t = base;
  t["CFF "] = buildCff(cff);
  auto painted = sourceOf(buildSfnt(t, 0x4F54544F));
  EXPECT_EQ(painted->glyphOutlineCached(1).error().Text(), "unsupported feature: CFF PaintType 2 outline painting");
  // Three charstrings for two glyphs.
  cff.topExtra = {};
  cff.charstrings = {{14}, {14}, {14}};
  t["CFF "] = buildCff(cff);
  auto counted = sourceOf(buildSfnt(t, 0x4F54544F));
  EXPECT_EQ(counted->glyphOutlineCached(1).error().Text(), "invalid document: CFF CharStrings count does not match maxp");
}

TEST(FontSource, OutlineCacheEvictsByInsertion) {
  fontOutlineCache cache;
  auto g = std::make_shared<const Geometry>();
  for (int i = 0; i < 4096; ++i) cache.put(uint16_t(i), g);
  ASSERT_TRUE(cache.get(0));
  cache.put(4096, g);
  EXPECT_FALSE(cache.get(0)) << "the oldest goes although it was just looked up";
  EXPECT_TRUE(cache.get(1));
  EXPECT_EQ(cache.sizeForTesting(), 4096u);
  // An entry over 8 MiB is never stored; bytes evict as well as counts.
  Geometry big;
  big.Figures.resize(1);
  big.Figures[0].Segments.resize(8388608 / 80 + 1);
  cache.put(5000, std::make_shared<const Geometry>(big));
  EXPECT_FALSE(cache.get(5000));
  Geometry half = big;
  half.Figures[0].Segments.resize(8388608 / 80 / 2);
  cache.put(5001, std::make_shared<const Geometry>(half));
  cache.put(5002, std::make_shared<const Geometry>(half));
  EXPECT_FALSE(cache.get(5001));
  EXPECT_TRUE(cache.get(5002));
}

TEST(FontSource, BoldOutlines) {
  auto s = sourceOf(trueTypeFontBytes({Bytes{}, square(0, 0, 100, 100)}, {{500, 0}, {600, 0}}));
  // The rasteriser's bold simulation grows the square by the strength.
  setFontBoldSimulationForTesting({});
  auto real = s->glyphBoldOutlineCached(nullptr, 1, {}, false, 10, 4);
  ASSERT_TRUE(real.ok()) << real.error().Text();
  auto box = Bounds(real->get());
  ASSERT_TRUE(box.ok());
  EXPECT_NEAR(box->X, -10, 0.5);
  EXPECT_NEAR(box->Width, 120, 1);
  EXPECT_NEAR(box->Height, 120, 1);
  s = sourceOf(trueTypeFontBytes({Bytes{}, square(0, 0, 100, 100)}, {{500, 0}, {600, 0}}));

  // A stand-in for the rasteriser: the outline's box grown by the strength,
  // refused when the edge budget is below 4 or the strength is negative.
  int calls = 0;
  setFontBoldSimulationForTesting([&](fontBoldRequest& r) -> platform::Result<std::vector<geometryEdge>> {
    ++calls;
    if (r.strength < 0) return platform::Errorf("%w: test bold geometry", ErrInvalidDocument());
    if (r.edges < 4) return platform::Errorf("%w: test bold edges", ErrResourceLimitExceeded());
    r.edges -= 4;
    double a = -r.strength, b = 100 + r.strength;
    return std::vector<geometryEdge>{{{a, a}, {b, a}}, {{b, a}, {b, b}}, {{b, b}, {a, b}}, {{a, b}, {a, a}}};
  });
  int64_t edges = 3;
  auto starved = s->glyphBoldOutlineCached(nullptr, 1, {&edges, nullptr, nullptr}, false, 10, 4);
  EXPECT_TRUE(platform::Is(starved.error(), ErrResourceLimitExceeded()));
  edges = 100;
  auto fed = s->glyphBoldOutlineCached(nullptr, 1, {&edges, nullptr, nullptr}, false, 10, 4);
  ASSERT_TRUE(fed.ok()) << fed.error().Text();
  EXPECT_EQ(edges, 96);
  EXPECT_EQ((*fed)->FillRule, GeometryFillRule::FillNonZero);
  ASSERT_EQ((*fed)->Figures.size(), 1u);
  EXPECT_EQ(calls, 2) << "the budget failure was not cached";
  EXPECT_EQ(s->glyphBoldOutlineCached(nullptr, 1, {}, false, 10, 4)->get(), fed->get());
  EXPECT_EQ(calls, 2);
  // A malformed result is cached with its error.
  EXPECT_EQ(s->glyphBoldOutlineCached(nullptr, 1, {}, false, -1, 4).error().Text(),
            "invalid document: test bold geometry");
  EXPECT_EQ(s->glyphBoldOutlineCached(nullptr, 1, {}, false, -1, 4).error().Text(),
            "invalid document: test bold geometry");
  EXPECT_EQ(calls, 3);
  // Keys compare bit patterns: the next double up is another key.
  ASSERT_TRUE(s->glyphBoldOutlineCached(nullptr, 1, {}, false, std::nextafter(10.0, 11.0), 4).ok());
  EXPECT_EQ(calls, 4);
  setFontBoldSimulationForTesting({});
}

TEST(FontSource, DeferredCmapWarnings) {
  Bytes cmap = cmapTable({{3, 1, cmapFormat4({{0x41, 0x41, int16_t(1 - 0x41), {}}}, 3)}});
  std::vector<Diagnostic> got;
  auto s = sourceOf(trueTypeFontBytes({Bytes{}, square(0, 0, 1, 1)}, {{1, 0}, {1, 0}}, {{"cmap", cmap}}),
                    [&](const Diagnostic& d) { got.push_back(d); });
  s->setLenientCmap(true, true);
  EXPECT_EQ(*s->glyphIndex(0x41), 1);
  EXPECT_TRUE(got.empty());
  s->flushCmapWarnings();
  s->flushCmapWarnings();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Message, "OpenType cmap subtable platform 3 encoding 1 has non-zero language 3");
  EXPECT_EQ(got[0].Part, "/Resources/Font.ttf");
}

// Eight threads asking one source for the same glyphs (outlines, bold
// outlines, design boxes, character map, bitmap strikes) give the same
// answers (run under ThreadSanitizer in the TSan build).
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST(FontSource, EightThreadsAgree) {
  setFontBoldSimulationForTesting({});
  for (const char* name : {"truetype/dejavu/DejaVuSans.ttf", "opentype/urw-base35/NimbusRoman-Regular.otf"}) {
    SCOPED_TRACE(name);
    std::string path = debianFont(name);
    if (path.empty()) GTEST_SKIP() << name << " missing";
    auto s = sourceOf(*readFile(path));
    ASSERT_TRUE(s);
    uint32_t n = std::min<uint32_t>(s->metrics().numGlyphs, 600);
    const double upem = s->metrics().unitsPerEm;
    std::vector<std::vector<std::string>> results(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        for (uint32_t k = 0; k < n; ++k) {
          uint16_t g = uint16_t((k * 7 + t * 13) % n);
          std::string r = std::to_string(g) + ":";
          auto o = s->glyphOutlineCached(g);
          if (o.ok()) {
            for (const auto& f : (*o)->Figures) r += std::to_string(f.Segments.size()) + "," + std::to_string(f.StartPoint.X) + ";";
          } else {
            r += o.error().Text();
          }
          auto box = s->glyphDesignBox(g);
          r += box.ok() ? (box->has ? std::to_string(box->box.Height) : "none") : box.error().Text();
          auto idx = s->glyphIndex(int32_t(0x20 + g));
          r += "|" + (idx.ok() ? std::to_string(*idx) : idx.error().Text());
          if (g % 37 == 0) {
            auto bold = s->glyphBoldOutlineCached(nullptr, g, {}, true, upem / 100, std::max(0.25, upem / 256));
            r += "|bold ";
            if (bold.ok()) {
              for (const auto& f : (*bold)->Figures)
                r += std::to_string(f.Segments.size()) + "," + std::to_string(f.StartPoint.X) + ";";
            } else {
              r += bold.error().Text();
            }
          }
          results[t].push_back(r);
        }
      });
    }
    for (auto& th : threads) th.join();
    for (int t = 1; t < 8; ++t) EXPECT_EQ(sorted(results[t]), sorted(results[0]));
  }

  // Bitmap strikes of wqy-zenhei face 2: loaded once, selected and read by
  // eight threads at once.
  std::string path = debianFont("truetype/wqy/wqy-zenhei.ttc");
  if (path.empty()) GTEST_SKIP() << "fonts-wqy-zenhei missing";
  static Bytes data = *readFile(path);
  auto face = parseFontFace(data, 2);
  ASSERT_TRUE(face.ok());
  auto source = fontSource::newFontSourceWithWarning(*face, "/wqy.ttc", {});
  ASSERT_TRUE(source.ok());
  const fontSource& s = **source;
  std::vector<std::vector<std::string>> results(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int ppem = 10; ppem <= 18; ++ppem) {
        auto sel = s.selectBitmapStrikeWithWork(ppem, ppem, false, {});
        std::string r = std::to_string(ppem) + ":";
        if (!sel.ok()) r += sel.error().Text();
        else if (!*sel) r += "none";
        else r += std::to_string((*sel)->strike) + "," + std::to_string((*sel)->scaleX);
        results[t].push_back(r);
      }
      for (int k = 0; k < 42; ++k) {
        const uint16_t g = uint16_t((k + 5 * t) % 42 * 97);
        auto top = s.bitmapGlyphYMax(g);
        results[t].push_back(std::to_string(g) + ":" + (top.ok() ? std::to_string(*top) : top.error().Text()));
      }
    });
  }
  for (auto& th : threads) th.join();
  ASSERT_NE(s.bitmaps(), nullptr);
  EXPECT_EQ(s.bitmaps()->strikes.size(), 5u);
  for (int t = 1; t < 8; ++t) EXPECT_EQ(sorted(results[t]), sorted(results[0]));
}

}  // namespace
}  // namespace tolvey
