#include "internal/base/font/cff/cff_writers.h"

#include <gtest/gtest.h>

#include "internal/base/font/testing/font_testing.h"

namespace font {
namespace {

using testing::Hex;

std::string Charset(std::vector<int32_t> c) { return Hex(encodeCFFSubsetCharset(c)); }

std::vector<int32_t> Identity(int n) {
  std::vector<int32_t> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = i;
  return v;
}

TEST(encodeCFFSubsetCharset, SmallestFormat) {
  EXPECT_EQ(Charset({0, 5, 6, 7, 9}), "01 00 05 02 00 09 00");
  EXPECT_EQ(Charset(Identity(301)), "02 00 01 01 2b");
  EXPECT_EQ(Charset({0}), "00");
  EXPECT_EQ(Charset(Identity(2)), "00 00 01");
  EXPECT_EQ(Charset(Identity(3)), "01 00 01 01");
  EXPECT_EQ(Charset(Identity(257)), "01 00 01 ff");
  EXPECT_EQ(Charset(Identity(258)), "02 00 01 01 00");
  // A run of 300 in format 1 is written as pieces of 256 and 44.
  std::vector<int32_t> c{0};
  for (int32_t s = 10; s < 310; ++s) c.push_back(s);
  c.insert(c.end(), {400, 500, 600});
  EXPECT_EQ(Charset(c), "01 00 0a ff 01 0a 2b 01 90 00 01 f4 00 02 58 00");
  EXPECT_EQ(Charset({0, 70000}), "00 11 70");  // the low 16 bits
}

TEST(cffSubsetEncoding, CustomEncodingsOnly) {
  std::vector<uint8_t> data(10, 0);
  data.insert(data.end(), {0x80, 1, 0x41, 1, 0x61, 0, 0x22});
  EXPECT_FALSE(cffSubsetEncoding(data, {})->has_value());
  EXPECT_FALSE(cffSubsetEncoding(data, {{16, {0}}})->has_value());
  EXPECT_FALSE(cffSubsetEncoding(data, {{16, {1}}})->has_value());
  auto e = cffSubsetEncoding(data, {{16, {10}}});
  ASSERT_TRUE(e.ok() && e->has_value());
  EXPECT_EQ(Hex(**e), "80 01 41 01 61 00 22");
  struct Case {
    std::vector<uint8_t> tail;
    double offset;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{0, 1}, 11, "invalid CFF encoding offset"},
      {{0, 1, 2}, 12, "invalid CFF encoding offset"},
      {{2, 1, 5}, 10, "invalid CFF encoding format"},
      {{0x80, 1, 5}, 10, "truncated CFF encoding supplements"},
      {{0x81, 1, 5, 0, 1}, 10, "truncated CFF encoding"},
      {{0, 3, 5}, 10, "truncated CFF encoding"},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> d(10, 0);
    d.insert(d.end(), c.tail.begin(), c.tail.end());
    auto r = cffSubsetEncoding(d, {{16, {c.offset}}});
    ASSERT_FALSE(r.ok()) << c.err;
    EXPECT_EQ(r.error().Text(), c.err);
  }
}

TEST(CFFEncodings, ReadAndRewriteForAnOrder) {
  const std::vector<int32_t> charset{0, 34, 35};
  auto codes = readCFFSubsetEncoding(std::vector<uint8_t>{0, 2, 0x41, 0x42}, charset);
  ASSERT_TRUE(codes.ok());
  EXPECT_EQ((*codes)[0x41], 1);
  EXPECT_EQ((*codes)[0x42], 2);
  const uint16_t swapped[] = {0, 2, 1};
  EXPECT_EQ(Hex(*encodeCFFSubsetEncoding(charset, swapped, *codes)), "00 02 42 41");
  // A second code of a glyph is a supplement naming its SID.
  auto sup = readCFFSubsetEncoding(std::vector<uint8_t>{0x80, 1, 0x41, 1, 0x61, 0, 34}, charset);
  ASSERT_TRUE(sup.ok()) << sup.error().Text();
  EXPECT_EQ((*sup)[0x61], 1);
  const uint16_t same[] = {0, 1, 2};
  EXPECT_EQ(Hex(*encodeCFFSubsetEncoding(charset, same, *sup)), "80 01 41 01 61 00 22");
  const uint16_t unencodedFirst[] = {0, 2, 1};
  EXPECT_EQ(encodeCFFSubsetEncoding(charset, unencodedFirst, *sup).error().Text(),
            "CFF encoded glyph follows unencoded glyph");
  // Format 1 ranges.
  auto ranges = readCFFSubsetEncoding(std::vector<uint8_t>{1, 1, 0x30, 1}, charset);
  ASSERT_TRUE(ranges.ok());
  EXPECT_EQ((*ranges)[0x31], 2);
}

TEST(CFFEncodings, FullTablesAndErrors) {
  std::vector<int32_t> charset = {0};
  for (int i = 1; i <= 256; ++i) charset.push_back(i + 400);
  CodeTable all{};
  for (int c = 0; c < 256; ++c) all[c] = static_cast<uint16_t>(c + 1);
  std::vector<uint16_t> order(257);
  for (int i = 0; i <= 256; ++i) order[i] = static_cast<uint16_t>(i);
  EXPECT_EQ(Hex(*encodeCFFSubsetEncoding(charset, order, all)), "01 01 00 ff");
  std::swap(order[1], order[2]);
  EXPECT_EQ(encodeCFFSubsetEncoding(charset, order, all).error().Text(), "CFF encoding exceeds format zero capacity");

  const std::vector<int32_t> small{0, 34, 35};
  struct Case {
    std::vector<uint8_t> e;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{0}, "truncated CFF encoding"},
      {{0, 2, 0x41}, "truncated CFF encoding"},
      {{1, 1, 0x41}, "truncated CFF encoding range"},
      {{1, 1, 0xFF, 1}, "CFF encoding range out of bounds"},
      {{1, 1, 0x41, 2}, "CFF encoding range out of bounds"},
      {{0, 2, 0x41, 0x41}, "duplicate CFF encoding"},
      {{2, 1, 0x41}, "invalid CFF encoding format"},
      {{0x80, 1, 0x41}, "truncated CFF encoding supplements"},
      {{0x80, 1, 0x41, 1, 0x61, 0}, "truncated CFF encoding supplements"},
      {{0x80, 1, 0x41, 1, 0x61, 0, 99}, "invalid CFF supplemental glyph"},
      {{0x80, 1, 0x41, 1, 0x41, 0, 35}, "invalid CFF supplemental glyph"},
      {{0x80, 1, 0x41, 1, 0x61, 0, 0}, "invalid CFF supplemental glyph"},
      {{0, 1, 0x41, 9}, "invalid CFF encoding length or format"},
      {{2, 0}, "invalid CFF encoding length or format"},
  };
  for (const auto& c : cases) {
    auto r = readCFFSubsetEncoding(c.e, small);
    ASSERT_FALSE(r.ok()) << Hex(c.e);
    EXPECT_EQ(r.error().Text(), c.err) << Hex(c.e);
  }
}

