#include "varnel/geometry/geom_path.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace varnel {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

GeometrySegment seg(GeometryVerb verb, Point end = {}) {
  GeometrySegment s;
  s.Verb = verb;
  s.End = end;
  return s;
}
GeometrySegment move(double x, double y) { return seg(VerbMove, {x, y}); }
GeometrySegment line(double x, double y) { return seg(VerbLine, {x, y}); }
GeometrySegment quad(double x1, double y1, double x, double y) {
  GeometrySegment s = seg(VerbQuad, {x, y});
  s.Control1 = {x1, y1};
  return s;
}
GeometrySegment cubic(double x1, double y1, double x2, double y2, double x, double y) {
  GeometrySegment s = seg(VerbCubic, {x, y});
  s.Control1 = {x1, y1};
  s.Control2 = {x2, y2};
  return s;
}
GeometrySegment arc(double rx, double ry, double rot, bool large, bool sweep, double x, double y) {
  GeometrySegment s = seg(VerbArc, {x, y});
  s.RadiusX = rx;
  s.RadiusY = ry;
  s.Rotation = rot;
  s.Large = large;
  s.Sweep = sweep;
  return s;
}
GeometrySegment closeSeg() { return seg(VerbClose); }
GeometrySegment unknownVerb(int v) { return seg(static_cast<GeometryVerb>(v)); }

TEST(ParseGeometryPathTest, Accepted) {
  struct Case {
    std::string data;
    GeometryPath want;
  };
  const Case cases[] = {
      {"M 0 0 L 10 0 L 10 10 C", {move(0, 0), line(10, 0), line(10, 10), closeSeg()}},
      {"S 0 0 L 1 1", {move(0, 0), line(1, 1)}},
      {"\tM 1 2\n Q 3 4 5 6\r\nB 1 2 3 4 5 6 C C M 7 8 ",
       {move(1, 2), quad(3, 4, 5, 6), cubic(1, 2, 3, 4, 5, 6), closeSeg(), closeSeg(), move(7, 8)}},
      {"M 0 0 A 5 5 0 true false 10 0", {move(0, 0), arc(5, 5, 0, true, false, 10, 0)}},
      {"M 0 0 A 5 5 0 1 0 10 0", {move(0, 0), arc(5, 5, 0, true, false, 10, 0)}},
      {"M 0 0 A -5 -3 30 1.0 1e0 10 0", {move(0, 0), arc(5, 3, 30, true, true, 10, 0)}},
      {"M 0 0 A 5 5 -720.5 -0 false 1 1", {move(0, 0), arc(5, 5, -720.5, false, false, 1, 1)}},
      {"M\u30001 2\u00a0L 3 4", {move(1, 2), line(3, 4)}},
      {"M 1e-400 -.5", {move(0, -0.5)}},
      {"", {}},
      {" \t\r\n ", {}},
  };
  for (const Case& c : cases) {
    const auto got = ParseGeometryPath(c.data);
    ASSERT_TRUE(got.ok()) << c.data << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.data;
    const auto n = walkGeometryPath(c.data, nullptr);
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(*n, c.want.size()) << c.data;
  }
}

