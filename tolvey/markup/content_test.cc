#include "tolvey/markup/content.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/platform/format.h"

namespace tolvey {
namespace {

using std::string_literals::operator""s;

xmlAttrRewriter replaceLocal(std::string local, std::string value) {
  return [local, value](const xmlElement&, const xmlName& n, std::string_view) -> platform::Result<xmlAttrRewrite> {
    if (n.Local != local) return xmlAttrRewrite{};
    return xmlAttrRewrite{value, true};
  };
}

platform::Result<xmlRewriteResult> rewrite(std::string_view data, const xmlAttrRewriter& rw,
                                           const std::map<std::string, std::string>* ns = nullptr,
                                           const xmlRewriteFilter& filter = nullptr,
                                           const Limits& limits = DefaultLimits()) {
  return rewriteXMLAttributes(data, platform::Context(), ns, filter, rw, limits);
}

TEST(OrderedContent, ItemsInDocumentOrder) {
  auto r = decodeXMLContent("<?xml version=\"1.0\"?><!--before--><p>a<b/>c<!--d--><?pi x?></p>", platform::Context(),
                            DefaultLimits());
  ASSERT_TRUE(r.ok()) << r.error().Text();
  const xmlElement* p = r->root.get();
  const auto& items = r->content->Content(p);
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[0].token.data, "a");
  EXPECT_EQ(items[1].element, p->Children[0]);
  EXPECT_EQ(items[2].token.data, "c");
  EXPECT_EQ(items[3].token.kind, platform::xml::Kind::kComment);
  EXPECT_EQ(items[3].token.data, "d");
  EXPECT_EQ(items[4].token.target, "pi");
  EXPECT_TRUE(r->content->nodes().contains(p->Children[0]));
  EXPECT_TRUE(r->content->Content(p->Children[0]).empty());
  EXPECT_EQ(r->content->nodes().size(), 2u);  // nothing recorded outside the root
}

TEST(OrderedContent, TokenBudget) {
  Limits three = DefaultLimits();
  three.MaxXMLNodes = 3;
  EXPECT_TRUE(decodeXMLContent("<a>x<b/></a>", platform::Context(), three).ok());
  EXPECT_EQ(decodeXMLContent("<a>x<b/>y</a>", platform::Context(), three).error().Text(),
            "resource limit exceeded: ordered XML token count");
}

TEST(Rewrite, UnchangedIsAnIdenticalCopy) {
  const std::string utf16 = "\xFF\xFE<\0a\0 \0b\0=\0\"\0x\0\"\0/\0>\0"s;
  for (const std::string& doc : {std::string("<a b='x'/>"), utf16}) {
    auto none = rewrite(doc, [](const xmlElement&, const xmlName&, std::string_view) {
      return platform::Result<xmlAttrRewrite>(xmlAttrRewrite{});
    });
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none->changed);
    EXPECT_EQ(none->data, doc);
    auto same = rewrite(doc, replaceLocal("b", "x"));
    ASSERT_TRUE(same.ok());
    EXPECT_FALSE(same->changed);
    EXPECT_EQ(same->data, doc);
  }
}

