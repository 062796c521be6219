// PNG and JPEG image parts: every PNG kind made by Pillow and netpbm decodes
// to Pillow's pixels and its header probe to the IHDR facts; the chunk and
// segment rules and their texts on hand-made files; JFIF and EXIF
// resolution; the pixel budget of the decode dispatch.
#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <sstream>

#include "internal/platform/io.h"
#include "tolvey/image/image.h"
#include "tolvey/image/testing/image_testing.h"

namespace tolvey {
namespace {

namespace pimg = platform::image;
using testing::ReadFileBytes;

using Bytes = std::vector<uint8_t>;

void put32(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}

// A PNG chunk with its length and CRC.
Bytes chunk(const std::string& type, const Bytes& payload) {
  Bytes b;
  put32(b, static_cast<uint32_t>(payload.size()));
  Bytes body(type.begin(), type.end());
  body.insert(body.end(), payload.begin(), payload.end());
  b.insert(b.end(), body.begin(), body.end());
  put32(b, static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
  return b;
}

Bytes ihdr(uint32_t w, uint32_t h, uint8_t depth, uint8_t ct, uint8_t interlace = 0) {
  Bytes p;
  put32(p, w);
  put32(p, h);
  p.insert(p.end(), {depth, ct, 0, 0, interlace});
  return chunk("IHDR", p);
}

// One all-zero IDAT for a w x h image of `rowBytes` bytes a row.
Bytes idat(uint32_t h, uint32_t rowBytes) {
  Bytes raw(static_cast<size_t>(h) * (rowBytes + 1), 0);
  uLongf n = compressBound(static_cast<uLong>(raw.size()));
  Bytes z(n);
  compress(z.data(), &n, raw.data(), static_cast<uLong>(raw.size()));
  z.resize(n);
  return chunk("IDAT", z);
}

Bytes png(std::initializer_list<Bytes> chunks) {
  Bytes b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  for (const auto& c : chunks) b.insert(b.end(), c.begin(), c.end());
  return b;
}

Bytes pHYs(uint32_t x, uint32_t y, uint8_t unit) {
  Bytes p;
  put32(p, x);
  put32(p, y);
  p.push_back(unit);
  return chunk("pHYs", p);
}

const Bytes kIEND = chunk("IEND", {});

struct decodeResult {
  std::shared_ptr<rasterImage> img;
  platform::Error err;
  std::vector<Diagnostic> warnings;
};

decodeResult decode(const Bytes& data, const char* contentType, bool withWarnings, uint64_t budget = 1 << 24) {
  decodeResult r;
  WarningFunc warn;
  if (withWarnings) warn = [&r](const Diagnostic& d) { r.warnings.push_back(d); };
  auto d = decodeRasterImageWithWarning(platform::Context::Background(), data, contentType, budget, 1 << 28, "/p",
                                        warn);
  if (d.ok()) r.img = *d;
  else r.err = d.error();
  return r;
}

platform::Result<ImageInfo> probe(const Bytes& data, bool png, WarningFunc warn = nullptr) {
  platform::BytesReader br(data);
  if (png) return readPNGImageInfoWithWarning(platform::Context::Background(), br, "/p", "image/png", 1 << 20, warn);
  return readJPEGImageInfoWithWarning(platform::Context::Background(), br, "/p", "image/jpeg", 1 << 20, warn);
}

// ---- PNG files of every kind against Pillow ----

constexpr char kPNGKinds[] = R"SH(
/usr/bin/python3 - <<'EOF'
from PIL import Image
W, H = 13, 7
def pat(f): return [f(x, y) for y in range(H) for x in range(W)]
Image.frombytes('1', (W, H), bytes(13 * 2)).save('blank.png')
im = Image.new('1', (W, H)); im.putdata(pat(lambda x, y: 255 if (x + 2 * y) % 3 == 0 else 0)); im.save('g1.png')
im = Image.new('L', (W, H)); im.putdata(pat(lambda x, y: (x * 19 + y * 7) % 256)); im.save('g8.png')
im.save('g8t.png', transparency=19)
im = Image.new('I;16', (W, H)); im.putdata(pat(lambda x, y: (x * 4099 + y * 977) % 65536)); im.save('g16.png')
for bits in (1, 2, 4, 8):
    im = Image.new('P', (W, H)); im.putpalette([(i * 37) % 256 for i in range(768)])
    im.putdata(pat(lambda x, y: (x + y) % (1 << bits))); im.save('p%d.png' % bits, bits=bits)
im.save('p8t.png', transparency=bytes([0, 128, 255, 7]))
im = Image.new('LA', (W, H)); im.putdata(pat(lambda x, y: ((x * 20) % 256, (y * 40) % 256))); im.save('la8.png')
im = Image.new('RGB', (W, H)); im.putdata(pat(lambda x, y: (x * 19 % 256, y * 31 % 256, (x * y) % 256))); im.save('rgb8.png')
im.save('rgb8t.png', transparency=(19, 31, 1))
im = Image.new('RGBA', (W, H)); im.putdata(pat(lambda x, y: (x * 19 % 256, y * 31 % 256, 50, (x * 17 + y) % 256))); im.save('rgba8.png')
EOF
printf 'P2\n5 3\n3\n0 1 2 3 0\n1 2 3 0 1\n3 3 0 0 2\n' > g2.pgm && pnmtopng g2.pgm > g2.png
printf 'P2\n5 3\n15\n0 1 2 3 15\n14 2 9 0 1\n3 3 0 0 12\n' > g4.pgm && pnmtopng -interlace g4.pgm > g4i.png
printf 'P3\n3 2\n65535\n65535 0 1000 1 2 3 40000 300 65534\n7 8 9 65535 65535 0 30000 20000 10000\n' > c16.ppm
printf 'P2\n3 2\n65535\n65535 30000 0\n1 2 65535\n' > a16.pgm
pnmtopng c16.ppm > rgb16.png
pnmtopng -alpha a16.pgm c16.ppm > rgba16.png
pnmtopng -interlace c16.ppm > rgb16i.png
printf 'P3\n9 5\n255\n' > c8.ppm; for i in $(seq 1 45); do echo "$((i * 5)) $((255 - i)) $((i * 3 % 256))" >> c8.ppm; done
pnmtopng -interlace c8.ppm > rgb8i.png
/usr/bin/python3 - <<'EOF'
import glob, struct
from PIL import Image
out = open('manifest.txt', 'w')
for f in sorted(glob.glob('*.png')):
    data = open(f, 'rb').read()
    w, h, depth, ct, _, _, il = struct.unpack('>IIBBBBB', data[16:29])
    trns = b'tRNS' in data
    alpha = ct in (4, 6) or trns
    im = Image.open(f)
    if im.mode in ('I', 'I;16'):
        ref = b''.join(struct.pack('>HHHH', v, v, v, 65535) for v in im.getdata()); kind = 16
    else:
        ref = im.convert('RGBA').tobytes(); kind = 8
    open(f + '.ref', 'wb').write(ref)
    out.write('%s %d %d %d %d %d %d\n' % (f, w, h, 8 if ct == 3 else depth, 1 if ct in (0, 4) else 2, alpha, kind))
EOF
)SH";

TEST(PNGKinds, DecodeToPillowsPixelsAndProbeToTheirHeaders) {
  if (!testing::HavePillow() || !testing::CommandSucceeds("command -v pnmtopng"))
    GTEST_SKIP() << "needs /usr/bin/python3 with Pillow and netpbm's pnmtopng";
  testing::ScratchDir dir;
  std::string out;
  ASSERT_EQ(testing::RunScript(dir.path(), kPNGKinds, &out), 0) << out;
  std::ifstream manifest(dir.file("manifest.txt"));
  std::string name;
  int64_t w, h, depth, cs, alpha, kind, count = 0;
  while (manifest >> name >> w >> h >> depth >> cs >> alpha >> kind) {
    SCOPED_TRACE(name);
    ++count;
    const Bytes data = ReadFileBytes(dir.file(name));
    auto info = probe(data, true);
    ASSERT_TRUE(info.ok()) << info.error().Text();
    EXPECT_EQ(info->Width, w);
    EXPECT_EQ(info->Height, h);
    EXPECT_EQ(info->BitDepth, depth);
    EXPECT_EQ(static_cast<int>(info->ColorSpace), cs);
    EXPECT_EQ(info->HasAlpha, alpha != 0);
    auto r = decode(data, "image/png", false);
    ASSERT_FALSE(r.err) << r.err.Text();
    EXPECT_EQ(r.img->bitDepth, depth);
    const Bytes ref = ReadFileBytes(dir.file(name + ".ref"));
    const auto got = testing::PixelDump(*r.img);
    ASSERT_EQ(got.size(), static_cast<size_t>(w * h * 4));
    for (size_t i = 0; i < got.size(); ++i) {
      const uint32_t want = kind == 16 ? uint32_t(ref[2 * i] << 8 | ref[2 * i + 1]) : ref[i];
      const uint32_t have = kind == 16 ? got[i] : got[i] >> 8;
      // A transparent pixel's colour is not part of the picture.
      if (kind == 8 && ref[(i | 3)] == 0 && (got[i | 3] >> 8) == 0) continue;
      ASSERT_EQ(have, want) << "sample " << i;
    }
  }
  EXPECT_GE(count, 20);
}

// ---- PNG chunk rules ----

TEST(PNGRules, BrokenFilesGiveTheirTexts) {
  const Bytes ok = png({ihdr(2, 2, 8, 0), idat(2, 2), kIEND});
  struct Case {
    const char* name;
    Bytes data;
    const char* text;
  };
  Bytes badCRC = ok;
  badCRC[30] ^= 1;  // inside IHDR's CRC
  Bytes trailing = ok;
  trailing.push_back(0);
  const Case cases[] = {
      {"signature", Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0B}, "invalid document: PNG signature"},
      {"checksum", badCRC, "invalid document: PNG chunk checksum"},
      {"colour type", png({ihdr(2, 2, 8, 1), idat(2, 2), kIEND}), "invalid document: PNG color type 1"},
      {"bit depth", png({ihdr(2, 2, 3, 2), idat(2, 2), kIEND}), "invalid document: PNG color type 2 bit depth 3"},
      {"only IEND", png({kIEND}), "invalid document: PNG header placement"},
      {"no ending", png({ihdr(2, 2, 8, 0), idat(2, 2)}), "invalid document: missing PNG ending"},
      {"byte after IEND", trailing, "invalid document: PNG ending"},
      {"too wide", png({ihdr(1048577, 1, 8, 0), idat(1, 1), kIEND}), "resource limit exceeded: PNG image dimensions"},
      {"PLTE length", png({ihdr(2, 2, 1, 3), chunk("PLTE", Bytes(9, 0)), idat(2, 1), kIEND}),
       "invalid document: PNG PLTE length"},
      {"PLTE in grey", png({ihdr(2, 2, 8, 0), chunk("PLTE", Bytes(9, 0)), idat(2, 2), kIEND}),
       "invalid document: PNG PLTE chunk"},
      {"tRNS length", png({ihdr(2, 2, 8, 3), chunk("PLTE", Bytes(9, 0)), chunk("tRNS", Bytes(4, 0)), idat(2, 2), kIEND}),
       "invalid document: PNG tRNS length"},
      {"tRNS with alpha", png({ihdr(2, 2, 8, 6), chunk("tRNS", Bytes(6, 0)), idat(2, 8), kIEND}),
       "invalid document: PNG tRNS forbidden for color type 6"},
      {"sRGB after PLTE", png({ihdr(2, 2, 8, 3), chunk("PLTE", Bytes(9, 0)), chunk("sRGB", {0}), idat(2, 2), kIEND}),
       "invalid document: PNG sRGB chunk"},
      {"pHYs after IDAT", png({ihdr(2, 2, 8, 0), idat(2, 2), pHYs(1, 1, 1), kIEND}),
       "invalid document: PNG physical dimensions"},
      {"pHYs unit 2", png({ihdr(2, 2, 8, 0), pHYs(1, 1, 2), idat(2, 2), kIEND}), "invalid document: PNG physical dimensions"},
      {"split IDAT", png({ihdr(2, 2, 8, 0), idat(2, 2), chunk("tEXt", {'a', 0, 'b'}), idat(2, 2), kIEND}),
       "invalid document: non-contiguous PNG IDAT"},
      {"critical chunk", png({ihdr(2, 2, 8, 0), chunk("ABCD", {}), idat(2, 2), kIEND}),
       "invalid document: unknown critical PNG chunk ABCD"},
      {"reserved bit", png({ihdr(2, 2, 8, 0), chunk("abcd", {}), idat(2, 2), kIEND}), "invalid document: PNG reserved chunk bit"},
      {"type digit", png({ihdr(2, 2, 8, 0), chunk("ab1d", {}), idat(2, 2), kIEND}), "invalid document: PNG chunk type"},
      {"mDCV white point",
       png({ihdr(2, 2, 8, 2), chunk("mDCV", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xC3, 0x51, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}),
            idat(2, 6), kIEND}),
       "invalid document: PNG mDCV chromaticity"},
      {"iCCP keyword", png({ihdr(2, 2, 8, 0), chunk("iCCP", Bytes{'a', ' ', ' ', 'b', 0, 0, 1}), idat(2, 2), kIEND}),
       "invalid document: PNG ICC keyword"},
      {"iCCP method", png({ihdr(2, 2, 8, 0), chunk("iCCP", Bytes{'a', 0, 1, 1}), idat(2, 2), kIEND}),
       "invalid document: PNG ICC keyword or compression method"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = decode(c.data, "image/png", true);
    ASSERT_TRUE(r.err);
    EXPECT_EQ(r.err.Text(), c.text);
    EXPECT_TRUE(r.warnings.empty());
  }
  // The header probe stops at the first IDAT, so what follows it is not
  // looked at; a file without IDAT is reported there.
  EXPECT_TRUE(probe(png({ihdr(2, 2, 8, 0), idat(2, 2)}), true).ok());
  auto noIDAT = probe(png({ihdr(2, 2, 8, 0), kIEND}), true);
  ASSERT_FALSE(noIDAT.ok());
  EXPECT_EQ(noIDAT.error().Text(), "invalid document: PNG missing IDAT");
}

TEST(PNGRules, ResolutionColourAndHDRFacts) {
  // 3,780 pixels a metre is 96.012 dots per inch.
  auto r = decode(png({ihdr(2, 2, 8, 0), pHYs(3780, 3780, 1), idat(2, 2), kIEND}), "image/png", false);
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_DOUBLE_EQ(r.img->dpi.X, 3780 * 0.0254);
  // A zero density warns once and falls back to 96; without a callback it fails.
  const Bytes zero = png({ihdr(2, 2, 8, 0), pHYs(0, 3780, 1), idat(2, 2), kIEND});
  r = decode(zero, "image/png", true);
  ASSERT_FALSE(r.err);
  EXPECT_EQ(r.img->dpi.X, 96);
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_EQ(r.warnings[0].Message, "PNG pHYs chunk has zero physical density, falling back to 96 DPI");
  r = decode(zero, "image/png", false);
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.Text(), "invalid document: zero PNG resolution");
  // A failing file delivers none of the warnings raised before it failed.
  r = decode(png({ihdr(2, 2, 8, 0), pHYs(0, 3780, 1), idat(2, 2), chunk("ABCD", {}), kIEND}), "image/png", true);
  ASSERT_TRUE(r.err);
  EXPECT_TRUE(r.warnings.empty());
  // cLLI of 0 leaves the mastering peak of mDCV; sRGB and iCCP together keep the profile.
  Bytes mdcv(24, 0);
  mdcv[16] = 0x00, mdcv[17] = 0x98, mdcv[18] = 0x96, mdcv[19] = 0x80;  // 10,000,000 = 1000 cd/m2
  const Bytes icc = {'p', 0, 0, 0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01};  // zlib of nothing
  r = decode(png({ihdr(2, 2, 8, 2), chunk("sRGB", {0}), chunk("iCCP", icc), chunk("cLLI", Bytes(8, 0)), chunk("mDCV", mdcv),
                  chunk("cICP", {9, 16, 0, 1}), idat(2, 6), kIEND}),
             "image/png", false);
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(r.img->hdrPeakNits, 1000);
  EXPECT_FALSE(r.img->srgb);
  EXPECT_TRUE(r.img->profileCompressed);
  ASSERT_TRUE(r.img->cicp.has_value());
  EXPECT_EQ(r.img->cicp->primaries, 9);
  EXPECT_EQ(r.img->cicp->transfer, 16);
  EXPECT_EQ(r.img->cicp->matrix, 0);
  EXPECT_TRUE(r.img->cicp->fullRange);
}

