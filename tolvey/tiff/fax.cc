// CCITT fax decoding for TIFF compressions 2 (modified Huffman), 3 (T.4,
// one- or two-dimensional) and 4 (T.6), with the optional uncompressed
// mode. Run codes of up to 10 bits are decoded by one table lookup; the
// tables are built once and only read afterwards.
#include <array>
#include <cstring>
#include <vector>

#include "internal/platform/format.h"
#include "tolvey/tiff/tiff.h"

namespace tolvey {

using platform::Error;
using platform::Errorf;
using platform::Result;

namespace {

// The run-length code words: terminating codes 0..63, make-up codes
// 64..1728, then the extended make-up codes 1792..2560 both colours share.
const char* const kWhiteCodes[] = {
    "00110101", "000111", "0111", "1000", "1011", "1100", "1110", "1111", "10011", "10100", "00111", "01000",
    "001000", "000011", "110100", "110101", "101010", "101011", "0100111", "0001100", "0001000", "0010111",
    "0000011", "0000100", "0101000", "0101011", "0010011", "0100100", "0011000", "00000010", "00000011",
    "00011010", "00011011", "00010010", "00010011", "00010100", "00010101", "00010110", "00010111", "00101000",
    "00101001", "00101010", "00101011", "00101100", "00101101", "00000100", "00000101", "00001010", "00001011",
    "01010010", "01010011", "01010100", "01010101", "00100100", "00100101", "01011000", "01011001", "01011010",
    "01011011", "01001010", "01001011", "00110010", "00110011", "00110100",
    // make-up 64..1728
    "11011", "10010", "010111", "0110111", "00110110", "00110111", "01100100", "01100101", "01101000",
    "01100111", "011001100", "011001101", "011010010", "011010011", "011010100", "011010101", "011010110",
    "011010111", "011011000", "011011001", "011011010", "011011011", "010011000", "010011001", "010011010",
    "011000", "010011011",
    // extended make-up 1792..2560
    "00000001000", "00000001100", "00000001101", "000000010010", "000000010011", "000000010100",
    "000000010101", "000000010110", "000000010111", "000000011100", "000000011101", "000000011110",
    "000000011111"};

const char* const kBlackCodes[] = {
    "0000110111", "010", "11", "10", "011", "0011", "0010", "00011", "000101", "000100", "0000100", "0000101",
    "0000111", "00000100", "00000111", "000011000", "0000010111", "0000011000", "0000001000", "00001100111",
    "00001101000", "00001101100", "00000110111", "00000101000", "00000010111", "00000011000", "000011001010",
    "000011001011", "000011001100", "000011001101", "000001101000", "000001101001", "000001101010",
    "000001101011", "000011010010", "000011010011", "000011010100", "000011010101", "000011010110",
    "000011010111", "000001101100", "000001101101", "000011011010", "000011011011", "000001010100",
    "000001010101", "000001010110", "000001010111", "000001100100", "000001100101", "000001010010",
    "000001010011", "000000100100", "000000110111", "000000111000", "000000100111", "000000101000",
    "000001011000", "000001011001", "000000101011", "000000101100", "000001011010", "000001100110",
    "000001100111",
    // make-up 64..1728
    "0000001111", "000011001000", "000011001001", "000001011011", "000000110011", "000000110100",
    "000000110101", "0000001101100", "0000001101101", "0000001001010", "0000001001011", "0000001001100",
    "0000001001101", "0000001110010", "0000001110011", "0000001110100", "0000001110101", "0000001110110",
    "0000001110111", "0000001010010", "0000001010011", "0000001010100", "0000001010101", "0000001011010",
    "0000001011011", "0000001100100", "0000001100101",
    // extended make-up 1792..2560
    "00000001000", "00000001100", "00000001101", "000000010010", "000000010011", "000000010100",
    "000000010101", "000000010110", "000000010111", "000000011100", "000000011101", "000000011110",
    "000000011111"};

static_assert(sizeof(kWhiteCodes) / sizeof(kWhiteCodes[0]) == 104);
static_assert(sizeof(kBlackCodes) / sizeof(kBlackCodes[0]) == 104);

struct tiffFaxNode {
  uint16_t next[2] = {0, 0};
  uint16_t value = 0;  // run + 1 at the end of a code word
};

struct lutEntry {
  uint16_t value = 0;  // run + 1, or a tree node when len is 0
  uint8_t len = 0;
};

std::vector<tiffFaxNode> newTIFFFaxTree(const char* const* codes, int n) {
  std::vector<tiffFaxNode> nodes;
  nodes.reserve(256);
  nodes.emplace_back();
  for (int j = 0; j < n; ++j) {
    const int run = j < 64 ? j : (j - 63) * 64;
    size_t at = 0;
    for (const char* c = codes[j]; *c; ++c) {
      const int bit = *c == '1';
      if (nodes[at].next[bit] == 0) {
        nodes[at].next[bit] = static_cast<uint16_t>(nodes.size());
        nodes.emplace_back();
      }
      at = nodes[at].next[bit];
    }
    nodes[at].value = static_cast<uint16_t>(run + 1);
  }
  return nodes;
}

std::array<lutEntry, 1024> buildTIFFFaxLUT(const std::vector<tiffFaxNode>& tree) {
  std::array<lutEntry, 1024> lut{};
  for (int idx = 0; idx < 1024; ++idx) {
    size_t at = 0;
    lutEntry e;
    bool done = false;
    for (int b = 0; b < 10; ++b) {
      const int bit = (idx >> (9 - b)) & 1;
      const uint16_t child = tree[at].next[bit];
      if (child == 0) {
        e = lutEntry{};
        done = true;
        break;
      }
      at = child;
      if (tree[at].value != 0) {
        e = lutEntry{tree[at].value, static_cast<uint8_t>(b + 1)};
        done = true;
        break;
      }
    }
    if (!done) e = lutEntry{static_cast<uint16_t>(at), 0};
    lut[idx] = e;
  }
  return lut;
}

enum : uint8_t { kVertical = 0, kHorizontal = 1, kPass = 2, kUncompressed = 3, kEOFB = 4 };

struct modeEntry {
  uint8_t kind = 0;
  int8_t offset = 0;
  uint8_t len = 0;
};

struct faxTables {
  std::vector<tiffFaxNode> white, black;
  std::array<lutEntry, 1024> whiteLUT, blackLUT;
  std::array<modeEntry, 128> mode{};
  faxTables() {
    white = newTIFFFaxTree(kWhiteCodes, 104);
    black = newTIFFFaxTree(kBlackCodes, 104);
    whiteLUT = buildTIFFFaxLUT(white);
    blackLUT = buildTIFFFaxLUT(black);
    for (int i = 0; i < 128; ++i) {
      modeEntry m;
      if (i >= 64) m = {kVertical, 0, 1};
      else if (i >= 48) m = {kVertical, 1, 3};
      else if (i >= 32) m = {kVertical, -1, 3};
      else if (i >= 16) m = {kHorizontal, 0, 3};
      else if (i >= 8) m = {kPass, 0, 4};
      else if (i >= 6) m = {kVertical, 2, 6};
      else if (i >= 4) m = {kVertical, -2, 6};
      else if (i == 3) m = {kVertical, 3, 7};
      else if (i == 2) m = {kVertical, -3, 7};
      mode[i] = m;
    }
  }
};

const faxTables& tables() {
  static const faxTables t;
  return t;
}

Error budgetError() { return Errorf("%w: TIFF fax bit budget", ErrResourceLimitExceeded()); }
Error truncatedError() { return Errorf("%w: truncated TIFF fax bits", ErrInvalidDocument()); }

void tiffFaxPaint(uint8_t* row, int64_t from, int64_t to) {
  if (from >= to) return;
  int64_t a = from, b = to;
  const int64_t firstByte = a >> 3, lastByte = (b - 1) >> 3;
  if (firstByte == lastByte) {
    const uint8_t mask = static_cast<uint8_t>((0xFF >> (a & 7)) & (0xFF << (7 - ((b - 1) & 7))));
    row[firstByte] |= mask;
    return;
  }
  row[firstByte] |= static_cast<uint8_t>(0xFF >> (a & 7));
  if (lastByte - firstByte > 1) std::memset(row + firstByte + 1, 0xFF, static_cast<size_t>(lastByte - firstByte - 1));
  row[lastByte] |= static_cast<uint8_t>(0xFF << (7 - ((b - 1) & 7)));
}

// The changes of one line, in storage sized once for the block: positions
// never decrease along a line, so a line has at most width + 1 of them
// before its three closing entries.
struct changeList {
  int64_t* v = nullptr;
  size_t n = 0;
  size_t size() const { return n; }
  bool empty() const { return n == 0; }
  int64_t back() const { return v[n - 1]; }
  int64_t operator[](size_t i) const { return v[i]; }
  void clear() { n = 0; }
  void push_back(int64_t p) { v[n++] = p; }
  void pop_back() { --n; }
};

inline void tiffFaxToggleChange(changeList& changes, int64_t pos) {
  if (changes.n != 0 && changes.v[changes.n - 1] == pos) --changes.n;
  else changes.v[changes.n++] = pos;
}

struct byteReversal {
  uint8_t table[256];
  byteReversal() {
    for (int i = 0; i < 256; ++i) {
      uint8_t r = 0;
      for (int b = 0; b < 8; ++b)
        if (i & (1 << b)) r = static_cast<uint8_t>(r | (0x80 >> b));
      table[i] = r;
    }
  }
};
const byteReversal kReversed;

struct tiffFaxReader {
  const faxTables* T = &tables();
  std::span<const uint8_t> data;
  size_t pos = 0;
  uint64_t bitBuf = 0;
  int bitCount = 0;
  uint64_t bitsRead = 0;
  uint32_t fillOrder = 1;
  uint64_t budget = 0;
  bool allowUncompressed = false;
  bool inUncompressed = false;
  int64_t pendingWhite = 0;
  bool pendingBlack = false;
  bool exitSeen = false;
  bool exitBlack = false;
  Error failure;

