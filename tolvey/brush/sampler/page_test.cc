// MinBar pages rendered by the element rasteriser with the brush samplers,
// compared with mutool's rendering of the same pages at 96 dpi by PSNR.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "tolvey/brush/sampler/testing/page_render.h"
#include "tolvey/image/testing/image_testing.h"

namespace tolvey {
namespace {

namespace fs = std::filesystem;
const fs::path kMinBar = std::string(VARNEL_SOURCE_DIR) + "/../shared/corpus/xps/SampleOpenXPS/QualityLogicMinBar_oxps";

// PSNR over RGB of our raw RGBA (composited over white) against mutool's PNG,
// the whole page and with the boxes in $MASK (x0,y0,x1,y1;...) painted
// white in both.
constexpr char kPSNR[] = R"SH(
mutool draw -q -r 96 -o ref.png "$PKG" 1 >/dev/null 2>&1 || exit 3
[ -n "$KEEP" ] && mkdir -p "$KEEP" && cp ref.png "$KEEP/$(basename $PKG).ref.png"
/usr/bin/python3 - "$W" "$H" <<'EOF'
import sys, math
from PIL import Image
w, h = int(sys.argv[1]), int(sys.argv[2])
ours = Image.frombytes('RGBA', (w, h), open('ours.rgba', 'rb').read())
bg = Image.new('RGBA', (w, h), (255, 255, 255, 255)); bg.alpha_composite(ours)
ours = bg.convert('RGB')
ref = Image.open('ref.png').convert('RGB')
W, H = min(w, ref.size[0]), min(h, ref.size[1])
ours = ours.crop((0, 0, W, H)); ref = ref.crop((0, 0, W, H))
import os
if os.environ.get('KEEP'): ours.save(os.environ['KEEP'] + '/' + os.path.basename(os.environ['PKG']) + '.ours.png')
from PIL import ImageChops, ImageStat
def psnr(a, b):
    rms = ImageStat.Stat(ImageChops.difference(a, b)).rms
    mse = sum(v * v for v in rms) / len(rms)
    return 99.0 if mse == 0 else 10 * math.log10(255 * 255 / mse)
whole = psnr(ours, ref)
for box in filter(None, os.environ.get('MASK', '').split(';')):
    b = tuple(int(v) for v in box.split(','))
    ours.paste((255, 255, 255), b); ref.paste((255, 255, 255), b)
print('%.2f %.2f' % (whole, psnr(ours, ref)))
EOF
)SH";

// (whole page, outside the masked boxes); negative on failure.
std::pair<double, double> psnr(const std::string& pkg, const platform::image::NRGBA& img, const std::string& mask,
                               std::string* log) {
  testing::ScratchDir dir;
  testing::WriteRawRGBA(dir.file("ours.rgba"), img);
  const std::string script = "export PKG='" + pkg + "' W=" + std::to_string(img.Rect.Dx()) +
                             " H=" + std::to_string(img.Rect.Dy()) + " MASK='" + mask + "'\n" + kPSNR;
  std::string out;
  if (testing::RunScript(dir.path(), script, &out) != 0) {
    *log = out;
    return {-1, -1};
  }
  std::istringstream in(out);
  double whole = -1, masked = -1;
  in >> whole >> masked;
  return {whole, masked};
}

TEST(MinBarPages, MatchMutoolAt96DPI) {
  if (!fs::is_directory(kMinBar)) GTEST_SKIP() << "no corpus at " << kMinBar;
  if (!testing::HavePillow() || !testing::CommandSucceeds("command -v mutool")) {
    GTEST_SKIP() << "needs mutool and /usr/bin/python3 with Pillow";
  }
  // Where the pages differ by design, the comparison leaves boxes out:
  // image brushes minified by more than a pixel per tile (colour taken once
  // per device pixel at its centre; mutool filters by area), and ContextColor
  // CMYK swatches (converted through their ICC profile here, by the plain
  // CMYK formula in mutool). mb02 keeps its fine glyph-filled visual stroke,
  // whose anti-aliased edges cost it about a decibel against mutool.
  struct Page {
    const char* name;
    const char* mask;
    double wantWhole, wantMasked;
  } pages[] = {
      {"mb02.oxps", "20,395,520,700;530,75,760,380;30,30,250,70", 20, 28},
      {"mb04.oxps", "500,670,760,980;30,30,250,70", 24, 30},
      {"mb08.oxps", "", 30, 30},
  };
  for (const Page& p : pages) {
    const std::string pkg = (kMinBar / p.name).string();
    testing::PageRenderOptions o;
    auto r = testing::RenderPackagePage(pkg, 0, o);
    ASSERT_TRUE(r.ok()) << p.name << ": " << r.error().Text();
    std::string log;
    const auto [whole, masked] = psnr(pkg, r->image, p.mask, &log);
    ASSERT_GE(whole, 0) << log;
    std::cout << p.name << ": " << whole << " dB, " << masked << " dB outside the boxes left out\n";
    EXPECT_GE(whole, p.wantWhole) << p.name;
    EXPECT_GE(masked, p.wantMasked) << p.name;
  }
}

}  // namespace
}  // namespace tolvey
