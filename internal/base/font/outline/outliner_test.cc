#include "internal/base/font/outline/outliner.h"

#include <gtest/gtest.h>

#include <sstream>

#include "internal/base/font/cff/cff_testing.h"
#include "internal/base/font/hinting/hinting_testing.h"
#include "internal/base/font/table/generated.h"
#include "internal/base/font/testing/font_testing.h"

namespace font {
namespace {

using testing::Asm;
using testing::Builder;
using Program = std::vector<uint8_t>;

struct P {
  int x, y;
  bool on = true;
};

// A simple glyph with int16 coordinates and no repeats.
Program Simple(std::vector<uint16_t> ends, std::vector<P> pts, Program code = {}) {
  int xMin = pts.empty() ? 0 : pts[0].x, yMax = pts.empty() ? 0 : pts[0].y;
  for (const P& p : pts) {
    xMin = std::min(xMin, p.x);
    yMax = std::max(yMax, p.y);
  }
  Builder b;
  b.u16(static_cast<uint32_t>(ends.size())).u16(static_cast<uint16_t>(xMin)).u16(0).u16(0).u16(static_cast<uint16_t>(yMax));
  for (uint16_t e : ends) b.u16(e);
  b.u16(static_cast<uint32_t>(code.size())).bytes(code);
  for (const P& p : pts) b.u8(p.on ? 1 : 0);
  int last = 0;
  for (const P& p : pts) {
    b.u16(static_cast<uint16_t>(p.x - last));
    last = p.x;
  }
  last = 0;
  for (const P& p : pts) {
    b.u16(static_cast<uint16_t>(p.y - last));
    last = p.y;
  }
  return b.take();
}

struct Component {
  uint16_t glyph;
  uint16_t flags = 0x0002;  // ARGS_ARE_XY_VALUES
  int16_t a1 = 0, a2 = 0;
  std::vector<int16_t> transform = {};  // F2Dot14 values as written
};

Program Composite(std::vector<Component> parts, Program code = {}) {
  Builder b;
  b.u16(0xFFFF).zeros(8);
  for (size_t i = 0; i < parts.size(); ++i) {
    Component c = parts[i];
    c.flags |= 0x0001;  // word arguments
    if (i + 1 < parts.size()) c.flags |= 0x0020;
    if (!code.empty() && i + 1 == parts.size()) c.flags |= 0x0100;
    b.u16(c.flags).u16(c.glyph).u16(static_cast<uint16_t>(c.a1)).u16(static_cast<uint16_t>(c.a2));
    for (int16_t v : c.transform) b.u16(static_cast<uint16_t>(v));
  }
  if (!code.empty()) b.u16(static_cast<uint32_t>(code.size())).bytes(code);
  return b.take();
}

std::shared_ptr<const SFNT> Font(std::vector<Program> bodies, const testing::HintFont* hints = nullptr) {
  CharMap none;
  FontTables t = testing::MinimalTrueType(static_cast<uint16_t>(bodies.size()), BuildCmapTable(
      static_cast<uint16_t>(bodies.size()), &none), bodies);
  if (hints != nullptr) {
    for (const auto& [tag, table] : testing::HintTables(*hints)) t[tag] = table;
    std::vector<uint8_t> maxp = TableOf(t, "maxp").ToVector();
    PutU16(maxp.data() + 4, static_cast<uint32_t>(bodies.size()));
    t["maxp"] = Bytes(std::move(maxp));
  }
  auto f = ParseSFNTTables(t);
  EXPECT_TRUE(f.ok()) << f.error().Text();
  return f.ok() ? *f : nullptr;
}

class Recorder : public glyphPather {
 public:
  std::ostringstream out;
  void Close() override { out << "Z "; }
  void CubeTo(double x1, double y1, double x2, double y2, double x, double y) override {
    out << "C " << x1 << " " << y1 << " " << x2 << " " << y2 << " " << x << " " << y << " ";
  }
  void LineTo(double x, double y) override { out << "L " << x << " " << y << " "; }
  void MoveTo(double x, double y) override { out << "M " << x << " " << y << " "; }
  void QuadTo(double x1, double y1, double x, double y) override {
    out << "Q " << x1 << " " << y1 << " " << x << " " << y << " ";
  }
};

// The path of glyph g, or the error text.
std::string PathOf(Outliner& o, uint16_t g, double scale = 1) {
  Recorder r;
  const platform::Error e = o.Path(r, g, scale);
  return e ? e.Text() : r.out.str();
}

const Program kSquare = Simple({3}, {{0, 0}, {100, 0}, {100, 100}, {0, 100}});

TEST(Outliner, SimpleGlyphs) {
  Program tenBytes(10, 0);
  // (Bodies are padded to even lengths by the fixture.)
  Program oneContour = {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // no room for its endpoint and length
  Program twelve = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0xB0};  // instruction length 3, two bytes present
  Program unordered = Simple({3, 3}, {{0, 0}, {1, 0}, {1, 1}, {0, 1}});
  auto font = Font({{}, kSquare, tenBytes, oneContour, twelve, unordered, Program{0, 1, 0, 0, 0},
                    Simple({0, 3}, {{5, 5}, {0, 0, false}, {10, 0, false}, {10, 10, false}}),
                    Simple({3}, {{0, 0, false}, {10, 0}, {10, 10, false}, {0, 10}})});
  ASSERT_TRUE(font);
  Outliner o(font);
  EXPECT_TRUE(o.EmptyGlyph(0).value());
  EXPECT_EQ(PathOf(o, 0), "");
  EXPECT_FALSE(o.EmptyGlyph(1).value());
  EXPECT_EQ(PathOf(o, 1, 2), "M 0 0 L 200 0 L 200 200 L 0 200 Z ");
  EXPECT_TRUE(o.EmptyGlyph(2).value());
  EXPECT_EQ(PathOf(o, 2), "");
  EXPECT_EQ(PathOf(o, 3), "truncated TrueType contour endpoints");
  EXPECT_EQ(PathOf(o, 4), "truncated TrueType glyph instructions");
  EXPECT_EQ(PathOf(o, 5), "unordered TrueType contour endpoints");
  EXPECT_EQ(o.EmptyGlyph(6).error().Text(), "truncated TrueType glyph header");
  EXPECT_EQ(PathOf(o, 6), "truncated TrueType glyph 6");
  // A one-point contour draws nothing; an all-off contour starts at the
  // midpoint of its first and last points.
  EXPECT_EQ(PathOf(o, 7), "M 5 5 Q 0 0 5 0 Q 10 0 10 5 Q 10 10 5 5 Z ");
  // First point off, last on: the walk starts at the last point.
  EXPECT_EQ(PathOf(o, 8), "M 0 10 Q 0 0 10 0 Q 10 10 0 10 Z ");
  EXPECT_EQ(PathOf(o, 9), "invalid TrueType component reference 9");
  EXPECT_FALSE(o.GlyphWarning(1));
}

TEST(Outliner, FlagRepeats) {
  // Four points with one flag byte repeated three times.
  auto glyph = [](uint8_t repeat) {
    Builder b;
    b.u16(1).zeros(8).u16(3).u16(0).u8(0x01 | 0x08 | 0x10 | 0x20).u8(repeat);
    return b.take();
  };
  auto font = Font({{}, glyph(3), glyph(4)});
  Outliner o(font);
  auto g = o.LoadGlyphForTesting(1);
  ASSERT_TRUE(g.ok()) << g.error().Text();
  EXPECT_EQ(g->points.size(), 8u);
  EXPECT_EQ(PathOf(o, 2), "excessive TrueType flag repeat");
}

TEST(Outliner, PhantomPoints) {
  // Glyph 1 with xMin 20 and lsb 0 (from hmtx): origin at 20, advance 510.
  auto font = Font({{}, Simple({0}, {{20, 300}})});
  Outliner o(font);
  auto g = o.LoadGlyphForTesting(1);
  ASSERT_TRUE(g.ok());
  ASSERT_EQ(g->points.size(), 5u);
  EXPECT_EQ(g->points[1].x, 20 * 64);
  EXPECT_EQ(g->points[2].x, (20 + 510) * 64);
  EXPECT_EQ(g->points[3].y, 300 * 64);
  EXPECT_EQ(g->points[4].y, (300 - 1000) * 64);  // no vertical metrics: one em
}

TEST(Outliner, Composites) {
  std::vector<Program> bodies = {{}, kSquare};
  bodies.push_back(Composite({{1, 0x0002, 10, 20}, {1, 0x0002, 300, 0}}));                         // 2: twice
  bodies.push_back(Composite({{1, 0x000A, 0, 0, {8192}}, {1, 0x000A | 0x0800, 100, 0, {8192}}}));   // 3: scaled
  bodies.push_back(Composite({{1, 0x000A | 0x1800, 100, 0, {8192}}}));                               // 4: both flags
  bodies.push_back(Composite({{1, 0x0000, 0, 0}}));                                                  // 5: matching first
  bodies.push_back(Composite({{6, 0x0002}}));                                                        // 6: itself
  bodies.push_back(Composite({{1, 0x0002 | 0x0008 | 0x0080, 0, 0, {16384, 0, 0, 0, 16384}}}));      // 7: conflict
  // 8: USE_MY_METRICS from a shifted square, then a square whose point 0
  // matches the composite's advance phantom point (P + 1).
  bodies.push_back(Composite({{1, 0x0202, 7, 0}, {1, 0x0000, 9, 0}}));
  bodies.push_back(Composite({{2, 0x0002, 0, 0}}));                                                  // 9: nested
  auto font = Font(bodies);
  Outliner o(font);
  EXPECT_EQ(PathOf(o, 2), "M 10 20 L 110 20 L 110 120 L 10 120 Z M 300 0 L 400 0 L 400 100 L 300 100 Z ");
  // Scaled by one half; the offset of the second is scaled too.
  EXPECT_EQ(PathOf(o, 3), "M 0 0 L 50 0 L 50 50 L 0 50 Z M 50 0 L 100 0 L 100 50 L 50 50 Z ");
  EXPECT_EQ(PathOf(o, 4), "M 100 0 L 150 0 L 150 50 L 100 50 Z ");
  EXPECT_EQ(PathOf(o, 5), "first TrueType component requires coordinate offsets");
  EXPECT_EQ(PathOf(o, 6), "invalid TrueType component reference 6");
  EXPECT_EQ(PathOf(o, 7), "conflicting TrueType component transforms");
  // The first square's own advance phantom (510, not offset) is the
  // composite's; point 9 is P + 1 with P = 8 points.
  EXPECT_EQ(PathOf(o, 8), "M 7 0 L 107 0 L 107 100 L 7 100 Z M 510 0 L 610 0 L 610 100 L 510 100 Z ");
  auto nine = o.LoadGlyphForTesting(9);
  ASSERT_TRUE(nine.ok());
  EXPECT_EQ(nine->points.size(), 12u);
  EXPECT_EQ(nine->ends, (std::vector<uint16_t>{3, 7}));
}

TEST(Outliner, CompositeLimits) {
  // 34 glyphs each holding the next: 33 levels below glyph 1 fail, 32 work.
  std::vector<Program> deep = {{}};
  for (uint16_t g = 1; g < 35; ++g) deep.push_back(Composite({{static_cast<uint16_t>(g + 1)}}));
  deep.push_back(kSquare);
  auto font = Font(deep);
  Outliner o(font);
  EXPECT_EQ(PathOf(o, 1), "TrueType composite depth limit exceeded");
  EXPECT_EQ(PathOf(o, 3).substr(0, 2), "M ");
  // A binary tree of depth 13 makes 8191 loads without a cycle.
  std::vector<Program> wide = {{}};
  for (uint16_t g = 1; g < 13; ++g) {
    wide.push_back(Composite({{static_cast<uint16_t>(g + 1)}, {static_cast<uint16_t>(g + 1)}}));
  }
  wide.push_back(kSquare);
  auto tree = Font(wide);
  Outliner t(tree);
  EXPECT_EQ(PathOf(t, 1), "TrueType composite expansion limit exceeded");
  EXPECT_EQ(PathOf(t, 2).substr(0, 2), "M ");  // 4095 loads
}

testing::HintFont Hints() {
  testing::HintFont h;
  h.stack = 32;
  h.prep = Asm().push({0}).op(0x21).done();  // present, does nothing
  return h;
}

TEST(Outliner, Hinting) {
  // SHPIX moves every point of the outline by one unit in x.
  const Program shiftAll = Asm().push({4}).op(0x17).push({0, 1, 2, 3, 64}).op(0x38).done();
  const Program underflow = {0x21};
  const Program divide = Asm().push({1, 0}).op(0x62).done();
  const auto body = [](Program code) { return Simple({3}, {{0, 0}, {100, 0}, {100, 100}, {0, 100}}, code); };
  const testing::HintFont h = Hints();
  auto font = Font({{}, body(shiftAll), body(underflow), body(divide), Composite({{2}})}, &h);
  Outliner o(font);
  EXPECT_EQ(PathOf(o, 1), "M 1 0 L 101 0 L 101 100 L 1 100 Z ");
  EXPECT_EQ(PathOf(o, 2), "M 0 0 L 100 0 L 100 100 L 0 100 Z ");
  const platform::Error w = o.GlyphWarning(2);
  ASSERT_TRUE(w);
  EXPECT_TRUE(platform::Is(w, ErrTTStackUnderflow()));
  EXPECT_TRUE(ttRecoverableHint(w));
  EXPECT_EQ(PathOf(o, 3), "TrueType glyph 3: TrueType division by zero");
  // A composite inherits its component's warning.
  EXPECT_EQ(PathOf(o, 4), "M 0 0 L 100 0 L 100 100 L 0 100 Z ");
  EXPECT_EQ(o.GlyphWarning(4).Text(), "TrueType component 2: " + w.Text());
  EXPECT_FALSE(o.GlyphWarning(1));

  // Without fpgm, prep and cvt: MIRP leaves the glyph unhinted without a
  // warning; MDAP and IUP run.
  const Program mirp = Asm().push({1, 0}).op(0xE0).done();
  const Program shpix = Asm().push({1, 64}).op(0x38).op(0x31).done();
  testing::HintFont bare;
  bare.stack = 32;
  auto plain = Font({{}, body(mirp), body(shpix)}, &bare);
  Outliner p(plain);
  EXPECT_EQ(PathOf(p, 1), "M 0 0 L 100 0 L 100 100 L 0 100 Z ");
  EXPECT_FALSE(p.GlyphWarning(1));
  EXPECT_EQ(PathOf(p, 2), "M 1 0 L 101 0 L 101 100 L 1 100 Z ");

  // A version 0.5 maxp cannot hint: the set-up error fails such glyphs.
  testing::HintFont half;
  half.maxpSize = 6;
  auto noTables = Font({{}, body(shiftAll), kSquare}, &half);
  Outliner q(noTables);
  EXPECT_EQ(PathOf(q, 1), "invalid TrueType instruction tables");
  EXPECT_EQ(PathOf(q, 2).substr(0, 2), "M ");
}

TEST(Outliner, CFFGlyphs) {
  testing::CFFSpec s;
  s.charstrings = {testing::T2().op(14).done(),
                   testing::T2().n(10).n(20).op(21).n(100).op(6).n(10).n(20).n(30).n(40).n(50).n(60).op(8).op(14).done()};
  FontTables t;
  t["CFF "] = Bytes(testing::BuildCFF(s));
  t["head"] = Bytes(buildHeadTable(1000));
  t["hhea"] = Bytes(buildHheaTableForUnits(2, 1000, 500));
  t["hmtx"] = Bytes(buildHmtxTable(std::vector<uint16_t>{500, 500}));
  t["maxp"] = Bytes(buildCFFMaxpTable(2));
  CharMap none;
  t["cmap"] = Bytes(BuildCmapTable(2, &none));
  auto font = ParseSFNTTables(t);
  ASSERT_TRUE(font.ok()) << font.error().Text();
  Outliner o(*font);
  EXPECT_FALSE(o.EmptyGlyph(1).value());
  EXPECT_EQ(PathOf(o, 1, 2), "M 20 40 L 220 40 C 240 80 300 160 400 280 Z ");
  EXPECT_EQ(PathOf(o, 0), "");
}

}  // namespace
}  // namespace font
