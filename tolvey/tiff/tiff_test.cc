// The TIFF decoder on hand-made files: header facts and their texts, the
// plan's layouts and budgets, the block codecs' edge cases, the pixel
// writers, and fax rows coded by hand.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>

#include "tolvey/tiff/tiff.h"

namespace tolvey {
namespace {

namespace pimg = platform::image;
using Bytes = std::vector<uint8_t>;

struct E {
  uint16_t tag, type;
  uint32_t count;
  Bytes value;
};

Bytes le16s(std::initializer_list<uint32_t> v) {
  Bytes b;
  for (uint32_t x : v) b.push_back(uint8_t(x)), b.push_back(uint8_t(x >> 8));
  return b;
}
Bytes le32s(std::initializer_list<uint32_t> v) {
  Bytes b;
  for (uint32_t x : v) b.insert(b.end(), {uint8_t(x), uint8_t(x >> 8), uint8_t(x >> 16), uint8_t(x >> 24)});
  return b;
}
E S(uint16_t tag, std::initializer_list<uint32_t> v) { return {tag, 3, uint32_t(v.size()), le16s(v)}; }
E L(uint16_t tag, std::initializer_list<uint32_t> v) { return {tag, 4, uint32_t(v.size()), le32s(v)}; }
E R(uint16_t tag, uint32_t num, uint32_t den) { return {tag, 5, 1, le32s({num, den})}; }

// A little-endian file: header, the image data at offset 8, the directory,
// then the values that do not fit in their entries.
Bytes tiff(const std::vector<E>& entries, const Bytes& data, uint16_t version = 42) {
  Bytes b = {'I', 'I', uint8_t(version), uint8_t(version >> 8)};
  const uint32_t ifd = 8 + uint32_t(data.size());
  Bytes h = le32s({ifd});
  b.insert(b.end(), h.begin(), h.end());
  b.insert(b.end(), data.begin(), data.end());
  uint32_t extra = ifd + 2 + 12 * uint32_t(entries.size()) + 4;
  Bytes dir = le16s({uint32_t(entries.size())}), tail;
  for (const E& e : entries) {
    Bytes x = le16s({e.tag, e.type});
    Bytes c = le32s({e.count});
    x.insert(x.end(), c.begin(), c.end());
    if (e.value.size() <= 4) {
      Bytes v = e.value;
      v.resize(4, 0);
      x.insert(x.end(), v.begin(), v.end());
    } else {
      Bytes o = le32s({extra + uint32_t(tail.size())});
      x.insert(x.end(), o.begin(), o.end());
      tail.insert(tail.end(), e.value.begin(), e.value.end());
    }
    dir.insert(dir.end(), x.begin(), x.end());
  }
  Bytes next = le32s({0});
  dir.insert(dir.end(), next.begin(), next.end());
  b.insert(b.end(), dir.begin(), dir.end());
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

// An 8-bit grey strip image of w x h over the given data.
std::vector<E> grey(uint32_t w, uint32_t h, uint32_t bytes) {
  return {L(256, {w}), L(257, {h}), S(258, {8}), S(259, {1}), S(262, {1}), L(273, {8}), S(277, {1}), L(279, {bytes})};
}

std::vector<E> with(std::vector<E> base, std::initializer_list<E> changes) {
  for (const E& c : changes) {
    bool replaced = false;
    for (E& e : base)
      if (e.tag == c.tag) e = c, replaced = true;
    if (!replaced) base.push_back(c);
  }
  std::sort(base.begin(), base.end(), [](const E& a, const E& b) { return a.tag < b.tag; });
  return base;
}
std::vector<E> without(std::vector<E> base, uint16_t tag) {
  std::erase_if(base, [tag](const E& e) { return e.tag == tag; });
  return base;
}

std::string headerError(const Bytes& f, WarningFunc warn = nullptr) {
  auto h = parseTIFFHeaderWithWarning(f, "/t", warn);
  return h.ok() ? "" : h.error().Text();
}
std::string planError(const Bytes& f, uint64_t budget = 1 << 24) {
  auto p = parseTIFFDecodeSpec(f, budget, 0, true, "/t", nullptr);
  return p.ok() ? "" : p.error().Text();
}
platform::Result<std::shared_ptr<rasterImage>> decode(const Bytes& f, WarningFunc warn = nullptr) {
  return decodeTIFFImageWithWarning(platform::Context::Background(), f, 1 << 24, "/t", warn);
}

TEST(TIFFHeader, Texts) {
  const Bytes px(100, 7);
  const auto g = grey(10, 10, 100);
  struct Case {
    const char* name;
    Bytes file;
    const char* text;
  };
  Bytes seven = {'I', 'I', 42, 0, 8, 0, 0};
  Bytes noCount = {'I', 'I', 42, 0, 8, 0, 0, 0};
  Bytes many = {'I', 'I', 42, 0, 8, 0, 0, 0, 0x01, 0x10};  // 4097 entries
  many.resize(8 + 2 + 12 * 4097 + 4, 0);
  Bytes none = {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const std::vector<E> dup = {L(256, {10}), L(256, {10}), L(257, {10}), S(262, {1})};
  const Case cases[] = {
      {"7 bytes", seven, "invalid document: TIFF header"},
      {"no room for the count", noCount, "invalid document: TIFF directory offset"},
      {"BigTIFF", tiff(g, px, 43), "unsupported feature: TIFF version"},
      {"4097 entries", many, "resource limit exceeded: TIFF directory entries"},
      {"no entries", none, "invalid document: TIFF directory size"},
      {"duplicate width", tiff(dup, px), "invalid document: duplicate TIFF tag 256"},
      {"too wide", tiff(with(g, {L(256, {1048577})}), px), "resource limit exceeded: TIFF image dimensions"},
      {"compression 9", tiff(with(g, {S(259, {9})}), px), "unsupported feature: TIFF compression 9"},
      {"compression as LONG", tiff(with(g, {L(259, {1})}), px), "invalid document: TIFF tag 259 type"},
      {"photometric 4", tiff(with(g, {S(262, {4})}), px), "unsupported feature: TIFF photometric interpretation 4"},
      {"no photometric", tiff(without(g, 262), px), "invalid document: missing TIFF photometric interpretation"},
      {"samples count 2", tiff(with(g, {S(277, {1, 1})}), px), "invalid document: TIFF tag 277 count"},
      {"RGB plus one without ExtraSamples", tiff(with(g, {S(262, {2}), S(277, {4}), S(258, {8, 8, 8, 8})}), px),
       "invalid document: missing TIFF ExtraSamples"},
      {"ExtraSamples 3", tiff(with(g, {S(262, {2}), S(277, {4}), S(258, {8, 8, 8, 8}), S(338, {3})}), px),
       "unsupported feature: TIFF alpha interpretation"},
      {"ExtraSamples on RGB", tiff(with(g, {S(262, {2}), S(277, {3}), S(258, {8, 8, 8}), S(338, {2})}), px),
       "invalid document: unexpected TIFF extra sample"},
      {"16-bit palette", tiff(with(g, {S(262, {3}), S(258, {16})}), px), "unsupported feature: TIFF sample depth"},
      {"4-bit grey plus alpha", tiff(with(g, {S(277, {2}), S(258, {4, 4}), S(338, {2})}), px),
       "unsupported feature: TIFF sample depth"},
      {"signed YCbCr", tiff(with(g, {S(262, {6}), S(277, {3}), S(258, {8, 8, 8}), S(339, {2, 2, 2})}), px),
       "unsupported feature: TIFF signed sample depth"},
      {"64-bit float", tiff(with(g, {S(258, {64}), S(339, {3})}), px), "unsupported feature: TIFF floating sample depth"},
      {"mixed depths", tiff(with(g, {S(262, {2}), S(277, {3}), S(258, {8, 8, 16})}), px),
       "unsupported feature: mixed TIFF sample depths"},
      {"ink set 2", tiff(with(g, {S(262, {5}), S(277, {4}), S(258, {8, 8, 8, 8}), S(332, {2})}), px),
       "unsupported feature: TIFF separated ink set"},
      {"3 inks", tiff(with(g, {S(262, {5}), S(277, {4}), S(258, {8, 8, 8, 8}), S(334, {3})}), px),
       "invalid document: TIFF CMYK ink count"},
      {"resolution unit 4", tiff(with(g, {S(296, {4})}), px), "invalid document: TIFF resolution unit"},
      {"zero resolution", tiff(with(g, {R(282, 0, 1), R(283, 0, 1)}), px), "invalid document: TIFF resolution value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(headerError(c.file), c.text);
  }
  // What passes: the widest width, compression 32946, an 8-bit palette
  // (16-bit depth reported), unit 3 resolution.
  EXPECT_EQ(headerError(tiff(with(g, {L(256, {1048576})}), px)), "");
  auto h = parseTIFFHeaderWithWarning(
      tiff(with(g, {S(259, {32946}), S(262, {3}), R(282, 300, 1), R(283, 300, 1), S(296, {3})}), px), "/t", nullptr);
  ASSERT_TRUE(h.ok()) << h.error().Text();
  EXPECT_EQ(h->bitDepth, 16);
  EXPECT_EQ(h->colorChannels, 3);
  EXPECT_DOUBLE_EQ(h->dpi.X, 762);
  // Zero resolutions warn once (duplicates dropped) and only on success.
  std::vector<Diagnostic> warnings;
  auto info = readTIFFImageInfoWithWarning(tiff(with(g, {R(282, 0, 1), R(283, 0, 1)}), px), "/t", "image/tiff",
                                           [&](const Diagnostic& d) { warnings.push_back(d); });
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->DPIX, 96);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].Message, "TIFF header has zero resolution, falling back to 96 DPI");
  warnings.clear();
  info = readTIFFImageInfoWithWarning(tiff(with(g, {R(282, 0, 1), S(262, {4})}), px), "/t", "image/tiff",
                                      [&](const Diagnostic& d) { warnings.push_back(d); });
  EXPECT_FALSE(info.ok());
  EXPECT_TRUE(warnings.empty());
}

// The file with its (inline) StripByteCounts reaching `beyond` bytes past
// the end of the file.
Bytes withStripBytes(Bytes f, uint32_t beyond) {
  const uint32_t ifd = f[4] | f[5] << 8 | f[6] << 16 | uint32_t(f[7]) << 24;
  const uint32_t n = f[ifd] | f[ifd + 1] << 8;
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t* e = f.data() + ifd + 2 + 12 * i;
    if ((e[0] | e[1] << 8) != 279) continue;
    const uint32_t v = uint32_t(f.size()) - 8 + beyond;
    e[8] = uint8_t(v), e[9] = uint8_t(v >> 8), e[10] = uint8_t(v >> 16), e[11] = uint8_t(v >> 24);
  }
  return f;
}

TEST(TIFFPlan, BudgetAndLayoutTexts) {
  const Bytes px(100, 7);
  const auto g = grey(10, 10, 100);
  struct Case {
    const char* name;
    Bytes file;
    const char* text;
  };
  // 200,000 one-row strips all pointing at the same 1,000 bytes.
  std::vector<E> work = {L(256, {1}), L(257, {200000}), S(258, {8}), S(262, {1}), L(278, {1})};
  {
    Bytes offs, cnts;
    for (int i = 0; i < 200000; ++i) {
      Bytes o = le32s({8}), c = le32s({1000});
      offs.insert(offs.end(), o.begin(), o.end());
      cnts.insert(cnts.end(), c.begin(), c.end());
    }
    work.push_back({273, 4, 200000, offs});
    work.push_back({279, 4, 200000, cnts});
  }
  const std::vector<E> tiles = {L(256, {10}), L(257, {10}), S(258, {8}), S(262, {1}), L(322, {16}), L(323, {16}),
                                L(324, {8}), L(325, {256})};
  const Case cases[] = {
      {"strip past the end", withStripBytes(tiff(g, px), 1), "invalid document: TIFF block offset"},
      {"block work", tiff(work, Bytes(1000, 0)), "resource limit exceeded: TIFF block work"},
      {"rows per strip 0", tiff(with(g, {L(278, {0})}), px), "invalid document: TIFF rows per strip"},
      {"strip count", tiff(with(g, {L(273, {8, 9})}), px), "invalid document: TIFF tag 273 count"},
      {"tile width 24", tiff(with(tiles, {L(322, {24})}), Bytes(256, 0)), "invalid document: TIFF tile dimensions"},
      {"tile width 1048592", tiff(with(tiles, {L(322, {1048592})}), Bytes(256, 0)),
       "resource limit exceeded: TIFF tile dimensions"},
      {"tiles and strips", tiff(with(tiles, {L(278, {4})}), Bytes(256, 0)), "invalid document: mixed TIFF strip and tile fields"},
      {"no tile counts", tiff(without(tiles, 325), Bytes(256, 0)), "invalid document: missing TIFF tile tag 325"},
      {"short tile offsets", tiff(with(tiles, {S(324, {8})}), Bytes(256, 0)), "invalid document: TIFF tile offset type"},
      {"predictor 2 on 4 bits", tiff(with(g, {S(258, {4}), S(317, {2})}), px), "unsupported feature: TIFF predictor"},
      {"predictor 3 on integers", tiff(with(g, {S(258, {16}), S(317, {3})}), px), "unsupported feature: TIFF predictor"},
      {"fill order 2 on bytes", tiff(with(g, {S(266, {2})}), px), "unsupported feature: TIFF low-bit-order sample format"},
      {"fill order 3", tiff(with(g, {S(266, {3})}), px), "invalid document: TIFF fill order"},
      {"fax on grey", tiff(with(g, {S(259, {4})}), px), "invalid document: TIFF fax sample layout"},
      {"planar 3", tiff(with(g, {S(284, {3})}), px), "invalid document: TIFF planar configuration"},
      {"empty profile", tiff(with(g, {E{34675, 7, 0, {}}}), px), "invalid document: empty TIFF ICC profile"},
      {"subsampling 3x1",
       tiff(with(g, {S(262, {6}), S(277, {3}), S(258, {8, 8, 8}), S(530, {3, 1})}), px),
       "unsupported feature: TIFF YCbCr subsampling"},
      {"subsampled with predictor",
       tiff(with(g, {S(262, {6}), S(277, {3}), S(258, {8, 8, 8}), S(317, {2})}), px),
       "unsupported feature: TIFF subsampled YCbCr predictor"},
      {"positioning 3",
       tiff(with(g, {S(262, {6}), S(277, {3}), S(258, {8, 8, 8}), S(530, {1, 1}), S(531, {3})}), px),
       "unsupported feature: TIFF YCbCr positioning"},
      {"signed range", tiff(with(g, {S(339, {2}), E{340, 6, 1, {0xF6}}, E{341, 6, 1, {0xF6}}}), px),
       "invalid document: TIFF signed sample range"},
      {"JPEG palette", tiff(with(g, {S(259, {7}), S(262, {3})}), px), "unsupported feature: TIFF JPEG sample layout"},
      {"JPEG grey plus alpha", tiff(with(g, {S(259, {7}), S(277, {2}), S(258, {8, 8}), S(338, {2})}), px),
       "unsupported feature: TIFF JPEG sample layout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(planError(c.file), c.text);
  }
  EXPECT_EQ(planError(tiff(with(g, {L(256, {1000}), L(257, {1000})}), px), 999999),
            "resource limit exceeded: decoded TIFF pixels");
  EXPECT_EQ(planError(tiff(with(g, {L(256, {1000}), L(257, {1000}), L(279, {1})}), px), 1000000), "");
  EXPECT_EQ(planError(withStripBytes(tiff(g, px), 0)), "");  // a strip ending exactly at the end
}

TEST(TIFFPlan, Layouts) {
  auto layout = [](std::vector<E> entries, const Bytes& data) {
    auto p = parseTIFFDecodeSpec(tiff(entries, data), 1 << 24, 0, true, "/t", nullptr);
    EXPECT_TRUE(p.ok()) << p.error().Text();
    return p.ok() && *p ? (*p)->layout : tiffLayout{};
  };
  // Planar 8-bit RGB 10 x 10, one strip a plane.
  const Bytes planes(300, 0);
  tiffLayout l = layout({L(256, {10}), L(257, {10}), S(258, {8, 8, 8}), S(262, {2}), L(273, {8, 108, 208}), S(277, {3}),
                         S(284, {2}), L(279, {100, 100, 100})},
                        planes);
  EXPECT_EQ(l.planes, 3);
  EXPECT_EQ(l.count, 3);
  EXPECT_EQ(l.rowBytes, 10);
  EXPECT_EQ(l.rowChannels, 1);
  EXPECT_EQ(l.blockBufferSize(), 300);
  // YCbCr 2 x 2, chunky, 4 rows a strip: units of 6 bytes.
  l = layout({L(256, {10}), L(257, {10}), S(258, {8, 8, 8}), S(262, {6}), L(273, {8, 68, 128}), S(277, {3}),
              L(278, {4}), L(279, {60, 60, 30})},
             Bytes(150, 0));
  EXPECT_EQ(l.rowBytes, 30);
  EXPECT_EQ(l.blockBufferSize(), 60);
  EXPECT_EQ(l.count, 3);
  // 100 x 100 in 64 x 64 tiles.
  Bytes big(4 * 4096, 0);
  l = layout({L(256, {100}), L(257, {100}), S(258, {8}), S(262, {1}), L(322, {64}), L(323, {64}), L(324, {8, 8, 8, 8}),
              L(325, {4096, 4096, 4096, 4096})},
             big);
  EXPECT_EQ(l.across, 2);
  EXPECT_EQ(l.blocksPerPlane, 4);
  EXPECT_EQ(l.region(3), (tiffRect{64, 64, 128, 128}));
  // 100 rows of 30: strip 3 covers rows 90 to 100; a 1-bit row of 10 is 2 bytes.
  l = layout({L(256, {10}), L(257, {100}), S(258, {1}), S(262, {1}), L(273, {8, 8, 8, 8}), L(278, {30}),
              L(279, {60, 60, 60, 20})},
             Bytes(60, 0));
  EXPECT_EQ(l.region(3), (tiffRect{0, 90, 10, 100}));
  EXPECT_EQ(l.rowBytes, 2);
}

TEST(TIFFCodecs, PackBits) {
  struct Case {
    Bytes src;
    int64_t size, row;
    const char* text;
  };
  const Case cases[] = {
      {{0xFE, 7, 0x01, 1, 2}, 5, 5, ""},                                        // repeat 3, literal 2
      {{0xFE, 7, 0x01, 1, 2, 0x80, 0x80}, 5, 5, ""},                            // trailing no-ops
      {{0xFE, 7, 0x01, 1, 2, 0x00, 9}, 5, 5, "invalid document: TIFF PackBits run length"},
      {{0xFC, 7, 0x00, 1}, 6, 3, "invalid document: TIFF PackBits run length"},  // a run across rows
      {{0xFE, 7}, 6, 3, "invalid document: short TIFF PackBits strip"},
      {{0xFE}, 3, 3, "invalid document: TIFF PackBits repeated byte"},
      {{0x02, 1}, 3, 3, "invalid document: TIFF PackBits literal bytes"},
      {{0x00, 1}, 3, 2, "invalid document: TIFF PackBits row size"},
  };
  for (const auto& c : cases) {
    Bytes dst(static_cast<size_t>(c.size));
    const platform::Error e = decodeTIFFPackBits(dst, c.src, c.row);
    EXPECT_EQ(e ? e.Text() : "", c.text);
  }
  Bytes dst(5);
  ASSERT_FALSE(decodeTIFFPackBits(dst, Bytes{0xFE, 7, 0x01, 1, 2}, 5));
  EXPECT_EQ(dst, (Bytes{7, 7, 7, 1, 2}));
}

// A TIFF LZW encoder (most significant bit first, early width change) that
// may keep coding with a full table instead of clearing it.
Bytes lzwEncode(const Bytes& in, bool clearWhenFull, bool endCode = true) {
  std::map<std::pair<int, uint8_t>, int> table;
  Bytes out;
  uint64_t acc = 0;
  int nbits = 0, width = 9, next = 258;
  auto emit = [&](int code) {
    acc = (acc << width) | uint64_t(code);
    nbits += width;
    while (nbits >= 8) out.push_back(uint8_t(acc >> (nbits - 8))), nbits -= 8;
  };
  emit(256);
  int cur = -1;
  for (uint8_t b : in) {
    if (cur < 0) {
      cur = b;
      continue;
    }
    auto it = table.find({cur, b});
    if (it != table.end()) {
      cur = it->second;
      continue;
    }
    emit(cur);
    if (next < 4096) {
      table[{cur, b}] = next++;
      // The decoder adds each entry one code later, so it widens at 511
      // where the encoder does at 512.
      if (next == (1 << width) && width < 12) ++width;
    } else if (clearWhenFull) {
      emit(256);
      table.clear();
      next = 258, width = 9;
    }
    cur = b;
  }
  if (cur >= 0) emit(cur);
  if (endCode) emit(257);
  if (nbits > 0) out.push_back(uint8_t(acc << (8 - nbits)));
  return out;
}

TEST(TIFFCodecs, LZW) {
  Bytes data(60000);
  uint32_t x = 1;
  for (auto& b : data) x = x * 1103515245 + 12345, b = uint8_t((x >> 16) % 7 + (x >> 29));
  for (bool clear : {true, false}) {
    Bytes dst(data.size());
    const platform::Error e = decodeTIFFLZW(dst, lzwEncode(data, clear));
    ASSERT_FALSE(e) << e.Text();
    EXPECT_EQ(dst, data) << clear;
  }
  Bytes small = {1, 2, 3, 1, 2, 3, 1, 2, 3};
  Bytes dst(small.size());
  EXPECT_EQ(decodeTIFFLZW(dst, lzwEncode(small, true, false)).Text(), "invalid document: TIFF LZW end code");
  Bytes more(small.size() + 1);
  EXPECT_EQ(decodeTIFFLZW(more, lzwEncode(small, true)).Text(), "invalid document: short TIFF LZW strip");
  Bytes less(small.size() - 1);
  EXPECT_EQ(decodeTIFFLZW(less, lzwEncode(small, true)).Text(), "invalid document: excessive TIFF LZW output");
  EXPECT_EQ(decodeTIFFLZW(dst, Bytes{0x00, 0x40, 0x20}).Text(), "invalid document: TIFF LZW initial clear code");
  // Clear, then code 300 with no entries behind it.
  EXPECT_EQ(decodeTIFFLZW(dst, Bytes{0x80, 0x4B, 0x00, 0x00}).Text(), "invalid document: TIFF LZW dictionary code");
}

TEST(TIFFCodecs, Deflate) {
  const Bytes raw(500, 9);
  uLongf n = compressBound(500);
  Bytes z(n);
  compress(z.data(), &n, raw.data(), 500);
  z.resize(n);
  Bytes dst(500);
  ASSERT_FALSE(decodeTIFFDeflate(dst, z));
  EXPECT_EQ(dst, raw);
  Bytes extra = z;
  extra.push_back(0);
  EXPECT_EQ(decodeTIFFDeflate(dst, extra).Text(), "invalid document: trailing TIFF deflate data");
  Bytes fewer(499);
  EXPECT_EQ(decodeTIFFDeflate(fewer, z).Text(), "invalid document: excessive TIFF deflate output");
  Bytes more(501);
  EXPECT_EQ(decodeTIFFDeflate(more, z).Text(), "invalid document: TIFF deflate data: unexpected EOF");
  Bytes bad = z;
  bad[bad.size() - 1] ^= 1;  // Adler-32
  const std::string text = decodeTIFFDeflate(dst, bad).Text();
  EXPECT_TRUE(text == "invalid document: excessive TIFF deflate output" ||
              text == "invalid document: TIFF deflate data: zlib: invalid checksum")
      << text;
  EXPECT_EQ(decodeTIFFDeflate(dst, Bytes{0x78}).Text(), "invalid document: TIFF deflate stream: unexpected EOF");
}

TEST(TIFFWriters, SampleMeanings) {
  // 1-bit white-is-zero, 13 pixels: the second byte gives its first 5.
  tiffPixelFormat f;
  f.photo = 0, f.bits = 1, f.channels = 1;
  pimg::Gray g(pimg::Rect(0, 0, 13, 1));
  f.writeRowGray(g, 0, 0, 13, Bytes{0xF0, 0x58}.data());
  EXPECT_EQ(g.Pix, (Bytes{0, 0, 0, 0, 255, 255, 255, 255, 255, 0, 255, 0, 0}));
  // 4-bit black-is-zero and white-is-zero.
  f.photo = 1, f.bits = 4;
  pimg::Gray g4(pimg::Rect(0, 0, 2, 1));
  f.writeRowGray(g4, 0, 0, 2, Bytes{0xF1}.data());
  EXPECT_EQ(g4.Pix, (Bytes{255, 17}));
  f.photo = 0;
  f.writeRowGray(g4, 0, 0, 1, Bytes{0xF0}.data());
  EXPECT_EQ(g4.Pix[0], 0);
  // Signed bytes without a stated range.
  f.bits = 8, f.sampleFormat = 2, f.photo = 1;
  pimg::Gray s(pimg::Rect(0, 0, 3, 1));
  f.writeRowGray(s, 0, 0, 3, Bytes{0x80, 0x00, 0x7F}.data());
  EXPECT_EQ(s.Pix, (Bytes{0, 128, 255}));
  f.photo = 0;
  f.writeRowGray(s, 0, 0, 3, Bytes{0x80, 0x00, 0x7F}.data());
  EXPECT_EQ(s.Pix, (Bytes{255, 127, 0}));
  // Signed 16-bit with a stated range of -1000 to 1000.
  f.photo = 1, f.bits = 16, f.hasSMin = f.hasSMax = true, f.sMin.fill(-1000), f.sMax.fill(1000);
  pimg::Gray16 s16(pimg::Rect(0, 0, 3, 1));
  f.writeRowGray16(s16, 0, 0, 3, le16s({uint32_t(uint16_t(-1000)), 0, 2000}).data());
  EXPECT_EQ(s16.Pix, (Bytes{0, 0, 0x80, 0x00, 0xFF, 0xFF}));
  // Associated alpha 0 gives transparent black; 0x8000 un-premultiplies 0x4000.
  tiffPixelFormat a;
  a.photo = 2, a.bits = 16, a.channels = 4, a.alpha = 1;
  pimg::NRGBA64 rgba(pimg::Rect(0, 0, 2, 1));
  a.writeRowRange(rgba, 0, 0, 2, le16s({0x4000, 0x4000, 0x4000, 0x8000, 0x1234, 1, 2, 0}).data());
  EXPECT_EQ(Bytes(rgba.Pix.begin(), rgba.Pix.begin() + 8), (Bytes{0x80, 0x00, 0x80, 0x00, 0x80, 0x00, 0x80, 0x00}));
  EXPECT_EQ(Bytes(rgba.Pix.begin() + 8, rgba.Pix.end()), Bytes(8, 0));
  // YCbCr with Y at its white reference and neutral chroma is white.
  tiffPixelFormat y;
  y.bits = 8, y.ycbcr.lumaRed = 0.299, y.ycbcr.lumaGreen = 0.587, y.ycbcr.lumaBlue = 0.114;
  y.ycbcr.refBW = {0, 255, 128, 255, 128, 255};
  EXPECT_EQ(y.ycbcrToNRGBA64(65535, 255, 128, 128), (std::array<uint16_t, 4>{65535, 65535, 65535, 65535}));
  // Floats: 2.5 is kept, infinity fails.
  tiffPixelFormat fl;
  fl.photo = 1, fl.bits = 32, fl.channels = 1, fl.sampleFormat = 3;
  auto comps = newTIFFFloatComponents(0, 0, 1, 1, 1, false, 10);
  ASSERT_TRUE(comps.ok());
  const float v = 2.5f, inf = std::numeric_limits<float>::infinity();
  Bytes row(4);
  std::memcpy(row.data(), &v, 4);
  ASSERT_FALSE(fl.writeFloatRange(**comps, 0, 0, 1, row.data()));
  EXPECT_EQ((*comps)->floating[0], 2.5);
  std::memcpy(row.data(), &inf, 4);
  EXPECT_EQ(fl.writeFloatRange(**comps, 0, 0, 1, row.data()).Text(), "unsupported feature: TIFF non-finite color");
}

// Storage that no plan makes (no storage at all, or a kind the writers do
// not fill) is an internal error, never a block reported as written.
TEST(TIFFWriters, StorageNoPlanMakesIsAnInternalError) {
  tiffPixelFormat f;
  f.photo = 1, f.bits = 8, f.channels = 1;
  pimg::CMYK cmyk(pimg::Rect(0, 0, 2, 1));
  EXPECT_EQ(f.writeRowImage(cmyk, 0, 0, 2, Bytes{1, 2}.data()).Text(),
            "internal error: TIFF row writer for this image kind");

  auto samples = newImageComponents(0, 0, 2, 2, 1, false, 100);
  ASSERT_TRUE(samples.ok());
  rasterImage none;
  EXPECT_EQ(f.writeJPEGSamples(none, **samples, 0, 0, 2, 2).Text(),
            "internal error: TIFF JPEG samples without image storage");
  rasterImage wrongKind;
  wrongKind.pixels = std::make_shared<pimg::CMYK>(pimg::Rect(0, 0, 2, 2));
  EXPECT_EQ(f.writeJPEGSamples(wrongKind, **samples, 0, 0, 2, 2).Text(),
            "internal error: TIFF JPEG samples for this image kind");
  // The writable kinds succeed on the same samples.
  rasterImage grey;
  grey.pixels = std::make_shared<pimg::NRGBA>(pimg::Rect(0, 0, 2, 2));
  EXPECT_FALSE(f.writeJPEGSamples(grey, **samples, 0, 0, 2, 2));

  tiffLegacyJPEG lossless;
  lossless.channels = 1, lossless.bits = 8;
  EXPECT_EQ(lossless.losslessBlockDecode(none, Bytes{0, 0}, 0, 0, 2, 2, 1, {}).Text(),
            "internal error: lossless JPEG image storage");
}

TEST(TIFFWriters, PaletteStorageFollowsItsEntries) {
  const Bytes px = {0, 1, 2, 3};
  auto palette = [&](uint32_t entry2) {
    std::vector<uint32_t> cm(768, 0);
    for (int i = 0; i < 768; ++i) cm[i] = uint32_t(i % 256) * 257;
    cm[2] = entry2;
    Bytes v;
    for (uint32_t c : cm) v.push_back(uint8_t(c)), v.push_back(uint8_t(c >> 8));
    return E{320, 3, 768, v};
  };
  auto img = decode(tiff(with(grey(4, 1, 4), {S(262, {3}), palette(2 * 257)}), px));
  ASSERT_TRUE(img.ok()) << img.error().Text();
  EXPECT_EQ((*img)->pixels->Kind(), pimg::ImageKind::kNRGBA);
  img = decode(tiff(with(grey(4, 1, 4), {S(262, {3}), palette(0x1234)}), px));
  ASSERT_TRUE(img.ok());
  ASSERT_EQ((*img)->pixels->Kind(), pimg::ImageKind::kNRGBA64);
  EXPECT_EQ(imagePixel(*(*img)->pixels, 2, 0)[0], 0x1234);
}

// ---- fax rows coded by hand ----

// Width 8: row 1 all white ("10011"), row 2 four white and four black
// ("1011" "011"), each row starting on a byte under compression 2.
TEST(TIFFFax, ModifiedHuffmanRowsAreByteAligned) {
  Bytes dst(2);
  ASSERT_FALSE(faxStrip(dst, Bytes{0x98, 0xB6}, 8, 2, 1, 0));
  EXPECT_EQ(dst, (Bytes{0x00, 0x0F}));
  // The same data with every byte bit-reversed under fill order 2.
  ASSERT_FALSE(faxStrip(dst, Bytes{0x19, 0x6D}, 8, 2, 2, 0));
  EXPECT_EQ(dst, (Bytes{0x00, 0x0F}));
  EXPECT_EQ(faxStrip(dst, Bytes{0x98, 0xB6}, 8, 2, 1, 1).Text(), "invalid document: TIFF fax options");
  Bytes wide(131073);
  EXPECT_EQ(faxStrip(wide, Bytes{0}, 1048577, 2, 1, 0).Text(), "invalid document: TIFF fax strip layout");
}

TEST(TIFFFax, T4NeedsEndOfLineCodes) {
  // EOL (000000000001) then "10011" for a white row of 8, padded with zeros.
  const Bytes row = {0x00, 0x19, 0x80};
  Bytes dst(1);
  ASSERT_FALSE(faxStrip(dst, row, 8, 3, 1, 0));
  EXPECT_EQ(dst[0], 0);
  EXPECT_EQ(faxStrip(dst, Bytes{0x98}, 8, 3, 1, 0).Text(), "invalid document: TIFF fax EOL");
  // Extra fill zeros before the EOL are accepted; with options bit 2 the EOL
  // must end on a byte boundary.
  const Bytes filled = {0x00, 0x01, 0x98};  // 15 zeros, 1, then the row
  ASSERT_FALSE(faxStrip(dst, filled, 8, 3, 1, 4));
  EXPECT_EQ(faxStrip(dst, row, 8, 3, 1, 4).Text(), "invalid document: TIFF T.4 EOL byte alignment");
  // A two-dimensional first row is refused.
  EXPECT_EQ(faxStrip(dst, Bytes{0x00, 0x10, 0x00}, 8, 3, 1, 1).Text(), "invalid document: TIFF T.4 first strip row");
}

TEST(TIFFFax, T6EndOfBlock) {
  // Two rows of width 8: V0 ("1") for the all-white row twice, then EOFB.
  Bytes dst(2);
  ASSERT_FALSE(faxStrip(dst, Bytes{0xC0, 0x04, 0x00, 0x40}, 8, 4, 1, 0));
  EXPECT_EQ(dst, (Bytes{0, 0}));
  // EOFB one row early.
  EXPECT_EQ(faxStrip(dst, Bytes{0x80, 0x08, 0x00, 0x80}, 8, 4, 1, 0).Text(), "invalid document: TIFF fax premature EOFB");
}

}  // namespace
}  // namespace tolvey
