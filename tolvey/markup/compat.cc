#include "tolvey/markup/compat.h"

#include <algorithm>

#include "internal/platform/format.h"
#include "tolvey/markup/values.h"

namespace tolvey {

using platform::Error;
using platform::Errorf;
using platform::Result;

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool hasWord(std::string_view s) {
  for (char c : s)
    if (!isSpace(c)) return true;
  return false;
}

bool isDeclaration(const xmlName& n) { return n.Space == kXMLNSNamespaceURI || (n.Space.empty() && n.Local == "xmlns"); }

bool isMC(const xmlName& n) { return n.Space == kMCENamespaceURI; }

bool isBranch(const xmlElement& e) { return isMC(e.Name) && (e.Name.Local == "Choice" || e.Name.Local == "Fallback"); }

bool containsName(const compatibilityScope::Names* names, const xmlName& n) {
  if (names == nullptr) return false;
  for (const auto& [space, local] : *names)
    if (space == n.Space && (local == n.Local || local == "*")) return true;
  return false;
}

const xmlAttr* firstMCAttr(const xmlElement& e, std::string_view local) {
  for (const xmlAttr& a : e.Attr)
    if (isMC(a.Name) && a.Name.Local == local) return &a;
  return nullptr;
}

}  // namespace

// ---- scopes ----

bool compatibilityScope::isIgnorable(std::string_view ns) const {
  return ignorable && std::find(ignorable->begin(), ignorable->end(), ns) != ignorable->end();
}
bool compatibilityScope::processes(const xmlName& n) const { return containsName(process.get(), n); }
bool compatibilityScope::preservesElement(const xmlName& n) const { return containsName(preserveElements.get(), n); }
bool compatibilityScope::preservesAttribute(const xmlName& n) const {
  return containsName(preserveAttributes.get(), n);
}

// ---- free operations ----

std::vector<std::string_view> compatibilityWords(std::string_view value) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < value.size()) {
    while (i < value.size() && isSpace(value[i])) ++i;
    const size_t start = i;
    while (i < value.size() && !isSpace(value[i])) ++i;
    if (i > start) out.push_back(value.substr(start, i - start));
  }
  return out;
}

Result<std::vector<std::string_view>> compatibilityPrefixes(const xmlElement& e, std::string_view value) {
  std::vector<std::string_view> out;
  for (std::string_view w : compatibilityWords(value)) {
    const std::string_view* uri = xmlNCName(w) && w != "xmlns" && e.Namespaces ? e.Namespaces->Lookup(w) : nullptr;
    if (uri == nullptr || uri->empty()) return Errorf("%w: invalid or undeclared MCE prefix %q", ErrInvalidDocument(), w);
    out.push_back(*uri);
  }
  return out;
}

Result<xmlName> compatibilityQName(const xmlElement& e, std::string_view word) {
  const size_t colon = word.find(':');
  if (colon == std::string_view::npos) return Errorf("%w: invalid MCE QName %q", ErrInvalidDocument(), word);
  const std::string_view prefix = word.substr(0, colon), local = word.substr(colon + 1);
  if (!xmlNCName(prefix) || (local != "*" && !xmlNCName(local)))
    return Errorf("%w: invalid MCE QName %q", ErrInvalidDocument(), word);
  const std::string_view* uri = prefix != "xmlns" && e.Namespaces ? e.Namespaces->Lookup(prefix) : nullptr;
  if (uri == nullptr || uri->empty())
    return Errorf("%w: undeclared MCE QName prefix %q", ErrInvalidDocument(), prefix);
  return xmlName{*uri, local};
}

Error compatibilityNoXMLContext(const xmlElement& e) {
  for (const char* local : {"lang", "space"}) {
    for (const xmlAttr& a : e.Attr)
      if (a.Name.Space == kXMLNamespaceURI && a.Name.Local == local)
        return Errorf("%w: xml:%s on MCE or ProcessContent wrapper", ErrInvalidDocument(), local);
  }
  return {};
}

Result<const xmlElement*> cloneXMLElement(const xmlElement* e, const platform::Context& ctx) {
  VARNEL_RETURN_IF_ERROR(ctx.Err());
  return e;
}

// ---- the processor ----

