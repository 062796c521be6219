#include "cardel/jpeg/decode_entropy.h"

#include <algorithm>

#include "cardel/jpeg/jpeg_common.h"
#include "cardel/jpeg/simd.h"

namespace cardel {

bool buildJPEGDecHuff(jpegDecHuff& h, const uint8_t counts[16], std::span<const uint8_t> values) {
  h.valid = false;
  std::memset(h.lut, 0, sizeof h.lut);
  std::memset(h.vals, 0, sizeof h.vals);
  const size_t nv = std::min<size_t>(values.size(), 256);
  std::memcpy(h.vals, values.data(), nv);
  int32_t code = 0;
  int32_t k = 0;
  for (int L = 1; L <= 16; L++) {
    const int32_t n = counts[L - 1];
    if (n == 0) {
      h.maxCode[L - 1] = -1;
      h.valOffset[L - 1] = 0;
    } else {
      if (code + n > (int32_t{1} << L) || k + n > static_cast<int32_t>(nv)) return false;
      h.valOffset[L - 1] = k - code;
      h.maxCode[L - 1] = code + n - 1;
      if (L <= 10) {
        const int shift = 10 - L;
        for (int32_t i = 0; i < n; i++) {
          const uint16_t e = static_cast<uint16_t>(L << 8 | h.vals[k]);
          const int32_t first = code << shift;
          for (int32_t j = 0; j < (1 << shift); j++) h.lut[first + j] = e;
          code++;
          k++;
        }
      } else {
        code += n;
        k += n;
      }
    }
    code *= 2;
  }
  // Codes and their extra bits resolved in one lookup.
  for (int i = 0; i < 1024; i++) {
    h.fast[i] = 0;
    const uint16_t e = h.lut[i];
    if (e == 0) continue;
    const int L = e >> 8, sym = e & 0xFF, size = sym & 15;
    if (L + size > 10) continue;
    int32_t v = 0;
    if (size > 0) {
      v = (i >> (10 - L - size)) & ((1 << size) - 1);
      if (v < (1 << (size - 1))) v -= (1 << size) - 1;
    }
    h.fast[i] = static_cast<int32_t>(static_cast<uint32_t>(v) << 16) | sym << 4 | (L + size);
  }
  h.valid = true;
  return true;
}

void jpegBitReader::refillSlow() {
  while (nbits <= 56 && marker == 0) {
    if (pos >= end) return;
    const uint8_t b = data[pos++];
    if (b == 0xFF) {
      while (pos < end && data[pos] == 0xFF) pos++;
      if (pos >= end) {
        marker = 0xD9;
        return;
      }
      const uint8_t m = data[pos++];
      if (m != 0) {
        marker = m;
        return;
      }
    }
    acc |= static_cast<uint64_t>(b) << (56 - nbits);
    nbits += 8;
  }
}

int jpegBitReader::decodeHuff(const jpegDecHuff& h) {
  if (nbits < 16) refill();
  if (nbits == 0) {
    bad = true;
    return 0;
  }
  const uint16_t e = h.lut[acc >> 54];
  if (e != 0) {
    const unsigned L = e >> 8;
    if (L > nbits) {
      bad = true;
      return 0;
    }
    acc <<= L;
    nbits -= L;
    return e & 0xFF;
  }
  if (nbits < 16) refill();
  for (unsigned L = 11; L <= 16; L++) {
    if (nbits < L) break;
    const int32_t code = static_cast<int32_t>(acc >> (64 - L));
    if (code <= h.maxCode[L - 1]) {
      acc <<= L;
      nbits -= L;
      return h.vals[(code + h.valOffset[L - 1]) & 0xFF];
    }
  }
  bad = true;
  return 0;
}

bool jpegBitReader::syncRestart(uint8_t expected) {
  if (marker == 0) {
    if (nbits >= 8) return false;  // a whole unused byte before the marker
    for (;;) {
      if (pos >= end) return false;
      if (data[pos++] == 0xFF) break;
    }
    while (pos < end && data[pos] == 0xFF) pos++;
    if (pos >= end) return false;
    marker = data[pos++];
  }
  if (marker != expected) return false;
  acc = 0;
  nbits = 0;
  marker = 0;
  return true;
}

namespace {

// Real 8-bit data keeps dequantised coefficients far below this bound; it
// only stops hostile values from overflowing the 64-bit transform.
constexpr int64_t kCoeffLimit = int64_t{1} << 21;

inline int32_t clampCoeff(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, -kCoeffLimit, kCoeffLimit));
}

