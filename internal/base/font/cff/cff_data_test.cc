#include "internal/base/font/cff/cff_data.h"

#include <gtest/gtest.h>

#include <cmath>

#include "internal/base/font/cff/cff_testing.h"
#include "internal/base/font/testing/font_testing.h"

namespace font {
namespace {

using testing::Hex;

std::string Err(const platform::Result<cffDict>& r) { return r.ok() ? "" : r.error().Text(); }

TEST(readCFFDictionary, OperandsAndOperators) {
  // 1000 FontBBox-like list, an escaped operator, a real, 16 and 32-bit forms.
  const std::vector<uint8_t> d = {0xFA, 0x7C, 0x8B, 0x1C, 0x27, 0x10, 0x1D, 0x00, 0x01, 0x86, 0xA0, 5,
                                  0x1E, 0x1A, 0x5C, 0x05, 0xFF, 12, 7, 0xFE, 0x7C, 17, 6};
  auto r = readCFFDictionary(d, false);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r->at(5), (std::vector<double>{1000, 0, 10000, 100000}));
  EXPECT_EQ(r->at(1207), (std::vector<double>{1.5e-05}));
  EXPECT_EQ(r->at(17), (std::vector<double>{-1000}));
  EXPECT_TRUE(r->at(6).empty());  // BlueValues without operands
  EXPECT_TRUE(readCFFDictionary({}, false)->empty());
  // A later operator replaces the earlier operands.
  EXPECT_EQ(readCFFDictionary(std::vector<uint8_t>{0x8C, 17, 0x8D, 17}, false)->at(17), (std::vector<double>{2}));
}

TEST(readCFFDictionary, Errors) {
  struct Case {
    std::vector<uint8_t> d;
    std::string err;
  };
  std::vector<uint8_t> ops48(48, 0x8B), ops49(49, 0x8B);
  ops48.push_back(5);
  ops49.push_back(5);
  const std::vector<Case> cases = {
      {{0x8B}, "unused CFF dictionary operands"},
      {{0x8B, 12}, "truncated CFF operator"},
      {{17}, "missing CFF dictionary operands"},
      {{12, 7}, "missing CFF dictionary operands"},
      {{28, 1}, "truncated CFF integer"},
      {{29, 1, 2, 3}, "truncated CFF integer"},
      {{247}, "truncated CFF integer"},
      {{251}, "truncated CFF integer"},
      {{0x1E, 0x1A}, "invalid CFF real"},        // runs to the end
      {{0x1E, 0xF1}, "invalid CFF real"},        // terminator then a digit
      {{0x1E, 0x1D, 0xFF}, "invalid CFF real"},  // reserved nibble
      {{0x1E, 0xBF}, "invalid CFF real"},        // "E" alone
      {{0x1E, 0x1B, 0x99, 0x9F}, "invalid CFF real"},  // 1E999 overflows
      {{22}, "invalid CFF dictionary byte"},
      {{24}, "invalid CFF dictionary byte"},
      {{31}, "invalid CFF dictionary byte"},
      {{255}, "invalid CFF dictionary byte"},
      {ops49, "CFF dictionary operand limit exceeded"},
  };
  for (const auto& c : cases) EXPECT_EQ(Err(readCFFDictionary(c.d, false)), c.err) << Hex(c.d);
  EXPECT_TRUE(readCFFDictionary(ops48, false).ok());
  auto vstore = readCFFDictionary(std::vector<uint8_t>{0x8C, 24}, true);
  ASSERT_TRUE(vstore.ok());
  EXPECT_EQ(vstore->at(24), (std::vector<double>{1}));
  EXPECT_TRUE(parseCFFDict(std::vector<uint8_t>{0x8B}).empty());
}

TEST(parseCFFReal, TextAndLength) {
  const std::vector<uint8_t> d = {0x1A, 0x5C, 0x05, 0xFF, 0x77};
  EXPECT_EQ(parseCFFReal(d), (std::pair<std::string, size_t>{"1.5E-05", 4}));
  EXPECT_EQ(parseCFFReal(std::vector<uint8_t>{0xE2, 0xA2, 0x5F}), (std::pair<std::string, size_t>{"-2.25", 3}));
  EXPECT_EQ(parseCFFReal(std::vector<uint8_t>{0x1A}).second, 0u);
}

TEST(appendNumberCFF, Encodings) {
  struct Case {
    double v;
    std::string hex;
  };
  const std::vector<Case> cases = {
      {0, "8b"},
      {107, "f6"},
      {-107, "20"},
      {108, "f7 00"},
      {1000, "fa 7c"},
      {-1000, "fe 7c"},
      {1131, "fa ff"},
      {-1131, "fe ff"},
      {1132, "1c 04 6c"},
      {10000, "1c 27 10"},
      {-32768, "1c 80 00"},
      {100000, "1d 00 01 86 a0"},
      {-2147483648.0, "1d 80 00 00 00"},
      {2147483648.0, "1e 2a 14 74 83 64 8b 09 ff"},
      {0.5, "1e 0a 5f"},
      {0.001, "1e 0a 00 1f"},
      {-2.25, "1e e2 a2 5f"},
      {1.5e-05, "1e 1a 5c 05 ff"},
      {3000000000.0, "1e 3b 09 ff"},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> out;
    appendNumberCFF(out, c.v);
    EXPECT_EQ(Hex(out), c.hex) << c.v;
    // Every encoding reads back as the same number.
    out.push_back(17);
    auto back = readCFFDictionary(out, false);
    ASSERT_TRUE(back.ok()) << c.v;
    EXPECT_EQ(back->at(17)[0], c.v);
  }
}

TEST(encodeCFFDict, OrderAndDeltas) {
  const cffDict d{{1207, {0.001, 0, 0, 0.001, 0, 0}}, {1230, {391, 392, 0}}, {6, {}}, {17, {100}}, {0, {391}}};
  const auto b = encodeCFFDict(d);
  EXPECT_EQ(Hex(b).substr(0, 20), "f8 1b f8 1c 8b 0c 1e");  // ROS first
  auto back = readCFFDictionary(b, false);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->count(6), 0u);  // an empty BlueValues is dropped
  EXPECT_EQ(back->at(1207), d.at(1207));
  EXPECT_EQ(encodeCFFDict(d), b);
  // SyntheticBase goes first; ROS keeps its sorted place.
  const auto s = encodeCFFDict({{1230, {1, 2, 3}}, {1220, {5}}, {17, {0}}});
  EXPECT_EQ(Hex(s), "90 0c 14 8b 11 8c 8d 8e 0c 1e");
}

