#include "tolvey/icc/pipeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "tolvey/base/vocabulary.h"
#include "tolvey/icc/testing/icc_builder.h"

namespace tolvey {
namespace {

using testing::Bytes;
using testing::PutF32;
using testing::PutSig;
using testing::PutU16;
using testing::PutU32;

// ---- Element writers for multi-process and lutAToB tags ----

Bytes elementHeader(const char* sig, int in, int out) {
  Bytes b;
  PutSig(b, sig);
  PutU32(b, 0);
  PutU16(b, uint16_t(in));
  PutU16(b, uint16_t(out));
  return b;
}

Bytes matf(int in, int out, const std::vector<float>& coefficients, const std::vector<float>& offsets) {
  Bytes b = elementHeader("matf", in, out);
  for (float v : coefficients) PutF32(b, v);
  for (float v : offsets) PutF32(b, v);
  return b;
}

Bytes floatClut(int in, int out, const std::vector<int>& grid, const std::vector<float>& values) {
  Bytes b = elementHeader("clut", in, out);
  for (int i = 0; i < 16; i++) b.push_back(i < int(grid.size()) ? uint8_t(grid[size_t(i)]) : 0);
  for (float v : values) PutF32(b, v);
  return b;
}

Bytes parf(uint16_t fn, const std::vector<float>& params) {
  Bytes b;
  PutSig(b, "parf");
  PutU32(b, 0);
  PutU16(b, fn);
  PutU16(b, 0);
  for (float p : params) PutF32(b, p);
  return b;
}

Bytes samf(const std::vector<float>& samples) {
  Bytes b;
  PutSig(b, "samf");
  PutU32(b, 0);
  PutU32(b, uint32_t(samples.size()));
  for (float s : samples) PutF32(b, s);
  return b;
}

Bytes curf(const std::vector<float>& breakpoints, const std::vector<Bytes>& segments) {
  Bytes b;
  PutSig(b, "curf");
  PutU32(b, 0);
  PutU16(b, uint16_t(segments.size()));
  PutU16(b, 0);
  for (float p : breakpoints) PutF32(b, p);
  for (const auto& s : segments) b.insert(b.end(), s.begin(), s.end());
  return b;
}

// A curve set whose channels all use `curve` (one copy each, or one shared).
Bytes cvst(int channels, const Bytes& curve, bool shared = false) {
  Bytes b = elementHeader("cvst", channels, channels);
  const size_t table = 12 + 8 * size_t(channels);
  Bytes c = curve;
  testing::Pad4(c);
  for (int i = 0; i < channels; i++) {
    PutU32(b, uint32_t(table + (shared ? 0 : size_t(i) * c.size())));
    PutU32(b, uint32_t(curve.size()));
  }
  for (int i = 0; i < (shared ? 1 : channels); i++) b.insert(b.end(), c.begin(), c.end());
  return b;
}

Bytes acs(const char* sig, int channels, size_t size = 16) {
  Bytes b = elementHeader(sig, channels, channels);
  b.resize(size, 0);
  return b;
}

// An "mpet" tag with the elements laid out once and listed in `order`.
Bytes mpet(int in, int out, const std::vector<Bytes>& elements, std::vector<int> order = {}) {
  if (order.empty())
    for (size_t i = 0; i < elements.size(); i++) order.push_back(int(i));
  Bytes b;
  PutSig(b, "mpet");
  PutU32(b, 0);
  PutU16(b, uint16_t(in));
  PutU16(b, uint16_t(out));
  PutU32(b, uint32_t(order.size()));
  size_t at = 16 + 8 * order.size();
  std::vector<std::pair<uint32_t, uint32_t>> placed;
  Bytes data;
  for (const auto& e : elements) {
    placed.emplace_back(uint32_t(at + data.size()), uint32_t(e.size()));
    data.insert(data.end(), e.begin(), e.end());
    testing::Pad4(data);
  }
  for (int i : order) {
    PutU32(b, placed[size_t(i)].first);
    PutU32(b, placed[size_t(i)].second);
  }
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

iccValues evalOK(const iccPipeline& p, std::vector<double> in) {
  iccValues out;
  const platform::Error e = p.evaluate(in, &out);
  EXPECT_FALSE(e) << e.Text();
  return out;
}

std::string evalError(const iccPipeline& p, std::vector<double> in) {
  iccValues out;
  out.fill(7);
  const platform::Error e = p.evaluate(in, &out);
  for (double v : out) EXPECT_EQ(v, 0.0);
  return e ? e.Text() : "";
}

template <class R>
std::string errorText(const R& r) {
  return r.ok() ? "" : r.error().Text();
}

// ---- lut8 / lut16 ----

Bytes lut8(int in, int out, int grid, const std::vector<int32_t>& matrix) {
  Bytes b;
  PutSig(b, "mft1");
  PutU32(b, 0);
  b.push_back(uint8_t(in));
  b.push_back(uint8_t(out));
  b.push_back(uint8_t(grid));
  b.push_back(0);
  for (int32_t m : matrix) PutU32(b, uint32_t(m));
  for (int i = 0; i < in; i++)
    for (int e = 0; e < 256; e++) b.push_back(uint8_t(e));
  size_t clut = size_t(out);
  for (int i = 0; i < in; i++) clut *= size_t(grid);
  for (size_t i = 0; i < clut; i++) b.push_back(uint8_t(i * 37));
  for (int i = 0; i < out; i++)
    for (int e = 0; e < 256; e++) b.push_back(uint8_t(e));
  return b;
}

const std::vector<int32_t> kIdentity = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x10000};

TEST(ICCLut, StagesMatrixAndSizes) {
  const Bytes identity = lut8(3, 3, 2, kIdentity);
  auto p = parseICCLUT(identity, true);
  ASSERT_TRUE(p.ok()) << p.error().Text();
  ASSERT_EQ(p->stages.size(), 3u);
  EXPECT_EQ(p->stages[0]->kind, iccStageKind::curves);
  EXPECT_EQ(p->stages[1]->kind, iccStageKind::clut);
  EXPECT_EQ(p->stages[1]->data.size(), 24u);
  EXPECT_EQ(p->inputPrecision, 1);
  EXPECT_FALSE(p->legacyLab);

  std::vector<int32_t> scaled = kIdentity;
  scaled[0] = 0x8000;
  const Bytes withMatrix = lut8(3, 3, 2, scaled);
  auto m = parseICCLUT(withMatrix, true);
  ASSERT_TRUE(m.ok());
  ASSERT_EQ(m->stages.size(), 4u);
  EXPECT_EQ(m->stages[0]->kind, iccStageKind::matrix);
  EXPECT_EQ(m->stages[0]->matrix[0], 0.5);
  EXPECT_EQ(parseICCLUT(withMatrix, false)->stages.size(), 3u);  // ignored unless XYZ input

  // Node values come back exactly through identity tables: entry k of the
  // CLUT is (37 k) mod 256.
  iccValues v = evalOK(*p, {1, 0, 1});
  const size_t node = (1 * 4 + 0 * 2 + 1) * 3;
  for (size_t o = 0; o < 3; o++) EXPECT_DOUBLE_EQ(v[o], double(uint8_t((node + o) * 37)) / 255) << o;

  const Bytes four = lut8(4, 3, 2, kIdentity);
  EXPECT_EQ(errorText(parseICCLUT(four, true)), "invalid document: ICC XYZ LUT input count");
  const Bytes sixteen = lut8(16, 3, 2, kIdentity);
  EXPECT_EQ(errorText(parseICCLUT(sixteen, false)), "unsupported feature: ICC LUT channel count");

  Bytes longer = identity;
  longer.push_back(0);
  EXPECT_TRUE(parseICCLUT(longer, false).ok());
  Bytes shorter = identity;
  shorter.pop_back();
  EXPECT_EQ(errorText(parseICCLUT(shorter, false)), "invalid document: ICC LUT data size");
  Bytes grid1 = identity;
  grid1[10] = 1;
  EXPECT_EQ(errorText(parseICCLUT(grid1, false)), "invalid document: ICC LUT grid");
  Bytes hugeGrid = identity;
  hugeGrid[10] = 255;
  hugeGrid[8] = 15;
  EXPECT_EQ(errorText(parseICCLUT(hugeGrid, false)), "invalid document: ICC LUT grid size");
  Bytes other = identity;
  std::memcpy(other.data(), "mft3", 4);
  EXPECT_EQ(errorText(parseICCLUT(other, false)), "unsupported feature: ICC LUT type \"mft3\"");
}

TEST(ICCLut, Lut16TableCounts) {
  for (int entries : {1, 4097, 2, 4096}) {
    const Bytes b = testing::Lut16Element(1, 1, 2, {0, 1}, entries);
    auto p = parseICCLUT(b, false);
    if (entries == 1 || entries == 4097) {
      EXPECT_EQ(errorText(p), "invalid document: ICC LUT16 table count") << entries;
    } else {
      ASSERT_TRUE(p.ok()) << entries;
      EXPECT_TRUE(p->legacyLab);
      EXPECT_EQ(p->inputPrecision, 2);
      EXPECT_NEAR(evalOK(*p, {0.3})[0], 0.3, 1e-4);
    }
  }
}

// ---- lutAToB / lutBToA ----

// Lays out an "mAB " or "mBA " tag: each part at the offset given (0 for
// absent); `parts` holds the bytes written at each offset.
Bytes multiLut(const char* type, int in, int out, std::array<uint32_t, 5> offsets,
               const std::vector<std::pair<uint32_t, Bytes>>& parts, size_t size) {
  Bytes b;
  PutSig(b, type);
  PutU32(b, 0);
  b.push_back(uint8_t(in));
  b.push_back(uint8_t(out));
  PutU16(b, 0);
  for (uint32_t o : offsets) PutU32(b, o);
  b.resize(size, 0);
  for (const auto& [at, bytes] : parts) std::memcpy(b.data() + at, bytes.data(), bytes.size());
  return b;
}

Bytes curves(int n) {
  Bytes b;
  for (int i = 0; i < n; i++) {
    Bytes c = testing::CurvElement({});
    b.insert(b.end(), c.begin(), c.end());
  }
  return b;
}

Bytes matrix12(std::vector<double> m) {
  Bytes b;
  for (double v : m) testing::PutS15F16(b, v);
  return b;
}

Bytes embeddedClut(int in, int out, int grid, int precision, uint16_t fill) {
  Bytes b(20, 0);
  for (int i = 0; i < in; i++) b[size_t(i)] = uint8_t(grid);
  b[16] = uint8_t(precision);
  size_t n = size_t(out);
  for (int i = 0; i < in; i++) n *= size_t(grid);
  for (size_t i = 0; i < n; i++) {
    if (precision == 1) {
      b.push_back(uint8_t(fill));
    } else {
      PutU16(b, fill);
    }
  }
  return b;
}

TEST(ICCMultiLut, CombinationsOverlapAndOrder) {
  // B curves at 32, matrix at 68, M curves at 116 (3 identity curves each).
  const Bytes swapRows = matrix12({0, 1, 0, 1, 0, 0, 0, 0, 1, 0.25, 0, 0});
  const Bytes full = multiLut("mAB ", 3, 3, {32, 68, 116, 0, 0}, {{32, curves(3)}, {68, swapRows}, {116, curves(3)}}, 152);
  auto p = parseICCMultiLUT(full);
  ASSERT_TRUE(p.ok()) << p.error().Text();
  ASSERT_EQ(p->stages.size(), 3u);  // M curves, matrix, B curves
  EXPECT_EQ(p->stages[1]->kind, iccStageKind::matrix);
  iccValues v = evalOK(*p, {0.2, 0.6, 0.9});
  EXPECT_DOUBLE_EQ(v[0], 0.85);
  EXPECT_DOUBLE_EQ(v[1], 0.2);
  EXPECT_DOUBLE_EQ(v[2], 0.9);

  // B and M sharing one set of curves is accepted.
  const Bytes shared = multiLut("mAB ", 3, 3, {32, 68, 32, 0, 0}, {{32, curves(3)}, {68, swapRows}}, 116);
  EXPECT_TRUE(parseICCMultiLUT(shared).ok());
  // A matrix whose 48 bytes reach into the M curves.
  const Bytes overlap = multiLut("mAB ", 3, 3, {32, 68, 112, 0, 0}, {{32, curves(3)}, {112, curves(3)}}, 148);
  EXPECT_EQ(errorText(parseICCMultiLUT(overlap)), "invalid document: overlapping ICC processing elements");

  const Bytes clutNoA = multiLut("mAB ", 3, 3, {32, 0, 0, 68, 0}, {{32, curves(3)}, {68, embeddedClut(3, 3, 2, 1, 9)}}, 112);
  EXPECT_EQ(errorText(parseICCMultiLUT(clutNoA)), "invalid document: ICC multi-stage LUT combination");
  const Bytes unequal = multiLut("mAB ", 3, 4, {32, 0, 0, 0, 0}, {{32, curves(4)}}, 80);
  EXPECT_EQ(errorText(parseICCMultiLUT(unequal)), "invalid document: ICC multi-stage LUT combination");
  const Bytes badOffset = multiLut("mAB ", 3, 3, {34, 0, 0, 0, 0}, {}, 80);
  EXPECT_EQ(errorText(parseICCMultiLUT(badOffset)), "invalid document: ICC multi-stage LUT offset");
  Bytes wrongType = full;
  std::memcpy(wrongType.data(), "mft2", 4);
  EXPECT_EQ(errorText(parseICCMultiLUT(wrongType)), "unsupported feature: ICC multi-stage LUT type");

  // "mBA " with a CLUT (3 in, 4 out at 16 bits) and A curves: stages B, CLUT, A.
  const Bytes mba = multiLut("mBA ", 3, 4, {32, 0, 0, 68, 248},
                             {{32, curves(3)}, {68, embeddedClut(3, 4, 2, 2, 0x8000)}, {248, curves(4)}}, 296);
  auto q = parseICCMultiLUT(mba);
  ASSERT_TRUE(q.ok()) << q.error().Text();
  ASSERT_EQ(q->stages.size(), 3u);
  EXPECT_EQ(q->stages[1]->kind, iccStageKind::clut);
  EXPECT_DOUBLE_EQ(evalOK(*q, {0.3, 0.3, 0.3})[3], 32768.0 / 65535);
}

TEST(ICCMultiLut, CurveAlignmentAndPadding) {
  // Two 3-curve sets of gamma curves (14 bytes each, so 2 alignment bytes).
  Bytes gammas;
  for (int i = 0; i < 3; i++) {
    Bytes g = testing::GammaElement(1.0);
    gammas.insert(gammas.end(), g.begin(), g.end());
    if (i < 2) gammas.insert(gammas.end(), {0, 0});
  }
  // 46 bytes of curves: the last curve may end exactly at the tag end.
  EXPECT_TRUE(parseICCMultiLUT(multiLut("mAB ", 3, 3, {32, 0, 0, 0, 0}, {{32, gammas}}, 78)).ok());
  // The tag ends in the middle of the alignment bytes after the second curve.
  Bytes two = gammas;
  two.resize(30);
  EXPECT_EQ(errorText(parseICCMultiLUT(multiLut("mAB ", 3, 3, {32, 0, 0, 0, 0}, {{32, two}}, 63))),
            "invalid document: ICC curve alignment");
  Bytes dirty = gammas;
  dirty[15] = 1;
  EXPECT_EQ(errorText(parseICCMultiLUT(multiLut("mAB ", 3, 3, {32, 0, 0, 0, 0}, {{32, dirty}}, 78))),
            "invalid document: ICC curve padding");
}

TEST(ICCMultiLut, EmbeddedClutChecks) {
  struct Case {
    Bytes clut;
    const char* want;
  };
  Bytes precision3 = embeddedClut(2, 1, 2, 1, 0);
  precision3[16] = 3;
  Bytes unusedGrid = embeddedClut(2, 1, 2, 1, 0);
  unusedGrid[5] = 2;
  Bytes grid1 = embeddedClut(2, 1, 2, 1, 0);
  grid1[1] = 1;
  Bytes shortData = embeddedClut(2, 1, 2, 2, 0);
  shortData.pop_back();
  const Case cases[] = {
      {Bytes(19, 0), "invalid document: ICC embedded CLUT header"},
      {precision3, "invalid document: ICC embedded CLUT precision"},
      {unusedGrid, "invalid document: ICC unused CLUT grid"},
      {grid1, "invalid document: ICC embedded CLUT grid"},
      {shortData, "invalid document: ICC embedded CLUT size"},
  };
  for (const auto& c : cases) EXPECT_EQ(errorText(iccEmbeddedCLUT(c.clut, 2, 1)), c.want);
  const Bytes ok = embeddedClut(2, 1, 2, 2, 0);
  auto r = iccEmbeddedCLUT(ok, 2, 1);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->size, 28u);
}

// ---- CLUT lookup ----

// A float CLUT on a grid of (2, 3, 5) whose two outputs are linear in the
// inputs: n-linear interpolation reproduces them exactly everywhere, so a
// wrong stride, order or weight shows at once.
TEST(ICCClut, MultilinearInterpolationOfLinearFunctions) {
  const std::vector<int> grid = {2, 3, 5};
  std::vector<float> values;
  for (int i = 0; i < 2; i++)
    for (int j = 0; j < 3; j++)
      for (int k = 0; k < 5; k++) {
        const double x = i / 1.0, y = j / 2.0, z = k / 4.0;
        values.push_back(float(0.5 * x + 0.25 * y + 0.125 * z));
        values.push_back(float(-x + 2 * z));
      }
  const Bytes tag = mpet(3, 2, {floatClut(3, 2, grid, values)});
  auto p = parseICCMultiProcess(tag);
  ASSERT_TRUE(p.ok()) << p.error().Text();
  for (const auto& in : std::vector<std::array<double, 3>>{{0.3, 0.7, 0.11}, {1, 0.5, 0.9}, {0, 0, 1}, {0.99, 0.01, 0.5}}) {
    iccValues v = evalOK(*p, {in[0], in[1], in[2]});
    EXPECT_NEAR(v[0], 0.5 * in[0] + 0.25 * in[1] + 0.125 * in[2], 1e-6);
    EXPECT_NEAR(v[1], -in[0] + 2 * in[2], 1e-6);
    EXPECT_EQ(v[2], 0.0);
  }
  // Inputs outside 0..1 are clamped at the grid; float outputs are not clamped.
  iccValues c = evalOK(*p, {-3, 2, 1});
  EXPECT_NEAR(c[0], 0.25 + 0.125, 1e-6);
  EXPECT_NEAR(c[1], 2, 1e-6);
}

TEST(ICCClut, NodesAndClamping) {
  // One input on a 3-point grid: 0.5 reads node 1; 1 reads the last node.
  iccStage s;
  s.kind = iccStageKind::clut;
  s.grid = {3};
  s.outputs = 1;
  s.precision = 2;
  const Bytes data = {0x00, 0x00, 0x40, 0x00, 0xFF, 0xFF};
  s.data = data;
  iccValues in{}, out;
  in[0] = 0.5;
  ASSERT_FALSE(s.lookup(in, &out));
  EXPECT_EQ(out[0], 0x4000 / 65535.0);
  in[0] = 1;
  ASSERT_FALSE(s.lookup(in, &out));
  EXPECT_EQ(out[0], 1.0);
  in[0] = 7;
  ASSERT_FALSE(s.lookup(in, &out));
  EXPECT_EQ(out[0], 1.0);
  in[0] = NAN;
  EXPECT_EQ(s.lookup(in, &out).Text(), "invalid document: ICC CLUT input");
  s.grid = {4};
  in[0] = 0.5;
  EXPECT_EQ(s.lookup(in, &out).Text(), "invalid document: ICC CLUT data");
  s.precision = 3;
  EXPECT_EQ(s.lookup(in, &out).Text(), "invalid document: ICC CLUT layout");
}

// ---- Multi-process elements ----

TEST(ICCMultiProcess, EmptyRepeatedAndACS) {
  const Bytes empty = mpet(3, 3, {});
  auto e = parseICCMultiProcess(empty);
  ASSERT_TRUE(e.ok());
  EXPECT_TRUE(e->floating);
  iccValues v = evalOK(*e, {-1, 0.5, 2});  // not clamped
  EXPECT_EQ(v[0], -1.0);
  EXPECT_EQ(v[2], 2.0);
  EXPECT_EQ(errorText(parseICCMultiProcess(mpet(3, 4, {}))), "invalid document: ICC empty multi-process channels");

  // A matrix doubling and adding 1, listed twice, is applied twice.
  const Bytes twice = mpet(1, 1, {matf(1, 1, {2}, {1})}, {0, 0});
  auto t = parseICCMultiProcess(twice);
  ASSERT_TRUE(t.ok()) << t.error().Text();
  EXPECT_EQ(t->stages.size(), 2u);
  EXPECT_EQ(t->stages[0], t->stages[1]);  // one parsed element, listed twice
  EXPECT_EQ(evalOK(*t, {3})[0], 15.0);

  const Bytes withACS = mpet(1, 1, {acs("bACS", 1), matf(1, 1, {2}, {0}), acs("eACS", 1)});
  auto a = parseICCMultiProcess(withACS);
  ASSERT_TRUE(a.ok()) << a.error().Text();
  EXPECT_EQ(a->stages.size(), 1u);
  EXPECT_EQ(errorText(parseICCMultiProcess(mpet(1, 1, {acs("bACS", 1, 20)}))),
            "invalid document: ICC ACS process element");
}

TEST(ICCMultiProcess, StructureErrors) {
  Bytes overlapping = mpet(1, 1, {matf(1, 1, {2}, {0}), matf(1, 1, {2}, {0})});
  testing::SetU32(overlapping, 24, 36);  // the second starts inside the first
  Bytes reserved = mpet(1, 1, {matf(1, 1, {2}, {0})});
  reserved[24 + 5] = 1;
  Bytes nonFinite = mpet(1, 1, {matf(1, 1, {INFINITY}, {0})});
  struct Case {
    Bytes tag;
    const char* want;
  };
  const Case cases[] = {
      {mpet(0, 1, {}), "invalid document: ICC multi-process channels"},
      {mpet(16, 16, {}), "unsupported feature: ICC multi-process channel count"},
      {overlapping, "invalid document: overlapping ICC multi-process elements"},
      {reserved, "invalid document: ICC process element reserved field"},
      {mpet(1, 1, {matf(2, 1, {1, 1}, {0})}), "invalid document: ICC process element channels"},
      {mpet(1, 1, {matf(1, 2, {1, 1}, {0, 0})}), "invalid document: ICC multi-process output channels"},
      {mpet(1, 1, {matf(1, 1, {1, 1}, {0})}), "invalid document: ICC matrix process element size"},
      {nonFinite, "invalid document: ICC non-finite float32"},
      {mpet(1, 1, {elementHeader("xyzw", 1, 1)}), "unsupported feature: ICC process element type \"xyzw\""},
      {mpet(2, 2, {floatClut(2, 2, {2, 1}, {})}), "invalid document: ICC float CLUT grid"},
      {mpet(1, 1, {floatClut(1, 1, {2}, {0})}), "invalid document: ICC float CLUT size"},
      {mpet(1, 1, {floatClut(1, 1, {2}, {0, 1, 2})}), "invalid document: ICC float CLUT length"},
      {mpet(1, 1, {floatClut(1, 1, {2}, {0, NAN})}), "invalid document: ICC float CLUT non-finite entry"},
  };
  for (const auto& c : cases) EXPECT_EQ(errorText(parseICCMultiProcess(c.tag)), c.want);

  // A float matrix whose result overflows is a resource limit at evaluation.
  const Bytes big = mpet(1, 1, {matf(1, 1, {3e38f}, {0})});
  auto p = parseICCMultiProcess(big);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(evalError(*p, {1e300}), "resource limit exceeded: ICC float matrix stage range");
}

TEST(ICCMultiProcess, HostileElementCountsAndWork) {
  // 4,097 listings are refused before the table is read.
  Bytes header;
  PutSig(header, "mpet");
  PutU32(header, 0);
  PutU16(header, 1);
  PutU16(header, 1);
  PutU32(header, 4097);
  header.resize(16 + 8 * 4097, 0);
  EXPECT_EQ(errorText(parseICCMultiProcess(header)), "resource limit exceeded: ICC multi-process element count");

  // 4,096 listings of one cheap matrix are fine; of one 15-input CLUT they
  // would cost billions of operations per colour and are refused.
  const Bytes cheap = mpet(1, 1, {matf(1, 1, {1}, {0})}, std::vector<int>(4096, 0));
  auto c = parseICCMultiProcess(cheap);
  ASSERT_TRUE(c.ok()) << c.error().Text();
  EXPECT_EQ(evalOK(*c, {0.25})[0], 0.25);
  EXPECT_LE(c->cost, kICCPipelineWorkLimit);

  std::vector<int> grid(15, 2);
  const std::vector<float> values(size_t(15) << 15, 0.5f);
  const Bytes heavy = mpet(15, 15, {floatClut(15, 15, grid, values)}, std::vector<int>(4096, 0));
  auto h = parseICCMultiProcess(heavy);
  EXPECT_EQ(errorText(h), "resource limit exceeded: ICC pipeline work");
  EXPECT_TRUE(platform::Is(h.error(), ErrResourceLimitExceeded()));
  // The same table listed once is an ordinary (if large) pipeline.
  const Bytes once = mpet(15, 15, {floatClut(15, 15, grid, values)});
  auto o = parseICCMultiProcess(once);
  ASSERT_TRUE(o.ok()) << o.error().Text();
  std::vector<double> in(15, 0.5);
  EXPECT_NEAR(evalOK(*o, in)[14], 0.5, 1e-9);
}

// ---- Segmented curves ----

TEST(ICCSegmentedCurve, SegmentsBreakpointsAndSamples) {
  // One formula segment applies to every input.
  const Bytes single = curf({}, {parf(0, {1, 2, 0, 1})});
  auto s = parseICCSegmentedCurve(single);
  ASSERT_TRUE(s.ok()) << s.error().Text();
  double y;
  ASSERT_FALSE(s->evaluate(-5, &y));
  EXPECT_EQ(y, -9.0);

  // Below 0: constant 0.25 (y = (0x + 0)^1 + 0.25); sampled middle segment
  // over (0, 1] with samples 1, 2, 3, 4; above 1: constant 10.
  const Bytes three = curf({0, 1}, {parf(0, {1, 0, 0, 0.25}), samf({1, 2, 3, 4}), parf(0, {1, 0, 0, 10})});
  auto c = parseICCSegmentedCurve(three);
  ASSERT_TRUE(c.ok()) << c.error().Text();
  ASSERT_EQ(c->segments.size(), 3u);
  EXPECT_EQ(c->segments[1].startValue, 0.25);
  struct Point {
    double x, y;
  };
  for (const Point& pt : {Point{-1, 0.25}, Point{0, 0.25}, Point{0.125, 0.625}, Point{0.25, 1}, Point{0.375, 1.5},
                          Point{0.5, 2}, Point{1, 4}, Point{1.5, 10}}) {
    ASSERT_FALSE(c->evaluate(pt.x, &y)) << pt.x;
    EXPECT_DOUBLE_EQ(y, pt.y) << pt.x;
  }

  // An input equal to a breakpoint belongs to the lower segment.
  const Bytes step = curf({0.5}, {parf(0, {1, 0, 0, 1}), parf(0, {1, 0, 0, 2})});
  auto st = parseICCSegmentedCurve(step);
  ASSERT_TRUE(st.ok());
  ASSERT_FALSE(st->evaluate(0.5, &y));
  EXPECT_EQ(y, 1.0);
  ASSERT_FALSE(st->evaluate(0.5000001, &y));
  EXPECT_EQ(y, 2.0);

  // Formula 1 on a non-positive argument takes the log of the smallest
  // normal float: y = 0.4342944819032518 ln(2^-126) p1 + p4.
  const Bytes logSeg = curf({}, {parf(1, {1, 1, 1, -1, 0})});
  auto lg = parseICCSegmentedCurve(logSeg);
  ASSERT_TRUE(lg.ok());
  ASSERT_FALSE(lg->evaluate(0.5, &y));
  EXPECT_EQ(y, 0.4342944819032518 * std::log(1.1754943508222875e-38));
}

TEST(ICCSegmentedCurve, ParseErrors) {
  struct Case {
    Bytes curve;
    const char* want;
  };
  Bytes zero = curf({}, {parf(0, {1, 1, 0, 0})});
  zero[9] = 0;
  Bytes many = curf({}, {parf(0, {1, 1, 0, 0})});
  testing::SetU32(many, 8, 4097u << 16);
  Bytes longer = curf({}, {parf(0, {1, 1, 0, 0})});
  longer.push_back(0);
  const Case cases[] = {
      {zero, "invalid document: ICC segmented curve count"},
      {many, "resource limit exceeded: ICC segmented curve count"},
      {curf({1, 0}, {parf(0, {1, 1, 0, 0}), parf(0, {1, 1, 0, 0}), parf(0, {1, 1, 0, 0})}),
       "invalid document: ICC segmented curve breakpoint order"},
      {curf({NAN}, {parf(0, {1, 1, 0, 0}), parf(0, {1, 1, 0, 0})}), "invalid document: ICC non-finite float32"},
      {curf({0}, {samf({1}), parf(0, {1, 1, 0, 0})}),
       "invalid document: ICC sampled curve segment requires finite bounds"},
      {curf({0, 1}, {parf(0, {1, 1, 0, 0}), samf({}), parf(0, {1, 1, 0, 0})}),
       "invalid document: ICC sampled curve segment count"},
      {curf({0, 1}, {parf(0, {1, 1, 0, 0}), samf({1, INFINITY}), parf(0, {1, 1, 0, 0})}),
       "invalid document: ICC sampled curve non-finite entry"},
      {curf({}, {parf(3, {1, 1, 0, 0, 0})}), "unsupported feature: ICC formula curve function 3"},
      {curf({}, {parf(1, {1, 1, 0, 0})}), "invalid document: ICC formula curve parameters"},
      {longer, "invalid document: ICC segmented curve length"},
  };
  for (const auto& c : cases) EXPECT_EQ(errorText(parseICCSegmentedCurve(c.curve)), c.want);

  // Curve sets: a shared curve is allowed, overlapping entries are not.
  const Bytes curve = curf({}, {parf(0, {1, 2, 0, 0})});
  auto set = parseICCCurveSet(cvst(3, curve, true), 3);
  ASSERT_TRUE(set.ok()) << set.error().Text();
  EXPECT_EQ(set->size(), 3u);
  Bytes overlap = cvst(2, curve);
  testing::SetU32(overlap, 20, 32);
  EXPECT_EQ(errorText(parseICCCurveSet(overlap, 2)), "invalid document: overlapping ICC curve set entries");
}

TEST(ICCFloatPow, Table) {
  struct Case {
    double base, exponent, want;
  };
  for (const Case& c : {Case{-4, 0.5, -2}, Case{-4, -0.5, 0}, Case{-2, 3, -8}, Case{0, -1, 3.4028234663852886e38},
                        Case{0, 0, 1}, Case{0, 2, 0}, Case{4, 0.5, 2}})
    EXPECT_EQ(iccFloatPow(c.base, c.exponent), c.want) << c.base << " " << c.exponent;
}

TEST(ICCPipeline, InputChecks) {
  const Bytes tag = mpet(3, 3, {});
  auto p = parseICCMultiProcess(tag);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(evalError(*p, {0, NAN, 0}), "invalid document: ICC pipeline input");
  EXPECT_EQ(evalError(*p, {0, INFINITY, 0}), "invalid document: ICC pipeline input");
  EXPECT_EQ(evalError(*p, {0, 0}), "invalid document: ICC pipeline channels");
}

}  // namespace
}  // namespace tolvey