TEST(PNGRules, ProfileInflationBudget) {
  Bytes raw(100, 7);
  uLongf n = compressBound(100);
  Bytes z(n);
  compress(z.data(), &n, raw.data(), 100);
  z.resize(n);
  auto exact = inflatePNGProfile(z, 100);
  ASSERT_TRUE(exact.ok()) << exact.error().Text();
  EXPECT_EQ(*exact, raw);
  auto over = inflatePNGProfile(z, 99);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().Text(), "resource limit exceeded: PNG ICC byte budget");
  Bytes extra = z;
  extra.push_back(0);
  auto trailing = inflatePNGProfile(extra, 1000);
  ASSERT_FALSE(trailing.ok());
  EXPECT_EQ(trailing.error().Text(), "invalid document: PNG ICC stream");
  auto badHeader = inflatePNGProfile(Bytes{0x78, 0x9D, 0}, 1000);
  ASSERT_FALSE(badHeader.ok());
  EXPECT_TRUE(platform::Is(badHeader.error(), ErrInvalidDocument()));
  EXPECT_EQ(badHeader.error().Text().rfind("invalid document: PNG ICC compression: ", 0), 0u);

  // The decoded image inflates its profile once and keeps it.
  rasterImage img;
  img.profile = std::make_shared<const std::vector<uint8_t>>(z);
  img.profileCompressed = true;
  auto first = imageEmbeddedProfileBytes(&img, 1000);
  auto second = imageEmbeddedProfileBytes(&img, 1000);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first->get(), second->get());
  EXPECT_FALSE(imageEmbeddedProfileBytes(&img, 50).ok());
}

