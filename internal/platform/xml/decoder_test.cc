#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/platform/format.h"
#include "internal/platform/xml/test_util.h"
#include "internal/platform/xml/xml.h"

namespace platform::xml {
namespace {

using testing::ChunkReader;
using testing::Render;
using testing::RenderAll;

struct StreamCase {
  const char* doc;
  const char* want;
};

TEST(DecoderTest, TokenStreams) {
  const StreamCase cases[] = {
      // Values are decoded but not white-space normalised; CR and CRLF become LF.
      {"<a x=\"1\tb\nc\r\nd\re\" y='&lt;&#65;&#x42;'>t&amp;u\r\nv\rw</a>",
       "<a x=\"1\tb\nc\nd\ne\" y=\"<AB\"> T\"t&u\nv\nw\" </a>"},
      // CDATA is char data, line ends normalised, markup kept literally.
      {"<a><![CDATA[x<y&z]]\r\n]]></a>", "<a> C\"x<y&z]]\n\" </a>"},
      {"<a><![CDATA[]]></a>", "<a> C\"\" </a>"},
      // An empty-element tag gives a start and an end.
      {"<a><b/></a>", "<a> <b/> </b> </a>"},
      // Repeated attributes are delivered as written.
      {"<a x=\"1\" x=\"2\"/>", "<a x=\"1\" x=\"2\"/> </a>"},
      // Namespaces: default and prefixed declarations, the xml prefix, an
      // unbound prefix standing as its own namespace, scoping.
      {"<r xmlns=\"urn:d\" xmlns:p=\"urn:p\" p:x=\"1\" y=\"2\" xml:lang=\"en\"><p:c q:z=\"3\"/></r><s/>",
       "<{urn:d}r xmlns=\"urn:d\" {xmlns}p=\"urn:p\" {urn:p}x=\"1\" y=\"2\" "
       "{http://www.w3.org/XML/1998/namespace}lang=\"en\"> <{urn:p}c {q}z=\"3\"/> </{urn:p}c> </{urn:d}r> "
       "<s/> </s>"},
      // A redeclared prefix is undone at the end of its element.
      {"<p:a xmlns:p=\"u1\"><p:b xmlns:p=\"u2\"/><p:c/></p:a>",
       "<{u1}a {xmlns}p=\"u1\"> <{u2}b {xmlns}p=\"u2\"/> </{u2}b> <{u1}c/> </{u1}c> </{u1}a>"},
      // Names with a colon at either end are not split.
      {"<a:/>", "<a:/> </a:>"},
      // Prolog, comments, instructions and directives; a comment inside a
      // directive becomes a blank; DOCTYPE entities are never expanded.
      {"\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE a [<!ENTITY e \"x\"><!-- c -->]><!--k--><a/>",
       "T\"\xEF\xBB\xBF\" ?xml\"version=\"1.0\" encoding=\"utf-8\"\" T\"\n\" D\"DOCTYPE a [<!ENTITY e \"x\"> ]\" "
       "!\"k\" <a/> </a>"},
      {"<a><?pi?><?pi  data ?><?x-y:z d?></a>", "<a> ?pi\"\" ?pi\"data \" ?x-y:z\"d\" </a>"},
      // Text outside the root and several roots are the caller's business.
      {"lead<a/>mid<b/>trail", "T\"lead\" <a/> </a> T\"mid\" <b/> </b> T\"trail\""},
      // "]]>" may appear in attribute values; "--" ends a comment only before ">".
      {"<a v=\"]]>\"><!---x--></a>", "<a v=\"]]>\"> !\"-x\" </a>"},
      // A character reference may produce CR, which stays.
      {"<a>&#13;&#xd;\n</a>", "<a> T\"\r\r\n\" </a>"},
      // Missing white space between attributes is tolerated.
      {"<a x=\"1\"y='2'/>", "<a x=\"1\" y=\"2\"/> </a>"},
  };
  for (const auto& c : cases) EXPECT_EQ(RenderAll(c.doc), c.want) << c.doc;
}

// Many prefixes in scope: redeclaration, shadowing and undoing must give the
// same answers whether bindings are scanned or indexed.
TEST(DecoderTest, ManyNamespaceBindings) {
  for (int n : {3, 20}) {
    std::string doc = "<r";
    for (int i = 0; i < n; ++i) doc += Sprintf(" xmlns:p%d=\"u%d\"", i, i);
    doc += "><p1:a xmlns:p1=\"inner\" xmlns:p2=\"inner2\"";
    for (int i = 0; i < n; ++i) doc += Sprintf(" xmlns:q%d=\"v%d\"", i, i);
    doc += "><p1:b p2:x=\"1\" q0:y=\"2\"/></p1:a><p1:c p2:x=\"3\"/></r>";
    Decoder d(doc);
    std::vector<std::string> got;
    for (auto t = d.Next(); t.ok(); t = d.Next()) {
      if (!(*t)->is_start() && !(*t)->is_end()) continue;
      std::string s = std::string((*t)->name.space) + "|" + std::string((*t)->name.local);
      for (const Attr& a : (*t)->attr)
        if (a.name.space != kXMLNSPrefix) s += " " + std::string(a.name.space) + "|" + std::string(a.name.local);
      got.push_back(s);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"|r", "inner|a", "inner|b inner2|x v0|y", "inner|b", "inner|a",
                                             "u1|c u2|x", "u1|c", "|r"}))
        << n << " bindings";
  }
}

