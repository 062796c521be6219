#include "cardel/jpeg/simd.h"

#include <atomic>
#include <cstring>

#include "cardel/jpeg/jpeg_common.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define CARDEL_AVX2 __attribute__((target("avx2")))
#endif

namespace cardel {

namespace {

bool detectAVX2() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

std::atomic<bool> useAVX2{detectAVX2()};

}  // namespace

bool jpegUseAVX2() { return useAVX2.load(std::memory_order_relaxed); }

void jpegSetAVX2ForTesting(bool on) { useAVX2.store(on && detectAVX2()); }

#if defined(__x86_64__)

namespace {

CARDEL_AVX2 inline void transpose8x8(__m256i r[8]) {
  const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpackhi_epi32(r[0], r[1]);
  const __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
  const __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]), t5 = _mm256_unpackhi_epi32(r[4], r[5]);
  const __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]), t7 = _mm256_unpackhi_epi32(r[6], r[7]);
  const __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
  const __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
  const __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
  const __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
  r[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
  r[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
  r[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
  r[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
  r[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
  r[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
  r[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
  r[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

CARDEL_AVX2 inline __m256i mulc(__m256i a, int32_t c) { return _mm256_mullo_epi32(a, _mm256_set1_epi32(c)); }

template <int Shift>
CARDEL_AVX2 inline __m256i descale(__m256i x) {
  return _mm256_srai_epi32(_mm256_add_epi32(x, _mm256_set1_epi32(1 << (Shift - 1))), Shift);
}

// One pass of the forward transform over eight lines at once: d[i] holds
// element i of every line. Row: two extra bits kept, descale by 11;
// column: descale by 15.
template <bool Row>
CARDEL_AVX2 inline void fdctPass(__m256i d[8]) {
  const __m256i t0 = _mm256_add_epi32(d[0], d[7]), t7 = _mm256_sub_epi32(d[0], d[7]);
  const __m256i t1 = _mm256_add_epi32(d[1], d[6]), t6 = _mm256_sub_epi32(d[1], d[6]);
  const __m256i t2 = _mm256_add_epi32(d[2], d[5]), t5 = _mm256_sub_epi32(d[2], d[5]);
  const __m256i t3 = _mm256_add_epi32(d[3], d[4]), t4 = _mm256_sub_epi32(d[3], d[4]);
  const __m256i t10 = _mm256_add_epi32(t0, t3), t13 = _mm256_sub_epi32(t0, t3);
  const __m256i t11 = _mm256_add_epi32(t1, t2), t12 = _mm256_sub_epi32(t1, t2);
  constexpr int kShift = Row ? 11 : 15;
  if (Row) {
    d[0] = _mm256_slli_epi32(_mm256_add_epi32(t10, t11), 2);
    d[4] = _mm256_slli_epi32(_mm256_sub_epi32(t10, t11), 2);
  } else {
    const __m256i two = _mm256_set1_epi32(2);
    d[0] = _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(t10, t11), two), 2);
    d[4] = _mm256_srai_epi32(_mm256_add_epi32(_mm256_sub_epi32(t10, t11), two), 2);
  }
  const __m256i ze = mulc(_mm256_add_epi32(t12, t13), 4433);
  d[2] = descale<kShift>(_mm256_add_epi32(ze, mulc(t13, 6270)));
  d[6] = descale<kShift>(_mm256_sub_epi32(ze, mulc(t12, 15137)));
  __m256i z1 = _mm256_add_epi32(t4, t7), z2 = _mm256_add_epi32(t5, t6);
  __m256i z3 = _mm256_add_epi32(t4, t6), z4 = _mm256_add_epi32(t5, t7);
  const __m256i z5 = mulc(_mm256_add_epi32(z3, z4), 9633);
  z1 = mulc(z1, -7373);
  z2 = mulc(z2, -20995);
  z3 = _mm256_sub_epi32(z5, mulc(z3, 16069));
  z4 = _mm256_sub_epi32(z5, mulc(z4, 3196));
  d[7] = descale<kShift>(_mm256_add_epi32(_mm256_add_epi32(mulc(t4, 2446), z1), z3));
  d[5] = descale<kShift>(_mm256_add_epi32(_mm256_add_epi32(mulc(t5, 16819), z2), z4));
  d[3] = descale<kShift>(_mm256_add_epi32(_mm256_add_epi32(mulc(t6, 25172), z2), z3));
  d[1] = descale<kShift>(_mm256_add_epi32(_mm256_add_epi32(mulc(t7, 12299), z1), z4));
}

}  // namespace

namespace {

// Bit j of a natural-order byte b (natural position 8b + j) as its bit in
// zigzag order.
struct zigzagMaskTables {
  uint64_t t[8][256];
  zigzagMaskTables() {
    int inv[64];
    for (int k = 0; k < 64; k++) inv[jpegZigzag[k]] = k;
    for (int b = 0; b < 8; b++) {
      for (int x = 0; x < 256; x++) {
        uint64_t m = 0;
        for (int j = 0; j < 8; j++)
          if (x & (1 << j)) m |= uint64_t{1} << inv[8 * b + j];
        t[b][x] = m;
      }
    }
  }
};
const zigzagMaskTables kZigzagMasks;

// The transform and quantiser in natural order; returns the mask of
// non-zero positions in natural order.
CARDEL_AVX2 inline uint64_t fdctQuantizeNat(int32_t blk[64], const jpegQuantTable& q, int32_t out[64]) {
  __m256i r[8];
  for (int i = 0; i < 8; i++) r[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(blk + 8 * i));
  transpose8x8(r);  // r[c]: column c, lanes = rows
  fdctPass<true>(r);
  transpose8x8(r);  // r[row]: lanes = columns
  fdctPass<false>(r);
  blk[0] = _mm256_cvtsi256_si32(r[0]);
  const __m256i limit = _mm256_set1_epi32(1023);
  uint64_t nat = 0;
  for (int i = 0; i < 8; i++) {
    const __m256i x = r[i];
    const __m256i m = _mm256_abs_epi32(x);
    const __m256i half = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q.halfNat + 8 * i));
    const __m256i recip = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q.recipNat + 8 * i));
    const __m256i keep = _mm256_cmpgt_epi32(m, _mm256_sub_epi32(half, _mm256_set1_epi32(1)));
    const __m256i num = _mm256_add_epi32(m, half);
    const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(num, recip), 32);
    const __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(num, 32), _mm256_srli_epi64(recip, 32));
    __m256i v = _mm256_blend_epi32(even, odd, 0xAA);
    v = _mm256_and_si256(_mm256_min_epi32(v, limit), keep);
    _mm256_store_si256(reinterpret_cast<__m256i*>(out + 8 * i), _mm256_sign_epi32(v, x));
    nat |= static_cast<uint64_t>(_mm256_movemask_ps(_mm256_castsi256_ps(keep))) << (8 * i);
  }
  return nat;
}

