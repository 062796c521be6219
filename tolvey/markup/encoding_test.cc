#include "tolvey/markup/encoding.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/platform/format.h"
#include "tolvey/base/vocabulary.h"

namespace tolvey {
namespace {

using std::string_literals::operator""s;

// Little-endian UTF-16 units as bytes.
std::string le(std::initializer_list<char16_t> units) {
  std::string s;
  for (char16_t u : units) {
    s.push_back(static_cast<char>(u & 0xFF));
    s.push_back(static_cast<char>(u >> 8));
  }
  return s;
}

TEST(Encoding, Detection) {
  struct Case {
    std::string data;
    std::string_view name;
    int bom;
  } cases[] = {
      {"", kEncodingUTF8, 0},
      {"<", kEncodingUTF8, 0},
      {"\xFF\xFE", kEncodingUTF16LE, 2},
      {"\xFE\xFF\x00<", kEncodingUTF16BE, 2},
      {"<\0a\0"s, kEncodingUTF16LE, 0},
      {"\0<\0a"s, kEncodingUTF16BE, 0},
      {"\xEF\xBB\xBF<a/>", kEncodingUTF8, 3},
      {"\xEF\xBB", kEncodingUTF8, 0},
      {" \0<\0"s, kEncodingUTF8, 0},  // UTF-16 is recognised only by a leading "<"
  };
  for (const auto& c : cases) {
    const xmlEncoding e = xmlInputEncoding(c.data);
    EXPECT_EQ(e.name, c.name) << platform::Quote(c.data);
    EXPECT_EQ(e.bomLength, c.bom) << platform::Quote(c.data);
  }
}

TEST(Encoding, Conversion) {
  struct Case {
    const char* what;
    std::string data;
    int64_t limit;
    bool strict;  // xmlDecodedUTF8WithLimit instead of xmlUTF8WithLimit
    std::string want;  // UTF-8 result, or the error text
    bool fails;
  } cases[] = {
      {"empty", "", 0, true, "", false},
      {"mark alone", "\xFF\xFE", 0, true, "", false},
      {"odd UTF-16", "\xFF\xFE\x3C\x00\x61", 0, true, "invalid document: truncated UTF-16", true},
      {"no mark, lenient", "<\0a\0"s, 0, false, "<a", false},
      {"no mark, strict", "<\0a\0"s, 0, true, "invalid document: UTF-16 requires a byte order mark", true},
      {"limit equal", "\xEF\xBB\xBF<a/>", 4, true, "<a/>", false},
      {"limit one short", "\xEF\xBB\xBF<a/>", 3, true, "resource limit exceeded: decoded XML exceeds MaxPartBytes",
       true},
      {"UTF-16 limit equal", "\xFF\xFE" + le({'<', 0xE9, '/', '>'}), 5, true, "<\xC3\xA9/>", false},
      {"UTF-16 limit short", "\xFF\xFE" + le({'<', 0xE9, '/', '>'}), 4, true,
       "resource limit exceeded: decoded XML exceeds MaxPartBytes", true},
      {"surrogate pair", "\xFF\xFE" + le({0xD83D, 0xDE00}), 0, false, "\xF0\x9F\x98\x80", false},
      {"lone low surrogate", "\xFF\xFE" + le({0xDE00}), 0, false, "invalid document: invalid UTF-16 surrogate", true},
      {"high then letter", "\xFF\xFE" + le({0xD83D, 'A'}), 0, false, "invalid document: invalid UTF-16 surrogate",
       true},
      {"high last", "\xFF\xFE" + le({'a', 0xD83D}), 0, false, "invalid document: incomplete UTF-16 surrogate", true},
      {"big endian", "\xFE\xFF\0<\0a"s, 0, true, "<a", false},
      {"form feed", "<a>\x0C</a>", 0, true, "invalid document: forbidden XML character U+000C", true},
      {"U+FFFF", "<a>\xEF\xBF\xBF</a>", 0, true, "invalid document: forbidden XML character U+FFFF", true},
      {"U+0000 in UTF-16", "\xFF\xFE" + le({'<', 0}), 0, true, "invalid document: forbidden XML character U+0000",
       true},
      {"U+0000 lenient", "\xFF\xFE" + le({'<', 0}), 0, false, "<\0"s, false},
      {"U+0085 and U+FDD0", "<a>\xC2\x85\xEF\xB7\x90</a>", 0, true, "<a>\xC2\x85\xEF\xB7\x90</a>", false},
      {"invalid UTF-8", "<a>\xC3(</a>", 0, true, "invalid document: invalid UTF-8", true},
      // Validity is decided for the whole text before the characters are judged.
      {"invalid after forbidden", "\x01<a>\xFF</a>", 0, true, "invalid document: invalid UTF-8", true},
      {"surrogate in UTF-8", "<a>\xED\xA0\x80</a>", 0, false, "invalid document: invalid UTF-8", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.strict) {
      auto r = xmlDecodedUTF8WithLimit(c.data, c.limit);
      if (c.fails) {
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().Text(), c.want);
      } else {
        ASSERT_TRUE(r.ok()) << r.error().Text();
        EXPECT_EQ(r->utf8.text(), c.want);
      }
    } else {
      auto r = xmlUTF8WithLimit(c.data, c.limit);
      if (c.fails) {
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().Text(), c.want);
      } else {
        ASSERT_TRUE(r.ok()) << r.error().Text();
        EXPECT_EQ(r->text(), c.want);
      }
    }
  }
  // UTF-8 comes back without a copy.
  const std::string doc = "<a/>";
  auto r = xmlUTF8WithLimit(doc, 0);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->text().data(), doc.data());
  // Sentinels stay testable.
  EXPECT_TRUE(platform::Is(xmlDecodedUTF8WithLimit("<a/>", 1).error(), ErrResourceLimitExceeded()));
  EXPECT_TRUE(platform::Is(xmlDecodedUTF8WithLimit("\x01", 0).error(), ErrInvalidDocument()));
}

