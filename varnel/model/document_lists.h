// The attachment, custom-tag and extension lists of a document.
//
// Document.xml points to each list with an element whose text is the list
// part's location; the list part has a root of the same name holding the
// entries. Both forms decode into one record: the text becomes `Path` and
// entry elements, wherever they occur, become the entry list, so a list
// written inline in Document.xml reads as well.
//
// Extensions carry foreign XML: an extension's Data blocks keep their markup
// verbatim together with the namespace declarations in scope, so that they
// can be written back as self-contained elements.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/platform/errors.h"
#include "internal/platform/xml/encoder.h"
#include "internal/platform/xml/xml.h"
#include "varnel/model/element_decoding.h"

namespace varnel {

struct Attachment {
  std::string ID;
  std::string Name;  // usually a file name
  std::string Format;
  std::string CreationDate;  // not parsed
  std::string ModDate;       // not parsed
  std::optional<double> Size;  // in units of 1,024 bytes
  bool Visible = true;
  std::string Usage = "none";
  std::string FileLoc;  // location of the attached file, as written

  // "Visible" (boolean) and "Size" (number) are trimmed and must parse, the
  // empty value included; each occurrence is parsed and the last counts.
  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start);

  // A safe file name for exporting the attachment: the last element of
  // Name (backslashes read as slashes), or of FileLoc when the name gives
  // none or has no extension where the location has one, else "attachment";
  // every character passed through attachmentFileNameChar.
  std::string FileName() const;

  friend bool operator==(const Attachment&, const Attachment&) = default;
};

// The file-name character rule: controls below U+0020 and each of
// < > : " / \ | ? * become '_'; every other character stays.
char32_t attachmentFileNameChar(char32_t r);

struct Attachments {
  ElementName XMLName;
  std::string Path;  // all character data directly inside the element, untrimmed
  std::vector<varnel::Attachment> Attachment;
  // Set by the package reader once it has read the list part named by Path
  // (even an empty one), so that the part is read once; an inline list
  // needs no part.
  bool listRead = false;

  // Fails with "expected Attachments root, got %s".
  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start);
  friend bool operator==(const Attachments&, const Attachments&) = default;
};

struct CustomTag {
  std::string TypeID;
  std::string NameSpace;
  std::string SchemaLoc;
  std::string FileLoc;

  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start);
  friend bool operator==(const CustomTag&, const CustomTag&) = default;
};

struct CustomTags {
  ElementName XMLName;
  std::string Path;
  std::vector<varnel::CustomTag> CustomTag;
  // Set by the package reader once it has read the list part named by Path.
  bool listRead = false;

  // Fails with "expected CustomTags root, got %s".
  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start);
  friend bool operator==(const CustomTags&, const CustomTags&) = default;
};

// A name and value pair of an extension.
struct Property {
  std::string Name;
  std::string Value;  // element text
  std::string Type;

  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start);
  friend bool operator==(const Property&, const Property&) = default;
};

// A namespace declaration in scope, held as an attribute in no namespace
// named "xmlns" or "xmlns:" followed by the prefix.
using XMLNamespaceDecls = std::vector<XMLAttr>;

// The namespace scope of an element: the inherited declarations with the
// element's own merged in (a redeclared prefix replaced in place, new ones
// appended in the order met).
XMLNamespaceDecls collectXMLNamespaces(std::span<const platform::xml::Attr> attrs, const XMLNamespaceDecls& inherited);
XMLNamespaceDecls collectXMLNamespaces(const std::vector<XMLAttr>& attrs, const XMLNamespaceDecls& inherited);

// An immutable namespace scope: the declarations of an element over those of
// its ancestors, kept as a chain and flattened only when asked for. Elements
// that declare nothing share their parent's scope, and no element copies the
// declarations of its ancestors, so a hostile part with thousands of
// declarations on its root and thousands of extensions below costs no
// quadratic work.
class XMLNamespaceScope {
 public:
  XMLNamespaceScope() = default;
  // A scope holding exactly these declarations.
  XMLNamespaceScope(XMLNamespaceDecls decls);  // NOLINT: a list converts

  // The declarations in scope: outer ones first, an inner declaration of the
  // same name replacing the outer one in place, new names appended in the
  // order met.
  XMLNamespaceDecls decls() const;
  bool empty() const { return decls().empty(); }
  friend bool operator==(const XMLNamespaceScope& a, const XMLNamespaceScope& b) { return a.decls() == b.decls(); }

 private:
  friend XMLNamespaceScope scopeWith(const XMLNamespaceScope& inherited,
                                     std::span<const platform::xml::Attr> attrs);
  struct Node {
    std::shared_ptr<const Node> parent;
    XMLNamespaceDecls own;
  };
  std::shared_ptr<const Node> node_;
};

// The scope of an element with these attributes inside `inherited`:
// `inherited` itself when they declare nothing.
XMLNamespaceScope scopeWith(const XMLNamespaceScope& inherited, std::span<const platform::xml::Attr> attrs);

// A block of foreign XML inside an extension.
struct ExtensionData {
  std::vector<XMLAttr> Attr;  // every attribute as read, declarations included
  std::string Content;        // inner markup, byte for byte
  XMLNamespaceScope namespaces;  // declarations in scope at the element

  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start) {
    return decodeXML(d, start, {});
  }
  platform::Error decodeXML(platform::xml::Decoder& d, const platform::xml::StartElement& start,
                            const XMLNamespaceScope& inherited);
  // Writes the element (named "Data" in no namespace when the given name is
  // empty) with every namespace declaration its markup may use, its
  // attributes (a namespaced one under a declared or generated prefix,
  // ns1, ns2 ...) and its content verbatim.
  platform::Error MarshalXML(platform::xml::Encoder& e, const platform::xml::StartElement& start) const;

  friend bool operator==(const ExtensionData&, const ExtensionData&) = default;
};

struct Extension {
  std::string AppName;
  std::string Company;
  std::string AppVersion;
  std::string Date;
  std::string RefID;  // attribute "RefId"
  std::vector<varnel::Property> Property;
  std::vector<std::string> ExtendData;
  std::vector<ExtensionData> Data;

  enum class ItemKind : uint8_t { kProperty, kExtendData, kData };
  // The document order of the children as read: kind and index in that
  // kind's list. Items added later have no entry and are written after.
  std::vector<std::pair<ItemKind, size_t>> order;

  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start) {
    return decodeXML(d, start, {});
  }
  platform::Error decodeXML(platform::xml::Decoder& d, const platform::xml::StartElement& start,
                            const XMLNamespaceScope& inherited);
  // Writes the element (named "Extension" in no namespace when the given
  // name is empty) with its non-empty attributes, then every item exactly
  // once: first in the order read, then the rest grouped by kind.
  platform::Error MarshalXML(platform::xml::Encoder& e, const platform::xml::StartElement& start) const;

  friend bool operator==(const Extension&, const Extension&) = default;
};

struct Extensions {
  ElementName XMLName;
  std::string Path;
  std::vector<varnel::Extension> Extension;

  // Fails with "expected Extensions root, got %s". The namespace scope is
  // the element's own declarations: read through Document.xml's child walk
  // (which drops prefixed declarations) that is at most its default
  // namespace.
  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start);
  friend bool operator==(const Extensions&, const Extensions&) = default;
};

}  // namespace varnel
