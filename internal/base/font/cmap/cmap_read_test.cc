#include "internal/base/font/cmap/cmap_read.h"

#include <gtest/gtest.h>

#include "internal/base/font/cmap/cmap_testing.h"
#include "internal/base/font/testing/font_testing.h"

namespace font {
namespace {

using testing::Builder;

std::map<int32_t, uint16_t> Sorted(const CharMap& m) { return {m.begin(), m.end()}; }

struct Sub {
  uint16_t platform, encoding;
  std::vector<uint8_t> bytes;
};

// A cmap table of the given subtables; subtables with equal bytes are stored
// once and shared.
std::vector<uint8_t> Table(const std::vector<Sub>& subs) {
  Builder b;
  b.u16(0).u16(static_cast<uint32_t>(subs.size()));
  std::vector<std::pair<std::vector<uint8_t>, uint32_t>> stored;
  uint32_t at = static_cast<uint32_t>(4 + 8 * subs.size());
  std::vector<uint32_t> offsets;
  for (const auto& s : subs) {
    uint32_t off = 0;
    bool found = false;
    for (const auto& [bytes, o] : stored) {
      if (bytes == s.bytes) {
        off = o;
        found = true;
      }
    }
    if (!found) {
      off = at;
      stored.push_back({s.bytes, at});
      at += static_cast<uint32_t>(s.bytes.size());
    }
    offsets.push_back(off);
  }
  for (size_t i = 0; i < subs.size(); ++i) b.u16(subs[i].platform).u16(subs[i].encoding).u32(offsets[i]);
  for (const auto& [bytes, o] : stored) b.bytes(bytes);
  return b.take();
}

std::vector<uint8_t> Format4(const CharMap& m) {
  return *tryBuildCmapFormat4Subtable(0, &m, sortedCmapCodes(m).codes);
}

std::vector<uint8_t> Format6(uint16_t first, std::vector<uint16_t> glyphs) {
  Builder b;
  b.u16(6).u16(static_cast<uint32_t>(10 + 2 * glyphs.size())).u16(0).u16(first).u16(static_cast<uint32_t>(glyphs.size()));
  for (auto g : glyphs) b.u16(g);
  return b.take();
}

struct Group {
  uint32_t start, end, gid;
};

std::vector<uint8_t> Format12(const std::vector<Group>& groups, uint32_t length = 0) {
  Builder b;
  b.u16(12).u16(0).u32(length ? length : static_cast<uint32_t>(16 + 12 * groups.size())).u32(0);
  b.u32(static_cast<uint32_t>(groups.size()));
  for (const auto& g : groups) b.u32(g.start).u32(g.end).u32(g.gid);
  return b.take();
}

std::vector<uint8_t> Format13(const std::vector<Group>& groups, uint32_t language = 0) {
  Builder b;
  b.u16(13).u16(0).u32(static_cast<uint32_t>(16 + 12 * groups.size())).u32(language);
  b.u32(static_cast<uint32_t>(groups.size()));
  for (const auto& g : groups) b.u32(g.start).u32(g.end).u32(g.gid);
  return b.take();
}

// Format 8 with the is32 bits set for the given 16-bit values.
std::vector<uint8_t> Format8(const std::vector<Group>& groups, const std::vector<uint16_t>& is32) {
  Builder b;
  b.u16(8).u16(0).u32(static_cast<uint32_t>(8208 + 12 * groups.size())).u32(0);
  std::vector<uint8_t> bits(8192, 0);
  for (uint16_t v : is32) bits[v / 8] |= static_cast<uint8_t>(0x80 >> (v % 8));
  b.bytes(bits).u32(static_cast<uint32_t>(groups.size()));
  for (const auto& g : groups) b.u32(g.start).u32(g.end).u32(g.gid);
  return b.take();
}

std::vector<uint8_t> Format10(uint32_t start, std::vector<uint16_t> glyphs) {
  Builder b;
  b.u16(10).u16(0).u32(static_cast<uint32_t>(20 + 2 * glyphs.size())).u32(0).u32(start);
  b.u32(static_cast<uint32_t>(glyphs.size()));
  for (auto g : glyphs) b.u16(g);
  return b.take();
}

// Format 2: one-byte codes from subheader 0, two-byte codes 0x8140 and
// 0x8141 from subheader 1 whose idDelta -1 wraps entry 1 to glyph 0.
std::vector<uint8_t> Format2() {
  Builder b;
  b.u16(2).u16(1050).u16(0);
  for (int h = 0; h < 256; ++h) b.u16(h == 0x81 ? 8 : 0);
  b.u16(0).u16(256).u16(0).u16(10);         // subheader 0, array at 534
  b.u16(0x40).u16(2).u16(0xFFFF).u16(514);  // subheader 1, array at 1046
  for (int c = 0; c < 256; ++c) b.u16(c == 0x41 ? 5 : c == 0x81 ? 9 : c == 0x20 ? 3 : 0);
  b.u16(7).u16(1);
  return b.take();
}

TEST(parseCmapFormat2, ReadsOneAndTwoByteCodes) {
  auto m = parseCmapFormat2(Format2());
  ASSERT_TRUE(m.ok()) << m.error().Text();
  EXPECT_EQ(Sorted(*m), (std::map<int32_t, uint16_t>{{0x20, 3}, {0x41, 5}, {0x8140, 6}, {0x8141, 0}}));
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"short", [](auto& s) { s.resize(525); }, "truncated cmap format 2"},
      {"length", [](auto& s) { PutU16(s.data() + 2, 525); }, "invalid cmap format 2 length"},
      {"length past data", [](auto& s) { PutU16(s.data() + 2, 1051); }, "invalid cmap format 2 length"},
      {"key not multiple of 8", [](auto& s) { PutU16(s.data() + 6 + 2 * 0x82, 4); }, "invalid cmap format 2 subheader"},
      {"key past length", [](auto& s) { PutU16(s.data() + 6 + 2 * 0x82, 528); }, "invalid cmap format 2 subheader"},
      {"range past 256", [](auto& s) { PutU16(s.data() + 526, 0xFF); }, "invalid cmap format 2 glyph array"},
      {"array inside headers", [](auto& s) { PutU16(s.data() + 532, 0); }, "invalid cmap format 2 glyph array"},
      {"array past length", [](auto& s) { PutU16(s.data() + 532, 516); }, "invalid cmap format 2 glyph array"},
  };
  for (const auto& c : cases) {
    auto s = Format2();
    c.damage(s);
    auto r = parseCmapFormat2(s);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().Text(), c.err) << c.name;
  }
}

