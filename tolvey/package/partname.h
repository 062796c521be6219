// Part names and part references of a package: the part-name grammar and
// its normal form, part keys, resolving a reference written in one part
// into the name of another, the shortest relative reference between two
// parts, relationships part names, and splitting package-internal links.
#pragma once

#include <string>
#include <string_view>

#include "internal/platform/result.h"

namespace tolvey {

// The normal form of a part name (percent escapes in upper case), or an
// error for a name that is no part name.
platform::Result<std::string> opcPartName(std::string_view name);
platform::Result<std::string> opcPartNameSlow(std::string_view name);
// Checks a path and rewrites its escapes; `decodeUnreserved` decodes escaped
// unreserved characters instead of refusing them.
platform::Result<std::string> opcNormalizePath(std::string_view path, bool decodeUnreserved);

// The key a part is looked up by: its normal form with ASCII letters lowered.
std::string partKey(std::string_view partName);
// ASCII lower case (part names hold ASCII only).
std::string asciiLower(std::string_view s);

// The part a reference written in `source` ("/" for the package root) designates.
platform::Result<std::string> resolvePart(std::string_view source, std::string_view target);
// The shortest relative reference that resolvePart(from, ...) turns into `to`.
platform::Result<std::string> relativePart(std::string_view from, std::string_view to);

// Whether the name is that of a relationships part.
bool opcRelationshipName(std::string_view name);
// The part whose relationships a relationships part holds: "/" for the
// package's own.
std::string relationshipSource(std::string_view relsName);
// The name of the relationships part of a source part ("/" for the package).
std::string relationshipsPartName(std::string_view source);

struct InternalURI {
  std::string path;
  std::string fragment;
  bool hasQuery = false;
};
// Splits a package-internal link into path and fragment.
platform::Result<InternalURI> parseInternalURI(std::string_view link);

}  // namespace tolvey