TEST(Rewrite, SplicesValuesKeepingEveryOtherByte) {
  struct Case {
    const char* what;
    std::string doc;
    std::string local, value;
    std::string want;
  } cases[] = {
      {"single quotes stay", "<a  b='x'\tc=\"y\"><!-- k --></a>", "b", "it's", "<a  b='it&#39;s'\tc=\"y\"><!-- k --></a>"},
      {"line feed as reference", "<a b=\"x\"/>", "b", "1\n2", "<a b=\"1&#xA;2\"/>"},
      {"escapes", "<a b=\"x\"/>", "b", "<&>\"\t\r", "<a b=\"&lt;&amp;&gt;&#34;&#x9;&#xD;\"/>"},
      {"raw line break replaced whole", "<a b=\"x\r\ny\"/>", "b", "z", "<a b=\"z\"/>"},
      {"mark kept", "\xEF\xBB\xBF<a b=\"x\"/>", "b", "yy", "\xEF\xBB\xBF<a b=\"yy\"/>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = rewrite(c.doc, replaceLocal(c.local, c.value));
    ASSERT_TRUE(r.ok()) << r.error().Text();
    EXPECT_TRUE(r->changed);
    EXPECT_EQ(r->data, c.want);
  }
  // The literal CR LF reaches the rewriter as one space.
  std::string seen;
  auto r = rewrite("<a b=\"x\r\ny\"/>", [&](const xmlElement&, const xmlName&, std::string_view v) {
    seen = std::string(v);
    return platform::Result<xmlAttrRewrite>(xmlAttrRewrite{});
  });
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(seen, "x y");
  // A value with a line feed reads back as a line feed.
  auto lf = rewrite("<a b=\"x\"/>", replaceLocal("b", "1\n2"));
  ASSERT_TRUE(lf.ok());
  auto back = decodeXMLContext(lf->data, platform::Context(), DefaultLimits());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ((*back)->Attr[0].Value, "1\n2");
}

TEST(Rewrite, UTF16ChangesOnlyTheValueRange) {
  std::string doc = "\xFF\xFE";
  for (char c : std::string("<a c=\"keep\" b=\"old\">t")) doc += std::string{c, '\0'};
  doc += "\xE9\0"s;
  for (char c : std::string("</a>")) doc += std::string{c, '\0'};
  auto r = rewrite(doc, replaceLocal("b", "new!"));
  ASSERT_TRUE(r.ok()) << r.error().Text();
  ASSERT_TRUE(r->changed);
  const size_t valueStart = 2 + 2 * std::string("<a c=\"keep\" b=\"").size();
  const size_t oldEnd = valueStart + 2 * 3;
  const size_t newEnd = valueStart + 2 * 4;
  EXPECT_EQ(r->data.substr(0, valueStart), doc.substr(0, valueStart));
  EXPECT_EQ(r->data.substr(valueStart, newEnd - valueStart), "n\0e\0w\0!\0"s);
  EXPECT_EQ(r->data.substr(newEnd), doc.substr(oldEnd));
}

TEST(Rewrite, Refusals) {
  const std::map<std::string, std::string> map{{"urn:old", "urn:new"}};
  EXPECT_EQ(rewrite("<a xmlns:p=\"urn:old\"/>", replaceLocal("p", "urn:new")).error().Text(),
            "invalid document: XML namespace rewrite is not permitted");
  auto permitted = rewrite("<a xmlns:p=\"urn:old\"/>", replaceLocal("p", "urn:new"), &map);
  ASSERT_TRUE(permitted.ok());
  EXPECT_EQ(permitted->data, "<a xmlns:p=\"urn:new\"/>");
  EXPECT_EQ(rewrite("<a xmlns:p=\"urn:old\"/>", replaceLocal("p", "urn:other"), &map).error().Text(),
            "invalid document: XML namespace rewrite is not permitted");
  EXPECT_EQ(rewrite("<a b=\"x\"/>", replaceLocal("b", "\x01")).error().Text(),
            "invalid document: XML attribute replacement text");
  EXPECT_EQ(rewriteXMLAttributes("<a/>", platform::Context(), nullptr, nullptr, nullptr, DefaultLimits()).error().Text(),
            "invalid document: missing XML attribute rewriter");
  Limits small = DefaultLimits();
  small.MaxPackageBytes = 12;
  EXPECT_EQ(rewrite("<a b=\"x\"/>", replaceLocal("b", "1234567890123"), nullptr, nullptr, small).error().Text(),
            "resource limit exceeded: XML attribute replacement byte budget");
  EXPECT_EQ(rewrite("<a b=\"x\"/>", replaceLocal("b", "1234"), nullptr, nullptr, small).error().Text(),
            "resource limit exceeded: XML attribute rewrite output budget");
  EXPECT_EQ(rewrite("<a b=\"x\"/>", replaceLocal("b", "<<<<"), nullptr, nullptr, small).error().Text(),
            "resource limit exceeded: XML attribute escape byte budget");
  small.MaxPackageBytes = 5;
  EXPECT_EQ(rewrite("<a b=\"x\"/>", replaceLocal("b", "y"), nullptr, nullptr, small).error().Text(),
            "resource limit exceeded: XML attribute rewrite input budget");
  small.MaxPackageBytes = 0;
  EXPECT_EQ(rewrite("<a/>", replaceLocal("b", "y"), nullptr, nullptr, small).error().Text(),
            "invalid document: XML attribute rewrite byte limit");
}

TEST(Rewrite, FilterSkipsOneTag) {
  std::vector<std::string> asked;
  auto r = rewrite(
      "<a v=\"1\"><b v=\"2\"><c v=\"3\"/></b></a>", replaceLocal("v", "9"), nullptr,
      [&](const xmlToken& t, const xmlElement* el) -> platform::Result<bool> {
        if (t.kind != platform::xml::Kind::kStartElement) return false;
        asked.push_back(std::string(el->Name.Local));
        return el->Name.Local == "b";
      });
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->data, "<a v=\"9\"><b v=\"2\"><c v=\"9\"/></b></a>");
  EXPECT_EQ(asked, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(Rewrite, AttributeRanges) {
  auto r = xmlStartAttributeFullRanges("<a b=\"1\"  c = '22'/>");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->whole, (std::vector<xmlAttributeRange>{{2, 8}, {8, 18}}));
  EXPECT_EQ(r->values, (std::vector<xmlAttributeRange>{{6, 7}, {15, 17}}));
  EXPECT_EQ(xmlStartAttributeFullRanges("<a").error().Text(), "invalid document: XML start tag range");
  EXPECT_EQ(xmlStartAttributeFullRanges("<a b='1'c='2'>").error().Text(), "invalid document: XML attribute delimiter");
  EXPECT_EQ(xmlStartAttributeFullRanges("<a b='1>").error().Text(), "invalid document: XML attribute range");
}

}  // namespace
}  // namespace tolvey
