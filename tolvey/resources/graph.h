// The resource graph of one FixedPage: a single walk over the page markup
// (after markup compatibility processing) that enforces where resource
// dictionaries, containers and definitions may stand, checks every key,
// binds every static-resource attribute to the definition it names, loads
// each remote dictionary the page names once, and keeps the page within its
// element, depth and remote-dictionary budgets. The scene parser takes the
// definition bound to each referring attribute from the graph; readers of
// a page's required resources go through its element list.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal/platform/context.h"
#include "internal/platform/result.h"
#include "tolvey/base/vocabulary.h"
#include "tolvey/markup/tree.h"

namespace tolvey {

// One resource definition (a keyed child of a ResourceDictionary).
struct resourceDefinition {
  std::string Key;
  std::string Kind;  // the definition element's local name, e.g. "SolidColorBrush"
  std::string Part;  // the page, or the remote dictionary part that holds it
  const xmlElement* Element = nullptr;
};

// The result of the walk. Element pointers point into the page tree (owned
// by the page) and into the remote dictionary trees (owned here).
struct resourceGraph {
  using PropertyBindings = std::vector<std::pair<std::string_view, const resourceDefinition*>>;

  std::string PagePart;  // canonical part name of the page
  // Every element entered, in the order entered (the page and its remote
  // dictionaries, each remote dictionary once).
  std::vector<const xmlElement*> Nodes;
  // Every definition, appended once its own subtree has been walked: a
  // definition nested inside another comes first.
  std::vector<const resourceDefinition*> Definitions;
  // For each element, the definition each of its property attributes names.
  std::unordered_map<const xmlElement*, PropertyBindings> Bindings;
  // For each element read from a remote dictionary, the index of that
  // dictionary's part in RemoteParts.
  std::unordered_map<const xmlElement*, uint32_t> Parts;
  // The remote dictionary parts loaded, in order of first load, as resolved.
  std::vector<std::string> RemoteParts;
  // The trees of those parts, in the same order.
  std::vector<xmlElementRef> RemoteRoots;

  // The definition the element's property attribute is bound to, or null.
  const resourceDefinition* binding(const xmlElement* element, std::string_view property) const;
  // The part an element of the graph comes from.
  const std::string& partOf(const xmlElement* element) const;

  // Storage of the definitions (stable addresses).
  std::deque<resourceDefinition> definitionStore;
};

// Loads a remote dictionary part: its root, parsed, processed and checked.
using resourceRemoteLoader = std::function<platform::Result<xmlElementRef>(const std::string& part)>;

// Walks the page. The format must be XPS or OpenXPS and MaxXMLNodes,
// MaxXMLDepth and MaxPartCount positive ("%w: invalid resource parser
// configuration"); the root must be the format's FixedPage ("%w: resource
// graph requires a FixedPage"). Elements entered beyond MaxXMLNodes (page
// and remote dictionaries together) or nested beyond MaxXMLDepth fail with
// "%w: resource graph complexity"; more than MaxPartCount remote
// dictionaries with "%w: remote dictionary count or depth" (both resource
// limits). Rule violations are PartErrors naming the part (page or remote
// dictionary) and the element. Without a loader a remote dictionary is
// "%w: remote dictionary loader unavailable" (unsupported feature).
platform::Result<std::shared_ptr<const resourceGraph>> parseResourceGraphMode(
    std::string_view pagePart, const xmlElementRef& root, Format format, const resourceRemoteLoader& loader,
    const platform::Context& ctx, const Limits& limits);

}  // namespace tolvey
