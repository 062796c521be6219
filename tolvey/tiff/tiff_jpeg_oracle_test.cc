// JPEG inside TIFF against libjpeg and libtiff: CMYK JPEG strips, JPEG
// strips with an extra sample (decoded plane by plane), and old-style JPEG
// files built from cjpeg streams (tables in tags, entropy-coded strips,
// with and without the interchange stream and restart markers).
#include <gtest/gtest.h>

#include <cstdlib>

#include "tolvey/image/testing/image_testing.h"
#include "tolvey/tiff/tiff.h"

namespace tolvey {
namespace {

namespace pimg = platform::image;
using testing::PixelDump;
using testing::ReadFileBytes;

// Writes little-endian TIFF files from a tag list, and re-tags files.
constexpr char kPyTIFF[] = R"PY(
import struct
SIZES = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8, 6: 1, 7: 1, 8: 2, 9: 4, 10: 8, 11: 4, 12: 8}

class TIFF:
    def __init__(self):
        self.data = bytearray(b'II*\0\0\0\0\0')
        self.tags = {}
    def add(self, blob):
        if len(self.data) % 2: self.data += b'\0'
        off = len(self.data); self.data += blob; return off
    def tag(self, tag, typ, values):
        if typ in (3, 8): raw = b''.join(struct.pack('<H', v) for v in values); n = len(values)
        elif typ in (4, 9): raw = b''.join(struct.pack('<I', v) for v in values); n = len(values)
        elif typ == 5: raw = b''.join(struct.pack('<II', a, b) for a, b in values); n = len(values)
        else: raw = bytes(values); n = len(raw)
        self.tags[tag] = (typ, n, raw)
    def save(self, path):
        out = bytearray(self.data)
        if len(out) % 2: out += b'\0'
        ifd = len(out)
        n = len(self.tags)
        extra = ifd + 2 + 12 * n + 4
        body, tail = bytearray(struct.pack('<H', n)), bytearray()
        for tag in sorted(self.tags):
            typ, cnt, raw = self.tags[tag]
            if len(raw) <= 4: val = raw.ljust(4, b'\0')
            else:
                val = struct.pack('<I', extra + len(tail)); tail += raw
                if len(tail) % 2: tail += b'\0'
            body += struct.pack('<HHI', tag, typ, cnt) + val
        body += b'\0\0\0\0'
        out[4:8] = struct.pack('<I', ifd)
        open(path, 'wb').write(out + body + tail)

def read_tags(b):
    off = struct.unpack('<I', b[4:8])[0]
    n = struct.unpack('<H', b[off:off + 2])[0]
    tags = {}
    for i in range(n):
        e = b[off + 2 + 12 * i: off + 14 + 12 * i]
        tag, typ, cnt = struct.unpack('<HHI', e[:8])
        size = SIZES[typ] * cnt
        raw = e[8:8 + size] if size <= 4 else b[struct.unpack('<I', e[8:12])[0]:][:size]
        tags[tag] = (typ, cnt, raw)
    return tags

def retag(src, dst, changes, removes=()):
    b = open(src, 'rb').read()
    t = TIFF(); t.data = bytearray(b); t.tags = read_tags(b)
    for tag in removes: t.tags.pop(tag, None)
    for tag, (typ, values) in changes.items(): t.tag(tag, typ, values)
    t.save(dst)

def segments(jpg):
    """Table bodies, the scan header and its entropy-coded data of a baseline JPEG."""
    q, h, p, restart = {}, {}, 2, 0
    while True:
        while jpg[p] == 0xFF: p += 1
        code = jpg[p]; ln = struct.unpack('>H', jpg[p + 1:p + 3])[0]; pay = jpg[p + 3:p + 1 + ln]; p += 1 + ln
        if code == 0xDB:
            i = 0
            while i < len(pay): q[pay[i] & 15] = pay[i + 1:i + 65]; i += 65
        elif code == 0xC4:
            i = 0
            while i < len(pay):
                n = sum(pay[i + 1:i + 17]); h[(pay[i] >> 4, pay[i] & 15)] = pay[i + 1:i + 17 + n]; i += 17 + n
        elif code == 0xC0: frame = pay
        elif code == 0xDD: restart = struct.unpack('>H', pay)[0]
        elif code == 0xDA:
            end = len(jpg) - 2
            return q, h, frame, pay, jpg[p:end], restart

def old_style(jpg_path, out, photometric, interchange=False):
    jpg = open(jpg_path, 'rb').read()
    q, h, frame, scan, entropy, restart = segments(jpg)
    H, W, nc = struct.unpack('>HHB', frame[1:6])
    comps = [frame[6 + 3 * i: 9 + 3 * i] for i in range(nc)]
    sel = {scan[1 + 2 * i]: scan[2 + 2 * i] for i in range(scan[0])}
    t = TIFF()
    strip = t.add(entropy)
    qo = [t.add(q[c[2]]) for c in comps]
    dco = [t.add(h[(0, sel[c[0]] >> 4)]) for c in comps]
    aco = [t.add(h[(1, sel[c[0]] & 15)]) for c in comps]
    t.tag(256, 4, [W]); t.tag(257, 4, [H]); t.tag(258, 3, [8] * nc); t.tag(259, 3, [6]); t.tag(262, 3, [photometric])
    t.tag(273, 4, [strip]); t.tag(277, 3, [nc]); t.tag(278, 4, [H]); t.tag(279, 4, [len(entropy)])
    t.tag(512, 3, [1]); t.tag(519, 4, qo); t.tag(520, 4, dco); t.tag(521, 4, aco)
    if restart: t.tag(515, 3, [restart])
    if photometric == 6:
        hv = comps[0][1]; t.tag(530, 3, [hv >> 4, hv & 15])
    if interchange:
        t.tag(513, 4, [t.add(jpg)]); t.tag(514, 4, [len(jpg)])
    t.save(out)
)PY";

