#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <zlib.h>

#include "internal/base/image/adapters.h"
#include "internal/base/image/bmp.h"
#include "internal/base/image/decode.h"
#include "internal/base/image/pixels.h"

namespace image {
namespace {

namespace fs = std::filesystem;
using platform::Context;

const std::string kCorpus = std::string(VARNEL_SOURCE_DIR) + "/../shared/corpus";
const std::string kTestdata = std::string(VARNEL_SOURCE_DIR) + "/internal/base/image/testdata";

struct tempDir {
  fs::path path;
  tempDir() {
    std::string t = (fs::temp_directory_path() / "imgtestXXXXXX").string();
    if (mkdtemp(t.data())) path = t;
  }
  ~tempDir() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

// Runs a command and returns its standard output, or nothing when it failed.
std::optional<std::string> run(const std::string& cmd) {
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return std::nullopt;
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  if (pclose(p) != 0) return std::nullopt;
  return out;
}

bool havePIL() { return run("/usr/bin/python3 -c 'import PIL' 2>/dev/null").has_value(); }

SharedBytes readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return std::make_shared<const std::string>(ss.str());
}

SharedBytes bytes(std::initializer_list<uint8_t> b) { return std::make_shared<const std::string>(b.begin(), b.end()); }

std::vector<std::string> split(const std::string& line, char sep) {
  std::vector<std::string> out;
  std::stringstream ss(line);
  std::string f;
  while (std::getline(ss, f, sep)) out.push_back(f);
  return out;
}

bool modelFits(const std::string& pilFormat, const std::string& pilMode, pimg::Model m) {
  using M = pimg::Model;
  if (pilMode == "L") return m == M::kGray || m == M::kNRGBA;
  if (pilMode == "I;16" || pilMode == "I;16B" || pilMode == "I") return m == M::kGray16;
  if (pilMode == "LA" || pilMode == "RGBA" || pilMode == "PA") return m == M::kNRGBA || m == M::kNRGBA64;
  if (pilMode == "P" || pilMode == "1") return m == M::kPaletted;
  if (pilMode == "CMYK") return m == M::kCMYK;
  if (pilMode == "RGB") {
    if (pilFormat == "JPEG") return m == M::kYCbCr || m == M::kRGBA;
    return m == M::kRGBA || m == M::kNRGBA || m == M::kRGBA64;
  }
  return false;
}

// Format, size and colour model of every image part in the corpus packages
// agree with PIL; TIFF is named; what PIL cannot open fails here too.
TEST(DecodeConfig, CorpusImagesAgreeWithPIL) {
  if (!fs::exists(kCorpus)) GTEST_SKIP() << "corpus absent";
  if (!havePIL()) GTEST_SKIP() << "python3-pil absent";
  tempDir dir;
  auto listing = run("/usr/bin/python3 '" + kTestdata + "/corpus_images.py' '" + kCorpus + "' '" + dir.path.string() +
                     "' 2>/dev/null");
  ASSERT_TRUE(listing.has_value());
  int checked = 0;
  for (const auto& line : split(*listing, '\n')) {
    auto f = split(line, '\t');
    if (f.size() < 3) continue;
    auto data = readFile(f[0]);
    auto got = DecodeConfigDataContext(Context::Background(), data);
    if (f[1] == "!") {
      EXPECT_TRUE(got.err) << f[0] << " opened here but not in PIL";
      continue;
    }
    ASSERT_EQ(f.size(), 5u) << line;
    std::string want = f[1];
    for (auto& c : want) c = static_cast<char>(std::tolower(c));
    EXPECT_EQ(got.format, want) << f[0];
    ++checked;
    if (want == "tiff") {
      EXPECT_NE(got.err.Text().find("TIFF decoder"), std::string::npos) << got.err.Text();
      continue;
    }
    ASSERT_FALSE(got.err) << f[0] << ": " << got.err.Text();
    EXPECT_EQ(got.config.Width, std::stoi(f[2])) << f[0];
    EXPECT_EQ(got.config.Height, std::stoi(f[3])) << f[0];
    // A GIF without a global colour table names no model until a frame's
    // local table is read.
    if (want == "gif" && !got.config.ColorModel) continue;
    ASSERT_TRUE(got.config.ColorModel.has_value()) << f[0];
    EXPECT_TRUE(modelFits(f[1], f[4], *got.config.ColorModel))
        << f[0] << " PIL " << f[4] << " ours " << static_cast<int>(*got.config.ColorModel);
  }
  EXPECT_GT(checked, 100);
}

TEST(DecodeConfig, EdgeInputs) {
  const Context bg;
  // Empty input: the registry's unknown format, no name; the BMP reader refuses too.
  auto empty = DecodeContext(bg, bytes({}));
  EXPECT_TRUE(platform::Is(empty.err, pimg::ErrFormat()));
  EXPECT_EQ(empty.format, "");
  // One FF byte is not JPEG.
  auto ff = DecodeConfigDataContext(bg, bytes({0xFF}));
  EXPECT_TRUE(platform::Is(ff.err, pimg::ErrFormat()));
  // FF D8 alone is taken for JPEG and fails in the configuration reader, unnamed.
  auto soi = DecodeContext(bg, bytes({0xFF, 0xD8}));
  EXPECT_TRUE(soi.err);
  EXPECT_EQ(soi.format, "");
  EXPECT_EQ(soi.image, nullptr);
  // Codecs this build lacks are named, and so is the format.
  auto tiff = DecodeContext(bg, bytes({0x49, 0x49, 0x2A, 0x00, 8, 0, 0, 0}));
  EXPECT_EQ(tiff.format, "tiff");
  EXPECT_TRUE(platform::Is(tiff.err, ErrCodecNotAvailable()));
  auto jxr = DecodeConfigDataContext(bg, bytes({0x49, 0x49, 0xBC, 0x01, 0, 0}));
  EXPECT_EQ(jxr.format, "jxr");
  EXPECT_EQ(jxr.err.Text(), "JPEG XR decoder: not available in this build");
  auto jxl = DecodeContext(bg, bytes({0xFF, 0x0A, 0}));
  EXPECT_EQ(jxl.format, "jxl");
  EXPECT_TRUE(platform::Is(jxl.err, ErrCodecNotAvailable()));
  JXLInfo animated;
  animated.HaveAnimation = true;
  EXPECT_EQ(ValidateStaticJXL(animated).Text(),
            "animated JPEG XL images are not supported in OFD resources");
  // A cancelled context wins on the way out but the name stays.
  auto [ctx, cancel] = platform::WithCancel(bg);
  cancel({});
  EXPECT_TRUE(platform::Is(DecodeContext(ctx, bytes({0x49, 0x49, 0x2A, 0x00})).err, platform::Canceled()));
  // A short BMP stream goes to the registry.
  platform::BytesReader short_bmp(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("BM\0\0"), 4));
  EXPECT_EQ(DecodeConfig(short_bmp).format, "");
}

// PNG, GIF and BMP decode to the pixels ImageMagick reads (16-bit BMP bit
// fields against the truncating channel formula computed from the raw file).
TEST(Decode, PixelsEqualImageMagick) {
  if (!havePIL() || !run("convert -version >/dev/null 2>&1")) GTEST_SKIP() << "python3-pil or imagemagick absent";
  tempDir dir;
  auto listing = run("/usr/bin/python3 '" + kTestdata + "/pixel_fixtures.py' '" + dir.path.string() + "' 2>/dev/null");
  ASSERT_TRUE(listing.has_value());
  int files = 0;
  for (const auto& line : split(*listing, '\n')) {
    auto f = split(line, '\t');
    if (f.size() != 4) continue;
    ++files;
    const int depth = std::stoi(f[1]), w = std::stoi(f[2]), h = std::stoi(f[3]);
    auto want = readFile(f[0] + ".rgba");
    auto d = DecodePixelsContext(Context::Background(), readFile(f[0]));
    ASSERT_FALSE(d.err) << f[0] << ": " << d.err.Text();
    const auto b = d.image->Bounds();
    ASSERT_EQ(b.Dx(), w) << f[0];
    ASSERT_EQ(b.Dy(), h) << f[0];
    ASSERT_EQ(want->size(), static_cast<size_t>(w) * h * 4 * (depth / 8)) << f[0];
    int bad = 0;
    for (int y = 0; y < h && bad < 3; ++y)
      for (int x = 0; x < w && bad < 3; ++x) {
        const size_t i = (static_cast<size_t>(y) * w + x) * 4;
        std::array<uint32_t, 4> ours, theirs;
        if (depth == 8) {
          auto c = NRGBAAt(*d.image, b.Min.X + x, b.Min.Y + y);
          for (int k = 0; k < 4; ++k) ours[k] = c[k], theirs[k] = static_cast<uint8_t>((*want)[i + k]);
        } else {
          auto c = NRGBA64At(*d.image, b.Min.X + x, b.Min.Y + y);
          for (int k = 0; k < 4; ++k)
            ours[k] = c[k], theirs[k] = static_cast<uint8_t>((*want)[2 * (i + k)]) << 8 | static_cast<uint8_t>((*want)[2 * (i + k) + 1]);
        }
        // The colour of a fully transparent pixel is not part of the picture.
        if (ours[3] == 0 && theirs[3] == 0) continue;
        if (ours != theirs) {
          ++bad;
          ADD_FAILURE() << f[0] << " (" << x << "," << y << "): ours " << ours[0] << " " << ours[1] << " " << ours[2]
                        << " " << ours[3] << " theirs " << theirs[0] << " " << theirs[1] << " " << theirs[2] << " "
                        << theirs[3];
        }
      }
  }
  EXPECT_GE(files, 25);
}

// JPEGs decode close to libjpeg's box-upsampled conversion: within 1 where
// libjpeg-turbo decodes (progressive files), within 3 on our baseline path,
// whose fixed-point conversion rounds the chroma terms differently.
TEST(Decode, JPEGWithinOneOfDjpeg) {
  if (!run("cjpeg -version </dev/null >/dev/null 2>&1 || true; command -v djpeg >/dev/null && command -v convert >/dev/null"))
    GTEST_SKIP() << "libjpeg-turbo-progs or imagemagick absent";
  tempDir dir;
  const std::string src = (dir.path / "src.ppm").string();
  ASSERT_TRUE(run("convert -size 61x37 plasma:fractal -seed 3 '" + src + "' 2>/dev/null"));
  struct Case {
    std::string opts;
    int tolerance;
  } cases[] = {{"-progressive -sample 2x2", 1}, {"-progressive -sample 1x1", 1}, {"-sample 2x1", 3},
               {"-grayscale -progressive", 1}, {"-grayscale", 2}};
  for (const auto& [opts, tolerance] : cases) {
    const std::string jpg = (dir.path / "t.jpg").string(), ppm = (dir.path / "t.pnm").string();
    ASSERT_TRUE(run("cjpeg " + opts + " -outfile '" + jpg + "' '" + src + "'")) << opts;
    ASSERT_TRUE(run("djpeg -nosmooth -dct int -outfile '" + ppm + "' '" + jpg + "'")) << opts;
    auto d = DecodePixelsContext(Context::Background(), readFile(jpg));
    ASSERT_FALSE(d.err) << opts << ": " << d.err.Text();
    auto pnm = readFile(ppm);
    const bool grey = (*pnm)[1] == '5';
    // The header is three text lines: magic, size, maximum value.
    size_t pos = 0;
    for (int lines = 0; lines < 3; ++pos)
      if ((*pnm)[pos] == '\n') ++lines;
    const int channels = grey ? 1 : 3;
    int worst = 0;
    for (int y = 0; y < 37; ++y)
      for (int x = 0; x < 61; ++x) {
        auto c = NRGBAAt(*d.image, x, y);
        for (int k = 0; k < 3; ++k) {
          const int theirs = static_cast<uint8_t>((*pnm)[pos + (static_cast<size_t>(y) * 61 + x) * channels + (grey ? 0 : k)]);
          worst = std::max(worst, std::abs(static_cast<int>(c[k]) - theirs));
        }
      }
    EXPECT_LE(worst, tolerance) << opts;
  }
}

TEST(BMP, HeadersMasksAndPixels) {
  // A 2x2 16-bit 5-6-5 bit-field file with a 40-byte header, masks after it.
  auto make = [](uint32_t info, uint16_t bits, uint32_t compression, std::vector<uint32_t> masks, int32_t height,
                 std::vector<uint8_t> pixels) {
    std::string d(14 + info, '\0');
    auto put32 = [&](size_t o, uint32_t v) {
      for (int i = 0; i < 4; ++i) d[o + i] = static_cast<char>(v >> (8 * i));
    };
    d[0] = 'B', d[1] = 'M';
    put32(14, info);
    put32(18, 2);
    put32(22, static_cast<uint32_t>(height));
    d[26] = 1;
    d[28] = static_cast<char>(bits);
    put32(30, compression);
    if (info == 40) d.resize(54 + 4 * masks.size());
    for (size_t i = 0; i < masks.size(); ++i) put32(54 + 4 * i, masks[i]);
    put32(10, static_cast<uint32_t>(d.size()));
    d.append(pixels.begin(), pixels.end());
    return d;
  };
  auto span = [](const std::string& s) { return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size()); };
  const Context bg;
  // Green 07E0 is 255; 0020 is 1 x 255 / 63 = 4.
  const std::string b565 = make(40, 16, 3, {0xF800, 0x07E0, 0x001F}, 2, {0xE0, 0x07, 0x20, 0x00, 0, 0, 0, 0, 0, 0, 0, 0});
  auto img = DecodeBMPContext(bg, span(b565));
  ASSERT_TRUE(img.ok()) << img.error().Text();
  EXPECT_EQ(NRGBAAt(**img, 0, 1), (NRGBA8{0, 255, 0, 255}));
  EXPECT_EQ(NRGBAAt(**img, 1, 1), (NRGBA8{0, 4, 0, 255}));
  // Top-down and bottom-up rows give the same picture.
  const std::string topDown = make(40, 16, 3, {0xF800, 0x07E0, 0x001F}, -2, {0, 0, 0, 0, 0xE0, 0x07, 0x20, 0x00});
  auto img2 = DecodeBMPContext(bg, span(topDown));
  ASSERT_TRUE(img2.ok());
  EXPECT_EQ((*img2)->Pix, (*img)->Pix);

