// Moving XML between parts: fragments that carry the namespace
// declarations they inherited, stripping the ones a destination already
// provides, and generated XML (prefix "ofd", 2016 OFD namespace) moved into
// the namespace of the part it goes into.
//
// Declarations are keyed by their attribute name: "xmlns" for the default
// namespace, "xmlns:" and the prefix for a prefix. Declarations are always
// written in ascending key order, so output never depends on hash order.
// Every result is new bytes; inputs are never changed.
#pragma once

#include <string>
#include <string_view>

#include "internal/platform/context.h"
#include "internal/platform/result.h"
#include "varnel/editor/xmltree/editor_xml.h"
#include "varnel/page/page_model.h"

namespace varnel {

// The bytes of one element (cut from the tree that holds `source`) with
// every declaration `source` inherited from its ancestors added to their
// root, the nearest declaration winning and the fragment's own ones kept.
// Without an inherited default declaration an empty one (xmlns="") is
// added, so unprefixed elements stay in no namespace wherever the fragment
// goes. A cancelled context ends the walk with its error.
platform::Result<std::string> editorXMLStandaloneContext(const platform::Context& ctx, std::string_view data,
                                                         const editorXML& source);
// The same with the bytes already parsed (`root` is their root).
platform::Result<std::string> editorXMLStandaloneRoot(const platform::Context& ctx, std::string_view data,
                                                      const editorXML& source, const editorXML& root);

// The fragment without the declarations of its root that are in force, with
// the same value, at `container` (the element that will hold it). With
// nothing to drop, or no container, the fragment is returned unchanged.
platform::Result<std::string> editorXMLStripInheritedNamespaces(std::string_view fragment,
                                                                const editorXML* container);

// The whole element's new bytes with one attribute set: unchanged when the
// value is already the attribute's (absent counts as empty); else the start
// tag rendered again with the value in place or appended, the content
// unchanged and an end tag (a self-closing element becomes a pair). Never
// removes an attribute. A legacy clip list ("Clips" with TransFlag or in
// the yearless namespace) needs the object merge and is refused.
platform::Result<std::string> editorXMLAttribute(std::string_view data, const editorXML& node,
                                                 std::string_view local, std::string_view value);

// A prefix not declared on the node's ancestors, the node or anything
// inside it: `base` itself, else base1, base2, ...
std::string editorXMLNamespacePrefix(const editorXML& node, std::string_view base);

// Generated XML (elements prefixed "ofd", prefix undeclared or bound to the
// 2016 OFD namespace) moved into `target`: unchanged for the 2016 namespace
// or empty XML; else every OFD element takes a free prefix bound to the
// target (no prefix for an empty target), foreign elements are kept as
// standalone fragments.
platform::Result<std::string> editorXMLGenerated(std::string_view xml, std::string_view target);

// One element of generated XML as a standalone fragment in `target`.
platform::Result<std::string> editorXMLEncodedFragment(std::string_view data, const editorXML& node,
                                                       std::string_view target);

// ---- writing back changed objects of a loaded part ----
//
// Three versions of an element meet: the source (its bytes in the part it
// came from), the baseline (generated XML of the object as it was decoded)
// and the edited version (generated XML of its current state). Wherever
// baseline and edited version agree the source's bytes stay, comments,
// quoting and prefixes included; wherever they differ the edited version
// wins, adapted to the source's namespace.

// One object written by the OFD XML writer, without the XML declaration.
platform::Result<std::string> editorObjectXML(const GraphicObject& g);

// The element's new bytes for an object recorded at load and its current
// state.
platform::Result<std::string> editorXMLObject(std::string_view data, const editorXML& node,
                                              const GraphicObject& recorded, const GraphicObject& current);

// The three-way merge of one element: the source element E (in `data`), the
// baseline XML, the target namespace for elements in E's namespace and the
// edited XML. Returns E's new bytes.
platform::Result<std::string> editorXMLMergeNamespace(std::string_view data, const editorXML& node,
                                                      std::string_view baseline, std::string_view target,
                                                      std::string_view edited);

// E's new content when its children (or text) differ, grouped by name.
platform::Result<std::string> editorXMLMergeContent(std::string_view data, const editorXML& node,
                                                    std::string_view baseline, const editorXML& baseRoot,
                                                    const editorXML& editedRoot, std::string_view edited,
                                                    std::string_view target);

}  // namespace varnel
