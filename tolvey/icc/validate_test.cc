#include "tolvey/icc/validate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>

#include "tolvey/base/vocabulary.h"
#include "tolvey/icc/testing/icc_builder.h"

namespace tolvey {
namespace {

using testing::Bytes;
using testing::ICCBuilder;

const Bytes kSRGBCurve = testing::ParaElement(3, {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045});

ICCBuilder v4Display() { return testing::DisplayRGBBuilder(kSRGBCurve); }

ICCBuilder v2Display() {
  ICCBuilder b = testing::DisplayRGBBuilder(testing::GammaElement(2.2));
  b.version = 0x02100000;
  b.tags[0].data = testing::DescElement("test");
  b.tags[1].data = testing::TextElement("none");
  return b;
}

std::string validate(const Bytes& b, const platform::Context* ctx = nullptr) {
  auto r = validateCreatedICCProfile(b, ctx);
  return r.ok() ? "" : r.error().Text();
}

// Runs one stage on the parsed bytes (which stay alive for the call).
std::string stage(const Bytes& b, const std::function<platform::Error(const iccProfile&)>& run) {
  auto p = parseICCProfile(b);
  if (!p.ok()) return "parse: " + p.error().Text();
  const platform::Error e = run(*p);
  return e ? e.Text() : "";
}

TEST(ICCValidate, WellFormedProfilesPass) {
  EXPECT_EQ(validate(v4Display().Build()), "");
  EXPECT_EQ(validate(v2Display().Build()), "");
  ICCBuilder withID = v4Display();
  withID.withID = true;
  const Bytes id = withID.Build();
  EXPECT_EQ(validate(id), "");
  auto p = validateCreatedICCProfile(id, nullptr);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->channels, 3);
  EXPECT_EQ(p->class_, iccSig("mntr"));

  Bytes trailing = v4Display().Build();
  trailing.push_back(0);
  EXPECT_EQ(validate(trailing), "invalid document: produced ICC profile has trailing data");
}

TEST(ICCValidate, HeaderFields) {
  struct Case {
    const char* name;
    uint32_t version;
    std::function<void(Bytes&)> edit;
    const char* want;
  };
  auto u16 = [](Bytes& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v >> 8);
    b[at + 1] = uint8_t(v);
  };
  const Case cases[] = {
      {"4.4", 0x04400000, [](Bytes&) {}, ""},
      {"2.1", 0x02100000, [](Bytes&) {}, ""},
      {"minor digit A", 0x044A0000, [](Bytes&) {}, "invalid document: ICC profile version encoding"},
      {"byte 11", 0x04400001, [](Bytes&) {}, "invalid document: ICC profile version encoding"},
      {"TGNT in v2", 0x02100000, [](Bytes& b) { std::memcpy(b.data() + 40, "TGNT", 4); }, ""},
      {"TGNT in v4", 0x04400000, [](Bytes& b) { std::memcpy(b.data() + 40, "TGNT", 4); },
       "unsupported feature: ICC primary platform \"TGNT\""},
      {"no platform", 0x04400000, [](Bytes& b) { std::memset(b.data() + 40, 0, 4); }, ""},
      {"*nix", 0x04400000, [](Bytes& b) { std::memcpy(b.data() + 40, "*nix", 4); },
       "unsupported feature: ICC primary platform \"*nix\""},
      {"2024-02-29", 0x04400000, [&](Bytes& b) { u16(b, 24, 2024), u16(b, 26, 2), u16(b, 28, 29); }, ""},
      {"2023-02-29", 0x04400000, [&](Bytes& b) { u16(b, 24, 2023), u16(b, 26, 2), u16(b, 28, 29); },
       "invalid document: ICC profile creation date"},
      {"April 31", 0x04400000, [&](Bytes& b) { u16(b, 26, 4), u16(b, 28, 31); },
       "invalid document: ICC profile creation date"},
      {"1900-02-29", 0x04400000, [&](Bytes& b) { u16(b, 24, 1900), u16(b, 26, 2), u16(b, 28, 29); },
       "invalid document: ICC profile creation date"},
      {"hour 24", 0x04400000, [&](Bytes& b) { u16(b, 30, 24); }, "invalid document: ICC profile creation time"},
      {"month 0", 0x04400000, [&](Bytes& b) { u16(b, 26, 0); }, "invalid document: ICC profile creation time"},
      {"day 0", 0x04400000, [&](Bytes& b) { u16(b, 28, 0); }, "invalid document: ICC profile creation time"},
      {"all-zero date", 0x04400000, [](Bytes& b) { std::memset(b.data() + 24, 0, 12); },
       "invalid document: ICC profile creation time"},
      {"year 0", 0x04400000, [&](Bytes& b) { u16(b, 24, 0); }, ""},
      {"X - 1 in 4.4", 0x04400000, [](Bytes& b) { testing::SetU32(b, 68, 0xF6D5); }, ""},
      {"X - 1 in 4.5", 0x04500000, [](Bytes& b) { testing::SetU32(b, 68, 0xF6D5); }, ""},
      {"X - 1 in 4.3", 0x04300000, [](Bytes& b) { testing::SetU32(b, 68, 0xF6D5); },
       "invalid document: ICC PCS illuminant must be D50"},
      {"X - 1 in 2.1", 0x02100000, [](Bytes& b) { testing::SetU32(b, 68, 0xF6D5); },
       "invalid document: ICC PCS illuminant must be D50"},
      {"attribute bit 4 in 4.4", 0x04400000, [](Bytes& b) { b[63] = 0x10; },
       "invalid document: ICC reserved device attributes"},
      {"attribute bit 4 in 4.3", 0x04300000, [](Bytes& b) { b[63] = 0x10; }, ""},
      {"attribute bit 4 in 4.5", 0x04500000, [](Bytes& b) { b[63] = 0x10; }, ""},
      {"attribute bits 0-3 and vendor half", 0x04400000, [](Bytes& b) { b[63] = 0x0F, b[56] = 0xFF; }, ""},
      {"byte 100 in v4", 0x04400000, [](Bytes& b) { b[100] = 1; }, "invalid document: ICC reserved profile header"},
      {"byte 100 in v2", 0x02100000, [](Bytes& b) { b[100] = 1; }, ""},
  };
  for (const auto& c : cases) {
    ICCBuilder builder = v4Display();
    builder.version = c.version;
    Bytes b = builder.Build();
    c.edit(b);
    EXPECT_EQ(stage(b, [](const iccProfile& p) { return validateCreatedICCHeader(p, nullptr); }), c.want) << c.name;
  }