  void refill() {
    if (fillOrder == 1) {
      if (data.size() - pos >= 8) {
        // Top up with one unaligned big-endian load.
        uint64_t v;
        std::memcpy(&v, data.data() + pos, 8);
        v = __builtin_bswap64(v);
        const int take = (64 - bitCount) >> 3;
        if (take == 0) return;
        // The first `take` bytes go right below the buffered bits; the
        // rest of the word is left for the next refill.
        const int rest = 64 - bitCount - 8 * take;
        const uint64_t keep = rest == 0 ? ~uint64_t{0} : ~((uint64_t{1} << rest) - 1);
        bitBuf |= (v >> bitCount) & keep;
        pos += static_cast<size_t>(take);
        bitCount += 8 * take;
        return;
      }
      while (bitCount <= 56 && pos < data.size()) {
        bitBuf |= uint64_t(data[pos++]) << (56 - bitCount);
        bitCount += 8;
      }
      return;
    }
    while (bitCount <= 56 && pos < data.size()) {
      bitBuf |= uint64_t(kReversed.table[data[pos++]]) << (56 - bitCount);
      bitCount += 8;
    }
  }

  void consume(int k) {
    bitBuf = k >= 64 ? 0 : bitBuf << k;
    bitCount -= k;
    budget -= static_cast<uint64_t>(k);
    bitsRead += static_cast<uint64_t>(k);
  }