TEST(DecoderTest, DefaultSpaceOption) {
  Options o;
  o.default_space = "urn:def";
  EXPECT_EQ(RenderAll("<a x=\"1\"><b xmlns=\"\"/></a>", o), "<{urn:def}a x=\"1\"> <b xmlns=\"\"/> </b> </{urn:def}a>");
}

TEST(DecoderTest, Errors) {
  const StreamCase cases[] = {
      {"<a>", "XML syntax error on line 1: unexpected EOF"},
      {"<a>\n<b>\n</b>\n", "XML syntax error on line 4: unexpected EOF"},
      {"<a x=\"1", "XML syntax error on line 1: unexpected EOF"},
      {"<a><!-- x", "XML syntax error on line 1: unexpected EOF"},
      {"<a><![CDATA[x", "XML syntax error on line 1: unexpected EOF in CDATA section"},
      {"<a></b>", "XML syntax error on line 1: element <a> closed by </b>"},
      {"<p:a xmlns:p=\"u\"></q:a>", "XML syntax error on line 1: element <a> in space p closed by </a> in space q"},
      {"<p:a xmlns:p=\"u\"></a>", "XML syntax error on line 1: element <a> in space p closed by </a> in space \"\""},
      {"<a/></a>", "XML syntax error on line 1: unexpected end element </a>"},
      {"<a>&foo;</a>", "XML syntax error on line 1: invalid character entity &foo;"},
      {"<a>&amp </a>", "XML syntax error on line 1: invalid character entity &amp (no semicolon)"},
      {"<a>& </a>", "XML syntax error on line 1: invalid character entity & (no semicolon)"},
      {"<a>&#x41</a>", "XML syntax error on line 1: invalid character entity &#x41 (no semicolon)"},
      {"<a>&#xD800;</a>", "XML syntax error on line 1: invalid character entity &#xD800;"},
      {"<a>&#x110000;</a>", "XML syntax error on line 1: invalid character entity &#x110000;"},
      {"<a>&#;</a>", "XML syntax error on line 1: invalid character entity &#;"},
      {"<a>&#1;</a>", "XML syntax error on line 1: illegal character code U+0001"},
      {"<a>\x01</a>", "XML syntax error on line 1: illegal character code U+0001"},
      {"<a>\xEF\xBF\xBE</a>", "XML syntax error on line 1: illegal character code U+FFFE"},
      {"<a>\xC3</a>", "XML syntax error on line 1: invalid UTF-8"},
      {"<a>\xED\xA0\x80</a>", "XML syntax error on line 1: invalid UTF-8"},
      {"<a x=\"\xC0\xAF\"/>", "XML syntax error on line 1: invalid UTF-8"},
      {"<a><!-- \xFF --></a>", "XML syntax error on line 1: invalid UTF-8"},
      {"<a>x]]>y</a>", "XML syntax error on line 1: unescaped ]]> not in CDATA section"},
      {"<a x=\"<\"/>", "XML syntax error on line 1: unescaped < inside quoted string"},
      {"<a x=1/>", "XML syntax error on line 1: unquoted or missing attribute value in element"},
      {"<a x/>", "XML syntax error on line 1: attribute name without = in element"},
      {"<a =\"1\"/>", "XML syntax error on line 1: expected attribute name in element"},
      {"<a/ >", "XML syntax error on line 1: expected /> in element"},
      {"< a/>", "XML syntax error on line 1: expected element name after <"},
      {"<1a/>", "XML syntax error on line 1: invalid XML name: 1a"},
      {"<a:b:c/>", "XML syntax error on line 1: expected element name after <"},
      {"<a></a b>", "XML syntax error on line 1: invalid characters between </a and >"},
      {"<a></>", "XML syntax error on line 1: expected element name after </"},
      {"<a><!-- a -- b --></a>", "XML syntax error on line 1: invalid sequence \"--\" not allowed in comments"},
      {"<a><!-x--></a>", "XML syntax error on line 1: invalid sequence <!- not part of <!--"},
      {"<a><![CDAT[x]]></a>", "XML syntax error on line 1: invalid <![ sequence"},
      {"<? x?>", "XML syntax error on line 1: expected target name after <?"},
      {"<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>", "XML syntax error on line 1: invalid character entity &e;"},
      {"<?xml version=\"1.1\"?><a/>", "xml: unsupported version \"1.1\"; only version 1.0 is supported"},
      {"<?xml version=\"1.0\" encoding=\"GBK\"?><a/>",
       "xml: encoding \"GBK\" declared but Decoder.CharsetReader is nil"},
      // Errors after earlier lines report their own line.
      {"<a>\n\n  <b>\n</a>", "XML syntax error on line 4: element <b> closed by </a>"},
  };
  for (const auto& c : cases) {
    std::string got = RenderAll(c.doc);
    const size_t at = got.find("!ERR:");
    ASSERT_NE(at, std::string::npos) << "no error for " << Quote(c.doc) << ": " << got;
    EXPECT_EQ(got.substr(at + 5), c.want) << Quote(c.doc);
  }
}

