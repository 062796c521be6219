#include "tolvey/resources/graph.h"

#include <map>

#include "internal/platform/format.h"
#include "tolvey/geometry/markup.h"
#include "tolvey/package/partname.h"
#include "tolvey/resources/static.h"

namespace tolvey {

using platform::Error;
using platform::Errorf;
using platform::Result;

const resourceDefinition* resourceGraph::binding(const xmlElement* element, std::string_view property) const {
  if (Bindings.empty()) return nullptr;
  const auto it = Bindings.find(element);
  if (it == Bindings.end()) return nullptr;
  for (const auto& [name, def] : it->second)
    if (name == property) return def;
  return nullptr;
}

const std::string& resourceGraph::partOf(const xmlElement* element) const {
  if (Parts.empty()) return PagePart;
  const auto it = Parts.find(element);
  return it == Parts.end() ? PagePart : RemoteParts[it->second];
}

namespace {

bool whitespaceOnly(std::string_view s) {
  for (char c : s)
    if (!resourceIsSpace(c)) return false;
  return true;
}

std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && resourceIsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && resourceIsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// The keys a scope defines. Local scopes own their table; a scope over a
// remote dictionary shares that dictionary's table.
using scopeEntries = std::unordered_map<std::string_view, const resourceDefinition*>;

struct resourceScope {
  const resourceScope* parent = nullptr;
  std::shared_ptr<scopeEntries> entries;

  const resourceDefinition* find(std::string_view key) const {
    for (const resourceScope* s = this; s != nullptr; s = s->parent) {
      if (!s->entries) continue;
      const auto it = s->entries->find(key);
      if (it != s->entries->end()) return it->second;
    }
    return nullptr;
  }
};

// The property elements whose single child the walk checks, with the kind
// of that child and the bit that marks each once per owner.
struct propertyPair {
  std::string_view property;
  std::string_view kind;
  unsigned bit;
  bool (*owner)(std::string_view);
};

bool visualOwner(std::string_view o) { return o == "Canvas" || o == "Path" || o == "Glyphs"; }
bool fillOwner(std::string_view o) { return o == "Path" || o == "Glyphs"; }
bool pathOwner(std::string_view o) { return o == "Path"; }
bool transformOwner(std::string_view o) {
  return o == "ImageBrush" || o == "VisualBrush" || o == "PathGeometry" || o == "LinearGradientBrush" ||
         o == "RadialGradientBrush";
}
bool visualBrushOwner(std::string_view o) { return o == "VisualBrush"; }

constexpr propertyPair kPropertyPairs[] = {
    {"RenderTransform", kResourceMatrix, 1, visualOwner}, {"Clip", kResourceGeometry, 2, visualOwner},
    {"OpacityMask", kResourceBrush, 4, visualOwner},      {"Fill", kResourceBrush, 8, fillOwner},
    {"Stroke", kResourceBrush, 16, pathOwner},            {"Data", kResourceGeometry, 32, pathOwner},
    {"Transform", kResourceMatrix, 64, transformOwner},   {"Visual", kResourceVisual, 128, visualBrushOwner},
};

const propertyPair* findPair(std::string_view owner, std::string_view property) {
  for (const propertyPair& p : kPropertyPairs)
    if (p.property == property && p.owner(owner)) return &p;
  return nullptr;
}

class resourceParser {
 public:
  resourceParser(Format format, const Limits& limits, const platform::Context& ctx, const resourceRemoteLoader& loader,
                 resourceGraph& graph)
      : ns_(fixedNamespace(format)), keyNS_(fixedKeyNamespace(format)), limits_(limits), ctx_(ctx), loader_(loader),
        graph_(graph) {}

  Error walk(const xmlElement* e, const std::string& part, const resourceScope* scope, bool definition, bool remote,
             int64_t depth);

 private:
  Error enter(const xmlElement* e, const std::string& part, int64_t depth);
  Result<const resourceScope*> dictionary(const xmlElement* e, const std::string& part, const resourceScope* scope,
                                          bool remote, int64_t depth);
  Result<const resourceScope*> loadRemote(const std::string& name, int64_t depth);
  Error attributes(const xmlElement* e, const std::string& part, const resourceScope* scope);
  const xmlAttr* keyAttr(const xmlElement* e) const { return e->FindAttr(keyNS_, "Key"); }
  const resourceScope* newScope(const resourceScope* parent, std::shared_ptr<scopeEntries> entries) {
    scopes_.push_back(resourceScope{parent, std::move(entries)});
    return &scopes_.back();
  }

