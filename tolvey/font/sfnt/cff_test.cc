#include "tolvey/font/sfnt/cff.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <sstream>

#include "tolvey/font/testing/font_testing.h"
#include "tolvey/font/testing/oracle.h"

namespace tolvey {
namespace {

using namespace font_testing;

// Parsed records are views of their bytes: keep every fixture alive.
fontBytes keep(Bytes b) {
  static std::deque<Bytes> kept;
  kept.push_back(std::move(b));
  return kept.back();
}

platform::Result<cffFont> fontOf(const CffFixture& f, bool skipEncoding = true) {
  VARNEL_ASSIGN_OR_RETURN(auto set, parseCFFSet(keep(buildCff(f))));
  return parseCFFFontWithOptions(set, 0, skipEncoding);
}

TEST(CFFTables, IndexesAndDicts) {
  Bytes two;
  put16(two, 0);
  auto empty = parseCFFIndex(keep(two), 0);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->objects.empty());
  EXPECT_EQ(empty->end, 2u);
  auto hollow = parseCFFIndex(keep(cffIndexBytes({{}, {}, {}})), 0);
  ASSERT_TRUE(hollow.ok());
  EXPECT_EQ(hollow->objects.size(), 3u);

  struct IndexCase {
    const char* name;
    Bytes bytes;
    const char* error;
  } indexCases[] = {
      {"count", {0}, "invalid document: truncated CFF INDEX count"},
      {"offset size", {0, 1}, "invalid document: truncated CFF INDEX offset size"},
      {"offset size 5", {0, 1, 5, 0, 0, 0, 0, 1}, "invalid document: invalid CFF INDEX offset array"},
      {"first offset", {0, 1, 1, 2, 3, 0, 0}, "invalid document: invalid CFF INDEX object range"},
      {"past end", {0, 1, 1, 1, 9, 0}, "invalid document: invalid CFF INDEX object range"},
      {"unordered", {0, 2, 1, 1, 4, 3, 0, 0}, "invalid document: unordered CFF INDEX offsets"},
  };
  for (const auto& c : indexCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parseCFFIndex(keep(c.bytes), 0).error().Text(), c.error);
  }

  Bytes ops48, ops49;
  for (int i = 0; i < 48; ++i) put8(ops48, 139);
  ops49 = ops48;
  put8(ops49, 139);
  dictOp(ops48, 5);
  dictOp(ops49, 5);
  auto ok48 = parseCFFDictLimit(keep(ops48), 100);
  ASSERT_TRUE(ok48.ok());
  EXPECT_EQ(ok48->entries[0].operands.size(), 48u);
  struct DictCase {
    const char* name;
    Bytes bytes;
    uint32_t limit;
    const char* error;
  } dictCases[] = {
      {"49 operands", ops49, 100, "invalid document: CFF DICT operand stack exceeds 48"},
      {"entry limit", {139, 5, 139, 5}, 1, "resource limit exceeded: CFF DICT entry count"},
      {"escape at end", {139, 12}, 10, "invalid document: truncated CFF DICT operator"},
      {"trailing operand", {139, 5, 139}, 10, "invalid document: CFF DICT operands without operator"},
      {"reserved byte", {22, 5}, 10, "invalid document: reserved CFF DICT byte 22"},
      {"short integer", {28, 1}, 10, "invalid document: truncated CFF DICT integer"},
      {"real padding", {30, 0xF1, 5}, 10, "invalid document: invalid CFF DICT real padding"},
      {"empty real", {30, 0xFF, 5}, 10, "invalid document: invalid CFF DICT real"},
      {"real nibble", {30, 0xD1, 0xFF, 5}, 10, "invalid document: reserved CFF DICT real nibble"},
      {"unterminated real", {30, 0x11}, 10, "invalid document: unterminated CFF DICT real"},
  };
  for (const auto& c : dictCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parseCFFDictLimit(keep(c.bytes), c.limit).error().Text(), c.error);
  }
  Bytes longReal = {30};
  longReal.insert(longReal.end(), 4096, 0x11);
  longReal.push_back(0xFF);
  EXPECT_EQ(parseCFFDictLimit(keep(longReal), 10).error().Text(), "resource limit exceeded: CFF DICT real length");

  // 30 1a 5f is 1.5; 30 1f is 1 and the next byte is the next token; the
  // later of two entries wins.
  auto reals = parseCFFDictLimit(keep({30, 0x1A, 0x5F, 30, 0x1F, 140, 5, 139, 5}), 10);
  ASSERT_TRUE(reals.ok()) << reals.error().Text();
  const auto* v = reals->value(5);
  ASSERT_EQ(v->size(), 1u);
  EXPECT_EQ((*v)[0].value, 0);
  EXPECT_EQ(reals->entries[0].operands[0].value, 1.5);
  EXPECT_TRUE(reals->entries[0].operands[0].real);
  EXPECT_EQ(reals->entries[0].operands[1].value, 1);
  EXPECT_EQ(reals->entries[0].operands[2].value, 1);
}

