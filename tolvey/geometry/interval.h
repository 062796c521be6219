// Certified number types for shape decisions: an interval of two doubles
// widened by one unit in the last place after every operation, and an
// interval of arbitrary-precision floats rounded outward at a chosen
// precision. Both carry a guaranteed enclosure of the true value; an
// undecided interval (a NaN bound, or an absent wide bound) propagates
// through every operation and fails every test.
#pragma once

#include <mpfr.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>

namespace tolvey {

// The next double towards +∞ (towards −∞ for geometryNextDown); NaN and the
// infinity in that direction stay. The same as std::nextafter, inlined:
// the certified types call it after every operation.
inline double geometryNextUp(double x) {
  if (x != x || x == std::numeric_limits<double>::infinity()) return x;
  if (x == 0) return std::numeric_limits<double>::denorm_min();
  const uint64_t bits = std::bit_cast<uint64_t>(x);
  return std::bit_cast<double>(x > 0 ? bits + 1 : bits - 1);
}
inline double geometryNextDown(double x) { return -geometryNextUp(-x); }

struct strokeMiterInterval {
  double low = 0;
  double high = 0;

  bool undecided() const { return low != low || high != high; }

  // Interval operations; `like` only carries the working precision of the
  // wide type and is ignored here.
  static strokeMiterInterval constant(const strokeMiterInterval& like, double x);
  static strokeMiterInterval add(const strokeMiterInterval& a, const strokeMiterInterval& b);
  static strokeMiterInterval sub(const strokeMiterInterval& a, const strokeMiterInterval& b);
  static strokeMiterInterval mul(const strokeMiterInterval& a, const strokeMiterInterval& b);
  static strokeMiterInterval quo(const strokeMiterInterval& a, const strokeMiterInterval& b);
  static strokeMiterInterval square(const strokeMiterInterval& a);
  static strokeMiterInterval sqrt(const strokeMiterInterval& a);
  static strokeMiterInterval minimum(const strokeMiterInterval& a, const strokeMiterInterval& b);
  // (decided, midpoint): decided when the enclosure's half width is ≤ tol.
  static std::pair<bool, double> coordinate(const strokeMiterInterval& a, double tol);
  static bool near(const strokeMiterInterval& a, double v, double tol);
  static double upperAbs(const strokeMiterInterval& a);
  static bool atLeast(const strokeMiterInterval& a, double x);
};

// One immutable arbitrary-precision float; results may share them.
struct strokeWideFloat {
  mpfr_t v;
  explicit strokeWideFloat(mpfr_prec_t precision) { mpfr_init2(v, precision); }
  ~strokeWideFloat() { mpfr_clear(v); }
  strokeWideFloat(const strokeWideFloat&) = delete;
  strokeWideFloat& operator=(const strokeWideFloat&) = delete;
};
using strokeWideRef = std::shared_ptr<const strokeWideFloat>;

struct strokeMiterWide {
  strokeWideRef low;  // absent: undecided
  strokeWideRef high;
  mpfr_prec_t precision = 128;

  bool undecided() const { return !low || !high; }
  // An undecided value at the given precision, used to carry it.
  static strokeMiterWide at(mpfr_prec_t precision) { return strokeMiterWide{nullptr, nullptr, precision}; }

  static strokeMiterWide constant(const strokeMiterWide& like, double x);
  static strokeMiterWide add(const strokeMiterWide& a, const strokeMiterWide& b);
  static strokeMiterWide sub(const strokeMiterWide& a, const strokeMiterWide& b);
  static strokeMiterWide mul(const strokeMiterWide& a, const strokeMiterWide& b);
  static strokeMiterWide quo(const strokeMiterWide& a, const strokeMiterWide& b);
  static strokeMiterWide square(const strokeMiterWide& a);
  static strokeMiterWide sqrt(const strokeMiterWide& a);
  static strokeMiterWide minimum(const strokeMiterWide& a, const strokeMiterWide& b);
  static std::pair<bool, double> coordinate(const strokeMiterWide& a, double tol);
  static bool near(const strokeMiterWide& a, double v, double tol);
  static double upperAbs(const strokeMiterWide& a);
  static bool atLeast(const strokeMiterWide& a, double x);
};

}  // namespace tolvey