inline uint8_t clampSample(int64_t v) {
  if (v < 0) return 0;
  return v > 255 ? 255 : static_cast<uint8_t>(v);
}

inline int decodeSym(jpegBitReader& br, const jpegDecHuff& h) {
  const uint16_t e = h.lut[br.acc >> 54];
  if (e != 0) {
    const unsigned L = e >> 8;
    if (L <= br.nbits) {
      br.acc <<= L;
      br.nbits -= L;
      return e & 0xFF;
    }
  }
  return br.decodeHuff(h);
}

// The next s bits (1..15) as a signed value by the JPEG sign rule, or
// bad when the data ran out.
inline int32_t receiveExtend(jpegBitReader& br, unsigned s) {
  if (br.nbits < s) {
    br.refill();
    if (br.nbits < s) {
      br.bad = true;
      return 0;
    }
  }
  const uint32_t v = static_cast<uint32_t>(br.acc >> (64 - s));
  br.acc <<= s;
  br.nbits -= s;
  if (v < (1u << (s - 1))) return static_cast<int32_t>(v) - static_cast<int32_t>((1u << s) - 1);
  return static_cast<int32_t>(v);
}

}  // namespace

// The next symbol of the table and the value of its extra bits: one lookup
// for short codes with short values, else the symbol then the bits.
inline int decodeSymValue(jpegBitReader& br, const jpegDecHuff& h, int32_t& value) {
  const int32_t f = h.fast[br.acc >> 54];
  const unsigned n = static_cast<unsigned>(f) & 15;
  if (f != 0 && n <= br.nbits) {
    br.acc <<= n;
    br.nbits -= n;
    value = f >> 16;
    return (f >> 4) & 0xFF;
  }
  const int sym = decodeSym(br, h);
  value = 0;
  if (!br.bad && (sym & 15) != 0) value = receiveExtend(br, static_cast<unsigned>(sym & 15));
  return sym;
}

jpegBlockResult decodeJPEGBlock(jpegBitReader& br, const jpegDecHuff& dc, const jpegDecHuff& ac, const int32_t q[64],
                                int32_t pred, jpegDecMCUWork& work) {
  jpegBlockResult r;
  if (br.nbits < 32) br.refill();
  int32_t diff;
  const int s = decodeSymValue(br, dc, diff);
  if (br.bad) return r;
  if (s > 11) {
    br.bad = true;
    return r;
  }
  if (s > 0) {
    // Hostile data may push the predictor past 32 bits: it wraps.
    pred = static_cast<int32_t>(static_cast<uint32_t>(pred) + static_cast<uint32_t>(diff));
  }
  r.pred = pred;
  if (br.nbits < 32) br.refill();
  int32_t v;
  int rs = decodeSymValue(br, ac, v);
  if (br.bad) return r;
  const int32_t dcCoeff = clampCoeff(static_cast<int64_t>(pred) * q[0]);
  if (rs == 0) {
    r.dcOnly = true;
    r.flat = clampSample(((static_cast<int64_t>(dcCoeff) + 4) >> 3) + 128);
    return r;
  }
  int32_t* coeff = work.coeff;
  std::memset(coeff, 0, sizeof work.coeff);
  coeff[0] = dcCoeff;
  uint32_t mask = 1;
  int k = 1;
  for (;;) {
    const int run = rs >> 4, size = rs & 15;
    if (size != 0) {
      k += run;
      if (k > 63) {
        br.bad = true;
        return r;
      }
      const int z = jpegZigzag[k];
      coeff[z] = clampCoeff(static_cast<int64_t>(v) * q[k]);
      mask |= 1u << (z >> 3);
      if (k == 63) break;
      k++;
    } else if (rs == 0xF0) {
      k += 16;
      if (k > 63) break;
    } else {
      break;
    }
    if (br.nbits < 26) br.refill();
    rs = decodeSymValue(br, ac, v);
    if (br.bad) return r;
  }
  r.rowMask = mask;
  return r;
}