TEST(Encoding, ValidationStopsAtFirstFault) {
  EXPECT_EQ(validateUTF8XMLBytes("a\x01\xFF").Text(), "invalid document: forbidden XML character U+0001");
  EXPECT_EQ(validateUTF8XMLBytes("a\xFF\x01").Text(), "invalid document: invalid UTF-8");
  EXPECT_TRUE(validateUTF8XMLBytes("\xEF\xBF\xBD ok").ok());  // an encoded U+FFFD is a character like any
  EXPECT_EQ(validateUTF8XMLBytes("0123456789abcdef\xEF\xBF\xBE").Text(),
            "invalid document: forbidden XML character U+FFFE");
}

TEST(Encoding, Declarations) {
  struct Case {
    std::string content;
    std::string_view encoding;
    std::string want;  // "" for acceptance
  } cases[] = {
      {"version=\"1.0\"", kEncodingUTF8, ""},
      {"version='1.0'", kEncodingUTF8, ""},
      {"version=\"1.1\"", kEncodingUTF8, "invalid document: XML version declaration"},
      {"encoding=\"UTF-8\" version=\"1.0\"", kEncodingUTF8, "invalid document: XML version declaration"},
      {"", kEncodingUTF8, "invalid document: XML version declaration"},
      {"version=\"1.0\" encoding=\"UTF-8\"", kEncodingUTF8, ""},
      {"version=\"1.0\" encoding=\"UTF-16\"", kEncodingUTF16LE, ""},
      {"version=\"1.0\" encoding=\"UTF-16LE\"", kEncodingUTF16LE,
       "unsupported feature: XML encoding \"UTF-16LE\""},
      {"version=\"1.0\" encoding=\"utf-8\"", kEncodingUTF16BE,
       "invalid document: XML encoding declaration differs from input"},
      {"version=\"1.0\" encoding=\"UTF-16\"", kEncodingUTF8,
       "invalid document: XML encoding declaration differs from input"},
      {"version=\"1.0\" encoding=\"big5\"", kEncodingUTF8, "unsupported feature: XML encoding \"big5\""},
      {"version=\"1.0\" standalone=\"yes\" encoding=\"UTF-8\"", kEncodingUTF8,
       "invalid document: XML declaration order"},
      {"version=\"1.0\" standalone=\"YES\"", kEncodingUTF8, "invalid document: XML standalone declaration"},
      {"version=\"1.0\" standalone=\"no\" standalone=\"no\"", kEncodingUTF8,
       "invalid document: XML standalone declaration"},
      {"version=\"1.0\"encoding=\"UTF-8\"", kEncodingUTF8,
       "invalid document: missing whitespace between XML attributes"},
      {"version=\"1.0\" foo=\"x\"", kEncodingUTF8, "invalid document: unknown XML declaration attribute"},
      {"version=\"1.0\" p:encoding=\"x\"", kEncodingUTF8, "invalid document: XML declaration attribute"},
      {"version=\"1.0\" x=\"<\"", kEncodingUTF8, "invalid document: invalid XML declaration syntax"},
      {"version", kEncodingUTF8, "invalid document: missing XML attribute assignment"},
  };
  for (const auto& c : cases) {
    const platform::Error e = xmlDeclaration(c.content, c.encoding);
    EXPECT_EQ(e ? e.Text() : "", c.want) << c.content;
  }
  EXPECT_TRUE(platform::Is(xmlDeclaration("version=\"1.0\" encoding=\"big5\"", kEncodingUTF8), ErrUnsupportedFeature()));
}

