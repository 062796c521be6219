#include "varnel/editor/image_reencode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "internal/platform/format.h"
#include "varnel/editor/editor.h"
#include "varnel/editor/editor_internal.h"
#include "varnel/editor/image_checks.h"
#include "varnel/editor/test_images.h"

namespace varnel {
namespace {

namespace ti = testimages;

// A PNG from raw scanlines (each with its filter byte) and optional chunks
// placed before IDAT.
std::string pngFromRows(uint32_t width, uint32_t height, uint8_t depth, uint8_t colorType, const std::string& rows,
                        const std::string& before = "", const std::string& after = "") {
  std::string ihdr;
  ti::put32be(ihdr, width);
  ti::put32be(ihdr, height);
  ihdr.push_back(static_cast<char>(depth));
  ihdr.push_back(static_cast<char>(colorType));
  ihdr.append(3, '\0');
  return std::string("\x89PNG\r\n\x1a\n", 8) + ti::pngChunk("IHDR", ihdr) + before +
         ti::pngChunk("IDAT", ti::zlibStored(rows)) + ti::pngChunk("IEND", "") + after;
}

// Rows of 8-bit grey pixels with filter type 0; `pixel(x, y)` gives each.
template <class F>
std::string grayRows(uint32_t w, uint32_t h, F pixel) {
  std::string rows;
  for (uint32_t y = 0; y < h; ++y) {
    rows.push_back(0);
    for (uint32_t x = 0; x < w; ++x) rows.push_back(static_cast<char>(pixel(x, y)));
  }
  return rows;
}

std::string checkerPNG(uint32_t w, uint32_t h) {
  return pngFromRows(w, h, 8, 0, grayRows(w, h, [](uint32_t x, uint32_t y) { return (x + y) % 2 ? 255 : 0; }));
}

// A stand-in JBIG2 encoder with the contract of the real one: it refuses
// any pixel that is neither black nor white and any output above the limit.
// Its output is a structurally valid JBIG2 file padded to `size` bytes.
struct fakeJBIG2 {
  size_t size = 40;
  int calls = 0;
  imageCodecSet codecs() {
    imageCodecSet c;
    c.encodeJBIG2 = [this](const platform::Context&, const decodedImage& img,
                           uint64_t maxBytes) -> platform::Result<std::string> {
      ++calls;
      for (int64_t y = 0; y < img.height; ++y) {
        for (int64_t x = 0; x < img.width; ++x) {
          const auto c = img.rgba64At(x, y);
          const bool black = c[0] == 0 && c[1] == 0 && c[2] == 0 && c[3] == 65535;
          const bool white = c[0] == 65535 && c[1] == 65535 && c[2] == 65535 && c[3] == 65535;
          if (!black && !white) return platform::Errorf("jbig2: pixel (%d, %d) is not black or white", x, y);
        }
      }
      std::string out = ti::jbig2(static_cast<uint32_t>(img.width), static_cast<uint32_t>(img.height));
      if (out.size() < size) out.append(size - out.size(), '\0');
      if (out.size() > maxBytes) return platform::Error::New("jbig2: output limit reached");
      return out;
    };
    return c;
  }
};

// Restores the process-wide codec set when a test ends.
struct codecScope {
  std::shared_ptr<const imageCodecSet> saved = installedImageCodecs();
  explicit codecScope(imageCodecSet c) { installImageCodecs(std::move(c)); }
  ~codecScope() { installImageCodecs(*saved); }
};

TEST(PNGBinarySourceTest, OnlyPlainChunkLists) {
  const std::string rows = grayRows(4, 2, [](uint32_t, uint32_t) { return 0; });
  struct Case {
    const char* name;
    std::string png;
    bool want;
  };
  const Case cases[] = {
      {"plain", pngFromRows(4, 2, 8, 0, rows), true},
      {"transparency", pngFromRows(4, 2, 8, 0, rows, ti::pngChunk("tRNS", std::string(2, '\0'))), true},
      {"gamma", pngFromRows(4, 2, 8, 0, rows, ti::pngChunk("gAMA", std::string(4, '\1'))), false},
      {"colour profile", pngFromRows(4, 2, 8, 0, rows, ti::pngChunk("iCCP", "p\0\0x")), false},
      {"bytes after IEND", pngFromRows(4, 2, 8, 0, rows, "", "x"), false},
      {"no IEND", pngFromRows(4, 2, 8, 0, rows).substr(0, pngFromRows(4, 2, 8, 0, rows).size() - 12), false},
      {"short", std::string("\x89PNG\r\n\x1a\n", 8), false},
  };
  for (const Case& c : cases) EXPECT_EQ(pngBinarySource(platform::Context(), c.png), c.want) << c.name;
}

TEST(PNGBinaryProbeTest, FilterTypes) {
  // bytes per pixel 1; previous row 10 20 30.
  const std::vector<uint8_t> prev = {10, 20, 30};
  struct Case {
    uint8_t type;
    std::vector<uint8_t> in, want;
  };
  const Case cases[] = {
      {0, {1, 2, 3}, {1, 2, 3}},
      {1, {1, 2, 255}, {1, 3, 2}},       // Sub: + left, wrapping
      {2, {1, 2, 3}, {11, 22, 33}},      // Up
      {3, {1, 2, 3}, {6, 15, 25}},       // Average: (left + up) / 2
      {4, {1, 2, 3}, {11, 22, 33}},      // Paeth: first byte takes up, then up is nearest
      {4, {0, 0, 0}, {10, 20, 30}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> row = c.in;
    ASSERT_TRUE(pngBinaryProbeFilter(row, prev, 1, c.type)) << int(c.type);
    EXPECT_EQ(row, c.want) << "filter " << int(c.type);
  }
  // Paeth takes the upper-left byte when it is nearest to left + up - upper-left.
  std::vector<uint8_t> row = {251, 0};
  ASSERT_TRUE(pngBinaryProbeFilter(row, std::vector<uint8_t>{15, 20}, 1, 4));
  EXPECT_EQ(row, (std::vector<uint8_t>{10, 15}));
  std::vector<uint8_t> untouched = {1, 2};
  EXPECT_FALSE(pngBinaryProbeFilter(untouched, prev, 1, 5));
  EXPECT_EQ(untouched, (std::vector<uint8_t>{1, 2}));
}

TEST(PNGBinaryProbeTest, FirstRowsDecide) {
  auto rows16 = [](uint8_t hi, uint8_t lo) {
    std::string r("\0", 1);
    r += std::string("\xFF\xFF", 2);
    r.push_back(static_cast<char>(hi));
    r.push_back(static_cast<char>(lo));
    return r;
  };
  // RGBA white with one alpha of 254.
  std::string rgba("\0", 1);
  rgba += std::string("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFE", 8);
  // 66 rows: black and white up to row 64, a grey pixel in row 65.
  const std::string late = grayRows(3, 66, [](uint32_t x, uint32_t y) { return y == 65 && x == 1 ? 128 : 255; });
  // Sub-filtered row whose raw bytes look grey but unfilter to 0 255 0.
  const std::string sub = std::string("\x01\x00\xFF\x01", 4);
  struct Case {
    const char* name;
    std::string png;
    bool want;
  };
  const Case cases[] = {
      {"black and white", checkerPNG(5, 4), false},
      {"grey pixel", pngFromRows(2, 1, 8, 0, grayRows(2, 1, [](uint32_t x, uint32_t) { return x ? 128 : 0; })), true},
      {"16-bit 0 and 65535", pngFromRows(2, 1, 16, 0, rows16(0, 0)), false},
      {"16-bit sample 256", pngFromRows(2, 1, 16, 0, rows16(1, 0)), true},
      {"alpha 254", pngFromRows(2, 1, 8, 6, rgba), true},
      {"grey only after row 64", pngFromRows(3, 66, 8, 0, late), false},
      {"sub filter unfiltered first", pngFromRows(3, 1, 8, 0, sub), false},
      {"paletted is not probed", ti::png(4, 4, 3), false},
      {"unknown filter cannot decide", pngFromRows(2, 1, 8, 0, std::string("\x05\x80\x80", 3)), false},
      {"truncated stream", pngFromRows(2, 4, 8, 0, std::string("\0\0\0", 3)), false},
  };
  for (const Case& c : cases) EXPECT_EQ(pngNonBinaryImage(platform::Context(), c.png), c.want) << c.name;
}

TEST(PNGBinaryProbeTest, StreamAcrossChunksAndBudget) {
  // Two IDAT chunks are one stream; a non-IDAT chunk ends it.
  const std::string chunks = ti::pngChunk("IDAT", "ab") + ti::pngChunk("IDAT", "") + ti::pngChunk("IDAT", "cd") +
                             ti::pngChunk("tEXt", "zz") + ti::pngChunk("IDAT", "ef");
  pngBinaryProbe all(platform::Context(), chunks, 1 << 20);
  std::string got;
  uint8_t buf[3];
  for (;;) {
    auto n = all.Read(buf);
    if (!n.ok()) {
      EXPECT_TRUE(platform::Is(n.error(), platform::Eof()));
      break;
    }
    got.append(reinterpret_cast<char*>(buf), *n);
  }
  EXPECT_EQ(got, "abcd");
  // The budget pays 12 bytes a chunk header and every payload byte.
  pngBinaryProbe tight(platform::Context(), chunks, 13);
  auto n = tight.Read(buf);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 1u);
  EXPECT_FALSE(tight.Read(buf).ok());
  // A chunk whose length runs past the data.
  std::string cut = ti::pngChunk("IDAT", "abcdef");
  cut.resize(cut.size() - 6);
  pngBinaryProbe broken(platform::Context(), cut, 1 << 20);
  auto r = broken.Read(buf);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(platform::Is(r.error(), platform::UnexpectedEof()));
}

TEST(ImageSampleTest, Layouts) {
  auto image = [](pixelLayout l, std::vector<uint8_t> pix, int64_t w) {
    decodedImage img;
    img.layout = l;
    img.width = w;
    img.height = 1;
    img.stride = static_cast<int64_t>(pix.size());
    img.pix = std::move(pix);
    return img;
  };
  struct Case {
    const char* name;
    decodedImage img;
    bool want;
  };
  const Case cases[] = {
      {"empty", decodedImage{}, false},
      {"ycbcr", image(pixelLayout::ycbcr8, {0}, 1), true},
      {"grey black and white", image(pixelLayout::gray8, {0, 255}, 2), false},
      {"grey 1", image(pixelLayout::gray8, {0, 1}, 2), true},
      {"rgba white", image(pixelLayout::rgba8, {255, 255, 255, 255}, 1), false},
      {"rgba alpha", image(pixelLayout::rgba8Premultiplied, {0, 0, 0, 254}, 1), true},
      {"rgba coloured", image(pixelLayout::rgba8, {255, 0, 255, 255}, 1), true},
      {"rgba16 black", image(pixelLayout::rgba16, {0, 0, 0, 0, 0, 0, 255, 255}, 1), false},
      {"rgba16 near white", image(pixelLayout::rgba16, {255, 254, 255, 255, 255, 255, 255, 255}, 1), true},
      {"gray16 never", image(pixelLayout::gray16, {1, 0}, 1), false},
      {"paletted never", image(pixelLayout::paletted8, {7}, 1), false},
  };
  for (const Case& c : cases) EXPECT_EQ(imageDefinitelyNonBinary(c.img), c.want) << c.name;
}

TEST(PNGCodecTest, RoundTripAndDensity) {
  // libpng decoding keeps grey and paletted layouts and widens the rest.
  auto gray = decodePNG(platform::Context(), checkerPNG(3, 2));
  ASSERT_TRUE(gray.ok()) << gray.error().Text();
  EXPECT_EQ(gray->layout, pixelLayout::gray8);
  EXPECT_EQ(gray->pix, (std::vector<uint8_t>{0, 255, 0, 255, 0, 255}));
  auto pal = decodePNG(platform::Context(), ti::png(4, 2, 3));
  ASSERT_TRUE(pal.ok());
  EXPECT_EQ(pal->layout, pixelLayout::paletted8);
  EXPECT_EQ(pal->rgba64At(1, 0), (std::array<uint16_t, 4>{65535, 65535, 65535, 65535}));
  auto rgb = decodePNG(platform::Context(), ti::png(2, 2, 2));
  ASSERT_TRUE(rgb.ok());
  EXPECT_EQ(rgb->layout, pixelLayout::rgba8);
  EXPECT_EQ(rgb->pix[3], 255);
  EXPECT_FALSE(decodePNG(platform::Context(), ti::png(4, 4).substr(0, 50)).ok());

  // The encoder picks grey 8-bit for a grey picture and writes only chunks
  // the black-and-white filter admits.
  auto png = encodePNG(platform::Context(), *gray);
  ASSERT_TRUE(png.ok());
  EXPECT_FALSE(validatePNGStructure(platform::Context(), *png));
  EXPECT_TRUE(pngBinarySource(platform::Context(), *png));
  EXPECT_EQ((*png)[24], 8);  // bit depth
  EXPECT_EQ((*png)[25], 0);  // colour type
  auto back = decodePNG(platform::Context(), *png);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->pix, gray->pix);
  decodedImage wide;
  wide.layout = pixelLayout::rgba16;
  wide.width = 1;
  wide.height = 1;
  wide.stride = 8;
  wide.pix = {0x12, 0x34, 0, 0, 0, 0, 0x80, 0x00};
  auto widePNG = encodePNG(platform::Context(), wide);
  ASSERT_TRUE(widePNG.ok());
  EXPECT_EQ((*widePNG)[24], 16);
  EXPECT_EQ((*widePNG)[25], 6);
  auto wideBack = decodePNG(platform::Context(), *widePNG);
  ASSERT_TRUE(wideBack.ok());
  EXPECT_EQ(wideBack->pix, wide.pix);