  Result<uint32_t> bits(int k) {
    if (k > 32 || static_cast<uint64_t>(k) > budget) return budgetError();
    if (k == 0) return uint32_t{0};
    if (bitCount < k) refill();
    if (bitCount < k) return truncatedError();
    const uint32_t v = static_cast<uint32_t>(bitBuf >> (64 - k));
    consume(k);
    return v;
  }

  bool peek(int k, uint32_t v) {
    if (k == 0 || k > 32 || static_cast<uint64_t>(k) > budget) return false;
    if (bitCount < k) refill();
    if (bitCount < k) return false;
    return static_cast<uint32_t>(bitBuf >> (64 - k)) == v;
  }

  void alignByte() {
    const int r = static_cast<int>(bitsRead % 8);
    if (r == 0) return;
    const int drop = 8 - r;
    if (bitCount >= drop) {
      bitBuf <<= drop;
      bitCount -= drop;
      bitsRead += static_cast<uint64_t>(drop);
      return;
    }
    bitBuf = 0;
    bitCount = 0;
    bitsRead = (bitsRead / 8 + 1) * 8;
    pos = static_cast<size_t>(bitsRead / 8);
  }

  // One code word of a colour; returns the run length.
  Result<int64_t> code(bool black) {
    const faxTables& t = *T;
    const auto& tree = black ? t.black : t.white;
    const auto& lut = black ? t.blackLUT : t.whiteLUT;
    if (bitCount < 13) refill();
    size_t at = 0;
    int used = 0;
    if (bitCount >= 10) {
      const lutEntry e = lut[bitBuf >> 54];
      if (e.len != 0 && bitCount >= e.len) {
        if (e.len > budget) return budgetError();
        consume(e.len);
        return int64_t(e.value) - 1;
      }
      if (e.len == 0 && e.value != 0) {
        if (10 > budget) return budgetError();
        consume(10);
        at = e.value;
        used = 10;
      }
    }
    while (used < 13) {
      auto b = bits(1);
      if (!b.ok()) return b.error();
      const uint16_t child = tree[at].next[*b];
      if (child == 0) return Errorf("%w: TIFF fax run code", ErrInvalidDocument());
      at = child;
      ++used;
      if (tree[at].value != 0) return int64_t(tree[at].value) - 1;
    }
    return Errorf("%w: TIFF fax code length", ErrInvalidDocument());
  }

