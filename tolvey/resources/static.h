// Static resource references of fixed markup: the "{StaticResource key}"
// expression a property attribute may hold instead of a value, which kind
// of resource (geometry, matrix, brush, visual) each property and each
// definition element stands for, the attribute rule of resource containers
// and dictionaries, and the error that names where resource markup broke a
// rule.
#pragma once

#include <string_view>

#include "internal/platform/errors.h"
#include "tolvey/markup/tree.h"

namespace tolvey {

// Resource kinds; the empty text means "no resource".
inline constexpr std::string_view kResourceGeometry = "geometry";
inline constexpr std::string_view kResourceMatrix = "matrix";
inline constexpr std::string_view kResourceBrush = "brush";
inline constexpr std::string_view kResourceVisual = "visual";

// Whitespace of XPS attribute values: space, tab, CR and LF.
inline bool resourceIsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// What `parseResourceReference` found in one attribute value.
struct resourceReference {
  std::string_view key;       // the resource key (a view into the value)
  bool isExpression = false;  // the value is a static-resource expression (also when malformed)
  platform::Error err;        // set for a malformed expression
};

// Recognises and parses "{StaticResource key}". A value that does not start
// (after whitespace) with "{" is a literal: no expression, no error. A
// value that does is an expression; it must begin with "{StaticResource"
// and whitespace exactly (no whitespace before the brace), name a valid XPS
// name and close with "}", followed by whitespace only. Errors:
// "%w: invalid static resource expression %q" and
// "%w: invalid static resource key or terminator %q" (invalid document).
resourceReference parseResourceReference(std::string_view value);

// The kind of resource a property attribute of an element may take by
// reference, or "" when the pair takes none. Exact, case-sensitive names.
std::string_view resourcePropertyKind(std::string_view element, std::string_view property);

// The kind of a resource definition by its element name ("Path" is a
// visual, "SolidColorBrush" a brush, ...), or "" for any other element.
std::string_view resourceElementKind(std::string_view element);

// The attributes a resource container, dictionary or property element may
// carry: namespace declarations, and Source (unqualified) when allowed.
// The first other attribute fails with "%w: attribute %s on resource
// container" (its local name).
platform::Error resourceContainerAttributes(const xmlElement& element, bool allowSource);

// "%w: <message>" over the invalid-document error, labelled with the part
// and the element's local name (a PartError).
platform::Error resourceError(std::string_view part, const xmlElement* element, std::string_view message);

}  // namespace tolvey
