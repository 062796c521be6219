// The page content model: the in-memory form of everything OFD draws.
//
// A PageContent is one page or template part (its Content.xml): a header
// (area, templates, resource files, actions) and a list of layers. Drawing
// content also nests in three other places, all with the same container
// shape: the cell of a tiling pattern (PatternContent), the appearance of an
// annotation (Appearance) and the reusable vector unit of a resource file
// (CompositeGraphicUnit). Layers and page blocks are containers too.
//
// Every container keeps one ordered list `Objects` of all its objects in
// document order, those inside page blocks at any depth included, each with
// the chain of identifiers of the page blocks that enclose it. That list is
// the only place objects are stored. In the full form the container also
// keeps its tree of PageBlock records (whose ordered entries refer to the
// same object records); in the lean form (what the fast decoder builds when
// asked for less) the block identifiers survive in the chains only.
// Consumers that need every object use the walks at the end of this header,
// which serve both forms and records built in code.
//
// Texts of the format's own syntaxes (boxes, matrices, number lists, path
// data, identifiers) are kept as read; varnel/geometry parses them. Numbers
// the model needs as numbers are stored parsed. Lengths are millimetres.
//
// Records are filled once by decoding (page_decode.h, page_fast.h) or by
// code that builds content, and only read afterwards; decoded pages are
// shared read-only between threads (a consumer that wants to change an
// object copies it first).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/platform/errors.h"
#include "internal/platform/xml/xml.h"
#include "varnel/model/action.h"
#include "varnel/model/element_decoding.h"
#include "varnel/model/page_area.h"
#include "varnel/page/pooled_list.h"
#include "varnel/page/unit_values.h"

namespace varnel {

struct FillColor;
// Stroke colours have the same fields and decoding as fill colours.
using StrokeColor = FillColor;
struct Clips;
struct ImageBorder;
struct PageBlock;
struct parsedRes;  // a decoded resource part, attached by the package reader

// The chain of page-block identifiers that enclose an object, outermost
// first. Objects of one block may share one chain.
using PageBlockChain = PooledList<std::string>;

// ---- text ----

// One run of a text object: its characters (`Value`, backslash escapes not
// yet resolved; see text_code.h) and their positions (number lists kept as
// read).
struct TextCode {
  std::string X;
  std::string Y;
  std::string DeltaX;
  std::string DeltaY;
  std::string Index;  // glyph index list; when not empty the code is drawn from it
  std::string Value;

  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start);
  friend bool operator==(const TextCode&, const TextCode&) = default;
};

// Replaces CodeCount characters from character position CodePosition by
// GlyphCount explicit glyph indices of the object's font.
struct CGTransform {
  int64_t CodePosition = 0;
  int64_t CodeCount = 0;
  int64_t GlyphCount = 0;
  std::string Glyphs;  // white-space separated glyph indices

  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start);
  friend bool operator==(const CGTransform&, const CGTransform&) = default;
};

// ---- graphic objects ----
//
// The four object records share their common part, GraphicUnit: identity,
// placement, draw parameter, stroke fields, visibility, clips and actions.
// LineWidthSet and MiterLimitSet mark a value given as zero, DashPatternSet
// a DashPattern given empty: such a value overrides an inherited one where
// an absent attribute does not.

struct GraphicUnit {
  std::string ID;
  std::string Name;
  BoxAttr Boundary;
  MatrixAttr CTM;
  std::string DrawParam;
  double LineWidth = 0;
  LineJoinAttr Join;
  LineCapAttr Cap;
  std::optional<double> DashOffset;
  std::string DashPattern;
  double MiterLimit = 0;
  std::optional<int64_t> Alpha;
  std::optional<bool> Visible;
  Ref<varnel::Clips> Clips;
  std::vector<Action> Actions;
  bool LineWidthSet = false;
  bool MiterLimitSet = false;
  bool DashPatternSet = false;

  friend bool operator==(const GraphicUnit&, const GraphicUnit&) = default;
};