TEST(parseCmapExtended, Formats8And10And13) {
  auto f13 = parseCmapExtended(Format13({{0x41, 0x43, 7}, {0x1F600, 0x1F601, 9}}));
  ASSERT_TRUE(f13.ok());
  EXPECT_EQ(Sorted(*f13), (std::map<int32_t, uint16_t>{{0x41, 7}, {0x42, 7}, {0x43, 7}, {0x1F600, 9}, {0x1F601, 9}}));
  auto f10 = parseCmapExtended(Format10(0x10000, {3, 0, 4}));
  ASSERT_TRUE(f10.ok());
  EXPECT_EQ(Sorted(*f10), (std::map<int32_t, uint16_t>{{0x10000, 3}, {0x10002, 4}}));
  // 16-bit codes, 32-bit codes and a UTF-16 pair range.
  auto f8 = parseCmapExtended(Format8({{0x41, 0x42, 1}, {0x10000, 0x10001, 3}, {0xD801DC00, 0xD801DC01, 5}},
                                      {0x0001, 0xD801}));
  ASSERT_TRUE(f8.ok()) << f8.error().Text();
  EXPECT_EQ(Sorted(*f8),
            (std::map<int32_t, uint16_t>{{0x41, 1}, {0x42, 2}, {0x10000, 3}, {0x10001, 4}, {0x10400, 5}, {0x10401, 6}}));
  // U+10000 both as a 32-bit code and as its surrogate pair.
  EXPECT_TRUE(parseCmapExtended(Format8({{0x10000, 0x10000, 3}, {0xD800DC00, 0xD800DC00, 3}}, {1, 0xD800})).ok());
  EXPECT_EQ(parseCmapExtended(Format8({{0x10000, 0x10000, 3}, {0xD800DC00, 0xD800DC00, 4}}, {1, 0xD800}))
                .error()
                .Text(),
            "ambiguous extended cmap character");

  struct Case {
    std::vector<uint8_t> sub;
    std::string err;
  };
  auto badLength = Format13({{1, 2, 3}});
  PutU32(badLength.data() + 4, 11);
  auto badCount = Format13({{1, 2, 3}});
  PutU32(badCount.data() + 12, 2);
  const std::vector<Case> cases = {
      {{0, 13, 0, 0}, "truncated extended cmap"},
      {badLength, "invalid extended cmap length"},
      {Format10(0x10FFFF, {1, 2}), "invalid cmap format 10 range"},
      {Builder().u16(10).u16(0).u32(16).u32(0).u32(0).take(), "truncated cmap format 10"},
      {Builder().u16(9).u16(0).u32(12).u32(0).take(), "invalid extended cmap format 9"},
      {Builder().u16(8).u16(0).u32(12).u32(0).take(), "truncated cmap format 8"},
      {badCount, "invalid extended cmap group count"},
      {Format13({{5, 4, 1}}), "invalid extended cmap group order"},
      {Format13({{5, 6, 1}, {6, 7, 1}}), "invalid extended cmap group order"},
      {Format13({{0, 0x10000, 1}}), "extended cmap format 13 mapping count exceeds limit"},
      {Format13({{0, 0x8000, 1}, {0x10000, 0x18000, 1}}), "extended cmap format 13 mapping count exceeds limit"},
      {Format13({{0x10FFFF, 0x110000, 1}}), "invalid cmap Unicode range"},
      {Format13({{1, 1, 0x10000}}), "extended cmap glyph index overflow"},
      {Format8({{0x41, 0x42, 0xFFFF}}, {}), "extended cmap glyph index overflow"},
      {Format8({{0x41, 0x42, 1}}, {0x41}), "invalid cmap character width"},
      {Format8({{0x10000, 0x10000, 1}}, {}), "invalid cmap character width"},
      {Format8({{0xFFFF, 0x10000, 1}}, {}), "mixed cmap character range"},
      {Format8({{0xD800DC00, 0xD800E000, 1}}, {0xD800}), "invalid UTF-16 cmap group"},
      {Format8({{0x110000, 0x110000, 1}}, {0x11}), "invalid UTF-16 cmap group"},
  };
  for (const auto& c : cases) {
    auto r = parseCmapExtended(c.sub);
    ASSERT_FALSE(r.ok()) << c.err;
    EXPECT_EQ(r.error().Text(), c.err);
  }
}

