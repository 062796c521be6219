#include "internal/platform/text/xml_values.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace platform::text {
namespace {

TEST(DecodeXMLEntityTest, References) {
  struct Case {
    std::string in;
    char32_t rune;    // 0: the reference fails
    size_t consumed;
  };
  const Case cases[] = {
      {"&lt;", '<', 4},
      {"&gt;", '>', 4},
      {"&amp;", '&', 5},
      {"&apos;", '\'', 6},
      {"&quot;rest", '"', 6},
      {"&#65;", 'A', 5},
      {"&#x41;;", 'A', 6},
      {"&#X41;", 'A', 6},
      {"&#x4e2D;", 0x4E2D, 8},
      {"&#x10FFFF;", 0x10FFFF, 10},
      {"&#xE000;", 0xE000, 8},
      {"&#xFFFE;", 0xFFFE, 8},
      {"&#1;", 1, 4},
      // Ten digits (eleven bytes between '&' and ';') are the most.
      {"&#0000000065;", 'A', 13},
      {"&#x000000041;", 'A', 13},
      {"&#00000000065;", 0, 0},
      {"&#x0000000041;", 0, 0},
      // Values outside the characters.
      {"&#x110000;", 0, 0},
      {"&#1114112;", 0, 0},
      {"&#xD800;", 0, 0},
      {"&#xDFFF;", 0, 0},
      {"&#0;", 0, 0},
      {"&#x0;", 0, 0},
      // Malformed references.
      {"&#;", 0, 0},
      {"&#x;", 0, 0},
      {"&#65", 0, 0},
      {"&#6a;", 0, 0},
      {"&#x4g;", 0, 0},
      {"&# 65;", 0, 0},
      {"&#+65;", 0, 0},
      {"&#x-41;", 0, 0},
      {"&;", 0, 0},
      {"&", 0, 0},
      {"", 0, 0},
      {"lt;", 0, 0},
      {"&nbsp;", 0, 0},
      {"&LT;", 0, 0},
      {"&amp", 0, 0},
      {"&lt ;", 0, 0},
      {"&verylongname;", 0, 0},
  };
  for (const Case& c : cases) {
    const XMLEntity e = decodeXMLEntity(c.in);
    EXPECT_EQ(e.ok, c.rune != 0) << c.in;
    if (c.rune != 0) {
      EXPECT_EQ(e.rune, c.rune) << c.in;
      EXPECT_EQ(e.consumed, c.consumed) << c.in;
    }
  }
}

TEST(DecodeXMLValuesTest, AttributeValues) {
  struct Case {
    std::string in;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"", ""},
      {"plain value", "plain value"},
      {"a\tb\nc\r\nd\re", "a b c d e"},
      {"\r\n\r\n", "  "},
      {"\n\r", "  "},
      {"  two  spaces  ", "  two  spaces  "},
      // Characters that come from references are kept as they are.
      {"a&#10;b&#9;c&#13;d", "a\nb\tc\rd"},
      {"x&lt;y&amp;z&gt;&quot;&apos;", "x<y&z>\"'"},
      {"&#x4E2D;&#25991;", "中文"},
      {"&#x1F600;", "\xF0\x9F\x98\x80"},
      {"&amp;amp;", "&amp;"},
      {"a&bogus;b", std::nullopt},
      {"tail&", std::nullopt},
      {"&#xD800;", std::nullopt},
      {"\tgood then &bad", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(decodeXMLAttrValue(c.in), c.want) << c.in;
}

TEST(DecodeXMLValuesTest, TextChunksAndNewlines) {
  struct Case {
    std::string in;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"", ""},
      {"a\tb\nc", "a\tb\nc"},
      {"a\r\nb\rc", "a\nb\nc"},
      {"\r\r\n\n", "\n\n\n"},
      {"&quot;&apos;&#13;", "\"'\r"},
      {"1 &lt; 2\r\n", "1 < 2\n"},
      {"x&y", std::nullopt},
      {"ok\r\n&#0;", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(decodeXMLTextChunk(c.in), c.want) << c.in;

  EXPECT_EQ(normalizeXMLNewlines("a\r\nb\rc\n\r"), "a\nb\nc\n\n");
  EXPECT_EQ(normalizeXMLNewlines("&amp;\t"), "&amp;\t");
  EXPECT_EQ(normalizeXMLNewlines(""), "");
}

TEST(DecodeXMLValuesTest, AppendFormsLeaveBufferOnFailure) {
  std::string buf = "keep:";
  EXPECT_TRUE(AppendDecodedXMLAttrValue(buf, "a\tb&lt;"));
  EXPECT_EQ(buf, "keep:a b<");
  EXPECT_FALSE(AppendDecodedXMLAttrValue(buf, "x\ny&oops;"));
  EXPECT_EQ(buf, "keep:a b<");
  EXPECT_TRUE(AppendDecodedXMLTextChunk(buf, "\r\n"));
  EXPECT_EQ(buf, "keep:a b<\n");
  EXPECT_FALSE(AppendDecodedXMLTextChunk(buf, "\r&"));
  EXPECT_EQ(buf, "keep:a b<\n");
}

}  // namespace
}  // namespace platform::text