  ICCBuilder link = v4Display();
  link.cls = "link";
  link.pcs = "XXXX";
  EXPECT_EQ(stage(link.Build(), validateCreatedICCSpaces),
            "unsupported feature: ICC DeviceLink output color space \"XXXX\"");
  ICCBuilder abst = v4Display();
  abst.cls = "abst";
  EXPECT_EQ(stage(abst.Build(), validateCreatedICCSpaces), "invalid document: ICC abstract profile input must be PCS");
  abst.space = "Lab ";
  EXPECT_EQ(stage(abst.Build(), validateCreatedICCSpaces), "");
}

TEST(ICCValidate, LayoutGapsPaddingAndSharing) {
  auto layout = [](const Bytes& b) {
    return stage(b, [](const iccProfile& p) { return validateCreatedICCLayout(p, nullptr); });
  };
  struct Case {
    const char* name;
    uint32_t version;
    std::function<void(ICCBuilder&)> edit;
    const char* want;
  };
  const Case cases[] = {
      {"gap between later tags in 4.2", 0x04200000, [](ICCBuilder& b) { b.tags[2].gapBefore = 4; }, ""},
      {"gap between later tags in 4.4", 0x04400000, [](ICCBuilder& b) { b.tags[2].gapBefore = 4; },
       "invalid document: ICC tag data gap"},
      {"gap behind the directory in 4.2", 0x04200000, [](ICCBuilder& b) { b.tags[0].gapBefore = 4; },
       "invalid document: ICC tag data gap"},
      {"gap behind the directory in 2.1", 0x02100000, [](ICCBuilder& b) { b.tags[0].gapBefore = 4; }, ""},
      {"reserved bytes of a tag", 0x04400000, [](ICCBuilder& b) { b.tags[3].data[5] = 1; },
       "invalid document: ICC reserved tag header"},
  };
  for (const auto& c : cases) {
    ICCBuilder b = v4Display();
    b.version = c.version;
    c.edit(b);
    EXPECT_EQ(layout(b.Build()), c.want) << c.name;
  }

  // A last tag ending 2 bytes short of a multiple of 4.
  ICCBuilder shortEnd = v4Display();
  shortEnd.Add("zzzz", testing::TextElement("abcdefghi"));  // 18 bytes
  shortEnd.padEnd = false;
  Bytes b = shortEnd.Build();
  EXPECT_EQ(layout(b), "invalid document: ICC truncated tag padding");
  b.insert(b.end(), {0, 0});
  testing::SetU32(b, 0, uint32_t(b.size()));
  EXPECT_EQ(layout(b), "");
  Bytes dirty = b;
  dirty[dirty.size() - 1] = 7;
  EXPECT_EQ(layout(dirty), "invalid document: ICC nonzero tag padding");
  b.insert(b.end(), {0, 0, 0, 0});
  testing::SetU32(b, 0, uint32_t(b.size()));
  EXPECT_EQ(layout(b), "invalid document: ICC trailing profile data");
  ICCBuilder v2 = v2Display();
  Bytes v2b = v2.Build();
  v2b.insert(v2b.end(), 6, 0);
  testing::SetU32(v2b, 0, uint32_t(v2b.size()));
  EXPECT_EQ(layout(v2b), "");  // version 2 allows bytes behind the last tag
}

