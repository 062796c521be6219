#include "varnel/model/page_area.h"

#include "varnel/model/element_decoding.h"

namespace varnel {

namespace xml = platform::xml;
using platform::Error;

Error PageArea::UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
  *this = {};
  return decodeOFDChildren(d, start, [this](xml::Decoder& dd, const xml::StartElement& c) -> Error {
    const std::string_view n = c.name.local;
    if (n == "PhysicalBox") return dd.DecodeElement(PhysicalBox, c);
    if (n == "ApplicationBox") return dd.DecodeElement(ApplicationBox, c);
    if (n == "ContentBox") return dd.DecodeElement(ContentBox, c);
    if (n == "BleedBox") return dd.DecodeElement(BleedBox, c);
    return {};
  });
}

}  // namespace varnel