namespace {

inline void idct1D(int64_t d0, int64_t d1, int64_t d2, int64_t d3, int64_t d4, int64_t d5, int64_t d6, int64_t d7,
                   int64_t o[8]) {
  const int64_t z1e = (d2 + d6) * 17734;
  const int64_t t2 = z1e - d6 * 60547;
  const int64_t t3 = z1e + d2 * 25080;
  const int64_t t0 = (d0 + d4) * 32768;
  const int64_t t1 = (d0 - d4) * 32768;
  const int64_t t10 = t0 + t3, t13 = t0 - t3, t11 = t1 + t2, t12 = t1 - t2;

  int64_t a = d7, b = d5, c = d3, d = d1;
  int64_t z1 = a + d, z2 = b + c, z3 = a + c, z4 = b + d;
  const int64_t z5 = (z3 + z4) * 38531;
  a *= 9786;
  b *= 67277;
  c *= 100687;
  d *= 49195;
  z1 *= -29490;
  z2 *= -83982;
  z3 = z3 * -64277 + z5;
  z4 = z4 * -12785 + z5;
  a += z1 + z3;
  b += z2 + z4;
  c += z2 + z3;
  d += z1 + z4;

  o[0] = t10 + d;
  o[7] = t10 - d;
  o[1] = t11 + c;
  o[6] = t11 - c;
  o[2] = t12 + b;
  o[5] = t12 - b;
  o[3] = t13 + a;
  o[4] = t13 - a;
}

}  // namespace

void jpegIDCTLLM(const int32_t coeff[64], int64_t ws[64], uint32_t rowMask, uint8_t out[64]) {
  // Blocks beyond the first row take the vector transform (same result).
  if (rowMask != 1 && jpegUseAVX2() && jpegIDCTAVX2(coeff, out)) return;
  for (int r = 0; r < 8; r++) {
    int64_t* w = ws + 8 * r;
    const int32_t* c = coeff + 8 * r;
    if ((rowMask & (1u << r)) == 0) {
      for (int i = 0; i < 8; i++) w[i] = 0;
      continue;
    }
    if ((c[1] | c[2] | c[3] | c[4] | c[5] | c[6] | c[7]) == 0) {
      const int64_t v = static_cast<int64_t>(c[0]) * 32768;
      for (int i = 0; i < 8; i++) w[i] = v;
      continue;
    }
    idct1D(c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], w);
  }
  if (rowMask == 1) {
    for (int col = 0; col < 8; col++) {
      const uint8_t v = clampSample(((ws[col] + (int64_t{1} << 17)) >> 18) + 128);
      for (int r = 0; r < 8; r++) out[8 * r + col] = v;
    }
    return;
  }
  for (int col = 0; col < 8; col++) {
    const int64_t* w = ws + col;
    if ((w[8] | w[16] | w[24] | w[32] | w[40] | w[48] | w[56]) == 0) {
      const uint8_t v = clampSample(((w[0] + (int64_t{1} << 17)) >> 18) + 128);
      for (int r = 0; r < 8; r++) out[8 * r + col] = v;
      continue;
    }
    int64_t o[8];
    idct1D(w[0], w[8], w[16], w[24], w[32], w[40], w[48], w[56], o);
    for (int r = 0; r < 8; r++) out[8 * r + col] = clampSample(((o[r] + (int64_t{1} << 32)) >> 33) + 128);
  }
}

}  // namespace cardel
