// The annotation index part and the page annotation parts.
//
// The index lists, page by page, the annotation files of a document; each
// page annotation file holds "Annot" elements with attributes, an optional
// remark, optional parameters and an optional appearance. The appearance is
// page content, decoded by the page-content model, which sits above this
// library: the annotation records are generic over it and the page-content
// layer names the instances (AnnotationOf<Appearance>, PageAnnotOf<Appearance>).
#pragma once

#include <optional>
#include <string>
#include <string_view>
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

// The attributes of an "Annot" element. Texts as written (first occurrence);
// flags trimmed and in the twelve boolean spellings, any other value, the
// empty one included, failing the part.
struct AnnotationAttributes {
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

  friend bool operator==(const AnnotationAttributes&, const AnnotationAttributes&) = default;
};

platform::Error decodeAnnotationAttributes(const platform::xml::StartElement& start, AnnotationAttributes* out);

template <class AppearanceT>
struct AnnotationOf : AnnotationAttributes {
  std::string Remark;
  std::optional<AnnotationParameters> Parameters;
  std::optional<AppearanceT> Appearance;

  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start) {
    *this = {};
    VARNEL_RETURN_IF_ERROR(decodeAnnotationAttributes(start, this));
    return decodeOFDChildren(d, start, [this](platform::xml::Decoder& dd, const platform::xml::StartElement& c) {
      const std::string_view n = c.name.local;
      if (n == "Remark") return dd.DecodeElement(Remark, c);
      if (n == "Parameters") {
        if (!Parameters) Parameters.emplace();
        return dd.DecodeElement(*Parameters, c);
      }
      if (n == "Appearance") {
        if (!Appearance) Appearance.emplace();
        return dd.DecodeElement(*Appearance, c);
      }
      return platform::Error();
    });
  }
  friend bool operator==(const AnnotationOf&, const AnnotationOf&) = default;
};

// "expected PageAnnot root, got %s".
platform::Error pageAnnotRootError(std::string_view local);

// A page annotation part.
template <class AppearanceT>
struct PageAnnotOf {
  ElementName XMLName;
  std::vector<AnnotationOf<AppearanceT>> Annot;

  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start) {
    if (start.name.local != "PageAnnot") return pageAnnotRootError(start.name.local);
    *this = {};
    XMLName = ownedName(start.name);
    return decodeOFDCollection(d, start, "Annot", Annot);
  }
  friend bool operator==(const PageAnnotOf&, const PageAnnotOf&) = default;
};

}  // namespace varnel