struct PathObject : GraphicUnit {
  std::optional<bool> Stroke;
  std::optional<bool> Fill;
  std::string Rule;  // "Even-Odd", anything else is non-zero winding
  Ref<varnel::StrokeColor> StrokeColor;
  Ref<varnel::FillColor> FillColor;
  std::string AbbreviatedData;

  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start);
  // `clipDepth` counts the Clips elements that enclose this object.
  platform::Error unmarshalXMLDepth(platform::xml::Decoder& d, const platform::xml::StartElement& start,
                                    int clipDepth);
  friend bool operator==(const PathObject&, const PathObject&) = default;
};

struct TextObject : GraphicUnit {
  std::string Font;
  double Size = 0;
  int64_t Weight = 0;
  bool Italic = false;
  double HScale = 0;
  int64_t ReadDirection = 0;
  int64_t CharDirection = 0;
  std::optional<bool> Fill;
  std::optional<bool> Stroke;
  Ref<varnel::StrokeColor> StrokeColor;
  Ref<varnel::FillColor> FillColor;
  PooledList<varnel::CGTransform> CGTransform;
  PooledList<varnel::TextCode> TextCode;
  bool WeightSet = false;  // the Weight attribute was given, whatever its value
  bool ItalicSet = false;  // the Italic attribute was given, whatever its value

  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start);
  platform::Error unmarshalXMLDepth(platform::xml::Decoder& d, const platform::xml::StartElement& start,
                                    int clipDepth);
  friend bool operator==(const TextObject&, const TextObject&) = default;
};

struct ImageObject : GraphicUnit {
  std::string ResourceID;
  std::string Substitution;
  std::string ImageMask;
  Ref<ImageBorder> Border;
  // An in-memory smoothing hint set and read by other parts; never decoded.
  std::optional<bool> interpolate;

  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start);
  friend bool operator==(const ImageObject&, const ImageObject&) = default;
};

struct CompositeObject : GraphicUnit {
  std::string ResourceID;  // the CompositeGraphicUnit drawn

  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start);
  friend bool operator==(const CompositeObject&, const CompositeObject&) = default;
};

// Which of the four object records an ordered entry refers to.
enum class ObjectKind : uint8_t { Text, Path, Image, Composite };

// The element name of a kind as it appears in a layer: "TextObject",
// "PathObject", "ImageObject" or "CompositeObject" (empty for a value
// outside the four).
constexpr std::string_view objectKindName(ObjectKind k) {
  switch (k) {
    case ObjectKind::Text: return "TextObject";
    case ObjectKind::Path: return "PathObject";
    case ObjectKind::Image: return "ImageObject";
    case ObjectKind::Composite: return "CompositeObject";
  }
  return {};
}

// One entry of an ordered object list. Exactly one reference is set, the one
// that matches Kind. All ordered entries for one object (in the container and
// in every enclosing block) refer to the same record.
struct GraphicObject {
  ObjectKind Kind = ObjectKind::Text;
  Ref<varnel::TextObject> TextObject;
  Ref<varnel::PathObject> PathObject;
  Ref<varnel::ImageObject> ImageObject;
  Ref<varnel::CompositeObject> CompositeObject;
  PageBlockChain pageBlocks;

  // The common part of the record the entry refers to, or null when none
  // is set.
  const GraphicUnit* unit() const;

  friend bool operator==(const GraphicObject&, const GraphicObject&) = default;
};

// The shape every object container shares: the ordered list, then the
// top-level page blocks.
struct GraphicContainer {
  std::vector<GraphicObject> Objects;
  std::vector<varnel::PageBlock> PageBlock;

  // The PageBlock list. On a PageBlock record the member's name is taken by
  // the class itself, so code that may hold a PageBlock reaches its
  // sub-blocks here.
  std::vector<varnel::PageBlock>& blocks() { return PageBlock; }
  const std::vector<varnel::PageBlock>& blocks() const { return PageBlock; }

