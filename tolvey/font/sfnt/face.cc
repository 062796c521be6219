#include "tolvey/font/sfnt/face.h"

#include <algorithm>

namespace tolvey {

using font_internal::invalid;
using font_internal::unsupported;

std::string fontTagText(uint32_t tag) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = char((tag >> (24 - 8 * i)) & 0xFF);
  return s;
}

platform::Error fontMissingFaceError() { return invalid("missing font face"); }

namespace {

constexpr uint32_t kTTCF = fontTag("ttcf");
constexpr uint32_t kDSIG = fontTag("DSIG");

}  // namespace

platform::Result<uint32_t> fontFaceCount(fontBytes data) {
  if (data.size() <= 11) return invalid("truncated font header");
  if (fontU32(data, 0) != kTTCF) return uint32_t{1};
  VARNEL_ASSIGN_OR_RETURN(auto loc, fontFaceOffset(data, 0));
  static_cast<void>(loc);
  return fontU32(data, 8);
}

platform::Result<fontFaceLocation> fontFaceOffset(fontBytes data, uint32_t index) {
  if (data.size() <= 11) return invalid("truncated font header");
  if (fontU32(data, 0) != kTTCF) {
    if (index != 0) return platform::Errorf("%w: face index %d in a standalone font", ErrInvalidDocument(), index);
    return fontFaceLocation{0, 0, false};
  }
  uint32_t version = fontU32(data, 4);
  if (version != 0x00010000 && version != 0x00020000)
    return platform::Errorf("%w: font collection version %#x", ErrUnsupportedFeature(), version);
  uint64_t numFonts = fontU32(data, 8);
  uint64_t header = (version == 0x00020000 ? 24 : 12) + 4 * numFonts;
  if (numFonts == 0 || index >= numFonts || header > data.size())
    return invalid("invalid font collection count or face index");
  if (version == 0x00020000) {
    uint64_t at = 12 + 4 * numFonts;
    uint32_t tag = fontU32(data, at), len = fontU32(data, at + 4), off = fontU32(data, at + 8);
    bool ok;
    if (tag == 0) {
      ok = len == 0 && off == 0;
    } else {
      ok = tag == kDSIG && len != 0 && off >= header && uint64_t(off) + len <= data.size();
    }
    if (!ok) return invalid("invalid font collection signature range");
  }
  uint32_t off = fontU32(data, 12 + 4 * uint64_t(index));
  if (off < header || uint64_t(off) + 12 > data.size()) return invalid("invalid font face offset");
  return fontFaceLocation{off, uint32_t(header), true};
}

