#include "tolvey/color/resolve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "tolvey/base/vocabulary.h"
#include "tolvey/color/testing/memory_source.h"
#include "tolvey/icc/testing/icc_builder.h"

namespace tolvey {
namespace {

using testing::Bytes;
using testing::ICCBuilder;
using testing::MemoryColorSource;

constexpr char kICCType[] = "application/vnd.ms-color.iccprofile";

double num(const char* text) { return std::strtod(text, nullptr); }

Color color(ColorSpace space, double alpha, std::vector<double> c, std::string profile = "") {
  Color col;
  col.Space = space;
  col.Alpha = alpha;
  col.Components = std::move(c);
  col.ProfileURI = std::move(profile);
  return col;
}

template <class R>
std::string errorText(const R& r) {
  return r.ok() ? "" : r.error().Text();
}

// A CMYK printer profile whose table maps everything to one XYZ value.
Bytes cmykProfile() {
  ICCBuilder b;
  b.version = 0x02100000;
  b.cls = "prtr";
  b.space = "CMYK";
  b.Add("wtpt", testing::XYZElement(0.9642, 1, 0.8249));
  std::vector<double> clut;
  for (int i = 0; i < 16; i++) clut.insert(clut.end(), {0.25, 0.5, 0.125});
  b.Add("A2B0", testing::Lut16Element(4, 3, 2, clut));
  return b.Build();
}

// A named-colour profile of three colours with CMYK device coordinates.
Bytes namedProfile() {
  Bytes ncl2;
  testing::PutSig(ncl2, "ncl2");
  testing::PutU32(ncl2, 0);
  testing::PutU32(ncl2, 0);
  testing::PutU32(ncl2, 3);
  testing::PutU32(ncl2, 4);
  Bytes prefix(32, 0), suffix(32, 0);
  prefix[0] = 'P';
  suffix[0] = 'S';
  ncl2.insert(ncl2.end(), prefix.begin(), prefix.end());
  ncl2.insert(ncl2.end(), suffix.begin(), suffix.end());
  const char* names[3] = {"Red", "Green", "Blue"};
  for (int i = 0; i < 3; i++) {
    Bytes n(32, 0);
    std::memcpy(n.data(), names[i], std::strlen(names[i]));
    ncl2.insert(ncl2.end(), n.begin(), n.end());
    for (uint16_t w : {uint16_t(8192 * (i + 1)), uint16_t(16384), uint16_t(4096)}) testing::PutU16(ncl2, w);
    for (int k = 0; k < 4; k++) testing::PutU16(ncl2, k == i ? 65535 : 0);
  }
  ICCBuilder b;
  b.cls = "nmcl";
  b.space = "CMYK";
  b.Add("wtpt", testing::XYZElement(0.9642, 1, 0.8249));
  b.Add("ncl2", ncl2);
  return b.Build();
}

TEST(ColorResolve, LocalColoursAndPrintOptions) {
  struct Case {
    const char* name;
    Color c;
    ColorResolveOptions o;
    std::array<double, 3> linear;
    SRGB8 srgb;
    double gray;
  };
  const double g = num("0.21404114048223255");
  const double grey = num("0.3656822236728927");
  const Case cases[] = {
      {"plain", color(ColorSpace::kSRGB, 1, {1, 0.5, 0}), {}, {1, g, 0}, {255, 128, 0, 255}, num("0.6387650169557507")},
      {"negative", color(ColorSpace::kSRGB, 1, {1, 0.5, 0}), {.Negative = true}, {0, g, 1}, {0, 128, 255, 255}, -1},
      {"grayscale", color(ColorSpace::kSRGB, 1, {1, 0.5, 0}), {.PrintColor = PrintColorMode::kGrayscale},
       {grey, grey, grey}, {163, 163, 163, 255}, -1},
      {"monochrome", color(ColorSpace::kSRGB, 1, {1, 0.5, 0}), {.PrintColor = PrintColorMode::kMonochrome},
       {0, 0, 0}, {0, 0, 0, 255}, 0},
      {"monochrome at exactly one half", color(ColorSpace::kSCRGB, 1, {0.5, 0.5, 0.5}),
       {.PrintColor = PrintColorMode::kMonochrome}, {1, 1, 1}, {255, 255, 255, 255}, 1},
      {"scRGB out of range", color(ColorSpace::kSCRGB, 1, {2, -1, 0.5}), {}, {2, -1, 0.5}, {255, 0, 188, 255}, -1},
      {"half alpha", color(ColorSpace::kSRGB, 0.5, {0, 0, 0}), {}, {0, 0, 0}, {0, 0, 0, 128}, 0},
  };
  for (const auto& c : cases) {
    auto r = resolveLocalColor(c.c, &c.o);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().Text();
    EXPECT_EQ(r->Linear, c.linear) << c.name;
    EXPECT_EQ(r->SRGB, c.srgb) << c.name;
    if (c.gray >= 0) {
      EXPECT_EQ(r->Gray, c.gray) << c.name;
    }
    EXPECT_EQ(r->Alpha, c.c.Alpha);
    EXPECT_EQ(r->Components, c.c.Components);
  }
  auto plain = resolveLocalColor(color(ColorSpace::kSRGB, 1, {1, 0.5, 0}), nullptr);
  EXPECT_EQ(plain->SRGB16, (SRGB16{65535, 32768, 0, 65535}));
  EXPECT_EQ(plain->ColorSpace, "sRGB");
  auto half = resolveLocalColor(color(ColorSpace::kSRGB, 0.5, {0, 0, 0}), nullptr);
  EXPECT_EQ(half->SRGB16.A, 32768);

  struct Err {
    Color c;
    const char* want;
  };
  const Err errs[] = {
      {color(ColorSpace::kSRGB, 1.5, {0, 0, 0}), "invalid document: invalid color alpha"},
      {color(ColorSpace::kSRGB, NAN, {0, 0, 0}), "invalid document: invalid color alpha"},
      {color(ColorSpace::kSCRGB, 1, {0, INFINITY, 0}), "invalid document: non-finite color component"},
      {color(ColorSpace::kSRGB, 1, {0, 0}), "invalid document: sRGB color requires three components"},
      {color(ColorSpace::kSRGB, 1, {0, 1.5, 0}), "invalid document: sRGB component outside unit range"},
      {color(ColorSpace::kSCRGB, 1, {0, 0}), "invalid document: scRGB color requires three components"},
      {color(ColorSpace::kContextColor, 1, {0, 0, 0}, "/p.icc"),
       "unsupported feature: context color requires Reader or ColorResolver"},
      {color(ColorSpace::kUnknown, 1, {0, 0, 0}), "invalid document: unsupported color space"},
  };
  for (const auto& e : errs) EXPECT_EQ(errorText(resolveLocalColor(e.c, nullptr)), e.want);
  EXPECT_EQ(errorText(applyPrintLinearColor(true, PrintColorMode::kOriginal, INFINITY, 0, 0)),
            "resource limit exceeded: negative color arithmetic");

  EXPECT_EQ(String(RenderingIntent::kAbsoluteColorimetric), "AbsoluteColorimetric");
  EXPECT_EQ(String(RenderingIntent(7)), "RenderingIntent(7)");
  EXPECT_EQ(String(PrintColorMode::kGrayscale), "Grayscale");
  EXPECT_EQ(String(PrintColorMode(4)), "PrintColorMode(4)");
}

TEST(ColorResolve, ContextColoursThroughAPackage) {
  MemoryColorSource src;
  src.AddPart("/Resources/cmyk.icc", kICCType, cmykProfile());
  src.AddPart("/Resources/named.icc", kICCType, namedProfile());
  src.AddPart("/Resources/image.png", "image/png", cmykProfile());
  ColorResolver resolver(&src, nullptr);
  const std::string page = "/Documents/1/Pages/1.fpage";

  auto cmyk = resolver.ResolveColor(nullptr, page, nullptr,
                                    color(ColorSpace::kContextColor, 1, {0.1, 0.2, 0.3, 0.4}, "/Resources/cmyk.icc"));
  ASSERT_TRUE(cmyk.ok()) << cmyk.error().Text();
  EXPECT_EQ(cmyk->ProfilePart, "/Resources/cmyk.icc");
  EXPECT_EQ(cmyk->ColorSpace, "CMYK");
  EXPECT_EQ(cmyk->ProfileSpace, "CMYK");
  EXPECT_TRUE(cmyk->HasCMYK);
  EXPECT_EQ(cmyk->CMYK, (std::array<double, 4>{0.1, 0.2, 0.3, 0.4}));
  EXPECT_EQ(cmyk->DeviceComponents, (std::vector<double>{0.1, 0.2, 0.3, 0.4}));
  // The table's constant XYZ (16-bit, 1.0 = 32768) through the display matrix.
  const std::array<double, 3> xyz = {16384.0 / 65535 * 65535 / 32768, 32768.0 / 65535 * 65535 / 32768,
                                     8192.0 / 65535 * 65535 / 32768};
  const auto want = iccApply3(iccDisplayMatrix(), xyz);
  for (size_t i = 0; i < 3; i++) EXPECT_NEAR(cmyk->Linear[i], want[i], 1e-12);
  EXPECT_EQ(src.held(), 0);  // the read lock was released

  for (ColorResolveOptions o : {ColorResolveOptions{.Negative = true},
                                ColorResolveOptions{.PrintColor = PrintColorMode::kGrayscale}}) {
    auto r = resolver.ResolveColor(nullptr, page, &o,
                                   color(ColorSpace::kContextColor, 1, {0.1, 0.2, 0.3, 0.4}, "../../../Resources/cmyk.icc"));
    ASSERT_TRUE(r.ok()) << r.error().Text();
    EXPECT_FALSE(r->HasCMYK);
    EXPECT_TRUE(r->DeviceComponents.empty());
  }

  // Named colours: one tint above 0 gives one spot, none gives all.
  auto one = resolver.ResolveColor(nullptr, page, nullptr,
                                   color(ColorSpace::kContextColor, 1, {0, 0.5, 0}, "/Resources/named.icc"));
  ASSERT_TRUE(one.ok()) << one.error().Text();
  ASSERT_EQ(one->SpotColors.size(), 1u);
  EXPECT_EQ(one->SpotName, "PGreenS");
  EXPECT_EQ(one->SpotColors[0].Tint, 0.5);
  EXPECT_EQ(one->SpotColors[0].FullDevice, (std::vector<double>{0, 1, 0, 0}));
  EXPECT_EQ(one->DeviceComponents, (std::vector<double>{0, 0.5, 0, 0}));
  EXPECT_FALSE(one->HasCMYK);
  auto none = resolver.ResolveColor(nullptr, page, nullptr,
                                    color(ColorSpace::kContextColor, 1, {0, 0, 0}, "/Resources/named.icc"));
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->SpotName, "PRedS, PGreenS, PBlueS");
  EXPECT_EQ(none->SpotColors.size(), 3u);
  EXPECT_TRUE(none->DeviceComponents.empty());
  EXPECT_EQ(none->SpotColors[2].Device, (std::vector<double>{0, 0, 0, 0}));