  // The container walk: every object in walk order (see yieldContainerObjects).
  template <class Yield>
  bool objects(Yield&& yield) const;

  friend bool operator==(const GraphicContainer&, const GraphicContainer&) = default;
};

// A group of objects. Its Objects lists every object inside it at any depth;
// its PageBlock list holds its direct sub-blocks.
struct PageBlock : GraphicContainer {
  std::string ID;

  // Decodes a PageBlock that is the root of a decoding: the block is its
  // own container.
  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start);
  friend bool operator==(const PageBlock&, const PageBlock&) = default;
};

struct Layer : GraphicContainer {
  std::string ID;
  std::string Type;  // "Background", "Foreground", or anything else (drawn between them)
  std::string DrawParam;

  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start);
  friend bool operator==(const Layer&, const Layer&) = default;
};

// The cell of a tiling pattern.
struct PatternContent : GraphicContainer {
  std::string Thumbnail;

  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start);
  friend bool operator==(const PatternContent&, const PatternContent&) = default;
};

// The appearance of an annotation.
struct Appearance : GraphicContainer {
  std::string Boundary;

  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start);
  friend bool operator==(const Appearance&, const Appearance&) = default;
};

// A reusable vector unit of a resource file, drawn by composite objects.
struct CompositeGraphicUnit : GraphicContainer {
  std::string ID;
  double Width = 0;
  double Height = 0;
  std::string Thumbnail;
  std::string Substitution;
  // Width or Height was given with a non-empty value: a declared extent of 0
  // differs from none (renderers clip to a declared extent).
  bool extentSet = false;

  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start);
  friend bool operator==(const CompositeGraphicUnit&, const CompositeGraphicUnit&) = default;
};

// ---- clips ----

struct ClipArea {
  std::string DrawParam;
  std::string CTM;
  std::vector<PathObject> Path;
  std::vector<TextObject> Text;

  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start);
  platform::Error unmarshalXMLDepth(platform::xml::Decoder& d, const platform::xml::StartElement& start,
                                    int clipDepth);
  friend bool operator==(const ClipArea&, const ClipArea&) = default;
};

struct Clip {
  std::vector<ClipArea> Area;

  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start);
  platform::Error unmarshalXMLDepth(platform::xml::Decoder& d, const platform::xml::StartElement& start,
                                    int clipDepth);
  friend bool operator==(const Clip&, const Clip&) = default;
};

struct Clips {
  std::optional<bool> TransFlag;  // whether the object's CTM applies to the clip areas too
  std::vector<varnel::Clip> Clip;

  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start);
  platform::Error unmarshalXMLDepth(platform::xml::Decoder& d, const platform::xml::StartElement& start,
                                    int clipDepth);
  friend bool operator==(const Clips&, const Clips&) = default;
};

// ---- colours, patterns, shadings ----

struct ShdColor {
  std::string Value;
  std::optional<int64_t> Index;
  std::string ColorSpace;
  std::optional<int64_t> Alpha;

  // Fills Value, ColorSpace, Alpha and Index from the start element's
  // unprefixed attributes; the record holds nothing else afterwards.
  platform::Error decodeAttributes(const platform::xml::StartElement& start);
  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start);
  friend bool operator==(const ShdColor&, const ShdColor&) = default;
};

struct ShdSegment {
  double Position = 0;
  ShdColor Color;
  // No Position was given (or an empty one): consumers spread such stops
  // between their neighbours instead of putting them at 0.
  bool positionMissing = false;

  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start);
  friend bool operator==(const ShdSegment&, const ShdSegment&) = default;
};

struct AxialShd {
  std::string MapType;
  double MapUnit = 0;
  std::string Extend;
  std::string StartPoint;
  std::string EndPoint;
  std::vector<ShdSegment> Segment;

  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start);
  friend bool operator==(const AxialShd&, const AxialShd&) = default;
};

