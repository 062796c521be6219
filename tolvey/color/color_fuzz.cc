// Colour text through the parser, the reference check, the compositor
// conversion and local resolution; the first bytes also pick CICP code
// points for a transform and one sample.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tolvey/color/cicp.h"
#include "tolvey/color/compositor.h"
#include "tolvey/color/resolve.h"
#include "tolvey/color/syntax.h"

using namespace tolvey;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  brushPartReference(text).Ignore();
  parseBrushColor(text, "http://schemas.microsoft.com/xps/2005/06").Ignore();
  auto c = ParseColor(text);
  if (c.ok()) {
    renderColor rc;
    renderColorFromColor(*c, renderColorSpace::kLinear, &rc).Ignore();
    nrgbaPixel px;
    renderColorToNRGBA(renderColorSpace::kLinear, rc, &px).Ignore();
    renderColorToNRGBAToneMapped(rc, 400, &px).Ignore();
    for (uint8_t o = 0; o < 3; o++) {
      const ColorResolveOptions opts{RenderingIntent(o), PrintColorMode(o), o == 1};
      resolveLocalColor(*c, &opts).Ignore();
    }
  }
  if (size >= 4) {
    const imageCICP cp{data[0], data[1], uint8_t(data[2] & 1), (data[3] & 1) != 0};
    auto t = prepareImageCICP(&cp, (data[3] & 2) ? 1 : 3, 6 + (data[3] >> 4), double(data[2]) * 20);
    if (t.ok() && t->has_value()) {
      const double s = size > 4 ? data[4] / 255.0 : 0.5;
      (*t)->toLinearSRGB((data[3] & 2) != 0, s, 1 - s, s * s);
    }
  }
  return 0;
}
