// Text code values, glyph transforms and index lists.
#include <gtest/gtest.h>

#include "varnel/page/page_decode.h"
#include "varnel/page/text_code.h"

namespace varnel {
namespace {

std::string utf8(std::u32string_view runes) {
  std::string out;
  for (char32_t r : runes) {
    if (r < 0x80) {
      out.push_back(static_cast<char>(r));
    } else if (r < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (r >> 6)));
      out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
    } else if (r < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (r >> 12)));
      out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (r >> 18)));
      out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
    }
  }
  return out;
}

// Value -> characters, checked through all three readers, which must agree
// with each other: the counter, the decoder and the text form.
TEST(TextCodeTest, ValueRules) {
  struct Case {
    std::string value;
    std::u32string runes;
  };
  const std::vector<Case> cases = {
      {"abc", U"abc"},
      {"\n  abc \r\n", U"abc"},                         // a line break: trimmed first
      {"  abc ", U"  abc "},                           // no line break: spaces are characters
      {"\\4E2D", U"\u4E2D"},                           // one escaped code unit
      {"a\\4e2Db", U"a\u4E2Db"},                       // either letter case
      {"\\D83D\\DE00", U"\U0001F600"},                 // surrogate pair
      {"\\D83D", U"\\D83D"},                           // lone high surrogate: five characters
      {"\\DE00", U"\\DE00"},                           // lone low surrogate
      {"\\D83Dx", U"\\D83Dx"},                         // high surrogate not followed by an escape
      {"\\D83D\\0041", U"\\D83DA"},                    // high surrogate followed by a non-surrogate
      {"\\12", U"\\12"},                               // too short
      {"\\GHIJ", U"\\GHIJ"},                           // not hexadecimal
      {"\\0000", std::u32string(1, U'\0')},            // U+0000 is a character
      {"\\\\0041", U"\\A"},                            // the first backslash is literal, then "\0041"
      {"\xff" "a", U"\uFFFDa"},                        // invalid UTF-8: one character per byte
      {"\xe4\xb8" "\\0041", U"\uFFFD\uFFFDA"},         // truncated sequence before an escape
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    auto runes = textCodeRunesContext(platform::Context(), c.value);
    ASSERT_TRUE(runes.ok());
    EXPECT_EQ(*runes, c.runes);
    EXPECT_EQ(textCodeRuneCount(c.value), static_cast<int64_t>(c.runes.size()));
    EXPECT_EQ(textCodeText(c.value), utf8(*runes));
  }
}

TEST(TextCodeTest, CancelledContextStopsDecoding) {
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  cancel({});
  auto r = textCodeRunesContext(ctx, "\\4E2D");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(platform::Is(r.error(), platform::Canceled()));
}

TEST(TextCodeTest, XMLValueForm) {
  EXPECT_EQ(textCodeXMLValue("a\\0020b"), "a b");
  EXPECT_EQ(textCodeXMLValue("a\\4E2D"), "a\\4E2D");          // no \0020: unchanged
  EXPECT_EQ(textCodeXMLValue("a\\0020\\4E2Db"), "a \\4E2Db");  // only \0020 is rewritten
  // With a line break: decoded, then escaped again; inner line breaks become
  // escapes, and the backslash itself is escaped.
  EXPECT_EQ(textCodeXMLValue("\n x\\0020y\\000Az\\\\ \n"), "x y\\000Az\\005C\\005C");
  EXPECT_EQ(escapeOFDText("a\tb\xef\xbf\xbe\xff"), "a\\0009b\\FFFE\xef\xbf\xbd");
}

textGlyphTransformMap mapOf(std::initializer_list<std::tuple<int64_t, int64_t, std::vector<int64_t>>> entries) {
  textGlyphTransformMap m;
  for (const auto& [pos, count, glyphs] : entries) {
    PooledList<textGlyph> g;
    for (int64_t id : glyphs) g.push_back(textGlyph{"", id});
    m[pos] = textGlyphTransform{count, g};
  }
  return m;
}

