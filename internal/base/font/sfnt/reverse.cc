// The reverse cmap (glyph to characters) and the component closure of
// TrueType glyphs.
#include <algorithm>
#include <unordered_set>

#include "internal/base/font/glyf/locations.h"
#include "internal/base/font/sfnt/sfnt.h"
#include "internal/base/font/table/names.h"

namespace font {

using platform::Error;
using platform::Result;

bool SFNT::skipReverseCmap(const sfntCmap& c) const {
  if (c.duplicate || c.format == 14) return true;
  if (hasUnicodeCmap) return c.priority() > 2;
  if (hasSymbolCmap) return !(c.platform == 3 && c.encoding == 0);
  return !(c.platform == 1 && c.encoding == 0);
}

namespace {

// The character of a Macintosh code, or -1 when it has none.
int32_t MacCharacter(int64_t code) {
  if (code < 0 || code > 255) return -1;
  const char32_t r = MacRomanRune(static_cast<uint8_t>(code));
  if (r == 0xFFFD || (r >= 0xD800 && r <= 0xDFFF)) return -1;
  return static_cast<int32_t>(r);
}

}  // namespace

void SFNT::buildReverse() const {
  std::unordered_set<int32_t> recorded;
  const bool macMode = !hasUnicodeCmap && !hasSymbolCmap;
  auto record = [&](int32_t c, uint16_t g) {
    if (recorded.insert(c).second) reverse[g].push_back(c);
  };
  auto character = [&](const sfntCmap& rec, int64_t code) -> int64_t {
    if (macMode && rec.platform == 1 && rec.encoding == 0) return MacCharacter(code);
    return code;
  };
  uint64_t groupBudget = 0;
  for (const auto& rec : cmaps) {
    if (skipReverseCmap(rec)) continue;
    const auto& sub = *rec.sub;
    groupBudget += sub.groups.size() / 12;
    if (sub.format4) {
      const auto& f = *sub.format4;
      groupBudget += f.segCount;
      const uint8_t* d = f.data.data();
      for (size_t i = 0; i < f.segCount; ++i) {
        const uint32_t end = U16(d + f.endPos + 2 * i), start = U16(d + f.startPos + 2 * i);
        const size_t rangeField = f.rangePos + 2 * i;
        const uint16_t range = U16(d + rangeField);
        if ((start == 0xFFFF && end == 0xFFFF) || range == 0) continue;
        const uint16_t delta = U16(d + f.deltaPos + 2 * i);
        for (uint32_t j = start; j <= end; ++j) {
          const size_t at = rangeField + range + 2 * static_cast<size_t>(j - start);
          if (at + 2 > f.data.size()) continue;
          const uint16_t entry = U16(d + at);
          if (entry == 0) continue;
          const uint16_t g = static_cast<uint16_t>(entry + delta);
          if (g == 0) continue;
          const int64_t c = character(rec, j);
          if (c < 0 || recorded.count(static_cast<int32_t>(c)) != 0) continue;
          if (GlyphIndex(static_cast<int32_t>(j)) == g) record(static_cast<int32_t>(c), g);
        }
      }
    }
    for (const auto& [code, g] : sub.mapping) {
      if (g == 0) continue;
      const int64_t c = character(rec, code);
      if (c < 0 || recorded.count(static_cast<int32_t>(c)) != 0) continue;
      if (GlyphIndex(code) == g) record(static_cast<int32_t>(c), g);
    }
  }
  if (groupBudget > 0) {
    for (const auto& rec : cmaps) {
      if (skipReverseCmap(rec)) continue;
      const auto& sub = *rec.sub;
      if (sub.format4) {
        const auto& f = *sub.format4;
        const uint8_t* d = f.data.data();
        const bool mac = macMode && rec.platform == 1 && rec.encoding == 0;
        for (size_t i = 0; i < f.segCount; ++i) {
          const uint32_t end = U16(d + f.endPos + 2 * i), start = U16(d + f.startPos + 2 * i);
          if ((start == 0xFFFF && end == 0xFFFF) || U16(d + f.rangePos + 2 * i) != 0) continue;
          const uint16_t delta = U16(d + f.deltaPos + 2 * i);
          if (mac) {
            for (uint32_t k = start; k <= end && k <= 255; ++k) {
              const uint16_t g = static_cast<uint16_t>(k + delta);
              if (g == 0) continue;
              const int32_t c = MacCharacter(k);
              if (c < 0 || recorded.count(c) != 0) continue;
              if (GlyphIndex(static_cast<int32_t>(k)) == g) record(c, g);
            }
            continue;
          }
          const uint32_t u = (start + delta) & 0xFFFF;
          const uint32_t v = u + (end - start);
          if (v > 65535) {
            if (u != 0) reverseGroups.push_back({static_cast<uint16_t>(u), 65535, 0, start});
            if (v > 65536) {
              reverseGroups.push_back({1, static_cast<uint16_t>(v - 65536), 0, start + 65537 - u});
            }
          } else if (u != 0) {
            reverseGroups.push_back({static_cast<uint16_t>(u), static_cast<uint16_t>(v), 0, start});
          } else if (end > start) {
            reverseGroups.push_back({1, static_cast<uint16_t>(v), 0, start + 1});
          }
        }
      }
      const uint8_t* d = sub.groups.data();
      for (size_t k = 0; k < sub.groups.size() / 12; ++k) {
        const uint32_t s = U32(d + 12 * k), e = U32(d + 12 * k + 4), g = U32(d + 12 * k + 8);
        if (e < s || s > 0x10FFFF || g > 0xFFFF) continue;
        const int64_t first = g == 0 ? int64_t{s} + 1 : int64_t{s};
        const int64_t last = std::min<int64_t>({int64_t{s} - g + 0xFFFF, int64_t{e}, 0x10FFFF});
        if (last < first) continue;
        reverseGroups.push_back({static_cast<uint16_t>(g + (g == 0 ? 1 : 0)), static_cast<uint16_t>(g + (last - s)), 0,
                                 static_cast<uint32_t>(first)});
      }
    }
    std::sort(reverseGroups.begin(), reverseGroups.end(), [](const sfntReverseGroup& a, const sfntReverseGroup& b) {
      return std::tie(a.startGID, a.endGID, a.startChar) < std::tie(b.startGID, b.endGID, b.startChar);
    });
    uint16_t running = 0;
    for (auto& g : reverseGroups) {
      running = std::max(running, g.endGID);
      g.maxEndGID = running;
    }
  }
  for (auto& [g, chars] : reverse) std::sort(chars.begin(), chars.end());
}

std::vector<int32_t> SFNT::glyphCharacters(uint16_t g) const {
  std::call_once(reverseOnce, [this] { buildReverse(); });
  if (g == 0) return {};
  std::vector<int32_t> out;
  if (auto it = reverse.find(g); it != reverse.end()) out = it->second;
  if (reverseGroups.empty()) return out;
  const auto upper = std::upper_bound(reverseGroups.begin(), reverseGroups.end(), g,
                                      [](uint16_t v, const sfntReverseGroup& r) { return v < r.startGID; });
  bool appended = false;
  for (auto it = upper; it != reverseGroups.begin();) {
    --it;
    if (it->maxEndGID < g) break;
    if (it->endGID < g) continue;
    const int64_t c = int64_t{it->startChar} + (g - it->startGID);
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) continue;
    if (GlyphIndex(static_cast<int32_t>(c)) != g) continue;
    out.push_back(static_cast<int32_t>(c));
    appended = true;
  }
  if (appended) {
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
  }
  return out;
}

