// Validity rules of fixed markup after markup compatibility processing:
// which elements may appear in FixedDocumentSequence, FixedDocument and
// FixedPage parts with which attributes and children, which Name values are
// valid and unique, what an xml:lang value must look like.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "internal/platform/errors.h"
#include "tolvey/base/vocabulary.h"
#include "tolvey/markup/tree.h"
#include "tolvey/markup/values.h"

namespace tolvey {

platform::Error validateFixedStructureElement(const xmlElement* e, Format f, bool minimumCounts);
// Checks the Name values of a part and trims them in place. Only for a
// tree its caller holds alone (a fresh parse): trimming narrows the value's
// view and needs no storage.
platform::Error validateFixedNamesSeen(const xmlElement& root, Format f, std::set<std::string>& seen);
platform::Error fixedChild(const xmlElement& e, Format f, std::string_view expected);
bool fixedNamePattern(std::string_view text);

}  // namespace tolvey