TEST(TextCodeTest, GlyphsAndSpansOfAnEntry) {
  const std::u32string chars = U"abcd";
  // Two characters as one glyph: one glyph covering both.
  auto one = mapOf({{1, 2, {7}}});
  auto glyphs = textCodeGlyphs(chars, &one, 0);
  ASSERT_EQ(glyphs.size(), 3u);
  EXPECT_EQ(glyphs[1].GlyphID, 7);
  EXPECT_EQ(glyphs[0], (textGlyph{"a", -1}));
  EXPECT_EQ(textGlyphSpans(chars, &one, 0), (std::vector<std::pair<int64_t, int64_t>>{{0, 1}, {1, 3}, {3, 4}}));
  // Two characters, two glyphs: one character each.
  auto two = mapOf({{1, 2, {7, 8}}});
  EXPECT_EQ(textGlyphSpans(chars, &two, 0),
            (std::vector<std::pair<int64_t, int64_t>>{{0, 1}, {1, 2}, {2, 3}, {3, 4}}));
  // An entry running past the end of its code is ignored for that code.
  auto past = mapOf({{13, 2, {9}}});
  EXPECT_EQ(textCodeGlyphs(chars, &past, 10).size(), 4u);
  EXPECT_EQ(textCodeGlyphs(chars, &past, 11).size(), 3u);  // fits when it starts two characters earlier
}

TEST(TextCodeTest, GlyphTransformCursorParsesSortsAndCollapses) {
  PreparedFonts fonts;
  TextObject t;
  t.CGTransform = {CGTransform{5, 1, 2, "10 11 12"},  // GlyphCount limits to two
                   CGTransform{2, 0, 1, "x 20"},      // CodeCount 0 becomes 1; "x" skipped
                   CGTransform{2, 1, 1, "21"},        // same position: the later one wins
                   CGTransform{9, 1, 1, "y"}};        // no glyph: dropped
  EXPECT_TRUE(textObjectGlyphTransformCursor(fonts, "", t).empty());
  auto entries = textObjectGlyphTransformCursor(fonts, "F1", t);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].CodePosition, 2);
  EXPECT_EQ(entries[0].Glyphs.to_vector(), (std::vector<textGlyph>{{"", 21}}));
  EXPECT_EQ(entries[1].CodePosition, 5);
  EXPECT_EQ(entries[1].Glyphs.to_vector(), (std::vector<textGlyph>{{"", 10}, {"", 11}}));
  auto m = textObjectGlyphTransforms(fonts, "F1", t);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->at(2).CodeCount, 1);
}

TEST(TextCodeTest, IndexListsWithRangesAndGarbage) {
  PreparedFonts fonts;
  auto glyphs = parseIndexGlyphs(fonts, "3 5-7 9-8 x 1-2-3 70000", "F");
  std::vector<int64_t> ids;
  for (const auto& g : glyphs) ids.push_back(g.GlyphID);
  EXPECT_EQ(ids, (std::vector<int64_t>{3, 5, 6, 7}));
  // A huge range stops at the cap.
  EXPECT_EQ(parseIndexGlyphs(fonts, "0-65535 0-65535 0-65535 0-65535 0-65535 0-65535 0-65535 0-65535 0-65535 0-65535 "
                                    "0-65535 0-65535 0-65535 0-65535 0-65535 0-65535 0-65535",
                             "F")
                .size(),
            static_cast<size_t>(kMaxIndexGlyphs));
}