Result<std::vector<uint16_t>> SFNT::glyphDependencies(const std::vector<uint16_t>& glyphs) const {
  const Error badReference = Error::New("invalid composite glyph reference");
  std::vector<uint32_t> depth(count, 0);
  std::vector<bool> onPath(count, false);
  size_t pathLength = 0;
  std::vector<uint16_t> result;
  struct Frame {
    uint16_t g;
    Bytes data;
    size_t pos;
    uint16_t flags;  // of the component last read; MORE_COMPONENTS set before the first
  };
  std::vector<Frame> stack;
  // Finishes the glyph on top of the stack.
  auto leave = [&]() {
    const uint16_t g = stack.back().g;
    onPath[g] = false;
    --pathLength;
    stack.pop_back();
    if (!stack.empty()) depth[stack.back().g] = std::max(depth[stack.back().g], depth[g] + 1);
  };
  // Starts visiting g: false with no error when g needs no walk.
  auto enter = [&](uint16_t g, bool* pushed) -> Error {
    *pushed = false;
    if (g >= count || onPath[g]) return badReference;
    if (pathLength > 64) return badReference;
    if (depth[g] != 0) {
      if (depth[g] + pathLength > 65) return badReference;
      if (!stack.empty()) depth[stack.back().g] = std::max(depth[stack.back().g], depth[g] + 1);
      return {};
    }
    depth[g] = 1;
    auto data = trueTypeGlyphData(Tables, g);
    if (!data.ok()) return data.error();
    const bool composite = data->size() >= 10 && I16(data->data()) < 0;
    if (!data->empty() && data->size() < 10) return Error::New("truncated glyph header");
    onPath[g] = true;
    ++pathLength;
    stack.push_back({g, std::move(*data), 10, 0x0020});
    if (!composite) {
      leave();
      return {};
    }
    *pushed = true;
    return {};
  };
  for (uint16_t root : glyphs) {
    bool pushed = false;
    VARNEL_RETURN_IF_ERROR(enter(root, &pushed));
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (!(f.flags & 0x0020)) {
        leave();
        continue;
      }
      const size_t size = f.data.size();
      if (size - f.pos < 4) return Error::New("truncated composite glyph");
      const uint16_t flags = U16(f.data.data() + f.pos);
      const uint16_t component = U16(f.data.data() + f.pos + 2);
      const int transforms = ((flags & 0x0008) ? 1 : 0) + ((flags & 0x0040) ? 1 : 0) + ((flags & 0x0080) ? 1 : 0);
      if (transforms > 1) return Error::New("invalid composite transform");
      size_t length = 4 + ((flags & 0x0001) ? 4 : 2);
      if (flags & 0x0008) length += 2;
      if (flags & 0x0040) length += 4;
      if (flags & 0x0080) length += 8;
      if (length > size - f.pos) return Error::New("truncated composite transform");
      f.pos += length;
      f.flags = flags;
      if (component < count && depth[component] == 0) result.push_back(component);
      VARNEL_RETURN_IF_ERROR(enter(component, &pushed));
    }
  }
  return result;
}

}  // namespace font
