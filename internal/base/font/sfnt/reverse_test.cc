#include <gtest/gtest.h>

#include "internal/base/font/cmap/cmap_build.h"
#include "internal/base/font/glyf/locations.h"
#include "internal/base/font/sfnt/sfnt.h"
#include "internal/base/font/testing/font_testing.h"

namespace font {
namespace {

using testing::Builder;
using testing::CmapTable;
using testing::MinimalTrueType;

std::vector<uint8_t> F4(const CharMap& m) { return *tryBuildCmapFormat4Subtable(0, &m, sortedCmapCodes(m).codes); }

std::vector<uint8_t> F6(uint16_t first, std::vector<uint16_t> glyphs) {
  Builder b;
  b.u16(6).u16(static_cast<uint32_t>(10 + 2 * glyphs.size())).u16(0).u16(first).u16(static_cast<uint32_t>(glyphs.size()));
  for (auto g : glyphs) b.u16(g);
  return b.take();
}

std::shared_ptr<SFNT> Parse(const FontTables& t) {
  auto r = ParseSFNTTables(t);
  EXPECT_TRUE(r.ok()) << r.error().Text();
  return r.ok() ? *r : nullptr;
}

using Chars = std::vector<int32_t>;

TEST(glyphCharacters, AgreesWithTheForwardLookup) {
  // (0,3): A->1, B->2 (array segment: 1, 2 are consecutive, so a delta run),
  // C->3; (3,1): A->1, B->4 decides B, so B is never reported for glyph 2.
  CharMap unicode{{0x41, 1}, {0x42, 2}, {0x43, 3}, {0x2000, 5}};
  CharMap windows{{0x41, 1}, {0x42, 4}, {0x44, 3}};
  auto f = Parse(MinimalTrueType(6, CmapTable({{3, 1, F4(windows)}, {0, 3, F4(unicode)}})));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->glyphCharacters(0), Chars{});
  EXPECT_EQ(f->glyphCharacters(1), Chars{0x41});
  EXPECT_EQ(f->glyphCharacters(2), Chars{});
  EXPECT_EQ(f->glyphCharacters(3), (Chars{0x43, 0x44}));
  EXPECT_EQ(f->glyphCharacters(4), Chars{0x42});
  EXPECT_EQ(f->glyphCharacters(5), Chars{0x2000});
  for (uint16_t g = 1; g < 6; ++g) {
    for (int32_t c : f->glyphCharacters(g)) EXPECT_EQ(f->GlyphIndex(c), g);
  }
}

TEST(glyphCharacters, MacintoshOnlyFont) {
  std::vector<uint16_t> glyphs(0x200, 0);
  glyphs[0x41] = 1;
  glyphs[0x80] = 2;
  glyphs[0x100] = 3;
  auto f = Parse(MinimalTrueType(4, CmapTable({{1, 0, F6(0, glyphs)}})));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->glyphCharacters(1), Chars{0x41});
  EXPECT_EQ(f->glyphCharacters(2), Chars{0xC4});
  EXPECT_EQ(f->glyphCharacters(3), Chars{});  // codes above 255 are never reported
  // Delta segments of a Macintosh format 4 subtable are read code by code.
  auto g = Parse(MinimalTrueType(4, CmapTable({{1, 0, F4({{0x80, 1}, {0x81, 2}, {0x82, 3}})}})));
  EXPECT_EQ(g->glyphCharacters(1), Chars{0xC4});
  EXPECT_EQ(g->glyphCharacters(3), Chars{0xC7});
  EXPECT_TRUE(g->reverseGroups.empty());
}

TEST(glyphCharacters, GroupsOfDeltaSegments) {
  // A delta segment 0x41-0x5A where 0x41 lands on glyph 65530 wraps past
  // glyph 65535; no font can hold those glyphs, so the record is read alone.
  Builder b;
  b.u16(4).u16(32).u16(0).u16(4).u16(4).u16(1).u16(0);
  b.u16(0x5A).u16(0xFFFF).u16(0).u16(0x41).u16(0xFFFF);
  b.u16(static_cast<uint16_t>(65530 - 0x41)).u16(1).u16(0).u16(0);
  auto cmaps = readSFNTCmaps(Bytes(CmapTable({{3, 1, b.take()}})));
  ASSERT_TRUE(cmaps.ok()) << cmaps.error().Text();
  SFNT f;
  f.cmaps = std::move(*cmaps);
  f.hasUnicodeCmap = true;
  f.count = 0xFFFF;
  (void)f.glyphCharacters(1);
  ASSERT_EQ(f.reverseGroups.size(), 2u);
  EXPECT_EQ(f.reverseGroups[0].startGID, 1);
  EXPECT_EQ(f.reverseGroups[0].endGID, 19);
  EXPECT_EQ(f.reverseGroups[0].startChar, 0x48u);
  EXPECT_EQ(f.reverseGroups[1].startGID, 65530);
  EXPECT_EQ(f.reverseGroups[1].endGID, 65535);
  EXPECT_EQ(f.reverseGroups[1].startChar, 0x41u);
  EXPECT_EQ(f.reverseGroups[1].maxEndGID, 65535);

  // In a real font, run groups answer for every glyph of a long range.
  CharMap big;
  for (int32_t c = 0x4E00; c < 0x4E00 + 3000; ++c) big[c] = static_cast<uint16_t>(c - 0x4E00 + 10);
  for (int32_t c = 0x20000; c < 0x20000 + 500; ++c) big[c] = static_cast<uint16_t>(c - 0x20000 + 3010);
  big[0x3000] = 20;  // a second character for glyph 20
  auto font = Parse(MinimalTrueType(4000, BuildCmapTable(4000, &big)));
  ASSERT_TRUE(font);
  EXPECT_EQ(font->glyphCharacters(20), (Chars{0x3000, 0x4E0A}));
  EXPECT_EQ(font->glyphCharacters(3010), Chars{0x20000});
  EXPECT_EQ(font->glyphCharacters(9), Chars{});
}

