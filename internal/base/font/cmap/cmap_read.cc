#include "internal/base/font/cmap/cmap_read.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "internal/base/font/cmap/cmap_walk.h"
#include "internal/platform/format.h"

namespace font {

using platform::Error;
using platform::Errorf;
using platform::Result;

namespace {

bool Surrogate(uint32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// Format 4 field positions for a segment count.
struct F4 {
  size_t segCount = 0;
  size_t limit = 0;  // bytes that may be read
  size_t endPos() const { return 14; }
  size_t startPos() const { return 16 + 2 * segCount; }
  size_t deltaPos() const { return 16 + 4 * segCount; }
  size_t rangePos() const { return 16 + 6 * segCount; }
};

// Visits every (code, glyph) of a format 4 subtable as the general reader
// reads it, glyph 0 included, until `visit` returns false or the budget (one
// walk is also bounded by kCmapFormat4Budget) runs out.
template <class Visit>
void WalkFormat4(std::span<const uint8_t> sub, const F4& f, CmapBudget& budget, Visit&& visit) {
  const uint8_t* d = sub.data();
  uint64_t local = kCmapFormat4Budget;
  for (size_t i = 0; i < f.segCount; ++i) {
    const uint32_t end = U16(d + f.endPos() + 2 * i);
    const uint32_t start = U16(d + f.startPos() + 2 * i);
    if (start == 0xFFFF && end == 0xFFFF) continue;
    if (start > end) continue;
    const uint32_t n = end - start + 1;
    if (n > local || !budget.spend(n)) return;
    local -= n;
    const uint16_t delta = U16(d + f.deltaPos() + 2 * i);
    const size_t rangeField = f.rangePos() + 2 * i;
    const uint16_t rangeOffset = U16(d + rangeField);
    for (uint32_t c = start; c <= end; ++c) {
      uint16_t glyph;
      if (rangeOffset == 0) {
        glyph = static_cast<uint16_t>(c + delta);
      } else {
        const size_t at = rangeField + rangeOffset + 2 * static_cast<size_t>(c - start);
        if (at + 2 > f.limit) continue;
        const uint16_t entry = U16(d + at);
        glyph = entry == 0 ? 0 : static_cast<uint16_t>(entry + delta);
      }
      if (!visit(c, glyph)) return;
    }
  }
}

// The header of a format 4 subtable as the general reader accepts it.
bool Format4Header(std::span<const uint8_t> sub, F4& f) {
  if (sub.size() < 16) return false;
  f.limit = std::min<size_t>(sub.size(), U16(sub, 2));
  f.segCount = U16(sub, 6) / 2;
  return f.limit >= 16 + 8 * f.segCount;
}

struct F12 {
  uint32_t numGroups = 0;
};

bool Format12Header(std::span<const uint8_t> sub, F12& f) {
  if (sub.size() < 16) return false;
  const uint32_t length = U32(sub, 4);
  if (length < 16 || length > sub.size()) return false;
  f.numGroups = U32(sub, 12);
  return f.numGroups <= (length - 16) / 12;
}

// Encoding records that lie wholly inside the table.
template <class Visit>
void ForEachRecord(std::span<const uint8_t> cmap, Visit&& visit) {
  if (cmap.size() < 4) return;
  const size_t n = U16(cmap, 2);
  for (size_t i = 0; i < n && 4 + 8 * (i + 1) <= cmap.size(); ++i) {
    const uint8_t* r = cmap.data() + 4 + 8 * i;
    if (!visit(U16(r), U16(r + 2), U32(r + 4))) return;
  }
}

// Adds one pair of an extended subtable, with the checks every pair gets.
Error AddExtended(CharMap& out, int format, uint32_t code, uint32_t glyph) {
  if (code > 0x10FFFF) {
    const uint32_t hi = code >> 16, lo = code & 0xFFFF;
    if (format != 8 || hi < 0xD800 || hi > 0xDBFF || lo < 0xDC00 || lo > 0xDFFF) {
      return Error::New("invalid extended cmap character");
    }
    code = 0x10000 + ((hi - 0xD800) << 10) + (lo - 0xDC00);
  }
  if (glyph == 0 || Surrogate(code)) return {};
  auto [it, inserted] = out.emplace(static_cast<int32_t>(code), static_cast<uint16_t>(glyph));
  if (!inserted && it->second != glyph) return Error::New("ambiguous extended cmap character");
  return {};
}

}  // namespace

const Error& ErrCmapWorkLimit() {
  static const Error e = Error::New("cmap work limit exceeded");
  return e;
}

void readCmapFormat0(std::span<const uint8_t> sub, CharMap& out, CmapBudget& budget) {
  if (sub.size() < 262 || !budget.spend(256)) return;
  for (int c = 0; c < 256; ++c) {
    if (sub[6 + c] != 0) out[c] = sub[6 + c];
  }
}

void readCmapFormat4(std::span<const uint8_t> sub, CharMap& out, CmapBudget& budget) {
  F4 f;
  if (!Format4Header(sub, f)) return;
  WalkFormat4(sub, f, budget, [&](uint32_t c, uint16_t g) {
    if (g != 0) out[static_cast<int32_t>(c)] = g;
    return true;
  });
}

void readCmapFormat6(std::span<const uint8_t> sub, CharMap& out, CmapBudget& budget) {
  if (sub.size() < 10) return;
  const uint32_t first = U16(sub, 6);
  const size_t count = U16(sub, 8);
  for (size_t j = 0; j < count && 12 + 2 * j <= sub.size(); ++j) {
    if (!budget.spend(1)) return;
    const uint16_t g = U16(sub, 10 + 2 * j);
    if (g != 0) out[static_cast<int32_t>(first + j)] = g;
  }
}

void readCmapFormat12(std::span<const uint8_t> sub, CharMap& out, CmapBudget& budget) {
  F12 f;
  if (!Format12Header(sub, f)) return;
  uint64_t local = kCmapFormat12Budget;
  for (uint32_t i = 0; i < f.numGroups; ++i) {
    const uint8_t* g = sub.data() + 16 + 12 * static_cast<size_t>(i);
    const uint32_t start = U32(g), end = U32(g + 4), gid = U32(g + 8);
    if (!budget.spend(1)) return;
    if (end < start || gid > 0xFFFF || start > 0x10FFFF) continue;
    const uint32_t last = format12GroupLast(start, end, gid);
    if (last < start) continue;
    const uint64_t n = static_cast<uint64_t>(last) - start + 1;
    if (n > local || !budget.spend(n)) return;
    local -= n;
    for (uint32_t c = start; c <= last; ++c) {
      const uint32_t glyph = gid + (c - start);
      if (glyph == 0 || Surrogate(c)) continue;
      out[static_cast<int32_t>(c)] = static_cast<uint16_t>(glyph);
    }
  }
}

Result<CharMap> readCmapFormat2(std::span<const uint8_t> sub, CmapBudget& budget) {
  if (sub.size() < 526) return Error::New("truncated cmap format 2");
  const size_t length = U16(sub, 2);
  if (length < 526 || length > sub.size()) return Error::New("invalid cmap format 2 length");
  size_t maxKey = 0;
  for (size_t h = 0; h < 256; ++h) {
    const size_t key = U16(sub, 6 + 2 * h);
    if (key % 8 != 0 || key + 526 > length) return Error::New("invalid cmap format 2 subheader");
    maxKey = std::max(maxKey, key);
  }
  const size_t headersEnd = 518 + maxKey + 8;
  CharMap out;
  // Reads the subheader at `key` for high byte `high`; one-byte codes for
  // high byte 0 skip the bytes that lead two-byte codes.
  auto subheader = [&](size_t key, uint32_t high) -> Error {
    const size_t at = 518 + key;
    const uint32_t first = U16(sub, at), count = U16(sub, at + 2);
    const uint16_t delta = U16(sub, at + 4);
    const size_t rangeField = at + 6;
    const size_t array = rangeField + U16(sub, rangeField);
    if (first + count > 256 ||
        (count > 0 && (array < headersEnd || array + 2 * static_cast<size_t>(count) > length))) {
      return Error::New("invalid cmap format 2 glyph array");
    }
    if (!budget.spend(count)) return ErrCmapWorkLimit();
    for (uint32_t k = 0; k < count; ++k) {
      const uint32_t low = first + k;
      if (high == 0 && U16(sub, 6 + 2 * low) != 0) continue;
      const uint16_t entry = U16(sub, array + 2 * k);
      if (entry == 0) continue;
      out[static_cast<int32_t>(high * 256 + low)] = static_cast<uint16_t>(entry + delta);
    }
    return {};
  };
  VARNEL_RETURN_IF_ERROR(subheader(0, 0));
  for (uint32_t h = 1; h < 256; ++h) {
    const size_t key = U16(sub, 6 + 2 * h);
    if (key != 0) VARNEL_RETURN_IF_ERROR(subheader(key, h));
  }
  return out;
}

Result<CharMap> readCmapExtended(std::span<const uint8_t> sub, CmapBudget& budget) {
  if (sub.size() < 12) return Error::New("truncated extended cmap");
  const int format = U16(sub, 0);
  const size_t length = U32(sub, 4);
  if (length < 12 || length > sub.size()) return Error::New("invalid extended cmap length");
  CharMap out;
  if (format == 10) {
    if (length < 20) return Error::New("truncated cmap format 10");
    const uint64_t start = U32(sub, 12), num = U32(sub, 16);
    if (num > (length - 20) / 2 || start + num > 0x110000) return Error::New("invalid cmap format 10 range");
    if (!budget.spend(num)) return ErrCmapWorkLimit();
    for (uint64_t i = 0; i < num; ++i) {
      VARNEL_RETURN_IF_ERROR(
          AddExtended(out, format, static_cast<uint32_t>(start + i), U16(sub, 20 + 2 * static_cast<size_t>(i))));
    }
    return out;
  }
  if (format != 8 && format != 13) return Errorf("invalid extended cmap format %d", format);
  const size_t groupsAt = format == 8 ? 8208 : 16;
  if (length < groupsAt) return Errorf("truncated cmap format %d", format);
  const uint64_t numGroups = U32(sub, groupsAt - 4);
  if (numGroups > (length - groupsAt) / 12) return Error::New("invalid extended cmap group count");
  uint64_t total13 = 0;
  for (uint64_t i = 0; i < numGroups; ++i) {
    const uint8_t* g = sub.data() + groupsAt + 12 * i;
    const uint32_t start = U32(g), end = U32(g + 4), gid = U32(g + 8);
    if (start > end || (i > 0 && start <= U32(g - 8))) return Error::New("invalid extended cmap group order");
    const uint64_t n = static_cast<uint64_t>(end) - start + 1;
    if (format == 13) {
      total13 += n;
      if (n > 65536 || total13 > 65536) return Error::New("extended cmap format 13 mapping count exceeds limit");
      if (end > 0x10FFFF) return Error::New("invalid cmap Unicode range");
      if (gid > 0xFFFF) return Error::New("extended cmap glyph index overflow");
      if (!budget.spend(n)) return ErrCmapWorkLimit();
      for (uint32_t c = start;; ++c) {
        VARNEL_RETURN_IF_ERROR(AddExtended(out, format, c, gid));
        if (c == end) break;
      }
      continue;
    }
    if (static_cast<uint64_t>(gid) + (end - start) > 0xFFFF) return Error::New("extended cmap glyph index overflow");
    if (start > 0xFFFF && end > 0x10FFFF) {
      const uint32_t hs = start >> 16, he = end >> 16, ls = start & 0xFFFF, le = end & 0xFFFF;
      if (hs != he || hs < 0xD800 || hs > 0xDBFF || ls < 0xDC00 || ls > 0xDFFF || le < 0xDC00 || le > 0xDFFF) {
        return Error::New("invalid UTF-16 cmap group");
      }
    }
    if (start <= 0xFFFF && end > 0xFFFF) return Error::New("mixed cmap character range");
    if (!budget.spend(n)) return ErrCmapWorkLimit();
    for (uint32_t c = start;; ++c) {
      const uint32_t value = c > 0xFFFF ? c >> 16 : c;
      const bool is32 = (sub[12 + value / 8] >> (7 - value % 8)) & 1;
      if (is32 != (c > 0xFFFF)) return Error::New("invalid cmap character width");
      VARNEL_RETURN_IF_ERROR(AddExtended(out, format, c, gid + (c - start)));
      if (c == end) break;
    }
  }
  return out;
}

Result<CharMap> parseCmapFormat2(std::span<const uint8_t> sub) {
  CmapBudget budget;
  return readCmapFormat2(sub, budget);
}

Result<CharMap> parseCmapExtended(std::span<const uint8_t> sub) {
  CmapBudget budget;
  return readCmapExtended(sub, budget);
}

void parseCmapFormat4(std::span<const uint8_t> sub, CharMap& out) {
  CmapBudget budget;
  readCmapFormat4(sub, out, budget);
}

void parseCmapFormat12(std::span<const uint8_t> sub, CharMap& out) {
  CmapBudget budget;
  readCmapFormat12(sub, out, budget);
}

Result<Bytes> normalizeCmap(const Bytes& cmap) {
  const size_t len = cmap.size();
  if (len < 4) return cmap;
  const size_t n = U16(cmap.data() + 2);
  if (n > (len - 4) / 8) return Error::New("invalid cmap encoding records");
  std::vector<uint8_t> copy;
  std::map<uint32_t, uint32_t> converted;  // source offset to new offset
  CmapBudget budget;
  for (size_t i = 0; i < n; ++i) {
    const size_t rec = 4 + 8 * i;
    const uint32_t off = U32(cmap.data() + rec + 4);
    if (static_cast<uint64_t>(off) + 2 > len) return Error::New("invalid cmap subtable offset");
    const int format = U16(cmap.data() + off);
    if (format != 2 && format != 8 && format != 10 && format != 13) continue;
    if (copy.empty()) copy.assign(cmap.begin(), cmap.end());
    auto done = converted.find(off);
    if (done != converted.end()) {
      PutU32(copy.data() + rec + 4, done->second);
      continue;
    }
    const auto sub = cmap.span().subspan(off);
    Result<CharMap> parsed = format == 2 ? readCmapFormat2(sub, budget) : readCmapExtended(sub, budget);
    if (!parsed.ok()) return parsed.error();
    const uint32_t language = format == 2 ? U16(sub, 4) : (sub.size() >= 12 ? U32(sub, 8) : 0);
    const SortedCodes codes = sortedCmapCodes(*parsed);
    std::vector<uint8_t> built;
    if (language > 0xFFFF || codes.needsFormat12) {
      built = encodeCmapFormat12Subtable(buildCmapFormat12Groups(*parsed, codes.codes, 0), language);
    } else {
      Subtable f4 = tryBuildCmapFormat4Subtable(0, &*parsed, codes.codes);
      if (!f4) return Error::New("normalized cmap exceeds offset range");  // not reached: checked by needsFormat12
      built = std::move(*f4);
      PutU16(built.data() + 4, language);
    }
    if (copy.size() + built.size() > 0xFFFFFFFFu) return Error::New("normalized cmap exceeds offset range");
    const uint32_t at = static_cast<uint32_t>(copy.size());
    copy.insert(copy.end(), built.begin(), built.end());
    converted[off] = at;
    PutU32(copy.data() + rec + 4, at);
  }
  if (copy.empty()) return cmap;
  return Bytes(std::move(copy));
}

std::optional<CharMap> ParseCmapMappings(std::span<const uint8_t> cmap) {
  if (cmap.size() < 4) return std::nullopt;
  CharMap out;
  CmapBudget budget;
  ForEachRecord(cmap, [&](uint16_t platform, uint16_t, uint32_t off) {
    if (platform != 0 && platform != 3) return true;
    if (static_cast<uint64_t>(off) + 2 > cmap.size()) return true;
    const auto sub = cmap.subspan(off);
    switch (U16(sub, 0)) {
      case 0: readCmapFormat0(sub, out, budget); break;
      case 4: readCmapFormat4(sub, out, budget); break;
      case 6: readCmapFormat6(sub, out, budget); break;
      case 12: readCmapFormat12(sub, out, budget); break;
      case 2: case 8: case 10: case 13: {
        auto parsed = U16(sub, 0) == 2 ? readCmapFormat2(sub, budget) : readCmapExtended(sub, budget);
        if (parsed.ok()) {
          for (const auto& [c, g] : *parsed) out[c] = g;
        }
        break;
      }
      default: break;
    }
    return budget.left > 0;
  });
  if (out.empty()) return std::nullopt;
  return out;
}

bool cmapFormat4HasOutOfRange(std::span<const uint8_t> sub, uint16_t glyphCount) {
  F4 f;
  if (!Format4Header(sub, f)) return false;
  CmapBudget budget;
  bool found = false;
  WalkFormat4(sub, f, budget, [&](uint32_t, uint16_t g) {
    found = g != 0 && g >= glyphCount;
    return !found;
  });
  return found;
}

namespace {

// Whether a valid format 12 group maps some non-surrogate code to a glyph at
// or above the count (not 0).
bool Format12GroupOutOfRange(uint32_t start, uint32_t last, uint32_t gid, uint32_t count) {
  const uint64_t largest = static_cast<uint64_t>(gid) + (last - start);
  if (largest < count) return false;
  uint64_t c = start;
  if (count > gid) c = static_cast<uint64_t>(start) + (count - gid);
  if (gid == 0 && c == start) ++c;
  if (c >= 0xD800 && c <= 0xDFFF) c = 0xE000;
  return c <= last;
}

// Whether a valid format 12 group maps some non-surrogate code to a glyph
// other than 0.
bool Format12GroupMaps(uint32_t start, uint32_t last, uint32_t gid) {
  uint64_t first = gid == 0 ? static_cast<uint64_t>(start) + 1 : start;
  if (first > last) return false;
  if (first >= 0xD800 && first <= 0xDFFF) first = 0xE000;
  return first <= last;
}

template <class GroupTest>
bool AnyFormat12Group(std::span<const uint8_t> sub, GroupTest&& test) {
  F12 f;
  if (!Format12Header(sub, f)) return false;
  for (uint32_t i = 0; i < f.numGroups; ++i) {
    const uint8_t* g = sub.data() + 16 + 12 * static_cast<size_t>(i);
    const uint32_t start = U32(g), end = U32(g + 4), gid = U32(g + 8);
    if (end < start || gid > 0xFFFF || start > 0x10FFFF) continue;
    const uint32_t last = format12GroupLast(start, end, gid);
    if (last >= start && test(start, last, gid)) return true;
  }
  return false;
}

}  // namespace

bool CmapHasOutOfRangeGlyph(std::span<const uint8_t> cmap, uint16_t glyphCount) {
  if (cmap.size() < 4) return false;
  bool found = false;
  CmapBudget budget;
  ForEachRecord(cmap, [&](uint16_t platform, uint16_t, uint32_t off) {
    if (platform != 0 && platform != 3) return true;
    if (static_cast<uint64_t>(off) + 2 > cmap.size()) return true;
    const auto sub = cmap.subspan(off);
    switch (U16(sub, 0)) {
      case 0:
        if (sub.size() >= 262) {
          for (int c = 0; c < 256 && !found; ++c) found = sub[6 + c] != 0 && sub[6 + c] >= glyphCount;
        }
        break;
      case 2: case 8: case 10: case 13:
        found = true;
        break;
      case 4: {
        F4 f;
        if (Format4Header(sub, f)) {
          WalkFormat4(sub, f, budget, [&](uint32_t, uint16_t g) {
            found = g != 0 && g >= glyphCount;
            return !found;
          });
        }
        break;
      }
      case 6:
        if (sub.size() >= 10) {
          const size_t count = U16(sub, 8);
          for (size_t j = 0; j < count && 12 + 2 * j <= sub.size() && !found; ++j) {
            if (!budget.spend(1)) break;
            const uint16_t g = U16(sub, 10 + 2 * j);
            found = g != 0 && g >= glyphCount;
          }
        }
        break;
      case 12:
        found = AnyFormat12Group(sub, [&](uint32_t s, uint32_t l, uint32_t g) {
          return Format12GroupOutOfRange(s, l, g, glyphCount);
        });
        break;
      default:
        break;
    }
    return !found && budget.left > 0;
  });
  return found;
}

bool hasCmapFormat4Mapping(std::span<const uint8_t> sub) {
  if (sub.size() <= 13) return false;
  F4 f;
  f.segCount = U16(sub, 6) / 2;
  f.limit = sub.size();
  if (sub.size() < 16 + 8 * f.segCount) return false;
  CmapBudget budget;
  uint64_t local = kCmapFormat4Budget;
  const uint8_t* d = sub.data();
  for (size_t i = 0; i < f.segCount; ++i) {
    const uint32_t end = U16(d + f.endPos() + 2 * i), start = U16(d + f.startPos() + 2 * i);
    if ((start == 0xFFFF && end == 0xFFFF) || end < start) continue;
    const uint32_t n = end - start + 1;
    if (n > local || !budget.spend(n)) return false;
    local -= n;
    const uint16_t delta = U16(d + f.deltaPos() + 2 * i);
    const size_t rangeField = f.rangePos() + 2 * i;
    const uint16_t rangeOffset = U16(d + rangeField);
    for (uint32_t c = start; c <= end; ++c) {
      if (Surrogate(c)) continue;
      uint16_t glyph;
      if (rangeOffset == 0) {
        glyph = static_cast<uint16_t>(c + delta);
      } else {
        const size_t at = rangeField + rangeOffset + 2 * static_cast<size_t>(c - start);
        if (at + 2 > f.limit) break;
        const uint16_t entry = U16(d + at);
        glyph = entry == 0 ? 0 : static_cast<uint16_t>(entry + delta);
      }
      if (glyph != 0) return true;
    }
  }
  return false;
}

bool hasCmapMapping(std::span<const uint8_t> cmap) {
  bool found = false;
  CmapBudget budget;
  ForEachRecord(cmap, [&](uint16_t platform, uint16_t, uint32_t off) {
    if (platform != 0 && platform != 3) return true;
    if (static_cast<uint64_t>(off) + 2 > cmap.size()) return true;
    const auto sub = cmap.subspan(off);
    switch (U16(sub, 0)) {
      case 0:
        if (sub.size() >= 262) {
          for (int c = 0; c < 256 && !found; ++c) found = sub[6 + c] != 0;
        }
        break;
      case 2: case 8: case 10: case 13: {
        auto parsed = U16(sub, 0) == 2 ? readCmapFormat2(sub, budget) : readCmapExtended(sub, budget);
        found = parsed.ok() && !parsed->empty();
        break;
      }
      case 4:
        found = hasCmapFormat4Mapping(sub);
        break;
      case 6:
        if (sub.size() >= 10) {
          const size_t count = U16(sub, 8);
          if (10 + 2 * count <= sub.size()) {
            for (size_t j = 0; j < count && !found; ++j) found = U16(sub, 10 + 2 * j) != 0;
          }
        }
        break;
      case 12:
        found = AnyFormat12Group(sub, Format12GroupMaps);
        break;
      default:
        break;
    }
    return !found && budget.left > 0;
  });
  return found;
}

bool HasSFNTCmapMapping(std::span<const uint8_t> file) {
  const size_t len = file.size();
  if (len <= 11) return false;
  if (file[0] == 1 && file[1] == 0 && file[2] > 3 && file[2] <= len && file[3] >= 1 && file[3] <= 4) return false;
  const size_t n = U16(file, 4);
  if (12 + 16 * n > len) return false;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* r = file.data() + 12 + 16 * i;
    if (std::memcmp(r, "cmap", 4) != 0) continue;
    const size_t off = U32(r + 8), length = U32(r + 12);
    if (!InRange(len, off, length)) return false;
    return hasCmapMapping(file.subspan(off, length));
  }
  return false;
}

bool hasUsableCmap(std::span<const uint8_t> cmap) {
  if (cmap.size() < 4) return false;
  bool seen = false, failed = false;
  ForEachRecord(cmap, [&](uint16_t platform, uint16_t encoding, uint32_t off) {
    if (static_cast<uint64_t>(off) + 2 > cmap.size()) {
      failed = true;
      return false;
    }
    const int format = U16(cmap, off);
    const bool ok = format == 0 || format == 4 || format == 6 || format == 12 ||
                    (format == 14 && platform == 0 && encoding == 5);
    if (!ok) {
      failed = true;
      return false;
    }
    if (platform == 0 || platform == 3) seen = true;
    return true;
  });
  return seen && !failed;
}

ReverseMap ReverseCmap(std::span<const uint8_t> cmap) {
  ReverseMap out;
  if (cmap.size() < 4) return out;
  const size_t n = U16(cmap, 2);
  if (n > (cmap.size() - 4) / 8) return out;
  CmapBudget budget;
  auto record = [&](uint32_t c, uint32_t g) {
    if (g == 0 || g > 0xFFFF || Surrogate(c)) return;
    out.emplace(static_cast<uint16_t>(g), static_cast<int32_t>(c));
  };
  for (size_t i = 0; i < n && budget.left > 0; ++i) {
    const uint8_t* r = cmap.data() + 4 + 8 * i;
    const uint16_t platform = U16(r), encoding = U16(r + 2);
    const uint32_t off = U32(r + 4);
    if (!(platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10)))) continue;
    if (static_cast<uint64_t>(off) + 4 > cmap.size()) continue;
    const auto sub = cmap.subspan(off);
    const int format = U16(sub, 0);
    if (format == 4) {
      if (sub.size() < 14) continue;
      F4 f;
      f.segCount = U16(sub, 6) / 2;
      f.limit = sub.size();
      if (sub.size() < 16 + 8 * f.segCount) continue;
      uint64_t local = kCmapFormat4Budget;
      const uint8_t* d = sub.data();
      for (size_t s = 0; s < f.segCount; ++s) {
        const uint32_t end = U16(d + f.endPos() + 2 * s), start = U16(d + f.startPos() + 2 * s);
        if (start == 0xFFFF && end == 0xFFFF) break;
        if (end < start) continue;
        const uint32_t count = end - start + 1;
        if (count > local || !budget.spend(count)) break;
        local -= count;
        const uint16_t delta = U16(d + f.deltaPos() + 2 * s);
        const size_t rangeField = f.rangePos() + 2 * s;
        const uint16_t rangeOffset = U16(d + rangeField);
        for (uint32_t c = start; c <= end; ++c) {
          if (rangeOffset == 0) {
            record(c, static_cast<uint16_t>(c + delta));
            continue;
          }
          const size_t at = rangeField + rangeOffset + 2 * static_cast<size_t>(c - start);
          if (at + 2 > f.limit) continue;
          const uint16_t entry = U16(d + at);
          if (entry != 0) record(c, static_cast<uint16_t>(entry + delta));
        }
      }
    } else if (format == 12) {
      if (sub.size() < 16) continue;
      const uint64_t groups = U32(sub, 12);
      if (groups > (sub.size() - 16) / 12) continue;
      uint64_t local = kCmapFormat12Budget;
      for (uint64_t k = 0; k < groups; ++k) {
        const uint8_t* g = sub.data() + 16 + 12 * k;
        const uint32_t start = U32(g), end = U32(g + 4), gid = U32(g + 8);
        if (!budget.spend(1)) break;
        if (end < start || start > 0x10FFFF) continue;
        const uint64_t last = std::min<uint64_t>({end, 0x10FFFF, static_cast<uint64_t>(start) + 0xFFFF});
        const uint64_t count = last - start + 1;
        if (count > local || !budget.spend(count)) break;
        local -= count;
        for (uint64_t c = start; c <= last; ++c) {
          const uint64_t glyph = static_cast<uint64_t>(gid) + (c - start);
          if (glyph >= 1 && glyph <= 0xFFFF) record(static_cast<uint32_t>(c), static_cast<uint32_t>(glyph));
        }
      }
    }
  }
  return out;
}

}  // namespace font
