#include "internal/base/font/gsub/closure.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "internal/base/font/table/bytes.h"

namespace font {

namespace {

// Work the parse and the closure may do for one table: one unit per subtable
// read, ligature checked, coverage probe or glyph produced. Offsets may be
// shared freely inside a GSUB table, so a hostile table of a few kilobytes
// could otherwise ask for billions of steps; running out gives the subset up.
// Real fonts stay far below it: the CJK faces close with fewer than 300,000
// units even when every character is kept.
constexpr int64_t kClosureBudget = int64_t{1} << 27;

struct Budget {
  int64_t left;
  bool spend(int64_t n) {
    left -= n;
    return left >= 0;
  }
};

// A coverage table read in place; the parser has checked that its arrays fit
// and that its glyphs ascend, so lookups and walks agree.
struct Coverage {
  const uint8_t* at = nullptr;  // first glyph (format 1) or first range record (format 2)
  uint16_t format = 0;
  size_t count = 0;    // glyphs or ranges
  size_t covered = 0;  // glyphs covered

  // The coverage index of g, or -1 when g is not covered.
  int64_t find(uint16_t g) const {
    if (format == 1) {
      size_t lo = 0, hi = count;
      while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        const uint16_t v = U16(at + 2 * mid);
        if (v == g) return static_cast<int64_t>(mid);
        if (v < g) lo = mid + 1; else hi = mid;
      }
      return -1;
    }
    size_t lo = 0, hi = count;  // first range whose start is above g
    while (lo < hi) {
      const size_t mid = (lo + hi) / 2;
      if (U16(at + 6 * mid) <= g) lo = mid + 1; else hi = mid;
    }
    if (lo == 0) return -1;
    const uint8_t* r = at + 6 * (lo - 1);
    if (g > U16(r + 2)) return -1;
    return int64_t{U16(r + 4)} + (g - U16(r));
  }

  // Calls f(glyph, index) for every covered glyph until f answers false.
  template <class F>
  bool each(F&& f) const {
    if (format == 1) {
      for (size_t k = 0; k < count; ++k) {
        if (!f(U16(at + 2 * k), static_cast<int64_t>(k))) return false;
      }
      return true;
    }
    for (size_t k = 0; k < count; ++k) {
      const uint8_t* r = at + 6 * k;
      const uint32_t start = U16(r), end = U16(r + 2), index = U16(r + 4);
      for (uint32_t g = start; g <= end; ++g) {
        if (!f(static_cast<uint16_t>(g), int64_t{index} + (g - start))) return false;
      }
    }
    return true;
  }
};

enum class Kind { kSingle1, kSingle2, kMultiple, kAlternate, kLigature, kReverse };

// A substitution subtable the closure follows.
struct Subtable {
  Kind kind;
  Coverage coverage;
  size_t base = 0;   // the subtable's offset in the table
  uint16_t delta = 0;
  size_t count = 0;  // entries of its main array
  size_t array = 0;  // offset of that array in the table
};

class Parser {
 public:
  Parser(std::span<const uint8_t> t, Budget& budget) : t_(t), budget_(budget) {}

  bool coverage(size_t off, Coverage* c) const {
    if (!InRange(t_.size(), off, 4)) return false;
    c->format = U16(t_, off);
    c->count = U16(t_, off + 2);
    c->at = t_.data() + off + 4;
    if (!budget_.spend(static_cast<int64_t>(c->count) + 1)) return false;
    if (c->format == 1) {
      if (!InRange(t_.size(), off + 4, 2 * c->count)) return false;
      for (size_t k = 1; k < c->count; ++k) {
        if (U16(c->at + 2 * k) <= U16(c->at + 2 * (k - 1))) return false;
      }
      c->covered = c->count;
      return true;
    }
    if (c->format != 2 || !InRange(t_.size(), off + 4, 6 * c->count)) return false;
    c->covered = 0;
    for (size_t k = 0; k < c->count; ++k) {
      const uint8_t* r = c->at + 6 * k;
      if (U16(r) > U16(r + 2) || (k > 0 && U16(r) <= U16(r - 4))) return false;
      c->covered += U16(r + 2) - U16(r) + 1u;
    }
    return true;
  }

