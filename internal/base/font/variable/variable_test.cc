#include "internal/base/font/variable/variable.h"

#include <gtest/gtest.h>

#include "internal/base/font/glyf/locations.h"
#include "internal/base/font/subset/subset_testing.h"
#include "internal/base/font/testing/font_testing.h"

namespace font {
namespace {

using testing::Builder;

std::vector<uint8_t> Fvar(uint16_t axisSize = 20) {
  Builder b;
  b.u32(0x00010000).u16(16).u16(2).u16(1).u16(axisSize).u16(0).u16(8);
  b.str("wght").u32(100 << 16).u32(400 << 16).u32(900 << 16).u16(0).u16(256);
  return b.take();
}

struct GvarSpec {
  uint16_t glyphCount = 10;
  std::vector<uint16_t> shared;                // shared tuple coordinates (one axis)
  std::vector<std::vector<uint8_t>> data;      // per glyph; missing ones empty
  bool longOffsets = true;
};

std::vector<uint8_t> Gvar(const GvarSpec& s) {
  const size_t entry = s.longOffsets ? 4 : 2;
  const size_t array = entry * (s.glyphCount + 1);
  const size_t sharedAt = 20 + array, dataAt = sharedAt + 2 * s.shared.size();
  Builder b;
  b.u32(0x00010000).u16(1).u16(static_cast<uint32_t>(s.shared.size()))
      .u32(s.shared.empty() ? 0 : static_cast<uint32_t>(sharedAt)).u16(s.glyphCount).u16(s.longOffsets ? 1 : 0)
      .u32(static_cast<uint32_t>(dataAt));
  size_t at = 0;
  for (uint16_t g = 0; g <= s.glyphCount; ++g) {
    if (s.longOffsets) {
      b.u32(static_cast<uint32_t>(at));
    } else {
      b.u16(static_cast<uint32_t>(at / 2));
    }
    if (g < s.data.size()) at += s.data[g].size();
  }
  for (uint16_t v : s.shared) b.u16(v);
  for (const auto& d : s.data) b.bytes(d);
  return b.take();
}

std::vector<uint8_t> Bytes8(size_t n, uint8_t v) { return std::vector<uint8_t>(n, v); }

FontTables VariableFont() {
  auto t = testing::TenGlyphTrueType();
  t["fvar"] = Bytes(Fvar());
  GvarSpec g;
  g.shared = {0x4000};
  for (uint8_t i = 0; i < 10; ++i) g.data.push_back(Bytes8(4, static_cast<uint8_t>(i + 1)));
  t["gvar"] = Bytes(Gvar(g));
  for (const char* tag : {"avar", "STAT", "HVAR", "MVAR", "BASE", "MATH", "meta", "hdmx"}) {
    t[tag] = Bytes(Bytes8(8, 7));
  }
  return t;
}

std::shared_ptr<SFNT> Parse(const FontTables& t) {
  auto f = ParseSFNTTables(t);
  EXPECT_TRUE(f.ok()) << f.error().Text();
  return f.ok() ? *f : nullptr;
}

FontTables Read(const std::vector<uint8_t>& file) {
  auto t = FileTables(Bytes(file), 0);
  EXPECT_TRUE(t.ok()) << t.error().Text();
  return t.ok() ? *t : FontTables{};
}

TEST(GlyphVariations, OffsetFormatAndSharedTuples) {
  struct Case {
    const char* name;
    GvarSpec spec;
    KeepSet keep;
    uint16_t flags;
    uint32_t sharedAt;
    size_t data;
  };
  GvarSpec odd;
  odd.data = {{}, Bytes8(7, 1), Bytes8(6, 2)};
  GvarSpec large;
  large.glyphCount = 4;
  large.data = {{}, Bytes8(65536, 1), Bytes8(65534, 2), Bytes8(8, 3)};
  GvarSpec shared = odd;
  shared.shared = {0x4000, 0xC000};
  const Case cases[] = {
      {"a kept odd length", odd, {{1, true}}, 1, 0, 7},
      {"odd length dropped", odd, {{2, true}}, 0, 0, 6},
      {"131070 even bytes", large, {{1, true}, {2, true}}, 0, 0, 131070},
      {"131078 even bytes", large, {{1, true}, {2, true}, {3, true}}, 1, 0, 131078},
      {"shared tuples", shared, {{2, true}}, 0, 20 + 22, 6},
  };
  for (const auto& c : cases) {
    const auto source = Gvar(c.spec);
    auto out = subsetGlyphVariations(source, c.keep);
    ASSERT_TRUE(out.ok()) << c.name << ": " << out.error().Text();
    const std::vector<uint8_t>& g = *out;
    EXPECT_EQ(U16(g.data() + 14), c.flags) << c.name;
    EXPECT_EQ(U32(g.data() + 8), c.sharedAt) << c.name;
    EXPECT_EQ(U16(g.data() + 12), c.spec.glyphCount) << c.name;
    const size_t entry = c.flags ? 4 : 2;
    const uint32_t dataAt = U32(g.data() + 16);
    EXPECT_EQ(dataAt, 20 + entry * (c.spec.glyphCount + 1) + 2 * c.spec.shared.size()) << c.name;
    EXPECT_EQ(g.size() - dataAt, c.data) << c.name;
    if (c.sharedAt != 0) {
      EXPECT_EQ(testing::Hex({g.data() + c.sharedAt, 4}), "40 00 c0 00");
    }
    // Each kept glyph's data is the source's; the others are empty.
    for (uint16_t i = 0; i < c.spec.glyphCount; ++i) {
      const size_t a = entry == 4 ? U32(g.data() + 20 + 4 * i) : 2 * size_t{U16(g.data() + 20 + 2 * i)};
      const size_t b = entry == 4 ? U32(g.data() + 24 + 4 * i) : 2 * size_t{U16(g.data() + 22 + 2 * i)};
      const bool kept = c.keep.count(i) != 0;
      const std::vector<uint8_t> want = kept && i < c.spec.data.size() ? c.spec.data[i] : std::vector<uint8_t>{};
      EXPECT_EQ(std::vector<uint8_t>(g.begin() + dataAt + a, g.begin() + dataAt + b), want) << c.name << " " << i;
    }
  }
}

TEST(GlyphVariations, MalformedTables) {
  GvarSpec base;
  base.shared = {0x4000};
  base.data = {{}, Bytes8(4, 1)};
  auto with = [&](size_t at, uint32_t v, bool wide) {
    auto g = Gvar(base);
    if (wide) {
      PutU32(g.data() + at, v);
    } else {
      PutU16(g.data() + at, v);
    }
    return g;
  };
  auto overlapping = Gvar(base);
  PutU32(overlapping.data() + 16, U32(overlapping.data() + 8));  // data array starts on the shared tuple
  struct Case {
    std::vector<uint8_t> table;
    const char* error;
  };
  const Case cases[] = {
      {std::vector<uint8_t>(19, 0), "invalid gvar header"},
      {with(0, 0x00020000, true), "invalid gvar header"},
      {with(14, 2, false), "invalid gvar offsets"},
      {with(12, 60000, false), "invalid gvar offsets"},      // offset array beyond the table
      {with(16, 30, true), "invalid gvar offsets"},          // data inside the offset array
      {with(16, 4000, true), "invalid gvar offsets"},        // data beyond the table
      {with(8, 4000, true), "invalid gvar offsets"},         // shared tuples beyond the table
      {with(8, 24, true), "invalid gvar offsets"},           // shared tuples inside the offset array
      {with(20 + 4 * 3, 2, true), "invalid gvar glyph offsets"},      // glyph 2 ends before it starts
      {with(20 + 4 * 2, 4000, true), "invalid gvar glyph offsets"},   // glyph 1 runs past the table
      {overlapping, "overlapping gvar glyph and shared tuple data"},
  };
  for (const auto& c : cases) {
    auto r = subsetGlyphVariations(c.table, KeepSet{{1, true}});
    ASSERT_FALSE(r.ok()) << c.error;
    EXPECT_EQ(r.error().Text(), c.error);
  }
}

TEST(VariableSubset, Subsettable) {
  EXPECT_TRUE(variableSFNTSubsettable(*Parse(VariableFont())));
  auto narrowAxes = VariableFont();
  narrowAxes["fvar"] = Bytes(Fvar(16));
  auto otherCount = VariableFont();
  GvarSpec nine;
  nine.glyphCount = 9;
  otherCount["gvar"] = Bytes(Gvar(nine));
  auto brokenGSUB = VariableFont();
  brokenGSUB["GSUB"] = Bytes(std::vector<uint8_t>{0, 2, 0, 0, 0, 10, 0, 12, 0, 14, 0, 0, 0, 0, 0, 0});
  for (const auto* t : {&narrowAxes, &otherCount, &brokenGSUB}) {
    const auto font = Parse(*t);
    EXPECT_FALSE(variableSFNTSubsettable(*font));
    auto r = subsetVariableSFNTFont(*font, {1});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), "invalid TrueType variation tables");
  }
  auto r = subsetVariableSFNTFont(*Parse(VariableFont()), {10});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "variable font glyph index out of range");
}

