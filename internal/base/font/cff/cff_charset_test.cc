#include "internal/base/font/cff/cff_charset.h"

#include <gtest/gtest.h>

#include "internal/base/font/cff/cff_strings.h"
#include "internal/base/font/cff/cff_testing.h"
#include "internal/base/font/table/tables.h"
#include "internal/base/font/testing/font_testing.h"
#include "internal/platform/format.h"

namespace font {
namespace {

using testing::Builder;

std::string Err(const platform::Result<std::vector<int32_t>>& r) { return r.ok() ? "" : r.error().Text(); }

TEST(parseCFFCharset, PredefinedAndCustom) {
  const std::vector<uint8_t> none;
  EXPECT_EQ(parseCFFCharset(none, 0, 229)->back(), 228);
  EXPECT_EQ(Err(parseCFFCharset(none, 0, 230)), "invalid ISOAdobe charset length");
  EXPECT_EQ(parseCFFCharset(none, 1, 166)->size(), 166u);
  EXPECT_EQ(Err(parseCFFCharset(none, 1, 167)), "invalid predefined CFF charset length");
  EXPECT_EQ(parseCFFCharset(none, 2, 87)->at(2), 231);
  EXPECT_EQ(Err(parseCFFCharset(none, 2, 88)), "invalid predefined CFF charset length");

  // Format 1: SIDs 10-12, then 20; trailing bytes ignored.
  const auto f1 = Builder().u8(1).u16(10).u8(2).u16(20).u8(0).u16(0xFFFF).take();
  std::vector<uint8_t> data = {0, 0, 0};
  data.insert(data.end(), f1.begin(), f1.end());
  EXPECT_EQ(*parseCFFCharset(data, 3, 5), (std::vector<int32_t>{0, 10, 11, 12, 20}));
  EXPECT_EQ(Err(parseCFFCharset(data, 3, 3)), "invalid CFF charset range");
  EXPECT_EQ(parseCFFCharset(data, 3, 4)->size(), 4u);  // stops exactly after a range
  const auto f2 = Builder().zeros(3).u8(2).u16(100).u16(299).take();
  EXPECT_EQ(parseCFFCharset(f2, 3, 301)->back(), 399);
  EXPECT_EQ(Err(parseCFFCharset(Builder().zeros(3).u8(2).u16(0xFFFF).u16(1).take(), 3, 3)), "invalid CFF charset range");

  struct Case {
    std::vector<uint8_t> d;
    int64_t n;
    std::string err;
  };
  const std::vector<Case> cases = {
      {Builder().zeros(3).u8(3).take(), 2, "invalid CFF charset format"},
      {Builder().zeros(3).take(), 2, "invalid CFF charset offset"},
      {Builder().zeros(3).u8(0).u8(1).take(), 2, "truncated CFF charset"},
      {Builder().zeros(3).u8(1).u16(5).take(), 2, "truncated CFF charset range"},
      {Builder().zeros(3).u8(2).u16(5).u8(0).take(), 2, "truncated CFF charset range"},
      {Builder().zeros(3).u8(0).u16(0).take(), 2, "duplicate CFF charset identifier"},
      {Builder().zeros(3).u8(0).u16(7).u16(7).take(), 3, "duplicate CFF charset identifier"},
      {Builder().zeros(3).u8(1).u16(7).u8(2).u16(8).u8(0).take(), 5, "duplicate CFF charset identifier"},
  };
  for (const auto& c : cases) EXPECT_EQ(Err(parseCFFCharset(c.d, 3, c.n)), c.err) << c.err;
}

TEST(getUnicodeFromName, Rules) {
  struct Case {
    const char* name;
    int32_t cp;
  };
  const std::vector<Case> cases = {
      {"uni0041", 0x41}, {"u0041", 0x41},       {"A", 0x41},     {"A.sc", 0x41},     {"u1F600", 0x1F600},
      {"uni0041_0042", 0}, {"uniD800", 0},      {"u110000", 0},  {"quoteright", 0},  {"Adieresis", 0},
      {"space", 0x20},   {"asciitilde", 0x7E}, {"nine.alt", 0x39}, {"g", 0x67},     {".notdef", 0},
      {"uniXYZW", 0},    {"u00e9", 0xE9},      {"u12", 0},       {"uni00410", 0},    {"braceright", 0x7D},
  };
  for (const auto& c : cases) EXPECT_EQ(getUnicodeFromName(c.name), c.cp) << c.name;
}

TEST(adobeGB1CIDToUnicode, DirectAndGBK) {
  EXPECT_EQ(adobeGB1CIDToUnicode(940), (std::pair<int32_t, bool>{0x554A, true}));
  EXPECT_EQ(adobeGB1CIDToUnicode(329), (std::pair<int32_t, bool>{0x201C, true}));
  EXPECT_EQ(adobeGB1CIDToUnicode(830), (std::pair<int32_t, bool>{0x300B, true}));
  EXPECT_FALSE(adobeGB1CIDToUnicode(939).second);
  EXPECT_FALSE(adobeGB1CIDToUnicode(7708).second);
  EXPECT_EQ(adobeGB1CIDToUnicode(7707).second, adobeGB1CIDToUnicode(7707).first != 0);
}

// A name-keyed font: glyph 1 "A" (SID 34), glyph 2 "uni4E00" (custom
// string), glyph 3 "u1F600.alt", glyph 4 "A.sc" (a second glyph for U+0041).
std::vector<uint8_t> NamedFont() {
  testing::CFFSpec spec;
  spec.strings = {"uni4E00", "u1F600.alt", "A.sc"};
  spec.charset = testing::Charset0({34, 391, 392, 393});
  for (int i = 0; i < 5; ++i) spec.charstrings.push_back({14});
  spec.priv = cffDict{};
  return testing::BuildCFF(spec);
}

std::vector<uint8_t> CIDFont(const std::string& registry, const std::string& ordering, std::vector<uint16_t> cids,
                             bool predefinedCharset = false) {
  testing::CFFSpec spec;
  spec.strings = {registry, ordering};
  spec.top[1230] = {391, 392, 0};
  if (!predefinedCharset) spec.charset = testing::Charset0(cids);
  for (size_t i = 0; i <= cids.size(); ++i) spec.charstrings.push_back({14});
  spec.fds.push_back({});
  spec.fdselect = std::vector<uint8_t>{3, 0, 1, 0, 0, 0, 0, static_cast<uint8_t>(cids.size() + 1)};
  return testing::BuildCFF(spec);
}

TEST(getCmapFromCFF, NamesAndPackedRange) {
  const auto cff = NamedFont();
  auto m = getCmapFromCFF(cff, 5);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->at(0x4E00), 2);
  EXPECT_EQ(m->at(0x1F600), 3);
  EXPECT_EQ(m->at(0x41), 4);  // the later glyph wins
  for (int g = 0; g < 5; ++g) EXPECT_EQ(m->at(0xF0000 + g), g);
  EXPECT_EQ(m->size(), 3u + 5);
  EXPECT_FALSE(getCmapFromCFF(cff, 4).has_value());  // the count must match

