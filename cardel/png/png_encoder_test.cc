#include "cardel/png/png_encoder.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "cardel/base/errors.h"
#include "cardel/deflate/deflate_testing.h"
#include "cardel/png/png_testing.h"

namespace cardel {
namespace {

namespace img = platform::image;

struct encoded {
  std::string name;
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> want;  // straight RGBA the file must decode to
  bool premultiplied = false;
};

std::vector<uint8_t> encode(const img::Image& m, const PNGEncodeOptions& o) {
  platform::VectorWriter w;
  platform::Error e = EncodePNGContext(platform::Context(), &w, &m, o);
  EXPECT_TRUE(e.ok()) << e.Text();
  return w.buf;
}

bool premultipliedTranslucent(const img::Image& m) {
  const auto* r = dynamic_cast<const img::RGBA*>(&m);
  if (r == nullptr) return false;
  for (size_t i = 3; i < r->Pix.size(); i += 4) {
    if (r->Pix[i] != 255) return true;
  }
  return false;
}

// Checks every file with pngcheck and PIL against its pixels (files with
// no expected pixels only for validity); returns the oracles' answers, none
// when the oracles are missing.
std::vector<pngtest::oracleResult> checkAll(const std::vector<encoded>& files) {
  if (!pngtest::haveOracles()) return {};
  std::vector<std::vector<uint8_t>> bytes;
  std::vector<bool> pixels;  // exact results are compared by CRC
  for (const auto& f : files) {
    bytes.push_back(f.bytes);
    pixels.push_back(f.premultiplied);
  }
  auto res = pngtest::checkWithOracles(bytes, pixels);
  for (size_t i = 0; i < files.size(); i++) {
    EXPECT_TRUE(res[i].pngcheckOK) << files[i].name << ": " << res[i].error << "\n" << res[i].pngcheckText;
    EXPECT_TRUE(res[i].pilOK) << files[i].name << ": " << res[i].error;
    if (files[i].want.empty()) continue;
    if (files[i].premultiplied) {
      EXPECT_EQ(pngtest::compareRGBA(res[i].rgba, files[i].want, true), "") << files[i].name;
    } else {
      EXPECT_EQ(res[i].rgbaCRC, deflatetest::crc32Of(files[i].want)) << files[i].name << ": pixels differ";
    }
  }
  return res;
}

std::string summaryLine(const std::string& pngcheckText) {
  const size_t at = pngcheckText.find(" image, ");
  if (at == std::string::npos) return "";
  size_t from = pngcheckText.rfind('\n', at) + 1;
  while (pngcheckText[from] == ' ') from++;
  const size_t to = pngcheckText.find(',', at + 8);
  return pngcheckText.substr(from, to - from);
}

std::unique_ptr<img::RGBA> solidRGBA(int w, int h, std::array<uint8_t, 4> c) {
  auto m = std::make_unique<img::RGBA>(img::Rect(0, 0, w, h));
  for (size_t i = 0; i < m->Pix.size(); i += 4) std::memcpy(&m->Pix[i], c.data(), 4);
  return m;
}

TEST(PNGEncoder, ColourModelTable) {
  struct tc {
    std::string name;
    std::unique_ptr<img::Image> m;
    bool knownOpaque = false;
    std::string summary;  // pngcheck's description of the image
    std::string mode;     // PIL's mode
    int plte = -1;        // PLTE length, -1 for none
    int trns = -1;        // tRNS length, -1 for none
  };
  std::vector<tc> cases;
  cases.push_back({"4x4 red, premultiplied", solidRGBA(4, 4, {255, 0, 0, 255}), false, "4 x 4 image, 1-bit palette", "P", 3, -1});
  {
    auto m = std::make_unique<img::NRGBA>(img::Rect(0, 0, 4, 4));
    for (size_t i = 0; i < m->Pix.size(); i += 4) {
      m->Pix[i] = 255;
      m->Pix[i + 3] = 255;
    }
    cases.push_back({"4x4 red, straight", std::move(m), false, "4 x 4 image, 1-bit palette", "P", 3, -1});
  }
  cases.push_back({"2x2 red", solidRGBA(2, 2, {255, 0, 0, 255}), false, "2 x 2 image, 24-bit RGB", "RGB", -1, -1});
  {
    auto m = solidRGBA(3, 3, {0, 0, 255, 255});
    std::memcpy(&m->Pix[4], std::array<uint8_t, 4>{0, 128, 0, 128}.data(), 4);  // half transparent green
    std::memcpy(&m->Pix[16], std::array<uint8_t, 4>{255, 255, 0, 255}.data(), 4);
    cases.push_back({"3x3, three colours, one translucent", std::move(m), false, "3 x 3 image, 2-bit palette", "P", 9, 1});
  }
  {
    auto m = solidRGBA(8, 8, {0, 0, 0, 255});
    for (size_t i = 0; i < m->Pix.size(); i += 8) std::memset(&m->Pix[i], 255, 4);
    cases.push_back({"grey black and white", std::move(m), false, "8 x 8 image, 8-bit grayscale", "L", -1, -1});
  }
  {
    // 256 grey levels and one colour: 257 colours, RGB.
    auto m = solidRGBA(16, 17, {0, 0, 0, 255});
    for (int i = 0; i < 256; i++) std::memset(&m->Pix[4 * static_cast<size_t>(i)], i, 3);
    m->Pix[4 * 256] = 9;
    cases.push_back({"257 colours, opaque", std::move(m), false, "16 x 17 image, 24-bit RGB", "RGB", -1, -1});
  }
  {
    auto m = solidRGBA(16, 20, {0, 0, 0, 255});
    for (int i = 0; i < 256; i++) std::memset(&m->Pix[4 * static_cast<size_t>(i)], i, 3);
    m->Pix[4 * 256] = 9;
    std::memcpy(&m->Pix[4 * 300], std::array<uint8_t, 4>{10, 10, 10, 100}.data(), 4);  // later and translucent
    cases.push_back({"257 colours, a later translucent pixel", std::move(m), false, "16 x 20 image, 32-bit RGB+alpha", "RGBA", -1, -1});
  }
  {
    auto m = solidRGBA(16, 20, {0, 0, 0, 255});
    for (size_t i = 0; i < 300; i++) {
      m->Pix[4 * i] = static_cast<uint8_t>(i);
      m->Pix[4 * i + 1] = static_cast<uint8_t>(i / 256 * 40);
    }
    for (size_t i = 0; i < 10; i++) m->Pix[4 * i + 3] = 100;  // the caller's promise is not checked
    cases.push_back({"KnownOpaque, 300 colours", std::move(m), true, "16 x 20 image, 24-bit RGB", "RGB", -1, -1});
  }
  {
    // Grey values under many alphas: more than 256 keys, grey with alpha.
    auto m = std::make_unique<img::NRGBA>(img::Rect(0, 0, 20, 20));
    for (int i = 0; i < 400; i++) {
      std::memset(&m->Pix[4 * static_cast<size_t>(i)], i % 200, 3);
      m->Pix[4 * static_cast<size_t>(i) + 3] = static_cast<uint8_t>(i % 3 == 0 ? 255 : i / 2);
    }
    cases.push_back({"grey with alpha", std::move(m), false, "20 x 20 image, 16-bit grayscale+alpha", "LA", -1, -1});
  }
  {
    auto m = std::make_unique<img::Gray>(img::Rect(0, 0, 5, 3));
    for (size_t i = 0; i < m->Pix.size(); i++) m->Pix[i] = static_cast<uint8_t>(i * 17);
    cases.push_back({"grey input", std::move(m), false, "5 x 3 image, 8-bit grayscale", "L", -1, -1});
  }
  {
    std::vector<img::Color> pal = {img::Color::RGBA(255, 0, 0, 255), img::Color::NRGBA(0, 255, 0, 128),
                                   img::Color::Gray(77), img::Color::RGBA(0, 0, 0, 0), img::Color::RGBA(0, 0, 200, 255)};
    auto m = std::make_unique<img::Paletted>(img::Rect(0, 0, 7, 3), pal);
    for (size_t i = 0; i < m->Pix.size(); i++) m->Pix[i] = static_cast<uint8_t>(i % 5);
    cases.push_back({"paletted input", std::move(m), false, "7 x 3 image, 8-bit palette", "P", 15, 4});
  }
  {
    std::vector<img::Color> pal;
    for (int i = 0; i < 300; i++) pal.push_back(img::Color::RGBA(static_cast<uint8_t>(i), 10, 20, 255));
    auto m = std::make_unique<img::Paletted>(img::Rect(0, 0, 6, 6), pal);
    for (size_t i = 0; i < m->Pix.size(); i++) m->Pix[i] = static_cast<uint8_t>(i * 7);
    cases.push_back({"paletted, 300 colours: libpng", std::move(m), false, "6 x 6 image, 24-bit RGB", "RGB", -1, -1});
  }
  {
    // An index past the table: the table grows with transparent black.
    std::vector<img::Color> pal = {img::Color::RGBA(255, 0, 0, 255), img::Color::RGBA(0, 0, 255, 255)};
    auto m = std::make_unique<img::Paletted>(img::Rect(0, 0, 4, 2), pal);
    for (size_t i = 0; i < m->Pix.size(); i++) m->Pix[i] = static_cast<uint8_t>(i % 3 == 2 ? 5 : i % 2);
    cases.push_back({"paletted, index past the table", std::move(m), false, "4 x 2 image, 8-bit palette", "P", 18, 6});
  }

  std::vector<encoded> files;
  for (const tc& c : cases) {
    PNGEncodeOptions o;
    o.KnownOpaque = c.knownOpaque;
    o.TextChunks = {{"Software", "cardel"}};
    encoded e{c.name, encode(*c.m, o), pngtest::expectedStraightRGBA(*c.m), premultipliedTranslucent(*c.m)};
    if (c.knownOpaque) {
      for (size_t i = 3; i < e.want.size(); i += 4) e.want[i] = 255;
      auto* r = dynamic_cast<const img::RGBA*>(c.m.get());
      for (size_t i = 0; i < e.want.size(); i++) {
        if (i % 4 != 3) e.want[i] = r->Pix[i];  // alpha bytes dropped as they are
      }
      e.premultiplied = false;
    }
    auto chunks = pngtest::parseChunks(e.bytes);
    ASSERT_TRUE(chunks.has_value()) << c.name;
    std::vector<std::string> types;
    int plte = -1, trns = -1;
    for (const auto& ch : *chunks) {
      if (types.empty() || types.back() != ch.type) types.push_back(ch.type);
      if (ch.type == "PLTE") plte = static_cast<int>(ch.data.size());
      if (ch.type == "tRNS") trns = static_cast<int>(ch.data.size());
    }
    EXPECT_EQ(plte, c.plte) << c.name;
    EXPECT_EQ(trns, c.trns) << c.name;
    EXPECT_EQ(types[0], "IHDR") << c.name;
    EXPECT_EQ(types[1], "tEXt") << c.name << ": text right after IHDR";
    if (c.name == "3x3, three colours, one translucent") {
      const auto& t = (*chunks)[3];
      ASSERT_EQ(t.type, "tRNS");
      EXPECT_EQ(t.data[0], 128) << "the translucent entry comes first";
      EXPECT_EQ(std::vector<uint8_t>((*chunks)[2].data.begin(), (*chunks)[2].data.begin() + 3), (std::vector<uint8_t>{0, 255, 0}));
    }
    files.push_back(std::move(e));
  }
  const auto res = checkAll(files);
  if (res.empty()) GTEST_SKIP() << "pngcheck or python3 PIL missing";
  for (size_t i = 0; i < cases.size(); i++) {
    EXPECT_EQ(summaryLine(res[i].pngcheckText), cases[i].summary) << cases[i].name;
    EXPECT_EQ(res[i].mode, cases[i].mode) << cases[i].name;
  }
}

// Test images: smooth ramps with noise and repeated rows, so that every
// filter and the zero-row path get work.
enum class kind { grey, rgb, rgba, paletted, fewColours };

std::unique_ptr<img::Image> makeImage(kind k, int w, int h, uint32_t seed) {
  std::mt19937 rng(seed);
  auto noise = [&](int span) { return static_cast<int>(rng() % static_cast<uint32_t>(span)); };
  auto repeated = [&](int y) { return y > 0 && y % 5 == 3; };
  switch (k) {
    case kind::grey: {
      auto m = std::make_unique<img::Gray>(img::Rect(0, 0, w, h));
      for (int y = 0; y < h; y++) {
        uint8_t* row = &m->Pix[static_cast<size_t>(y) * static_cast<size_t>(m->Stride)];
        if (repeated(y)) {
          std::memcpy(row, row - m->Stride, static_cast<size_t>(w));
          continue;
        }
        for (int x = 0; x < w; x++) row[x] = static_cast<uint8_t>(x + y / 3 + noise(6));
      }
      return m;
    }
    case kind::rgb:
    case kind::fewColours: {
      auto m = std::make_unique<img::RGBA>(img::Rect(0, 0, w, h));
      const bool few = k == kind::fewColours;
      for (int y = 0; y < h; y++) {
        uint8_t* row = &m->Pix[static_cast<size_t>(y) * static_cast<size_t>(m->Stride)];
        if (repeated(y)) {
          std::memcpy(row, row - m->Stride, static_cast<size_t>(w) * 4);
          continue;
        }
        for (int x = 0; x < w; x++) {
          uint8_t* p = row + 4 * x;
          if (few) {
            // 40 colours, premultiplied, half of them translucent.
            const int c = (x / 7 + y / 11 + noise(2)) % 40;
            const uint8_t a = c % 2 == 0 ? 255 : static_cast<uint8_t>(60 + c * 4);
            p[0] = static_cast<uint8_t>(c * 6 * a / 255);
            p[1] = static_cast<uint8_t>((240 - c * 5) * a / 255);
            p[2] = static_cast<uint8_t>(c * 3 * a / 255);
            p[3] = a;
          } else {
            p[0] = static_cast<uint8_t>(x * 2 + noise(4));
            p[1] = static_cast<uint8_t>(y + noise(3));
            p[2] = static_cast<uint8_t>(x + y + noise(8));
            p[3] = 255;
          }
        }
      }
      return m;
    }
    case kind::rgba: {
      auto m = std::make_unique<img::NRGBA>(img::Rect(0, 0, w, h));
      for (int y = 0; y < h; y++) {
        uint8_t* row = &m->Pix[static_cast<size_t>(y) * static_cast<size_t>(m->Stride)];
        if (repeated(y)) {
          std::memcpy(row, row - m->Stride, static_cast<size_t>(w) * 4);
          continue;
        }
        for (int x = 0; x < w; x++) {
          uint8_t* p = row + 4 * x;
          p[0] = static_cast<uint8_t>(x * 3 + noise(3));
          p[1] = static_cast<uint8_t>(y * 2);
          p[2] = static_cast<uint8_t>(noise(256));
          p[3] = static_cast<uint8_t>(x % 9 == 0 ? 0 : x % 4 == 0 ? 255 : (x + y) & 0xff);
        }
      }
      return m;
    }
    case kind::paletted: {
      std::vector<img::Color> pal;
      for (int i = 0; i < 200; i++) {
        pal.push_back(img::Color::NRGBA(static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 7),
                                        static_cast<uint8_t>(i % 10 == 0 ? 100 : 255)));
      }
      auto m = std::make_unique<img::Paletted>(img::Rect(0, 0, w, h), pal);
      for (int y = 0; y < h; y++) {
        uint8_t* row = &m->Pix[static_cast<size_t>(y) * static_cast<size_t>(m->Stride)];
        if (repeated(y)) {
          std::memcpy(row, row - m->Stride, static_cast<size_t>(w));
          continue;
        }
        for (int x = 0; x < w; x++) row[x] = static_cast<uint8_t>((x / 3 + y + noise(3)) % 200);
      }
      return m;
    }
  }
  return nullptr;
}

TEST(PNGEncoder, RandomImagesAtEveryLevelAndStripeCount) {
  const kind kinds[] = {kind::grey, kind::rgb, kind::rgba, kind::paletted, kind::fewColours};
  const char* kindNames[] = {"grey", "rgb", "rgba", "paletted", "few colours"};
  const int heights[] = {1, 63, 64, 127, 128, 3000};
  const uint8_t zlibSecond[10] = {0, 0x01, 0x5E, 0x5E, 0x5E, 0x5E, 0x9C, 0xDA, 0xDA, 0xDA};
  std::vector<encoded> files;
  for (size_t ki = 0; ki < std::size(kinds); ki++) {
    for (int h : heights) {
      // The tall images are wide enough for several stripes.
      const bool oneByte = kinds[ki] == kind::grey || kinds[ki] == kind::paletted || kinds[ki] == kind::fewColours;
      const int w = h == 3000 ? (oneByte ? 180 : 60) : 37;
      auto m = makeImage(kinds[ki], w, h, static_cast<uint32_t>(ki * 100 + static_cast<size_t>(h)));
      const auto want = pngtest::expectedStraightRGBA(*m);
      const bool pm = premultipliedTranslucent(*m);
      for (int level = 1; level <= 9; level++) {
        std::vector<uint8_t> filtered1;
        for (int workers : {1, 8}) {
          PNGEncodeOptions o;
          o.CompressionLevel = level;
          o.Workers = workers;
          const std::string name = std::string(kindNames[ki]) + " h" + std::to_string(h) + " level " +
                                   std::to_string(level) + " workers " + std::to_string(workers);
          encoded e{name, encode(*m, o), want, pm};
          auto d = pngtest::decodeForTesting(e.bytes, false);
          ASSERT_TRUE(d.has_value()) << name;
          ASSERT_GE(d->zlib.size(), 2u);
          EXPECT_EQ(d->zlib[0], 0x78) << name;
          EXPECT_EQ(d->zlib[1], zlibSecond[level]) << name;
          for (size_t i = 0; i + 1 < d->idatSizes.size(); i++) EXPECT_EQ(d->idatSizes[i], 262144u) << name;
          EXPECT_GE(d->idatSizes.back(), 1u);
          EXPECT_LE(d->idatSizes.back(), 262144u);
          if (level <= 5) {
            for (int f : d->filters) EXPECT_NE(f, 4) << name << ": no Paeth at levels 1 to 5";
          }
          if (h == 3000 && workers == 8) {
            const int64_t rowBytes = static_cast<int64_t>(d->filtered.size()) / h - 1;
            EXPECT_GE(pngStripeCount(rowBytes, h, workers), 2) << name << ": meant to take several stripes";
          }
          if (workers == 1) {
            filtered1 = d->filtered;
          } else {
            EXPECT_TRUE(d->filtered == filtered1) << name << ": stripes filter as one stripe does";
          }
          files.push_back(std::move(e));
        }
      }
    }
  }
  if (checkAll(files).empty()) GTEST_SKIP() << "pngcheck or python3 PIL missing";
}

bool sameScan(const pngScanResult& a, const pngScanResult& b) {
  return a.colorType == b.colorType && a.bitDepth == b.bitDepth && a.bpp == b.bpp && a.palCount == b.palCount &&
         a.trnsCount == b.trnsCount && a.palRGB == b.palRGB && a.palAlpha == b.palAlpha && a.hashKeys == b.hashKeys &&
         a.hashVals == b.hashVals;
}

TEST(PNGEncoder, ScanInRangesEqualsOnePass) {
  // Colour counts around 256, translucency late or early, repeated rows on
  // range boundaries: every range split gives the record of one pass.
  struct tc {
    const char* name;
    int colours;
    int translucentRow;  // -1 for none
    bool grey;
  };
  const tc cases[] = {{"few colours", 40, -1, false},  {"few, translucent late", 40, 600, false},
                      {"256 colours", 256, -1, false}, {"257 colours", 257, -1, false},
                      {"many greys", 300, 500, true},  {"many colours, translucent", 2000, 100, false},
                      {"grey palette", 30, 10, true}};
  for (const tc& c : cases) {
    auto m = std::make_unique<img::RGBA>(img::Rect(0, 0, 50, 640));
    std::mt19937 rng(static_cast<uint32_t>(c.colours));
    for (int y = 0; y < 640; y++) {
      uint8_t* row = &m->Pix[static_cast<size_t>(y) * 200];
      if (y % 64 == 0 && y > 0) {  // a repeated row right at a range start
        std::memcpy(row, row - 200, 200);
        continue;
      }
      for (int x = 0; x < 50; x++) {
        const uint32_t k = rng() % static_cast<uint32_t>(c.colours);
        const uint8_t a = y >= c.translucentRow && c.translucentRow >= 0 && x == 3 ? 128 : 255;
        row[4 * x] = static_cast<uint8_t>(k * a / 255);
        row[4 * x + 1] = static_cast<uint8_t>((c.grey ? k : k / 256 * 50 + k % 7) * a / 255);
        row[4 * x + 2] = static_cast<uint8_t>((c.grey ? k : 3) * a / 255);
        row[4 * x + 3] = a;
      }
    }
    for (bool known : {false, true}) {
      const pngScanResult one = scanPNGImageInfo(m->Pix.data(), 50, 640, 200, true, known);
      for (int workers : {2, 3, 7, 10}) {
        const pngScanResult split = scanPNGImageInfoParallel(m->Pix.data(), 50, 640, 200, true, known, workers);
        EXPECT_TRUE(sameScan(one, split)) << c.name << " known " << known << " workers " << workers << ": type "
                                          << int(one.colorType) << " vs " << int(split.colorType);
      }
    }
  }
}

TEST(PNGEncoder, StripeCounts) {
  EXPECT_EQ(pngStripeCount(12000, 3000, 8), 8) << "4000 x 3000 RGB: 137 lowered to the workers";
  EXPECT_EQ(pngStripeCount(100000, 127, 8), 1) << "under 128 rows: one stripe";
  EXPECT_EQ(pngStripeCount(100000, 128, 8), 2);
  EXPECT_EQ(pngStripeCount(100, 3000, 8), 1) << "little data: one stripe";
  EXPECT_EQ(pngStripeCount(12000, 3000, 1), 1);
  EXPECT_EQ(pngStripeCount(12000, 3000, 0), 1);
  EXPECT_EQ(pngStripeCount(1000000, 200, 8), 3) << "at least 64 rows a stripe";
  EXPECT_GE(pngDefaultWorkers(), 1);
  EXPECT_LE(pngDefaultWorkers(), 8);
}

TEST(PNGEncoder, LevelsOutsideTheRangeAreNormalised) {
  auto m = makeImage(kind::rgb, 64, 40, 3);
  // The zlib header names the level; the filtered rows show the chooser.
  auto at = [&](int level) {
    PNGEncodeOptions o;
    o.CompressionLevel = level;
    auto d = pngtest::decodeForTesting(encode(*m, o), false);
    EXPECT_TRUE(d.has_value());
    return std::make_pair(std::vector<uint8_t>(d->zlib.begin(), d->zlib.begin() + 2), d->filtered);
  };
  EXPECT_EQ(at(0), at(5));
  EXPECT_EQ(at(-3), at(5));
  EXPECT_EQ(at(12), at(9));
  EXPECT_NE(at(5).first, at(9).first);
  EXPECT_NE(at(5).second, at(9).second);
}

TEST(PNGEncoder, InvalidArguments) {
  platform::VectorWriter w;
  const platform::Context bg;
  auto m = solidRGBA(4, 4, {1, 2, 3, 255});
  EXPECT_TRUE(platform::Is(EncodePNGContext(bg, nullptr, m.get(), {}), ErrInvalidArgument()));
  EXPECT_TRUE(platform::Is(EncodePNGContext(bg, &w, nullptr, {}), ErrInvalidArgument()));
  img::RGBA empty(img::Rect(3, 3, 3, 9));
  EXPECT_TRUE(platform::Is(EncodePNGContext(bg, &w, &empty, {}), ErrInvalidArgument()));

  // Wider than IHDR can hold: refused before anything is read.
  img::Gray wide;
  wide.Rect = {{-2000000000, 0}, {2000000000, 1}};
  wide.Stride = 1;
  wide.Pix.assign(1, 0);
  EXPECT_TRUE(platform::Is(EncodePNGContext(bg, &w, &wide, {}), ErrInvalidArgument()));

  // A stride below a row, and a buffer one byte short.
  auto s = solidRGBA(4, 4, {1, 2, 3, 255});
  s->Stride = 15;
  EXPECT_TRUE(platform::Is(EncodePNGContext(bg, &w, s.get(), {}), ErrInvalidArgument()));
  auto shortBuf = solidRGBA(4, 4, {1, 2, 3, 255});
  shortBuf->Pix.pop_back();
  EXPECT_TRUE(platform::Is(EncodePNGContext(bg, &w, shortBuf.get(), {}), ErrInvalidArgument()));
  img::Paletted pal(img::Rect(0, 0, 2, 2), {img::Color::Gray(1)});
  pal.Pix.resize(3);
  EXPECT_TRUE(platform::Is(EncodePNGContext(bg, &w, &pal, {}), ErrInvalidArgument()));
  EXPECT_TRUE(w.buf.empty()) << "nothing is written for a bad argument";

  // A last row without stride padding is enough.
  auto tight = std::make_unique<img::RGBA>(img::Rect(0, 0, 3, 2));
  tight->Stride = 16;
  tight->Pix.assign(16 + 12, 255);
  EXPECT_TRUE(EncodePNGContext(bg, &w, tight.get(), {}).ok());
}

// A sink that cancels a context on its first write (the file head, before
// any stripe starts), or fails at the failAt-th write.
class testSink final : public platform::Writer {
 public:
  platform::Error Write(std::span<const uint8_t> p) override {
    writes++;
    if (cancel) cancel({});
    if (writes >= failAt) return failure;
    buf.insert(buf.end(), p.begin(), p.end());
    return {};
  }
  platform::CancelFunc cancel;
  int writes = 0;
  int failAt = 1 << 30;
  platform::Error failure = platform::Error::New("sink failed");
  std::vector<uint8_t> buf;
};

TEST(PNGEncoder, CancellationReturnsTheContextErrorAndStatesGoBack) {
  auto m = makeImage(kind::rgb, 600, 1000, 9);  // several stripes with 8 workers
  for (int workers : {1, 8}) {
    PNGEncoder enc;
    auto [ctx, cancel] = platform::WithCancel(platform::Context());
    testSink sink;
    sink.cancel = cancel;
    PNGEncodeOptions o;
    o.Workers = workers;
    o.Encoder = &enc;
    const platform::Error e = EncodePNGContext(ctx, &sink, m.get(), o);
    EXPECT_TRUE(platform::Is(e, platform::Canceled())) << workers << ": " << e.Text();
    // Every state went back: a later stripe may reuse one released before
    // it started, so there are between one and one per stripe.
    const size_t kept = enc.slotsForTesting();
    EXPECT_GE(kept, 1u);
    EXPECT_LE(kept, static_cast<size_t>(workers == 1 ? 1 : pngStripeCount(1800, 1000, 8)));
  }
  // Already cancelled: the sink is never touched.
  auto [ctx, cancel] = platform::WithCancel(platform::Context());
  cancel({});
  testSink sink;
  EXPECT_TRUE(platform::Is(EncodePNGContext(ctx, &sink, m.get(), {}), platform::Canceled()));
  EXPECT_EQ(sink.writes, 0);
}

TEST(PNGEncoder, SinkErrorsPassThrough) {
  auto m = makeImage(kind::rgb, 300, 1500, 4);
  for (int workers : {1, 4}) {
    for (int failAt : {1, 2, 3, 4, 5}) {
      PNGEncoder enc;
      testSink sink;
      sink.failAt = failAt;
      PNGEncodeOptions o;
      o.Workers = workers;
      o.Encoder = &enc;
      EXPECT_TRUE(platform::Is(EncodePNGContext(platform::Context(), &sink, m.get(), o), sink.failure))
          << workers << " " << failAt;
      EXPECT_EQ(sink.writes, failAt) << "nothing is written after the failure";
    }
  }
}

TEST(PNGEncoder, EightEncodesShareOneEncoder) {
  // Run under TSan: the shared PNGEncoder and the module pools.
  PNGEncoder enc;
  std::vector<std::unique_ptr<img::Image>> images;
  std::vector<std::vector<uint8_t>> alone;
  for (int i = 0; i < 8; i++) {
    images.push_back(makeImage(i % 2 == 0 ? kind::rgb : kind::rgba, 256 + 8 * i, 1200, static_cast<uint32_t>(i)));
    PNGEncodeOptions o;
    o.CompressionLevel = 1 + i;
    o.Workers = 4;
    alone.push_back(encode(*images.back(), o));
  }
  std::vector<std::vector<uint8_t>> shared(8);
  std::vector<platform::Error> errs(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; i++) {
    threads.emplace_back([&, i] {
      PNGEncodeOptions o;
      o.CompressionLevel = 1 + i;
      o.Workers = 4;
      o.Encoder = &enc;
      platform::VectorWriter w;
      errs[static_cast<size_t>(i)] = EncodePNGContext(platform::Context(), &w, images[static_cast<size_t>(i)].get(), o);
      shared[static_cast<size_t>(i)] = std::move(w.buf);
    });
  }
  for (auto& t : threads) t.join();
  // Compressed bytes may differ with the writers' history (a reused writer
  // may disown its tables at another point); the rows may not.
  for (int i = 0; i < 8; i++) {
    EXPECT_TRUE(errs[static_cast<size_t>(i)].ok()) << errs[static_cast<size_t>(i)].Text();
    auto a = pngtest::decodeForTesting(shared[static_cast<size_t>(i)]);
    auto b = pngtest::decodeForTesting(alone[static_cast<size_t>(i)]);
    ASSERT_TRUE(a.has_value() && b.has_value()) << "encode " << i;
    EXPECT_EQ(a->filtered, b->filtered) << "encode " << i;
    EXPECT_EQ(a->rgba, pngtest::expectedStraightRGBA(*images[static_cast<size_t>(i)])) << "encode " << i;
  }
  EXPECT_LE(enc.slotsForTesting(), 8u);
}

TEST(PNGEncoder, FallbackKindsThroughLibpng) {
  std::vector<encoded> files;
  std::vector<uint16_t> gray16;
  PNGEncodeOptions o;
  o.TextChunks = {{"Title", "fallback"}, {std::string(80, 'x'), "dropped"}};
  {
    img::CMYK m(img::Rect(2, 3, 9, 7));
    for (size_t i = 0; i < m.Pix.size(); i++) m.Pix[i] = static_cast<uint8_t>(i * 13);
    files.push_back({"cmyk", encode(m, o), pngtest::expectedStraightRGBA(m), false});
  }
  {
    img::Alpha m(img::Rect(0, 0, 5, 5));
    for (size_t i = 0; i < m.Pix.size(); i++) m.Pix[i] = static_cast<uint8_t>(i * 10);
    files.push_back({"alpha", encode(m, o), pngtest::expectedStraightRGBA(m), false});
  }
  {
    img::Gray16 m(img::Rect(0, 0, 4, 4));
    for (size_t i = 0; i < m.Pix.size(); i++) m.Pix[i] = static_cast<uint8_t>(i * 29);
    encoded e{"gray16", encode(m, o), {}, false};
    auto d = pngtest::parseChunks(e.bytes);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ((*d)[0].data[8], 16) << "16-bit grey stays 16-bit";
    EXPECT_EQ((*d)[0].data[9], 0);
    EXPECT_EQ((*d)[1].type, "tEXt");
    EXPECT_EQ((*d)[2].type, "IDAT") << "a keyword of 80 bytes is dropped";
    files.push_back(std::move(e));  // pixels compared as 16-bit samples below
    for (size_t i = 0; i < 16; i++) gray16.push_back(static_cast<uint16_t>(m.Pix[2 * i] << 8 | m.Pix[2 * i + 1]));
  }
  for (const auto& f : files) {
    auto c = pngtest::parseChunks(f.bytes);
    ASSERT_TRUE(c.has_value()) << f.name;
    EXPECT_EQ((*c)[1].type, "tEXt") << f.name;
  }
  const auto res = checkAll(files);
  if (res.empty()) GTEST_SKIP() << "pngcheck or python3 PIL missing";
  EXPECT_EQ(res[2].gray16, gray16);
}

}  // namespace
}  // namespace cardel