inline uint64_t zigzagMask(uint64_t nat) {
  uint64_t m = 0;
  for (int b = 0; b < 8; b++) m |= kZigzagMasks.t[b][(nat >> (8 * b)) & 0xFF];
  return m & ~uint64_t{1};
}

}  // namespace

CARDEL_AVX2 uint64_t jpegFDCTQuantizeNatAVX2(int32_t blk[64], const jpegQuantTable& q, int32_t nat[64]) {
  return zigzagMask(fdctQuantizeNat(blk, q, nat));
}

CARDEL_AVX2 uint64_t jpegFDCTQuantizeAVX2(int32_t blk[64], const jpegQuantTable& q, int16_t zz[64]) {
  alignas(32) int32_t out[64];
  const uint64_t nz = zigzagMask(fdctQuantizeNat(blk, q, out));
  zz[0] = 0;
  for (int k = 1; k < 64; k++) zz[k] = static_cast<int16_t>(out[jpegZigzag[k]]);
  return nz;
}
namespace {

CARDEL_AVX2 inline __m256i lumaOf(__m256i px) {
  const __m256i ff = _mm256_set1_epi32(0xFF);
  const __m256i r = _mm256_and_si256(px, ff);
  const __m256i g = _mm256_and_si256(_mm256_srli_epi32(px, 8), ff);
  const __m256i b = _mm256_and_si256(_mm256_srli_epi32(px, 16), ff);
  __m256i y = _mm256_add_epi32(mulc(r, 19595), mulc(g, 38470));
  y = _mm256_add_epi32(y, _mm256_sub_epi32(mulc(b, 7471), _mm256_set1_epi32(8355840)));
  return _mm256_srai_epi32(y, 16);
}

// The channel at bit offset `shift` of two rows of 16 pixels, summed over
// each 2x2 group: eight sums in group order.
CARDEL_AVX2 inline __m256i groupSums(__m256i a0, __m256i a1, __m256i b0, __m256i b1, int shift) {
  const __m256i ff = _mm256_set1_epi32(0xFF);
  const __m256i left = _mm256_add_epi32(_mm256_and_si256(_mm256_srli_epi32(a0, shift), ff),
                                        _mm256_and_si256(_mm256_srli_epi32(b0, shift), ff));
  const __m256i right = _mm256_add_epi32(_mm256_and_si256(_mm256_srli_epi32(a1, shift), ff),
                                         _mm256_and_si256(_mm256_srli_epi32(b1, shift), ff));
  return _mm256_permute4x64_epi64(_mm256_hadd_epi32(left, right), 0xD8);
}

CARDEL_AVX2 inline __m256i chromaOf(__m256i sr, __m256i sg, __m256i sb, int32_t cr, int32_t cg, int32_t cbv) {
  __m256i s = _mm256_add_epi32(_mm256_add_epi32(mulc(sr, cr), mulc(sg, cg)), mulc(sb, cbv));
  s = _mm256_srai_epi32(_mm256_add_epi32(s, _mm256_set1_epi32(131072)), 18);
  return _mm256_max_epi32(_mm256_min_epi32(s, _mm256_set1_epi32(127)), _mm256_set1_epi32(-128));
}

}  // namespace

