#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <random>
#include <vector>

#include "cardel/jpeg/decode_entropy.h"
#include "cardel/jpeg/jpeg_common.h"

namespace cardel {
namespace {

// Writes bits most significant first, stuffing a zero byte after FF, padding
// the last byte with 1 bits.
struct bitBuilder {
  std::vector<uint8_t> out;
  uint32_t acc = 0;
  int n = 0;
  void put(uint32_t v, int bits) {
    for (int i = bits - 1; i >= 0; i--) {
      acc = acc << 1 | ((v >> i) & 1);
      if (++n == 8) emit();
    }
  }
  void emit() {
    out.push_back(static_cast<uint8_t>(acc));
    if (acc == 0xFF) out.push_back(0);
    acc = 0;
    n = 0;
  }
  std::vector<uint8_t> finish() {
    while (n != 0) put(1, 1);
    return out;
  }
};

// DC table: categories 0..11 as 4-bit codes 0..11. AC table: EOB, (0,1),
// (1,1), ZRL, (14,1) as 8-bit codes 0..4.
struct tables {
  jpegDecHuff dc, ac;
  int32_t q[64];
  tables() {
    uint8_t dcCounts[16] = {0, 0, 0, 12};
    const uint8_t dcVals[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    uint8_t acCounts[16] = {0, 0, 0, 0, 0, 0, 0, 5};
    const uint8_t acVals[5] = {0x00, 0x01, 0x11, 0xF0, 0xE1};
    EXPECT_TRUE(buildJPEGDecHuff(dc, dcCounts, dcVals));
    EXPECT_TRUE(buildJPEGDecHuff(ac, acCounts, acVals));
    for (int k = 0; k < 64; k++) q[k] = k == 0 ? 16 : 2;
  }
};

constexpr uint32_t kEOB = 0, kAC01 = 1, kAC11 = 2, kZRL = 3, kACE1 = 4;

void putDC(bitBuilder& b, int diff) {
  if (diff == 0) {
    b.put(0, 4);
    return;
  }
  const int m = std::abs(diff);
  int s = 0;
  while ((1 << s) <= m) s++;
  b.put(static_cast<uint32_t>(s), 4);
  b.put(static_cast<uint32_t>(diff > 0 ? diff : diff - 1) & ((1u << s) - 1), s);
}

TEST(JPEGEntropyTest, HuffmanTables) {
  jpegDecHuff h;
  uint8_t three[16] = {3};
  const uint8_t vals[3] = {1, 2, 3};
  EXPECT_FALSE(buildJPEGDecHuff(h, three, vals));  // three codes of one bit

  // One 1-bit code and one 16-bit code.
  uint8_t counts[16] = {1};
  counts[15] = 1;
  const uint8_t sym[2] = {0xA0, 0xB1};
  ASSERT_TRUE(buildJPEGDecHuff(h, counts, sym));
  for (int i = 0; i < 1024; i++) ASSERT_EQ(h.lut[i], i < 512 ? (1 << 8 | 0xA0) : 0) << i;
  bitBuilder b;
  b.put(0, 1);
  b.put(0x8000, 16);
  b.put(0, 1);
  auto data = b.finish();
  jpegBitReader br(data.data(), 0, static_cast<int64_t>(data.size()));
  EXPECT_EQ(br.decodeHuff(h), 0xA0);
  EXPECT_EQ(br.decodeHuff(h), 0xB1);
  EXPECT_EQ(br.decodeHuff(h), 0xA0);
  EXPECT_FALSE(br.bad);
  EXPECT_EQ(br.decodeHuff(h), 0);  // the 1-bit padding matches no code
  EXPECT_TRUE(br.bad);
}

TEST(JPEGEntropyTest, UnstuffingAndMarkers) {
  const uint8_t data[] = {0xFF, 0x00, 0x12, 0xFF, 0xFF, 0xD0, 0x34};
  jpegBitReader br(data, 0, sizeof data);
  br.refill();
  EXPECT_EQ(br.nbits, 16u);
  EXPECT_EQ(br.acc >> 48, 0xFF12u);
  EXPECT_EQ(br.marker, 0xD0);
  EXPECT_TRUE(br.syncRestart(0xD0));
  br.refill();
  EXPECT_EQ(br.nbits, 8u);
  EXPECT_EQ(br.acc >> 56, 0x34u);

  const uint8_t fill[] = {0x12, 0xFF, 0xFF};
  jpegBitReader tail(fill, 0, sizeof fill);
  tail.refill();
  EXPECT_EQ(tail.marker, 0xD9);  // the range ended in fill bytes
  EXPECT_EQ(tail.nbits, 8u);
}

TEST(JPEGEntropyTest, RestartSync) {
  // 4 bits of a block, padding, RST0: in sync. Whole unused bytes read
  // before the marker was seen: out of sync. Another marker number: out of
  // sync.
  struct Case {
    std::vector<uint8_t> data;
    uint8_t want;
    bool ok;
  } cases[] = {
      {{0x0F, 0xFF, 0xD0}, 0xD0, true},
      {{0x0F, 0x00, 0x00, 0x00, 0xFF, 0xD0}, 0xD0, false},
      {{0x0F, 0xFF, 0xD3}, 0xD0, false},
  };
  for (const auto& c : cases) {
    jpegBitReader br(c.data.data(), 0, static_cast<int64_t>(c.data.size()));
    br.refill();
    br.acc <<= 4;  // the block consumed 4 bits
    br.nbits -= 4;
    EXPECT_EQ(br.syncRestart(c.want), c.ok) << c.data.size();
  }
}

TEST(JPEGEntropyTest, BlockDecoding) {
  tables t;
  jpegDecMCUWork w;
  struct Case {
    const char* name;
    int pred;
    int dcDiff;
    std::vector<std::pair<uint32_t, int>> ac;  // (value, bit count) after the DC
    bool dcOnly;
    int flat;
    int zz;     // zigzag position of the one AC coefficient
    int coeff;  // its dequantised value
    uint32_t rowMask;
  } cases[] = {
      {"dc0", 0, 0, {{kEOB, 8}}, true, 128, 0, 0, 0},
      {"dcNeg", 3, -13, {{kEOB, 8}}, true, ((-10 * 16 + 4) >> 3) + 128, 0, 0, 0},
      {"dcHuge", 0, 2047, {{kEOB, 8}}, true, 255, 0, 0, 0},
      {"zigzag1", 0, 5, {{kAC01, 8}, {1, 1}, {kEOB, 8}}, false, 0, 1, 2, 1},
      {"zigzag2", 0, 0, {{kAC11, 8}, {0, 1}, {kEOB, 8}}, false, 0, 2, -2, 3},
      {"twoZRL", 0, 0, {{kZRL, 8}, {kZRL, 8}, {kAC01, 8}, {1, 1}, {kEOB, 8}}, false, 0, 33, 2, 1 | 1 << 5},
      {"lastNoEOB", 0, 0, {{kZRL, 8}, {kZRL, 8}, {kZRL, 8}, {kACE1, 8}, {1, 1}}, false, 0, 63, 2, 1 | 1 << 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bitBuilder b;
    putDC(b, c.dcDiff);
    for (auto [v, n] : c.ac) b.put(v, n);
    auto data = b.finish();
    jpegBitReader br(data.data(), 0, static_cast<int64_t>(data.size()));
    const jpegBlockResult r = decodeJPEGBlock(br, t.dc, t.ac, t.q, c.pred, w);
    ASSERT_FALSE(br.bad);
    EXPECT_EQ(r.pred, c.pred + c.dcDiff);
    EXPECT_EQ(r.dcOnly, c.dcOnly);
    if (c.dcOnly) {
      EXPECT_EQ(r.flat, c.flat);
      continue;
    }
    EXPECT_EQ(r.rowMask, c.rowMask);
    EXPECT_EQ(w.coeff[0], (c.pred + c.dcDiff) * 16);
    for (int k = 1; k < 64; k++) EXPECT_EQ(w.coeff[jpegZigzag[k]], k == c.zz ? c.coeff : 0) << k;
    // Nothing of the block is left unread but the padding.
    EXPECT_LT(br.nbits, 8u);
  }
}

TEST(JPEGEntropyTest, BadBlocks) {
  tables t;
  jpegDecMCUWork w;
  // A run past coefficient 63: 3 ZRLs reach 48, then (1,1) sixteen times
  // walks past the end.
  bitBuilder run;
  putDC(run, 0);
  for (int i = 0; i < 3; i++) run.put(kZRL, 8);
  for (int i = 0; i < 9; i++) {
    run.put(kAC11, 8);
    run.put(1, 1);
  }
  auto data = run.finish();
  jpegBitReader br(data.data(), 0, static_cast<int64_t>(data.size()));
  decodeJPEGBlock(br, t.dc, t.ac, t.q, 0, w);
  EXPECT_TRUE(br.bad);

  // Data ending inside a block.
  const uint8_t cut[] = {0x0F};
  jpegBitReader br2(cut, 0, 1);
  decodeJPEGBlock(br2, t.dc, t.ac, t.q, 0, w);
  EXPECT_TRUE(br2.bad);
}

// Hostile data can drive the DC predictor past 32 bits: it wraps without
// undefined behaviour and the dequantised value stays bounded.
TEST(JPEGEntropyTest, PredictorWraps) {
  tables t;
  jpegDecMCUWork w;
  bitBuilder b;
  putDC(b, 2047);
  b.put(kAC01, 8);
  b.put(1, 1);
  b.put(kEOB, 8);
  auto data = b.finish();
  jpegBitReader br(data.data(), 0, static_cast<int64_t>(data.size()));
  const jpegBlockResult r = decodeJPEGBlock(br, t.dc, t.ac, t.q, INT32_MAX - 10, w);
  ASSERT_FALSE(br.bad);
  EXPECT_EQ(r.pred, static_cast<int32_t>(static_cast<uint32_t>(INT32_MAX) + 2037u));
  uint8_t out[64];
  jpegIDCTLLM(w.coeff, w.ws, r.rowMask, out);
  for (uint8_t v : out) EXPECT_EQ(v, 0);
}

// The integer transform against the inverse DCT in double precision, and
// its shortcuts against the full computation.
TEST(JPEGEntropyTest, InverseDCT) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> val(-300, 300), pos(0, 63), count(1, 12);
  for (int iter = 0; iter < 400; iter++) {
    int32_t c[64] = {};
    uint32_t mask = 0;
    const int n = iter < 100 ? 1 : count(rng);
    for (int i = 0; i < n; i++) {
      const int p = iter < 100 ? (iter % 8) : pos(rng);  // first-row-only blocks, then anything
      c[p] = val(rng) * 4;
      mask |= 1u << (p / 8);
    }
    if (iter % 3 == 0) c[0] = val(rng) * 8;
    mask |= 1;
    int64_t ws[64];
    uint8_t fast[64], full[64];
    jpegIDCTLLM(c, ws, mask, fast);
    jpegIDCTLLM(c, ws, 0xFF, full);
    for (int i = 0; i < 64; i++) ASSERT_EQ(fast[i], full[i]) << iter;
    for (int y = 0; y < 8; y++) {
      for (int x = 0; x < 8; x++) {
        double s = 0;
        for (int v = 0; v < 8; v++) {
          for (int u = 0; u < 8; u++) {
            const double cu = u == 0 ? std::sqrt(0.5) : 1, cv = v == 0 ? std::sqrt(0.5) : 1;
            s += cu * cv * c[8 * v + u] * std::cos((2 * x + 1) * u * M_PI / 16) * std::cos((2 * y + 1) * v * M_PI / 16);
          }
        }
        const double want = std::clamp(std::round(s / 4 + 128), 0.0, 255.0);
        ASSERT_LE(std::abs(fast[8 * y + x] - want), 1) << iter << " " << x << "," << y;
      }
    }
  }
  // A DC-only block gives its flat value everywhere.
  int32_t dc[64] = {-45 * 16};
  int64_t ws[64];
  uint8_t out[64];
  jpegIDCTLLM(dc, ws, 1, out);
  for (uint8_t v : out) EXPECT_EQ(v, ((-45 * 16 + 4) >> 3) + 128);
}

}  // namespace
}  // namespace cardel