  struct Err {
    std::string part;
    Color c;
    const char* want;
  };
  const Err errs[] = {
      {page, color(ColorSpace::kContextColor, 1, {0.5, 0.5}, "/Resources/named.icc"),
       "/Resources/named.icc: invalid document: context color channel count"},
      {page, color(ColorSpace::kContextColor, 1, {0, 0, 0, 0}, "/Resources/image.png"),
       "/Resources/image.png: invalid document: color profile content type \"image/png\""},
      {page, color(ColorSpace::kContextColor, 1, {0, 0, 0, 0}, "/Resources/missing.icc"),
       "/Resources/missing.icc: part not found: part \"/Resources/missing.icc\""},
      {"", color(ColorSpace::kContextColor, 1, {0, 0, 0, 0}, "cmyk.icc"),
       "invalid source: invalid document: invalid part name \"\""},
      {page, color(ColorSpace::kContextColor, 2, {0, 0, 0, 0}, "/Resources/cmyk.icc"),
       "invalid document: invalid color alpha"},
  };
  for (const auto& e : errs) EXPECT_EQ(errorText(resolver.ResolveColor(nullptr, e.part, nullptr, e.c)), e.want);
  // An empty part name with an absolute reference resolves against the root.
  EXPECT_TRUE(resolver.ResolveColor(nullptr, "", nullptr,
                                    color(ColorSpace::kContextColor, 1, {0, 0, 0, 0}, "/Resources/cmyk.icc"))
                  .ok());
  const auto wrong = resolver.ResolveColor(nullptr, page, nullptr,
                                          color(ColorSpace::kContextColor, 1, {1}, "/Resources/cmyk.icc"));
  const PartError* pe = wrong.error().As<PartError>();
  ASSERT_NE(pe, nullptr);
  EXPECT_EQ(pe->Part, "/Resources/cmyk.icc");