// ---- JPEG segments and resolution ----

Bytes segment(uint8_t code, const Bytes& payload) {
  Bytes b = {0xFF, code, static_cast<uint8_t>((payload.size() + 2) >> 8), static_cast<uint8_t>(payload.size() + 2)};
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

Bytes jfif(uint8_t units, uint16_t x, uint16_t y) {
  return segment(0xE0, {'J', 'F', 'I', 'F', 0, 1, 2, units, uint8_t(x >> 8), uint8_t(x), uint8_t(y >> 8), uint8_t(y), 0, 0});
}

// An EXIF APP1 with XResolution, YResolution (num/den) and ResolutionUnit.
Bytes exif(uint32_t num, uint32_t den, uint16_t unit) {
  Bytes t = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 3};
  auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
    t.insert(t.end(), {uint8_t(tag >> 8), uint8_t(tag), uint8_t(type >> 8), uint8_t(type), 0, 0, 0, 1});
    put32(t, value);
  };
  entry(282, 5, 50);
  entry(283, 5, 50);
  entry(296, 3, uint32_t(unit) << 16);
  put32(t, 0);
  put32(t, num), put32(t, den);  // at 50
  Bytes p = {'E', 'x', 'i', 'f', 0, 0};
  p.insert(p.end(), t.begin(), t.end());
  return segment(0xE1, p);
}

