// The reader's image queries on packages: content types, part names in
// errors, byte and pixel budgets, warnings, profiles, the header query of
// TIFF parts; and the positional part view's contract and memory use.
#include <gtest/gtest.h>
#include <zlib.h>

#include "internal/platform/io.h"
#include "tolvey/image/image.h"
#include "tolvey/image/testing/image_testing.h"
#include "tolvey/package/testing.h"

namespace tolvey {
namespace {

using Bytes = std::vector<uint8_t>;

// ---- the part view ----

class countingStream final : public platform::Reader {
 public:
  countingStream(const Bytes* data) : data_(data) {}
  platform::Result<size_t> Read(std::span<uint8_t> buf) override {
    if (pos_ >= data_->size()) return platform::Eof();
    const size_t n = std::min(buf.size(), data_->size() - pos_);
    std::copy(data_->begin() + long(pos_), data_->begin() + long(pos_ + n), buf.begin());
    pos_ += n;
    return n;
  }

 private:
  const Bytes* data_;
  size_t pos_ = 0;
};

partPrefixReaderAt view(const Bytes& data, int64_t limit) {
  return partPrefixReaderAt([&data]() -> platform::Result<std::unique_ptr<platform::Reader>> {
    return std::unique_ptr<platform::Reader>(new countingStream(&data));
  }, limit);
}

TEST(PartView, ReadContract) {
  const Bytes part(4095, 7);
  auto v = view(part, 1 << 20);
  uint8_t buf[10];
  auto [n, err] = v.ReadAt(buf, 4090);
  EXPECT_EQ(n, 5u);
  EXPECT_TRUE(platform::Is(err, platform::Eof()));
  std::tie(n, err) = v.ReadAt(buf, 5000);
  EXPECT_EQ(n, 0u);
  EXPECT_TRUE(platform::Is(err, platform::Eof()));
  std::tie(n, err) = v.ReadAt(buf, -1);
  EXPECT_EQ(err.Text(), "invalid document: negative read offset");
  std::tie(n, err) = v.ReadAt(std::span<uint8_t>(), 123456);
  EXPECT_EQ(n, 0u);
  EXPECT_FALSE(err);
  std::tie(n, err) = v.ReadAt(buf, INT64_MAX - 3);
  EXPECT_EQ(err.Text(), "resource limit exceeded: read offset overflow");
}

TEST(PartView, LimitOnTheStream) {
  Bytes part(150);
  for (size_t i = 0; i < part.size(); ++i) part[i] = uint8_t(i);
  auto v = view(part, 100);
  uint8_t buf[10];
  auto [n, err] = v.ReadAt(buf, 95);
  EXPECT_EQ(err.Text(), "resource limit exceeded: part exceeds byte limit");
  std::tie(n, err) = v.ReadAt(buf, 10);
  EXPECT_EQ(n, 10u);
  EXPECT_FALSE(err);
  EXPECT_EQ(buf[0], 10);
  std::tie(n, err) = v.ReadAt(buf, 120);
  EXPECT_EQ(err.Text(), "resource limit exceeded: part exceeds byte limit");
  // A part exactly as long as the limit reads to its end, then ends.
  const Bytes exact(100, 1);
  auto w = view(exact, 100);
  std::tie(n, err) = w.ReadAt(buf, 90);
  EXPECT_EQ(n, 10u);
  EXPECT_FALSE(err);
  std::tie(n, err) = w.ReadAt(buf, 95);
  EXPECT_EQ(n, 5u);
  EXPECT_TRUE(platform::Is(err, platform::Eof()));
}

TEST(PartView, AHeaderAtTheEndIsNotBuffered) {
  // 8 MB before the directory: the view skips forward without keeping it,
  // and opens the part again to go back.
  Bytes part(8 << 20, 3);
  auto v = view(part, int64_t{1} << 30);
  uint8_t buf[64];
  ASSERT_FALSE(v.ReadAt(std::span<uint8_t>(buf, 8), 0).second);
  ASSERT_FALSE(v.ReadAt(buf, int64_t(part.size()) - 100).second);
  ASSERT_FALSE(v.ReadAt(buf, 16).second);
  EXPECT_LE(v.bufferedForTesting(), 65536u);
  EXPECT_EQ(v.opensForTesting(), 2);
}

// ---- the queries on packages ----

Bytes pngFile(uint32_t w, uint32_t h, const Bytes& extraChunk = {}) {
  Bytes b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  auto chunk = [&](const std::string& type, const Bytes& p) {
    Bytes c = {uint8_t(p.size() >> 24), uint8_t(p.size() >> 16), uint8_t(p.size() >> 8), uint8_t(p.size())};
    Bytes body(type.begin(), type.end());
    body.insert(body.end(), p.begin(), p.end());
    c.insert(c.end(), body.begin(), body.end());
    const uint32_t crc = static_cast<uint32_t>(crc32(0, body.data(), uInt(body.size())));
    c.insert(c.end(), {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)});
    b.insert(b.end(), c.begin(), c.end());
  };
  chunk("IHDR", {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w), uint8_t(h >> 24), uint8_t(h >> 16),
                 uint8_t(h >> 8), uint8_t(h), 8, 0, 0, 0, 0});
  if (!extraChunk.empty()) {
    const std::string type(extraChunk.begin(), extraChunk.begin() + 4);
    chunk(type, Bytes(extraChunk.begin() + 4, extraChunk.end()));
  }
  Bytes raw(size_t(h) * (w + 1), 0);
  uLongf n = compressBound(uLong(raw.size()));
  Bytes z(n);
  compress(z.data(), &n, raw.data(), uLong(raw.size()));
  z.resize(n);
  chunk("IDAT", z);
  chunk("IEND", {});
  return b;
}

