#include "cardel/png/png_rows.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace cardel {

namespace {

constexpr uint32_t kAdlerMod = 65521;
// Most bytes whose sums cannot overflow 32 bits between reductions.
constexpr size_t kAdlerBlock = 5552;

constexpr std::array<uint32_t, 256> makeRecip() {
  std::array<uint32_t, 256> t{};
  for (uint32_t a = 1; a < 255; a++) t[a] = (0xFFFF0000u + a - 1) / a;
  return t;
}

inline int absResidual(int v) {
  const int s = static_cast<int8_t>(static_cast<uint8_t>(v));
  return s < 0 ? -s : s;
}

// The residual kernels: out[i] for i in [from, to) of one filter, where
// left is row[i - bpp] (0 for i < bpp), up is prev[i] and upLeft prev[i -
// bpp]; a null prev reads as a row of zeros. The vector loops start at bpp so
// that every load stays inside the row.

void subRange(const uint8_t* r, uint8_t* out, size_t from, size_t to, size_t bpp) {
  size_t i = from;
  for (; i < to && i < bpp; i++) out[i] = r[i];
#if defined(__SSE2__)
  for (; i + 16 <= to; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + i));
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + i - bpp));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_sub_epi8(x, a));
  }
#endif
  for (; i < to; i++) out[i] = static_cast<uint8_t>(r[i] - r[i - bpp]);
}

void upRange(const uint8_t* r, const uint8_t* p, uint8_t* out, size_t from, size_t to) {
  if (p == nullptr) {
    std::memcpy(out + from, r + from, to - from);
    return;
  }
  size_t i = from;
#if defined(__SSE2__)
  for (; i + 16 <= to; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_sub_epi8(x, b));
  }
#endif
  for (; i < to; i++) out[i] = static_cast<uint8_t>(r[i] - p[i]);
}

void avgRange(const uint8_t* r, const uint8_t* p, uint8_t* out, size_t from, size_t to, size_t bpp) {
  size_t i = from;
  for (; i < to && i < bpp; i++) out[i] = static_cast<uint8_t>(r[i] - ((p != nullptr ? p[i] : 0) >> 1));
#if defined(__SSE2__)
  const __m128i one = _mm_set1_epi8(1);
  for (; i + 16 <= to; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + i));
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + i - bpp));
    const __m128i b = p != nullptr ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)) : _mm_setzero_si128();
    // The rounded-up average less the carry of the odd sums: (a + b) >> 1.
    const __m128i avg = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_sub_epi8(x, avg));
  }
#endif
  for (; i < to; i++) out[i] = static_cast<uint8_t>(r[i] - ((r[i - bpp] + (p != nullptr ? p[i] : 0)) >> 1));
}

void paethRange(const uint8_t* r, const uint8_t* p, uint8_t* out, size_t from, size_t to, size_t bpp) {
  if (p == nullptr) {  // Paeth of (left, 0, 0) is left
    subRange(r, out, from, to, bpp);
    return;
  }
  size_t i = from;
  for (; i < to && i < bpp; i++) out[i] = static_cast<uint8_t>(r[i] - p[i]);
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  auto abs16 = [&](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(zero, v)); };
  for (; i + 8 <= to; i += 8) {
    const __m128i x = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r + i)), zero);
    const __m128i a = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r + i - bpp)), zero);
    const __m128i b = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + i)), zero);
    const __m128i c = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + i - bpp)), zero);
    // p - a = b - c, p - b = a - c, p - c = a + b - 2c.
    const __m128i pa = abs16(_mm_sub_epi16(b, c));
    const __m128i pb = abs16(_mm_sub_epi16(a, c));
    const __m128i pc = abs16(_mm_sub_epi16(_mm_add_epi16(a, b), _mm_add_epi16(c, c)));
    const __m128i takeA = _mm_andnot_si128(_mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc)), _mm_set1_epi16(-1));
    const __m128i takeB = _mm_andnot_si128(_mm_cmpgt_epi16(pb, pc), _mm_set1_epi16(-1));
    const __m128i bc = _mm_or_si128(_mm_and_si128(takeB, b), _mm_andnot_si128(takeB, c));
    const __m128i pred = _mm_or_si128(_mm_and_si128(takeA, a), _mm_andnot_si128(takeA, bc));
    const __m128i res = _mm_and_si128(_mm_sub_epi16(x, pred), _mm_set1_epi16(0xff));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(res, zero));
  }
