// Document structure (outline and stories) and story fragments: finding
// the part through its relationship, the strict markup rules and values.
#include <unicode/uchar.h>

#include <algorithm>
#include <map>

#include "internal/platform/format.h"
#include "internal/platform/strings.h"
#include "internal/platform/text/strconv.h"
#include "tolvey/base/uri.h"
#include "tolvey/document/fixed.h"
#include "tolvey/document/reader.h"
#include "tolvey/markup/compat.h"
#include "tolvey/markup/values.h"

namespace tolvey {

using platform::Error;
using platform::Errorf;
using platform::Result;

namespace {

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
Error invalid(const std::string& detail) { return Errorf("%w: %s", ErrInvalidDocument(), detail); }

std::string structureNS(Format f) { return f == Format::kUnknown ? std::string() : fixedNamespace(f) + "/documentstructure"; }

using Attrs = std::map<std::string, std::string>;

Result<Attrs> structureAttributes(const xmlElement* e, std::string_view ns, std::initializer_list<std::string_view> allowed) {
  if (e == nullptr || e->Name.Space != ns || !whiteOnly(e->Text)) return invalid("document structure node or text");
  Attrs out;
  for (const xmlAttr& a : e->Attr) {
    if (a.Name.Space == kXMLNSNamespaceURI || (a.Name.Space.empty() && a.Name.Local == "xmlns")) continue;
    std::string key;
    if (a.Name.Space == kXMLNamespaceURI && a.Name.Local == "lang") {
      key = "xml:lang";
    } else if (!a.Name.Space.empty()) {
      return Errorf("%w: namespaced structure attribute %s", ErrInvalidDocument(), a.Name.Local);
    } else {
      key = std::string(a.Name.Local);
    }
    if (std::find(allowed.begin(), allowed.end(), key) == allowed.end())
      return Errorf("%w: unexpected %s attribute on %s", ErrInvalidDocument(), key, e->Name.Local);
    if (!out.emplace(key, std::string(a.Value)).second)
      return Errorf("%w: duplicate structure attribute %s", ErrInvalidDocument(), key);
  }
  return out;
}

// Only for elements that allow no attributes: the check alone.
Error noAttributes(const xmlElement* e, std::string_view ns) {
  auto r = structureAttributes(e, ns, {});
  return r.ok() ? Error() : r.error();
}

Result<int32_t> structureInt(const Attrs& attrs, const std::string& name, int32_t def) {
  auto it = attrs.find(name);
  if (it == attrs.end()) {
    if (def > 0) return def;
    return Errorf("%w: missing structure attribute %s", ErrInvalidDocument(), name);
  }
  int64_t v = 0;
  const auto st = platform::text::ScanInt(trimSpace(it->second), 10, 32, &v);
  if (st != platform::text::NumStatus::kOk || v <= 0)
    return Errorf("%w: invalid structure integer %s", ErrInvalidDocument(), name);
  return static_cast<int32_t>(v);
}

Result<std::optional<std::string>> structureLanguage(const Attrs& attrs, bool required) {
  auto it = attrs.find("xml:lang");
  if (it == attrs.end() && !required) return std::optional<std::string>();
  if (it != attrs.end() && it->second.empty() && !required) return std::optional<std::string>(std::string());
  if (it == attrs.end()) return invalid("structure element language");
  const std::string_view v = trimSpace(it->second);
  if (!fixedLanguageTag(v)) return invalid("structure element language");
  return std::optional<std::string>(std::string(v));
}

bool category(char32_t c, std::initializer_list<int8_t> cats) {
  const int8_t t = u_charType(static_cast<UChar32>(c));
  return std::find(cats.begin(), cats.end(), t) != cats.end();
}

Result<DocumentOutline> parseDocumentOutline(const xmlElement& e, std::string_view ns) {
  VARNEL_ASSIGN_OR_RETURN(Attrs attrs, structureAttributes(&e, ns, {"xml:lang"}));
  DocumentOutline o;
  VARNEL_ASSIGN_OR_RETURN(auto lang, structureLanguage(attrs, true));
  o.Language = *lang;
  if (e.Children.empty()) return invalid("empty document outline");
  for (const xmlElement* c : e.Children) {
    if (c->Name.Local != "OutlineEntry" || !c->Children.empty()) return invalid("outline entry content");
    VARNEL_ASSIGN_OR_RETURN(Attrs a, structureAttributes(c, ns, {"OutlineLevel", "OutlineTarget", "Description", "xml:lang"}));
    OutlineEntry entry;
    VARNEL_ASSIGN_OR_RETURN(entry.Level, structureInt(a, "OutlineLevel", 1));
    if (!a.contains("OutlineTarget") || !a.contains("Description")) return invalid("missing outline target or description");
    entry.Target = structureURI(a["OutlineTarget"]);
    if (entry.Target.empty() || !uriReference(entry.Target))
      return Errorf("%w: invalid outline target %q", ErrInvalidDocument(), entry.Target);
    entry.Description = a["Description"];
    VARNEL_ASSIGN_OR_RETURN(entry.Language, structureLanguage(a, false));
    o.Entries.push_back(std::move(entry));
  }
  return o;
}

Result<Story> parseStory(const xmlElement& e, std::string_view ns, int64_t pageCount) {
  VARNEL_ASSIGN_OR_RETURN(Attrs attrs, structureAttributes(&e, ns, {"StoryName"}));
  if (!attrs.contains("StoryName") || e.Children.empty()) return invalid("story name or fragments missing");
  Story s;
  s.Name = attrs["StoryName"];
  std::vector<std::string> names;
  for (const xmlElement* c : e.Children) {
    if (c->Name.Local != "StoryFragmentReference" || !c->Children.empty())
      return invalid("story fragment reference content");
    VARNEL_ASSIGN_OR_RETURN(Attrs a, structureAttributes(c, ns, {"Page", "FragmentName"}));
    StoryFragmentReference ref;
    VARNEL_ASSIGN_OR_RETURN(int32_t page, structureInt(a, "Page", 0));
    if (page > pageCount)
      return Errorf("%w: story page %d outside its fixed document", ErrInvalidDocument(), page);
    ref.PageNumber = page;
    if (auto it = a.find("FragmentName"); it != a.end()) {
      if (std::find(names.begin(), names.end(), it->second) != names.end())
        return Errorf("%w: duplicate fragment name %q in story", ErrInvalidDocument(), it->second);
      names.push_back(it->second);
      ref.FragmentName = it->second;
    }
    s.Fragments.push_back(std::move(ref));
  }
  return s;
}

struct KindRow {
  StructureKind kind;
  std::string_view element;
  std::string_view text;
  std::vector<std::string_view> attrs;
  bool needsChild;
  bool noChildren;
  std::vector<StructureKind> children;
};

const std::vector<KindRow>& kindRows() {
  using K = StructureKind;
  const std::vector<K> blocks = {K::kParagraph, K::kTable, K::kList, K::kFigure};
  static const std::vector<KindRow> rows = {
      {K::kSection, "SectionStructure", "section", {}, true, false, blocks},
      {K::kParagraph, "ParagraphStructure", "paragraph", {}, false, false, {K::kNamedElement}},
      {K::kTable, "TableStructure", "table", {}, true, false, {K::kRowGroup}},
      {K::kRowGroup, "TableRowGroupStructure", "rowgroup", {}, true, false, {K::kRow}},
      {K::kRow, "TableRowStructure", "row", {}, true, false, {K::kCell}},
      {K::kCell, "TableCellStructure", "cell", {"RowSpan", "ColumnSpan"}, false, false, blocks},
      {K::kList, "ListStructure", "list", {}, true, false, {K::kListItem}},
      {K::kListItem, "ListItemStructure", "listitem", {"Marker"}, false, false, blocks},
      {K::kFigure, "FigureStructure", "figure", {}, false, false, {K::kNamedElement}},
      {K::kNamedElement, "NamedElement", "namedelement", {"NameReference"}, false, true, {}},
  };
  return rows;
}

Result<ContentStructure> parseContentStructure(const xmlElement& e, std::string_view ns, std::set<std::string>& markers,
                                               int64_t depth, int64_t limit) {
  if (depth >= limit) return Errorf("%w: content structure depth", ErrResourceLimitExceeded());
  const KindRow* row = nullptr;
  for (const KindRow& r : kindRows())
    if (r.element == e.Name.Local) row = &r;
  if (row == nullptr) return Errorf("%w: content structure element %s", ErrInvalidDocument(), e.Name.Local);
  Attrs attrs;
  switch (row->attrs.size()) {
    case 0: {
      VARNEL_ASSIGN_OR_RETURN(attrs, structureAttributes(&e, ns, {}));
      break;
    }
    case 1: {
      VARNEL_ASSIGN_OR_RETURN(attrs, structureAttributes(&e, ns, {row->attrs[0]}));
      break;
    }
    default: {
      VARNEL_ASSIGN_OR_RETURN(attrs, structureAttributes(&e, ns, {row->attrs[0], row->attrs[1]}));
      break;
    }
  }
  if ((row->needsChild && e.Children.empty()) || (row->noChildren && !e.Children.empty()))
    return invalid("content structure child count");
  ContentStructure cs;
  cs.Kind = row->kind;
  if (row->kind == StructureKind::kNamedElement) {
    cs.NameReference = attrs.contains("NameReference") ? attrs["NameReference"] : std::string();
    if (!structureName(cs.NameReference)) return invalid("structure name reference");
  }
  if (row->kind == StructureKind::kCell) {
    VARNEL_ASSIGN_OR_RETURN(cs.RowSpan, structureInt(attrs, "RowSpan", 1));
    VARNEL_ASSIGN_OR_RETURN(cs.ColumnSpan, structureInt(attrs, "ColumnSpan", 1));
  }
  if (row->kind == StructureKind::kListItem && attrs.contains("Marker")) {
    const std::string m(trimSpace(attrs["Marker"]));
    if (!structureName(m) || !xmlNCName(m) || !markers.insert(m).second)
      return Errorf("%w: invalid or duplicate list marker ID %q", ErrInvalidDocument(), m);
    cs.Marker = m;
  }
  for (const xmlElement* c : e.Children) {
    VARNEL_ASSIGN_OR_RETURN(ContentStructure child, parseContentStructure(*c, ns, markers, depth + 1, limit));
    if (std::find(row->children.begin(), row->children.end(), child.Kind) == row->children.end())
      return Errorf("%w: %s child of %s", ErrInvalidDocument(), c->Name.Local, e.Name.Local);
    cs.Children.push_back(std::move(child));
  }
  return cs;
}

}  // namespace

std::string FragmentTypeString(FragmentType t) {
  switch (t) {
    case FragmentType::kContent: return "content";
    case FragmentType::kHeader: return "header";
    case FragmentType::kFooter: return "footer";
    default: return "unknown";
  }
}

std::string StructureKindString(StructureKind k) {
  for (const KindRow& r : kindRows())
    if (r.kind == k) return std::string(r.text);
  return "unknown";
}

std::string structureURI(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isSpace(text[i])) ++i;
    const size_t start = i;
    while (i < text.size() && !isSpace(text[i])) ++i;
    if (i > start) {
      if (!out.empty()) out += ' ';
      out.append(text.substr(start, i - start));
    }
  }
  return out;
}