struct RadialShd {
  std::string MapType;
  double MapUnit = 0;
  double Eccentricity = 0;
  double Angle = 0;
  std::string Extend;
  std::string StartPoint;
  double StartRadius = 0;
  std::string EndPoint;
  double EndRadius = 0;
  std::vector<ShdSegment> Segment;

  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start);
  friend bool operator==(const RadialShd&, const RadialShd&) = default;
};

// One vertex of a Gouraud mesh.
struct ShdPoint {
  double X = 0;
  double Y = 0;
  int64_t EdgeFlag = 0;
  std::optional<ShdColor> Color;

  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start);
  friend bool operator==(const ShdPoint&, const ShdPoint&) = default;
};

struct GouraudShd {
  int64_t Extend = 0;
  std::vector<ShdPoint> Point;
  std::optional<ShdColor> BackColor;

  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start);
  friend bool operator==(const GouraudShd&, const GouraudShd&) = default;
};

struct LaGouraudShd {
  int64_t Extend = 0;
  int64_t VerticesPerRow = 0;
  std::vector<ShdPoint> Point;
  std::optional<ShdColor> BackColor;

  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start);
  friend bool operator==(const LaGouraudShd&, const LaGouraudShd&) = default;
};

struct Pattern {
  double Width = 0;
  double Height = 0;
  double XStep = 0;
  double YStep = 0;
  std::string ReflectMethod;
  std::string RelativeTo;
  std::string CTM;
  PatternContent CellContent;

  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start);
  friend bool operator==(const Pattern&, const Pattern&) = default;
};

// A colour element (FillColor, StrokeColor, BorderColor): a plain colour
// and, instead or besides, paints. Several paints may be present at once;
// decoding does not choose.
struct FillColor {
  std::string Value;
  std::optional<int64_t> Index;
  std::string ColorSpace;
  std::optional<int64_t> Alpha;
  std::optional<varnel::Pattern> Pattern;
  std::optional<varnel::AxialShd> AxialShd;
  std::optional<varnel::RadialShd> RadialShd;
  std::optional<varnel::GouraudShd> GouraudShd;
  std::optional<varnel::LaGouraudShd> LaGouraudShd;
  // The element held a child of another kind: without Value or Index such a
  // colour has no plain colour at all rather than a default one.
  bool unsupported = false;

  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start);
  friend bool operator==(const FillColor&, const FillColor&) = default;
};

struct ImageBorder {
  std::optional<double> LineWidth;
  double HorizonalCornerRadius = 0;  // the format spells it so
  double VerticalCornerRadius = 0;
  double DashOffset = 0;
  std::string DashPattern;
  Ref<varnel::StrokeColor> BorderColor;

  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start);
  friend bool operator==(const ImageBorder&, const ImageBorder&) = default;
};

// A draw-parameter resource; Relative names the parent it inherits from.
struct DrawParam {
  std::string ID;
  std::string Relative;
  double LineWidth = 0;
  LineJoinAttr Join;
  LineCapAttr Cap;
  std::optional<double> DashOffset;
  std::string DashPattern;
  double MiterLimit = 0;
  Ref<varnel::FillColor> FillColor;
  Ref<varnel::StrokeColor> StrokeColor;
  bool LineWidthSet = false;
  bool MiterLimitSet = false;
  bool DashPatternSet = false;

  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start);
  friend bool operator==(const DrawParam&, const DrawParam&) = default;
};

// ---- the page ----

struct Template {
  std::string TemplateID;
  std::string ZOrder;  // "Background" or "Foreground" in practice

  friend bool operator==(const Template&, const Template&) = default;
};

struct Content {
  std::vector<varnel::Layer> Layer;

  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start);
  friend bool operator==(const Content&, const Content&) = default;
};

struct PageContent {
  ElementName XMLName;  // the root as read
  std::string ID;       // set by the package reader from the page list, never read from the part
  PageArea Area;
  std::vector<varnel::Template> Template;
  std::vector<std::string> PageRes;  // package paths of the page's resource files
  varnel::Content Content;
  std::vector<Action> Actions;
  // The page's resource files, attached by the package reader.
  std::vector<std::shared_ptr<parsedRes>> pageResources;

