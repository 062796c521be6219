#include "tolvey/geometry/glyphs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tolvey/base/vocabulary.h"

namespace tolvey {
namespace {

TEST(GlyphSyntax, UnescapeUnicodeString) {
  EXPECT_EQ(*UnescapeUnicodeString("{}{abc}"), "{abc}");
  EXPECT_EQ(*UnescapeUnicodeString("{}"), "");
  EXPECT_EQ(*UnescapeUnicodeString("abc{"), "abc{");
  EXPECT_EQ(UnescapeUnicodeString("{abc}").error().Text(),
            "invalid document: UnicodeString requires a leading {} escape");
  // Invalid UTF-8 fails before the escape is looked at.
  EXPECT_EQ(UnescapeUnicodeString("{a\xff").error().Text(), "invalid document: invalid UnicodeString UTF-8");
  EXPECT_EQ(UnescapeUnicodeString("\xed\xa0\x80").error().Text(), "invalid document: invalid UnicodeString UTF-8");
}

TEST(GlyphSyntax, IndicesThatParse) {
  auto r = ParseGlyphIndices("12,50;13");
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->Clusters.size(), 2u);
  EXPECT_EQ(r->Clusters[0].Glyphs[0].Index, 12);
  EXPECT_TRUE(r->Clusters[0].Glyphs[0].HasAdvanceWidth);
  EXPECT_EQ(r->Clusters[0].Glyphs[0].AdvanceWidth, 50);
  EXPECT_FALSE(r->Clusters[0].HasMapping);

  r = ParseGlyphIndices("(2:1)12");
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->Clusters.size(), 1u);
  EXPECT_EQ(r->Clusters[0].CodeUnitCount, 2);
  EXPECT_TRUE(r->Clusters[0].HasGlyphCount);
  EXPECT_EQ(r->Clusters[0].Glyphs.size(), 1u);

  r = ParseGlyphIndices(" (1:2)12;13;(2)7 \n");
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->Clusters.size(), 2u);
  ASSERT_EQ(r->Clusters[0].Glyphs.size(), 2u);
  EXPECT_EQ(r->Clusters[0].Glyphs[1].Index, 13);
  // The clusters' glyphs are consecutive ranges of one list.
  EXPECT_EQ(r->Clusters[0].Glyphs.data() + 2, r->Clusters[1].Glyphs.data());
  EXPECT_FALSE(r->Clusters[1].HasGlyphCount);
  EXPECT_EQ(r->Clusters[1].CodeUnitCount, 2);

  EXPECT_TRUE(ParseGlyphIndices("").ok());
  EXPECT_TRUE(ParseGlyphIndices(" \t")->Clusters.empty());

  struct Entry {
    const char* text;
    GlyphIndex want;
  } const entries[] = {
      {"65535", {0, 0, 0, 65535, true, false, false, false}},
      {"1,,-5", {0, -5, 0, 1, true, false, true, false}},
      {"1,,,-5", {0, 0, -5, 1, true, false, false, true}},
      {"1,,", {0, 0, 0, 1, true, false, false, false}},
      {"1,2,", {2, 0, 0, 1, true, true, false, false}},
      {"1,+5,1.5e1,-.25", {5, 15, -0.25, 1, true, true, true, true}},
      {",7", {7, 0, 0, 0, false, true, false, false}},
      {"007,0", {0, 0, 0, 7, true, true, false, false}},
  };
  for (const auto& e : entries) {
    SCOPED_TRACE(e.text);
    auto g = parseGlyphIndex(e.text);
    ASSERT_TRUE(g.ok()) << g.error().Text();
    EXPECT_EQ(*g, e.want);
  }
}