TEST(Encoding, StartTagNormalisation) {
  struct Case {
    std::string tag;
    std::string want;  // rewritten tag, "=" for no rewrite, or the error text
  } cases[] = {
      {"<a b=\"x\ty\r\nz\nw\">", "<a b=\"x y z w\">"},
      {"<a b='1' c=\"2\"/>", "="},
      {"<a b=\"&#9;\" c='\r'>", "<a b=\"&#9;\" c=' '>"},
      {"<a b=\"1\"c=\"2\">", "invalid document: missing whitespace between XML attributes"},
      {"<a b>", "invalid document: missing XML attribute assignment"},
      {"<a b=1>", "invalid document: unquoted XML attribute"},
      {"<a b=\"1>", "invalid document: incomplete XML attribute"},
      {"<a b=\"1\"", "invalid document: incomplete start tag"},
  };
  for (const auto& c : cases) {
    auto r = normalizeXMLStart(c.tag);
    std::string got = !r.ok() ? r.error().Text() : !*r ? "=" : **r;
    EXPECT_EQ(got, c.want) << c.tag;
  }
}

TEST(Encoding, RestoreIntoSourceEncoding) {
  platform::Context ctx;
  // Big-endian source without a mark: big-endian units, no mark.
  auto be = restoreXMLEncoding("\0<\0a\0/\0>"s, "<b\xF0\x9F\x98\x80/>", 100, ctx);
  ASSERT_TRUE(be.ok());
  EXPECT_EQ(*be, "\0<\0b\xD8\x3D\xDE\x00\0/\0>"s);
  // UTF-8 with mark: the mark comes first and counts.
  auto u8 = restoreXMLEncoding("\xEF\xBB\xBF<a/>", "<bb/>", 8, ctx);
  ASSERT_TRUE(u8.ok());
  EXPECT_EQ(*u8, "\xEF\xBB\xBF<bb/>");
  EXPECT_EQ(restoreXMLEncoding("\xEF\xBB\xBF<a/>", "<bb/>", 7, ctx).error().Text(),
            "resource limit exceeded: encoded XML byte budget");
  // UTF-16LE with mark: 2 + 2 per unit.
  EXPECT_TRUE(restoreXMLEncoding("\xFF\xFE<\0"s, "<a/>", 10, ctx).ok());
  EXPECT_EQ(restoreXMLEncoding("\xFF\xFE<\0"s, "<a/>", 9, ctx).error().Text(),
            "resource limit exceeded: encoded XML byte budget");
  // A cancelled context is returned as it is.
  auto [cctx, cancel] = platform::WithCancel(ctx);
  cancel({});
  EXPECT_TRUE(restoreXMLEncoding("<a/>", "<b/>", 100, cctx).error().SameAs(platform::Canceled()));
}

}  // namespace
}  // namespace tolvey
