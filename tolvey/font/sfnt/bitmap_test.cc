#include "tolvey/font/sfnt/bitmap.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <deque>
#include <sstream>

#include "internal/platform/context.h"
#include "tolvey/font/sfnt/metrics.h"
#include "tolvey/font/testing/font_testing.h"
#include "tolvey/font/testing/oracle.h"

namespace tolvey {
namespace {

using namespace font_testing;

struct Parsed {
  Bytes font;
  fontFace face;
  platform::Result<std::optional<fontBitmaps>> bitmaps = std::optional<fontBitmaps>{};
};

std::unique_ptr<Parsed> parse(const std::vector<StrikeSpec>& strikes, uint32_t glyphs = 100) {
  auto p = std::make_unique<Parsed>();
  auto [eblc, ebdt] = bitmapTables(strikes);
  p->font = buildSfnt({{"EBLC", eblc}, {"EBDT", ebdt}});
  p->face = *parseFontFace(p->font, 0);
  p->bitmaps = parseFontBitmapsWithWork(&p->face, glyphs, {});
  return p;
}

TEST(FontBitmaps, Tables) {
  Bytes font = buildSfnt({{"EBLC", Bytes(8, 0)}});
  auto face = parseFontFace(font, 0);
  EXPECT_EQ(parseFontBitmapsWithWork(&*face, 10, {}).error().Text(),
            "invalid document: bitmap table pair or glyph count");
  Bytes none = buildSfnt({{"CBDT", Bytes(8, 0)}, {"CBLC", Bytes(8, 0)}});
  auto noneFace = parseFontFace(none, 0);
  auto absent = parseFontBitmapsWithWork(&*noneFace, 10, {});
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent->has_value());
  EXPECT_EQ(parseFontBitmapsWithWork(nullptr, 10, {}).error().Text(), "invalid document: missing bitmap font face");