  auto other = getCmapFromCFF(CIDFont("Adobe", "Japan1", {100, 200}), 3);
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->size(), 3u);  // the packed range only
  auto gb1 = getCmapFromCFF(CIDFont("Adobe", "GB1", {940, 939, 829}), 4);
  ASSERT_TRUE(gb1.has_value());
  EXPECT_EQ(gb1->at(0x554A), 1);
  EXPECT_EQ(gb1->at(0x300A), 3);
  EXPECT_EQ(gb1->size(), 2u + 4);
}

TEST(CFFCIDToGID, CIDFontsOnly) {
  auto m = CFFCIDToGID(CIDFont("Adobe", "Identity", {7, 1234}));
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->size(), 2u);
  EXPECT_EQ(m->at(7), 1);
  EXPECT_EQ(m->at(1234), 2);
  EXPECT_EQ(m->count(0), 0u);
  EXPECT_FALSE(CFFCIDToGID(NamedFont()).has_value());
  // A CID-keyed font may not use a predefined charset.
  EXPECT_FALSE(getCFFCharsetInfo(CIDFont("Adobe", "Identity", {7}, true), 2).ok);
  EXPECT_FALSE(CFFCIDToGID(std::vector<uint8_t>{1, 0, 4, 1}).has_value());
}

TEST(readStringIndexItem, Bounds) {
  const std::vector<uint8_t> d = {0, 2, 1, 1, 2, 4, 'a', 'b', 'c'};
  EXPECT_EQ(readStringIndexItem(d, 0, 0)->size(), 1u);
  EXPECT_EQ(readStringIndexItem(d, 0, 1)->size(), 2u);
  EXPECT_FALSE(readStringIndexItem(d, 0, 2).has_value());
  EXPECT_FALSE(readStringIndexItem(d, 0, -1).has_value());
  auto shortData = d;
  shortData.pop_back();
  EXPECT_FALSE(readStringIndexItem(shortData, 0, 1).has_value());
  EXPECT_EQ(getCFFSIDString(d, 0, 392), "bc");
  EXPECT_EQ(getCFFSIDString(d, 0, 390), "Semibold");
  EXPECT_EQ(getCFFSIDString(d, 0, 393), "");
}

