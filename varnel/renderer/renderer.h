// The document renderer's record: resolution, backend set, font folders and
// file systems, the font-source cache shared with editors, and the
// compatibility settings. The importers build one to learn these settings;
// drawing pages through it comes with the page pipeline.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "varnel/backend/backend.h"
#include "varnel/reader/reader.h"
#include "varnel/reader/renderer_options.h"

namespace varnel {

struct fontSourceCache;

class Renderer {
 public:
  double dpi = 300;
  RenderBackends backends;
  std::vector<std::string> fontDirs;
  std::vector<std::shared_ptr<const FontFS>> fontFS;
  std::shared_ptr<fontSourceCache> fontSourcesCache;
  CompatibilityOptions compatibility;
  rendererSettings settings;
};

// A renderer over `reader` (may be absent): 300 dpi, the default backend
// set, the reader's compatibility settings, then the options in order.
std::shared_ptr<Renderer> NewRenderer(const Reader* reader, const std::vector<RendererOption>& options);

}  // namespace varnel