// A JPEG whose frame is w x h grey: the markers the header rules read, and
// a real image from cjpeg when asked.
Bytes jpegHeaderOnly(std::initializer_list<Bytes> segments, uint16_t w = 10, uint16_t h = 10) {
  Bytes b = {0xFF, 0xD8};
  for (const auto& s : segments) b.insert(b.end(), s.begin(), s.end());
  const Bytes sof = segment(0xC0, {8, uint8_t(h >> 8), uint8_t(h), uint8_t(w >> 8), uint8_t(w), 1, 1, 0x11, 0});
  b.insert(b.end(), sof.begin(), sof.end());
  const Bytes sos = segment(0xDA, {1, 1, 0, 0, 63, 0});
  b.insert(b.end(), sos.begin(), sos.end());
  b.insert(b.end(), {0x12, 0xFF, 0x00, 0xFF, 0xD3, 0x34, 0xFF, 0xD9});
  return b;
}

double jpegDPI(const Bytes& data, WarningFunc warn, platform::Error* err) {
  auto m = jpegImageMetadataWithWarning(data, -1, "/p", warn);
  if (!m.ok()) {
    *err = m.error();
    return 0;
  }
  auto i = probe(data, false, warn);
  EXPECT_TRUE(i.ok());
  if (i.ok()) {
    EXPECT_EQ(i->DPIX, m->dpi.X);
  }
  return m->dpi.X;
}