bool structureName(std::string_view text) {
  if (text.empty()) return false;
  size_t i = 0;
  bool first = true;
  while (i < text.size()) {
    auto [r, w] = platform::DecodeRuneAt(text, i);
    if (r == 0xFFFD && w == 1) return false;
    const bool letter = category(r, {U_UPPERCASE_LETTER, U_LOWERCASE_LETTER, U_TITLECASE_LETTER, U_OTHER_LETTER,
                                     U_LETTER_NUMBER});
    const bool ok = first ? letter
                          : letter || r == '_' ||
                                category(r, {U_NON_SPACING_MARK, U_COMBINING_SPACING_MARK, U_DECIMAL_DIGIT_NUMBER,
                                             U_MODIFIER_LETTER});
    if (!ok) return false;
    first = false;
    i += w;
  }
  return true;
}

std::vector<std::string> structureNamespaces(Format f, bool lenient) {
  if (f != Format::kXPS && f != Format::kOpenXPS) return {};
  std::vector<std::string> out{structureNS(f)};
  if (lenient) out.push_back(structureNS(f == Format::kXPS ? Format::kOpenXPS : Format::kXPS));
  return out;
}

bool matchStructureNamespace(std::string_view ns, Format f, bool lenient) {
  if (ns.empty()) return false;
  for (const std::string& s : structureNamespaces(f, lenient))
    if (s == ns) return true;
  return false;
}