  struct Case {
    std::string data;
    const char* want;
  } cases[] = {
      {std::string("BM", 2), "not bmp"},
      {make(40, 16, 3, {0x1F000, 0x07E0, 0x001F}, 2, std::vector<uint8_t>(8)), "invalid bmp color mask"},
      {make(40, 16, 3, {0xF800, 0x0FE0, 0x001F}, 2, std::vector<uint8_t>(8)), "invalid bmp color mask"},
      {make(40, 16, 3, {0x0F0F, 0x00F0, 0xF000}, 2, std::vector<uint8_t>(8)), "invalid bmp color mask"},
      {make(40, 16, 3, {0, 0x07E0, 0x001F}, 2, std::vector<uint8_t>(8)), "empty bmp color mask"},
      {make(44, 16, 3, {}, 2, std::vector<uint8_t>(8)), "truncated bmp color masks"},
      {make(40, 16, 3, {0xF800, 0x07E0, 0x001F}, 2, std::vector<uint8_t>(7)), "truncated bmp"},
      {make(40, 8, 0, {}, 2, std::vector<uint8_t>(8)), "unsupported bmp depth"},
      {make(40, 24, 1, {}, 2, std::vector<uint8_t>(16)), "unsupported bmp compression"},
      {make(40, 24, 3, {1, 2, 4}, 2, std::vector<uint8_t>(16)), "invalid bmp bitfield depth"},
  };
  for (const auto& c : cases) {
    auto r = DecodeBMPContext(bg, span(c.data));
    ASSERT_FALSE(r.ok()) << c.want;
    EXPECT_EQ(r.error().Text(), c.want);
  }
  // 32-bit bit fields: alpha only with a header of 56 bytes or more.
  const std::string noAlpha = make(40, 32, 3, {0xFF0000, 0xFF00, 0xFF}, 1, {1, 2, 3, 4, 5, 6, 7, 8});
  auto na = DecodeBMPContext(bg, span(noAlpha));
  ASSERT_TRUE(na.ok());
  EXPECT_EQ(NRGBAAt(**na, 0, 0), (NRGBA8{3, 2, 1, 255}));
  const std::string withAlpha = make(56, 32, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, 1, {1, 2, 3, 4, 5, 6, 7, 8});
  auto wa = DecodeBMPContext(bg, span(withAlpha));
  ASSERT_TRUE(wa.ok()) << wa.error().Text();
  EXPECT_EQ(NRGBAAt(**wa, 1, 0), (NRGBA8{7, 6, 5, 8}));
  // Through the dispatch, the platform decoder refuses bit fields and ours reads them.
  auto viaDispatch = DecodeContext(bg, std::make_shared<const std::string>(b565));
  ASSERT_FALSE(viaDispatch.err) << viaDispatch.err.Text();
  EXPECT_EQ(viaDispatch.format, "bmp");
  platform::BytesReader stream(span(b565));
  auto cfg = DecodeConfig(stream);
  EXPECT_EQ(cfg.format, "bmp");
  EXPECT_EQ(cfg.config.Height, 2);
}