TEST(cffIndex, LayoutLimits) {
  EXPECT_EQ(cffIndexLayout(0, 0)->size, 2u);
  EXPECT_EQ(cffIndexLayout(3, 254)->offSize, 1);
  EXPECT_EQ(cffIndexLayout(3, 255)->offSize, 2);
  EXPECT_EQ(cffIndexLayout(1, 0xFFFF)->offSize, 3);
  EXPECT_EQ(cffIndexLayout(1, 0xFFFFFF)->offSize, 4);
  EXPECT_EQ(cffIndexLayout(65535, 10)->size, 10u + 65536 * 1 + 3);
  EXPECT_EQ(cffIndexLayout(65536, 10).error().Text(), "CFF index count 65536 exceeds 65535");
  EXPECT_EQ(cffIndexLayout(1, 0xFFFFFFFFull).error().Text(), "CFF index size 4294967295 exceeds uint32 limit");
  std::vector<std::vector<uint8_t>> many(65536, std::vector<uint8_t>{});
  EXPECT_FALSE(encodeCFFIndexChecked(many).ok());
  many.pop_back();
  auto ok = encodeCFFIndexChecked(many);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->size(), 3u + 65536);
}

TEST(cffIndex, WriteAndRead) {
  const std::vector<std::vector<uint8_t>> items = {{1, 2}, {}, std::vector<uint8_t>(253, 7)};
  auto enc = encodeCFFIndexChecked(items);
  ASSERT_TRUE(enc.ok());
  EXPECT_EQ(Hex(std::span(*enc).first(3)), "00 03 02");  // 255 data bytes need two-byte offsets
  EXPECT_EQ(enc->size(), cffIndexLayout(3, 255)->size);
  auto s = scanCFFIndex(*enc, 0);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->count, 3u);
  EXPECT_EQ(s->end, enc->size());
  EXPECT_EQ(cffIndexItem(*enc, *s, 1).size(), 0u);
  EXPECT_EQ(cffIndexItem(*enc, *s, 2).size(), 253u);
  EXPECT_EQ(getCFFIndexCount(*enc, 0), (std::pair<size_t, size_t>{3, enc->size()}));
  auto first = getCFFIndexData(*enc, 0);
  EXPECT_EQ(first.first.size(), 2u);
  EXPECT_EQ(getCFFIndexData(std::vector<uint8_t>{0, 0}, 0).second, 2u);

  // The same INDEX from an arena payload.
  std::vector<uint8_t> arena = {1, 2};
  arena.insert(arena.end(), 253, 7);
  const std::vector<int64_t> ends = {2, 2, 255};
  auto payload = makeCFFArenaPayload(arena, ends);
  ASSERT_TRUE(payload.ok());
  std::vector<uint8_t> written(payload->size);
  EXPECT_EQ(payload->writeTo(written), written.size());
  EXPECT_EQ(written, *enc);
  auto empty = makeCFFArenaPayload({}, {});
  std::vector<uint8_t> two(2, 9);
  EXPECT_EQ(empty->writeTo(two), 2u);
  EXPECT_EQ(two, (std::vector<uint8_t>{0, 0}));
  EXPECT_EQ(makeCFFRawPayload(*enc).writeTo(written), enc->size());
}

