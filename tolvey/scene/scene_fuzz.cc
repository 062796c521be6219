// Fuzzing of page markup through the resource graph and the scene parser:
// no crash or undefined behaviour on any page, and what callers rely on
// holds for every scene that parses: no null element, values within their
// ranges, every element labelled with its part and markup.
//
// The first byte picks the format, the parser options and how the rest is
// read: as the page text itself, or as a program that builds well-formed
// page markup from the vocabulary of fixed pages (so that short runs reach
// the resource and element rules instead of the XML parser's). A remote
// dictionary "/d.dict" is available to pages that name it.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/platform/context.h"
#include "tolvey/base/vocabulary.h"
#include "tolvey/markup/compat.h"
#include "tolvey/resources/graph.h"
#include "tolvey/scene/attributes.h"
#include "tolvey/scene/element.h"
#include "tolvey/scene/parser.h"

namespace {

#define FUZZ_CHECK(cond)                                                      \
  do {                                                                        \
    if (!(cond)) {                                                            \
      std::fprintf(stderr, "check failed: %s (line %d)\n", #cond, __LINE__); \
      std::abort();                                                           \
    }                                                                         \
  } while (0)

using namespace tolvey;

struct Checker {
  std::set<const Element*> seen;

  void brush(const BrushRef& b) {
    if (!b) return;
    FUZZ_CHECK(b->Opacity >= 0 && b->Opacity <= 1);
    FUZZ_CHECK(!b->Part.empty());
    if (b->Kind == BrushKind::kLinearGradient || b->Kind == BrushKind::kRadialGradient) FUZZ_CHECK(b->Stops.size() >= 2);
    if (b->Kind == BrushKind::kRadialGradient) FUZZ_CHECK(b->RadiusX >= 0 && b->RadiusY >= 0);
    if (b->Visual) element(b->Visual);
  }
  void element(const ElementRef& e) {
    FUZZ_CHECK(e != nullptr);
    if (!seen.insert(e.get()).second) return;
    FUZZ_CHECK(!e->Part.empty() && e->source != nullptr);
    FUZZ_CHECK(e->Opacity >= 0 && e->Opacity <= 1);
    brush(e->OpacityMask);
    if (const Canvas* c = asCanvas(e.get())) {
      for (const ElementRef& child : c->Elements) element(child);
      if (c->Resources) {
        for (const ResourceEntry& entry : c->Resources->Entries) {
          if (const auto* b = std::get_if<BrushRef>(&entry.Value)) brush(*b);
          if (const auto* v = std::get_if<ElementRef>(&entry.Value)) element(*v);
        }
      }
    } else if (const Path* p = asPath(e.get())) {
      FUZZ_CHECK(p->StrokeThickness >= 0 && p->StrokeMiterLimit >= 1 && std::isfinite(p->StrokeDashOffset));
      FUZZ_CHECK(p->StrokeDashArray.size() % 2 == 0);
      brush(p->Fill);
      brush(p->Stroke);
    } else if (const Glyphs* g = asGlyphs(e.get())) {
      FUZZ_CHECK(g->FontRenderingEmSize >= 0 && g->BidiLevel >= 0 && g->BidiLevel <= 61);
      FUZZ_CHECK(!(g->IsSideways && g->BidiLevel % 2 == 1));
      FUZZ_CHECK(!g->FontPart.empty());
      brush(g->Fill);
    } else {
      FUZZ_CHECK(false);
    }
  }
};

Limits fuzzLimits() {
  Limits l = DefaultLimits();
  l.MaxXMLDepth = 48;
  l.MaxXMLNodes = 4096;
  l.MaxPartBytes = 1 << 20;
  l.MaxPartCount = 8;
  return l;
}

// The same rules checked without building elements must never crash.
void checkAttributeRules(const xmlElement& e, Format format, int depth) {
  if (depth > 64) return;
  const std::string_view n = e.Name.Local;
  if (n == "Canvas" || n == "Path" || n == "Glyphs") {
    auto attrs = visualAttributes(e, format);
    if (attrs.ok() && n == "Glyphs") validateGlyphAttributes(*attrs, format).Ignore();
  }
  for (const xmlElement* c : e.Children) checkAttributeRules(*c, format, depth + 1);
}

// Elements with the attributes the builder may give them; each attribute
// takes one of a few values, good and bad.
struct vocabulary {
  const char* name;
  std::vector<std::pair<const char*, std::vector<const char*>>> attrs;
};

const std::vector<const char*> kRefs = {"{StaticResource a}", "{StaticResource b}", "{StaticResource  a }", "#FF0000"};

const vocabulary kElements[] = {
    {"Canvas", {{"Opacity", {"0.5", "2"}}, {"RenderTransform", {"1,0,0,1,2,3", "{StaticResource m}"}},
                {"Clip", {"M 0,0 L 5,5 Z", "{StaticResource g}"}}, {"OpacityMask", {"{StaticResource a}", "#FFFFFFFF"}},
                {"x:Key", {"a", "b", "v", "1"}}, {"RenderOptions.EdgeMode", {"Aliased", "x"}}, {"xml:lang", {"en", ""}}}},
    {"Path", {{"Data", {"M 0,0 L 10,10 C 1,2 3,4 5,6 Z", "{StaticResource g}", "M 0,0 X"}},
              {"Fill", kRefs}, {"Stroke", {"#00FF00", "{StaticResource b}"}}, {"StrokeThickness", {"2", "-1"}},
              {"StrokeDashArray", {"1 2", "1"}}, {"StrokeMiterLimit", {"1", "0.5"}}, {"x:Key", {"a", "v"}},
              {"Name", {"n1", "n2"}}}},
    {"Glyphs", {{"FontUri", {"/f.odttf", "../f.ttc#2", "//x/f"}}, {"FontRenderingEmSize", {"12", "-1"}},
                {"OriginX", {"1"}}, {"OriginY", {"2"}}, {"UnicodeString", {"ab", "{}{", "{x"}},
                {"Indices", {";1", "(1:1)2", "x"}}, {"BidiLevel", {"1", "62"}}, {"IsSideways", {"true", "yes"}},
                {"Fill", kRefs}, {"CaretStops", {"F", "G"}}}},
    {"SolidColorBrush", {{"Color", {"#80FF0000", "sc#1,0,0", "ContextColor /p.icc 1,1,0,0"}},
                         {"Opacity", {"0.5", "1.5"}}, {"x:Key", {"a", "b", "a"}}}},
    {"LinearGradientBrush", {{"MappingMode", {"Absolute"}}, {"StartPoint", {"0,0", "1 1"}}, {"EndPoint", {"1,1"}},
                             {"SpreadMethod", {"Reflect", "x"}}, {"Transform", {"{StaticResource m}", "1,0,0,1,0,0"}},
                             {"x:Key", {"a", "b"}}}},
    {"ImageBrush", {{"ImageSource", {"/i.png", "{ColorConvertedBitmap /i.png /p.icc}"}}, {"ViewboxUnits", {"Absolute"}},
                    {"ViewportUnits", {"Absolute"}}, {"Viewbox", {"0,0,1,1", "0,0,-1,1"}}, {"Viewport", {"0,0,2,2"}},
                    {"TileMode", {"FlipXY"}}, {"x:Key", {"a", "b"}}}},
    {"VisualBrush", {{"Visual", {"{StaticResource v}", "v"}}, {"ViewboxUnits", {"Absolute"}},
                     {"ViewportUnits", {"Absolute"}}, {"Viewbox", {"0,0,1,1"}}, {"Viewport", {"0,0,2,2"}},
                     {"x:Key", {"a", "b"}}}},
    {"GradientStop", {{"Color", {"#FF0000"}}, {"Offset", {"0", "1e400"}}}},
    {"MatrixTransform", {{"Matrix", {"1,0,0,1,0,0", "1,0"}}, {"x:Key", {"m"}}}},
    {"PathGeometry", {{"Figures", {"M 0,0 L 1,1", "F1 M 0,0"}}, {"FillRule", {"NonZero"}}, {"x:Key", {"g"}},
                      {"Transform", {"{StaticResource m}"}}}},
    {"PathFigure", {{"StartPoint", {"0,0"}}, {"IsClosed", {"true"}}}},
    {"PolyLineSegment", {{"Points", {"1,1 2,2", "1,1,2"}}}},
    {"ResourceDictionary", {{"Source", {"/d.dict", "/none.dict", "../d.dict"}}}},
    {"FixedPage.Resources", {}},
    {"Canvas.Resources", {}},
    {"Canvas.RenderTransform", {}},
    {"Canvas.Clip", {}},
    {"Path.Fill", {}},
    {"Path.Data", {}},
    {"Path.Stroke", {}},
    {"Glyphs.Fill", {}},
    {"VisualBrush.Visual", {}},
    {"LinearGradientBrush.GradientStops", {}},
    {"ImageBrush.Transform", {}},
    {"PathGeometry.Transform", {}},
};

// Each byte either opens an element (with attributes chosen by the next
// byte) or closes the innermost one; whatever is open at the end is closed.
std::string buildPage(std::string_view program, Format format) {
  std::string out = "<FixedPage xmlns=\"" + fixedNamespace(format) + "\" xmlns:x=\"" + fixedKeyNamespace(format) +
                    "\" Width=\"100\" Height=\"100\" xml:lang=\"en\">";
  std::vector<const char*> open;
  constexpr size_t kCount = std::size(kElements);
  for (size_t i = 0; i < program.size() && open.size() < 40; ++i) {
    const unsigned op = static_cast<unsigned char>(program[i]);
    if (op % (kCount + 1) == kCount) {
      if (!open.empty()) {
        out += std::string("</") + open.back() + ">";
        open.pop_back();
      }
      continue;
    }
    const vocabulary& v = kElements[op % (kCount + 1)];
    const unsigned pick = i + 1 < program.size() ? static_cast<unsigned char>(program[++i]) : 0;
    out += std::string("<") + v.name;
    for (size_t a = 0; a < v.attrs.size() && a < 8; ++a) {
      if ((pick >> a & 1) == 0) continue;
      const auto& values = v.attrs[a].second;
      out += std::string(" ") + v.attrs[a].first + "=\"" + values[(pick + a) % values.size()] + "\"";
    }
    out += ">";
    open.push_back(v.name);
  }
  while (!open.empty()) {
    out += std::string("</") + open.back() + ">";
    open.pop_back();
  }
  return out + "</FixedPage>";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Format format = (data[0] & 1) ? Format::kOpenXPS : Format::kXPS;
  sceneOptions options;
  options.shareSolidBrushes = (data[0] & 2) != 0;
  options.definitionVisualsOnly = (data[0] & 4) == 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string built = (data[0] & 8) ? std::string(rest) : buildPage(rest, format);
  const std::string_view text = built;
  const Limits limits = fuzzLimits();
  const platform::Context ctx;
  auto tree = decodeXMLContext(text, ctx, limits);
  if (!tree.ok()) return 0;
  const std::vector<std::string> understood = {fixedNamespace(format), fixedKeyNamespace(format)};
  auto root = preprocessXMLContext(*tree, understood, ctx);
  if (!root.ok()) return 0;
  checkAttributeRules(**root, format, 0);
  const std::string dict = "<ResourceDictionary xmlns=\"" + fixedNamespace(format) + "\" xmlns:x=\"" +
                           fixedKeyNamespace(format) +
                           "\"><SolidColorBrush x:Key=\"r\" Color=\"#FF0000\"/><Canvas x:Key=\"v\"><Path "
                           "Fill=\"{StaticResource r}\"/></Canvas></ResourceDictionary>";
  const resourceRemoteLoader loader = [&](const std::string& part) -> platform::Result<xmlElementRef> {
    if (part != "/d.dict") return platform::Error::New("no such part");
    VARNEL_ASSIGN_OR_RETURN(auto t, decodeXMLContext(dict, ctx, limits));
    return preprocessXMLContext(t, understood, ctx);
  };
  auto graph = parseResourceGraphMode("/p.fpage", *root, format, loader, ctx, limits);
  if (!graph.ok()) return 0;
  FUZZ_CHECK(static_cast<int64_t>((*graph)->Nodes.size()) <= limits.MaxXMLNodes);
  auto scene = parsePageScene(ctx, format, *graph, *root, options);
  if (!scene.ok()) return 0;
  Checker c;
  for (const ElementRef& e : scene->Elements) c.element(e);
  return 0;
}
