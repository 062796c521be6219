#include "tolvey/font/sfnt/face.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "tolvey/font/testing/font_testing.h"

namespace tolvey {
namespace {

using namespace font_testing;

struct Rec {
  const char* tag;
  uint32_t offset, length;
};

// A directory written exactly as given (no sorting, no fixing), followed by
// `tail` bytes of zeros.
Bytes rawDirectory(const std::vector<Rec>& recs, size_t tail, uint16_t searchRange = 0xFFFF) {
  Bytes b;
  put32(b, 0x00010000);
  uint16_t n = uint16_t(recs.size());
  uint16_t sel = 0;
  while ((2u << sel) <= n) ++sel;
  put16(b, n);
  put16(b, searchRange == 0xFFFF ? (16u << sel) : searchRange);
  put16(b, sel);
  put16(b, 16 * n - (16u << sel));
  for (const Rec& r : recs) {
    putTag(b, r.tag);
    put32(b, 0);
    put32(b, r.offset);
    put32(b, r.length);
  }
  b.resize(b.size() + tail, 0);
  return b;
}

Bytes collection(uint32_t version, const std::vector<uint32_t>& offsets, std::vector<uint32_t> dsig, size_t size) {
  Bytes b;
  putTag(b, "ttcf");
  put32(b, version);
  put32(b, uint32_t(offsets.size()));
  for (uint32_t o : offsets) put32(b, o);
  for (uint32_t v : dsig) put32(b, v);
  b.resize(size, 0);
  return b;
}

TEST(FontFace, LocatingFaces) {
  Bytes standalone = buildSfnt({{"head", headTable()}});
  Bytes face = rawDirectory({{"abcd", 28, 4}}, 4);
  // A version 2 collection with one face at 24 + 4 = 28 (header size 28).
  Bytes v2 = collection(0x00020000, {28}, {0, 0, 0}, 28);
  v2.insert(v2.end(), face.begin(), face.end());
  for (size_t i = 0; i < 4; ++i) v2[28 + 12 + 8 + i] = 0;  // table offset 28 + 28 below
  set32(v2, 28 + 12 + 8, 28 + 28);

  struct Case {
    const char* name;
    Bytes data;
    uint32_t index;
    const char* error;  // nullptr: success
  };
  Bytes zeroTagLength = v2;
  set32(zeroTagLength, 12 + 4 + 4, 8);
  Bytes dsigOk = v2;
  putTag(dsigOk, "pad!");  // room for a signature of 4 bytes at the end
  std::memcpy(dsigOk.data() + 16, "DSIG", 4);
  set32(dsigOk, 20, 4);
  set32(dsigOk, 24, uint32_t(dsigOk.size() - 4));
  Bytes dsigPast = dsigOk;
  set32(dsigPast, 24, uint32_t(dsigOk.size() - 3));
  const Case cases[] = {
      {"short", Bytes(11, 0), 0, "invalid document: truncated font header"},
      {"standalone index 1", standalone, 1, "invalid document: face index 1 in a standalone font"},
      {"collection version", collection(0x00030000, {16}, {}, 64), 0,
       "unsupported feature: font collection version 0x30000"},
      {"no fonts", collection(0x00010000, {}, {}, 64), 0,
       "invalid document: invalid font collection count or face index"},
      {"index past count", collection(0x00010000, {16}, {}, 64), 1,
       "invalid document: invalid font collection count or face index"},
      {"face inside header", collection(0x00010000, {12}, {}, 64), 0, "invalid document: invalid font face offset"},
      {"face near end", collection(0x00010000, {60}, {}, 64), 0, "invalid document: invalid font face offset"},
      {"v2 zero signature", v2, 0, nullptr},
      {"v2 zero tag with length", zeroTagLength, 0, "invalid document: invalid font collection signature range"},
      {"v2 signature", dsigOk, 0, nullptr},
      {"v2 signature past data", dsigPast, 0, "invalid document: invalid font collection signature range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = parseFontFace(c.data, c.index);
    if (c.error) {
      ASSERT_FALSE(f.ok());
      EXPECT_EQ(f.error().Text(), c.error);
    } else {
      ASSERT_TRUE(f.ok()) << f.error().Text();
      EXPECT_TRUE(f->collection);
      EXPECT_EQ(f->offset, 28u);
    }
  }
}

TEST(FontFace, DirectoryErrors) {
  struct Case {
    const char* name;
    Bytes data;
    const char* error;
  };
  Bytes typ1 = rawDirectory({{"abcd", 28, 4}}, 4);
  set32(typ1, 0, 0x74797031);
  Bytes empty = rawDirectory({}, 16);
  Bytes past = rawDirectory({{"abcd", 0, 0}, {"bcde", 0, 0}}, 0);
  past.pop_back();
  const Case cases[] = {
      {"typ1", typ1, "unsupported feature: font outline format 0x74797031"},
      {"no tables", empty, "invalid document: truncated or empty font table directory"},
      {"directory past data", past, "invalid document: truncated or empty font table directory"},
      {"tag byte", rawDirectory({{"ab\x01" "d", 28, 4}}, 4), "invalid document: invalid font table tag \"ab\\x01d\""},
      {"duplicate", rawDirectory({{"abcd", 44, 4}, {"abcd", 44, 4}}, 4),
       "invalid document: duplicate font table \"abcd\""},
      {"past end", rawDirectory({{"abcd", 28, 5}}, 4), "invalid document: invalid range for font table \"abcd\""},
      {"overlaps directory", rawDirectory({{"abcd", 24, 8}}, 4),
       "invalid document: invalid range for font table \"abcd\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = parseFontFace(c.data, 0);
    ASSERT_FALSE(f.ok());
    EXPECT_EQ(f.error().Text(), c.error);
    EXPECT_TRUE(platform::Is(f.error(), ErrInvalidDocument()) || platform::Is(f.error(), ErrUnsupportedFeature()));
  }
}

TEST(FontFace, IssuesAreCollectedNotFatal) {
  // A zero-length table may point into the directory; records out of order
  // give one issue for the later tag; an unaligned table another.
  Bytes b = rawDirectory({{"head", 0, 0}, {"cmap", 45, 2}}, 8);
  auto f = parseFontFace(b, 0);
  ASSERT_TRUE(f.ok()) << f.error().Text();
  EXPECT_EQ(f->issues, (std::vector<fontIssue>{{"cmap", "table directory is not sorted by tag"},
                                               {"cmap", "table is not four-byte aligned"}}));
  ASSERT_TRUE(f->table(fontTag("cmap")).ok());
  EXPECT_EQ(f->table(fontTag("cmap"))->size(), 2u);
  EXPECT_EQ(f->table(fontTag("glyf")).error().Text(), "invalid document: missing font table \"glyf\"");

  // Twelve tables: 128, 3, 64 are right; anything else is one issue.
  std::vector<Rec> twelve;
  static const char* tags[] = {"aaaa", "bbbb", "cccc", "dddd", "eeee", "ffff",
                               "gggg", "hhhh", "iiii", "jjjj", "kkkk", "llll"};
  for (const char* t : tags) twelve.push_back({t, 0, 0});
  Bytes good = rawDirectory(twelve, 0);
  EXPECT_EQ(fontU16(good.data() + 6), 128);
  EXPECT_TRUE(parseFontFace(good, 0)->issues.empty());
  Bytes bad = rawDirectory(twelve, 0, 112);
  EXPECT_EQ(parseFontFace(bad, 0)->issues, (std::vector<fontIssue>{{"", "incorrect table directory search fields"}}));
}

TEST(FontFace, ValidateDirectory) {
  Bytes font = buildSfnt({{"head", headTable()}, {"abcd", {1, 2, 3, 4, 5}}, {"maxp", maxpTable(3)}});
  auto f = parseFontFace(font, 0);
  ASSERT_TRUE(f.ok());
  EXPECT_TRUE(f->validateDirectory().empty());
  EXPECT_EQ(newFontChecksums(font, 0).rangeSum(0, uint32_t(font.size())), 0xB1B0AFBAu);

  // A changed byte breaks the table checksum and the whole-file sum; nonzero
  // padding is its own issue; the last table cut short of its padding another.
  Bytes changed = font;
  const fontTable* abcd = f->find(fontTag("abcd"));
  changed[abcd->offset] ^= 1;
  changed[abcd->offset + 6] = 9;
  auto g = parseFontFace(changed, 0);
  EXPECT_EQ(g->validateDirectory(), (std::vector<fontIssue>{{"", "font checksum adjustment mismatch"},
                                                            {"abcd", "table checksum mismatch"},
                                                            {"abcd", "nonzero table padding"}}));
  Bytes cut = buildSfnt({{"abcd", {1, 2, 3, 4, 5}}});
  cut.resize(cut.size() - 3);
  auto h = parseFontFace(cut, 0);
  ASSERT_TRUE(h.ok());
  auto issues = h->validateDirectory();
  EXPECT_NE(std::find(issues.begin(), issues.end(), fontIssue{"abcd", "missing table padding"}), issues.end());

  // Overlapping tables: the later one by offset is named.
  Bytes overlap = rawDirectory({{"aaaa", 44, 8}, {"bbbb", 48, 4}}, 8);
  auto o = parseFontFace(overlap, 0)->validateDirectory();
  EXPECT_NE(std::find(o.begin(), o.end(), fontIssue{"bbbb", "overlapping font tables"}), o.end());
  EXPECT_EQ(std::count_if(o.begin(), o.end(), [](const fontIssue& i) { return i.message == "overlapping font tables"; }), 1);
}

TEST(FontFace, PrefixSumsEqualDirectSums) {
  std::mt19937 rng(7);
  Bytes data(5000);
  for (auto& b : data) b = uint8_t(rng());
  fontChecksums direct = newFontChecksums(data, 0);
  fontChecksums prefixed = newFontChecksums(data, 3 * data.size());
  ASSERT_TRUE(direct.prefix.empty());
  ASSERT_EQ(prefixed.prefix.size(), data.size() / 256 + 1);
  for (int i = 0; i < 2000; ++i) {
    uint32_t a = rng() % 5001, b = rng() % 5001;
    if (a > b) std::swap(a, b);
    ASSERT_EQ(direct.rangeSum(a, b), prefixed.rangeSum(a, b)) << a << ".." << b;
  }
}

TEST(FontFace, EmbeddingRights) {
  struct Case {
    uint16_t version, fsType;
    int want;  // -1 reserved, -2 exclusive
  };
  const Case cases[] = {{4, 0x0006, -2}, {1, 0x0006, 0x0004}, {1, 0x0300, 0}, {2, 0x0300, 0x0300},
                        {2, 0x0200, 0x0200}, {2, 0x0108, 0x0108}, {3, 0x0001, -1}, {0, 0x0011, -1},
                        {0, 0x0010 | 0x0002, 0x0002}, {4, 0x0000, 0}, {2, 0x000E, 0x0008}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.version << " " << c.fsType);
    auto r = fontEmbeddingRights({c.version, c.fsType, 0, 0});
    if (c.want == -1) {
      EXPECT_EQ(r.error().Text(), "invalid document: reserved font embedding flags");
    } else if (c.want == -2) {
      EXPECT_EQ(r.error().Text(), "invalid document: mutually exclusive font embedding levels");
    } else {
      ASSERT_TRUE(r.ok());
      EXPECT_EQ(*r, c.want);
    }
  }
}

TEST(FontFace, BitmapOnly) {
  auto face = [](std::vector<const char*> tags, uint32_t version = 0x00010000) {
    std::map<std::string, Bytes> t;
    for (const char* tag : tags) t[tag] = Bytes(4, 0);
    return buildSfnt(t, version);
  };
  Bytes a = face({"glyf", "EBDT"}), b = face({"sbix"}), c = face({"EBLC"}, 0x4F54544F), d = face({"head"});
  EXPECT_FALSE(fontIsBitmapOnly(&*parseFontFace(a, 0)));
  EXPECT_TRUE(fontIsBitmapOnly(&*parseFontFace(b, 0)));
  EXPECT_FALSE(fontIsBitmapOnly(&*parseFontFace(c, 0)));
  EXPECT_FALSE(fontIsBitmapOnly(&*parseFontFace(d, 0)));
  EXPECT_FALSE(fontIsBitmapOnly(nullptr));
}

TEST(FontFace, DebianFonts) {
  std::string dejavu = debianFont("truetype/dejavu/DejaVuSans.ttf");
  std::string wqy = debianFont("truetype/wqy/wqy-zenhei.ttc");
  if (dejavu.empty() || wqy.empty()) GTEST_SKIP() << "fonts-dejavu-core or fonts-wqy-zenhei missing";
  Bytes d = *readFile(dejavu);
  auto f = parseFontFace(d, 0);
  ASSERT_TRUE(f.ok());
  EXPECT_FALSE(f->collection);
  EXPECT_TRUE(f->validateDirectory().empty());
  Bytes w = *readFile(wqy);
  EXPECT_EQ(*fontFaceCount(w), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    auto face = parseFontFace(w, i);
    ASSERT_TRUE(face.ok()) << face.error().Text();
    EXPECT_TRUE(face->collection);
    // Collections never get the whole-file issue.
    for (const auto& issue : face->validateDirectory()) EXPECT_NE(issue.message, "font checksum adjustment mismatch");
  }
  EXPECT_FALSE(parseFontFace(w, 3).ok());
}

}  // namespace
}  // namespace tolvey