TEST(parseCmapFormat12, GlyphZeroAndGlyphRange) {
  CharMap m;
  parseCmapFormat12(Format12({{0x41, 0x43, 0}, {0x100, 0x200, 0xFFF0}, {0xD7FF, 0xE000, 5}}), m);
  EXPECT_EQ(m.count(0x41), 0u);
  EXPECT_EQ(m.at(0x42), 1);
  EXPECT_EQ(m.at(0x10F), 0xFFFF);
  EXPECT_EQ(m.count(0x110), 0u);
  EXPECT_EQ(m.at(0xD7FF), 5);
  EXPECT_EQ(m.count(0xD800), 0u);
  EXPECT_EQ(m.at(0xE000), 5 + 0x801);
  EXPECT_EQ(m.size(), 2u + 16 + 2);
  CharMap none;
  parseCmapFormat12(Format12({{1, 2, 3}}, 15), none);
  parseCmapFormat12(Format12({{1, 2, 3}}, 100), none);
  EXPECT_TRUE(none.empty());
}

TEST(parseCmapFormat4, LengthBeyondDataUsesDataEnd) {
  auto sub = Format4({{0x41, 1}, {0x42, 9}, {0x50, 3}});
  PutU16(sub.data() + 2, 0xFFFF);
  CharMap m;
  parseCmapFormat4(sub, m);
  EXPECT_EQ(Sorted(m), (std::map<int32_t, uint16_t>{{0x41, 1}, {0x42, 9}, {0x50, 3}}));
}

