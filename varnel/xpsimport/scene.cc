// The scene converter.

#include "varnel/xpsimport/scene.h"

#include "internal/platform/format.h"
#include "varnel/xpsimport/import.h"

namespace varnel {

xpsSceneConverter::xpsSceneConverter(xpsImporter& importer, const platform::Context& ctx, int64_t pageIndex)
    : importer_(importer), ctx_(ctx), pageIndex_(pageIndex) {
  objects_.reserve(128);
}

xpsSceneConverter::~xpsSceneConverter() = default;

platform::Error xpsSceneConverter::walk() {
  if (platform::Error e = ctx_.Err()) return e;
  return platform::Errorf("XPS page walk: %w", platform::Error::New("not available in this build"));
}

std::optional<tolvey::PageHeader> xpsSceneConverter::capturedPageHeader() const { return std::nullopt; }

platform::Error xpsSceneConverter::commit() {
  if (objects_.empty()) return {};
  editorValidation v{importer_.editor.get()};
  if (platform::Error e = appendOwnedObjects(v, ctx_, pageIndex_, objects_)) return e;
  objects_.clear();
  return {};
}

}  // namespace varnel
