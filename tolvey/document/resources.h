// Required resources of a page: what its markup refers to (fonts, images,
// colour profiles, remote resource dictionaries), checked against the
// page's required-resource relationships and the content types of their
// targets. The page's resource graph says which elements to examine; it is
// built by the resource-dictionary reader when the page's scene is parsed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/platform/result.h"
#include "tolvey/base/vocabulary.h"
#include "tolvey/markup/tree.h"

namespace tolvey {

// What a referenced part is: 1 font, 2 image, 3 colour profile, 4 remote
// resource dictionary, 5 3D model.
using requiredResourceKind = uint8_t;

// The resources of one parsed page, as far as the check needs them. The
// elements belong to trees that `Trees` keeps alive.
struct resourceGraph {
  std::string PagePart;
  std::vector<const xmlElement*> Nodes;  // elements to examine, document order
  // Per element, the attributes (local names) whose values were bound to a
  // resource definition, with that definition.
  std::unordered_map<const xmlElement*, std::unordered_map<std::string, const xmlElement*>> Bindings;
  // Per element that came from a remote resource dictionary, its part name.
  std::unordered_map<const xmlElement*, std::string> Parts;
  std::vector<xmlElementRef> Trees;
};

struct resourceReference {
  std::string URI;
  requiredResourceKind Kind = 0;
};

// The part references one attribute makes: FontUri of Glyphs (the font
// part, without a face fragment), ImageSource of ImageBrush (the image, and
// the profile of a colour-converted one), ContextColor profiles in the
// colours of brushes, gradient stops, paths and glyphs, and the Source of a
// remote ResourceDictionary. Elements outside the XPS namespaces and
// qualified attributes make none.
platform::Result<std::vector<resourceReference>> resourceAttributeReferences(const xmlElement& e,
                                                                             std::string_view attrSpace,
                                                                             std::string_view attrLocal,
                                                                             std::string_view value);

// A PartError on `part` and the element's local name: "%w: %s" over
// ErrInvalidDocument.
platform::Error resourceError(const std::string& part, const xmlElement* e, std::string_view text);

struct requiredResource {
  std::string Part;  // resolved
  requiredResourceKind Kind = 0;
  std::string SourcePart;  // the page, or the remote dictionary holding the reference
  std::string Element;
  std::string Attribute;
};

// A PartError on the resource's source part and element: "%s: %w" with the
// attribute name first.
platform::Error requiredResourceError(const requiredResource& r, platform::Error err);

// The resources a page needs, without duplicates (kind and case-blind part
// name), in order of first reference.
platform::Result<std::vector<requiredResource>> collectRequiredResources(const resourceGraph* graph, Format f);

}  // namespace tolvey