TEST(normalizeCmap, SharedFormat13BecomesOneSubtable) {
  const auto f13 = Format13({{0x41, 0x42, 7}});
  const auto table = Table({{0, 3, f13}, {3, 1, f13}});
  auto r = normalizeCmap(Bytes(table));
  ASSERT_TRUE(r.ok()) << r.error().Text();
  const auto& out = *r;
  ASSERT_GT(out.size(), table.size());
  EXPECT_TRUE(std::equal(table.begin() + 20, table.end(), out.begin() + 20));  // old bytes kept
  EXPECT_EQ(U32(out.data() + 8), table.size());
  EXPECT_EQ(U32(out.data() + 16), table.size());
  EXPECT_EQ(U16(out.data() + table.size()), 4);
  EXPECT_EQ(Sorted(*ParseCmapMappings(out.span())), (std::map<int32_t, uint16_t>{{0x41, 7}, {0x42, 7}}));
  // A table with nothing to convert comes back as the very same bytes.
  const Bytes plain(Table({{3, 1, Format4({{0x41, 1}})}}));
  auto same = normalizeCmap(plain);
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(same->data(), plain.data());
}

TEST(normalizeCmap, LanguageDecidesTheFormat) {
  auto wide = normalizeCmap(Bytes(Table({{3, 1, Format13({{0x41, 0x42, 7}}, 0x10000)}})));
  ASSERT_TRUE(wide.ok());
  const uint8_t* sub = wide->data() + U32(wide->data() + 8);
  EXPECT_EQ(U16(sub), 12);
  EXPECT_EQ(U32(sub + 8), 0x10000u);
  auto narrow = normalizeCmap(Bytes(Table({{3, 1, Format13({{0x41, 0x42, 7}}, 7)}})));
  ASSERT_TRUE(narrow.ok());
  sub = narrow->data() + U32(narrow->data() + 8);
  EXPECT_EQ(U16(sub), 4);
  EXPECT_EQ(U16(sub + 4), 7);
}

TEST(normalizeCmap, KeepsTheMappingsOfEveryOldFormat) {
  const std::vector<std::vector<uint8_t>> subs = {
      Format2(),
      Format8({{0x41, 0x42, 1}, {0x10000, 0x10001, 3}, {0xD801DC00, 0xD801DC01, 5}}, {0x0001, 0xD801}),
      Format10(0x10000, {3, 0, 4}),
      Format13({{0x41, 0x43, 7}, {0x1F600, 0x1F601, 9}}),
  };
  for (const auto& s : subs) {
    auto before = U16(s.data()) == 2 ? parseCmapFormat2(s) : parseCmapExtended(s);
    ASSERT_TRUE(before.ok());
    CharMap expected;
    for (const auto& [c, g] : *before) {
      if (g != 0) expected[c] = g;
    }
    auto r = normalizeCmap(Bytes(Table({{3, 10, s}})));
    ASSERT_TRUE(r.ok()) << r.error().Text();
    const auto sub = r->span().subspan(U32(r->data() + 8));
    EXPECT_TRUE(U16(sub, 0) == 4 || U16(sub, 0) == 12);
    EXPECT_EQ(Sorted(*ParseCmapMappings(r->span())), Sorted(expected)) << "format " << U16(s.data());
  }
  // fontTools reads formats 2 and 13 itself: its reading of the original
  // subtable equals its reading of the converted one.
  if (!testing::HaveFontTools()) GTEST_SKIP() << "python3-fonttools missing";
  std::vector<std::vector<uint8_t>> tables;
  for (const auto& s : {subs[0], subs[3]}) {
    tables.push_back(Table({{3, 10, s}}));
    tables.push_back(normalizeCmap(Bytes(tables.back())).value().ToVector());
  }
  std::string why;
  const auto read = cmaptest::FontToolsCmaps(tables, &why);
  ASSERT_EQ(read.size(), 4u) << why;
  for (size_t i = 0; i < 4; i += 2) {
    std::map<int64_t, int> want;
    for (const auto& [c, g] : read[i].begin()->second) {
      if (g != 0) want[c] = g;
    }
    EXPECT_EQ(read[i + 1].begin()->second, want) << "table " << i;
  }
}