Result<tolvey::DocumentStructure> parseDocumentStructure(const xmlElement& root, std::string_view ns, int64_t pageCount) {
  VARNEL_RETURN_IF_ERROR(noAttributes(&root, ns));
  tolvey::DocumentStructure ds;
  std::vector<std::string> storyNames;
  for (size_t i = 0; i < root.Children.size(); ++i) {
    const xmlElement& c = *root.Children[i];
    if (c.Name.Local == "DocumentStructure.Outline") {
      if (i != 0 || ds.Outline) return invalid("outline must precede stories and occur once");
      VARNEL_RETURN_IF_ERROR(noAttributes(&c, ns));
      if (c.Children.size() != 1 || c.Children[0]->Name.Local != "DocumentOutline")
        return invalid("document outline container");
      VARNEL_ASSIGN_OR_RETURN(DocumentOutline o, parseDocumentOutline(*c.Children[0], ns));
      ds.Outline = std::move(o);
    } else if (c.Name.Local == "Story") {
      VARNEL_ASSIGN_OR_RETURN(Story s, parseStory(c, ns, pageCount));
      if (std::find(storyNames.begin(), storyNames.end(), s.Name) != storyNames.end())
        return Errorf("%w: duplicate story name %q", ErrInvalidDocument(), s.Name);
      storyNames.push_back(s.Name);
      ds.Stories.push_back(std::move(s));
    } else {
      return Errorf("%w: document structure child %s", ErrInvalidDocument(), c.Name.Local);
    }
  }
  return ds;
}

