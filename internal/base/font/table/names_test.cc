#include "internal/base/font/table/names.h"

#include <gtest/gtest.h>

#include "internal/base/font/testing/font_testing.h"
#include "internal/platform/format.h"

namespace font {
namespace {

using testing::Builder;

struct Rec {
  uint16_t platform, encoding, language, id;
  std::vector<uint8_t> text;
};

std::vector<uint8_t> UTF16(std::u16string_view s) {
  std::vector<uint8_t> out;
  for (char16_t c : s) AppendU16(out, c);
  return out;
}

std::vector<uint8_t> NameTable(const std::vector<Rec>& recs, uint16_t format = 0) {
  Builder b;
  b.u16(format).u16(static_cast<uint32_t>(recs.size())).u16(static_cast<uint32_t>(6 + 12 * recs.size()));
  Builder storage;
  for (const auto& r : recs) {
    b.u16(r.platform).u16(r.encoding).u16(r.language).u16(r.id).u16(static_cast<uint32_t>(r.text.size()));
    b.u16(static_cast<uint32_t>(storage.size()));
    storage.bytes(r.text);
  }
  b.bytes(storage.vec());
  return b.take();
}

TEST(fontNameValues, DecodesUsableRecords) {
  const auto table = NameTable({
      {3, 1, 0x409, 6, UTF16(u"Sans-\U0001F600")},  // surrogate pair
      {1, 0, 0, 6, {'C', 0x80, 'f'}},                 // Mac OS Roman
      {3, 1, 0x409, 3, UTF16(u"unique id")},          // name ID 3 is not decoded
      {3, 1, 0x409, 1, {0, 'A', 0}},                  // odd UTF-16 length
      {2, 0, 0, 1, {'x'}},                            // ISO platform is skipped
      {0, 3, 0, 16, UTF16(u"\xD800x")},               // lone surrogate
      {3, 1, 0x409, 6, UTF16(u"Later")},              // replaces the first record's text
  });
  const auto v = fontNameValues(table);
  ASSERT_EQ(v.records.size(), 7u);
  EXPECT_EQ(v.records[2].nameID, 3);
  EXPECT_EQ(v.values.size(), 3u);
  EXPECT_EQ(v.values.at({3, 1, 0x409, 6}), "Later");
  EXPECT_EQ(v.values.at({1, 0, 0, 6}), "C\xC3\x84" "f");
  EXPECT_EQ(v.values.at({0, 3, 0, 16}), "\xEF\xBF\xBDx");
  EXPECT_EQ(v.values.count({3, 1, 0x409, 3}), 0u);
}

TEST(fontNameValues, MalformedTablesGiveNothing) {
  auto good = NameTable({{3, 1, 0x409, 6, UTF16(u"A")}});
  auto format2 = NameTable({{3, 1, 0x409, 6, UTF16(u"A")}}, 2);
  auto lowStorage = good;
  PutU16(lowStorage.data() + 4, 17);
  auto highStorage = good;
  PutU16(highStorage.data() + 4, static_cast<uint16_t>(good.size() + 1));
  for (const auto& t : {format2, lowStorage, highStorage, std::vector<uint8_t>{0, 0, 0, 0, 0}}) {
    const auto v = fontNameValues(t);
    EXPECT_TRUE(v.records.empty());
    EXPECT_TRUE(v.values.empty());
  }
  // A string past the table's end is skipped, the record is still listed.
  auto pastEnd = good;
  PutU16(pastEnd.data() + 6 + 10, 1);
  const auto v = fontNameValues(pastEnd);
  EXPECT_EQ(v.records.size(), 1u);
  EXPECT_TRUE(v.values.empty());
}

TEST(faceInfoLanguage, PostScriptName) {
  const auto table = NameTable({
      {3, 1, 0x409, 4, UTF16(u"Full")},
      {3, 1, 0x409, 6, UTF16(u"   ")},
      {7, 1, 0, 6, {'Z'}},
      {1, 0, 0, 6, {' ', 'M', 'a', 'c', 'P', 'S', '\t'}},
      {3, 1, 0x409, 6, UTF16(u"WinPS")},
  });
  EXPECT_EQ(faceInfoLanguage(table, 0, -1, -1).PostScriptName, "MacPS");
  EXPECT_EQ(faceInfoLanguage(table, 0, 3, -1).PostScriptName, "WinPS");
  EXPECT_EQ(faceInfoLanguage(NameTable({{3, 1, 0x409, 1, UTF16(u"F")}}), 0, -1, -1).PostScriptName, "");
  EXPECT_EQ(faceInfoLanguage(NameTable({{3, 1, 0x409, 6, UTF16(u"F")}}, 3), 0, -1, -1).PostScriptName, "");
}

TEST(MacRomanRune, MatchesPythonCodec) {
  if (!testing::HaveTool("python3")) GTEST_SKIP() << "python3 missing";
  auto r = testing::Run(
      "python3 -c \"print(' '.join('%x' % ord(bytes([b]).decode('mac_roman')) for b in range(256)))\"");
  ASSERT_EQ(r.status, 0);
  std::string ours;
  for (int b = 0; b < 256; ++b) ours += (b ? " " : "") + platform::Sprintf("%x", static_cast<uint32_t>(MacRomanRune(b)));
  EXPECT_EQ(ours + "\n", r.out);
}

}  // namespace
}  // namespace font