TEST(JPEGRules, ResolutionFromJFIFAndEXIF) {
  struct Case {
    const char* name;
    Bytes data;
    double dpi;
  };
  const Case cases[] = {
      {"EXIF 200 per cm", jpegHeaderOnly({exif(200, 1, 3)}), 508},
      {"EXIF 300 per cm", jpegHeaderOnly({exif(300, 1, 3)}), 762},
      {"JFIF 300 with EXIF 72", jpegHeaderOnly({jfif(1, 300, 300), exif(72, 1, 2)}), 72},
      {"EXIF without unit loses to JFIF", jpegHeaderOnly({jfif(1, 300, 300), exif(72, 1, 1)}), 300},
      {"JFIF 118 per cm", jpegHeaderOnly({jfif(2, 118, 118)}), 118 * 2.54},
      {"JFIF aspect only", jpegHeaderOnly({jfif(0, 3, 3)}), 96},
      {"nothing", jpegHeaderOnly({}), 96},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::Error err;
    EXPECT_DOUBLE_EQ(jpegDPI(c.data, nullptr, &err), c.dpi);
    EXPECT_FALSE(err) << err.Text();
  }
  // A zero EXIF denominator: 96 with one warning, or an error without a callback.
  const Bytes zero = jpegHeaderOnly({exif(300, 0, 2)});
  std::vector<Diagnostic> warnings;
  platform::Error err;
  EXPECT_EQ(jpegDPI(zero, [&](const Diagnostic& d) { warnings.push_back(d); }, &err), 96);
  EXPECT_FALSE(err);
  ASSERT_EQ(warnings.size(), 2u);  // the metadata read and the probe each deliver their one warning
  EXPECT_EQ(warnings[0].Message, "JPEG EXIF header has zero resolution, falling back to 96 DPI");
  jpegDPI(zero, nullptr, &err);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "invalid document: EXIF resolution metadata");
  // Two EXIF segments must agree.
  jpegDPI(jpegHeaderOnly({exif(72, 1, 2), exif(73, 1, 2)}), nullptr, &err);
  EXPECT_EQ(err.Text(), "invalid document: conflicting EXIF resolution");
}

