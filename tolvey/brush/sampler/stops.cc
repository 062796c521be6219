#include "tolvey/brush/sampler/stops.h"

#include "tolvey/geometry/exact.h"

namespace tolvey {

gradientValues gradientBlend(double t, const gradientValues& a, const gradientValues& b) {
  if (t <= 0) return a;
  if (t >= 1) return b;
  gradientValues out;
  for (size_t i = 0; i < 4; ++i) {
    if (std::signbit(a[i]) == std::signbit(b[i])) {
      out[i] = a[i] + (b[i] - a[i]) * t;
    } else {
      out[i] = a[i] * (1 - t) + b[i] * t;
    }
  }
  return out;
}

mpq_class gradientDifference(double a, double b) { return mpq_class(a) - mpq_class(b); }

gradientValues gradientAverage(const std::vector<gradientAverageStop>& stops) {
  mpq_class S = 0;
  std::array<mpq_class, 3> Sj = {0, 0, 0};
  for (size_t i = 0; i + 1 < stops.size(); ++i) {
    const auto& L = stops[i];
    const auto& R = stops[i + 1];
    if (!(L.offset >= 0) || !(R.offset <= 1) || R.offset == L.offset) continue;
    const mpq_class w = gradientDifference(R.offset, L.offset);
    const mpq_class aL(L.values[3]), aR(R.values[3]);
    S += w * (aL + aR) / 2;
    for (size_t j = 0; j < 3; ++j) {
      Sj[j] += (mpq_class(L.values[j]) * (2 * aL + aR) + mpq_class(R.values[j]) * (aL + 2 * aR)) * w / 6;
    }
  }
  if (sgn(S) == 0) return {0, 0, 0, 0};
  return {nearestDouble(Sj[0] / S), nearestDouble(Sj[1] / S), nearestDouble(Sj[2] / S), nearestDouble(S)};
}

}  // namespace tolvey