TEST(ICCValidate, ProfileIdentifier) {
  ICCBuilder b = v4Display();
  b.withID = true;
  const Bytes good = b.Build();
  // A flipped byte in the description text, in the flags, in the intent.
  auto parsedGood = parseICCProfile(good);
  ASSERT_TRUE(parsedGood.ok());
  Bytes flipped = good;
  flipped[parsedGood->tags.find(iccSig("desc"))->offset + 30] ^= 0x01;
  EXPECT_EQ(validate(flipped), "invalid document: ICC profile ID mismatch");
  Bytes flags = good;
  flags[45] = 0x80;
  EXPECT_EQ(validate(flags), "");
  Bytes intent = good;
  intent[67] = 2;
  EXPECT_EQ(validate(intent), "");
  Bytes id = good;
  id[90] ^= 0xFF;
  EXPECT_EQ(validate(id), "invalid document: ICC profile ID mismatch");
  // A large profile digests in pieces and notices a cancelled context.
  ICCBuilder big = v4Display();
  big.withID = true;
  big.Add("zzzz", Bytes(300000, 0));
  big.tags.back().data[0] = 'a';
  const Bytes large = big.Build();
  EXPECT_EQ(stage(large, [&](const iccProfile& p) { return validateCreatedICCIdentity(p.data, nullptr); }), "");
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  cancel({});
  EXPECT_EQ(validate(large, &ctx), "context canceled");
}

Bytes withTags(const char* cls, const char* space, const char* pcs, uint32_t version,
               const std::vector<std::string>& tags) {
  ICCBuilder b;
  b.cls = cls;
  b.space = space;
  b.pcs = pcs;
  b.version = version;
  for (const auto& t : tags) b.Add(t, testing::TextElement(t));
  return b.Build();
}

TEST(ICCValidate, RequiredTags) {
  const std::vector<std::string> base = {"desc", "cprt", "wtpt"};
  auto plus = [&](std::vector<std::string> more) {
    more.insert(more.begin(), base.begin(), base.end());
    return more;
  };
  const std::vector<std::string> printer = plus({"A2B0", "A2B1", "A2B2", "B2A0", "B2A1", "B2A2", "gamt"});
  struct Case {
    const char* name;
    Bytes profile;
    const char* want;
  };
  const Case cases[] = {
      {"v2 display with A2B0 but no colorants", withTags("mntr", "RGB ", "XYZ ", 0x02100000, plus({"A2B0"})),
       "invalid document: ICC mntr profile needs rXYZ"},
      {"v4 display with both tables", withTags("mntr", "RGB ", "XYZ ", 0x04400000, plus({"A2B0", "B2A0"})), ""},
      {"v4 display with A2B0 only", withTags("mntr", "RGB ", "XYZ ", 0x04400000, plus({"A2B0"})),
       "invalid document: ICC mntr profile needs B2A0"},
      {"display without wtpt", withTags("mntr", "GRAY", "XYZ ", 0x04400000, {"desc", "cprt", "kTRC"}),
       "invalid document: ICC mntr profile needs wtpt"},
      {"link without wtpt", withTags("link", "RGB ", "CMYK", 0x04400000, {"desc", "cprt", "A2B0", "pseq"}), ""},
      {"6CLR printer 4.1 without clrt", withTags("prtr", "6CLR", "Lab ", 0x04100000, printer),
       "invalid document: ICC prtr profile needs clrt"},
      {"6CLR printer 4.0 without clrt", withTags("prtr", "6CLR", "Lab ", 0x04000000, printer), ""},
      {"link 4.2 to 6CLR without clot",
       withTags("link", "RGB ", "6CLR", 0x04200000, {"desc", "cprt", "A2B0", "pseq"}),
       "invalid document: ICC link profile needs clot"},
      {"input profile with a complete matrix model",
       withTags("scnr", "RGB ", "XYZ ", 0x04400000, plus({"rXYZ", "gXYZ", "bXYZ", "rTRC", "gTRC", "bTRC"})), ""},
      {"input profile without", withTags("scnr", "RGB ", "XYZ ", 0x04400000, plus({"rXYZ"})),
       "invalid document: ICC scnr profile needs A2B0"},
      {"named colour", withTags("nmcl", "RGB ", "XYZ ", 0x04400000, base),
       "invalid document: ICC nmcl profile needs ncl2"},
      {"no description", withTags("spac", "RGB ", "XYZ ", 0x04400000, {"cprt"}),
       "invalid document: ICC spac profile needs desc"},
  };
  for (const auto& c : cases) EXPECT_EQ(stage(c.profile, requiredICCTags), c.want) << c.name;
  EXPECT_TRUE(iccMultiColorSpace(iccSig("FCLR")));
  EXPECT_FALSE(iccMultiColorSpace(iccSig("1CLR")));
  EXPECT_FALSE(iccMultiColorSpace(iccSig("CMYK")));
}