CARDEL_AVX2 void extractOpaqueRGBAMCU420AVX2(const uint8_t* pix, int64_t stride, int x, int y, jpegMCUSamples& s) {
  for (int rp = 0; rp < 8; rp++) {
    const uint8_t* ra = pix + (y + 2 * rp) * stride + int64_t{4} * x;
    const uint8_t* rb = ra + stride;
    const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ra));
    const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ra + 32));
    const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rb));
    const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rb + 32));
    const int row = 2 * rp;
    int32_t* yl = s.y[2 * (row >= 8)];
    int32_t* yr = s.y[2 * (row >= 8) + 1];
    const int off = 8 * (row & 7);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(yl + off), lumaOf(a0));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(yr + off), lumaOf(a1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(yl + off + 8), lumaOf(b0));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(yr + off + 8), lumaOf(b1));
    const __m256i sr = groupSums(a0, a1, b0, b1, 0);
    const __m256i sg = groupSums(a0, a1, b0, b1, 8);
    const __m256i sb = groupSums(a0, a1, b0, b1, 16);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(s.cb + 8 * rp), chromaOf(sr, sg, sb, -11058, -21710, 32768));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(s.cr + 8 * rp), chromaOf(sr, sg, sb, 32768, -27439, -5329));
  }
}

CARDEL_AVX2 bool jpegMCUOpaqueAVX2(const uint8_t* pix, int64_t stride, int x, int y) {
  __m256i all = _mm256_set1_epi32(-1);
  for (int r = 0; r < 16; r++) {
    const uint8_t* p = pix + (y + r) * stride + int64_t{4} * x;
    all = _mm256_and_si256(all, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
    all = _mm256_and_si256(all, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)));
  }
  const __m256i alpha = _mm256_set1_epi32(static_cast<int32_t>(0xFF000000u));
  return _mm256_testc_si256(all, alpha) != 0;
}

namespace {

CARDEL_AVX2 inline __m256i loadBytes8(const uint8_t* p) {
  return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

CARDEL_AVX2 inline __m256i channel(__m256i yy, __m256i term) {
  const __m256i s = _mm256_srai_epi32(_mm256_add_epi32(yy, term), 16);
  return _mm256_max_epi32(_mm256_min_epi32(s, _mm256_set1_epi32(255)), _mm256_setzero_si256());
}

CARDEL_AVX2 inline void storePixels(uint8_t* p, __m256i y, __m256i rT, __m256i gT, __m256i bT) {
  const __m256i yy = mulc(y, 65793);
  __m256i px = _mm256_or_si256(channel(yy, rT), _mm256_slli_epi32(channel(yy, gT), 8));
  px = _mm256_or_si256(px, _mm256_slli_epi32(channel(yy, bT), 16));
  px = _mm256_or_si256(px, _mm256_set1_epi32(static_cast<int32_t>(0xFF000000u)));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), px);
}

}  // namespace

