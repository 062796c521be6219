#include "varnel/geometry/geom.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "internal/platform/format.h"
#include "internal/platform/strings.h"
#include "internal/platform/text/strconv.h"

namespace varnel {

using platform::Error;
using platform::Errorf;
using platform::Result;
using platform::text::NumStatus;

namespace {

// NaN-propagating minimum and maximum that order -0 below +0, so that a
// non-finite corner shows up in the result instead of being dropped by a
// comparison.
double nanMin(double x, double y) {
  if (std::isnan(x) || std::isnan(y)) return std::numeric_limits<double>::quiet_NaN();
  if (x == y) return std::signbit(x) ? x : y;
  return x < y ? x : y;
}

double nanMax(double x, double y) {
  if (std::isnan(x) || std::isnan(y)) return std::numeric_limits<double>::quiet_NaN();
  if (x == y) return std::signbit(x) ? y : x;
  return x > y ? x : y;
}

// A decimal integer with an optional sign; false when it does not read or
// does not fit 64 bits.
bool readInteger(std::string_view field, int64_t* v) {
  return platform::text::ScanInt(field, 10, 64, v) == NumStatus::kOk;
}

// frexp with a defined exponent for every input.
std::pair<double, int> split(double v) {
  if (!std::isfinite(v) || v == 0) return {v, 0};
  int e = 0;
  const double m = std::frexp(v, &e);
  return {m, e};
}

Error boxError(std::string_view text) { return Errorf("invalid box: %s", text); }

// Walks the "g count value" repeat form, handing each value and how many
// times it occurs to `emit`, and stops before a field once `limit` values
// have been emitted. `emit` never receives a count that passes the limit.
template <class Emit>
void expandRepeats(std::string_view text, size_t limit, Emit&& emit) {
  size_t produced = 0;
  uint64_t pending = 0;
  bool count_next = false;
  for (size_t pos = 0; produced < limit;) {
    const TextField f = nextField(text, pos, true);
    if (f.text.empty()) break;
    pos = f.next;
    if (f.text == "g") {
      count_next = true;
      continue;
    }
    if (count_next) {
      int64_t n = 0;
      if (!readInteger(f.text, &n) || n < 0) n = 0;
      pending = static_cast<uint64_t>(n);
      count_next = false;
      continue;
    }
    double v = 0;
    const bool ok = readNumber(f.text, &v);
    size_t times = 1;
    if (pending != 0) {
      times = static_cast<size_t>(std::min<uint64_t>(pending, limit - produced));
      pending = 0;
    }
    if (!ok) continue;
    emit(v, times);
    produced += times;
  }
}

size_t listCapacity(size_t text_len) { return std::min<size_t>(64, std::max<size_t>(4, text_len / 6)); }

}  // namespace

bool finite(double v) { return std::isfinite(v); }

bool readNumber(std::string_view field, double* v) {
  return platform::text::ScanFloat(field, 64, v) == NumStatus::kOk && std::isfinite(*v);
}

Error readStrictNumber(std::string_view field, double* v) {
  bool refused = false;
  for (const char ch : field) refused |= ch == 'x' || ch == 'X' || ch == '_';
  if (refused || !readNumber(field, v)) return Errorf("invalid number %q", field);
  return {};
}

// ---------------------------------------------------------------------------
// Boxes and matrices

Result<Box> ParseBox(std::string_view text) {
  double v[4];
  size_t n = 0;
  for (size_t pos = 0;;) {
    const TextField f = nextField(text, pos, false);
    if (f.text.empty()) break;
    // A fifth field fails at once, so a long tail is never converted.
    if (n == 4 || !readNumber(f.text, &v[n])) return boxError(text);
    ++n;
    pos = f.next;
  }
  if (n < 4) return boxError(text);
  return Box{v[0], v[1], v[2], v[3]};
}

Matrix NewMatrix(std::string_view text) {
  if (text.empty()) return IdentityMatrix();
  double v[6];
  size_t n = 0;
  bool extra = false;
  if (text.find('g') != std::string_view::npos) {
    // Seven values already decide the outcome (the identity), so the
    // expansion stops there instead of building up to a million values.
    expandRepeats(text, 7, [&](double x, size_t times) {
      for (size_t i = 0; i < times; ++i) {
        if (n == 6) {
          extra = true;
          return;
        }
        v[n++] = x;
      }
    });
  } else {
    for (size_t pos = 0;;) {
      const TextField f = nextField(text, pos, true);
      if (f.text.empty()) break;
      pos = f.next;
      double x = 0;
      if (!readNumber(f.text, &x)) continue;
      if (n == 6) {
        extra = true;
        break;
      }
      v[n++] = x;
    }
  }
  if (extra || n != 6) return IdentityMatrix();
  return Matrix{v[0], v[1], v[2], v[3], v[4], v[5]};
}

void appendMatrix(std::string& buf, const Matrix& m) {
  const double v[6] = {m.a, m.b, m.c, m.d, m.e, m.f};
  for (int i = 0; i < 6; ++i) {
    if (i > 0) buf += ' ';
    platform::text::AppendShortestDecimal(buf, v[i]);
  }
}

std::string Matrix::String() const {
  std::string s;
  s.reserve(160);
  appendMatrix(s, *this);
  return s;
}

Box Matrix::TransformBox(const Box& box) const {
  const double xs[2] = {box.X, box.X + box.W};
  const double ys[2] = {box.Y, box.Y + box.H};
  double min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  bool first = true;
  for (double y : ys) {
    for (double x : xs) {
      const double px = a * x + c * y + e;
      const double py = b * x + d * y + f;
      if (first) {
        min_x = max_x = px;
        min_y = max_y = py;
        first = false;
        continue;
      }
      min_x = nanMin(min_x, px);
      max_x = nanMax(max_x, px);
      min_y = nanMin(min_y, py);
      max_y = nanMax(max_y, py);
    }
  }
  return Box{min_x, min_y, max_x - min_x, max_y - min_y};
}

std::pair<double, bool> matrixProductDifference(double a, double b, double c, double d) {
  const double p = a * b;
  const double q = c * d;
  double g = p - q;
  if (!std::isfinite(g)) return {g, false};
  if ((p == 0 && a != 0 && b != 0) || (q == 0 && c != 0 && d != 0)) return {g, false};
  if (p != 0 && q != 0) {
    g = std::fma(a, b, -q) + std::fma(-c, d, q);
  } else if (p == 0 && q == 0) {
    return {g, true};
  }
  const double mag = std::max(std::fabs(p), std::fabs(q));
  const bool trusted = std::fabs(g) >= 0x1p-1022 && std::fabs(g) >= 0x1p-48 * mag;
  return {g, trusted};
}

std::pair<double, int> matrixProductSum(double a, double b, double c, double d) {
  const auto [ma, ea] = split(a);
  const auto [mb, eb] = split(b);
  const auto [mc, ec] = split(c);
  const auto [md, ed] = split(d);
  const double p = ma * mb;
  const int ep = ea + eb;
  const double q = mc * md;
  const int eq = ec + ed;
  int s = eq;
  if (p != 0 && q != 0) {
    s = std::max(ep, eq);
  } else if (p != 0) {
    s = ep;
  }
  const double rp = std::ldexp(std::fma(ma, mb, -p), ep - s);
  const double rq = std::ldexp(std::fma(mc, md, -q), eq - s);
  const double sum = (rq + rp) + (std::ldexp(q, eq - s) + std::ldexp(p, ep - s));
  const auto [m, x] = split(sum);
  return {m, s + x};
}

std::pair<Matrix, bool> Matrix::Invert() const {
  const double v[6] = {a, b, c, d, e, f};
  for (double x : v)
    if (!std::isfinite(x)) return {IdentityMatrix(), false};
  auto all_finite = [](const Matrix& m) {
    return std::isfinite(m.a) && std::isfinite(m.b) && std::isfinite(m.c) && std::isfinite(m.d) &&
           std::isfinite(m.e) && std::isfinite(m.f);
  };

  const auto [det, det_ok] = matrixProductDifference(a, d, b, c);
  const auto [te, te_ok] = matrixProductDifference(c, f, d, e);
  const auto [tf, tf_ok] = matrixProductDifference(b, e, a, f);
  if (det != 0 && det_ok && te_ok && tf_ok) {
    const Matrix inv{d / det, -b / det, -c / det, a / det, te / det, tf / det};
    if (all_finite(inv)) return {inv, true};
  }

  // The plain determinant under- or overflowed, or cancelled too deeply to
  // be trusted: redo every quotient on mantissas and exponents.
  const std::pair<double, int> det_split = matrixProductSum(a, d, -b, c);
  const double md = det_split.first;
  const int xd = det_split.second;
  if (md == 0) return {IdentityMatrix(), false};
  const auto [mte, xte] = matrixProductSum(c, f, -d, e);
  const auto [mtf, xtf] = matrixProductSum(b, e, -a, f);
  auto over_det = [&](double num) {
    const auto [m, x] = split(num);
    return std::ldexp(m / md, x - xd);
  };
  const Matrix inv{over_det(d),
                   over_det(-b),
                   over_det(-c),
                   over_det(a),
                   std::ldexp(mte / md, xte - xd),
                   std::ldexp(mtf / md, xtf - xd)};
  if (all_finite(inv)) return {inv, true};
  return {IdentityMatrix(), false};
}

// ---------------------------------------------------------------------------
// Number lists

std::vector<double> parseFloats(std::string_view text) {
  std::vector<double> out;
  if (text.empty()) return out;
  if (text.find('g') != std::string_view::npos) return parseFloatsWithG(text);
  for (size_t pos = 0;;) {
    const TextField f = nextField(text, pos, true);
    if (f.text.empty()) break;
    pos = f.next;
    double v = 0;
    if (!readNumber(f.text, &v)) continue;
    if (out.capacity() == 0) out.reserve(listCapacity(text.size()));
    out.push_back(v);
  }
  return out;
}

std::vector<double> parseFloatsWithG(std::string_view text) {
  std::vector<double> out;
  expandRepeats(text, kMaxRepeatedNumbers, [&](double v, size_t times) {
    if (out.capacity() == 0) out.reserve(std::max(times, listCapacity(text.size())));
    out.insert(out.end(), times, v);
  });
  return out;
}

// ---------------------------------------------------------------------------
// Strict readers

Result<std::vector<double>> creationNumbers(std::string_view text, int n) {
  // Count first: a wrong count is reported as such even when a field is bad.
  size_t fields = 0;
  for (size_t pos = 0;;) {
    const TextField f = nextField(text, pos, false);
    if (f.text.empty()) break;
    ++fields;
    pos = f.next;
  }
  if (n < 0 || fields != static_cast<size_t>(n)) return Errorf("expected %d numbers", n);
  std::vector<double> out(fields);
  size_t i = 0;
  for (size_t pos = 0;;) {
    const TextField f = nextField(text, pos, false);
    if (f.text.empty()) break;
    if (Error err = readStrictNumber(f.text, &out[i]); err) return err;
    ++i;
    pos = f.next;
  }
  return out;
}

Error validateCreationBox(double x, double y, double width, double height) {
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(width) || !std::isfinite(height) ||
      !std::isfinite(x + width) || !std::isfinite(y + height))
    return Error::New("boundary coordinates must be finite");
  if (!(width > 0) || !(height > 0)) return Error::New("boundary dimensions must be positive");
  return {};
}

