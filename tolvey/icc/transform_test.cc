#include "tolvey/icc/transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "tolvey/base/vocabulary.h"
#include "tolvey/icc/testing/icc_builder.h"

namespace tolvey {
namespace {

using testing::Bytes;
using testing::ICCBuilder;

std::shared_ptr<const iccProfile> parsed(const Bytes& b) {
  auto p = parseICCProfileShared(std::make_shared<const Bytes>(b));
  EXPECT_TRUE(p.ok()) << p.error().Text();
  return p.ok() ? *p : nullptr;
}

template <class R>
std::string errorText(const R& r) {
  return r.ok() ? "" : r.error().Text();
}

const Bytes kSRGBCurve = testing::ParaElement(3, {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045});

std::array<double, 3> toXYZ(const iccTransform& t, std::vector<double> v, bool extended = false) {
  std::array<double, 3> xyz{};
  const platform::Error e = t.toXYZ(v, extended, &xyz);
  EXPECT_FALSE(e) << e.Text();
  return xyz;
}

TEST(ICCTransform, FormChoice) {
  ICCBuilder matrixOnly = testing::DisplayRGBBuilder(kSRGBCurve);
  auto m = prepareICCTransform(parsed(matrixOnly.Build()), 1);
  ASSERT_TRUE(m.ok()) << m.error().Text();
  EXPECT_FALSE(m->pipeline);
  // White maps to the D50 white through the colorants.
  const auto w = toXYZ(*m, {1, 1, 1});
  EXPECT_NEAR(w[0], 0.9642, 1e-4);
  EXPECT_NEAR(w[2], 0.8249, 1e-4);

  // With an A2B0 as well, the lookup table wins: this one maps everything
  // to the CLUT's constant value.
  ICCBuilder both = testing::DisplayRGBBuilder(kSRGBCurve);
  both.Add("A2B0", testing::Lut16Element(3, 3, 2, std::vector<double>(24, 0.25)));
  auto l = prepareICCTransform(parsed(both.Build()), 1);
  ASSERT_TRUE(l.ok()) << l.error().Text();
  ASSERT_TRUE(l->pipeline);
  const auto c = toXYZ(*l, {0.3, 0.6, 0.9});
  EXPECT_NEAR(c[1], 0.25 * 65535 / 32768, 1e-4);
}

TEST(ICCTransform, PreparationErrors) {
  auto build = [](auto edit) {
    ICCBuilder b = testing::DisplayRGBBuilder(kSRGBCurve);
    edit(b);
    return b.Build();
  };
  Bytes mab;  // a version 4 lutAToB tag: identity B curves only
  testing::PutSig(mab, "mAB ");
  testing::PutU32(mab, 0);
  mab.push_back(3);
  mab.push_back(3);
  testing::PutU16(mab, 0);
  testing::PutU32(mab, 32);
  for (int i = 0; i < 4; i++) testing::PutU32(mab, 0);
  for (int i = 0; i < 3; i++) {
    const Bytes c = testing::CurvElement({});
    mab.insert(mab.end(), c.begin(), c.end());
  }
  struct Case {
    const char* name;
    Bytes profile;
    uint32_t intent;
    const char* want;
  };
  const Case cases[] = {
      {"v4 mAB", build([&](ICCBuilder& b) { b.Add("A2B0", mab); }), 0, ""},
      {"v2 mAB", build([&](ICCBuilder& b) { b.version = 0x02100000, b.Add("A2B0", mab); }), 0,
       "invalid document: ICC v2 source LUT type"},
      {"intent 4", build([](ICCBuilder&) {}), 4, "invalid document: ICC transform configuration"},
      {"link", build([](ICCBuilder& b) { b.cls = "link"; }), 0,
       "unsupported feature: ICC source profile class \"link\""},
      {"zero white",
       build([](ICCBuilder& b) {
         b.tags[2].data = testing::XYZElement(0.9642, 0, 0.8249);
         b.version = 0x02100000;
       }),
       0, "invalid document: ICC media white point"},
      {"v4.3 display with D65 white",
       build([](ICCBuilder& b) {
         b.version = 0x04300000;
         b.tags[2].data = testing::XYZElement(0.9505, 1, 1.089);
       }),
       0, "invalid document: ICC display media white point"},
      {"v4.2 display with D65 white",
       build([](ICCBuilder& b) {
         b.version = 0x04200000;
         b.tags[2].data = testing::XYZElement(0.9505, 1, 1.089);
       }),
       3, ""},
      {"RGB with Lab connection space", build([](ICCBuilder& b) { b.pcs = "Lab "; }), 0,
       "invalid document: ICC RGB matrix requires XYZ PCS"},
      {"CMYK without LUT", build([](ICCBuilder& b) { b.cls = "prtr", b.space = "CMYK"; }), 0,
       "invalid document: missing ICC source LUT"},
      {"A2B0 of curv type", build([](ICCBuilder& b) { b.Add("A2B0", testing::CurvElement({})); }), 0,
       "unsupported feature: ICC source transform type \"curv\""},
      {"D2B0 not mpet", build([](ICCBuilder& b) { b.Add("D2B0", testing::CurvElement({})); }), 0,
       "invalid document: ICC source float transform type \"curv\""},
      {"CMYK with a 3-input table",
       build([](ICCBuilder& b) {
         b.cls = "prtr", b.space = "CMYK";
         b.Add("A2B0", testing::Lut16Element(3, 3, 2, std::vector<double>(24, 0.5)));
       }),
       0, "invalid document: ICC source transform channels"},
      {"missing colorant", build([](ICCBuilder& b) { b.tags[4].sig = "xXYZ"; }), 0,
       "invalid document: ICC XYZ tag"},
  };
  for (const auto& c : cases) {
    auto t = prepareICCTransform(parsed(c.profile), c.intent);
    EXPECT_EQ(errorText(t), c.want) << c.name;
  }
  // An accepted v4.2 display profile carries the D50 white, so the absolute
  // intent changes nothing.
  auto v42 = prepareICCTransform(parsed(cases[6].profile), 3);
  ASSERT_TRUE(v42.ok());
  EXPECT_EQ(v42->white, kICCD50);
  auto v42r = prepareICCTransform(parsed(cases[6].profile), 1);
  EXPECT_EQ(toXYZ(*v42, {0.2, 0.4, 0.6}), toXYZ(*v42r, {0.2, 0.4, 0.6}));
}

TEST(ICCTransform, NamedColours) {
  // Three named colours with XYZ values (words / 32768).
  Bytes ncl2;
  testing::PutSig(ncl2, "ncl2");
  testing::PutU32(ncl2, 0);
  testing::PutU32(ncl2, 0);
  testing::PutU32(ncl2, 3);
  testing::PutU32(ncl2, 0);
  ncl2.resize(84, 0);
  const uint16_t words[3][3] = {{16384, 16384, 16384}, {8192, 16384, 24576}, {32768, 0, 0}};
  for (int i = 0; i < 3; i++) {
    Bytes name(32, 0);
    name[0] = char('A' + i);
    ncl2.insert(ncl2.end(), name.begin(), name.end());
    for (uint16_t w : words[i]) testing::PutU16(ncl2, w);
  }
  ICCBuilder b;
  b.cls = "nmcl";
  b.space = "RGB ";
  b.Add("wtpt", testing::XYZElement(0.9642, 1, 0.8249));
  b.Add("ncl2", ncl2);
  auto t = prepareICCTransform(parsed(b.Build()), 1);
  ASSERT_TRUE(t.ok()) << t.error().Text();
  ASSERT_EQ(t->named.size(), 3u);
  EXPECT_EQ(toXYZ(*t, {0, 0, 0}), kICCD50);
  const auto second = toXYZ(*t, {0, 1, 0});
  EXPECT_NEAR(second[0], 0.25, 1e-15);
  EXPECT_NEAR(second[1], 0.5, 1e-15);
  EXPECT_NEAR(second[2], 0.75, 1e-15);
  // Half a tint moves half way, in each component, towards the colour.
  const auto half = toXYZ(*t, {0.5, 0, 0});
  EXPECT_NEAR(half[1], 0.5 * 1 + 0.5 * 0.5, 1e-15);
  std::array<double, 3> xyz;
  EXPECT_EQ(t->toXYZ(std::vector<double>{1, 0}, false, &xyz).Text(), "invalid document: ICC source color channels");
  EXPECT_EQ(t->toXYZ(std::vector<double>{1, NAN, 0}, false, &xyz).Text(), "invalid document: ICC source color value");
}

TEST(ICCTransform, AbsoluteIntentAndTargets) {
  ICCBuilder b;
  b.cls = "prtr";
  b.space = "GRAY";
  b.Add("wtpt", testing::XYZElement(0.95, 1.0, 0.8));
  b.Add("kTRC", testing::GammaElement(2.0));
  const auto profile = parsed(b.Build());
  auto rel = prepareICCTransform(profile, 1);
  auto abs = prepareICCTransform(profile, 3);
  ASSERT_TRUE(rel.ok() && abs.ok());
  const auto r = toXYZ(*rel, {0.5});
  const auto a = toXYZ(*abs, {0.5});
  EXPECT_EQ(r[1], 0.25);
  for (int i = 0; i < 3; i++) EXPECT_EQ(a[size_t(i)], r[size_t(i)] * (abs->white[size_t(i)] / kICCD50[size_t(i)]));
  EXPECT_NEAR(abs->white[0], 0.95, 1e-4);

  // The output direction undoes the scaling, then inverts the grey curve.
  auto target = prepareICCTarget(profile, 3, nullptr);
  ASSERT_TRUE(target.ok()) << target.error().Text();
  iccValues out;
  ASSERT_FALSE(target->fromXYZ(a, &out));
  EXPECT_NEAR(out[0], 0.5, 1e-12);
  EXPECT_EQ(out[1], 0.0);

  // A D2B3 tag is already absolute: no scaling.
  ICCBuilder d = b;
  d.space = "RGB ";
  d.version = 0x04300000;
  d.tags.pop_back();
  Bytes empty3;
  testing::PutSig(empty3, "mpet");
  testing::PutU32(empty3, 0);
  testing::PutU16(empty3, 3);
  testing::PutU16(empty3, 3);
  testing::PutU32(empty3, 0);
  d.Add("D2B3", empty3);
  auto t3 = prepareICCTransform(parsed(d.Build()), 3);
  ASSERT_TRUE(t3.ok()) << t3.error().Text();
  EXPECT_TRUE(t3->absolutePCS);
  EXPECT_EQ(toXYZ(*t3, {0.1, 0.2, 0.3}), (std::array<double, 3>{0.1, 0.2, 0.3}));
}

TEST(ICCTransform, GreyLabAndExtendedRange) {
  ICCBuilder g;
  g.cls = "scnr";
  g.space = "GRAY";
  g.pcs = "Lab ";
  g.Add("wtpt", testing::XYZElement(0.9642, 1, 0.8249));
  g.Add("kTRC", testing::CurvElement({}));
  auto t = prepareICCTransform(parsed(g.Build()), 0);
  ASSERT_TRUE(t.ok()) << t.error().Text();
  EXPECT_TRUE(t->gray);
  EXPECT_EQ(toXYZ(*t, {0.5}), iccLabToXYZ(50, 0, 0));

  auto m = prepareICCTransform(parsed(testing::DisplayRGBBuilder(testing::GammaElement(2.2)).Build()), 1);
  ASSERT_TRUE(m.ok());
  const double g22 = m->curves[0].parameters[0];
  const auto ext = toXYZ(*m, {-0.2, 0, 0}, true);
  EXPECT_DOUBLE_EQ(ext[0], m->matrix[0] * -std::pow(0.2, g22));
  EXPECT_EQ(toXYZ(*m, {-0.2, 0, 0}, false)[0], 0.0);
  std::array<double, 3> rgb;
  ASSERT_FALSE(m->linearRGB(std::vector<double>{1, 1, 1}, false, &rgb));
  for (double v : rgb) EXPECT_NEAR(v, 1, 2e-4);  // colorants are 15.16 values
}

iccCurve sampledCurve(const Bytes& storage) {
  auto c = parseICCCurve(storage);
  EXPECT_TRUE(c.ok());
  return c->curve;
}

TEST(ICCInverseCurve, SampledParametricAndErrors) {
  const Bytes rising = testing::CurvElement({0, 65535});
  auto r = prepareICCInverseCurve(nullptr, sampledCurve(rising));
  ASSERT_TRUE(r.ok());
  struct Point {
    double y, x;
  };
  for (const Point& p : {Point{0, 0}, Point{0.25, 0.25}, Point{1, 1}, Point{1.5, 1}, Point{-1, 0}})
    EXPECT_EQ(inverseICCCurve(*r, p.y), p.x) << p.y;
  const Bytes falling = testing::CurvElement({65535, 0});
  auto f = prepareICCInverseCurve(nullptr, sampledCurve(falling));
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(inverseICCCurve(*f, 0.75), 0.25);

  const Bytes flat = testing::CurvElement({0, 30000, 30000, 65535});
  auto fl = prepareICCInverseCurve(nullptr, sampledCurve(flat));
  ASSERT_TRUE(fl.ok());
  EXPECT_DOUBLE_EQ(inverseICCCurve(*fl, 30000 / 65535.0), 1 / 3.0);

  const Bytes zigzag = testing::CurvElement({0, 40000, 30000, 65535});
  EXPECT_EQ(errorText(prepareICCInverseCurve(nullptr, sampledCurve(zigzag))),
            "unsupported feature: nonmonotonic ICC target curve");
  iccCurve zero;
  zero.kind = iccCurveKind::gamma;
  EXPECT_EQ(errorText(prepareICCInverseCurve(nullptr, zero)), "unsupported feature: constant ICC target curve");
  iccCurve flatPara;
  flatPara.kind = iccCurveKind::parametric;
  flatPara.function = 3;
  flatPara.parameters = {1, 0, 0.5, 1, 0.5, 0, 0};
  EXPECT_EQ(errorText(prepareICCInverseCurve(nullptr, flatPara)),
            "unsupported feature: ICC target parametric curve inverse");
  // A step down at the breakpoint cannot be inverted.
  iccCurve jump;
  jump.kind = iccCurveKind::parametric;
  jump.function = 4;
  jump.parameters = {1, 0.5, 0, 1, 0.5, 0, 0.2};
  EXPECT_EQ(errorText(prepareICCInverseCurve(nullptr, jump)),
            "unsupported feature: discontinuous ICC target curve inverse");

  // The sRGB curve inverts back to its input on both segments.
  auto srgb = parseICCCurve(kSRGBCurve);
  ASSERT_TRUE(srgb.ok());
  auto inv = prepareICCInverseCurve(nullptr, srgb->curve);
  ASSERT_TRUE(inv.ok()) << inv.error().Text();
  for (double x : {0.0, 0.01, 0.04, 0.2, 0.5, 0.9, 1.0}) {
    double y;
    ASSERT_FALSE(srgb->curve.evaluate(x, &y));
    EXPECT_NEAR(inverseICCCurve(*inv, y), x, 1e-9) << x;
  }

  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  cancel({});
  EXPECT_TRUE(platform::Is(prepareICCInverseCurve(&ctx, srgb->curve).error(), platform::Canceled()));
}

TEST(ICCTarget, RoundTripAndErrors) {
  const auto profile = parsed(testing::DisplayRGBBuilder(kSRGBCurve).Build());
  auto in = prepareICCTransform(profile, 1);
  auto out = prepareICCTarget(profile, 1, nullptr);
  ASSERT_TRUE(in.ok() && out.ok()) << errorText(out);
  for (const auto& rgb : std::vector<std::vector<double>>{{0.2, 0.5, 0.8}, {1, 0, 0}, {0.01, 0.99, 0.5}}) {
    iccValues back;
    ASSERT_FALSE(out->fromXYZ(toXYZ(*in, rgb), &back));
    for (size_t i = 0; i < 3; i++) EXPECT_NEAR(back[i], rgb[i], 1e-9);
  }
  iccValues v;
  EXPECT_EQ(out->fromXYZ({0, NAN, 0}, &v).Text(), "invalid document: ICC target PCS value");

  ICCBuilder cmyk = testing::DisplayRGBBuilder(kSRGBCurve);
  cmyk.cls = "prtr";
  cmyk.space = "CMYK";
  EXPECT_EQ(errorText(prepareICCTarget(parsed(cmyk.Build()), 1, nullptr)),
            "unsupported feature: missing ICC target transform");
  ICCBuilder named = testing::DisplayRGBBuilder(kSRGBCurve);
  named.cls = "nmcl";
  EXPECT_EQ(errorText(newICCTarget(parsed(named.Build()), 1)), "unsupported feature: ICC target class \"nmcl\"");
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  cancel({});
  EXPECT_TRUE(platform::Is(prepareICCTarget(profile, 1, &ctx).error(), platform::Canceled()));
}

// ---- The fixed matrices ----

iccMatrix3 fromText(const std::vector<const char*>& text) {
  iccMatrix3 m{};
  for (size_t i = 0; i < 9; i++) m[i] = std::strtod(text[i], nullptr);
  return m;
}

TEST(ICCMatrices, TablesAndDerivation) {
  // The tables, read from their decimal text, bit for bit.
  EXPECT_EQ(iccBradfordInverse(),
            fromText({"0.9869929054667123", "-0.14705425642099013", "0.15996265166373122", "0.43230526972339456",
                      "0.5183602715367776", "0.0492912282128556", "-0.008528664575177328", "0.04004282165408487",
                      "0.9684866957875501"}));
  EXPECT_EQ(iccDisplayD65Matrix(),
            fromText({"3.2409699419045186", "-1.5373831775700924", "-0.49861076029300294", "-0.9692436362808792",
                      "1.8759675015077197", "0.04155505740717557", "0.05563007969699358", "-0.2039769588889765",
                      "1.0569715142428784"}));
  EXPECT_EQ(iccDisplayMatrix(),
            fromText({"3.134186364236817", "-1.6172089589982737", "-0.4906940640063838", "-0.9787485041906939",
                      "1.9161300967735861", "0.033433399159995485", "0.0719639278022467", "-0.2289938734532032",
                      "1.4057537328964445"}));
  EXPECT_EQ(iccDisplayD50Inverse(),
            fromText({"0.4360412516160514", "0.3851129107981557", "0.14304583758579367", "0.22248454022947764",
                      "0.7169050786084579", "0.060610381162065324", "0.013920187471375408", "0.09706723869712404",
                      "0.7139125738315006"}));

  // Derived again from the primaries and whites, each entry within a few
  // units in the last place of the table.
  auto near = [](const iccMatrix3& a, const iccMatrix3& b) {
    for (size_t i = 0; i < 9; i++) EXPECT_NEAR(a[i], b[i], 4 * std::fabs(b[i]) * 2.220446049250313e-16 + 1e-300) << i;
  };
  auto inv = [](const iccMatrix3& m) {
    auto r = iccInverseMatrix(m);
    EXPECT_TRUE(r.ok());
    return *r;
  };
  near(inv(iccBradford()), iccBradfordInverse());
  const iccMatrix3 P = {1.9393939393939394, 0.5, 2.5, 1, 1, 1, 0.09090909090909091, 0.16666666666666666,
                        13.166666666666666};
  const auto S = iccApply3(inv(P), kICCD65);
  iccMatrix3 toXYZ = P;
  for (size_t r = 0; r < 3; r++)
    for (size_t c = 0; c < 3; c++) toXYZ[3 * r + c] *= S[c];
  near(inv(toXYZ), iccDisplayD65Matrix());
  const auto coneD65 = iccApply3(iccBradford(), kICCD65);
  const auto coneD50 = iccApply3(iccBradford(), kICCD50);
  iccMatrix3 D = iccBradford();
  for (size_t r = 0; r < 3; r++)
    for (size_t c = 0; c < 3; c++) D[3 * r + c] *= coneD65[r] / coneD50[r];
  const auto displayD50 = iccMul3(iccDisplayD65Matrix(), iccMul3(iccBradfordInverse(), D));
  near(displayD50, iccDisplayMatrix());
  near(inv(iccDisplayMatrix()), iccDisplayD50Inverse());

  const auto white = iccApply3(iccDisplayMatrix(), kICCD50);
  for (double v : white) EXPECT_NEAR(v, 1, 1e-12);
  EXPECT_EQ(errorText(iccInverseMatrix({})), "unsupported feature: singular ICC target matrix");
  EXPECT_EQ(*iccInverseMatrix({1, 0, 0, 0, 1, 0, 0, 0, 1}), (iccMatrix3{1, 0, 0, 0, 1, 0, 0, 0, 1}));
  EXPECT_EQ(errorText(iccInverseMatrix({1e-310, 0, 0, 0, 1, 0, 0, 0, 1})),
            "resource limit exceeded: ICC inverse matrix range");
}

}  // namespace
}  // namespace tolvey
