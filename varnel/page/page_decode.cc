#include "varnel/page/page_decode.h"

#include <algorithm>
#include <span>

#include "internal/platform/format.h"
#include "internal/platform/io.h"
#include "internal/platform/strings.h"
#include "internal/platform/text/strconv.h"
#include "varnel/page/page_internal.h"
#include "varnel/page/text_code.h"
#include "varnel/page/unit_attrs.h"

namespace varnel {

namespace xml = platform::xml;
using platform::Error;

// ---- conversions ----

platform::Result<double> parseXMLFloat(std::string_view v) {
  return platform::text::ParseFloat(platform::TrimSpace(v), 64);
}

platform::Result<int64_t> parseXMLInt(std::string_view v) {
  return platform::text::ParseInt(platform::TrimSpace(v), 10, 64);
}

platform::Result<bool> parseXMLBool(std::string_view v) { return platform::text::ParseBool(platform::TrimSpace(v)); }

platform::Result<std::string> decodeXMLCharData(xml::Decoder& d, const xml::StartElement&) {
  std::string s;
  VARNEL_RETURN_IF_ERROR(d.ReadText(&s));
  return s;
}

namespace {

// Calls fn(local name, value) for every attribute without a namespace, in
// document order.
template <class Fn>
Error forEachAttr(const xml::StartElement& s, Fn&& fn) {
  for (const xml::Attr& a : s.attr) {
    if (!a.name.space.empty()) continue;
    VARNEL_RETURN_IF_ERROR(fn(a.name.local, a.value));
  }
  return {};
}

// The last unprefixed attribute of this name, or the empty text.
std::string_view lastAttr(const xml::StartElement& s, std::string_view local) {
  const xml::Attr* a = s.FindLast(local);
  return a != nullptr ? a->value : std::string_view();
}

bool isBlank(std::string_view v) { return platform::TrimSpace(v).empty(); }

Error strictFloat(std::string_view v, double* out) {
  VARNEL_ASSIGN_OR_RETURN(*out, parseXMLFloat(v));
  return {};
}
template <class T>
Error strictOptional(platform::Result<T> r, std::optional<T>* out) {
  if (!r.ok()) return r.error();
  *out = *r;
  return {};
}

// Leaves *out unchanged for a blank value.
Error lenientFloat(std::string_view v, double* out, bool* converted = nullptr) {
  if (isBlank(v)) return {};
  VARNEL_ASSIGN_OR_RETURN(*out, parseXMLFloat(v));
  if (converted != nullptr) *converted = true;
  return {};
}

PageBlockChain freshChain(const std::vector<std::string>& chain) {
  PageBlockChain c;
  if (chain.empty()) return c;
  c.reserve(chain.size());
  for (const std::string& s : chain) c.push_back(s);
  return c;
}

// The container child handler shared by layers, appearances and pattern
// cells: graphic objects and page blocks; anything else is skipped.
Error decodeObject(xml::Decoder& d, const xml::StartElement& child, objectContext& ctx) {
  VARNEL_ASSIGN_OR_RETURN(bool handled, decodeGraphicObject(d, child, ctx));
  if (handled) return {};
  if (child.name.local == "PageBlock") return decodePageBlock(d, child, ctx);
  return {};
}

Error decodeContainer(xml::Decoder& d, const xml::StartElement& start, GraphicContainer& c) {
  objectContext ctx = objectContext::of(c);
  return decodeOFDChildren(d, start, [&](xml::Decoder& dd, const xml::StartElement& child) {
    return decodeObject(dd, child, ctx);
  });
}

// Converts as the general decoder does: texts as given, numbers strictly;
// keeps the reason of a failed conversion.
struct generalConv {
  Error err;

  bool text(std::string_view v, std::string* out) {
    out->assign(v);
    return true;
  }
  bool sharedText(std::string_view v, std::string* out) { return text(v, out); }
  bool matrix(std::string_view v, MatrixAttr* out) {
    out->set(std::string(v));
    return true;
  }
  bool box(std::string_view v, BoxAttr* out) {
    out->set(std::string(v));
    return true;
  }
  bool real(std::string_view v, double* out) { return take(parseXMLFloat(v), out); }
  bool integer(std::string_view v, int64_t* out) { return take(parseXMLInt(v), out); }
  bool boolean(std::string_view v, bool* out) { return take(parseXMLBool(v), out); }
  bool blank(std::string_view v) const { return isBlank(v); }