  // One run length, or -1 with the failure in `failure` (the hot path of
  // every row stays free of error objects).
  int64_t run(bool black, int64_t room) {
    int64_t sum = 0;
    const auto& lut = black ? T->blackLUT : T->whiteLUT;
    for (;;) {
      int64_t r;
      if (bitCount < 13) refill();
      const lutEntry e = bitCount >= 10 ? lut[bitBuf >> 54] : lutEntry{};
      if (e.len != 0 && e.len <= bitCount && e.len <= budget) [[likely]] {
        consume(e.len);
        r = int64_t(e.value) - 1;
      } else {
        auto slow = code(black);
        if (!slow.ok()) {
          failure = slow.error();
          return -1;
        }
        r = *slow;
      }
      sum += r;
      if (sum > room) [[unlikely]] {
        failure = Errorf("%w: TIFF fax run width", ErrInvalidDocument());
        return -1;
      }
      if (r < 64) return sum;
    }
  }

  Error eol() {
    int64_t zeros = 0;
    for (;;) {
      if (bitCount == 0) refill();
      if (bitCount == 0) return budget > 0 ? truncatedError() : budgetError();
      if (bitBuf == 0) {
        if (static_cast<uint64_t>(bitCount) > budget) return budgetError();
        zeros += bitCount;
        consume(bitCount);
        continue;
      }
      const int lead = __builtin_clzll(bitBuf);
      if (lead >= bitCount) {
        if (static_cast<uint64_t>(bitCount) > budget) return budgetError();
        zeros += bitCount;
        consume(bitCount);
        continue;
      }
      if (static_cast<uint64_t>(lead) + 1 > budget) return budgetError();
      zeros += lead;
      consume(lead + 1);
      break;
    }
    if (zeros < 11) return Errorf("%w: TIFF fax EOL", ErrInvalidDocument());
    return {};
  }

