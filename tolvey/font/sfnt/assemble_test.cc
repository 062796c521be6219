#include "tolvey/font/sfnt/assemble.h"

#include <gtest/gtest.h>

#include "tolvey/font/testing/font_testing.h"

namespace tolvey {
namespace {

using namespace font_testing;

TEST(FontAssembly, Directory) {
  Bytes font = buildSfnt({{"cmap", Bytes(6, 1)}, {"glyf", Bytes(10, 2)}, {"head", headTable()}, {"hhea", Bytes(36, 0)},
                          {"hmtx", Bytes(4, 0)}, {"loca", Bytes(4, 0)}, {"maxp", maxpTable(1)}});
  auto face = parseFontFace(font, 0);
  ASSERT_TRUE(face.ok());
  std::vector<uint32_t> tags;
  for (const auto& [tag, t] : face->tables) tags.push_back(tag);
  auto out = assembleSFNT(nullptr, *face, tags, nullptr, 0, 54);
  ASSERT_TRUE(out.ok()) << out.error().Text();
  EXPECT_EQ(fontU16(out->data() + 6), 64);
  EXPECT_EQ(fontU16(out->data() + 8), 2);
  EXPECT_EQ(fontU16(out->data() + 10), 48);
  EXPECT_EQ(fontU32(out->data() + 12 + 8), 124u) << "the first table follows the directory";
  auto parsed = parseFontFace(*out, 0);
  ASSERT_TRUE(parsed.ok());
  EXPECT_TRUE(parsed->validateDirectory().empty());
  // head (54 bytes) is padded with two zero bytes.
  const fontTable* head = parsed->find(fontTag("head"));
  EXPECT_EQ(head->length, 54u);
  EXPECT_EQ((*out)[head->offset + 54], 0);
  EXPECT_EQ((*out)[head->offset + 55], 0);

  std::map<uint32_t, std::vector<uint8_t>> shortHead = {{fontTag("head"), Bytes(53, 0)}};
  EXPECT_EQ(assembleSFNT(nullptr, *face, tags, &shortHead, 0, 54).error().Text(), "invalid document: truncated head table");
  EXPECT_TRUE(assembleSFNT(nullptr, *face, tags, &shortHead, 0, 12).ok());
  EXPECT_EQ(assembleSFNT(nullptr, *face, tags, nullptr, 100, 54).error().Text(),
            "resource limit exceeded: font output size budget");
  EXPECT_EQ(assembleSFNT(nullptr, *face, {}, nullptr, 0, 54).error().Text(), "invalid document: empty font table directory");
  EXPECT_EQ(assembleSFNT(nullptr, *face, std::vector<uint32_t>(4096, fontTag("head")), nullptr, 0, 54).error().Text(),
            "resource limit exceeded: font table directory range");
  EXPECT_EQ(assembleSFNT(nullptr, *face, {fontTag("cmap")}, nullptr, 0, 54).error().Text(),
            "invalid document: missing font table \"head\"");
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  cancel({});
  EXPECT_TRUE(platform::Is(assembleSFNT(&ctx, *face, tags, nullptr, 0, 54).error(), platform::Canceled()));
}

Bytes post(uint32_t version, uint16_t glyphs, Bytes tail) {
  Bytes b(32, 0);
  set32(b, 0, version);
  if (version == 0x00020000 || version == 0x00025000) put16(b, glyphs);
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

TEST(FontAssembly, PostAndNameChecks) {
  struct Case {
    const char* name;
    Bytes table;
    uint32_t glyphs;
    bool cff;
    const char* error;  // "" passes
  } cases[] = {
      {"3.0", post(0x00030000, 0, {}), 5, false, ""},
      {"CFF 2.0", post(0x00020000, 1, {0, 0}), 1, true, "invalid document: CFF requires post format 3"},
      {"1.0 glyphs", post(0x00010000, 0, {}), 5, false, "invalid document: post header-only format or glyph count"},
      {"1.0 258", post(0x00010000, 0, {}), 258, false, ""},
      {"format 4", post(0x00040000, 0, {}), 5, false, "unsupported feature: post table format 0x40000"},
      {"2.0 count", post(0x00020000, 2, {0, 0}), 1, false, "invalid document: post glyph count"},
      // Index 260 needs three strings.
      {"2.0 strings", post(0x00020000, 1, {0x01, 0x04, 1, 'a', 1, 'b', 1, 'c'}), 1, false, ""},
      {"2.0 too few", post(0x00020000, 1, {0x01, 0x04, 1, 'a', 1, 'b'}), 1, false,
       "invalid document: post custom name index exceeds string array"},
      {"2.0 cut string", post(0x00020000, 1, {0x01, 0x04, 1, 'a', 1, 'b', 5, 'c'}), 1, false,
       "invalid document: truncated post custom name"},
      {"2.0 reserved", post(0x00020000, 1, {0x80, 0x00}), 1, false, "invalid document: reserved post name index"},
      {"2.5", post(0x00025000, 2, {0, uint8_t(-1)}), 2, false, ""},
      {"2.5 range", post(0x00025000, 1, {uint8_t(-1)}), 1, false, "invalid document: post format 2.5 standard name index"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(validateCreatedFontPost(c.table, c.glyphs, c.cff).Text(), c.error);
  }
  auto name = [](std::vector<std::array<uint16_t, 4>> records) {
    Bytes b;
    put16(b, 0);
    put16(b, uint16_t(records.size()));
    put16(b, uint16_t(6 + 12 * records.size()));
    for (auto r : records) {
      for (uint16_t v : r) put16(b, v);
      put16(b, 0);
      put16(b, 0);
    }
    return b;
  };
  EXPECT_EQ(validateCreatedFontNames(name({{1, 0, 0, 1}, {3, 1, 0x409, 1}, {3, 1, 0x409, 1}})).Text(), "");
  EXPECT_EQ(validateCreatedFontNames(name({{3, 1, 0x409, 1}, {1, 0, 0, 1}})).Text(), "invalid document: name record ordering");
  Bytes past = name({{3, 1, 0x409, 1}});
  set16(past, 6 + 8, 4);  // length 4 with no storage
  EXPECT_EQ(validateCreatedFontNames(past).Text(), "invalid document: name string range");
  EXPECT_EQ(validateCreatedFontNames(Bytes{0, 2, 0, 0, 0, 6}).Text(), "unsupported feature: name table format");
}

}  // namespace
}  // namespace tolvey