#endif
  for (; i < to; i++) out[i] = static_cast<uint8_t>(r[i] - paethPredictor(r[i - bpp], p[i], p[i - bpp]));
}

// Sum of the bytes of out[from, to) read as signed, in absolute value.
uint64_t costRange(const uint8_t* out, size_t from, size_t to) {
  uint64_t c = 0;
  size_t i = from;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  __m128i acc = zero;
  for (; i + 16 <= to; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + i));
    // |x| as a signed byte is the smaller of x and -x read unsigned.
    acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_min_epu8(x, _mm_sub_epi8(zero, x)), zero));
  }
  alignas(16) uint64_t lanes[2];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), acc);
  c = lanes[0] + lanes[1];
#endif
  for (; i < to; i++) c += static_cast<uint64_t>(absResidual(out[i]));
  return c;
}

void filterRange(uint8_t f, const uint8_t* r, const uint8_t* p, uint8_t* out, size_t from, size_t to, size_t bpp) {
  switch (f) {
    case kPNGFilterNone: std::memcpy(out + from, r + from, to - from); break;
    case kPNGFilterSub: subRange(r, out, from, to, bpp); break;
    case kPNGFilterUp: upRange(r, p, out, from, to); break;
    case kPNGFilterAverage: avgRange(r, p, out, from, to, bpp); break;
    default: paethRange(r, p, out, from, to, bpp); break;
  }
}

// Writes the residuals of one filter into out (n bytes) and returns their
// cost; stops early once the cost reaches stopAt, since such a candidate can
// no longer win.
uint64_t filterInto(uint8_t f, const uint8_t* row, const uint8_t* prev, uint8_t* out, size_t n, size_t bpp,
                    uint64_t stopAt) {
  uint64_t cost = 0;
  for (size_t start = 0; start < n; start += 1024) {
    const size_t end = std::min(n, start + 1024);
    filterRange(f, row, prev, out, start, end, bpp);
    cost += costRange(out, start, end);
    if (cost >= stopAt) return cost;
  }
  return cost;
}

}  // namespace

const std::array<uint32_t, 256> kPNGUnpremulRecip = makeRecip();

uint32_t pngUnpremulKey(uint8_t r, uint8_t g, uint8_t b, uint8_t a, bool premultiplied) {
  if (!premultiplied || a == 255) {
    return static_cast<uint32_t>(r) | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b) << 16 |
           static_cast<uint32_t>(a) << 24;
  }
  if (a == 0) return 0;
  return static_cast<uint32_t>(pngUnpremul(r, a)) | static_cast<uint32_t>(pngUnpremul(g, a)) << 8 |
         static_cast<uint32_t>(pngUnpremul(b, a)) << 16 | static_cast<uint32_t>(a) << 24;
}

void packPNGRowAlpha(uint8_t* dst, const uint8_t* src, int width, bool premultiplied) {
  const size_t n = static_cast<size_t>(width) * 4;
  if (!premultiplied) {
    std::memcpy(dst, src, n);
    return;
  }
  for (size_t i = 0; i < n; i += 4) {
    const uint8_t a = src[i + 3];
    if (a == 255) {
      std::memcpy(dst + i, src + i, 4);
    } else if (a == 0) {
      std::memset(dst + i, 0, 4);
    } else {
      dst[i] = pngUnpremul(src[i], a);
      dst[i + 1] = pngUnpremul(src[i + 1], a);
      dst[i + 2] = pngUnpremul(src[i + 2], a);
      dst[i + 3] = a;
    }
  }
}

