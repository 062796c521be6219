// Test support for the OFD writer: comparing the object lists of two
// decodings of a page (the page read from a package and the same page
// written and read again) and checking written parts with xmllint.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "varnel/page/page_model.h"

namespace varnel::testing {

// "" when every layer of `got` holds the objects of the same layer of
// `want`, in order, with the same type, ID, page-block chain, geometry and
// text; otherwise the first difference. Number texts (boundaries, matrices,
// positions, advances, sizes) compare as numbers within the writer's
// rounding (half a millionth), "g" repeats expanded and an empty CTM taken
// as the identity; texts that are no number lists compare exactly. Text
// codes compare by the characters they show.
std::string compareObjectLists(const PageContent& want, const PageContent& got);

// The result of xmllint --noout over some parts.
struct LintResult {
  bool available = false;  // xmllint could be run
  bool ok = false;         // every part is well-formed
  std::string output;      // what xmllint said
};
LintResult xmllint(std::span<const std::string> parts);

}  // namespace varnel::testing
