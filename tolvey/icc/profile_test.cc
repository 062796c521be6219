#include "tolvey/icc/profile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "tolvey/base/vocabulary.h"
#include "tolvey/icc/testing/icc_builder.h"

namespace tolvey {
namespace {

using testing::Bytes;
using testing::ICCBuilder;

Bytes twoTagProfile() {
  ICCBuilder b;
  b.cls = "prtr";
  b.space = "CMYK";
  b.pcs = "Lab ";
  b.Add("wtpt", testing::XYZElement(0.9642, 1, 0.8249));
  b.Add("cprt", testing::TextElement("x"));
  return b.Build();
}

std::string parseError(const Bytes& b) {
  auto r = parseICCProfile(b);
  return r.ok() ? "" : r.error().Text();
}

TEST(ICCProfile, HeaderAndDirectoryRules) {
  // The directory of twoTagProfile: entries at 132 and 144, data from 156.
  struct Case {
    const char* name;
    std::function<void(Bytes&)> edit;
    const char* want;  // "" for accepted
  };
  const Case cases[] = {
      {"accepted as built", [](Bytes&) {}, ""},
      {"trailing input ignored", [](Bytes& b) { b.push_back(7); }, ""},
      {"short", [](Bytes& b) { b.resize(131); }, "invalid document: ICC profile header"},
      {"no acsp", [](Bytes& b) { b[36] = 'x'; }, "invalid document: ICC profile header"},
      {"declared 131", [](Bytes& b) { testing::SetU32(b, 0, 131); }, "invalid document: ICC profile length"},
      {"declared beyond input", [](Bytes& b) { testing::SetU32(b, 0, uint32_t(b.size() + 1)); },
       "invalid document: ICC profile length"},
      {"version 3", [](Bytes& b) { b[8] = 3; }, "unsupported feature: ICC profile version"},
      {"version 5", [](Bytes& b) { b[8] = 5; }, "unsupported feature: ICC profile version"},
      {"version 2.1", [](Bytes& b) { b[8] = 2, b[9] = 0x10; }, ""},
      {"intent 4", [](Bytes& b) { b[67] = 4; }, "invalid document: ICC rendering intent"},
      {"class", [](Bytes& b) { std::memcpy(b.data() + 12, "xy\1z", 4); },
       "unsupported feature: ICC profile class \"xy\\x01z\""},
      {"1CLR", [](Bytes& b) { std::memcpy(b.data() + 16, "1CLR", 4); },
       "unsupported feature: ICC data color space \"1CLR\""},
      {"printer with RGB connection space", [](Bytes& b) { std::memcpy(b.data() + 20, "RGB ", 4); },
       "invalid document: ICC connection space \"RGB \""},
      {"link with RGB output space",
       [](Bytes& b) {
         std::memcpy(b.data() + 12, "link", 4);
         std::memcpy(b.data() + 20, "RGB ", 4);
       },
       ""},
      {"4097 tags", [](Bytes& b) { testing::SetU32(b, 128, 4097); }, "resource limit exceeded: ICC tag count"},
      {"directory beyond size", [](Bytes& b) { testing::SetU32(b, 128, 40); },
       "invalid document: ICC tag directory"},
      {"duplicate", [](Bytes& b) { std::memcpy(b.data() + 144, "wtpt", 4); },
       "invalid document: duplicate ICC tag \"wtpt\""},
      {"offset inside directory", [](Bytes& b) { testing::SetU32(b, 136, 152); },
       "invalid document: ICC tag \"wtpt\" range"},
      {"unaligned offset", [](Bytes& b) { testing::SetU32(b, 148, 178); },
       "invalid document: ICC tag \"cprt\" range"},
      {"size 7", [](Bytes& b) { testing::SetU32(b, 152, 7); }, "invalid document: ICC tag \"cprt\" range"},
      {"end beyond size", [](Bytes& b) { testing::SetU32(b, 152, 100); },
       "invalid document: ICC tag \"cprt\" range"},
      {"same block shared", [](Bytes& b) { testing::SetU32(b, 148, 156), testing::SetU32(b, 152, 20); }, ""},
      {"same offset other size", [](Bytes& b) { testing::SetU32(b, 148, 156), testing::SetU32(b, 152, 8); },
       "invalid document: overlapping ICC tag data"},
      {"starts inside the previous", [](Bytes& b) { testing::SetU32(b, 148, 172); },
       "invalid document: overlapping ICC tag data"},
  };
  const Bytes base = twoTagProfile();
  for (const auto& c : cases) {
    Bytes b = base;
    c.edit(b);
    EXPECT_EQ(parseError(b), c.want) << c.name;
  }

  auto p = parseICCProfile(base);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->channels, 4);
  EXPECT_EQ(p->tags.size(), 2u);
  ASSERT_NE(p->tags.find(iccSig("cprt")), nullptr);
  EXPECT_EQ(p->tags.find(iccSig("cprt"))->offset, 176u);
  Bytes longer = base;
  longer.insert(longer.end(), 10, 0);
  EXPECT_EQ(parseICCProfile(longer)->data.size(), base.size());
}

TEST(ICCProfile, SpacesTagLimitsAndEmptyDirectory) {
  struct Space {
    const char* sig;
    int channels;
  };
  for (const Space& s : {Space{"FCLR", 15}, Space{"2CLR", 2}, Space{"GRAY", 1}, Space{"YCbr", 3},
                         Space{"0CLR", 0}, Space{"GCLR", 0}})
    EXPECT_EQ(iccSpaceChannels(iccSigFromText(s.sig)), s.channels) << s.sig;

  ICCBuilder empty;
  EXPECT_TRUE(parseICCProfile(empty.Build()).ok());

  ICCBuilder many;
  static const char* hex = "0123456789abcdef";
  for (int i = 0; i < 4096; i++)
    many.Add(std::string("t") + hex[i >> 8] + hex[(i >> 4) & 15] + hex[i & 15], testing::TextElement(""));
  EXPECT_TRUE(parseICCProfile(many.Build()).ok());
}

TEST(ICCProfile, XYZTag) {
  auto ok = iccXYZ(testing::XYZElement(0.5, -1, 2));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ((*ok)[1], -1.0);
  Bytes twoValues = testing::XYZElement(0.5, 1, 2);
  const Bytes more = testing::XYZElement(1, 1, 1);
  twoValues.insert(twoValues.end(), more.begin() + 8, more.end());
  EXPECT_EQ(iccXYZ(twoValues).error().Text(), "invalid document: ICC XYZ tag");
  EXPECT_EQ(iccXYZ({}).error().Text(), "invalid document: ICC XYZ tag");
}

double eval(const iccCurve& c, double x) {
  double y = -1;
  EXPECT_FALSE(c.evaluate(x, &y)) << x;
  return y;
}
double evalExt(const iccCurve& c, double x) {
  double y = -1;
  EXPECT_FALSE(c.evaluateExtended(x, &y)) << x;
  return y;
}

TEST(ICCCurve, ParseAndEvaluate) {
  auto identity = parseICCCurve(testing::CurvElement({}));
  ASSERT_TRUE(identity.ok());
  EXPECT_EQ(identity->size, 12u);
  EXPECT_EQ(eval(identity->curve, 1.5), 1.0);
  EXPECT_EQ(eval(identity->curve, 0.3), 0.3);

  Bytes gamma = testing::CurvElement({0x01CD});
  gamma.push_back(9);  // bytes behind the curve belong to the caller
  auto g = parseICCCurve(gamma);
  ASSERT_TRUE(g.ok());
  EXPECT_EQ(g->size, 14u);
  EXPECT_EQ(g->curve.kind, iccCurveKind::gamma);
  EXPECT_EQ(g->curve.parameters[0], 1.80078125);

  const Bytes tableBytes = testing::CurvElement({0, 65535});  // the curve is a view of these
  auto table = parseICCCurve(tableBytes);
  ASSERT_TRUE(table.ok());
  EXPECT_EQ(eval(table->curve, 0.25), 0.25);
  EXPECT_EQ(eval(table->curve, -0.5), 0.0);
  EXPECT_EQ(evalExt(table->curve, 1.5), 1.5);
  EXPECT_EQ(evalExt(table->curve, -0.25), -0.25);
  double y;
  EXPECT_EQ(table->curve.evaluate(NAN, &y).Text(), "invalid document: ICC curve input");
  EXPECT_EQ(table->curve.evaluateExtended(INFINITY, &y).Text(), "invalid document: ICC curve input");

  iccCurve g22;
  g22.kind = iccCurveKind::gamma;
  g22.parameters[0] = 2.2;
  EXPECT_EQ(evalExt(g22, -0.5), -std::pow(0.5, 2.2));
  EXPECT_EQ(eval(g22, -0.5), 0.0);
  iccCurve huge;
  huge.kind = iccCurveKind::gamma;
  huge.parameters[0] = 400;
  EXPECT_EQ(huge.evaluateExtended(1e10, &y).Text(), "invalid document: non-real ICC curve value");
  EXPECT_EQ(eval(huge, 1e10), 1.0);

  // Type 3 below d gives c x; type 4 adds f; type 1 below -b/a gives 0.
  auto t3 = parseICCCurve(testing::ParaElement(3, {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045}));
  ASSERT_TRUE(t3.ok());
  EXPECT_EQ(t3->size, 32u);
  EXPECT_DOUBLE_EQ(eval(t3->curve, 0.02), t3->curve.parameters[3] * 0.02);
  EXPECT_NEAR(eval(t3->curve, 0.5), 0.21404114048223255, 1e-4);
  auto t1 = parseICCCurve(testing::ParaElement(1, {1, 2, -1}));
  ASSERT_TRUE(t1.ok());
  EXPECT_EQ(eval(t1->curve, 0.25), 0.0);
  EXPECT_EQ(eval(t1->curve, 0.75), 0.5);
  // A negative base with a fractional exponent has no real value.
  auto neg = parseICCCurve(testing::ParaElement(3, {2.5, 1, -0.5, 0, 0}));
  ASSERT_TRUE(neg.ok());
  EXPECT_EQ(neg->curve.evaluate(0.25, &y).Text(), "invalid document: non-real ICC curve value");
}

TEST(ICCCurve, ParseErrors) {
  Bytes tooMany;
  testing::PutSig(tooMany, "curv");
  testing::PutU32(tooMany, 0);
  testing::PutU32(tooMany, 1048577);
  Bytes shortSamples = testing::CurvElement({1, 2, 3});
  shortSamples.pop_back();
  Bytes reserved = testing::CurvElement({});
  reserved[5] = 1;
  Bytes paraReserved = testing::ParaElement(0, {1});
  paraReserved[11] = 1;
  Bytes paraShort = testing::ParaElement(4, {1, 1, 0, 0, 0, 0});
  Bytes other = testing::CurvElement({});
  std::memcpy(other.data(), "sf32", 4);
  struct Case {
    Bytes b;
    const char* want;
  };
  const Case cases[] = {
      {Bytes(11, 0), "invalid document: ICC curve header"},
      {reserved, "invalid document: ICC curve header"},
      {tooMany, "resource limit exceeded: ICC curve sample count"},
      {shortSamples, "invalid document: ICC curve sample data"},
      {testing::ParaElement(5, {1, 1, 1, 1, 1, 1, 1}), "unsupported feature: ICC parametric curve function"},
      {paraReserved, "invalid document: ICC parametric curve reserved field"},
      {paraShort, "invalid document: ICC parametric curve parameters"},
      {testing::ParaElement(1, {1, 0, 1}), "invalid document: ICC parametric curve division"},
      {testing::ParaElement(2, {1, 0, 1, 1}), "invalid document: ICC parametric curve division"},
      {other, "unsupported feature: ICC curve type \"sf32\""},
  };
  for (const auto& c : cases) {
    auto r = parseICCCurve(c.b);
    ASSERT_FALSE(r.ok()) << c.want;
    EXPECT_EQ(r.error().Text(), c.want);
  }
  EXPECT_TRUE(platform::Is(parseICCCurve(tooMany).error(), ErrResourceLimitExceeded()));
}

// A named-colour tag with the given entries (name, three PCS words, device words).
Bytes ncl2(int deviceCoords, const std::vector<std::pair<std::string, std::vector<uint16_t>>>& entries,
           size_t trailing = 0, uint8_t trailingByte = 0) {
  Bytes b;
  testing::PutSig(b, "ncl2");
  testing::PutU32(b, 0);
  testing::PutU32(b, 0);
  testing::PutU32(b, uint32_t(entries.size()));
  testing::PutU32(b, uint32_t(deviceCoords));
  Bytes prefix(32, 0), suffix(32, 0);
  prefix[0] = 'P';
  suffix[0] = 'S';
  b.insert(b.end(), prefix.begin(), prefix.end());
  b.insert(b.end(), suffix.begin(), suffix.end());
  for (const auto& [name, words] : entries) {
    Bytes n(32, 0);
    std::memcpy(n.data(), name.data(), std::min<size_t>(32, name.size()));
    b.insert(b.end(), n.begin(), n.end());
    for (uint16_t w : words) testing::PutU16(b, w);
  }
  for (size_t i = 0; i < trailing; i++) b.push_back(i == trailing - 1 ? trailingByte : 0);
  return b;
}

Bytes namedProfile(const Bytes& tag, uint32_t version = 0x02100000) {
  ICCBuilder b;
  b.version = version;
  b.cls = "nmcl";
  b.space = "CMYK";
  b.pcs = "Lab ";
  b.Add("ncl2", tag);
  return b.Build();
}

TEST(ICCNamedColor, WalkRulesAndDecoding) {
  const std::vector<std::pair<std::string, std::vector<uint16_t>>> two = {
      {"White", {0xFF00, 0x8000, 0x8000, 0, 0, 0, 0}}, {"Over", {0xFFFF, 0x8080, 0x7F00, 65535, 0, 0, 0}}};
  auto decode = [](const Bytes& profile) {
    auto p = parseICCProfile(profile);
    EXPECT_TRUE(p.ok());
    return parseICCNamedColor(&*p);
  };
  // The profile bytes must outlive the parsed profile.
  const Bytes padded = namedProfile(ncl2(4, two, 3));
  auto colors = decode(padded);
  ASSERT_TRUE(colors.ok()) << colors.error().Text();
  ASSERT_EQ(colors->size(), 2u);
  const auto& white = (*colors)[0];
  EXPECT_EQ(white.name, "White");
  EXPECT_EQ(white.prefix, "P");
  EXPECT_EQ(white.suffix, "S");
  EXPECT_EQ(white.pcs[0], 100.0);
  EXPECT_EQ(white.pcs[1], 0.0);
  EXPECT_NEAR(white.xyz[0], 0.9642, 1e-12);
  EXPECT_EQ((*colors)[1].pcs[0], 100.0);  // 0xFFFF clamps to L* 100
  EXPECT_EQ((*colors)[1].pcs[2], -1.0);
  EXPECT_EQ((*colors)[1].device, (std::vector<double>{1, 0, 0, 0}));

  // Version 4 Lab uses the full 16-bit range.
  const Bytes v4 = namedProfile(ncl2(0, {{"A", {0xFFFF, 0, 65535}}}), 0x04300000);
  auto c4 = decode(v4);
  ASSERT_TRUE(c4.ok());
  EXPECT_EQ((*c4)[0].pcs[0], 100.0);
  EXPECT_EQ((*c4)[0].pcs[1], -128.0);
  EXPECT_EQ((*c4)[0].pcs[2], 127.0);
  EXPECT_TRUE((*c4)[0].device.empty());

  struct Case {
    Bytes tag;
    const char* want;
  };
  Bytes longName = ncl2(0, {{std::string(32, 'N'), {0, 0, 0}}});
  const Case cases[] = {
      {ncl2(4, two, 4), "invalid document: ICC named color length"},
      {ncl2(4, two, 2, 1), "invalid document: ICC named color padding"},
      {ncl2(3, {{"A", {0, 0, 0, 0, 0, 0}}}), "invalid document: ICC named color device coordinates"},
      {ncl2(0, {}), "invalid document: ICC named color length"},
      {longName, "invalid document: ICC named ASCII termination"},
  };
  for (const auto& c : cases) {
    const Bytes profile = namedProfile(c.tag);
    auto r = decode(profile);
    ASSERT_FALSE(r.ok()) << c.want;
    EXPECT_EQ(r.error().Text(), c.want);
  }
  EXPECT_EQ(parseICCNamedColor(nullptr).error().Text(), "invalid document: ICC named connection space");

  // The walk polls its context before each colour and honours a maximum.
  auto p = parseICCProfile(padded);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(walkICCNamedColor(*p, nullptr, true, 1, nullptr).Text(),
            "resource limit exceeded: ICC named color count");
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  cancel({});
  EXPECT_TRUE(platform::Is(walkICCNamedColor(*p, &ctx, true, 0, nullptr), platform::Canceled()));
}

TEST(ICCNamedColor, TextFields) {
  Bytes f(32, 0);
  f[0] = 'a';
  EXPECT_EQ(*iccNamedASCIIText(f), "a");
  f[1] = 0x80;
  EXPECT_EQ(iccNamedASCIIText(f).error().Text(), "invalid document: ICC named ASCII encoding");
  f[1] = 0;
  f[5] = 'x';
  EXPECT_EQ(iccNamedASCIIText(f).error().Text(), "invalid document: ICC named ASCII padding");
}

TEST(ICCWhite, D50AndDisplayTests) {
  auto w = [](int32_t x, int32_t y, int32_t z) {
    return std::array<double, 3>{x / 65536.0, y / 65536.0, z / 65536.0};
  };
  EXPECT_TRUE(iccD50White(0x02100000, w(63190, 65536, 54061)));
  EXPECT_TRUE(iccD50White(0x04300000, w(63190, 65536, 54061)));
  EXPECT_TRUE(iccD50White(0x04400000, w(63188, 65536, 54061)));
  EXPECT_FALSE(iccD50White(0x04300000, w(63188, 65536, 54061)));
  EXPECT_FALSE(iccD50White(0x04400000, w(63180, 65536, 54061)));
  EXPECT_FALSE(iccD50White(0x04400000, {0.9642 + 1e-9, 1, 0.8249}));  // not a 15.16 value

  const std::array<double, 3> d65 = w(62289, 65536, 71372);
  auto display = [](uint32_t version) {
    auto p = std::make_unique<iccProfile>();
    p->class_ = iccSig("mntr");
    p->version = version;
    return p;
  };
  EXPECT_TRUE(iccReadDisplayWhite(*display(0x04200000), d65));
  EXPECT_FALSE(iccReadDisplayWhite(*display(0x04300000), d65));
  EXPECT_TRUE(iccReadDisplayWhite(*display(0x02100000), d65));
  EXPECT_FALSE(iccDisplayWhite(display(0x04200000).get(), d65));
  EXPECT_TRUE(iccDisplayWhite(display(0x02100000).get(), d65));
  EXPECT_FALSE(iccDisplayWhite(nullptr, d65));
}

TEST(ICCProfile, TransformTagChoice) {
  struct Case {
    uint32_t version;
    std::vector<std::string> tags;
    uint32_t intent;
    bool toPCS;
    const char* want;
  };
  const Case cases[] = {
      {0x04400000, {"A2B0", "D2B1"}, 3, true, "D2B1"},
      {0x04400000, {"A2B0", "A2B1"}, 2, true, "A2B0"},
      {0x04400000, {"B2A0", "B2D0", "B2A1"}, 1, false, "B2A1"},
      {0x04400000, {"B2A0", "B2D0"}, 1, false, "B2D0"},
      {0x02100000, {"A2B0", "D2B0"}, 0, true, "A2B0"},
      {0x02100000, {"A2B1", "A2B2"}, 3, true, "A2B1"},
      {0x02100000, {"A2B0"}, 1, false, ""},
  };
  for (const auto& c : cases) {
    ICCBuilder b;
    b.version = c.version;
    for (const auto& t : c.tags) b.Add(t, testing::TextElement(t));
    const Bytes bytes = b.Build();
    auto p = parseICCProfile(bytes);
    ASSERT_TRUE(p.ok());
    const iccSelectedTag sel = iccSelectTransformTag(*p, c.intent, c.toPCS);
    EXPECT_EQ(sel.sig == 0 ? "" : iccSigText(sel.sig), c.want);
    if (sel.sig != 0) {
      EXPECT_EQ(std::string(sel.bytes.begin() + 8, sel.bytes.begin() + 12), c.want);
    }
  }
}

}  // namespace
}  // namespace tolvey