TEST(DecoderTest, ErrorsAreStickyAndCarrySyntaxPayload) {
  Decoder d(std::string_view("<a>\n</b>"));
  ASSERT_TRUE(d.Next().ok());  // <a>
  ASSERT_TRUE(d.Next().ok());  // the line feed
  auto t = d.Next();
  ASSERT_FALSE(t.ok());
  const SyntaxError* se = t.error().As<SyntaxError>();
  ASSERT_NE(se, nullptr);
  EXPECT_EQ(se->line, 2);
  EXPECT_EQ(se->msg, "element <a> closed by </b>");
  auto again = d.Next();
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(again.error().SameAs(t.error()));
}

TEST(DecoderTest, CharsetHook) {
  const std::string doc = "<?xml version='1.0' encoding='UTF-16'?><a>x</a>";
  std::string seen;
  Options accept;
  accept.charset = [&](std::string_view label) {
    seen = label;
    return Error{};
  };
  EXPECT_EQ(RenderAll(doc, accept), "?xml\"version='1.0' encoding='UTF-16'\" <a> T\"x\" </a>");
  EXPECT_EQ(seen, "UTF-16");

  static const Error kUnsupported = Error::New("unsupported feature");
  Options refuse;
  refuse.charset = [](std::string_view label) { return Errorf("%w: XML encoding %q", kUnsupported, label); };
  Decoder d(doc, refuse);
  auto t = d.Next();
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().Text(), "xml: opening charset \"UTF-16\": unsupported feature: XML encoding \"UTF-16\"");
  EXPECT_TRUE(Is(t.error(), kUnsupported));
  // UTF-8 in any letter case needs no hook.
  EXPECT_EQ(RenderAll("<?xml version=\"1.0\" encoding=\"Utf-8\"?><a/>"),
            "?xml\"version=\"1.0\" encoding=\"Utf-8\"\" <a/> </a>");
}

