#include "tolvey/markup/builder.h"

#include "internal/platform/format.h"
#include "internal/platform/pool.h"
#include "tolvey/markup/namespaces.h"

namespace tolvey {

using platform::Error;
using platform::Errorf;
using platform::Result;

namespace {

constexpr int64_t kDefaultBindings = 2000000;
// Attribute lists up to this size are checked pairwise; longer ones through a hash set.
constexpr size_t kPairwiseAttrs = 12;
// The summary list is searched linearly up to this size, through a hash set beyond.
constexpr size_t kLinearSummary = 8;

platform::Pool<xmlBuildScratch>& scratchPool() {
  static auto* pool = new platform::Pool<xmlBuildScratch>([] {
    auto s = std::make_unique<xmlBuildScratch>();
    s->frames.resize(32);
    s->attrs.reserve(16);
    return s;
  });
  return *pool;
}

Error complexity() { return Errorf("%w: XML complexity", ErrResourceLimitExceeded()); }

bool isDeclaration(const xmlRawAttr& a) { return a.prefix == "xmlns" || (a.prefix.empty() && a.local == "xmlns"); }

}  // namespace

void xmlIndexSet::Reset(size_t expected) {
  size_t cap = 16;
  while (cap < expected * 2) cap *= 2;
  if (slots_.size() == cap) {
    std::fill(slots_.begin(), slots_.end(), 0u);
  } else {
    slots_.assign(cap, 0u);
  }
  size_ = 0;
}

void xmlBuildScratch::Release() {
  for (size_t i = 0; i < frames.size(); ++i) {
    Frame& f = frames[i];
    f.node = nullptr;
    f.rawPrefix = f.rawLocal = f.firstText = {};
    f.hasText = false;
    f.textBuf.clear();
    if (f.textBuf.capacity() > 16384) std::string().swap(f.textBuf);
  }
  if (frames.size() > 256) frames.resize(256);
  depth = 0;
  children.clear();
  if (children.capacity() > 65536) std::vector<const xmlElement*>().swap(children);
  attrs.clear();
  if (attrs.capacity() > 4096) std::vector<xmlRawAttr>().swap(attrs);
  decodeBuf.clear();
  if (decodeBuf.capacity() > 65536) std::string().swap(decodeBuf);
  if (seen.Capacity() > 256) seen.Drop();
  summary.clear();
  if (summary.capacity() > 1024) std::vector<std::string_view>().swap(summary);
  if (summarySet.Capacity() > 256) {
    summarySet.Drop();
  } else {
    summarySet.Reset(0);
  }
}

std::unique_ptr<xmlBuildScratch> acquireXMLScratch() { return scratchPool().Get(); }

void releaseXMLScratch(std::unique_ptr<xmlBuildScratch> s) {
  if (!s) return;
  s->Release();
  scratchPool().Put(std::move(s));
}

bool xmlCancellable(const platform::Context& ctx) { return &ctx.Done() != &platform::Context::Background().Done(); }

xmlTreeBuilder::xmlTreeBuilder(xmlArena& arena, xmlBuildScratch& scratch, const Limits& limits, bool build,
                               bool namesChecked)
    : arena_(arena), scratch_(scratch), limits_(limits), build_(build), namesChecked_(namesChecked) {}

Result<xmlName> xmlTreeBuilder::expand(const xmlNamespaces& ns, std::string_view prefix, std::string_view local,
                                       bool isElement) const {
  if (!namesChecked_) return xmlExpandedName(ns, prefix, local, isElement);
  if (prefix.empty()) {
    if (!isElement) return xmlName{{}, local};
    const std::string_view* def = ns.Lookup("");
    return xmlName{def ? *def : std::string_view(), local};
  }
  if (prefix != "xmlns") {
    if (const std::string_view* uri = ns.Lookup(prefix); uri != nullptr) return xmlName{*uri, local};
  }
  return Errorf("%w: undeclared namespace prefix %q", ErrInvalidDocument(), prefix);
}

Error xmlTreeBuilder::Init() {
  budget_ = limits_.MaxXMLBindings == 0 ? kDefaultBindings : limits_.MaxXMLBindings;
  if (budget_ < 0) return Errorf("%w: XML namespace binding limit", ErrInvalidDocument());
  return {};
}

void xmlTreeBuilder::record(std::string_view uri) {
  if (uri == kMCENamespaceURI) {
    hasMCE_ = true;
    return;
  }
  if (uri == kXMLNamespaceURI) return;
  auto& list = scratch_.summary;
  if (list.size() <= kLinearSummary) {
    for (std::string_view u : list)
      if (u == uri) return;
    list.push_back(uri);
    if (list.size() > kLinearSummary) {
      scratch_.summarySet.Reset(list.size() * 4);
      for (uint32_t i = 0; i < list.size(); ++i) insertSummary(i);
    }
    return;
  }
  list.push_back(uri);
  if (!insertSummary(static_cast<uint32_t>(list.size() - 1))) list.pop_back();
}

bool xmlTreeBuilder::insertSummary(uint32_t i) {
  const auto& list = scratch_.summary;
  const auto hashOf = [&list](uint32_t j) { return std::hash<std::string_view>{}(list[j]); };
  return scratch_.summarySet.Insert(hashOf(i), i, [&list, i](uint32_t j) { return list[j] == list[i]; }, hashOf);
}

Error xmlTreeBuilder::checkWrittenUnique(std::span<const xmlRawAttr> attrs, size_t i) {
  const xmlRawAttr& a = attrs[i];
  bool dup = false;
  if (attrs.size() <= kPairwiseAttrs) {
    for (size_t j = 0; j < i && !dup; ++j) dup = attrs[j].prefix == a.prefix && attrs[j].local == a.local;
  } else {
    const auto hashOf = [attrs](uint32_t j) {
      return std::hash<std::string_view>{}(attrs[j].prefix) * 31 ^ std::hash<std::string_view>{}(attrs[j].local);
    };
    dup = !scratch_.seen.Insert(
        hashOf(static_cast<uint32_t>(i)), static_cast<uint32_t>(i),
        [attrs, &a](uint32_t j) { return attrs[j].prefix == a.prefix && attrs[j].local == a.local; }, hashOf);
  }
  if (dup) return Errorf("%w: duplicate XML attribute %s", ErrInvalidDocument(), a.local);
  return {};
}

Result<xmlElement*> xmlTreeBuilder::Start(std::string_view prefix, std::string_view local,
                                          std::span<const xmlRawAttr> attrs, bool selfClosing) {
  ++count_;
  if (count_ > limits_.MaxXMLNodes || static_cast<int64_t>(scratch_.depth) >= limits_.MaxXMLDepth) return complexity();
  xmlElement* el = arena_.NewElement();
  xmlElement* parent = Current();
  size_t declarations = 0;
  for (const xmlRawAttr& a : attrs) declarations += isDeclaration(a) ? 1 : 0;
  if (parent != nullptr) {
    el->Namespaces = parent->Namespaces;
    el->namespaceOwner = parent->namespaceOwner;
    if (build_) scratch_.children.push_back(el);
  } else if (root_ != nullptr) {
    return Errorf("%w: multiple XML roots", ErrInvalidDocument());
  } else {
    root_ = el;
    xmlNamespaces* ns = arena_.NewNamespaces(nullptr, 1 + declarations);
    arena_.Bind(ns, "xml", kXMLNamespaceURI);
    el->Namespaces = ns;
    el->namespaceOwner = el;
    bindings_ = 1;
  }

  // First pass: written names, declarations.
  const bool useSet = attrs.size() > kPairwiseAttrs;
  if (useSet) scratch_.seen.Reset(attrs.size());
  xmlNamespaces* own = el == root_ ? const_cast<xmlNamespaces*>(el->Namespaces) : nullptr;
  for (size_t i = 0; i < attrs.size(); ++i) {
    VARNEL_RETURN_IF_ERROR(checkWrittenUnique(attrs, i));
    const xmlRawAttr& a = attrs[i];
    if (!isDeclaration(a)) continue;
    const std::string_view declared = a.prefix == "xmlns" ? a.local : std::string_view();
    if (own == nullptr) {
      const int64_t need = static_cast<int64_t>(parent->Namespaces->size());
      if (budget_ - bindings_ < need) return Errorf("%w: XML namespace copy budget", ErrResourceLimitExceeded());
      own = arena_.NewNamespaces(parent->Namespaces, static_cast<size_t>(need) + declarations);
      el->Namespaces = own;
      el->namespaceOwner = el;
      bindings_ += need;
    }
    if (own->Lookup(declared) == nullptr) {
      if (bindings_ >= budget_) return Errorf("%w: XML namespace binding budget", ErrResourceLimitExceeded());
      ++bindings_;
    }
    VARNEL_RETURN_IF_ERROR(xmlNamespaceBinding(declared, a.value));
    arena_.Bind(own, declared, a.value);
    if (!a.value.empty()) record(a.value);
  }

  // The element's own name.
  VARNEL_ASSIGN_OR_RETURN(el->Name, expand(*el->Namespaces, prefix, local, true));
  record(el->Name.Space);

  // Second pass: expanded attribute names.
  std::span<xmlAttr> out = arena_.NewArray<xmlAttr>(attrs.size());
  if (useSet) scratch_.seen.Reset(attrs.size());
  for (size_t i = 0; i < attrs.size(); ++i) {
    const xmlRawAttr& a = attrs[i];
    out[i].Value = a.value;
    if (a.prefix == "xmlns") {
      out[i].Name = {kXMLNSNamespaceURI, a.local};
      continue;
    }
    if (a.prefix.empty() && a.local == "xmlns") {
      out[i].Name = {{}, a.local};
      continue;
    }
    VARNEL_ASSIGN_OR_RETURN(out[i].Name, expand(*el->Namespaces, a.prefix, a.local, false));
    bool dup = false;
    if (!useSet) {
      for (size_t j = 0; j < i && !dup; ++j) {
        if (isDeclaration(attrs[j])) continue;
        dup = out[j].Name == out[i].Name;
      }
    } else {
      const auto hashOf = [out](uint32_t j) {
        return std::hash<std::string_view>{}(out[j].Name.Space) * 31 ^ std::hash<std::string_view>{}(out[j].Name.Local);
      };
      dup = !scratch_.seen.Insert(
          hashOf(static_cast<uint32_t>(i)), static_cast<uint32_t>(i),
          [out, i](uint32_t j) { return out[j].Name == out[i].Name; }, hashOf);
    }
    if (dup) return Errorf("%w: duplicate expanded attribute %s", ErrInvalidDocument(), a.local);
    if (!out[i].Name.Space.empty()) record(out[i].Name.Space);
  }
  el->Attr = out;

  if (selfClosing) return el;
  if (scratch_.depth == scratch_.frames.size()) scratch_.frames.emplace_back();
  xmlBuildScratch::Frame& f = scratch_.frames[scratch_.depth++];
  f.node = el;
  f.rawPrefix = prefix;
  f.rawLocal = local;
  f.firstText = {};
  f.textBuf.clear();
  f.hasText = false;
  f.childStart = scratch_.children.size();
  return el;
}

void xmlTreeBuilder::Text(std::string_view text, bool owned) {
  if (!build_ || scratch_.depth == 0 || text.empty()) return;
  xmlBuildScratch::Frame& f = scratch_.frames[scratch_.depth - 1];
  if (!f.hasText) {
    f.hasText = true;
    if (owned) {
      f.firstText = text;
    } else {
      f.textBuf.assign(text);
    }
    return;
  }
  if (!f.firstText.empty()) {
    f.textBuf.assign(f.firstText);
    f.firstText = {};
  }
  f.textBuf.append(text);
}

xmlElement* xmlTreeBuilder::close(xmlBuildScratch::Frame& f) {
  xmlElement* el = f.node;
  if (build_) {
    el->Text = f.textBuf.empty() ? f.firstText : arena_.Copy(f.textBuf);
    const size_t n = scratch_.children.size() - f.childStart;
    if (n > 0) {
      el->Children = arena_.CopyArray(
          std::span<const xmlElement* const>(scratch_.children.data() + f.childStart, n));
      scratch_.children.resize(f.childStart);
    }
  }
  f.node = nullptr;
  f.firstText = {};
  f.hasText = false;
  f.textBuf.clear();
  if (f.textBuf.capacity() > 16384) std::string().swap(f.textBuf);
  --scratch_.depth;
  return el;
}

Result<xmlElement*> xmlTreeBuilder::End(std::string_view prefix, std::string_view local) {
  if (scratch_.depth == 0) return Errorf("%w: mismatched XML end element", ErrInvalidDocument());
  xmlBuildScratch::Frame& f = scratch_.frames[scratch_.depth - 1];
  if (f.rawPrefix != prefix || f.rawLocal != local)
    return Errorf("%w: mismatched XML end element", ErrInvalidDocument());
  return close(f);
}

Result<xmlElement*> xmlTreeBuilder::Finish() {
  if (root_ == nullptr) return Errorf("%w: empty XML", ErrInvalidDocument());
  if (scratch_.depth > 0) return Errorf("%w: unclosed XML element", ErrInvalidDocument());
  if (build_) {
    xmlDecodedMeta* meta = arena_.New<xmlDecodedMeta>();
    meta->hasMCE = hasMCE_;
    meta->namespaces = arena_.CopyArray(std::span<const std::string_view>(scratch_.summary));
    root_->decoded = meta;
  }
  return root_;
}

}  // namespace tolvey
