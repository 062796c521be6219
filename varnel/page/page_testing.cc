#include "varnel/page/page_testing.h"

#include <cmath>

#include "internal/platform/format.h"
#include "internal/platform/text/strconv.h"

namespace varnel::testing {

namespace {

class dumper {
 public:
  std::string out;

  void line(int ind, std::string_view key, std::string_view value) {
    out.append(static_cast<size_t>(ind) * 2, ' ');
    out += key;
    out += ": ";
    out += value;
    out += '\n';
  }
  void str(int ind, std::string_view key, const std::string& v) {
    if (!v.empty()) line(ind, key, platform::Quote(v));
  }
  void num(int ind, std::string_view key, double v) {
    if (v != 0 || std::signbit(v)) line(ind, key, platform::text::ShortestDecimal(v));
  }
  void integer(int ind, std::string_view key, int64_t v) {
    if (v != 0) line(ind, key, platform::text::Itoa(v));
  }
  void flag(int ind, std::string_view key, bool v) {
    if (v) line(ind, key, "true");
  }
  template <class T>
  void opt(int ind, std::string_view key, const std::optional<T>& v) {
    if (!v) return;
    if constexpr (std::is_same_v<T, bool>) {
      line(ind, key, *v ? "true" : "false");
    } else if constexpr (std::is_same_v<T, double>) {
      line(ind, key, platform::text::ShortestDecimal(*v));
    } else {
      line(ind, key, platform::text::Itoa(*v));
    }
  }

  void actions(int ind, const std::vector<Action>& as) {
    for (const Action& a : as) {
      line(ind, "Action", platform::Quote(a.Event));
      if (a.Goto) line(ind + 1, "Goto", a.Goto->Dest ? "dest " + a.Goto->Dest->PageID : "bookmark");
      if (a.URI) str(ind + 1, "URI", a.URI->URI);
      if (a.GotoA) str(ind + 1, "GotoA", a.GotoA->AttachID);
      if (a.Sound) str(ind + 1, "Sound", a.Sound->ResourceID);
      if (a.Movie) str(ind + 1, "Movie", a.Movie->ResourceID);
      if (a.Region) line(ind + 1, "Region areas", platform::text::Itoa(static_cast<int64_t>(a.Region->Area.size())));
    }
  }

  void shdColor(int ind, std::string_view key, const ShdColor& c) {
    line(ind, key, "");
    str(ind + 1, "Value", c.Value);
    opt(ind + 1, "Index", c.Index);
    str(ind + 1, "ColorSpace", c.ColorSpace);
    opt(ind + 1, "Alpha", c.Alpha);
  }

  void segments(int ind, const std::vector<ShdSegment>& segs) {
    for (const ShdSegment& s : segs) {
      line(ind, "Segment", "");
      num(ind + 1, "Position", s.Position);
      flag(ind + 1, "positionMissing", s.positionMissing);
      shdColor(ind + 1, "Color", s.Color);
    }
  }

  template <class Mesh>
  void mesh(int ind, std::string_view key, const Mesh& m) {
    line(ind, key, "");
    integer(ind + 1, "Extend", m.Extend);
    if constexpr (std::is_same_v<Mesh, LaGouraudShd>) integer(ind + 1, "VerticesPerRow", m.VerticesPerRow);
    for (const ShdPoint& p : m.Point) {
      line(ind + 1, "Point", "");
      num(ind + 2, "X", p.X);
      num(ind + 2, "Y", p.Y);
      integer(ind + 2, "EdgeFlag", p.EdgeFlag);
      if (p.Color) shdColor(ind + 2, "Color", *p.Color);
    }
    if (m.BackColor) shdColor(ind + 1, "BackColor", *m.BackColor);
  }