constexpr char kScript[] = R"SH(
/usr/bin/python3 - <<'EOF'
from PIL import Image
W, H = 32, 24
im = Image.new('CMYK', (W, H)); im.putdata([(2 * x, 3 * y, x + y, (x * 8) % 256) for y in range(H) for x in range(W)])
im.save('cmyk.tif')
g = Image.new('L', (40, 24)); g.putdata([(x * 5 + y * 3) % 256 for y in range(24) for x in range(40)]); g.save('g.pgm')
c = Image.new('RGB', (40, 24)); c.putdata([(60 + 2 * x, 50 + 3 * y, 70 + x + y) for y in range(24) for x in range(40)])
c.save('c.ppm')
EOF
tiffcp -c jpeg cmyk.tif cmyk_jpeg.tif
tiffcp -c none cmyk_jpeg.tif cmyk_ref.tif
tiffcp -c jpeg -r 8 cmyk.tif cmyk_jpeg_strips.tif
tiffcp -c none cmyk_jpeg_strips.tif cmyk_strips_ref.tif
cjpeg -grayscale g.pgm > g.jpg
cjpeg -restart 1 -grayscale g.pgm > g_rst.jpg
cjpeg c.ppm > c.jpg
cjpeg -restart 1 c.ppm > c_rst.jpg
cjpeg -rgb c.ppm > rgb.jpg
for f in g g_rst c c_rst rgb; do djpeg -nosmooth -pnm $f.jpg > $f.ref; done
/usr/bin/python3 - <<'EOF'
exec(open('pytiff.py').read())
retag('cmyk_jpeg.tif', 'rgba_jpeg.tif', {262: (3, [2]), 338: (3, [2])})
old_style('g.jpg', 'old_g.tif', 1)
old_style('g.jpg', 'old_g_inter.tif', 1, interchange=True)
old_style('g_rst.jpg', 'old_g_rst.tif', 1)
old_style('c.jpg', 'old_c.tif', 6)
old_style('c.jpg', 'old_c_inter.tif', 6, interchange=True)
old_style('c_rst.jpg', 'old_c_rst.tif', 6, interchange=True)
old_style('rgb.jpg', 'old_rgb.tif', 2)
EOF
)SH";

class TIFFJPEGOracleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!testing::HavePillow() || !testing::HaveTIFFTools() || !testing::CommandSucceeds("command -v cjpeg")) return;
    dir_ = new testing::ScratchDir();
    testing::WriteFileBytes(dir_->file("pytiff.py"), std::vector<uint8_t>(kPyTIFF, kPyTIFF + sizeof kPyTIFF - 1));
    std::string out;
    if (testing::RunScript(dir_->path(), kScript, &out) != 0) failure_ = new std::string(out);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
    delete failure_;
    failure_ = nullptr;
  }
  void SetUp() override {
    if (!dir_) GTEST_SKIP() << "needs /usr/bin/python3 with Pillow, libtiff-tools and libjpeg-turbo-progs";
    ASSERT_EQ(failure_, nullptr) << *failure_;
  }
  static platform::Result<std::shared_ptr<rasterImage>> decode(const std::string& name) {
    bytes_ = ReadFileBytes(dir_->file(name));
    return decodeTIFFImageWithWarning(platform::Context::Background(), bytes_, uint64_t{1} << 24, name, nullptr);
  }
  // The samples of a binary PGM or PPM from djpeg.
  static std::vector<uint8_t> pnm(const std::string& name, int* channels) {
    const auto b = ReadFileBytes(dir_->file(name));
    *channels = b[1] == '5' ? 1 : 3;
    // Header: magic, width, height, maxval, each followed by white space.
    size_t p = 0;
    for (int fields = 0; fields < 4; ++p)
      if (b[p] == ' ' || b[p] == '\n') ++fields;
    return std::vector<uint8_t>(b.begin() + static_cast<long>(p), b.end());
  }

  static testing::ScratchDir* dir_;
  static std::string* failure_;
  static std::vector<uint8_t> bytes_;
};

testing::ScratchDir* TIFFJPEGOracleTest::dir_ = nullptr;
std::string* TIFFJPEGOracleTest::failure_ = nullptr;
std::vector<uint8_t> TIFFJPEGOracleTest::bytes_;

TEST_F(TIFFJPEGOracleTest, CMYKStripsKeepTheCodedSamples) {
  for (auto [jpeg, ref] : {std::pair{"cmyk_jpeg.tif", "cmyk_ref.tif"}, {"cmyk_jpeg_strips.tif", "cmyk_strips_ref.tif"}}) {
    SCOPED_TRACE(jpeg);
    auto a = decode(jpeg);
    ASSERT_TRUE(a.ok()) << a.error().Text();
    auto b = decode(ref);
    ASSERT_TRUE(b.ok()) << b.error().Text();
    ASSERT_TRUE((*a)->native && (*b)->native);
    EXPECT_EQ((*a)->native->values, (*b)->native->values);
  }
}

TEST_F(TIFFJPEGOracleTest, ExtraSampleDecodesPlaneByPlane) {
  // The CMYK strips re-tagged as RGB with an unassociated alpha: the four
  // planes must be exactly libjpeg's samples of the four components.
  auto a = decode("rgba_jpeg.tif");
  ASSERT_TRUE(a.ok()) << a.error().Text();
  auto ref = decode("cmyk_ref.tif");
  ASSERT_TRUE(ref.ok());
  ASSERT_EQ((*a)->pixels->Kind(), pimg::ImageKind::kNRGBA);
  const auto& got = static_cast<const pimg::NRGBA&>(*(*a)->pixels).Pix;
  const auto& want = (*ref)->native->values;
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], want[i] >> 8) << i;
}

TEST_F(TIFFJPEGOracleTest, OldStyleJPEGMatchesDjpeg) {
  struct Case {
    const char* tiff;
    const char* ref;
    int tolerance;
  };
  for (const Case& c : {Case{"old_g.tif", "g.ref", 0}, Case{"old_g_inter.tif", "g.ref", 0},
                        Case{"old_g_rst.tif", "g_rst.ref", 0}, Case{"old_c.tif", "c.ref", 2},
                        Case{"old_c_inter.tif", "c.ref", 2}, Case{"old_c_rst.tif", "c_rst.ref", 2},
                        Case{"old_rgb.tif", "rgb.ref", 0}}) {
    SCOPED_TRACE(c.tiff);
    auto img = decode(c.tiff);
    ASSERT_TRUE(img.ok()) << img.error().Text();
    int channels = 0;
    const auto want = pnm(c.ref, &channels);
    const auto got = PixelDump(**img);
    ASSERT_EQ(got.size() / 4, want.size() / channels);
    int worst = 0;
    for (size_t i = 0; i < got.size() / 4; ++i)
      for (int k = 0; k < 3; ++k)
        worst = std::max(worst, std::abs(int(got[4 * i + k] >> 8) - int(want[i * channels + (channels == 1 ? 0 : k)])));
    EXPECT_LE(worst, c.tolerance);
  }
}

}  // namespace
}  // namespace tolvey
