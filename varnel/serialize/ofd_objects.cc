// Graphic objects: each element with its attributes in a fixed order and
// defaults left out, its clips, colours, shadings, pattern, border, glyph
// mappings and text codes; ordered object lists with their page blocks
// rebuilt around them.
#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "internal/platform/format.h"
#include "internal/platform/text/fields.h"
#include "varnel/geometry/geom.h"
#include "varnel/page/text_code.h"
#include "varnel/serialize/ofd_numbers.h"
#include "varnel/serialize/ofd_xml.h"

namespace varnel {

using platform::Error;

namespace {

const PathObject kEmptyPath{};
const TextObject kEmptyText{};
const ImageObject kEmptyImage{};
const CompositeObject kEmptyComposite{};

// Number-list attributes in compact form, left out when that is empty.
void CompactList(ofdAttrs& a, std::string_view name, std::string_view text) {
  if (text.empty()) return;
  appendCompactList(a.append(name), text);
  if (a[a.size() - 1].value.empty()) a.pop();
}

void Boundary(ofdAttrs& a, std::string_view text) { CompactList(a, "Boundary", text); }

void CTM(ofdAttrs& a, std::string_view text, bool omitIdentity) {
  if (text.empty()) return;
  appendCompactCTM(a.append("CTM"), text, omitIdentity);
  if (a[a.size() - 1].value.empty()) a.pop();
}

// The count of white-space separated fields of a glyph list.
int64_t FieldCount(std::string_view s) {
  int64_t n = 0;
  for (size_t pos = 0;;) {
    const platform::text::TextField f = platform::text::NextField(s, pos, false);
    if (f.text.empty()) return n;
    ++n;
    pos = f.next;
  }
}

// The area matrix followed by the object matrix (a point goes through the
// area's matrix first).
Matrix Follow(const Matrix& m1, const Matrix& m2) {
  return Matrix{m1.a * m2.a + m1.b * m2.c,        m1.a * m2.b + m1.b * m2.d,
                m1.c * m2.a + m1.d * m2.c,        m1.c * m2.b + m1.d * m2.d,
                m1.e * m2.a + m1.f * m2.c + m2.e, m1.e * m2.b + m1.f * m2.d + m2.f};
}

bool Finite(const Matrix& m) {
  return std::isfinite(m.a) && std::isfinite(m.b) && std::isfinite(m.c) && std::isfinite(m.d) &&
         std::isfinite(m.e) && std::isfinite(m.f);
}

bool HoldsObjects(const PageBlock& b) { return !b.Objects.empty(); }

}  // namespace

template <class Own>
void ofdXML::unitAttrs(const GraphicUnit& o, unitLayout layout, Own&& ownAttrs) {
  ofdAttrs& a = attrs_;
  if (layout.withID) a.text("ID", o.ID);
  a.text("Name", o.Name);
  if (layout.drawParamFirst) a.text("DrawParam", o.DrawParam);
  Boundary(a, o.Boundary.text());
  CTM(a, o.CTM.text(), layout.omitIdentityCTM);
  ownAttrs(unitSlot::afterPlacement);
  if (!layout.drawParamFirst) a.text("DrawParam", o.DrawParam);
  if (o.LineWidth != 0) {
    a.number("LineWidth", o.LineWidth);
  } else if (o.LineWidthSet) {
    a.add("LineWidth", "0");
  }
  if (o.MiterLimit != 0) {
    a.number("MiterLimit", o.MiterLimit);
  } else if (o.MiterLimitSet) {
    a.add("MiterLimit", "0");
  }
  a.text("Join", o.Join.text());
  a.text("Cap", o.Cap.text());
  ownAttrs(unitSlot::afterLine);
  if (o.DashPatternSet || !o.DashPattern.empty()) a.add("DashPattern", o.DashPattern);
  if (o.DashOffset) a.exact("DashOffset", *o.DashOffset);
  ownAttrs(unitSlot::afterDash);
  if (o.Visible && !*o.Visible) a.add("Visible", "false");
  ownAttrs(unitSlot::afterVisible);
  a.alphaDefault(o.Alpha);
}

// ---- objects ----

void ofdXML::object(bool standalone, std::string_view name, const GraphicObject& g) {
  if (name == "PathObject" || name == "Path") return object(standalone, name, g.PathObject ? *g.PathObject : kEmptyPath);
  if (name == "TextObject" || name == "Text") return object(standalone, name, g.TextObject ? *g.TextObject : kEmptyText);
  if (name == "ImageObject") return object(standalone, name, g.ImageObject ? *g.ImageObject : kEmptyImage);
  if (name == "CompositeObject") {
    return object(standalone, name, g.CompositeObject ? *g.CompositeObject : kEmptyComposite);
  }
  if (!check()) return;
  if (standalone) {
    start(name, {{"xmlns:ofd", kOFDXMLNamespace}});
  } else {
    start(name);
  }
  end(name);
}

void ofdXML::object(bool standalone, std::string_view name, const PathObject& o) {
  if (!check()) return;
  const bool page = name != "Path";
  ofdAttrs& a = attrs_;
  a.clear();
  if (standalone) a.add("xmlns:ofd", kOFDXMLNamespace);
  unitAttrs(o, {.withID = page, .drawParamFirst = true}, [&](unitSlot slot) {
    if (slot == unitSlot::afterLine) {
      a.text("Rule", o.Rule);
    } else if (slot == unitSlot::afterVisible && page) {
      // Paths stroke and do not fill unless told otherwise.
      if (o.Stroke && !*o.Stroke) a.add("Stroke", "false");
      if (o.Fill && *o.Fill) a.add("Fill", "true");
    } else if (slot == unitSlot::afterVisible) {
      if (o.Stroke) a.add("Stroke", *o.Stroke ? "true" : "false");
      if (o.Fill) a.add("Fill", *o.Fill ? "true" : "false");
    }
  });
  start(name, a);
  actions(o.Actions);
  if (page) clips(o.Clips.get(), o.CTM.matrix());
  color("StrokeColor", o.StrokeColor.get());
  color("FillColor", o.FillColor.get());
  text("AbbreviatedData", o.AbbreviatedData);
  end(name);
}

void ofdXML::object(bool standalone, std::string_view name, const TextObject& o) {
  if (!check()) return;
  const bool page = name != "Text";
  ofdAttrs& a = attrs_;
  a.clear();
  if (standalone) a.add("xmlns:ofd", kOFDXMLNamespace);
  unitAttrs(o, {.withID = page, .drawParamFirst = true}, [&](unitSlot slot) {
    if (slot == unitSlot::afterPlacement) {
      a.text("Font", o.Font);
      a.compactNumber("Size", o.Size);
      if (o.HScale != 1) a.number("HScale", o.HScale);
      if (o.Weight != 0) {
        a.integer("Weight", o.Weight);
      } else if (o.WeightSet) {
        a.add("Weight", "0");
      }
      if (o.ReadDirection != 0) a.integer("ReadDirection", o.ReadDirection);
      if (o.CharDirection != 0) a.integer("CharDirection", o.CharDirection);
    } else if (slot == unitSlot::afterDash) {
      if (o.Italic) {
        a.add("Italic", "true");
      } else if (o.ItalicSet) {
        a.add("Italic", "false");
      }
    } else if (slot == unitSlot::afterVisible) {
      // Text fills and does not stroke unless told otherwise.
      if (o.Stroke && *o.Stroke) a.add("Stroke", "true");
      if (o.Fill && !*o.Fill) a.add("Fill", "false");
    }
  });
  start(name, a);
  actions(o.Actions);
  if (page) clips(o.Clips.get(), o.CTM.matrix());
  color("FillColor", o.FillColor.get());
  color("StrokeColor", o.StrokeColor.get());
  glyphsAndCodes(o);
  end(name);
}

void ofdXML::object(bool standalone, std::string_view name, const ImageObject& o) {
  if (!check()) return;
  ofdAttrs& a = attrs_;
  a.clear();
  if (standalone) a.add("xmlns:ofd", kOFDXMLNamespace);
  // An image's matrix is written even when it is the identity: without one
  // the image is drawn into its boundary instead.
  unitAttrs(o, {.omitIdentityCTM = false}, [&](unitSlot slot) {
    if (slot != unitSlot::afterPlacement) return;
    a.text("ResourceID", o.ResourceID);
    a.text("ImageMask", o.ImageMask);
    a.text("Substitution", o.Substitution);
  });
  start(name, a);
  actions(o.Actions);
  if (o.Clips && o.CTM.empty() && o.Clips->TransFlag.value_or(false)) {
    // An image without CTM is drawn into its boundary: clips that follow
    // the object's transform follow that implicit matrix.
    const Box box = o.Boundary.boxOrZero();
    clips(o.Clips.get(), Matrix{box.W, 0, 0, box.H, 0, 0});
  } else {
    clips(o.Clips.get(), o.CTM.matrix());
  }
  border(o.Border.get());
  end(name);
}

void ofdXML::object(bool standalone, std::string_view name, const CompositeObject& o) {
  if (!check()) return;
  ofdAttrs& a = attrs_;
  a.clear();
  if (standalone) a.add("xmlns:ofd", kOFDXMLNamespace);
  unitAttrs(o, {}, [&](unitSlot slot) {
    if (slot == unitSlot::afterPlacement) a.text("ResourceID", o.ResourceID);
  });
  start(name, a);
  actions(o.Actions);
  clips(o.Clips.get(), o.CTM.matrix());
  end(name);
}

// ---- text codes ----

void ofdXML::textCodeAttrs(const TextCode& c, bool laidOut) {
  ofdAttrs& a = attrs_;
  a.clear();
  if (laidOut) {
    a.text("X", c.X);
    a.text("Y", c.Y);
    a.text("DeltaX", c.DeltaX);
    a.text("DeltaY", c.DeltaY);
  } else {
    CompactList(a, "X", c.X);
    CompactList(a, "Y", c.Y);
    for (const auto& [name, value] : {std::pair<std::string_view, std::string_view>{"DeltaX", c.DeltaX},
                                      std::pair<std::string_view, std::string_view>{"DeltaY", c.DeltaY}}) {
      if (value.empty()) continue;
      appendCompactDelta(a.append(name), value, numScratch_);
      if (a[a.size() - 1].value.empty()) a.pop();
    }
  }
  // The glyph index list draws the code; dropping it would change the page.
  a.text("Index", c.Index);
}

void ofdXML::glyphsAndCodes(const TextObject& o) {
  const bool laidOut = ofdTextLaidOut(o);
  if (o.CGTransform.empty()) {
    for (const TextCode& c : o.TextCode) {
      if (err_) return;
      textCodeAttrs(c, laidOut);
      textCode(c.Value, attrs_);
    }
    return;
  }
  // Glyph mappings are written in position order, each before the text
  // code it begins in, with its position relative to that code.
  // Scratch lists of the writer: glyph mappings never nest.
  std::vector<const CGTransform*>& order = glyphOrder_;
  order.clear();
  for (const CGTransform& t : o.CGTransform) order.push_back(&t);
  const bool sorted = std::is_sorted(order.begin(), order.end(), [](const CGTransform* x, const CGTransform* y) {
    return x->CodePosition < y->CodePosition;
  });
  if (!sorted) {
    std::stable_sort(order.begin(), order.end(), [](const CGTransform* x, const CGTransform* y) {
      return x->CodePosition < y->CodePosition;
    });
  }
  std::vector<int64_t>& counts = codeCounts_;
  counts.clear();
  int64_t total = 0;
  for (const TextCode& c : o.TextCode) {
    counts.push_back(textCodeRuneCount(c.Value));
    total += counts.back();
  }
  size_t cursor = 0;
  int64_t start = 0;
  for (size_t k = 0; k < o.TextCode.size(); ++k) {
    const TextCode& c = o.TextCode[k];
    if (err_) return;
    const int64_t end = start + counts[k];
    while (cursor < order.size() && order[cursor]->CodePosition < start) ++cursor;
    for (; cursor < order.size() && order[cursor]->CodePosition < end; ++cursor) {
      const CGTransform& t = *order[cursor];
      int64_t count = std::max<int64_t>(t.CodeCount, 1);
      const int64_t left = total - t.CodePosition;
      if (left >= 1 && left < count) count = left;
      int64_t glyphs = t.GlyphCount;
      if (glyphs < 1) glyphs = std::max<int64_t>(FieldCount(t.Glyphs), 1);
      ofdAttrs& a = attrs_;
      a.clear();
      a.integer("CodePosition", t.CodePosition - start);
      a.integer("CodeCount", count);
      a.integer("GlyphCount", glyphs);
      this->start("CGTransform", a);
      text("Glyphs", t.Glyphs);
      this->end("CGTransform");
    }
    textCodeAttrs(c, laidOut);
    textCode(c.Value, attrs_);
    start = end;
  }
}

// ---- clips ----

void ofdXML::clips(const Clips* c, const Matrix& objectMatrix) {
  if (c == nullptr || !check()) return;
  if (!enter()) return;
  const bool follow = c->TransFlag.value_or(false);
  start("Clips");
  std::string ctm;
  for (const Clip& clip : c->Clip) {
    if (err_) break;
    start("Clip");
    for (const ClipArea& area : clip.Area) {
      if (err_) break;
      std::string_view areaCTM = area.CTM;
      if (follow) {
        const Matrix m = Follow(NewMatrix(area.CTM), objectMatrix);
        if (!Finite(m)) {
          fail(Error::New("clip area transform is not finite"));
          break;
        }
        ctm.clear();
        appendMatrix(ctm, m);
        areaCTM = ctm;
      }
      auto open = [&] {
        if (!areaCTM.empty() && !area.DrawParam.empty()) {
          start("Area", {{"CTM", areaCTM}, {"DrawParam", area.DrawParam}});
        } else if (!areaCTM.empty()) {
          start("Area", {{"CTM", areaCTM}});
        } else if (!area.DrawParam.empty()) {
          start("Area", {{"DrawParam", area.DrawParam}});
        } else {
          start("Area");
        }
      };
      for (const PathObject& p : area.Path) {
        if (err_) break;
        open();
        object(false, "Path", p);
        end("Area");
      }
      for (const TextObject& t : area.Text) {
        if (err_) break;
        open();
        object(false, "Text", t);
        end("Area");
      }
    }
    end("Clip");
  }
  end("Clips");
  leave();
}

// ---- colours ----

void ofdXML::color(std::string_view name, const FillColor* c) {
  if (c == nullptr || !check()) return;
  if (!enter()) return;
  ofdAttrs& a = attrs_;
  a.clear();
  a.text("Value", c->Value);
  a.text("ColorSpace", c->ColorSpace);
  if (c->Index) a.integer("Index", *c->Index);
  a.alphaDefault(c->Alpha);
  start(name, a);
  if (c->AxialShd) {
    const AxialShd& s = *c->AxialShd;
    a.clear();
    shadingAttrs(a, s.MapType, s.Extend, s.StartPoint, s.EndPoint, s.MapUnit);
    shading("AxialShd", a, s.Segment);
  }
  if (c->RadialShd) {
    const RadialShd& s = *c->RadialShd;
    a.clear();
    shadingAttrs(a, s.MapType, s.Extend, s.StartPoint, s.EndPoint, s.MapUnit);
    a.exact("StartRadius", s.StartRadius);
    a.exact("EndRadius", s.EndRadius);
    a.number("Eccentricity", s.Eccentricity);
    a.number("Angle", s.Angle);
    shading("RadialShd", a, s.Segment);
  }
  if (c->Pattern) pattern(*c->Pattern);
  if (c->GouraudShd) meshShading("GouraudShd", c->GouraudShd->Extend, 0, c->GouraudShd->Point, c->GouraudShd->BackColor);
  if (c->LaGouraudShd) {
    const LaGouraudShd& s = *c->LaGouraudShd;
    meshShading("LaGouraudShd", s.Extend, s.VerticesPerRow, s.Point, s.BackColor);
  }
  end(name);
  leave();
}

void ofdXML::shading(std::string_view name, const ofdAttrs& a, std::span<const ShdSegment> segments) {
  start(name, a);
  for (const ShdSegment& s : segments) {
    if (err_) return;
    ofdAttrs& sa = attrs_;
    sa.clear();
    if (!s.positionMissing) sa.exact("Position", s.Position);
    start("Segment", sa);
    element("Color", s.Color);
    end("Segment");
  }
  end(name);
}

void ofdXML::meshShading(std::string_view name, int64_t extend, int64_t verticesPerRow,
                         std::span<const ShdPoint> points, const std::optional<ShdColor>& back) {
  ofdAttrs& a = attrs_;
  a.clear();
  if (extend != 0) a.integer("Extend", extend);
  if (verticesPerRow != 0) a.integer("VerticesPerRow", verticesPerRow);
  start(name, a);
  for (const ShdPoint& p : points) {
    if (err_) return;
    a.clear();
    a.exact("X", p.X);
    a.exact("Y", p.Y);
    if (p.EdgeFlag != 0 && verticesPerRow == 0) a.integer("EdgeFlag", p.EdgeFlag);
    start("Point", a);
    if (p.Color) element("Color", *p.Color);
    end("Point");
  }
  if (back) element("BackColor", *back);
  end(name);
}

void ofdXML::element(std::string_view name, const ShdColor& c) {
  if (!check()) return;
  ofdAttrs& a = attrs_;
  a.clear();
  a.text("Value", c.Value);
  a.text("ColorSpace", c.ColorSpace);
  if (c.Index) a.integer("Index", *c.Index);
  a.alphaDefault(c.Alpha);
  start(name, a);
  end(name);
}

void ofdXML::pattern(const Pattern& p) {
  if (!check()) return;
  if (!enter()) return;
  ofdAttrs& a = attrs_;
  a.clear();
  a.number("Width", p.Width);
  a.number("Height", p.Height);
  a.number("XStep", p.XStep);
  a.number("YStep", p.YStep);
  a.text("ReflectMethod", p.ReflectMethod);
  a.text("RelativeTo", p.RelativeTo);
  a.text("CTM", p.CTM);
  start("Pattern", a);
  const PatternContent& cell = p.CellContent;
  a.clear();
  a.text("Thumbnail", cell.Thumbnail);
  start("CellContent", a);
  graphicObjects(cell.Objects, cell.PageBlock);
  end("CellContent");
  end("Pattern");
  leave();
}

void ofdXML::border(const ImageBorder* b) {
  if (b == nullptr || !check()) return;
  ofdAttrs& a = attrs_;
  a.clear();
  if (b->LineWidth) a.exact("LineWidth", *b->LineWidth);
  a.number("HorizonalCornerRadius", b->HorizonalCornerRadius);
  a.number("VerticalCornerRadius", b->VerticalCornerRadius);
  a.number("DashOffset", b->DashOffset);
  a.text("DashPattern", b->DashPattern);
  start("Border", a);
  color("BorderColor", b->BorderColor.get());
  end("Border");
}

// ---- ordered objects and page blocks ----

void ofdXML::graphicObjects(std::span<const GraphicObject> objects, std::span<const PageBlock> blocks) {
  if (objects.empty()) {
    for (const PageBlock& b : blocks) {
      if (err_) return;
      pageBlock(b);
    }
    return;
  }
  std::unordered_set<std::string> written;
  const PageBlockChain* prev = nullptr;
  for (const GraphicObject& g : objects) {
    if (err_) return;
    const PageBlockChain& path = g.pageBlocks;
    size_t k = 0;
    if (prev != nullptr) {
      while (k < prev->size() && k < path.size() && (*prev)[k] == path[k]) ++k;
      for (size_t i = prev->size(); i > k; --i) end("PageBlock");
    }
    for (size_t i = k; i < path.size(); ++i) {
      if (path[i].empty()) {
        start("PageBlock");
      } else {
        start("PageBlock", {{"ID", path[i]}});
      }
      if (!blocks.empty()) written.insert(path[i]);
    }
    object(false, objectKindName(g.Kind), g);
    prev = &path;
  }
  if (err_) return;
  for (size_t i = prev->size(); i > 0; --i) end("PageBlock");
  if (!blocks.empty()) emitEmptyPageBlocks(blocks, &written);
}

void ofdXML::emitEmptyPageBlocks(std::span<const PageBlock> blocks, const std::unordered_set<std::string>* written) {
  if (!enter()) return;
  for (const PageBlock& b : blocks) {
    if (err_) break;
    if (HoldsObjects(b)) {
      emitEmptyPageBlocks(b.blocks(), written);
    } else if (written == nullptr || written->count(b.ID) == 0) {
      if (b.ID.empty()) {
        start("PageBlock");
      } else {
        start("PageBlock", {{"ID", b.ID}});
      }
      emitEmptyPageBlocks(b.blocks(), written);
      end("PageBlock");
    }
  }
  leave();
}

void ofdXML::pageBlock(const PageBlock& b) {
  if (!check()) return;
  if (!enter()) return;
  if (b.ID.empty()) {
    start("PageBlock");
  } else {
    start("PageBlock", {{"ID", b.ID}});
  }
  if (!b.Objects.empty()) {
    std::vector<GraphicObject> inner(b.Objects.begin(), b.Objects.end());
    for (GraphicObject& g : inner) {
      if (!g.pageBlocks.empty() && g.pageBlocks[0] == b.ID) {
        PageBlockChain rest;
        rest.reserve(g.pageBlocks.size() - 1);
        for (size_t i = 1; i < g.pageBlocks.size(); ++i) rest.push_back(g.pageBlocks[i]);
        g.pageBlocks = std::move(rest);
      }
    }
    graphicObjects(inner, b.blocks());
  } else {
    for (const PageBlock& sub : b.blocks()) {
      if (err_) break;
      pageBlock(sub);
    }
  }
  end("PageBlock");
  leave();
}

}  // namespace varnel