compatibilityProcessor::compatibilityProcessor(const std::vector<std::string>& understood, platform::Context ctx,
                                               xmlArena& output)
    : understoodNames_(understood), ctx_(std::move(ctx)), out_(output) {
  understood_.push_back(kMCENamespaceURI);
  understood_.push_back(kXMLNamespaceURI);
  for (const std::string& s : understoodNames_) understood_.push_back(s);
}

bool compatibilityProcessor::understands(std::string_view ns) const {
  return std::find(understood_.begin(), understood_.end(), ns) != understood_.end();
}

Result<compatibilityScope> compatibilityProcessor::rulesChecked(const xmlElement& e, const compatibilityScope& inherited,
                                                                bool testMustUnderstand) {
  compatibilityScope s = inherited;
  std::vector<std::string_view> declared;
  if (const xmlAttr* ign = firstMCAttr(e, "Ignorable"); ign != nullptr) {
    VARNEL_ASSIGN_OR_RETURN(declared, compatibilityPrefixes(e, ign->Value));
    if (!declared.empty()) {
      auto ignorable = s.ignorable ? std::make_shared<std::vector<std::string_view>>(*s.ignorable)
                                   : std::make_shared<std::vector<std::string_view>>();
      for (std::string_view ns : declared)
        if (std::find(ignorable->begin(), ignorable->end(), ns) == ignorable->end()) ignorable->push_back(ns);
      s.ignorable = std::move(ignorable);
      // Declaring a namespace ignorable again resets the rules inherited for it.
      auto without = [&declared](const std::shared_ptr<const compatibilityScope::Names>& names) {
        if (!names) return names;
        bool touched = false;
        for (const auto& n : *names)
          touched |= std::find(declared.begin(), declared.end(), n.first) != declared.end();
        if (!touched) return names;
        auto kept = std::make_shared<compatibilityScope::Names>();
        for (const auto& n : *names)
          if (std::find(declared.begin(), declared.end(), n.first) == declared.end()) kept->push_back(n);
        return std::shared_ptr<const compatibilityScope::Names>(std::move(kept));
      };
      s.process = without(s.process);
      s.preserveElements = without(s.preserveElements);
      s.preserveAttributes = without(s.preserveAttributes);
    }
  }
  // Each table is copied at most once for this element.
  std::shared_ptr<compatibilityScope::Names> process, preserveElements, preserveAttributes;
  auto add = [](std::shared_ptr<compatibilityScope::Names>& own, std::shared_ptr<const compatibilityScope::Names>& table,
                const xmlName& n) {
    if (!own) {
      own = table ? std::make_shared<compatibilityScope::Names>(*table) : std::make_shared<compatibilityScope::Names>();
      table = own;
    }
    own->emplace_back(n.Space, n.Local);
  };
  for (const xmlAttr& a : e.Attr) {
    if (!isMC(a.Name)) continue;
    const std::string_view local = a.Name.Local;
    if (local == "Ignorable") continue;
    if (local == "MustUnderstand") {
      if (testMustUnderstand) VARNEL_RETURN_IF_ERROR(checkMustUnderstand(e, a.Value));
      continue;
    }
    const bool isProcess = local == "ProcessContent";
    const bool isPreserveElements = local == "PreserveElements";
    const bool isPreserveAttributes = local == "PreserveAttributes";
    if (!isProcess && !isPreserveElements && !isPreserveAttributes)
      return Errorf("%w: unknown MCE attribute %s", ErrInvalidDocument(), local);
    for (std::string_view word : compatibilityWords(a.Value)) {
      VARNEL_ASSIGN_OR_RETURN(xmlName n, compatibilityQName(e, word));
      if (std::find(declared.begin(), declared.end(), n.Space) == declared.end())
        return Errorf("%w: %s name %q requires Ignorable on the same element", ErrInvalidDocument(), local, word);
      if (isProcess) {
        add(process, s.process, n);
      } else if (!ignorePreservation) {
        if (isPreserveElements) add(preserveElements, s.preserveElements, n);
        else add(preserveAttributes, s.preserveAttributes, n);
      }
    }
  }
  return s;
}