TEST(ICCValidate, TransformTags) {
  auto transforms = [](const Bytes& b) {
    return stage(b, [](const iccProfile& p) { return validateCreatedICCTransforms(p, nullptr); });
  };
  Bytes scaling = testing::Lut16Element(3, 3, 2, std::vector<double>(24, 0.5));
  testing::SetU32(scaling, 12, 0x8000);
  Bytes longLut = testing::Lut16Element(3, 3, 2, std::vector<double>(24, 0.5));
  longLut.insert(longLut.end(), {0, 0});
  Bytes spare = testing::CurvElement({0, 65535});
  spare.insert(spare.end(), {0, 0});
  Bytes mab(32, 0);
  std::memcpy(mab.data(), "mAB ", 4);
  Bytes mpet(16, 0);
  std::memcpy(mpet.data(), "mpet", 4);
  mpet[9] = 3;
  mpet[11] = 3;
  struct Case {
    const char* name;
    std::function<void(ICCBuilder&)> edit;
    const char* want;
  };
  const Case cases[] = {
      {"v4 display with a D65 white", [](ICCBuilder& b) { b.tags[2].data = testing::XYZElement(0.9505, 1, 1.089); },
       "invalid document: ICC display media white point"},
      {"v2 display with a D65 white",
       [](ICCBuilder& b) {
         b.version = 0x02100000;
         b.tags[6].data = testing::GammaElement(2.2);
         b.tags[2].data = testing::XYZElement(0.9505, 1, 1.089);
       },
       ""},
      {"zero white", [](ICCBuilder& b) { b.tags[2].data = testing::XYZElement(0, 1, 1); },
       "invalid document: ICC media white point"},
      {"black point zero", [](ICCBuilder& b) { b.Add("bkpt", testing::XYZElement(0, 0, 0)); }, ""},
      {"black point negative", [](ICCBuilder& b) { b.Add("bkpt", testing::XYZElement(-0.01, 0, 0)); },
       "invalid document: ICC XYZ tristimulus value"},
      {"v2 para TRC", [](ICCBuilder& b) { b.version = 0x02100000; }, "invalid document: ICC v2 curve type"},
      {"curv with spare bytes", [&](ICCBuilder& b) { b.tags[6].data = spare; },
       "invalid document: ICC standalone curve length"},
      {"mft2 with a scaling matrix on RGB", [&](ICCBuilder& b) { b.Add("A2B0", scaling); },
       "invalid document: ICC LUT matrix requires XYZ input"},
      {"mft2 with a scaling matrix on XYZ",
       [&](ICCBuilder& b) {
         b.space = "XYZ ";
         b.Add("A2B0", scaling);
       },
       ""},
      {"mft2 longer than its tables", [&](ICCBuilder& b) { b.Add("A2B0", longLut); },
       "invalid document: ICC LUT length"},
      {"B2A0 of type mAB", [&](ICCBuilder& b) { b.Add("B2A0", mab); },
       "invalid document: ICC B2A0 transform type \"mAB \""},
      {"A2B0 of type curv", [](ICCBuilder& b) { b.Add("A2B0", testing::CurvElement({})); },
       "unsupported feature: ICC A2B0 transform type \"curv\""},
      {"D2B0 in version 2",
       [&](ICCBuilder& b) {
         b.version = 0x02100000;
         b.tags[6].data = testing::GammaElement(2.2);
         b.Add("D2B0", mpet);
       },
       "invalid document: ICC D2B0 transform type \"mpet\""},
      {"A2B0 of 3 inputs on CMYK",
       [&](ICCBuilder& b) {
         b.cls = "prtr";
         b.space = "CMYK";
         b.Add("A2B0", testing::Lut16Element(3, 3, 2, std::vector<double>(24, 0.5)));
       },
       "invalid document: ICC A2B0 transform channels"},
      {"shared table", [&](ICCBuilder& b) {
         b.Add("A2B0", testing::Lut16Element(3, 3, 2, std::vector<double>(24, 0.5)));
         b.Share("A2B1", "A2B0");
       },
       ""},
  };
  for (const auto& c : cases) {
    ICCBuilder b = v4Display();
    c.edit(b);
    EXPECT_EQ(transforms(b.Build()), c.want) << c.name;
  }
}