  // Fails with "expected Page root, got %s" unless the root's local name is
  // "Page" (any namespace).
  platform::Error UnmarshalXML(platform::xml::Decoder& d, const platform::xml::StartElement& start);
  friend bool operator==(const PageContent&, const PageContent&) = default;
};

// ---- walks ----

// The object of a kind as the ordered entry that stands for it. A record
// passed as an lvalue is borrowed: the entry is valid only while the record
// lives (for handing an object to code that reads it). A record passed as an
// rvalue is moved into a new record the entry owns (for filling Objects).
GraphicObject graphicObjectOf(const TextObject& o, PageBlockChain chain = {});
GraphicObject graphicObjectOf(const PathObject& o, PageBlockChain chain = {});
GraphicObject graphicObjectOf(const ImageObject& o, PageBlockChain chain = {});
GraphicObject graphicObjectOf(const CompositeObject& o, PageBlockChain chain = {});
GraphicObject graphicObjectOf(TextObject&& o, PageBlockChain chain = {});
GraphicObject graphicObjectOf(PathObject&& o, PageBlockChain chain = {});
GraphicObject graphicObjectOf(ImageObject&& o, PageBlockChain chain = {});
GraphicObject graphicObjectOf(CompositeObject&& o, PageBlockChain chain = {});

// Walks one page block: hands every object of the block to
// yield(const GraphicObject&) -> bool, which returns false to stop. `parents`
// are the identifiers of the blocks that enclose the block (empty for a
// top-level block). A filled Objects list is handed out in order, entries
// without a chain getting the block's chain (parents plus the block's ID);
// a block with an empty list has its sub-blocks walked the same way, in
// order. Returns false when yield stopped the walk. References are to the
// stored records; the entries are copies, so a chain filled in here is not
// stored back.
template <class Yield>
bool yieldPageBlockObjects(const PageBlockChain& parents, Yield&& yield, const PageBlock& block) {
  PageBlockChain chain;
  chain.reserve(parents.size() + 1);
  for (const std::string& p : parents) chain.push_back(p);
  chain.push_back(block.ID);
  if (!block.Objects.empty()) {
    for (const GraphicObject& e : block.Objects) {
      if (e.pageBlocks.empty()) {
        GraphicObject copy = e;
        copy.pageBlocks = chain;
        const GraphicObject& entry = copy;
        if (!yield(entry)) return false;
      } else if (!yield(e)) {
        return false;
      }
    }
    return true;
  }
  for (const PageBlock& sub : block.blocks()) {
    if (!yieldPageBlockObjects(chain, yield, sub)) return false;
  }
  return true;
}

// The container walk, one rule for layers, pattern cells, appearances and
// vector units: the ordered list as stored when it is filled; otherwise
// every top-level block through yieldPageBlockObjects. Returns false when
// yield stopped the walk.
template <class Yield>
bool yieldContainerObjects(const GraphicContainer& c, Yield&& yield) {
  if (!c.Objects.empty()) {
    for (const GraphicObject& e : c.Objects) {
      if (!yield(e)) return false;
    }
    return true;
  }
  for (const PageBlock& b : c.blocks()) {
    if (!yieldPageBlockObjects(PageBlockChain{}, yield, b)) return false;
  }
  return true;
}

template <class Yield>
bool GraphicContainer::objects(Yield&& yield) const {
  return yieldContainerObjects(*this, std::forward<Yield>(yield));
}

// Deep copies of a draw parameter and of a vector unit (for readers copied
// to another thread): every sub-record is copied, and the copy keeps the
// sharing of the original (the ordered entries of one object in a container
// and its blocks refer to one new record), but shares nothing with the
// source.
std::shared_ptr<DrawParam> cloneDrawParamPtr(const DrawParam& p);
std::shared_ptr<CompositeGraphicUnit> cloneCompositeUnitPtr(const CompositeGraphicUnit& u);

}  // namespace varnel