CARDEL_AVX2 void writeMCUToRGBA8AVX2(uint8_t* dst, int64_t stride, int x, int y, int h, int v,
                                     const jpegDecMCUWork& w) {
  const __m256i dupLo = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
  const __m256i dupHi = _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7);
  for (int cy = 0; cy < 8; cy++) {
    const __m256i cb = loadBytes8(w.cbBlk + 8 * cy), cr = loadBytes8(w.crBlk + 8 * cy);
    const __m256i rT = _mm256_sub_epi32(mulc(cr, 91881), _mm256_set1_epi32(11760768));
    const __m256i gT = _mm256_sub_epi32(_mm256_set1_epi32(2886912 + 5990656),
                                        _mm256_add_epi32(mulc(cb, 22554), mulc(cr, 46802)));
    const __m256i bT = _mm256_sub_epi32(mulc(cb, 116130), _mm256_set1_epi32(14864640));
    for (int dy = 0; dy < v; dy++) {
      const int py = cy * v + dy;
      uint8_t* row = dst + (y + py) * stride + int64_t{4} * x;
      const int yb = h * (py >> 3), yo = 8 * (py & 7);
      if (h == 1) {
        storePixels(row, loadBytes8(w.yBlk[yb] + yo), rT, gT, bT);
      } else {
        storePixels(row, loadBytes8(w.yBlk[yb] + yo), _mm256_permutevar8x32_epi32(rT, dupLo),
                    _mm256_permutevar8x32_epi32(gT, dupLo), _mm256_permutevar8x32_epi32(bT, dupLo));
        storePixels(row + 32, loadBytes8(w.yBlk[yb + 1] + yo), _mm256_permutevar8x32_epi32(rT, dupHi),
                    _mm256_permutevar8x32_epi32(gT, dupHi), _mm256_permutevar8x32_epi32(bT, dupHi));
      }
    }
  }
}

namespace {

// Four 64-bit lanes of the inverse transform: d holds element i of four
// lines. Products of 32-bit inputs by the 2^15-scaled constants are exact
// in 64 bits.
CARDEL_AVX2 inline __m256i mul64(__m256i a, int32_t c) { return _mm256_mul_epi32(a, _mm256_set1_epi64x(c)); }

CARDEL_AVX2 inline void idctPass64(const __m256i d[8], __m256i o[8]) {
  const __m256i z1e = mul64(_mm256_add_epi64(d[2], d[6]), 17734);
  const __m256i t2 = _mm256_sub_epi64(z1e, mul64(d[6], 60547));
  const __m256i t3 = _mm256_add_epi64(z1e, mul64(d[2], 25080));
  const __m256i t0 = _mm256_slli_epi64(_mm256_add_epi64(d[0], d[4]), 15);
  const __m256i t1 = _mm256_slli_epi64(_mm256_sub_epi64(d[0], d[4]), 15);
  const __m256i t10 = _mm256_add_epi64(t0, t3), t13 = _mm256_sub_epi64(t0, t3);
  const __m256i t11 = _mm256_add_epi64(t1, t2), t12 = _mm256_sub_epi64(t1, t2);
  const __m256i z1 = mul64(_mm256_add_epi64(d[7], d[1]), -29490);
  const __m256i z2 = mul64(_mm256_add_epi64(d[5], d[3]), -83982);
  const __m256i z3s = _mm256_add_epi64(d[7], d[3]), z4s = _mm256_add_epi64(d[5], d[1]);
  const __m256i z5 = mul64(_mm256_add_epi64(z3s, z4s), 38531);
  const __m256i z3 = _mm256_add_epi64(mul64(z3s, -64277), z5);
  const __m256i z4 = _mm256_add_epi64(mul64(z4s, -12785), z5);
  const __m256i a = _mm256_add_epi64(mul64(d[7], 9786), _mm256_add_epi64(z1, z3));
  const __m256i b = _mm256_add_epi64(mul64(d[5], 67277), _mm256_add_epi64(z2, z4));
  const __m256i c = _mm256_add_epi64(mul64(d[3], 100687), _mm256_add_epi64(z2, z3));
  const __m256i e = _mm256_add_epi64(mul64(d[1], 49195), _mm256_add_epi64(z1, z4));
  o[0] = _mm256_add_epi64(t10, e);
  o[7] = _mm256_sub_epi64(t10, e);
  o[1] = _mm256_add_epi64(t11, c);
  o[6] = _mm256_sub_epi64(t11, c);
  o[2] = _mm256_add_epi64(t12, b);
  o[5] = _mm256_sub_epi64(t12, b);
  o[3] = _mm256_add_epi64(t13, a);
  o[4] = _mm256_sub_epi64(t13, a);
}

// The low 32 bits of the 64-bit lanes of lo (lanes 0..3) and hi (4..7).
CARDEL_AVX2 inline __m256i narrow(__m256i lo, __m256i hi) {
  const __m256i idx = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
  const __m256i l = _mm256_permutevar8x32_epi32(lo, idx), h = _mm256_permutevar8x32_epi32(hi, idx);
  return _mm256_permute2x128_si256(l, h, 0x20);
}

// Non-zero in the lanes outside -2^29 .. 2^29 - 1: there the column pass
// could not form its sums of four in 32 bits.
CARDEL_AVX2 inline __m256i outsideRange(__m256i v) {
  const __m256i biased = _mm256_add_epi64(v, _mm256_set1_epi64x(int64_t{1} << 29));
  return _mm256_srli_epi64(biased, 30);
}

}  // namespace