// The bytes between the offsets before and after each token are the token.
TEST(DecoderTest, OffsetsAndRawBytes) {
  const std::string doc =
      "\xEF\xBB\xBF<?xml version=\"1.0\"?>\r\n<!-- c --><p:r xmlns:p=\"u\" a=\"&amp;\r\n\">x&lt;y<![CDATA[z]]><e/>"
      "<f></f></p:r>\n";
  Decoder d(doc);
  int64_t prev = 0;
  std::vector<std::string> raws;
  for (;;) {
    const int64_t before = d.InputOffset();
    auto t = d.Next();
    if (!t.ok()) {
      ASSERT_TRUE(Is(t.error(), Eof())) << t.error().Text();
      break;
    }
    const Token& tok = **t;
    EXPECT_EQ(tok.begin, before);
    EXPECT_EQ(tok.begin, prev);
    EXPECT_EQ(tok.end, d.InputOffset());
    EXPECT_EQ(d.Raw(), std::string_view(doc).substr(tok.begin, tok.end - tok.begin));
    raws.emplace_back(d.Raw());
    prev = tok.end;
  }
  EXPECT_EQ(prev, static_cast<int64_t>(doc.size()));
  const std::vector<std::string> want = {"\xEF\xBB\xBF", "<?xml version=\"1.0\"?>", "\r\n", "<!-- c -->",
                                         "<p:r xmlns:p=\"u\" a=\"&amp;\r\n\">", "x&lt;y", "<![CDATA[z]]>", "<e/>",
                                         "",  // the implied end of <e/>
                                         "<f>", "</f>", "</p:r>", "\n"};
  EXPECT_EQ(raws, want);
}

// The element offsets an editor tree records: start, open, close, end.
TEST(DecoderTest, ElementOffsets) {
  struct Case {
    const char* doc;
    int64_t start, open, close, end;
  } cases[] = {{"<a/>", 0, 4, 4, 4}, {"<a></a>", 0, 3, 3, 7}, {"<?xml version=\"1.0\"?> <!--c--> <a>x</a> ", 31, 34, 35, 39}};
  for (const auto& c : cases) {
    Decoder d(std::string_view(c.doc));
    int64_t start = -1, open = -1, close = -1, end = -1;
    for (;;) {
      const int64_t b = d.InputOffset();
      auto t = d.Next();
      if (!t.ok()) break;
      if ((*t)->is_start()) start = b, open = d.InputOffset();
      if ((*t)->is_end()) close = b, end = d.InputOffset();
    }
    EXPECT_EQ(start, c.start) << c.doc;
    EXPECT_EQ(open, c.open) << c.doc;
    EXPECT_EQ(close, c.close) << c.doc;
    EXPECT_EQ(end, c.end) << c.doc;
  }
}

TEST(DecoderTest, RawMode) {
  Options raw;
  raw.raw = true;
  // Names as written, no matching, several roots, open elements at the end.
  EXPECT_EQ(RenderAll("<p:a xmlns:p=\"u\" p:x=\"1\"><b/></c><d>", raw),
            "<{p}a {xmlns}p=\"u\" {p}x=\"1\"> <b/> </b> </c> <d>");
  // Well-formedness is still checked.
  EXPECT_EQ(RenderAll("<a x=\"&bad;\"/>", raw), "!ERR:XML syntax error on line 1: invalid character entity &bad;");
  EXPECT_EQ(RenderAll("<?xml version=\"1.0\" encoding=\"latin1\"?>", raw),
            "!ERR:xml: encoding \"latin1\" declared but Decoder.CharsetReader is nil");
}

// Reading through a stream gives the same tokens, offsets and errors as
// reading the bytes in memory, however the stream cuts them.
TEST(DecoderTest, StreamMatchesMemory) {
  std::string big(200000, 'x');
  big[1000] = '\r';
  big[1001] = '\n';
  const std::string docs[] = {
      "<?xml version=\"1.0\"?>\r\n<a xmlns=\"urn:a\" v=\"&#x4E2D;\r\">t&amp;t<![CDATA[c\r\n]]><!--k--><b/></a>",
      "<r><x:y xmlns:x=\"" + std::string(5000, 'u') + "\">" + big + "</x:y><z a='" + std::string(70000, 'v') +
          "'/></r>",
      "<!DOCTYPE r [<!-- a -->]><r>&#xFFFE;</r>",
      "<r>\n<s></r>",
      "<r>" + std::string(100000, ' ') + "&foo;</r>",
  };
  for (const std::string& doc : docs) {
    const std::string want = RenderAll(doc);
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{4096}}) {
      for (size_t read_size : {size_t{512}, size_t{65536}}) {
        ChunkReader r(doc, chunk);
        Options o;
        o.read_size = read_size;
        Decoder d(r, o);
        std::string got;
        int64_t prev = 0;
        for (;;) {
          auto t = d.Next();
          if (!t.ok()) {
            if (!Is(t.error(), Eof())) got += (got.empty() ? "" : " ") + std::string("!ERR:") + t.error().Text();
            break;
          }
          EXPECT_EQ((*t)->begin, prev);
          EXPECT_EQ(d.Raw(), std::string_view(doc).substr((*t)->begin, (*t)->end - (*t)->begin));
          prev = (*t)->end;
          if (!got.empty()) got += ' ';
          got += Render(**t);
        }
        EXPECT_EQ(got, want) << "chunk " << chunk << " read size " << read_size;
      }
    }
  }
}

