// Test support: comparing element trees made by different parsers.
#pragma once

#include <string>

#include "tolvey/markup/tree.h"

namespace tolvey {

// Empty when the trees are equal: names, attributes, texts, children,
// namespace tables by content, which elements share a table and own it,
// preserved content and the parse summary. Otherwise the first difference.
std::string xmlTreeDiff(const xmlElement& a, const xmlElement& b);

// An indented text form of a tree, for messages.
std::string xmlTreeDump(const xmlElement& root, size_t maxElements = 200);

}  // namespace tolvey
