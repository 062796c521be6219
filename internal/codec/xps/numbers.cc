// Number, number-list and matrix texts, matrix routines and output format
// names.

#include <charconv>
#include <cmath>

#include "internal/codec/xps/xps.h"
#include "internal/platform/format.h"
#include "internal/platform/strings.h"

namespace xps {

namespace {

// Non-finite values and the shortest exponent form of very large ones.
bool appendSpecialOrHuge(std::string& buf, double x) {
  if (std::isnan(x)) {
    buf += "NaN";
    return true;
  }
  if (std::isinf(x)) {
    buf += x > 0 ? "+Inf" : "-Inf";
    return true;
  }
  if (std::fabs(x) >= 1e12) {
    char tmp[64];
    auto r = std::to_chars(tmp, tmp + sizeof tmp, x, std::chars_format::scientific);
    buf.append(tmp, r.ptr);
    return true;
  }
  return false;
}

void appendFixed6(std::string& buf, double x) {
  char tmp[64];
  auto r = std::to_chars(tmp, tmp + sizeof tmp, x, std::chars_format::fixed, 6);
  char* end = r.ptr;
  while (end > tmp && end[-1] == '0') --end;
  if (end > tmp && end[-1] == '.') --end;
  if (end - tmp == 2 && tmp[0] == '-' && tmp[1] == '0') {
    buf += '0';
    return;
  }
  buf.append(tmp, end);
}

}  // namespace

void appendTrimmedCoord(std::string& buf, double x) {
  if (std::fabs(x) < 1e-12) {
    buf += '0';
    return;
  }
  if (appendSpecialOrHuge(buf, x)) return;
  appendFixed6(buf, x);
}

void appendTrimmedNumber(std::string& buf, double x) {
  if (std::fabs(x) < 1e-12) {
    buf += '0';
    return;
  }
  if (appendSpecialOrHuge(buf, x)) return;
  if (std::fabs(x) < 1e-4) {
    char tmp[64];
    auto r = std::to_chars(tmp, tmp + sizeof tmp, x, std::chars_format::scientific, 8);
    // Trim the mantissa's trailing zeros (and a bare point) before the 'e'.
    char* e = tmp;
    while (e < r.ptr && *e != 'e') ++e;
    char* m = e;
    while (m > tmp && m[-1] == '0') --m;
    if (m > tmp && m[-1] == '.') --m;
    buf.append(tmp, m);
    buf.append(e, r.ptr);
    return;
  }
  appendFixed6(buf, x);
}

std::string FormatNumbers(const std::vector<double>& v) {
  std::string out;
  out.reserve(v.size() * 10);
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += ' ';
    appendTrimmedNumber(out, v[i]);
  }
  return out;
}

std::string FormatNumbers(std::initializer_list<double> v) { return FormatNumbers(std::vector<double>(v)); }

std::string FormatMatrix(double a, double b, double c, double d, double e, double f) {
  std::string out;
  out.reserve(64);
  const double lin[4] = {a, b, c, d};
  for (double v : lin) {
    if (std::fabs(v) < 1e-12) {
      out += '0';
    } else if (!std::isfinite(v)) {
      appendSpecialOrHuge(out, v);
    } else {
      // Twelve significant digits, fixed notation unless the decimal
      // exponent is below -4 or at least 12, trailing zeros dropped.
      char tmp[64];
      auto r = std::to_chars(tmp, tmp + sizeof tmp, v, std::chars_format::general, 12);
      out.append(tmp, r.ptr);
    }
    out += ' ';
  }
  appendTrimmedNumber(out, e);
  out += ' ';
  appendTrimmedNumber(out, f);
  return out;
}

Matrix Multiply(const Matrix& m1, const Matrix& m2) {
  return Matrix{m1.A * m2.A + m1.B * m2.C,        m1.A * m2.B + m1.B * m2.D,
                m1.C * m2.A + m1.D * m2.C,        m1.C * m2.B + m1.D * m2.D,
                m1.E * m2.A + m1.F * m2.C + m2.E, m1.E * m2.B + m1.F * m2.D + m2.F};
}

bool Invert(const Matrix& m, Matrix* out) {
  const double det = m.A * m.D - m.B * m.C;
  if (!std::isfinite(det) || std::fabs(det) <= 1e-12) {
    *out = Matrix{};
    return false;
  }
  const double r = 1 / det;
  *out = Matrix{m.D * r, -m.B * r, -m.C * r, m.A * r, (m.C * m.F - m.D * m.E) * r, (m.B * m.E - m.A * m.F) * r};
  return true;
}

bool IsIdentity(const Matrix& m) {
  return std::fabs(m.A - 1) <= 1e-9 && std::fabs(m.B) <= 1e-9 && std::fabs(m.C) <= 1e-9 &&
         std::fabs(m.D - 1) <= 1e-9 && std::fabs(m.E) <= 1e-9 && std::fabs(m.F) <= 1e-9;
}

bool IsUniformScale(const Matrix& m, double* scale) {
  *scale = 0;
  const double sx = std::hypot(m.A, m.B), sy = std::hypot(m.C, m.D);
  // The negated forms also refuse NaN.
  if (!(sx > 1e-12) || !(sy > 1e-12)) return false;
  if (!(std::fabs(sx - sy) <= 1e-4 * std::max(sx, sy))) return false;
  if (!(std::fabs(m.A * m.C + m.B * m.D) <= 1e-4 * sx * sy)) return false;
  *scale = (sx + sy) / 2;
  return true;
}

Matrix EffectiveMatrix(const Geometry* g, const Matrix& m) {
  if (g && g->Transform) return Multiply(*g->Transform, m);
  return m;
}

RectMM TransformRect(const Matrix& m, const RectMM& r) {
  const double xs[4] = {r.X, r.X + r.W, r.X, r.X + r.W};
  const double ys[4] = {r.Y, r.Y, r.Y + r.H, r.Y + r.H};
  double minX = 0, minY = 0, maxX = 0, maxY = 0;
  for (int i = 0; i < 4; ++i) {
    const double x = m.A * xs[i] + m.C * ys[i] + m.E;
    const double y = m.B * xs[i] + m.D * ys[i] + m.F;
    if (i == 0 || x < minX) minX = x;
    if (i == 0 || y < minY) minY = y;
    if (i == 0 || x > maxX) maxX = x;
    if (i == 0 || y > maxY) maxY = y;
  }
  return RectMM{minX, minY, maxX - minX, maxY - minY};
}

platform::Result<tolvey::Format> OutputFormat(std::string_view name) {
  const std::string n = platform::ToLower(platform::TrimSpace(std::string(name)));
  if (n.empty() || n == "xps") return tolvey::Format::kXPS;
  if (n == "oxps" || n == "openxps") return tolvey::Format::kOpenXPS;
  return platform::Errorf("unsupported XPS format %q", std::string(name));
}

}  // namespace xps
