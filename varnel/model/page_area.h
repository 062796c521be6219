// The page area: the boxes of a page, given as document default in
// Document.xml's CommonData and per page in page parts. Every box is the
// element text of its child as written; the box syntax is parsed where a box
// is used.
#pragma once

#include <string>

#include "internal/platform/errors.h"
#include "internal/platform/xml/xml.h"

namespace varnel {

// The last occurrence of each box child counts.
struct PageArea {
  std::string PhysicalBox;
  std::string ApplicationBox;
  std::string ContentBox;
  std::string BleedBox;

  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start);
  friend bool operator==(const PageArea&, const PageArea&) = default;
};

}  // namespace varnel
