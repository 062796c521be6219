// Tone curves: the "curv" and "para" elements and their evaluation in the
// standard range (0..1 in and out) and in the extended range.
#include <algorithm>
#include <cmath>

#include "tolvey/icc/errors.h"
#include "tolvey/icc/profile.h"

namespace tolvey {

using platform::Error;
using platform::Errorf;
using platform::Result;
using namespace icc_internal;

namespace {

constexpr int kParaCounts[5] = {1, 3, 4, 5, 7};

double clamp01(double v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

// Checks a sampled curve before it is read.
Error checkSampled(const iccCurve& c) {
  if (c.precision != 1 && c.precision != 2) return invalid("ICC curve sample precision");
  if (c.sampleCount() < 2) return invalid("ICC sampled curve");
  return {};
}

double interpolateSampled(const iccCurve& c, double x) {
  const size_t n = c.sampleCount();
  const double p = double(n - 1) * x;
  size_t i = size_t(p);
  if (i > n - 2) i = n - 2;
  const double t = p - double(i);
  return (1 - t) * c.sample(i) + t * c.sample(i + 1);
}

}  // namespace

Result<iccParsedCurve> parseICCCurve(iccBytes b) {
  if (b.size() < 12 || iccU32(b.data() + 4) != 0) return invalid("ICC curve header");
  const uint32_t type = iccU32(b.data());
  iccParsedCurve out;
  if (type == iccSig("curv")) {
    const uint32_t n = iccU32(b.data() + 8);
    if (n > kICCMaxCurveSamples) return limit("ICC curve sample count");
    const size_t size = 12 + 2 * size_t(n);
    if (b.size() < size) return invalid("ICC curve sample data");
    out.size = size;
    if (n == 1) {
      out.curve.kind = iccCurveKind::gamma;
      out.curve.parameters[0] = iccU16(b.data() + 12) / 256.0;
    } else if (n >= 2) {
      out.curve.kind = iccCurveKind::sampled;
      out.curve.precision = 2;
      out.curve.values = b.subspan(12, 2 * size_t(n));
    }
    return out;
  }
  if (type == iccSig("para")) {
    const uint16_t fn = iccU16(b.data() + 8);
    if (fn > 4) return unsupported("ICC parametric curve function");
    if (iccU16(b.data() + 10) != 0) return invalid("ICC parametric curve reserved field");
    const int count = kParaCounts[fn];
    const size_t size = 12 + 4 * size_t(count);
    if (b.size() < size) return invalid("ICC parametric curve parameters");
    out.curve.kind = iccCurveKind::parametric;
    out.curve.function = fn;
    for (int i = 0; i < count; i++) out.curve.parameters[i] = iccS15Fixed16(b.data() + 12 + 4 * i);
    if ((fn == 1 || fn == 2) && out.curve.parameters[1] == 0) return invalid("ICC parametric curve division");
    out.size = size;
    return out;
  }
  return Errorf("%w: ICC curve type %q", ErrUnsupportedFeature(), iccSigText(type));
}

Error iccCurve::evaluate(double x, double* y) const {
  *y = 0;
  if (!std::isfinite(x)) return invalid("ICC curve input");
  x = clamp01(x);
  double v = 0;
  const auto& P = parameters;
  switch (kind) {
    case iccCurveKind::identity:
      v = x;
      break;
    case iccCurveKind::gamma:
      v = std::pow(x, P[0]);
      break;
    case iccCurveKind::sampled: {
      if (Error e = checkSampled(*this)) return e;
      v = interpolateSampled(*this, x);
      break;
    }
    case iccCurveKind::parametric: {
      const double g = P[0], a = P[1], b = P[2], c = P[3], d = P[4], e = P[5], f = P[6];
      switch (function) {
        case 0:
          v = std::pow(x, g);
          break;
        case 1:
          v = x >= -b / a ? std::pow(std::max(a * x + b, 0.0), g) : 0;
          break;
        case 2:
          v = x >= -b / a ? std::pow(std::max(a * x + b, 0.0), g) + c : c;
          break;
        case 3:
          v = x >= d ? std::pow(a * x + b, g) : c * x;
          break;
        case 4:
          v = x >= d ? std::pow(a * x + b, g) + e : c * x + f;
          break;
        default:
          return unsupported("ICC curve function");
      }
      break;
    }
    default:
      return invalid("ICC curve kind");
  }
  if (std::isnan(v)) return invalid("non-real ICC curve value");
  *y = clamp01(v);
  return {};
}

Error iccCurve::evaluateExtended(double x, double* y) const {
  *y = 0;
  if (!std::isfinite(x)) return invalid("ICC curve input");
  double v = 0;
  const auto& P = parameters;
  auto mirroredPower = [](double x, double g) {
    if (g == 0) return 1.0;
    if (g == 1) return x;
    return std::copysign(std::pow(std::fabs(x), g), x);
  };
  switch (kind) {
    case iccCurveKind::identity:
      v = x;
      break;
    case iccCurveKind::gamma:
      v = mirroredPower(x, P[0]);
      break;
    case iccCurveKind::sampled: {
      if (Error e = checkSampled(*this)) return e;
      const size_t n = sampleCount();
      if (x >= 0 && x <= 1) {
        v = interpolateSampled(*this, x);
      } else if (x < 0) {
        v = sample(0) + x * (sample(1) - sample(0)) * double(n - 1);
      } else {
        v = sample(n - 1) + (x - 1) * (sample(n - 1) - sample(n - 2)) * double(n - 1);
      }
      break;
    }
    case iccCurveKind::parametric: {
      const double g = P[0], a = P[1], b = P[2], c = P[3], d = P[4], e = P[5], f = P[6];
      switch (function) {
        case 0:
          v = mirroredPower(x, g);
          break;
        case 1:
        case 2: {
          const double r = a * x + b;
          if (!(x >= -b / a)) {
            v = 0;
          } else if (g == 0) {
            v = 1;
          } else {
            v = r > 0 ? std::pow(r, g) : 0;
          }
          if (function == 2) v += c;
          break;
        }
        case 3:
        case 4: {
          if (x >= d) {
            v = g == 0 ? 1 : std::pow(a * x + b, g);
            if (function == 4) v += e;
          } else {
            v = c * x;
            if (function == 4) v += f;
          }
          break;
        }
        default:
          return unsupported("ICC curve function");
      }
      break;
    }
    default:
      return invalid("ICC curve kind");
  }
  if (!std::isfinite(v)) return invalid("non-real ICC curve value");
  *y = v;
  return {};
}

}  // namespace tolvey
