#include "tolvey/markup/input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "internal/platform/format.h"
#include "tolvey/markup/testing.h"

namespace tolvey {
namespace {

using std::string_literals::operator""s;

// A reader over a string that hands out at most `chunk` bytes per call.
class StringReader final : public platform::Reader {
 public:
  explicit StringReader(std::string s, size_t chunk = 1 << 20) : s_(std::move(s)), chunk_(chunk) {}
  platform::Result<size_t> Read(std::span<uint8_t> p) override {
    if (pos_ >= s_.size()) return platform::Eof();
    const size_t n = std::min({p.size(), s_.size() - pos_, chunk_});
    std::memcpy(p.data(), s_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  size_t consumed() const { return pos_; }

 private:
  std::string s_;
  size_t pos_ = 0;
  size_t chunk_;
};

std::string le16(std::string_view ascii) {
  std::string s = "\xFF\xFE";
  for (char c : ascii) {
    s.push_back(c);
    s.push_back('\0');
  }
  return s;
}

platform::Result<xmlElementRef> forward(const std::string& doc, const Limits& limits, bool build = true,
                                        const xmlSpanVisitor& visitor = nullptr,
                                        const platform::Context& ctx = platform::Context()) {
  StringReader r(doc, 1000);
  return decodeXMLInput(&r, ctx, visitor, build, limits);
}

// A page of `n` bytes exactly: <a>xxxx...</a>.
std::string pageOf(size_t n) { return "<a>" + std::string(n - 7, 'x') + "</a>"; }

TEST(ForwardInput, Parameters) {
  Limits noDepth = DefaultLimits();
  noDepth.MaxXMLDepth = 0;
  EXPECT_EQ(forward("<a/>", noDepth).error().Text(), "invalid document: forward XML parameters");
  Limits noBindings = DefaultLimits();
  noBindings.MaxXMLBindings = 0;
  EXPECT_TRUE(forward("<a/>", noBindings).ok());
  EXPECT_EQ(decodeXMLInput(nullptr, platform::Context(), nullptr, true, DefaultLimits()).error().Text(),
            "invalid document: forward XML parameters");
}

TEST(ForwardInput, ByteBudgetIsExact) {
  for (size_t size : {size_t{100}, size_t{100000}}) {  // the small-document path and the stream
    SCOPED_TRACE(size);
    for (bool mark : {false, true}) {
      const std::string doc = (mark ? "\xEF\xBB\xBF" : "") + pageOf(size);
      Limits exact = DefaultLimits();
      exact.MaxPackageBytes = static_cast<int64_t>(doc.size());
      auto ok = forward(doc, exact);
      ASSERT_TRUE(ok.ok()) << ok.error().Text();
      EXPECT_EQ((*ok)->Text.size(), size - 7);
      Limits less = exact;
      less.MaxPackageBytes -= 1;
      EXPECT_EQ(forward(doc, less).error().Text(), "resource limit exceeded: forward XML byte budget");
    }
  }
}

TEST(ForwardInput, UTF16StreamsToTheSameTree) {
  const std::string ascii = "<a xmlns=\"urn:a\" b=\"1\">text<c d='2'/>" + std::string(40000, 'y') + "</a>";
  const std::string doc = le16(ascii);
  auto streamed = forward(doc, DefaultLimits());
  ASSERT_TRUE(streamed.ok()) << streamed.error().Text();
  auto whole = decodeXMLContext(ascii, platform::Context(), DefaultLimits());
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(xmlTreeDiff(**streamed, **whole), "");
  EXPECT_EQ(forward("<\0a\0/\0>\0"s, DefaultLimits()).error().Text(),
            "invalid document: UTF-16 requires a byte order mark");
}

TEST(ForwardInput, StreamEndings) {
  struct Case {
    const char* what;
    std::string doc;
    std::string want;
  } cases[] = {
      {"lone high surrogate at the end", le16("<a>") + "\x3D\xD8"s, "invalid document: UTF-16 surrogate pair: unexpected EOF"},
      {"odd byte at the end", le16("<a>") + "x", "invalid document: unexpected EOF"},
      {"low surrogate first", le16("<a>") + "\x00\xDC"s, "invalid document: unmatched UTF-16 low surrogate"},
      {"high then letter", le16("<a>") + "\x3D\xD8\x41\x00"s, "invalid document: invalid UTF-16 surrogate pair"},
      {"forbidden in UTF-16", le16("<a>") + "\x01\x00"s, "invalid document: forbidden XML character U+0001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = forward(c.doc, DefaultLimits());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), c.want);
    EXPECT_TRUE(platform::Is(r.error(), ErrInvalidDocument()));
  }
}

TEST(ForwardInput, CharacterAcrossBufferEnd) {
  // A three-byte character straddling the 32 KiB buffer boundary is handed out whole.
  std::string body(32768 - 4, 'z');
  body += "\xE4\xB8\xAD";
  body += std::string(5000, 'z');
  const std::string doc = "<a>" + body + "</a>";
  auto r = forward(doc, DefaultLimits());
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ((*r)->Text, body);
}

TEST(ForwardInput, FaultsAfterValidBytes) {
  const std::string data = "0123456789\x01rest";
  {
    StringReader src(data);
    xmlBufferedInput in(src, 32768);
    xmlUTF8Stream s(in, platform::Context(), "utf-8", 1000, 0);
    for (int i = 0; i < 10; ++i) {
      auto b = s.ReadByte();
      ASSERT_TRUE(b.ok());
      EXPECT_EQ(*b, static_cast<uint8_t>('0' + i));
    }
    EXPECT_EQ(s.ReadByte().error().Text(), "invalid document: forbidden XML character U+0001");
  }
  {
    StringReader src(data);
    xmlBufferedInput in(src, 32768);
    xmlUTF8Stream s(in, platform::Context(), "utf-8", 1000, 0);
    uint8_t buf[64];
    auto n = s.Read(buf);
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(*n, 10u);
    EXPECT_EQ(s.Read(buf).error().Text(), "invalid document: forbidden XML character U+0001");
  }
}

TEST(ForwardInput, CancellationWithin4096Bytes) {
  const std::string data(100000, 'a');
  StringReader src(data);
  xmlBufferedInput in(src, 32768);
  auto [ctx, cancel] = platform::WithCancel(platform::Context());
  xmlUTF8Stream s(in, ctx, "utf-8", 1 << 20, 0);
  size_t handed = 0;
  platform::Error err;
  for (;;) {
    if (handed == 10000) cancel({});
    auto b = s.ReadByte();
    if (!b.ok()) {
      err = b.error();
      break;
    }
    ++handed;
  }
  EXPECT_TRUE(err.SameAs(platform::Canceled()));
  EXPECT_LE(handed, 10000u + 4096u);

  // The whole parse: the wrapped visitor sees the cancellation before the next token.
  auto [pctx, pcancel] = platform::WithCancel(platform::Context());
  int tokens = 0;
  auto r = forward(
      "<a><b/><c/></a>", DefaultLimits(), true,
      [&, cancelParse = pcancel](const xmlToken&, const xmlElement*, int64_t, int64_t) {
        if (++tokens == 2) cancelParse({});
        return platform::Error();
      },
      pctx);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().SameAs(platform::Canceled()));
  EXPECT_EQ(tokens, 2);
}

TEST(ForwardInput, VisitorOnlyParse) {
  std::vector<std::string> starts;
  auto r = forward("<a xmlns=\"urn:a\"><b/><c>t</c></a>", DefaultLimits(), false,
                   [&](const xmlToken& t, const xmlElement* el, int64_t, int64_t) {
                     if (t.kind == platform::xml::Kind::kStartElement)
                       starts.push_back(std::string(el->Name.Space) + " " + std::string(el->Name.Local));
                     return platform::Error();
                   });
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(starts, (std::vector<std::string>{"urn:a a", "urn:a b", "urn:a c"}));
  EXPECT_TRUE((*r)->Children.empty());
  EXPECT_EQ((*r)->decoded, nullptr);
}

}  // namespace
}  // namespace tolvey