// ---- Metadata tags ----

std::string metadata(const Bytes& b, const platform::Context* ctx = nullptr) {
  return stage(b, [ctx](const iccProfile& p) { return validateCreatedICCMetadata(p, ctx); });
}

Bytes oneTag(uint32_t version, const std::string& sig, const Bytes& data, const char* cls = "mntr",
             const char* space = "RGB ", const char* pcs = "XYZ ") {
  ICCBuilder b;
  b.version = version;
  b.cls = cls;
  b.space = space;
  b.pcs = pcs;
  b.Add(sig, data);
  return b.Build();
}

Bytes mluc(const std::vector<std::array<char, 4>>& codes, const std::vector<std::pair<uint32_t, uint32_t>>& strings,
           const Bytes& tail) {
  Bytes b;
  testing::PutSig(b, "mluc");
  testing::PutU32(b, 0);
  testing::PutU32(b, uint32_t(codes.size()));
  testing::PutU32(b, 12);
  for (size_t i = 0; i < codes.size(); i++) {
    for (char c : codes[i]) b.push_back(uint8_t(c));
    testing::PutU32(b, strings[i].first);  // length
    testing::PutU32(b, strings[i].second);  // offset
  }
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

Bytes units(const std::vector<uint16_t>& u) {
  Bytes b;
  for (uint16_t v : u) testing::PutU16(b, v);
  return b;
}

TEST(ICCMetadata, TextsAndDescriptions) {
  const uint32_t v2 = 0x02100000, v4 = 0x04400000;
  Bytes unterminated = testing::TextElement("abc");
  unterminated.back() = 'd';
  Bytes innerZero = testing::TextElement("abc");
  innerZero[9] = 0;
  Bytes emptyDesc = testing::DescElement("");
  testing::SetU32(emptyDesc, 8, 0);
  emptyDesc.erase(emptyDesc.begin() + 12);
  Bytes spareDesc = testing::DescElement("x");
  spareDesc.push_back(0);
  Bytes script68 = testing::DescElement("x");
  script68[22 + 2] = 68;
  Bytes unicodeOnlyTerminator = testing::DescElement("x");
  testing::SetU32(unicodeOnlyTerminator, 18, 1);
  unicodeOnlyTerminator.insert(unicodeOnlyTerminator.begin() + 22, {0, 0});
  Bytes unicodeZero = testing::DescElement("x");
  testing::SetU32(unicodeZero, 18, 3);
  unicodeZero.insert(unicodeZero.begin() + 22, {0, 'a', 0, 0, 0, 0});
  struct Case {
    const char* name;
    Bytes profile;
    const char* want;
  };
  const Case cases[] = {
      {"v2 cprt unterminated", oneTag(v2, "cprt", unterminated),
       "ICC metadata cprt: invalid document: ICC ASCII termination"},
      {"v2 cprt inner zero", oneTag(v2, "cprt", innerZero), "ICC metadata cprt: invalid document: ICC ASCII string"},
      {"v2 cprt fine", oneTag(v2, "cprt", testing::TextElement("(c) nobody")), ""},
      {"v2 desc count 0", oneTag(v2, "desc", emptyDesc), "ICC metadata desc: invalid document: ICC ASCII termination"},
      {"v2 desc spare byte", oneTag(v2, "desc", spareDesc),
       "ICC metadata desc: invalid document: ICC description size"},
      {"v2 desc ScriptCode 68", oneTag(v2, "desc", script68),
       "ICC metadata desc: invalid document: ICC ScriptCode description"},
      {"v2 desc Unicode terminator alone", oneTag(v2, "desc", unicodeOnlyTerminator), ""},
      {"v2 desc Unicode zero unit", oneTag(v2, "vued", unicodeZero),
       "ICC metadata vued: invalid document: ICC embedded Unicode terminator"},
      {"v2 dmnd of type mluc", oneTag(v2, "dmnd", testing::MlucElement("x")),
       "ICC metadata dmnd: invalid document: ICC metadata type \"mluc\", expected \"desc\""},
      {"v4 desc of type desc", oneTag(v4, "desc", testing::DescElement("x")),
       "ICC metadata desc: invalid document: ICC metadata type \"desc\", expected \"mluc\""},
      {"v4 cprt mluc", oneTag(v4, "cprt", testing::MlucElement("(c)")), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(metadata(c.profile), c.want) << c.name;
  Bytes unknown = testing::TextElement("x");
  std::memcpy(unknown.data(), "abcd", 4);
  EXPECT_EQ(metadata(oneTag(v4, "desc", unknown)),
            "ICC metadata desc: unsupported feature: ICC metadata type \"abcd\"");
  EXPECT_TRUE(platform::Is(validateCreatedICCMetadata(*parseICCProfile(oneTag(v4, "desc", unknown)), nullptr),
                           ErrUnsupportedFeature()));
  // No metadata tags at all: nothing to check.
  EXPECT_EQ(metadata(withTags("mntr", "RGB ", "XYZ ", v4, {"wtpt"})), "");
}

TEST(ICCMetadata, LocalizedRecordsAndUTF16) {
  const uint32_t v4 = 0x04400000;
  const Bytes hi = units({'h', 'i'});
  struct Case {
    const char* name;
    Bytes element;
    const char* want;
  };
  const Case cases[] = {
      {"no records", mluc({}, {}, {}), ""},
      {"region of zeros", mluc({{'e', 'n', 0, 0}}, {{4, 28}}, hi), ""},
      {"lower-case region", mluc({{'e', 'n', 'u', 's'}}, {{4, 28}}, hi), "invalid document: ICC localized language or region"},
      {"upper-case language", mluc({{'E', 'N', 'U', 'S'}}, {{4, 28}}, hi),
       "invalid document: ICC localized language or region"},
      {"half a region", mluc({{'e', 'n', 0, 'A'}}, {{4, 28}}, hi), "invalid document: ICC localized language or region"},
      {"odd length", mluc({{'e', 'n', 'U', 'S'}}, {{3, 28}}, hi), "invalid document: ICC localized string range"},
      {"string in the records", mluc({{'e', 'n', 'U', 'S'}}, {{4, 24}}, hi), "invalid document: ICC localized string range"},
      {"string beyond the tag", mluc({{'e', 'n', 'U', 'S'}}, {{6, 28}}, hi), "invalid document: ICC localized string range"},
      {"lone low surrogate", mluc({{'e', 'n', 'U', 'S'}}, {{2, 28}}, units({0xDC00})), "invalid document: ICC Unicode surrogate"},
      {"high surrogate last", mluc({{'e', 'n', 'U', 'S'}}, {{4, 28}}, units({'a', 0xD800})),
       "invalid document: ICC Unicode surrogate"},
      {"surrogate pair", mluc({{'e', 'n', 'U', 'S'}}, {{4, 28}}, units({0xD83D, 0xDE00})), ""},
      {"zero unit", mluc({{'e', 'n', 'U', 'S'}}, {{4, 28}}, units({'a', 0})), ""},
      {"short records", mluc({{'e', 'n', 'U', 'S'}, {'d', 'e', 'D', 'E'}}, {{4, 40}, {4, 40}}, {}),
       "invalid document: ICC localized string range"},
  };
  for (const auto& c : cases) {
    const std::string got = metadata(oneTag(v4, "desc", c.element));
    EXPECT_EQ(got, *c.want ? std::string("ICC metadata desc: ") + c.want : "") << c.name;
  }
  // Records sharing one string are checked and charged once.
  iccMetadataValidator once(nullptr, 1 << 20);
  const Bytes shared = mluc({{'e', 'n', 'U', 'S'}, {'d', 'e', 'D', 'E'}}, {{4, 40}, {4, 40}}, hi);
  auto extent = once.localized(shared);
  ASSERT_TRUE(extent.ok()) << extent.error().Text();
  EXPECT_EQ(*extent, 44u);
  EXPECT_EQ(once.remaining(), (1u << 20) - 2 - 4);  // two records, one 4-byte string
}

TEST(ICCMetadata, WorkAllowance) {
  // Thousands of records pointing at distinct, overlapping 1 KiB strings:
  // 12 bytes of record cost about 1,000 units each, far beyond 16 a byte.
  const uint32_t n = 5000;
  Bytes e;
  testing::PutSig(e, "mluc");
  testing::PutU32(e, 0);
  testing::PutU32(e, n);
  testing::PutU32(e, 12);
  const uint32_t strings = 16 + 12 * n;
  for (uint32_t i = 0; i < n; i++) {
    e.insert(e.end(), {'e', 'n', 'U', 'S'});
    testing::PutU32(e, 1024);
    testing::PutU32(e, strings + 2 * i);
  }
  e.resize(strings + 2 * n + 1024, 'a');
  EXPECT_EQ(metadata(oneTag(0x04400000, "desc", e)), "ICC metadata desc: resource limit exceeded: ICC metadata work");
  iccMetadataValidator v(nullptr, 5);
  EXPECT_FALSE(v.step(5));
  EXPECT_EQ(v.remaining(), 0u);
  EXPECT_EQ(v.step(1).Text(), "resource limit exceeded: ICC metadata work");
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  cancel({});
  iccMetadataValidator c(&ctx, 5);
  EXPECT_TRUE(platform::Is(c.step(1), platform::Canceled()));
  EXPECT_EQ(metadata(oneTag(0x04400000, "desc", testing::MlucElement("x")), &ctx), "context canceled");
}

Bytes pseq(uint32_t count, const std::vector<Bytes>& descriptions, size_t extra = 0) {
  Bytes b;
  testing::PutSig(b, "pseq");
  testing::PutU32(b, 0);
  testing::PutU32(b, count);
  for (size_t i = 0; i < descriptions.size(); i += 2) {
    b.insert(b.end(), 20, 0);
    b.insert(b.end(), descriptions[i].begin(), descriptions[i].end());
    b.insert(b.end(), descriptions[i + 1].begin(), descriptions[i + 1].end());
  }
  b.insert(b.end(), extra, 0);
  return b;
}

TEST(ICCMetadata, SequenceAdaptationColorants) {
  const uint32_t v4 = 0x04400000, v2 = 0x02100000;
  const Bytes empty = mluc({}, {}, {});
  Bytes chad;
  testing::PutSig(chad, "sf32");
  testing::PutU32(chad, 0);
  chad.resize(44, 0);
  Bytes chadIdentity = chad;
  for (int i : {0, 4, 8}) testing::SetU32(chadIdentity, 8 + 4 * size_t(i), 0x10000);
  Bytes chad48 = chad;
  chad48.resize(48, 0);
  auto colorants = [](const std::vector<std::string>& names, size_t extra = 0) {
    Bytes b;
    testing::PutSig(b, "clrt");
    testing::PutU32(b, 0);
    testing::PutU32(b, uint32_t(names.size()));
    for (const auto& n : names) {
      Bytes f(38, 0);
      std::memcpy(f.data(), n.data(), n.size());
      b.insert(b.end(), f.begin(), f.end());
    }
    b.insert(b.end(), extra, 0);
    return b;
  };
  auto order = [](std::vector<uint8_t> numbers, size_t extra = 0, uint8_t last = 0) {
    Bytes b;
    testing::PutSig(b, "clro");
    testing::PutU32(b, 0);
    testing::PutU32(b, uint32_t(numbers.size()));
    b.insert(b.end(), numbers.begin(), numbers.end());
    for (size_t i = 0; i < extra; i++) b.push_back(i + 1 == extra ? last : 0);
    return b;
  };
  struct Case {
    const char* name;
    Bytes profile;
    const char* want;
  };
  const Case cases[] = {
      {"v4 sequence of one entry", oneTag(v4, "pseq", pseq(1, {empty, empty})), ""},
      {"one byte more", oneTag(v4, "pseq", pseq(1, {empty, empty}, 1)),
       "ICC metadata pseq: invalid document: ICC sequence size"},
      {"count 2", oneTag(v4, "pseq", pseq(2, {empty, empty})), "ICC metadata pseq: invalid document: ICC sequence count"},
      {"v2 sequence", oneTag(v2, "pseq", pseq(1, {testing::DescElement("m"), testing::DescElement("n")})), ""},
      {"zero chad in v2", oneTag(v2, "chad", chad), ""},
      {"zero chad in v4", oneTag(v4, "chad", chad), "ICC metadata chad: invalid document: ICC singular adaptation matrix"},
      {"identity chad in v4", oneTag(v4, "chad", chadIdentity), ""},
      {"48-byte chad", oneTag(v2, "chad", chad48), "ICC metadata chad: invalid document: ICC adaptation matrix size"},
      {"colorants", oneTag(v4, "clrt", colorants({"r", "g", "b"})), ""},
      {"no colorants", oneTag(v4, "clrt", colorants({})), "ICC metadata clrt: invalid document: ICC colorant table count"},
      {"duplicate colorant", oneTag(v4, "clrt", colorants({"r", "g", "r"})),
       "ICC metadata clrt: invalid document: ICC duplicate colorant name"},
      {"empty colorant", oneTag(v4, "clrt", colorants({"r", "", "b"})),
       "ICC metadata clrt: invalid document: ICC empty colorant name"},
      {"spare colorant bytes", oneTag(v4, "clrt", colorants({"r", "g", "b"}, 2)),
       "ICC metadata clrt: invalid document: ICC colorant table size"},
      {"v2 colorants unchecked", oneTag(v2, "clrt", colorants({})), ""},
      {"clot in a 4.2 printer", oneTag(0x04200000, "clot", colorants({"r", "g", "b"}), "prtr"),
       "ICC metadata clot: invalid document: ICC output colorant profile class"},
      {"clot in a 4.1 printer", oneTag(0x04100000, "clot", colorants({"r", "g", "b"}), "prtr"), ""},
      {"clot in a link", oneTag(0x04200000, "clot", colorants({"c", "m", "y", "k"}), "link", "RGB ", "CMYK"), ""},
      {"order 1, 0", oneTag(v4, "clro", order({1, 0}), "prtr", "2CLR"), ""},
      {"order 0, 0", oneTag(v4, "clro", order({0, 0}), "prtr", "2CLR"),
       "ICC metadata clro: invalid document: ICC colorant order index"},
      {"order 0, 2", oneTag(v4, "clro", order({0, 2}), "prtr", "2CLR"),
       "ICC metadata clro: invalid document: ICC colorant order index"},
      {"three padding bytes", oneTag(v4, "clro", order({1, 0}, 3), "prtr", "2CLR"), ""},
      {"four padding bytes", oneTag(v4, "clro", order({1, 0}, 4), "prtr", "2CLR"),
       "ICC metadata clro: invalid document: ICC colorant order size"},
      {"nonzero padding", oneTag(v4, "clro", order({1, 0}, 2, 9), "prtr", "2CLR"),
       "ICC metadata clro: invalid document: ICC colorant order padding"},
      {"order count", oneTag(v4, "clro", order({1, 0, 2}), "prtr", "2CLR"),
       "ICC metadata clro: invalid document: ICC colorant order count"},
  };
  for (const auto& c : cases) EXPECT_EQ(metadata(c.profile), c.want) << c.name;
}

// The profiles shipped in Debian are real profiles made by other programs;
// the validator's first error for each is pinned here (each one checked by
// hand against the profile's bytes).
TEST(ICCValidate, DebianProfilesFirstErrors) {
  const std::string root = "/usr/share/color/icc/";
  if (!std::filesystem::exists(root + "colord/sRGB.icc")) GTEST_SKIP() << "colord-data is not installed";
  const std::string creation = "invalid document: ICC profile creation time";
  const std::string nix = "unsupported feature: ICC primary platform \"*nix\"";
  const std::string combination = "invalid document: ICC multi-stage LUT combination";
  std::map<std::string, std::string> want = {
      {"CineLogCurve.icc", nix},
      {"CineonLog_M.icc", nix},
      {"CineonLog_M_Knee_10.icc", nix},
      {"CineonLog_M_Knee_20.icc", nix},
      {"CineonLog_M_Knee_30.icc", nix},
      {"CineonLog_M_Knee_60.icc", nix},
      {"Gray.icc", nix},
      {"Gray-CIE_L.icc", nix},
      {"ITULab.icc", "invalid document: ICC LUT header"},
      {"LCMSLABI.ICM", "invalid document: ICC tag \"cprt\" range"},
      {"LCMSXYZI.ICM", "invalid document: ICC tag \"cprt\" range"},
      // A version 2 description of 104 bytes whose texts need 95.
      {"sRGB.icc", "ICC metadata desc: invalid document: ICC description size"},
      // A Unicode count of 14 in a 79-byte description.
      {"LStar-RGB.icc", "ICC metadata desc: invalid document: ICC description Unicode range"},
      {"colord/Crayons.icc", combination},  // an "mBA " of 3 to 1 channels without a CLUT
      {"colord/x11-colors.icc", combination},
  };
  for (const char* gs : {"a98.icc", "default_cmyk.icc", "default_gray.icc", "default_rgb.icc", "esrgb.icc",
                         "gray_to_k.icc", "ps_cmyk.icc", "ps_gray.icc", "ps_rgb.icc", "rommrgb.icc", "scrgb.icc",
                         "sgray.icc", "srgb.icc"})
    want[std::string("ghostscript/") + gs] = creation;  // all-zero creation dates
  int passed = 0, checked = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".icc" && ext != ".ICM") continue;
    const std::string rel = entry.path().string().substr(root.size());
    const Bytes bytes = testing::ReadFile(entry.path().string());
    auto r = validateCreatedICCProfile(bytes, nullptr);
    const auto it = want.find(rel);
    EXPECT_EQ(r.ok() ? "" : r.error().Text(), it == want.end() ? "" : it->second) << rel;
    passed += r.ok();
    checked++;
  }
  EXPECT_GE(checked, 50);
  EXPECT_GE(passed, 20);
}

}  // namespace
}  // namespace tolvey
