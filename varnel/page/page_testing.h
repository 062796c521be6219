// Test support for the page decoders: a readable dump of a decoded page (so
// that a mismatch between the two decoders shows where they differ) and the
// normalisations that turn a general decoding into what the fast decoder
// documents for its modes.
#pragma once

#include <string>

#include "varnel/page/page_model.h"

namespace varnel::testing {

// Every field of the page, one per line, nested records indented.
std::string dumpPage(const PageContent& p);

// The lean form: the PageBlock records of every layer dropped (records
// inside pattern cells, appearances and handed-over subtrees are left
// alone: both decoders build those alike).
void toLeanForm(PageContent* p);

// What text-only decoding keeps: no page actions; layers without path and
// image objects (a typed page keeps its blocks, minus those objects); text
// objects without their stroke and fill attributes, colours and actions;
// composite objects without the stroke attributes, alpha and actions.
// Clip areas are untouched.
void toTextOnlyForm(PageContent* p);

// Tab, CR and LF in every attribute-derived text of layers, templates,
// objects, text codes, colours and clip areas (and in the page's namespace)
// become spaces, so that the fast decoder's attribute normalisation and the
// general decoder's texts as written compare equal.
void normalizeAttrWhitespace(PageContent* p);

}  // namespace varnel::testing
