// The outline tree of a new document.

#include "varnel/editor/editor_outlines.h"
#include "varnel/editor/editor_internal.h"

#include "internal/platform/format.h"
#include "internal/platform/strings.h"
#include "varnel/model/document.h"

namespace varnel {

namespace {

std::string pathText(const std::vector<int64_t>& path) {
  std::string s = "[";
  for (size_t i = 0; i < path.size(); ++i) {
    if (i) s += ' ';
    s += std::to_string(path[i]);
  }
  return s + "]";
}

// The child list a path leads into (the top level for an empty path), or
// null when a position does not exist.
std::vector<OutlineElem>* childrenAt(Editor& e, const std::vector<int64_t>& path) {
  std::vector<OutlineElem>* list = &editorInternal::state(e).outlineEntries.OutlineElem;
  for (int64_t pos : path) {
    if (pos < 0 || pos >= static_cast<int64_t>(list->size())) return nullptr;
    list = &(*list)[static_cast<size_t>(pos)].OutlineElem;
  }
  return list;
}

}  // namespace

platform::Result<std::vector<int64_t>> AddOutline(Editor& e, const std::vector<int64_t>& parent,
                                                  std::string_view title, int64_t pageIndex) {
  if (platform::TrimSpace(title).empty()) return platform::Error::New("outline title must not be empty");
  if (pageIndex < -1 || pageIndex >= static_cast<int64_t>(editorInternal::state(e).pages.size()))
    return platform::Errorf("page index %d out of range", pageIndex);
  if (static_cast<int64_t>(parent.size()) + 1 > kMaxOutlineDepth)
    return platform::Errorf("outline nesting depth exceeds limit %d", kMaxOutlineDepth);
  std::vector<OutlineElem>* list = childrenAt(e, parent);
  if (!list) return platform::Errorf("outline path %s not found", pathText(parent));
  OutlineElem entry;
  entry.Title = std::string(title);
  if (pageIndex >= 0) {
    Action a;
    a.Event = "CLICK";
    Dest d;
    d.Type = "Fit";
    d.PageID = editorInternal::state(e).pages[static_cast<size_t>(pageIndex)].ID;
    a.Goto = Goto{};
    a.Goto->Dest = std::move(d);
    entry.Actions.push_back(std::move(a));
  }
  list->push_back(std::move(entry));
  std::vector<int64_t> path = parent;
  path.push_back(static_cast<int64_t>(list->size()) - 1);
  e.recordChange();
  return path;
}

platform::Error SetOutlineActions(Editor& e, const std::vector<int64_t>& path, const std::vector<Action>& actions) {
  if (path.empty()) return platform::Error::New("outline path must not be empty");
  std::vector<int64_t> parent(path.begin(), path.end() - 1);
  std::vector<OutlineElem>* list = childrenAt(e, parent);
  const int64_t pos = path.back();
  if (!list || pos < 0 || pos >= static_cast<int64_t>(list->size()))
    return platform::Errorf("outline path %s not found", pathText(path));
  if (platform::Error err = validateActionEvents(actions, "CLICK")) return err;
  (*list)[static_cast<size_t>(pos)].Actions = actions;
  e.recordChange();
  return {};
}

}  // namespace varnel
