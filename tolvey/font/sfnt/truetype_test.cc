#include "tolvey/font/sfnt/truetype.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "tolvey/font/testing/font_testing.h"
#include "tolvey/font/testing/oracle.h"

namespace tolvey {
namespace {

using namespace font_testing;

struct Pt {
  int x, y;
  bool on;
};

Bytes simpleGlyph(const std::vector<std::vector<Pt>>& contours) {
  Bytes b;
  put16(b, uint16_t(contours.size()));
  int xMin = 0, yMin = 0, xMax = 0, yMax = 0;
  bool first = true;
  for (const auto& c : contours)
    for (const Pt& p : c) {
      if (first) xMin = xMax = p.x, yMin = yMax = p.y, first = false;
      xMin = std::min(xMin, p.x), xMax = std::max(xMax, p.x), yMin = std::min(yMin, p.y), yMax = std::max(yMax, p.y);
    }
  put16(b, uint16_t(xMin));
  put16(b, uint16_t(yMin));
  put16(b, uint16_t(xMax));
  put16(b, uint16_t(yMax));
  int n = 0;
  for (const auto& c : contours) put16(b, uint16_t((n += int(c.size())) - 1));
  put16(b, 0);  // no instructions
  for (const auto& c : contours)
    for (const Pt& p : c) put8(b, p.on ? 1 : 0);
  int px = 0, py = 0;
  for (const auto& c : contours)
    for (const Pt& p : c) put16(b, uint16_t(p.x - px)), px = p.x;
  for (const auto& c : contours)
    for (const Pt& p : c) put16(b, uint16_t(p.y - py)), py = p.y;
  return b;
}

struct Comp {
  Comp(uint16_t g, int x, int y, uint16_t f = 0x0002 | 0x0001, std::vector<int16_t> s = {})
      : glyph(g), a1(x), a2(y), flags(f), scale(std::move(s)) {}
  uint16_t glyph;
  int a1, a2;
  uint16_t flags;               // default: XY offsets as words
  std::vector<int16_t> scale;   // F2Dot14 values
};

Bytes compositeGlyph(const std::vector<Comp>& comps, int box = 0) {
  Bytes b;
  put16(b, 0xFFFF);
  for (int i = 0; i < 4; ++i) put16(b, uint16_t(i < 2 ? -box : box));
  for (size_t i = 0; i < comps.size(); ++i) {
    const Comp& c = comps[i];
    uint16_t flags = c.flags | (i + 1 < comps.size() ? 0x0020 : 0);
    put16(b, flags);
    put16(b, c.glyph);
    if (flags & 1) {
      put16(b, uint16_t(c.a1));
      put16(b, uint16_t(c.a2));
    } else {
      put8(b, uint8_t(c.a1));
      put8(b, uint8_t(c.a2));
    }
    for (int16_t s : c.scale) put16(b, uint16_t(s));
  }
  return b;
}

// A font of the given glyph records (long loca), advances 600 and bearings
// equal to each glyph's xMin.
Bytes fontOf(const std::vector<Bytes>& glyphs) {
  Bytes glyf, loca;
  std::vector<std::pair<uint16_t, int16_t>> m;
  for (const Bytes& g : glyphs) {
    put32(loca, uint32_t(glyf.size()));
    glyf.insert(glyf.end(), g.begin(), g.end());
    m.push_back({600, g.size() >= 4 ? int16_t(fontU16(g.data() + 2)) : int16_t(0)});
  }
  put32(loca, uint32_t(glyf.size()));
  return buildSfnt({{"head", headTable(1000, 1)},
                    {"maxp", maxpTable(uint16_t(glyphs.size()))},
                    {"hhea", hheaTable(800, -200, uint16_t(glyphs.size()))},
                    {"hmtx", hmtxTable(m, glyphs.size())},
                    {"loca", loca},
                    {"glyf", glyf}});
}

struct Loaded {
  Bytes data;
  fontFace face;
  trueTypeFont font;
};

std::unique_ptr<Loaded> open(Bytes data) {
  auto l = std::make_unique<Loaded>();
  l->data = std::move(data);
  auto face = parseFontFace(l->data, 0);
  EXPECT_TRUE(face.ok()) << face.error().Text();
  l->face = *face;
  auto font = parseTrueType(l->face);
  EXPECT_TRUE(font.ok()) << font.error().Text();
  if (font.ok()) l->font = *font;
  return l;
}

TEST(TrueType, OpeningRefusals) {
  Bytes g = simpleGlyph({{{0, 0, true}}});
  Bytes base = fontOf({g});
  auto tablesWith = [&](auto edit) {
    std::map<std::string, Bytes> t{{"head", headTable(1000, 1)}, {"maxp", maxpTable(1)},
                                   {"hhea", hheaTable(800, -200, 1)}, {"hmtx", hmtxTable({{600, 0}}, 1)},
                                   {"loca", {0, 0, 0, 0, 0, 0, 0, 20}}, {"glyf", Bytes(20, 0)}};
    edit(t);
    return buildSfnt(t);
  };
  struct Case {
    const char* name;
    Bytes font;
    const char* error;
  };
  const Case cases[] = {
      {"maxp 0.5", tablesWith([](auto& t) { t["maxp"] = maxpTable(1, false); }),
       "unsupported feature: TrueType maxp version"},
      {"glyphDataFormat", tablesWith([](auto& t) { set16(t["head"], 52, 1); }),
       "unsupported feature: TrueType glyphDataFormat"},
      {"indexToLocFormat", tablesWith([](auto& t) { set16(t["head"], 50, 2); }),
       "invalid document: TrueType indexToLocFormat"},
      {"loca past glyf", tablesWith([](auto& t) { set32(t["loca"], 4, 24); }),
       "invalid document: invalid loca offset at index 1"},
      {"short loca", tablesWith([](auto& t) { t["loca"].resize(7); }), "invalid document: truncated loca table"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto face = parseFontFace(c.font, 0);
    ASSERT_TRUE(face.ok());
    auto f = parseTrueType(*face);
    ASSERT_FALSE(f.ok());
    EXPECT_EQ(f.error().Text(), c.error);
  }
  Bytes cff = base;
  set32(cff, 0, 0x4F54544F);
  EXPECT_EQ(parseTrueType(*parseFontFace(cff, 0)).error().Text(),
            "invalid document: TrueType outlines require a TrueType face");

  // Short offsets are doubled: 0, 5, 5, 3 gives glyph 0 as bytes 0..10,
  // glyph 1 empty, and a decrease at index 3.
  std::map<std::string, Bytes> t{{"head", headTable(1000, 0)}, {"maxp", maxpTable(3)},
                                 {"hhea", hheaTable(800, -200, 1)}, {"hmtx", hmtxTable({{6, 0}, {0, 0}, {0, 0}}, 1)},
                                 {"loca", {0, 0, 0, 5, 0, 5, 0, 3}}, {"glyf", Bytes(12, 0)}};
  Bytes shortLoca = buildSfnt(t);
  EXPECT_EQ(parseTrueType(*parseFontFace(shortLoca, 0)).error().Text(), "invalid document: invalid loca offset at index 3");
  t["loca"] = {0, 0, 0, 5, 0, 5, 0, 6};
  Bytes ok = buildSfnt(t);
  auto face = parseFontFace(ok, 0);
  auto f = parseTrueType(*face);
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f->locations, (std::vector<uint32_t>{0, 10, 10, 12}));
}

TEST(TrueType, ContoursToGeometry) {
  using K = fontSegmentKind;
  // On-curve triangle; all off-curve square; off-curve first with on-curve last.
  auto l = open(fontOf({simpleGlyph({{{0, 0, true}, {100, 0, true}, {100, 100, true}},
                                     {{0, 0, false}, {100, 0, false}, {100, 100, false}, {0, 100, false}},
                                     {{10, 0, false}, {20, 20, true}, {0, 20, true}}}),
                        Bytes{}}));
  auto g = l->font.glyphOutline(0);
  ASSERT_TRUE(g.ok()) << g.error().Text();
  ASSERT_EQ(g->geometry.Figures.size(), 3u);
  const fontFigure& tri = g->geometry.Figures[0];
  EXPECT_EQ(tri.StartPoint, (fontPoint{0, 0}));
  EXPECT_EQ(tri.Segments, (std::vector<fontSegment>{{K::Line, {100, 0}, {}, {}, true}, {K::Line, {100, 100}, {}, {}, true}}));
  EXPECT_TRUE(tri.IsClosed && tri.IsFilled);
  const fontFigure& sq = g->geometry.Figures[1];
  EXPECT_EQ(sq.StartPoint, (fontPoint{0, 50}));
  std::vector<fontPoint> ends;
  for (const auto& s : sq.Segments) {
    EXPECT_EQ(s.Kind, K::Quadratic);
    ends.push_back(s.Point);
  }
  EXPECT_EQ(ends, (std::vector<fontPoint>{{50, 0}, {100, 50}, {50, 100}, {0, 50}}));
  const fontFigure& third = g->geometry.Figures[2];
  EXPECT_EQ(third.StartPoint, (fontPoint{0, 20}));
  EXPECT_EQ(third.Segments, (std::vector<fontSegment>{{K::Quadratic, {20, 20}, {10, 0}, {}, true}}));

  // An empty glyph: no figures, zero bounds.
  auto e = l->font.glyphOutline(1);
  ASSERT_TRUE(e.ok());
  EXPECT_TRUE(e->geometry.Figures.empty());
  EXPECT_EQ(e->bounds, fontRect{});
  EXPECT_EQ(l->font.glyphOutline(2).error().Text(), "invalid document: TrueType glyph index 2");

  // One-point contours, on and off the curve.
  std::vector<trueTypePoint> pts{{{5, 5}, true}, {{7, 7}, false}};
  fontOutline one = trueTypeGeometryWithStep(pts, {0, 1});
  EXPECT_TRUE(one.Figures[0].Segments.empty());
  EXPECT_EQ(one.Figures[1].Segments, (std::vector<fontSegment>{{K::Quadratic, {7, 7}, {7, 7}, {}, true}}));
}

TEST(TrueType, SimpleGlyphFaults) {
  Bytes twoContours = simpleGlyph({{{0, 0, true}}, {{1, 1, true}}});
  auto ok = open(fontOf({twoContours}));
  auto g = ok->font.glyphOutline(0);
  ASSERT_TRUE(g.ok());
  EXPECT_EQ(g->endPoints, (std::vector<int>{0, 1}));

  Bytes repeated = twoContours;
  set16(repeated, 12, 0);  // end points 0, 0
  Bytes inverted = twoContours;
  set16(inverted, 6, 0xFFFF);  // xMax -1 < xMin 0
  Bytes cut = twoContours;
  cut.resize(17);  // inside the flags (header 10, ends 4, instruction length 2, first flag)
  Bytes cutY = twoContours;
  cutY.resize(25);  // inside the last y coordinate, which starts at byte 24
  Bytes repeatFlags = simpleGlyph({{{0, 0, true}, {1, 1, true}}});
  repeatFlags[14] = 0x09;  // repeat the first flag ...
  repeatFlags[15] = 2;     // ... two more times: three points for two
  struct Case {
    const char* name;
    Bytes glyph;
    const char* error;
  };
  const Case cases[] = {
      {"non-increasing", repeated, "TrueType glyph 0: invalid document: non-increasing contour endpoints"},
      {"inverted", inverted, "invalid document: inverted glyf bounds for glyph 0"},
      {"cut flags", cut, "TrueType glyph 0: invalid document: truncated glyf data at byte 17"},
      {"cut coordinates", cutY, "TrueType glyph 0: invalid document: truncated glyf data at byte 24"},
      {"repeat past points", repeatFlags, "TrueType glyph 0: invalid document: repeated flags exceed point count"},
      {"short header", Bytes(8, 0), "invalid document: truncated glyf data at byte 8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto l = open(fontOf({c.glyph}));
    auto r = l->font.glyphOutline(0);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), c.error);
  }
}

TEST(TrueType, Composites) {
  Bytes square = simpleGlyph({{{0, 0, true}, {10, 0, true}, {10, 10, true}, {0, 10, true}}});
  struct Case {
    const char* name;
    std::vector<Bytes> glyphs;
    const char* error;
    fontPoint firstPoint;  // of glyph 0's last component when it loads
  };
  std::vector<Case> cases = {
      {"cycle", {compositeGlyph({{1, 0, 0}}), compositeGlyph({{0, 0, 0}})},
       "TrueType glyph 0: TrueType glyph 1: invalid document: cyclic TrueType component 0", {}},
      {"side by side", {compositeGlyph({{1, 0, 0}, {1, 20, 0}}), square}, nullptr, {20, 0}},
      {"conflicting", {compositeGlyph({{1, 0, 0, 0x0003 | 0x0008 | 0x0080, {16384, 0, 0, 0, 0}}}), square},
       "TrueType glyph 0: invalid document: conflicting component transform flags", {}},
      {"scaled offset", {compositeGlyph({{1, 10, 0, 0x0003 | 0x0008 | 0x0800, {int16_t(-16384)}}}), square}, nullptr,
       {-10, 0}},
      {"unscaled offset", {compositeGlyph({{1, 10, 0, 0x0003 | 0x0008 | 0x0800 | 0x1000, {int16_t(-16384)}}}), square},
       nullptr, {10, 0}},
      {"plain offset", {compositeGlyph({{1, 10, 0, 0x0003 | 0x0008, {int16_t(-16384)}}}), square}, nullptr, {10, 0}},
      {"first point matching", {compositeGlyph({{1, 0, 0, 0x0001}}), square},
       "TrueType glyph 0: invalid document: first component requires XY placement", {}},
      // The second square's point 0 lands on the first one's point 2 (10, 10).
      {"point matching", {compositeGlyph({{1, 0, 0}, {1, 2, 0, 0x0001}}), square}, nullptr, {10, 10}},
      {"point out of range", {compositeGlyph({{1, 0, 0}, {1, 8, 0, 0x0001}}), square},
       "TrueType glyph 0: invalid document: component attachment point out of range", {}},
      // Phantom point n: origin x = xMin - lsb = 0 (first square: xMin 0, lsb 0).
      {"phantom origin", {compositeGlyph({{1, 0, 0}, {1, 4, 0, 0x0001}}), square}, nullptr, {0, 0}},
      // n + 1: origin + the advance of the first component's metrics glyph.
      {"phantom advance", {compositeGlyph({{1, 0, 0, 0x0203}, {1, 5, 0, 0x0001}}), square}, nullptr, {600, 0}},
      {"vertical phantom", {compositeGlyph({{1, 0, 0}, {1, 6, 0, 0x0001}}), square},
       "TrueType glyph 0: unsupported feature: vertical phantom attachment position is not established", {}},
      {"moved metrics", {compositeGlyph({{1, 5, 0, 0x0203}, {1, 5, 0, 0x0001}}), square},
       "TrueType glyph 0: unsupported feature: phantom attachment after transformed USE_MY_METRICS", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto l = open(fontOf(c.glyphs));
    auto r = l->font.glyphOutline(0);
    if (c.error) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().Text(), c.error);
    } else {
      ASSERT_TRUE(r.ok()) << r.error().Text();
      ASSERT_GE(r->points.size(), 4u);
      EXPECT_EQ(r->points[r->points.size() - 4].point, c.firstPoint);
    }
  }
}

