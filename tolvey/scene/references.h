// Part references inside attribute values of fixed markup: which parts an
// attribute names (fonts, images, colour profiles, remote dictionaries, 3D
// models), down to the bytes of the value that hold each name, so that
// package editing can follow them and rewrite them in place; the attribute
// vocabulary of dictionary content; navigation links and the part they
// point into; and 3D model content types.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/platform/result.h"
#include "tolvey/base/vocabulary.h"
#include "tolvey/markup/content.h"
#include "tolvey/markup/tree.h"

namespace tolvey {

// The namespace of OpenXPS 3D model brushes.
inline constexpr std::string_view kOpenXPS3DNamespace = "http://schemas.openxps.org/oxps/v1.0/3d";

// What a referenced part must be; the numbers are those requiredResourceMedia takes.
enum class requiredResourceKind : uint8_t { kFont = 1, kImage = 2, kColorProfile = 3, kDictionary = 4, kModel = 5 };

struct resourceAttributeReference {
  xmlAttributeRange range;  // the bytes of the part reference within the value
  std::string uri;          // the reference as the value spells it (fonts without "#N")
  requiredResourceKind kind = requiredResourceKind::kFont;
};

// The part references one attribute makes (none for most attributes). A
// malformed value fails instead of yielding a partial list.
platform::Result<std::vector<resourceAttributeReference>> resourceAttributeReferences(const xmlElement* element,
                                                                                      std::string_view space,
                                                                                      std::string_view local,
                                                                                      std::string_view value);

// The value with every reference to a renamed part (keys: lower-cased old
// part names) replaced by the shortest relative reference from `part`;
// everything else is kept byte for byte. A rename that changes only letter
// case changes nothing.
struct rewrittenAttribute {
  std::string value;
  bool changed = false;
};
platform::Result<rewrittenAttribute> rewriteResourceAttribute(
    std::string_view part, const xmlElement* element, std::string_view space, std::string_view local,
    std::string_view value, const std::unordered_map<std::string, std::string>& renames);

// Whether an attribute belongs to the vocabulary allowed on an element
// inside a resource dictionary.
bool dictionaryKnownAttribute(const xmlElement* element, std::string_view space, std::string_view local,
                              std::string_view value, Format format);

// Whether an attribute is a navigation link (FixedPage.NavigateUri on a
// drawing element, OutlineTarget on an outline entry; `relax` accepts
// either format's document-structure namespace).
bool resourceIdentityAttributeWithCompatibility(const xmlElement* element, std::string_view space,
                                                std::string_view local, std::string_view value, Format format,
                                                bool relax);

// The part a link held by `part` points into: empty for an external link,
// `part` itself for a fragment alone.
platform::Result<std::string> resourceNavigationPart(std::string_view part, std::string_view link);

// Whether a content type is that of a 3D model part.
platform::Result<bool> resourceModelMedia(std::string_view contentType);

}  // namespace tolvey
