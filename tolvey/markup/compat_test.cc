#include "tolvey/markup/compat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/platform/format.h"
#include "tolvey/markup/testing.h"

namespace tolvey {
namespace {

const std::string kRoot =
    "<u:Root xmlns:u=\"urn:u\" xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" "
    "xmlns:v2=\"urn:v2\" xmlns:v3=\"urn:v3\" xmlns:x=\"urn:x\"";

std::string doc(const std::string& rootAttrs, const std::string& body) {
  return kRoot + (rootAttrs.empty() ? "" : " " + rootAttrs) + ">" + body + "</u:Root>";
}

// A compact form: local[attributes](children)"text"{preserved elements}<preserved attributes>.
std::string render(const xmlElement& e) {
  std::string s(e.Name.Local);
  std::string attrs;
  for (const xmlAttr& a : e.Attr) {
    if (a.Name.Space == kXMLNSNamespaceURI || (a.Name.Space.empty() && a.Name.Local == "xmlns")) continue;
    if (!attrs.empty()) attrs += " ";
    attrs += std::string(a.Name.Local) + "=" + std::string(a.Value);
  }
  if (!attrs.empty()) s += "[" + attrs + "]";
  if (!e.Children.empty()) {
    s += "(";
    for (size_t i = 0; i < e.Children.size(); ++i) s += (i ? " " : "") + render(*e.Children[i]);
    s += ")";
  }
  if (!e.Text.empty()) s += "\"" + std::string(e.Text) + "\"";
  if (!e.PreservedElements.empty()) {
    s += "{";
    for (size_t i = 0; i < e.PreservedElements.size(); ++i) s += (i ? " " : "") + render(*e.PreservedElements[i]);
    s += "}";
  }
  if (!e.PreservedAttributes.empty()) {
    s += "<";
    for (const xmlAttr& a : e.PreservedAttributes) s += std::string(a.Name.Local) + "=" + std::string(a.Value);
    s += ">";
  }
  return s;
}

std::string process(const std::string& text, std::vector<std::string> understood = {"urn:u"}) {
  auto tree = decodeXMLContext(text, platform::Context(), DefaultLimits());
  if (!tree.ok()) return "parse: " + tree.error().Text();
  auto r = preprocessXMLContext(*tree, understood, platform::Context());
  if (!r.ok()) return r.error().Text();
  return render(**r);
}

TEST(Compat, FastPathAndCopies) {
  auto tree = decodeXMLContext("<a xmlns=\"urn:u\"><b/></a>", platform::Context(), DefaultLimits());
  ASSERT_TRUE(tree.ok());
  auto same = preprocessXMLContext(*tree, {"urn:u"}, platform::Context());
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(same->get(), tree->get());  // neither copied nor changed

  auto extra = decodeXMLContext("<a xmlns=\"urn:u\" xmlns:q=\"urn:unused\"><b/></a>", platform::Context(),
                                DefaultLimits());
  ASSERT_TRUE(extra.ok());
  auto copy = preprocessXMLContext(*extra, {"urn:u"}, platform::Context());
  ASSERT_TRUE(copy.ok());
  EXPECT_NE(copy->get(), extra->get());
  EXPECT_EQ(render(**copy), render(**extra));
  EXPECT_EQ((*copy)->Children[0]->Namespaces, (*copy)->Namespaces);  // one table for elements that shared one

  auto [ctx, cancel] = platform::WithCancel(platform::Context());
  cancel({});
  EXPECT_TRUE(preprocessXMLContext(*tree, {"urn:u"}, ctx).error().SameAs(platform::Canceled()));
}

TEST(Compat, Rules) {
  const std::string mce = "\"http://schemas.openxmlformats.org/markup-compatibility/2006\"";
  struct Case {
    const char* what;
    std::string doc;
    std::string want;
  } cases[] = {
      {"no namespace", "<a/>", "unsupported feature: element namespace \"\""},
      {"unknown namespace", doc("", "<x:E/>"), "unsupported feature: element namespace \"urn:x\""},
      {"ignorable dropped with a broken subtree", doc("mc:Ignorable=\"v2\"", "<v2:E><x:Q mc:Bad=\"1\"/></v2:E><u:K/>"),
       "Root(K)"},
      {"own namespace ignorable", doc("", "<v2:E mc:Ignorable=\"v2\"/>"), "Root"},
      {"process content unwraps", doc("", "<v2:W mc:Ignorable=\"v2\" mc:ProcessContent=\"v2:W\">a<u:K/>b</v2:W>c"),
       "Root(K)\"cab\""},  // tree mode: own text first, then the unwrapped text
      {"process content needs Ignorable on the same element",
       doc("mc:Ignorable=\"v2\"", "<v2:Blink mc:ProcessContent=\"v2:Blink\"/>"),
       "invalid document: ProcessContent name \"v2:Blink\" requires Ignorable on the same element"},
      {"unknown MC attribute", doc("", "<u:K mc:BadMustUnderstand=\"u\"/>"),
       "invalid document: unknown MCE attribute BadMustUnderstand"},
      {"MustUnderstand", doc("", "<u:K mc:MustUnderstand=\"x\"/>"),
       "unsupported feature: MustUnderstand namespace \"urn:x\""},
      {"MustUnderstand on a dropped element", doc("mc:Ignorable=\"v2\"", "<v2:E mc:MustUnderstand=\"x\"/>"),
       "unsupported feature: MustUnderstand namespace \"urn:x\""},
      {"empty MustUnderstand", doc("", "<u:K mc:MustUnderstand=\"\"/>"), "Root(K)"},
      {"undeclared prefix", doc("mc:Ignorable=\"v5\"", ""), "invalid document: invalid or undeclared MCE prefix \"v5\""},
      {"attributes kept and dropped",
       doc("mc:Ignorable=\"v2 v3\"", "<u:K a=\"1\" u:b=\"2\" v2:c=\"3\" v3:d=\"4\" mc:PreserveAttributes=\"v3:d\" "
                                    "mc:Ignorable=\"v3\"/>"),
       "Root(K[a=1 b=2]<d=4>)"},
      {"attribute of an unknown namespace", doc("", "<u:K x:a=\"1\"/>"),
       "unsupported feature: attribute namespace \"urn:x\""},
      {"xml:lang on a wrapper",
       doc("", "<v2:W mc:Ignorable=\"v2\" mc:ProcessContent=\"v2:W\" xml:lang=\"en\"><u:K/></v2:W>"),
       "invalid document: xml:lang on MCE or ProcessContent wrapper"},
      {"xml:lang on a retained element", doc("", "<u:K xml:lang=\"en\"/>"), "Root(K[lang=en])"},
      {"root rule: two roots",
       "<v2:W xmlns:v2=\"urn:v2\" xmlns:u=\"urn:u\" xmlns:mc=" + mce +
           " mc:Ignorable=\"v2\" mc:ProcessContent=\"v2:W\"><u:A/><u:B/></v2:W>",
       "invalid document: MCE preprocessing must retain exactly one root element"},
      {"root rule: one root", "<v2:W xmlns:v2=\"urn:v2\" xmlns:u=\"urn:u\" xmlns:mc=" + mce +
                                  " mc:Ignorable=\"v2\" mc:ProcessContent=\"v2:W\">\n <u:A/>\n</v2:W>",
       "A"},
      {"root rule: text", "<v2:W xmlns:v2=\"urn:v2\" xmlns:u=\"urn:u\" xmlns:mc=" + mce +
                              " mc:Ignorable=\"v2\" mc:ProcessContent=\"v2:W\">t<u:A/></v2:W>",
       "invalid document: MCE preprocessing must retain exactly one root element"},
      {"root dropped", "<v2:W xmlns:v2=\"urn:v2\" xmlns:mc=" + mce + " mc:Ignorable=\"v2\"/>",
       "invalid document: MCE preprocessing must retain exactly one root element"},
      {"redeclaring resets inherited rules",
       doc("mc:Ignorable=\"v2\" mc:ProcessContent=\"v2:W\"",
           "<v2:W><u:A/></v2:W><u:B mc:Ignorable=\"v2\"><v2:W><u:C/></v2:W></u:B>"),
       "Root(A B)"},
      {"preserved element", doc("mc:Ignorable=\"v2\" mc:PreserveElements=\"v2:*\"", "<v2:E v2:a=\"1\"><v2:F/></v2:E>"),
       "Root{E[a=1](F)}"},
      {"unexpected MC element", doc("", "<mc:Choice/>"), "invalid document: unexpected MCE element Choice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(process(c.doc), c.want);
  }
  EXPECT_EQ(process("<a/>", {""}), "a");
}

TEST(Compat, AlternateContent) {
  auto ac = [](const std::string& inner, const std::string& acAttrs = "") {
    return doc("mc:Ignorable=\"v2\"", "<mc:AlternateContent" + acAttrs + ">" + inner + "</mc:AlternateContent>");
  };
  struct Case {
    const char* what;
    std::string doc;
    std::string want;
  } cases[] = {
      {"first choice", ac("<mc:Choice Requires=\"u\"><u:A/></mc:Choice><mc:Fallback><u:B/></mc:Fallback>"), "Root(A)"},
      {"fallback", ac("<mc:Choice Requires=\"x\"><x:A/></mc:Choice><mc:Fallback><u:B/></mc:Fallback>"), "Root(B)"},
      {"nothing applies", ac("<mc:Choice Requires=\"x\"><x:A/></mc:Choice>"), "Root"},
      {"two prefixes", ac("<mc:Choice Requires=\"u x\"/><mc:Choice Requires=\"u\"><u:C/></mc:Choice>"), "Root(C)"},
      {"two applicable", ac("<mc:Choice Requires=\"u\"><u:A/></mc:Choice><mc:Choice Requires=\"u\"><u:B/></mc:Choice>"),
       "Root(A)"},
      {"only a fallback", ac("<mc:Fallback/>"), "invalid document: Fallback must occur once after all Choices"},
      {"empty", ac(""), "invalid document: AlternateContent requires a Choice"},
      {"choice after fallback", ac("<mc:Choice Requires=\"u\"/><mc:Fallback/><mc:Choice Requires=\"u\"/>"),
       "invalid document: Choice follows Fallback"},
      {"second fallback", ac("<mc:Choice Requires=\"u\"/><mc:Fallback/><mc:Fallback/>"),
       "invalid document: Fallback must occur once after all Choices"},
      {"no Requires", ac("<mc:Choice/>"), "invalid document: Choice requires an unqualified Requires attribute"},
      {"prefixed Requires", ac("<mc:Choice mc:Requires=\"u\"/>"), "invalid document: unknown MCE attribute Requires"},
      {"blank Requires", ac("<mc:Choice Requires=\"  \"/>"), "invalid document: empty Choice Requires"},
      {"undeclared Requires", ac("<mc:Choice Requires=\"v9\"/>"),
       "invalid document: invalid or undeclared MCE prefix \"v9\""},
      {"unqualified on Choice", ac("<mc:Choice Requires=\"u\" Other=\"1\"/>"),
       "invalid document: unqualified attribute Other on MCE Choice"},
      {"unqualified on AlternateContent", ac("<mc:Choice Requires=\"u\"/>", " A=\"1\""),
       "invalid document: unqualified attribute A on MCE AlternateContent"},
      {"xml:lang on AlternateContent", ac("<mc:Choice Requires=\"u\"/>", " xml:lang=\"en\""),
       "invalid document: xml:lang on MCE or ProcessContent wrapper"},
      {"text", ac("t<mc:Choice Requires=\"u\"/>"), "invalid document: text directly inside AlternateContent"},
      {"understood child", ac("<u:A/>"), "invalid document: unexpected AlternateContent child A"},
      {"nested", ac("<mc:AlternateContent/>"), "invalid document: unexpected AlternateContent child AlternateContent"},
      {"nested inside a choice",
       ac("<mc:Choice Requires=\"u\"><mc:AlternateContent><mc:Choice Requires=\"u\"><u:D/></mc:Choice>"
          "</mc:AlternateContent></mc:Choice>"),
       "Root(D)"},
      {"foreign child", ac("<x:Q/>"), "unsupported feature: AlternateContent child namespace \"urn:x\""},
      {"processed wrapper with branches",
       ac("<v2:W mc:Ignorable=\"v2\" mc:ProcessContent=\"v2:W\"><mc:Choice Requires=\"u\"><u:A/></mc:Choice></v2:W>"
          "<mc:Fallback/>"),
       "Root(A)"},
      {"text in a processed wrapper",
       ac("<v2:W mc:Ignorable=\"v2\" mc:ProcessContent=\"v2:W\">t<mc:Choice Requires=\"u\"/></v2:W>"),
       "invalid document: processed text directly inside AlternateContent"},
      {"unchosen branch is not looked at", ac("<mc:Choice Requires=\"x\"><x:Bad x:q=\"1\"/></mc:Choice>"), "Root"},
      {"MustUnderstand on an unchosen choice",
       ac("<mc:Choice Requires=\"x\" mc:MustUnderstand=\"x\"/><mc:Fallback><u:B/></mc:Fallback>"), "Root(B)"},
      {"MustUnderstand on the chosen choice", ac("<mc:Choice Requires=\"u\" mc:MustUnderstand=\"x\"/>"),
       "unsupported feature: MustUnderstand namespace \"urn:x\""},
      {"preserved child before the chosen content",
       ac("<mc:Choice Requires=\"u\"><u:A/></mc:Choice><v2:P mc:Ignorable=\"v2\" mc:PreserveElements=\"v2:P\"/>"),
       "Root(A){P[Ignorable=v2 PreserveElements=v2:P]}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(process(c.doc), c.want);
  }
}

TEST(Compat, PreservedMarkupChecks) {
  // Inside a preserved element: a foreign element may carry its own
  // namespace's attributes, not another's; MC elements other than
  // AlternateContent and its branches are refused.
  const std::string rootAttrs = "mc:Ignorable=\"v2\" mc:PreserveElements=\"v2:E\"";
  EXPECT_EQ(process(doc(rootAttrs, "<v2:E><x:Q x:a=\"1\"/></v2:E>")), "Root{E(Q[a=1])}");
  EXPECT_EQ(process(doc(rootAttrs, "<v2:E><x:Q v3:a=\"1\"/></v2:E>")),
            "unsupported feature: attribute namespace \"urn:v3\"");
  EXPECT_EQ(process(doc(rootAttrs, "<v2:E><mc:Odd/></v2:E>")), "invalid document: unexpected MCE element Odd");
  EXPECT_EQ(process(doc(rootAttrs, "<v2:E><mc:Choice Requires=\"u\"/></v2:E>")), "Root{E(Choice[Requires=u])}");
  // A preserved AlternateContent keeps every branch.
  EXPECT_EQ(process(doc(rootAttrs, "<v2:E><mc:AlternateContent><mc:Choice Requires=\"x\"/><mc:Fallback><u:A/>"
                                   "</mc:Fallback></mc:AlternateContent></v2:E>")),
            "Root{E(AlternateContent(Choice[Requires=x] Fallback(A)))}");
}

TEST(Compat, OrderedContent) {
  const std::string text = doc(
      "", "<v2:W mc:Ignorable=\"v2\" mc:ProcessContent=\"v2:W\">a<!--c--><u:K/></v2:W>b"
          "<v2:P mc:Ignorable=\"v2\" mc:PreserveElements=\"v2:P\"/>");
  auto r = preprocessXMLContentContext(text, {"urn:u"}, platform::Context(), DefaultLimits());
  ASSERT_TRUE(r.ok()) << r.error().Text();
  const xmlElement* root = r->root.get();
  EXPECT_EQ(render(*root), "Root(K)\"ab\"{P[Ignorable=v2 PreserveElements=v2:P]}");
  const auto& items = r->content->at(root);
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[0].token.data, "a");
  EXPECT_EQ(items[1].token.kind, platform::xml::Kind::kComment);  // moved out of the unwrapped element
  EXPECT_EQ(items[2].element, root->Children[0]);
  EXPECT_EQ(items[3].token.data, "b");
  EXPECT_EQ(items[4].element, root->PreservedElements[0]);
  EXPECT_TRUE(r->content->contains(root->Children[0]));
}

TEST(Compat, PreservedMarkupIsBoundedByTheParse) {
  // Many declarations on the root and many preserved elements: the output
  // holds no namespace table per element.
  std::string body;
  for (int i = 0; i < 2000; ++i) body += "<v2:E/>";
  std::string decls;
  for (int i = 0; i < 500; ++i) decls += platform::Sprintf(" xmlns:p%d=\"urn:p%d\"", i, i);
  const std::string text = doc("mc:Ignorable=\"v2\" mc:PreserveElements=\"v2:*\"" + decls, body);
  auto tree = decodeXMLContext(text, platform::Context(), DefaultLimits());
  ASSERT_TRUE(tree.ok());
  std::vector<std::string> understood{"urn:u"};
  for (int i = 0; i < 500; ++i) understood.push_back(platform::Sprintf("urn:p%d", i));
  auto r = preprocessXMLContext(*tree, understood, platform::Context());
  ASSERT_TRUE(r.ok()) << r.error().Text();
  ASSERT_EQ((*r)->PreservedElements.size(), 2000u);
  for (const xmlElement* p : (*r)->PreservedElements) EXPECT_EQ(p->Namespaces, (*r)->Namespaces);
}

}  // namespace
}  // namespace tolvey