TEST(normalizeCmap, Errors) {
  // Three records announced, two complete: the third would run past the end.
  const auto records = Builder().u16(0).u16(3).u16(3).u16(1).u32(20).u16(0).u16(3).u32(20).u32(0).take();
  EXPECT_EQ(normalizeCmap(Bytes(records)).error().Text(), "invalid cmap encoding records");
  EXPECT_FALSE(ParseCmapMappings(records).has_value());
  EXPECT_TRUE(ReverseCmap(records).empty());
  auto offset = Table({{3, 1, Format4({{0x41, 1}})}});
  PutU32(offset.data() + 8, static_cast<uint32_t>(offset.size() - 1));
  EXPECT_EQ(normalizeCmap(Bytes(offset)).error().Text(), "invalid cmap subtable offset");
  EXPECT_EQ(normalizeCmap(Bytes(Table({{3, 1, Format13({{5, 4, 1}})}}))).error().Text(),
            "invalid extended cmap group order");
  EXPECT_EQ(normalizeCmap(Bytes(std::vector<uint8_t>{0, 0, 0})).value().size(), 3u);
}

TEST(ParseCmapMappings, LaterRecordsWin) {
  const auto table = Table({{0, 3, Format4({{0x41, 5}, {0x42, 6}})},
                            {3, 1, Format4({{0x41, 7}})},
                            {1, 0, Format6(0x41, {9})},
                            {3, 10, Format12({{0x1F600, 0x1F600, 8}})}});
  EXPECT_EQ(Sorted(*ParseCmapMappings(table)),
            (std::map<int32_t, uint16_t>{{0x41, 7}, {0x42, 6}, {0x1F600, 8}}));
  const auto rev = ReverseCmap(table);
  EXPECT_EQ(rev.at(5), 0x41);
  EXPECT_EQ(rev.at(7), 0x41);
  EXPECT_EQ(rev.at(6), 0x42);
  EXPECT_EQ(rev.at(8), 0x1F600);
  EXPECT_EQ(rev.count(9), 0u);  // Macintosh records are not reversed
  EXPECT_FALSE(ParseCmapMappings(Table({{1, 0, Format6(0x41, {9})}})).has_value());
}

TEST(CmapPredicates, OutOfRangeUsableAndMapping) {
  EXPECT_TRUE(CmapHasOutOfRangeGlyph(Table({{3, 1, Format2()}}), 1000));
  EXPECT_FALSE(CmapHasOutOfRangeGlyph(Table({{1, 0, Format2()}}), 1000));
  EXPECT_TRUE(CmapHasOutOfRangeGlyph(Table({{3, 1, Format4({{0x41, 10}})}}), 10));
  EXPECT_FALSE(CmapHasOutOfRangeGlyph(Table({{3, 1, Format4({{0x41, 10}})}}), 11));
  EXPECT_TRUE(CmapHasOutOfRangeGlyph(Table({{0, 3, Format6(0x20, {0, 11})}}), 11));
  // Format 12: glyph 0 and surrogates do not count.
  EXPECT_FALSE(CmapHasOutOfRangeGlyph(Table({{3, 10, Format12({{0x41, 0x45, 0}})}}), 5));
  EXPECT_TRUE(CmapHasOutOfRangeGlyph(Table({{3, 10, Format12({{0x41, 0x46, 0}})}}), 5));
  EXPECT_FALSE(CmapHasOutOfRangeGlyph(Table({{3, 10, Format12({{0xD000, 0xDFFF, 1}})}}), 0x801));
  EXPECT_TRUE(CmapHasOutOfRangeGlyph(Table({{3, 10, Format12({{0xD000, 0xE000, 1}})}}), 0x801));

  const auto f4 = Format4({{0x41, 1}});
  EXPECT_TRUE(hasUsableCmap(Table({{3, 1, f4}, {1, 0, Format6(0x41, {1})}})));
  EXPECT_FALSE(hasUsableCmap(Table({{3, 1, f4}, {1, 0, Format6(0x41, {1})}, {3, 10, Format13({{1, 2, 3}})}})));
  EXPECT_FALSE(hasUsableCmap(Table({{1, 0, Format6(0x41, {1})}})));
  EXPECT_TRUE(hasUsableCmap(Table({{0, 5, Builder().u16(14).u32(10).u32(0).take()}})));
  EXPECT_FALSE(hasUsableCmap(Table({{3, 10, Builder().u16(14).u32(10).u32(0).take()}, {3, 1, f4}})));

  EXPECT_TRUE(hasCmapMapping(Table({{3, 10, Format12({{0x41, 0x42, 0}})}})));
  EXPECT_FALSE(hasCmapMapping(Table({{3, 10, Format12({{0x41, 0x41, 0}})}})));
  EXPECT_FALSE(hasCmapMapping(Table({{3, 10, Format12({{0xD800, 0xDFFF, 1}})}})));
  EXPECT_TRUE(hasCmapMapping(Table({{3, 1, Format13({{0x41, 0x41, 1}})}})));
  EXPECT_FALSE(hasCmapMapping(Table({{3, 1, Format6(0x41, {0, 0})}})));
  EXPECT_FALSE(hasCmapMapping(Table({{1, 0, Format6(0x41, {1})}})));
}

