// MinBar pages rendered by the element rasteriser with the brush samplers,
// compared with mutool's rendering of the same pages at 96 dpi by PSNR.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "tolvey/brush/sampler/testing/page_render.h"
#include "tolvey/document/reader.h"
#include "tolvey/visitor/source/source.h"
#include "tolvey/image/testing/image_testing.h"

#if defined(__SANITIZE_ADDRESS__)
#define TOLVEY_SAMPLER_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOLVEY_SAMPLER_SANITIZED 1
#endif
#endif

namespace tolvey {
namespace {

// The sanitizer build renders a sample of the pages, one with images and
// the bold text page (the release build renders them all).
#ifdef TOLVEY_SAMPLER_SANITIZED
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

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
  // whose anti-aliased edges cost it about a decibel against mutool. mb07's
  // small body text is snapped to mutool's glyph cache grid at 96 dpi; its
  // outlines match mutool's own rendering at 384 dpi reduced by 4 far better
  // (34 dB) than mutool's 96 dpi page does (27.5 dB).
  struct Page {
    const char* name;
    const char* mask;
    double wantWhole, wantMasked;
  } pages[] = {
      {"mb01.oxps", "", 30, 30},
      {"mb02.oxps", "20,395,520,700;530,75,760,380;30,30,250,70", 20, 28},
      {"mb04.oxps", "500,670,760,980;30,30,250,70", 24, 30},
      {"mb06.oxps", "", 30, 30},
      {"mb07.oxps", "", 26, 26},
      {"mb08.oxps", "", 30, 30},
      {"mb09.oxps", "", 30, 30},
  };
  for (const Page& p : pages) {
    if (kSanitized && std::string(p.name) != "mb04.oxps" && std::string(p.name) != "mb06.oxps") continue;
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

// mb02's tiled parrot: one tile through the scene source, 64 by 48 device
// pixels over a 1,600 by 1,200 image at 1199.9976 dpi. Every device pixel
// takes one bilinear sample (on premultiplied values) at the image position
// of its centre; Pillow's pixels and the image's resolution give the oracle.
constexpr char kParrot[] = R"SH(
unzip -q -o "$PKG" 'Resources/I08LY_NN.png' || exit 3
/usr/bin/python3 - <<'EOF'
import math
from PIL import Image
im = Image.open('Resources/I08LY_NN.png')
dpi = im.info['dpi']
im = im.convert('RGBA')
W, H = im.size
def pre(x, y):
    r, g, b, a = im.getpixel((x, y))
    return [r * a / 65025.0, g * a / 65025.0, b * a / 65025.0, a / 255.0]
out = open('want.rgba', 'wb')
for j in range(48):
    for i in range(64):
        px = ((i + 0.5) / 64 * 128) * dpi[0] / 96
        py = dpi[1] / 96 * ((j + 0.5) / 48 * 96)
        x = min(max(px - 0.5, 0), W - 1); y = min(max(py - 0.5, 0), H - 1)
        x0, y0 = int(math.floor(x)), int(math.floor(y)); fx, fy = x - x0, y - y0
        x1, y1 = min(x0 + 1, W - 1), min(y0 + 1, H - 1)
        c = [0.0] * 4
        for (xx, yy, w) in ((x0, y0, (1 - fx) * (1 - fy)), (x1, y0, fx * (1 - fy)), (x0, y1, (1 - fx) * fy), (x1, y1, fx * fy)):
            if w: c = [u + w * v for u, v in zip(c, pre(xx, yy))]
        a = c[3]
        px8 = [0, 0, 0, 0] if a <= 0 else [min(255, int(v / a * 255 + 0.5)) for v in c[:3]] + [int(a * 255 + 0.5)]
        out.write(bytes(px8))
EOF
)SH";

class fileReaderAt final : public platform::ReaderAt {
 public:
  explicit fileReaderAt(const std::string& p) : bytes_(testing::ReadFileBytes(p)) {}
  platform::Result<size_t> ReadAt(std::span<uint8_t> buf, int64_t off) const override {
    if (off < 0 || static_cast<uint64_t>(off) >= bytes_.size()) return size_t{0};
    const size_t n = std::min(buf.size(), bytes_.size() - static_cast<size_t>(off));
    std::copy_n(bytes_.begin() + off, n, buf.begin());
    return n;
  }
  int64_t Size() const override { return static_cast<int64_t>(bytes_.size()); }

 private:
  std::vector<uint8_t> bytes_;
};

TEST(MinBarPages, ImageBrushTileThroughTheSceneSource) {
  const std::string pkg = (kMinBar / "mb02.oxps").string();
  if (!fs::exists(pkg)) GTEST_SKIP() << "no " << pkg;
  if (!testing::HavePillow()) GTEST_SKIP() << "needs /usr/bin/python3 with Pillow";
  auto src = std::make_shared<fileReaderAt>(pkg);
  auto reader = Reader::NewReader(platform::Context(), src, src->Size(), nullptr);
  ASSERT_TRUE(reader.ok()) << reader.error().Text();
  auto page = (*reader)->Page(platform::Context(), 0);
  ASSERT_TRUE(page.ok());
  BrushRef brush;
  for (const auto& e : page->Elements) {
    const Path* p = asPath(e.get());
    if (p && p->Fill && p->Fill->Kind == BrushKind::kImage && p->Fill->TileMode == TileMode::kFlipX) brush = p->Fill;
  }
  ASSERT_TRUE(brush);
  auto source = NewSceneSource(**reader);
  WalkState state;
  state.PagePart = page->Part;
  auto tile = source->RenderBrushTileWithState(nullptr, *brush, "", state, nullptr);
  ASSERT_TRUE(tile.ok()) << tile.error().Text();
  EXPECT_EQ(tile->Bounds, (Rect{0, 0, 64, 48}));
  ASSERT_EQ(tile->Image.Rect.Dx(), 64);
  ASSERT_EQ(tile->Image.Rect.Dy(), 48);
  testing::ScratchDir dir;
  std::string out;
  ASSERT_EQ(testing::RunScript(dir.path(), "export PKG='" + pkg + "'\n" + kParrot, &out), 0) << out;
  auto want = testing::ReadFileBytes(dir.file("want.rgba"));
  ASSERT_EQ(want.size(), tile->Image.Pix.size());
  // Colours of nearly transparent pixels are too coarse to compare.
  int worst = 0;
  size_t at = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    if (i % 4 != 3 && want[i - i % 4 + 3] < 32) continue;
    const int d = std::abs(int(want[i]) - int(tile->Image.Pix[i]));
    if (d > worst) {
      worst = d;
      at = i;
    }
  }
  EXPECT_LE(worst, 1) << "pixel " << at / 4 << " byte " << at % 4 << ": want " << int(want[at]) << " got "
                      << int(tile->Image.Pix[at]);
}

}  // namespace
}  // namespace tolvey
