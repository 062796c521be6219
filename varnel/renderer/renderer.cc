#include "varnel/renderer/renderer.h"

#include "varnel/reader/reader.h"

namespace varnel {

std::shared_ptr<Renderer> NewRenderer(const Reader* reader, const std::vector<RendererOption>& options) {
  auto r = std::make_shared<Renderer>();
  r->backends = defaultRenderBackends();
  if (reader) r->settings.compatibility = reader->Compatibility();
  for (const RendererOption& o : options)
    if (o) o(r->settings);
  r->dpi = r->settings.dpi;
  r->fontDirs = r->settings.fontDirs;
  r->fontFS = r->settings.fontFS;
  r->compatibility = r->settings.compatibility;
  return r;
}

}  // namespace varnel