TEST(TrueType, MetricsInheritance) {
  Bytes square = simpleGlyph({{{3, 0, true}, {10, 0, true}, {10, 10, true}}});
  auto l = open(fontOf({compositeGlyph({{1, 0, 0, 0x0203}}), square, compositeGlyph({{1, 5, 0, 0x0203}})}));
  auto kept = l->font.glyphOutline(0);
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(kept->metricsGlyph, 1);
  EXPECT_TRUE(kept->metricsPositionKnown);
  EXPECT_EQ(kept->metricsBounds, (fontRect{3, 0, 7, 10}));
  auto moved = l->font.glyphOutline(2);
  ASSERT_TRUE(moved.ok());
  EXPECT_FALSE(moved->metricsPositionKnown);
  EXPECT_EQ(moved->metricsTransform, (fontMatrix{1, 0, 0, 1, 5, 0}));
}

TEST(TrueType, DepthAndBudgets) {
  // Glyph i uses glyph i + 1; the last is a square. 64 nested levels load,
  // a 65th fails.
  auto chain = [](int depth) {
    std::vector<Bytes> glyphs;
    for (int i = 0; i < depth; ++i) glyphs.push_back(compositeGlyph({{uint16_t(i + 1), 0, 0}}));
    glyphs.push_back(simpleGlyph({{{0, 0, true}}}));
    return glyphs;
  };
  auto ok = open(fontOf(chain(64)));
  EXPECT_TRUE(ok->font.glyphOutline(0).ok());
  auto deep = open(fontOf(chain(65)));
  auto r = deep->font.glyphOutline(0);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(platform::Is(r.error(), ErrResourceLimitExceeded()));
  EXPECT_NE(r.error().Text().find("resource limit exceeded: TrueType component depth exceeds 64"), std::string::npos);

  // 4,097 components in one budget.
  std::vector<Comp> many(4097, Comp{1, 0, 0});
  auto wide = open(fontOf({compositeGlyph(many), simpleGlyph({{{0, 0, true}}})}));
  EXPECT_EQ(wide->font.glyphOutline(0).error().Text(),
            "TrueType glyph 0: resource limit exceeded: TrueType component expansion exceeds 4096");

  // maxWork 3: a 1-point, 1-contour glyph costs 1 + 2; the next load fails.
  auto one = open(fontOf({simpleGlyph({{{0, 0, true}}})}));
  trueTypeBudget budget;
  budget.maxWork = 3;
  EXPECT_TRUE(one->font.load(0, budget).ok());
  EXPECT_EQ(budget.spentWork, 3);
  EXPECT_EQ(one->font.load(0, budget).error().Text(), "resource limit exceeded: TrueType cumulative glyph work");
  EXPECT_EQ(budget.charge(-1).Text(), "invalid document: negative TrueType work");
  EXPECT_TRUE(budget.activeGlyphs.empty());

  // Points beyond 262,144 in one budget.
  trueTypeBudget points;
  EXPECT_TRUE(points.reserve(kTrueTypeMaxPoints, 0).ok());
  EXPECT_EQ(points.reserve(1, 0).Text(), "resource limit exceeded: TrueType point or contour expansion budget");

  // A cancelled context stops a load with its own error.
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  cancel({});
  trueTypeBudget cancelled;
  cancelled.ctx = &ctx;
  EXPECT_TRUE(platform::Is(one->font.load(0, cancelled).error(), platform::Canceled()));
}

