#include "varnel/model/document_lists.h"

#include <unordered_map>

#include "internal/platform/format.h"
#include "internal/platform/path.h"
#include "internal/platform/strings.h"
#include "internal/platform/text/strconv.h"

namespace varnel {

namespace xml = platform::xml;
using platform::Error;

// ---- attachments ----

Error Attachment::UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
  *this = {};
  ID.assign(firstAttr(start, "ID"));
  Name.assign(firstAttr(start, "Name"));
  Format.assign(firstAttr(start, "Format"));
  CreationDate.assign(firstAttr(start, "CreationDate"));
  ModDate.assign(firstAttr(start, "ModDate"));
  for (const xml::Attr& a : start.attr) {
    if (!a.name.space.empty()) continue;
    if (a.name.local == "Usage") {
      Usage.assign(a.value);
    } else if (a.name.local == "Visible") {
      auto r = platform::text::ParseBool(platform::TrimSpace(a.value));
      if (!r.ok()) return r.err;
      Visible = r.value;
    } else if (a.name.local == "Size") {
      auto r = platform::text::ParseFloat(platform::TrimSpace(a.value), 64);
      if (!r.ok()) return r.err;
      Size = r.value;
    }
  }
  return decodeOFDChildren(d, start, [this](xml::Decoder& dd, const xml::StartElement& c) -> Error {
    if (c.name.local == "FileLoc") return dd.DecodeElement(FileLoc, c);
    return {};
  });
}

char32_t attachmentFileNameChar(char32_t r) {
  if (r < 0x20) return U'_';
  switch (r) {
    case U'<':
    case U'>':
    case U':':
    case U'"':
    case U'/':
    case U'\\':
    case U'|':
    case U'?':
    case U'*':
      return U'_';
    default:
      return r;
  }
}

namespace {

bool specialName(std::string_view s) { return s == "." || s == ".." || s == "/"; }

}  // namespace

std::string Attachment::FileName() const {
  const std::string name = platform::path::Base(platform::path::ToSlash(Name));
  const std::string loc = platform::path::Base(platform::path::ToSlash(FileLoc));
  std::string chosen = name;
  if (specialName(name)) {
    chosen = loc;
  } else if (name.find('.') == std::string::npos && !specialName(loc) && loc.find('.') != std::string::npos) {
    chosen = loc;
  }
  if (specialName(chosen)) chosen = "attachment";
  std::string out;
  out.reserve(chosen.size());
  for (size_t i = 0; i < chosen.size();) {
    auto [r, n] = platform::DecodeRuneAt(chosen, i);
    platform::AppendRune(out, attachmentFileNameChar(r));
    i += n;
  }
  return out;
}

Error Attachments::UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
  if (start.name.local != "Attachments") return platform::Errorf("expected Attachments root, got %s", start.name.local);
  *this = {};
  XMLName = ownedName(start.name);
  return decodeDocumentIndex(d, start, "Attachment", &Path, Attachment);
}

// ---- custom tags ----

Error CustomTag::UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
  *this = {};
  TypeID.assign(firstAttr(start, "TypeID"));
  NameSpace.assign(firstAttr(start, "NameSpace"));
  return decodeOFDChildren(d, start, [this](xml::Decoder& dd, const xml::StartElement& c) -> Error {
    if (c.name.local == "SchemaLoc") return dd.DecodeElement(SchemaLoc, c);
    if (c.name.local == "FileLoc") return dd.DecodeElement(FileLoc, c);
    return {};
  });
}

Error CustomTags::UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
  if (start.name.local != "CustomTags") return platform::Errorf("expected CustomTags root, got %s", start.name.local);
  *this = {};
  XMLName = ownedName(start.name);
  return decodeDocumentIndex(d, start, "CustomTag", &Path, CustomTag);
}

// ---- extensions ----