// Composite glyph bodies for the dependency walk.
std::vector<uint8_t> Composite(std::vector<uint16_t> components, uint16_t extraFlags = 0) {
  Builder b;
  b.u16(0xFFFF).zeros(8);
  for (size_t i = 0; i < components.size(); ++i) {
    const uint16_t flags = extraFlags | (i + 1 < components.size() ? kMoreComponents : 0);
    b.u16(flags).u16(components[i]).zeros(2);
    if (flags & kHaveScale) b.zeros(2);
    if (flags & kHaveTwoByTwo) b.zeros(8);
  }
  return b.take();
}

std::vector<uint8_t> SimpleBody() { return Builder().u16(1).zeros(8).u16(0).u16(0).u8(0x37).u8(0).u8(0).take(); }

TEST(glyphDependencies, ComponentsInFirstMetOrder) {
  std::vector<std::vector<uint8_t>> bodies(40);
  bodies[20] = SimpleBody();
  bodies[30] = SimpleBody();
  bodies[10] = Composite({20, 30});
  bodies[11] = Composite({10, 20});
  auto f = Parse(MinimalTrueType(40, testing::CmapTable({{3, 1, F4({{0x41, 1}})}}), bodies));
  ASSERT_TRUE(f);
  EXPECT_EQ(*f->glyphDependencies({10, 20}), (std::vector<uint16_t>{20, 30}));
  EXPECT_EQ(*f->glyphDependencies({20, 10}), (std::vector<uint16_t>{30}));
  EXPECT_EQ(*f->glyphDependencies({11}), (std::vector<uint16_t>{10, 20, 30}));
  EXPECT_TRUE(f->glyphDependencies({1, 2, 20})->empty());
}

TEST(glyphDependencies, Failures) {
  auto withBodies = [](std::vector<std::vector<uint8_t>> bodies) {
    return Parse(MinimalTrueType(static_cast<uint16_t>(bodies.size()), CmapTable({{3, 1, F4({{0x41, 1}})}}), bodies));
  };
  struct Case {
    const char* name;
    std::vector<std::vector<uint8_t>> bodies;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"self", {{}, Composite({1})}, "invalid composite glyph reference"},
      {"loop", {{}, Composite({2}), Composite({1})}, "invalid composite glyph reference"},
      {"past the font", {{}, Composite({2})}, "invalid composite glyph reference"},
      {"transforms", {{}, Composite({0}, kHaveScale | kHaveTwoByTwo)}, "invalid composite transform"},
      {"truncated record", {{}, Builder().u16(0xFFFF).zeros(8).u16(kArgsAreWords).u16(0).u16(0).take()},
       "truncated composite transform"},
      {"no more bytes", {{}, Builder().u16(0xFFFF).zeros(8).u16(kMoreComponents).u16(0).u16(0).take()},
       "truncated composite glyph"},
      {"short header", {{}, {0xFF, 0xFF, 0, 0}}, "truncated glyph header"},
  };
  for (const auto& c : cases) {
    auto f = withBodies(c.bodies);
    ASSERT_TRUE(f) << c.name;
    auto r = f->glyphDependencies({1});
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().Text(), c.err) << c.name;
  }
}

TEST(glyphDependencies, DepthLimit) {
  // Glyph i is a composite of glyph i + 1; the last glyph of the chain is
  // simple. A chain of 65 glyphs passes, 66 do not.
  auto chain = [](uint16_t length) {
    std::vector<std::vector<uint8_t>> bodies(length);
    for (uint16_t i = 0; i + 1 < length; ++i) bodies[i] = Composite({static_cast<uint16_t>(i + 1)});
    bodies[length - 1] = SimpleBody();
    return Parse(MinimalTrueType(length, CmapTable({{3, 1, F4({{0x41, 1}})}}), bodies));
  };
  auto ok = chain(65)->glyphDependencies({0});
  ASSERT_TRUE(ok.ok()) << ok.error().Text();
  EXPECT_EQ(ok->size(), 64u);
  EXPECT_EQ(chain(66)->glyphDependencies({0}).error().Text(), "invalid composite glyph reference");
  // Entering the same chain lower down: the depth met before still counts.
  std::vector<std::vector<uint8_t>> bodies(70);
  for (uint16_t i = 0; i + 1 < 60; ++i) bodies[i] = Composite({static_cast<uint16_t>(i + 1)});
  bodies[59] = SimpleBody();
  for (uint16_t i = 60; i < 69; ++i) bodies[i] = Composite({static_cast<uint16_t>(i + 1)});
  bodies[69] = Composite({0});
  auto g = Parse(MinimalTrueType(70, CmapTable({{3, 1, F4({{0x41, 1}})}}), bodies));
  EXPECT_FALSE(g->glyphDependencies({60}).ok());
  EXPECT_EQ(g->glyphDependencies({0, 60}).error().Text(), "invalid composite glyph reference");
  EXPECT_TRUE(g->glyphDependencies({0, 65}).ok());
}

}  // namespace
}  // namespace font