TEST(HasSFNTCmapMapping, FilesAndBareCFF) {
  const auto cmap = Table({{3, 1, Format4({{0x41, 1}})}});
  Builder f;
  f.u32(0x00010000).u16(1).u16(16).u16(0).u16(0).str("cmap").u32(0).u32(28).u32(static_cast<uint32_t>(cmap.size()));
  f.bytes(cmap);
  auto file = f.take();
  EXPECT_TRUE(HasSFNTCmapMapping(file));
  auto past = file;
  PutU32(past.data() + 12 + 12, static_cast<uint32_t>(cmap.size() + 1));
  EXPECT_FALSE(HasSFNTCmapMapping(past));
  // Bytes that begin like a bare CFF program are never an sfnt.
  auto cff = file;
  cff[0] = 1;
  cff[1] = 0;
  cff[2] = 4;
  cff[3] = 1;
  EXPECT_FALSE(HasSFNTCmapMapping(cff));
  EXPECT_FALSE(HasSFNTCmapMapping(std::vector<uint8_t>(11)));
}

// Hostile tables whose subtables overlap in code space: the walks stop at
// their budget instead of running for billions of steps.
TEST(CmapWorkLimits, OverlappingSubtablesStayBounded) {
  std::vector<Group> groups;
  for (uint32_t i = 0; i < 80000; ++i) groups.push_back({i, i + 0xFFFF, 1});
  const auto f12 = Format12(groups);
  CharMap m;
  parseCmapFormat12(f12, m);
  // 32 groups read whole, less the surrogates.
  EXPECT_EQ(m.size(), kCmapFormat12Budget / 0xFFFF + 0xFFFE - 0x800);
  // Format 4 whose 8000 segments each cover the whole BMP through glyph
  // array entries that lie past the data: every code is visited, none maps.
  Builder b;
  const uint32_t segs = 8000;
  b.u16(4).u16(0xFFFF).u16(0).u16(2 * segs).u16(0).u16(0).u16(0);
  for (uint32_t i = 0; i < segs; ++i) b.u16(0xFFFE);
  b.u16(0);
  for (uint32_t i = 0; i < segs; ++i) b.u16(0);
  for (uint32_t i = 0; i < segs; ++i) b.u16(0);
  for (uint32_t i = 0; i < segs; ++i) b.u16(0xFFF0);
  const auto f4 = b.take();
  CharMap n;
  parseCmapFormat4(f4, n);
  EXPECT_TRUE(n.empty());
  EXPECT_FALSE(cmapFormat4HasOutOfRange(f4, 1));
  EXPECT_FALSE(hasCmapFormat4Mapping(f4));
  // Thousands of records pointing at that subtable share one budget.
  std::vector<Sub> many(3000, Sub{3, 1, f4});
  const auto table = Table(many);
  EXPECT_FALSE(ParseCmapMappings(table).has_value());
  EXPECT_TRUE(ReverseCmap(table).empty());
  EXPECT_FALSE(CmapHasOutOfRangeGlyph(table, 1));
  EXPECT_FALSE(hasCmapMapping(table));
}

}  // namespace
}  // namespace font
