// Fuzz target: the tokenizer in raw mode. Offsets must tile the input and
// each token's raw bytes must be the input between its offsets.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/platform/xml/test_util.h"
#include "internal/platform/xml/xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view doc(reinterpret_cast<const char*>(data), size);
  platform::xml::Options o;
  o.raw = true;
  o.max_depth = 64;
  o.charset = [](std::string_view) { return platform::Error{}; };
  platform::xml::Decoder d(doc, o);
  int64_t prev = 0;
  for (;;) {
    auto t = d.Next();
    if (!t.ok()) {
      if (platform::Is(t.error(), platform::Eof()) && prev != static_cast<int64_t>(size)) __builtin_trap();
      break;
    }
    const platform::xml::Token& tok = **t;
    if (tok.begin != prev || tok.end < tok.begin || tok.end > static_cast<int64_t>(size)) __builtin_trap();
    if (d.Raw() != doc.substr(static_cast<size_t>(tok.begin), static_cast<size_t>(tok.end - tok.begin))) __builtin_trap();
    prev = tok.end;
  }
  return 0;
}
