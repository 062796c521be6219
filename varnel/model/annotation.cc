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

Error decodeAnnotationAttributes(const xml::StartElement& start, AnnotationAttributes* out) {
  out->ID.assign(firstAttr(start, "ID"));
  out->Type.assign(firstAttr(start, "Type"));
  out->Subtype.assign(firstAttr(start, "Subtype"));
  out->Creator.assign(firstAttr(start, "Creator"));
  out->LastModDate.assign(firstAttr(start, "LastModDate"));
  for (const xml::Attr& a : start.attr) {
    if (!a.name.space.empty()) continue;
    const std::string_view n = a.name.local;
    std::optional<bool>* opt = n == "Visible"    ? &out->Visible
                               : n == "Print"    ? &out->Print
                               : n == "ReadOnly" ? &out->ReadOnly
                                                 : nullptr;
    bool* flag = n == "NoZoom" ? &out->NoZoom : n == "NoRotate" ? &out->NoRotate : nullptr;
    if (opt == nullptr && flag == nullptr) continue;
    auto r = platform::text::ParseBool(platform::TrimSpace(a.value));
    if (!r.ok()) return r.err;
    if (opt != nullptr) *opt = r.value;
    if (flag != nullptr) *flag = r.value;
  }
  return {};
}

Error pageAnnotRootError(std::string_view local) { return platform::Errorf("expected PageAnnot root, got %s", local); }

}  // namespace varnel