  template <class T>
  bool take(platform::Result<T> r, T* out) {
    if (!r.ok()) {
      err = r.error();
      return false;
    }
    *out = *r;
    return true;
  }
};

// Reads the attributes of an object of any kind (unit_attrs.h); fails on
// the first value that does not convert.
template <class Object>
Error decodeObjectAttrs(Object& o, const xml::StartElement& start) {
  return forEachAttr(start, [&](std::string_view name, std::string_view v) -> Error {
    generalConv conv;
    bool ok = true;
    decodeObjectAttr(o, name, v, conv, {}, &ok);
    if (!ok) return std::move(conv.err);
    return {};
  });
}

Error decodeClipsChild(xml::Decoder& d, const xml::StartElement& child, int depth, Ref<Clips>* out) {
  Ref<Clips> c = makeRef<Clips>();
  VARNEL_RETURN_IF_ERROR(c->unmarshalXMLDepth(d, child, depth));
  *out = std::move(c);
  return {};
}

template <class Color>
Error decodeColorChild(xml::Decoder& d, const xml::StartElement& child, Ref<Color>* out) {
  Ref<Color> c = makeRef<Color>();
  VARNEL_RETURN_IF_ERROR(c->UnmarshalXML(d, child));
  *out = std::move(c);
  return {};
}

}  // namespace

objectContext objectContext::of(GraphicContainer& c) {
  objectContext ctx;
  ctx.objects = &c.Objects;
  ctx.blocks = &c.blocks();
  return ctx;
}

// ---- containers ----

platform::Result<bool> decodeGraphicObject(xml::Decoder& d, const xml::StartElement& child, objectContext& ctx) {
  const std::string_view local = child.name.local;
  GraphicObject g;
  if (local == "TextObject") {
    auto o = makeRef<TextObject>();
    VARNEL_RETURN_IF_ERROR(o->unmarshalXMLDepth(d, child, 0));
    g.Kind = ObjectKind::Text;
    g.TextObject = std::move(o);
  } else if (local == "PathObject") {
    auto o = makeRef<PathObject>();
    VARNEL_RETURN_IF_ERROR(o->unmarshalXMLDepth(d, child, 0));
    g.Kind = ObjectKind::Path;
    g.PathObject = std::move(o);
  } else if (local == "ImageObject") {
    auto o = makeRef<ImageObject>();
    VARNEL_RETURN_IF_ERROR(o->UnmarshalXML(d, child));
    g.Kind = ObjectKind::Image;
    g.ImageObject = std::move(o);
  } else if (local == "CompositeObject") {
    auto o = makeRef<CompositeObject>();
    VARNEL_RETURN_IF_ERROR(o->UnmarshalXML(d, child));
    g.Kind = ObjectKind::Composite;
    g.CompositeObject = std::move(o);
  } else {
    return false;
  }
  g.pageBlocks = freshChain(ctx.chain);
  ctx.objects->push_back(std::move(g));
  return true;
}

Error decodePageBlock(xml::Decoder& d, const xml::StartElement& child, objectContext& ctx) {
  if (ctx.chain.size() >= static_cast<size_t>(kMaxPageBlockDepth)) {
    return platform::Errorf("page block nesting depth exceeds limit %d", kMaxPageBlockDepth);
  }
  PageBlock block;
  block.ID.assign(firstAttr(child, "ID"));
  objectContext sub = ctx;
  sub.blocks = &block.blocks();
  sub.chain.push_back(block.ID);
  VARNEL_RETURN_IF_ERROR(decodeOFDChildren(d, child, [&](xml::Decoder& dd, const xml::StartElement& c) -> Error {
    const size_t before = ctx.objects->size();
    VARNEL_ASSIGN_OR_RETURN(bool handled, decodeGraphicObject(dd, c, sub));
    if (handled) {
      block.Objects.push_back(ctx.objects->back());
      return {};
    }
    if (c.name.local != "PageBlock") return {};
    VARNEL_RETURN_IF_ERROR(decodePageBlock(dd, c, sub));
    for (size_t i = before; i < ctx.objects->size(); ++i) block.Objects.push_back((*ctx.objects)[i]);
    return {};
  }));
  ctx.blocks->push_back(std::move(block));
  return {};
}

Error PageBlock::UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
  *this = PageBlock{};
  ID.assign(firstAttr(start, "ID"));
  objectContext ctx = objectContext::of(*this);
  ctx.chain.push_back(ID);
  return decodeOFDChildren(d, start, [&](xml::Decoder& dd, const xml::StartElement& child) {
    return decodeObject(dd, child, ctx);
  });
}

