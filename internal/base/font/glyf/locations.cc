#include "internal/base/font/glyf/locations.h"

#include <algorithm>
#include <cstring>

#include "internal/platform/format.h"

namespace font {

using platform::Error;
using platform::Errorf;
using platform::Result;

const Error& ErrInvalidTrueTypeGlyphLocations() {
  static const Error e = Error::New("invalid TrueType glyph locations");
  return e;
}

Result<Bytes> trueTypeGlyphData(const FontTables& tables, uint16_t g) {
  const Bytes head = TableOf(tables, "head");
  if (head.size() < 52) return Error::New("truncated TrueType head");
  const int16_t format = I16(head.data() + 50);
  if (format != 0 && format != 1) return Error::New("invalid TrueType loca format");
  const Bytes loca = TableOf(tables, "loca");
  const Bytes glyf = TableOf(tables, "glyf");
  size_t start, end;
  if (format == 0) {
    if (loca.size() < 2 * static_cast<size_t>(g) + 4) return Error::New("truncated TrueType loca");
    start = 2 * static_cast<size_t>(U16(loca.data() + 2 * static_cast<size_t>(g)));
    end = 2 * static_cast<size_t>(U16(loca.data() + 2 * static_cast<size_t>(g) + 2));
  } else {
    if (loca.size() < 4 * static_cast<size_t>(g) + 8) return Error::New("truncated TrueType loca");
    start = U32(loca.data() + 4 * static_cast<size_t>(g));
    end = U32(loca.data() + 4 * static_cast<size_t>(g) + 4);
  }
  if (end < start || end > glyf.size()) return Errorf("invalid TrueType glyph %d range", g);
  return glyf.Sub(start, end - start);
}

Result<GlyphSize> trueTypeGlyphSize(std::span<const uint8_t> b, uint32_t glyphCount) {
  if (b.size() < 10) return Error::New("truncated glyph header");
  const int16_t contours = I16(b.data());
  GlyphSize out;
  if (contours < 0) {
    size_t p = 10;
    bool instructions = false;
    while (b.size() - p >= 6) {
      const uint16_t flags = U16(b.data() + p);
      const uint16_t glyph = U16(b.data() + p + 2);
      if ((flags & 0xE010) != 0 || glyph >= glyphCount) return Error::New("invalid glyph component");
      const int transforms = ((flags & kHaveScale) ? 1 : 0) + ((flags & kHaveXYScale) ? 1 : 0) +
                             ((flags & kHaveTwoByTwo) ? 1 : 0);
      if (transforms > 1) return Error::New("conflicting component transforms");
      size_t size = 4 + ((flags & kArgsAreWords) ? 4 : 2);
      if (flags & kHaveScale) size += 2;
      if (flags & kHaveXYScale) size += 4;
      if (flags & kHaveTwoByTwo) size += 8;
      if (size > b.size() - p) return Error::New("truncated component arguments");
      p += size;
      out.components.push_back(glyph);
      if (flags & kHaveInstructions) instructions = true;
      if (!(flags & kMoreComponents)) {
        if (instructions) {
          if (b.size() - p < 2 || U16(b.data() + p) > b.size() - p - 2) {
            return Error::New("truncated component instructions");
          }
          p += 2 + U16(b.data() + p);
        }
        out.size = p;
        return out;
      }
    }
    return Error::New("truncated glyph component");
  }
  if (contours == 0 && b.size() == 10) {
    out.size = 10;
    return out;
  }
  const size_t n = static_cast<size_t>(contours);
  if (b.size() < 12 || b.size() < 12 + 2 * n) return Error::New("truncated contour endpoints");
  uint32_t points = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t end = U16(b.data() + 10 + 2 * i) + 1u;
    if (end <= points) return Error::New("unordered contour endpoints");
    points = end;
  }
  size_t p = 10 + 2 * n;
  const size_t instructionLength = U16(b.data() + p);
  p += 2;
  if (instructionLength > b.size() - p) return Error::New("truncated glyph instructions");
  p += instructionLength;
  size_t coords = 0;
  uint32_t covered = 0;
  while (covered < points) {
    if (p >= b.size()) return Error::New("truncated glyph flags");
    const uint8_t flag = b[p++];
    if (flag & 0x80) return Error::New("reserved glyph flag");
    uint32_t count = 1;
    if (flag & 0x08) {
      if (p >= b.size()) return Error::New("truncated glyph repeat");
      count = b[p++] + 1u;
      if (count > points - covered) return Error::New("excessive glyph repeat");
    }
    const size_t x = (flag & 0x02) ? 1 : (flag & 0x10) ? 0 : 2;
    const size_t y = (flag & 0x04) ? 1 : (flag & 0x20) ? 0 : 2;
    coords += (x + y) * count;
    covered += count;
  }
  if (coords > b.size() - p) return Error::New("truncated glyph coordinates");
  out.size = p + coords;
  return out;
}

