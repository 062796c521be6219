// The scene parser's page entry, definitions, dictionaries, visual
// dispatch, property values and resource values. The element parsers are
// in elements.cc.
#include "tolvey/scene/parser.h"

#include <algorithm>

#include "internal/platform/format.h"
#include "internal/platform/strings.h"
#include "tolvey/brush/brush.h"
#include "tolvey/color/syntax.h"
#include "tolvey/geometry/markup.h"
#include "tolvey/geometry/path.h"
#include "tolvey/markup/values.h"
#include "tolvey/package/partname.h"
#include "tolvey/resources/static.h"
#include "tolvey/scene/font_uri.h"

namespace tolvey {

using platform::Error;
using platform::Errorf;
using platform::Result;

// What the parsed elements keep alive: the page tree and the graph (which
// holds the remote dictionary trees).
struct sceneParser::keep {
  xmlElementRef root;
  std::shared_ptr<const resourceGraph> graph;
};

namespace {

std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && resourceIsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && resourceIsSpace(s.back())) s.remove_suffix(1);
  return s;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "#" and exactly six or eight hexadecimal digits.
bool plainHexColor(std::string_view s) {
  if ((s.size() != 7 && s.size() != 9) || s[0] != '#') return false;
  for (size_t i = 1; i < s.size(); ++i)
    if (hexDigit(s[i]) < 0) return false;
  return true;
}

double hexByte(std::string_view s, size_t i) { return double(hexDigit(s[i]) * 16 + hexDigit(s[i + 1])) / 255; }

}  // namespace

std::shared_ptr<Canvas> NewCanvas(std::string part, xmlElementRef source) {
  auto c = std::make_shared<Canvas>();
  c->Part = std::move(part);
  c->source = std::move(source);
  return c;
}

std::shared_ptr<Brush> cloneSceneBrush(const BrushRef& b) {
  if (!b) return nullptr;
  // Members are values: the copy owns its transform, components and stops;
  // `Visual` and `visualElement` stay shared.
  return std::make_shared<Brush>(*b);
}

GeometryRef cloneSceneGeometry(const GeometryRef& g) {
  if (!g) return nullptr;
  return std::make_shared<Geometry>(*g);
}

Error wrapPartError(std::string_view part, std::string_view element, Error err) {
  if (!err) return err;
  for (Error cur = err; cur;) {
    const PartError* pe = cur.As<PartError>();
    if (pe == nullptr) break;
    if (platform::AsciiEqualFold(pe->Part, part)) return err;
    cur = pe->Err;
  }
  return NewPartError(std::string(part), std::string(element), std::move(err));
}

sceneParser::sceneParser(Format format, std::shared_ptr<const resourceGraph> graph, xmlElementRef root,
                         sceneOptions options)
    : format_(format),
      ns_(fixedNamespace(format)),
      keyNS_(fixedKeyNamespace(format)),
      graph_(std::move(graph)),
      options_(options) {
  if (!graph_) graph_ = std::make_shared<resourceGraph>();
  keep_ = std::make_shared<keep>(keep{std::move(root), graph_});
}

Error sceneParser::elementError(const xmlElement* e, Error err) const {
  if (e == nullptr) return err;
  return wrapPartError(partOf(e), e->Name.Local, std::move(err));
}

Result<std::vector<ElementRef>> sceneParser::parse(const xmlElement* root) {
  return parseContext(background_, root);
}

Result<std::vector<ElementRef>> sceneParser::parseContext(const platform::Context& ctx, const xmlElement* root) {
  const platform::Context* saved = ctx_;
  ctx_ = &ctx;
  struct restore {
    sceneParser* p;
    const platform::Context* saved;
    ~restore() { p->ctx_ = saved; }
  } guard{this, saved};
  if (root == nullptr) return Errorf("%w: nil scene root", ErrInvalidDocument());
  VARNEL_RETURN_IF_ERROR(parseDefinitions(ctx));
  std::vector<ElementRef> out;
  out.reserve(root->Children.size());
  for (const xmlElement* child : root->Children) {
    VARNEL_RETURN_IF_ERROR(cancelled());
    if (child->Name.Local == "FixedPage.Resources") {
      VARNEL_ASSIGN_OR_RETURN(pageResources, parseDictionary(ctx, child));
      continue;
    }
    VARNEL_ASSIGN_OR_RETURN(ElementRef e, elementValue(child));
    out.push_back(std::move(e));
  }
  VARNEL_RETURN_IF_ERROR(cancelled());
  return out;
}

