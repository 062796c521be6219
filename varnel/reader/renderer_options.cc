#include "varnel/reader/renderer_options.h"

#include "internal/platform/format.h"

#include <cmath>

namespace varnel {

void SVGPathMergeOptions::normalize() {
  if (Mode == 1 || Mode == 2) {
    MaxExtent = 0;
    MaxOps = 0;
    MaxBytes = 0;
    return;
  }
  Mode = 0;
  if (MaxOps < 1) MaxOps = 160;
  if (MaxBytes < 1) MaxBytes = 2048;
  if (!(std::isfinite(MaxExtent) && MaxExtent > 0)) MaxExtent = 16;
}

RendererOption WithDPI(double dpi) {
  return [dpi](rendererSettings& s) {
    if (std::isfinite(dpi) && dpi > 0) s.dpi = dpi;
  };
}

RendererOption WithAnnotations(bool on) {
  return [on](rendererSettings& s) { s.renderAnnotations = on; };
}

RendererOption WithCompression(CompressionOptions c) {
  return [c](rendererSettings& s) { s.compression = c; };
}

RendererOption WithTransparentBackground(bool on) {
  return [on](rendererSettings& s) { s.transparentBackground = on; };
}

RendererOption WithSVGPathMerge(SVGPathMergeOptions o) {
  o.normalize();
  return [o](rendererSettings& s) { s.svgPathMerge = o; };
}

RendererOption WithFontDirs(std::vector<std::string> dirs) {
  return [dirs = std::move(dirs)](rendererSettings& s) { s.fontDirs.insert(s.fontDirs.end(), dirs.begin(), dirs.end()); };
}

RendererOption WithFontFS(std::vector<std::shared_ptr<const FontFS>> fs) {
  return [fs = std::move(fs)](rendererSettings& s) { s.fontFS.insert(s.fontFS.end(), fs.begin(), fs.end()); };
}

RendererOption WithRenderCompatibility(CompatibilityOptions c) {
  return [c](rendererSettings& s) { s.compatibility = c; };
}

}  // namespace varnel