TEST(ParseGeometryPathTest, Refused) {
  struct Case {
    std::string data;
    std::string err;
  };
  const Case cases[] = {
      {"L 1 1", "path must start with M or S"},
      {"M0 0", "path must start with M or S"},
      {"m 0 0", "path must start with M or S"},
      {"C", "path must start with M or S"},
      {"M 0 0 L1 1", "invalid path command \"L1\""},
      {"M 0 0 L 1 1 2 2", "invalid path command \"2\""},
      {"M 0 0 l 1 1", "invalid path command \"l\""},
      {"M 0 0 Z", "invalid path command \"Z\""},
      {"M 0 0 \x01", "invalid path command \"\\x01\""},
      {"M 0 0 L 1", "missing arguments for path command L"},
      {"M 0 0 A 1 1 0 0 0 5", "missing arguments for path command A"},
      {"M", "missing arguments for path command M"},
      // Operands convert as they arrive, before the text runs out.
      {"M 0 0 L x", "invalid number \"x\""},
      {"M 0,0", "invalid number \"0,0\""},
      {"M 0,0 1", "invalid number \"0,0\""},
      {"M 0x10 0", "invalid number \"0x10\""},
      {"M 1_0 0", "invalid number \"1_0\""},
      {"M 0 0X", "invalid number \"0X\""},
      {"M 0 NaN", "invalid number \"NaN\""},
      {"M 0 inf", "invalid number \"inf\""},
      {"M 0 1e400", "invalid number \"1e400\""},
      {"M 0 0 A 5 5 0 2 0 10 0", "invalid arc radii or flags"},
      {"M 0 0 A 5 5 0 0 0.5 10 0", "invalid arc radii or flags"},
      {"M 0 0 A 5 5 0 True 0 10 0", "invalid number \"True\""},
      // Flags are judged once the arc is complete, after every number.
      {"M 0 0 A 5 5 0 2 0 10 y", "invalid number \"y\""},
      {"M 0 0 A 5 5 true 0 0 10 0", "invalid number \"true\""},
  };
  for (const Case& c : cases) {
    const auto got = ParseGeometryPath(c.data);
    ASSERT_FALSE(got.ok()) << c.data;
    EXPECT_EQ(got.error().Text(), c.err) << c.data;
  }
}

TEST(ParseGeometryPathTest, WalkDeliversSegmentsBeforeError) {
  std::vector<GeometrySegment> seen;
  const auto n = walkGeometryPath("M 0 0 L 1 1 L 2 2 Q 1", [&](const GeometrySegment& s) {
    seen.push_back(s);
  });
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error().Text(), "missing arguments for path command Q");
  EXPECT_EQ(seen, (std::vector<GeometrySegment>{move(0, 0), line(1, 1), line(2, 2)}));
}

TEST(ParseGeometryPathTest, SegmentCap) {
  // Closes are the cheapest segments to write, so they make the largest
  // amplification from text to memory.
  std::string data = "M 0 0";
  data.reserve(2 * kMaxGeometrySegments + 8);
  for (size_t i = 1; i < kMaxGeometrySegments; ++i) data += " C";
  const auto at_cap = walkGeometryPath(data, nullptr);
  ASSERT_TRUE(at_cap.ok()) << at_cap.error().Text();
  EXPECT_EQ(*at_cap, kMaxGeometrySegments);

  data += " C";
  const auto over = walkGeometryPath(data, nullptr);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().Text(), "path data has more than 4194304 segments");
}

TEST(EncodeGeometryPathTest, Forms) {
  struct Case {
    GeometryPath path;
    std::string ofd, svg;
  };
  const Case cases[] = {
      {{}, "", ""},
      {{move(0, 0), line(10, 0), line(10, 10), closeSeg()},
       "M 0 0 L 10 0 L 10 10 C",
       "M 0 0 L 10 0 L 10 10 Z"},
      {{move(0.1, -0.0), cubic(1, 2, 3, 4, 5, 6), quad(1e21, 1e-7, 2.5, 3)},
       "M 0.1 -0 B 1 2 3 4 5 6 Q 1000000000000000000000 0.0000001 2.5 3",
       "M 0.1 -0 C 1 2 3 4 5 6 Q 1000000000000000000000 0.0000001 2.5 3"},
      {{move(0, 0), arc(5, 3, 30, true, false, 10, 0)},
       "M 0 0 A 5 3 30 1 0 10 0",
       "M 0 0 A 5 3 30 1 0 10 0"},
      // Neither a leading move nor the radii are the writer's concern.
      {{line(1, 1), arc(-1, 2, 0, false, true, 3, 4)}, "L 1 1 A -1 2 0 0 1 3 4", "L 1 1 A -1 2 0 0 1 3 4"},
      // Unused fields, even non-finite ones, are not looked at.
      {{move(1, 2), seg(VerbClose, {kNaN, kInf})}, "M 1 2 C", "M 1 2 Z"},
      {{[] {
         GeometrySegment s = seg(VerbLine, {1, 1});
         s.Control1 = {kNaN, kNaN};
         return s;
       }()}, "L 1 1", "L 1 1"},
  };
  for (const Case& c : cases) {
    const auto ofd = c.path.encode(false);
    ASSERT_TRUE(ofd.ok()) << ofd.error().Text();
    EXPECT_EQ(*ofd, c.ofd);
    const auto svg = c.path.encode(true);
    ASSERT_TRUE(svg.ok()) << svg.error().Text();
    EXPECT_EQ(*svg, c.svg);
  }
}

