// Arbitrary bytes through both page decoders in every mode, which must
// never crash and must agree:
//  - a nesting error of the fast decoder is an error of the general one;
//  - where the fast decoder answers a part that the general decoder also
//    takes, the records are equal (after the documented normalisations:
//    lean form, text-only form, attribute white space);
//  - in full mode the fast decoder never takes a part that is well-formed
//    XML but fails the general decoder (an invalid value, a wrong root, a
//    nesting limit): it may only be more lenient about malformed markup it
//    passes over unread.
// Parts with a repeated attribute or a prefix bound to the empty namespace
// (both forbidden by XML namespaces) are decoded but not compared: there
// the decoders differ by design.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "internal/platform/xml/xml.h"
#include "varnel/page/page_decode.h"
#include "varnel/page/page_fast.h"
#include "varnel/page/page_testing.h"

namespace {

using namespace varnel;

struct xmlFacts {
  bool wellFormed = false;  // tokenizes to the end (strict, namespaces)
  bool comparable = true;   // no repeated attributes, no prefix bound to ""
};

xmlFacts inspect(std::string_view data) {
  xmlFacts f;
  platform::xml::Options raw;
  raw.raw = true;
  platform::xml::Decoder r(data, raw);
  for (;;) {
    auto t = r.Next();
    if (!t.ok()) break;
    if ((*t)->kind != platform::xml::Kind::kStartElement) continue;
    std::set<std::pair<std::string_view, std::string_view>> seen;
    for (const auto& a : (*t)->attr) {
      if (!seen.insert({a.name.space, a.name.local}).second) f.comparable = false;
      if (a.name.space == "xmlns" && a.value.empty()) f.comparable = false;
    }
  }
  platform::xml::Decoder d(data);
  for (;;) {
    auto t = d.Next();
    if (!t.ok()) {
      f.wellFormed = platform::Is(t.error(), platform::Eof()) && d.Depth() == 0;
      break;
    }
  }
  return f;
}

[[noreturn]] void fault(const char* what, std::string_view data, const std::string& detail) {
  fprintf(stderr, "%s\n--- input ---\n%.*s\n--- detail ---\n%s\n", what, static_cast<int>(data.size()), data.data(),
          detail.c_str());
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const std::string_view data(reinterpret_cast<const char*>(bytes), size);
  const platform::Context ctx = platform::Context::Background();
  auto general = decodePageContentGeneral(ctx, data);
  const xmlFacts facts = inspect(data);
  for (bool textOnly : {false, true}) {
    for (bool typed : {true, false}) {
      auto fast = decodePageContentFast(ctx, data, textOnly, typed);
      if (!fast.ok()) {
        if (general.ok()) fault("fast decoder failed where the general one succeeded", data, fast.error().Text());
        continue;
      }
      if (!fast->has_value()) continue;
      if (!general.ok()) {
        if (!textOnly && facts.wellFormed && facts.comparable) {
          fault("fast decoder took a well-formed part the general one rejects", data, general.error().Text());
        }
        continue;
      }
      if (!facts.comparable) continue;
      PageContent want = *general;
      PageContent got = **fast;
      if (textOnly) testing::toTextOnlyForm(&want);
      if (!typed) testing::toLeanForm(&want);
      testing::normalizeAttrWhitespace(&want);
      testing::normalizeAttrWhitespace(&got);
      const std::string a = testing::dumpPage(got);
      const std::string b = testing::dumpPage(want);
      if (a != b) fault("decoders disagree", data, "fast:\n" + a + "\ngeneral:\n" + b);
    }
  }
  return 0;
}
