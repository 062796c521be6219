#include "tolvey/document/resources.h"

#include <unordered_set>

#include "internal/platform/format.h"
#include "internal/platform/strings.h"
#include "tolvey/color/syntax.h"
#include "tolvey/document/fixed.h"
#include "tolvey/document/reader.h"
#include "tolvey/package/partname.h"
#include "tolvey/resources/static.h"

namespace tolvey {

using platform::Error;
using platform::Errorf;
using platform::Result;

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
    const std::string& source = e != nullptr ? graph->partOf(e) : graph->PagePart;
    if (e == nullptr || e->Name.Space != ns || source.empty())
      return Errorf("%w: missing resource definition provenance", ErrInvalidDocument());
    const std::string_view el = e->Name.Local;
    if (el == "Glyphs" && e->FindAttr("", "FontUri") == nullptr) return resourceError(source, e, "missing FontUri");
    if (el == "ImageBrush" && e->FindAttr("", "ImageSource") == nullptr)
      return resourceError(source, e, "missing ImageSource");
    for (const xmlAttr& a : e->Attr) {
      // An attribute bound to a definition names a resource, not a part.
      if (a.Name.Space.empty() && graph->binding(e, a.Name.Local) != nullptr) continue;
      auto refs = resourceAttributeReferences(e, a.Name.Space, a.Name.Local, a.Value);
      if (!refs.ok())
        return NewPartError(source, std::string(el), Errorf("%s: %w", a.Name.Local, refs.error()));
      for (const resourceAttributeReference& ref : *refs) {
        requiredResource r{"", ref.kind, source, std::string(el), std::string(a.Name.Local)};
        auto part = resolvePart(source, ref.uri);
        if (!part.ok()) return requiredResourceError(r, part.error());
        r.Part = *part;
        std::string key(1, static_cast<char>(ref.kind));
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
    if (!requiredResourceMedia(static_cast<int>(r.Kind), it->second))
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