Error Layer::UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
  *this = Layer{};
  ID.assign(firstAttr(start, "ID"));
  Type.assign(firstAttr(start, "Type"));
  DrawParam.assign(firstAttr(start, "DrawParam"));
  return decodeContainer(d, start, *this);
}

Error Appearance::UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
  *this = Appearance{};
  Boundary.assign(firstAttr(start, "Boundary"));
  return decodeContainer(d, start, *this);
}

Error PatternContent::UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
  *this = PatternContent{};
  Thumbnail.assign(firstAttr(start, "Thumbnail"));
  return decodeContainer(d, start, *this);
}

Error CompositeGraphicUnit::UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
  *this = CompositeGraphicUnit{};
  ID.assign(firstAttr(start, "ID"));
  for (std::string_view name : {std::string_view("Width"), std::string_view("Height")}) {
    const std::string_view v = firstAttr(start, name);
    if (v.empty()) continue;
    extentSet = true;
    auto r = parseXMLFloat(v);
    if (!r.ok()) return platform::Errorf("invalid vector %s: %w", name, r.error());
    (name == "Width" ? Width : Height) = *r;
  }
  objectContext ctx = objectContext::of(*this);
  // Objects may stand in the unit itself or inside "Content" elements nested
  // to any depth; the nesting is walked here without recursion, each open
  // "Content" acting as the parent of its children for the namespace rule.
  struct openContent {
    int depth;  // decoder depth inside the element
    std::string space;
  };
  std::vector<openContent> open;
  open.push_back({d.Depth(), std::string(start.name.space)});
  std::vector<xml::Attr> kept;
  for (;;) {
    auto t = d.Next();
    if (!t.ok()) return t.error();
    const xml::Token& tok = **t;
    if (tok.kind == xml::Kind::kEndElement) {
      while (!open.empty() && d.Depth() < open.back().depth) open.pop_back();
      if (open.empty()) return {};
      continue;
    }
    if (tok.kind != xml::Kind::kStartElement) continue;
    if (!ofdChildAccepted(tok.name.space, open.back().space)) {
      VARNEL_RETURN_IF_ERROR(d.Skip());
      continue;
    }
    const xml::StartElement child = withoutNamespacedAttrs(tok.start(), &kept);
    if (child.name.local == "Content") {
      open.push_back({d.Depth(), std::string(child.name.space)});
      continue;
    }
    const int depth = d.Depth() - 1;
    if (child.name.local == "Thumbnail" || child.name.local == "Substitution") {
      const bool thumb = child.name.local == "Thumbnail";
      std::string text;
      VARNEL_RETURN_IF_ERROR(d.ReadText(&text));
      (thumb ? Thumbnail : Substitution).assign(platform::TrimSpace(text));
    } else {
      VARNEL_RETURN_IF_ERROR(decodeObject(d, child, ctx));
    }
    while (d.Depth() > depth) VARNEL_RETURN_IF_ERROR(d.Skip());
  }
}

// ---- page ----

Error Content::UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
  *this = Content{};
  return decodeOFDChildren(d, start, [&](xml::Decoder& dd, const xml::StartElement& c) -> Error {
    if (c.name.local != "Layer") return {};
    varnel::Layer l;
    VARNEL_RETURN_IF_ERROR(l.UnmarshalXML(dd, c));
    Layer.push_back(std::move(l));
    return {};
  });
}