TEST(JPEGRules, SegmentTextsAndICCFragments) {
  auto icc = [](uint8_t seq, uint8_t count, Bytes body) {
    Bytes p = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, seq, count};
    p.insert(p.end(), body.begin(), body.end());
    return segment(0xE2, p);
  };
  auto m = jpegImageMetadataWithWarning(jpegHeaderOnly({icc(2, 3, {'b'}), icc(1, 3, {'a'}), icc(3, 3, {'c'})}), -1, "/p",
                                        nullptr);
  ASSERT_TRUE(m.ok()) << m.error().Text();
  EXPECT_EQ(m->profile, (Bytes{'a', 'b', 'c'}));
  struct Case {
    const char* name;
    Bytes data;
    const char* text;
  };
  Bytes twoFrames = jpegHeaderOnly({segment(0xC0, {8, 0, 1, 0, 1, 1, 1, 0x11, 0})});
  const Case cases[] = {
      {"missing fragment", jpegHeaderOnly({icc(1, 3, {'a'}), icc(3, 3, {'c'})}), "invalid document: missing JPEG ICC fragment"},
      {"fragment beyond count", jpegHeaderOnly({icc(3, 2, {'a'})}), "invalid document: JPEG ICC fragment sequence"},
      {"counts differ", jpegHeaderOnly({icc(1, 2, {'a'}), icc(2, 3, {'b'})}), "invalid document: JPEG ICC fragment sequence"},
      {"ICC budget", jpegHeaderOnly({icc(1, 1, Bytes(11, 0))}), "resource limit exceeded: JPEG ICC byte budget"},
      {"ends after SOI", Bytes{0xFF, 0xD8}, "invalid document: truncated JPEG"},
      {"length 1", Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x01}, "invalid document: JPEG marker length"},
      {"stray byte", Bytes{0xFF, 0xD8, 0x00, 0xFF, 0xD9}, "invalid document: JPEG marker"},
      {"two frames", twoFrames, "invalid document: JPEG frame metadata"},
      {"frame layout", jpegHeaderOnly({segment(0xC2, {8, 0, 1, 0, 1, 3, 1, 0x11, 0, 2, 0x11})}),
       "invalid document: JPEG frame component layout"},
      {"JFIF units", jpegHeaderOnly({jfif(3, 1, 1)}), "invalid document: JFIF density"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = jpegImageMetadataWithWarning(c.data, 10, "/p", nullptr);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), c.text);
  }
  // The probe reads only up to the scan, and needs a frame before it.
  auto noFrame = probe(Bytes{0xFF, 0xD8, 0xFF, 0xFF, 0xFF, 0xD9}, false);
  ASSERT_FALSE(noFrame.ok());
  EXPECT_EQ(noFrame.error().Text(), "invalid document: missing JPEG frame header");
}