TEST(CFFTables, Fonts) {
  CffFixture base;
  base.charstrings = {{14}, {14}, {14}};
  auto font = fontOf(base);
  ASSERT_TRUE(font.ok()) << font.error().Text();
  EXPECT_FALSE(font->cid);
  EXPECT_EQ(font->charset->values, (std::vector<uint16_t>{0, 1, 2}));
  EXPECT_TRUE(font->top.priv);

  struct Case {
    const char* name;
    std::function<void(CffFixture&)> edit;
    const char* error;
  } cases[] = {
      {"stroke width", [](CffFixture& f) { f.topExtra = {139, 140, 12, 8}; },
       "invalid document: CFF font parameter 3080"},
      {"synthetic base", [](CffFixture& f) { f.topExtra = {139, 12, 20}; }, "unsupported feature: CFF SyntheticBase"},
      {"no private", [](CffFixture& f) { f.withPrivate = false; }, "invalid document: missing or invalid CFF Private range"},
      {"no notdef", [](CffFixture& f) { f.charstrings = {}; }, "invalid document: CFF CharStrings lacks notdef"},
      {"ros not first", [](CffFixture& f) { f.topExtra = {139, 5, 139, 139, 139, 12, 30}; },
       "invalid document: CFF ROS order or operands"},
      {"width operands", [](CffFixture& f) { f.privateDict = {139, 139, 20}; },
       "invalid document: CFF width operand count"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CffFixture f = base;
    c.edit(f);
    auto r = fontOf(f);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), c.error);
  }

  // Two Private entries: the second range counts.
  CffFixture twice = base;
  twice.privateDict = {139 + 50, 20};  // defaultWidthX 50
  Bytes bogus;
  dictInt(bogus, 1);
  dictInt(bogus, 1);
  dictOp(bogus, 18);
  twice.topExtra = bogus;  // an earlier Private entry pointing at the header
  auto second = fontOf(twice);
  ASSERT_TRUE(second.ok()) << second.error().Text();
  EXPECT_EQ(second->top.priv->defaultWidth, 50);
}