TEST(GlyphSyntax, IndicesFailures) {
  struct Case {
    const char* text;
    const char* message;
  } const cases[] = {
      {"(1:2)12", "invalid document: glyph entry 0: incomplete cluster of 2 glyphs"},
      {"(1:2)12;,50", "invalid document: glyph entry 1: explicit cluster requires a glyph index"},
      {"(0:1)5", "glyph entry 0: code unit count: invalid document: invalid positive decimal count \"0\""},
      {"(01)5", "glyph entry 0: code unit count: invalid document: invalid positive decimal count \"01\""},
      {"()5", "glyph entry 0: code unit count: invalid document: invalid positive decimal count \"\""},
      {"(1:x)5", "glyph entry 0: glyph count: invalid document: invalid positive decimal count \"x\""},
      {"(99999999999999999999)5",
       "glyph entry 0: code unit count: invalid document: cluster count out of range: strconv.ParseUint: parsing "
       "\"99999999999999999999\": value out of range"},
      {"(12", "invalid document: glyph entry 0: unclosed cluster mapping"},
      {"1;(12;3)", "invalid document: glyph entry 1: unclosed cluster mapping"},
      {"65536", "glyph entry 0: invalid document: glyph index out of range: strconv.ParseUint: parsing \"65536\": "
                "value out of range"},
      {"1;+5", "glyph entry 1: invalid document: invalid glyph index \"+5\""},
      {"5.0", "glyph entry 0: invalid document: invalid glyph index \"5.0\""},
      {"1 ;2", "glyph entry 0: invalid document: invalid glyph index \"1 \""},
      {"1,-5", "glyph entry 0: invalid document: invalid glyph metric \"-5\""},
      {"1,-0", "glyph entry 0: invalid document: invalid glyph metric \"-0\""},
      {"1,2,3,", "glyph entry 0: invalid document: vOffset cannot be empty after its comma"},
      {"1,2,3,4,5", "glyph entry 0: invalid document: too many glyph metric fields"},
      {"1,5.", "glyph entry 0: invalid document: invalid glyph metric \"5.\""},
      {"1,1e999", "glyph entry 0: invalid document: glyph metric out of range \"1e999\""},
      {"1,,1e", "glyph entry 0: invalid document: invalid glyph metric \"1e\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = ParseGlyphIndices(c.text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), c.message);
    EXPECT_TRUE(platform::Is(r.error(), ErrInvalidDocument()));
  }
}

// A hostile Indices of nothing but separators is refused from its entry
// count alone: no list is sized from it and nothing is parsed.
TEST(GlyphSyntax, EntryBudgetComesBeforeAnyAllocation) {
  const std::string separators(64u << 20, ';');
  auto r = ParseGlyphIndices(separators);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "resource limit exceeded: glyph index entry budget");
  EXPECT_TRUE(platform::Is(r.error(), ErrResourceLimitExceeded()));
  // Right at the budget the entries parse.
  r = ParseGlyphIndices(std::string(99, ';'), 100);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->Clusters.size(), 100u);
  EXPECT_FALSE(ParseGlyphIndices(std::string(100, ';'), 100).ok());
}

TEST(GlyphSyntax, ValidateAgainstUnicodeString) {
  auto check = [](const char* indices, const char* text) -> std::string {
    auto r = ParseGlyphIndices(indices);
    if (!r.ok()) return "parse: " + r.error().Text();
    const platform::Error err = ValidateGlyphIndices(r->Clusters, text);
    return err ? err.Text() : "";
  };
  const std::string clef = "\xf0\x9d\x84\x9e";  // U+1D11E, two UTF-16 units
  struct Case {
    const char* indices;
    std::string text;
    const char* want;
  } const cases[] = {
      {"", "abc", ""},
      {"", "", "invalid document: neither UnicodeString nor glyph indices are present"},
      {"", "{}", "invalid document: neither UnicodeString nor glyph indices are present"},
      {"5", "", ""},
      {"", "{x", "invalid document: UnicodeString requires a leading {} escape"},
      {"(2)5", clef, ""},
      {"(2)", clef, ""},
      {"(1)5", clef, "invalid document: cluster 0: surrogate pair requires an unsplit explicit mapping"},
      {"", clef, "invalid document: supplementary Unicode character requires an explicit cluster mapping"},
      {"1", "a" + clef, "invalid document: supplementary Unicode character requires an explicit cluster mapping"},
      {"(2)", "ab", "invalid document: cluster 0: glyph index cannot be inferred"},
      {"", "ab", ""},
      {",5", "", "invalid document: cluster 0: glyph index cannot be inferred"},
      {"1;2;3", "ab", "invalid document: cluster 2: exceeds UnicodeString UTF-16 length"},
      {"(3:2)1;2", "ab", "invalid document: cluster 0: exceeds UnicodeString UTF-16 length"},
      {"(2:2)1;2", "ab", ""},
      {"1;2", "abcd", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.indices) + " / " + c.text);
    EXPECT_EQ(check(c.indices, c.text.c_str()), c.want);
  }
  // Records built by hand reach the checks the parser cannot produce.
  std::vector<GlyphIndex> glyphs(2);
  glyphs[0].HasIndex = glyphs[1].HasIndex = true;
  GlyphCluster c;
  c.Glyphs = std::span<const GlyphIndex>(glyphs.data(), 2);
  c.HasMapping = true;
  EXPECT_EQ(ValidateGlyphIndices(std::span(&c, 1), "a").Text(),
            "invalid document: cluster 0: missing explicit glyph count");
  c.HasMapping = false;
  EXPECT_EQ(ValidateGlyphIndices(std::span(&c, 1), "a").Text(), "invalid document: cluster 0: missing cluster mapping");
  c.Glyphs = {};
  EXPECT_EQ(ValidateGlyphIndices(std::span(&c, 1), "a").Text(), "invalid document: cluster 0: counts must be positive");
  c.Glyphs = std::span<const GlyphIndex>(glyphs.data(), 1);
  glyphs[0].HasAdvanceWidth = true;
  glyphs[0].AdvanceWidth = -1;
  EXPECT_EQ(ValidateGlyphIndices(std::span(&c, 1), "a").Text(), "invalid document: cluster 0: invalid advance width");
  glyphs[0].AdvanceWidth = 1;
  glyphs[0].HasUOffset = true;
  glyphs[0].UOffset = std::nan("");
  EXPECT_EQ(ValidateGlyphIndices(std::span(&c, 1), "a").Text(), "invalid document: cluster 0: invalid offset");
}

