// The records of a resource part (root "Res"): colour spaces, fonts,
// multimedia, draw parameters and composite graphic units, each under an
// identifier. Repeated list elements accumulate into one list in document
// order; entries without an ID and duplicate IDs are kept as they are (the
// resource index decides what they mean).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/errors.h"
#include "internal/platform/xml/xml.h"
#include "varnel/model/element_decoding.h"

namespace varnel {

struct ColorSpace {
  std::string ID;
  std::string Type;  // GRAY, RGB or CMYK; compared case-insensitively by its users
  int64_t BitsPerComponent = 8;
  std::string Profile;  // location of an ICC profile, as written
  std::vector<std::string> Palette;  // the text of every "CV" of every "Palette"
  bool bitsSet = false;  // a non-blank BitsPerComponent was given

  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start);
  friend bool operator==(const ColorSpace&, const ColorSpace&) = default;
};

struct Font {
  std::string ID;
  std::string FontName;
  std::string FamilyName;
  std::string Charset = "unicode";  // "unicode" when absent or blank
  bool Italic = false;
  bool Bold = false;
  bool Serif = false;
  bool FixedWidth = false;
  std::string FontFile;  // location of the embedded font program

  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start);
  friend bool operator==(const Font&, const Font&) = default;
};

struct MultiMedia {
  std::string ID;
  std::string Type;  // Image, Audio or Video
  std::string Format;
  std::string MediaFile;

  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start);
  // Equal when the four fields are: the value equality of the media index.
  friend bool operator==(const MultiMedia&, const MultiMedia&) = default;
};

// The list containers: every child with the entry name appended, the list
// not cleared, so two containers of one kind accumulate.
struct ColorSpaces {
  std::vector<varnel::ColorSpace> ColorSpace;
  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start);
  friend bool operator==(const ColorSpaces&, const ColorSpaces&) = default;
};
struct Fonts {
  std::vector<varnel::Font> Font;
  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start);
  friend bool operator==(const Fonts&, const Fonts&) = default;
};
struct MultiMedias {
  std::vector<varnel::MultiMedia> MultiMedia;
  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start);
  friend bool operator==(const MultiMedias&, const MultiMedias&) = default;
};
// The draw-parameter and composite-unit lists. Their entries are page
// content, decoded by the page-content model, which sits above this library:
// the lists are generic over the entry type and the page-content layer
// names the instances (DrawParamsOf<DrawParam> ...).
template <class DrawParamT>
struct DrawParamsOf {
  std::vector<DrawParamT> DrawParam;
  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start) {
    return decodeOFDCollection(d, start, "DrawParam", DrawParam);
  }
  friend bool operator==(const DrawParamsOf&, const DrawParamsOf&) = default;
};
template <class CompositeUnitT>
struct CompositeGraphicUnitsOf {
  std::vector<CompositeUnitT> CompositeGraphicUnit;
  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start) {
    return decodeOFDCollection(d, start, "CompositeGraphicUnit", CompositeGraphicUnit);
  }
  friend bool operator==(const CompositeGraphicUnitsOf&, const CompositeGraphicUnitsOf&) = default;
};

// "expected Res element, got %s".
platform::Error resRootError(std::string_view local);

// The root of a resource part, over the page-content record types of its
// draw parameters and composite units (see DrawParamsOf).
template <class DrawParamT, class CompositeUnitT>
struct ResOf {
  ElementName XMLName;
  std::string BaseLoc;  // base folder of the files this part names, as written
  varnel::ColorSpaces ColorSpaces;
  varnel::Fonts Fonts;
  varnel::MultiMedias MultiMedias;
  DrawParamsOf<DrawParamT> DrawParams;
  CompositeGraphicUnitsOf<CompositeUnitT> CompositeGraphicUnits;

  // Fails with "expected Res element, got %s".
  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start) {
    if (start.name.local != "Res") return resRootError(start.name.local);
    *this = {};
    XMLName = ownedName(start.name);
    BaseLoc.assign(firstAttr(start, "BaseLoc"));
    return decodeOFDChildren(d, start, [this](platform::xml::Decoder& dd, const platform::xml::StartElement& c) {
      const std::string_view n = c.name.local;
      if (n == "ColorSpaces") return dd.DecodeElement(ColorSpaces, c);
      if (n == "Fonts") return dd.DecodeElement(Fonts, c);
      if (n == "MultiMedias") return dd.DecodeElement(MultiMedias, c);
      if (n == "DrawParams") return dd.DecodeElement(DrawParams, c);
      if (n == "CompositeGraphicUnits") return dd.DecodeElement(CompositeGraphicUnits, c);
      return platform::Error();
    });
  }
  friend bool operator==(const ResOf&, const ResOf&) = default;
};

// Copies of resource records for duplicating reader state (the copy
// operations of cloneResourceIndexPtr); each gives a new record that shares
// nothing with the source. The copies of draw parameters and composite units
// belong with those records, in the page-content model.
std::shared_ptr<ColorSpace> cloneColorSpacePtr(const ColorSpace& c);
std::shared_ptr<Font> cloneFontPtr(const Font& f);

}  // namespace varnel
