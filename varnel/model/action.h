// Actions and destinations as they are read from OFD parts: what happens on
// an event (show a destination, open a URI or an attachment, play a sound or
// a movie), optionally confined to a region. Action lists are carried by the
// document, by outline entries, by pages and by page objects; all of them
// are read with decodeOFDActions.
//
// Reading keeps texts as written and does not enforce destination types or
// their rules; writing a destination does (Dest::attributes).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/platform/errors.h"
#include "internal/platform/result.h"
#include "internal/platform/xml/encoder.h"
#include "internal/platform/xml/xml.h"
#include "varnel/model/element_decoding.h"

namespace varnel {

// A destination: a page and how it is shown. Coordinates are millimetres in
// the page's space and may come as attributes or as child elements; a child
// replaces the attribute of the same name.
struct Dest {
  std::string Type;    // "XYZ", "Fit", "FitH", "FitV" or "FitR"; not checked when read
  std::string PageID;
  std::optional<double> Left;
  std::optional<double> Right;
  std::optional<double> Top;
  std::optional<double> Bottom;
  std::optional<double> Zoom;

  // Attributes are parsed exactly as written (no trimming); one that does not
  // parse or is not finite fails with "invalid destination %s" (the attribute
  // name). Child values are trimmed numbers (an empty child gives 0); a
  // coordinate that ends up not finite fails with
  // "invalid destination coordinate".
  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start);

  // The validated attribute list in its canonical order (Type, PageID, then
  // the coordinates the type uses), numbers in their shortest plain decimal
  // form. Fails with "missing destination page", "invalid destination type
  // %q", "invalid destination %s", "invalid destination Zoom", "destination
  // zoom must be zero or between 0.1 and 64", "invalid destination Right",
  // "invalid destination Bottom" or "empty destination rectangle".
  platform::Result<std::vector<XMLAttr>> attributes() const;

  // Writes the destination as an empty element carrying attributes() in
  // place of the given start element's attributes; nothing is written when
  // they fail.
  platform::Error MarshalXML(platform::xml::Encoder& e, const platform::xml::StartElement& start) const;

  // An independent copy: type, page and every present coordinate.
  Dest effective() const { return *this; }

  friend bool operator==(const Dest&, const Dest&) = default;
};

// The coordinate writer of Dest: an absent number adds nothing; a number that
// is not finite fails with "invalid destination %s"; any other is appended
// as an unprefixed attribute in its shortest plain decimal form.
platform::Error appendDestCoordinate(std::vector<XMLAttr>* attrs, std::string_view name,
                                     const std::optional<double>& value);

// A reference to a bookmark of the document by name.
struct GotoBookmark {
  std::string Name;

  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start);
  friend bool operator==(const GotoBookmark&, const GotoBookmark&) = default;
};

struct Goto {
  std::optional<varnel::Dest> Dest;
  std::optional<GotoBookmark> Bookmark;

  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start);
  friend bool operator==(const Goto&, const Goto&) = default;
};

// The records below are bound attribute by attribute: a repeated element
// decoded into the same record replaces only the attributes it carries.
// Flags and numbers follow Go's field binding (empty gives false or 0,
// otherwise trimmed and parsed).
struct URI {
  std::string URI;     // the target
  std::string Base;    // base against which a relative target is resolved
  std::string Target;  // window or frame name

  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start);
  friend bool operator==(const varnel::URI&, const varnel::URI&) = default;
};

struct GotoA {
  std::string AttachID;
  std::optional<bool> NewWindow;

  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start);
  friend bool operator==(const GotoA&, const GotoA&) = default;
};

struct Sound {
  std::string ResourceID;
  std::optional<int64_t> Volume;
  bool Repeat = false;
  bool Synchronous = false;

  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start);
  friend bool operator==(const Sound&, const Sound&) = default;
};

struct Movie {
  std::string ResourceID;
  std::string Operator = "Play";  // "Play" when the attribute is absent; an empty attribute stays empty

  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start);
  friend bool operator==(const Movie&, const Movie&) = default;
};

// One drawing command of a region area, its attributes kept as written.
struct RegionCommand {
  std::string Type;  // the element's local name: Move, Line, QuadraticBezier, CubicBezier, Arc or Close
  std::string Point1;
  std::string Point2;
  std::string Point3;
  std::string EllipseSize;
  std::string RotationAngle;
  std::string LargeArc;
  std::string SweepDirection;
  std::string EndPoint;

  friend bool operator==(const RegionCommand&, const RegionCommand&) = default;
};

struct RegionArea {
  std::string Start;
  std::vector<RegionCommand> Command;  // in document order

  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start);
  friend bool operator==(const RegionArea&, const RegionArea&) = default;
};

struct Region {
  std::vector<RegionArea> Area;

  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start);
  friend bool operator==(const Region&, const Region&) = default;
};

// One action. Several kinds may be set at once; nothing here checks that
// only one is.
struct Action {
  std::string Event;  // first unprefixed "Event" attribute; not validated
  std::optional<varnel::Region> Region;
  std::optional<varnel::Goto> Goto;
  std::optional<varnel::URI> URI;
  std::optional<varnel::GotoA> GotoA;
  std::optional<varnel::Sound> Sound;
  std::optional<varnel::Movie> Movie;

  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start);
  friend bool operator==(const Action&, const Action&) = default;
};

// Bookmark name (case and white space significant) to destination, built by
// the caller from the document's bookmark list.
using bookmarkDests = std::unordered_map<std::string, Dest>;

// The destination of a Goto: its own Dest, else the destination of its
// bookmark in `bookmarks`, else none. Always a copy.
std::optional<Dest> gotoDest(const Goto& g, const bookmarkDests& bookmarks);

// The target of a URI action: URI unchanged when Base is empty or either
// does not parse as a URI reference, else URI resolved against Base by the
// reference resolution of RFC 3986 (section 5.2) and printed back. Target
// plays no part.
std::string resolveActionURI(const URI& u);

// Writes an action list in its XML form: nothing for an empty list, else an
// "Actions" element in namespace `ns` holding one "Action" per entry. Fails
// with "invalid region command type: %q" for a command outside the six
// kinds and with the destination's errors (Dest::attributes); nothing is
// written for a list that fails.
platform::Error writeOFDActions(platform::xml::Encoder& e, std::string_view ns, const std::vector<Action>& list);

// The children of an "Actions" element: every "Action" child decoded into a
// new Action appended to `list` (not cleared first, so several Actions
// containers accumulate); other children are skipped; the first error ends
// the walk.
platform::Error decodeOFDActions(platform::xml::Decoder& d, const platform::xml::StartElement& start,
                                 std::vector<Action>& list);

}  // namespace varnel