Error Property::UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
  *this = {};
  if (const xml::Attr* a = start.FindLast("Name")) Name.assign(a->value);
  if (const xml::Attr* a = start.FindLast("Type")) Type.assign(a->value);
  return d.ReadText(&Value);
}

namespace {

// Builds a namespace scope, replacing redeclared prefixes in place without
// searching the list for each declaration.
class NamespaceScope {
 public:
  explicit NamespaceScope(const XMLNamespaceDecls& inherited) : decls_(inherited) {
    for (size_t i = 0; i < decls_.size(); ++i) pos_.emplace(decls_[i].Name.Local, i);
  }

  void Add(std::string_view space, std::string_view local, std::string_view value) {
    if (space.empty() && local == "xmlns") {
      Set("xmlns", value);
    } else if (space == xml::kXMLNSPrefix && !local.empty()) {
      std::string name = "xmlns:";
      name.append(local);
      Set(name, value);
    } else if (space.empty() && local.size() > 6 && local.substr(0, 6) == "xmlns:") {
      Set(local, value);
    }
  }

  XMLNamespaceDecls Take() { return std::move(decls_); }

 private:
  void Set(std::string_view name, std::string_view value) {
    auto [it, inserted] = pos_.try_emplace(std::string(name), decls_.size());
    if (inserted) {
      decls_.push_back({{"", std::string(name)}, std::string(value)});
    } else {
      decls_[it->second].Value.assign(value);
    }
  }

  XMLNamespaceDecls decls_;
  std::unordered_map<std::string, size_t> pos_;
};

bool isNamespaceDecl(std::string_view space, std::string_view local) {
  return (space.empty() && local == "xmlns") || space == xml::kXMLNSPrefix ||
         (space.empty() && local.size() > 6 && local.substr(0, 6) == "xmlns:");
}

}  // namespace

XMLNamespaceDecls collectXMLNamespaces(std::span<const xml::Attr> attrs, const XMLNamespaceDecls& inherited) {
  NamespaceScope scope(inherited);
  for (const xml::Attr& a : attrs) scope.Add(a.name.space, a.name.local, a.value);
  return scope.Take();
}

XMLNamespaceDecls collectXMLNamespaces(const std::vector<XMLAttr>& attrs, const XMLNamespaceDecls& inherited) {
  NamespaceScope scope(inherited);
  for (const XMLAttr& a : attrs) scope.Add(a.Name.Space, a.Name.Local, a.Value);
  return scope.Take();
}

XMLNamespaceScope::XMLNamespaceScope(XMLNamespaceDecls decls)
    : node_(std::make_shared<const Node>(Node{nullptr, std::move(decls)})) {}

XMLNamespaceDecls XMLNamespaceScope::decls() const {
  std::vector<const Node*> chain;
  for (const Node* n = node_.get(); n != nullptr; n = n->parent.get()) chain.push_back(n);
  NamespaceScope scope({});
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    for (const XMLAttr& a : (*it)->own) scope.Add(a.Name.Space, a.Name.Local, a.Value);
  }
  return scope.Take();
}

XMLNamespaceScope scopeWith(const XMLNamespaceScope& inherited, std::span<const xml::Attr> attrs) {
  bool declares = false;
  for (const xml::Attr& a : attrs) declares = declares || isNamespaceDecl(a.name.space, a.name.local);
  if (!declares) return inherited;
  XMLNamespaceScope out;
  out.node_ = std::make_shared<const XMLNamespaceScope::Node>(
      XMLNamespaceScope::Node{inherited.node_, collectXMLNamespaces(attrs, {})});
  return out;
}

Error ExtensionData::decodeXML(xml::Decoder& d, const xml::StartElement& start, const XMLNamespaceScope& inherited) {
  *this = {};
  Attr.reserve(start.attr.size());
  for (const xml::Attr& a : start.attr) Attr.push_back({ownedName(a.name), std::string(a.value)});
  namespaces = scopeWith(inherited, start.attr);
  auto inner = d.InnerXML();
  if (!inner.ok()) return inner.error();
  Content.assign(*inner);
  return {};
}

