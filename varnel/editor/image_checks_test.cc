#include "varnel/editor/image_checks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "internal/platform/zip/zip.h"
#include "varnel/editor/test_images.h"

namespace varnel {
namespace {

namespace ti = testimages;

std::string replaceAt(std::string s, size_t at, std::string_view with) {
  s.replace(at, with.size(), with);
  return s;
}

TEST(ImageConfigTest, RecognisedByContent) {
  struct Case {
    const char* name;
    std::string data;
    std::string format;
    int64_t w, h;
  };
  const Case cases[] = {
      {"png", ti::png(17, 9), "png", 17, 9},
      {"jpeg", ti::jpeg(640, 480), "jpeg", 640, 480},
      {"progressive jpeg", ti::jpeg(3, 5, 0xC2), "jpeg", 3, 5},
      {"bmp bottom-up", ti::bmp(7, 3), "bmp", 7, 3},
      {"bmp top-down", ti::bmp(7, -3), "bmp", 7, 3},
      {"gif", ti::gif(12, 34), "gif", 12, 34},
      {"tiff", ti::tiff(5, 6), "tiff", 5, 6},
      {"tiff with reduced image and mask", ti::tiff(5, 6, {0, 1, 4}), "tiff", 5, 6},
      {"jbig2 sequential", ti::jbig2(100, 64), "jbig2", 100, 64},
      {"jbig2 random access", ti::jbig2(33, 44, false), "jbig2", 33, 44},
  };
  for (const Case& c : cases) {
    auto cfg = decodeConfigData(platform::Context(), c.data);
    ASSERT_TRUE(cfg.ok()) << c.name << ": " << cfg.error().Text();
    EXPECT_EQ(cfg->format, c.format) << c.name;
    EXPECT_EQ(cfg->width, c.w) << c.name;
    EXPECT_EQ(cfg->height, c.h) << c.name;
  }
}

TEST(ImageConfigTest, Refusals) {
  struct Case {
    const char* name;
    std::string data;
    std::string err;
  };
  const Case cases[] = {
      {"empty", "", "image: unknown format"},
      {"text", "hello", "image: unknown format"},
      {"multi-page tiff", ti::tiff(2, 2, {0, 2}), "multiple TIFF pages are not supported in OFD resources"},
      {"two tiff masks", ti::tiff(2, 2, {0, 4, 4}), "multiple TIFF transparency masks"},
      {"tiff without main image", ti::tiff(2, 2, {1}), "missing TIFF main image"},
      {"cyclic tiff", replaceAt(ti::tiff(1, 1), 8 + 2 + 12 * 7, std::string("\x08\x00\x00\x00", 4)),
       "cyclic TIFF directory chain"},
      {"tiff directory outside", replaceAt(ti::tiff(1, 1), 4, std::string("\xff\x00\x00\x00", 4)),
       "invalid TIFF directory offset"},
      {"bmp too short", "BM", "not bmp"},
      {"bmp header", ti::bmp(2, 2).substr(0, 40), "not bmp"},
      {"jpeg without frame", std::string("\xFF\xD8\xFF\xD9", 4), "invalid JPEG format: missing SOF marker"},
      {"png short", std::string("\x89PNG\r\n\x1a\n", 8), "unexpected EOF"},
  };
  for (const Case& c : cases) {
    auto cfg = decodeConfigData(platform::Context(), c.data);
    ASSERT_FALSE(cfg.ok()) << c.name;
    EXPECT_EQ(cfg.error().Text(), c.err) << c.name;
  }
  EXPECT_TRUE(isJPEGXR(std::string("WMPHOTO\0", 8)));
  EXPECT_FALSE(isJPEGXR("WMPHOTO"));
  EXPECT_TRUE(isJPEGXL(std::string("\x00\x00\x00\x0cJXL \r\n\x87\n", 12)));
}

TEST(ImageStructureTest, JPEG) {
  const std::string good = ti::jpeg(4, 4);
  std::string noEOI = good.substr(0, good.size() - 2);
  std::string fill = good;
  fill.insert(2, "\xFF\xFF");  // fill bytes before the APP0 marker
  std::string noScan = good.substr(0, good.find("\xFF\xDA")) + "\xFF\xD9";
  std::string noFrame = good;
  noFrame.erase(good.find("\xFF\xC0"), 13);
  struct Case {
    const char* name;
    std::string data;
    std::string err;
  };
  const Case cases[] = {
      {"baseline", good, ""},
      {"progressive", ti::jpeg(4, 4, 0xC2), ""},
      {"fill bytes", fill, ""},
      {"no end of image", noEOI, "truncated JPEG scan"},
      {"no scan", noScan, "incomplete JPEG image"},
      {"no frame", noFrame, "incomplete JPEG image"},
      {"12-bit", ti::jpeg(4, 4, 0xC0, 12), "unsupported JPEG precision"},
      {"arithmetic", ti::jpeg(4, 4, 0xC9), "unsupported JPEG SOF marker 0xc9"},
      {"lossless", ti::jpeg(4, 4, 0xC3), "unsupported JPEG SOF marker 0xc3"},
      {"header", "\xFF\xD8", "invalid JPEG header"},
      {"not jpeg", "abcdef", "invalid JPEG header"},
      {"second SOI", std::string("\xFF\xD8\xFF\xD8\x00\x00", 6), "unexpected JPEG SOI marker"},
      {"bad marker", std::string("\xFF\xD8\x12\x34", 4), "invalid JPEG marker"},
      {"segment past end", std::string("\xFF\xD8\xFF\xE0\x00\x20\x00", 7), "truncated JPEG segment"},
      {"short length", std::string("\xFF\xD8\xFF\xE0\x00\x01\x00", 7), "truncated JPEG segment"},
      {"fill to end", std::string("\xFF\xD8\xFF\xFF\xFF", 5), "truncated JPEG image"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(validateImageStructure(platform::Context(), c.data, "jpeg").Text(), c.err) << c.name;
  }
}

TEST(ImageStructureTest, PNG) {
  const std::string good = ti::png(4, 3);
  // The first IDAT holds one byte of the zlib header, the second the rest.
  std::string split = good.substr(0, 33);
  const std::string stream = ti::zlibStored(std::string(4 * 10, '\0'));
  std::string ihdr;
  ti::put32be(ihdr, 4);
  ti::put32be(ihdr, 3);
  ihdr += std::string("\x08\x00\x00\x00\x00", 5);
  split = std::string("\x89PNG\r\n\x1a\n", 8) + ti::pngChunk("IHDR", ihdr) + ti::pngChunk("IDAT", stream.substr(0, 1)) +
          ti::pngChunk("IDAT", stream.substr(1)) + ti::pngChunk("IEND", "");
  std::string badCRC = good;
  badCRC[30] ^= 0x55;
  std::string paletteless = ti::png(4, 3, 3);
  const size_t plte = paletteless.find("PLTE") - 4;
  paletteless.erase(plte, 12 + 6);
  std::string badZlib = good;
  badZlib[good.find("IDAT") + 4] = 0x79;  // method 9
  struct Case {
    const char* name;
    std::string data;
    std::string err;
  };
  const Case cases[] = {
      {"rgb", good, ""},
      {"paletted", ti::png(4, 3, 3), ""},
      {"zlib header across two IDATs", split, ""},
      {"bad CRC passes", badCRC, ""},
      {"paletted without PLTE", paletteless, "incomplete PNG image"},
      {"bad zlib header", badZlib, "invalid PNG zlib header"},
      {"header", good.substr(0, 32), "invalid PNG header"},
      {"truncated chunk", good.substr(0, 40), "truncated PNG chunk"},
      {"no IEND", good.substr(0, good.size() - 12), "truncated PNG image"},
      {"chunk size", replaceAt(good, 8, std::string("\x7f\xff\xff\xff", 4)), "truncated PNG chunk"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(validateImageStructure(platform::Context(), c.data, "png").Text(), c.err) << c.name;
  }
  std::string shortIHDR = std::string("\x89PNG\r\n\x1a\n", 8) + ti::pngChunk("IHDR", std::string(12, '\0')) +
                          ti::pngChunk("IEND", "") + std::string(8, '\0');
  EXPECT_EQ(validatePNGStructure(platform::Context(), shortIHDR).Text(), "invalid PNG IHDR chunk");
  std::string bigPLTE = good.substr(0, 33) + ti::pngChunk("PLTE", std::string(771, '\0')) + good.substr(33);
  EXPECT_EQ(validatePNGStructure(platform::Context(), bigPLTE).Text(), "invalid PNG PLTE chunk");
}

TEST(ImageStructureTest, JBIG2) {
  std::string shortData = ti::jbig2(8, 8, false);
  shortData.pop_back();
  std::string twoPages = ti::jbig2(8, 8);
  twoPages[12] = 2;  // page count
  std::string pageTwo = ti::jbig2(8, 8);
  pageTwo[13 + 6] = 2;  // page association of the first segment
  // A sequential file ending in an immediate generic region of unknown length.
  std::string unknownRegion = std::string("\x97JB2\r\n\x1a\n\x01\x00\x00\x00\x01", 13) +
                              std::string("\x00\x00\x00\x00\x26\x00\x01\xFF\xFF\xFF\xFF", 11) + "data";
  std::string unknownOther = unknownRegion;
  unknownOther[13 + 4] = 0x30;
  std::string badRefs = ti::jbig2(8, 8);
  badRefs[13 + 5] = static_cast<char>(0xA0);  // count indicator 5
  struct Case {
    const char* name;
    std::string data;
    std::string err;
  };
  const Case cases[] = {
      {"sequential", ti::jbig2(8, 8), ""},
      {"random access", ti::jbig2(8, 8, false), ""},
      {"random access one byte short", shortData, "truncated JBIG2 segment data"},
      {"unknown length region", unknownRegion, ""},
      {"unknown length other type", unknownOther, "invalid JBIG2 unknown segment length"},
      {"two pages declared", twoPages, "multiple JBIG2 pages are not supported in OFD resources"},
      {"segment on page two", pageTwo, "multiple JBIG2 pages are not supported in OFD resources"},
      {"referred count", badRefs, "invalid JBIG2 referred segment count"},
      {"header", "\x97JB2", "invalid JBIG2 header"},
      {"page count", std::string("\x97JB2\r\n\x1a\n\x00\x00", 10), "truncated JBIG2 header"},
      {"no segments", std::string("\x97JB2\r\n\x1a\n\x01\x00\x00\x00\x01", 13), "empty JBIG2 image"},
      {"segment header", std::string("\x97JB2\r\n\x1a\n\x01\x00\x00\x00\x01\x00\x00", 15),
       "truncated JBIG2 segment header"},
      {"random access without end", ti::jbig2(8, 8, false).substr(0, 13 + 11), "truncated JBIG2 segment headers"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(validateImageStructure(platform::Context(), c.data, "jbig2").Text(), c.err) << c.name;
  }
}

TEST(ImageStructureTest, BMPAndTIFF) {
  std::string shortRow = ti::bmp(3, 2);
  shortRow.pop_back();
  EXPECT_EQ(validateImageStructure(platform::Context(), ti::bmp(3, 2), "bmp").Text(), "");
  EXPECT_EQ(validateImageStructure(platform::Context(), ti::bmp(3, -2), "bmp").Text(), "");
  EXPECT_EQ(validateImageStructure(platform::Context(), shortRow, "bmp").Text(), "truncated bmp");
  EXPECT_EQ(validateImageStructure(platform::Context(), ti::bmp(3, 2).substr(0, 20), "bmp").Text(), "not bmp");
  EXPECT_EQ(validateImageStructure(platform::Context(), replaceAt(ti::bmp(3, 2), 14, std::string("\x20\x00", 2)), "bmp").Text(),
            "unsupported bmp");
  EXPECT_EQ(validateImageStructure(platform::Context(), replaceAt(ti::bmp(3, 2), 26, std::string("\x02\x00", 2)), "bmp").Text(),
            "invalid bmp");

  EXPECT_EQ(validateImageStructure(platform::Context(), ti::tiff(4, 4), "tiff").Text(), "");
  EXPECT_EQ(validateImageStructure(platform::Context(), ti::tiff(4, 4, {0}, 7), "tiff").Text(), "unsupported TIFF compression 7");
  EXPECT_EQ(validateImageStructure(platform::Context(), ti::tiff(4, 4, {0, 4}), "tiff").Text(), "");
  // More strip counts than strip offsets.
  std::string mismatched = ti::tiff(4, 4);
  const size_t counts = 8 + 2 + 12 * 6;  // the StripByteCounts entry
  mismatched = replaceAt(mismatched, counts + 4, std::string("\x02\x00\x00\x00", 4));
  mismatched = replaceAt(mismatched, counts + 8, std::string("\x00\x00\x00\x00", 4));
  EXPECT_EQ(validateTIFFDirectory(mismatched, false, 8).Text(), "mismatched TIFF data ranges");
  std::string pastEnd = replaceAt(ti::tiff(4, 4), counts + 8, std::string("\xff\x00\x00\x00", 4));
  EXPECT_EQ(validateTIFFDirectory(pastEnd, false, 8).Text(), "truncated TIFF image data");
  EXPECT_EQ(validateTIFFDirectory(ti::tiff(4, 4), false, 4).Text(), "invalid TIFF directory offset");

  EXPECT_EQ(validateImageStructure(platform::Context(), ti::png(2, 2), "JPEG").Text(), "unsupported image format JPEG");
  EXPECT_EQ(validateImageStructure(platform::Context(), ti::gif(2, 2), "gif").Text(), "unsupported image format gif");
}

TEST(ImageStructureTest, BMPColorMasks) {
  bmpHeader h;
  h.bitsPerPixel = 8;
  EXPECT_EQ(bmpColorMasks("", h).error().Text(), "unsupported bmp depth");
  h.bitsPerPixel = 24;
  h.compression = 3;
  EXPECT_EQ(bmpColorMasks("", h).error().Text(), "invalid bmp bitfield depth");
  h.compression = 1;
  EXPECT_EQ(bmpColorMasks("", h).error().Text(), "unsupported bmp compression");

  std::string d(70, '\0');
  auto masks = [&](uint32_t r, uint32_t g, uint32_t b) {
    std::string s = d;
    std::string m;
    ti::put32le(m, r);
    ti::put32le(m, g);
    ti::put32le(m, b);
    s.replace(54, 12, m);
    return s;
  };
  h = bmpHeader{};
  h.bitsPerPixel = 16;
  h.compression = 3;
  h.infoSize = 40;
  h.pixelOffset = 66;
  auto ok = bmpColorMasks(masks(0xF800, 0x07E0, 0x001F), h);
  ASSERT_TRUE(ok.ok()) << ok.error().Text();
  EXPECT_EQ(ok->green, 0x07E0u);
  EXPECT_EQ(bmpColorMasks(masks(0xF800, 0, 0x001F), h).error().Text(), "empty bmp color mask");
  EXPECT_EQ(bmpColorMasks(masks(0xF800, 0x0F00, 0x001F), h).error().Text(), "invalid bmp color mask");
  EXPECT_EQ(bmpColorMasks(masks(0xF801, 0x07E0, 0x001E), h).error().Text(), "invalid bmp color mask");
  EXPECT_EQ(bmpColorMasks(masks(0x1F800, 0x07E0, 0x001F), h).error().Text(), "invalid bmp color mask");
  h.pixelOffset = 60;
  EXPECT_EQ(bmpColorMasks(masks(0xF800, 0x07E0, 0x001F), h).error().Text(), "truncated bmp color masks");
}

TEST(ImageStructureTest, Cancellation) {
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  cancel({});
  for (const auto& [data, format] : {std::pair{ti::png(2, 2), "png"}, {ti::jpeg(2, 2), "jpeg"},
                                     {ti::jbig2(2, 2), "jbig2"}, {ti::tiff(2, 2), "tiff"}, {ti::bmp(2, 2), "bmp"}}) {
    const platform::Error err = validateImageStructure(ctx, data, format);
    EXPECT_TRUE(platform::Is(err, platform::Canceled())) << format << ": " << err.Text();
  }
  EXPECT_FALSE(decodeConfigData(ctx, ti::png(2, 2)).ok());
}

// Images written by other producers, inside the conformance packages: every
// format is recognised with the size that `file` reports, and the formats
// the editor checks pass their checks.
TEST(ImageCorpusTest, ConformanceImages) {
  namespace fs = std::filesystem;
  const fs::path root = fs::path(VARNEL_SOURCE_DIR) / ".." / "shared" / "corpus" / "ofd";
  const fs::path pkg = root / "conformance" / "6.1.001 Entry全部不压缩.ofd";
  const fs::path jb2 = root / "ofdrw" / "layout" / "keyword2.ofd";
  if (!fs::exists(pkg) || !fs::exists(jb2)) GTEST_SKIP() << "corpus not found at " << root.string();
  struct Want {
    fs::path package;
    std::string entry, format;
    int64_t w, h;
    bool checked;
  };
  const Want wants[] = {
      {pkg, "Doc_0/Res/image_10.bmp", "bmp", 374, 328, true},
      {pkg, "Doc_0/Res/image_28.bmp", "bmp", 374, 328, true},
      {pkg, "Doc_0/Res/image_12.jpg", "jpeg", 374, 328, true},
      {pkg, "Doc_0/Res/image_18.png", "png", 374, 328, true},
      {pkg, "Doc_0/Res/image_20.tif", "tiff", 374, 328, true},
      {pkg, "Doc_0/Res/image_26.gif", "gif", 374, 328, false},
      {jb2, "Doc_0/Res/image_80.jb2", "jbig2", 100, 100, true},
  };
  for (const Want& w : wants) {
    auto zip = platform::zip::Reader::OpenFile(w.package.string());
    ASSERT_TRUE(zip.ok()) << w.package;
    const platform::zip::File* file = nullptr;
    for (const platform::zip::File& f : zip->Files()) {
      if (f.name == w.entry) file = &f;
    }
    ASSERT_NE(file, nullptr) << w.entry;
    auto bytes = file->ReadAll(64 << 20);
    ASSERT_TRUE(bytes.ok());
    const std::string data(bytes->begin(), bytes->end());
    auto cfg = decodeConfigData(platform::Context(), data);
    ASSERT_TRUE(cfg.ok()) << w.entry << ": " << cfg.error().Text();
    EXPECT_EQ(cfg->format, w.format) << w.entry;
    EXPECT_EQ(cfg->width, w.w) << w.entry;
    EXPECT_EQ(cfg->height, w.h) << w.entry;
    if (w.checked) {
      EXPECT_FALSE(validateImageStructure(platform::Context(), data, cfg->format)) << w.entry;
    }
  }
}

// Every image inside every OFD package of the corpus, recognised by its
// leading bytes wherever it is stored, passes the check of its format:
// real producers' files are never refused.
TEST(ImageCorpusTest, EveryCorpusImagePasses) {
  namespace fs = std::filesystem;
  const fs::path root = fs::path(VARNEL_SOURCE_DIR) / ".." / "shared" / "corpus" / "ofd";
  if (!fs::exists(root)) GTEST_SKIP() << "corpus not found at " << root.string();
  std::map<std::string, int> checked;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".ofd") continue;
    auto zip = platform::zip::Reader::OpenFile(entry.path().string());
    if (!zip.ok()) continue;  // damaged packages belong to the reader's tests
    for (const platform::zip::File& f : zip->Files()) {
      if (f.name.empty() || f.name.back() == '/') continue;
      auto bytes = f.ReadAll(64 << 20);
      if (!bytes.ok()) continue;
      const std::string data(bytes->begin(), bytes->end());
      auto cfg = decodeConfigData(platform::Context(), data);
      if (!cfg.ok()) continue;
      const std::string& format = cfg->format;
      if (format != "png" && format != "jpeg" && format != "bmp" && format != "tiff" && format != "jbig2") continue;
      EXPECT_FALSE(validateImageStructure(platform::Context(), data, format)) << entry.path().filename() << ": " << f.name;
      ++checked[format];
    }
  }
  // The corpus holds at least one image of each format.
  for (const char* format : {"png", "jpeg", "bmp", "tiff", "jbig2"}) EXPECT_GT(checked[format], 0) << format;
}

}  // namespace
}  // namespace varnel