void packPNGRow(uint8_t* dst, const uint8_t* src, int width, uint8_t colorType, bool premultiplied,
                const pngScanResult* scan) {
  const size_t w = static_cast<size_t>(width);
  switch (colorType) {
    case 0:
      for (size_t x = 0; x < w; x++) dst[x] = src[4 * x];
      return;
    case 2:
      for (size_t x = 0; x < w; x++) {
        dst[3 * x] = src[4 * x];
        dst[3 * x + 1] = src[4 * x + 1];
        dst[3 * x + 2] = src[4 * x + 2];
      }
      return;
    case 4:
      for (size_t x = 0; x < w; x++) {
        const uint8_t a = src[4 * x + 3];
        uint8_t g = src[4 * x];
        if (premultiplied && a != 255) g = a == 0 ? 0 : pngUnpremul(g, a);
        dst[2 * x] = g;
        dst[2 * x + 1] = a;
      }
      return;
    case 3: {
      const int depth = scan->bitDepth == 0 ? 8 : scan->bitDepth;
      uint32_t lastKey = 0;
      uint32_t lastIdx = 0;
      bool haveLast = false;
      uint32_t acc = 0;
      int nbits = 0;
      uint8_t* out = dst;
      for (size_t x = 0; x < w; x++) {
        const uint8_t* p = src + 4 * x;
        const uint32_t key = pngUnpremulKey(p[0], p[1], p[2], p[3], premultiplied);
        if (!haveLast || key != lastKey) {
          // The scan put every key of the image into the table; a bounded
          // probe still ends on a foreign key (index 0).
          uint32_t slot = pngPaletteSlot(key);
          uint32_t idx = 0;
          for (int probe = 0; probe < 512; probe++) {
            const uint16_t v = scan->hashVals[slot];
            if (v == 0) break;
            if (scan->hashKeys[slot] == key) {
              idx = v - 1u;
              break;
            }
            slot = (slot + 1) & 511u;
          }
          lastKey = key;
          lastIdx = idx;
          haveLast = true;
        }
        if (depth == 8) {
          *out++ = static_cast<uint8_t>(lastIdx);
        } else {
          acc = (acc << depth) | lastIdx;
          nbits += depth;
          if (nbits == 8) {
            *out++ = static_cast<uint8_t>(acc);
            acc = 0;
            nbits = 0;
          }
        }
      }
      if (nbits > 0) *out = static_cast<uint8_t>(acc << (8 - nbits));
      return;
    }
    default: packPNGRowAlpha(dst, src, width, premultiplied); return;
  }
}

void applyPNGFilter(uint8_t f, std::span<const uint8_t> row, const uint8_t* prev, uint8_t* dst, int bpp) {
  dst[0] = f;
  filterRange(f, row.data(), prev, dst + 1, 0, row.size(), static_cast<size_t>(bpp));
}

void filterPNGRowFast(std::span<const uint8_t> row, const uint8_t* prev, uint8_t* dst, int bppIn, uint8_t colorType,
                      bool paeth) {
  const size_t n = row.size();
  const uint8_t* r = row.data();
  if (prev != nullptr && std::memcmp(r, prev, n) == 0) {
    dst[0] = kPNGFilterUp;
    std::memset(dst + 1, 0, n);
    return;
  }
  if (colorType == 3) {
    uint8_t f = kPNGFilterNone;
    if (prev != nullptr) {
      uint64_t none = 0, up = 0;
      for (size_t i = 0; i < n; i += 8) {
        none += static_cast<uint64_t>(absResidual(r[i]));
        up += static_cast<uint64_t>(absResidual(r[i] - prev[i]));
      }
      if (none > up) f = kPNGFilterUp;
    }
    applyPNGFilter(f, row, prev, dst, bppIn);
    return;
  }
  if (prev == nullptr) {
    applyPNGFilter(kPNGFilterSub, row, prev, dst, bppIn);
    return;
  }
  const size_t bpp = static_cast<size_t>(bppIn);
  uint64_t sub = 0, up = 0, avg = 0, pae = 0;
  for (size_t i = 0; i < n; i += 7 * bpp) {
    for (size_t j = 0; j < bpp && i + j < n; j++) {
      const size_t k = i + j;
      const int x = r[k], u = prev[k];
      up += static_cast<uint64_t>(absResidual(x - u));
      if (i == 0) {
        sub += static_cast<uint64_t>(absResidual(x));
        avg += static_cast<uint64_t>(absResidual(x - (u >> 1)));
        if (paeth) pae += static_cast<uint64_t>(absResidual(x - u));
      } else {
        const int l = r[k - bpp];
        sub += static_cast<uint64_t>(absResidual(x - l));
        avg += static_cast<uint64_t>(absResidual(x - ((l + u) >> 1)));
        if (paeth) pae += static_cast<uint64_t>(absResidual(x - paethPredictor(l, u, prev[k - bpp])));
      }
    }
  }
  uint8_t f = kPNGFilterUp;
  uint64_t best = up;
  if (sub < best) {
    f = kPNGFilterSub;
    best = sub;
  }
  if (avg < best) {
    f = kPNGFilterAverage;
    best = avg;
  }
  if (paeth && pae < best) f = kPNGFilterPaeth;
  applyPNGFilter(f, row, prev, dst, bppIn);
}