Error ExtensionData::MarshalXML(xml::Encoder& e, const xml::StartElement& start) const {
  // The element goes out as raw markup: its attributes need the prefixes
  // they were declared with (or generated ones), which the encoder's own
  // prefix choice would not keep.
  const std::string_view space = start.name.local.empty() ? std::string_view() : start.name.space;
  const std::string_view local = start.name.local.empty() ? std::string_view("Data") : start.name.local;
  XMLNamespaceDecls decls = collectXMLNamespaces(Attr, namespaces.decls());
  decls = collectXMLNamespaces(start.attr, decls);

  std::string out = "<";
  out.append(local);
  if (!space.empty()) {
    out.append(" xmlns=\"");
    xml::AppendEscaped(out, space);
    out.push_back('"');
  }
  std::unordered_map<std::string, std::string> prefixOf;  // namespace -> prefix
  std::unordered_map<std::string, bool> used;              // prefixes taken
  for (const XMLAttr& decl : decls) {
    const bool isDefault = decl.Name.Local == "xmlns";
    // The element carries its own namespace; a second default declaration
    // would make the start tag malformed.
    if (isDefault && !space.empty()) continue;
    out.push_back(' ');
    out.append(decl.Name.Local);
    out.append("=\"");
    xml::AppendEscaped(out, decl.Value);
    out.push_back('"');
    if (!isDefault) {
      std::string prefix = decl.Name.Local.substr(6);
      used[prefix] = true;
      prefixOf.try_emplace(decl.Value, std::move(prefix));
    }
  }
  int next = 1;
  for (const XMLAttr& a : Attr) {
    if (isNamespaceDecl(a.Name.Space, a.Name.Local)) continue;
    out.push_back(' ');
    if (a.Name.Space == xml::kXMLNamespace) {
      // The xml prefix is bound by definition and may not be declared.
      out.append("xml:");
    } else if (!a.Name.Space.empty()) {
      auto it = prefixOf.find(a.Name.Space);
      if (it == prefixOf.end()) {
        std::string prefix;
        do {
          prefix = "ns" + std::to_string(next++);
        } while (used.count(prefix) != 0);
        used[prefix] = true;
        out.append("xmlns:" + prefix + "=\"");
        xml::AppendEscaped(out, a.Name.Space);
        out.append("\" ");
        it = prefixOf.emplace(a.Name.Space, prefix).first;
      }
      out.append(it->second);
      out.push_back(':');
    }
    out.append(a.Name.Local);
    out.append("=\"");
    xml::AppendEscaped(out, a.Value);
    out.push_back('"');
  }
  out.push_back('>');
  out.append(Content);
  out.append("</");
  out.append(local);
  out.push_back('>');
  return e.Raw(out);
}

Error Extension::decodeXML(xml::Decoder& d, const xml::StartElement& start, const XMLNamespaceScope& inherited) {
  *this = {};
  AppName.assign(firstAttr(start, "AppName"));
  Company.assign(firstAttr(start, "Company"));
  AppVersion.assign(firstAttr(start, "AppVersion"));
  Date.assign(firstAttr(start, "Date"));
  RefID.assign(firstAttr(start, "RefId"));
  const XMLNamespaceScope scope = scopeWith(inherited, start.attr);
  std::string foreign;
  if (!start.name.space.empty() && !isOFDNamespace(start.name.space)) foreign.assign(start.name.space);
  const int depth = d.Depth();
  for (;;) {
    auto t = d.Next();
    if (!t.ok()) return t.error();
    const xml::Token& tok = **t;
    if (tok.kind == xml::Kind::kEndElement) {
      if (d.Depth() < depth) return {};
      continue;
    }
    if (tok.kind != xml::Kind::kStartElement) continue;
    if (ofdChildAccepted(tok.name.space, foreign)) {
      const xml::StartElement c = tok.start();
      if (c.name.local == "Property") {
        varnel::Property p;
        VARNEL_RETURN_IF_ERROR(d.DecodeElement(p, c));
        order.emplace_back(ItemKind::kProperty, Property.size());
        Property.push_back(std::move(p));
      } else if (c.name.local == "ExtendData") {
        std::string text;
        VARNEL_RETURN_IF_ERROR(d.ReadText(&text));
        order.emplace_back(ItemKind::kExtendData, ExtendData.size());
        ExtendData.push_back(std::move(text));
      } else if (c.name.local == "Data") {
        ExtensionData data;
        VARNEL_RETURN_IF_ERROR(data.decodeXML(d, c, scope));
        order.emplace_back(ItemKind::kData, Data.size());
        Data.push_back(std::move(data));
      }
    }
    while (d.Depth() > depth) VARNEL_RETURN_IF_ERROR(d.Skip());
    if (d.Depth() < depth) return Error::New("xml: child decoding consumed its parent's end tag");
  }
}