  // pHYs right after IHDR, rounded to whole pixels per metre.
  auto dense = withPNGDensity(*png, 1, 300 / 0.0254, 150 / 0.0254);
  ASSERT_TRUE(dense);
  EXPECT_EQ(dense->substr(37, 4), "pHYs");
  std::string want;
  ti::put32be(want, 11811);
  ti::put32be(want, 5906);
  want.push_back(1);
  EXPECT_EQ(dense->substr(41, 9), want);
  EXPECT_FALSE(validatePNGStructure(platform::Context(), *dense));
  EXPECT_FALSE(pngBinarySource(platform::Context(), *dense));
  EXPECT_FALSE(withPNGDensity(*png, 1, 0.5, 100));
  EXPECT_FALSE(withPNGDensity(*png, 1, 100, 2147483648.0));
  EXPECT_FALSE(withPNGDensity(png->substr(0, 32), 1, 100, 100));
}

TEST(BinaryImageTest, DecisionLayers) {
  const std::string bw = checkerPNG(64, 64);
  {
    // No encoder installed: the PNG is kept.
    codecScope scope{imageCodecSet{}};
    auto [jb, err] = editorBinaryImage(platform::Context(), bw, nullptr);
    EXPECT_FALSE(jb);
    EXPECT_FALSE(err);
  }
  fakeJBIG2 enc;
  codecScope scope{enc.codecs()};
  auto [jb, err] = editorBinaryImage(platform::Context(), bw, nullptr);
  ASSERT_TRUE(jb);
  EXPECT_FALSE(err);
  EXPECT_FALSE(validateJBIG2Structure(platform::Context(), *jb));

  // Grey after the probed rows: the probe and the sample pass, the encoder
  // refuses, the PNG is kept.
  const std::string late =
      pngFromRows(3, 66, 8, 0, grayRows(3, 66, [](uint32_t x, uint32_t y) { return y == 65 && x == 1 ? 128 : 0; }));
  enc.calls = 0;
  EXPECT_FALSE(editorBinaryImage(platform::Context(), late, nullptr).first);
  EXPECT_EQ(enc.calls, 1);
  // Refused before the encoder: a gamma chunk, a grey pixel in the probe.
  enc.calls = 0;
  const std::string gamma = pngFromRows(2, 1, 8, 0, std::string("\0\0\xFF", 3), ti::pngChunk("gAMA", "abcd"));
  EXPECT_FALSE(editorBinaryImage(platform::Context(), gamma, nullptr).first);
  EXPECT_FALSE(editorBinaryImage(platform::Context(), pngFromRows(2, 1, 8, 0, std::string("\0\0\x80", 3)), nullptr).first);
  EXPECT_EQ(enc.calls, 0);
  // A paletted black-and-white PNG is not probed but decoded and encoded.
  EXPECT_TRUE(editorBinaryImage(platform::Context(), ti::png(64, 64, 3), nullptr).first);
  // A JBIG2 file exactly as large as the PNG is not used.
  enc.size = bw.size();
  EXPECT_FALSE(editorBinaryImage(platform::Context(), bw, nullptr).first);
  enc.size = bw.size() - 1;
  EXPECT_TRUE(editorBinaryImage(platform::Context(), bw, nullptr).first);

  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  cancel({});
  auto [none, cancelErr] = editorBinaryImage(ctx, bw, nullptr);
  EXPECT_FALSE(none);
  EXPECT_TRUE(platform::Is(cancelErr, platform::Canceled()));
}

TEST(BinaryImageTest, EditorStoresSmallerJBIG2) {
  fakeJBIG2 enc;
  codecScope scope{enc.codecs()};
  auto e = NewEditor();
  auto id = e->AddImageContext(platform::Context(), checkerPNG(64, 64));
  ASSERT_TRUE(id.ok()) << id.error().Text();
  ASSERT_EQ(editorInternal::state(*e).resources.size(), 1u);
  EXPECT_EQ(editorInternal::state(*e).resources[0].name, "Doc_0/Res/Images/Image_1.jb2");
  EXPECT_EQ(editorInternal::state(*e).resources[0].image->Format, "JBIG2");
  EXPECT_EQ(editorInternal::state(*e).images.at(*id), (imageSize{64, 64}));
  // A coloured PNG stays PNG.
  auto colour = e->AddImageContext(platform::Context(), ti::png(8, 8));
  ASSERT_TRUE(colour.ok());
  EXPECT_EQ(editorInternal::state(*e).resources[1].image->Format, "PNG");
}

decodedImage grayImage(int64_t w, int64_t h, uint8_t value) {
  decodedImage img;
  img.layout = pixelLayout::gray8;
  img.width = w;
  img.height = h;
  img.stride = w;
  img.pix.assign(static_cast<size_t>(w * h), value);
  return img;
}

TEST(JPEGXRTest, PNGWithDensityOrJBIG2) {
  const std::string jxr("\x49\x49\xBC\x01rest", 8);
  double resolution = 300;
  decodedImage pixels = grayImage(16, 16, 128);
  fakeJBIG2 enc;
  imageCodecSet c = enc.codecs();
  c.decodeJXR = [&](const platform::Context&, std::string_view, jxrImageInfo* info) -> platform::Result<decodedImage> {
    info->resolutionX = info->resolutionY = resolution;
    return pixels;
  };
  c.decodeJXRInfo = [&](const platform::Context&, std::string_view, jxrImageInfo* info) {
    info->resolutionX = info->resolutionY = resolution;
    return platform::Error();
  };
  codecScope scope{c};
  std::string ppm;
  ti::put32be(ppm, 11811);
  for (const decodedImage* passed : std::array<const decodedImage*, 2>{nullptr, &pixels}) {
    auto r = encodeJXRForOFD(platform::Context(), jxr, passed);
    ASSERT_TRUE(r.ok()) << r.error().Text();
    EXPECT_EQ(r->format, "png");
    EXPECT_EQ(r->width, 16);
    EXPECT_EQ(r->data.substr(37, 8), "pHYs" + ppm);
  }
  for (double bad : {0.0, std::numeric_limits<double>::quiet_NaN()}) {
    resolution = bad;
    auto r = encodeJXRForOFD(platform::Context(), jxr, nullptr);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->data.find("pHYs"), std::string::npos);
  }
  // Black and white becomes JBIG2 when smaller.
  pixels = grayImage(256, 256, 255);
  auto jb = encodeJXRForOFD(platform::Context(), jxr, nullptr);
  ASSERT_TRUE(jb.ok());
  EXPECT_EQ(jb->format, "jbig2");
  // Through the editor the data is recognised by its leading bytes.
  auto e = NewEditor();
  auto id = e->AddImageContext(platform::Context(), jxr);
  ASSERT_TRUE(id.ok()) << id.error().Text();
  EXPECT_EQ(editorInternal::state(*e).resources[0].image->Format, "JBIG2");
  pixels = grayImage(0, 3, 0);
  EXPECT_EQ(encodeJXRForOFD(platform::Context(), jxr, nullptr).error().Text(), "invalid JPEG XR dimensions");
}