  void color(int ind, std::string_view key, const Ref<FillColor>& c) {
    if (!c) return;
    line(ind, key, "");
    str(ind + 1, "Value", c->Value);
    opt(ind + 1, "Index", c->Index);
    str(ind + 1, "ColorSpace", c->ColorSpace);
    opt(ind + 1, "Alpha", c->Alpha);
    flag(ind + 1, "unsupported", c->unsupported);
    if (c->Pattern) {
      const Pattern& p = *c->Pattern;
      line(ind + 1, "Pattern", "");
      num(ind + 2, "Width", p.Width);
      num(ind + 2, "Height", p.Height);
      num(ind + 2, "XStep", p.XStep);
      num(ind + 2, "YStep", p.YStep);
      str(ind + 2, "ReflectMethod", p.ReflectMethod);
      str(ind + 2, "RelativeTo", p.RelativeTo);
      str(ind + 2, "CTM", p.CTM);
      line(ind + 2, "CellContent", "");
      str(ind + 3, "Thumbnail", p.CellContent.Thumbnail);
      container(ind + 3, p.CellContent);
    }
    if (c->AxialShd) {
      const AxialShd& s = *c->AxialShd;
      line(ind + 1, "AxialShd", "");
      str(ind + 2, "MapType", s.MapType);
      num(ind + 2, "MapUnit", s.MapUnit);
      str(ind + 2, "Extend", s.Extend);
      str(ind + 2, "StartPoint", s.StartPoint);
      str(ind + 2, "EndPoint", s.EndPoint);
      segments(ind + 2, s.Segment);
    }
    if (c->RadialShd) {
      const RadialShd& s = *c->RadialShd;
      line(ind + 1, "RadialShd", "");
      str(ind + 2, "MapType", s.MapType);
      num(ind + 2, "MapUnit", s.MapUnit);
      num(ind + 2, "Eccentricity", s.Eccentricity);
      num(ind + 2, "Angle", s.Angle);
      str(ind + 2, "Extend", s.Extend);
      str(ind + 2, "StartPoint", s.StartPoint);
      num(ind + 2, "StartRadius", s.StartRadius);
      str(ind + 2, "EndPoint", s.EndPoint);
      num(ind + 2, "EndRadius", s.EndRadius);
      segments(ind + 2, s.Segment);
    }
    if (c->GouraudShd) mesh(ind + 1, "GouraudShd", *c->GouraudShd);
    if (c->LaGouraudShd) mesh(ind + 1, "LaGouraudShd", *c->LaGouraudShd);
  }

  void clips(int ind, const Ref<Clips>& c) {
    if (!c) return;
    line(ind, "Clips", "");
    opt(ind + 1, "TransFlag", c->TransFlag);
    for (const Clip& clip : c->Clip) {
      line(ind + 1, "Clip", "");
      for (const ClipArea& a : clip.Area) {
        line(ind + 2, "Area", "");
        str(ind + 3, "DrawParam", a.DrawParam);
        str(ind + 3, "CTM", a.CTM);
        for (const PathObject& p : a.Path) path(ind + 3, "Path", p);
        for (const TextObject& t : a.Text) text(ind + 3, "Text", t);
      }
    }
  }

  template <class O>
  void common(int ind, const O& o) {
    str(ind, "ID", o.ID);
    str(ind, "Name", o.Name);
    str(ind, "Boundary", o.Boundary.text());
    str(ind, "Boundary.box",
        o.Boundary.valid() ? platform::Sprintf("%v %v %v %v", o.Boundary.boxOrZero().X, o.Boundary.boxOrZero().Y,
                                               o.Boundary.boxOrZero().W, o.Boundary.boxOrZero().H)
                           : std::string("invalid"));
    str(ind, "DrawParam", o.DrawParam);
    num(ind, "LineWidth", o.LineWidth);
    flag(ind, "LineWidthSet", o.LineWidthSet);
    str(ind, "Join", std::string(o.Join.text()));
    str(ind, "Cap", std::string(o.Cap.text()));
    opt(ind, "DashOffset", o.DashOffset);
    str(ind, "DashPattern", o.DashPattern);
    flag(ind, "DashPatternSet", o.DashPatternSet);
    num(ind, "MiterLimit", o.MiterLimit);
    flag(ind, "MiterLimitSet", o.MiterLimitSet);
    str(ind, "CTM", o.CTM.text());
    // The numbers too: equality is the text's, and a decoder that served a
    // matrix from the wrong text would otherwise go unnoticed.
    str(ind, "CTM.matrix", o.CTM.matrix().String());
    opt(ind, "Alpha", o.Alpha);
    opt(ind, "Visible", o.Visible);
  }

