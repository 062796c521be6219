#include "internal/base/font/type2/matrix.h"

#include <gtest/gtest.h>

#include <cmath>

#include "internal/base/font/cff/cff_testing.h"
#include "internal/base/font/testing/font_testing.h"

namespace font {
namespace {

using testing::T2;

std::string MatrixErr(const cffDict& d) {
  auto r = readCFFMatrix(d, kDefaultFontMatrix);
  return r.ok() ? "" : r.error().Text();
}

TEST(readCFFMatrix, DefaultsAndErrors) {
  EXPECT_EQ(*readCFFMatrix({}, kDefaultFontMatrix), kDefaultFontMatrix);
  EXPECT_EQ(*readCFFMatrix({}, kIdentityMatrix), kIdentityMatrix);
  EXPECT_EQ(MatrixErr({{1207, {0.001, 0, 0, 0.001, 0}}}), "invalid CFF FontMatrix length");
  EXPECT_EQ(MatrixErr({{1207, {0.001, 0, 0, 0, 0, 0}}}), "singular CFF FontMatrix");
  EXPECT_EQ(MatrixErr({{1207, {NAN, 0, 0, 1, 0, 0}}}), "invalid CFF FontMatrix value");
  EXPECT_EQ(MatrixErr({{1207, {1e300, 0, 0, 1e300, 0, 0}}}), "singular CFF FontMatrix");
  EXPECT_EQ(*readCFFMatrix({{1207, {0.5, 0, 0.1, 0.5, 3, 4}}}, kDefaultFontMatrix), (Matrix{0.5, 0, 0.1, 0.5, 3, 4}));
}

TEST(cffUnitsPerEm, OnlyPlainScales) {
  struct Case {
    Matrix m;
    int units;
  };
  for (const Case& c : {Case{{0.001, 0, 0, 0.001, 0, 0}, 1000}, Case{{0.0005, 0, 0, 0.0005, 7, 9}, 2000},
                        Case{{0.00048828125, 0, 0, 0.00048828125, 0, 0}, 2048}, Case{{0.1, 0, 0, 0.1, 0, 0}, 1000},
                        Case{{0.00005, 0, 0, 0.00005, 0, 0}, 1000}, Case{{0.0003, 0, 0, 0.0003, 0, 0}, 1000},
                        Case{{0.0005, 0, 0, 0.001, 0, 0}, 1000}, Case{{0.0005, 0.1, 0, 0.0005, 0, 0}, 1000},
                        Case{{-0.0005, 0, 0, -0.0005, 0, 0}, 1000}}) {
    EXPECT_EQ(cffUnitsPerEm(c.m), c.units);
  }
}

TEST(transformCFFBounds, Corners) {
  cffDict d{{5, {0, -200, 1000, 800}}};
  ASSERT_FALSE(transformCFFBounds(d, {2, 0, 0, 2, 10, 0}));
  EXPECT_EQ(d.at(5), (std::vector<double>{10, -400, 2010, 1600}));
  cffDict q{{5, {0, -200, 1000, 800}}};
  ASSERT_FALSE(transformCFFBounds(q, {0, 1, -1, 0, 0, 0}));
  EXPECT_EQ(q.at(5), (std::vector<double>{-800, 0, 200, 1000}));
  cffDict none;
  EXPECT_FALSE(transformCFFBounds(none, {2, 0, 0, 2, 0, 0}));
  cffDict three{{5, {0, 0, 1}}};
  EXPECT_EQ(transformCFFBounds(three, {2, 0, 0, 2, 0, 0}).Text(), "invalid CFF font bounds");
  cffDict huge{{5, {0, 0, 1e308, 1}}};
  EXPECT_EQ(transformCFFBounds(huge, {10, 0, 0, 1, 0, 0}).Text(), "invalid CFF transformed bounds");
  EXPECT_EQ(huge.at(5)[2], 1e308);  // unchanged on failure
}

TEST(normalizeType2ProgramsMatrix, FlatWithoutMatrix) {
  testing::CFFSpec spec;
  spec.subrs = {T2().n(10).n(10).op(5).op(11).done()};
  spec.charstrings = {{}, T2().n(0).n(0).op(21).n(-107).op(10).op(14).done(),
                      T2().n(0).n(0).op(21).n(1).n(2).op(1210).n(3).op(5).op(14).done()};
  spec.priv = cffDict{{20, {500}}};
  const Bytes cff(testing::BuildCFF(spec));
  auto r = normalizeType2ProgramsMatrix(cff, nullptr);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_TRUE(r->changed);
  EXPECT_TRUE(r->programs[0].empty());
  // Subroutine calls alone leave a glyph as it is, in the source bytes.
  EXPECT_EQ(r->programs[1].owner(), cff.owner());
  EXPECT_EQ(testing::Hex(r->programs[2].span()), "8b 8b 15 8e 8e 05 0e");
  spec.charstrings.pop_back();
  auto clean = normalizeType2ProgramsMatrix(Bytes(testing::BuildCFF(spec)), nullptr);
  EXPECT_FALSE(clean->changed);
}

TEST(normalizeType2ProgramsMatrix, UnderAMatrix) {
  testing::CFFSpec spec;
  spec.subrs = {T2().n(10).n(-10).op(5).op(11).done()};
  spec.charstrings = {{}, T2().n(400).n(1).n(2).op(1).n(5).n(5).op(21).n(-107).op(10).op(14).done(),
                      T2().n(-100).op(14).done()};
  spec.priv = cffDict{{20, {250}}, {21, {100}}};
  const Matrix twice = {2, 0, 0, 2, 0, 0};
  auto r = normalizeType2ProgramsMatrix(Bytes(testing::BuildCFF(spec)), &twice);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  // Glyph 0 was empty: a lone endchar after the doubled default width.
  EXPECT_EQ(testing::Hex(r->programs[0].span()), "f8 88 0e");
  // Width 500 doubled, hints dropped, deltas doubled, no subroutine call.
  EXPECT_EQ(testing::Hex(r->programs[1].span()), "fa 7c 95 95 15 9f 77 05 0e");
  // Width 0: no width operand.
  EXPECT_EQ(testing::Hex(r->programs[2].span()), "0e");
  // A value that the matrix pushes out of range fails the glyph.
  const Matrix huge = {10000, 0, 0, 10000, 0, 0};
  EXPECT_EQ(normalizeType2ProgramsMatrix(Bytes(testing::BuildCFF(spec)), &huge).error().Text(),
            "CFF glyph 1: Type2 operand out of range");
}

}  // namespace
}  // namespace font
