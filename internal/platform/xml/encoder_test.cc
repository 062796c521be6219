#include "internal/platform/xml/encoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/platform/format.h"
#include "internal/platform/xml/test_util.h"
#include "internal/platform/xml/xml.h"

namespace platform::xml {
namespace {

TEST(EncoderTest, Escaping) {
  struct Case {
    std::string in, attr, chardata;
  } cases[] = {
      {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&#34;e&#39;f", "a&amp;b&lt;c&gt;d&#34;e&#39;f"},
      {"t\tl\nc\r", "t&#x9;l&#xA;c&#xD;", "t&#x9;l\nc&#xD;"},
      // Controls, invalid UTF-8 and the non-characters FFFE/FFFF become U+FFFD;
      // DEL, an encoded U+FFFD and other characters pass.
      {std::string("\x01\x1F\x7F", 3), "\xEF\xBF\xBD\xEF\xBF\xBD\x7F", "\xEF\xBF\xBD\xEF\xBF\xBD\x7F"},
      {"\xC3(\xEF\xBF\xBE\xEF\xBF\xBF\xEF\xBF\xBD", "\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
       "\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80z", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz"},
      {"\xE4\xB8\xAD\xF0\x9F\x98\x80 ", "\xE4\xB8\xAD\xF0\x9F\x98\x80 ", "\xE4\xB8\xAD\xF0\x9F\x98\x80 "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Escape(c.in), c.attr) << Quote(c.in);
    std::string cd;
    AppendEscapedCharData(cd, c.in);
    EXPECT_EQ(cd, c.chardata) << Quote(c.in);
  }
}

TEST(EncoderTest, NamespacesAndPrefixes) {
  std::string out;
  Encoder e(&out);
  const Attr root_attrs[] = {{{"", "Version"}, "1.0"},
                             {{"http://www.w3.org/XML/1998/namespace", "lang"}, "zh"},
                             {{"http://example.com/ns/ext/", "a"}, "1"},
                             {{"urn:other:ext", "b"}, "2"},
                             {{"http://example.com/xmlstuff", "c"}, "3"},
                             {{"http://example.com/ns/ext/", "d"}, "4"},
                             {{"xmlns", "ofd"}, "http://www.ofdspec.org/2016"},
                             {{"", ""}, "dropped"}};
  ASSERT_FALSE(e.Start({{"http://www.ofdspec.org/2016", "OFD"}, root_attrs}));
  // In the child, the parent's prefix is still bound; a new namespace whose
  // preferred prefix is taken gets a counter.
  const Attr child_attrs[] = {{{"http://example.com/ns/ext/", "e"}, "5"}, {{"http://other.org/ext", "f"}, "6"}};
  ASSERT_FALSE(e.Start({{"", "Child"}, child_attrs}));
  ASSERT_FALSE(e.End({"", "Child"}));
  // After the child, its declaration is out of scope again.
  const Attr sibling_attrs[] = {{{"http://other.org/ext", "g"}, "7"}};
  ASSERT_FALSE(e.Start({{"", "Sibling"}, sibling_attrs}));
  ASSERT_FALSE(e.End({"", "Sibling"}));
  ASSERT_FALSE(e.End({"http://www.ofdspec.org/2016", "OFD"}));
  ASSERT_FALSE(e.Close());
  EXPECT_EQ(out,
            "<OFD xmlns=\"http://www.ofdspec.org/2016\" Version=\"1.0\" xml:lang=\"zh\" "
            "xmlns:ext=\"http://example.com/ns/ext/\" ext:a=\"1\" xmlns:_=\"urn:other:ext\" _:b=\"2\" "
            "xmlns:_xmlstuff=\"http://example.com/xmlstuff\" _xmlstuff:c=\"3\" ext:d=\"4\" "
            "xmlns:ofd=\"http://www.ofdspec.org/2016\">"
            "<Child ext:e=\"5\" xmlns:ext_1=\"http://other.org/ext\" ext_1:f=\"6\"></Child>"
            "<Sibling xmlns:ext_2=\"http://other.org/ext\" ext_2:g=\"7\"></Sibling></OFD>");

  // What the encoder writes reads back with the same resolved names.
  Decoder d(out);
  std::vector<std::string> names;
  for (auto t = d.Next(); t.ok(); t = d.Next())
    if ((*t)->is_start())
      for (const Attr& a : (*t)->attr) names.push_back(std::string(a.name.space) + "|" + std::string(a.name.local));
  EXPECT_EQ(names, (std::vector<std::string>{"|xmlns", "|Version", "http://www.w3.org/XML/1998/namespace|lang",
                                             "xmlns|ext", "http://example.com/ns/ext/|a", "xmlns|_", "urn:other:ext|b",
                                             "xmlns|_xmlstuff", "http://example.com/xmlstuff|c",
                                             "http://example.com/ns/ext/|d", "xmlns|ofd",
                                             "http://example.com/ns/ext/|e", "xmlns|ext_1", "http://other.org/ext|f",
                                             "xmlns|ext_2", "http://other.org/ext|g"}));
}

TEST(EncoderTest, TokensAndErrors) {
  std::string out;
  Encoder e(&out);
  ASSERT_FALSE(e.ProcInst("xml", "version=\"1.0\" encoding=\"UTF-8\""));
  ASSERT_FALSE(e.Directive("DOCTYPE r [<!-- > -->]"));
  ASSERT_FALSE(e.Start({{"", "r"}, {}}));
  ASSERT_FALSE(e.CharData("a\nb&"));
  ASSERT_FALSE(e.Comment(" c "));
  ASSERT_FALSE(e.ProcInst("pi", ""));
  ASSERT_FALSE(e.TextElement({{"", "t"}, {}}, "x\ny"));
  ASSERT_FALSE(e.Raw("<raw a='1'/>"));
  EXPECT_EQ(e.End({"", "s"}).Text(), "xml: end tag </s> does not match start tag <r>");
  EXPECT_EQ(e.End({"u", "r"}).Text(), "xml: end tag </r> in namespace u does not match start tag <r> in namespace ");
  EXPECT_EQ(e.Comment("a-->b").Text(), "xml: EncodeToken of Comment containing --> marker");
  EXPECT_EQ(e.ProcInst("xml", "").Text(),
            "xml: EncodeToken of ProcInst xml target only valid for xml declaration, first token encoded");
  EXPECT_EQ(e.ProcInst("1x", "").Text(), "xml: EncodeToken of ProcInst with invalid Target");
  EXPECT_EQ(e.ProcInst("p", "?>").Text(), "xml: EncodeToken of ProcInst containing ?> marker");
  EXPECT_EQ(e.Directive("a>").Text(), "xml: EncodeToken of Directive containing wrong < or > markers");
  EXPECT_EQ(e.Start({{"", ""}, {}}).Text(), "xml: start tag with no name");
  EXPECT_EQ(e.Close().Text(), "unclosed tag <r>");
  EXPECT_EQ(e.CharData("x").Text(), "use of closed Encoder");
  EXPECT_EQ(out,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><!DOCTYPE r [<!-- > -->]><r>a\nb&amp;<!-- c --><?pi?>"
            "<t>x&#xA;y</t><raw a='1'/>");

  std::string out2;
  Encoder e2(&out2);
  EXPECT_EQ(e2.End({"", "r"}).Text(), "xml: end tag </r> without start tag");
  Token bad;
  EXPECT_EQ(e2.EncodeToken(bad).Text(), "xml: EncodeToken of invalid token type");
}

// A record writing itself, as the document model's writers do.
struct Keywords {
  std::vector<std::string> list;
  Error MarshalXML(Encoder& e, const StartElement& start) const {
    if (list.empty()) return {};
    VARNEL_RETURN_IF_ERROR(e.Start(start));
    for (const std::string& k : list) VARNEL_RETURN_IF_ERROR(e.TextElement({{start.name.space, "Keyword"}, {}}, k));
    return e.End(start.name);
  }
};

TEST(EncoderTest, SelfEncodingRecordsAndBufferedWriter) {
  VectorWriter w;
  Encoder e(w);
  Keywords none;
  ASSERT_FALSE(e.EncodeElement(none, {{"", "Keywords"}, {}}));
  Keywords k{{"a<b", "c"}};
  ASSERT_FALSE(e.EncodeElement(k, {{"urn:k", "Keywords"}, {}}));
  // EncodeElement flushes: everything has reached the writer.
  EXPECT_EQ(std::string(w.buf.begin(), w.buf.end()),
            "<Keywords xmlns=\"urn:k\"><Keyword xmlns=\"urn:k\">a&lt;b</Keyword>"
            "<Keyword xmlns=\"urn:k\">c</Keyword></Keywords>");
  ASSERT_FALSE(e.EncodeElement(std::string("v&"), {{"", "s"}, {}}));
  EXPECT_EQ(std::string(w.buf.end() - 13, w.buf.end()), "<s>v&amp;</s>");

  // A failed write is sticky.
  static const Error kFull = Error::New("disk full");
  struct FullWriter final : Writer {
    Error Write(std::span<const uint8_t>) override { return kFull; }
  } full;
  Encoder f(full);
  ASSERT_FALSE(f.Start({{"", "a"}, {}}));
  EXPECT_TRUE(f.Flush().SameAs(kFull));
  EXPECT_TRUE(f.End({"", "a"}).SameAs(kFull));
}

}  // namespace
}  // namespace platform::xml