  void path(int ind, std::string_view key, const PathObject& o) {
    line(ind, key, "");
    common(ind + 1, o);
    opt(ind + 1, "Stroke", o.Stroke);
    opt(ind + 1, "Fill", o.Fill);
    str(ind + 1, "Rule", o.Rule);
    color(ind + 1, "StrokeColor", o.StrokeColor);
    color(ind + 1, "FillColor", o.FillColor);
    str(ind + 1, "AbbreviatedData", o.AbbreviatedData);
    clips(ind + 1, o.Clips);
    actions(ind + 1, o.Actions);
  }

  void text(int ind, std::string_view key, const TextObject& o) {
    line(ind, key, "");
    common(ind + 1, o);
    str(ind + 1, "Font", o.Font);
    num(ind + 1, "Size", o.Size);
    integer(ind + 1, "Weight", o.Weight);
    flag(ind + 1, "WeightSet", o.WeightSet);
    flag(ind + 1, "Italic", o.Italic);
    flag(ind + 1, "ItalicSet", o.ItalicSet);
    num(ind + 1, "HScale", o.HScale);
    integer(ind + 1, "ReadDirection", o.ReadDirection);
    integer(ind + 1, "CharDirection", o.CharDirection);
    opt(ind + 1, "Fill", o.Fill);
    opt(ind + 1, "Stroke", o.Stroke);
    color(ind + 1, "StrokeColor", o.StrokeColor);
    color(ind + 1, "FillColor", o.FillColor);
    for (const CGTransform& t : o.CGTransform) {
      line(ind + 1, "CGTransform",
           platform::Sprintf("pos %d count %d glyphs %d %q", t.CodePosition, t.CodeCount, t.GlyphCount, t.Glyphs));
    }
    for (const TextCode& c : o.TextCode) {
      line(ind + 1, "TextCode", platform::Quote(c.Value));
      str(ind + 2, "X", c.X);
      str(ind + 2, "Y", c.Y);
      str(ind + 2, "DeltaX", c.DeltaX);
      str(ind + 2, "DeltaY", c.DeltaY);
      str(ind + 2, "Index", c.Index);
    }
    clips(ind + 1, o.Clips);
    actions(ind + 1, o.Actions);
  }

  void image(int ind, std::string_view key, const ImageObject& o) {
    line(ind, key, "");
    common(ind + 1, o);
    str(ind + 1, "ResourceID", o.ResourceID);
    str(ind + 1, "Substitution", o.Substitution);
    str(ind + 1, "ImageMask", o.ImageMask);
    if (o.Border) {
      const ImageBorder& b = *o.Border;
      line(ind + 1, "Border", "");
      opt(ind + 2, "LineWidth", b.LineWidth);
      num(ind + 2, "HorizonalCornerRadius", b.HorizonalCornerRadius);
      num(ind + 2, "VerticalCornerRadius", b.VerticalCornerRadius);
      num(ind + 2, "DashOffset", b.DashOffset);
      str(ind + 2, "DashPattern", b.DashPattern);
      color(ind + 2, "BorderColor", b.BorderColor);
    }
    clips(ind + 1, o.Clips);
    actions(ind + 1, o.Actions);
  }

  void composite(int ind, std::string_view key, const CompositeObject& o) {
    line(ind, key, "");
    common(ind + 1, o);
    str(ind + 1, "ResourceID", o.ResourceID);
    clips(ind + 1, o.Clips);
    actions(ind + 1, o.Actions);
  }

  void entry(int ind, const GraphicObject& g) {
    std::string chain = "[";
    for (const std::string& id : g.pageBlocks) {
      if (chain.size() > 1) chain += ' ';
      chain += platform::Quote(id);
    }
    chain += ']';
    line(ind, "Object", std::string(objectKindName(g.Kind)) + " " + chain);
    if (g.TextObject) text(ind + 1, "TextObject", *g.TextObject);
    if (g.PathObject) path(ind + 1, "PathObject", *g.PathObject);
    if (g.ImageObject) image(ind + 1, "ImageObject", *g.ImageObject);
    if (g.CompositeObject) composite(ind + 1, "CompositeObject", *g.CompositeObject);
  }

