// The attribute rules of Canvas, Path and Glyphs for readers of page markup
// that do not build elements: which attributes and property elements each
// may carry and in which order, the values of a Glyphs element's
// attributes, and the rule of UnicodeString and DeviceFontName values. The
// element parsers apply the same lists while they build elements. Errors
// wrap the invalid-document error and name no part; the caller does.
#pragma once

#include <string_view>

#include "internal/platform/errors.h"
#include "internal/platform/result.h"
#include "tolvey/base/vocabulary.h"
#include "tolvey/geometry/markup.h"
#include "tolvey/markup/tree.h"

namespace tolvey {

// Checks the attribute names and the property-element order of a Canvas,
// Path or Glyphs and returns its unqualified attributes by local name.
platform::Result<geometryXMLAttributeMap> visualAttributes(const xmlElement& element, Format format);

// Checks the values of a Glyphs element's attributes (as visualAttributes
// returns them): required numbers, FontUri, BidiLevel, IsSideways,
// StyleSimulations, UnicodeString, DeviceFontName, Indices, CaretStops.
platform::Error validateGlyphAttributes(const geometryXMLAttributeMap& attrs, Format format);

// A UnicodeString or DeviceFontName value: valid UTF-8; a leading "{" only
// as the "{}" escape; in XPS 1.0 no line break after the first character.
platform::Error validateUnicodeString(std::string_view text, Format format);

}  // namespace tolvey