// A one-pixel PNG, written here so the test needs no tool.
SharedBytes tinyPNG() {
  static const uint8_t png[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
                                0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f,
                                0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8,
                                0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff, 0x89, 0x99, 0x3d, 0x1d, 0x00, 0x00,
                                0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
  return std::make_shared<const std::string>(reinterpret_cast<const char*>(png), sizeof png);
}

TEST(EncodedImage, DecodesOnceAndKeepsRealErrorsOnly) {
  const Context bg;
  auto d = DecodeContext(bg, tinyPNG());
  ASSERT_FALSE(d.err) << d.err.Text();
  auto* enc = dynamic_cast<EncodedImage*>(d.image.get());
  ASSERT_NE(enc, nullptr);
  EXPECT_EQ(enc->ContentMeta().first, "image/png");
  EXPECT_EQ(enc->StoredResult(), nullptr);
  // Many threads at once: one decode, one image for all.
  std::vector<ImagePtr> got(8);
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i) ts.emplace_back([&, i] { got[i] = enc->ImageContext(bg).value(); });
  for (auto& t : ts) t.join();
  for (const auto& g : got) EXPECT_EQ(g.get(), got[0].get());
  EXPECT_EQ(NRGBAAt(*enc, 0, 0)[3], 255);

  // A cancelled caller stores nothing; the next caller decodes.
  auto fresh = DecodeContext(bg, tinyPNG());
  auto* enc2 = dynamic_cast<EncodedImage*>(fresh.image.get());
  auto [ctx, cancel] = platform::WithCancel(bg);
  cancel({});
  EXPECT_TRUE(platform::Is(enc2->ImageContext(ctx).error(), platform::Canceled()));
  EXPECT_EQ(enc2->StoredResult(), nullptr);
  EXPECT_TRUE(enc2->ImageContext(bg).ok());

  // A corrupt JPEG fails every later call with the one stored error.
  std::string bad("\xFF\xD8\xFF\xC0\x00\x0B\x08\x00\x02\x00\x02\x01\x01\x11\x00\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00\x12\x34", 27);
  auto badImg = DecodeContext(bg, std::make_shared<const std::string>(bad));
  ASSERT_FALSE(badImg.err) << badImg.err.Text();
  auto* enc3 = dynamic_cast<EncodedImage*>(badImg.image.get());
  auto e1 = enc3->Image(), e2 = enc3->ImageContext(bg);
  ASSERT_FALSE(e1.ok());
  ASSERT_FALSE(e2.ok());
  EXPECT_TRUE(e1.error().SameAs(e2.error()));
  EXPECT_EQ(enc3->At(0, 0).RGBA64()[3], 0u);
}

TEST(Decode, HostileSizesFailBeforeAllocating) {
  const Context bg;
  // A PNG header declaring 65535 x 65535 over a few bytes of data.
  std::string png(reinterpret_cast<const char*>(tinyPNG()->data()), tinyPNG()->size());
  png[16] = png[17] = 0, png[18] = png[19] = '\xff';
  png[20] = png[21] = 0, png[22] = png[23] = '\xff';
  const uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17));
  for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<char>(crc >> (24 - 8 * i));
  auto d = DecodePixelsContext(bg, std::make_shared<const std::string>(png));
  EXPECT_TRUE(d.err);
  EXPECT_EQ(d.image, nullptr);
}

}  // namespace
}  // namespace image
