// The profiles shipped in Debian and profiles written by lcms2, converted to
// XYZ with intent 1 by our transforms and by lcms2 (the independent oracle,
// through its unoptimised double pipeline).
//
// lcms2 interpolates 3- and 4-input tables tetrahedrally where we
// interpolate n-linearly, so the two agree at grid nodes and along grid
// lines and part by the table's curvature elsewhere: table-based profiles
// are held to 1e-4 at the corners of the device cube and on grid lines,
// matrix/TRC profiles to 2e-6 everywhere (3e-5 with sampled curves, which
// lcms2 evaluates at 16 bits).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>
#include <set>

#include "tolvey/icc/testing/icc_builder.h"
#include "tolvey/icc/testing/lcms_oracle.h"
#include "tolvey/icc/transform.h"

namespace tolvey {
namespace {

using testing::Bytes;

std::vector<std::string> debianProfiles() {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator("/usr/share/color/icc", ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    std::string ext = it->path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
    if (ext == ".icc" || ext == ".icm") out.push_back(it->path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Corners of the device cube, then deterministic interior points.
std::vector<std::vector<double>> devicePoints(int channels, size_t interior, bool* cornerFlags,
                                              std::vector<bool>* isCorner) {
  std::vector<std::vector<double>> pts;
  const int corners = channels <= 6 ? 1 << channels : 0;
  for (int m = 0; m < corners; m++) {
    std::vector<double> p;
    for (int c = 0; c < channels; c++) p.push_back((m >> c) & 1);
    pts.push_back(p);
    isCorner->push_back(true);
  }
  std::mt19937 rng(12345);
  std::uniform_real_distribution<double> u(0, 1);
  for (size_t i = 0; i < interior; i++) {
    std::vector<double> p;
    for (int c = 0; c < channels; c++) p.push_back(u(rng));
    pts.push_back(p);
    isCorner->push_back(false);
  }
  if (cornerFlags) *cornerFlags = corners > 0;
  return pts;
}

struct Comparison {
  double cornerError = 0;
  double interiorError = 0;
};

// The largest difference between our intent-1 XYZ and lcms2's at the
// points; nothing when lcms2 refuses the profile.
std::optional<double> maxDifference(const Bytes& bytes, const iccTransform& t,
                                    const std::vector<std::vector<double>>& pts) {
  auto want = testing::LcmsToXYZ(bytes, 1, pts, t.pipeline && t.pipeline->legacyLab);
  if (!want) return std::nullopt;
  double worst = 0;
  for (size_t i = 0; i < pts.size(); i++) {
    std::array<double, 3> got;
    const platform::Error e = t.toXYZ(pts[i], false, &got);
    EXPECT_FALSE(e) << e.Text();
    for (size_t k = 0; k < 3; k++) worst = std::max(worst, std::fabs(got[k] - (*want)[i][k]));
  }
  return worst;
}


std::optional<Comparison> compareWithLcms(const Bytes& bytes, const iccTransform& t, int channels) {
  std::vector<bool> corner;
  const auto pts = devicePoints(channels, 24, nullptr, &corner);
  std::vector<std::vector<double>> corners, interior;
  for (size_t i = 0; i < pts.size(); i++) (corner[i] ? corners : interior).push_back(pts[i]);
  Comparison c;
  if (!corners.empty()) {
    auto d = maxDifference(bytes, t, corners);
    if (!d) return std::nullopt;
    c.cornerError = *d;
  }
  auto d = maxDifference(bytes, t, interior);
  if (!d) return std::nullopt;
  c.interiorError = *d;
  return c;
}

// Device values on lines of a lut8/lut16 table's grid: every channel but
// one at a grid node, that one anywhere. Along such a line tetrahedral and
// multilinear interpolation are both linear between two nodes, so the two
// engines must agree there. The input tables are inverted (with our own
// inverse; it only chooses the points) to find the device value of a node.
std::vector<std::vector<double>> gridLines(const iccPipeline& p) {
  const iccStage* curves = nullptr;
  const iccStage* clut = nullptr;
  for (const auto& s : p.stages) {
    if (s->kind == iccStageKind::curves && !clut && !curves) curves = s.get();
    if (s->kind == iccStageKind::clut) clut = s.get();
  }
  if (!curves || !clut) return {};
  std::vector<iccInverseCurve> inverse;
  for (const auto& c : curves->curves) {
    auto inv = prepareICCInverseCurve(nullptr, c);
    if (!inv.ok()) return {};
    inverse.push_back(*inv);
  }
  std::mt19937 rng(777);
  std::vector<std::vector<double>> pts;
  for (int n = 0; n < 40; n++) {
    std::vector<double> d;
    for (size_t j = 0; j < inverse.size(); j++) {
      const int g = clut->grid[j];
      const int node = int(rng() % unsigned(g));
      d.push_back(inverseICCCurve(inverse[j], double(node) / (g - 1)));
    }
    d[size_t(n) % d.size()] = std::uniform_real_distribution<double>(0, 1)(rng);
    pts.push_back(d);
  }
  return pts;
}

bool sampledCurves(const iccTransform& t) {
  for (const auto& c : t.curves)
    if (c.kind == iccCurveKind::sampled) return true;
  return false;
}

TEST(ICCTransformOracle, DebianProfiles) {
  const auto files = debianProfiles();
  if (files.empty()) GTEST_SKIP() << "no ICC profiles installed (icc-profiles-free, colord-data)";
  int compared = 0, tableBased = 0, named = 0;
  std::set<std::string> spaces;
  for (const auto& path : files) {
    SCOPED_TRACE(path);
    const auto bytes = std::make_shared<const Bytes>(testing::ReadFile(path));
    auto p = parseICCProfileShared(bytes);
    const std::string name = std::filesystem::path(path).filename().string();
    if (name == "ITULab.icc") {
      // Its lut16 tags carry a non-zero byte where the header is reserved.
      ASSERT_TRUE(p.ok());
      EXPECT_EQ(prepareICCTransform(*p, 1).error().Text(), "invalid document: ICC LUT header");
      continue;
    }
    if (name == "LCMSLABI.ICM" || name == "LCMSXYZI.ICM") {
      // Their "cprt" tag starts at an offset that is not a multiple of 4.
      ASSERT_FALSE(p.ok());
      EXPECT_EQ(p.error().Text(), "invalid document: ICC tag \"cprt\" range");
      continue;
    }
    ASSERT_TRUE(p.ok()) << p.error().Text();
    const iccProfile& prof = **p;
    if (prof.class_ == iccSig("link") || prof.class_ == iccSig("abst")) continue;
    auto t = prepareICCTransform(*p, 1);
    ASSERT_TRUE(t.ok()) << t.error().Text();
    if (!t->named.empty()) {
      // Full tint of one named colour gives that colour.
      std::vector<double> tints(t->named.size(), 0);
      tints[t->named.size() / 2] = 1;
      std::array<double, 3> xyz;
      ASSERT_FALSE(t->toXYZ(tints, false, &xyz));
      for (size_t k = 0; k < 3; k++) EXPECT_NEAR(xyz[k], t->named[t->named.size() / 2].xyz[k], 1e-12);
      named++;
      continue;
    }
    auto cmp = compareWithLcms(*bytes, *t, prof.channels);
    ASSERT_TRUE(cmp.has_value()) << "lcms2 refused the profile";
    spaces.insert(iccSigText(prof.space));
    if (t->pipeline) {
      tableBased++;
      EXPECT_LT(cmp->cornerError, 1e-4);
      const auto lines = gridLines(*t->pipeline);
      ASSERT_FALSE(lines.empty());
      EXPECT_LT(maxDifference(*bytes, *t, lines).value_or(1), 1e-4);
      // Between lines the two interpolations part by the curvature of the
      // table (up to 0.04 on the 5-point CMYK grids of Ghostscript).
      EXPECT_LT(cmp->interiorError, 0.05);
    } else {
      // lcms2 evaluates sampled tone curves on 16-bit inputs and outputs.
      EXPECT_LT(std::max(cmp->cornerError, cmp->interiorError), sampledCurves(*t) ? 3e-5 : 2e-6);
    }
    compared++;
  }
  // The sweep must have covered tables, matrices, CMYK and grey.
  EXPECT_GE(compared, 30);
  EXPECT_GE(tableBased, 4);
  EXPECT_GE(named, 1);
  EXPECT_TRUE(spaces.count("CMYK") && spaces.count("GRAY") && spaces.count("RGB ")) << spaces.size();
}

TEST(ICCTransformOracle, Version4TablesWrittenByLcms) {
  // lutAToB: CMYK through A curves x^(1 + 0.2 i), a 5-point CLUT and B
  // curves to Lab. At device values that the A curves map onto grid nodes
  // the two interpolations agree; between nodes they differ by the
  // curvature of the table (tetrahedral against multilinear).
  {
    const Bytes bytes = testing::LcmsV4CMYKLabProfile();
    auto p = parseICCProfileShared(std::make_shared<const Bytes>(bytes));
    ASSERT_TRUE(p.ok()) << p.error().Text();
    auto t = prepareICCTransform(*p, 1);
    ASSERT_TRUE(t.ok()) << t.error().Text();
    ASSERT_TRUE(t->pipeline);
    EXPECT_EQ(iccU32((*p)->tagBytes(iccSig("A2B1")).data()), iccSig("mAB "));
    std::vector<std::vector<double>> nodes;
    for (int n = 0; n < 625; n += 7) {
      std::vector<double> d;
      for (int c = 0, k = n; c < 4; c++, k /= 5) d.push_back(std::pow((k % 5) / 4.0, 1 / (1.0 + 0.2 * c)));
      nodes.push_back(d);
    }
    auto atNodes = maxDifference(bytes, *t, nodes);
    ASSERT_TRUE(atNodes.has_value());
    EXPECT_LT(*atNodes, 1e-4);
    auto cmp = compareWithLcms(bytes, *t, 4);
    ASSERT_TRUE(cmp.has_value());
    EXPECT_LT(cmp->interiorError, 1e-2);
  }
  // Multi-process: segmented curves with a sampled middle, a matrix with
  // offsets and a 9-point float CLUT whose cross terms multilinear
  // interpolation reproduces exactly.
  {
    const Bytes bytes = testing::LcmsV4MpetProfile();
    auto p = parseICCProfileShared(std::make_shared<const Bytes>(bytes));
    ASSERT_TRUE(p.ok()) << p.error().Text();
    auto t = prepareICCTransform(*p, 1);
    ASSERT_TRUE(t.ok()) << t.error().Text();
    ASSERT_TRUE(t->pipeline && t->pipeline->floating);
    EXPECT_EQ(t->pipeline->stages.size(), 3u);
    auto cmp = compareWithLcms(bytes, *t, 3);
    ASSERT_TRUE(cmp.has_value());
    EXPECT_LT(cmp->cornerError, 1e-4);
    EXPECT_LT(cmp->interiorError, 2e-4);
  }
}

}  // namespace
}  // namespace tolvey