  const std::string ns_;
  const std::string keyNS_;
  const Limits limits_;
  const platform::Context& ctx_;
  const resourceRemoteLoader& loader_;
  resourceGraph& graph_;
  std::deque<resourceScope> scopes_;
  std::map<std::string, const resourceScope*> remote_;  // by lower-cased part name
  int64_t count_ = 0;
};

Error resourceParser::enter(const xmlElement* e, const std::string& part, int64_t depth) {
  VARNEL_RETURN_IF_ERROR(ctx_.Err());
  if (e == nullptr) return NewPartError(part, "", Errorf("%w: nil resource element", ErrInvalidDocument()));
  ++count_;
  const std::string local(e->Name.Local);
  if (depth > limits_.MaxXMLDepth || count_ > limits_.MaxXMLNodes)
    return NewPartError(part, local, Errorf("%w: resource graph complexity", ErrResourceLimitExceeded()));
  if (e->Name.Space != ns_)
    return NewPartError(part, local, Errorf("%w: resource namespace %q", ErrUnsupportedFeature(), e->Name.Space));
  if (!whitespaceOnly(e->Text))
    return NewPartError(part, local, Errorf("%w: text in resource markup", ErrInvalidDocument()));
  if (&part != &graph_.PagePart) graph_.Parts[e] = static_cast<uint32_t>(graph_.RemoteParts.size() - 1);
  graph_.Nodes.push_back(e);
  return {};
}

Error resourceParser::attributes(const xmlElement* e, const std::string& part, const resourceScope* scope) {
  for (const xmlAttr& a : e->Attr) {
    if (!a.Name.Space.empty()) {
      // Declarations are not attributes in this sense, whatever their prefix.
      if (a.Name.Space == kXMLNSNamespaceURI) continue;
      if (a.Name.Local == "Key" && a.Name.Space != keyNS_)
        return resourceError(part, e, "Key uses an unsupported namespace");
      continue;
    }
    const std::string_view kind = resourcePropertyKind(e->Name.Local, a.Name.Local);
    if (!kind.empty()) {
      const resourceReference ref = parseResourceReference(a.Value);
      if (ref.err) return NewPartError(part, std::string(e->Name.Local), Errorf("%s: %w", a.Name.Local, ref.err));
      if (!ref.isExpression) {
        if (a.Name.Local == "Visual" || a.Name.Local == "OpacityMask")
          return resourceError(part, e, "property requires a resource reference or a property element");
        continue;
      }
      const resourceDefinition* def = scope ? scope->find(ref.key) : nullptr;
      if (def == nullptr || resourceElementKind(def->Kind) != kind) {
        return resourceError(part, e,
                             platform::Sprintf("unresolved or incompatible resource %s for %s", ref.key, a.Name.Local));
      }
      graph_.Bindings[e].emplace_back(a.Name.Local, def);
      continue;
    }
    bool refused = a.Name.Local == "Key";
    if (!refused && a.Name.Local != "UnicodeString" && a.Name.Local != "AutomationProperties.Name" &&
        a.Name.Local != "AutomationProperties.HelpText") {
      std::string_view v = a.Value;
      while (!v.empty() && resourceIsSpace(v.front())) v.remove_prefix(1);
      refused = v.substr(0, 15) == "{StaticResource";
    }
    if (refused) return resourceError(part, e, "unqualified Key or resource reference on an unsupported property");
  }
  return {};
}

Error resourceParser::walk(const xmlElement* e, const std::string& part, const resourceScope* scope, bool definition,
                           bool remote, int64_t depth) {
  VARNEL_RETURN_IF_ERROR(enter(e, part, depth));
  const std::string_view local = e->Name.Local;
  const xmlAttr* key = keyAttr(e);
  if ((key != nullptr) != definition || (key != nullptr && !geometryNamePattern(key->Value)))
    return resourceError(part, e, "Key must occur exactly on a dictionary definition and match the key pattern");
  if (definition) {
    if (resourceElementKind(local).empty()) return resourceError(part, e, "element cannot be a resource definition");
    if (e->FindAttr("", "Name") != nullptr) return resourceError(part, e, "resource definition cannot carry Name");
  }
  if (local == "ResourceDictionary" || (local.size() >= 10 && local.substr(local.size() - 10) == ".Resources"))
    return resourceError(part, e, "misplaced resource dictionary or container");
  VARNEL_RETURN_IF_ERROR(attributes(e, part, scope));

  const resourceScope* inEffect = scope;
  unsigned bits = 0;
  for (size_t i = 0; i < e->Children.size(); ++i) {
    const xmlElement* child = e->Children[i];
    if (child == nullptr) return resourceError(part, e, "nil child element");
    const std::string_view name = child->Name.Local;
    const size_t dot = name.find('.');
    if (dot != std::string_view::npos) {
      const std::string_view owner = name.substr(0, dot), property = name.substr(dot + 1);
      if (property == "Resources") {
        if ((local != "FixedPage" && local != "Canvas") || owner != local || i != 0)
          return resourceError(part, child, "resource container must precede all other content on its owner");
        VARNEL_RETURN_IF_ERROR(enter(child, part, depth + 1));
        if (Error err = resourceContainerAttributes(*child, false))
          return NewPartError(part, std::string(name), err);
        if (child->Children.size() != 1)
          return resourceError(part, child, "resource container requires exactly one dictionary");
        VARNEL_ASSIGN_OR_RETURN(inEffect, dictionary(child->Children[0], part, inEffect, remote, depth + 2));
        continue;
      }
      if (const propertyPair* pair = findPair(owner, property)) {
        if (owner != local || (bits & pair->bit) != 0 || e->FindAttr("", property) != nullptr ||
            child->Children.size() != 1 || child->Children[0] == nullptr ||
            resourceElementKind(child->Children[0]->Name.Local) != pair->kind) {
          return resourceError(part, child, "invalid or duplicate resource-valued property");
        }
        if (Error err = resourceContainerAttributes(*child, false))
          return NewPartError(part, std::string(name), err);
        bits |= pair->bit;
      }
    }
    VARNEL_RETURN_IF_ERROR(walk(child, part, inEffect, false, remote, depth + 1));
  }
  return {};
}

Result<const resourceScope*> resourceParser::dictionary(const xmlElement* e, const std::string& part,
                                                        const resourceScope* scope, bool remote, int64_t depth) {
  VARNEL_RETURN_IF_ERROR(enter(e, part, depth));
  if (e->Name.Local != "ResourceDictionary") return resourceError(part, e, "expected ResourceDictionary");
  if (Error err = resourceContainerAttributes(*e, true)) return NewPartError(part, std::string(e->Name.Local), err);
  const xmlAttr* source = e->FindAttr("", "Source");
  if (source == nullptr) {
    auto entries = std::make_shared<scopeEntries>();
    const resourceScope* own = newScope(scope, entries);
    for (const xmlElement* child : e->Children) {
      if (child == nullptr) return resourceError(part, e, "nil resource definition");
      const xmlAttr* key = keyAttr(child);
      if (key == nullptr || !geometryNamePattern(key->Value) || entries->contains(key->Value))
        return resourceError(part, child, "missing, invalid or duplicate resource Key");
      VARNEL_RETURN_IF_ERROR(walk(child, part, own, true, remote, depth + 1));
      resourceDefinition& def = graph_.definitionStore.emplace_back();
      def.Key = std::string(key->Value);
      def.Kind = std::string(child->Name.Local);
      def.Part = part;
      def.Element = child;
      entries->emplace(key->Value, &def);
      graph_.Definitions.push_back(&def);
    }
    return own;
  }
  if (!e->Children.empty() || remote)
    return resourceError(part, e,
                         "Source forbids local definitions and remote resource dictionaries cannot specify Source");
  auto target = resolvePart(part, trimSpace(source->Value));
  if (!target.ok()) return NewPartError(part, std::string(e->Name.Local), target.error());
  VARNEL_ASSIGN_OR_RETURN(const resourceScope* loaded, loadRemote(*target, depth + 1));
  return newScope(scope, loaded->entries);
}

Result<const resourceScope*> resourceParser::loadRemote(const std::string& name, int64_t depth) {
  VARNEL_RETURN_IF_ERROR(ctx_.Err());
  const std::string key = asciiLower(name);
  if (const auto it = remote_.find(key); it != remote_.end()) return it->second;
  if (static_cast<int64_t>(graph_.RemoteParts.size()) >= limits_.MaxPartCount || depth > limits_.MaxXMLDepth)
    return NewPartError(name, "", Errorf("%w: remote dictionary count or depth", ErrResourceLimitExceeded()));
  if (!loader_)
    return NewPartError(name, "", Errorf("%w: remote dictionary loader unavailable", ErrUnsupportedFeature()));
  graph_.RemoteParts.push_back(name);
  VARNEL_ASSIGN_OR_RETURN(xmlElementRef root, loader_(name));
  graph_.RemoteRoots.push_back(root);
  // The part string the remote elements are labelled with lives in the
  // graph, so that it outlives this call.
  VARNEL_ASSIGN_OR_RETURN(const resourceScope* scope,
                          dictionary(root.get(), graph_.RemoteParts.back(), nullptr, true, depth));
  remote_.emplace(key, scope);
  return scope;
}

}  // namespace

Result<std::shared_ptr<const resourceGraph>> parseResourceGraphMode(std::string_view pagePart,
                                                                    const xmlElementRef& root, Format format,
                                                                    const resourceRemoteLoader& loader,
                                                                    const platform::Context& ctx,
                                                                    const Limits& limits) {
  if ((format != Format::kXPS && format != Format::kOpenXPS) || limits.MaxXMLNodes <= 0 || limits.MaxXMLDepth <= 0 ||
      limits.MaxPartCount <= 0) {
    return Errorf("%w: invalid resource parser configuration", ErrInvalidDocument());
  }
  VARNEL_ASSIGN_OR_RETURN(std::string part, opcPartName(pagePart));
  if (!root || root->Name.Space != fixedNamespace(format) || root->Name.Local != "FixedPage")
    return Errorf("%w: resource graph requires a FixedPage", ErrInvalidDocument());
  auto graph = std::make_shared<resourceGraph>();
  graph->PagePart = std::move(part);
  resourceParser parser(format, limits, ctx, loader, *graph);
  VARNEL_RETURN_IF_ERROR(parser.walk(root.get(), graph->PagePart, nullptr, false, false, 1));
  return std::shared_ptr<const resourceGraph>(std::move(graph));
}

}  // namespace tolvey