TEST(GlyphSyntax, CaretStops) {
  // Four characters: five caret positions, at most two digits.
  auto r = ParseCaretStops("F8", "abcd");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, (std::vector<bool>{true, true, true, true, true}));
  r = ParseCaretStops(" A ", "abcd");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, (std::vector<bool>{true, false, true, false, true}));
  r = ParseCaretStops("", "{}");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, (std::vector<bool>{true}));
  // A supplementary character counts two positions.
  r = ParseCaretStops("A", "\xf0\x9d\x84\x9e");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(ParseCaretStops("F9", "abcd").error().Text(), "invalid document: CaretStops has nonzero trailing padding bits");
  EXPECT_EQ(ParseCaretStops("F80", "abcd").error().Text(),
            "invalid document: CaretStops exceeds UnicodeString UTF-16 length plus one");
  EXPECT_EQ(ParseCaretStops("G", "abcd").error().Text(),
            "invalid document: CaretStops contains a non-hexadecimal byte at 0");
  EXPECT_EQ(ParseCaretStops("1g", "abcdefg").error().Text(),
            "invalid document: CaretStops contains a non-hexadecimal byte at 1");
  EXPECT_EQ(ParseCaretStops("F", "{bad").error().Text(), "invalid document: UnicodeString requires a leading {} escape");
}

TEST(GlyphPosition, PlacesTheGlyphInPageSpace) {
  contentGlyphInput in;
  in.glyph = 7;
  in.cluster = 2;
  in.textStart = 3;
  in.textEnd = 4;
  in.explicitIndex = true;
  in.rightToLeft = true;
  in.nominal = Point{1, 2};
  in.origin = Point{1.5, 2};
  in.advance = 10;
  in.glyphMatrix = Matrix{0.5, 0, 0, -0.5, 1.5, 2};
  auto p = contentGlyphPosition(in, Matrix::Identity());
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->Advance, (Point{-10, 0}));
  EXPECT_EQ(p->Origin, (Point{1.5, 2}));
  EXPECT_EQ(p->VerticalOrigin, 0);
  EXPECT_EQ(p->Index, 7);
  EXPECT_EQ(p->TextEnd, 4);
  EXPECT_EQ(p->Transform, in.glyphMatrix);

  in.rightToLeft = false;
  in.sideways = true;
  in.glyphMatrix.E = 7;
  in.origin = Point{5, 0};
  p = contentGlyphPosition(in, Matrix{2, 0, 0, 2, 10, 20});
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->VerticalOrigin, 2);
  EXPECT_EQ(p->Origin, (Point{20, 20}));
  EXPECT_EQ(p->LocalOrigin, (Point{5, 0}));
  EXPECT_EQ(p->Nominal, (Point{12, 24}));
  EXPECT_EQ(p->Advance, (Point{20, 0}));
  EXPECT_EQ(p->Transform, (Matrix{1, 0, 0, -1, 24, 24}));

  EXPECT_EQ(contentGlyphPosition(in, Matrix{1e308, 0, 0, 1, 0, 0}).error().Text(),
            "resource limit exceeded: fill coordinate overflow");
  in.origin = Point{0, 0};
  in.nominal = Point{0, 0};
  in.advance = 1e300;
  EXPECT_EQ(contentGlyphPosition(in, Matrix{1e10, 0, 0, 1, 0, 0}).error().Text(),
            "resource limit exceeded: content glyph position range");
}

}  // namespace
}  // namespace tolvey