Result<StoryFragments> parseStoryFragments(const xmlElement& root, std::string_view ns, int64_t depthLimit) {
  VARNEL_RETURN_IF_ERROR(noAttributes(&root, ns));
  if (root.Children.empty()) return invalid("empty story fragments");
  StoryFragments out;
  std::set<std::string> markers;
  for (const xmlElement* f : root.Children) {
    if (f->Name.Local != "StoryFragment")
      return Errorf("%w: story fragments child %s", ErrInvalidDocument(), f->Name.Local);
    VARNEL_ASSIGN_OR_RETURN(Attrs a, structureAttributes(f, ns, {"StoryName", "FragmentName", "FragmentType"}));
    StoryFragment sf;
    if (a.contains("StoryName")) sf.StoryName = a["StoryName"];
    if (a.contains("FragmentName")) sf.FragmentName = a["FragmentName"];
    const std::string type = a.contains("FragmentType") ? a["FragmentType"] : std::string();
    if (type == "Content") sf.Type = FragmentType::kContent;
    else if (type == "Header") sf.Type = FragmentType::kHeader;
    else if (type == "Footer") sf.Type = FragmentType::kFooter;
    else return invalid("missing or invalid fragment type");
    const size_t n = f->Children.size();
    for (size_t i = 0; i < n; ++i) {
      const xmlElement& c = *f->Children[i];
      if (c.Name.Local == "StoryBreak") {
        VARNEL_RETURN_IF_ERROR(noAttributes(&c, ns));
        if (!c.Children.empty()) return invalid("story break content");
        if (i == 0) {
          sf.BreakBefore = true;
        } else if (i + 1 == n) {
          sf.BreakAfter = true;
        } else {
          return invalid("story break must be first or last");
        }
        continue;
      }
      VARNEL_ASSIGN_OR_RETURN(ContentStructure cs, parseContentStructure(c, ns, markers, 0, depthLimit));
      const StructureKind k = cs.Kind;
      if (k != StructureKind::kSection && k != StructureKind::kParagraph && k != StructureKind::kTable &&
          k != StructureKind::kList && k != StructureKind::kFigure)
        return invalid("story fragment block type");
      sf.Content.push_back(std::move(cs));
    }
    if (sf.Content.empty()) return invalid("story fragment requires a content block");
    out.Fragments.push_back(std::move(sf));
  }
  return out;
}

// ---- reading the parts ----

Result<Reader::StructurePart> Reader::readStructurePartContext(const platform::Context& ctx, const std::string& source,
                                                               std::string_view kind, std::string_view rootName) const {
  VARNEL_RETURN_IF_ERROR(ctx.Err());
  const std::string relType = fixedNamespace(format_) + "/" + std::string(kind);
  auto rels = pkg_->relationshipsContext(ctx, source);
  if (!rels.ok()) return NewPartError(source, "", rels.error());
  std::string found;
  for (const Relationship& r : *rels) {
    if (r.Type != relType) continue;
    if (r.TargetMode != "Internal")
      return NewPartError(source, "", Errorf("%w: external %s part", ErrInvalidDocument(), rootName));
    auto target = resolvePart(source, r.Target);
    if (!target.ok()) return NewPartError(source, "", target.error());
    if (!found.empty() && !platform::AsciiEqualFold(found, *target))
      return NewPartError(source, "", Errorf("%w: multiple distinct %s parts", ErrInvalidDocument(), rootName));
    found = *target;
  }
  if (found.empty()) return StructurePart{};
  auto fail = [&](Error e, std::string element = {}) { return NewPartError(found, std::move(element), std::move(e)); };
  auto ct = pkg_->contentType(found);
  if (!ct.ok()) return fail(ct.error());
  const std::string expected = "application/vnd.ms-package.xps-" + std::string(kind) + "+xml";
  if (!matchStandardContentType(format_, *ct, expected))
    return fail(Errorf("%w: %s content type %q", ErrInvalidDocument(), rootName, *ct));
  auto bytes = pkg_->readItemsContext(ctx, partKey(found), limits_.MaxPartBytes);
  if (!bytes.ok()) return fail(bytes.error());
  auto tree = decodeXMLVisit(xmlBytes(*bytes), [&ctx](const xmlToken&, const xmlElement*) { return ctx.Err(); }, limits_);
  if (!tree.ok()) return fail(tree.error());
  const bool lenient = static_cast<bool>(warning_);
  auto root = preprocessXMLContext(*tree, structureNamespaces(format_, lenient), ctx);
  if (!root.ok()) return fail(root.error());
  const xmlElement& r = **root;
  if (!matchStructureNamespace(r.Name.Space, format_, lenient) || r.Name.Local != rootName)
    return fail(Errorf("%w: expected %s root", ErrInvalidDocument(), rootName), std::string(r.Name.Local));
  StructurePart out{found, *root, std::nullopt};
  if (r.Name.Space != structureNS(format_))
    out.diagnostic = Diagnostic{found, std::string(r.Name.Local), "",
                                platform::Sprintf("cross-dialect structure namespace %q used in %s document", r.Name.Space,
                                                  FormatString(format_))};
  return out;
}