TEST(DecoderTest, ReaderErrorsPassThrough) {
  static const Error kBroken = Error::New("broken pipe");
  struct Failing final : Reader {
    int calls = 0;
    Result<size_t> Read(std::span<uint8_t> buf) override {
      if (calls++ > 0) return kBroken;
      const std::string_view s = "<a><b>";
      std::copy(s.begin(), s.end(), buf.begin());
      return s.size();
    }
  } r;
  Decoder d(r);
  Error err;
  for (;;) {
    auto t = d.Next();
    if (!t.ok()) {
      err = t.error();
      break;
    }
  }
  EXPECT_TRUE(err.SameAs(kBroken)) << err.Text();

  // A reader that keeps returning nothing fails instead of hanging.
  struct Empty final : Reader {
    Result<size_t> Read(std::span<uint8_t>) override { return size_t{0}; }
  } empty;
  Decoder d2(empty);
  EXPECT_EQ(d2.Next().error().Text(), "multiple Read calls return no data or error");
}

TEST(DecoderTest, DepthBudget) {
  // Hostile nesting ends with the depth error, in memory and from a stream.
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  {
    Decoder d(deep);
    Error err;
    int starts = 0;
    for (;;) {
      auto t = d.Next();
      if (!t.ok()) {
        err = t.error();
        break;
      }
      ++starts;
    }
    EXPECT_TRUE(Is(err, ErrMaxDepth())) << err.Text();
    EXPECT_EQ(starts, kDefaultMaxDepth);
  }
  {
    ChunkReader r(deep, 1000);
    Decoder d(r);
    EXPECT_TRUE(Is(d.Skip(), ErrMaxDepth()));
  }
  {
    Options raw;
    raw.raw = true;
    Decoder d(deep, raw);
    EXPECT_TRUE(Is(d.Skip(), ErrMaxDepth()));
  }
  // The budget is exact.
  Options o;
  o.max_depth = 3;
  EXPECT_EQ(RenderAll("<a><b><c/></b></a>", o), "<a> <b> <c/> </c> </b> </a>");
  EXPECT_EQ(RenderAll("<a><b><c><d/></c></b></a>", o), "<a> <b> <c> !ERR:exceeded max depth");
}

