// Lookup-table transform tags in one evaluable form: lut8/lut16 ("mft1",
// "mft2"), lutAToB/lutBToA ("mAB ", "mBA ") and multi-process elements
// ("mpet") with curve sets, matrices, CLUTs and segmented curves.
//
// Stages are views into the profile bytes and are shared, never copied: an
// element listed several times in one tag is one stage listed several
// times. Every pipeline carries the worst-case number of work units one
// evaluation costs; parsing refuses a pipeline whose cost passes
// kICCPipelineWorkLimit, so no colour can cost more than that.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "internal/platform/errors.h"
#include "internal/platform/result.h"
#include "tolvey/icc/profile.h"

namespace tolvey {

inline constexpr int kICCMaxChannels = 15;
inline constexpr uint32_t kICCMaxProcessElements = 4096;
inline constexpr uint32_t kICCMaxCurveSegments = 4096;
inline constexpr uint32_t kICCMaxSegmentSamples = 1048576;
// Work units of one evaluation (about one multiply-add each). The largest
// single CLUT (15 inputs, 15 outputs) costs 983,100, so any one table fits,
// while a tag that repeats heavy elements is refused when it is parsed.
inline constexpr uint64_t kICCPipelineWorkLimit = uint64_t{1} << 21;

// Up to 15 channel values.
using iccValues = std::array<double, kICCMaxChannels>;

enum class iccStageKind : uint8_t {
  matrix = 0,
  curves = 1,
  clut = 2,
  floatMatrix = 3,
  segmentedCurves = 4,
};

// One segment of a segmented curve.
struct iccFloatCurveSegment {
  bool sampled = false;
  uint16_t function = 0;
  std::array<double, 5> parameters{};
  iccBytes values;  // big-endian 32-bit float samples
  double startValue = 0;

  [[nodiscard]] platform::Error evaluateAt(double x, double lower, double upper, double* y) const;
};

struct iccSegmentedCurve {
  std::vector<double> breakpoints;  // n-1, finite, never decreasing
  std::vector<iccFloatCurveSegment> segments;

  [[nodiscard]] platform::Error evaluate(double x, double* y) const;
};

struct iccStage {
  iccStageKind kind = iccStageKind::matrix;
  std::array<double, 12> matrix{};  // 3x3 row by row, then 3 offsets
  std::vector<double> floatMatrix;  // outputs x inputs row by row, then outputs offsets
  std::vector<iccCurve> curves;
  std::vector<iccSegmentedCurve> segCurves;
  std::vector<int> grid;  // CLUT grid points per input, first input first
  iccBytes data;          // CLUT entries
  int precision = 0;      // CLUT bytes per entry: 1, 2 or 4 (float)
  int inputs = 0;
  int outputs = 0;

  // CLUT lookup by n-linear interpolation over the first grid.size() values.
  [[nodiscard]] platform::Error lookup(const iccValues& in, iccValues* out) const;
  // The same into 15 doubles; on failure `out` is left undefined.
  [[nodiscard]] platform::Error lookupInto(const iccValues& in, double* out) const;
  // Worst-case work units of one application.
  uint64_t cost() const;
};

struct iccPipeline {
  int inputs = 0;
  int outputs = 0;
  std::vector<std::shared_ptr<const iccStage>> stages;
  bool legacyLab = false;  // lut16: v2 16-bit Lab at the connection-space end
  bool floating = false;   // mpet: values are not confined to 0..1
  int inputPrecision = 0;  // 1 for lut8, 2 for lut16, else 0
  uint64_t cost = 0;       // worst-case work units of one evaluation

  // Exactly `inputs` values in; 15 out, the first `outputs` meaningful.
  [[nodiscard]] platform::Error evaluate(std::span<const double> in, iccValues* out) const;
};

platform::Result<iccPipeline> parseICCLUT(iccBytes tag, bool inputIsXYZ);
platform::Result<iccPipeline> parseICCMultiLUT(iccBytes tag);
platform::Result<iccPipeline> parseICCMultiProcess(iccBytes tag);

// A byte range inside an "mAB "/"mBA " tag, for the overlap rule.
struct iccStageRange {
  int64_t offset = 0;
  uint64_t size = 0;
  bool curve = false;
};

struct iccEmbeddedCurvesResult {
  iccStage stage;
  std::vector<iccStageRange> ranges;
};
platform::Result<iccEmbeddedCurvesResult> iccEmbeddedCurves(iccBytes tag, size_t offset, int count);

struct iccEmbeddedCLUTResult {
  iccStage stage;
  size_t size = 0;
};
platform::Result<iccEmbeddedCLUTResult> iccEmbeddedCLUT(iccBytes bytes, int inputs, int outputs);

// A big-endian 32-bit float; an error when it is not finite.
platform::Result<double> iccFloat32(const uint8_t* p);
// The raw 32-bit float, finite or not.
double iccRawFloat32(const uint8_t* p);

platform::Result<std::vector<iccSegmentedCurve>> parseICCCurveSet(iccBytes element, int channels);
platform::Result<iccSegmentedCurve> parseICCSegmentedCurve(iccBytes curve);
double iccFloatPow(double base, double exponent);

namespace icc_internal {
// Sets the pipeline's cost; refuses it when the cost passes the work limit.
[[nodiscard]] platform::Error finishICCPipeline(iccPipeline* p);
}  // namespace icc_internal

}  // namespace tolvey