  Result<modeEntry> mode() {
    if (bitCount < 7) refill();
    if (bitCount >= 7) {
      const modeEntry m = T->mode[bitBuf >> 57];
      if (m.len != 0) {
        if (m.len > budget) return budgetError();
        consume(m.len);
        return m;
      }
    }
    uint32_t code = 0;
    for (int len = 1; len <= 7; ++len) {
      VARNEL_ASSIGN_OR_RETURN(uint32_t b, bits(1));
      code = code << 1 | b;
      switch (len) {
        case 1: if (code == 1) return modeEntry{kVertical, 0, 1}; break;
        case 3:
          if (code == 3) return modeEntry{kVertical, 1, 3};
          if (code == 2) return modeEntry{kVertical, -1, 3};
          if (code == 1) return modeEntry{kHorizontal, 0, 3};
          break;
        case 4: if (code == 1) return modeEntry{kPass, 0, 4}; break;
        case 6:
          if (code == 3) return modeEntry{kVertical, 2, 6};
          if (code == 2) return modeEntry{kVertical, -2, 6};
          break;
        case 7:
          if (code == 3) return modeEntry{kVertical, 3, 7};
          if (code == 2) return modeEntry{kVertical, -3, 7};
          if (code == 1) {
            VARNEL_ASSIGN_OR_RETURN(uint32_t ext, bits(3));
            if (ext != 7) return Errorf("%w: TIFF fax extension %d", ErrUnsupportedFeature(), ext);
            return modeEntry{kUncompressed, 0, 10};
          }
          if (code == 0) {
            VARNEL_ASSIGN_OR_RETURN(uint32_t a, bits(5));
            VARNEL_ASSIGN_OR_RETURN(uint32_t b2, bits(12));
            if (a == 1 && b2 == 1) return modeEntry{kEOFB, 0, 24};
          }
          break;
        default: break;
      }
    }
    return Errorf("%w: TIFF fax two-dimensional mode", ErrInvalidDocument());
  }

  Error literalWord() {
    int zeros = 0;
    for (;;) {
      VARNEL_ASSIGN_OR_RETURN(uint32_t b, bits(1));
      if (b == 1) break;
      if (++zeros == 11) return Errorf("%w: TIFF fax uncompressed code", ErrInvalidDocument());
    }
    if (zeros <= 4) {
      pendingWhite = zeros;
      pendingBlack = true;
    } else if (zeros == 5) {
      pendingWhite = 5;
    } else {
      pendingWhite = zeros - 6;
      VARNEL_ASSIGN_OR_RETURN(uint32_t t, bits(1));
      exitSeen = true;
      exitBlack = t == 1;
    }
    return {};
  }

  // Places uncompressed pixels from a with the current colour; returns the
  // new position and colour.
  Error literalLine(uint8_t* row, int64_t width, int64_t& a, bool& black, changeList& changes) {
    for (;;) {
      if (pendingWhite > 0 && a < width) {
        if (black) tiffFaxToggleChange(changes, a);
        black = false;
        const int64_t k = std::min(pendingWhite, width - a);
        a += k;
        pendingWhite -= k;
        continue;
      }
      if (pendingWhite == 0 && pendingBlack && a < width) {
        if (!black) tiffFaxToggleChange(changes, a);
        black = true;
        tiffFaxPaint(row, a, a + 1);
        ++a;
        pendingBlack = false;
        continue;
      }
      if (pendingWhite == 0 && !pendingBlack && exitSeen) {
        exitSeen = false;
        inUncompressed = false;
        if (exitBlack != black) tiffFaxToggleChange(changes, a);
        black = exitBlack;
        return {};
      }
      if (a >= width) return {};
      VARNEL_RETURN_IF_ERROR(literalWord());
    }
  }

