#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/platform/format.h"
#include "tolvey/markup/builder.h"
#include "tolvey/markup/encoding.h"
#include "tolvey/markup/namespaces.h"
#include "tolvey/markup/testing.h"
#include "tolvey/markup/tree.h"

namespace tolvey {
namespace {

using std::string_literals::operator""s;
constexpr std::string_view kXPS = "http://schemas.microsoft.com/xps/2005/06";

const xmlVisitor kWatch = [](const xmlToken&, const xmlElement*) { return platform::Error(); };

// The fast parser alone: a tree, an error, or nullopt when it declines.
struct FastOutcome {
  xmlFastResult r;
  bool declined() const { return !r.handled; }
};
FastOutcome fast(std::string_view doc, const Limits& limits = DefaultLimits()) {
  auto decoded = xmlDecodedUTF8WithLimit(doc, 0);
  EXPECT_TRUE(decoded.ok());
  auto text = std::make_shared<const std::string>(decoded->utf8.text());
  auto arena = std::make_shared<xmlArena>();
  arena->Keep(text);
  return {parseFastUTF8XML(arena, *text, decoded->encoding, nullptr, limits)};
}

platform::Result<xmlElementRef> token(std::string_view doc, const Limits& limits = DefaultLimits()) {
  return decodeXMLVisit(doc, kWatch, limits);
}

TEST(Parse, RefusalsThroughBothParsers) {
  struct Case {
    std::string doc;
    std::string want;       // the text both parsers give
    std::string fastOnly;   // when the token parser words it its own way (still invalid document)
  } cases[] = {
      {"", "invalid document: empty XML", ""},
      {" <!-- c --> <?pi x?>\n", "invalid document: empty XML", ""},
      {"<a/><b/>", "invalid document: multiple XML roots", ""},
      {"<a/>x", "invalid document: text outside XML root", ""},
      {"&#32;<a/>", "invalid document: text outside XML root", ""},
      {"<!DOCTYPE a><a/>", "invalid document: XML document type declarations are forbidden", ""},
      {"<a><!ELEMENT x></a>", "invalid document: XML document type declarations are forbidden", ""},
      {" <?xml version=\"1.0\"?><a/>", "invalid document: misplaced XML declaration", ""},
      {"<!--c--><?xml version=\"1.0\"?><a/>", "invalid document: misplaced XML declaration", ""},
      {"<?XML version=\"1.0\"?><a/>", "invalid document: misplaced XML declaration", ""},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>", "unsupported feature: XML encoding \"ISO-8859-1\"", ""},
      {"<?xml version=\"1.0\" encoding=\"UTF-16\"?><a/>",
       "invalid document: XML encoding declaration differs from input", ""},
      {"<?xml version=\"1.0\" standalone=\"YES\"?><a/>", "invalid document: XML standalone declaration", ""},
      {"<a><?p:i?></a>", "invalid document: invalid XML processing instruction", ""},
      {"<a><?pi/x?></a>", "invalid document: invalid XML processing instruction", ""},
      {"<a>", "invalid document: unclosed XML element", ""},
      {"<a></b>", "invalid document: mismatched XML end element", ""},
      {"<p:a xmlns:p=\"u\"></a>", "invalid document: mismatched XML end element", ""},
      {"<a xmlns:p=\"\"/>", "invalid document: illegal namespace binding \"p\"", ""},
      {"<a xmlns:p=\"http://www.w3.org/XML/1998/namespace\"/>", "invalid document: illegal namespace binding \"p\"",
       ""},
      {"<a xmlns:xml=\"u\"/>", "invalid document: illegal namespace binding \"xml\"", ""},
      {"<a xmlns:xmlns=\"u\"/>", "invalid document: illegal namespace binding \"xmlns\"", ""},
      {"<a xmlns=\"http://www.w3.org/2000/xmlns/\"/>", "invalid document: illegal namespace binding \"\"", ""},
      {"<p:a/>", "invalid document: undeclared namespace prefix \"p\"", ""},
      {"<xmlns:a/>", "invalid document: undeclared namespace prefix \"xmlns\"", ""},
      {"<a p:b=\"1\"/>", "invalid document: undeclared namespace prefix \"p\"", ""},
      {"<a xmlns:p=\"u\" xmlns:q=\"u\" p:b=\"1\" q:b=\"2\"/>", "invalid document: duplicate expanded attribute b", ""},
      {"<a b=\"1\" b=\"2\"/>", "invalid document: duplicate XML attribute b", ""},
      {"<a a1='' a2='' a3='' a4='' a5='' a6='' a7='' a8='' a9='' a10='' a11='' a12='' b='' b=''/>",
       "invalid document: duplicate XML attribute b", ""},
      {"<a b=\"1\"c=\"2\"/>", "invalid document: missing whitespace between XML attributes", ""},
      {"<a b=\"<\"/>", "", "invalid document: unescaped < in XML attribute"},
      {"<a>x]]>y</a>", "", "invalid document: forbidden ]]> in XML character data"},
      {"<a>&#0;</a>", "", "invalid document: forbidden XML character reference"},
      {"<a>&#x110000;</a>", "", "invalid document: forbidden XML character reference"},
      {"<a>&#" + std::string(100, '9') + ";</a>", "", "invalid document: forbidden XML character reference"},
      {"<a>&#X41;</a>", "", "invalid document: invalid XML decimal character reference"},
      {"<a>&#x4G;</a>", "", "invalid document: invalid XML hex character reference"},
      {"<a>&#;</a>", "", "invalid document: empty XML character reference"},
      {"<a>&;</a>", "", "invalid document: empty XML entity"},
      {"<a>&foo;</a>", "", "invalid document: unknown XML entity &foo;"},
      {"<a>&lt</a>", "", "invalid document: unterminated XML entity"},
      {"<a:b:c/>", "", "invalid document: multiple colons in XML name"},
      {"<a:>", "", "invalid document: invalid XML local name start"},
      {"<1a/>", "", "invalid document: invalid XML name start"},
      {"<a b=\"1\"/ >", "", "invalid document: malformed empty XML element"},
      {"<a><!-- a -- b --></a>", "", "invalid document: invalid -- in XML comment"},
      {"<a><!-- a", "", "invalid document: unclosed XML comment"},
      {"<a></a", "", "invalid document: unclosed XML end tag"},
      {"<a><", "", "invalid document: unexpected EOF after <"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    auto viaContext = decodeXMLContext(c.doc, platform::Context(), DefaultLimits());
    auto viaTokens = token(c.doc);
    ASSERT_FALSE(viaContext.ok());
    ASSERT_FALSE(viaTokens.ok());
    if (!c.want.empty()) {
      EXPECT_EQ(viaContext.error().Text(), c.want);
      EXPECT_EQ(viaTokens.error().Text(), c.want);
    } else {
      EXPECT_EQ(viaContext.error().Text(), c.fastOnly);
      EXPECT_TRUE(platform::Is(viaTokens.error(), ErrInvalidDocument())) << viaTokens.error().Text();
    }
    const bool unsupported = c.want.rfind("unsupported", 0) == 0;
    EXPECT_TRUE(platform::Is(viaContext.error(), unsupported ? ErrUnsupportedFeature() : ErrInvalidDocument()));
  }
}

TEST(Parse, TreeShape) {
  const std::string doc =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<r xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\">"
      "a<x xml:lang=\"en\" b='&amp;&#9;\t&#xA;'/>b<!-- c -->c"
      "<p:y xmlns:p=\"http://schemas.microsoft.com/xps/2005/06\" xmlns=\"urn:d\"><z/><w xmlns=\"\"/></p:y>"
      "</r>";
  for (int viaTokens = 0; viaTokens < 2; ++viaTokens) {
    SCOPED_TRACE(viaTokens ? "token parser" : "fast parser");
    auto r = viaTokens ? token(doc) : decodeXMLContext(doc, platform::Context(), DefaultLimits());
    ASSERT_TRUE(r.ok()) << r.error().Text();
    const xmlElement& root = **r;
    EXPECT_EQ(root.Name, (xmlName{"", "r"}));
    EXPECT_EQ(root.Text, "abc");
    ASSERT_EQ(root.Attr.size(), 1u);
    EXPECT_EQ(root.Attr[0].Name, (xmlName{kXMLNSNamespaceURI, "mc"}));
    ASSERT_EQ(root.Children.size(), 2u);
    const xmlElement& x = *root.Children[0];
    EXPECT_EQ(x.Attr[0].Name, (xmlName{kXMLNamespaceURI, "lang"}));
    EXPECT_EQ(x.Attr[1].Value, "&\t \n");  // references stay as they read; a literal tab is a space
    EXPECT_EQ(x.Namespaces, root.Namespaces);
    EXPECT_EQ(x.namespaceOwner, &root);
    const xmlElement& y = *root.Children[1];
    EXPECT_EQ(y.Name, (xmlName{kXPS, "y"}));
    EXPECT_EQ(y.namespaceOwner, &y);
    EXPECT_NE(y.Namespaces, root.Namespaces);
    EXPECT_EQ(y.Attr[1].Name, (xmlName{"", "xmlns"}));  // the default declaration as written
    ASSERT_NE(y.Namespaces->Lookup("mc"), nullptr);     // inherited bindings are copied
    const xmlElement& z = *y.Children[0];
    EXPECT_EQ(z.Name, (xmlName{"urn:d", "z"}));
    EXPECT_EQ(z.Namespaces, y.Namespaces);
    const xmlElement& w = *y.Children[1];
    EXPECT_EQ(w.Name, (xmlName{"", "w"}));  // an empty default declaration undeclares
    ASSERT_NE(root.decoded, nullptr);
    EXPECT_EQ(x.decoded, nullptr);
    EXPECT_TRUE(root.decoded->hasMCE);  // from a declaration alone
    EXPECT_EQ(std::vector<std::string_view>(root.decoded->namespaces.begin(), root.decoded->namespaces.end()),
              (std::vector<std::string_view>{"", kXPS, "urn:d"}));
  }
}

TEST(Parse, SummaryOrder) {
  auto r = decodeXMLContext("<r><c xmlns=\"http://schemas.microsoft.com/xps/2005/06\"/></r>", platform::Context(),
                            DefaultLimits());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(std::vector<std::string_view>((*r)->decoded->namespaces.begin(), (*r)->decoded->namespaces.end()),
            (std::vector<std::string_view>{"", kXPS}));
}

TEST(Parse, ParsersAgree) {
  const char* docs[] = {
      "<a/>",
      "\xEF\xBB\xBF<a b=\"x\r\ny\" c='&quot;'>t\r\nu&amp;<b/>v</a>",
      "<a>\n    <b>\n  </b>\n</a>",
      "<a xmlns=\"urn:a\" xmlns:p=\"urn:p\"><p:b p:c=\"1\" c=\"2\"><d xmlns:q=\"urn:q\"/></p:b></a>",
      "<a><?pi?><?pi-x some data?></a>",
      "<a a1='1' a2='2' a3='3' a4='4' a5='5' a6='6' a7='7' a8='8' a9='9' a10='10' a11='11' a12='12' a13='13'/>",
      "<a>\xC3\xA9\xE4\xB8\xAD</a>",
  };
  for (const char* doc : docs) {
    SCOPED_TRACE(doc);
    auto f = fast(doc);
    ASSERT_TRUE(f.r.handled);
    ASSERT_FALSE(f.r.err) << f.r.err.Text();
    auto t = token(doc);
    ASSERT_TRUE(t.ok()) << t.error().Text();
    EXPECT_EQ(xmlTreeDiff(*f.r.root, **t), "");
  }
}

TEST(Parse, FastParserDeclinesAndTheTokenParserReads) {
  struct Case {
    std::string doc;
    bool declines;
  } cases[] = {
      {"<a><![CDATA[x<y]]></a>", true},
      {"<\xC3\xA9/>", true},
      {"<a \xC3\xA9=\"1\"/>", true},
      {"<p:\xC3\xA9 xmlns:p=\"u\"/>", true},
      {"<a b=\"\xC3\xA9\">\xC3\xA9<!--\xC3\xA9--></a>", false},
      // An error met before the decline point is reported.
      {"<!--c--><?xml version=\"1.0\"?><a><![CDATA[x]]></a>", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    EXPECT_EQ(fast(c.doc).declined(), c.declines);
  }
  auto viaContext = decodeXMLContext("<a>x<![CDATA[<y>]]>z</a>", platform::Context(), DefaultLimits());
  ASSERT_TRUE(viaContext.ok());
  EXPECT_EQ((*viaContext)->Text, "x<y>z");
  auto nonASCII = decodeXMLContext("<\xC3\xA9 \xC3\xA9=\"1\"/>", platform::Context(), DefaultLimits());
  ASSERT_TRUE(nonASCII.ok());
  EXPECT_EQ((*nonASCII)->Name.Local, "\xC3\xA9");
}

TEST(Parse, VisitorContract) {
  std::vector<std::string> seen;
  auto r = decodeXMLVisitSpan(
      "\xEF\xBB\xBF<a/>",
      [&](const xmlToken& t, const xmlElement* el, int64_t s, int64_t e) {
        seen.push_back(platform::Sprintf("%d %s %d-%d", static_cast<int>(t.kind), el ? el->Name.Local : "-", s, e));
        return platform::Error();
      },
      DefaultLimits());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(seen, (std::vector<std::string>{"1 a 0-4", "2 a 4-4"}));

  // A visitor error stops the parse and is returned as it is.
  const platform::Error stop = platform::Error::New("stop");
  int calls = 0;
  auto stopped = decodeXMLVisit(
      "<a><b/><c/></a>",
      [&](const xmlToken& t, const xmlElement*) {
        ++calls;
        return t.kind == platform::xml::Kind::kEndElement ? stop : platform::Error();
      },
      DefaultLimits());
  ASSERT_FALSE(stopped.ok());
  EXPECT_TRUE(stopped.error().SameAs(stop));
  EXPECT_EQ(calls, 3);

  // The end tag's element is complete; start tags carry expanded names and values.
  auto full = decodeXMLVisit(
      "<a xmlns=\"urn:a\" v=\"1\">t<b/></a>",
      [&](const xmlToken& t, const xmlElement* el) {
        if (t.kind == platform::xml::Kind::kStartElement && el->Name.Local == "a") {
          EXPECT_EQ(el->Name.Space, "urn:a");
          EXPECT_EQ(el->Attr[1].Value, "1");
          EXPECT_EQ(t.name.local, "a");
        }
        if (t.kind == platform::xml::Kind::kEndElement && el->Name.Local == "a") {
          EXPECT_EQ(el->Text, "t");
          EXPECT_EQ(el->Children.size(), 1u);
        }
        return platform::Error();
      },
      DefaultLimits());
  EXPECT_TRUE(full.ok());
}

TEST(Parse, Budgets) {
  Limits depth1 = DefaultLimits();
  depth1.MaxXMLDepth = 1;
  Limits nodes3 = DefaultLimits();
  nodes3.MaxXMLNodes = 3;
  Limits bind4 = DefaultLimits();
  bind4.MaxXMLBindings = 4;
  Limits bind3 = DefaultLimits();
  bind3.MaxXMLBindings = 3;
  Limits bind0 = DefaultLimits();
  bind0.MaxXMLBindings = 0;
  Limits bindNeg = DefaultLimits();
  bindNeg.MaxXMLBindings = -1;
  Limits bytes4 = DefaultLimits();
  bytes4.MaxPartBytes = 4;
  const std::string child = "<r xmlns=\"urn:d\"><c xmlns:p=\"urn:p\"/></r>";
  struct Case {
    const char* what;
    std::string doc;
    Limits limits;
    std::string want;
  } cases[] = {
      {"depth 1, lone root", "<a/>", depth1, ""},
      {"depth 1, child", "<a><b/></a>", depth1, "resource limit exceeded: XML complexity"},
      {"nodes 3, two children", "<a><b/><c/></a>", nodes3, ""},
      {"nodes 3, three children", "<a><b/><c/><d/></a>", nodes3, "resource limit exceeded: XML complexity"},
      {"bindings 4", child, bind4, "resource limit exceeded: XML namespace binding budget"},
      {"bindings 3", child, bind3, "resource limit exceeded: XML namespace copy budget"},
      {"bindings 5", child, DefaultLimits(), ""},
      {"bindings 0 is the default", child, bind0, ""},
      {"bindings negative", "<a/>", bindNeg, "invalid document: XML namespace binding limit"},
      {"bytes", "<a/>", bytes4, ""},
      {"bytes over", "<ab/>", bytes4, "resource limit exceeded: decoded XML exceeds MaxPartBytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto f = decodeXMLContext(c.doc, platform::Context(), c.limits);
    auto t = token(c.doc, c.limits);
    EXPECT_EQ(f.ok() ? "" : f.error().Text(), c.want);
    EXPECT_EQ(t.ok() ? "" : t.error().Text(), c.want);
  }
}

TEST(Parse, ManyDeclarationsOnOneTag) {
  // Linear in the number of declarations: lookups and the summary go through hash sets.
  constexpr int kCount = 100000;
  std::string doc = "<a";
  for (int i = 0; i < kCount; ++i) doc += platform::Sprintf(" xmlns:p%d=\"urn:%d\"", i, i);
  doc += "><p99999:b p5:c=\"1\"/></a>";
  for (int viaTokens = 0; viaTokens < 2; ++viaTokens) {
    auto r = viaTokens ? token(doc) : decodeXMLContext(doc, platform::Context(), DefaultLimits());
    ASSERT_TRUE(r.ok()) << r.error().Text();
    EXPECT_EQ((*r)->decoded->namespaces.size(), static_cast<size_t>(kCount + 1));
    EXPECT_EQ((*r)->Children[0]->Name.Space, "urn:99999");
    EXPECT_EQ((*r)->Children[0]->Attr[0].Name.Space, "urn:5");
    EXPECT_EQ((*r)->Namespaces->size(), static_cast<size_t>(kCount + 1));
  }
}

TEST(Parse, Cancellation) {
  auto [ctx, cancel] = platform::WithCancel(platform::Context());
  cancel({});
  auto r = decodeXMLContext("<a/>", ctx, DefaultLimits());
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().SameAs(platform::Canceled()));
  // The token parser notices it at the first token.
  auto t = decodeXMLContext("<a><![CDATA[x]]></a>", ctx, DefaultLimits());
  ASSERT_FALSE(t.ok());
  EXPECT_TRUE(t.error().SameAs(platform::Canceled()));
}

TEST(Parse, NamespaceOutputRules) {
  struct Case {
    std::string prefix, uri, want;
  } cases[] = {
      {"p", "http://example.com/a", ""},
      {"", "", ""},
      {"p", "", "invalid document: illegal namespace binding \"p\""},
      {"1p", "urn:x", "invalid document: invalid namespace prefix \"1p\""},
      {"xml", "http://www.w3.org/XML/1998/namespace", ""},
      {"xmlns", "urn:x", "invalid document: illegal namespace binding \"xmlns\""},
      {"p", "a b", "invalid document: invalid output namespace URI \"a b\""},
  };
  for (const auto& c : cases) {
    const platform::Error e = xmlNamespaceOutput(c.prefix, c.uri);
    EXPECT_EQ(e ? e.Text() : "", c.want) << c.prefix << " " << c.uri;
  }
  auto tree = decodeXMLContext("<a xmlns:p=\"urn:ok\"><b xmlns:q=\"not a uri\"/></a>", platform::Context(),
                               DefaultLimits());
  ASSERT_TRUE(tree.ok());
  EXPECT_EQ(xmlNamespaceTreeOutput(**tree, platform::Context()).Text(),
            "invalid document: invalid output namespace URI \"not a uri\"");
}

TEST(Parse, TreeOutlivesEverythingButItsHandle) {
  xmlElementRef kept;
  {
    std::string doc = "<a b=\"value\">text<c/></a>";
    auto r = decodeXMLContext(doc, platform::Context(), DefaultLimits());
    ASSERT_TRUE(r.ok());
    kept = xmlSubtree(*r, (*r)->Children[0]);
    doc.assign(doc.size(), 'x');  // the input is the caller's, the tree has its own bytes
    EXPECT_EQ((*r)->Attr[0].Value, "value");
  }
  EXPECT_EQ(kept->Name.Local, "c");
}

}  // namespace
}  // namespace tolvey