Bytes uncompressedTIFF(uint32_t w, uint32_t h) {
  testing::TIFFBuilder b;
  const uint32_t off = b.add(Bytes(size_t(w) * h, 200));
  b.longs(256, {w}), b.longs(257, {h}), b.shorts(258, {8}), b.shorts(262, {1}), b.longs(273, {off});
  b.longs(279, {w * h});
  return b.build();
}

struct package {
  std::unique_ptr<Reader> reader;
  std::vector<Diagnostic> warnings;
};

std::unique_ptr<package> open(const std::vector<std::pair<std::string, Bytes>>& parts, const std::string& types,
                              bool warn, int64_t maxPart = 0) {
  testing::PackageSpec spec;
  spec.extraTypes = types;
  for (const auto& [name, data] : parts) spec.extraParts.emplace_back(name, std::string(data.begin(), data.end()));
  testing::ZipSpec z;
  z.entries = testing::PackageEntries(spec);
  const std::string bytes = testing::BuildZip(z);
  auto p = std::make_unique<package>();
  ReaderOptions o;
  o.limits.MaxPartBytes = maxPart;
  if (warn) o.Warning = [w = &p->warnings](const Diagnostic& d) { w->push_back(d); };
  auto r = Reader::NewReader(platform::Context(), testing::StringSource(bytes), int64_t(bytes.size()), &o);
  EXPECT_TRUE(r.ok()) << r.error().Text();
  if (r.ok()) p->reader = std::move(*r);
  return p;
}

const char kTypes[] =
    "<Default Extension=\"png\" ContentType=\"IMAGE/PNG\"/><Default Extension=\"tif\" ContentType=\"image/tiff\"/>"
    "<Default Extension=\"wdp\" ContentType=\"image/vnd.ms-photo\"/>"
    "<Override PartName=\"/img/odd.png\" ContentType=\"image/png;x=1\"/>";