// ---- decode dispatch ----

TEST(Dispatch, PixelBudgetContentTypesAndDecoderFailures) {
  if (!testing::CommandSucceeds("command -v cjpeg")) GTEST_SKIP() << "needs cjpeg (libjpeg-turbo-progs)";
  testing::ScratchDir dir;
  std::string out;
  ASSERT_EQ(testing::RunScript(dir.path(), R"SH(
printf 'P5\n10 10\n255\n' > a.pgm; head -c 100 /dev/zero >> a.pgm
printf 'P5\n10 11\n255\n' > b.pgm; head -c 110 /dev/zero >> b.pgm
printf 'P5\n64 64\n255\n' > c.pgm; head -c 4096 /dev/urandom >> c.pgm
cjpeg a.pgm > a.jpg; cjpeg b.pgm > b.jpg; cjpeg -arithmetic a.pgm > arith.jpg; cjpeg -progressive a.pgm > prog.jpg
cjpeg c.pgm > c.jpg
)SH", &out), 0) << out;
  const Bytes a = ReadFileBytes(dir.file("a.jpg")), b = ReadFileBytes(dir.file("b.jpg"));
  EXPECT_FALSE(decode(a, "image/jpeg", false, 100).err);
  auto r = decode(b, "image/jpeg", false, 100);
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.Text(), "resource limit exceeded: decoded image pixels");
  r = decode(ReadFileBytes(dir.file("prog.jpg")), "IMAGE/JPEG", false);
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(r.img->pixels->Kind(), pimg::ImageKind::kGray);
  // Arithmetic coding is a feature the decoder does not take.
  r = decode(ReadFileBytes(dir.file("arith.jpg")), "image/jpeg", false);
  ASSERT_TRUE(r.err);
  EXPECT_TRUE(platform::Is(r.err, ErrUnsupportedFeature()));
  EXPECT_EQ(r.err.Text(), "unsupported feature: image decode: unsupported JPEG feature: SOF marker c9");
  // A damaged scan is a format error, never a grey-padded success.
  const Bytes c = ReadFileBytes(dir.file("c.jpg"));
  size_t sos = 0;
  while (sos + 1 < c.size() && !(c[sos] == 0xFF && c[sos + 1] == 0xDA)) ++sos;
  Bytes cut(c.begin(), c.begin() + static_cast<long>(sos + (c.size() - sos) / 2));
  cut.insert(cut.end(), {0xFF, 0xD9});
  r = decode(cut, "image/jpeg", false);
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.Text().rfind("invalid document: image decode: invalid JPEG format: ", 0), 0u) << r.err.Text();
  r = decode(a, "image/png;x=1", false);
  EXPECT_EQ(r.err.Text(), "invalid document: unexpected image content type \"image/png;x=1\"");
  r = decode(a, "image/vnd.ms-photo", false);
  EXPECT_TRUE(platform::Is(r.err, ErrUnsupportedFeature()));
  EXPECT_NE(r.err.Text().find("JPEG XR decoder"), std::string::npos);
}

