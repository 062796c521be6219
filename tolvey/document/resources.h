// Required resources of a page: what its markup refers to (fonts, images,
// colour profiles, remote resource dictionaries), checked against the
// page's required-resource relationships and the content types of their
// targets. The page's resource graph (tolvey/resources) says which elements
// to examine; page loading builds it before the scene.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/platform/result.h"
#include "tolvey/base/vocabulary.h"
#include "tolvey/markup/tree.h"
#include "tolvey/resources/graph.h"
#include "tolvey/scene/references.h"

namespace tolvey {

struct requiredResource {
  std::string Part;  // resolved
  requiredResourceKind Kind = requiredResourceKind::kFont;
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