Error PageContent::UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
  if (start.name.local != "Page") return platform::Errorf("expected Page root, got %s", start.name.local);
  *this = PageContent{};
  XMLName = ownedName(start.name);
  return decodeOFDChildren(d, start, [&](xml::Decoder& dd, const xml::StartElement& c) -> Error {
    const std::string_view local = c.name.local;
    if (local == "Area") return Area.UnmarshalXML(dd, c);
    if (local == "Template") {
      Template.push_back({std::string(lastAttr(c, "TemplateID")), std::string(lastAttr(c, "ZOrder"))});
      return {};
    }
    if (local == "PageRes") {
      VARNEL_ASSIGN_OR_RETURN(std::string path, decodeXMLCharData(dd, c));
      PageRes.push_back(std::move(path));
      return {};
    }
    if (local == "Content") return Content.UnmarshalXML(dd, c);
    if (local == "Actions") return decodeOFDActions(dd, c, Actions);
    return {};
  });
}

platform::Result<PageContent> decodePageContentGeneral(const platform::Context& ctx, std::string_view data) {
  VARNEL_RETURN_IF_ERROR(ctx.Err());
  platform::BytesReader bytes(std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
  platform::ContextReader r(ctx, bytes);
  xml::Options opts;
  opts.read_size = 16 * 1024;
  xml::Decoder d(r, std::move(opts));
  PageContent page;
  VARNEL_RETURN_IF_ERROR(d.Decode(page));
  return page;
}

// ---- objects ----

Error PathObject::UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
  return unmarshalXMLDepth(d, start, 0);
}

namespace {

// The attributes of a path object, read outside its decoder's frame (path
// objects recurse through clip areas).
[[gnu::noinline]] Error decodePathAttrs(PathObject& o, const xml::StartElement& start) {
  return decodeObjectAttrs(o, start);
}

}  // namespace

Error PathObject::unmarshalXMLDepth(xml::Decoder& d, const xml::StartElement& start, int clipDepth) {
  *this = PathObject{};
  VARNEL_RETURN_IF_ERROR(decodePathAttrs(*this, start));
  return decodeOFDChildren(d, start, [&](xml::Decoder& dd, const xml::StartElement& c) -> Error {
    const std::string_view local = c.name.local;
    if (local == "FillColor") return decodeColorChild(dd, c, &FillColor);
    if (local == "StrokeColor") return decodeColorChild(dd, c, &StrokeColor);
    if (local == "AbbreviatedData") {
      AbbreviatedData.clear();
      return dd.ReadText(&AbbreviatedData);
    }
    if (local == "Clips") return decodeClipsChild(dd, c, clipDepth + 1, &Clips);
    if (local == "Actions") return decodeOFDActions(dd, c, Actions);
    return {};
  });
}

Error ImageObject::UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
  *this = ImageObject{};
  VARNEL_RETURN_IF_ERROR(decodeObjectAttrs(*this, start));
  return decodeOFDChildren(d, start, [&](xml::Decoder& dd, const xml::StartElement& c) -> Error {
    const std::string_view local = c.name.local;
    if (local == "Border") {
      auto b = makeRef<ImageBorder>();
      VARNEL_RETURN_IF_ERROR(b->UnmarshalXML(dd, c));
      Border = std::move(b);
      return {};
    }
    if (local == "Clips") return decodeClipsChild(dd, c, 1, &Clips);
    if (local == "Actions") return decodeOFDActions(dd, c, Actions);
    return {};
  });
}

Error ImageBorder::UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
  *this = ImageBorder{};
  VARNEL_RETURN_IF_ERROR(forEachAttr(start, [&](std::string_view name, std::string_view v) -> Error {
    if (name == "LineWidth") return strictOptional(parseXMLFloat(v), &LineWidth);
    if (name == "DashOffset") return strictFloat(v, &DashOffset);
    if (name == "HorizonalCornerRadius") return strictFloat(v, &HorizonalCornerRadius);
    if (name == "VerticalCornerRadius") return strictFloat(v, &VerticalCornerRadius);
    if (name == "DashPattern") DashPattern.assign(v);
    return {};
  }));
  return decodeOFDChildren(d, start, [&](xml::Decoder& dd, const xml::StartElement& c) -> Error {
    if (c.name.local == "BorderColor") return decodeColorChild(dd, c, &BorderColor);
    return {};
  });
}