Error compatibilityProcessor::checkMustUnderstand(const xmlElement& e, std::string_view value) {
  VARNEL_ASSIGN_OR_RETURN(auto namespaces, compatibilityPrefixes(e, value));
  for (std::string_view ns : namespaces)
    if (!understands(ns)) return Errorf("%w: MustUnderstand namespace %q", ErrUnsupportedFeature(), ns);
  return {};
}

Error compatibilityProcessor::validateAttributesMode(const xmlElement& e, const compatibilityScope& s, bool mcElement,
                                                     bool foreignElement) {
  if (mcElement) VARNEL_RETURN_IF_ERROR(compatibilityNoXMLContext(e));
  for (const xmlAttr& a : e.Attr) {
    if (isDeclaration(a.Name) || isMC(a.Name)) continue;
    if (!a.Name.Space.empty()) {
      if (!mcElement) {
        if (understands(a.Name.Space) || s.isIgnorable(a.Name.Space) ||
            (foreignElement && a.Name.Space == e.Name.Space))
          continue;
        return Errorf("%w: attribute namespace %q", ErrUnsupportedFeature(), a.Name.Space);
      }
      if (s.isIgnorable(a.Name.Space)) continue;
      if (a.Name.Space == kXMLNamespaceURI || understands(a.Name.Space))
        return Errorf("%w: attribute {%s}%s on MCE %s", ErrInvalidDocument(), a.Name.Space, a.Name.Local,
                      e.Name.Local);
      return Errorf("%w: attribute namespace %q", ErrUnsupportedFeature(), a.Name.Space);
    }
    if (!mcElement) continue;
    if (e.Name.Local == "Choice" && a.Name.Local == "Requires") continue;
    return Errorf("%w: unqualified attribute %s on MCE %s", ErrInvalidDocument(), a.Name.Local, e.Name.Local);
  }
  return {};
}

Result<compatibilityProcessor::AttributeSplit> compatibilityProcessor::attributesWithPreserved(
    const xmlElement& e, const compatibilityScope& s) {
  AttributeSplit r;
  for (const xmlAttr& a : e.Attr) {
    if (isDeclaration(a.Name)) {
      r.kept.push_back(a);
      continue;
    }
    if (isMC(a.Name)) continue;
    if (a.Name.Space.empty() || understands(a.Name.Space)) {
      r.kept.push_back(a);
      continue;
    }
    if (!s.isIgnorable(a.Name.Space))
      return Errorf("%w: attribute namespace %q", ErrUnsupportedFeature(), a.Name.Space);
    if (!ignorePreservation && s.preservesAttribute(a.Name)) r.preserved.push_back(a);
  }
  return r;
}

Result<compatibilityResult> compatibilityProcessor::contents(const xmlElement& e, const compatibilityScope& s) {
  if (content != nullptr) return orderedContents(e, s);
  compatibilityResult r;
  r.text.assign(e.Text);
  for (const xmlElement* child : e.Children) {
    VARNEL_ASSIGN_OR_RETURN(compatibilityResult c, element(child, s));
    r.elements.insert(r.elements.end(), c.elements.begin(), c.elements.end());
    r.preserved.insert(r.preserved.end(), c.preserved.begin(), c.preserved.end());
    r.text += c.text;
  }
  return r;
}

Result<compatibilityResult> compatibilityProcessor::orderedContents(const xmlElement& e, const compatibilityScope& s) {
  auto it = content->find(&e);
  if (it == content->end()) return Errorf("%w: missing ordered XML content", ErrInvalidDocument());
  // The map may grow while the children are walked: take the items first.
  const std::vector<xmlContent> items = it->second;
  compatibilityResult r;
  for (const xmlContent& item : items) {
    VARNEL_RETURN_IF_ERROR(ctx_.Err());
    if (item.element != nullptr) {
      VARNEL_ASSIGN_OR_RETURN(compatibilityResult c, element(item.element, s));
      r.elements.insert(r.elements.end(), c.elements.begin(), c.elements.end());
      r.preserved.insert(r.preserved.end(), c.preserved.begin(), c.preserved.end());
      for (auto& x : c.content) r.content.push_back(std::move(x));
      r.text += c.text;
      continue;
    }
    r.content.push_back(item);
    if (item.token.kind == platform::xml::Kind::kCharData) r.text += item.token.data;
  }
  return r;
}

