// Dash pattern evaluation: which repetitions of each dash touch a run, where
// they are clipped and whether rounding keeps every contact and gap, decided
// in exact rational arithmetic.
#include <algorithm>
#include <cmath>
#include <limits>

#include "internal/platform/format.h"
#include "tolvey/base/vocabulary.h"
#include "tolvey/geometry/exact.h"
#include "tolvey/stroke/dash.h"

namespace tolvey {

namespace {

platform::Error limit(const char* detail) { return platform::Errorf("%w: %s", ErrResourceLimitExceeded(), detail); }
platform::Error invalid(const char* detail) { return platform::Errorf("%w: %s", ErrInvalidDocument(), detail); }

mpz_class floorOf(const mpq_class& x) {
  mpz_class r;
  mpz_fdiv_q(r.get_mpz_t(), x.get_num_mpz_t(), x.get_den_mpz_t());
  return r;
}
mpz_class ceilOf(const mpq_class& x) {
  mpz_class r;
  mpz_cdiv_q(r.get_mpz_t(), x.get_num_mpz_t(), x.get_den_mpz_t());
  return r;
}

int64_t bitLength(int64_t v) {
  int64_t n = 0;
  while (v > 0) {
    ++n;
    v >>= 1;
  }
  return n;
}

struct strokeDashRun {
  mpq_class start, end;
  mpz_class first;
  int64_t count = 0;
};

struct strokeDashExactSpan {
  mpq_class start, end;
  bool startClipped = false, endClipped = false;
};

// The nearest double, refused when rounding destroys a contact with the
// run's ends.
platform::Result<double> strokeDashCoordinate(const mpq_class& x, const mpq_class& lengthExact, double length) {
  const double f = nearestDouble(x);
  if (!std::isfinite(f) || (sgn(x) > 0 && f == 0) || (x < lengthExact && f == length)) {
    return limit("stroke dash endpoint contact lost to rounding");
  }
  return f;
}

strokeDistanceRange strokeDashDistanceRange(const mpq_class& x) {
  bool exact = false;
  const double f = nearestDouble(x, &exact);
  if (exact) return {f, f};
  const int c = compareExact(f, x);
  const double other = std::nextafter(f, c > 0 ? -std::numeric_limits<double>::infinity()
                                                : std::numeric_limits<double>::infinity());
  return c > 0 ? strokeDistanceRange{other, f} : strokeDistanceRange{f, other};
}

}  // namespace

const platform::Error& errStrokeDashRefinement() {
  static const platform::Error err =
      platform::Errorf("%w: stroke dash endpoint requires refinement", ErrResourceLimitExceeded());
  return err;
}

platform::Result<std::vector<strokeDashSpan>> strokeDashSpansWithBounds(const std::vector<double>& entries,
                                                                        int64_t N, std::vector<strokeDashBounds>* bounds,
                                                                        double length, double w, double phi) {
  if (bounds) bounds->clear();
  if (!std::isfinite(length) || !std::isfinite(w) || !std::isfinite(phi) || length < 0 || w < 0 ||
      entries.size() % 2 != 0 || N < 0) {
    return invalid("invalid stroke dash parameters");
  }
  if (entries.size() > 4096) return limit("stroke dash pattern size");
  for (double e : entries) {
    if (!std::isfinite(e) || e < 0) return invalid("invalid stroke dash entry");
  }
  const int64_t m = static_cast<int64_t>(entries.size());
  mpq_class T = 0;
  for (double e : entries) T += mpq_class(e);
  std::vector<strokeDashSpan> out;
  if (sgn(T) == 0) {
    if (N < 1) return limit("stroke dash span budget");
    out.push_back(strokeDashSpan{0, length});
    if (bounds) bounds->push_back(strokeDashBounds{{0, 0}, {length, length}, true, true});
    return out;
  }
  if (w == 0) {
    return platform::Errorf("%w: zero-thickness dash requires a device stroke policy", ErrUnsupportedFeature());
  }
  const mpq_class L(length), W(w), Phi(phi);
  const mpq_class H = L / W;
  const mpq_class o = Phi - mpq_class(floorOf(Phi / T)) * T;
  std::vector<strokeDashRun> runs;
  int64_t J = 0;
  mpq_class u = 0;
  for (size_t i = 0; i < entries.size(); i += 2) {
    const mpq_class dash(entries[i]), gap(entries[i + 1]);
    const mpq_class K = u - o;
    const mpq_class Lend = K + dash;
    const mpz_class k0 = ceilOf(-Lend / T);
    const mpz_class k1 = floorOf((H - K) / T);
    const mpz_class n = k1 - k0 + 1;
    if (sgn(n) > 0) {
      if (n > mpz_class(N - J)) return limit("stroke dash span budget");
      J += n.get_si();
      if ((1048576 - 2 * m) / (bitLength(J) + 2) < J) return limit("stroke dash work budget");
      runs.push_back(strokeDashRun{K, Lend, k0, n.get_si()});
    }
    u += dash + gap;
  }
  if (J == 0) return out;
  std::vector<strokeDashExactSpan> spans;
  spans.reserve(static_cast<size_t>(J));
  for (const auto& run : runs) {
    for (int64_t j = 0; j < run.count; ++j) {
      const mpq_class k = mpq_class(run.first + j);
      mpq_class s = run.start + k * T, e = run.end + k * T;
      strokeDashExactSpan sp;
      sp.startClipped = sgn(s) < 0;
      sp.endClipped = e > H;
      if (sp.startClipped) s = 0;
      if (sp.endClipped) e = H;
      sp.start = s * W;
      sp.end = e * W;
      spans.push_back(std::move(sp));
    }
  }
  std::stable_sort(spans.begin(), spans.end(), [](const strokeDashExactSpan& a, const strokeDashExactSpan& b) {
    if (a.start != b.start) return a.start < b.start;
    return a.end < b.end;
  });
  out.reserve(spans.size());
  std::vector<strokeDashBounds> enclosures;
  for (size_t i = 0; i < spans.size(); ++i) {
    const auto& sp = spans[i];
    VARNEL_ASSIGN_OR_RETURN(const double s, strokeDashCoordinate(sp.start, L, length));
    VARNEL_ASSIGN_OR_RETURN(const double e, strokeDashCoordinate(sp.end, L, length));
    if (sp.start < sp.end && s >= e) return limit("stroke dash length lost to rounding");
    if (i > 0 && spans[i - 1].end < sp.start && s <= out.back().end) return limit("stroke dash gap lost to rounding");
    out.push_back(strokeDashSpan{s, e});
    if (bounds) {
      enclosures.push_back(strokeDashBounds{strokeDashDistanceRange(sp.start), strokeDashDistanceRange(sp.end),
                                            sp.startClipped, sp.endClipped});
    }
  }
  if (bounds) *bounds = std::move(enclosures);
  return out;
}

}  // namespace tolvey