  // A count and that many 16-bit values at off.
  bool glyphArray(size_t off, size_t* count) const {
    if (!InRange(t_.size(), off, 2)) return false;
    *count = U16(t_, off);
    return InRange(t_.size(), off + 2, 2 * *count);
  }

  // Coverage offset and an array of `count` 16-bit entries at `at`.
  bool header(size_t base, size_t countAt, Subtable* s) const {
    if (!InRange(t_.size(), base, countAt + 2)) return false;
    if (!coverage(base + U16(t_, base + 2), &s->coverage)) return false;
    s->base = base;
    s->count = U16(t_, base + countAt);
    s->array = base + countAt + 2;
    return InRange(t_.size(), s->array, 2 * s->count);
  }

  // Every offset of the main array points at a valid glyph array.
  bool offsetsToGlyphArrays(const Subtable& s) const {
    if (!budget_.spend(static_cast<int64_t>(s.count))) return false;
    for (size_t k = 0; k < s.count; ++k) {
      size_t n;
      if (!glyphArray(s.base + U16(t_, s.array + 2 * k), &n)) return false;
    }
    return true;
  }

  bool ligatures(const Subtable& s) const {
    std::unordered_set<size_t> checked;
    for (size_t k = 0; k < s.count; ++k) {
      const size_t set = s.base + U16(t_, s.array + 2 * k);
      if (!checked.insert(set).second) continue;
      size_t n;
      if (!glyphArray(set, &n) || !budget_.spend(static_cast<int64_t>(n) + 1)) return false;
      for (size_t j = 0; j < n; ++j) {
        const size_t lig = set + U16(t_, set + 2 + 2 * j);
        if (!InRange(t_.size(), lig, 4)) return false;
        const size_t components = U16(t_, lig + 2);
        if (components == 0 || !InRange(t_.size(), lig + 4, 2 * (components - 1))) return false;
      }
    }
    return true;
  }

  // Reads one subtable of the given lookup type; false on a parse error or a
  // form the closure cannot follow. Contextual subtables set *skip.
  bool subtable(uint16_t type, size_t base, int depth, std::vector<Subtable>& out) {
    if (!InRange(t_.size(), base, 2) || !budget_.spend(1)) return false;
    // Lookups may share subtables; each is read and followed once.
    if (!seen_.insert((size_t{type} << 48) | base).second) return true;
    const uint16_t format = U16(t_, base);
    Subtable s{};
    switch (type) {
      case 1:
        if (format == 1) {
          if (!InRange(t_.size(), base, 6) || !coverage(base + U16(t_, base + 2), &s.coverage)) return false;
          s.kind = Kind::kSingle1;
          s.base = base;
          s.delta = U16(t_, base + 4);
        } else if (format == 2) {
          if (!header(base, 4, &s)) return false;
          s.kind = Kind::kSingle2;
        } else {
          return false;
        }
        break;
      case 2:
      case 3:
        if (format != 1 || !header(base, 4, &s) || !offsetsToGlyphArrays(s)) return false;
        s.kind = type == 2 ? Kind::kMultiple : Kind::kAlternate;
        break;
      case 4:
        if (format != 1 || !header(base, 4, &s) || !ligatures(s)) return false;
        s.kind = Kind::kLigature;
        break;
      case 5:
      case 6:
        return format >= 1 && format <= 3;  // followed through the lookups they call
      case 7: {
        if (depth > 0 || format != 1 || !InRange(t_.size(), base, 8)) return false;
        const uint16_t resolved = U16(t_, base + 2);
        const uint64_t off = U32(t_, base + 4);
        if (off < 8 || off >= t_.size() - base || resolved == 7) return false;
        return subtable(resolved, base + static_cast<size_t>(off), depth + 1, out);
      }
      case 8: {
        if (format != 1 || !InRange(t_.size(), base, 6) || !coverage(base + U16(t_, base + 2), &s.coverage)) {
          return false;
        }
        size_t at = base + 4;
        for (int side = 0; side < 2; ++side) {  // backtrack, then lookahead coverages
          size_t n;
          if (!glyphArray(at, &n)) return false;
          for (size_t k = 0; k < n; ++k) {
            Coverage c;
            if (!coverage(base + U16(t_, at + 2 + 2 * k), &c)) return false;
          }
          at += 2 + 2 * n;
        }
        if (!glyphArray(at, &s.count)) return false;
        s.kind = Kind::kReverse;
        s.base = base;
        s.array = at + 2;
        break;
      }
      default:
        return false;
    }
    out.push_back(s);
    return true;
  }