const uint8_t* filterPNGRowBest(std::span<const uint8_t> row, const uint8_t* prev, int bppIn, uint8_t colorType,
                                const std::array<uint8_t*, 5>& cand) {
  const size_t n = row.size();
  const uint8_t* r = row.data();
  const size_t bpp = static_cast<size_t>(bppIn);
  if (prev != nullptr && std::memcmp(r, prev, n) == 0) {
    cand[kPNGFilterUp][0] = kPNGFilterUp;
    std::memset(cand[kPNGFilterUp] + 1, 0, n);
    return cand[kPNGFilterUp];
  }
  auto none = [&]() {
    cand[kPNGFilterNone][0] = kPNGFilterNone;
    std::memcpy(cand[kPNGFilterNone] + 1, r, n);
    return cand[kPNGFilterNone];
  };
  uint64_t bestCost = costRange(r, 0, n);
  if (bestCost == 0) return none();
  uint8_t best = kPNGFilterNone;
  // A later filter wins only when strictly cheaper than every earlier one.
  auto consider = [&](uint8_t f, const uint8_t* p) {
    cand[f][0] = f;
    const uint64_t c = filterInto(f, r, p, cand[f] + 1, n, bpp, bestCost);
    if (c < bestCost) {
      bestCost = c;
      best = f;
    }
  };
  if (colorType == 3) {
    if (prev != nullptr) consider(kPNGFilterUp, prev);
  } else {
    consider(kPNGFilterSub, prev);
    if (prev != nullptr) {
      consider(kPNGFilterUp, prev);
      consider(kPNGFilterAverage, prev);
      consider(kPNGFilterPaeth, prev);
    } else {
      consider(kPNGFilterAverage, nullptr);
    }
  }
  if (best == kPNGFilterNone) return none();
  return cand[best];
}

uint32_t filterPackOpaqueRGBAdler(const uint8_t* src, const uint8_t* prevSrc, int width, uint8_t* dst,
                                  uint32_t adler) {
  const size_t w = static_cast<size_t>(width);
  const size_t n = 3 * w;
  if (prevSrc != nullptr && std::memcmp(src, prevSrc, 4 * w) == 0) {
    dst[0] = kPNGFilterUp;
    std::memset(dst + 1, 0, n);
    return pngAdler32UpRow(adler, static_cast<int64_t>(n));
  }
  // The decision samples one pixel in seven, on red, green and blue.
  uint64_t sub = 0, up = 0, avg = 0;
  for (size_t p = 0; p < w; p += 7) {
    for (size_t c = 0; c < 3; c++) {
      const int x = src[4 * p + c];
      const int u = prevSrc != nullptr ? prevSrc[4 * p + c] : 0;
      const int l = p > 0 ? src[4 * (p - 1) + c] : 0;
      sub += static_cast<uint64_t>(absResidual(x - l));
      avg += static_cast<uint64_t>(absResidual(x - ((l + u) >> 1)));
      if (prevSrc != nullptr) up += static_cast<uint64_t>(absResidual(x - u));
    }
  }
  uint8_t f;
  if (prevSrc != nullptr) {
    f = kPNGFilterUp;
    uint64_t best = up;
    if (sub < best) {
      f = kPNGFilterSub;
      best = sub;
    }
    if (avg < best) f = kPNGFilterAverage;
  } else {
    f = avg < sub ? kPNGFilterAverage : kPNGFilterSub;
  }

  dst[0] = f;
  uint8_t* out = dst + 1;
  switch (f) {
    case kPNGFilterSub: {
      uint8_t lr = 0, lg = 0, lb = 0;
      for (size_t i = 0; i < w; i++) {
        const uint8_t r = src[4 * i], g = src[4 * i + 1], b = src[4 * i + 2];
        out[3 * i] = static_cast<uint8_t>(r - lr);
        out[3 * i + 1] = static_cast<uint8_t>(g - lg);
        out[3 * i + 2] = static_cast<uint8_t>(b - lb);
        lr = r;
        lg = g;
        lb = b;
      }
      break;
    }
    case kPNGFilterUp:
      for (size_t i = 0; i < w; i++) {
        out[3 * i] = static_cast<uint8_t>(src[4 * i] - prevSrc[4 * i]);
        out[3 * i + 1] = static_cast<uint8_t>(src[4 * i + 1] - prevSrc[4 * i + 1]);
        out[3 * i + 2] = static_cast<uint8_t>(src[4 * i + 2] - prevSrc[4 * i + 2]);
      }
      break;
    default: {
      int lr = 0, lg = 0, lb = 0;
      for (size_t i = 0; i < w; i++) {
        const uint8_t r = src[4 * i], g = src[4 * i + 1], b = src[4 * i + 2];
        const int ur = prevSrc != nullptr ? prevSrc[4 * i] : 0;
        const int ug = prevSrc != nullptr ? prevSrc[4 * i + 1] : 0;
        const int ub = prevSrc != nullptr ? prevSrc[4 * i + 2] : 0;
        out[3 * i] = static_cast<uint8_t>(r - ((lr + ur) >> 1));
        out[3 * i + 1] = static_cast<uint8_t>(g - ((lg + ug) >> 1));
        out[3 * i + 2] = static_cast<uint8_t>(b - ((lb + ub) >> 1));
        lr = r;
        lg = g;
        lb = b;
      }
      break;
    }
  }
  return pngAdler32Update(adler, std::span<const uint8_t>(dst, n + 1));
}