Error CompositeObject::UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
  *this = CompositeObject{};
  VARNEL_RETURN_IF_ERROR(decodeObjectAttrs(*this, start));
  return decodeOFDChildren(d, start, [&](xml::Decoder& dd, const xml::StartElement& c) -> Error {
    if (c.name.local == "Clips") return decodeClipsChild(dd, c, 1, &Clips);
    if (c.name.local == "Actions") return decodeOFDActions(dd, c, Actions);
    return {};
  });
}

Error DrawParam::UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
  *this = DrawParam{};
  ID.assign(firstAttr(start, "ID"));
  Relative.assign(firstAttr(start, "Relative"));
  Join = LineJoinAttr::parse(firstAttr(start, "Join"));
  Cap = LineCapAttr::parse(firstAttr(start, "Cap"));
  DashPattern.assign(firstAttr(start, "DashPattern"));
  VARNEL_RETURN_IF_ERROR(forEachAttr(start, [&](std::string_view name, std::string_view v) -> Error {
    if (name == "LineWidth") {
      VARNEL_RETURN_IF_ERROR(lenientFloat(v, &LineWidth));
      LineWidthSet = LineWidth == 0;
      return {};
    }
    if (name == "MiterLimit") {
      VARNEL_RETURN_IF_ERROR(lenientFloat(v, &MiterLimit));
      MiterLimitSet = MiterLimit == 0;
      return {};
    }
    if (name == "DashOffset") {
      double off = 0;
      VARNEL_RETURN_IF_ERROR(lenientFloat(v, &off));
      DashOffset = off;
      return {};
    }
    if (name == "DashPattern") DashPatternSet = DashPattern.empty();
    return {};
  }));
  return decodeOFDChildren(d, start, [&](xml::Decoder& dd, const xml::StartElement& c) -> Error {
    if (c.name.local == "FillColor") return decodeColorChild(dd, c, &FillColor);
    if (c.name.local == "StrokeColor") return decodeColorChild(dd, c, &StrokeColor);
    return {};
  });
}

// ---- clips ----

Error Clips::UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) { return unmarshalXMLDepth(d, start, 1); }

Error Clips::unmarshalXMLDepth(xml::Decoder& d, const xml::StartElement& start, int clipDepth) {
  if (clipDepth > kMaxClipDepth) return platform::Errorf("clip nesting depth exceeds limit %d", kMaxClipDepth);
  *this = Clips{};
  // The older namespace applied the object's CTM to clip areas by default.
  if (start.name.space == kOFDNamespaceLegacy) TransFlag = true;
  VARNEL_RETURN_IF_ERROR(forEachAttr(start, [&](std::string_view name, std::string_view v) -> Error {
    if (name == "TransFlag") return strictOptional(parseXMLBool(v), &TransFlag);
    return {};
  }));
  return decodeOFDChildren(d, start, [&](xml::Decoder& dd, const xml::StartElement& c) -> Error {
    if (c.name.local != "Clip") return {};
    varnel::Clip clip;
    VARNEL_RETURN_IF_ERROR(clip.unmarshalXMLDepth(dd, c, clipDepth));
    Clip.push_back(std::move(clip));
    return {};
  });
}

Error Clip::UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) { return unmarshalXMLDepth(d, start, 1); }

Error Clip::unmarshalXMLDepth(xml::Decoder& d, const xml::StartElement& start, int clipDepth) {
  *this = Clip{};
  return decodeOFDChildren(d, start, [&](xml::Decoder& dd, const xml::StartElement& c) -> Error {
    if (c.name.local != "Area") return {};
    ClipArea area;
    VARNEL_RETURN_IF_ERROR(area.unmarshalXMLDepth(dd, c, clipDepth));
    Area.push_back(std::move(area));
    return {};
  });
}

Error ClipArea::UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
  return unmarshalXMLDepth(d, start, 1);
}