std::string num(double v) {
  char buf[40];
  if (v == double(int64_t(v))) std::snprintf(buf, sizeof buf, "%lld", (long long)v);
  else std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// Every glyph of DejaVuSans, and of wqy-zenhei face 0 every composite plus
// a stride of the simple glyphs (all of them with TOLVEY_FONT_FULL_ORACLE=1):
// points, on-curve flags and end points equal fontTools' getCoordinates.
TEST(TrueType, PointsEqualFontTools) {
  const bool full = std::getenv("TOLVEY_FONT_FULL_ORACLE") != nullptr;
  struct Font {
    const char* path;
    int face;
    int stride;
  } fonts[] = {{"truetype/dejavu/DejaVuSans.ttf", 0, 1}, {"truetype/wqy/wqy-zenhei.ttc", 0, full ? 1 : 16}};
  for (const Font& f : fonts) {
    SCOPED_TRACE(f.path);
    std::string path = debianFont(f.path);
    if (path.empty()) GTEST_SKIP() << f.path << " missing";
    auto expected = runOracle({"glyf", path, std::to_string(f.face), std::to_string(f.stride)});
    if (!expected) GTEST_SKIP() << "fontTools missing";
    Bytes data = *readFile(path);
    auto face = parseFontFace(data, f.face);
    ASSERT_TRUE(face.ok());
    auto font = parseTrueType(*face);
    ASSERT_TRUE(font.ok()) << font.error().Text();
    std::istringstream lines(*expected);
    std::string line;
    int compared = 0;
    while (std::getline(lines, line)) {
      int gid = std::stoi(line.substr(0, line.find('|')));
      trueTypeBudget budget;
      auto g = font->load(uint16_t(gid), budget);
      ASSERT_TRUE(g.ok()) << gid << ": " << g.error().Text();
      std::string got = std::to_string(gid) + "|";
      for (size_t i = 0; i < g->endPoints.size(); ++i) got += (i ? " " : "") + std::to_string(g->endPoints[i]);
      got += "|";
      for (size_t i = 0; i < g->points.size(); ++i)
        got += (i ? " " : "") + num(g->points[i].point.X) + " " + num(g->points[i].point.Y) + " " +
               (g->points[i].onCurve ? "1" : "0");
      ASSERT_EQ(got, line);
      ++compared;
    }
    EXPECT_GT(compared, f.stride == 1 ? int(font->numGlyphs) - 1 : 1000);
  }
}

}  // namespace
}  // namespace tolvey