Result<bool> NormalizeTrueTypeLocations(FontTables& tables) {
  const Error& category = ErrInvalidTrueTypeGlyphLocations();
  auto glyfIt = tables.find("glyf");
  if (glyfIt == tables.end()) return false;
  const Bytes glyf = glyfIt->second;
  const Bytes head = TableOf(tables, "head");
  const Bytes maxp = TableOf(tables, "maxp");
  if (head.size() < 54 || maxp.size() < 6) return Errorf("%w: missing header", category);
  const int16_t format = I16(head.data() + 50);
  if (format != 0 && format != 1) return Errorf("%w: format", category);
  const size_t n = U16(maxp.data() + 4);
  const Bytes loca = TableOf(tables, "loca");
  const size_t entry = format == 0 ? 2 : 4;
  if (n == 0 || loca.size() < (n + 1) * entry) return Errorf("%w: truncated index", category);
  std::vector<size_t> offsets(n + 1);
  bool monotonic = true;
  for (size_t i = 0; i <= n; ++i) {
    offsets[i] = format == 0 ? 2 * static_cast<size_t>(U16(loca.data() + 2 * i)) : U32(loca.data() + 4 * i);
    if (offsets[i] > glyf.size()) return Errorf("%w: offset %d outside table", category, i);
    if (i > 0 && offsets[i] < offsets[i - 1]) monotonic = false;
  }
  if (monotonic) return false;

  std::vector<size_t> bounds(offsets);
  bounds.push_back(glyf.size());
  std::sort(bounds.begin(), bounds.end());
  bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
  struct Body {
    size_t start = 0, size = 0;
    bool present = false;
  };
  std::vector<Body> bodies(n);
  std::vector<std::vector<uint16_t>> components(n);
  std::unordered_set<size_t> starts;
  uint64_t total = 0;
  for (size_t j = 0; j < n; ++j) {
    if (offsets[j] == offsets[j + 1]) continue;
    const size_t start = offsets[j];
    if (!starts.insert(start).second) return Errorf("%w: ambiguous shared offset %d", category, start);
    auto next = std::upper_bound(bounds.begin(), bounds.end(), start);
    if (next == bounds.end()) return Errorf("%w: missing glyph %d body", category, j);
    const size_t candidateEnd = *next;
    auto size = trueTypeGlyphSize(glyf.span().subspan(start, candidateEnd - start), static_cast<uint32_t>(n));
    if (!size.ok()) return Errorf("%w: glyph %d: %w", category, j, size.error());
    const size_t pad = candidateEnd - start - size->size;
    bool zeros = pad < 4;
    for (size_t k = 0; zeros && k < pad; ++k) zeros = glyf[start + size->size + k] == 0;
    if (!zeros) return Errorf("%w: ambiguous glyph %d padding", category, j);
    bodies[j] = {start, size->size, true};
    components[j] = std::move(size->components);
    total += (size->size + 3) & ~size_t{3};
    if (total > 0xFFFFFFFFu) return Errorf("%w: rebuilt table exceeds capacity", category);
  }

  // Cycle check, depth first with a stack of its own: chains of components
  // can be as long as the glyph count.
  enum : uint8_t { kUnvisited, kInProgress, kDone };
  std::vector<uint8_t> state(n, kUnvisited);
  std::vector<std::pair<size_t, size_t>> stack;  // glyph, next component
  for (size_t root = 0; root < n; ++root) {
    if (state[root] != kUnvisited) continue;
    state[root] = kInProgress;
    stack.push_back({root, 0});
    while (!stack.empty()) {
      auto& [g, next] = stack.back();
      if (next == components[g].size()) {
        state[g] = kDone;
        stack.pop_back();
        continue;
      }
      const uint16_t c = components[g][next++];
      if (state[c] == kInProgress) return Errorf("%w: cyclic component %d", category, c);
      if (state[c] == kDone) continue;
      state[c] = kInProgress;
      stack.push_back({c, 0});
    }
  }

  std::vector<uint8_t> newGlyf;
  newGlyf.reserve(static_cast<size_t>(total));
  std::vector<uint8_t> newLoca((n + 1) * 4);
  for (size_t j = 0; j < n; ++j) {
    PutU32(newLoca.data() + 4 * j, static_cast<uint32_t>(newGlyf.size()));
    if (!bodies[j].present) continue;
    newGlyf.insert(newGlyf.end(), glyf.begin() + bodies[j].start, glyf.begin() + bodies[j].start + bodies[j].size);
    newGlyf.resize((newGlyf.size() + 3) & ~size_t{3}, 0);
  }
  PutU32(newLoca.data() + 4 * n, static_cast<uint32_t>(newGlyf.size()));
  std::vector<uint8_t> newHead = head.ToVector();
  PutU16(newHead.data() + 50, 1);
  tables["head"] = Bytes(std::move(newHead));
  tables["loca"] = Bytes(std::move(newLoca));
  tables["glyf"] = Bytes(std::move(newGlyf));
  return true;
}