Error ClipArea::unmarshalXMLDepth(xml::Decoder& d, const xml::StartElement& start, int clipDepth) {
  *this = ClipArea{};
  DrawParam.assign(firstAttr(start, "DrawParam"));
  CTM.assign(firstAttr(start, "CTM"));
  return decodeOFDChildren(d, start, [&](xml::Decoder& dd, const xml::StartElement& c) -> Error {
    // Decoded in place: clip areas are on the recursive path of nested
    // clips, so their frames stay small.
    if (c.name.local == "Path") {
      Path.emplace_back();
      return Path.back().unmarshalXMLDepth(dd, c, clipDepth);
    }
    if (c.name.local == "Text") {
      Text.emplace_back();
      return Text.back().unmarshalXMLDepth(dd, c, clipDepth);
    }
    return {};
  });
}

// ---- text ----

Error TextCode::UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
  *this = TextCode{};
  VARNEL_RETURN_IF_ERROR(forEachAttr(start, [&](std::string_view name, std::string_view v) -> Error {
    if (name == "X") X.assign(v);
    else if (name == "Y") Y.assign(v);
    else if (name == "DeltaX") DeltaX.assign(v);
    else if (name == "DeltaY") DeltaY.assign(v);
    else if (name == "Index") Index.assign(v);
    return {};
  }));
  return d.ReadText(&Value);
}

Error CGTransform::UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
  *this = CGTransform{0, 1, 1, ""};
  VARNEL_RETURN_IF_ERROR(forEachAttr(start, [&](std::string_view name, std::string_view v) -> Error {
    int64_t* field = nullptr;
    if (name == "CodePosition") field = &CodePosition;
    else if (name == "CodeCount") field = &CodeCount;
    else if (name == "GlyphCount") field = &GlyphCount;
    if (field == nullptr) return {};
    VARNEL_ASSIGN_OR_RETURN(*field, parseXMLInt(v));
    return {};
  }));
  return decodeOFDChildren(d, start, [&](xml::Decoder& dd, const xml::StartElement& c) -> Error {
    if (c.name.local != "Glyphs") return {};
    Glyphs.clear();
    return dd.ReadText(&Glyphs);
  });
}

Error TextObject::UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
  return unmarshalXMLDepth(d, start, 0);
}

Error TextObject::unmarshalXMLDepth(xml::Decoder& d, const xml::StartElement& start, int clipDepth) {
  TextObject t;
  VARNEL_RETURN_IF_ERROR(decodeObjectAttrs(t, start));
  std::vector<varnel::TextCode> codes;
  std::vector<pendingTransform> pending;
  VARNEL_RETURN_IF_ERROR(decodeOFDChildren(d, start, [&](xml::Decoder& dd, const xml::StartElement& c) -> Error {
    const std::string_view local = c.name.local;
    if (local == "TextCode") {
      varnel::TextCode code;
      VARNEL_RETURN_IF_ERROR(code.UnmarshalXML(dd, c));
      codes.push_back(std::move(code));
    } else if (local == "CGTransform") {
      pendingTransform p;
      VARNEL_RETURN_IF_ERROR(p.item.UnmarshalXML(dd, c));
      p.afterCodes = static_cast<int64_t>(codes.size());
      pending.push_back(std::move(p));
    } else if (local == "FillColor") {
      return decodeColorChild(dd, c, &t.FillColor);
    } else if (local == "StrokeColor") {
      return decodeColorChild(dd, c, &t.StrokeColor);
    } else if (local == "Clips") {
      return decodeClipsChild(dd, c, clipDepth + 1, &t.Clips);
    } else if (local == "Actions") {
      return decodeOFDActions(dd, c, t.Actions);
    }
    return {};
  }));
  if (!pending.empty() && !codes.empty()) {
    std::vector<int64_t> offsets, lengths;
    std::vector<varnel::CGTransform> placed;
    placeGlyphTransforms(codes, pending, offsets, lengths, placed);
    t.CGTransform = PooledList<varnel::CGTransform>(placed);
  }
  t.TextCode = PooledList<varnel::TextCode>(codes);
  *this = std::move(t);
  return {};
}

}  // namespace varnel
