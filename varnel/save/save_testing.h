// Generated documents for the save tests and benchmarks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/platform/io.h"
#include "internal/platform/zip/zip.h"
#include "varnel/editor/editor.h"

namespace varnel::savetesting {

// Places a validated copy of `g` at the end of the page's only layer and
// returns its identifier.
std::string place(Editor& e, int64_t page, const GraphicObject& g);

GraphicObject pathObject(const std::string& boundary, const std::string& data);
GraphicObject imageObject(const std::string& resource, const std::string& boundary);
GraphicObject textlessPath(double x);

// Three A4 pages: a path on each, one PNG on page 1, one JPEG on pages 2
// and 3; plus an image that no page uses.
std::unique_ptr<Editor> threePageDocument();

// `pages` pages of paths and `images` distinct PNG images spread over them.
std::unique_ptr<Editor> largeDocument(int pages, int images, int pathsPerPage);

// The entries of a package in order.
struct entry {
  std::string name;
  uint16_t method = 0;
  std::string data;
};
std::vector<entry> readPackage(const std::string& bytes);

}  // namespace varnel::savetesting
