#include "varnel/serialize/ofd_xml.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "internal/platform/context.h"
#include "internal/platform/xml/xml.h"
#include "varnel/serialize/writer_testing.h"

namespace varnel {
namespace {

constexpr std::string_view kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
constexpr std::string_view kNS = "xmlns:ofd=\"http://www.ofdspec.org/2016\"";

std::string Encode(const std::function<void(ofdXML&)>& build) {
  auto r = encodeOFDXMLContext(platform::Context::Background(), build);
  EXPECT_TRUE(r.ok()) << r.error().Text();
  return r.ok() ? *r : std::string();
}

TEST(OFDXMLEscapeTest, AttributesTextAndTextCodes) {
  struct Case {
    std::string name;
    std::string in;
    std::string want;
    bool textCode = false;
  };
  const std::vector<Case> cases = {
      {"quotation mark, apostrophe, tab", "a\"b'c\td", "a&#34;b&#39;c&#x9;d"},
      {"markup and line ends", "<&>\n\r", "&lt;&amp;&gt;&#xA;&#xD;"},
      {"form feed", "a\fb", "a\xEF\xBF\xBD" "b"},
      {"lone 0xFF", "a\xFF", "a\xEF\xBF\xBD"},
      {"U+FFFE and U+FFFF", "\xEF\xBF\xBE\xEF\xBF\xBF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"a surrogate, byte by byte", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"truncated sequence", "\xE4\xB8", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"kept: DEL, U+FFFD, CJK, 4-byte", "\x7F\xEF\xBF\xBD\xE4\xB8\xAD\xF0\x9F\x98\x80",
       "\x7F\xEF\xBF\xBD\xE4\xB8\xAD\xF0\x9F\x98\x80"},
      {"spaces stay in attributes", " a  b ", " a  b "},
      {"text code edge and double spaces", " a  b c ", "&#x20;a&#x20;&#x20;b c&#x20;", true},
      {"text code single space", "a b", "a b", true},
      {"text code only a space", " ", "&#x20;", true},
      {"text code escapes too", "\"x\" ", "&#34;x&#34;&#x20;", true},
  };
  for (const Case& c : cases) {
    std::string out;
    if (c.textCode) {
      writeEscapedTextCode(out, c.in);
    } else {
      writeEscaped(out, c.in);
    }
    EXPECT_EQ(out, c.want) << c.name;
  }
}

TEST(OFDXMLWriterTest, ElementPrimitives) {
  const std::string out = Encode([](ofdXML& x) {
    ofdAttrs& a = x.attrs();
    a.clear();
    a.add("Q", "a\"b");
    a.number("Zero", -0.0);
    a.number("N", 0.1 + 0.2);
    a.compactNumber("C", 0.0000004);
    a.compactNumber("Z", 0);
    a.alphaDefault(255);
    a.alphaDefault(0);
    a.text("Empty", "");
    x.root("Document", a);
    x.text("DocID", "");
    x.text("Title", "a&b\n");
    x.start("Pages", {{"ID", "1"}});
    x.end("Pages");
    x.end("Document");
  });
  EXPECT_EQ(out, std::string(kDecl) + "<ofd:Document Q=\"a&#34;b\" N=\"0.30000000000000004\" C=\"0\" Alpha=\"0\" " +
                     std::string(kNS) +
                     "><ofd:DocID></ofd:DocID><ofd:Title>a&amp;b&#xA;</ofd:Title><ofd:Pages ID=\"1\"></ofd:Pages>"
                     "</ofd:Document>");
  auto lint = testing::xmllint(std::vector<std::string>{out, "<ofd:A xmlns:ofd=\"u\"></ofd:A>"});
  if (!lint.available) GTEST_SKIP() << "xmllint not found";
  EXPECT_TRUE(lint.ok) << lint.output;
  // The check is not hollow: a part with an unclosed element fails it.
  EXPECT_FALSE(testing::xmllint(std::vector<std::string>{out, "<ofd:A xmlns:ofd=\"u\">"}).ok);
}

TEST(OFDXMLWriterTest, NonFiniteNumbersAreRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string name;
    std::function<void(ofdAttrs&)> fill;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"number NaN", [&](ofdAttrs& a) { a.number("LineWidth", nan); }, "non-finite number NaN in attribute LineWidth"},
      {"compact +Inf", [&](ofdAttrs& a) { a.compactNumber("Size", inf); }, "non-finite number +Inf in attribute Size"},
      {"exact -Inf", [&](ofdAttrs& a) { a.exact("X", -inf); }, "non-finite number -Inf in attribute X"},
      {"the first refusal is kept", [&](ofdAttrs& a) {
         a.exact("X", nan);
         a.exact("Y", inf);
       },
       "non-finite number NaN in attribute X"},
  };
  for (const Case& c : cases) {
    memoryBuffer out;
    auto x = acquireOFDXML(&out, true);
    x->start("A");
    ofdAttrs& a = x->attrs();
    a.clear();
    c.fill(a);
    x->start("B", a);
    x->end("B");
    x->end("A");
    platform::Error e = x->finish();
    releaseOFDXML(std::move(x));
    EXPECT_EQ(e.Text(), c.want) << c.name;
    EXPECT_EQ(out.bytes.find("<ofd:B"), std::string::npos) << c.name << ": nothing of the refused element";
    EXPECT_EQ(out.bytes.find("NaN"), std::string::npos) << c.name;
    EXPECT_EQ(out.bytes.find("Inf"), std::string::npos) << c.name;
  }
}