TEST(JPEGXLTest, AnimationDensityAndMissingDecoder) {
  const std::string jxl("\xFF\x0A", 2);
  {
    codecScope none{imageCodecSet{}};
    auto e = NewEditor();
    auto r = e->AddImageContext(platform::Context(), jxl);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), "JPEG XL images cannot be stored: the JPEG XL decoder is not available");
    EXPECT_TRUE(editorInternal::state(*e).resources.empty());
  }
  jxlImageInfo info;
  decodedImage pixels = grayImage(4, 4, 100);
  imageCodecSet c;
  c.decodeJXL = [&](const platform::Context&, std::string_view, jxlImageInfo* out) -> platform::Result<decodedImage> {
    *out = info;
    return pixels;
  };
  c.decodeJXLInfo = [&](const platform::Context&, std::string_view, jxlImageInfo* out) {
    *out = info;
    return platform::Error();
  };
  codecScope scope{c};
  info.animated = true;
  for (const decodedImage* passed : std::array<const decodedImage*, 2>{nullptr, &pixels}) {
    auto r = encodeJXLForOFD(platform::Context(), jxl, passed);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), "animated JPEG XL images are not supported in OFD resources");
  }
  info.animated = false;
  auto plain = encodeJXLForOFD(platform::Context(), jxl, nullptr);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->data.find("pHYs"), std::string::npos);  // no Exif density: none written
  info.exifDensity = std::pair{72.0, 144.0};
  auto dense = encodeJXLForOFD(platform::Context(), jxl, nullptr);
  ASSERT_TRUE(dense.ok());
  std::string want("pHYs", 4);
  ti::put32be(want, 2835);
  ti::put32be(want, 5669);
  EXPECT_EQ(dense->data.substr(37, 12), want);
  pixels = grayImage(2, 0, 0);
  EXPECT_EQ(encodeJXLForOFD(platform::Context(), jxl, nullptr).error().Text(), "invalid JPEG XL dimensions");
}

}  // namespace
}  // namespace varnel
