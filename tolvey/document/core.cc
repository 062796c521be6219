// Core properties: reading the package's core-properties part strictly and
// writing a record back as a core-properties document.
#include <array>

#include "internal/platform/format.h"
#include "internal/platform/strings.h"
#include "tolvey/document/fixed.h"
#include "tolvey/document/reader.h"
#include "tolvey/markup/content.h"
#include "tolvey/markup/values.h"

namespace tolvey {

using platform::Error;
using platform::Errorf;
using platform::Result;

namespace {

constexpr std::string_view kCP = "http://schemas.openxmlformats.org/package/2006/metadata/core-properties";
constexpr std::string_view kDC = "http://purl.org/dc/elements/1.1/";
constexpr std::string_view kDCTerms = "http://purl.org/dc/terms/";
constexpr std::string_view kXSI = "http://www.w3.org/2001/XMLSchema-instance";
constexpr std::string_view kCoreRelType =
    "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties";

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool whiteOnly(std::string_view s) {
  for (char c : s)
    if (!isSpace(c)) return false;
  return true;
}
std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

struct PropertyRow {
  std::string_view ns;
  std::string_view local;
  std::optional<std::string> CoreProperties::*field;
  bool typedDate;
  bool dateTime;  // lastPrinted
  bool language;
  std::string_view prefix;
};

const std::array<PropertyRow, 16>& corePropertyNames() {
  using C = CoreProperties;
  static const std::array<PropertyRow, 16> rows = {{
      {kCP, "category", &C::Category, false, false, false, ""},
      {kCP, "contentStatus", &C::ContentStatus, false, false, false, ""},
      {kCP, "contentType", &C::ContentType, false, false, false, ""},
      {kDCTerms, "created", &C::Created, true, false, true, "t:"},
      {kDC, "creator", &C::Creator, false, false, true, "dc:"},
      {kDC, "description", &C::Description, false, false, true, "dc:"},
      {kDC, "identifier", &C::Identifier, false, false, true, "dc:"},
      {kCP, "keywords", &C::Keywords, false, false, true, ""},
      {kDC, "language", &C::Language, false, false, true, "dc:"},
      {kCP, "lastModifiedBy", &C::LastModifiedBy, false, false, false, ""},
      {kCP, "lastPrinted", &C::LastPrinted, false, true, false, ""},
      {kDCTerms, "modified", &C::Modified, true, false, true, "t:"},
      {kCP, "revision", &C::Revision, false, false, false, ""},
      {kDC, "subject", &C::Subject, false, false, true, "dc:"},
      {kDC, "title", &C::Title, false, false, true, "dc:"},
      {kCP, "version", &C::Version, false, false, false, ""},
  }};
  return rows;
}

Result<std::string> corePropertyLanguage(std::string_view value) {
  if (!xmlTextValid(value)) return Errorf("%w: core property xml:lang XML text", ErrInvalidDocument());
  const std::string_view t = trimSpace(value);
  if (value.empty()) return std::string();
  if (t.empty() || !fixedLanguageTag(t)) return Errorf("%w: invalid core property xml:lang %q", ErrInvalidDocument(), value);
  return std::string(t);
}

bool coreDateType(const xmlElement& e, std::string_view value) {
  const std::string_view v = trimSpace(value);
  const size_t colon = v.find(':');
  std::string_view prefix, local = v;
  if (colon != std::string_view::npos) {
    prefix = v.substr(0, colon);
    local = v.substr(colon + 1);
    if (!xmlNCName(prefix)) return false;
  }
  if (!xmlNCName(local) || local != "W3CDTF" || e.Namespaces == nullptr) return false;
  const std::string_view* uri = e.Namespaces->Lookup(prefix);
  return uri != nullptr && *uri == kDCTerms;
}

struct AttrCheck {
  std::optional<std::string> language;
  std::string warning;
};

Result<AttrCheck> corePropertyAttributesWithMode(const xmlElement& e, bool typedDate, bool languageAllowed, bool relax) {
  AttrCheck out;
  bool validType = false;
  for (const xmlAttr& a : e.Attr) {
    if (a.Name.Space == kXMLNSNamespaceURI || (a.Name.Space.empty() && a.Name.Local == "xmlns")) continue;
    if (a.Name.Space == kXMLNamespaceURI && a.Name.Local == "lang") {
      if (!languageAllowed)
        return Errorf("%w: xml:lang not allowed on core property %s", ErrInvalidDocument(), e.Name.Local);
      VARNEL_ASSIGN_OR_RETURN(std::string lang, corePropertyLanguage(a.Value));
      out.language = std::move(lang);
      continue;
    }
    if (a.Name.Space == kXSI) {
      if (a.Name.Local == "nil") return Errorf("%w: xsi:nil on a non-nillable core property", ErrInvalidDocument());
      if (a.Name.Local == "type") {
        if (typedDate && coreDateType(e, a.Value)) {
          validType = true;
        } else if (!typedDate || !relax) {
          return Errorf("%w: core property date type", ErrInvalidDocument());
        } else {
          out.warning = "core property date type";
        }
        continue;
      }
      if (a.Name.Local == "schemaLocation" || a.Name.Local == "noNamespaceSchemaLocation") continue;
      return Errorf("%w: core property schema attribute %s", ErrInvalidDocument(), a.Name.Local);
    }
    return Errorf("%w: core property attribute {%s}%s", ErrInvalidDocument(), a.Name.Space, a.Name.Local);
  }
  if (typedDate && !validType) {
    if (!relax) return Errorf("%w: missing core property date type", ErrInvalidDocument());
    if (out.warning.empty()) out.warning = "missing core property date type";
  }
  return out;
}

struct KeywordsRead {
  std::string joined;
  std::vector<CoreKeyword> values;
};

Result<KeywordsRead> parseCoreKeywords(const xmlElement& e, const xmlContentReader* content) {
  KeywordsRead out;
  std::vector<std::pair<const xmlElement*, CoreKeyword>> values;
  for (const xmlElement* c : e.Children) {
    if (c->Name.Space != kCP || c->Name.Local != "value" || !c->Children.empty())
      return Errorf("%w: invalid cp:keywords child {%s}%s", ErrInvalidDocument(), c->Name.Space, c->Name.Local);
    VARNEL_ASSIGN_OR_RETURN(AttrCheck a, corePropertyAttributesWithMode(*c, false, true, false));
    values.push_back({c, CoreKeyword{std::string(c->Text), a.language, false}});
  }
  const bool ordered = content != nullptr && content->nodes().contains(&e);
  if (ordered) {
    for (const xmlContent& item : content->Content(&e)) {
      if (item.element != nullptr) {
        for (const auto& [el, kw] : values)
          if (el == item.element) {
            out.values.push_back(kw);
            out.joined += kw.Value;
          }
        continue;
      }
      if (item.token.kind != platform::xml::Kind::kCharData || item.token.data.empty()) continue;
      if (!out.values.empty() && out.values.back().IsText) {
        out.values.back().Value += item.token.data;
      } else {
        out.values.push_back(CoreKeyword{item.token.data, std::nullopt, true});
      }
      out.joined += item.token.data;
    }
    return out;
  }
  if (!e.Text.empty()) {
    out.values.push_back(CoreKeyword{std::string(e.Text), std::nullopt, true});
    out.joined = std::string(e.Text);
  }
  for (const auto& [el, kw] : values) {
    out.values.push_back(kw);
    out.joined += kw.Value;
  }
  return out;
}

}  // namespace

Result<CoreProperties> parseCorePropertiesWithOptions(const xmlElementRef& rootRef,
                                                      const std::shared_ptr<xmlContentReader>& content,
                                                      const std::string& part, bool relax) {
  const xmlElement& root = *rootRef;
  if (root.Name.Space != kCP || root.Name.Local != "coreProperties" || !whiteOnly(root.Text))
    return Errorf("%w: core properties root or text", ErrInvalidDocument());
  VARNEL_RETURN_IF_ERROR(errorOf(corePropertyAttributesWithMode(root, false, false, false)));
  CoreProperties cp;
  std::vector<const PropertyRow*> seen;
  for (const xmlElement* c : root.Children) {
    const PropertyRow* row = nullptr;
    for (const PropertyRow& r : corePropertyNames())
      if (r.ns == c->Name.Space && r.local == c->Name.Local) row = &r;
    const bool keywords = row != nullptr && row->local == "keywords";
    if (row == nullptr || std::find(seen.begin(), seen.end(), row) != seen.end() || (!c->Children.empty() && !keywords))
      return Errorf("%w: unknown, repeated or nested core property {%s}%s", ErrInvalidDocument(), c->Name.Space,
                    c->Name.Local);
    seen.push_back(row);
    const bool languageAllowed = row->ns == kDC || row->typedDate || keywords;
    VARNEL_ASSIGN_OR_RETURN(AttrCheck a, corePropertyAttributesWithMode(*c, row->typedDate, languageAllowed, relax));
    const std::string local(c->Name.Local);
    if (!a.warning.empty()) {
      cp.Diagnostics.push_back(Diagnostic{part, local, "xsi:type", a.warning});
      continue;
    }
    if (keywords && !c->Children.empty()) {
      VARNEL_ASSIGN_OR_RETURN(KeywordsRead k, parseCoreKeywords(*c, content.get()));
      if (a.language) cp.Languages["keywords"] = *a.language;
      cp.Keywords = std::move(k.joined);
      cp.KeywordValues = std::move(k.values);
      continue;
    }
    std::string value(c->Text);
    if (row->typedDate || row->dateTime) {
      value = std::string(trimSpace(value));
      if (!xmlDateValue(value, row->dateTime)) {
        if (!relax) return Errorf("%w: core property %s date declaration", ErrInvalidDocument(), local);
        cp.Diagnostics.push_back(Diagnostic{part, local, "", "core property " + local + " date declaration"});
        continue;
      }
    }
    if (a.language) cp.Languages[local] = *a.language;
    cp.*(row->field) = std::move(value);
  }
  return cp;
}

Result<std::optional<CoreProperties>> Reader::CorePropertiesWithOptions(const platform::Context& ctx,
                                                                        const CorePropertiesOptions* options) {
  VARNEL_ASSIGN_OR_RETURN(auto lock, readLock());
  VARNEL_RETURN_IF_ERROR(ctx.Err());
  const bool relax = options != nullptr && options->RelaxInvalidDates;
  auto rels = pkg_->relationshipsContext(ctx, "/");
  if (!rels.ok()) return NewPartError("/", "", rels.error());
  std::string part;
  for (const Relationship& r : *rels) {
    if (r.Type != kCoreRelType) continue;
    if (!part.empty()) return Errorf("%w: multiple package core properties relationships", ErrInvalidDocument());
    if (r.TargetMode != "Internal") return Errorf("%w: external package core properties", ErrInvalidDocument());
    VARNEL_ASSIGN_OR_RETURN(part, resolvePart("/", r.Target));
  }
  if (part.empty()) return std::optional<CoreProperties>();
  auto ct = pkg_->contentType(part);
  if (!ct.ok()) return NewPartError(part, "", ct.error());
  if (!platform::AsciiEqualFold(*ct, kCorePropertiesContentType))
    return NewPartError(part, "", Errorf("%w: core properties content type %q", ErrInvalidDocument(), *ct));
  auto bytes = pkg_->readItemsContext(ctx, partKey(part), std::min(limits_.MaxPartBytes, limits_.MaxMetadataBytes));
  if (!bytes.ok()) return NewPartError(part, "", bytes.error());
  auto tree = decodeXMLContent(xmlBytes(*bytes), ctx, limits_);
  if (!tree.ok()) return NewPartError(part, "", tree.error());
  auto cp = parseCorePropertiesWithOptions(tree->root, tree->content, part, relax);
  if (!cp.ok()) return NewPartError(part, "", cp.error());
  VARNEL_RETURN_IF_ERROR(ctx.Err());
  cp->Part = part;
  return std::optional<CoreProperties>(std::move(*cp));
}

// ---- writing ----

Error CoreProperties::MarshalXML(std::string* out) const {
  if (out == nullptr) return Errorf("%w: nil XML encoder", ErrInvalidDocument());
  for (const auto& [key, value] : Languages) {
    const PropertyRow* row = nullptr;
    for (const PropertyRow& r : corePropertyNames())
      if (r.local == key && r.language) row = &r;
    if (row == nullptr) return Errorf("%w: xml:lang not allowed on core property %q", ErrInvalidDocument(), key);
    const bool present = key == "keywords" ? (Keywords.has_value() || !KeywordValues.empty()) : (this->*(row->field)).has_value();
    if (!present) return Errorf("%w: xml:lang specified for omitted core property %q", ErrInvalidDocument(), key);
    VARNEL_RETURN_IF_ERROR(errorOf(corePropertyLanguage(value)));
  }
  std::optional<std::string> joined;
  if (!KeywordValues.empty()) {
    std::string j;
    for (const CoreKeyword& k : KeywordValues) {
      if (!xmlTextValid(k.Value)) return Errorf("%w: core property keywords XML text", ErrInvalidDocument());
      if (k.IsText && k.Language)
        return Errorf("%w: core property keywords text fragment cannot carry xml:lang", ErrInvalidDocument());
      if (!k.IsText && k.Language) VARNEL_RETURN_IF_ERROR(errorOf(corePropertyLanguage(*k.Language)));
      j += k.Value;
    }
    if (Keywords && *Keywords != j)
      return Errorf("%w: core property keywords text conflicts with KeywordValues", ErrInvalidDocument());
    joined = std::move(j);
  }
  std::vector<std::pair<const PropertyRow*, std::string>> texts;
  for (const PropertyRow& r : corePropertyNames()) {
    std::string text;
    if (r.local == "keywords" && joined) {
      text = *joined;
    } else if ((this->*(r.field)).has_value()) {
      text = *(this->*(r.field));
    } else {
      continue;
    }
    if (!xmlTextValid(text)) return Errorf("%w: core property %s XML text", ErrInvalidDocument(), r.local);
    if (r.typedDate || r.dateTime) {
      text = std::string(trimSpace(text));
      if (!xmlDateValue(text, r.dateTime))
        return Errorf("%w: core property %s date declaration", ErrInvalidDocument(), r.local);
    }
    texts.emplace_back(&r, std::move(text));
  }
  // Every check is made: now write.
  std::string s = "<coreProperties xmlns=\"" + std::string(kCP) + "\" xmlns:dc=\"" + std::string(kDC) +
                  "\" xmlns:t=\"" + std::string(kDCTerms) + "\" xmlns:xsi=\"" + std::string(kXSI) + "\">";
  for (const auto& [row, text] : texts) {
    const std::string name = std::string(row->prefix) + std::string(row->local);
    s += "<" + name + (row->typedDate ? " xsi:type=\"t:W3CDTF\"" : "") + ">";
    for (char c : text) {
      switch (c) {
        case '&': s += "&amp;"; break;
        case '<': s += "&lt;"; break;
        case '>': s += "&gt;"; break;
        case '"': s += "&#34;"; break;
        case '\'': s += "&#39;"; break;
        case '\t': s += "&#x9;"; break;
        case '\n': s += "&#xA;"; break;
        case '\r': s += "&#xD;"; break;
        default: s += c;
      }
    }
    s += "</" + name + ">";
  }
  s += "</coreProperties>";
  out->append(s);
  return {};
}

}  // namespace tolvey
