// Fuzz target: the fast parser against the token parser on the same text
// (trees equal whenever the fast one takes the text, and no text that one
// refuses the other accepts), and the forward-only entry against the
// in-memory one; markup compatibility runs over every accepted tree.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "tolvey/markup/builder.h"
#include "tolvey/markup/compat.h"
#include "tolvey/markup/encoding.h"
#include "tolvey/markup/input.h"
#include "tolvey/markup/testing.h"

namespace {

class MemoryReader final : public platform::Reader {
 public:
  explicit MemoryReader(std::string_view s) : s_(s) {}
  platform::Result<size_t> Read(std::span<uint8_t> p) override {
    if (pos_ >= s_.size()) return platform::Eof();
    const size_t n = std::min({p.size(), s_.size() - pos_, size_t{97}});
    std::memcpy(p.data(), s_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::string_view s_;
  size_t pos_ = 0;
};

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tolvey;
  const std::string_view doc(reinterpret_cast<const char*>(data), size);
  Limits limits = DefaultLimits();
  limits.MaxXMLDepth = 64;
  limits.MaxXMLNodes = 4096;
  limits.MaxXMLBindings = 512;

  auto decoded = xmlDecodedUTF8WithLimit(doc, limits.MaxPartBytes);
  if (decoded.ok()) {
    auto text = std::make_shared<const std::string>(decoded->utf8.text());
    auto arena = std::make_shared<xmlArena>();
    arena->Keep(text);
    xmlFastResult fast = parseFastUTF8XML(arena, *text, decoded->encoding, nullptr, limits);
    auto tokenArena = std::make_shared<xmlArena>();
    tokenArena->Keep(text);
    auto token = parseXMLTokens(tokenArena, xmlTokenInput{*text, nullptr}, decoded->encoding, nullptr, true, limits);
    if (fast.handled) {
      if (!fast.err && !token.ok()) fail("fast accepts, token refuses", token.error().Text());
      if (fast.err && token.ok()) fail("fast refuses, token accepts", fast.err.Text());
      if (!fast.err) {
        const std::string diff = xmlTreeDiff(*fast.root, **token);
        if (!diff.empty()) fail("trees differ", diff);
      }
    }
  }

  auto whole = decodeXMLContext(doc, platform::Context(), limits);
  MemoryReader reader(doc);
  auto forward = decodeXMLInput(&reader, platform::Context(), nullptr, true, limits);
  if (whole.ok() != forward.ok())
    fail("entries disagree", whole.ok() ? forward.error().Text() : whole.error().Text());
  if (whole.ok()) {
    const std::string diff = xmlTreeDiff(**whole, **forward);
    if (!diff.empty()) fail("entry trees differ", diff);
    // Markup compatibility over whatever parsed: any outcome but a crash.
    static const std::vector<std::string> understood{"http://schemas.microsoft.com/xps/2005/06", "urn:u", ""};
    preprocessXMLContext(*whole, understood, platform::Context()).Ignore();
  }
  return 0;
}