TEST(EncodeGeometryPathTest, Failures) {
  struct Case {
    GeometryPath path;
    std::string err;
  };
  const Case cases[] = {
      {{move(0, 0), line(kNaN, 0)}, "invalid non-finite geometry coordinate"},
      {{move(0, 0), quad(kInf, 0, 1, 1)}, "invalid non-finite geometry coordinate"},
      {{move(0, 0), cubic(0, 0, 0, kNaN, 1, 1)}, "invalid non-finite geometry coordinate"},
      {{move(0, 0), arc(1, 1, kInf, false, false, 1, 1)}, "invalid non-finite geometry coordinate"},
      {{move(0, 0), unknownVerb(9)}, "unsupported geometry command 9"},
  };
  for (const Case& c : cases) {
    const auto got = c.path.encode(false);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Text(), c.err);
  }

  // The buffer keeps what came before the failing segment, and only that.
  std::string buf = "d=";
  const GeometryPath path{move(1, 1), line(2, 2), line(kNaN, 3), line(4, 4)};
  const platform::Error err = appendGeometryPath(buf, path, true);
  EXPECT_EQ(err.Text(), "invalid non-finite geometry coordinate");
  EXPECT_EQ(buf, "d=M 1 1 L 2 2");
}

TEST(EncodeGeometryPathTest, RoundTrip) {
  const std::string data =
      "S 10.07 5.54 B 10.07 3.04 8.04 1 5.53 1 L 0.3333333333333333 1e-9 "
      "A 2 3 -45.5 0 1 -7 8 Q 1 2 3 4 C M 123456.789 -0.000001 C";
  const auto path = ParseGeometryPath(data);
  ASSERT_TRUE(path.ok()) << path.error().Text();
  const auto text = path->encode(false);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text,
            "M 10.07 5.54 B 10.07 3.04 8.04 1 5.53 1 L 0.3333333333333333 0.000000001 "
            "A 2 3 -45.5 0 1 -7 8 Q 1 2 3 4 C M 123456.789 -0.000001 C");
  const auto again = ParseGeometryPath(*text);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *path);
}

TEST(ValidateGeometryPathTest, Table) {
  struct Case {
    const char* name;
    GeometryPath path;
    std::string err;
  };
  const Case cases[] = {
      {"empty", {}, ""},
      {"lines after close", {move(0, 0), line(1, 1), closeSeg(), line(2, 2)}, ""},
      {"close end ignored", {move(0, 0), seg(VerbClose, {kNaN, kNaN})}, ""},
      {"zero radius arc", {move(0, 0), arc(0, 0, 0, false, false, 1, 1)}, ""},
      {"starts with close", {closeSeg()}, "geometry path must start with move"},
      {"starts with line", {line(1, 1)}, "geometry path must start with move"},
      {"starts with cubic", {cubic(0, 0, 0, 0, 1, 1)}, "geometry path must start with move"},
      {"negative radius before move", {arc(-1, 1, 0, false, false, 1, 1)}, "invalid arc parameters"},
      {"nan rotation", {move(0, 0), arc(1, 1, kNaN, false, false, 1, 1)}, "invalid arc parameters"},
      {"arc before move", {arc(1, 1, 0, false, false, 1, 1)}, "geometry path must start with move"},
      {"arc end", {move(0, 0), arc(1, 1, 0, false, false, kInf, 1)}, "non-finite geometry coordinate"},
      {"move", {move(kNaN, 0)}, "non-finite geometry coordinate"},
      {"quad control", {move(0, 0), quad(0, kInf, 1, 1)}, "non-finite geometry coordinate"},
      {"cubic control", {move(0, 0), cubic(0, 0, kNaN, 0, 1, 1)}, "non-finite geometry coordinate"},
      {"unknown verb", {move(0, 0), unknownVerb(6)}, "unsupported geometry command 6"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.path.validate().Text(), c.err) << c.name;
}

}  // namespace
}  // namespace varnel
