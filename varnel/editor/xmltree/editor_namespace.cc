#include "varnel/editor/xmltree/editor_namespace.h"

#include <functional>
#include <map>
#include <set>
#include <vector>

#include "internal/platform/xml/xml.h"
#include "varnel/editor/xmltree/editor_text.h"
#include "varnel/serialize/ofd_xml.h"

namespace varnel {

namespace xml = platform::xml;

namespace {

constexpr std::string_view kXMLDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

std::string_view slice(std::string_view data, int64_t from, int64_t to) {
  if (from < 0) from = 0;
  if (to > static_cast<int64_t>(data.size())) to = static_cast<int64_t>(data.size());
  if (to < from) return {};
  return data.substr(static_cast<size_t>(from), static_cast<size_t>(to - from));
}

// The declaration key of a tree attribute, or empty when it declares nothing.
std::string declarationKey(const editorXMLAttr& a) {
  if (a.name.space == "xmlns") return "xmlns:" + a.name.local;
  if (a.name.space.empty() && a.name.local == "xmlns") return "xmlns";
  return {};
}

// The same for an attribute of the raw tokenizer (prefix as written).
std::string rawDeclarationKey(const xml::Attr& a) {
  if (a.name.space == "xmlns") return "xmlns:" + std::string(a.name.local);
  if (a.name.space.empty() && a.name.local == "xmlns") return "xmlns";
  return {};
}

void appendQualified(std::string& out, const xml::Name& n) {
  if (!n.space.empty()) {
    out.append(n.space);
    out += ':';
  }
  out.append(n.local);
}

void appendAttr(std::string& out, std::string_view name, std::string_view value) {
  out += ' ';
  out.append(name);
  out += "=\"";
  appendEditorXMLEscaped(out, value);
  out += '"';
}

void appendAttr(std::string& out, const xml::Name& name, std::string_view value) {
  out += ' ';
  appendQualified(out, name);
  out += "=\"";
  appendEditorXMLEscaped(out, value);
  out += '"';
}

// The declarations in force at a node: its own and its ancestors', the
// nearest winning.
void collectDeclarations(const editorXML* from, std::map<std::string, std::string>& table,
                         const platform::Context& ctx, platform::Error* err) {
  for (const editorXML* n = from; n != nullptr; n = n->parent) {
    if (err != nullptr) {
      if (platform::Error e = ctx.Err()) {
        *err = e;
        return;
      }
    }
    for (const editorXMLAttr& a : n->attrs) {
      std::string key = declarationKey(a);
      if (!key.empty()) table.emplace(std::move(key), a.value);
    }
  }
}

// The first start tag of `tag` read without namespace resolution.
platform::Result<const xml::Token*> rawStart(xml::Decoder& dec) {
  for (;;) {
    auto t = dec.Next();
    if (!t.ok()) return t.error();
    if ((*t)->kind == xml::Kind::kStartElement) return *t;
  }
}

xml::Options rawOptions() {
  xml::Options opts;
  opts.raw = true;
  return opts;
}

std::string_view withoutDeclaration(std::string_view s) {
  if (s.substr(0, kXMLDeclaration.size()) == kXMLDeclaration) s.remove_prefix(kXMLDeclaration.size());
  return s;
}

// A legacy clip list (one that folds the object matrix into its areas)
// written again in the current form, without the XML declaration.
platform::Result<std::string> currentFormClips(std::string_view element) {
  Clips clips;
  if (platform::Error err = xml::Unmarshal(element, clips)) return err;
  clips.TransFlag.reset();
  auto written = encodeOFDXMLContext(platform::Context::Background(), [&](ofdXML& x) { x.clips(&clips, IdentityMatrix()); });
  if (!written.ok()) return written.error();
  return std::string(withoutDeclaration(*written));
}

bool legacyClips(const editorXML& node) {
  return node.name.local == "Clips" && (node.attr("TransFlag") != nullptr || node.name.space == kEditorOFDNamespaceLegacy);
}

}  // namespace

platform::Result<std::string> editorXMLStandaloneContext(const platform::Context& ctx, std::string_view data,
                                                         const editorXML& source) {
  auto root = parseEditorXMLContext(ctx, data);
  if (!root.ok()) return root.error();
  return editorXMLStandaloneRoot(ctx, data, source, **root);
}

platform::Result<std::string> editorXMLStandaloneRoot(const platform::Context& ctx, std::string_view data,
                                                      const editorXML& source, const editorXML& root) {
  std::map<std::string, std::string> table;
  platform::Error err;
  collectDeclarations(source.parent, table, ctx, &err);
  if (err) return err;
  table.emplace("xmlns", "");
  for (const editorXMLAttr& a : root.attrs) {
    const std::string key = declarationKey(a);
    if (!key.empty()) table.erase(key);
  }
  std::string decls;
  for (const auto& [key, value] : table) appendAttr(decls, key, value);
  int64_t at = root.open - 1;
  if (root.open >= 2 && data[static_cast<size_t>(root.open - 2)] == '/') at = root.open - 2;
  if (at < 0 || at > static_cast<int64_t>(data.size())) return platform::Error::New("invalid XML element offsets");
  if (platform::Error e = ctx.Err()) return e;
  std::string out;
  out.reserve(data.size() + decls.size());
  out.append(data.substr(0, static_cast<size_t>(at)));
  out += decls;
  out.append(data.substr(static_cast<size_t>(at)));
  return out;
}

platform::Result<std::string> editorXMLStripInheritedNamespaces(std::string_view fragment,
                                                                const editorXML* container) {
  if (fragment.empty() || container == nullptr) return std::string(fragment);
  std::map<std::string, std::string> table;
  collectDeclarations(container, table, platform::Context(), nullptr);
  table.emplace("xmlns", "");
  xml::Decoder dec(fragment, rawOptions());
  const xml::Token* tok = nullptr;
  for (;;) {
    auto t = dec.Next();
    if (!t.ok()) {
      if (platform::Is(t.error(), platform::Eof())) return std::string(fragment);
      return t.error();
    }
    if ((*t)->kind == xml::Kind::kStartElement) {
      tok = *t;
      break;
    }
  }
  const int64_t begin = tok->begin, end = tok->end;
  if (begin < 0 || end > static_cast<int64_t>(fragment.size()) || end - begin < 2 || fragment[begin] != '<') {
    return std::string(fragment);
  }
  std::string tag = "<";
  appendQualified(tag, tok->name);
  bool dropped = false;
  for (const xml::Attr& a : tok->attr) {
    const std::string key = rawDeclarationKey(a);
    if (!key.empty()) {
      auto it = table.find(key);
      if (it != table.end() && it->second == a.value) {
        dropped = true;
        continue;
      }
    }
    appendAttr(tag, a.name, a.value);
  }
  if (!dropped) return std::string(fragment);
  tag += fragment[static_cast<size_t>(end - 2)] == '/' ? "/>" : ">";
  std::string out(fragment.substr(0, static_cast<size_t>(begin)));
  out += tag;
  out.append(fragment.substr(static_cast<size_t>(end)));
  return out;
}

platform::Result<std::string> editorXMLAttribute(std::string_view data, const editorXML& node,
                                                 std::string_view local, std::string_view value) {
  const bool legacy = legacyClips(node);
  const std::string* current = node.attr(local);
  if (!legacy && value == (current != nullptr ? std::string_view(*current) : std::string_view())) {
    return std::string(slice(data, node.start, node.end));
  }
  xml::Decoder dec(slice(data, node.start, node.open), rawOptions());
  auto t = rawStart(dec);
  if (!t.ok()) return t.error();
  const xml::Token& tok = **t;
  std::string qname;
  appendQualified(qname, tok.name);
  std::string out = "<" + qname;
  bool done = false;
  for (const xml::Attr& a : tok.attr) {
    if (!done && a.name.space.empty() && a.name.local == local) {
      done = true;
      appendAttr(out, a.name, value);
      continue;
    }
    appendAttr(out, a.name, a.value);
  }
  if (!done) appendAttr(out, local, value);
  out += '>';
  out.append(slice(data, node.open, node.close));
  out += "</" + qname + ">";
  if (legacy) {
    // A legacy clip list folds the object matrix into its areas: it is
    // written again in the current form, with the attribute as set.
    auto written = currentFormClips(slice(data, node.start, node.end));
    if (!written.ok()) return written.error();
    const std::string_view regenerated = *written;
    auto tree = parseEditorXMLContext(platform::Context(), regenerated);
    if (!tree.ok()) return tree.error();
    auto set = editorXMLAttributeChange(regenerated, **tree, local, value);
    if (!set.ok()) return set.error();
    const editorXMLPatch patches[] = {*set};
    const std::string edited = editorPatchXML(regenerated, patches);
    return editorXMLMergeNamespace(data, node, regenerated, kEditorOFDNamespace, edited);
  }
  return out;
}

std::string editorXMLNamespacePrefix(const editorXML& node, std::string_view base) {
  std::set<std::string, std::less<>> used;
  auto collect = [&](const editorXML& n) {
    for (const editorXMLAttr& a : n.attrs) {
      if (a.name.space == "xmlns") used.insert(a.name.local);
    }
  };
  for (const editorXML* a = node.parent; a != nullptr; a = a->parent) collect(*a);
  std::vector<const editorXML*> stack{&node};
  while (!stack.empty()) {
    const editorXML* n = stack.back();
    stack.pop_back();
    collect(*n);
    for (const editorXML* c : n->children) stack.push_back(c);
  }
  if (used.find(base) == used.end()) return std::string(base);
  for (uint64_t i = 1;; ++i) {
    std::string candidate = std::string(base) + std::to_string(i);
    if (used.find(candidate) == used.end()) return candidate;
  }
}

platform::Result<std::string> editorXMLGenerated(std::string_view generated, std::string_view target) {
  if (target == kEditorOFDNamespace || generated.empty()) return std::string(generated);
  std::string_view body = generated;
  if (body.substr(0, kXMLDeclaration.size()) == kXMLDeclaration) body.remove_prefix(kXMLDeclaration.size());
  std::string wrapped = "<context xmlns:ofd=\"";
  wrapped.append(kEditorOFDNamespace);
  wrapped += "\">";
  wrapped.append(body);
  wrapped += "</context>";
  auto parsed = parseEditorXMLContext(platform::Context(), wrapped);
  if (!parsed.ok()) return parsed.error();
  const editorXML& root = **parsed;
  const std::string prefix = editorXMLNamespacePrefix(root, "ofd");
  std::vector<editorXMLPatch> patches;
  patches.push_back({root.start, root.open, ""});

  int depth = 0;
  std::function<platform::Error(const editorXML&, bool)> step = [&](const editorXML& e, bool top) -> platform::Error {
    // Generated XML nests as its objects do; hostile input is refused
    // before the walk recurses without bound.
    if (depth > 256) return platform::Error::New("XML elements nested too deeply to move");
    if (e.name.space != kEditorOFDNamespace || (e.name.local == "Clips" && target == kEditorOFDNamespaceLegacy)) {
      const std::string_view bytes = slice(wrapped, e.start, e.end);
      auto own = parseEditorXMLContext(platform::Context(), bytes);
      if (!own.ok()) return own.error();
      auto standalone = editorXMLStandaloneRoot(platform::Context(), bytes, e, **own);
      if (!standalone.ok()) return standalone.error();
      patches.push_back({e.start, e.end, std::move(standalone).value()});
      return {};
    }
    xml::Decoder dec(slice(wrapped, e.start, e.open), rawOptions());
    auto t = rawStart(dec);
    if (!t.ok()) return t.error();
    const xml::Token& tok = **t;
    std::string name = target.empty() ? e.name.local : prefix + ":" + e.name.local;
    std::string tag = "<" + name;
    bool declaresOFD = false;
    for (const xml::Attr& a : tok.attr) {
      const std::string key = rawDeclarationKey(a);
      if (key == "xmlns:ofd") declaresOFD = true;
      if (target.empty() && key == "xmlns") continue;
      appendAttr(tag, a.name, a.value);
    }
    if (top && !declaresOFD) appendAttr(tag, "xmlns:ofd", kEditorOFDNamespace);
    if (top || target.empty()) {
      if (target.empty()) {
        appendAttr(tag, "xmlns", "");
      } else {
        appendAttr(tag, "xmlns:" + prefix, target);
      }
    }
    if (e.selfClosing()) {
      tag += "/>";
      patches.push_back({e.start, e.open, std::move(tag)});
      return {};
    }
    tag += '>';
    patches.push_back({e.start, e.open, std::move(tag)});
    patches.push_back({e.close, e.end, "</" + name + ">"});
    ++depth;
    for (const editorXML* c : e.children) {
      if (platform::Error err = step(*c, false)) return err;
    }
    --depth;
    return {};
  };
  for (const editorXML* c : root.children) {
    if (platform::Error err = step(*c, true)) return err;
  }
  patches.push_back({root.close, root.end, ""});
  return editorPatchXML(wrapped, patches);
}

platform::Result<std::string> editorXMLEncodedFragment(std::string_view data, const editorXML& node,
                                                       std::string_view target) {
  auto standalone = editorXMLStandaloneContext(platform::Context(), slice(data, node.start, node.end), node);
  if (!standalone.ok()) return standalone.error();
  std::string bytes = std::move(standalone).value();
  if (node.name.space == "ofd") {
    // Generated XML leaves "ofd" undeclared; bind it before moving it.
    auto root = parseEditorXMLContext(platform::Context(), bytes);
    if (!root.ok()) return root.error();
    const int64_t open = (*root)->open;
    const size_t at = open >= 2 && bytes[static_cast<size_t>(open - 2)] == '/' ? static_cast<size_t>(open - 2)
                                                                              : static_cast<size_t>(open - 1);
    std::string decl;
    appendAttr(decl, "xmlns:ofd", kEditorOFDNamespace);
    bytes.insert(at, decl);
  }
  return editorXMLGenerated(bytes, target);
}

// ---- writing back changed objects ----

namespace {

// Object elements nest a few levels (clips, areas, colours, pattern cells);
// a deeper merge is refused rather than recursing without bound on hostile
// parts.
constexpr int kMaxMergeDepth = 256;

platform::Result<std::string> mergeNamespace(std::string_view data, const editorXML& node, std::string_view baseline,
                                             std::string_view target, std::string_view edited, int depth);
platform::Result<std::string> mergeContent(std::string_view data, const editorXML& node, std::string_view baseline,
                                           const editorXML& b, const editorXML& x, std::string_view edited,
                                           std::string_view target, int depth);

// The first attribute without namespace of that local name (declarations
// are no attributes here).
const editorXMLAttr* plainAttr(const editorXML& n, std::string_view local) {
  for (const editorXMLAttr& a : n.attrs) {
    if (a.name.space.empty() && a.name.local == local && local != "xmlns") return &a;
  }
  return nullptr;
}

template <class T>
platform::Result<Ref<T>> decodeObject(std::string_view bytes) {
  auto o = makeRef<T>();
  if (platform::Error err = xml::Unmarshal(bytes, *o)) return err;
  return o;
}

// The fragment of an edited child for insertion into E.
platform::Result<std::string> editedFragment(std::string_view edited, const editorXML& child, std::string_view target,
                                             const editorXML& into) {
  auto frag = editorXMLEncodedFragment(edited, child, target);
  if (!frag.ok()) return frag.error();
  return editorXMLStripInheritedNamespaces(*frag, &into);
}

}  // namespace

platform::Result<std::string> editorObjectXML(const GraphicObject& g) {
  auto bytes = encodeOFDXMLContext(platform::Context::Background(),
                                   [&](ofdXML& x) { x.object(false, objectKindName(g.Kind), g); });
  if (!bytes.ok()) return bytes.error();
  return std::string(withoutDeclaration(*bytes));
}

platform::Result<std::string> editorXMLObject(std::string_view data, const editorXML& node,
                                              const GraphicObject& recorded, const GraphicObject& current) {
  if (recorded.Kind != current.Kind) {
    auto generated = editorObjectXML(current);
    if (!generated.ok()) return generated.error();
    return editorXMLGenerated(*generated, node.name.space);
  }
  GraphicObject baseline = recorded;
  const editorXMLAttr* dp = plainAttr(node, "DrawParam");
  if (dp != nullptr && !dp->value.empty()) {
    // The object was read with its draw parameter flattened into it; the
    // baseline must be what the source says, or every style would count
    // as changed.
    const std::string_view bytes = slice(data, node.start, node.end);
    const ObjectKind kind = recorded.Kind;
    if (kind == ObjectKind::Text && recorded.TextObject && recorded.TextObject->DrawParam.empty()) {
      auto o = decodeObject<TextObject>(bytes);
      if (!o.ok()) return o.error();
      baseline = GraphicObject{};
      baseline.TextObject = std::move(o).value();
    } else if (kind == ObjectKind::Path && recorded.PathObject && recorded.PathObject->DrawParam.empty()) {
      auto o = decodeObject<PathObject>(bytes);
      if (!o.ok()) return o.error();
      baseline = GraphicObject{};
      baseline.PathObject = std::move(o).value();
    } else if (kind == ObjectKind::Image && recorded.ImageObject && recorded.ImageObject->DrawParam.empty()) {
      auto o = decodeObject<ImageObject>(bytes);
      if (!o.ok()) return o.error();
      baseline = GraphicObject{};
      baseline.ImageObject = std::move(o).value();
    }
    baseline.Kind = kind;
  }
  auto base = editorObjectXML(baseline);
  if (!base.ok()) return base.error();
  auto edited = editorObjectXML(current);
  if (!edited.ok()) return edited.error();
  return editorXMLMergeNamespace(data, node, *base, node.name.space, *edited);
}

platform::Result<std::string> editorXMLMergeNamespace(std::string_view data, const editorXML& node,
                                                      std::string_view baseline, std::string_view target,
                                                      std::string_view edited) {
  return mergeNamespace(data, node, baseline, target, edited, 0);
}

platform::Result<std::string> editorXMLMergeContent(std::string_view data, const editorXML& node,
                                                    std::string_view baseline, const editorXML& b,
                                                    const editorXML& x, std::string_view edited,
                                                    std::string_view target) {
  return mergeContent(data, node, baseline, b, x, edited, target, 0);
}

namespace {

platform::Result<std::string> mergeNamespace(std::string_view data, const editorXML& node,
                                             std::string_view baselineIn, std::string_view targetIn,
                                             std::string_view edited, int depth) {
  if (depth > kMaxMergeDepth) return platform::Error::New("XML elements nested too deeply to merge");
  std::string target(targetIn);
  std::string legacyBaseline;
  std::string_view baseline = baselineIn;
  const bool legacy = legacyClips(node);
  if (legacy) {
    auto written = currentFormClips(slice(data, node.start, node.end));
    if (!written.ok()) return written.error();
    legacyBaseline = std::move(*written);
    baseline = legacyBaseline;
    target = std::string(kEditorOFDNamespace);
  }
  auto baseTree = parseEditorXMLContext(platform::Context(), baseline);
  if (!baseTree.ok()) return baseTree.error();
  auto editTree = parseEditorXMLContext(platform::Context(), edited);
  if (!editTree.ok()) return editTree.error();
  const editorXML& b = **baseTree;
  const editorXML& x = **editTree;

  // Attributes whose value differs between baseline and edited version.
  std::map<std::string, std::string> changes;
  if (legacy) changes["TransFlag"] = "";
  for (const editorXML* side : {&b, &x}) {
    for (const editorXMLAttr& a : side->attrs) {
      if (!a.name.space.empty() || a.name.local == "xmlns") continue;
      const editorXMLAttr* in_b = plainAttr(b, a.name.local);
      const editorXMLAttr* in_x = plainAttr(x, a.name.local);
      const bool differ = (in_b == nullptr) != (in_x == nullptr) ||
                          (in_b != nullptr && in_x != nullptr && in_b->value != in_x->value);
      if (differ) changes[a.name.local] = in_x != nullptr ? in_x->value : "";
    }
  }
  const bool sameContent = slice(baseline, b.open, b.close) == slice(edited, x.open, x.close);
  const bool sameSpace = target == node.name.space;
  if (changes.empty() && sameContent && sameSpace) return std::string(slice(data, node.start, node.end));

  xml::Decoder dec(slice(data, node.start, node.open), rawOptions());
  auto t = rawStart(dec);
  if (!t.ok()) return t.error();
  const xml::Token& tok = **t;
  std::string qname;
  std::string newDecl;
  if (legacy || !sameSpace) {
    const std::string prefix = editorXMLNamespacePrefix(node, "ofd");
    qname = prefix + ":" + std::string(tok.name.local);
    appendAttr(newDecl, "xmlns:" + prefix, target);
  } else {
    appendQualified(qname, tok.name);
  }
  std::string out = "<" + qname;
  for (const xml::Attr& a : tok.attr) {
    if (a.name.space.empty()) {
      auto it = changes.find(std::string(a.name.local));
      if (it != changes.end()) {
        if (plainAttr(x, a.name.local) != nullptr) appendAttr(out, a.name, it->second);
        changes.erase(it);
        continue;
      }
    }
    appendAttr(out, a.name, a.value);
  }
  out += newDecl;
  for (const editorXMLAttr& a : x.attrs) {
    if (!a.name.space.empty() || a.name.local == "xmlns") continue;
    auto it = changes.find(a.name.local);
    if (it == changes.end()) continue;
    appendAttr(out, a.name.local, it->second);
    changes.erase(it);
  }
  out += '>';

  if (sameContent && sameSpace) {
    out.append(slice(data, node.open, node.close));
  } else {
    const size_t n = node.children.size();
    bool byPosition = n > 0 && b.children.size() == n && x.children.size() == n;
    for (size_t i = 0; byPosition && i < n; ++i) {
      const editorXML& c = *node.children[i];
      byPosition = editorXMLOFDChild(c) && c.name.local == b.children[i]->name.local &&
                   c.name.local == x.children[i]->name.local;
    }
    if (byPosition) {
      int64_t at = node.open;
      for (size_t i = 0; i < n; ++i) {
        const editorXML& c = *node.children[i];
        out.append(slice(data, at, c.start));
        const std::string_view childTarget = c.name.space == node.name.space ? std::string_view(target)
                                                                             : std::string_view(c.name.space);
        auto merged = mergeNamespace(data, c, slice(baseline, b.children[i]->start, b.children[i]->end),
                                     childTarget, slice(edited, x.children[i]->start, x.children[i]->end), depth + 1);
        if (!merged.ok()) return merged.error();
        out += *merged;
        at = c.end;
      }
      out.append(slice(data, at, node.close));
    } else {
      auto content = mergeContent(data, node, baseline, b, x, edited, target, depth + 1);
      if (!content.ok()) return content.error();
      out += *content;
    }
  }
  out += "</" + qname + ">";
  return out;
}

platform::Result<std::string> mergeContent(std::string_view data, const editorXML& node, std::string_view baseline,
                                           const editorXML& b, const editorXML& x, std::string_view edited,
                                           std::string_view target, int depth) {
  if (depth > kMaxMergeDepth) return platform::Error::New("XML elements nested too deeply to merge");
  if (b.children.empty() && x.children.empty()) {
    const std::string before = editorImportText(baseline, b);
    const std::string after = editorImportText(edited, x);
    auto bytes = editorXMLTextValue(data, node, before, after);
    if (!bytes.ok()) return bytes.error();
    auto tree = parseEditorXMLContext(platform::Context(), *bytes);
    if (!tree.ok()) return tree.error();
    return std::string(slice(*bytes, (*tree)->open, (*tree)->close));
  }
  using group = std::vector<const editorXML*>;
  std::map<std::string, group, std::less<>> inE, inB, inX;
  for (const editorXML* c : node.children) {
    if (editorXMLOFDChild(*c)) inE[c->name.local].push_back(c);
  }
  for (const editorXML* c : b.children) inB[c->name.local].push_back(c);
  for (const editorXML* c : x.children) inX[c->name.local].push_back(c);
  std::vector<std::string> names;
  std::set<std::string, std::less<>> seen;
  for (const editorXML* c : x.children) {
    if (seen.insert(c->name.local).second) names.push_back(c->name.local);
  }
  for (const editorXML* c : b.children) {
    if (seen.insert(c->name.local).second) names.push_back(c->name.local);
  }

  const int64_t base = node.open;
  std::vector<editorXMLPatch> patches;
  const bool sameSpace = target == node.name.space;
  static const group kNone;
  auto groupOf = [](const std::map<std::string, group, std::less<>>& m, const std::string& name) -> const group& {
    auto it = m.find(name);
    return it == m.end() ? kNone : it->second;
  };
  for (const std::string& name : names) {
    const group& s = groupOf(inE, name);
    const group& bg = groupOf(inB, name);
    const group& xg = groupOf(inX, name);
    std::string bBytes, xBytes;
    for (const editorXML* c : bg) bBytes.append(slice(baseline, c->start, c->end));
    for (const editorXML* c : xg) xBytes.append(slice(edited, c->start, c->end));
    if (bBytes == xBytes && sameSpace) continue;
    const size_t t = s.size(), h = bg.size(), o = xg.size();
    if (t > 0 && t == h) {
      for (size_t i = 0; i < t; ++i) {
        const editorXML& si = *s[i];
        if (i < o) {
          const std::string_view childTarget = si.name.space == node.name.space ? target
                                                                                : std::string_view(si.name.space);
          auto merged = mergeNamespace(data, si, slice(baseline, bg[i]->start, bg[i]->end), childTarget,
                                       slice(edited, xg[i]->start, xg[i]->end), depth + 1);
          if (!merged.ok()) return merged.error();
          patches.push_back({si.start - base, si.end - base, std::move(merged).value()});
        } else {
          patches.push_back({si.start - base, si.end - base, ""});
        }
      }
      if (o > t) {
        std::string block;
        for (size_t i = t; i < o; ++i) {
          auto frag = editedFragment(edited, *xg[i], target, node);
          if (!frag.ok()) return frag.error();
          block += *frag;
        }
        const int64_t at = s[t - 1]->end - base;
        patches.push_back({at, at, std::move(block)});
      }
      continue;
    }
    std::string block;
    for (const editorXML* c : xg) {
      auto frag = editedFragment(edited, *c, target, node);
      if (!frag.ok()) return frag.error();
      block += *frag;
    }
    if (t > 0) {
      patches.push_back({s[0]->start - base, s[0]->end - base, std::move(block)});
      for (size_t i = 1; i < t; ++i) patches.push_back({s[i]->start - base, s[i]->end - base, ""});
    } else if (o > 0) {
      int64_t at = node.close - base;
      for (const editorXML* c : x.children) {
        if (c->start <= xg[0]->start) continue;
        const group& other = groupOf(inE, c->name.local);
        if (other.empty()) continue;
        at = other[0]->start - base;
        break;
      }
      patches.push_back({at, at, std::move(block)});
    }
  }
  return editorPatchXML(slice(data, node.open, node.close), patches);
}

}  // namespace

}  // namespace varnel
