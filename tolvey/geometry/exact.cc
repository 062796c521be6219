#include "tolvey/geometry/exact.h"

#include <cmath>
#include <limits>

namespace tolvey {

namespace {

// Number of significant bits of a positive integer.
long bitLength(const mpz_class& z) { return static_cast<long>(mpz_sizeinbase(z.get_mpz_t(), 2)); }

}  // namespace

double nearestDouble(const mpq_class& q, bool* exact) {
  const int sign = sgn(q);
  if (sign == 0) {
    if (exact) *exact = true;
    return 0.0;
  }
  mpz_class n = abs(q.get_num());
  mpz_class d = q.get_den();
  // Scale so that the integer quotient has 54 or 55 bits: enough for the 53
  // kept bits plus a rounding bit, the remainder serving as sticky bit.
  const long e = bitLength(n) - bitLength(d);
  const long s = 54 - e;
  if (s >= 0) {
    n <<= static_cast<mp_bitcnt_t>(s);
  } else {
    d <<= static_cast<mp_bitcnt_t>(-s);
  }
  mpz_class quot, rem;
  mpz_tdiv_qr(quot.get_mpz_t(), rem.get_mpz_t(), n.get_mpz_t(), d.get_mpz_t());
  const bool sticky = rem != 0;
  // quot·2^-s is the value; its lowest kept bit must weigh at least 2^-1074.
  const long bits = bitLength(quot);
  long drop = bits - 53;
  if (s - 1074 > drop) drop = s - 1074;
  bool lost = sticky;
  mpz_class kept;
  if (drop > bits + 1) {
    // Far below half the smallest subnormal.
    kept = 0;
    lost = true;
  } else {
    kept = quot >> static_cast<mp_bitcnt_t>(drop);
    const mpz_class low = quot - (kept << static_cast<mp_bitcnt_t>(drop));
    const mpz_class half = mpz_class(1) << static_cast<mp_bitcnt_t>(drop - 1);
    if (low != 0) lost = true;
    const int cmp = (low > half) ? 1 : (low < half ? -1 : (sticky ? 1 : 0));
    if (cmp > 0 || (cmp == 0 && mpz_odd_p(kept.get_mpz_t()))) ++kept;
  }
  if (exact) *exact = !lost;
  // kept has at most 54 bits, so its conversion is exact; ldexp then only
  // scales by a power of two (overflowing to infinity where it must).
  const double mant = kept.get_d();
  const long shift = drop - s;
  double v;
  if (shift > 2100) {
    v = mant == 0 ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (shift < -2200) {
    v = 0.0;
  } else {
    v = std::ldexp(mant, static_cast<int>(shift));
  }
  return sign < 0 ? -v : v;
}

int compareExact(double d, const mpq_class& q) { return cmp(mpq_class(d), q); }

double doubleDown(const mpq_class& q) {
  const double f = nearestDouble(q);
  if (std::isinf(f)) return f > 0 ? std::numeric_limits<double>::max() : f;
  if (compareExact(f, q) > 0) return std::nextafter(f, -std::numeric_limits<double>::infinity());
  return f;
}

double doubleUp(const mpq_class& q) {
  const double f = nearestDouble(q);
  if (std::isinf(f)) return f < 0 ? -std::numeric_limits<double>::max() : f;
  if (compareExact(f, q) < 0) return std::nextafter(f, std::numeric_limits<double>::infinity());
  return f;
}

}  // namespace tolvey