// A progressive stream of many tiny scans is cheap to write and slow to
// decode, so the decoder stops after 256 scans. cjpeg writes at most 100
// scans a file; each of its progressive scans carries its own Huffman
// tables, so the AC scans of three files over disjoint coefficient bands
// join into one valid stream of 275 scans (djpeg decodes it).
TEST(JPEGCodec, ProgressiveScansAreCapped) {
  if (!testing::CommandSucceeds("command -v cjpeg && command -v djpeg"))
    GTEST_SKIP() << "needs cjpeg and djpeg (libjpeg-turbo-progs)";
  testing::ScratchDir dir;
  std::string out;
  ASSERT_EQ(testing::RunScript(dir.path(), R"SH(
set -e
printf 'P5\n16 16\n255\n' > a.pgm; head -c 256 /dev/urandom >> a.pgm
# DC in eleven successive-approximation scans, then each AC coefficient of
# the band in eleven: 99 scans a file.
band() {
  echo "0: 0 0 0 10;"; for a in 10 9 8 7 6 5 4 3 2 1; do echo "0: 0 0 $a $((a-1));"; done
  for k in $(seq $1 $2); do
    echo "0: $k $k 0 10;"; for a in 10 9 8 7 6 5 4 3 2 1; do echo "0: $k $k $a $((a-1));"; done
  done
}
band 1 8 > x.txt; band 9 16 > y.txt; band 17 24 > z.txt
for f in x y z; do cjpeg -scans $f.txt a.pgm > $f.jpg; done
)SH", &out), 0) << out;
  const Bytes x = ReadFileBytes(dir.file("x.jpg"));
  auto sosAt = [](const Bytes& d) {
    std::vector<size_t> at;
    for (size_t i = 0; i + 1 < d.size(); ++i)
      if (d[i] == 0xFF && d[i + 1] == 0xDA) at.push_back(i);
    return at;
  };
  // The AC part of a file: from the tables before its twelfth scan to EOI.
  auto acPart = [&](const Bytes& d) {
    const auto at = sosAt(d);
    size_t from = at.at(10);
    while (!(d[from] == 0xFF && d[from + 1] == 0xC4)) ++from;
    return Bytes(d.begin() + static_cast<long>(from), d.end() - 2);
  };
  Bytes many(x.begin(), x.end() - 2);
  for (const char* f : {"y.jpg", "z.jpg"}) {
    const Bytes part = acPart(ReadFileBytes(dir.file(f)));
    many.insert(many.end(), part.begin(), part.end());
  }
  many.insert(many.end(), {0xFF, 0xD9});
  ASSERT_EQ(sosAt(x).size(), 99u);
  ASSERT_EQ(sosAt(many).size(), 275u);
  testing::WriteFileBytes(dir.file("many.jpg"), many);
  ASSERT_TRUE(testing::CommandSucceeds("djpeg " + dir.file("many.jpg") + " > /dev/null")) << "the joined stream is valid";

  auto r = decode(x, "image/jpeg", false);
  ASSERT_FALSE(r.err) << r.err.Text();
  r = decode(many, "image/jpeg", false);
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.Text(), "invalid document: image decode: invalid JPEG format: more than 256 scans");
}

TEST(Dispatch, ComponentStorageAndColourSpaceCounting) {
  // 8 channels and alpha count 3 units a pixel.
  EXPECT_TRUE(newImageComponents(0, 0, 333, 1, 8, true, 1000).ok());
  auto no = newImageComponents(0, 0, 334, 1, 8, true, 1000);
  ASSERT_FALSE(no.ok());
  EXPECT_EQ(no.error().Text(), "resource limit exceeded: image component storage");
  EXPECT_EQ(newImageComponents(0, 0, 1, 1, 9, false, 1000).error().Text(), "invalid document: image component layout");
  EXPECT_EQ(ImageColorSpaceString(static_cast<ImageColorSpace>(9)), "ImageColorSpace(9)");
  EXPECT_EQ(ImageColorSpaceString(ImageColorSpace::kYCC), "YCC");
  ImageResource res;
  auto img = std::make_shared<rasterImage>();
  img->native = *newImageComponents(0, 0, 2, 2, 2, false, 100);
  res.source = img;
  EXPECT_EQ(res.ColorSpace(), ImageColorSpace::kMultiChannel);
  EXPECT_EQ(res.Bounds(), pimg::Rect(0, 0, 2, 2));
}

}  // namespace
}  // namespace tolvey
