#include "internal/base/font/gsub/closure.h"

#include <gtest/gtest.h>

#include <vector>

#include "internal/base/font/testing/font_testing.h"

namespace font {
namespace {

using testing::Builder;
using Bytes8 = std::vector<uint8_t>;

Bytes8 Coverage(const std::vector<uint16_t>& glyphs) {
  Builder b;
  b.u16(1).u16(static_cast<uint32_t>(glyphs.size()));
  for (uint16_t g : glyphs) b.u16(g);
  return b.take();
}

// Format, coverage offset, then the body; the coverage follows the body.
Bytes8 WithCoverage(uint16_t format, const Bytes8& body, const Bytes8& coverage) {
  Builder b;
  b.u16(format).u16(static_cast<uint32_t>(4 + body.size())).bytes(body).bytes(coverage);
  return b.take();
}

Bytes8 Single1(const std::vector<uint16_t>& covered, uint16_t delta) {
  return WithCoverage(1, Builder().u16(delta).take(), Coverage(covered));
}

Bytes8 Single2(const std::vector<uint16_t>& covered, const std::vector<uint16_t>& substitutes) {
  Builder body;
  body.u16(static_cast<uint32_t>(substitutes.size()));
  for (uint16_t g : substitutes) body.u16(g);
  return WithCoverage(2, body.take(), Coverage(covered));
}

// Multiple (type 2) or alternate (type 3) substitution: one glyph array per
// covered glyph.
Bytes8 Sequences(const std::vector<uint16_t>& covered, const std::vector<std::vector<uint16_t>>& arrays) {
  const Bytes8 coverage = Coverage(covered);
  Builder b;
  b.u16(1).u16(0).u16(static_cast<uint32_t>(arrays.size()));
  size_t at = 6 + 2 * arrays.size() + coverage.size();
  for (const auto& a : arrays) {
    b.u16(static_cast<uint32_t>(at));
    at += 2 + 2 * a.size();
  }
  auto out = b.take();
  PutU16(out.data() + 2, static_cast<uint32_t>(out.size()));
  out.insert(out.end(), coverage.begin(), coverage.end());
  for (const auto& a : arrays) {
    AppendU16(out, static_cast<uint32_t>(a.size()));
    for (uint16_t g : a) AppendU16(out, g);
  }
  return out;
}

struct Lig {
  std::vector<uint16_t> components;  // after the first glyph
  uint16_t result;
};

// A ligature subtable with one ligature set for `first`.
Bytes8 Ligatures(uint16_t first, const std::vector<Lig>& ligs) {
  const Bytes8 coverage = Coverage({first});
  Builder set;
  set.u16(static_cast<uint32_t>(ligs.size()));
  size_t at = 2 + 2 * ligs.size();
  for (const auto& l : ligs) {
    set.u16(static_cast<uint32_t>(at));
    at += 4 + 2 * l.components.size();
  }
  for (const auto& l : ligs) {
    set.u16(l.result).u16(static_cast<uint32_t>(l.components.size() + 1));
    for (uint16_t c : l.components) set.u16(c);
  }
  // Header (8 bytes), the ligature set, the coverage.
  auto out = Builder().u16(1).u16(0).u16(1).u16(8).take();
  auto s = set.take();
  PutU16(out.data() + 2, static_cast<uint32_t>(8 + s.size()));
  out.insert(out.end(), s.begin(), s.end());
  out.insert(out.end(), coverage.begin(), coverage.end());
  return out;
}

Bytes8 Contextual() { return Builder().u16(1).u16(6).u16(0).bytes(Coverage({})).take(); }

Bytes8 Extension(uint16_t type, const Bytes8& inner) {
  return Builder().u16(1).u16(type).u32(8).bytes(inner).take();
}

struct Lookup {
  uint16_t type;
  std::vector<Bytes8> subtables;
};

Bytes8 GSUB(const std::vector<Lookup>& lookups, uint16_t minor = 0, uint32_t variations = 0) {
  const size_t header = minor == 1 ? 14 : 10;
  Builder b;
  b.u16(1).u16(minor).u16(static_cast<uint32_t>(header)).u16(static_cast<uint32_t>(header + 2))
      .u16(static_cast<uint32_t>(header + 4));
  if (minor == 1) b.u32(variations);
  b.u16(0).u16(0);  // empty script and feature lists
  // The lookup list.
  b.u16(static_cast<uint32_t>(lookups.size()));
  std::vector<Bytes8> bodies;
  size_t at = 2 + 2 * lookups.size();
  for (const auto& l : lookups) {
    Builder lb;
    lb.u16(l.type).u16(0).u16(static_cast<uint32_t>(l.subtables.size()));
    size_t sat = 6 + 2 * l.subtables.size();
    for (const auto& s : l.subtables) {
      lb.u16(static_cast<uint32_t>(sat));
      sat += s.size();
    }
    for (const auto& s : l.subtables) lb.bytes(s);
    b.u16(static_cast<uint32_t>(at));
    at += lb.size();
    bodies.push_back(lb.take());
  }
  for (const auto& body : bodies) b.bytes(body);
  return b.take();
}

KeepSet Keep(std::initializer_list<uint16_t> glyphs) {
  KeepSet k;
  for (uint16_t g : glyphs) k[g] = true;
  return k;
}

std::vector<uint16_t> Kept(const KeepSet& k) {
  std::vector<uint16_t> out;
  for (const auto& [g, f] : k) {
    if (f) out.push_back(g);
  }
  return out;
}

TEST(GSUBClosure, TablesThatAddNothing) {
  KeepSet keep = Keep({0, 3});
  EXPECT_TRUE(retainSFNTSubstitutions({}, keep, 10));
  EXPECT_TRUE(retainSFNTSubstitutions(GSUB({{5, {Contextual()}}, {6, {Contextual()}}}), keep, 10));
  EXPECT_EQ(Kept(keep), (std::vector<uint16_t>{0, 3}));
}

TEST(GSUBClosure, HeaderVersions) {
  const Lookup single{1, {Single1({3}, 1)}};
  struct Case {
    Bytes8 gsub;
    bool ok;
  };
  const Bytes8 v10 = GSUB({single});
  Bytes8 v2 = v10;
  PutU16(v2.data(), 2);
  const Case cases[] = {
      {v10, true},
      {GSUB({single}, 1, 0), true},
      {GSUB({single}, 1, 40), false},
      {v2, false},
      {Bytes8(v10.begin(), v10.begin() + 9), false},
  };
  for (const auto& c : cases) {
    KeepSet keep = Keep({0, 3});
    EXPECT_EQ(retainSFNTSubstitutions(c.gsub, keep, 10), c.ok);
    if (c.ok) {
      EXPECT_EQ(Kept(keep), (std::vector<uint16_t>{0, 3, 4}));
    }
  }
}

TEST(GSUBClosure, LigatureOfASubstitutedGlyphInEitherLookupOrder) {
  // a=1 -> b=2; ligature b c=3 -> d=4.
  const Lookup single{1, {Single2({1}, {2})}};
  const Lookup lig{4, {Ligatures(2, {{{3}, 4}})}};
  for (bool singleFirst : {true, false}) {
    const Bytes8 gsub = singleFirst ? GSUB({single, lig}) : GSUB({lig, single});
    KeepSet all = Keep({0, 1, 3});
    ASSERT_TRUE(retainSFNTSubstitutions(gsub, all, 10));
    EXPECT_EQ(Kept(all), (std::vector<uint16_t>{0, 1, 2, 3, 4})) << singleFirst;
    KeepSet some = Keep({0, 1});
    ASSERT_TRUE(retainSFNTSubstitutions(gsub, some, 10));
    EXPECT_EQ(Kept(some), (std::vector<uint16_t>{0, 1, 2})) << singleFirst;
  }
}

TEST(GSUBClosure, ChainsThroughMultipleAlternateAndLigatures) {
  // 1 -> (5, 6) by a multiple substitution; 6 -> 7 or 8 by alternates; the
  // ligature 5 8 9 -> 10 waits for 9, which only the reverse chaining
  // substitution of 7 produces, behind an extension.
  Bytes8 reverse = Builder().u16(1).u16(12).u16(0).u16(0).u16(1).u16(9).take();
  const Bytes8 cov = Coverage({7});
  reverse.insert(reverse.end(), cov.begin(), cov.end());
  const Bytes8 gsub = GSUB({{4, {Ligatures(5, {{{8, 9}, 10}, {{11}, 12}})}},
                            {2, {Sequences({1}, {{5, 6}})}},
                            {3, {Sequences({6}, {{7, 8}})}},
                            {7, {Extension(8, reverse)}}});
  KeepSet keep = Keep({0, 1});
  ASSERT_TRUE(retainSFNTSubstitutions(gsub, keep, 20));
  EXPECT_EQ(Kept(keep), (std::vector<uint16_t>{0, 1, 5, 6, 7, 8, 9, 10}));
}

TEST(GSUBClosure, SingleDeltaWrapsAround) {
  KeepSet keep = Keep({0, 5});
  ASSERT_TRUE(retainSFNTSubstitutions(GSUB({{1, {Single1({5}, 0xFFFF)}}}), keep, 10));
  EXPECT_EQ(Kept(keep), (std::vector<uint16_t>{0, 4, 5}));
}

TEST(GSUBClosure, GlyphsBeyondTheFont) {
  const Bytes8 alternates = GSUB({{3, {Sequences({2}, {{3, 40}})}}});
  KeepSet reached = Keep({0, 2});
  EXPECT_FALSE(retainSFNTSubstitutions(alternates, reached, 10));
  KeepSet untouched = Keep({0, 1});
  EXPECT_TRUE(retainSFNTSubstitutions(alternates, untouched, 10));
  EXPECT_EQ(Kept(untouched), (std::vector<uint16_t>{0, 1}));
  // A ligature whose components are not all kept is not checked.
  KeepSet partial = Keep({0, 2});
  EXPECT_TRUE(retainSFNTSubstitutions(GSUB({{4, {Ligatures(2, {{{3}, 99}})}}}), partial, 10));
  KeepSet whole = Keep({0, 2, 3});
  EXPECT_FALSE(retainSFNTSubstitutions(GSUB({{4, {Ligatures(2, {{{3}, 99}})}}}), whole, 10));
  // A coverage index beyond the substitute array.
  KeepSet short_ = Keep({0, 2, 3});
  EXPECT_FALSE(retainSFNTSubstitutions(GSUB({{1, {Single2({2, 3}, {4})}}}), short_, 10));
}

TEST(GSUBClosure, UnreadableLookupsGiveUpEvenWhenNothingIsCovered) {
  Bytes8 badCoverage = Single1({7}, 1);
  PutU16(badCoverage.data() + 6, 3);  // coverage format 3
  Bytes8 unsorted = Single1({7, 6}, 1);
  Bytes8 single3 = Single1({7}, 1);
  PutU16(single3.data(), 3);
  Bytes8 truncated = Sequences({7}, {{1, 2}});
  truncated.resize(truncated.size() - 2);
  Bytes8 gsub = GSUB({{1, {Single1({7}, 1)}}});
  PutU16(gsub.data() + 24, 0);  // the subtable offset of the only lookup
  const std::vector<Bytes8> tables = {
      GSUB({{1, {badCoverage}}}), GSUB({{1, {unsorted}}}), GSUB({{1, {single3}}}), GSUB({{2, {truncated}}}),
      GSUB({{9, {Single1({7}, 1)}}}), GSUB({{7, {Extension(7, Single1({7}, 1))}}}), gsub};
  for (size_t i = 0; i < tables.size(); ++i) {
    KeepSet keep = Keep({0, 1});
    EXPECT_FALSE(retainSFNTSubstitutions(tables[i], keep, 10)) << i;
  }
  // An extension offset below 8 or beyond the table.
  for (uint32_t off : {4u, 4000u}) {
    Bytes8 ext = Extension(1, Single1({7}, 1));
    PutU32(ext.data() + 4, off);
    KeepSet keep = Keep({0, 1});
    EXPECT_FALSE(retainSFNTSubstitutions(GSUB({{7, {ext}}}), keep, 10)) << off;
  }
}

// Offsets inside a GSUB table may be shared: one multiple substitution whose
// 30000 coverage entries all name the same sequence of 30000 glyphs asks for
// 9e8 steps from 120 KB. The work budget ends it.
TEST(GSUBClosure, SharedOffsetsAreBoundedByTheBudget) {
  const uint32_t n = 30000;
  const uint32_t coverage = 6 + 2 * n, sequence = coverage + 10;
  Builder b;
  b.u16(1).u16(coverage).u16(n);
  for (uint32_t k = 0; k < n; ++k) b.u16(sequence);
  b.u16(2).u16(1).u16(1).u16(n).u16(0);  // glyphs 1 to n
  b.u16(n);
  for (uint32_t k = 1; k <= n; ++k) b.u16(n + k);  // glyphs n + 1 to 2n
  const Bytes8 gsub = GSUB({{2, {b.take()}}});
  KeepSet keep;
  for (uint32_t g = 0; g <= n; ++g) keep[static_cast<uint16_t>(g)] = true;
  EXPECT_FALSE(retainSFNTSubstitutionsForTesting(gsub, keep, 65535, 1000000));
  // From one glyph the table needs one pass over the sequence.
  KeepSet one = Keep({0, 1});
  EXPECT_TRUE(retainSFNTSubstitutionsForTesting(gsub, one, 65535, 1000000));
  EXPECT_EQ(Kept(one).size(), n + 2);
}

// A chain of single substitutions 1 -> 2 -> ... -> n takes n rounds, and a
// ligature subtable covers every glyph of it with a ligature that never
// completes. Rescanning every glyph seen in every round would cost n * n / 2
// coverage probes; parked ligatures cost a few units a glyph.
TEST(GSUBClosure, LongChainsCostLinearWork) {
  const uint32_t n = 3000;
  Builder single;
  single.u16(2).u16(6 + 2 * (n - 1)).u16(n - 1);
  for (uint32_t g = 2; g <= n; ++g) single.u16(g);
  single.u16(2).u16(1).u16(1).u16(n - 1).u16(0);
  Builder lig;
  const uint32_t set = 6 + 2 * n;
  lig.u16(1).u16(set + 4 + 6).u16(n);
  for (uint32_t k = 0; k < n; ++k) lig.u16(set);
  lig.u16(1).u16(4);                      // the one shared ligature set
  lig.u16(n + 2).u16(2).u16(n + 1);       // n+1 never enters the set
  lig.u16(2).u16(1).u16(1).u16(n).u16(0);  // covers 1 to n
  const Bytes8 gsub = GSUB({{1, {single.take()}}, {4, {lig.take()}}});
  KeepSet keep = Keep({0, 1});
  ASSERT_TRUE(retainSFNTSubstitutionsForTesting(gsub, keep, 65535, 100 * n));
  EXPECT_EQ(Kept(keep).size(), n + 1);
  EXPECT_EQ(keep.count(n + 2), 0u);
}

}  // namespace
}  // namespace font
