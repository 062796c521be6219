#include "tolvey/document/fixed.h"

#include <unicode/uchar.h>

#include <vector>

#include "internal/platform/format.h"
#include "internal/platform/strings.h"
#include "tolvey/markup/values.h"
#include "tolvey/package/opc.h"

namespace tolvey {

using platform::Error;
using platform::Errorf;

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
bool isDeclaration(const xmlName& n) { return n.Space == kXMLNSNamespaceURI || (n.Space.empty() && n.Local == "xmlns"); }

struct Row {
  std::string_view name;
  std::vector<std::string_view> allowed;
  std::vector<std::string_view> required;
  std::string_view child;
  size_t min, max;
};

constexpr size_t kUnbounded = static_cast<size_t>(-1);

const std::vector<Row>& rows() {
  static const std::vector<Row> r = {
      {"FixedDocumentSequence", {}, {}, "DocumentReference", 1, kUnbounded},
      {"DocumentReference", {"Source"}, {"Source"}, "", 0, 0},
      {"FixedDocument", {}, {}, "PageContent", 1, kUnbounded},
      {"PageContent", {"Source", "Width", "Height"}, {"Source"}, "PageContent.LinkTargets", 0, 1},
      {"PageContent.LinkTargets", {}, {}, "LinkTarget", 1, kUnbounded},
      {"LinkTarget", {"Name"}, {"Name"}, "", 0, 0},
      {"FixedPage", {"Width", "Height", "ContentBox", "BleedBox", "Name"}, {"Width", "Height"}, "", 0, kUnbounded},
      {"FixedPage.Resources", {}, {}, "ResourceDictionary", 1, 1},
  };
  return r;
}

const Row* findRow(std::string_view name) {
  for (const Row& r : rows())
    if (r.name == name) return &r;
  return nullptr;
}

// The general category test of one code point against a set of categories.
bool inCategories(char32_t c, std::initializer_list<int8_t> cats) {
  const int8_t t = u_charType(static_cast<UChar32>(c));
  for (int8_t k : cats)
    if (t == k) return true;
  return false;
}

}  // namespace

bool fixedNamePattern(std::string_view text) {
  if (text.empty()) return false;
  size_t i = 0;
  bool first = true;
  while (i < text.size()) {
    auto [r, w] = platform::DecodeRuneAt(text, i);
    const bool invalid = r == 0xFFFD && w == 1;
    bool ok;
    if (invalid) {
      ok = false;
    } else if (r == '_') {
      ok = true;
    } else if (first) {
      ok = inCategories(r, {U_UPPERCASE_LETTER, U_LOWERCASE_LETTER, U_TITLECASE_LETTER, U_OTHER_LETTER, U_LETTER_NUMBER});
    } else {
      ok = inCategories(r, {U_UPPERCASE_LETTER, U_LOWERCASE_LETTER, U_TITLECASE_LETTER, U_OTHER_LETTER, U_LETTER_NUMBER,
                            U_NON_SPACING_MARK, U_COMBINING_SPACING_MARK, U_DECIMAL_DIGIT_NUMBER});
    }
    if (!ok) return false;
    first = false;
    i += w;
  }
  return true;
}