Error sceneParser::parseDefinitions(const platform::Context& ctx) {
  const platform::Context* saved = ctx_;
  const bool wasDefining = defining_;
  ctx_ = &ctx;
  defining_ = true;
  struct restore {
    sceneParser* p;
    const platform::Context* ctx;
    bool defining;
    ~restore() {
      p->ctx_ = ctx;
      p->defining_ = defining;
    }
  } guard{this, saved, wasDefining};
  for (const resourceDefinition* def : graph_->Definitions) {
    VARNEL_RETURN_IF_ERROR(cancelled());
    const std::string_view kind = resourceElementKind(def->Kind);
    if (kind == kResourceMatrix) {
      VARNEL_RETURN_IF_ERROR(matrix(def->Element, true));
    } else if (kind == kResourceVisual) {
      VARNEL_RETURN_IF_ERROR(elementValue(def->Element));
    } else if (kind == kResourceGeometry) {
      VARNEL_RETURN_IF_ERROR(geometry(def->Element, true));
    } else if (kind == kResourceBrush) {
      VARNEL_RETURN_IF_ERROR(brush(def->Element, true));
    }
  }
  return {};
}

Result<std::shared_ptr<const ResourceDictionary>> sceneParser::parseDictionary(const platform::Context& ctx,
                                                                              const xmlElement* property) {
  VARNEL_RETURN_IF_ERROR(ctx.Err());
  if (property == nullptr || property->Children.empty()) return std::shared_ptr<const ResourceDictionary>();
  const xmlElement* dict = property->Children[0];
  auto out = std::make_shared<ResourceDictionary>();
  if (const xmlAttr* source = dict->FindAttr("", "Source")) {
    const std::string& part = partOf(dict);
    auto target = resolvePart(part.empty() ? "/" : std::string_view(part), trimSpace(source->Value));
    if (!target.ok()) return elementError(dict, target.error());
    out->Source = std::move(*target);
    return std::shared_ptr<const ResourceDictionary>(std::move(out));
  }
  out->Entries.reserve(dict->Children.size());
  for (const xmlElement* child : dict->Children) {
    VARNEL_RETURN_IF_ERROR(ctx.Err());
    ResourceEntry entry;
    if (const xmlAttr* key = child->FindAttr(keyNS_, "Key")) entry.Key = std::string(key->Value);
    const std::string_view kind = resourceElementKind(child->Name.Local);
    if (kind == kResourceBrush) {
      VARNEL_ASSIGN_OR_RETURN(auto b, brush(child, true));
      auto copy = cloneSceneBrush(b);
      copy->ResourceKey.clear();
      entry.Value = BrushRef(std::move(copy));
    } else if (kind == kResourceMatrix) {
      VARNEL_ASSIGN_OR_RETURN(const Matrix m, matrix(child, true));
      entry.Value = std::make_shared<const Matrix>(m);
    } else if (kind == kResourceVisual) {
      VARNEL_ASSIGN_OR_RETURN(ElementRef v, elementValue(child));
      entry.Value = std::move(v);
    } else if (kind == kResourceGeometry) {
      VARNEL_ASSIGN_OR_RETURN(GeometryRef g, geometry(child, true));
      entry.Value = cloneSceneGeometry(g);
    }
    out->Entries.push_back(std::move(entry));
  }
  return std::shared_ptr<const ResourceDictionary>(std::move(out));
}

Result<ElementRef> sceneParser::elementValue(const xmlElement* e) {
  VARNEL_RETURN_IF_ERROR(cancelled());
  if (!visuals_.empty()) {
    const auto it = visuals_.find(e);
    if (it != visuals_.end()) return it->second;
  }
  const std::string_view local = e->Name.Local;
  Result<ElementRef> parsed = local == "Path"     ? parsePathElement(e)
                              : local == "Canvas" ? parseCanvasElement(e)
                              : local == "Glyphs" ? parseGlyphElement(e)
                                                  : Result<ElementRef>(elementError(
                                                        e, Errorf("%w: unknown visual element %s",
                                                                  ErrInvalidDocument(), local)));
  if (!parsed.ok()) return parsed.error();
  if (!options_.definitionVisualsOnly || defining_) visuals_.emplace(e, *parsed);
  return parsed;
}