Result<Box> creationBox(std::string_view text) {
  VARNEL_ASSIGN_OR_RETURN(const std::vector<double> v, creationNumbers(text, 4));
  const Box box{v[0], v[1], v[2], v[3]};
  VARNEL_RETURN_IF_ERROR(validateCreationBox(box.X, box.Y, box.W, box.H));
  return box;
}

Error creationDeltas(std::string_view text) {
  for (size_t pos = 0;;) {
    TextField f = nextField(text, pos, false);
    if (f.text.empty()) return {};
    if (f.text == "g") {
      const TextField count = nextField(text, f.next, false);
      const TextField value = count.text.empty() ? count : nextField(text, count.next, false);
      if (count.text.empty() || value.text.empty()) return Error::New("incomplete delta repetition");
      int64_t n = 0;
      if (!readInteger(count.text, &n) || n <= 0) return Error::New("invalid delta repetition");
      f = value;
    }
    double v = 0;
    if (Error err = readStrictNumber(f.text, &v); err) return err;
    pos = f.next;
  }
}

Result<Box> parsePageAreaBox(std::string_view physical, std::string_view application,
                             std::string_view content, std::string_view bleed) {
  (void)bleed;  // The bleed box never decides the page box.
  std::string_view chosen = platform::TrimSpace(physical);
  if (chosen.empty()) chosen = platform::TrimSpace(application);
  if (chosen.empty()) chosen = platform::TrimSpace(content);
  if (chosen.empty()) chosen = "0 0 210 297";
  Result<Box> box = ParseBox(chosen);
  if (!box.ok() || !(box->W > 0) || !(box->H > 0)) return Errorf("invalid page box: %s", chosen);
  return box;
}

}  // namespace varnel