TEST(CFFTables, CharsetsEncodingsAndFDSelect) {
  EXPECT_TRUE(parseCFFCharset({}, 0, 229, 0, false).ok());
  EXPECT_EQ(parseCFFCharset({}, 0, 230, 0, false).error().Text(), "invalid document: ISOAdobe charset has only 229 glyphs");
  EXPECT_EQ(parseCFFCharset({}, 1, 167, 0, false).error().Text(), "invalid document: CFF predefined charset is too short");
  EXPECT_EQ(parseCFFCharset({}, 0, 3, 0, true).error().Text(), "invalid document: CID font cannot use a predefined charset");
  Bytes f1 = {0, 0, 0, 1, 0, 5, 2};  // format 1 at 3: first SID 5, nLeft 2 (three glyphs)
  EXPECT_TRUE(parseCFFCharset(keep(f1), 3, 4, 10, false).ok());
  EXPECT_EQ(parseCFFCharset(keep(f1), 3, 3, 10, false).error().Text(),
            "invalid document: CFF charset range exceeds glyph or identifier bounds");
  EXPECT_EQ(parseCFFCharset(keep({0, 0, 0, 0, 0, 0}), 3, 2, 10, false).error().Text(),
            "invalid document: duplicate CFF charset identifier 0");
  EXPECT_EQ(parseCFFCharset(keep({0, 0, 0, 3}), 3, 2, 10, false).error().Text(), "unsupported feature: CFF charset format 3");

  // FDSelect format 3: ranges must start at glyph 0 and end at the glyph count.
  Bytes fd3 = {3, 0, 2, 0, 0, 0, 0, 2, 1, 0, 4};
  auto sel = parseCFFFDSelect(keep(fd3), 0, 4, 2);
  ASSERT_TRUE(sel.ok()) << sel.error().Text();
  EXPECT_EQ(*sel, (std::vector<uint8_t>{0, 0, 1, 1}));
  Bytes late = fd3;
  late[4] = 1;
  EXPECT_EQ(parseCFFFDSelect(keep(late), 0, 4, 2).error().Text(), "invalid document: invalid CFF FDSelect ranges");
  EXPECT_EQ(parseCFFFDSelect(keep(fd3), 0, 5, 2).error().Text(), "invalid document: invalid CFF FDSelect ranges");
  EXPECT_EQ(parseCFFFDSelect(keep(fd3), 0, 4, 1).error().Text(),
            "invalid document: invalid CFF FDSelect range or dictionary index");
  EXPECT_EQ(parseCFFFDSelect(keep({0, 0, 1, 2}), 0, 3, 2).error().Text(), "invalid document: CFF font dictionary index 2");

  // Encodings: a custom format 0 record, a duplicate code, and the flag that
  // skips the check.
  auto cs = parseCFFCharset({}, 0, 5, 0, false);
  ASSERT_TRUE(cs.ok());
  auto enc = parseCFFEncodingRecord(keep({0, 0, 0, 2, 0x41, 0x42}), 2, *cs);
  ASSERT_TRUE(enc.ok()) << enc.error().Text();
  EXPECT_EQ((*enc)[0x41], 1);
  EXPECT_EQ((*enc)[0x42], 2);
  EXPECT_EQ(parseCFFEncodingRecord(keep({0, 0, 0, 2, 0x41, 0x41}), 2, *cs).error().Text(),
            "invalid document: duplicate CFF encoding code 65");
  auto standard = parseCFFEncodingRecord({}, 0, *cs);
  EXPECT_EQ((*standard)[0x21], 2);  // exclam is SID 2, glyph 2 under ISOAdobe
  CffFixture broken;
  Bytes encodingAtHeader;
  dictInt(encodingAtHeader, 2);
  dictOp(encodingAtHeader, 16);
  broken.topExtra = encodingAtHeader;  // byte 2 of the header is no encoding record
  EXPECT_TRUE(fontOf(broken, true).ok());
  EXPECT_FALSE(fontOf(broken, false).ok());
}

// A CID-keyed font of three glyphs, glyph g under Font DICT g, each Font
// DICT naming a Private range (size, offset from the Private bytes' start).
Bytes cidFont(const Bytes& privateDict, const std::vector<std::pair<int32_t, int32_t>>& ranges) {
  auto fontDict = [](int32_t size, int32_t offset) {
    Bytes d;
    dictInt(d, size);
    dictInt(d, offset);
    dictOp(d, 18);
    return d;
  };
  Bytes charset = {0, 0, 1, 0, 2};
  Bytes fdSelect = {3, 0, 3, 0, 0, 0, 0, 1, 1, 0, 2, 2, 0, 3};
  Bytes charstrings = cffIndexBytes({{14}, {14}, {14}});
  auto topDict = [](int32_t charsetAt, int32_t fdSelectAt, int32_t csAt, int32_t fdArrayAt) {
    Bytes t;
    dictInt(t, 391);
    dictInt(t, 392);
    dictInt(t, 0);
    dictOp(t, 3072 + 30);
    dictInt(t, charsetAt);
    dictOp(t, 15);
    dictInt(t, csAt);
    dictOp(t, 17);
    dictInt(t, fdArrayAt);
    dictOp(t, 3072 + 36);
    dictInt(t, fdSelectAt);
    dictOp(t, 3072 + 37);
    return t;
  };
  Bytes head = {1, 0, 4, 4};
  Bytes names = cffIndexBytes({{'C', 'I', 'D'}});
  Bytes strings = cffIndexBytes({{'A', 'd', 'o', 'b', 'e'}, {'I', 'd', 'e', 'n', 't', 'i', 't', 'y'}});
  Bytes globals = cffIndexBytes({});
  size_t topSize = cffIndexBytes({topDict(0, 0, 0, 0)}).size();
  int32_t charsetAt = int32_t(head.size() + names.size() + topSize + strings.size() + globals.size());
  int32_t fdSelectAt = charsetAt + int32_t(charset.size());
  int32_t csAt = fdSelectAt + int32_t(fdSelect.size());
  int32_t fdArrayAt = csAt + int32_t(charstrings.size());
  std::vector<Bytes> dicts(ranges.size(), fontDict(0, 0));
  int32_t privateAt = fdArrayAt + int32_t(cffIndexBytes(dicts).size());
  for (size_t k = 0; k < ranges.size(); ++k) dicts[k] = fontDict(ranges[k].first, privateAt + ranges[k].second);
  Bytes fdArray = cffIndexBytes(dicts);
  Bytes data = head;
  Bytes top = cffIndexBytes({topDict(charsetAt, fdSelectAt, csAt, fdArrayAt)});
  for (const Bytes* part : std::initializer_list<const Bytes*>{&names, &top, &strings, &globals, &charset, &fdSelect, &charstrings, &fdArray, &privateDict})
    data.insert(data.end(), part->begin(), part->end());
  return data;
}

