// Document information from the core properties, outlines from the
// DocumentStructure parts, and link targets as OFD actions.

#include <algorithm>
#include <cctype>

#include "internal/codec/xps/xps.h"
#include "internal/platform/format.h"
#include "internal/platform/strings.h"
#include "varnel/editor/editor_outlines.h"
#include "varnel/xpsimport/import.h"

namespace varnel {

using platform::Context;
using platform::Error;
using platform::Errorf;

// ---- dates ----

namespace {

// A small cursor over the date text.
struct dateScan {
  std::string_view s;
  size_t i = 0;
  bool digits(int n, int* out) {
    if (i + static_cast<size_t>(n) > s.size()) return false;
    int v = 0;
    for (int k = 0; k < n; ++k) {
      const char c = s[i + static_cast<size_t>(k)];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    i += static_cast<size_t>(n);
    *out = v;
    return true;
  }
  bool lit(char c) {
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  bool end() const { return i == s.size(); }
};

bool leapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

bool validDate(int y, int m, int d) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12 || d < 1) return false;
  int dm = days[m - 1];
  if (m == 2 && leapYear(y)) dm = 29;
  return d <= dm;
}

struct parsedDate {
  int y = 0, m = 0, d = 0;
};

// One form: date, then optionally T hh:mm, optional :ss(.frac), optional
// zone, each as the form demands. Returns false when the text is not
// wholly of this form.
bool parseForm(std::string_view text, bool withTime, bool withSeconds, bool withZone, parsedDate* out,
               int* zoneH, int* zoneM, bool* zulu) {
  dateScan sc{text};
  parsedDate p;
  if (!sc.digits(4, &p.y) || !sc.lit('-') || !sc.digits(2, &p.m) || !sc.lit('-') || !sc.digits(2, &p.d))
    return false;
  if (!validDate(p.y, p.m, p.d)) return false;
  if (withTime) {
    int hh, mm;
    if (!sc.lit('T') || !sc.digits(2, &hh) || !sc.lit(':') || !sc.digits(2, &mm)) return false;
    if (hh > 23 || mm > 59) return false;
    if (withSeconds) {
      int ss;
      if (!sc.lit(':') || !sc.digits(2, &ss) || ss > 59) return false;
      if (sc.lit('.')) {
        int dummy;
        if (!sc.digits(1, &dummy)) return false;
        while (sc.digits(1, &dummy)) {
        }
      }
    }
    if (withZone) {
      *zulu = false;
      if (sc.lit('Z') || sc.lit('z')) {
        *zulu = true;
      } else if (sc.lit('+') || sc.lit('-')) {
        if (!sc.digits(2, zoneH) || !sc.lit(':') || !sc.digits(2, zoneM)) return false;
      } else {
        return false;
      }
    }
  }
  if (!sc.end()) return false;
  *out = p;
  return true;
}

}  // namespace

std::string xpsCoreDate(std::string_view raw) {
  const std::string_view text = platform::TrimSpace(raw);
  if (text.empty() || text.find(',') != std::string_view::npos) return "";
  struct form {
    bool time, seconds, zone;
  };
  static const form forms[] = {
      {true, true, true}, {true, false, true}, {true, true, false}, {true, false, false}, {false, false, false}};
  for (const form& f : forms) {
    parsedDate p;
    int zh = 0, zm = 0;
    bool zulu = true;
    if (!parseForm(text, f.time, f.seconds, f.zone, &p, &zh, &zm, &zulu)) continue;
    if (f.zone && !zulu && (zh > 23 || zm > 59)) return "";
    if (p.y <= 0) return "";
    return platform::Sprintf("%04d-%02d-%02d", p.y, p.m, p.d);
  }
  return "";
}

// ---- core properties ----

namespace {

std::vector<std::string> splitKeywords(std::string_view text) {
  std::vector<std::string> out;
  std::string cur;
  auto flush = [&] {
    std::string_view t = platform::TrimSpace(cur);
    if (!t.empty()) out.emplace_back(t);
    cur.clear();
  };
  for (size_t i = 0; i < text.size();) {
    if (text[i] == ',' || text[i] == ';') {
      flush();
      ++i;
    } else if (text.substr(i, 3) == "\xEF\xBC\x8C" || text.substr(i, 3) == "\xEF\xBC\x9B") {  // U+FF0C, U+FF1B
      flush();
      i += 3;
    } else {
      cur += text[i++];
    }
  }
  flush();
  return out;
}

}  // namespace

void applyXPSCoreProperties(DocInfo& info, const tolvey::CoreProperties* p) {
  auto copy = [](std::string& dst, const std::optional<std::string>& v) {
    if (v && !v->empty()) dst = *v;
  };
  info.CreationDate.clear();
  info.ModDate.clear();
  if (!p) return;
  copy(info.Title, p->Title);
  copy(info.Author, p->Creator);
  copy(info.Subject, p->Subject);
  copy(info.Abstract, p->Description);
  copy(info.DocUsage, p->Category);
  if (p->Created) info.CreationDate = xpsCoreDate(*p->Created);
  if (p->Modified) info.ModDate = xpsCoreDate(*p->Modified);
  std::vector<std::string> keywords;
  if (!p->KeywordValues.empty()) {
    for (const tolvey::CoreKeyword& k : p->KeywordValues) {
      std::string_view t = platform::TrimSpace(k.Value);
      if (!t.empty()) keywords.emplace_back(t);
    }
  } else if (p->Keywords) {
    keywords = splitKeywords(*p->Keywords);
  }
  if (!keywords.empty()) info.Keywords.Keyword = std::move(keywords);
}

Error xpsImporter::importMetadata(const Context& c) {
  tolvey::CorePropertiesOptions opts;
  opts.RelaxInvalidDates = !strict;
  auto props = reader->CorePropertiesWithOptions(c, &opts);
  std::optional<tolvey::CoreProperties> read;
  if (!props.ok()) {
    const Error& e = props.error();
    if (!platform::Is(e, tolvey::ErrPartNotFound())) {
      if (strict || xpsContextError(c, e)) return e;
      addWarning(static_cast<int>(docIndex + 1), 0, 0, "", "", e.Text());
    }
  } else {
    read = std::move(props).value();
  }
  if (read) {
    for (const tolvey::Diagnostic& d : read->Diagnostics)
      addWarning(static_cast<int>(docIndex + 1), 0, 0, d.Part, d.Element, d.Message);
  }
  DocInfo info = editor->Info();
  applyXPSCoreProperties(info, read ? &*read : nullptr);
  editor->SetInfo(info);
  return {};
}

// ---- outlines ----

namespace {

struct outlineItem {
  int level = 0;
  std::string title;
  bool hadTarget = false;
  int64_t targetPage = -1;
  std::vector<Action> actions;
  int64_t parent = -1;  // index into the item list, -1 at the top
  std::vector<int64_t> children;
  bool kept = false;
};

}  // namespace

Error xpsImporter::importOutlines(const Context& c) {
  std::vector<int64_t> docs = involvedDocs;
  if (docs.empty()) docs.push_back(docIndex);
  for (int64_t d : docs) {
    auto st = reader->DocumentStructure(c, d);
    if (!st.ok()) {
      const Error& e = st.error();
      if (platform::Is(e, tolvey::ErrPartNotFound())) continue;
      if (strict || xpsContextError(c, e)) return e;
      addWarning(static_cast<int>(d + 1), 0, 0, "", "", e.Text());
      continue;
    }
    if (!*st || !(*st)->Outline || (*st)->Outline->Entries.empty()) continue;
    if (Error e = applyDocumentOutline(c, d, (*st)->Part, *(*st)->Outline)) return e;
  }
  return {};
}

Error xpsImporter::applyDocumentOutline(const Context& c, int64_t doc, const std::string& part,
                                        const tolvey::DocumentOutline& outline) {
  // Entries read in order; the parent of each is the nearest earlier kept
  // entry of smaller level. Nesting beyond the cap attaches at the cap, so
  // no path and no walk below is deeper than kXPSMaxOutlineDepth.
  std::vector<outlineItem> items;
  items.reserve(outline.Entries.size());
  std::vector<int64_t> stack;  // indices of possible parents, levels rising
  for (const tolvey::OutlineEntry& entry : outline.Entries) {
    if (Error e = c.Err()) return e;
    outlineItem it;
    it.level = entry.Level;
    std::string_view desc = platform::TrimSpace(entry.Description);
    it.title = desc.empty() ? entry.Target : std::string(desc);
    if (it.title.empty()) continue;
    if (!entry.Target.empty()) {
      it.hadTarget = true;
      it.actions = resolveLinkAction(c, part, entry.Target, 0);
      if (!it.actions.empty() && it.actions.front().Goto && it.actions.front().Goto->Dest) {
        const std::string& id = it.actions.front().Goto->Dest->PageID;
        for (size_t k = 0; k < pageIDs.size(); ++k)
          if (pageIDs[k] == id) {
            it.targetPage = static_cast<int64_t>(k);
            break;
          }
      }
    }
    while (!stack.empty() && items[static_cast<size_t>(stack.back())].level >= it.level) stack.pop_back();
    const bool atCap = static_cast<int>(stack.size()) >= kXPSMaxOutlineDepth;
    if (atCap) it.parent = stack[kXPSMaxOutlineDepth - 2];
    else it.parent = stack.empty() ? -1 : stack.back();
    const int64_t idx = static_cast<int64_t>(items.size());
    items.push_back(std::move(it));
    if (items[static_cast<size_t>(idx)].parent >= 0)
      items[static_cast<size_t>(items[static_cast<size_t>(idx)].parent)].children.push_back(idx);
    if (!atCap) stack.push_back(idx);
  }

  // In a selection some targets were not imported: a node stays when it has
  // actions, had no target (a heading), or keeps a child. Children come
  // after their parents in the list, so one backward pass decides.
  for (size_t k = items.size(); k-- > 0;) {
    outlineItem& it = items[k];
    if (!selectedOnly || !it.actions.empty() || !it.hadTarget) it.kept = true;
    if (!it.kept) {
      for (int64_t ch : it.children)
        if (items[static_cast<size_t>(ch)].kept) {
          it.kept = true;
          break;
        }
    }
  }

  // Added top down in order; a refused entry leaves out its subtree.
  std::vector<std::optional<std::vector<int64_t>>> paths(items.size());
  for (size_t k = 0; k < items.size(); ++k) {
    if (Error e = c.Err()) return e;
    const outlineItem& it = items[k];
    if (!it.kept) continue;
    std::vector<int64_t> parentPath;
    int64_t parent = it.parent;
    // Without a selection, an entry whose parent was refused looks further
    // up among the entries added; in a selection it goes with its parent.
    while (!selectedOnly && parent >= 0 && !paths[static_cast<size_t>(parent)])
      parent = items[static_cast<size_t>(parent)].parent;
    if (parent >= 0) {
      const auto& pp = paths[static_cast<size_t>(parent)];
      if (!pp) continue;
      parentPath = *pp;
    }
    auto added = AddOutline(*editor, parentPath, it.title, it.targetPage);
    if (!added.ok()) {
      if (strict) return added.error();
      addWarning(static_cast<int>(doc + 1), 0, 0, part, "OutlineEntry", added.error().Text());
      continue;
    }
    if (!it.actions.empty()) {
      if (Error e = SetOutlineActions(*editor, *added, it.actions)) {
        if (strict) return e;
        addWarning(static_cast<int>(doc + 1), 0, 0, part, "OutlineEntry", e.Text());
      }
    }
    paths[k] = std::move(added).value();
  }
  return {};
}

// ---- links ----

namespace {

bool hasPrefixFold(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  return true;
}

// External links leave the document only towards the web and mail; other
// schemes (javascript:, file:, ...) would run code or reach local files in
// the reader that opens the OFD.
bool allowedExternal(std::string_view link) {
  return hasPrefixFold(link, "http://") || hasPrefixFold(link, "https://") || hasPrefixFold(link, "mailto:");
}

Action uriAction(std::string uri) {
  Action a;
  a.Event = "CLICK";
  a.URI = URI{};
  a.URI->URI = std::move(uri);
  return a;
}

}  // namespace

std::vector<Action> xpsImporter::resolveLinkAction(const Context& c, const std::string& base, const std::string& raw,
                                                   int page) {
  const std::string link(platform::TrimSpace(raw));
  if (link.empty()) return {};
  tolvey::LinkTarget target;
  bool hasBounds = false;
  tolvey::Rect bounds;
  auto withBounds = reader->ResolveLinkBounds(c, base, link);
  if (withBounds.ok()) {
    target = withBounds->target;
    hasBounds = withBounds->hasBounds;
    bounds = withBounds->bounds;
  } else {
    auto plain = reader->ResolveLink(c, base, link);
    if (!plain.ok()) {
      if (allowedExternal(link)) return {uriAction(link)};
      return {};
    }
    target = *plain;
  }
  if (target.External) {
    if (target.URI.empty()) return {};
    if (!allowedExternal(target.URI)) {
      addWarning(static_cast<int>(docIndex + 1), page, 0, base, "",
                 platform::Sprintf("XPS link %q dropped: only http, https and mailto links are kept", target.URI));
      return {};
    }
    return {uriAction(target.URI)};
  }
  int64_t local = -1;
  if (auto it = pagePartIndex.find(target.Part); !target.Part.empty() && it != pagePartIndex.end()) {
    local = it->second;
  } else if (!globalToLocal.empty()) {
    if (auto g = globalToLocal.find(target.Page); g != globalToLocal.end()) local = g->second;
  } else if (target.Page >= pageOffset && target.Page < pageOffset + static_cast<int64_t>(pageIDs.size())) {
    local = target.Page - pageOffset;
  }
  if (local < 0 || local >= static_cast<int64_t>(pageIDs.size())) return {};
  Action a;
  a.Event = "CLICK";
  Dest d;
  d.Type = "Fit";
  d.PageID = pageIDs[static_cast<size_t>(local)];
  if (hasBounds && !target.Name.empty()) {
    d.Type = "XYZ";
    d.Left = bounds.X * xps::kXPSUnitToMM;
    d.Top = bounds.Y * xps::kXPSUnitToMM;
  }
  a.Goto = Goto{};
  a.Goto->Dest = std::move(d);
  return {std::move(a)};
}

}  // namespace varnel