TEST(OFDXMLWriterTest, TextCodeStoredFormAndEscaping) {
  const std::string out = Encode([](ofdXML& x) {
    x.root("T");
    ofdAttrs& a = x.attrs();
    a.clear();
    a.add("X", "1");
    x.textCode(" a  b ", a);
    a.clear();
    x.textCode("x\\0020y", a);
    x.end("T");
  });
  EXPECT_EQ(out, std::string(kDecl) + "<ofd:T " + std::string(kNS) +
                     "><ofd:TextCode X=\"1\">&#x20;a&#x20;&#x20;b&#x20;</ofd:TextCode><ofd:TextCode>x y</ofd:TextCode>"
                     "</ofd:T>");
}

TEST(OFDXMLWriterTest, TokensPassThrough) {
  const std::string in = "<a x=\"1&amp;\"><!-- c --><?pi d?>t&lt;<b/></a>";
  const std::string out = Encode([&](ofdXML& x) {
    platform::xml::Decoder d(in);
    for (;;) {
      auto t = d.Next();
      if (!t.ok()) break;
      x.token(**t);
    }
  });
  EXPECT_EQ(out, std::string(kDecl) + "<a x=\"1&amp;\">t&lt;<b></b></a>");
}

// A writer output that fails every write after the first `okWrites`.
class FlakyWriter final : public platform::Writer {
 public:
  explicit FlakyWriter(int okWrites) : ok_(okWrites) {}
  platform::Error Write(std::span<const uint8_t> data) override {
    ++calls;
    if (ok_-- <= 0) return platform::Error::New("disk full");
    bytes.append(reinterpret_cast<const char*>(data.data()), data.size());
    return {};
  }
  std::string bytes;
  int calls = 0;

 private:
  int ok_;
};

TEST(OFDXMLWriterTest, BufferedOutputGoesOutInLargePieces) {
  FlakyWriter w(1000);
  auto x = acquireOFDXML(&w, true);
  EXPECT_FALSE(x->direct());
  x->root("R");
  const std::string value(1000, 'v');
  int n = 0;
  while (w.calls == 0) {
    x->text("E", value);
    ++n;
  }
  EXPECT_GE(w.bytes.size(), 16384u) << "the first piece is at least 16 KiB";
  EXPECT_EQ(n, 17) << "nothing is written before 16 KiB are buffered";
  x->end("R");
  EXPECT_TRUE(x->finish().ok());
  releaseOFDXML(std::move(x));
  EXPECT_EQ(w.bytes.substr(w.bytes.size() - 8), "</ofd:R>");
  EXPECT_EQ(w.calls, 2);
}

