// MinBar pages rendered by the element rasteriser with the brush samplers,
// compared with mutool's rendering of the same pages at 96 dpi by PSNR.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tolvey/brush/sampler/testing/page_render.h"
#include "tolvey/image/testing/image_testing.h"

namespace tolvey {
namespace {

namespace fs = std::filesystem;
const fs::path kMinBar = std::string(VARNEL_SOURCE_DIR) + "/../shared/corpus/xps/SampleOpenXPS/QualityLogicMinBar_oxps";

// PSNR over RGB of our raw RGBA (composited over white) against mutool's PNG.
constexpr char kPSNR[] = R"SH(
mutool draw -q -r 96 -o ref.png "$PKG" 1 >/dev/null 2>&1 || exit 3
/usr/bin/python3 - "$W" "$H" <<'EOF'
import sys, math
from PIL import Image
w, h = int(sys.argv[1]), int(sys.argv[2])
ours = Image.frombytes('RGBA', (w, h), open('ours.rgba', 'rb').read())
bg = Image.new('RGBA', (w, h), (255, 255, 255, 255)); bg.alpha_composite(ours)
ours = bg.convert('RGB')
ref = Image.open('ref.png').convert('RGB')
W, H = min(w, ref.size[0]), min(h, ref.size[1])
a = ours.crop((0, 0, W, H)).tobytes(); b = ref.crop((0, 0, W, H)).tobytes()
se = sum((x - y) * (x - y) for x, y in zip(a, b))
mse = se / len(a)
print('%.2f' % (99.0 if mse == 0 else 10 * math.log10(255 * 255 / mse)))
EOF
)SH";

double psnr(const std::string& pkg, const platform::image::NRGBA& img, std::string* log) {
  testing::ScratchDir dir;
  testing::WriteRawRGBA(dir.file("ours.rgba"), img);
  const std::string script = "export PKG='" + pkg + "' W=" + std::to_string(img.Rect.Dx()) +
                             " H=" + std::to_string(img.Rect.Dy()) + "\n" + kPSNR;
  std::string out;
  if (testing::RunScript(dir.path(), script, &out) != 0) {
    *log = out;
    return -1;
  }
  return std::stod(out);
}

TEST(MinBarPages, MatchMutoolAt96DPI) {
  if (!fs::is_directory(kMinBar)) GTEST_SKIP() << "no corpus at " << kMinBar;
  if (!testing::HavePillow() || !testing::CommandSucceeds("command -v mutool")) {
    GTEST_SKIP() << "needs mutool and /usr/bin/python3 with Pillow";
  }
  for (const char* name : {"mb02.oxps", "mb04.oxps", "mb08.oxps"}) {
    const std::string pkg = (kMinBar / name).string();
    testing::PageRenderOptions o;
    o.dropGlyphs = true;
    auto r = testing::RenderPackagePage(pkg, 0, o);
    ASSERT_TRUE(r.ok()) << name << ": " << r.error().Text();
    std::string log;
    const double db = psnr(pkg, r->image, &log);
    ASSERT_GE(db, 0) << log;
    std::cout << name << ": " << db << " dB (glyph runs left out: " << r->droppedGlyphs << ")\n";
    EXPECT_GE(db, 20) << name;
  }
}

}  // namespace
}  // namespace tolvey