TEST(DecoderTest, SkipInnerXMLAndText) {
  const std::string doc = "<r><a x=\"1\">t1<b>in&amp;<c/></b>t2<![CDATA[&]]></a><d/><e>\r\n</e></r>";
  Decoder d(doc);
  ASSERT_TRUE(d.Next().ok());  // <r>
  ASSERT_TRUE(d.Next().ok());  // <a>
  auto inner = d.InnerXML();
  ASSERT_TRUE(inner.ok()) << inner.error().Text();
  EXPECT_EQ(*inner, "t1<b>in&amp;<c/></b>t2<![CDATA[&]]>");
  EXPECT_EQ(d.Depth(), 1);
  ASSERT_TRUE(d.Next().ok());  // <d/>
  auto empty = d.InnerXML();
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, "");
  ASSERT_TRUE(d.Next().ok());  // <e>
  auto crlf = d.InnerXML();
  ASSERT_TRUE(crlf.ok());
  EXPECT_EQ(*crlf, "\r\n");  // verbatim, not normalised
  auto end = d.Next();
  ASSERT_TRUE(end.ok());
  EXPECT_EQ(Render(**end), "</r>");

  Decoder d2(doc);
  ASSERT_TRUE(d2.Next().ok());
  ASSERT_TRUE(d2.Next().ok());  // <a>
  std::string text;
  ASSERT_FALSE(d2.ReadText(&text));
  EXPECT_EQ(text, "t1t2&");  // direct text only
  ASSERT_TRUE(d2.Next().ok());  // <d/>
  ASSERT_FALSE(d2.Skip());
  ASSERT_TRUE(d2.Next().ok());  // <e>
  ASSERT_FALSE(d2.Skip());
  EXPECT_EQ(Render(**d2.Next()), "</r>");
  EXPECT_TRUE(Is(d2.Next().error(), Eof()));

  // InnerXML from a stream whose content spans many refills.
  const std::string long_doc = "<r><a>" + std::string(300000, 'z') + "<b/></a></r>";
  ChunkReader r(long_doc, 333);
  Options o;
  o.read_size = 512;
  Decoder d3(r, o);
  ASSERT_TRUE(d3.Next().ok());
  ASSERT_TRUE(d3.Next().ok());
  auto big = d3.InnerXML();
  ASSERT_TRUE(big.ok());
  EXPECT_EQ(*big, std::string(300000, 'z') + "<b/>");

  // Skip reports the end of input inside the element.
  Decoder d4(std::string_view("<a><b>"));
  ASSERT_TRUE(d4.Next().ok());
  EXPECT_EQ(d4.Skip().Text(), "XML syntax error on line 1: unexpected EOF");
}

TEST(DecoderTest, ChildrenWalk) {
  const std::string doc = "<r>a<x/>b<y><z/></y><w>ignored</w>c</r><after/>";
  Decoder d(doc);
  ASSERT_TRUE(d.Next().ok());
  std::string text;
  std::vector<std::string> seen;
  Error e = d.Children(
      [&](const StartElement& s) -> Error {
        seen.emplace_back(s.name.local);
        if (s.name.local == "y") return d.Skip();
        if (s.name.local == "x") return d.Skip();
        return {};  // left unfinished: skipped for us
      },
      [&](std::string_view t) { text += t; });
  ASSERT_FALSE(e) << e.Text();
  EXPECT_EQ(seen, (std::vector<std::string>{"x", "y", "w"}));
  EXPECT_EQ(text, "abc");
  EXPECT_EQ(Render(**d.Next()), "<after/>");

  // A handler's error ends the walk.
  Decoder d2(doc);
  ASSERT_TRUE(d2.Next().ok());
  static const Error kStop = Error::New("stop");
  EXPECT_TRUE(d2.Children([&](const StartElement&) { return kStop; }).SameAs(kStop));
}

// A token source that drops <Drop> elements whole, handed to a decoder.
class DropFilter final : public TokenSource {
 public:
  explicit DropFilter(Decoder& d) : d_(d) {}
  Result<const Token*> Next() override {
    for (;;) {
      auto t = d_.Next();
      if (!t.ok()) return t;
      if ((*t)->is_start() && (*t)->name.local == "Drop") {
        VARNEL_RETURN_IF_ERROR(d_.Skip());
        continue;
      }
      return t;
    }
  }

 private:
  Decoder& d_;
};

TEST(DecoderTest, SubstituteTokenSource) {
  Decoder inner(std::string_view("<p:r xmlns:p=\"u\"><Drop><p:k/></Drop><p:k a=\"1\"/>t</p:r>"));
  DropFilter filter(inner);
  Decoder outer(filter);
  EXPECT_EQ(RenderAll(outer), "<{u}r {xmlns}p=\"u\"> <{u}k a=\"1\"/> </{u}k> T\"t\" </{u}r>");

  // End tags are still matched.
  struct Bad final : TokenSource {
    Token toks[2];
    int i = 0;
    Result<const Token*> Next() override {
      if (i == 2) return Eof();
      return &toks[i++];
    }
  } bad;
  bad.toks[0].kind = Kind::kStartElement;
  bad.toks[0].name = {"", "a"};
  bad.toks[1].kind = Kind::kEndElement;
  bad.toks[1].name = {"", "b"};
  Decoder d(bad);
  EXPECT_EQ(RenderAll(d), "<a> !ERR:XML syntax error on line 1: element <a> closed by </b>");
  Decoder d2(filter);
  EXPECT_FALSE(d2.InnerXML().ok());
}

}  // namespace
}  // namespace platform::xml