Result<compatibilityResult> compatibilityProcessor::element(const xmlElement* e, const compatibilityScope& scope) {
  VARNEL_RETURN_IF_ERROR(ctx_.Err());
  if (e == nullptr) return Errorf("%w: nil XML element", ErrInvalidDocument());
  VARNEL_ASSIGN_OR_RETURN(compatibilityScope s, rulesChecked(*e, scope, !ignorePreservation));
  auto mustUnderstand = [&]() -> Error {
    if (!ignorePreservation) return {};
    if (const xmlAttr* mu = firstMCAttr(*e, "MustUnderstand"); mu != nullptr) return checkMustUnderstand(*e, mu->Value);
    return {};
  };
  if (understands(e->Name.Space)) {
    VARNEL_RETURN_IF_ERROR(mustUnderstand());
    if (isMC(e->Name)) {
      if (e->Name.Local == "AlternateContent") return alternate(*e, s);
      return Errorf("%w: unexpected MCE element %s", ErrInvalidDocument(), e->Name.Local);
    }
    VARNEL_ASSIGN_OR_RETURN(AttributeSplit attrs, attributesWithPreserved(*e, s));
    VARNEL_ASSIGN_OR_RETURN(compatibilityResult r, contents(*e, s));
    std::vector<const xmlElement*> preserved;
    for (const xmlElement* p : e->PreservedElements) {
      VARNEL_ASSIGN_OR_RETURN(const xmlElement* copy, cloneXMLElement(p, ctx_));
      preserved.push_back(copy);
    }
    preserved.insert(preserved.end(), r.preserved.begin(), r.preserved.end());
    xmlElement* out = out_.NewElement();
    out->Name = e->Name;
    out->Attr = out_.CopyArray(std::span<const xmlAttr>(attrs.kept));
    out->Children = out_.CopyArray(std::span<const xmlElement* const>(r.elements));
    out->Text = r.text == e->Text ? e->Text : out_.Copy(r.text);
    // Tables are immutable: output elements share the input's.
    out->Namespaces = e->Namespaces;
    out->PreservedElements = out_.CopyArray(std::span<const xmlElement* const>(preserved));
    std::vector<xmlAttr> preservedAttrs(e->PreservedAttributes.begin(), e->PreservedAttributes.end());
    preservedAttrs.insert(preservedAttrs.end(), attrs.preserved.begin(), attrs.preserved.end());
    out->PreservedAttributes = out_.CopyArray(std::span<const xmlAttr>(preservedAttrs));
    compatibilityResult result;
    result.elements.push_back(out);
    if (content != nullptr) {
      (*content)[out] = std::move(r.content);
      result.content.push_back(xmlContent{out, {}});
    }
    return result;
  }
  if (s.isIgnorable(e->Name.Space)) {
    if (s.processes(e->Name)) {
      VARNEL_RETURN_IF_ERROR(mustUnderstand());
      VARNEL_RETURN_IF_ERROR(compatibilityNoXMLContext(*e));
      VARNEL_RETURN_IF_ERROR(validateAttributesMode(*e, s, false, false));
      return contents(*e, s);
    }
    if (ignorePreservation) return compatibilityResult{};
    if (s.preservesElement(e->Name)) {
      VARNEL_ASSIGN_OR_RETURN(const xmlElement* p, preserveElement(*e, s));
      compatibilityResult r;
      r.preserved.push_back(p);
      if (content != nullptr && includePreserved) r.content.push_back(xmlContent{p, {}});
      return r;
    }
    return compatibilityResult{};
  }
  return Errorf("%w: element namespace %q", ErrUnsupportedFeature(), e->Name.Space);
}

// ---- AlternateContent ----

