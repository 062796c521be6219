#include "varnel/model/annotation.h"

#include "internal/platform/format.h"
#include "internal/platform/strings.h"
#include "internal/platform/text/strconv.h"

namespace varnel {

namespace xml = platform::xml;
using platform::Error;

Error AnnPage::UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
  *this = {};
  PageID.assign(firstAttr(start, "PageID"));
  return decodeOFDChildren(d, start, [this](xml::Decoder& dd, const xml::StartElement& c) -> Error {
    if (c.name.local == "FileLoc") return dd.DecodeElement(FileLoc, c);
    return {};
  });
}

Error Annotations::UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
  if (start.name.local != "Annotations") return platform::Errorf("expected Annotations root, got %s", start.name.local);
  *this = {};
  XMLName = ownedName(start.name);
  return decodeOFDCollection(d, start, "Page", Page);
}

Error AnnotationParameter::UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
  *this = {};
  Name.assign(firstAttr(start, "Name"));
  return d.ReadText(&Value);
}

Error AnnotationParameters::UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
  Parameter.clear();
  return decodeOFDCollection(d, start, "Parameter", Parameter);
}

Error Appearance::UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
  *this = {};
  Boundary.assign(firstAttr(start, "Boundary"));
  auto inner = d.InnerXML();
  if (!inner.ok()) return inner.error();
  content.assign(*inner);
  return {};
}

Error Annotation::UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
  *this = {};
  ID.assign(firstAttr(start, "ID"));
  Type.assign(firstAttr(start, "Type"));
  Subtype.assign(firstAttr(start, "Subtype"));
  Creator.assign(firstAttr(start, "Creator"));
  LastModDate.assign(firstAttr(start, "LastModDate"));
  for (const xml::Attr& a : start.attr) {
    if (!a.name.space.empty()) continue;
    const std::string_view n = a.name.local;
    std::optional<bool>* opt = n == "Visible" ? &Visible : n == "Print" ? &Print : n == "ReadOnly" ? &ReadOnly : nullptr;
    bool* flag = n == "NoZoom" ? &NoZoom : n == "NoRotate" ? &NoRotate : nullptr;
    if (opt == nullptr && flag == nullptr) continue;
    auto r = platform::text::ParseBool(platform::TrimSpace(a.value));
    if (!r.ok()) return r.err;
    if (opt != nullptr) *opt = r.value;
    if (flag != nullptr) *flag = r.value;
  }
  return decodeOFDChildren(d, start, [this](xml::Decoder& dd, const xml::StartElement& c) -> Error {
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
    return {};
  });
}

Error PageAnnot::UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
  if (start.name.local != "PageAnnot") return platform::Errorf("expected PageAnnot root, got %s", start.name.local);
  *this = {};
  XMLName = ownedName(start.name);
  return decodeOFDCollection(d, start, "Annot", Annot);
}

}  // namespace varnel
