// The render image cache: budgets, sharing across letter case, failed
// decodes retried, decoding warnings kept from failing the render.
#include "tolvey/brush/sampler/services.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cctype>

namespace tolvey {
namespace {

struct memoryParts : scenePartSource {
  std::map<std::string, std::vector<uint8_t>> parts;  // lower-case name → PNG bytes
  mutable int reads = 0;
  static std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }
  platform::Result<int64_t> partSize(const std::string& p) const override {
    auto it = parts.find(lower(p));
    if (it == parts.end()) return ErrPartNotFound();
    return static_cast<int64_t>(it->second.size());
  }
  platform::Result<std::string> contentType(const std::string&) const override { return std::string("image/png"); }
  platform::Result<std::shared_ptr<const std::vector<uint8_t>>> readPart(const platform::Context*,
                                                                         const std::string& p) const override {
    ++reads;
    auto it = parts.find(lower(p));
    if (it == parts.end()) return ErrPartNotFound();
    return std::make_shared<const std::vector<uint8_t>>(it->second);
  }
  platform::Result<std::string> resolvePart(const std::string&, const std::string& ref) const override { return ref; }
};

void chunk(std::vector<uint8_t>& out, const char* type, std::vector<uint8_t> data) {
  const uint32_t n = static_cast<uint32_t>(data.size());
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(n >> s));
  std::vector<uint8_t> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  const uint32_t crc = static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size())));
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(crc >> s));
}

// A 1×1 8-bit grey PNG, optionally with a pHYs chunk of zero density.
std::vector<uint8_t> png(uint8_t grey, bool zeroDensity) {
  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  chunk(out, "IHDR", {0, 0, 0, 1, 0, 0, 0, 1, 8, 0, 0, 0, 0});
  if (zeroDensity) chunk(out, "pHYs", {0, 0, 0, 0, 0, 0, 0, 0, 1});
  const uint8_t raw[2] = {0, grey};
  uLongf len = compressBound(2);
  std::vector<uint8_t> z(len);
  compress(z.data(), &len, raw, 2);
  z.resize(len);
  chunk(out, "IDAT", z);
  chunk(out, "IEND", {});
  return out;
}

BrushRef brush(const std::string& source) {
  auto b = NewBrush(BrushKind::kImage);
  b->ImageSource = source;
  b->Part = "/p.fpage";
  return b;
}

TEST(SceneImageCache, BudgetsSharingAndRetries) {
  memoryParts parts;
  parts.parts["/a.png"] = png(10, false);
  parts.parts["/b.png"] = png(20, false);
  parts.parts["/c.png"] = png(30, false);
  parts.parts["/bad.png"] = {1, 2, 3};
  sceneImageCache cache(&parts, nullptr, Format::kOpenXPS, 2, 1 << 20, 1 << 20, platform::Context());
  ASSERT_TRUE(cache.load(*brush("/a.png")).ok());
  auto shared = cache.load(*brush("/A.PNG"));  // the same part in another letter case
  ASSERT_TRUE(shared.ok());
  EXPECT_EQ(parts.reads, 1);
  auto bad = cache.load(*brush("/bad.png"));
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().Text().find("/bad.png"), std::string::npos) << bad.error().Text();
  EXPECT_FALSE(cache.load(*brush("/bad.png")).ok());
  EXPECT_EQ(parts.reads, 3);  // failures are not remembered
  ASSERT_TRUE(cache.load(*brush("/b.png")).ok());
  EXPECT_EQ(cache.load(*brush("/c.png")).error().Text(), "resource limit exceeded: render image count");
  EXPECT_TRUE(cache.load(*brush("/b.png")).ok());

  sceneImageCache none(&parts, nullptr, Format::kOpenXPS, 0, 1 << 20, 1 << 20, platform::Context());
  EXPECT_EQ(none.load(*brush("/a.png")).error().Text(), "resource limit exceeded: render image count");
  sceneImageCache tight(&parts, nullptr, Format::kOpenXPS, 8, 1 << 20, 10, platform::Context());
  EXPECT_NE(tight.load(*brush("/a.png")).error().Text().find("render image byte budget"), std::string::npos);
}

TEST(SceneImageCache, DecodingWarningsDoNotFailTheRender) {
  memoryParts parts;
  parts.parts["/z.png"] = png(40, true);
  std::vector<std::string> warnings;
  sceneImageCache cache(&parts, nullptr, Format::kOpenXPS, 4, 1 << 20, 1 << 20, platform::Context(),
                        [&](const Diagnostic& d) { warnings.push_back(d.Message); });
  auto img = cache.load(*brush("/z.png"));
  ASSERT_TRUE(img.ok()) << img.error().Text();
  EXPECT_EQ((*img)->dpi.X, 96);
  EXPECT_EQ(warnings.size(), 1u);
  sceneImageCache quiet(&parts, nullptr, Format::kOpenXPS, 4, 1 << 20, 1 << 20, platform::Context());
  EXPECT_TRUE(quiet.load(*brush("/z.png")).ok());
}

}  // namespace
}  // namespace tolvey
