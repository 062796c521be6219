#include <gtest/gtest.h>

#include <deque>
#include <sstream>

#include "tolvey/font/source/source.h"
#include "tolvey/font/testing/font_testing.h"
#include "tolvey/font/testing/oracle.h"

namespace tolvey {
namespace {

using namespace font_testing;

std::shared_ptr<fontSource> bitmapSource(const std::vector<StrikeSpec>& strikes, Bytes ebsc = {}) {
  static std::deque<Bytes> kept;
  auto [eblc, ebdt] = bitmapTables(strikes);
  std::map<std::string, Bytes> t = {{"head", headTable()},         {"maxp", maxpTable(20, false)},
                                    {"hhea", hheaTable(800, -200, 1)}, {"hmtx", hmtxTable({{500, 0}}, 1)},
                                    {"EBLC", eblc},                    {"EBDT", ebdt}};
  t["hmtx"].resize(4 + 2 * 19, 0);
  if (!ebsc.empty()) t["EBSC"] = ebsc;
  const Bytes& data = kept.emplace_back(buildSfnt(t));
  auto face = parseFontFace(data, 0);
  EXPECT_TRUE(face.ok());
  auto s = fontSource::newFontSourceWithWarning(*face, "/f.ttf", {});
  EXPECT_TRUE(s.ok()) << s.error().Text();
  return *s;
}

StrikeSpec strike(uint8_t ppem, uint8_t flags = 1) {
  return StrikeSpec{1, flags, ppem, 0, {{{5, 1, smallBitmap(2, 3, {0xC0, 0xC0, 0xC0})}, {6, 1, Bytes{}}}}};
}

Bytes ebscTable(std::vector<std::array<uint8_t, 4>> records) {
  Bytes b;
  put32(b, 0x00020000);
  put32(b, uint32_t(records.size()));
  for (auto r : records) {
    b.resize(b.size() + 24, 0);
    for (uint8_t v : r) b.push_back(v);
  }
  return b;
}

std::string selected(const platform::Result<std::optional<fontBitmapSelection>>& r) {
  if (!r.ok()) return r.error().Text();
  if (!r->has_value()) return "none";
  std::ostringstream o;
  o << (*r)->strike << " " << int((*r)->ppemX) << "x" << int((*r)->ppemY) << " " << (*r)->scaleX;
  return o.str();
}

TEST(BitmapStrikes, Selection) {
  auto three = bitmapSource({strike(10), strike(12), strike(16)});
  EXPECT_EQ(selected(three->selectBitmapStrikeWithWork(12, 12, false, {})), "1 12x12 1");
  EXPECT_EQ(selected(three->selectBitmapStrikeWithWork(300, 300, false, {})), "none");
  EXPECT_EQ(selected(three->selectBitmapStrikeWithWork(0, 12, false, {})), "invalid document: bitmap source or request size");

  auto substituted = bitmapSource({strike(10), strike(16)}, ebscTable({{12, 12, 10, 10}}));
  EXPECT_EQ(selected(substituted->selectBitmapStrikeWithWork(12, 12, false, {})), "0 12x12 1.2");
  EXPECT_EQ(selected(substituted->selectBitmapStrikeWithWork(13, 13, false, {})), "none");

  auto twice = bitmapSource({strike(12), strike(12)});
  EXPECT_EQ(selected(twice->selectBitmapStrikeWithWork(12, 12, false, {})),
            "unsupported feature: bitmap request 12x12 matches 2 source strikes");

  auto conflicting = bitmapSource({strike(10), strike(16)}, ebscTable({{12, 12, 10, 10}, {12, 12, 16, 16}}));
  EXPECT_EQ(selected(conflicting->selectBitmapStrikeWithWork(12, 12, false, {})),
            "unsupported feature: conflicting EBSC target 12x12");
  auto repeated = bitmapSource({strike(10), strike(16)}, ebscTable({{12, 12, 10, 10}, {12, 12, 10, 10}}));
  EXPECT_EQ(selected(repeated->selectBitmapStrikeWithWork(12, 12, false, {})), "0 12x12 1.2");
  auto missing = bitmapSource({strike(10)}, ebscTable({{12, 12, 11, 11}}));
  EXPECT_EQ(selected(missing->selectBitmapStrikeWithWork(12, 12, false, {})),
            "invalid document: EBSC record 0 source strike 11x11 is missing");
  auto zero = bitmapSource({strike(10)}, ebscTable({{12, 0, 11, 11}}));
  EXPECT_EQ(selected(zero->selectBitmapStrikeWithWork(12, 12, false, {})), "invalid document: EBSC record 0 zero ppem");

  // Nearest: 12.5 picks 10 (3.54 against 4.95); 0 x 0 the largest; 12 x 0 is refused.
  auto two = bitmapSource({strike(10), strike(16)});
  EXPECT_EQ(selected(two->selectBitmapStrikeNearest(false, {}, 12.5, 12.5)), "0 10x10 1");
  EXPECT_EQ(selected(two->selectBitmapStrikeNearest(false, {}, 0, 0)), "1 16x16 1");
  EXPECT_EQ(selected(two->selectBitmapStrikeNearest(false, {}, 12, 0)), "invalid document: bitmap source or target ppem");
  // Vertical strikes are preferred for vertical requests.
  auto directions = bitmapSource({strike(16, 1), strike(10, 2)});
  EXPECT_EQ(selected(directions->selectBitmapStrikeNearest(true, {}, 0, 0)), "1 10x10 1");
}

TEST(BitmapStrikes, GlyphTopsAndLoading) {
  auto s = bitmapSource({strike(10), strike(16)});
  // Glyph 5 at 16 ppem: bearingY 3 pixels, 1000 / 16 units a pixel.
  EXPECT_EQ(*s->bitmapGlyphYMax(5), 1000.0 / 16 * 3);
  EXPECT_EQ(*s->bitmapGlyphYMax(6), 0) << "a glyph without data";
  EXPECT_EQ(*s->bitmapGlyphYMax(7), 0) << "a glyph without an entry";

  // A budget failure leaves the strikes unloaded; a format failure is kept.
  auto again = bitmapSource({strike(10)});
  auto starved = again->loadBitmaps([](uint64_t n) {
    return n > 0 ? platform::Errorf("%w: test budget", ErrResourceLimitExceeded()) : platform::Error{};
  });
  EXPECT_TRUE(platform::Is(starved, ErrResourceLimitExceeded()));
  EXPECT_FALSE(again->bitmaps());
  EXPECT_FALSE(again->loadBitmaps({}));
  ASSERT_TRUE(again->bitmaps());
  StrikeSpec bad = strike(10);
  bad.flags = 4;
  auto broken = bitmapSource({bad});
  EXPECT_EQ(broken->loadBitmaps({}).Text(), "invalid document: bitmap strike 0 metadata");
  EXPECT_EQ(broken->loadBitmaps({}).Text(), "invalid document: bitmap strike 0 metadata");
}

// wqy-zenhei face 2: the top of a glyph's bitmap in its largest strike (16
// ppem) is unitsPerEm / 16 times the bearing fontTools reads for it.
TEST(BitmapStrikes, WqyGlyphTops) {
  std::string path = debianFont("truetype/wqy/wqy-zenhei.ttc");
  if (path.empty()) GTEST_SKIP() << "fonts-wqy-zenhei missing";
  auto dump = runOracle({"ebdt", path, "2", "97"});
  if (!dump) GTEST_SKIP() << "fontTools missing";
  static Bytes data = *readFile(path);
  auto face = parseFontFace(data, 2);
  auto s = fontSource::newFontSourceWithWarning(*face, "/wqy.ttc", {});
  ASSERT_TRUE(s.ok());
  std::istringstream lines(*dump);
  int strike, gid, w, h, bx, by, adv;
  std::string crc;
  int compared = 0;
  while (lines >> strike >> gid >> w >> h >> bx >> by >> adv >> crc) {
    if (strike != 4 || w == 0 || h == 0) continue;
    auto top = (*s)->bitmapGlyphYMax(uint16_t(gid));
    ASSERT_TRUE(top.ok()) << top.error().Text();
    EXPECT_EQ(*top, double((*s)->metrics().unitsPerEm) / 16 * by) << gid;
    ++compared;
  }
  EXPECT_GT(compared, 100);
}

}  // namespace
}  // namespace tolvey