Result<const xmlElement*> sceneParser::propertyChild(const xmlElement* owner, const xmlElement* prop,
                                                     std::string_view name) {
  if (prop == nullptr) return static_cast<const xmlElement*>(nullptr);
  if (prop->Children.size() != 1)
    return elementError(owner, Errorf("%w: invalid or repeated %s property", ErrInvalidDocument(), name));
  if (auto a = geometryXMLAttributes(*prop, ns_, prop->Name.Local, false, {}); !a.ok())
    return elementError(prop, a.error());
  return prop->Children[0];
}

Result<const xmlElement*> sceneParser::property(const xmlElement* owner, std::string_view name) {
  const bool attribute = owner->FindAttr("", name) != nullptr;
  const std::string_view local = owner->Name.Local;
  const xmlElement* found = nullptr;
  for (const xmlElement* child : owner->Children) {
    const std::string_view n = child->Name.Local;
    if (n.size() != local.size() + 1 + name.size() || n.substr(0, local.size()) != local || n[local.size()] != '.' ||
        n.substr(local.size() + 1) != name) {
      continue;
    }
    if (found != nullptr || attribute || child->Children.size() != 1)
      return elementError(owner, Errorf("%w: invalid or repeated %s property", ErrInvalidDocument(), name));
    if (auto a = geometryXMLAttributes(*child, ns_, n, false, {}); !a.ok()) return elementError(child, a.error());
    found = child->Children[0];
  }
  return found;
}

Result<const resourceDefinition*> sceneParser::binding(const xmlElement* owner, std::string_view name,
                                                       std::string_view key, std::string_view elementName) {
  const resourceDefinition* def = graph_->binding(owner, name);
  if (def == nullptr || def->Key != key || def->Kind != elementName)
    return elementError(owner, Errorf("%w: unresolved %s resource %q", ErrInvalidDocument(), name, key));
  return def;
}

Result<BrushRef> sceneParser::solidBrush(const xmlElement* owner, std::string_view text) {
  const std::string& part = partOf(owner);
  std::unordered_map<std::string_view, BrushRef>* shared = nullptr;
  if (options_.shareSolidBrushes) {
    shared = &solidBrushes_[&part];
    const auto it = shared->find(text);
    if (it != shared->end()) return it->second;
  }
  std::shared_ptr<Brush> b = solids_.take(blockSize());
  if (plainHexColor(text)) {
    if (ns_ != kXPSFixedNamespace && ns_ != kOpenXPSFixedNamespace)
      return elementError(owner, Errorf("%w: invalid color namespace", ErrInvalidDocument()));
    b->Color.Space = ColorSpace::kSRGB;
    const bool alpha = text.size() == 9;
    const size_t at = alpha ? 3 : 1;
    b->Color.Alpha = alpha ? hexByte(text, 1) : 1;
    b->Color.Components = {hexByte(text, at), hexByte(text, at + 2), hexByte(text, at + 4)};
    b->Color.Raw = std::string(text);
  } else {
    auto color = parseBrushColor(text, ns_);
    if (!color.ok()) return elementError(owner, color.error());
    b->Color = std::move(*color);
  }
  b->Kind = BrushKind::kSolidColor;
  b->Opacity = 1;
  b->Part = part;
  if (shared != nullptr) shared->emplace(text, b);
  return BrushRef(std::move(b));
}

