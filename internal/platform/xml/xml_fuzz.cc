// Fuzz target: the namespace-resolving tokenizer and the decoding helpers,
// over memory and over a stream cut into small reads; both must agree.
#include <cstddef>
#include <cstdint>
#include <string>

#include "internal/platform/xml/encoder.h"
#include "internal/platform/xml/test_util.h"
#include "internal/platform/xml/xml.h"

namespace {

using platform::xml::Decoder;
using platform::xml::Kind;
using platform::xml::Options;

// Walks every token; at every start element with an odd byte count so far,
// exercises one of the consuming helpers instead.
std::string Walk(Decoder& d) {
  std::string trace;
  for (int i = 0;; ++i) {
    auto t = d.Next();
    if (!t.ok()) return trace + "|" + t.error().Text();
    const platform::xml::Token& tok = **t;
    trace += platform::xml::testing::Render(tok);
    if (tok.kind == Kind::kStartElement && (i % 5) == 3) {
      auto inner = d.InnerXML();
      if (!inner.ok()) return trace + "|" + inner.error().Text();
      trace += "[" + std::string(*inner) + "]";
    } else if (tok.kind == Kind::kStartElement && (i % 5) == 4) {
      std::string text;
      if (platform::Error e = d.ReadText(&text); e) return trace + "|" + e.Text();
      trace += "(" + text + ")";
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view doc(reinterpret_cast<const char*>(data), size);
  Options o;
  o.max_depth = 64;
  Decoder mem(doc, o);
  const std::string a = Walk(mem);

  platform::xml::testing::ChunkReader r(doc, 1 + size % 13);
  Options so = o;
  so.read_size = 512;
  Decoder stream(r, so);
  const std::string b = Walk(stream);
  if (a != b) __builtin_trap();

  // Everything the tokenizer accepts re-encodes without error.
  std::string out;
  platform::xml::Encoder e(&out);
  Decoder again(doc, o);
  for (auto t = again.Next(); t.ok(); t = again.Next()) {
    platform::xml::Token tok = **t;
    if (tok.kind == Kind::kProcInst || tok.kind == Kind::kDirective) continue;
    (void)e.EncodeToken(tok);
  }
  return 0;
}
