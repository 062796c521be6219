#include "varnel/model/res.h"

#include "internal/platform/format.h"
#include "internal/platform/strings.h"
#include "internal/platform/text/strconv.h"

namespace varnel {

namespace xml = platform::xml;
using platform::Error;

Error ColorSpace::UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
  *this = {};
  ID.assign(firstAttr(start, "ID"));
  Type.assign(firstAttr(start, "Type"));
  Profile.assign(firstAttr(start, "Profile"));
  const std::string_view bits = platform::TrimSpace(firstAttr(start, "BitsPerComponent"));
  if (!bits.empty()) {
    auto r = platform::text::ParseInt(bits, 10, 64);
    if (!r.ok()) return r.err;
    BitsPerComponent = r.value;
    bitsSet = true;
  }
  return decodeOFDChildren(d, start, [this](xml::Decoder& dd, const xml::StartElement& c) -> Error {
    if (c.name.local == "Palette") return decodeOFDCollection(dd, c, "CV", Palette);
    return {};
  });
}

Error Font::UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
  *this = {};
  ID.assign(firstAttr(start, "ID"));
  FontName.assign(firstAttr(start, "FontName"));
  FamilyName.assign(firstAttr(start, "FamilyName"));
  const std::string_view charset = firstAttr(start, "Charset");
  if (!platform::TrimSpace(charset).empty()) Charset.assign(charset);
  for (const xml::Attr& a : start.attr) {
    if (!a.name.space.empty()) continue;
    const std::string_view n = a.name.local;
    bool* flag = n == "Bold" ? &Bold : n == "Serif" ? &Serif : n == "Italic" ? &Italic : n == "FixedWidth" ? &FixedWidth : nullptr;
    if (flag == nullptr) continue;
    const std::string_view v = platform::TrimSpace(a.value);
    if (v.empty()) continue;
    auto r = platform::text::ParseBool(v);
    if (!r.ok()) return r.err;
    *flag = r.value;
  }
  return decodeOFDChildren(d, start, [this](xml::Decoder& dd, const xml::StartElement& c) -> Error {
    if (c.name.local == "FontFile") return dd.DecodeElement(FontFile, c);
    return {};
  });
}

Error MultiMedia::UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
  *this = {};
  ID.assign(firstAttr(start, "ID"));
  Type.assign(firstAttr(start, "Type"));
  Format.assign(firstAttr(start, "Format"));
  return decodeOFDChildren(d, start, [this](xml::Decoder& dd, const xml::StartElement& c) -> Error {
    if (c.name.local == "MediaFile") return dd.DecodeElement(MediaFile, c);
    return {};
  });
}

Error ColorSpaces::UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
  return decodeOFDCollection(d, start, "ColorSpace", ColorSpace);
}
Error Fonts::UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
  return decodeOFDCollection(d, start, "Font", Font);
}
Error MultiMedias::UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
  return decodeOFDCollection(d, start, "MultiMedia", MultiMedia);
}
Error resRootError(std::string_view local) { return platform::Errorf("expected Res element, got %s", local); }

std::shared_ptr<ColorSpace> cloneColorSpacePtr(const ColorSpace& c) { return std::make_shared<ColorSpace>(c); }
std::shared_ptr<Font> cloneFontPtr(const Font& f) { return std::make_shared<Font>(f); }

}  // namespace varnel
