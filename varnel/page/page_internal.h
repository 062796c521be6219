// Helpers shared by the general and the fast page decoder, so that both
// place glyph transforms and count characters by one rule.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "varnel/page/page_model.h"

namespace varnel {

// A CGTransform element of a text object read before its object ended, with
// the number of the object's TextCode elements that preceded it.
struct pendingTransform {
  CGTransform item;
  int64_t afterCodes = 0;
};

// The number of white-space separated fields of a text.
int64_t countASCIIFields(std::string_view s);

// The number of characters of a TextCode value (see text_code.h).
int64_t countTextCodeRunes(std::string_view s);

// Places the pending CGTransform entries of a text object over the
// characters of its codes and appends the survivors to `out` in document
// order. An entry written between codes whose position falls inside the
// code that follows it is taken relative to that code (some producers write
// it so); any other position is absolute. Entries that point nowhere are
// dropped; CodeCount is clamped to 1 .. the characters that remain;
// GlyphCount below 1 becomes the number of glyph indices (at least 1).
// `offsets` and `lengths` are scratch, resized to the number of codes.
void placeGlyphTransforms(std::span<const TextCode> codes, std::span<const pendingTransform> pending,
                          std::vector<int64_t>& offsets, std::vector<int64_t>& lengths,
                          std::vector<CGTransform>& out);

}  // namespace varnel