Result<std::optional<tolvey::DocumentStructure>> Reader::readDocumentStructureContext(const platform::Context& ctx,
                                                                                      int64_t index) const {
  if (closed_) return ErrReaderClosed();
  VARNEL_RETURN_IF_ERROR(ctx.Err());
  if (index < 0 || index >= static_cast<int64_t>(documents_.size()))
    return Errorf("%w: document index out of range: %d", ErrInvalidDocument(), index);
  const tolvey::Document& doc = documents_[static_cast<size_t>(index)];
  VARNEL_ASSIGN_OR_RETURN(StructurePart sp, readStructurePartContext(ctx, doc.Part, "documentstructure", "DocumentStructure"));
  if (sp.part.empty()) return std::optional<tolvey::DocumentStructure>();
  auto ds = parseDocumentStructure(*sp.root, sp.root->Name.Space, static_cast<int64_t>(doc.Pages.size()));
  if (!ds.ok()) return NewPartError(sp.part, std::string(sp.root->Name.Local), ds.error());
  VARNEL_RETURN_IF_ERROR(ctx.Err());
  if (sp.diagnostic && warning_) emitWarning(warning_, *sp.diagnostic);
  ds->Part = sp.part;
  return std::optional<tolvey::DocumentStructure>(std::move(*ds));
}

Result<std::optional<tolvey::DocumentStructure>> Reader::DocumentStructure(const platform::Context& ctx, int64_t index) {
  VARNEL_ASSIGN_OR_RETURN(auto lock, readLock());
  return readDocumentStructureContext(ctx, index);
}

Result<Reader::StoryFragmentsRead> Reader::readStoryFragmentsWithDiagnostic(const platform::Context& ctx,
                                                                            int64_t index) const {
  if (closed_) return ErrReaderClosed();
  VARNEL_RETURN_IF_ERROR(ctx.Err());
  if (index < 0 || index >= static_cast<int64_t>(pages_.size()))
    return Errorf("%w: page index out of range: %d", ErrInvalidDocument(), index);
  VARNEL_ASSIGN_OR_RETURN(StructurePart sp,
                          readStructurePartContext(ctx, pages_[static_cast<size_t>(index)].Part, "storyfragments",
                                                   "StoryFragments"));
  if (sp.part.empty()) return StoryFragmentsRead{};
  auto sf = parseStoryFragments(*sp.root, sp.root->Name.Space, limits_.MaxXMLDepth);
  if (!sf.ok()) return NewPartError(sp.part, std::string(sp.root->Name.Local), sf.error());
  VARNEL_RETURN_IF_ERROR(ctx.Err());
  sf->Part = sp.part;
  return StoryFragmentsRead{std::move(*sf), sp.diagnostic};
}

Result<std::optional<StoryFragments>> Reader::readStoryFragmentsContext(const platform::Context& ctx,
                                                                        int64_t index) const {
  VARNEL_ASSIGN_OR_RETURN(StoryFragmentsRead r, readStoryFragmentsWithDiagnostic(ctx, index));
  if (r.diagnostic && warning_) emitWarning(warning_, *r.diagnostic);
  return std::move(r.fragments);
}

}  // namespace tolvey