Result<int64_t> trueTypePointCount(const FontTables& tables, uint32_t glyph, PointMemo& memo, GlyphSet& visiting,
                                   int depth) {
  if (depth > 32) return Error::New("TrueType composite depth limit exceeded");
  if (auto it = memo.find(static_cast<uint16_t>(glyph)); glyph <= 0xFFFF && it != memo.end()) return it->second;
  const Bytes maxp = TableOf(tables, "maxp");
  const uint32_t count = maxp.size() >= 6 ? U16(maxp.data() + 4) : 0;
  if (glyph >= count || visiting.count(static_cast<uint16_t>(glyph)) != 0) {
    return Errorf("invalid TrueType component reference %d", glyph);
  }
  const uint16_t g = static_cast<uint16_t>(glyph);
  visiting.insert(g);
  struct Leave {
    GlyphSet& set;
    uint16_t g;
    ~Leave() { set.erase(g); }
  } leave{visiting, g};
  VARNEL_ASSIGN_OR_RETURN(const Bytes body, trueTypeGlyphData(tables, g));
  if (body.empty()) {
    memo[g] = 0;
    return int64_t{0};
  }
  VARNEL_ASSIGN_OR_RETURN(const GlyphSize size, trueTypeGlyphSize(body.span(), count));
  const int16_t contours = I16(body.data());
  int64_t points = 0;
  if (contours <= 0) {
    for (uint16_t c : size.components) {
      if (points > 65536) return Error::New("excessive TrueType component points");
      VARNEL_ASSIGN_OR_RETURN(const int64_t sub, trueTypePointCount(tables, c, memo, visiting, depth + 1));
      points += sub;
    }
    if (points > 65536) return Error::New("excessive TrueType component points");
  } else {
    points = U16(body.data() + 10 + 2 * (static_cast<size_t>(contours) - 1)) + 1;
  }
  memo[g] = points;
  return points;
}

}  // namespace font
