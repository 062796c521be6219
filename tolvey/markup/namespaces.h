// The namespace rules of markup: which declarations may be made (when
// reading) or written (when writing), and how prefixed names expand.
#pragma once

#include <string_view>

#include "internal/platform/context.h"
#include "internal/platform/errors.h"
#include "tolvey/markup/tree.h"

namespace tolvey {

// Whether a declaration may bind `prefix` ("" for the default namespace) to `uri`.
platform::Error xmlNamespaceBinding(std::string_view prefix, std::string_view uri);

// The expanded name of a written name under the bindings. An unprefixed
// attribute is in no namespace; an unprefixed element takes the default
// namespace.
platform::Result<xmlName> xmlExpandedName(const xmlNamespaces& bindings, std::string_view prefix,
                                          std::string_view local, bool isElement);

// Whether a declaration may be written: a legal binding of a URI reference.
platform::Error xmlNamespaceOutput(std::string_view prefix, std::string_view uri);

// Checks every declaration of a tree before a writer emits it.
platform::Error xmlNamespaceTreeOutput(const xmlElement& element, const platform::Context& ctx);

}  // namespace tolvey
