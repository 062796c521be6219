// Text edits on parts the editor opened from a package, and the checks it
// applies to the object elements of a page it loads.
//
// Document information, the body entries of OFD.xml, the entries of
// Document.xml and the boxes of a page area are elements whose only content
// is a text. Changing such a text patches the part in place (editor_xml.h);
// a missing child is inserted where the element order of GB/T 33190 puts it.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal/platform/result.h"
#include "varnel/editor/xmltree/editor_xml.h"

namespace varnel {

// One text edit: the local name of a child and its new text; an empty text
// means the child is to be absent.
using editorXMLTextEdit = std::pair<std::string, std::string>;

// The children order a new child is inserted by, chosen by the parent's
// local name ("DocBody", "DocInfo", "Document", anything else: the boxes of
// a page area).
std::span<const std::string_view> editorXMLChildOrder(std::string_view parentLocal);

// Applies the edits, in list order, to the first OFD child of each name
// under `parent` (parsed from `data`): a new text replaces the child's text
// (editorXMLTextValue), an empty text deletes the child, a missing child is
// inserted before the first existing child that comes later in the
// parent's order (else before the parent's end tag); a self-closing parent
// is opened and receives the new children in list order. All patches apply
// together; nothing changes on failure.
platform::Result<std::string> editorXMLSetText(std::string_view data, const editorXML& parent,
                                               std::span<const editorXMLTextEdit> edits);

// The element's new bytes [start, end) with `next` as its text, `current`
// being its text now (the bytes unchanged when they are equal). The text is
// escaped; the text of a TextCode (an OFD child of that name) is first put
// in its stored form and every space in it written as "&#x20;".
platform::Result<std::string> editorXMLTextValue(std::string_view data, const editorXML& node,
                                                 std::string_view current, std::string_view next);

// The element's new bytes with `escaped` as its own text: the new text comes
// first, followed by the old content without its direct character data
// (child elements, comments and processing instructions kept in order). A
// self-closing element becomes a start and end pair. Tokenizer errors of the
// old content are returned.
platform::Result<std::string> editorXMLDirectText(std::string_view data, const editorXML& node,
                                                  std::string_view escaped);

// Object identifiers of one page, shared by all its layers.
using editorXMLObjectIndex = std::unordered_map<std::string, const editorXML*>;

// Enters every OFD child of a layer or page block that has an "ID" into the
// index, page blocks searched depth first after their own ID; a second
// element with an ID already present fails with "duplicate object ID %q".
platform::Error editorXMLObjects(const editorXML& node, editorXMLObjectIndex& index);

// Whether the element is in no namespace or an OFD namespace and every
// attribute is a namespace declaration or an unprefixed name from
// `allowed` (names separated by spaces, compared exactly).
bool editorXMLAttributes(const editorXML& node, std::string_view allowed);

// Whether the element is a page object whose attributes the editor can all
// write again from its object model.
bool editorXMLTransformable(const editorXML& node);

}  // namespace varnel