TEST(OFDXMLWriterTest, FailedWriteStopsEverything) {
  FlakyWriter w(0);
  auto x = acquireOFDXML(&w, false);
  x->root("R");
  const std::string value(20000, 'v');
  x->text("E", value);  // reaches the flush threshold: the write fails
  EXPECT_EQ(w.calls, 1);
  EXPECT_EQ(x->err().Text(), "disk full");
  x->text("E", "more");
  x->end("R");
  EXPECT_EQ(x->finish().Text(), "disk full");
  EXPECT_EQ(w.calls, 1) << "no further write reaches the output";
  EXPECT_TRUE(w.bytes.empty());
  releaseOFDXML(std::move(x));
}

TEST(OFDXMLWriterTest, DirectModeAppendsIntoTheBuffer) {
  memoryBuffer out;
  auto x = acquireOFDXML(&out, true);
  EXPECT_TRUE(x->direct());
  EXPECT_GE(out.bytes.capacity(), 4096u);
  x->root("R");
  EXPECT_EQ(out.bytes, std::string(kDecl) + "<ofd:R " + std::string(kNS) + ">");
  const std::string value(40000, 'v');
  x->text("E", value);
  x->end("R");
  EXPECT_TRUE(x->finish().ok());
  EXPECT_EQ(out.bytes.size(), kDecl.size() + std::string_view("<ofd:R >").size() + kNS.size() + 40000 +
                                  std::string_view("<ofd:E></ofd:E></ofd:R>").size());
  releaseOFDXML(std::move(x));
}

TEST(OFDXMLWriterTest, CancellationIsPolledPerElement) {
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  memoryBuffer out;
  auto x = acquireOFDXML(&out, false);
  x->setContext(ctx);
  x->root("R");
  cancel(platform::Error());
  const size_t before = out.bytes.size();
  x->text("E", "x");
  x->end("R");
  EXPECT_EQ(out.bytes.size(), before);
  platform::Error e = x->finish();
  EXPECT_TRUE(platform::Is(e, platform::Canceled())) << e.Text();
  releaseOFDXML(std::move(x));

  // encodeOFDXMLContext on a cancelled context builds nothing.
  bool called = false;
  auto r = encodeOFDXMLContext(ctx, [&](ofdXML&) { called = true; });
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(platform::Is(r.error(), platform::Canceled()));
  EXPECT_FALSE(called);
}

TEST(OFDXMLWriterTest, ErrorsOfTheBuildReturnNoBytes) {
  auto r = encodeOFDXMLContext(platform::Context::Background(), [](ofdXML& x) {
    x.root("R");
    x.fail(platform::Error::New("boom"));
    x.end("R");
  });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "boom");
}

TEST(OFDXMLWriterTest, PoolDropsOversizedStorage) {
  FlakyWriter w(1000);
  auto x = acquireOFDXML(&w, false);
  ofdXML* id = x.get();
  // Grow the owned buffer beyond 256 KiB without flushing: one long text.
  x->text("E", std::string(300 * 1024, 'v'));
  EXPECT_GT(x->ownedCapacity(), 262144u);
  ofdAttrs& a = x->attrs();
  a.clear();
  for (int i = 0; i < 200; ++i) a.add("A", "v");
  EXPECT_GT(x->attrsCapacity(), 128u);
  releaseOFDXML(std::move(x));
  x = acquireOFDXML(&w, false);
  ASSERT_EQ(x.get(), id) << "the pool hands back the writer just released";
  EXPECT_LE(x->ownedCapacity(), 262144u);
  EXPECT_LE(x->attrsCapacity(), 128u);
  EXPECT_EQ(x->attrs().size(), 0u);
  EXPECT_TRUE(x->err().ok());
  releaseOFDXML(std::move(x));
  releaseOFDXML(nullptr);

  // A writer outside the pool always writes the declaration.
  memoryBuffer out;
  auto y = newOFDXML(&out);
  y->root("R");
  y->end("R");
  EXPECT_TRUE(y->finish().ok());
  EXPECT_EQ(out.bytes.substr(0, kDecl.size()), kDecl);
  releaseOFDXML(std::move(y));
}