TEST(CFFPrivate, LegacyOperatorsAndSubrs) {
  cffDict p{{19, {999}}, {20, {500}}};
  auto bytes = encodeCFFSubsetPrivate(p);
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(Hex(*bytes), "90 13 f8 88 14");
  EXPECT_EQ(p.at(19), (std::vector<double>{5}));
  cffDict plain{{20, {500}}};
  EXPECT_EQ(Hex(*encodeCFFSubsetPrivate(plain)), "f8 88 14");
  cffDict matrix{{1207, {1, 0, 0, 1, 0, 0}}};
  EXPECT_EQ(encodeCFFSubsetPrivate(matrix).error().Text(), "unsupported CFF private operator 1207");

  cffDict legacy{{1215, {0.5}}, {1216, {-1}}, {6, {}}};
  EXPECT_FALSE(normalizeCFFPrivate(legacy));
  EXPECT_EQ(legacy, (cffDict{{6, {}}}));
  cffDict lenIV{{1216, {4}}};
  EXPECT_EQ(normalizeCFFPrivate(lenIV).Text(), "unsupported legacy CFF private operator 1216");
  cffDict bold{{1215, {1, 2}}};
  EXPECT_EQ(normalizeCFFPrivate(bold).Text(), "invalid legacy CFF bold threshold");
}

}  // namespace
}  // namespace font
