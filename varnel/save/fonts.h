// Embedded fonts at save time: what the document uses of each font, and
// the fonts cut down to that before they are written.
//
// A font's usage is gathered from every text object that draws with it:
// the characters of its text codes, the glyph numbers of its glyph
// transforms and Index lists. Whatever cannot be accounted for (a glyph
// list that does not read, a vector unit that does not decode) makes the
// usage unsafe, and an unsafe font is written whole. The cut itself belongs
// to the font-resource backend, which hands back fonts that must not or
// cannot be subset whole; a subset that is not smaller is not used.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/context.h"
#include "internal/platform/errors.h"
#include "internal/platform/result.h"
#include "varnel/editor/editor.h"
#include "varnel/serialize/output.h"

namespace varnel {

// What a document uses of one font.
struct editorFontUsage {
  std::set<char32_t> chars;    // characters drawn through the font's character map
  std::set<uint16_t> glyphs;   // glyph numbers used directly
  bool unsafe = false;         // the font must not be subset

  // Adds the glyphs of an Index list: white-space separated 16-bit numbers
  // and ranges "a-b" (a not above b). A field that does not read, a
  // reversed range, more than 1,048,576 glyphs in the list or a list with
  // no glyph make the usage unsafe and end the list. Only the context's
  // error is returned (ctx may be null).
  platform::Error index(const platform::Context* ctx, std::string_view list);

  // Adds the text of an element: for "Glyphs" its glyph numbers (fields
  // split at commas and white space; the first that is no 16-bit number
  // makes the usage unsafe and ends the list), for "TextCode" its decoded
  // characters (a decoding error is returned); other names add nothing.
  platform::Error text(const platform::Context* ctx, std::string_view local, std::string_view text);

 private:
  void addGlyph(uint16_t g);
  void addGlyphRange(uint16_t first, uint16_t last);
  std::vector<uint64_t> seen_;  // the glyphs already in `glyphs`, one bit each
};

// Usage by canonical font identifier (the text as written when it is no
// valid identifier).
using editorFontUsages = std::map<std::string, editorFontUsage>;

// The usage of the fonts drawn on the pages (in clip areas and pattern
// cells too) and in the editor's vector units that refer to a font; the
// fonts of a unit that does not decode are marked unsafe. Returns the
// context's error or a text code's decoding error on a page.
platform::Error collectEditorFontUsage(const platform::Context& ctx, const Editor& e,
                                       const std::vector<PageContent>& pages, editorFontUsages& out);

// Subsets the fonts added to the editor to what `pages` use: font part name
// to subset bytes, for the fonts whose subset is smaller. The stage "fonts"
// is reported around the work. Errors: the context's, the usage scan's,
// the progress callback's.
platform::Result<std::map<std::string, std::string>> subsetNewFonts(const Editor& e, const platform::Context& ctx,
                                                                    const std::vector<PageContent>& pages,
                                                                    const editorProgress& progress);

// Subsets the embedded fonts of an opened source package. Packages are not
// opened for editing in this build, so an editor with a source fails.
platform::Result<std::map<std::string, std::string>> subsetSnapshotFonts(const Editor& e,
                                                                         const platform::Context& ctx,
                                                                         const editorProgress& progress);

// subsetNewFonts over the editor's pages, then subsetSnapshotFonts; the
// second's entries replace the first's.
platform::Result<std::map<std::string, std::string>> subsetFonts(const Editor& e, const platform::Context& ctx,
                                                                 const editorProgress& progress);

}  // namespace varnel