CARDEL_AVX2 bool jpegIDCTAVX2(const int32_t coeff[64], uint8_t out[64]) {
  __m256i r[8];
  for (int i = 0; i < 8; i++) r[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coeff + 8 * i));
  transpose8x8(r);  // r[c]: column c, lanes = rows
  __m256i dl[8], dh[8], ol[8], oh[8];
  for (int i = 0; i < 8; i++) {
    dl[i] = _mm256_cvtepi32_epi64(_mm256_castsi256_si128(r[i]));
    dh[i] = _mm256_cvtepi32_epi64(_mm256_extracti128_si256(r[i], 1));
  }
  idctPass64(dl, ol);  // rows 0..3
  idctPass64(dh, oh);  // rows 4..7
  __m256i bad = _mm256_setzero_si256();
  for (int k = 0; k < 8; k++) {
    bad = _mm256_or_si256(bad, _mm256_or_si256(outsideRange(ol[k]), outsideRange(oh[k])));
    r[k] = narrow(ol[k], oh[k]);  // column k of the row results, lanes = rows
  }
  if (!_mm256_testz_si256(bad, bad)) return false;
  transpose8x8(r);  // r[row]: lanes = columns
  for (int i = 0; i < 8; i++) {
    dl[i] = _mm256_cvtepi32_epi64(_mm256_castsi256_si128(r[i]));
    dh[i] = _mm256_cvtepi32_epi64(_mm256_extracti128_si256(r[i], 1));
  }
  idctPass64(dl, ol);  // columns 0..3
  idctPass64(dh, oh);  // columns 4..7
  // (x + 2^32) >> 33 with an arithmetic shift, through a positive bias.
  const __m256i bias = _mm256_set1_epi64x((int64_t{1} << 62) + (int64_t{1} << 32));
  const __m256i unbias = _mm256_set1_epi32((1 << 29) - 128);
  for (int k = 0; k < 8; k++) {
    const __m256i l = _mm256_srli_epi64(_mm256_add_epi64(ol[k], bias), 33);
    const __m256i h = _mm256_srli_epi64(_mm256_add_epi64(oh[k], bias), 33);
    const __m256i v = _mm256_sub_epi32(narrow(l, h), unbias);
    const __m256i w16 = _mm256_packs_epi32(v, v);  // lanes 0-3, 0-3, 4-7, 4-7
    const __m256i b8 = _mm256_packus_epi16(w16, w16);
    const uint32_t lo = static_cast<uint32_t>(_mm256_cvtsi256_si32(b8));
    const uint32_t hi = static_cast<uint32_t>(_mm256_extract_epi32(b8, 4));
    std::memcpy(out + 8 * k, &lo, 4);
    std::memcpy(out + 8 * k + 4, &hi, 4);
  }
  return true;
}

#else

bool jpegIDCTAVX2(const int32_t*, uint8_t*) { return false; }
uint64_t jpegFDCTQuantizeAVX2(int32_t*, const jpegQuantTable&, int16_t*) { return 0; }
uint64_t jpegFDCTQuantizeNatAVX2(int32_t*, const jpegQuantTable&, int32_t*) { return 0; }
void extractOpaqueRGBAMCU420AVX2(const uint8_t*, int64_t, int, int, jpegMCUSamples&) {}
bool jpegMCUOpaqueAVX2(const uint8_t*, int64_t, int, int) { return false; }
void writeMCUToRGBA8AVX2(uint8_t*, int64_t, int, int, int, int, const jpegDecMCUWork&) {}

#endif

}  // namespace cardel