  // At the end of a row inside uncompressed mode: nothing may be pending
  // and an exit code without white pixels must follow.
  Error closeUncompressedRow() {
    if (pendingWhite > 0 || pendingBlack) return Errorf("%w: TIFF T.4 uncompressed line width", ErrInvalidDocument());
    if (Error e = literalWord(); e || !exitSeen || pendingWhite != 0 || pendingBlack)
      return Errorf("%w: TIFF T.4 uncompressed line boundary", ErrInvalidDocument());
    exitSeen = false;
    inUncompressed = false;
    return {};
  }

  Error line1(uint8_t* row, int64_t width, changeList& changes) {
    int64_t a = 0;
    bool black = false;
    const int64_t maxSteps = 4 * width + 33;
    int64_t steps = 0;
    while (a < width) {
      if (++steps > maxSteps) return Errorf("%w: TIFF fax run count", ErrResourceLimitExceeded());
      if (allowUncompressed && peek(12, 0x00F)) {
        consume(12);
        inUncompressed = true;
        VARNEL_RETURN_IF_ERROR(literalLine(row, width, a, black, changes));
        if (a >= width && inUncompressed) VARNEL_RETURN_IF_ERROR(closeUncompressedRow());
        continue;
      }
      const int64_t r = run(black, width - a);
      if (r < 0) return failure;
      if (black) tiffFaxPaint(row, a, a + r);
      a += r;
      tiffFaxToggleChange(changes, a);
      black = !black;
    }
    return {};
  }