Result<compatibilityResult> compatibilityProcessor::alternate(const xmlElement& a, const compatibilityScope& s) {
  VARNEL_RETURN_IF_ERROR(validateAttributesMode(a, s, true, false));
  if (hasWord(a.Text)) return Errorf("%w: text directly inside AlternateContent", ErrInvalidDocument());
  compatibilityAlternateState state;
  for (const xmlElement* c : a.Children) VARNEL_RETURN_IF_ERROR(alternative(c, s, state));
  if (state.choices == 0) return Errorf("%w: AlternateContent requires a Choice", ErrInvalidDocument());
  compatibilityResult r;
  if (state.selected != nullptr) {
    VARNEL_ASSIGN_OR_RETURN(r, contents(*state.selected, state.selectedScope));
  }
  if (!state.preserved.empty()) {
    r.preserved.insert(r.preserved.begin(), state.preserved.begin(), state.preserved.end());
    if (content != nullptr && includePreserved) {
      std::vector<xmlContent> items;
      for (const xmlElement* p : state.preserved) items.push_back(xmlContent{p, {}});
      r.content.insert(r.content.begin(), items.begin(), items.end());
    }
  }
  return r;
}

Error compatibilityProcessor::alternative(const xmlElement* c, const compatibilityScope& s,
                                          compatibilityAlternateState& state) {
  if (c == nullptr) return Errorf("%w: nil AlternateContent child", ErrInvalidDocument());
  const bool branch = isBranch(*c);
  VARNEL_ASSIGN_OR_RETURN(compatibilityScope cs, rulesChecked(*c, s, !branch));
  if (understands(c->Name.Space)) {
    if (!branch) return Errorf("%w: unexpected AlternateContent child %s", ErrInvalidDocument(), c->Name.Local);
    VARNEL_ASSIGN_OR_RETURN(bool ok, checkAlternateBranch(*c, cs, state));
    if (state.selected == nullptr && ok) {
      if (const xmlAttr* mu = firstMCAttr(*c, "MustUnderstand"); mu != nullptr)
        VARNEL_RETURN_IF_ERROR(checkMustUnderstand(*c, mu->Value));
      state.selected = c;
      state.selectedScope = cs;
    }
    return {};
  }
  if (cs.isIgnorable(c->Name.Space)) {
    if (!cs.processes(c->Name)) {
      if (!ignorePreservation && cs.preservesElement(c->Name)) {
        VARNEL_ASSIGN_OR_RETURN(const xmlElement* p, preserveElement(*c, cs));
        state.preserved.push_back(p);
      }
      return {};
    }
    VARNEL_RETURN_IF_ERROR(compatibilityNoXMLContext(*c));
    VARNEL_RETURN_IF_ERROR(validateAttributesMode(*c, cs, false, false));
    if (hasWord(c->Text)) return Errorf("%w: processed text directly inside AlternateContent", ErrInvalidDocument());
    for (const xmlElement* child : c->Children) VARNEL_RETURN_IF_ERROR(alternative(child, cs, state));
    return {};
  }
  return Errorf("%w: AlternateContent child namespace %q", ErrUnsupportedFeature(), c->Name.Space);
}

Result<bool> compatibilityProcessor::checkAlternateBranch(const xmlElement& b, const compatibilityScope& cs,
                                                          compatibilityAlternateState& state) {
  VARNEL_RETURN_IF_ERROR(validateAttributesMode(b, cs, true, false));
  if (b.Name.Local == "Choice") {
    if (state.fallbackSeen) return Errorf("%w: Choice follows Fallback", ErrInvalidDocument());
    ++state.choices;
    const xmlAttr* req = b.FindAttr("", "Requires");
    if (req == nullptr) return Errorf("%w: Choice requires an unqualified Requires attribute", ErrInvalidDocument());
    VARNEL_ASSIGN_OR_RETURN(auto namespaces, compatibilityPrefixes(b, req->Value));
    if (namespaces.empty()) return Errorf("%w: empty Choice Requires", ErrInvalidDocument());
    for (std::string_view ns : namespaces)
      if (!understands(ns)) return false;
    return true;
  }
  if (!state.fallbackSeen && state.choices > 0) {
    state.fallbackSeen = true;
    return true;
  }
  return Errorf("%w: Fallback must occur once after all Choices", ErrInvalidDocument());
}

// ---- preserved markup ----

// A preserved copy is the checked input element itself: trees are
// immutable and the output keeps the input alive, so nothing is copied,
// and no document can make the run hold more than its parse did.
Result<const xmlElement*> compatibilityProcessor::preserveElement(const xmlElement& e, const compatibilityScope& s) {
  VARNEL_RETURN_IF_ERROR(ctx_.Err());
  VARNEL_RETURN_IF_ERROR(validateAttributesMode(e, s, false, false));
  VARNEL_RETURN_IF_ERROR(checkPreservedSubtree(e, s));
  return &e;
}

