// The annotation index part and the page annotation parts.
//
// The index lists, page by page, the annotation files of a document; each
// page annotation file holds "Annot" elements with attributes, an optional
// remark, optional parameters and an optional appearance.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "internal/platform/errors.h"
#include "internal/platform/xml/xml.h"
#include "varnel/model/element_decoding.h"

namespace varnel {

// One entry of the annotation index.
struct AnnPage {
  std::string PageID;
  std::string FileLoc;  // location of the page annotation file, untrimmed

  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start);
  friend bool operator==(const AnnPage&, const AnnPage&) = default;
};

// The annotation index part.
struct Annotations {
  ElementName XMLName;
  std::vector<AnnPage> Page;

  // Fails with "expected Annotations root, got %s".
  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start);
  friend bool operator==(const Annotations&, const Annotations&) = default;
};

struct AnnotationParameter {
  std::string Name;
  std::string Value;  // element text

  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start);
  friend bool operator==(const AnnotationParameter&, const AnnotationParameter&) = default;
};

struct AnnotationParameters {
  std::vector<AnnotationParameter> Parameter;

  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start);
  friend bool operator==(const AnnotationParameters&, const AnnotationParameters&) = default;
};

// The appearance of an annotation. Its objects are page content; until the
// page-content model decodes them this record keeps the Boundary box text
// and the markup of the content as written.
struct Appearance {
  std::string Boundary;
  std::string content;  // inner markup, verbatim

  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start);
  friend bool operator==(const Appearance&, const Appearance&) = default;
};

struct Annotation {
  std::string ID;
  std::string Type;
  std::string Subtype;
  std::string Creator;
  std::string LastModDate;
  std::optional<bool> Visible;  // unset: the consumer's default (visible)
  std::optional<bool> Print;
  bool NoZoom = false;
  bool NoRotate = false;
  std::optional<bool> ReadOnly;
  std::string Remark;
  std::optional<AnnotationParameters> Parameters;
  std::optional<varnel::Appearance> Appearance;

  // Flag attributes are trimmed and must be one of the twelve boolean
  // spellings; any other value, the empty one included, fails.
  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start);
  friend bool operator==(const Annotation&, const Annotation&) = default;
};

// A page annotation part.
struct PageAnnot {
  ElementName XMLName;
  std::vector<Annotation> Annot;

  // Fails with "expected PageAnnot root, got %s".
  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start);
  friend bool operator==(const PageAnnot&, const PageAnnot&) = default;
};

}  // namespace varnel