TEST(ReaderQueries, ContentTypesAndPartErrors) {
  auto p = open({{"img/a.png", pngFile(10, 10)}, {"img/odd.png", pngFile(1, 1)}, {"img/z.tif", {}},
                 {"img/t.tif", uncompressedTIFF(300, 200)}, {"img/x.wdp", Bytes{1, 2, 3}}},
                kTypes, false);
  const Reader* r = p->reader.get();
  auto info = ReadImageInfo(r, nullptr, "/img/a.png");
  ASSERT_TRUE(info.ok()) << info.error().Text();
  EXPECT_EQ(info->ContentType, "IMAGE/PNG");
  EXPECT_EQ(info->Width, 10);
  auto res = ReadImage(r, nullptr, "/img/a.png", nullptr);
  ASSERT_TRUE(res.ok()) << res.error().Text();
  EXPECT_EQ(res->Bounds(), platform::image::Rect(0, 0, 10, 10));
  EXPECT_FALSE(res->Profile.has_value());
  for (auto query : {0, 1}) {
    platform::Error e = query ? ReadImage(r, nullptr, "/img/odd.png", nullptr).error()
                              : ReadImageInfo(r, nullptr, "/img/odd.png").error();
    EXPECT_EQ(e.Text(), "/img/odd.png: invalid document: unexpected image content type \"image/png;x=1\"");
    ASSERT_NE(e.As<PartError>(), nullptr);
  }
  EXPECT_EQ(ReadImageInfo(r, nullptr, "/img/z.tif").error().Text(), "/img/z.tif: invalid document: TIFF header");
  info = ReadImageInfo(r, nullptr, "/img/t.tif");
  ASSERT_TRUE(info.ok()) << info.error().Text();
  EXPECT_EQ(info->Height, 200);
  EXPECT_TRUE(platform::Is(ReadImageInfo(r, nullptr, "/img/x.wdp").error(), ErrUnsupportedFeature()));
  EXPECT_TRUE(platform::Is(ReadImage(r, nullptr, "/img/missing.png", nullptr).error(), ErrPartNotFound()));
}

TEST(ReaderQueries, Budgets) {
  auto p = open({{"img/a.png", pngFile(10, 10)}, {"img/b.png", pngFile(10, 11)}}, kTypes, false);
  const Reader* r = p->reader.get();
  ImageOptions o;
  o.MaxPixels = 100;
  EXPECT_TRUE(ReadImage(r, nullptr, "/img/a.png", &o).ok());
  EXPECT_EQ(ReadImage(r, nullptr, "/img/b.png", &o).error().Text(),
            "/img/b.png: resource limit exceeded: decoded image pixels");
  o.MaxBytes = -1;
  EXPECT_EQ(ReadImage(r, nullptr, "/img/a.png", &o).error().Text(), "invalid document: image byte limit");
  auto [ctx, cancel] = platform::WithCancel(platform::Context());
  cancel({});
  EXPECT_TRUE(platform::Is(ReadImage(r, &ctx, "/img/a.png", nullptr).error(), platform::Canceled()));
}

TEST(ReaderQueries, WarningsAndProfiles) {
  const Bytes zeroDensity = {'p', 'H', 'Y', 's', 0, 0, 0, 0, 0, 0, 0, 0, 1};
  Bytes profile(300, 0x5A);
  uLongf n = compressBound(300);
  Bytes z(n);
  compress(z.data(), &n, profile.data(), 300);
  z.resize(n);
  Bytes iccp = {'i', 'C', 'C', 'P', 'p', 'r', 'o', 'f', 0, 0};
  iccp.insert(iccp.end(), z.begin(), z.end());
  const std::vector<std::pair<std::string, Bytes>> parts = {{"img/z.png", pngFile(4, 4, zeroDensity)},
                                                            {"img/icc.png", pngFile(4, 4, iccp)}};
  auto lenient = open(parts, kTypes, true);
  auto res = ReadImage(lenient->reader.get(), nullptr, "/img/z.png", nullptr);
  ASSERT_TRUE(res.ok()) << res.error().Text();
  EXPECT_EQ(res->Resolution.X, 96);
  ASSERT_EQ(lenient->warnings.size(), 1u);
  EXPECT_EQ(lenient->warnings[0].Part, "/img/z.png");
  auto strict = open(parts, kTypes, false);
  EXPECT_EQ(ReadImage(strict->reader.get(), nullptr, "/img/z.png", nullptr).error().Text(),
            "/img/z.png: invalid document: zero PNG resolution");
  EXPECT_EQ(ReadImageInfo(strict->reader.get(), nullptr, "/img/z.png").error().Text(),
            "/img/z.png: invalid document: zero PNG resolution");
  res = ReadImage(strict->reader.get(), nullptr, "/img/icc.png", nullptr);
  ASSERT_TRUE(res.ok()) << res.error().Text();
  ASSERT_TRUE(res->Profile.has_value());
  EXPECT_EQ(*res->Profile, profile);
  auto info = ReadImageInfo(strict->reader.get(), nullptr, "/img/icc.png");
  ASSERT_TRUE(info.ok());
  EXPECT_TRUE(info->HasICCProfile);
}

}  // namespace
}  // namespace tolvey
