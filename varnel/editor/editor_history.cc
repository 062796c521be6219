// Change recording: the one call every editing operation makes after it has
// changed the document. It drops the caches the change made stale and
// advances the revision that other caches compare against. Nothing else is
// kept: the editor has no undo history.
#include "varnel/editor/editor.h"

namespace varnel {

void Editor::recordChangeScope(bool all, std::span<const int64_t> changed, bool fontsChanged) {
  if (all) {
    previewPages.reset();
  } else if (previewPages && !previewPages->empty()) {
    // A copy, never an edit in place: an editor record copied before this
    // change keeps every preview it had.
    auto next = std::make_shared<std::unordered_map<std::string, std::string>>(*previewPages);
    for (int64_t i : changed) {
      // Callers pass pages they have just changed; another index has no
      // preview to drop.
      if (i < 0 || i >= static_cast<int64_t>(pages.size())) continue;
      next->erase(pages[static_cast<size_t>(i)].ID);
    }
    previewPages = std::move(next);
  }
  objectIndices.reset();
  ++serial;
  revision = serial;
}

void Editor::recordChange(std::span<const int64_t> changed) {
  const std::vector<int64_t> copy(changed.begin(), changed.end());
  recordChangeScope(copy.empty(), copy, false);
}

void Editor::recordTransaction(const EditorChanges* changes) {
  if (changes == nullptr) {
    recordChangeScope(true, {}, true);
    return;
  }
  recordChangeScope(changes->All, changes->Pages, changes->FontsChanged);
}

void Editor::recordPageAddition(int64_t) { recordChangeScope(true, {}, false); }

}  // namespace varnel