  bool lookups(std::vector<Subtable>& out) {
    const size_t list = U16(t_, 8);
    size_t n;
    if (!glyphArray(list, &n)) return false;
    for (size_t i = 0; i < n; ++i) {
      const size_t lookup = list + U16(t_, list + 2 + 2 * i);
      if (!InRange(t_.size(), lookup, 6)) return false;
      const uint16_t type = U16(t_, lookup), flag = U16(t_, lookup + 2), count = U16(t_, lookup + 4);
      if (!InRange(t_.size(), lookup + 6, 2 * size_t{count} + ((flag & 0x0010) ? 2 : 0))) return false;
      for (size_t k = 0; k < count; ++k) {
        const uint16_t off = U16(t_, lookup + 6 + 2 * k);
        if (off == 0 || !subtable(type, lookup + off, 0, out)) return false;
      }
    }
    return true;
  }

 private:
  std::span<const uint8_t> t_;
  Budget& budget_;
  std::unordered_set<size_t> seen_;
};

class Closure {
 public:
  Closure(std::span<const uint8_t> t, KeepSet& keep, uint16_t n, Budget& budget)
      : t_(t), keep_(keep), n_(n), budget_(budget), in_(65536), work_(65536) {
    for (const auto& [g, k] : keep) {
      if (!k) continue;
      in_[g] = 1;
      if (g < n) list_.push_back(g);
    }
  }

  bool run(const std::vector<Subtable>& subtables) {
    while (!list_.empty()) {
      for (uint16_t g : list_) work_[g] = 1;
      next_.clear();
      for (const auto& s : subtables) {
        if (!apply(s) || !drain()) return false;
      }
      for (uint16_t g : list_) work_[g] = 0;
      list_.swap(next_);
    }
    return true;
  }

 private:
  struct Watch {
    size_t ligature;   // offset of the ligature in the table
    size_t component;  // the missing component, counted from the first after the leading glyph
  };

  bool add(uint32_t x) {
    if (x >= n_ || !budget_.spend(1)) return false;
    if (!in_[x]) {
      in_[x] = 1;
      keep_[static_cast<uint16_t>(x)] = true;
      next_.push_back(static_cast<uint16_t>(x));
      fresh_.push_back(static_cast<uint16_t>(x));
    }
    return true;
  }

  // Continues the component test of a ligature at component k: a missing
  // component parks the ligature until that glyph enters the set, so no
  // ligature is ever tested again from the start.
  bool ligature(size_t lig, size_t k) {
    const size_t components = U16(t_, lig + 2) - 1u;
    if (!budget_.spend(1)) return false;
    for (; k < components; ++k) {
      const uint16_t c = U16(t_, lig + 4 + 2 * k);
      if (!in_[c]) {
        watches_[c].push_back({lig, k});
        return true;
      }
    }
    return add(U16(t_, lig));
  }

  bool drain() {
    while (!fresh_.empty()) {
      const uint16_t x = fresh_.back();
      fresh_.pop_back();
      auto it = watches_.find(x);
      if (it == watches_.end()) continue;
      const std::vector<Watch> parked = std::move(it->second);
      watches_.erase(it);
      for (const auto& w : parked) {
        if (!ligature(w.ligature, w.component + 1)) return false;
      }
    }
    return true;
  }

