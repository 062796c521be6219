#include "internal/base/font/glyf/locations.h"

#include <gtest/gtest.h>

#include "internal/base/font/table/generated.h"
#include "internal/base/font/testing/font_testing.h"

namespace font {
namespace {

using testing::Builder;

// A simple glyph with one contour of `points` on-curve points.
std::vector<uint8_t> Simple(uint16_t points = 3, uint16_t instructions = 0) {
  Builder b;
  b.u16(1).zeros(8).u16(points - 1).u16(instructions).zeros(instructions);
  for (int i = 0; i < points; ++i) b.u8(0x37);
  for (int i = 0; i < points; ++i) b.u8(static_cast<uint8_t>(i * 10)).u8(static_cast<uint8_t>(i * 5));
  return b.take();
}

struct Component {
  uint16_t glyph;
  uint16_t flags = 0;
};

std::vector<uint8_t> Composite(const std::vector<Component>& comps) {
  Builder b;
  b.u16(0xFFFF).zeros(8);
  for (size_t i = 0; i < comps.size(); ++i) {
    uint16_t flags = comps[i].flags | (i + 1 < comps.size() ? kMoreComponents : 0);
    b.u16(flags).u16(comps[i].glyph);
    b.zeros((flags & kArgsAreWords) ? 4 : 2);
    if (flags & kHaveScale) b.zeros(2);
    if (flags & kHaveXYScale) b.zeros(4);
    if (flags & kHaveTwoByTwo) b.zeros(8);
  }
  return b.take();
}

struct Layout {
  std::vector<uint8_t> glyf;
  std::vector<size_t> offsets;  // n + 1
};

FontTables Font(const Layout& l, int16_t format) {
  auto head = buildHeadTable(1000);
  PutU16(head.data() + 50, static_cast<uint16_t>(format));
  Builder loca;
  for (size_t o : l.offsets) format == 0 ? loca.u16(static_cast<uint32_t>(o / 2)) : loca.u32(static_cast<uint32_t>(o));
  std::vector<uint8_t> maxp = {0, 1, 0, 0};
  AppendU16(maxp, static_cast<uint32_t>(l.offsets.size() - 1));
  return {{"head", Bytes(head)}, {"maxp", Bytes(maxp)}, {"loca", loca.done()}, {"glyf", Bytes(l.glyf)}};
}

// Glyph bodies stored in the given order (a permutation of the glyphs),
// each followed by `pad` zero bytes; empty glyphs share the next offset.
Layout Store(const std::vector<std::vector<uint8_t>>& glyphs, const std::vector<size_t>& order, size_t pad = 0) {
  Layout l;
  l.offsets.assign(glyphs.size() + 1, 0);
  std::vector<bool> stored(glyphs.size(), false);
  for (size_t g : order) {
    if (glyphs[g].empty()) continue;
    l.offsets[g] = l.glyf.size();
    stored[g] = true;
    l.glyf.insert(l.glyf.end(), glyphs[g].begin(), glyphs[g].end());
    l.glyf.resize(l.glyf.size() + pad, 0);
  }
  l.offsets[glyphs.size()] = l.glyf.size();
  for (size_t g = glyphs.size(); g-- > 0;) {
    if (!stored[g]) l.offsets[g] = l.offsets[g + 1];
  }
  return l;
}

std::string Err(const platform::Result<bool>& r) { return r.ok() ? "" : r.error().Text(); }

TEST(trueTypeGlyphData, Ranges) {
  const auto simple = Simple();
  Layout l{simple, {0, 0, simple.size(), 4}};
  auto t = Font(l, 1);
  EXPECT_TRUE(trueTypeGlyphData(t, 0)->empty());
  EXPECT_EQ(trueTypeGlyphData(t, 1)->size(), simple.size());
  EXPECT_EQ(trueTypeGlyphData(t, 2).error().Text(), "invalid TrueType glyph 2 range");
  EXPECT_EQ(trueTypeGlyphData(t, 3).error().Text(), "truncated TrueType loca");
  auto shortHead = t;
  shortHead["head"] = Bytes(std::vector<uint8_t>(51));
  EXPECT_EQ(trueTypeGlyphData(shortHead, 0).error().Text(), "truncated TrueType head");
  auto badFormat = Font(l, 2);
  EXPECT_EQ(trueTypeGlyphData(badFormat, 0).error().Text(), "invalid TrueType loca format");
  Layout past{simple, {0, simple.size() + 2}};
  EXPECT_EQ(trueTypeGlyphData(Font(past, 0), 0).error().Text(), "invalid TrueType glyph 0 range");
}

TEST(trueTypeGlyphSize, Descriptions) {
  EXPECT_EQ(trueTypeGlyphSize(Simple(3, 2), 10)->size, Simple(3, 2).size());
  auto withTail = Simple();
  withTail.push_back(0);
  EXPECT_EQ(trueTypeGlyphSize(withTail, 10)->size, withTail.size() - 1);
  auto comp = Composite({{1, kArgsAreWords | kHaveScale}, {2, kHaveTwoByTwo | kHaveInstructions}});
  comp.insert(comp.end(), {0, 2, 0xAA, 0xBB});
  auto size = trueTypeGlyphSize(comp, 10);
  ASSERT_TRUE(size.ok()) << size.error().Text();
  EXPECT_EQ(size->size, comp.size());
  EXPECT_EQ(size->components, (std::vector<uint16_t>{1, 2}));
  EXPECT_EQ(trueTypeGlyphSize(Builder().u16(0).zeros(8).take(), 10)->size, 10u);

  struct Case {
    std::vector<uint8_t> b;
    std::string err;
  };
  auto repeat = Builder().u16(1).zeros(8).u16(2).u16(0).u8(0x08 | 0x37).u8(5).take();
  const std::vector<Case> cases = {
      {std::vector<uint8_t>(9), "truncated glyph header"},
      {Composite({{1, 0x0010}}), "invalid glyph component"},
      {Composite({{10}}), "invalid glyph component"},
      {Composite({{1, kHaveScale | kHaveTwoByTwo}}), "conflicting component transforms"},
      {Builder().u16(0xFFFF).zeros(8).u16(kArgsAreWords).u16(1).u16(0).take(), "truncated component arguments"},
      {Composite({{1, kHaveInstructions}}), "truncated component instructions"},
      {Builder().u16(0xFFFF).zeros(8).u16(kMoreComponents).u16(1).u16(0).take(), "truncated glyph component"},
      {Builder().u16(2).zeros(8).u16(1).take(), "truncated contour endpoints"},
      {Builder().u16(2).zeros(8).u16(3).u16(3).u16(0).take(), "unordered contour endpoints"},
      {Builder().u16(1).zeros(8).u16(0).u16(5).zeros(4).take(), "truncated glyph instructions"},
      {Builder().u16(1).zeros(8).u16(1).u16(0).u8(0x37).take(), "truncated glyph flags"},
      {Builder().u16(1).zeros(8).u16(0).u16(0).u8(0x80).take(), "reserved glyph flag"},
      {Builder().u16(1).zeros(8).u16(0).u16(0).u8(0x08).take(), "truncated glyph repeat"},
      {repeat, "excessive glyph repeat"},
      {Builder().u16(1).zeros(8).u16(0).u16(0).u8(0x01).u8(1).take(), "truncated glyph coordinates"},
  };
  for (const auto& c : cases) {
    auto r = trueTypeGlyphSize(c.b, 10);
    ASSERT_FALSE(r.ok()) << c.err;
    EXPECT_EQ(r.error().Text(), c.err);
  }
}

TEST(NormalizeTrueTypeLocations, ReversedShortFontComesBackInOrder) {
  const std::vector<std::vector<uint8_t>> glyphs = {Simple(3), {}, Simple(5, 1), Composite({{0}, {2}}), Simple(4)};
  auto t = Font(Store(glyphs, {4, 3, 2, 1, 0}, 2), 0);
  auto r = NormalizeTrueTypeLocations(t);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_TRUE(*r);
  EXPECT_EQ(I16(t.at("head").data() + 50), 1);
  EXPECT_EQ(t.at("loca").size(), 24u);
  for (uint16_t g = 0; g < 5; ++g) {
    const size_t at = U32(t.at("loca").data() + 4 * g);
    EXPECT_EQ(at % 4, 0u);
    auto data = trueTypeGlyphData(t, g);
    ASSERT_TRUE(data.ok());
    const size_t padded = (glyphs[g].size() + 3) & ~size_t{3};
    EXPECT_EQ(data->size(), padded) << g;
    EXPECT_TRUE(std::equal(glyphs[g].begin(), glyphs[g].end(), data->begin())) << g;
  }
  // Rebuilt once, the font is monotonic and stays as it is.
  EXPECT_FALSE(*NormalizeTrueTypeLocations(t));
}

TEST(NormalizeTrueTypeLocations, MonotonicFontsAreLeftAlone) {
  auto l = Store({Simple(), Simple()}, {0, 1});
  l.glyf.insert(l.glyf.end(), {1, 2, 3, 4, 5});  // trailing bytes after the last glyph
  auto t = Font(l, 1);
  const Bytes glyf = t.at("glyf");
  EXPECT_FALSE(*NormalizeTrueTypeLocations(t));
  EXPECT_EQ(t.at("glyf").data(), glyf.data());
  FontTables noGlyf{{"head", Bytes(buildHeadTable(1000))}};
  EXPECT_FALSE(*NormalizeTrueTypeLocations(noGlyf));
}

TEST(NormalizeTrueTypeLocations, Failures) {
  const auto s = Simple();  // 23 bytes
  struct Case {
    const char* name;
    FontTables t;
    std::string err;
  };
  // Glyphs 3 and 9 both start at offset 400 (glyph 8 holds the 400 bytes
  // before it).
  Layout shared;
  shared.glyf = Simple(3, 377);
  shared.glyf.insert(shared.glyf.end(), s.begin(), s.end());
  shared.offsets = {400, 400, 400, 400, 0, 0, 0, 0, 0, 400, 423};
  // Glyph 1's entry is the glyf length while its next entry is lower.
  Layout missing{s, {0, s.size(), 0}};
  // Padding: three zero bytes pass, four do not, nor one non-zero byte.
  auto padded = [&](std::vector<uint8_t> tail) {
    Layout l;
    l.glyf = s;
    l.glyf.insert(l.glyf.end(), tail.begin(), tail.end());
    const size_t second = l.glyf.size();
    l.glyf.insert(l.glyf.end(), s.begin(), s.end());
    l.offsets = {second, 0, l.glyf.size()};
    return l;
  };
  auto head = Font(Store({s}, {0}), 1);
  head["head"] = Bytes(std::vector<uint8_t>(53));
  auto format = Font(Store({s}, {0}), 3);
  Layout outside{s, {0, s.size(), s.size() + 2, s.size()}};
  Layout cyclic = Store({s, s, s, s, s, s, s, Composite({{8}}), Composite({{7}})}, {8, 7, 6, 5, 4, 3, 2, 1, 0});
  Layout badBody{std::vector<uint8_t>(12, 0), {6, 0, 12}};
  const std::vector<Case> cases = {
      {"shared", Font(shared, 1), "invalid TrueType glyph locations: ambiguous shared offset 400"},
      {"missing", Font(missing, 1), "invalid TrueType glyph locations: missing glyph 1 body"},
      {"four zeros", Font(padded({0, 0, 0, 0}), 1), "invalid TrueType glyph locations: ambiguous glyph 1 padding"},
      {"non-zero", Font(padded({7}), 1), "invalid TrueType glyph locations: ambiguous glyph 1 padding"},
      {"head", head, "invalid TrueType glyph locations: missing header"},
      {"format", format, "invalid TrueType glyph locations: format"},
      {"outside", Font(outside, 1), "invalid TrueType glyph locations: offset 2 outside table"},
      {"cyclic", Font(cyclic, 1), "invalid TrueType glyph locations: cyclic component 7"},
      {"body", Font(badBody, 1), "invalid TrueType glyph locations: glyph 0: truncated glyph header"},
  };
  for (auto c : cases) {
    const auto before = c.t;
    auto r = NormalizeTrueTypeLocations(c.t);
    EXPECT_EQ(Err(r), c.err) << c.name;
    if (!r.ok()) {
      EXPECT_TRUE(platform::Is(r.error(), ErrInvalidTrueTypeGlyphLocations())) << c.name;
    }
    EXPECT_EQ(c.t, before) << c.name << ": a failing call must not change the tables";
  }
  auto threeZeros = Font(padded({0, 0, 0}), 1);
  EXPECT_TRUE(*NormalizeTrueTypeLocations(threeZeros));
}

TEST(trueTypePointCount, CompositesAndLimits) {
  // Glyph i (i < last) is a composite of glyph i + 1; the last glyph is simple.
  auto chain = [](size_t length) {
    std::vector<std::vector<uint8_t>> glyphs;
    for (size_t i = 0; i + 1 < length; ++i) glyphs.push_back(Composite({{static_cast<uint16_t>(i + 1)}}));
    glyphs.push_back(Simple(7));
    std::vector<size_t> order(length);
    for (size_t i = 0; i < length; ++i) order[i] = i;
    return Font(Store(glyphs, order), 1);
  };
  PointMemo memo;
  GlyphSet visiting;
  EXPECT_EQ(*trueTypePointCount(chain(33), 0, memo, visiting, 0), 7);
  EXPECT_TRUE(visiting.empty());
  memo.clear();
  EXPECT_EQ(trueTypePointCount(chain(34), 0, memo, visiting, 0).error().Text(),
            "TrueType composite depth limit exceeded");
  const auto s = Simple(4);
  auto t = Font(Store({s, Composite({{0}, {0}, {3}}), Composite({{2}}), Simple(2), {}}, {0, 1, 2, 3}), 1);
  memo.clear();
  EXPECT_EQ(*trueTypePointCount(t, 1, memo, visiting, 0), 4 + 4 + 2);
  EXPECT_EQ(memo.at(3), 2);
  EXPECT_EQ(*trueTypePointCount(t, 4, memo, visiting, 0), 0);
  EXPECT_EQ(trueTypePointCount(t, 2, memo, visiting, 0).error().Text(), "invalid TrueType component reference 2");
  EXPECT_EQ(trueTypePointCount(t, 5, memo, visiting, 0).error().Text(), "invalid TrueType component reference 5");
  // 20 references to a glyph of 4000 points pass 65536.
  std::vector<Component> many(20, Component{0});
  auto big = Font(Store({Simple(4000), Composite(many)}, {0, 1}), 1);
  memo.clear();
  EXPECT_EQ(trueTypePointCount(big, 1, memo, visiting, 0).error().Text(), "excessive TrueType component points");
}

// A real font stored in reverse glyph order comes back with the same
// outlines, as fontTools reads them from the original and the rebuilt file.
TEST(NormalizeTrueTypeLocations, ReversedRealFontKeepsOutlines) {
  const auto fonts = testing::LiberationFonts();
  if (fonts.empty() || !testing::HaveFontTools()) GTEST_SKIP() << "fonts-liberation2 or python3-fonttools missing";
  const std::string path = fonts.front();
  auto tables = FileTables(testing::ReadFile(path), 0);
  ASSERT_TRUE(tables.ok());
  const uint16_t n = U16(tables->at("maxp").data() + 4);
  std::vector<std::vector<uint8_t>> glyphs;
  for (uint16_t g = 0; g < n; ++g) glyphs.push_back(trueTypeGlyphData(*tables, g).value().ToVector());
  std::vector<size_t> order;
  for (size_t g = n; g-- > 0;) order.push_back(g);
  const Layout l = Store(glyphs, order);
  FontTables damaged = *tables;
  const FontTables withLoca = Font(l, 1);
  damaged["loca"] = withLoca.at("loca");
  damaged["glyf"] = withLoca.at("glyf");
  auto head = damaged.at("head").ToVector();
  PutU16(head.data() + 50, 1);
  damaged["head"] = Bytes(head);
  auto r = NormalizeTrueTypeLocations(damaged);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  ASSERT_TRUE(*r);
  testing::TempDir dir;
  const std::string out = dir.File("rebuilt.ttf");
  ASSERT_TRUE(testing::WriteFile(out, SerializeOTF(damaged).value()));
  auto py = testing::RunPython(R"(
import sys
from fontTools.ttLib import TTFont
a, b = TTFont(sys.argv[1]), TTFont(sys.argv[2])
ga, gb = a['glyf'], b['glyf']
bad = 0
for name in a.getGlyphOrder():
    x, y = ga[name], gb[name]
    cx = x.getCoordinates(ga) if x.numberOfContours else None
    cy = y.getCoordinates(gb) if y.numberOfContours else None
    if (cx is None) != (cy is None) or (cx and (list(cx[0]) != list(cy[0]) or list(cx[1]) != list(cy[1]) or list(cx[2]) != list(cy[2]))):
        bad += 1
print(len(a.getGlyphOrder()), bad, b['head'].indexToLocFormat)
)", {path, out});
  ASSERT_EQ(py.status, 0) << py.out;
  EXPECT_EQ(py.out, std::to_string(n) + " 0 1\n");
}

}  // namespace
}  // namespace font
