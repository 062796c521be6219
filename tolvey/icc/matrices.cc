// The fixed matrices between connection-space XYZ, cone responses and
// linear sRGB, and the 3x3 helpers.
//
// The matrices are written out rather than derived at start-up: deriving
// them from the decimal white points and primaries with run-time arithmetic
// lands a unit in the last place away in some entries, and every consumer
// (display conversion, CICP, tone mapping, the built-in sRGB profile) must
// see exactly these values. The tests derive them again and compare.
#include <cmath>

#include "tolvey/icc/errors.h"
#include "tolvey/icc/transform.h"

namespace tolvey {

using platform::Result;
using namespace icc_internal;

const iccMatrix3& iccBradford() {
  static constexpr iccMatrix3 m = {0.8951, 0.2664, -0.1614, -0.7502, 1.7135, 0.0367, 0.0389, -0.0685, 1.0296};
  return m;
}

const iccMatrix3& iccBradfordInverse() {
  static constexpr iccMatrix3 m = {0.9869929054667123,    -0.14705425642099013, 0.15996265166373122,
                                   0.43230526972339456,   0.5183602715367776,   0.0492912282128556,
                                   -0.008528664575177328, 0.04004282165408487,  0.9684866957875501};
  return m;
}

const iccMatrix3& iccDisplayD65Matrix() {
  static constexpr iccMatrix3 m = {3.2409699419045186,  -1.5373831775700924, -0.49861076029300294,
                                   -0.9692436362808792, 1.8759675015077197,  0.04155505740717557,
                                   0.05563007969699358, -0.2039769588889765, 1.0569715142428784};
  return m;
}

const iccMatrix3& iccDisplayMatrix() {
  static constexpr iccMatrix3 m = {3.134186364236817,  -1.6172089589982737, -0.4906940640063838,
                                   -0.9787485041906939, 1.9161300967735861, 0.033433399159995485,
                                   0.0719639278022467,  -0.2289938734532032, 1.4057537328964445};
  return m;
}

const iccMatrix3& iccDisplayD50Inverse() {
  static constexpr iccMatrix3 m = {0.4360412516160514,   0.3851129107981557,  0.14304583758579367,
                                   0.22248454022947764,  0.7169050786084579,  0.060610381162065324,
                                   0.013920187471375408, 0.09706723869712404, 0.7139125738315006};
  return m;
}

Result<iccMatrix3> iccInverseMatrix(const iccMatrix3& m) {
  const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) + m[1] * (m[5] * m[6] - m[3] * m[8]) +
                     m[2] * (m[3] * m[7] - m[4] * m[6]);
  if (det == 0) return unsupported("singular ICC target matrix");
  iccMatrix3 r = {
      (m[4] * m[8] - m[5] * m[7]) / det, (m[2] * m[7] - m[1] * m[8]) / det, (m[1] * m[5] - m[2] * m[4]) / det,
      (m[5] * m[6] - m[3] * m[8]) / det, (m[0] * m[8] - m[2] * m[6]) / det, (m[2] * m[3] - m[0] * m[5]) / det,
      (m[3] * m[7] - m[4] * m[6]) / det, (m[1] * m[6] - m[0] * m[7]) / det, (m[0] * m[4] - m[1] * m[3]) / det,
  };
  for (double v : r)
    if (!std::isfinite(v)) return limit("ICC inverse matrix range");
  return r;
}

iccMatrix3 iccMul3(const iccMatrix3& a, const iccMatrix3& b) {
  iccMatrix3 r{};
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++)
      r[size_t(3 * i + j)] = a[size_t(3 * i)] * b[size_t(j)] + a[size_t(3 * i + 1)] * b[size_t(3 + j)] +
                             a[size_t(3 * i + 2)] * b[size_t(6 + j)];
  return r;
}

std::array<double, 3> iccApply3(const iccMatrix3& m, const std::array<double, 3>& v) {
  return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
          m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}

}  // namespace tolvey