TEST(TextCodeTest, PreparedFontsMapGlyphs) {
  auto packed = std::make_shared<PreparedFont>();
  packed->hasPacked = true;
  packed->Glyphs[4] = U'A';
  packed->CIDs[5] = U'B';
  packed->cidToGID[6] = 60;
  packed->numGlyphs = 3;
  PreparedFonts fonts;
  fonts.preparedFonts["F"] = packed;

  EXPECT_EQ(textGlyphFromPrepared(packed.get(), 4), (textGlyph{"A", 4}));
  EXPECT_EQ(textGlyphFromPrepared(packed.get(), 5), (textGlyph{"B", 5}));
  EXPECT_EQ(textGlyphFromPrepared(packed.get(), 6), (textGlyph{"", 60}));   // through the CID table
  EXPECT_EQ(textGlyphFromPrepared(packed.get(), 2), (textGlyph{"", 2}));    // below numGlyphs: itself
  EXPECT_EQ(textGlyphFromPrepared(packed.get(), -3), (textGlyph{"", -3}));  // travels on as invalid
  EXPECT_EQ(textGlyphFromPrepared(nullptr, 70000), (textGlyph{"", 70000}));

  // Index lists of a packed font find glyphs through their characters.
  EXPECT_EQ(textGlyphFromID(fonts, "F", 4), (textGlyph{"A", -1}));
  EXPECT_EQ(textGlyphFromID(fonts, "F", 6), (textGlyph{"", 60}));
  EXPECT_EQ(textGlyphFromID(fonts, "missing", 6), (textGlyph{"", 6}));
  EXPECT_EQ(fontGlyphRune(fonts, "F", 5), U'B');
  EXPECT_FALSE(fontGlyphRune(fonts, "F", 70000).has_value());
}

// CGTransform placement on decoding: the examples of the general decoder,
// which the fast decoder shares (see page_fast_test.cc for the agreement).
TEST(TextCodeTest, CGTransformPlacementOnDecoding) {
  struct Case {
    std::string body;
    std::vector<CGTransform> want;
  };
  const std::string ten = "<TextCode>abcdefghij</TextCode>";
  const std::vector<Case> cases = {
      {ten + R"(<CGTransform CodePosition="8" CodeCount="10" GlyphCount="1"><Glyphs>1</Glyphs></CGTransform>)",
       {{8, 2, 1, "1"}}},
      {ten + R"(<CGTransform CodePosition="1" CodeCount="0"/>)", {{1, 1, 1, ""}}},
      {ten + R"(<CGTransform CodePosition="-1"/><CGTransform CodePosition="10"/>)", {}},
      {ten + R"(<CGTransform GlyphCount="0"><Glyphs> 4 5	6 </Glyphs></CGTransform>)", {{0, 1, 3, " 4 5\t6 "}}},
      {ten + R"(<CGTransform GlyphCount="0"/>)", {{0, 1, 1, ""}}},
      // Between two codes of two characters: relative when inside the next code.
      {R"(<TextCode>AB</TextCode><CGTransform CodePosition="1"/><TextCode>CD</TextCode>)", {{3, 1, 1, ""}}},
      {R"(<TextCode>AB</TextCode><CGTransform CodePosition="2"/><TextCode>CD</TextCode>)", {{2, 1, 1, ""}}},
      {R"(<CGTransform CodePosition="1"/><TextCode>AB</TextCode><TextCode>CD</TextCode>)", {{1, 1, 1, ""}}},
      {R"(<TextCode>AB</TextCode><TextCode>CD</TextCode><CGTransform CodePosition="1"/>)", {{1, 1, 1, ""}}},
      {R"(<CGTransform CodePosition="0"/>)", {}},  // no text codes: no transforms
      // Line breaks around a value are not characters when placing.
      {"<TextCode>\n AB \n</TextCode><CGTransform CodePosition=\"1\" CodeCount=\"5\"/>", {{1, 1, 1, ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const std::string xml = "<Page><Content><Layer><TextObject>" + c.body + "</TextObject></Layer></Content></Page>";
    auto page = decodePageContentGeneral(platform::Context::Background(), xml);
    ASSERT_TRUE(page.ok()) << page.error().Text();
    const TextObject& t = *page->Content.Layer[0].Objects[0].TextObject;
    EXPECT_EQ(t.CGTransform.to_vector(), c.want);
  }
}

}  // namespace
}  // namespace varnel
