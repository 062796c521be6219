// The visitor of one page walk: turns the page's groups, paths and clips
// into OFD page objects in drawing order, rasterising what OFD cannot
// express, and appends them to the page at the end.
#pragma once

#include <optional>
#include <vector>

#include "internal/platform/context.h"
#include "internal/platform/errors.h"
#include "tolvey/document/reader.h"
#include "varnel/page/page_model.h"

namespace varnel {

struct xpsImporter;

class xpsSceneConverter {
 public:
  xpsSceneConverter(xpsImporter& importer, const platform::Context& ctx, int64_t pageIndex);
  ~xpsSceneConverter();

  // Walks the page with this converter as the visitor.
  platform::Error walk();
  // The page header the walk saw, if any.
  std::optional<tolvey::PageHeader> capturedPageHeader() const;
  // Appends the collected objects to the page.
  platform::Error commit();

  const std::vector<GraphicObject>& objects() const { return objects_; }

 private:
  xpsImporter& importer_;
  platform::Context ctx_;
  int64_t pageIndex_;
  std::vector<GraphicObject> objects_;
};

}  // namespace varnel
