#include "tolvey/color/compositor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "tolvey/base/vocabulary.h"
#include "tolvey/color/cicp.h"

namespace tolvey {
namespace {

// Expected decimals, read as doubles, so that rounded text compares as
// the value it stands for.
double num(const char* text) { return std::strtod(text, nullptr); }

Color rgb(ColorSpace space, double alpha, std::vector<double> c) {
  Color col;
  col.Space = space;
  col.Alpha = alpha;
  col.Components = std::move(c);
  return col;
}

renderColor fromColor(const Color& c, renderColorSpace s) {
  renderColor out;
  const platform::Error e = renderColorFromColor(c, s, &out);
  EXPECT_FALSE(e) << e.Text();
  return out;
}

std::string errorText(const platform::Error& e) { return e ? e.Text() : ""; }

TEST(Compositor, TransferCurves) {
  EXPECT_EQ(renderLinearToSRGB(1), 1.0);
  EXPECT_EQ(renderLinearToSRGB(0.5), num("0.7353569830524495"));
  EXPECT_EQ(renderLinearToSRGB(2), num("1.3532560461493863"));
  // Often written -0.01292; the value is 12.92 times -0.001.
  EXPECT_EQ(renderLinearToSRGB(-0.001), num("-0.012920000000000001"));
  EXPECT_EQ(renderSignedSRGBToLinear(0.5), num("0.21404114048223255"));
  EXPECT_EQ(renderSignedSRGBToLinear(-0.5), num("-0.21404114048223255"));
  EXPECT_EQ(renderSignedSRGBToLinear(0.04045), 0.04045 / 12.92);
  EXPECT_EQ(renderSignedLinearToSRGB(-1), -1.0);
  EXPECT_EQ(renderSignedLinearToSRGB(-0.5), -num("0.7353569830524495"));
  EXPECT_EQ(renderSignedLinearToSRGB(0.002), 12.92 * 0.002);
}

TEST(Compositor, FromColor) {
  const Color s = rgb(ColorSpace::kSRGB, 0.5, {1, 0.5, 0});
  EXPECT_EQ(fromColor(s, renderColorSpace::kLinear), (renderColor{0.5, num("0.10702057024111627"), 0, 0.5}));
  EXPECT_EQ(fromColor(s, renderColorSpace::kSRGB), (renderColor{0.5, 0.25, 0, 0.5}));
  const Color sc = rgb(ColorSpace::kSCRGB, 1, {2, -1, 0.5});
  EXPECT_EQ(fromColor(sc, renderColorSpace::kSRGB), (renderColor{1, 0, num("0.7353569830524495"), 1}));
  EXPECT_EQ(fromColor(sc, renderColorSpace::kLinear), (renderColor{2, -1, 0.5, 1}));
  EXPECT_EQ(fromColor(rgb(ColorSpace::kSRGB, 0, {1, 1, 1}), renderColorSpace::kSRGB), renderColor{});
  EXPECT_EQ(fromColor(rgb(ColorSpace::kSRGB, -3, {1, 1, 1}), renderColorSpace::kSRGB), renderColor{});
  EXPECT_EQ(fromColor(rgb(ColorSpace::kSRGB, 7, {1, 1, 1}), renderColorSpace::kSRGB), (renderColor{1, 1, 1, 1}));

  struct Case {
    Color c;
    int space;
    const char* want;
  };
  const Case cases[] = {
      {rgb(ColorSpace::kSRGB, 1, {1.0000001, 0, 0}), 0, "invalid document: sRGB component outside unit range"},
      {rgb(ColorSpace::kContextColor, 1, {0.5, 0.5, 0.5}), 0,
       "unsupported feature: ICC color transform requires a color backend"},
      {rgb(ColorSpace::kSRGB, 1, {1, 0}), 0, "invalid document: compositor requires an RGB source color"},
      {rgb(ColorSpace::kUnknown, 1, {1, 0, 0}), 1, "invalid document: compositor requires an RGB source color"},
      {rgb(ColorSpace::kSRGB, NAN, {1, 0, 0}), 0, "invalid document: non-finite color alpha"},
      {rgb(ColorSpace::kSCRGB, 1, {1, INFINITY, 0}), 0, "invalid document: non-finite color component"},
      {rgb(ColorSpace::kSRGB, 1, {1, 0, 0}), 2, "unsupported feature: compositor color space"},
  };
  for (const auto& c : cases) {
    renderColor out{1, 1, 1, 1};
    EXPECT_EQ(errorText(renderColorFromColor(c.c, renderColorSpace(c.space), &out)), c.want);
    EXPECT_EQ(out, renderColor{});
  }
}

TEST(Compositor, ValidateCompositeModulate) {
  EXPECT_FALSE(renderColor({2, 0, 0, 0.5}).validate());
  EXPECT_EQ(errorText(renderColor({0.1, 0, 0, 0}).validate()),
            "unsupported feature: nonzero premultiplied color with zero alpha");
  EXPECT_EQ(errorText(renderColor({0, 0, 0, 1.5}).validate()), "invalid document: invalid compositor color");
  EXPECT_EQ(errorText(renderColor({NAN, 0, 0, 1}).validate()), "invalid document: invalid compositor color");

  const renderColor opaque{0.2, 0.4, 0.6, 1}, dst{0.1, 0.1, 0.1, 0.5}, clear{};
  renderColor out;
  ASSERT_FALSE(renderSourceOver(opaque, dst, &out));
  EXPECT_EQ(out, opaque);
  ASSERT_FALSE(renderSourceOver(clear, dst, &out));
  EXPECT_EQ(out, dst);
  ASSERT_FALSE(renderSourceOver({0.25, 0, 0, 0.5}, dst, &out));
  EXPECT_EQ(out, (renderColor{0.3, 0.05, 0.05, 0.75}));
  EXPECT_EQ(errorText(renderSourceOver({1.7e308, 0, 0, 0.5}, {1e308, 0, 0, 1}, &out)),
            "resource limit exceeded: compositor arithmetic overflow");
  EXPECT_EQ(errorText(renderSourceOver({0.1, 0, 0, 0}, dst, &out)),
            "unsupported feature: nonzero premultiplied color with zero alpha");

  EXPECT_EQ(errorText(renderColorModulate(dst, 1.5, 1, &out)), "invalid document: opacity or coverage outside unit range");
  ASSERT_FALSE(renderColorModulate(dst, 1, 0, &out));
  EXPECT_EQ(out, renderColor{});
  ASSERT_FALSE(renderColorModulate({1e-300, 0, 0, 1e-300}, 1e-300, 1, &out));
  EXPECT_EQ(out, renderColor{});  // alpha underflows to zero: the colour goes too
  ASSERT_FALSE(renderColorModulate(dst, 0.5, 0.5, &out));
  EXPECT_EQ(out, (renderColor{0.025, 0.025, 0.025, 0.125}));
}

TEST(Compositor, Pixels) {
  nrgbaPixel px;
  ASSERT_FALSE(renderColorToNRGBA(renderColorSpace::kSRGB, {0.001, 0.001, 0, 0.001}, &px));
  EXPECT_EQ(px, nrgbaPixel{});
  ASSERT_FALSE(renderColorToNRGBA(renderColorSpace::kSRGB, {0, 0, 0, 0.002}, &px));
  EXPECT_EQ(px.A, 1);
  ASSERT_FALSE(renderColorToNRGBA(renderColorSpace::kSRGB, {0.9, -0.2, 0.25, 0.5}, &px));
  EXPECT_EQ(px, (nrgbaPixel{255, 0, 128, 128}));  // above alpha saturates, below 0 is 0
  ASSERT_FALSE(renderColorToNRGBA(renderColorSpace::kLinear, {0.25, 0.5, 0, 0.5}, &px));
  EXPECT_EQ(px, (nrgbaPixel{188, 255, 0, 128}));
  EXPECT_EQ(errorText(renderColorToNRGBA(renderColorSpace(2), {0, 0, 0, 1}, &px)),
            "unsupported feature: compositor output color space");
  // Tone mapped: at a peak of 100 the input is only clamped.
  ASSERT_FALSE(renderColorToNRGBAToneMapped({1, 0.5, 2, 1}, 100, &px));
  EXPECT_EQ(px, (nrgbaPixel{255, 188, 255, 255}));
}

TEST(Compositor, BT2446) {
  const std::array<double, 3> in = {2, 0.5, -0.1};
  EXPECT_EQ(renderBT2446MethodA(0, in), in);
  EXPECT_EQ(renderBT2446MethodA(-5, in), in);
  EXPECT_EQ(renderBT2446MethodA(INFINITY, in), in);
  EXPECT_EQ(renderBT2446MethodA(100, in), (std::array<double, 3>{1, 0.5, 0}));
  EXPECT_EQ(renderBT2446MethodA(1000, {0, 0, 0}), (std::array<double, 3>{0, 0, 0}));
  // Between 100 and 200 the result blends the SDR clamp with the tone map
  // by t = log2(peak / 100): all clamp just above 100, all tone map just
  // below 200.
  const std::array<double, 3> grey = {0.5, 1.5, 0.25};
  const auto nearSDR = renderBT2446MethodA(100.0001, grey);
  const auto nearHDR = renderBT2446MethodA(199.9999, grey);
  const auto at200 = renderBT2446MethodA(200, grey);
  for (size_t i = 0; i < 3; i++) {
    EXPECT_NEAR(nearSDR[i], std::min(grey[i], 1.0), 1e-4) << i;
    EXPECT_NEAR(nearHDR[i], at200[i], 1e-4) << i;
  }
  EXPECT_NEAR(std::log2(1.5), num("0.5849625007211562"), 1e-16);
  const auto mapped = renderBT2446MethodA(200, {0.5, 0.5, 0.5});
  // A neutral input stays neutral, and brighter input maps brighter.
  EXPECT_NEAR(mapped[0], mapped[1], 1e-12);
  EXPECT_NEAR(mapped[1], mapped[2], 1e-12);
  const auto brighter = renderBT2446MethodA(1000, {4, 4, 4});
  const auto dimmer = renderBT2446MethodA(1000, {1, 1, 1});
  EXPECT_GT(brighter[0], dimmer[0]);
  EXPECT_LT(brighter[0], 1.01);
}

// ---- CICP ----

TEST(CICP, Preparation) {
  auto prep = [](uint8_t p, uint8_t t, uint8_t m, bool full, int channels = 3, int depth = 8, double peak = 0) {
    const imageCICP cp{p, t, m, full};
    return prepareImageCICP(&cp, channels, depth, peak);
  };
  auto none = prep(2, 2, 0, false);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  EXPECT_FALSE(prepareImageCICP(nullptr, 3, 8, 0)->has_value());
  struct Case {
    uint8_t p, t, m;
    int channels;
    const char* want;
  };
  const Case cases[] = {
      {2, 13, 0, 3, "unsupported feature: unsupported CICP primaries 2"},
      {10, 8, 0, 1, "invalid document: CICP CIE XYZ primaries require three channels"},
      {1, 13, 1, 3, "unsupported feature: unsupported CICP matrix 1 for RGB/Gray image"},
      {1, 19, 0, 3, "unsupported feature: unsupported CICP transfer 19"},
      {1, 3, 0, 3, "unsupported feature: unsupported CICP transfer 3"},
      {10, 13, 0, 3, "unsupported feature: unsupported CICP XYZ transfer combination"},
      {1, 17, 0, 3, "unsupported feature: unsupported CICP XYZ transfer combination"},
      {13, 13, 0, 3, "unsupported feature: unsupported CICP primaries 13"},
  };
  for (const auto& c : cases) {
    auto r = prep(c.p, c.t, c.m, true, c.channels);
    EXPECT_EQ(r.ok() ? "" : r.error().Text(), c.want);
  }
  auto full = prep(1, 13, 0, true);
  ASSERT_TRUE(full.ok() && full->has_value());
  for (double v : (*full)->toLinearSRGB(false, 0.5, 0.5, 0.5)) EXPECT_EQ(v, num("0.21404114048223255"));
  auto limited8 = prep(1, 13, 0, false, 3, 8);
  EXPECT_EQ((*limited8)->offset, num("0.06274509803921569"));
  EXPECT_EQ((*limited8)->scale, num("1.1643835616438356"));
  const auto black = (*limited8)->toLinearSRGB(false, 16 / 255.0, 16 / 255.0, 16 / 255.0);
  const auto white = (*limited8)->toLinearSRGB(false, 235 / 255.0, 235 / 255.0, 235 / 255.0);
  EXPECT_NEAR(black[0], 0, 1e-15);
  EXPECT_NEAR(white[0], 1, 1e-15);
  auto limited10 = prep(1, 13, 0, false, 3, 10);
  EXPECT_EQ((*limited10)->offset, num("0.06256109481915934"));
  EXPECT_EQ((*limited10)->scale, num("1.167808219178082"));
  auto limited7 = prep(1, 13, 0, false, 3, 7);
  EXPECT_EQ((*limited7)->offset, 0.0625);
  EXPECT_EQ((*limited7)->scale, num("1.1689497716894977"));
  auto t6 = prep(1, 6, 0, true);
  auto t1 = prep(1, 1, 0, true);
  EXPECT_EQ((*t6)->transfer, 1);
  EXPECT_EQ((*t6)->toLinearSRGB(false, 0.3, 0.6, 0.9), (*t1)->toLinearSRGB(false, 0.3, 0.6, 0.9));
  EXPECT_EQ((*prep(9, 16, 0, true))->peakNits, 10000.0);
  EXPECT_EQ((*prep(9, 18, 0, true))->peakNits, 1000.0);
  EXPECT_EQ((*prep(9, 18, 0, true))->hlgLuma, (std::array<double, 3>{0.2627, 0.678, 0.0593}));
  // XYZ primaries apply the D65 display matrix to RGB images.
  auto xyz = prep(10, 8, 0, true);
  ASSERT_TRUE(xyz.ok());
  EXPECT_EQ((*xyz)->toLinearSRGB(false, 0.9504559270516717, 1, 1.0890577507598784),
            iccApply3(iccDisplayD65Matrix(), kICCD65));
}

TEST(CICP, TransferFunctions) {
  EXPECT_EQ(cicpHDRInverseTransfer(16, 1) * 100, 100.0);
  EXPECT_EQ(cicpHDRInverseTransfer(16, 0.5) * 100, num("0.9224570899406527"));
  EXPECT_EQ(cicpHDRInverseTransfer(16, 0), 0.0);
  EXPECT_EQ(cicpHDRInverseTransfer(16, 7), cicpHDRInverseTransfer(16, 1));
  EXPECT_EQ(cicpHDRInverseTransfer(18, 0.5), num("0.08333333333333333"));
  EXPECT_EQ(cicpHDRInverseTransfer(18, 1), num("1.0000000269348075"));
  // Transfer 12 below -delta beta / 4 takes its negative branch; 11 mirrors.
  EXPECT_EQ(cicpSDRInverseTransfer(12, -0.1),
            -0.25 * std::pow((0.099296826809442 + 0.4) / 1.099296826809442, 2.2222222222222223));
  EXPECT_EQ(cicpSDRInverseTransfer(12, -0.01), -0.01 / 4.5);  // above the negative branch
  EXPECT_EQ(cicpSDRInverseTransfer(11, -0.5), -cicpSDRInverseTransfer(1, 0.5));
  EXPECT_EQ(cicpSDRInverseTransfer(13, 0.04), 0.04 / 12.92);
  EXPECT_EQ(cicpSDRInverseTransfer(9, 0), 0.0);
  EXPECT_EQ(cicpSDRInverseTransfer(9, 0.5), 0.1);
  EXPECT_EQ(cicpSDRInverseTransfer(8, -0.3), -0.3);
  EXPECT_EQ(cicpSDRInverseTransfer(99, 0.5), cicpSDRInverseTransfer(1, 0.5));
}

TEST(CICP, HLGDisplayLightAndPrimaries) {
  const std::array<double, 3> w = {0.2627, 0.678, 0.0593};
  EXPECT_EQ(cicpHLGDisplayLight(1000, 0, 0, 0, w), (std::array<double, 3>{0, 0, 0}));
  // The system gamma at a peak is recovered from the scaling of grey.
  auto gamma = [&](double peak) {
    const auto d = cicpHLGDisplayLight(peak, 0.25, 0.25, 0.25, w);
    return 1 + std::log(d[0] / 0.25) / std::log(0.25 * (w[0] + w[1] + w[2]));
  };
  EXPECT_NEAR(gamma(1000), 1.2, 1e-12);
  EXPECT_NEAR(gamma(2000), num("1.326432598178872"), 1e-12);
  EXPECT_NEAR(gamma(4000), num("1.4811852"), 1e-12);
  EXPECT_NEAR(gamma(0), 1.2, 1e-12);

  iccMatrix3 m;
  double kr, kb;
  ASSERT_TRUE(cicpPrimariesMatrix(9, &m, &kr, &kb));
  const double want[9] = {1.660491, -0.587641, -0.072850, -0.124550, 1.132900, -0.008349, -0.018151, -0.100579,
                          1.118730};
  for (size_t i = 0; i < 9; i++) EXPECT_NEAR(m[i], want[i], 5e-7) << i;
  EXPECT_NEAR(kr, 0.2627, 5e-5);
  EXPECT_NEAR(kb, 0.0593, 5e-5);
  // D65 primaries of sRGB itself give the identity.
  ASSERT_TRUE(cicpChromaticityToSRGB({0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}, 0.3127, 0.329, &m, &kr, &kb));
  for (size_t i = 0; i < 9; i++) EXPECT_NEAR(m[i], i % 4 == 0 ? 1 : 0, 1e-12) << i;
  EXPECT_FALSE(cicpChromaticityToSRGB({0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}, 0.7, 0.3, &m, &kr, &kb));
  EXPECT_FALSE(cicpChromaticityToSRGB({0.3, 0.3}, {0.3, 0.3}, {0.15, 0.06}, 0.31, 0.32, &m, &kr, &kb));
  EXPECT_FALSE(cicpPrimariesMatrix(3, &m, &kr, &kb));
}

}  // namespace
}  // namespace tolvey