  // Options are checked first, whatever the colour.
  const ColorResolveOptions bad{.Intent = RenderingIntent(5)};
  EXPECT_EQ(errorText(resolveColorWithCache(nullptr, &src, page, &bad, nullptr, color(ColorSpace::kUnknown, 9, {}))),
            "invalid document: color resolve options");
  const ColorResolveOptions badPrint{.PrintColor = PrintColorMode(4)};
  EXPECT_EQ(errorText(resolveColorWithCache(nullptr, &src, page, &badPrint, nullptr, color(ColorSpace::kSRGB, 1, {1, 1, 1}))),
            "invalid document: color resolve options");
  src.Close();
  EXPECT_EQ(errorText(resolver.ResolveColor(nullptr, page, nullptr, color(ColorSpace::kSRGB, 1, {1, 1, 1}))),
            "reader is closed");
  ColorResolver orphan(nullptr, nullptr);
  EXPECT_EQ(errorText(orphan.ResolveColor(nullptr, page, nullptr, color(ColorSpace::kSRGB, 1, {1, 1, 1}))),
            "invalid document: color resolver has no reader");
}

TEST(ColorResolve, CachesProfilesTransformsAndColours) {
  MemoryColorSource src;
  src.AddPart("/p.icc", kICCType, cmykProfile());
  src.AddPart("/broken.icc", kICCType, Bytes(200, 7));
  ColorResolver resolver(&src, nullptr);
  // A page of many fills in three colours reads the profile once and runs
  // the transform once per colour.
  for (int i = 0; i < 3000; i++) {
    const double k = (i % 3) / 4.0;
    auto r = resolver.ResolveColor(nullptr, "/page", nullptr, color(ColorSpace::kContextColor, 1, {0, 0, 0, k}, "/p.icc"));
    ASSERT_TRUE(r.ok());
  }
  EXPECT_EQ(src.reads(), 1);
  EXPECT_EQ(resolver.memoSizeForTesting(), 3u);
  EXPECT_EQ(resolver.entryCountForTesting(), 1u);
  // The cached answer equals a fresh one.
  auto cached = resolver.ResolveColor(nullptr, "/page", nullptr, color(ColorSpace::kContextColor, 1, {0, 0, 0, 0.25}, "/p.icc"));
  auto fresh = resolveColorWithCache(nullptr, &src, "/page", nullptr, nullptr,
                                     color(ColorSpace::kContextColor, 1, {0, 0, 0, 0.25}, "/p.icc"));
  ASSERT_TRUE(cached.ok() && fresh.ok());
  EXPECT_EQ(*cached, *fresh);
  EXPECT_EQ(src.reads(), 2);  // without a resolver nothing is kept

  // A broken profile is read once, not once per fill.
  for (int i = 0; i < 50; i++) {
    auto r = resolver.ResolveColor(nullptr, "/page", nullptr, color(ColorSpace::kContextColor, 1, {0, 0, 0, 0}, "/broken.icc"));
    EXPECT_EQ(errorText(r), "/broken.icc: invalid document: ICC profile header");
  }
  EXPECT_EQ(src.reads(), 3);
  // A cancelled resolution is not remembered.
  MemoryColorSource src2;
  src2.AddPart("/p.icc", kICCType, cmykProfile());
  ColorResolver r2(&src2, nullptr);
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  cancel({});
  EXPECT_TRUE(platform::Is(
      r2.ResolveColor(&ctx, "/page", nullptr, color(ColorSpace::kContextColor, 1, {0, 0, 0, 0}, "/p.icc")).error(),
      platform::Canceled()));
  EXPECT_TRUE(r2.ResolveColor(nullptr, "/page", nullptr, color(ColorSpace::kContextColor, 1, {0, 0, 0, 0}, "/p.icc")).ok());
}

TEST(ColorResolve, ProfileCacheEvictionAndBytes) {
  const Bytes bytes = cmykProfile();
  auto profile = parseICCProfileShared(std::make_shared<const Bytes>(bytes));
  ASSERT_TRUE(profile.ok());
  auto t = prepareICCTransform(*profile, 1);
  ASSERT_TRUE(t.ok());
  const auto transform = std::make_shared<const iccTransform>(*t);

  ColorResolver r(nullptr, nullptr, 2);
  r.store("a", 1, *profile, transform);
  r.store("b", 1, *profile, transform);
  EXPECT_TRUE(r.lookup("a", 1).profile);  // a lookup does not refresh "a"
  r.store("b", 2, *profile, transform);  // a second intent does not move "b"
  r.store("c", 1, *profile, transform);
  EXPECT_FALSE(r.lookup("a", 1).profile);
  EXPECT_TRUE(r.lookup("b", 1).transform);
  EXPECT_TRUE(r.lookup("b", 2).transform);
  EXPECT_FALSE(r.lookup("b", 0).transform);
  EXPECT_TRUE(r.lookup("c", 1).profile);
  r.store("d", 1, *profile, transform);
  EXPECT_FALSE(r.lookup("b", 1).profile);  // "b" was older than "c"

  ColorResolver none(nullptr, nullptr, 0);
  none.store("a", 1, *profile, transform);
  none.store("b", 1, *profile, transform);
  EXPECT_EQ(none.entryCountForTesting(), 1u);

  // Profiles pin their bytes: the cache keeps at most its byte budget.
  const int64_t size = int64_t(bytes.size());
  ColorResolver small(nullptr, nullptr, 100, 2 * size + 1);
  for (const char* k : {"a", "b", "c"}) small.store(k, 1, *profile, transform);
  EXPECT_EQ(small.entryCountForTesting(), 2u);
  EXPECT_EQ(small.profileBytesForTesting(), 2 * size);
  ColorResolver tiny(nullptr, nullptr, 100, size - 1);
  tiny.store("a", 1, *profile, transform);
  EXPECT_EQ(tiny.entryCountForTesting(), 0u);
}

class countingView : public colorPageView {
 public:
  explicit countingView(const colorPartSource* s) : s_(s) {}
  platform::Result<call> prepareCall(const platform::Context& ctx) override {
    prepared++;
    return call{s_, ctx, [this] { released++; }};
  }
  int prepared = 0, released = 0;

 private:
  const colorPartSource* s_;
};

TEST(ColorResolve, PageViewsAndThreads) {
  MemoryColorSource src;
  src.AddPart("/p.icc", kICCType, cmykProfile());
  countingView view(&src);
  ColorResolver viaView(nullptr, &view);
  EXPECT_TRUE(viaView.ResolveColor(nullptr, "/page", nullptr, color(ColorSpace::kSRGB, 1, {1, 1, 1})).ok());
  EXPECT_FALSE(viaView.ResolveColor(nullptr, "/page", nullptr, color(ColorSpace::kSRGB, 3, {1, 1, 1})).ok());
  EXPECT_EQ(view.prepared, 2);
  EXPECT_EQ(view.released, 2);  // released on failure too

  ColorResolver shared(&src, nullptr);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; i++) {
        const double k = ((i + t) % 7) / 8.0;
        auto r = shared.ResolveColor(nullptr, "/page", nullptr, color(ColorSpace::kContextColor, 1, {k, 0, 0, 0}, "/p.icc"));
        if (!r.ok() || !r->HasCMYK || r->CMYK[0] != k) failures++;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(src.held(), 0);
}

}  // namespace
}  // namespace tolvey