Error validateFixedStructureElement(const xmlElement* e, Format f, bool minimumCounts) {
  const std::string ns = fixedNamespace(f);
  if (e == nullptr || ns.empty() || e->Name.Space != ns)
    return Errorf("%w: invalid fixed structure namespace", ErrInvalidDocument());
  const Row* row = findRow(e->Name.Local);
  if (row == nullptr) return Errorf("%w: unexpected fixed structure element %s", ErrInvalidDocument(), e->Name.Local);
  if (!whiteOnly(e->Text)) return Errorf("%w: unexpected text in %s", ErrInvalidDocument(), e->Name.Local);
  const bool page = e->Name.Local == "FixedPage";
  std::vector<xmlName> seen;
  bool lang = false;
  for (const xmlAttr& a : e->Attr) {
    if (isDeclaration(a.Name)) continue;
    for (const xmlName& s : seen)
      if (s == a.Name)
        return Errorf("%w: duplicate attribute {%s}%s on %s", ErrInvalidDocument(), a.Name.Space, a.Name.Local,
                      e->Name.Local);
    seen.push_back(a.Name);
    if (page && a.Name.Space == kXMLNamespaceURI && a.Name.Local == "lang") {
      if (!fixedLanguageTag(a.Value)) return Errorf("%w: invalid xml:lang on FixedPage", ErrInvalidDocument());
      lang = true;
      continue;
    }
    bool allowed = a.Name.Space.empty();
    if (allowed) {
      allowed = false;
      for (std::string_view n : row->allowed) allowed |= n == a.Name.Local;
    }
    if (!allowed)
      return Errorf("%w: unexpected attribute {%s}%s on %s", ErrInvalidDocument(), a.Name.Space, a.Name.Local,
                    e->Name.Local);
  }
  for (std::string_view req : row->required) {
    if (e->FindAttr("", req) == nullptr) return Errorf("%w: missing %s on %s", ErrInvalidDocument(), req, e->Name.Local);
  }
  if (page && !lang) return Errorf("%w: missing xml:lang on FixedPage", ErrInvalidDocument());
  const size_t n = e->Children.size();
  if ((minimumCounts && n < row->min) || n > row->max)
    return Errorf("%w: invalid child count in %s", ErrInvalidDocument(), e->Name.Local);
  for (size_t i = 0; i < n; ++i) {
    const xmlElement* c = e->Children[i];
    if (c->Name.Space != ns) return Errorf("%w: invalid child namespace in %s", ErrInvalidDocument(), e->Name.Local);
    if (!page) {
      if (c->Name.Local != row->child)
        return Errorf("%w: unexpected child %s in %s", ErrInvalidDocument(), c->Name.Local, e->Name.Local);
      if (e->Name.Local == "FixedPage.Resources") continue;  // the resource-dictionary reader owns it
      VARNEL_RETURN_IF_ERROR(validateFixedStructureElement(c, f, true));
      continue;
    }
    const std::string_view local = c->Name.Local;
    if (local == "Path" || local == "Canvas" || local == "Glyphs") continue;
    if (local == "FixedPage.Resources") {
      if (i != 0) return Errorf("%w: page resources must precede drawing elements", ErrInvalidDocument());
      VARNEL_RETURN_IF_ERROR(validateFixedStructureElement(c, f, true));
      continue;
    }
    return Errorf("%w: unexpected child %s in FixedPage", ErrInvalidDocument(), local);
  }
  return {};
}

Error validateFixedNamesSeen(const xmlElement& root, Format f, std::set<std::string>& seen) {
  const std::string ns = fixedNamespace(f);
  // Depth first in document order, without recursion.
  struct Item {
    const xmlElement* e;
    bool inDictionary;
  };
  std::vector<Item> stack{{&root, false}};
  while (!stack.empty()) {
    const Item it = stack.back();
    stack.pop_back();
    const xmlElement& e = *it.e;
    if (e.Name.Space != ns) continue;
    const std::string_view local = e.Name.Local;
    const bool named = local == "FixedPage" || local == "Canvas" || local == "Path" || local == "Glyphs" ||
                       local == "LinkTarget";
    if (named) {
      const bool oxpsTarget = f == Format::kOpenXPS && local == "LinkTarget";
      for (const xmlAttr& a : e.Attr) {
        if (!a.Name.Space.empty() || a.Name.Local != "Name") continue;
        const std::string_view value = oxpsTarget ? a.Value : trimSpace(a.Value);
        const bool bad = it.inDictionary || !fixedNamePattern(value) ||
                         (!oxpsTarget && (!xmlNCName(value) || seen.contains(std::string(value))));
        if (bad) return Errorf("%w: invalid or duplicate Name %q on %s", ErrInvalidDocument(), a.Value, local);
        if (!oxpsTarget) seen.insert(std::string(value));
        // The caller holds the tree alone: narrow the value to its trimmed view.
        const_cast<xmlAttr&>(a).Value = value;
      }
    }
    const bool inside = it.inDictionary || local == "ResourceDictionary";
    for (size_t i = e.Children.size(); i-- > 0;) stack.push_back({e.Children[i], inside});
  }
  return {};
}

Error fixedChild(const xmlElement& e, Format f, std::string_view expected) {
  if (e.Name.Space != fixedNamespace(f) || fixedNamespace(f).empty())
    return Errorf("%w: namespace %s", ErrUnsupportedFeature(), e.Name.Space);
  if (e.Name.Local != expected) return Errorf("%w: expected %s, got %s", ErrInvalidDocument(), expected, e.Name.Local);
  if (!whiteOnly(e.Text)) return Errorf("%w: unexpected text in %s", ErrInvalidDocument(), expected);
  return {};
}

}  // namespace tolvey
