#include "internal/base/font/subset/table_lists.h"

#include <gtest/gtest.h>

#include "internal/base/font/table/generated.h"
#include "internal/base/font/testing/font_testing.h"

namespace font {
namespace {

using testing::Builder;

std::vector<uint8_t> OS2(uint16_t version, size_t size, uint8_t tail = 0) {
  std::vector<uint8_t> t(size, 0);
  PutU16(t.data(), version);
  t[2] = 0x55;
  if (size > 96) t.back() = tail;
  return t;
}

TEST(SubsetTableLists, RecognisedAndDropped) {
  EXPECT_EQ(kSubsetKeptTables.size() + kSubsetDroppedTables.size(), 51u);
  for (const char* tag : {"CFF ", "cvt ", "FFTM", "PCLT", "meta", "STAT", "DSIG", "TSIV", "Debg"}) {
    EXPECT_TRUE(recognisedSubsetTable(tag)) << tag;
  }
  for (const char* tag : {"fvar", "gvar", "morx", "CFF2", "CPAL", "COLR", "kerx", "CFF", "cvt"}) {
    EXPECT_FALSE(recognisedSubsetTable(tag)) << tag;
  }
  FontTables t{{"glyf", Bytes()}, {"DSIG", Bytes()}, {"hdmx", Bytes()}, {"FFTM", Bytes()}};
  EXPECT_TRUE(allSubsetTablesRecognised(t));
  dropSubsetTables(t);
  EXPECT_EQ(t.size(), 2u);
  EXPECT_TRUE(t.count("FFTM") && t.count("glyf"));
  t["morx"] = Bytes();
  EXPECT_FALSE(allSubsetTablesRecognised(t));
}

TEST(SubsetTableLists, OS2LengthAndVersion) {
  struct Case {
    std::vector<uint8_t> in;
    size_t size;
    uint16_t version;
  };
  const Case cases[] = {
      {OS2(3, 100), 96, 3},         // zero padding beyond version 3 is cut
      {OS2(3, 100, 1), 100, 3},     // non-zero bytes stay
      {OS2(3, 78), 78, 0},          // 78 bytes can only be version 0
      {OS2(4, 86), 86, 1},
      {OS2(5, 96), 96, 4},
      {OS2(1, 86), 86, 1},
      {OS2(6, 120), 120, 6},        // unknown versions are left alone
  };
  for (const auto& c : cases) {
    const Bytes source(c.in);
    FontTables t{{"OS/2", source}};
    normalizeSubsetTables(t, false);
    const Bytes& out = t.at("OS/2");
    EXPECT_EQ(out.size(), c.size) << U16(c.in.data());
    EXPECT_EQ(U16(out.data()), c.version) << U16(c.in.data());
    EXPECT_EQ(out[2], 0x55);
    EXPECT_EQ(U16(source.data()), U16(c.in.data())) << "the source table was written into";
  }
}

TEST(SubsetTableLists, MaxpByOutlineKind) {
  Builder small;
  small.u32(0x00005000).u16(7);
  {
    FontTables t{{"maxp", small.done()}};
    normalizeSubsetTables(t, false);
    EXPECT_EQ(testing::Hex(t.at("maxp")),
              "00 01 00 00 00 07 04 00 01 00 08 00 02 00 00 02 01 00 01 00 01 00 00 40 04 00 10 00 00 40 00 10");
  }
  std::vector<uint8_t> v1(40, 0);
  PutU32(v1.data(), 0x00010000);
  PutU16(v1.data() + 4, 9);
  {
    FontTables t{{"maxp", Bytes(v1)}};
    normalizeSubsetTables(t, false);
    EXPECT_EQ(t.at("maxp").size(), 32u);
    normalizeSubsetTables(t, true);
    EXPECT_EQ(t.at("maxp"), Bytes(buildCFFMaxpTable(9)));
  }
  {
    FontTables t{{"maxp", Bytes(buildCFFMaxpTable(4))}};
    const Bytes before = t.at("maxp");
    normalizeSubsetTables(t, true);
    EXPECT_EQ(t.at("maxp").data(), before.data());
  }
}

TEST(SubsetTableLists, NamePostAndHeaders) {
  std::vector<uint8_t> post2(40, 0);
  PutU32(post2.data(), 0x00020000);
  std::vector<uint8_t> post3(36, 0);
  PutU32(post3.data(), 0x00030000);
  std::vector<uint8_t> badName = {0, 0, 0, 1, 0, 10};  // string offset inside the records
  std::vector<uint8_t> head(60, 0), hhea(40, 0), vhea(40, 0);
  PutU32(hhea.data(), 0x00010000);
  PutU32(vhea.data(), 0x00011000);
  FontTables t{{"post", Bytes(post2)}, {"name", Bytes(badName)}, {"head", Bytes(head)},
               {"hhea", Bytes(hhea)},  {"vhea", Bytes(vhea)},   {"glyf", Bytes()},
               {"kern", Bytes()}};
  normalizeSubsetTables(t, false);
  EXPECT_EQ(t.at("post").size(), 40u);  // version 2.0 keeps its names
  EXPECT_EQ(t.at("name"), Bytes(buildNameTable()));
  EXPECT_EQ(t.at("head").size(), 54u);
  EXPECT_EQ(t.at("hhea").size(), 36u);
  EXPECT_EQ(t.at("vhea").size(), 36u);
  EXPECT_EQ(testing::Hex(t.at("glyf")), "00 00");
  EXPECT_EQ(t.count("kern"), 0u);
  t["post"] = Bytes(post3);
  normalizeSubsetTables(t, false);
  EXPECT_EQ(t.at("post").size(), 32u);
  t.erase("post");
  t.erase("glyf");
  t["glyf"] = Bytes();
  normalizeSubsetTables(t, true);
  EXPECT_EQ(t.at("post"), Bytes(BuildPostTable()));
  EXPECT_EQ(t.count("glyf"), 0u);  // a CFF font has no use for an empty glyf
}

TEST(SubsetTableLists, MetricsCutToTheirNeededLength) {
  // 5 glyphs, 2 long metrics: 2 * 4 + 3 * 2 = 14 bytes needed.
  std::vector<uint8_t> maxp(32, 0), hhea(36, 0), vhea(36, 0);
  PutU32(maxp.data(), 0x00010000);
  PutU16(maxp.data() + 4, 5);
  PutU16(hhea.data() + 34, 2);
  PutU16(vhea.data() + 34, 6);  // more long metrics than glyphs: left alone
  FontTables t{{"maxp", Bytes(maxp)},
               {"hhea", Bytes(hhea)},
               {"vhea", Bytes(vhea)},
               {"hmtx", Bytes(std::vector<uint8_t>(20, 1))},
               {"vmtx", Bytes(std::vector<uint8_t>(30, 1))}};
  normalizeSubsetTables(t, false);
  EXPECT_EQ(t.at("hmtx").size(), 14u);
  EXPECT_EQ(t.at("vmtx").size(), 30u);
}

}  // namespace
}  // namespace font