TEST(VariableSubset, KeepsNumbersOutlinesAndVariations) {
  const auto t = VariableFont();
  const auto font = Parse(t);
  auto out = subsetVariableSFNTFont(*font, {9, 6});  // 9 is a composite of 4 and 2
  ASSERT_TRUE(out.ok()) << out.error().Text();
  const FontTables r = Read(*out);
  for (uint16_t g = 0; g < 10; ++g) {
    const bool kept = g == 0 || g == 2 || g == 4 || g == 6 || g == 9;
    EXPECT_EQ(trueTypeGlyphData(r, g).value().empty(), !kept) << g;
    if (kept) {
      EXPECT_EQ(trueTypeGlyphData(r, g).value(), trueTypeGlyphData(t, g).value()) << g;
    }
  }
  auto gvar = subsetGlyphVariations(t.at("gvar").span(), {{0, true}, {2, true}, {4, true}, {6, true}, {9, true}});
  EXPECT_EQ(r.at("gvar"), Bytes(gvar.value()));
  for (const char* tag : {"fvar", "avar", "STAT", "HVAR", "MVAR"}) EXPECT_EQ(r.at(tag), t.at(tag)) << tag;
  for (const char* tag : {"BASE", "MATH", "meta", "hdmx"}) EXPECT_EQ(r.count(tag), 0u) << tag;
  const auto sub = Parse(r);
  EXPECT_EQ(sub->GlyphIndex('A' + 6), 6);
  EXPECT_EQ(sub->GlyphIndex('A' + 5), 0);
}