TEST(cffIndex, DamagedOffsets) {
  struct Case {
    std::vector<uint8_t> d;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{0}, "truncated CFF index"},
      {{0, 1}, "truncated CFF index header"},
      {{0, 1, 0, 1, 1}, "invalid CFF index offsets"},
      {{0, 1, 5, 1, 1}, "invalid CFF index offsets"},
      {{0, 2, 1, 1, 2}, "invalid CFF index offsets"},
      {{0, 1, 1, 0, 1}, "invalid CFF index range"},
      {{0, 1, 1, 2, 3, 9, 9}, "invalid CFF index range"},
      {{0, 2, 1, 1, 3, 2, 9, 9}, "invalid CFF index range"},
      {{0, 1, 1, 1, 3, 9}, "invalid CFF index range"},
  };
  for (const auto& c : cases) {
    auto r = scanCFFIndex(c.d, 0);
    ASSERT_FALSE(r.ok()) << Hex(c.d);
    EXPECT_EQ(r.error().Text(), c.err) << Hex(c.d);
  }
  EXPECT_TRUE(scanCFFIndex(std::vector<uint8_t>{0, 2, 1, 1, 1, 2, 9}, 0).ok());  // equal offsets
  EXPECT_EQ(scanCFFIndex(std::vector<uint8_t>{0, 0}, -1).error().Text(), "truncated CFF index");
  EXPECT_EQ(getCFFIndexCount(std::vector<uint8_t>{0, 1, 1, 0, 1}, 0), (std::pair<size_t, size_t>{0, 0}));
}

TEST(cffDictOffset, Range) {
  const std::vector<uint8_t> data(10);
  EXPECT_EQ(*cffDictOffset(data, {{17, {9}}}, 17), 9);
  for (const cffDict& d : {cffDict{{17, {10}}}, cffDict{{17, {-1}}}, cffDict{{17, {1.5}}}, cffDict{{17, {1, 2}}},
                           cffDict{}}) {
    EXPECT_EQ(cffDictOffset(data, d, 17).error().Text(), "invalid CFF dictionary offset 17");
  }
}

std::vector<uint8_t> SmallCFF(size_t glyphs) {
  testing::CFFSpec spec;
  for (size_t i = 0; i < glyphs; ++i) spec.charstrings.push_back({14});
  spec.priv = cffDict{};
  return testing::BuildCFF(spec);
}

