// The TIFF decoder against libtiff and Pillow: a matrix of files made by
// tiffcp from small sources (every non-JPEG codec, strips, tiles, planar
// layouts, predictors, byte and bit orders) must decode to exactly what
// their uncompressed copies decode to, the uncompressed sources to
// Pillow's pixels, JPEG files to tiff2rgba's within 2 (YCbCr ones made from
// smooth colour, since tiff2rgba interpolates chroma where the decoder
// repeats it), fax files to Pillow.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "tolvey/image/testing/image_testing.h"
#include "tolvey/tiff/tiff.h"

namespace tolvey {
namespace {

namespace pimg = platform::image;
using testing::PixelDump;
using testing::ReadFileBytes;

constexpr char kSources[] = R"PY(
from PIL import Image
W, H = 37, 29
rgb = Image.new('RGB', (W, H))
rgb.putdata([((x * 7 + y * 3) % 256, (x * x + y) % 256, (255 - x * 5 + y * 11) % 256) for y in range(H) for x in range(W)])
rgb.save('rgb.tif')
open('rgb.raw', 'wb').write(rgb.tobytes())
g8 = Image.new('L', (W, H))
g8.putdata([(x * 9 + y * 5) % 256 for y in range(H) for x in range(W)])
g8.save('gray8.tif')
g16 = Image.new('I;16', (W, H))
g16.putdata([(x * 1777 + y * 3001) % 65536 for y in range(H) for x in range(W)])
g16.save('gray16.tif')
open('gray16.raw', 'wb').write(g16.tobytes('raw', 'I;16B'))
bi = Image.new('1', (W, H))
bi.putdata([255 if ((x // 3 + y // 2) % 2 or (x * y) % 7 == 0) else 0 for y in range(H) for x in range(W)])
bi.save('bilevel.tif')
open('bilevel.raw', 'wb').write(bi.convert('L').tobytes())
smooth = Image.new('RGB', (W, H))
smooth.putdata([(50 + 2 * x + 2 * y, 40 + 2 * x + 2 * y + y // 3, 60 + 2 * x + 2 * y + x // 2) for y in range(H) for x in range(W)])
smooth.save('smooth.tif')
import random
random.seed(7)
noise = Image.new('RGB', (160, 120))
noise.putdata([(random.randrange(256), random.randrange(8) * 32, (x * y) % 256) for y in range(120) for x in range(160)])
noise.save('noise.tif')
)PY";

// tiffcp options per source; each output is also copied with -c none.
const std::map<std::string, std::vector<std::string>>& matrix() {
  static const std::map<std::string, std::vector<std::string>> m = {
      {"rgb",
       {"-c none", "-c packbits", "-c lzw", "-c lzw:2", "-c zip", "-c zip:2", "-c lzw -r 5", "-c packbits -r 7",
        "-c lzw -t -w 16 -l 16", "-c zip:2 -t -w 16 -l 32", "-c lzw -p separate", "-c zip:2 -p separate -r 6",
        "-c packbits -p separate -t -w 16 -l 16", "-c lzw:2 -B", "-c none -B -p separate"}},
      {"gray8", {"-c lzw:2", "-c packbits -r 3", "-c zip -t -w 32 -l 16"}},
      {"gray16",
       {"-c none", "-c packbits", "-c lzw", "-c lzw:2", "-c zip:2", "-c lzw:2 -B", "-c zip:2 -B -r 4",
        "-c lzw -t -w 16 -l 16", "-c none -B"}},
      {"bilevel",
       {"-c none", "-c packbits", "-c lzw", "-c zip", "-c g3:1d", "-c g3:2d", "-c g3:2d:fill", "-c g4",
        "-c g4 -r 4", "-c g3:2d -r 5", "-c g4 -f lsb2msb", "-c lzw -f lsb2msb", "-c g3:1d -f lsb2msb",
        "-c none -f lsb2msb", "-c zip -f lsb2msb -r 3", "-c g4 -t -w 16 -l 16"}},
      {"noise", {"-c lzw", "-c lzw:2 -r 1", "-c zip", "-c packbits -t -w 32 -l 32"}},
  };
  return m;
}

std::string fileName(const std::string& src, size_t i) { return src + "_" + std::to_string(i) + ".tif"; }

class TIFFOracleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!testing::HavePillow() || !testing::HaveTIFFTools()) return;
    dir_ = new testing::ScratchDir();
    std::string script = "/usr/bin/python3 - <<'EOF'\n" + std::string(kSources) + "EOF\n";
    for (const auto& [src, opts] : matrix())
      for (size_t i = 0; i < opts.size(); ++i) {
        const std::string out = fileName(src, i);
        script += "tiffcp " + opts[i] + " " + src + ".tif " + out + "\n";
        script += "tiffcp -c none " + out + " none_" + out + "\n";
      }
    // JPEG files and their tiff2rgba renderings; fax pixels from Pillow.
    script += R"SH(
tiffcp -c jpeg smooth.tif jpeg_ycc.tif
tiffcp -c jpeg -r 16 smooth.tif jpeg_ycc_strips.tif
tiffcp -c jpeg -t -w 16 -l 16 smooth.tif jpeg_ycc_tiles.tif
tiffcp -c jpeg:r rgb.tif jpeg_rgb.tif
tiffcp -c jpeg gray8.tif jpeg_gray.tif
tiffcp -c jpeg -r 8 gray8.tif jpeg_gray_strips.tif
for f in jpeg_*.tif; do tiff2rgba -c none $f rgba_$f; done
for i in 4 5 6 7 8 9 10 12 15; do
  /usr/bin/python3 -c "from PIL import Image; import sys; open(sys.argv[2],'wb').write(Image.open(sys.argv[1]).convert('L').tobytes())" bilevel_$i.tif bilevel_$i.pil
done
)SH";
    std::string out;
    if (testing::RunScript(dir_->path(), script, &out) != 0) {
      failure_ = new std::string(out);
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
    delete failure_;
    failure_ = nullptr;
  }
  void SetUp() override {
    if (!dir_) GTEST_SKIP() << "needs /usr/bin/python3 with Pillow and libtiff-tools (tiffcp, tiff2rgba)";
    ASSERT_EQ(failure_, nullptr) << *failure_;
  }

  static platform::Result<std::shared_ptr<rasterImage>> decode(const std::string& name) {
    bytes_ = ReadFileBytes(dir_->file(name));
    return decodeTIFFImageWithWarning(platform::Context::Background(), bytes_, uint64_t{1} << 24, name, nullptr);
  }

  static testing::ScratchDir* dir_;
  static std::string* failure_;
  static std::vector<uint8_t> bytes_;
};

testing::ScratchDir* TIFFOracleTest::dir_ = nullptr;
std::string* TIFFOracleTest::failure_ = nullptr;
std::vector<uint8_t> TIFFOracleTest::bytes_;

TEST_F(TIFFOracleTest, EveryCodecAndLayoutDecodesLikeItsUncompressedCopy) {
  for (const auto& [src, opts] : matrix())
    for (size_t i = 0; i < opts.size(); ++i) {
      SCOPED_TRACE(src + " " + opts[i]);
      const std::string f = fileName(src, i);
      auto a = decode(f);
      if (src != "bilevel" && opts[i].find("lsb2msb") != std::string::npos) {
        ASSERT_FALSE(a.ok());
        EXPECT_EQ(a.error().Text(), "unsupported feature: TIFF low-bit-order sample format");
        continue;
      }
      ASSERT_TRUE(a.ok()) << a.error().Text();
      auto b = decode("none_" + f);
      ASSERT_TRUE(b.ok()) << b.error().Text();
      EXPECT_EQ(PixelDump(**a), PixelDump(**b));
    }
}

TEST_F(TIFFOracleTest, UncompressedSourcesMatchPillow) {
  const auto rgbRaw = ReadFileBytes(dir_->file("rgb.raw"));
  auto rgb = decode("rgb_0.tif");
  ASSERT_TRUE(rgb.ok()) << rgb.error().Text();
  ASSERT_EQ((*rgb)->pixels->Kind(), pimg::ImageKind::kNRGBA);
  const auto& nrgba = static_cast<const pimg::NRGBA&>(*(*rgb)->pixels);
  for (size_t i = 0; i < rgbRaw.size() / 3; ++i)
    for (int c = 0; c < 3; ++c) ASSERT_EQ(nrgba.Pix[4 * i + c], rgbRaw[3 * i + c]) << i;

  const auto g16Raw = ReadFileBytes(dir_->file("gray16.raw"));
  for (const char* name : {"gray16_0.tif", "gray16_8.tif"}) {  // native and big-endian byte order
    auto g16 = decode(name);
    ASSERT_TRUE(g16.ok()) << g16.error().Text();
    ASSERT_EQ((*g16)->pixels->Kind(), pimg::ImageKind::kGray16);
    EXPECT_EQ(static_cast<const pimg::Gray16&>(*(*g16)->pixels).Pix, g16Raw) << name;
    EXPECT_EQ((*g16)->bitDepth, 16);
  }

  const auto biRaw = ReadFileBytes(dir_->file("bilevel.raw"));
  auto bi = decode("bilevel_0.tif");
  ASSERT_TRUE(bi.ok()) << bi.error().Text();
  ASSERT_EQ((*bi)->pixels->Kind(), pimg::ImageKind::kGray);
  EXPECT_EQ(static_cast<const pimg::Gray&>(*(*bi)->pixels).Pix, biRaw);
}

TEST_F(TIFFOracleTest, FaxFilesMatchPillow) {
  for (int i : {4, 5, 6, 7, 8, 9, 10, 12, 15}) {
    SCOPED_TRACE(matrix().at("bilevel")[i]);
    const auto want = ReadFileBytes(dir_->file("bilevel_" + std::to_string(i) + ".pil"));
    auto got = decode("bilevel_" + std::to_string(i) + ".tif");
    ASSERT_TRUE(got.ok()) << got.error().Text();
    EXPECT_EQ(static_cast<const pimg::Gray&>(*(*got)->pixels).Pix, want);
  }
}

TEST_F(TIFFOracleTest, JPEGFilesAreWithinTwoOfTiff2rgba) {
  for (const char* name : {"jpeg_ycc.tif", "jpeg_ycc_strips.tif", "jpeg_ycc_tiles.tif", "jpeg_rgb.tif",
                           "jpeg_gray.tif", "jpeg_gray_strips.tif"}) {
    SCOPED_TRACE(name);
    auto got = decode(name);
    ASSERT_TRUE(got.ok()) << got.error().Text();
    auto want = decode(std::string("rgba_") + name);
    ASSERT_TRUE(want.ok()) << want.error().Text();
    const auto a = PixelDump(**got), b = PixelDump(**want);
    ASSERT_EQ(a.size(), b.size());
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int(a[i] >> 8) - int(b[i] >> 8)));
    EXPECT_LE(worst, 2);
  }
}

}  // namespace
}  // namespace tolvey
