#include "internal/base/font/cmap/cmap_build.h"

#include <algorithm>

#include "internal/base/font/table/bytes.h"

namespace font {

namespace {

constexpr int32_t kPackedBase = 0xF0000;

size_t Format4Length(size_t segments, size_t array) { return 16 + 8 * segments + 2 * array; }

uint16_t GlyphOf(const CharMap& m, int32_t code) {
  auto it = m.find(code);
  return it == m.end() ? 0 : it->second;
}

cmapSegment Terminator() { return {0xFFFF, 0xFFFF, 1, false}; }

// Appends a run of consecutive codes mapped to consecutive glyphs, merged
// into the previous group when it continues it exactly.
void AppendGroup(std::vector<cmapGroup>& groups, uint32_t start, uint32_t end, uint32_t gid) {
  if (!groups.empty()) {
    cmapGroup& last = groups.back();
    if (start == last.endChar + 1 && gid == last.startGID + (last.endChar - last.startChar + 1)) {
      last.endChar = end;
      return;
    }
  }
  groups.push_back({start, end, gid});
}

}  // namespace

SortedCodes sortedCmapCodes(const CharMap& m) {
  SortedCodes s;
  if (m.empty()) return s;
  s.codes.reserve(m.size());
  for (const auto& [code, glyph] : m) {
    if (glyph != 0 && validScalar(code)) s.codes.push_back(code);
  }
  std::sort(s.codes.begin(), s.codes.end());
  if (!s.codes.empty() && s.codes.back() >= 0xFFFF) {
    s.needsFormat12 = true;
    return s;
  }
  const Format4Segments f4 = buildCmapFormat4Segments(m, s.codes);
  s.needsFormat12 = Format4Length(f4.segments.size(), f4.arrayLength) > 0xFFFF;
  return s;
}

Format4Segments buildCmapFormat4Segments(const CharMap& m, const std::vector<int32_t>& codes) {
  Format4Segments out;
  struct DeltaRun {
    int32_t start, end;
    uint16_t delta;
  };
  std::vector<DeltaRun> runs;
  auto flush = [&](size_t p, size_t l) {  // pending delta runs [p, l)
    if (p >= l) return;
    const int32_t first = runs[p].start, last = runs[l - 1].end;
    const size_t count = l - p;
    if (2 * static_cast<size_t>(last - first) + 10 < 8 * count) {
      out.segments.push_back({static_cast<uint16_t>(first), static_cast<uint16_t>(last), 0, true});
      out.arrayLength += static_cast<size_t>(last - first) + 1;
    } else {
      for (size_t i = p; i < l; ++i) {
        out.segments.push_back({static_cast<uint16_t>(runs[i].start), static_cast<uint16_t>(runs[i].end),
                                runs[i].delta, false});
      }
    }
  };
  size_t i = 0;
  while (i < codes.size()) {
    // One run of consecutive codes, cut into delta runs.
    runs.clear();
    size_t j = i;
    while (j < codes.size() && (j == i || codes[j] == codes[j - 1] + 1)) {
      const uint16_t delta = static_cast<uint16_t>(GlyphOf(m, codes[j]) - codes[j]);
      if (!runs.empty() && runs.back().end + 1 == codes[j] && runs.back().delta == delta) {
        runs.back().end = codes[j];
      } else {
        runs.push_back({codes[j], codes[j], delta});
      }
      ++j;
    }
    i = j;
    if (runs.size() == 1) {
      out.segments.push_back({static_cast<uint16_t>(runs[0].start), static_cast<uint16_t>(runs[0].end),
                              runs[0].delta, false});
      continue;
    }
    size_t p = 0;
    for (size_t l = 0; l < runs.size(); ++l) {
      const int32_t n = runs[l].end - runs[l].start + 1;
      const bool edge = l == 0 || l + 1 == runs.size();
      if (n >= 8 || (n >= 4 && edge)) {
        flush(p, l);
        out.segments.push_back({static_cast<uint16_t>(runs[l].start), static_cast<uint16_t>(runs[l].end),
                                runs[l].delta, false});
        p = l + 1;
      }
    }
    flush(p, runs.size());
  }
  out.segments.push_back(Terminator());
  return out;
}

std::vector<uint8_t> buildCmapFormat4SubtableFromSegments(const std::vector<cmapSegment>& segments,
                                                          size_t arrayLength, const CharMap* m) {
  const size_t n = segments.size();
  const size_t length = Format4Length(n, arrayLength);
  std::vector<uint8_t> t;
  t.reserve(length);
  uint32_t power = 1, selector = 0;
  while (power * 2 <= n) {
    power *= 2;
    ++selector;
  }
  AppendU16(t, 4);
  AppendU16(t, static_cast<uint32_t>(length));
  AppendU16(t, 0);
  AppendU16(t, static_cast<uint32_t>(2 * n));
  AppendU16(t, 2 * power);
  AppendU16(t, selector);
  AppendU16(t, static_cast<uint32_t>(2 * n - 2 * power));
  for (const auto& s : segments) AppendU16(t, s.end);
  AppendU16(t, 0);
  for (const auto& s : segments) AppendU16(t, s.start);
  for (const auto& s : segments) AppendU16(t, s.useArray ? 0 : s.delta);
  size_t g = 0;
  for (size_t i = 0; i < n; ++i) {
    if (segments[i].useArray) {
      AppendU16(t, static_cast<uint32_t>(2 * n + 2 * g - 2 * i));
      g += static_cast<size_t>(segments[i].end - segments[i].start) + 1;
    } else {
      AppendU16(t, 0);
    }
  }
  for (const auto& s : segments) {
    if (!s.useArray) continue;
    for (uint32_t c = s.start; c <= s.end; ++c) AppendU16(t, m ? GlyphOf(*m, static_cast<int32_t>(c)) : 0);
  }
  return t;
}

Subtable tryBuildCmapFormat4Subtable(uint16_t glyphCount, const CharMap* m, const std::vector<int32_t>& codes) {
  Format4Segments f;
  if (m != nullptr) {
    f = buildCmapFormat4Segments(*m, codes);
  } else {
    if (glyphCount > 0) f.segments.push_back({0, static_cast<uint16_t>(glyphCount - 1), 0, false});
    f.segments.push_back(Terminator());
  }
  if (Format4Length(f.segments.size(), f.arrayLength) > 0xFFFF) return std::nullopt;
  return buildCmapFormat4SubtableFromSegments(f.segments, f.arrayLength, m);
}

std::vector<cmapGroup> buildCmapFormat12Groups(const CharMap& m, const std::vector<int32_t>& codes,
                                               uint32_t maxPacked) {
  std::vector<cmapGroup> groups;
  const int64_t packedEnd = static_cast<int64_t>(kPackedBase) + maxPacked;
  bool packedDone = maxPacked == 0;
  for (int32_t c : codes) {
    if (!packedDone && c >= kPackedBase + 1) {
      AppendGroup(groups, kPackedBase + 1, static_cast<uint32_t>(packedEnd), 1);
      packedDone = true;
    }
    if (maxPacked > 0 && c >= kPackedBase && c <= packedEnd) continue;
    const uint32_t code = static_cast<uint32_t>(c);
    AppendGroup(groups, code, code, GlyphOf(m, c));
  }
  if (!packedDone) AppendGroup(groups, kPackedBase + 1, static_cast<uint32_t>(packedEnd), 1);
  return groups;
}

std::vector<uint8_t> encodeCmapFormat12Subtable(const std::vector<cmapGroup>& groups, uint32_t language) {
  std::vector<uint8_t> t;
  t.reserve(16 + 12 * groups.size());
  AppendU16(t, 12);
  AppendU16(t, 0);
  AppendU32(t, static_cast<uint32_t>(16 + 12 * groups.size()));
  AppendU32(t, language);
  AppendU32(t, static_cast<uint32_t>(groups.size()));
  for (const auto& g : groups) {
    AppendU32(t, g.startChar);
    AppendU32(t, g.endChar);
    AppendU32(t, g.startGID);
  }
  return t;
}

namespace {

// The format 4 subtable of the BMP codes of a list, when there are any and
// it fits.
Subtable BMPSubtable(uint16_t glyphCount, const CharMap& m, const std::vector<int32_t>& codes) {
  std::vector<int32_t> bmp;
  for (int32_t c : codes) {
    if (c <= 0xFFFE) bmp.push_back(c);
  }
  if (bmp.empty()) return std::nullopt;
  return tryBuildCmapFormat4Subtable(glyphCount, &m, bmp);
}

}  // namespace

std::vector<uint8_t> encodeCmapFormat12(const CharMap& m, const std::vector<int32_t>& codes, uint32_t maxPacked) {
  const Subtable f12 = encodeCmapFormat12Subtable(buildCmapFormat12Groups(m, codes, maxPacked), 0);
  return assembleCmapTable(BMPSubtable(0, m, codes), f12, std::nullopt);
}

std::pair<Subtable, Subtable> buildCmapSubtables(uint16_t glyphCount, const CharMap* m) {
  if (m == nullptr) return {tryBuildCmapFormat4Subtable(glyphCount, nullptr, {}), std::nullopt};
  const SortedCodes s = sortedCmapCodes(*m);
  if (!s.needsFormat12) return {tryBuildCmapFormat4Subtable(glyphCount, m, s.codes), std::nullopt};
  Subtable f12 = encodeCmapFormat12Subtable(buildCmapFormat12Groups(*m, s.codes, 0), 0);
  return {BMPSubtable(glyphCount, *m, s.codes), std::move(f12)};
}

std::vector<uint8_t> assembleCmapTable(const Subtable& f4, const Subtable& f12, const Subtable& f14) {
  struct Record {
    uint16_t platform, encoding;
    const Subtable* sub;
  };
  const Record order[] = {{0, 3, &f4}, {0, 4, &f12}, {0, 5, &f14}, {3, 1, &f4}, {3, 10, &f12}};
  size_t count = 0;
  for (const auto& r : order) count += r.sub->has_value() ? 1 : 0;
  const size_t base = 4 + 8 * count;
  const size_t off4 = base;
  const size_t off12 = off4 + (f4 ? f4->size() : 0);
  const size_t off14 = off12 + (f12 ? f12->size() : 0);
  std::vector<uint8_t> t;
  t.reserve(off14 + (f14 ? f14->size() : 0));
  AppendU16(t, 0);
  AppendU16(t, static_cast<uint32_t>(count));
  for (const auto& r : order) {
    if (!r.sub->has_value()) continue;
    AppendU16(t, r.platform);
    AppendU16(t, r.encoding);
    AppendU32(t, static_cast<uint32_t>(r.sub == &f4 ? off4 : r.sub == &f12 ? off12 : off14));
  }
  for (const Subtable* s : {&f4, &f12, &f14}) {
    if (s->has_value()) t.insert(t.end(), (*s)->begin(), (*s)->end());
  }
  return t;
}

std::vector<uint8_t> BuildCmapTable(uint16_t glyphCount, const CharMap* m) {
  auto [f4, f12] = buildCmapSubtables(glyphCount, m);
  return assembleCmapTable(f4, f12, std::nullopt);
}

std::vector<uint8_t> buildSymbolCmapTable(uint16_t glyphCount, const CharMap* m) {
  std::vector<int32_t> codes;
  if (m != nullptr) {
    for (const auto& [code, glyph] : *m) {
      if (code >= 0 && code < 0xFFFF && !(code >= 0xD800 && code < 0xE000) && glyph != 0) codes.push_back(code);
    }
    std::sort(codes.begin(), codes.end());
  }
  Subtable sub = tryBuildCmapFormat4Subtable(glyphCount, m, codes);
  if (!sub) sub = buildCmapFormat4SubtableFromSegments({Terminator()}, 0, nullptr);
  std::vector<uint8_t> t;
  t.reserve(12 + sub->size());
  AppendU16(t, 0);
  AppendU16(t, 1);
  AppendU16(t, 3);
  AppendU16(t, 0);
  AppendU32(t, 12);
  t.insert(t.end(), sub->begin(), sub->end());
  return t;
}

std::vector<uint8_t> buildPackedCmapTable(uint16_t glyphCount, const CharMap& m) {
  if (glyphCount > 1) {
    std::vector<int32_t> codes;
    codes.reserve(m.size());
    const int32_t packedLast = kPackedBase + glyphCount - 1;
    for (const auto& [code, glyph] : m) {
      if (glyph != 0 && validScalar(code) && !(code >= kPackedBase && code <= packedLast)) codes.push_back(code);
    }
    std::sort(codes.begin(), codes.end());
    return encodeCmapFormat12(m, codes, static_cast<uint32_t>(glyphCount - 1));
  }
  const uint16_t packedZero = GlyphOf(m, kPackedBase);
  if (glyphCount == 1 && packedZero != 0) {
    CharMap copy = m;
    copy.erase(kPackedBase);
    return BuildCmapTable(glyphCount, &copy);
  }
  return BuildCmapTable(glyphCount, &m);
}

}  // namespace font