Result<BrushRef> sceneParser::brushPropertyValue(const xmlElement* owner, const xmlElement* prop,
                                                 std::string_view name, std::string_view text, bool present) {
  if (prop != nullptr) {
    VARNEL_ASSIGN_OR_RETURN(const xmlElement* child, propertyChild(owner, prop, name));
    VARNEL_ASSIGN_OR_RETURN(auto b, brush(child, false));
    return BrushRef(std::move(b));
  }
  if (!present) return BrushRef();
  const resourceReference ref = parseResourceReference(text);
  if (ref.err) return elementError(owner, ref.err);
  if (!ref.isExpression) {
    if (name == "OpacityMask") return elementError(owner, Errorf("%w: OpacityMask requires a brush", ErrInvalidDocument()));
    return solidBrush(owner, text);
  }
  const resourceDefinition* def = graph_->binding(owner, name);
  if (def == nullptr || def->Key != ref.key || resourceElementKind(def->Kind) != kResourceBrush)
    return elementError(owner, Errorf("%w: unresolved brush %q", ErrInvalidDocument(), ref.key));
  VARNEL_ASSIGN_OR_RETURN(std::shared_ptr<Brush> shared, brush(def->Element, true));
  if (!shared->ResourceKey.empty() && shared->ResourceKey != ref.key) {
    std::string id(reinterpret_cast<const char*>(&def->Element), sizeof(def->Element));
    id.append(ref.key);
    auto& copy = keyedBrushes_[id];
    if (!copy) {
      copy = cloneSceneBrush(shared);
      copy->ResourceKey = std::string(ref.key);
    }
    return BrushRef(copy);
  }
  shared->ResourceKey = std::string(ref.key);
  return BrushRef(std::move(shared));
}

Result<GeometryRef> sceneParser::geometryPropertyValue(const xmlElement* owner, const xmlElement* prop,
                                                       std::string_view name, std::string_view text, bool present) {
  if (prop != nullptr) {
    VARNEL_ASSIGN_OR_RETURN(const xmlElement* child, propertyChild(owner, prop, name));
    return geometry(child, false);
  }
  if (!present) return GeometryRef();
  const resourceReference ref = parseResourceReference(text);
  if (ref.err) return elementError(owner, ref.err);
  if (!ref.isExpression) {
    auto g = parseGeometryLimited(text);
    if (!g.ok()) return elementError(owner, g.error());
    return std::move(*g);
  }
  VARNEL_ASSIGN_OR_RETURN(const resourceDefinition* def, binding(owner, name, ref.key, "PathGeometry"));
  return geometry(def->Element, true);
}

Result<sceneParser::matrixValue> sceneParser::matrixPropertyKeyValue(const xmlElement* owner, const xmlElement* prop,
                                                                      std::string_view name, std::string_view text,
                                                                      bool present) {
  matrixValue out;
  if (prop != nullptr) {
    VARNEL_ASSIGN_OR_RETURN(const xmlElement* child, propertyChild(owner, prop, name));
    VARNEL_ASSIGN_OR_RETURN(out.matrix, matrix(child, false));
    return out;
  }
  if (!present) return out;
  const resourceReference ref = parseResourceReference(text);
  if (ref.err) return elementError(owner, ref.err);
  if (ref.isExpression) {
    VARNEL_ASSIGN_OR_RETURN(const resourceDefinition* def, binding(owner, name, ref.key, "MatrixTransform"));
    auto m = matrix(def->Element, true);
    if (!m.ok()) return elementError(owner, m.error());
    out.matrix = *m;
    out.key = std::string(ref.key);
    return out;
  }
  auto m = ParseMatrix(text);
  if (!m.ok()) return elementError(owner, m.error());
  out.matrix = *m;
  return out;
}

Result<std::shared_ptr<Brush>> sceneParser::brush(const xmlElement* e, bool definition) {
  if (!brushes_.empty()) {
    const auto it = brushes_.find(e);
    if (it != brushes_.end()) return it->second;
  }
  std::string transformKey;
  const GeometryMatrixLookup resolve = [&](const std::string& key) -> Result<Matrix> {
    transformKey = key;
    VARNEL_ASSIGN_OR_RETURN(const resourceDefinition* def, binding(e, "Transform", key, "MatrixTransform"));
    return matrix(def->Element, true);
  };
  auto parsed = parseBrushElement(handle(e), resolve, definition);
  if (!parsed.ok()) return elementError(e, parsed.error());
  std::shared_ptr<Brush> b = std::move(*parsed);
  b->Part = partOf(e);
  b->TransformResource = std::move(transformKey);
  if (!b->VisualReference.empty()) {
    const resourceDefinition* def = graph_->binding(e, "Visual");
    if (def == nullptr || def->Key != b->VisualReference || resourceElementKind(def->Kind) != kResourceVisual)
      return elementError(e, Errorf("%w: unresolved visual resource", ErrInvalidDocument()));
    VARNEL_ASSIGN_OR_RETURN(b->Visual, elementValue(def->Element));
  } else if (b->visualElement) {
    VARNEL_ASSIGN_OR_RETURN(b->Visual, elementValue(b->visualElement.get()));
  }
  if (definition) brushes_.emplace(e, b);
  return b;
}