Error Extension::MarshalXML(xml::Encoder& e, const xml::StartElement& start) const {
  xml::Name name = start.name;
  if (name.local.empty()) name = {"", "Extension"};
  std::vector<xml::Attr> attrs;
  auto add = [&](std::string_view n, const std::string& v) {
    if (!v.empty()) attrs.push_back({{"", n}, v});
  };
  add("AppName", AppName);
  add("Company", Company);
  add("AppVersion", AppVersion);
  add("Date", Date);
  add("RefId", RefID);
  VARNEL_RETURN_IF_ERROR(e.Start({name, attrs}));

  std::vector<bool> wroteProperty(Property.size()), wroteExtendData(ExtendData.size()), wroteData(Data.size());
  // Writes one item unless it lies outside its list or was written already.
  auto item = [&](ItemKind kind, size_t i) -> Error {
    switch (kind) {
      case ItemKind::kProperty: {
        if (i >= Property.size() || wroteProperty[i]) return {};
        wroteProperty[i] = true;
        const varnel::Property& p = Property[i];
        const xml::Attr pa[] = {{{"", "Name"}, p.Name}, {{"", "Type"}, p.Type}};
        return e.TextElement({{name.space, "Property"}, pa}, p.Value);
      }
      case ItemKind::kExtendData:
        if (i >= ExtendData.size() || wroteExtendData[i]) return {};
        wroteExtendData[i] = true;
        return e.TextElement({{name.space, "ExtendData"}, {}}, ExtendData[i]);
      case ItemKind::kData:
        if (i >= Data.size() || wroteData[i]) return {};
        wroteData[i] = true;
        return Data[i].MarshalXML(e, {{name.space, "Data"}, {}});
    }
    return {};
  };
  for (const auto& [kind, i] : order) VARNEL_RETURN_IF_ERROR(item(kind, i));
  for (size_t i = 0; i < Property.size(); ++i) VARNEL_RETURN_IF_ERROR(item(ItemKind::kProperty, i));
  for (size_t i = 0; i < ExtendData.size(); ++i) VARNEL_RETURN_IF_ERROR(item(ItemKind::kExtendData, i));
  for (size_t i = 0; i < Data.size(); ++i) VARNEL_RETURN_IF_ERROR(item(ItemKind::kData, i));
  return e.End(name);
}

Error Extensions::UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
  if (start.name.local != "Extensions") return platform::Errorf("expected Extensions root, got %s", start.name.local);
  *this = {};
  XMLName = ownedName(start.name);
  const XMLNamespaceScope scope = scopeWith({}, start.attr);
  return walkOFDIndex(d, start, "Extension", &Path, [&](xml::Decoder& dd, const xml::StartElement& c) -> Error {
    varnel::Extension ext;
    VARNEL_RETURN_IF_ERROR(ext.decodeXML(dd, c, scope));
    Extension.push_back(std::move(ext));
    return {};
  });
}

}  // namespace varnel