Error compatibilityProcessor::checkPreservedSubtree(const xmlElement& e, const compatibilityScope& s) {
  for (const xmlElement* c : e.Children) VARNEL_RETURN_IF_ERROR(preserveDescendant(c, s));
  for (const xmlElement* c : e.PreservedElements) VARNEL_RETURN_IF_ERROR(preserveDescendant(c, s));
  return {};
}

Error compatibilityProcessor::preserveDescendant(const xmlElement* d, const compatibilityScope& s) {
  VARNEL_RETURN_IF_ERROR(ctx_.Err());
  if (d == nullptr) return Errorf("%w: nil XML element", ErrInvalidDocument());
  const bool mc = isMC(d->Name);
  const bool branch = isBranch(*d);
  VARNEL_ASSIGN_OR_RETURN(compatibilityScope ds, rulesChecked(*d, s, !branch));
  if (mc && d->Name.Local != "AlternateContent" && !branch)
    return Errorf("%w: unexpected MCE element %s", ErrInvalidDocument(), d->Name.Local);
  const bool foreign = !mc && !understands(d->Name.Space) && !d->Name.Space.empty();
  VARNEL_RETURN_IF_ERROR(validateAttributesMode(*d, ds, mc, foreign));
  if (mc && d->Name.Local == "AlternateContent") {
    if (hasWord(d->Text)) return Errorf("%w: text directly inside AlternateContent", ErrInvalidDocument());
    compatibilityAlternateState state;
    for (const xmlElement* c : d->Children) VARNEL_RETURN_IF_ERROR(alternative(c, ds, state));
    if (state.choices == 0) return Errorf("%w: AlternateContent requires a Choice", ErrInvalidDocument());
    // The copy keeps every branch; only the chosen one's content is checked.
    if (state.selected != nullptr) return checkPreservedSubtree(*state.selected, state.selectedScope);
    return {};
  }
  return checkPreservedSubtree(*d, ds);
}

// ---- entry points ----

Result<xmlElementRef> preprocessXMLContext(const xmlElementRef& root, const std::vector<std::string>& understood,
                                           const platform::Context& ctx) {
  VARNEL_RETURN_IF_ERROR(ctx.Err());
  if (root && root->decoded != nullptr && !root->decoded->hasMCE && root->PreservedElements.empty() &&
      root->PreservedAttributes.empty()) {
    bool all = true;
    for (std::string_view ns : root->decoded->namespaces) {
      if (std::find(understood.begin(), understood.end(), ns) == understood.end()) {
        all = false;
        break;
      }
    }
    if (all) return root;
  }
  auto arena = std::make_shared<xmlArena>();
  arena->Keep(root);
  compatibilityProcessor p(understood, ctx, *arena);
  VARNEL_ASSIGN_OR_RETURN(compatibilityResult r, p.element(root.get(), compatibilityScope{}));
  if (r.elements.size() != 1 || hasWord(r.text))
    return Errorf("%w: MCE preprocessing must retain exactly one root element", ErrInvalidDocument());
  return xmlRootOf(std::move(arena), r.elements[0]);
}

Result<xmlProcessedContent> preprocessXMLContentContext(std::string_view data, const std::vector<std::string>& understood,
                                                        const platform::Context& ctx, const Limits& limits) {
  VARNEL_ASSIGN_OR_RETURN(xmlContentTree parsed, decodeXMLContent(data, ctx, limits));
  auto map = std::make_shared<xmlContentMap>(parsed.content->takeNodes());
  auto arena = std::make_shared<xmlArena>();
  arena->Keep(parsed.root);
  compatibilityProcessor p(understood, ctx, *arena);
  p.content = map.get();
  p.includePreserved = true;
  VARNEL_ASSIGN_OR_RETURN(compatibilityResult r, p.element(parsed.root.get(), compatibilityScope{}));
  if (r.elements.size() != 1 || hasWord(r.text))
    return Errorf("%w: MCE preprocessing must retain exactly one root element", ErrInvalidDocument());
  return xmlProcessedContent{xmlRootOf(std::move(arena), r.elements[0]), std::move(map)};
}

}  // namespace tolvey
