// Lookups of the editor's own resources that preparation needs: fonts as
// usable metrics, validated path data, provenance of source objects.
#include "internal/platform/format.h"
#include "varnel/editor/editor.h"
#include "varnel/model/resource_id.h"

namespace varnel {

namespace {

// Path data validated once stays valid for the editor's life: the cache
// holds at most min(CacheBytes, max(8 MiB, CacheBytes/32)) bytes of it.
constexpr int64_t kPathCacheBase = 8 << 20;

}  // namespace

std::shared_ptr<pathValidationCacheT> Editor::pathValidationCache() {
  if (!validatedPaths) validatedPaths = pathValidationCacheT::make(runtime, kPathCacheBase);
  return validatedPaths;
}

platform::Result<std::shared_ptr<const FontMetrics>> Editor::editorFont(std::string_view id) {
  const std::string canonical = editorResourceID(id);
  const std::string key = canonical.empty() ? std::string(id) : canonical;
  const editorResource* own = nullptr;
  for (const editorResource& r : resources) {
    if (r.font && sameResourceID(r.font->ID, key)) {
      own = &r;
      break;
    }
  }
  if (auto it = fontMetrics.find(key); it != fontMetrics.end()) return it->second;
  if (!backends.Fonts) {
    return newEditError(kReasonFontUnavailable, platform::Errorf("fonts: %w", ErrRenderBackendUnavailable()));
  }
  if (own != nullptr && !own->data.empty()) {
    auto metrics = backends.Fonts->OpenFont(own->data);
    if (!metrics.ok()) return newEditError(kReasonFontUnavailable, metrics.error());
    fontMetrics[key] = *metrics;
    return *metrics;
  }
  if (own != nullptr && own->font->FontFile.empty()) {
    // A font named only by its name is found among the system's fonts.
    return newEditError(kReasonFontUnavailable,
                        platform::Errorf("font %q: system font lookup is not available", id));
  }
  return newEditError(kReasonFontUnavailable, platform::Errorf("font %q not found", id));
}

std::shared_ptr<const editorObjectOrigin> Editor::objectOrigin(std::string_view id) const {
  if (auto it = origins.find(std::string(id)); it != origins.end()) return it->second;
  return nullptr;
}

}  // namespace varnel
