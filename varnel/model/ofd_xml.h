// The records of OFD.xml, the entry part of every OFD package: the root
// `OFD` names the format version and the document type and lists the
// package's documents, one `DocBody` each, with the document's metadata, the
// location of its Document.xml, its versions and its signature list.
//
// Values are kept as written (references resolved, line ends normalised,
// nothing trimmed) except the version Index and Current, which are parsed.
// Elements and attributes not named here, foreign-namespace elements,
// namespaced attributes and stray text are ignored; nothing else is checked
// (an empty DocRoot or an empty document list decodes fine and is the
// caller's to judge).
//
// Decode a whole OFD.xml with decodeOFDXML, or drive a decoder yourself with
// platform::xml::Decoder::Decode(ofd): both read the first element and stop
// after its end tag.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/errors.h"
#include "internal/platform/result.h"
#include "internal/platform/xml/encoder.h"
#include "internal/platform/xml/xml.h"
#include "varnel/model/element_decoding.h"

namespace varnel {

// One version of a document.
struct DocVersion {
  std::string ID;       // attribute "ID", as written
  int32_t Index = 0;    // attribute "Index": a signed 32-bit decimal, trimmed
  bool Current = false; // attribute "Current": exactly 0, 1, true or false, trimmed
  std::string BaseLoc;  // attribute "BaseLoc": the version's description file, as written

  // Fails with "invalid version Index %q: %w" or "invalid version Current %q".
  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start);
  friend bool operator==(const DocVersion&, const DocVersion&) = default;
};

struct DocVersions {
  std::vector<DocVersion> Version;  // children "Version", in document order

  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start);
  friend bool operator==(const DocVersions&, const DocVersions&) = default;
};

// The keyword list of DocInfo: the element text of each "Keyword" child,
// empty ones included.
struct Keywords {
  std::vector<std::string> Keyword;

  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start);
  // An empty list writes nothing, not even the element; otherwise the given
  // element holding one "Keyword" element per entry in its namespace.
  platform::Error MarshalXML(platform::xml::Encoder& e, const platform::xml::StartElement& start) const;
  friend bool operator==(const Keywords&, const Keywords&) = default;
};

// One user-defined metadata item.
struct CustomData {
  std::string Name;   // attribute "Name" (no namespace; when repeated, the last)
  std::string Value;  // element text, as written
  // 1-based position in the CustomDatas list of the source OFD.xml, set by an
  // editor opened on a document so that it can patch the element in place;
  // 0 for entries decoded here or created later.
  int sourceIndex = 0;

  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start);
  friend bool operator==(const CustomData&, const CustomData&) = default;
};

struct CustomDatas {
  std::vector<varnel::CustomData> CustomData;  // children "CustomData", in document order

  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start);
  friend bool operator==(const CustomDatas&, const CustomDatas&) = default;
};

// Document metadata. Every text is the element text of the child of the
// same name, untrimmed; a later child replaces an earlier one. The field
// order is the element order of the format.
struct DocInfo {
  std::string DocID;
  std::string Title;
  std::string Author;
  std::string Subject;
  std::string Abstract;
  std::string CreationDate;
  std::string ModDate;
  std::string DocUsage;
  std::string Cover;
  varnel::Keywords Keywords;
  std::string Creator;
  std::string CreatorVersion;
  std::optional<varnel::CustomDatas> CustomDatas;

  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start);
  friend bool operator==(const DocInfo&, const DocInfo&) = default;
};

// One document of the package.
struct DocBody {
  varnel::DocInfo DocInfo;
  std::string DocRoot;  // location of the document's Document.xml, as written (not trimmed)
  std::optional<DocVersions> Versions;
  std::string Signatures;  // location of the signature list, as written
  // The DocBody had a "Versions" child, even an empty one: the document is
  // treated as versioned by root selection, the editor and the writer.
  bool versioned = false;

  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start);
  friend bool operator==(const DocBody&, const DocBody&) = default;
};

// The root of OFD.xml.
struct OFD {
  ElementName XMLName;   // the root as read
  std::string Version;   // attribute "Version", as written
  std::string DocType;   // attribute "DocType", as written
  std::vector<varnel::DocBody> DocBody;  // a document is addressed by its position here

  // Fails with "expected OFD root, got %s" when the root's local name (any
  // namespace) is not "OFD".
  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start);
  friend bool operator==(const OFD&, const OFD&) = default;
};

// Decodes a whole OFD.xml: the decoder in its strict default mode (UTF-8
// only, the five predefined entities only), the first element decoded as
// `OFD`, nothing after its end tag read. Errors are the decoder's or the
// records' own, unwrapped; the caller names the part.
platform::Result<OFD> decodeOFDXML(std::string_view data);

}  // namespace varnel
