// The scene colour cache: shared entries, budgets, remembered and
// forgotten failures, fixed source intents, context colours to scRGB, and
// which profile failures may be ignored.
#include "tolvey/render/colorcache.h"

#include <gtest/gtest.h>

#include <cmath>

#include "internal/platform/format.h"
#include "tolvey/base/vocabulary.h"
#include "tolvey/icc/testing/icc_builder.h"

namespace tolvey {
namespace {

struct MemoryParts : scenePartSource {
  std::map<std::string, std::pair<std::string, std::vector<uint8_t>>> parts;  // lower-case name → type, bytes
  mutable int typeCalls = 0, reads = 0;

  platform::Result<int64_t> partSize(const std::string& p) const override {
    auto it = parts.find(p);
    if (it == parts.end()) return ErrPartNotFound();
    return static_cast<int64_t>(it->second.second.size());
  }
  platform::Result<std::string> contentType(const std::string& p) const override {
    ++typeCalls;
    std::string l = p;
    for (char& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto it = parts.find(l);
    if (it == parts.end()) return ErrPartNotFound();
    return it->second.first;
  }
  platform::Result<std::shared_ptr<const std::vector<uint8_t>>> readPart(const platform::Context*,
                                                                         const std::string& p) const override {
    ++reads;
    std::string l = p;
    for (char& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto it = parts.find(l);
    if (it == parts.end()) return ErrPartNotFound();
    return std::make_shared<const std::vector<uint8_t>>(it->second.second);
  }
  platform::Result<std::string> resolvePart(const std::string&, const std::string& ref) const override {
    return ref;  // the tests use absolute names
  }
};

constexpr const char* kICC = "application/vnd.ms-color.iccprofile";

std::vector<uint8_t> DisplayProfile() { return testing::DisplayRGBBuilder(testing::GammaElement(1.0)).Build(); }

TEST(SceneColorCache, SharedEntriesAndBudgets) {
  MemoryParts parts;
  parts.parts["/a.icc"] = {kICC, DisplayProfile()};
  parts.parts["/broken.icc"] = {kICC, {1, 2, 3, 4}};
  parts.parts["/png.icc"] = {"image/png", DisplayProfile()};
  sceneColorCache cache(&parts, 1 << 20, 256);
  auto a = cache.profileResolved("/A.icc", nullptr);
  ASSERT_TRUE(a.ok()) << a.error().Text();
  auto b = cache.profileResolved("/a.ICC", nullptr);
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(a->profile, b->profile);
  EXPECT_EQ(parts.reads, 1);

  // A wrong content type is not remembered.
  auto png = cache.profileResolved("/png.icc", nullptr);
  EXPECT_NE(errorOf(png).Text().find("invalid document: color profile content type \"image/png\""), std::string::npos);
  const int before = parts.typeCalls;
  EXPECT_FALSE(cache.profileResolved("/png.icc", nullptr).ok());
  EXPECT_EQ(parts.typeCalls, before + 1);

  // With room for one profile, a first one that fails to parse fills it.
  sceneColorCache one(&parts, 1 << 20, 1);
  auto broken = one.profileResolved("/broken.icc", nullptr);
  ASSERT_TRUE(broken.ok());
  EXPECT_TRUE(broken->unusable);
  EXPECT_TRUE(broken->err);
  EXPECT_EQ(errorOf(one.profileResolved("/a.icc", nullptr)).Text().find("render color profile count") !=
                std::string::npos,
            true);
  auto again = one.profileResolved("/broken.icc", nullptr);
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->unusable);

  sceneColorCache small(&parts, 10, 256);
  EXPECT_NE(errorOf(small.profileResolved("/a.icc", nullptr)).Text().find("render color profile byte budget"),
            std::string::npos);
  auto data = std::make_shared<const std::vector<uint8_t>>(DisplayProfile());
  EXPECT_EQ(errorOf(small.cachedProfileData("#print:x", data, nullptr)).Text(),
            "resource limit exceeded: print ICC budget");
  EXPECT_FALSE(small.hasCachedProfile("#print:x"));
}

TEST(SceneColorCache, TransformsAndContextColors) {
  MemoryParts parts;
  parts.parts["/a.icc"] = {kICC, DisplayProfile()};
  sceneColorCache fixed(&parts, 1 << 20, 256, RenderingIntent::kSaturation);
  auto t0 = fixed.transform("/", "/a.icc", 0);
  auto t1 = fixed.transform("/", "/a.icc", 1);
  ASSERT_TRUE(t0.ok()) << t0.error().Text();
  ASSERT_TRUE(t1.ok());
  EXPECT_EQ(*t0, *t1);
  EXPECT_EQ((*t0)->intent, 2u);

  sceneColorCache cache(&parts, 1 << 20, 256);
  EXPECT_EQ(errorOf(cache.profileTransform("/a.icc", nullptr, 4)).Text(), "invalid document: render color intent");
  Color c;
  c.Space = ColorSpace::kContextColor;
  c.Alpha = 0.5;
  c.ProfileURI = "/a.icc";
  c.Components = {1, 0, 0};
  auto v = cache.vector("/p.fpage", c);
  ASSERT_TRUE(v.ok()) << v.error().Text();
  EXPECT_EQ(v->Space, ColorSpace::kSCRGB);
  EXPECT_EQ(v->Alpha, 0.5);
  ASSERT_EQ(v->Components.size(), 3u);
  EXPECT_NEAR(v->Components[0], 1, 2e-3);
  EXPECT_NEAR(v->Components[1], 0, 2e-3);
  c.Alpha = 2;
  EXPECT_EQ(errorOf(cache.vector("/p.fpage", c)).Text(), "invalid document: context color alpha");
  Color srgb;
  srgb.Space = ColorSpace::kSRGB;
  srgb.Components = {0.2, 0.3, 0.4};
  auto same = cache.vector("/p.fpage", srgb);
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(same->Components, srgb.Components);
  c.Alpha = 1;
  c.ProfileURI = "/missing.icc";
  EXPECT_TRUE(platform::Is(errorOf(cache.vector("/p.fpage", c)), ErrPartNotFound()));
}

TEST(SceneColorCache, WhichFailuresAreIgnored) {
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  cancel(platform::Error());
  const struct {
    platform::Error err;
    bool unusable;
  } cases[] = {
      {platform::WrapDetail(ErrInvalidDocument(), "bad tag"), true},
      {platform::WrapDetail(ErrUnsupportedFeature(), "odd class"), true},
      {platform::WrapDetail(ErrResourceLimitExceeded(), "budget"), false},
      {platform::Errorf("%w: %w", ErrInvalidDocument(), ErrResourceLimitExceeded()), false},
      {ctx.Err(), false},
      {platform::Error::New("disk on fire"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(colorProfileUnusable(c.err), c.unusable) << c.err.Text();
}

}  // namespace
}  // namespace tolvey