TEST(VariableSubset, SourceOutlinesStayWhenTheyCannotBeCut) {
  // Every glyph kept: the rebuilt glyf and loca would not be shorter.
  {
    const auto t = VariableFont();
    std::vector<uint16_t> all;
    for (uint16_t g = 0; g < 10; ++g) all.push_back(g);
    const FontTables r = Read(subsetVariableSFNTFont(*Parse(t), all).value());
    EXPECT_EQ(r.at("glyf"), t.at("glyf"));
    EXPECT_EQ(r.at("loca"), t.at("loca"));
  }
  // An unreadable glyph (not kept): glyf and loca stay whole, gvar shrinks.
  auto t = VariableFont();
  std::vector<uint8_t> loca = t.at("loca").ToVector();
  PutU16(loca.data() + 2 * 8, 0xFFFF);
  t["loca"] = Bytes(loca);
  const FontTables r = Read(subsetVariableSFNTFont(*Parse(t), {1}).value());
  EXPECT_EQ(r.at("glyf"), t.at("glyf"));
  EXPECT_EQ(r.at("loca"), t.at("loca"));
  EXPECT_LT(r.at("gvar").size(), t.at("gvar").size());
}

// A variable font made by fontTools: the subset keeps fvar, gvar, avar and
// STAT, and instancing it anywhere on the axis draws the kept glyphs as
// instancing the source does.
constexpr char kBuild[] = R"(
import sys
from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib.tables.TupleVariation import TupleVariation
from fontTools.designspaceLib import AxisDescriptor
names = [".notdef", "A", "B", "C", "Acomp"]
fb = FontBuilder(1000, isTTF=True)
fb.setupGlyphOrder(names)
fb.setupCharacterMap({0x41: "A", 0x42: "B", 0x43: "C", 0xC0: "Acomp"})
def box(x0, y0, x1, y1):
    p = TTGlyphPen(None)
    p.moveTo((x0, y0)); p.lineTo((x0, y1)); p.lineTo((x1, y1)); p.lineTo((x1, y0)); p.closePath()
    return p.glyph()
glyphs = {".notdef": box(50, 0, 450, 700), "A": box(100, 0, 500, 700), "B": box(120, 0, 480, 650),
          "C": box(80, -10, 520, 710)}