  BitmapGlyph g{5, 1, smallBitmap(1, 1, {0x80})};
  struct Case {
    const char* name;
    StrikeSpec spec;
    const char* error;
  };
  StrikeSpec ok{1, 1, 12, 0, {{g}}};
  StrikeSpec depth = ok, flags = ok, color = ok, dup = ok;
  depth.bitDepth = 32;
  flags.flags = 4;
  color.colorRef = 1;
  dup.subtables = {{g}, {g}};
  Case cases[] = {
      {"depth", depth, "unsupported feature: bitmap bit depth 32"},
      {"flags", flags, "invalid document: bitmap strike 0 metadata"},
      {"colorRef", color, "invalid document: bitmap strike 0 metadata"},
      {"duplicate", dup, "invalid document: duplicate bitmap glyph 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse({c.spec})->bitmaps.error().Text(), c.error);
  }
  auto good = parse({ok});
  ASSERT_TRUE(good->bitmaps.ok()) << good->bitmaps.error().Text();
  ASSERT_EQ((*good->bitmaps)->strikes.size(), 1u);
  EXPECT_EQ((*good->bitmaps)->strikes[0].entries.size(), 1u);

  // Falling format 1 offsets.
  auto [eblc, ebdt] = bitmapTables({StrikeSpec{1, 1, 12, 0, {{{5, 1, smallBitmap(1, 1, {0x80})}, {6, 1, smallBitmap(1, 1, {0})}}}}});
  size_t sub = 8 + 48 + 8;          // the only subtable follows its array element
  set32(eblc, sub + 8 + 8, 2);      // offset[2] below offset[1]: glyph 6 runs backwards
  Bytes broken = buildSfnt({{"EBLC", eblc}, {"EBDT", ebdt}});
  auto brokenFace = parseFontFace(broken, 0);
  EXPECT_EQ(parseFontBitmapsWithWork(&*brokenFace, 100, {}).error().Text(),
            "bitmap strike 0 subtable 0: invalid document: bitmap glyph 6 index range or order");

  // Work is charged and a failing callback stops the parse.
  uint64_t charged = 0;
  auto counted = parseFontBitmapsWithWork(&good->face, 100, [&](uint64_t n) {
    charged += n;
    return platform::Error{};
  });
  ASSERT_TRUE(counted.ok());
  EXPECT_GT(charged, 0u);
  auto stopped = parseFontBitmapsWithWork(&good->face, 100, [](uint64_t) { return platform::Canceled(); });
  EXPECT_TRUE(platform::Is(stopped.error(), platform::Canceled()));
}

TEST(FontBitmaps, Pixels) {
  // A 1-bit glyph 10 pixels wide: format 1 rows take 2 bytes, format 2 rows 10 bits.
  fontAlphaMask padded{10, 2, std::vector<uint8_t>(20)};
  ASSERT_TRUE(decodeBitmapPixels(padded, Bytes{0xFF, 0xC0, 0x80, 0x40}, 1, true).ok());
  EXPECT_EQ(padded.at(9, 0), 255);
  EXPECT_EQ(padded.at(0, 1), 255);
  EXPECT_EQ(padded.at(1, 1), 0);
  EXPECT_EQ(padded.at(9, 1), 255);
  fontAlphaMask packed{10, 2, std::vector<uint8_t>(20)};
  ASSERT_TRUE(decodeBitmapPixels(packed, Bytes{0xFF, 0xE0, 0x10}, 1, false).ok());
  EXPECT_EQ(packed.at(9, 0), 255);
  EXPECT_EQ(packed.at(0, 1), 255);
  EXPECT_EQ(packed.at(1, 1), 0);
  EXPECT_EQ(packed.at(6, 1), 0);
  EXPECT_EQ(packed.at(9, 1), 255);
  EXPECT_EQ(decodeBitmapPixels(packed, Bytes{0xFF, 0xE0}, 1, false).Text(), "invalid document: truncated bitmap pixels");
  fontAlphaMask two{2, 1, std::vector<uint8_t>(2)};
  ASSERT_TRUE(decodeBitmapPixels(two, Bytes{0x80}, 2, false).ok());  // values 2, 0
  EXPECT_EQ(two.at(0, 0), 170);
  EXPECT_EQ(two.at(1, 0), 0);
}

Bytes composite(uint8_t w, uint8_t h, std::vector<std::tuple<uint16_t, int8_t, int8_t>> comps) {
  Bytes b = {h, w, 0, h, w, 0};
  put16(b, uint16_t(comps.size()));
  for (auto [g, x, y] : comps) {
    put16(b, g);
    put8(b, uint8_t(x));
    put8(b, uint8_t(y));
  }
  return b;
}

TEST(FontBitmaps, Composites) {
  // 8-bit glyphs: 1 is a 2x1 grey pair, 2 a 1x1 opaque pixel, 3 a 1x1 grey.
  BitmapGlyph grey{1, 1, smallBitmap(2, 1, {0x80, 0x80})};
  BitmapGlyph solid{2, 1, smallBitmap(1, 1, {0xFF})};
  BitmapGlyph grey1{3, 1, smallBitmap(1, 1, {0x40})};
  auto strike = [&](std::vector<BitmapGlyph> composites) {
    StrikeSpec s{8, 1, 12, 0, {{grey, solid, grey1}}};
    s.subtables.push_back(composites);
    return s;
  };
  auto decodeOf = [](Parsed& p, uint16_t gid) {
    fontBitmapDecode d;
    d.bitmaps = &**p.bitmaps;
    d.strike = &(*p.bitmaps)->strikes[0];
    auto r = d.decode(gid);
    return r.ok() ? (*r ? std::string("found") : std::string("missing")) : r.error().Text();
  };
  auto opaqueOverGrey = parse({strike({{10, 8, composite(2, 1, {{1, 0, 0}, {2, 1, 0}})}})});
  ASSERT_TRUE(opaqueOverGrey->bitmaps.ok()) << opaqueOverGrey->bitmaps.error().Text();
  fontBitmapDecode d;
  d.bitmaps = &**opaqueOverGrey->bitmaps;
  d.strike = &(*opaqueOverGrey->bitmaps)->strikes[0];
  auto r = d.decode(10);
  ASSERT_TRUE(r.ok() && *r) << (r.ok() ? "" : r.error().Text());
  EXPECT_EQ((*r)->mask.pixels, (std::vector<uint8_t>{0x80, 0xFF}));
  EXPECT_TRUE(d.active.empty());
  EXPECT_EQ(decodeOf(*opaqueOverGrey, 50), "missing");

  auto greyOverGrey = parse({strike({{10, 8, composite(2, 1, {{1, 0, 0}, {3, 1, 0}})}})});
  EXPECT_EQ(decodeOf(*greyOverGrey, 10), "unsupported feature: overlapping grayscale bitmap components");
  auto cycle = parse({strike({{10, 8, composite(1, 1, {{11, 0, 0}})}, {11, 8, composite(1, 1, {{10, 0, 0}})}})});
  EXPECT_EQ(decodeOf(*cycle, 10), "invalid document: cyclic bitmap component 10");
  auto missing = parse({strike({{10, 8, composite(1, 1, {{40, 0, 0}})}})});
  EXPECT_EQ(decodeOf(*missing, 10), "invalid document: missing bitmap component 40");
  // A chain of 65 composites, each holding the next.
  std::vector<BitmapGlyph> chain;
  for (uint16_t i = 0; i < 65; ++i) chain.push_back({uint16_t(10 + i), 8, composite(1, 1, {{uint16_t(11 + i), 0, 0}})});
  auto deep = parse({StrikeSpec{8, 1, 12, 0, {{grey, solid, grey1}, chain, {{75, 1, smallBitmap(1, 1, {0xFF})}}}}});
  ASSERT_TRUE(deep->bitmaps.ok()) << deep->bitmaps.error().Text();
  EXPECT_EQ(decodeOf(*deep, 10), "resource limit exceeded: bitmap component work or depth");
  EXPECT_EQ(decodeOf(*deep, 12), "found");  // 63 composites and a leaf

  auto ambiguous = parse({StrikeSpec{1, 3, 12, 0, {{{5, 1, smallBitmap(1, 1, {0x80})}}}}});
  EXPECT_EQ(decodeOf(*ambiguous, 5), "unsupported feature: ambiguous bitmap small-metrics direction");
}

uint32_t packedCrc(const fontAlphaMask& m) {
  std::vector<uint8_t> bits((size_t(m.width) * m.height + 7) / 8, 0);
  for (int y = 0; y < m.height; ++y)
    for (int x = 0; x < m.width; ++x) {
      size_t bit = size_t(y) * m.width + x;
      if (m.at(x, y) == 255) bits[bit / 8] |= uint8_t(0x80 >> (bit % 8));
      else EXPECT_EQ(m.at(x, y), 0);
    }
  return uint32_t(crc32(0, bits.data(), uInt(bits.size())));
}

// wqy-zenhei face 2: five strikes; every mask and its metrics equal
// fontTools' EBDT (every fourth glyph of a strike by default, all with
// TOLVEY_FONT_FULL_ORACLE=1).
TEST(FontBitmaps, WqyStrikesEqualFontTools) {
  std::string path = debianFont("truetype/wqy/wqy-zenhei.ttc");
  if (path.empty()) GTEST_SKIP() << "fonts-wqy-zenhei missing";
  auto dump = runOracle({"ebdt", path, "2", std::getenv("TOLVEY_FONT_FULL_ORACLE") ? "1" : "4"});
  if (!dump) GTEST_SKIP() << "fontTools missing";
  Bytes data = *readFile(path);
  auto face = parseFontFace(data, 2);
  ASSERT_TRUE(face.ok());
  auto metrics = parseFontMetricsWithOS2(*face, std::nullopt);
  ASSERT_TRUE(metrics.ok()) << metrics.error().Text();
  auto bitmaps = parseFontBitmapsWithWork(&*face, metrics->numGlyphs, {});
  ASSERT_TRUE(bitmaps.ok()) << bitmaps.error().Text();
  ASSERT_TRUE(bitmaps->has_value());
  ASSERT_EQ((*bitmaps)->strikes.size(), 5u);
  std::vector<fontBitmapDecode> decoders(5);
  for (int s = 0; s < 5; ++s) {
    decoders[s].bitmaps = &**bitmaps;
    decoders[s].strike = &(*bitmaps)->strikes[s];
    decoders[s].work = UINT64_MAX;
    decoders[s].pixels = UINT64_MAX;
    EXPECT_EQ((*bitmaps)->strikes[s].ppemX, 12 + s);
  }
  std::istringstream lines(*dump);
  int strike, gid, w, h, bx, by, adv;
  std::string crc;
  int compared = 0;
  while (lines >> strike >> gid >> w >> h >> bx >> by >> adv >> crc) {
    auto r = decoders[strike].decode(uint16_t(gid));
    ASSERT_TRUE(r.ok() && *r) << strike << " " << gid;
    const fontBitmapDecoded& g = **r;
    ASSERT_EQ(g.metrics.width, w);
    ASSERT_EQ(g.metrics.height, h);
    ASSERT_EQ(g.metrics.horizontal.bearingX, bx);
    ASSERT_EQ(g.metrics.horizontal.bearingY, by);
    ASSERT_EQ(g.metrics.horizontal.advance, adv);
    char got[16];
    std::snprintf(got, sizeof got, "%08x", packedCrc(g.mask));
    ASSERT_EQ(got, crc) << strike << " " << gid;
    decoders[strike].decoded.clear();
    ++compared;
  }
  EXPECT_GT(compared, 30000);
}

}  // namespace
}  // namespace tolvey