TEST(parseCFFAndCountGlyphs, ChecksStructure) {
  EXPECT_EQ(*parseCFFAndCountGlyphs(SmallCFF(3)), 3);
  struct Case {
    std::vector<uint8_t> d;
    std::string err;
  };
  auto twoNames = SmallCFF(1);
  twoNames[4 + 1] = 2;  // the Name INDEX count
  testing::CFFSpec none;
  none.priv = cffDict{};
  const std::vector<Case> cases = {
      {{1, 0, 4}, "invalid CFF header"},
      {{1, 1, 4, 1, 0}, "invalid CFF header"},
      {{1, 0, 4, 5, 0}, "invalid CFF header"},
      {{1, 0, 4, 1}, "truncated"},
      {twoNames, "multi-font cff not supported"},
      {{1, 0, 4, 1, 0, 1, 1, 1, 2, 'A'}, "truncated"},
      {{1, 0, 4, 1, 0, 1, 1, 1, 2, 'A', 0, 0}, "top dict count mismatch"},
      {testing::BuildCFF(none), "failed to parse top dict"},
  };
  for (const auto& c : cases) {
    auto r = parseCFFAndCountGlyphs(c.d);
    ASSERT_FALSE(r.ok()) << c.err;
    EXPECT_EQ(r.error().Text(), c.err);
  }
}

TEST(getCFFData, BareAndSfnt) {
  const Bytes cff(SmallCFF(2));
  EXPECT_EQ(getCFFData(cff).data(), cff.data());
  testing::Builder f;
  f.str("OTTO").u16(1).u16(16).u16(0).u16(0).str("CFF ").u32(0).u32(28).u32(static_cast<uint32_t>(cff.size()));
  f.bytes(cff.span());
  auto file = f.take();
  EXPECT_EQ(getCFFData(std::span<const uint8_t>(file)).size(), cff.size());
  PutU32(file.data() + 12 + 12, static_cast<uint32_t>(cff.size() + 1));
  EXPECT_TRUE(getCFFData(std::span<const uint8_t>(file)).empty());
  file[0] = 't';
  file[1] = 't';
  file[2] = 'c';
  file[3] = 'f';
  EXPECT_TRUE(getCFFData(Bytes(file)).empty());
}

TEST(Type2Numbers, NumbersAndWidths) {
  struct Case {
    double v;
    bool width;
    std::string hex;
  };
  const std::vector<Case> cases = {
      {0, false, "8b"},
      {1000, false, "fa 7c"},
      {-32768, false, "1c 80 00"},
      {32767, false, "1c 7f ff"},
      {1.5, false, "ff 00 01 80 00"},
      {-0.5, false, "ff ff ff 80 00"},
      {40000, true, "1c 4e 20 0c 1b 0c 0a"},
      {65535, true, "ff 7f ff 80 00 0c 1b 0c 0a"},
      {-32768, true, "1c 80 00"},
      {-40000, true, "1c b1 e0 0c 1b 0c 0a"},
      {-70000, true, "1c bb a4 0c 1b 0c 0a 0c 1b 0c 0a"},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> out;
    ASSERT_FALSE(c.width ? encodeType2Width(out, c.v) : encodeType2Number(out, c.v)) << c.v;
    EXPECT_EQ(Hex(out), c.hex) << c.v;
    if (!c.width) {
      EXPECT_EQ(parseNumberType2(out, 0), c.v);
    }
  }
  std::vector<uint8_t> out;
  EXPECT_EQ(encodeType2Number(out, 32768).Text(), "Type2 operand out of range");
  EXPECT_EQ(encodeType2Number(out, -32768.5).Text(), "Type2 operand out of range");
  EXPECT_EQ(encodeType2Number(out, NAN).Text(), "Type2 operand out of range");
  EXPECT_EQ(encodeType2Number(out, 32767.99999999).Text(), "Type2 fixed operand out of range");
  EXPECT_EQ(encodeType2Width(out, INFINITY).Text(), "invalid Type2 width");
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace font