Result<GeometryRef> sceneParser::geometry(const xmlElement* e, bool definition) {
  if (!geometries_.empty()) {
    const auto it = geometries_.find(e);
    if (it != geometries_.end()) return it->second;
  }
  const GeometryMatrixLookup resolve = [&](const std::string& key) -> Result<Matrix> {
    VARNEL_ASSIGN_OR_RETURN(const resourceDefinition* def, binding(e, "Transform", key, "MatrixTransform"));
    return matrix(def->Element, true);
  };
  auto g = parseGeometryElementLimited(*e, resolve, definition, {});
  if (!g.ok()) return elementError(e, g.error());
  if (definition) geometries_.emplace(e, *g);
  return std::move(*g);
}

Result<Matrix> sceneParser::matrix(const xmlElement* e, bool definition) {
  if (!matrices_.empty()) {
    const auto it = matrices_.find(e);
    if (it != matrices_.end()) return it->second;
  }
  auto attrs = geometryXMLAttributes(*e, ns_, "MatrixTransform", definition, {"Matrix"});
  if (!attrs.ok()) return elementError(e, attrs.error());
  if (!e->Children.empty())
    return elementError(e, Errorf("%w: MatrixTransform cannot contain children", ErrInvalidDocument()));
  auto text = geometryXMLRequired(*attrs, "Matrix");
  if (!text.ok()) return elementError(e, text.error());
  auto m = ParseMatrix(*text);
  if (!m.ok()) return elementError(e, m.error());
  if (definition) matrices_.emplace(e, *m);
  return *m;
}

Result<sceneParsedFontURI> sceneParser::resolveFontURICached(const std::string& source, std::string_view text) {
  std::string id = source;
  id += '\0';
  id.append(text);
  if (const auto it = fontURIs_.find(id); it != fontURIs_.end()) return it->second;
  auto parsed = ParseFontURI(trimSpace(text));
  if (!parsed.ok()) return Errorf("FontUri: %w", parsed.error());
  VARNEL_ASSIGN_OR_RETURN(std::string part, resolvePart(source, parsed->Part));
  sceneParsedFontURI out{std::move(part), parsed->Index, parsed->HasIndex};
  fontURIs_.emplace(std::move(id), out);
  return out;
}

Result<PageScene> parsePageScene(const platform::Context& ctx, Format format,
                                 std::shared_ptr<const resourceGraph> graph, const xmlElementRef& root,
                                 sceneOptions options) {
  if (!root) return Errorf("%w: nil scene root", ErrInvalidDocument());
  sceneParser parser(format, std::move(graph), root, options);
  PageScene out;
  VARNEL_ASSIGN_OR_RETURN(out.Elements, parser.parseContext(ctx, root.get()));
  out.Resources = std::move(parser.pageResources);
  return out;
}

Result<bool> parseVisualBool(std::string_view name, std::string_view value) {
  const std::string_view v = trimSpace(value);
  if (v == "true") return true;
  if (v == "false") return false;
  return Errorf("%w: invalid boolean %s %q", ErrInvalidDocument(), name, value);
}

Result<std::vector<double>> parseStrokeDashArray(std::string_view value) {
  std::vector<std::string_view> tokens;
  size_t i = 0;
  while (i < value.size()) {
    while (i < value.size() && resourceIsSpace(value[i])) ++i;
    const size_t start = i;
    while (i < value.size() && !resourceIsSpace(value[i])) ++i;
    if (i > start) tokens.push_back(value.substr(start, i - start));
  }
  if (tokens.size() < 2 || tokens.size() % 2 != 0)
    return Errorf("%w: StrokeDashArray requires a nonempty even number of values", ErrInvalidDocument());
  std::vector<double> out;
  out.reserve(tokens.size());
  for (std::string_view t : tokens) {
    auto v = xmlNumber(t);
    if (t.front() == '-' || !v.ok() || *v < 0) return Errorf("%w: invalid dash length %q", ErrInvalidDocument(), t);
    out.push_back(*v);
  }
  return out;
}

}  // namespace tolvey