p = TTGlyphPen(glyphs)
p.addComponent("A", (1, 0, 0, 1, 0, 100))
glyphs["Acomp"] = p.glyph()
fb.setupGlyf(glyphs)
fb.setupHorizontalMetrics({n: (600, 0) for n in names})
fb.setupHorizontalHeader(ascent=800, descent=-200)
fb.setupNameTable({"familyName": "VarTest", "styleName": "Regular"})
fb.setupOS2()
fb.setupPost()
a = AxisDescriptor()
a.tag, a.name, a.minimum, a.default, a.maximum = "wght", "Weight", 100, 400, 900
a.map = [(100, 100), (400, 400), (700, 600), (900, 900)]
fb.setupFvar([a], [])
fb.setupAvar([a])
def var(dx):
    return [TupleVariation({"wght": (0, 1.0, 1.0)}, [(dx, 0), (dx, 10), (-dx, 10), (-dx, 0), (0, 0), (0, 0), (0, 0), (0, 0)]),
            TupleVariation({"wght": (-1.0, -1.0, 0)}, [(-dx, 0), (-dx, 0), (dx, 0), (dx, 0), (0, 0), (0, 0), (0, 0), (0, 0)])]
fb.setupGvar({"A": var(30), "B": var(20), "C": var(25),
              "Acomp": [TupleVariation({"wght": (0, 1.0, 1.0)}, [(0, 50), (0, 0), (0, 0), (0, 0), (0, 0)])]})
fb.setupStat([dict(tag="wght", name="Weight", values=[dict(value=400, name="Regular", flags=0x2), dict(value=700, name="Bold")])])
fb.save(sys.argv[1])
)";

constexpr char kCompare[] = R"(
import sys
from fontTools.ttLib import TTFont
from fontTools.varLib import instancer
from fontTools.pens.recordingPen import DecomposingRecordingPen
kept = [int(g) for g in sys.argv[3].split(',')]
dropped = [int(g) for g in sys.argv[4].split(',')]
for w in (100, 250, 400, 550, 700, 900):
    a = instancer.instantiateVariableFont(TTFont(sys.argv[1]), {"wght": w})
    b = instancer.instantiateVariableFont(TTFont(sys.argv[2]), {"wght": w})
    ga, gb = a.getGlyphSet(), b.getGlyphSet()
    oa, ob = a.getGlyphOrder(), b.getGlyphOrder()
    for g in kept:
        pa, pb = DecomposingRecordingPen(ga), DecomposingRecordingPen(gb)
        ga[oa[g]].draw(pa)
        gb[ob[g]].draw(pb)
        if pa.value != pb.value or not pa.value:
            print('differs', w, g, pa.value, pb.value)
    for g in dropped:
        pb = DecomposingRecordingPen(gb)
        gb[ob[g]].draw(pb)
        if pb.value:
            print('not dropped', w, g)
print('done')
)";

TEST(VariableSubset, InstancesOfAFontToolsFontMatch) {
  if (!testing::HaveFontTools()) GTEST_SKIP() << "python3-fonttools missing";
  testing::TempDir dir;
  const std::string source = dir.File("var.ttf"), subset = dir.File("sub.ttf");
  auto built = testing::RunPython(kBuild, {source});
  ASSERT_EQ(built.status, 0) << built.out;
  const Bytes data = testing::ReadFile(source);
  auto tables = FileTables(data, 0).value();
  const auto font = Parse(tables);
  ASSERT_TRUE(variableSFNTSubsettable(*font));
  auto out = subsetVariableSFNTFont(*font, {font->GlyphIndex(0xC0)});  // Acomp, and A through it
  ASSERT_TRUE(out.ok()) << out.error().Text();
  EXPECT_LT(out->size(), data.size());
  const FontTables r = Read(*out);
  for (const char* tag : {"fvar", "gvar", "avar", "STAT"}) EXPECT_EQ(r.count(tag), 1u) << tag;
  EXPECT_EQ(testing::Sanitize(*out), "");
  testing::WriteFile(subset, *out);
  auto cmp = testing::RunPython(kCompare, {source, subset, "0,1,4", "2,3"});
  EXPECT_EQ(cmp.out, "done\n");
}

}  // namespace
}  // namespace font
