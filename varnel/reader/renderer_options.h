// Options of a renderer made over a Reader. The renderer embeds a
// rendererSettings record, fills it with its defaults (the compatibility
// options copied from its reader) and applies the options in the order
// given.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/platform/errors.h"
#include "varnel/model/options.h"

namespace varnel {

// A read-only file system of font files (supplied by the font subsystem).
class FontFS;

// Merging of path objects in SVG output.
struct SVGPathMergeOptions {
  int64_t Mode = 0;
  double MaxExtent = 0;
  int64_t MaxOps = 0;
  int64_t MaxBytes = 0;

  // Modes 1 and 2 keep only the mode; any other mode becomes 0 with MaxOps
  // 160, MaxBytes 2048 and MaxExtent 16 where they are below 1 (MaxExtent:
  // not a finite number above 0).
  void normalize();

  friend bool operator==(const SVGPathMergeOptions&, const SVGPathMergeOptions&) = default;
};

struct rendererSettings {
  double dpi = 300;
  bool renderAnnotations = true;
  CompressionOptions compression;
  bool transparentBackground = false;
  SVGPathMergeOptions svgPathMerge = [] {
    SVGPathMergeOptions o;
    o.normalize();
    return o;
  }();
  std::vector<std::string> fontDirs;
  std::vector<std::shared_ptr<const FontFS>> fontFS;
  // Starts as the reader's options.
  CompatibilityOptions compatibility;
};

using RendererOption = std::function<void(rendererSettings&)>;

// Taken only when finite and greater than 0.
RendererOption WithDPI(double dpi);
RendererOption WithAnnotations(bool on);
RendererOption WithCompression(CompressionOptions c);
RendererOption WithTransparentBackground(bool on);
// Normalised, then stored.
RendererOption WithSVGPathMerge(SVGPathMergeOptions o);
// Appended to the lists.
RendererOption WithFontDirs(std::vector<std::string> dirs);
RendererOption WithFontFS(std::vector<std::shared_ptr<const FontFS>> fs);
// Replaces the compatibility options taken from the reader.
RendererOption WithRenderCompatibility(CompatibilityOptions c);

}  // namespace varnel
