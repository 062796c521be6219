// The records of Document.xml: common data, the page list, the outline, the
// permissions, document-level actions, viewer preferences, bookmarks and the
// locations of the annotation, attachment, custom-tag and extension lists.
//
// Values are kept as written unless a field is a number or a flag; numbers
// and flags are trimmed and parsed, and one that does not parse fails the
// whole part. Boxes, dates and identifiers stay text: their users parse
// them. Outline entries nest; the decoding bounds their depth at
// kMaxOutlineDepth ("outline nesting depth exceeds limit %d") so that a
// hostile part cannot exhaust the stack.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/platform/errors.h"
#include "internal/platform/xml/encoder.h"
#include "internal/platform/xml/xml.h"
#include "varnel/model/action.h"
#include "varnel/model/document_lists.h"
#include "varnel/model/element_decoding.h"
#include "varnel/model/page_area.h"

namespace varnel {

// Deepest outline nesting decoded; real outlines stay far below it.
inline constexpr int kMaxOutlineDepth = 256;

// A template page; attributes as written, the last occurrence of each.
struct TemplatePage {
  std::string ID;
  std::string Name;
  std::string BaseLoc;
  std::string ZOrder;

  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start);
  friend bool operator==(const TemplatePage&, const TemplatePage&) = default;
};

struct CommonData {
  uint64_t MaxUnitID = 0;
  varnel::PageArea PageArea;
  std::vector<std::string> PublicRes;    // locations of public resource files
  std::vector<std::string> DocumentRes;  // locations of document resource files
  std::vector<varnel::TemplatePage> TemplatePage;
  uint64_t DefaultCS = 0;  // default colour space identifier; 0 means none

  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start);
  friend bool operator==(const CommonData&, const CommonData&) = default;
};

// One entry of the page list; ID and BaseLoc are the last occurrences of
// their attributes, as written.
struct Page {
  std::string ID;
  std::string BaseLoc;

  friend bool operator==(const Page&, const Page&) = default;
};

struct Pages {
  std::vector<varnel::Page> Page;

  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start);
  friend bool operator==(const Pages&, const Pages&) = default;
};

struct OutlineElem {
  std::string Title;     // first "Title" attribute, as written
  int64_t Count = 0;     // "Count", trimmed, a signed decimal
  bool Expanded = true;  // "Expanded", trimmed; present but empty gives false
  std::vector<Action> Actions;
  std::vector<varnel::OutlineElem> OutlineElem;  // sub-entries

  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start) {
    return decode(d, start, 1);
  }
  // Decodes an entry at the given nesting level (1 for a direct child of
  // Outlines).
  platform::Error decode(platform::xml::Decoder& d, const platform::xml::StartElement& start, int level);
  friend bool operator==(const varnel::OutlineElem&, const varnel::OutlineElem&) = default;
};

struct Outlines {
  std::vector<varnel::OutlineElem> OutlineElem;

  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start);
  friend bool operator==(const Outlines&, const Outlines&) = default;
};

struct Bookmark {
  std::string Name;  // first "Name" attribute, as written
  varnel::Dest Dest;

  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start);
  friend bool operator==(const Bookmark&, const Bookmark&) = default;
};

struct Bookmarks {
  std::vector<varnel::Bookmark> Bookmark;

  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start);
  friend bool operator==(const Bookmarks&, const Bookmarks&) = default;
};

struct ValidPeriod {
  std::string StartDate;  // trimmed, not parsed
  std::string EndDate;

  friend bool operator==(const ValidPeriod&, const ValidPeriod&) = default;
};

struct Permissions {
  bool Edit = true;
  bool Annot = true;
  bool Export = true;
  bool Signature = true;
  bool Watermark = true;
  bool PrintScreen = true;
  bool Print = true;    // "Printable" of the "Print" child
  int64_t Copies = -1;  // "Copies" of the "Print" child; -1 means no limit
  std::optional<varnel::ValidPeriod> ValidPeriod;

  // Restores the defaults, then reads the children.
  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start);
  // The six flags as "true"/"false" children, an empty "Print" with
  // Printable and Copies, and ValidPeriod when present; the element is named
  // "Permissions" (in the given namespace) when the given local name is empty.
  platform::Error MarshalXML(platform::xml::Encoder& e, const platform::xml::StartElement& start) const;
  friend bool operator==(const Permissions&, const Permissions&) = default;
};

struct VPreferences {
  std::string PageMode = "None";
  std::string PageLayout = "OneColumn";
  std::string TabDisplay = "DocTitle";
  std::optional<bool> HideToolbar = false;
  std::optional<bool> HideMenubar = false;
  std::optional<bool> HideWindowUI = false;
  // ZoomMode and Zoom exclude each other: the later child wins and clears the
  // other; with neither, ZoomMode is "Default".
  std::string ZoomMode;
  std::optional<double> Zoom;

  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start);
  friend bool operator==(const VPreferences&, const VPreferences&) = default;
};

// The root of Document.xml.
struct Document {
  ElementName XMLName;
  varnel::CommonData CommonData;
  varnel::Pages Pages;
  varnel::Outlines Outlines;
  varnel::Permissions Permissions;
  std::vector<Action> Actions;  // several "Actions" children add to one list
  std::optional<varnel::VPreferences> VPreferences;
  varnel::Bookmarks Bookmarks;
  std::string Annotations;  // location of the annotation index, as written
  // Location of the signature list: not read from Document.xml; the reader
  // sets it from the document's entry in OFD.xml.
  std::string Signatures;
  varnel::Attachments Attachments;
  varnel::CustomTags CustomTags;
  varnel::Extensions Extensions;
  bool hasPermissions = false;  // a "Permissions" child was present

  // Fails with "expected Document root, got %s" when the root's local name
  // (any namespace) is not "Document".
  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start);
  friend bool operator==(const Document&, const Document&) = default;
};

}  // namespace varnel