platform::Result<fontFace> parseFontFace(fontBytes data, uint32_t index) {
  VARNEL_ASSIGN_OR_RETURN(fontFaceLocation loc, fontFaceOffset(data, index));
  uint32_t version = fontU32(data, loc.offset);
  if (version != 0x00010000 && version != fontTag("OTTO") && version != fontTag("true"))
    return platform::Errorf("%w: font outline format %#x", ErrUnsupportedFeature(), version);
  uint32_t numTables = fontU16(data, loc.offset + 4);
  uint64_t dirEnd = uint64_t(loc.offset) + 12 + 16 * uint64_t(numTables);
  if (numTables == 0 || dirEnd > data.size()) return invalid("truncated or empty font table directory");

  fontFace face;
  face.data = data;
  face.offset = loc.offset;
  face.cff = version == fontTag("OTTO");
  face.collection = loc.collection;
  face.tables.reserve(numTables);

  uint32_t entrySelector = 0;
  while ((2u << entrySelector) <= numTables) ++entrySelector;
  uint32_t searchRange = 16u << entrySelector;
  int64_t rangeShift = int64_t(16) * numTables - searchRange;
  if (searchRange >= 65536 || rangeShift >= 65536 || fontU16(data, loc.offset + 6) != searchRange ||
      fontU16(data, loc.offset + 8) != entrySelector || fontU16(data, loc.offset + 10) != rangeShift) {
    face.issues.push_back({"", "incorrect table directory search fields"});
  }
  if (loc.offset % 4 != 0) face.issues.push_back({"", "font directory is not four-byte aligned"});

  uint32_t previous = 0;
  for (uint32_t i = 0; i < numTables; ++i) {
    const uint8_t* rec = data.data() + loc.offset + 12 + 16 * size_t(i);
    uint32_t tag = fontU32(rec);
    std::string name = fontTagText(tag);
    for (char c : name) {
      if (uint8_t(c) < 0x20 || uint8_t(c) > 0x7E)
        return platform::Errorf("%w: invalid font table tag %q", ErrInvalidDocument(), name);
    }
    fontTable t{fontU32(rec + 8), fontU32(rec + 12), fontU32(rec + 4)};
    auto it = std::lower_bound(face.tables.begin(), face.tables.end(), tag,
                               [](const auto& e, uint32_t k) { return e.first < k; });
    if (it != face.tables.end() && it->first == tag)
      return platform::Errorf("%w: duplicate font table %q", ErrInvalidDocument(), name);
    uint64_t end = uint64_t(t.offset) + t.length;
    bool bad = end > data.size();
    if (!bad && t.length != 0) {
      bad = t.offset < loc.headerSize || (t.offset < dirEnd && loc.offset < end);
    }
    if (bad) return platform::Errorf("%w: invalid range for font table %q", ErrInvalidDocument(), name);
    if (i > 0 && tag < previous) face.issues.push_back({name, "table directory is not sorted by tag"});
    if (t.offset % 4 != 0) face.issues.push_back({name, "table is not four-byte aligned"});
    previous = tag;
    face.tables.insert(it, {tag, t});
  }
  return face;
}

const fontTable* fontFace::find(uint32_t tag) const {
  auto it = std::lower_bound(tables.begin(), tables.end(), tag,
                             [](const auto& e, uint32_t k) { return e.first < k; });
  if (it == tables.end() || it->first != tag) return nullptr;
  return &it->second;
}

platform::Result<fontBytes> fontFace::table(uint32_t tag) const {
  if (data.empty() && tables.empty()) return fontMissingFaceError();
  const fontTable* t = find(tag);
  if (!t) return platform::Errorf("%w: missing font table %q", ErrInvalidDocument(), fontTagText(tag));
  if (!fontFits(data.size(), t->offset, t->length))
    return platform::Errorf("%w: font table %q exceeds input", ErrInvalidDocument(), fontTagText(tag));
  return data.subspan(t->offset, t->length);
}

// ---- checksums ----

namespace {

uint32_t directSum(const uint8_t* p, size_t n) {
  uint32_t sum = 0;
  size_t i = 0;
  for (; i + 4 <= n; i += 4) sum += fontU32(p + i);
  uint32_t last = 0;
  for (int shift = 24; i < n; ++i, shift -= 8) last |= uint32_t(p[i]) << shift;
  return sum + last;
}

}  // namespace

fontChecksums newFontChecksums(fontBytes data, uint64_t work) {
  fontChecksums sums;
  sums.data = data;
  if (work <= 2 * uint64_t(data.size())) return sums;
  size_t blocks = data.size() / 256;
  sums.prefix.resize(blocks + 1);
  std::array<uint32_t, 4> lanes{};
  for (size_t b = 0; b < blocks; ++b) {
    const uint8_t* p = data.data() + 256 * b;
    for (size_t i = 0; i < 256; ++i) lanes[i & 3] += p[i];
    sums.prefix[b + 1] = lanes;
  }
  return sums;
}

uint32_t fontChecksums::rangeSum(uint32_t start, uint32_t end) const {
  if (end > data.size()) end = uint32_t(data.size());
  if (start >= end) return 0;
  if (prefix.empty() || start / 256 == end / 256) return directSum(data.data() + start, end - start);
  auto lanesAt = [&](uint32_t p) {
    std::array<uint32_t, 4> l = prefix[p / 256];
    for (uint32_t q = p / 256 * 256; q < p; ++q) l[q & 3] += data[q];
    return l;
  };
  std::array<uint32_t, 4> s = lanesAt(start), e = lanesAt(end);
  uint32_t sum = 0;
  for (uint32_t k = 0; k < 4; ++k) {
    uint32_t lane = (start + k) & 3;
    sum += (e[lane] - s[lane]) << (24 - 8 * k);
  }
  return sum;
}

