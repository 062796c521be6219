// Text codes: how the value of a TextCode becomes characters, how the
// CGTransform entries of a text object turn runs of those characters into
// explicit glyphs, and how the glyph index lists of an Index attribute are
// read.
//
// Value rules, shared by everything in the system that reads, counts or
// writes a TextCode value:
//  1. A value that holds a CR or LF anywhere is first trimmed of white space
//     at both ends; a value without line breaks keeps its leading and
//     trailing spaces as characters.
//  2. A backslash followed by exactly four hexadecimal digits is one UTF-16
//     code unit; a high surrogate escape directly followed by a low surrogate
//     escape is one character.
//  3. Anything else is taken literally: a short or non-hexadecimal escape, a
//     lone surrogate escape (five characters: the backslash and its four
//     digits), and every byte that is not valid UTF-8 (one character each,
//     decoding as U+FFFD).
//
// Character positions of a text object run over the decoded characters of
// all its codes in document order; CGTransform.CodePosition refers to them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal/platform/context.h"
#include "internal/platform/result.h"
#include "varnel/page/page_model.h"

namespace varnel {

// ---- fonts as text codes see them ----

// What font preparation learned about a font that text codes need: which
// character reaches a glyph in a re-packed font, which character a CID
// stands for, and how CIDs map to glyph indices.
struct PreparedFont {
  std::unordered_map<uint32_t, char32_t> Glyphs;    // glyph index -> character (packed fonts)
  std::unordered_map<uint32_t, char32_t> CIDs;      // CID -> character
  std::unordered_map<uint32_t, uint32_t> cidToGID;  // CID -> glyph index
  int64_t numGlyphs = 0;                            // 0 when the font does not say
  bool preferCID = false;                           // CIDs take precedence over glyph indices
  bool hasPacked = false;                           // glyphs are reached through characters
};

// The prepared fonts a renderer has in view, by font resource ID; filled by
// font preparation before text is drawn and only read here.
struct PreparedFonts {
  std::unordered_map<std::string, std::shared_ptr<const PreparedFont>> preparedNativeFonts;
  std::unordered_map<std::string, std::shared_ptr<const PreparedFont>> preparedFonts;

  // The native entry of the font ID, else the other one, else null.
  const PreparedFont* find(std::string_view fontID) const;
};

// ---- glyphs ----

// One glyph of a text code: the character(s) it shows and its glyph index,
// or -1 when the glyph is found from the first character of Text through the
// font's character map.
struct textGlyph {
  std::string Text;
  int64_t GlyphID = -1;

  friend bool operator==(const textGlyph&, const textGlyph&) = default;
};

// A CGTransform entry with its glyph list parsed.
struct textGlyphTransformEntry {
  int64_t CodePosition = 0;
  int64_t CodeCount = 0;
  PooledList<textGlyph> Glyphs;
};

// The value under a character position of a text object's glyph map; it
// always has at least one glyph.
struct textGlyphTransform {
  int64_t CodeCount = 0;
  PooledList<textGlyph> Glyphs;
};
using textGlyphTransformMap = std::unordered_map<int64_t, textGlyphTransform>;

// ---- values ----

// Four ASCII hexadecimal digits (0-9, a-f, A-F) as one 16-bit value.
std::optional<uint16_t> parseHex4Code(std::string_view four);

// The number of characters of a value, counted without building them.
int64_t textCodeRuneCount(std::string_view value);

// The characters of a value. The context (may be null) is tested before and
// after decoding and every 4,096 characters of escape decoding; a cancelled
// context gives its error and no characters.
platform::Result<std::u32string> textCodeRunesContext(const platform::Context& ctx, std::string_view value);

// The decoded text of a value (the value itself when there is nothing to
// decode).
std::string textCodeText(std::string_view value);

// The value in the form it is written back into XML: "\0020" escapes become
// plain spaces; a value with line breaks is decoded and escaped again with
// escapeOFDText, so its line breaks are written as escapes.
std::string textCodeXMLValue(std::string_view value);

// Every character below U+0020, the backslash, U+FFFE and U+FFFF written as
// a backslash and four upper-case hexadecimal digits; everything else
// unchanged, except bytes that are not valid UTF-8, which become U+FFFD.
std::string escapeOFDText(std::string_view text);

// The glyphs of one code: one per character (GlyphID -1), except where the
// map has an entry at the character's position (offset + index) that fits
// inside the code, whose glyphs stand for its CodeCount characters.
std::vector<textGlyph> textCodeGlyphs(std::u32string_view chars, const textGlyphTransformMap* map,
                                      int64_t offset);

// The character span [start, end) within the code that each glyph of
// textCodeGlyphs shows: one character for a plain glyph; for an entry of c
// characters and g glyphs, one character each when g equals c, else all c
// characters for every glyph.
std::vector<std::pair<int64_t, int64_t>> textGlyphSpans(std::u32string_view chars, const textGlyphTransformMap* map,
                                                        int64_t offset);

// The CGTransform entries of a text object with their glyphs parsed against
// the prepared font of fontID (which may be missing): entries that yield no
// glyph are dropped, CodeCount below 1 becomes 1; out-of-order entries are
// sorted by position (stably) and entries sharing a position collapse to
// the last one. Nothing for an empty font ID.
std::vector<textGlyphTransformEntry> textObjectGlyphTransformCursor(const PreparedFonts& fonts,
                                                                    std::string_view fontID,
                                                                    const TextObject& obj);
// The same as a map from character position; nullopt when empty.
std::optional<textGlyphTransformMap> textObjectGlyphTransforms(const PreparedFonts& fonts,
                                                               std::string_view fontID, const TextObject& obj);

// Appends the glyphs of a glyph index text (white-space separated decimal
// integers; other fields skipped) to `list`, at most `limit` when limit > 0.
// Returns how many it appended.
int64_t appendParsedTextGlyphs(PooledList<textGlyph>& list, const PreparedFont* font, std::string_view text,
                               int64_t limit);

// The glyph for a glyph index of a CGTransform list: mapped through the
// font's CID table, and carrying its character in a re-packed font. Indices
// outside 0..65535 travel on unchanged (and are rejected when positioned).
textGlyph textGlyphFromPrepared(const PreparedFont* font, int64_t v);

// The glyphs of an Index attribute: fields of unsigned 16-bit numbers and
// ranges "a-b" (b not below a); anything else is skipped; at most 1,048,576
// glyphs.
std::vector<textGlyph> parseIndexGlyphs(const PreparedFonts& fonts, std::string_view index,
                                        std::string_view fontID);
inline constexpr int64_t kMaxIndexGlyphs = 1 << 20;

// The glyph for an index of an Index list.
textGlyph textGlyphFromID(const PreparedFonts& fonts, std::string_view fontID, int64_t v);

// The character a glyph index of a re-packed font stands for (looked up in
// preparedFonts only).
std::optional<char32_t> fontGlyphRune(const PreparedFonts& fonts, std::string_view fontID, int64_t v);

}  // namespace varnel
