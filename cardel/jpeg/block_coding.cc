#include "cardel/jpeg/block_coding.h"

#include <cstring>

#include "cardel/jpeg/jpeg_common.h"
#include "cardel/jpeg/simd.h"

namespace cardel {

namespace {

jpegColorTables makeColorTables() {
  jpegColorTables t;
  for (int i = 0; i < 256; i++) {
    t.YR[i] = 19595 * i;
    t.YG[i] = 38470 * i;
    t.YB[i] = 7471 * i - 8355840;
    t.CbR[i] = -11058 * i;
    t.CbG[i] = -21710 * i;
    t.CbB[i] = 32768 * i;
    t.CrG[i] = -27439 * i;
    t.CrB[i] = -5329 * i;
  }
  return t;
}

}  // namespace

const jpegColorTables jpegRGBToYCbCr = makeColorTables();

void jpegFDCTLLM(int32_t blk[64]) {
  // Rows: results keep two extra bits of precision.
  for (int r = 0; r < 8; r++) {
    int32_t* d = blk + 8 * r;
    const int32_t t0 = d[0] + d[7], t7 = d[0] - d[7], t1 = d[1] + d[6], t6 = d[1] - d[6];
    const int32_t t2 = d[2] + d[5], t5 = d[2] - d[5], t3 = d[3] + d[4], t4 = d[3] - d[4];
    const int32_t t10 = t0 + t3, t13 = t0 - t3, t11 = t1 + t2, t12 = t1 - t2;
    d[0] = (t10 + t11) * 4;
    d[4] = (t10 - t11) * 4;
    const int32_t ze = (t12 + t13) * 4433;
    d[2] = (ze + t13 * 6270 + 1024) >> 11;
    d[6] = (ze - t12 * 15137 + 1024) >> 11;
    int32_t z1 = t4 + t7, z2 = t5 + t6, z3 = t4 + t6, z4 = t5 + t7;
    const int32_t z5 = (z3 + z4) * 9633;
    z1 *= -7373;
    z2 *= -20995;
    z3 = z5 - 16069 * z3;
    z4 = z5 - 3196 * z4;
    d[7] = (2446 * t4 + z1 + z3 + 1024) >> 11;
    d[5] = (16819 * t5 + z2 + z4 + 1024) >> 11;
    d[3] = (25172 * t6 + z2 + z3 + 1024) >> 11;
    d[1] = (12299 * t7 + z1 + z4 + 1024) >> 11;
  }
  for (int c = 0; c < 8; c++) {
    int32_t* d = blk + c;
    const int32_t t0 = d[0] + d[56], t7 = d[0] - d[56], t1 = d[8] + d[48], t6 = d[8] - d[48];
    const int32_t t2 = d[16] + d[40], t5 = d[16] - d[40], t3 = d[24] + d[32], t4 = d[24] - d[32];
    const int32_t t10 = t0 + t3, t13 = t0 - t3, t11 = t1 + t2, t12 = t1 - t2;
    d[0] = (t10 + t11 + 2) >> 2;
    d[32] = (t10 - t11 + 2) >> 2;
    const int32_t ze = (t12 + t13) * 4433;
    d[16] = (ze + t13 * 6270 + 16384) >> 15;
    d[48] = (ze - t12 * 15137 + 16384) >> 15;
    int32_t z1 = t4 + t7, z2 = t5 + t6, z3 = t4 + t6, z4 = t5 + t7;
    const int32_t z5 = (z3 + z4) * 9633;
    z1 *= -7373;
    z2 *= -20995;
    z3 = z5 - 16069 * z3;
    z4 = z5 - 3196 * z4;
    d[56] = (2446 * t4 + z1 + z3 + 16384) >> 15;
    d[40] = (16819 * t5 + z2 + z4 + 16384) >> 15;
    d[24] = (25172 * t6 + z2 + z3 + 16384) >> 15;
    d[8] = (12299 * t7 + z1 + z4 + 16384) >> 15;
  }
}

namespace {

// Quantised AC coefficients in zigzag order with a mask of the non-zero
// positions (bit k for position k).
inline uint64_t quantizeAC(const int32_t blk[64], const jpegQuantTable& q, int16_t zz[64]) {
  uint64_t nz = 0;
  for (int k = 1; k < 64; k++) {
    const int32_t x = blk[jpegZigzag[k]];
    const uint32_t m = static_cast<uint32_t>(x < 0 ? -x : x);
    int32_t v = 0;
    if (m >= static_cast<uint32_t>(q.half[k])) {
      v = static_cast<int32_t>(((m + static_cast<uint64_t>(q.half[k])) * q.recip[k]) >> 32);
      if (v > 1023) v = 1023;
      nz |= uint64_t{1} << k;
    }
    zz[k] = static_cast<int16_t>(x < 0 ? -v : v);
  }
  return nz;
}

inline uint64_t nonZeroAC(const int16_t zz[64]) {
  uint64_t nz = 0;
  for (int k = 1; k < 64; k++) nz |= static_cast<uint64_t>(zz[k] != 0) << k;
  return nz;
}

// The code of value v's size category followed by its extra bits.
template <class W>
inline void putValue(W& bw, uint32_t e, int32_t v, uint32_t s) {
  const uint32_t extra = static_cast<uint32_t>(v + (v >> 31)) & ((1u << s) - 1);  // v - 1 when negative
  bw.putBits((e & 0xFFFF) << s | extra, (e >> 16) + s);
}

template <class W>
inline void putDC(W& bw, int32_t diff, const jpegHuffLUT& dc) {
  if (diff == 0) {
    const uint32_t e = dc.e[0];
    bw.putBits(e & 0xFFFF, e >> 16);
    return;
  }
  const uint32_t s = jpegSizeCategory(diff);
  putValue(bw, dc.e[s], diff, s);
}

// The AC coefficients at the set positions of nz, value(p) giving the one
// at zigzag position p.
template <class Value>
inline void putAC(jpegBitWriter::blockSink& bw, uint64_t nz, const jpegHuffLUT& ac, Value value) {
  int last = 0;
  while (nz != 0) {
    const int p = __builtin_ctzll(nz);
    nz &= nz - 1;
    int run = p - last - 1;
    if (run >= 16) [[unlikely]] {
      const uint32_t zrl = ac.e[0xF0];
      for (; run >= 16; run -= 16) bw.putBits(zrl & 0xFFFF, zrl >> 16);
    }
    const int32_t v = value(p);
    const uint32_t s = jpegSizeCategory(v);
    putValue(bw, ac.e[static_cast<uint32_t>(run) << 4 | s], v, s);
    last = p;
  }
  if (last != 63) {
    const uint32_t eob = ac.e[0];
    bw.putBits(eob & 0xFFFF, eob >> 16);
  }
}

}  // namespace

void quantizeJPEGBlock(const int32_t blk[64], const jpegQuantTable& q, int16_t out[64]) {
  out[0] = static_cast<int16_t>(quantizeJPEGDC(blk[0], q));
  quantizeAC(blk, q, out);
}

uint64_t jpegTransformQuantize(int32_t blk[64], const jpegQuantTable& q, int16_t zz[64]) {
  if (!jpegUseAVX2()) {
    jpegFDCTLLM(blk);
    zz[0] = static_cast<int16_t>(quantizeJPEGDC(blk[0], q));
    return quantizeAC(blk, q, zz);
  }
  const uint64_t nz = jpegFDCTQuantizeAVX2(blk, q, zz);
  zz[0] = static_cast<int16_t>(quantizeJPEGDC(blk[0], q));
  return nz;
}

int32_t writeJPEGBlockDirect(jpegBitWriter& bw, int32_t blk[64], const jpegQuantTable& q, const jpegHuffLUT& dc,
                             const jpegHuffLUT& ac, int32_t pred) {
  if (jpegUseAVX2()) {
    alignas(32) int32_t nat[64];
    const uint64_t nz = jpegFDCTQuantizeNatAVX2(blk, q, nat);
    const int32_t d = quantizeJPEGDC(blk[0], q);
    jpegBitWriter::blockSink s(bw);
    putDC(s, d - pred, dc);
    putAC(s, nz, ac, [&](int p) { return nat[jpegZigzag[p]]; });
    return d;
  }
  int16_t zz[64];
  const uint64_t nz = jpegTransformQuantize(blk, q, zz);
  jpegBitWriter::blockSink s(bw);
  putDC(s, zz[0] - pred, dc);
  putAC(s, nz, ac, [&](int p) { return int32_t{zz[p]}; });
  return zz[0];
}

int32_t writeJPEGConstBlock(jpegBitWriter& bw, int32_t dc, const jpegHuffLUT& dcT, const jpegHuffLUT& acT,
                            int32_t pred) {
  jpegBitWriter::blockSink s(bw);
  putDC(s, dc - pred, dcT);
  const uint32_t eob = acT.e[0];
  s.putBits(eob & 0xFFFF, eob >> 16);
  return dc;
}

int32_t writeJPEGBlockQuantized(jpegBitWriter& bw, const int16_t zz[64], const jpegHuffLUT& dc,
                                const jpegHuffLUT& ac, int32_t pred) {
  jpegBitWriter::blockSink s(bw);
  putDC(s, zz[0] - pred, dc);
  putAC(s, nonZeroAC(zz), ac, [&](int p) { return int32_t{zz[p]}; });
  return zz[0];
}

int32_t countJPEGBlockFreq(const int16_t zz[64], uint32_t dcCounts[16], uint32_t acCounts[256], int32_t pred) {
  dcCounts[jpegSizeCategory(zz[0] - pred)]++;
  uint64_t nz = nonZeroAC(zz);
  int last = 0;
  while (nz != 0) {
    const int p = __builtin_ctzll(nz);
    nz &= nz - 1;
    int run = p - last - 1;
    for (; run >= 16; run -= 16) acCounts[0xF0]++;
    acCounts[static_cast<uint32_t>(run) << 4 | jpegSizeCategory(zz[p])]++;
    last = p;
  }
  if (last != 63) acCounts[0]++;
  return zz[0];
}

std::pair<uint8_t, bool> detectUniformGray8x8(const uint8_t* pix, int64_t stride, int width, int height, int bx,
                                              int by) {
  const uint8_t* p = pix + by * stride + bx;
  const uint8_t v = p[0];
  if (bx + 8 <= width && by + 8 <= height) {
    const uint64_t want = 0x0101010101010101ull * v;
    for (int r = 0; r < 8; r++) {
      uint64_t row;
      std::memcpy(&row, p + r * stride, 8);
      if (row != want) return {0, false};
    }
    return {v, true};
  }
  const int rows = std::min(8, height - by), cols = std::min(8, width - bx);
  for (int r = 0; r < rows; r++)
    for (int c = 0; c < cols; c++)
      if (p[r * stride + c] != v) return {0, false};
  return {v, true};
}

namespace {

inline uint32_t load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Every pixel of the rows x cols area (a wholly inside area when words is
// set: compared as 64-bit words of two pixels) equals px.
inline bool areaIs(const uint8_t* p, int64_t stride, int rows, int cols, uint32_t px) {
  for (int r = 0; r < rows; r++) {
    const uint8_t* row = p + r * stride;
    for (int c = 0; c < cols; c++)
      if (load32(row + 4 * c) != px) return false;
  }
  return true;
}

inline bool areaIsWords(const uint8_t* p, int64_t stride, int rows, int words, uint32_t px) {
  const uint64_t want = static_cast<uint64_t>(px) << 32 | px;
  for (int r = 0; r < rows; r++) {
    const uint8_t* row = p + r * stride;
    for (int w = 0; w < words; w++) {
      uint64_t v;
      std::memcpy(&v, row + 8 * w, 8);
      if (v != want) return false;
    }
  }
  return true;
}

}  // namespace

std::pair<uint32_t, bool> detectUniformRGBAGray8x8(const uint8_t* pix, int64_t stride, int width, int height, int bx,
                                                   int by) {
  const uint8_t* p = pix + by * stride + int64_t{4} * bx;
  const uint32_t px = load32(p);
  const bool ok = (bx + 8 <= width && by + 8 <= height)
                      ? areaIsWords(p, stride, 8, 4, px)
                      : areaIs(p, stride, std::min(8, height - by), std::min(8, width - bx), px);
  return {ok ? px : 0, ok};
}

std::pair<uint32_t, bool> detectUniformRGBA16x16(const uint8_t* pix, int64_t stride, int width, int height, int mx,
                                                 int my, bool inside) {
  const uint8_t* p = pix + my * stride + int64_t{4} * mx;
  const uint32_t px = load32(p);
  const bool ok = inside ? areaIsWords(p, stride, 16, 8, px)
                         : areaIs(p, stride, std::min(16, height - my), std::min(16, width - mx), px);
  return {ok ? px : 0, ok};
}

std::array<uint32_t, 3> jpegBlendPacked(uint32_t px, bool premultiplied, const jpegBgSpec& bg) {
  const uint32_t r = px & 255, g = (px >> 8) & 255, b = (px >> 16) & 255, a = px >> 24;
  return premultiplied ? blendPremulRGBWithBg(r, g, b, a, bg) : blendNRGBAPixelWithBg(r, g, b, a, bg);
}

namespace {

inline int32_t clampJPEGChroma(int32_t v) { return v < -128 ? -128 : (v > 127 ? 127 : v); }

}  // namespace

jpegDCs uniformPixelDCs(uint32_t px, bool premultiplied, const jpegBgSpec& bg, const jpegQuantTable& lumQ,
                        const jpegQuantTable& chromQ) {
  const auto [R, G, B] = jpegBlendPacked(px, premultiplied, bg);
  const jpegColorTables& t = jpegRGBToYCbCr;
  const int32_t y = (t.YR[R] + t.YG[G] + t.YB[B]) >> 16;
  const int32_t cb = clampJPEGChroma(((t.CbR[R] + t.CbG[G] + t.CbB[B]) * 4 + 131072) >> 18);
  const int32_t cr = clampJPEGChroma(((t.CbB[R] + t.CrG[G] + t.CrB[B]) * 4 + 131072) >> 18);
  return {quantizeJPEGDC(y * 64, lumQ), quantizeJPEGDC(cb * 64, chromQ), quantizeJPEGDC(cr * 64, chromQ)};
}

jpegDCs writeUniformColorMCUDirect(jpegBitWriter& bw, uint32_t px, bool premultiplied, const jpegBgSpec& bg,
                                   const jpegQuantTable& lumQ, const jpegColorCoding& c) {
  const jpegDCs d = uniformPixelDCs(px, premultiplied, bg, lumQ, *c.chromQ);
  writeJPEGConstBlock(bw, d.y, *c.dcLum, *c.acLum, c.pred.y);
  const uint32_t dc0 = c.dcLum->e[0], eob = c.acLum->e[0];
  const uint32_t bits = (dc0 & 0xFFFF) << (eob >> 16) | (eob & 0xFFFF);
  const uint32_t len = (dc0 >> 16) + (eob >> 16);
  for (int i = 0; i < 3; i++) bw.putBits(bits, len);
  writeJPEGConstBlock(bw, d.cb, *c.dcChrom, *c.acChrom, c.pred.cb);
  writeJPEGConstBlock(bw, d.cr, *c.dcChrom, *c.acChrom, c.pred.cr);
  return d;
}

jpegDCs quantizeUniformColorMCU(uint32_t px, bool premultiplied, const jpegBgSpec& bg, const jpegQuantTable& lumQ,
                                const jpegQuantTable& chromQ, int16_t dst[384], jpegStripeFreq& freq, jpegDCs pred) {
  const jpegDCs d = uniformPixelDCs(px, premultiplied, bg, lumQ, chromQ);
  std::memset(dst, 0, 384 * sizeof(int16_t));
  for (int i = 0; i < 4; i++) dst[64 * i] = static_cast<int16_t>(d.y);
  dst[256] = static_cast<int16_t>(d.cb);
  dst[320] = static_cast<int16_t>(d.cr);
  freq.dcLum[jpegSizeCategory(d.y - pred.y)]++;
  freq.dcLum[0] += 3;
  freq.acLum[0] += 4;
  freq.dcChrom[jpegSizeCategory(d.cb - pred.cb)]++;
  freq.dcChrom[jpegSizeCategory(d.cr - pred.cr)]++;
  freq.acChrom[0] += 2;
  return d;
}

int32_t quantizeUniformGrayBlock(uint32_t g, const jpegQuantTable& lumQ, int16_t dst[64], uint32_t dcCounts[16],
                                 uint32_t& eobCount, int32_t pred) {
  const int32_t dc = jpegFlatGrayDC(g, lumQ);
  std::memset(dst, 0, 64 * sizeof(int16_t));
  dst[0] = static_cast<int16_t>(dc);
  dcCounts[jpegSizeCategory(dc - pred)]++;
  eobCount++;
  return dc;
}

}  // namespace cardel