std::vector<fontIssue> fontFace::validateDirectory() const {
  uint64_t work = collection ? 0 : data.size();
  for (const auto& [tag, t] : tables) {
    if (fontFits(data.size(), t.offset, t.length)) work += t.length;
  }
  return validateDirectoryChecksums(newFontChecksums(data, work));
}

std::vector<fontIssue> fontFace::validateDirectoryChecksums(const fontChecksums& sums) const {
  std::vector<fontIssue> out = issues;
  for (const auto& [tag, t] : tables) {
    std::string name = fontTagText(tag);
    auto bytes = table(tag);
    if (!bytes.ok()) {
      out.push_back({name, bytes.error().Text()});
      continue;
    }
    uint32_t sum = sums.rangeSum(t.offset, t.offset + t.length);
    if (tag == fontTag("head") && t.length >= 12) sum -= fontU32(data.data() + t.offset + 8);
    if (sum != t.checksum) out.push_back({name, "table checksum mismatch"});
    uint64_t end = uint64_t(t.offset) + t.length;
    uint64_t padded = (end + 3) & ~uint64_t(3);
    if (data.size() < padded) {
      out.push_back({name, "missing table padding"});
    } else {
      for (uint64_t p = end; p < padded; ++p) {
        if (data[p] != 0) {
          out.push_back({name, "nonzero table padding"});
          break;
        }
      }
    }
  }
  std::vector<std::pair<uint32_t, fontTable>> byOffset = tables;
  std::stable_sort(byOffset.begin(), byOffset.end(), [](const auto& a, const auto& b) {
    return a.second.offset != b.second.offset ? a.second.offset < b.second.offset : a.first < b.first;
  });
  uint64_t furthest = 0;
  for (const auto& [tag, t] : byOffset) {
    if (t.length == 0) continue;
    if (t.offset < furthest) out.push_back({fontTagText(tag), "overlapping font tables"});
    furthest = std::max<uint64_t>(furthest, uint64_t(t.offset) + t.length);
  }
  if (!collection && sums.rangeSum(0, uint32_t(data.size())) != 0xB1B0AFBA)
    out.push_back({"", "font checksum adjustment mismatch"});
  std::stable_sort(out.begin(), out.end(), [](const fontIssue& a, const fontIssue& b) { return a.table < b.table; });
  return out;
}

// ---- embedding rights and bitmap-only faces ----

platform::Result<uint16_t> fontEmbeddingRights(const fontOS2Metrics& os2) {
  uint16_t v = os2.version <= 1 ? uint16_t(os2.fsType & 0x000F) : os2.fsType;
  if (v & 0xFCF1) return invalid("reserved font embedding flags");
  int levels = ((v & 0x0002) != 0) + ((v & 0x0004) != 0) + ((v & 0x0008) != 0);
  if (os2.version >= 3 && levels > 1) return invalid("mutually exclusive font embedding levels");
  uint16_t level = (v & 0x0008) ? 0x0008 : (v & 0x0004) ? 0x0004 : (v & 0x0002) ? 0x0002 : 0;
  return uint16_t((v & 0x0300) | level);
}

bool fontIsBitmapOnly(const fontFace* face) {
  if (!face || face->cff) return false;
  for (uint32_t t : {fontTag("glyf"), fontTag("loca"), fontTag("CFF "), fontTag("CFF2")})
    if (face->has(t)) return false;
  for (uint32_t t : {fontTag("EBLC"), fontTag("EBDT"), fontTag("CBLC"), fontTag("CBDT"), fontTag("sbix")})
    if (face->has(t)) return true;
  return false;
}

}  // namespace tolvey