  // Calls f(glyph, index) for every glyph of this round's list that the
  // coverage covers, walking whichever of the two is cheaper.
  template <class F>
  bool covered(const Coverage& c, F&& f) {
    size_t bits = 1;
    while ((size_t{1} << bits) <= c.count) ++bits;
    if (list_.size() * bits > c.covered) {
      if (!budget_.spend(static_cast<int64_t>(c.covered) + 1)) return false;
      return c.each([&](uint16_t g, int64_t index) { return !work_[g] || f(g, index); });
    }
    if (!budget_.spend(static_cast<int64_t>(list_.size() * bits))) return false;
    for (uint16_t g : list_) {
      const int64_t index = c.find(g);
      if (index >= 0 && !f(g, index)) return false;
    }
    return true;
  }

  bool apply(const Subtable& s) {
    switch (s.kind) {
      case Kind::kSingle1:
        return covered(s.coverage, [&](uint16_t g, int64_t) { return add((g + s.delta) & 0xFFFFu); });
      case Kind::kSingle2:
      case Kind::kReverse:
        return covered(s.coverage, [&](uint16_t, int64_t i) {
          return static_cast<size_t>(i) < s.count && add(U16(t_, s.array + 2 * static_cast<size_t>(i)));
        });
      case Kind::kMultiple:
      case Kind::kAlternate:
        return covered(s.coverage, [&](uint16_t, int64_t i) {
          if (static_cast<size_t>(i) >= s.count) return false;
          const size_t seq = s.base + U16(t_, s.array + 2 * static_cast<size_t>(i));
          const size_t n = U16(t_, seq);
          for (size_t k = 0; k < n; ++k) {
            if (!add(U16(t_, seq + 2 + 2 * k))) return false;
          }
          return true;
        });
      case Kind::kLigature:
        // The glyphs of this round are the ones seen for the first time; the
        // ligatures of glyphs seen earlier wait on their missing components.
        return covered(s.coverage, [&](uint16_t, int64_t i) {
          if (static_cast<size_t>(i) >= s.count) return false;
          const size_t set = s.base + U16(t_, s.array + 2 * static_cast<size_t>(i));
          const size_t n = U16(t_, set);
          for (size_t j = 0; j < n; ++j) {
            if (!ligature(set + U16(t_, set + 2 + 2 * j), 0)) return false;
          }
          return true;
        });
    }
    return false;
  }

  std::span<const uint8_t> t_;
  KeepSet& keep_;
  const uint32_t n_;
  Budget& budget_;
  std::vector<uint8_t> in_;    // glyphs of the set
  std::vector<uint8_t> work_;  // glyphs of this round's list
  std::vector<uint16_t> list_, next_, fresh_;
  std::unordered_map<uint16_t, std::vector<Watch>> watches_;
};

bool Retain(std::span<const uint8_t> gsub, KeepSet& keep, uint16_t glyphCount, int64_t limit) {
  if (gsub.empty()) return true;
  if (gsub.size() < 10 || U16(gsub, 0) != 1) return false;
  const uint16_t minor = U16(gsub, 2);
  if (minor > 1) return false;
  if (minor == 1 && (gsub.size() < 14 || U32(gsub, 10) != 0)) return false;
  if (U16(gsub, 4) > gsub.size() || U16(gsub, 6) > gsub.size()) return false;
  Budget budget{limit};
  std::vector<Subtable> subtables;
  if (!Parser(gsub, budget).lookups(subtables)) return false;
  if (subtables.empty()) return true;
  return Closure(gsub, keep, glyphCount, budget).run(subtables);
}

}  // namespace

bool retainSFNTSubstitutions(std::span<const uint8_t> gsub, KeepSet& keep, uint16_t glyphCount) {
  return Retain(gsub, keep, glyphCount, kClosureBudget);
}

bool retainSFNTSubstitutionsForTesting(std::span<const uint8_t> gsub, KeepSet& keep, uint16_t glyphCount,
                                       int64_t budget) {
  return Retain(gsub, keep, glyphCount, budget);
}

}  // namespace font