// Records the tokens handed to a reference scan.
class RecordingScan final : public editorReferenceScan {
 public:
  explicit RecordingScan(int declineAt = -1, std::function<void()> onDecline = {})
      : declineAt_(declineAt), onDecline_(std::move(onDecline)) {}
  bool accept(const platform::xml::Token& tok) override {
    std::string s;
    switch (tok.kind) {
      case platform::xml::Kind::kStartElement:
        s = "<{" + std::string(tok.name.space) + "}" + std::string(tok.name.local);
        for (const auto& a : tok.attr) {
          s += " {" + std::string(a.name.space) + "}" + std::string(a.name.local) + "=" + std::string(a.value);
        }
        break;
      case platform::xml::Kind::kEndElement:
        s = "</" + std::string(tok.name.local);
        break;
      case platform::xml::Kind::kCharData:
        s = "text:" + std::string(tok.data);
        break;
      default:
        s = "other";
    }
    tokens.push_back(s);
    if (static_cast<int>(tokens.size()) != declineAt_) return true;
    if (onDecline_) onDecline_();
    return false;
  }
  std::vector<std::string> tokens;

 private:
  int declineAt_;
  std::function<void()> onDecline_;
};

TEST(OFDXMLWriterTest, ReferenceScanSeesEveryToken) {
  RecordingScan scan;
  auto r = encodeOFDXMLContext(platform::Context::Background(), [&](ofdXML& x) {
    x.setReferences(&scan);
    x.root("Res", {{"BaseLoc", "Res"}});
    x.text("MediaFile", "a&b");
    ofdAttrs& a = x.attrs();
    a.clear();
    x.textCode("p\\0020q", a);
    x.end("Res");
  });
  ASSERT_TRUE(r.ok());
  const std::string ns = "{http://www.ofdspec.org/2016}";
  const std::vector<std::string> want = {
      "<" + ns + "Res {}BaseLoc=Res {xmlns}ofd=http://www.ofdspec.org/2016",
      "<" + ns + "MediaFile",
      "text:a&b",
      "</MediaFile",
      "<" + ns + "TextCode",
      "text:p q",
      "</TextCode",
      "</Res",
  };
  EXPECT_EQ(scan.tokens, want);
}

TEST(OFDXMLWriterTest, DecliningScanIsDetached) {
  RecordingScan scan(2);
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  memoryBuffer out;
  auto x = acquireOFDXML(&out, true);
  x->setContext(ctx);
  x->setReferences(&scan);
  x->root("R");
  x->start("A");
  EXPECT_EQ(x->references(), nullptr);
  x->end("A");
  x->end("R");
  EXPECT_EQ(scan.tokens.size(), 2u);
  EXPECT_TRUE(x->finish().ok()) << "declining alone is no error";
  releaseOFDXML(std::move(x));

  // A scan that declines because the save was cancelled meanwhile leaves
  // the context's error in the writer at once.
  RecordingScan again(1, [&cancel = cancel] { cancel(platform::Error()); });
  memoryBuffer out2;
  x = acquireOFDXML(&out2, true);
  x->setContext(ctx);
  x->setReferences(&again);
  x->root("R");
  EXPECT_EQ(again.tokens.size(), 1u);
  EXPECT_TRUE(platform::Is(x->err(), platform::Canceled()));
  x->end("R");
  EXPECT_EQ(out2.bytes.find("</ofd:R>"), std::string::npos);
  releaseOFDXML(std::move(x));
}

}  // namespace
}  // namespace varnel
