// Stroke settings, draw parameters and image borders of new objects.
#include <cmath>

#include "internal/platform/format.h"
#include "varnel/editor/editor.h"
#include "varnel/geometry/geom.h"
#include "varnel/model/resource_id.h"

namespace varnel {

platform::Error validateEditorStroke(const editorStroke& s) {
  if (!s.Join.empty() && s.Join != "Miter" && s.Join != "Round" && s.Join != "Bevel") {
    return platform::Errorf("invalid line join %q", s.Join);
  }
  if (!std::isfinite(s.LineWidth) || s.LineWidth < 0 || !std::isfinite(s.MiterLimit) || s.MiterLimit < 0) {
    return platform::Error::New("invalid path stroke dimensions");
  }
  if (!s.Cap.empty() && s.Cap != "Butt" && s.Cap != "Round" && s.Cap != "Square") {
    return platform::Errorf("invalid line cap %q", s.Cap);
  }
  if (s.DashOffset && !std::isfinite(*s.DashOffset)) return platform::Error::New("invalid dash offset");
  if (s.DashPattern.empty()) return {};
  int fields = 0;
  for (size_t pos = 0;;) {
    const TextField f = nextField(s.DashPattern, pos, false);
    if (f.text.empty()) break;
    ++fields;
    pos = f.next;
  }
  auto lengths = creationNumbers(s.DashPattern, fields);
  if (!lengths.ok()) return lengths.error();
  if (lengths->size() < 2) return platform::Error::New("dash pattern requires at least two lengths");
  double sum = 0;
  for (double v : *lengths) {
    if (v < 0) return platform::Error::New("dash lengths must not be negative");
    sum += v;
  }
  if (sum == 0) return platform::Error::New("dash pattern must have a positive length");
  if (!std::isfinite(sum) || (lengths->size() % 2 == 1 && !std::isfinite(2 * sum))) {
    return platform::Error::New("dash period overflow");
  }
  return {};
}

namespace {

// A scope in which draw parameters are looked up, innermost first. A new
// document has one: the draw parameters the editor registered itself. The
// page and document scopes of an opened package join it with opening for
// editing.
struct drawParamScope {
  std::string key;
};

std::vector<drawParamScope> drawParamScopes(const Editor&) { return {drawParamScope{"@editor"}}; }

const DrawParam* lookupDrawParamInScope(const Editor& e, const drawParamScope& scope, std::string_view id) {
  if (scope.key == "@editor") {
    for (const editorResource& r : e.resources) {
      if (r.draw && sameResourceID(r.draw->ID, id)) return r.draw.get();
    }
  }
  return nullptr;
}

// d over parent: the fields d sets replace the parent's.
DrawParam mergeDrawParam(const DrawParam& d, DrawParam parent) {
  if (d.LineWidth > 0 || d.LineWidthSet) {
    parent.LineWidth = d.LineWidth;
    parent.LineWidthSet = d.LineWidthSet;
  }
  if (!d.Join.empty()) parent.Join = d.Join;
  if (!d.Cap.empty()) parent.Cap = d.Cap;
  if (!d.DashPattern.empty() || d.DashPatternSet) {
    parent.DashPattern = d.DashPattern;
    parent.DashPatternSet = d.DashPatternSet;
  }
  if (d.DashOffset) parent.DashOffset = d.DashOffset;
  if (d.MiterLimit > 0 || d.MiterLimitSet) {
    parent.MiterLimit = d.MiterLimit;
    parent.MiterLimitSet = d.MiterLimitSet;
  }
  if (d.FillColor) parent.FillColor = d.FillColor;
  if (d.StrokeColor) parent.StrokeColor = d.StrokeColor;
  return parent;
}

platform::Result<DrawParam> editorDrawParamAt(const Editor& e, std::string_view id, size_t start,
                                              const std::vector<drawParamScope>& scopes,
                                              std::unordered_set<std::string>& visited) {
  if (id.empty()) return DrawParam{};
  const DrawParam* found = nullptr;
  size_t k = start;
  for (; k < scopes.size(); ++k) {
    found = lookupDrawParamInScope(e, scopes[k], id);
    if (found != nullptr) break;
  }
  std::string canonical = editorResourceID(id);
  if (canonical.empty()) canonical = std::string(id);
  auto refError = [&] {
    return newEditError(kReasonUnsupportedStyle,
                        platform::Errorf("invalid draw parameter reference %q", canonical));
  };
  if (found == nullptr) return refError();
  std::string mark = scopes[k].key;
  mark.push_back('\0');
  mark += canonical;
  if (!visited.insert(std::move(mark)).second) return refError();
  DrawParam parent;
  if (!found->Relative.empty()) {
    // A draw parameter naming itself inherits from the definition it hides
    // in an outer scope.
    const size_t from = sameResourceID(found->Relative, id) ? k + 1 : k;
    auto p = editorDrawParamAt(e, found->Relative, from, scopes, visited);
    if (!p.ok()) return p.error();
    parent = std::move(p).value();
  }
  DrawParam merged = mergeDrawParam(*found, std::move(parent));
  merged.ID.clear();
  merged.Relative.clear();
  return merged;
}

}  // namespace

platform::Result<DrawParam> editorDrawParam(Editor& e, std::string_view id, std::unordered_set<std::string>& visited) {
  return editorDrawParamAt(e, id, 0, drawParamScopes(e), visited);
}

platform::Error editorValidation::validateImageBorder(const ImageBorder* b) {
  if (b == nullptr) return {};
  if (!std::isfinite(b->HorizonalCornerRadius) || b->HorizonalCornerRadius < 0 ||
      !std::isfinite(b->VerticalCornerRadius) || b->VerticalCornerRadius < 0) {
    return platform::Error::New("image corner radius must be finite and nonnegative");
  }
  editorStroke s;
  s.LineWidth = b->LineWidth.value_or(0);
  s.DashOffset = b->DashOffset;
  s.DashPattern = b->DashPattern;
  if (platform::Error err = validateEditorStroke(s)) return err;
  return editorColor(b->BorderColor.get());
}

}  // namespace varnel