uint32_t pngAdler32Update(uint32_t adler, std::span<const uint8_t> p) {
  uint32_t s1 = adler & 0xffff;
  uint32_t s2 = adler >> 16;
  const uint8_t* b = p.data();
  size_t len = p.size();
  while (len > 0) {
    size_t n = std::min(len, kAdlerBlock);
    len -= n;
#if defined(__SSE2__)
    // Sixteen bytes at a time: s1 grows by their sum, s2 by 16 times the
    // running s1 plus their sum weighted 16, 15, ..., 1.
    if (n >= 16) {
      const size_t groups = n / 16;
      const __m128i zero = _mm_setzero_si128();
      const __m128i wHi = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
      const __m128i wLo = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
      __m128i vs1 = zero;  // byte sums, 64-bit lanes
      __m128i vps = zero;  // sum over groups of the byte sums before them
      __m128i vw = zero;   // weighted sums, 32-bit lanes
      for (size_t g = 0; g < groups; g++) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
        vps = _mm_add_epi64(vps, vs1);
        vs1 = _mm_add_epi64(vs1, _mm_sad_epu8(v, zero));
        vw = _mm_add_epi32(vw, _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), wHi));
        vw = _mm_add_epi32(vw, _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), wLo));
        b += 16;
      }
      alignas(16) uint64_t a1[2], aps[2];
      alignas(16) uint32_t aw[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(a1), vs1);
      _mm_store_si128(reinterpret_cast<__m128i*>(aps), vps);
      _mm_store_si128(reinterpret_cast<__m128i*>(aw), vw);
      const uint64_t sum = a1[0] + a1[1];
      const uint64_t ps = aps[0] + aps[1];
      const uint64_t ws = uint64_t{aw[0]} + aw[1] + aw[2] + aw[3];
      const uint64_t t2 = uint64_t{s2} + 16 * groups * uint64_t{s1} + 16 * ps + ws;
      s1 = static_cast<uint32_t>((s1 + sum) % kAdlerMod);
      s2 = static_cast<uint32_t>(t2 % kAdlerMod);
      n -= groups * 16;
    }
#endif
    while (n-- > 0) {
      s1 += *b++;
      s2 += s1;
    }
    s1 %= kAdlerMod;
    s2 %= kAdlerMod;
  }
  return s2 << 16 | s1;
}

uint32_t pngAdler32UpRow(uint32_t adler, int64_t n) {
  const uint64_t s1 = ((adler & 0xffff) + 2) % kAdlerMod;
  const uint64_t s2 = ((adler >> 16) + s1 * (static_cast<uint64_t>(n + 1) % kAdlerMod)) % kAdlerMod;
  return static_cast<uint32_t>(s2 << 16 | s1);
}

uint32_t pngAdler32Combine(uint32_t adlerA, uint32_t adlerB, int64_t lengthB) {
  const uint64_t m = kAdlerMod;
  const uint64_t r = static_cast<uint64_t>(lengthB) % m;
  const uint64_t s1a = adlerA & 0xffff, s2a = adlerA >> 16;
  const uint64_t s1b = adlerB & 0xffff, s2b = adlerB >> 16;
  const uint64_t s1 = (s1a + s1b + m - 1) % m;
  const uint64_t s2 = (s2a + s2b + r * s1a + m - r) % m;
  return static_cast<uint32_t>(s2 << 16 | s1);
}

}  // namespace cardel
