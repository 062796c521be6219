#include <gtest/gtest.h>

#include "internal/base/font/hinting/hinting_testing.h"
#include "internal/base/font/hinting/interpreter.h"

namespace font {
namespace {

using testing::Asm;
using testing::HintFont;
using testing::Pt;
using testing::RunGlyph;

ttInterpreter Prepare(std::vector<int16_t> cvt = {}, uint16_t units = 1000) {
  HintFont f;
  f.cvt = std::move(cvt);
  auto t = ttInterpreter::New(testing::HintTables(f), units);
  EXPECT_TRUE(t.ok()) << t.error().Text();
  return t.ok() ? std::move(*t) : ttInterpreter{};
}

TEST(TTPoints, PerpendicularVectors) {
  ttInterpreter t = Prepare();
  ttPoint p = Pt(10, 0);
  p.x += 20;  // rounding to the grid moves it
  // Projection x, freedom y.
  auto r = RunGlyph(t, Asm().op(0x03).op(0x04).push({0}).op(0x2F).done(), {p});
  EXPECT_EQ(r.err, "TrueType instruction 0x2f at 5: perpendicular TrueType movement vectors");
  EXPECT_EQ(r.state.glyph[0].x, 660);
  EXPECT_FALSE(r.state.glyph[0].ty);
  r = RunGlyph(t, Asm().op(0x03).op(0x04).push({0}).op(0x2E).done(), {p});
  ASSERT_EQ(r.err, "");
  EXPECT_EQ(r.state.glyph[0].x, 660);
  EXPECT_TRUE(r.state.glyph[0].ty);
  EXPECT_FALSE(r.state.glyph[0].tx);
}

TEST(TTPoints, RelativeMoves) {
  struct Case {
    std::string name;
    std::vector<uint8_t> code;
    std::vector<ttPoint> points;
    int32_t want;  // x of point 1 afterwards
  };
  const std::vector<ttPoint> apart = {Pt(0, 0), Pt(10, 0)};
  const std::vector<ttPoint> same = {Pt(0, 0), Pt(0, 0)};
  // cvt: 0 = 10 units, 1 = -30 units.
  const std::vector<Case> cases = {
      {"MDRP min distance, apart", Asm().push({1, 0}).op(0x10).op(0xC8).done(), apart, 640},
      {"MDRP min distance, coincident", Asm().push({1, 0}).op(0x10).op(0xC8).done(), same, 64},
      {"MDRP keeps the distance", Asm().push({1, 0}).op(0x10).op(0xC0).done(), apart, 640},
      {"MIRP cvt distance", Asm().push({1, 0, 0}).op(0x10).op(0xE0).done(), apart, 640},
      {"MIRP flips a negative cvt", Asm().push({1, 1, 0}).op(0x10).op(0xE0).done(), apart, 1920},
      {"MIRP without auto flip", Asm().op(0x4E).push({1, 1, 0}).op(0x10).op(0xE0).done(), apart, -1920},
      {"MIRP cut-in keeps the outline", Asm().push({1, 1, 0}).op(0x10).op(0xE4).done(),
       {Pt(0, 0), Pt(20, 0)}, 1280},
      {"MIRP within the cut-in takes the cvt", Asm().push({1, 1, 0}).op(0x10).op(0xE4).done(),
       {Pt(0, 0), Pt(29, 0)}, 1920},
      {"MSIRP", Asm().push({1, 320, 0}).op(0x10).op(0x3A).done(), apart, 320},
      {"ALIGNRP", Asm().push({1, 0}).op(0x10).op(0x3C).done(), apart, 0},
      {"SHPIX", Asm().push({1, 100}).op(0x38).done(), apart, 740},
      {"SCFS", Asm().push({1, 200}).op(0x48).done(), apart, 200},
      {"MDAP rounds", Asm().push({1}).op(0x2F).done(), {Pt(0, 0), ttPoint{700, 0, 700, 0, true}}, 704},
      {"MIAP", Asm().push({1, 0}).op(0x3F).done(), {Pt(0, 0), Pt(11, 0)}, 640},
      {"ALIGNPTS", Asm().push({0, 1}).op(0x27).done(), apart, 320},
  };
  ttInterpreter t = Prepare({10, -30});
  for (const auto& c : cases) {
    auto r = RunGlyph(t, c.code, c.points);
    ASSERT_EQ(r.err, "") << c.name;
    EXPECT_EQ(r.state.glyph[1].x, c.want) << c.name;
  }
}

TEST(TTPoints, TwilightPoints) {
  ttInterpreter t = Prepare({50});
  // rp0 is glyph point 0 at x = 100; MIRP creates twilight point 1 at
  // rp0's original position plus the cvt distance.
  auto r = RunGlyph(t, Asm().push({0}).op(0x10).push({0}).op(0x14).push({1, 0}).op(0xE0).done(), {Pt(100, 0)});
  ASSERT_EQ(r.err, "");
  const ttPoint& p = r.state.twilight.data()[1];
  EXPECT_EQ(p.ox, 150 * 64);
  EXPECT_EQ(p.x, 150 * 64);
  // MIAP in the twilight zone places the point at the cvt value.
  r = RunGlyph(t, Asm().push({0}).op(0x13).push({2, 0}).op(0x3E).done());
  ASSERT_EQ(r.err, "");
  EXPECT_EQ(r.state.twilight.data()[2].x, 50 * 64);
  EXPECT_EQ(r.state.twilight.data()[2].ox, 50 * 64);
  // The prepared twilight zone is untouched.
  EXPECT_EQ(t.twilight.data()[1].x, 0);
}

TEST(TTPoints, Shifts) {
  ttInterpreter t = Prepare();
  // Point 0 moved by one unit is the reference of SHZ: every other glyph
  // point moves, the phantom points stay.
  auto r = RunGlyph(t, Asm().push({0, 64}).op(0x38).push({0}).op(0x12).push({1}).op(0x36).done(),
                    {Pt(0, 0), Pt(10, 0), Pt(20, 0)}, {2});
  ASSERT_EQ(r.err, "");
  EXPECT_EQ(r.state.glyph[0].x, 64);
  EXPECT_EQ(r.state.glyph[1].x, 704);
  EXPECT_EQ(r.state.glyph[2].x, 1344);
  EXPECT_EQ(r.state.glyph[3].x, 0);  // phantom
  EXPECT_FALSE(r.state.glyph[1].tx);
  // SHC on contour 0 of three moves only that contour.
  r = RunGlyph(t, Asm().push({2, 64}).op(0x38).push({2}).op(0x12).push({0}).op(0x34).done(),
               {Pt(0, 0), Pt(10, 0), Pt(20, 0)}, {0, 1, 2});
  ASSERT_EQ(r.err, "");
  EXPECT_EQ(r.state.glyph[0].x, 64);
  EXPECT_EQ(r.state.glyph[1].x, 640);
  EXPECT_EQ(r.state.glyph[2].x, 1344);
  r = RunGlyph(t, Asm().push({5}).op(0x34).done(), {Pt(0, 0)}, {0});
  EXPECT_EQ(r.err, "TrueType instruction 0x34 at 3: invalid TrueType instruction reference: contour 5");
}

TEST(TTPoints, Interpolation) {
  ttInterpreter t = Prepare();
  // One touched point: the rest of its contour follows it.
  auto r = RunGlyph(t, Asm().push({1, 128}).op(0x38).op(0x31).done(), {Pt(0, 0), Pt(10, 0), Pt(20, 0)}, {2});
  ASSERT_EQ(r.err, "");
  EXPECT_EQ(r.state.glyph[0].x, 128);
  EXPECT_EQ(r.state.glyph[2].x, 20 * 64 + 128);
  // Two touched points with equal original y (points 0 and 2, moved by 1
  // and 2 units): no division by zero; points take one side's shift.
  r = RunGlyph(t, Asm().op(0x00).push({0, 64}).op(0x38).push({2, 128}).op(0x38).op(0x30).done(),
               {Pt(0, 100), Pt(10, 150), Pt(20, 100), Pt(30, 50)}, {3});
  ASSERT_EQ(r.err, "");
  EXPECT_EQ(r.state.glyph[1].y, 150 * 64 + 128);
  EXPECT_EQ(r.state.glyph[3].y, 50 * 64 + 128);
  // Between two touched points the outline stretches.
  r = RunGlyph(t, Asm().push({2, 640}).op(0x38).push({0, 0}).op(0x38).op(0x31).done(),
               {Pt(0, 0), Pt(10, 0), Pt(20, 0), Pt(30, 0)}, {3});
  ASSERT_EQ(r.err, "");
  EXPECT_EQ(r.state.glyph[1].x, 960);
  EXPECT_EQ(r.state.glyph[3].x, 30 * 64 + 640);  // beyond both: the nearer one's shift
  // IP keeps the relative position between the moved references.
  r = RunGlyph(t, Asm().push({2, 640}).op(0x38).push({1, 0, 2}).op(0x12).op(0x11).op(0x39).done(),
               {Pt(0, 0), Pt(5, 0), Pt(10, 0)}, {2});
  ASSERT_EQ(r.err, "");
  EXPECT_EQ(r.state.glyph[1].x, 640);
  r = RunGlyph(t, Asm().push({0}).op(0x15).op(0x31).done(), {Pt(0, 0)}, {0});
  EXPECT_EQ(r.err, "TrueType instruction 0x31 at 4: invalid TrueType interpolation zone");
}

TEST(TTPoints, Intersections) {
  ttInterpreter t = Prepare();
  auto r = RunGlyph(t, Asm().push({4, 0, 1, 2, 3}).op(0x0F).done(),
                    {Pt(0, 0), Pt(10, 0), Pt(0, 10), Pt(10, 10), Pt(99, 99)});
  ASSERT_EQ(r.err, "");
  EXPECT_EQ(r.state.glyph[4].x, 320);
  EXPECT_EQ(r.state.glyph[4].y, 320);
  EXPECT_TRUE(r.state.glyph[4].tx && r.state.glyph[4].ty);
  r = RunGlyph(t, Asm().push({4, 0, 1, 2, 3}).op(0x0F).done(),
               {Pt(0, 0), Pt(10, 10), Pt(0, 10), Pt(10, 0), Pt(99, 99)});
  ASSERT_EQ(r.err, "");
  EXPECT_EQ(r.state.glyph[4].x, 320);
  EXPECT_EQ(r.state.glyph[4].y, 320);
}

TEST(TTPoints, Deltas) {
  // At 2048 units per em, base 9 never matches.
  auto r = RunGlyph(Prepare({}, 2048), Asm().push({0x77, 0, 1}).op(0x5D).done(), {Pt(0, 0)});
  ASSERT_EQ(r.err, "");
  EXPECT_EQ(r.state.glyph[0].x, 0);
  // At 16 units per em: size 15 ignored, size 16 applies.
  ttInterpreter small = Prepare({4}, 16);
  for (const auto& [arg, want] : std::vector<std::pair<int, int>>{{0x67, 0}, {0x77, -8}, {0x7F, 64}}) {
    r = RunGlyph(small, Asm().push({arg, 0, 1}).op(0x5D).done(), {Pt(0, 0)});
    ASSERT_EQ(r.err, "");
    EXPECT_EQ(r.state.glyph[0].x, want) << arg;
  }
  r = RunGlyph(small, Asm().push({0x7F, 0, 1}).op(0x73).push({0}).op(0x45).done());
  ASSERT_EQ(r.err, "");
  EXPECT_EQ(r.state.stack.back(), 4 * 64 + 64);
  // A count beyond the values pushed: recoverable.
  r = RunGlyph(small, Asm().push({0x7F, 0, 2}).op(0x5D).done(), {Pt(0, 0)});
  EXPECT_EQ(r.err, "TrueType instruction 0x5d at 5: invalid TrueType delta count");
  EXPECT_TRUE(platform::Is(r.error, ErrTTStackUnderflow()));
}

TEST(TTPoints, FlagsAndMeasures) {
  ttInterpreter t = Prepare();
  auto r = RunGlyph(t, Asm().push({0, 1}).op(0x81).done(), {Pt(0, 0), Pt(1, 0)});
  ASSERT_EQ(r.err, "");
  r = RunGlyph(t, Asm().push({0, 1}).op(0x82).push({1}).op(0x80).done(), {Pt(0, 0), Pt(1, 0)});
  ASSERT_EQ(r.err, "");
  EXPECT_FALSE(r.state.glyph[0].on);
  EXPECT_TRUE(r.state.glyph[1].on);
  EXPECT_EQ(RunGlyph(t, Asm().push({2, 1}).op(0x81).done(), {Pt(0, 0), Pt(1, 0), Pt(2, 0)}).err,
            "invalid TrueType point range");
  EXPECT_EQ(RunGlyph(t, Asm().push({0, 9}).op(0x81).done(), {Pt(0, 0)}).err, "invalid TrueType point range");
  // GC and MD on current and original positions.
  r = RunGlyph(t, Asm().push({1, 64}).op(0x38).push({1}).op(0x46).push({1}).op(0x47).push({1, 0}).op(0x49)
                      .push({1, 0}).op(0x4A).done(),
               {Pt(0, 0), Pt(10, 0)});
  ASSERT_EQ(r.err, "");
  EXPECT_EQ(r.state.stack, (std::vector<int32_t>{704, 640, 704, 640}));
  EXPECT_EQ(RunGlyph(t, Asm().push({7}).op(0x2E).done(), {Pt(0, 0)}).err,
            "TrueType instruction 0x2e at 3: invalid TrueType instruction reference: point 7 in zone 1");
}

}  // namespace
}  // namespace font
