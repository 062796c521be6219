#include "cardel/deflate/flate_block.h"

#include <algorithm>

namespace cardel {

namespace {

// Order in which the code-length code lengths are sent.
constexpr std::array<uint8_t, 19> kCLOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

constexpr uint16_t reverseBits(uint16_t code, int len) {
  uint16_t r = 0;
  for (int i = 0; i < len; i++) {
    r = static_cast<uint16_t>((r << 1) | (code & 1));
    code = static_cast<uint16_t>(code >> 1);
  }
  return r;
}

// Canonical code assignment usable at compile time for the fixed tables.
template <size_t N>
constexpr std::array<uint16_t, N> canonicalCodes(const std::array<uint8_t, N>& lens) {
  std::array<int, 16> count{};
  for (uint8_t l : lens) count[l]++;
  count[0] = 0;
  std::array<int, 16> next{};
  int code = 0;
  for (int bits = 1; bits < 16; bits++) {
    code = (code + count[bits - 1]) << 1;
    next[bits] = code;
  }
  std::array<uint16_t, N> out{};
  for (size_t s = 0; s < N; s++) {
    const int l = lens[s];
    if (l != 0) out[s] = reverseBits(static_cast<uint16_t>(next[l]++), l);
  }
  return out;
}

constexpr std::array<uint8_t, 288> makeFixedLitLens() {
  std::array<uint8_t, 288> t{};
  for (int s = 0; s < 288; s++) t[s] = flateFixedLitLen(s);
  return t;
}

constexpr std::array<uint8_t, 288> kFixedLitLens = makeFixedLitLens();
constexpr std::array<uint16_t, 288> kFixedLitCodes = canonicalCodes(kFixedLitLens);
constexpr std::array<uint8_t, 30> kFixedDistLens = [] {
  std::array<uint8_t, 30> t{};
  t.fill(5);
  return t;
}();
constexpr std::array<uint16_t, 30> kFixedDistCodes = canonicalCodes(kFixedDistLens);

}  // namespace

void pngFlateBitWriter::alignByte() {
  while (nbits > 0) {
    buf[static_cast<size_t>(n++)] = static_cast<uint8_t>(bits);
    bits >>= 8;
    nbits = nbits >= 8 ? nbits - 8 : 0;
  }
  bits = 0;
  if (n >= kFlateBufFlush) flushBuf();
}

void pngFlateBitWriter::writeBytesAligned(std::span<const uint8_t> p) {
  if (err || p.empty()) return;
  if (static_cast<size_t>(n) + p.size() > static_cast<size_t>(kFlateBufFlush)) flushBuf();
  if (p.size() >= static_cast<size_t>(kFlateBufFlush)) {
    if (!err) err = dst->Write(p);
    return;
  }
  std::memcpy(&buf[static_cast<size_t>(n)], p.data(), p.size());
  n += static_cast<int>(p.size());
}

void pngFlateBitWriter::flushBuf() {
  if (!err && n > 0) err = dst->Write(std::span<const uint8_t>(buf.data(), static_cast<size_t>(n)));
  n = 0;
}

platform::Error pngFlateBitWriter::flushAligned() {
  alignByte();
  flushBuf();
  return err;
}

void pngFlateAssignCanonicalCodes(const uint8_t* lens, int n, int maxLen, uint16_t* codes) {
  std::array<int, 17> count{};
  for (int s = 0; s < n; s++) count[lens[s]]++;
  count[0] = 0;
  std::array<int, 17> next{};
  int code = 0;
  for (int bits = 1; bits <= maxLen; bits++) {
    code = (code + count[bits - 1]) << 1;
    next[bits] = code;
  }
  for (int s = 0; s < n; s++) {
    const int l = lens[s];
    codes[s] = l != 0 ? reverseBits(static_cast<uint16_t>(next[l]++), l) : 0;
  }
}

void pngFlateHuffScratch::buildCodeLengths(const uint32_t* counts, int n, int maxLen, uint8_t* lens) {
  std::fill(lens, lens + n, 0);
  int k = 0;
  for (int s = 0; s < n; s++) {
    if (counts[s] != 0) active[static_cast<size_t>(k++)] = {static_cast<uint16_t>(s), counts[s]};
  }
  if (k == 0) return;
  if (k == 1) {
    lens[active[0].sym] = 1;
    return;
  }
  std::sort(active.begin(), active.begin() + k, [](const pngFlateSymFreq& a, const pngFlateSymFreq& b) {
    return a.freq != b.freq ? a.freq < b.freq : a.sym < b.sym;
  });

  // Two queues: the sorted leaves and the internal nodes in creation order.
  for (int i = 0; i < k; i++) nodes[static_cast<size_t>(i)] = {active[static_cast<size_t>(i)].freq, -1};
  int leaf = 0, inner = k, end = k;
  auto take = [&]() {
    if (leaf < k && (inner == end || nodes[static_cast<size_t>(leaf)].weight <= nodes[static_cast<size_t>(inner)].weight)) {
      return leaf++;
    }
    return inner++;
  };
  for (int m = 0; m < k - 1; m++) {
    const int a = take();
    const int b = take();
    nodes[static_cast<size_t>(end)] = {nodes[static_cast<size_t>(a)].weight + nodes[static_cast<size_t>(b)].weight, -1};
    nodes[static_cast<size_t>(a)].parent = static_cast<int16_t>(end);
    nodes[static_cast<size_t>(b)].parent = static_cast<int16_t>(end);
    end++;
  }
  // Parents are created after their children, so one backward pass gives
  // every depth.
  const int root = end - 1;
  depth[static_cast<size_t>(root)] = 0;
  for (int i = root - 1; i >= 0; i--) {
    depth[static_cast<size_t>(i)] = static_cast<uint16_t>(depth[static_cast<size_t>(nodes[static_cast<size_t>(i)].parent)] + 1);
  }
  std::array<int, 16> blCount{};
  for (int i = 0; i < k; i++) blCount[std::min<int>(depth[static_cast<size_t>(i)], maxLen)]++;

  // Bring the Kraft sum back to one: each step moves a leaf one level down
  // and removes one leaf from the deepest level.
  int64_t overflow = -(int64_t{1} << maxLen);
  for (int l = 1; l <= maxLen; l++) overflow += static_cast<int64_t>(blCount[l]) << (maxLen - l);
  while (overflow > 0) {
    int l = maxLen - 1;
    while (blCount[l] == 0) l--;
    blCount[l]--;
    blCount[l + 1] += 2;
    blCount[maxLen]--;
    overflow--;
  }
  // The most frequent symbols get the shortest lengths.
  int idx = k - 1;
  for (int l = 1; l <= maxLen; l++) {
    for (int c = blCount[l]; c > 0; c--) lens[active[static_cast<size_t>(idx--)].sym] = static_cast<uint8_t>(l);
  }
}

int pngFlateHuffScratch::encodeTreeRLE(const uint8_t* litL, int hlit, const uint8_t* distL, int hdist) {
  clFreq.fill(0);
  const int total = hlit + hdist;
  auto at = [&](int i) { return i < hlit ? litL[i] : distL[i - hlit]; };
  int out = 0;
  auto emit = [&](int sym, int extra) {
    rleSym[static_cast<size_t>(out)] = static_cast<uint8_t>(sym);
    rleExtra[static_cast<size_t>(out)] = static_cast<uint8_t>(extra);
    clFreq[static_cast<size_t>(sym)]++;
    out++;
  };
  int i = 0;
  while (i < total) {
    const uint8_t v = at(i);
    int run = 1;
    while (i + run < total && at(i + run) == v) run++;
    i += run;
    if (v != 0) {
      emit(v, 0);
      int rest = run - 1;
      while (rest >= 3) {
        const int r = std::min(rest, 6);
        emit(16, r - 3);
        rest -= r;
      }
      while (rest-- > 0) emit(v, 0);
    } else {
      int rest = run;
      while (rest >= 11) {
        const int r = std::min(rest, 138);
        emit(18, r - 11);
        rest -= r;
      }
      if (rest >= 3) {
        emit(17, rest - 3);
        rest = 0;
      }
      while (rest-- > 0) emit(0, 0);
    }
  }
  return out;
}

void pngFlateWriteSeqs(pngFlateBitWriter& bw, std::span<const pngFlateLZSeq> seqs, std::span<const uint8_t> block,
                       const pngFlateCodes& codes) {
  while (bw.nbits >= 8) {
    bw.buf[static_cast<size_t>(bw.n++)] = static_cast<uint8_t>(bw.bits);
    bw.bits >>= 8;
    bw.nbits -= 8;
  }
  uint64_t bb = bw.bits;
  unsigned nb = bw.nbits;
  size_t n = static_cast<size_t>(bw.n);
  uint8_t* out = bw.buf.data();
  const uint16_t* lc = codes.litCodes;
  const uint8_t* ll = codes.litLens;

  // Stores the whole bytes of the bit word; fewer than 8 bits stay pending.
  auto put = [&]() {
    flateStore64LE(out + n, bb);
    n += nb >> 3;
    bb >>= (nb & ~7u);
    nb &= 7u;
  };
  // Hands the buffer over; false when the destination failed.
  auto spill = [&]() {
    if (n >= static_cast<size_t>(kFlateBufFlush)) {
      bw.n = static_cast<int>(n);
      bw.flushBuf();
      n = 0;
      if (bw.err) return false;
    }
    return true;
  };
  auto literals = [&](const uint8_t* q, size_t count) {
    while (count > 0) {
      const size_t group = std::min<size_t>(count, 64);
      size_t i = 0;
      for (; i + 3 <= group; i += 3) {
        bb |= static_cast<uint64_t>(lc[q[i]]) << nb;
        nb += ll[q[i]];
        bb |= static_cast<uint64_t>(lc[q[i + 1]]) << nb;
        nb += ll[q[i + 1]];
        bb |= static_cast<uint64_t>(lc[q[i + 2]]) << nb;
        nb += ll[q[i + 2]];
        put();
      }
      for (; i < group; i++) {
        bb |= static_cast<uint64_t>(lc[q[i]]) << nb;
        nb += ll[q[i]];
      }
      put();
      q += group;
      count -= group;
      if (!spill()) return false;
    }
    return true;
  };

  const uint8_t* p = block.data();
  const uint8_t* const blockEnd = block.data() + block.size();
  for (const pngFlateLZSeq& s : seqs) {
    if (s.litLen > 0) {
      if (!literals(p, s.litLen)) return;
      p += s.litLen;
    }
    const uint8_t lcode = flateLengthCode(s.matchLen);
    const int lsym = 257 + lcode;
    bb |= static_cast<uint64_t>(lc[lsym]) << nb;
    nb += ll[lsym];
    bb |= static_cast<uint64_t>(s.matchLen - kFlateLengthBase[lcode]) << nb;
    nb += kFlateLengthExtra[lcode];
    const uint8_t dcode = flateDistCode(s.dist);
    bb |= static_cast<uint64_t>(codes.distCodes[dcode]) << nb;
    nb += codes.distLens[dcode];
    bb |= static_cast<uint64_t>(s.dist - kFlateDistBase[dcode]) << nb;
    nb += kFlateDistExtra[dcode];
    put();
    p += s.matchLen;
    if (!spill()) return;
  }
  if (p < blockEnd && !literals(p, static_cast<size_t>(blockEnd - p))) return;
  bb |= static_cast<uint64_t>(lc[256]) << nb;
  nb += ll[256];
  put();
  bw.bits = bb;
  bw.nbits = nb;
  bw.n = static_cast<int>(n);
  if (bw.n >= kFlateBufFlush) bw.flushBuf();
}

void pngFlateHuffScratch::writeOptimalBlock(pngFlateBitWriter& bw, std::span<const pngFlateLZSeq> seqs,
                                            std::span<const uint8_t> block, uint32_t* litFreq,
                                            const uint32_t* distFreq, bool final) {
  litFreq[256] = 1;
  const int64_t len = static_cast<int64_t>(block.size());

  int64_t extra = 0;
  int64_t matches = 0;
  for (int c = 0; c < 29; c++) extra += static_cast<int64_t>(litFreq[257 + c]) * kFlateLengthExtra[static_cast<size_t>(c)];
  for (int c = 0; c < kFlateDistSyms; c++) {
    extra += static_cast<int64_t>(distFreq[c]) * kFlateDistExtra[static_cast<size_t>(c)];
    matches += distFreq[c];
  }

  int64_t fixedCost = 3 + 5 * matches + extra;
  for (int s = 0; s < kFlateLitSyms; s++) fixedCost += static_cast<int64_t>(litFreq[s]) * kFixedLitLens[static_cast<size_t>(s)];

  const int64_t blocks = std::max<int64_t>(1, (len + 65534) / 65535);
  const int64_t pad = (8 - ((bw.nbits + 3) % 8)) % 8;
  const int64_t storedCost = pad + 40 * (blocks - 1) + 8 * len + 35;

  int64_t dynCost = INT64_MAX;
  int hlit = 0, hdist = 0, hclen = 0, nrle = 0;
  if (len > 8) {
    buildCodeLengths(litFreq, kFlateLitSyms, 15, litLens.data());
    buildCodeLengths(distFreq, kFlateDistSyms, 15, distLens.data());
    hlit = kFlateLitSyms;
    while (hlit > 257 && litLens[static_cast<size_t>(hlit - 1)] == 0) hlit--;
    hdist = kFlateDistSyms;
    while (hdist > 1 && distLens[static_cast<size_t>(hdist - 1)] == 0) hdist--;
    nrle = encodeTreeRLE(litLens.data(), hlit, distLens.data(), hdist);
    buildCodeLengths(clFreq.data(), 19, 7, clLens.data());
    hclen = 19;
    while (hclen > 4 && clLens[kCLOrder[static_cast<size_t>(hclen - 1)]] == 0) hclen--;
    int64_t c = 17 + 3 * hclen + 2 * int64_t{clFreq[16]} + 3 * int64_t{clFreq[17]} + 7 * int64_t{clFreq[18]} + extra;
    for (int s = 0; s < 19; s++) c += static_cast<int64_t>(clFreq[static_cast<size_t>(s)]) * clLens[static_cast<size_t>(s)];
    for (int s = 0; s < hlit; s++) c += static_cast<int64_t>(litFreq[s]) * litLens[static_cast<size_t>(s)];
    for (int s = 0; s < hdist; s++) c += static_cast<int64_t>(distFreq[s]) * distLens[static_cast<size_t>(s)];
    dynCost = c;
  }

  const uint64_t finalBit = final ? 1 : 0;
  if (storedCost <= fixedCost && storedCost <= dynCost) {
    size_t off = 0;
    do {
      const size_t piece = std::min<size_t>(block.size() - off, 65535);
      const bool lastPiece = off + piece == block.size();
      bw.writeBits(lastPiece ? finalBit : 0, 3);
      bw.alignByte();
      bw.writeBits(static_cast<uint64_t>(piece) | (static_cast<uint64_t>(~piece & 0xffff) << 16), 32);
      bw.writeBytesAligned(block.subspan(off, piece));
      off += piece;
    } while (off < block.size());
    return;
  }
  if (dynCost < fixedCost) {
    pngFlateAssignCanonicalCodes(litLens.data(), kFlateLitSyms, 15, litCodes.data());
    pngFlateAssignCanonicalCodes(distLens.data(), kFlateDistSyms, 15, distCodes.data());
    pngFlateAssignCanonicalCodes(clLens.data(), 19, 7, clCodes.data());
    bw.writeBits(finalBit | (2 << 1), 3);
    bw.writeBits(static_cast<uint64_t>(hlit - 257), 5);
    bw.writeBits(static_cast<uint64_t>(hdist - 1), 5);
    bw.writeBits(static_cast<uint64_t>(hclen - 4), 4);
    for (int i = 0; i < hclen; i++) bw.writeBits(clLens[kCLOrder[static_cast<size_t>(i)]], 3);
    for (int i = 0; i < nrle; i++) {
      const uint8_t sym = rleSym[static_cast<size_t>(i)];
      bw.writeBits(clCodes[sym], clLens[sym]);
      if (sym == 16) bw.writeBits(rleExtra[static_cast<size_t>(i)], 2);
      else if (sym == 17) bw.writeBits(rleExtra[static_cast<size_t>(i)], 3);
      else if (sym == 18) bw.writeBits(rleExtra[static_cast<size_t>(i)], 7);
    }
    pngFlateWriteSeqs(bw, seqs, block, {litCodes.data(), litLens.data(), distCodes.data(), distLens.data()});
    return;
  }
  bw.writeBits(finalBit | (1 << 1), 3);
  pngFlateWriteSeqs(bw, seqs, block, {kFixedLitCodes.data(), kFixedLitLens.data(), kFixedDistCodes.data(), kFixedDistLens.data()});
}

}  // namespace cardel
