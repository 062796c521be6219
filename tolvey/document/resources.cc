#include "tolvey/document/resources.h"

#include <unordered_set>

#include "internal/platform/format.h"
#include "internal/platform/strings.h"
#include "tolvey/color/syntax.h"
#include "tolvey/document/fixed.h"
#include "tolvey/document/reader.h"
#include "tolvey/package/partname.h"

namespace tolvey {

using platform::Error;
using platform::Errorf;
using platform::Result;

namespace {

bool isXPSNamespace(std::string_view ns) { return ns == kXPSNamespace || ns == kOpenXPSNamespace; }

bool xmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trimXML(std::string_view s) {
  while (!s.empty() && xmlSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && xmlSpace(s.back())) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && xmlSpace(s[i])) ++i;
    size_t j = i;
    while (j < s.size() && !xmlSpace(s[j])) ++j;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// Whether the attribute of this element can carry a ContextColor.
bool colorAttribute(std::string_view element, std::string_view attr) {
  if (attr == "Color") return element == "SolidColorBrush" || element == "GradientStop";
  if (attr == "Fill") return element == "Path" || element == "Glyphs";
  if (attr == "Stroke") return element == "Path";
  return false;
}

}  // namespace

Result<std::vector<resourceReference>> resourceAttributeReferences(const xmlElement& e, std::string_view attrSpace,
                                                                   std::string_view attrLocal,
                                                                   std::string_view value) {
  std::vector<resourceReference> out;
  if (!isXPSNamespace(e.Name.Space) || !attrSpace.empty()) return out;
  const std::string_view el = e.Name.Local;
  if (el == "Glyphs" && attrLocal == "FontUri") {
    // A fragment selects a face of a font collection; the part is what precedes it.
    std::string_view uri = trimXML(value);
    if (size_t hash = uri.find('#'); hash != std::string_view::npos) uri = uri.substr(0, hash);
    out.push_back({std::string(uri), 1});
    return out;
  }
  if (el == "ImageBrush" && attrLocal == "ImageSource") {
    const std::string_view v = trimXML(value);
    if (!v.starts_with("{")) {
      out.push_back({std::string(v), 2});
      return out;
    }
    // {ColorConvertedBitmap image profile}: the image and the profile it is converted with.
    const auto w = v.ends_with("}") ? words(v.substr(1, v.size() - 2)) : std::vector<std::string_view>{};
    if (w.size() != 3 || w[0] != "ColorConvertedBitmap")
      return Errorf("%w: invalid ColorConvertedBitmap image source", ErrInvalidDocument());
    out.push_back({std::string(w[1]), 2});
    out.push_back({std::string(w[2]), 3});
    return out;
  }
  if (colorAttribute(el, attrLocal)) {
    if (!trimXML(value).starts_with("ContextColor")) return out;
    VARNEL_ASSIGN_OR_RETURN(Color c, parseBrushColor(value, e.Name.Space));
    out.push_back({c.ProfileURI, 3});
    return out;
  }
  if (el == "ResourceDictionary" && attrLocal == "Source") {
    if (trimXML(value).empty()) return Errorf("%w: empty resource dictionary Source", ErrInvalidDocument());
    out.push_back({std::string(trimXML(value)), 4});
    return out;
  }
  return out;
}

Error resourceError(const std::string& part, const xmlElement* e, std::string_view text) {
  return NewPartError(part, e ? std::string(e->Name.Local) : std::string(),
                      Errorf("%w: %s", ErrInvalidDocument(), text));
}

Error requiredResourceError(const requiredResource& r, Error err) {
  return NewPartError(r.SourcePart, r.Element, Errorf("%s: %w", r.Attribute, err));
}

Result<std::vector<requiredResource>> collectRequiredResources(const resourceGraph* graph, Format f) {
  if (graph == nullptr || graph->Nodes.empty() || (f != Format::kXPS && f != Format::kOpenXPS))
    return Errorf("%w: incomplete required resource graph", ErrInvalidDocument());
  const std::string ns = fixedNamespace(f);
  std::vector<requiredResource> out;
  std::unordered_set<std::string> seen;  // kind byte + lower-cased part name
  for (const xmlElement* e : graph->Nodes) {
    std::string source = graph->PagePart;
    if (e != nullptr)
      if (auto it = graph->Parts.find(e); it != graph->Parts.end()) source = it->second;
    if (e == nullptr || e->Name.Space != ns || source.empty())
      return Errorf("%w: missing resource definition provenance", ErrInvalidDocument());
    const std::string_view el = e->Name.Local;
    if (el == "Glyphs" && e->FindAttr("", "FontUri") == nullptr) return resourceError(source, e, "missing FontUri");
    if (el == "ImageBrush" && e->FindAttr("", "ImageSource") == nullptr)
      return resourceError(source, e, "missing ImageSource");
    const auto bound = graph->Bindings.find(e);
    for (const xmlAttr& a : e->Attr) {
      if (bound != graph->Bindings.end() && a.Name.Space.empty() &&
          bound->second.contains(std::string(a.Name.Local)))
        continue;
      auto refs = resourceAttributeReferences(*e, a.Name.Space, a.Name.Local, a.Value);
      if (!refs.ok())
        return NewPartError(source, std::string(el), Errorf("%s: %w", a.Name.Local, refs.error()));
      for (const resourceReference& ref : *refs) {
        requiredResource r{"", ref.Kind, source, std::string(el), std::string(a.Name.Local)};
        auto part = resolvePart(source, ref.URI);
        if (!part.ok()) return requiredResourceError(r, part.error());
        r.Part = *part;
        std::string key(1, static_cast<char>(ref.Kind));
        key += partKey(r.Part);
        if (seen.insert(std::move(key)).second) out.push_back(std::move(r));
      }
    }
  }
  return out;
}

Result<std::vector<requiredResource>> Reader::validateRequiredResources(const platform::Context& ctx,
                                                                       std::string_view page,
                                                                       const resourceGraph* graph) const {
  if (ctx.IsDone()) return ctx.Err();
  if (closed_) return ErrReaderClosed();
  VARNEL_ASSIGN_OR_RETURN(std::string pagePart, opcPartName(page));
  if (graph == nullptr || !platform::AsciiEqualFold(graph->PagePart, pagePart) ||
      (format_ != Format::kXPS && format_ != Format::kOpenXPS))
    return Errorf("%w: required resources need the matching page resource graph", ErrInvalidDocument());
  VARNEL_ASSIGN_OR_RETURN(std::vector<requiredResource> resources, collectRequiredResources(graph, format_));

  const std::string requiredType = fixedNamespace(format_) + "/required-resource";
  auto rels = pkg_->relationshipsContext(ctx, pagePart);
  if (!rels.ok()) return NewPartError(pagePart, "", rels.error());
  std::unordered_map<std::string, std::string> declared;  // target key -> content type
  for (const Relationship& rel : *rels) {
    if (ctx.IsDone()) return ctx.Err();
    if (rel.Type != requiredType) continue;
    if (rel.TargetMode != "Internal")
      return NewPartError(pagePart, "",
                          Errorf("%w: external Required Resource relationship %q", ErrInvalidDocument(), rel.ID));
    auto target = resolvePart(pagePart, rel.Target);
    if (!target.ok()) return NewPartError(pagePart, "", target.error());
    auto type = pkg_->contentType(*target);
    if (!type.ok())
      return NewPartError(pagePart, "",
                          Errorf("Required Resource relationship %q target %s: %w", rel.ID, *target, type.error()));
    declared[partKey(*target)] = *type;
  }
  for (const requiredResource& r : resources) {
    auto it = declared.find(partKey(r.Part));
    if (it == declared.end())
      return requiredResourceError(r, Errorf("%w: missing Required Resource relationship from page %s to %s",
                                             ErrInvalidDocument(), pagePart, r.Part));
    if (!requiredResourceMedia(r.Kind, it->second))
      return requiredResourceError(
          r, Errorf("%w: unexpected resource content type %q for %s", ErrInvalidDocument(), it->second, r.Part));
  }
  std::unordered_set<std::string> checked;
  for (const requiredResource& r : resources) {
    if (!checked.insert(partKey(r.Part)).second) continue;
    if (ctx.IsDone()) return ctx.Err();
    auto own = pkg_->relationshipsContext(ctx, r.Part);
    if (!own.ok()) return NewPartError(r.Part, "", own.error());
    for (const Relationship& rel : *own)
      if (rel.Type == requiredType)
        return NewPartError(r.Part, "",
                            Errorf("%w: Required Resource relationship %q must originate from FixedPage, not a "
                                   "resource part",
                                   ErrInvalidDocument(), rel.ID));
  }
  if (ctx.IsDone()) return ctx.Err();
  return resources;
}

}  // namespace tolvey