// The built-in name tables equal fontTools' own copies of the specification's
// tables.
TEST(CFFStrings, MatchFontTools) {
  if (!testing::HaveFontTools()) GTEST_SKIP() << "python3-fonttools missing";
  auto r = testing::RunPython(R"(
from fontTools.cffLib import cffStandardStrings, cffIExpertStrings, cffExpertSubsetStrings
from fontTools.encodings.StandardEncoding import StandardEncoding
print(' '.join(cffStandardStrings))
print(' '.join(n if n != '.notdef' else '-' for n in StandardEncoding))
print(' '.join(str(cffStandardStrings.index(n)) for n in cffIExpertStrings))
print(' '.join(str(cffStandardStrings.index(n)) for n in cffExpertSubsetStrings))
)", {});
  ASSERT_EQ(r.status, 0) << r.out;
  std::string ours;
  for (auto s : cffStandardStrings()) ours += std::string(ours.empty() ? "" : " ") + std::string(s);
  ours += "\n";
  for (int c = 0; c < 256; ++c) {
    const auto n = standardEncodingNames()[c];
    ours += (c ? " " : "") + std::string(n.empty() ? "-" : n);
  }
  ours += "\n";
  for (auto charset : {cffExpertCharset(), cffExpertSubsetCharset()}) {
    for (size_t i = 0; i < charset.size(); ++i) ours += (i ? " " : "") + std::to_string(charset[i]);
    ours += "\n";
  }
  EXPECT_EQ(ours, r.out);
  EXPECT_EQ(cffStandardSID("Semibold"), 390);
  EXPECT_EQ(cffStandardSID("nope"), -1);
}

// Charsets of real fonts name the same glyphs as fontTools' glyph order, and
// a CID font's CID map inverts its charset.
TEST(CFFCharsets, RealFontsMatchFontTools) {
  if (!testing::HaveFontTools()) GTEST_SKIP() << "python3-fonttools missing";
  std::vector<std::string> fonts;
  for (const auto& set : {testing::CantarellFonts(), testing::InterFonts()}) {
    if (!set.empty()) fonts.push_back(set.front());
  }
  const std::string cjk = testing::NotoSansCJKRegular();
  if (!cjk.empty()) fonts.push_back(cjk);
  if (fonts.empty()) GTEST_SKIP() << "no CFF fonts installed";
  auto r = testing::RunPython(R"(
import sys
from fontTools.ttLib import TTFont
for p in sys.argv[1:]:
    f = TTFont(p, fontNumber=0, lazy=True)
    print(' '.join(f['CFF '].cff[0].charset))
)", fonts);
  ASSERT_EQ(r.status, 0) << r.out;
  size_t pos = 0;
  for (const auto& path : fonts) {
    const size_t nl = r.out.find('\n', pos);
    const std::string expected = r.out.substr(pos, nl - pos);
    pos = nl + 1;
    const Bytes file = testing::ReadFile(path);
    auto tables = FileTables(file, 0);
    ASSERT_TRUE(tables.ok());
    const Bytes cff = tables->at("CFF ");
    auto count = parseCFFAndCountGlyphs(cff.span());
    ASSERT_TRUE(count.ok()) << path;
    const auto info = getCFFCharsetInfo(cff.span(), *count);
    ASSERT_TRUE(info.ok) << path;
    std::vector<std::string> names;
    for (size_t a = 0; a <= expected.size();) {
      size_t b = expected.find(' ', a);
      if (b == std::string::npos) b = expected.size();
      names.push_back(expected.substr(a, b - a));
      a = b + 1;
    }
    ASSERT_EQ(names.size(), info.charset.size()) << path;
    size_t mismatches = 0;
    for (size_t g = 1; g < info.charset.size(); ++g) {
      const std::string ours = info.registry.empty()
                                   ? getCFFSIDString(cff.span(), info.stringIndex, info.charset[g])
                                   : platform::Sprintf("cid%05d", info.charset[g]);
      if (ours != names[g] && mismatches++ < 5) ADD_FAILURE() << path << " glyph " << g << ": " << ours << " != " << names[g];
    }
    EXPECT_EQ(mismatches, 0u) << path;
    if (!info.registry.empty()) {
      auto cids = CFFCIDToGID(cff.span());
      ASSERT_TRUE(cids.has_value());
      for (size_t g = 1; g < info.charset.size(); ++g) EXPECT_EQ(cids->at(static_cast<uint16_t>(info.charset[g])), g);
    }
  }
}

}  // namespace
}  // namespace font