  // Returns true when the row met EOFB as its first code.
  Result<bool> line2(uint8_t* row, int64_t width, const changeList& ref, changeList& changes) {
    int64_t a0 = 0;
    bool black = false, coded = false;
    size_t idx = 0;
    const int64_t maxSteps = 4 * width + 33;
    int64_t steps = 0;
    bool first = true;
    while (a0 < width) {
      if (++steps > maxSteps) return Errorf("%w: TIFF fax mode count", ErrResourceLimitExceeded());
      if (inUncompressed) {
        const int64_t before = a0;
        VARNEL_RETURN_IF_ERROR(literalLine(row, width, a0, black, changes));
        if (a0 >= width) break;
        if (a0 != before || black) coded = true;
        first = false;
        continue;
      }
      // A reference list ends in entries equal to the width, and its storage
      // holds two more beyond its end, so these reads need no bounds tests
      // while a0 is below the width.
      const int64_t lim = coded ? a0 + 1 : a0;
      while (ref.v[idx] < lim) ++idx;
      // b1 is the first change past a0 towards the other colour: the entry
      // reached, or the one after it (entries alternate in colour).
      const size_t j = idx + (((idx & 1) != 0) != black ? 1 : 0);
      const int64_t b1 = ref.v[j];
      const int64_t b2 = ref.v[j + 1];
      if (bitCount < 7) refill();
      modeEntry m = bitCount >= 7 ? T->mode[bitBuf >> 57] : modeEntry{};
      if (m.len != 0 && m.len <= budget) {
        consume(m.len);
      } else {
        VARNEL_ASSIGN_OR_RETURN(m, mode());
      }
      switch (m.kind) {
        case kVertical: {
          const int64_t a1 = b1 + m.offset;
          if (a1 < a0 || a1 > width) return Errorf("%w: TIFF fax vertical position", ErrInvalidDocument());
          if (black) tiffFaxPaint(row, a0, a1);
          tiffFaxToggleChange(changes, a1);
          black = !black;
          a0 = a1;
          coded = true;
          break;
        }
        case kHorizontal: {
          const int64_t r1 = run(black, width - a0);
          if (r1 < 0) return failure;
          const int64_t r2 = run(!black, width - a0 - r1);
          if (r2 < 0) return failure;
          if (r1 == 0 && r2 == 0) return Errorf("%w: TIFF fax horizontal progress", ErrInvalidDocument());
          if (black) tiffFaxPaint(row, a0, a0 + r1);
          else tiffFaxPaint(row, a0 + r1, a0 + r1 + r2);
          tiffFaxToggleChange(changes, a0 + r1);
          tiffFaxToggleChange(changes, a0 + r1 + r2);
          a0 += r1 + r2;
          coded = true;
          break;
        }
        case kPass:
          if (b2 <= a0 || b2 > width) return Errorf("%w: TIFF fax pass position", ErrInvalidDocument());
          if (black) tiffFaxPaint(row, a0, b2);
          a0 = b2;
          coded = true;
          break;
        case kUncompressed:
          if (!allowUncompressed) return Errorf("%w: TIFF fax uncompressed mode disabled", ErrInvalidDocument());
          inUncompressed = true;
          break;
        default:  // EOFB
          if (first) return true;
          return Errorf("%w: TIFF fax EOFB inside row", ErrInvalidDocument());
      }
      first = false;
    }
    if (changes.empty() || changes.back() != width) changes.push_back(width);
    return false;
  }
};

}  // namespace

Error faxStrip(std::span<uint8_t> dst, std::span<const uint8_t> src, int64_t width, uint32_t compression,
               uint32_t fillOrder, uint32_t options) {
  const int64_t rowBytes = (width + 7) / 8;
  if (width < 1 || width > kImageMaxSide || static_cast<int64_t>(dst.size()) % rowBytes != 0 ||
      (fillOrder != 1 && fillOrder != 2))
    return Errorf("%w: TIFF fax strip layout", ErrInvalidDocument());
  bool optionsOK = false;
  switch (compression) {
    case 2: optionsOK = options == 0; break;
    case 3: optionsOK = (options & ~uint32_t{7}) == 0; break;
    case 4: optionsOK = (options & ~uint32_t{2}) == 0; break;
    default: break;
  }
  if (!optionsOK) return Errorf("%w: TIFF fax options", ErrInvalidDocument());
  std::memset(dst.data(), 0, dst.size());
  tiffFaxReader r;
  r.data = src;
  r.fillOrder = fillOrder;
  r.allowUncompressed = (options & 2) != 0;
  r.budget = std::min<uint64_t>(16 * uint64_t(dst.size()) + 8 * uint64_t(src.size()) + 1024, 134217728);
  const int64_t rows = static_cast<int64_t>(dst.size()) / rowBytes;
  std::vector<int64_t> storage(2 * (static_cast<size_t>(width) + 8));
  changeList ref{storage.data(), 0}, cur{storage.data() + width + 8, 0};
  ref.push_back(width);
  ref.push_back(width);
  ref.v[2] = ref.v[3] = width;  // read past the end, never counted
  for (int64_t y = 0; y < rows; ++y) {
    uint8_t* row = dst.data() + y * rowBytes;
    bool twoD = compression == 4;
    if (compression == 3) {
      VARNEL_RETURN_IF_ERROR(r.eol());
      if ((options & 4) && r.bitsRead % 8 != 0) return Errorf("%w: TIFF T.4 EOL byte alignment", ErrInvalidDocument());
      if (options & 1) {
        VARNEL_ASSIGN_OR_RETURN(uint32_t oneD, r.bits(1));
        twoD = oneD == 0;
        if (y == 0 && twoD) return Errorf("%w: TIFF T.4 first strip row", ErrInvalidDocument());
      }
    }
    cur.clear();
    if (twoD) {
      VARNEL_ASSIGN_OR_RETURN(bool eofb, r.line2(row, width, ref, cur));
      if (eofb) return Errorf("%w: TIFF fax premature EOFB", ErrInvalidDocument());
    } else {
      VARNEL_RETURN_IF_ERROR(r.line1(row, width, cur));
    }
    if (compression == 3 && r.inUncompressed) VARNEL_RETURN_IF_ERROR(r.closeUncompressedRow());
    while (!cur.empty() && cur.back() == width) cur.pop_back();
    for (int k = 0; k < 3; ++k) cur.push_back(width);
    cur.v[cur.n] = cur.v[cur.n + 1] = width;
    std::swap(ref, cur);
    if (compression == 2) r.alignByte();
  }
  return {};
}

}  // namespace tolvey