// Three Font DICTs, the first two naming the same Private range (parsed
// once, shared), the third the same offset with another size (parsed apart).
TEST(CFFTables, CIDFontsSharePrivateDicts) {
  Bytes data = cidFont({139 + 50, 20}, {{2, 0}, {2, 0}, {0, 0}});  // defaultWidthX 50
  auto set = parseCFFSet(keep(data));
  ASSERT_TRUE(set.ok()) << set.error().Text();
  auto font = parseCFFFontWithOptions(*set, 0, false);
  ASSERT_TRUE(font.ok()) << font.error().Text();
  EXPECT_TRUE(font->cid);
  ASSERT_EQ(font->fontDict.size(), 3u);
  EXPECT_EQ(font->fontDict[0].priv.get(), font->fontDict[1].priv.get());
  EXPECT_NE(font->fontDict[0].priv.get(), font->fontDict[2].priv.get());
  EXPECT_EQ(font->fdSelect, (std::vector<uint8_t>{0, 1, 2}));
  EXPECT_EQ(font->rawGlyph(1)->width, 50);
  EXPECT_EQ(font->rawGlyph(2)->width, 0);
  EXPECT_EQ(font->charset->glyphOf(2).value_or(0), 2);
}

// Private ranges that overlap under different sizes would parse the same
// bytes once per Font DICT; past twice the table's length the font is refused.
TEST(CFFTables, OverlappingPrivateRangesAreBounded) {
  Bytes widths;
  for (int i = 0; i < 1000; ++i) widths.insert(widths.end(), {139, 20});
  auto shared = parseCFFFontWithOptions(*parseCFFSet(keep(cidFont(widths, {{2000, 0}, {2000, 0}, {2000, 0}}))), 0, true);
  EXPECT_TRUE(shared.ok()) << shared.error().Text();
  auto overlapping =
      parseCFFFontWithOptions(*parseCFFSet(keep(cidFont(widths, {{2000, 0}, {1998, 2}, {1996, 4}}))), 0, true);
  ASSERT_FALSE(overlapping.ok());
  EXPECT_EQ(overlapping.error().Text(), "CFF Font DICT 2: resource limit exceeded: CFF font dictionary expansion");
}

TEST(CFFTables, PredefinedTablesEqualFontTools) {
  auto dump = runOracle({"cff_predefined"});
  if (!dump) GTEST_SKIP() << "fontTools missing";
  std::istringstream lines(*dump);
  std::string standard, expert, subset;
  std::getline(lines, standard);
  std::getline(lines, expert);
  std::getline(lines, subset);
  auto join = [](auto begin, auto end) {
    std::string s;
    for (auto it = begin; it != end; ++it) s += (s.empty() ? "" : " ") + std::to_string(*it);
    return s;
  };
  EXPECT_EQ(join(kCFFStandardEncoding.begin(), kCFFStandardEncoding.end()), standard);
  EXPECT_EQ(join(kCFFExpertCharset.begin(), kCFFExpertCharset.end()), expert);
  EXPECT_EQ(join(kCFFExpertSubsetCharset.begin(), kCFFExpertSubsetCharset.end()), subset);
}

}  // namespace
}  // namespace tolvey
