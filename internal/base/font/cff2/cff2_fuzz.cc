// CFF2 tables over arbitrary bytes: parsing and the default-instance
// outline of every glyph, re-encoded as Type 2 charstrings.
#include <cstdint>

#include "internal/base/font/cff2/cff2.h"
#include "internal/base/font/cff2/default_instance.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto t = font::CFF2Table::Parse(font::Bytes::Copy(std::span<const uint8_t>(data, size)));
  if (!t.ok()) return 0;
  for (size_t g = 0; g < t->glyphCount() && g < 64; ++g) {
    auto outline = t->Outline(g);
    if (outline.ok()) (void)font::cffOutlineProgram(*outline, 500);
  }
  return 0;
}
