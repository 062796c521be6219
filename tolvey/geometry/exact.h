// Exact arithmetic for the geometry code's slow paths: rationals (GMP) with
// correctly rounded conversion back to doubles, including subnormals and
// overflow, and the directed roundings that enclosures need. The fast paths
// never touch these; they run only when double arithmetic cannot vouch for
// its own answer.
#pragma once

#include <gmpxx.h>

namespace tolvey {

// The exact value of a finite double.
inline mpq_class exactOf(double v) { return mpq_class(v); }

// The double nearest to q (ties to even), with gradual underflow; ±inf when
// the value lies beyond the double range. `exact`, when given, tells whether
// the conversion lost nothing. A zero rational gives +0.
double nearestDouble(const mpq_class& q, bool* exact = nullptr);

// The largest double ≤ q and the smallest double ≥ q (±inf beyond the range).
double doubleDown(const mpq_class& q);
double doubleUp(const mpq_class& q);

// Compares a double with a rational exactly; the double must be finite.
int compareExact(double d, const mpq_class& q);

}  // namespace tolvey
