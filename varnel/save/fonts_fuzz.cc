// Save-time font subsetting on hostile input: glyph lists and text codes of
// any content feed the usage record, and any bytes may stand in an embedded
// font's place. Nothing may crash or read out of bounds; a subset, when one
// is made, is smaller than the program it replaces.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "varnel/backend/backend.h"
#include "varnel/save/fonts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  varnel::editorFontUsage u;
  if (u.index(nullptr, in)) std::abort();
  if (u.text(nullptr, "Glyphs", in)) std::abort();
  // A text code may fail to decode; only its error comes back.
  static_cast<void>(u.text(nullptr, "TextCode", in));

  const varnel::SFNTBackend sfnt;
  varnel::FontSubsetRequest req;
  req.Characters.insert(u.chars.begin(), u.chars.end());
  for (char32_t c : std::u32string_view(U"Hello, \u4e16\u754c")) req.Characters.insert(c);
  req.Glyphs = u.glyphs;
  auto opened = sfnt.OpenFontResource("fuzz", in, 0);
  auto cut = sfnt.SubsetFontResource(platform::Context::Background(), in, opened.ok() ? &*opened : nullptr, req);
  if (!cut.ok()) std::abort();  // only cancellation may fail, and there is none
  if (!cut->empty() && cut->size() >= in.size()) std::abort();
  return 0;
}