  void container(int ind, const GraphicContainer& c) {
    for (const GraphicObject& g : c.Objects) entry(ind, g);
    for (const PageBlock& b : c.blocks()) {
      line(ind, "PageBlock", platform::Quote(b.ID));
      container(ind + 1, b);
    }
  }
};

}  // namespace

std::string dumpPage(const PageContent& p) {
  dumper d;
  d.line(0, "Page", platform::Quote(p.XMLName.Space) + " " + platform::Quote(p.XMLName.Local));
  d.str(1, "ID", p.ID);
  d.str(1, "PhysicalBox", p.Area.PhysicalBox);
  d.str(1, "ApplicationBox", p.Area.ApplicationBox);
  d.str(1, "ContentBox", p.Area.ContentBox);
  d.str(1, "BleedBox", p.Area.BleedBox);
  for (const Template& t : p.Template) d.line(1, "Template", platform::Quote(t.TemplateID) + " " + platform::Quote(t.ZOrder));
  for (const std::string& r : p.PageRes) d.line(1, "PageRes", platform::Quote(r));
  d.actions(1, p.Actions);
  for (const Layer& l : p.Content.Layer) {
    d.line(1, "Layer", platform::Quote(l.ID) + " " + platform::Quote(l.Type) + " " + platform::Quote(l.DrawParam));
    d.container(2, l);
  }
  return d.out;
}

namespace {

void leanBlocks(GraphicContainer& c) {
  c.blocks().clear();
}

// Replaces the entry's record by a copy without what text-only decoding
// leaves out (the shared original is not changed).
void dropTextOnlyFields(GraphicObject& g) {
  if (g.TextObject) {
    auto t = makeRef<TextObject>(*g.TextObject);
    t->Fill.reset();
    t->Stroke.reset();
    t->Alpha.reset();
    t->Cap = {};
    t->Join = {};
    t->LineWidth = 0;
    t->LineWidthSet = false;
    t->MiterLimit = 0;
    t->MiterLimitSet = false;
    t->DashOffset.reset();
    t->DashPattern.clear();
    t->DashPatternSet = false;
    t->FillColor.reset();
    t->StrokeColor.reset();
    t->Actions.clear();
    g.TextObject = std::move(t);
  }
  if (g.CompositeObject) {
    auto c = makeRef<CompositeObject>(*g.CompositeObject);
    c->Cap = {};
    c->Join = {};
    c->LineWidth = 0;
    c->LineWidthSet = false;
    c->MiterLimit = 0;
    c->MiterLimitSet = false;
    c->DashOffset.reset();
    c->DashPattern.clear();
    c->DashPatternSet = false;
    c->Alpha.reset();
    c->Actions.clear();
    g.CompositeObject = std::move(c);
  }
}

bool textOnlyKept(const GraphicObject& g) { return g.Kind != ObjectKind::Path && g.Kind != ObjectKind::Image; }

void textOnlyBlock(PageBlock& b) {
  std::vector<GraphicObject> objs;
  for (GraphicObject g : b.Objects) {
    if (!textOnlyKept(g)) continue;
    dropTextOnlyFields(g);
    objs.push_back(std::move(g));
  }
  b.Objects = std::move(objs);
  for (PageBlock& sub : b.blocks()) textOnlyBlock(sub);
}

// Both decoders turn a raw CR LF into one character (LF, or a space) and
// keep characters that come from references, so mapping each tab, CR and LF
// to a space makes their attribute texts comparable.
std::string wsNormalized(const std::string& s) {
  std::string out = s;
  for (char& c : out) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return out;
}

void wsColor(Ref<FillColor>& c) {
  if (!c) return;
  auto n = makeRef<FillColor>(*c);
  n->Value = wsNormalized(n->Value);
  n->ColorSpace = wsNormalized(n->ColorSpace);
  c = std::move(n);
}

template <class O>
void wsCommon(O& o) {
  for (std::string* s : {&o.ID, &o.Name, &o.DrawParam, &o.DashPattern}) {
    *s = wsNormalized(*s);
  }
  o.Boundary.set(wsNormalized(o.Boundary.text()));
  o.CTM.set(wsNormalized(o.CTM.text()));
  o.Join = LineJoinAttr::parse(wsNormalized(std::string(o.Join.text())));
  o.Cap = LineCapAttr::parse(wsNormalized(std::string(o.Cap.text())));
}

void wsText(TextObject& t);
void wsPath(PathObject& p);

void wsClips(Ref<Clips>& c) {
  if (!c) return;
  auto n = makeRef<Clips>(*c);
  for (Clip& clip : n->Clip) {
    for (ClipArea& a : clip.Area) {
      a.DrawParam = wsNormalized(a.DrawParam);
      a.CTM = wsNormalized(a.CTM);
      for (PathObject& p : a.Path) wsPath(p);
      for (TextObject& t : a.Text) wsText(t);
    }
  }
  c = std::move(n);
}

void wsPath(PathObject& p) {
  wsCommon(p);
  p.Rule = wsNormalized(p.Rule);
  wsColor(p.FillColor);
  wsColor(p.StrokeColor);
  wsClips(p.Clips);
}

void wsText(TextObject& t) {
  wsCommon(t);
  t.Font = wsNormalized(t.Font);
  wsColor(t.FillColor);
  wsColor(t.StrokeColor);
  PooledList<TextCode> codes;
  for (const TextCode& c : t.TextCode) {
    TextCode n = c;
    for (std::string* s : {&n.X, &n.Y, &n.DeltaX, &n.DeltaY, &n.Index}) *s = wsNormalized(*s);
    codes.push_back(std::move(n));
  }
  t.TextCode = std::move(codes);
  wsClips(t.Clips);
}

void wsObject(GraphicObject& g) {
  if (g.TextObject) {
    auto t = makeRef<TextObject>(*g.TextObject);
    wsText(*t);
    g.TextObject = std::move(t);
  }
  if (g.PathObject) {
    auto p = makeRef<PathObject>(*g.PathObject);
    wsPath(*p);
    g.PathObject = std::move(p);
  }
  if (g.ImageObject) {
    auto i = makeRef<ImageObject>(*g.ImageObject);
    wsCommon(*i);
    for (std::string* s : {&i->ResourceID, &i->Substitution, &i->ImageMask}) *s = wsNormalized(*s);
    wsClips(i->Clips);
    g.ImageObject = std::move(i);
  }
  if (g.CompositeObject) {
    auto c = makeRef<CompositeObject>(*g.CompositeObject);
    wsCommon(*c);
    c->ResourceID = wsNormalized(c->ResourceID);
    wsClips(c->Clips);
    g.CompositeObject = std::move(c);
  }
  PageBlockChain chain;
  for (const std::string& id : g.pageBlocks) chain.push_back(wsNormalized(id));
  g.pageBlocks = std::move(chain);
}

void wsContainer(GraphicContainer& c) {
  for (GraphicObject& g : c.Objects) wsObject(g);
  for (PageBlock& b : c.blocks()) {
    b.ID = wsNormalized(b.ID);
    wsContainer(b);
  }
}

}  // namespace

void toLeanForm(PageContent* p) {
  for (Layer& l : p->Content.Layer) leanBlocks(l);
}

void toTextOnlyForm(PageContent* p) {
  p->Actions.clear();
  for (Layer& l : p->Content.Layer) {
    std::vector<GraphicObject> kept;
    for (GraphicObject g : l.Objects) {
      if (!textOnlyKept(g)) continue;
      dropTextOnlyFields(g);
      kept.push_back(std::move(g));
    }
    for (PageBlock& b : l.blocks()) textOnlyBlock(b);
    l.Objects = std::move(kept);
  }
}

void normalizeAttrWhitespace(PageContent* p) {
  p->XMLName.Space = wsNormalized(p->XMLName.Space);
  for (Template& t : p->Template) {
    t.TemplateID = wsNormalized(t.TemplateID);
    t.ZOrder = wsNormalized(t.ZOrder);
  }
  for (Layer& l : p->Content.Layer) {
    l.ID = wsNormalized(l.ID);
    l.Type = wsNormalized(l.Type);
    l.DrawParam = wsNormalized(l.DrawParam);
    wsContainer(l);
  }
}

}  // namespace varnel::testing
