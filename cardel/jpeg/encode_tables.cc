#include "cardel/jpeg/encode_tables.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "cardel/jpeg/jpeg_common.h"
#include "internal/platform/pool.h"

namespace cardel {

namespace {

jpegHuffSpec spec(std::array<uint8_t, 16> counts, std::vector<uint8_t> values) {
  return jpegHuffSpec{counts, std::move(values)};
}

}  // namespace

// The typical tables of the JPEG standard's informative annex.
const jpegHuffSpec jpegStdDCLum = spec({0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0},
                                       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
const jpegHuffSpec jpegStdDCChrom = spec({0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0},
                                         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
const jpegHuffSpec jpegStdACLum = spec(
    {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d},
    {0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
     0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
     0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37,
     0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
     0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
     0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
     0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
     0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
     0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa});
const jpegHuffSpec jpegStdACChrom = spec(
    {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77},
    {0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
     0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1,
     0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36,
     0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
     0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
     0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a,
     0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba,
     0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
     0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa});

const jpegHuffLUT jpegStdDCLumLUT = buildJPEGHuffLUT(jpegStdDCLum);
const jpegHuffLUT jpegStdDCChromLUT = buildJPEGHuffLUT(jpegStdDCChrom);
const jpegHuffLUT jpegStdACLumLUT = buildJPEGHuffLUT(jpegStdACLum);
const jpegHuffLUT jpegStdACChromLUT = buildJPEGHuffLUT(jpegStdACChrom);

const uint8_t jpegBaseLumQ[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,  14, 13, 16, 24,  40,  57,
    69, 56, 14, 17, 22,  29,  51,  87,  80, 62, 18, 22, 37,  56,  68,  109, 103, 77, 24, 35,  55,  64,
    81, 104, 113, 92, 49, 64, 78,  87,  103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99,
};
const uint8_t jpegBaseChromQ[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
};

jpegQuantTable buildJPEGQuantTable(const uint8_t base[64], int quality) {
  quality = std::clamp(quality, 1, 100);
  const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
  jpegQuantTable t;
  for (int k = 0; k < 64; k++) {
    const int q = std::clamp((scale * base[jpegZigzag[k]] + 50) / 100, 1, 255);
    t.zz[k] = static_cast<uint8_t>(q);
    t.half[k] = 4 * q;
    t.recip[k] = (0xFFFFFFFFull + 8u * static_cast<uint64_t>(q)) / (8u * static_cast<uint64_t>(q));
    t.halfNat[jpegZigzag[k]] = t.half[k];
    t.recipNat[jpegZigzag[k]] = static_cast<uint32_t>(t.recip[k]);
  }
  return t;
}

jpegHuffLUT buildJPEGHuffLUT(const jpegHuffSpec& spec) {
  jpegHuffLUT lut;
  uint32_t code = 0;
  size_t k = 0;
  for (uint32_t L = 1; L <= 16; L++) {
    for (int i = 0; i < spec.counts[L - 1] && k < spec.values.size(); i++, k++) {
      lut.e[spec.values[k]] = L << 16 | code;
      code++;
    }
    code <<= 1;
  }
  return lut;
}

jpegHuffSpec buildOptimalJPEGHuffSpec(std::span<const uint32_t> counts) {
  constexpr int kSymbols = 257;
  int64_t freq[kSymbols] = {};
  int codesize[kSymbols] = {};
  int others[kSymbols];
  std::fill(std::begin(others), std::end(others), -1);
  const int n = static_cast<int>(std::min<size_t>(counts.size(), 256));
  bool any = false;
  for (int i = 0; i < n; i++) {
    freq[i] = counts[static_cast<size_t>(i)];
    any = any || freq[i] > 0;
  }
  jpegHuffSpec out;
  if (!any) {
    out.counts[0] = 1;
    out.values = {0};
    return out;
  }
  freq[256] = 1;  // reserved: no code may be all 1 bits
  for (;;) {
    int c1 = -1, c2 = -1;
    int64_t v = INT64_MAX;
    for (int i = 0; i < kSymbols; i++) {
      if (freq[i] != 0 && freq[i] <= v) {
        v = freq[i];
        c1 = i;
      }
    }
    v = INT64_MAX;
    for (int i = 0; i < kSymbols; i++) {
      if (freq[i] != 0 && freq[i] <= v && i != c1) {
        v = freq[i];
        c2 = i;
      }
    }
    if (c2 < 0) break;
    freq[c1] += freq[c2];
    freq[c2] = 0;
    codesize[c1]++;
    while (others[c1] >= 0) {
      c1 = others[c1];
      codesize[c1]++;
    }
    others[c1] = c2;
    codesize[c2]++;
    while (others[c2] >= 0) {
      c2 = others[c2];
      codesize[c2]++;
    }
  }
  int bits[kSymbols + 1] = {};
  for (int i = 0; i < kSymbols; i++)
    if (codesize[i] != 0) bits[codesize[i]]++;
  for (int i = kSymbols; i > 16; i--) {
    while (bits[i] > 0) {
      int j = i - 2;
      while (bits[j] == 0) j--;
      bits[i] -= 2;
      bits[i - 1]++;
      bits[j + 1] += 2;
      bits[j]--;
    }
  }
  int i = 16;
  while (bits[i] == 0) i--;
  bits[i]--;
  for (int L = 1; L <= 16; L++) out.counts[static_cast<size_t>(L - 1)] = static_cast<uint8_t>(bits[L]);
  for (int L = 1; L <= kSymbols; L++)
    for (int s = 0; s < n; s++)
      if (codesize[s] == L) out.values.push_back(static_cast<uint8_t>(s));
  return out;
}

namespace {

void put16(std::vector<uint8_t>& b, int v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}

void putHuff(std::vector<uint8_t>& b, uint8_t classID, const jpegHuffSpec& s) {
  b.push_back(classID);
  b.insert(b.end(), s.counts.begin(), s.counts.end());
  b.insert(b.end(), s.values.begin(), s.values.end());
}

}  // namespace

platform::Error writeJPEGHeaders(platform::Writer& dst, int width, int height, bool grey,
                                 const std::vector<std::vector<uint8_t>>& extraSegments,
                                 const jpegQuantTable& lumQ, const jpegHeaderTables& t) {
  std::vector<uint8_t> b;
  b.reserve(768);
  b.insert(b.end(), {0xFF, 0xD8});
  for (const auto& seg : extraSegments) b.insert(b.end(), seg.begin(), seg.end());
  b.insert(b.end(), {0xFF, 0xDB});
  put16(b, grey ? 0x43 : 0x84);
  b.push_back(0x00);
  b.insert(b.end(), lumQ.zz, lumQ.zz + 64);
  if (!grey) {
    b.push_back(0x01);
    b.insert(b.end(), t.chromQ->zz, t.chromQ->zz + 64);
  }
  b.insert(b.end(), {0xFF, 0xC0});
  put16(b, grey ? 0x0B : 0x11);
  b.push_back(8);
  put16(b, height);
  put16(b, width);
  if (grey) {
    b.insert(b.end(), {0x01, 0x01, 0x11, 0x00});
  } else {
    b.insert(b.end(), {0x03, 0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01});
  }
  if (t.restartInterval > 0) {
    b.insert(b.end(), {0xFF, 0xDD, 0x00, 0x04});
    put16(b, t.restartInterval);
  }
  size_t nv = t.dcLum->values.size() + t.acLum->values.size();
  if (!grey) nv += t.dcChrom->values.size() + t.acChrom->values.size();
  b.insert(b.end(), {0xFF, 0xC4});
  put16(b, static_cast<int>((grey ? 36 : 70) + nv));
  putHuff(b, 0x00, *t.dcLum);
  putHuff(b, 0x10, *t.acLum);
  if (!grey) {
    putHuff(b, 0x01, *t.dcChrom);
    putHuff(b, 0x11, *t.acChrom);
  }
  if (grey) {
    b.insert(b.end(), {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00});
  } else {
    b.insert(b.end(), {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00});
  }
  return dst.Write(b);
}

jpegBgSpec makeJPEGBgSpec(const std::optional<Color>& c) {
  jpegBgSpec bg;
  if (!c) return bg;
  const auto px = ToRGBA8(*c);
  bg.enabled = true;
  bg.r = px[0];
  bg.g = px[1];
  bg.b = px[2];
  bg.white = bg.r == 255 && bg.g == 255 && bg.b == 255;
  return bg;
}

bool jpegImageIsGray(const uint8_t* pix, int width, int height, int64_t stride, bool premultiplied,
                     const jpegBgSpec& bg) {
  if (bg.enabled && !(bg.r == bg.g && bg.g == bg.b)) return false;
  for (int y = 0; y < height; y++) {
    const uint8_t* p = pix + y * stride;
    for (int x = 0; x < width; x++, p += 4) {
      if (p[0] == p[1] && p[1] == p[2]) continue;
      if (!premultiplied && p[3] == 0) continue;
      return false;
    }
  }
  return true;
}

void jpegStripeFreq::add(const jpegStripeFreq& o) {
  for (int i = 0; i < 16; i++) {
    dcLum[i] += o.dcLum[i];
    dcChrom[i] += o.dcChrom[i];
  }
  for (int i = 0; i < 256; i++) {
    acLum[i] += o.acLum[i];
    acChrom[i] += o.acChrom[i];
  }
}

// Coefficient buffers: seven tiers of 64 Ki..4 Mi coefficients, a few of
// each kept, 16 MiB at most in all.
namespace {

constexpr int kCoeffTiers = 7;
constexpr size_t kCoeffTierBase = 65536;
constexpr int kCoeffTierKeep[kCoeffTiers] = {4, 4, 4, 2, 2, 2, 1};
constexpr int64_t kCoeffPoolMaxBytes = int64_t{16} << 20;

struct coeffTier {
  std::mutex mu;
  std::vector<std::unique_ptr<jpegCoeffBuf>> kept;
};

coeffTier* coeffTiers() {
  static coeffTier tiers[kCoeffTiers];
  return tiers;
}

std::atomic<int64_t> coeffPoolBytes{0};

int jpegCoeffTier(size_t n) {
  for (int t = 0; t < kCoeffTiers; t++)
    if (n <= (kCoeffTierBase << t)) return t;
  return -1;
}

}  // namespace

jpegCoeffLease acquireJPEGCoeffBuf(size_t n) {
  jpegCoeffLease lease;
  const int t = n >= 1 ? jpegCoeffTier(n) : -1;
  if (t >= 0) {
    coeffTier& tier = coeffTiers()[t];
    std::lock_guard lk(tier.mu);
    if (!tier.kept.empty()) {
      lease.buf = std::move(tier.kept.back());
      tier.kept.pop_back();
      coeffPoolBytes.fetch_sub(static_cast<int64_t>(2 * lease.buf->capacity));
    }
  }
  if (!lease.buf) {
    lease.buf = std::make_unique<jpegCoeffBuf>();
    lease.buf->capacity = t >= 0 ? kCoeffTierBase << t : n;
    lease.buf->tier = t;
    lease.buf->data = std::make_unique_for_overwrite<int16_t[]>(std::max<size_t>(lease.buf->capacity, 1));
  }
  lease.view = std::span<int16_t>(lease.buf->data.get(), n);
  return lease;
}

void releaseJPEGCoeffBuf(std::unique_ptr<jpegCoeffBuf> b) {
  if (!b || b->tier < 0 || b->capacity > (kCoeffTierBase << (kCoeffTiers - 1))) return;
  const int64_t bytes = static_cast<int64_t>(2 * b->capacity);
  int64_t cur = coeffPoolBytes.load();
  do {
    if (cur + bytes > kCoeffPoolMaxBytes) return;
  } while (!coeffPoolBytes.compare_exchange_weak(cur, cur + bytes));
  coeffTier& tier = coeffTiers()[b->tier];
  std::lock_guard lk(tier.mu);
  if (static_cast<int>(tier.kept.size()) < kCoeffTierKeep[b->tier]) {
    tier.kept.push_back(std::move(b));
  } else {
    coeffPoolBytes.fetch_sub(bytes);
  }
}

int64_t jpegCoeffPoolBytesForTesting() { return coeffPoolBytes.load(); }

namespace {

constexpr size_t kStripeBufKeep = 2097152;

platform::Pool<jpegStripeBuf>& stripePool() {
  static platform::Pool<jpegStripeBuf> pool([] { return std::make_unique<jpegStripeBuf>(); }, 64);
  return pool;
}

}  // namespace

std::unique_ptr<jpegStripeBuf> acquireJPEGStripeBuf(size_t hint) {
  auto b = stripePool().Get();
  b->bytes.clear();
  if (hint > 0) b->bytes.reserve(hint);
  return b;
}

void releaseJPEGStripeBuf(std::unique_ptr<jpegStripeBuf> b) {
  if (!b || b->bytes.capacity() > kStripeBufKeep) return;
  b->bytes.clear();
  stripePool().Put(std::move(b));
}

}  // namespace cardel
