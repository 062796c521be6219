#include "tolvey/icc/transform.h"

#include <algorithm>
#include <cmath>

#include "tolvey/icc/errors.h"

namespace tolvey {

using platform::Error;
using platform::Errorf;
using platform::Result;
using namespace icc_internal;

namespace {

double clamp01(double v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

bool isD50(const std::array<double, 3>& w) { return w[0] == kICCD50[0] && w[1] == kICCD50[1] && w[2] == kICCD50[2]; }

// Reads the media white point; `nonPositive` and `display` name the errors.
Result<std::array<double, 3>> mediaWhite(const iccProfile& p, std::string_view nonPositive,
                                         std::string_view display) {
  auto w = iccXYZ(p.tagBytes(iccSig("wtpt")));
  if (!w.ok()) return w.error();
  for (double v : *w)
    if (v <= 0) return invalid(nonPositive);
  if (!iccReadDisplayWhite(p, *w)) return invalid(display);
  if (p.class_ == iccSig("mntr")) return kICCD50;
  return *w;
}

// Reads the colorant matrix and the three tone curves of a matrix/TRC profile.
Error readMatrixTRC(const iccProfile& p, iccMatrix3* matrix, std::array<iccCurve, 3>* curves) {
  static constexpr uint32_t kXYZ[3] = {iccSig("rXYZ"), iccSig("gXYZ"), iccSig("bXYZ")};
  static constexpr uint32_t kTRC[3] = {iccSig("rTRC"), iccSig("gTRC"), iccSig("bTRC")};
  for (int i = 0; i < 3; i++) {
    auto c = iccXYZ(p.tagBytes(kXYZ[i]));
    if (!c.ok()) return c.error();
    for (int j = 0; j < 3; j++) (*matrix)[size_t(3 * j + i)] = (*c)[size_t(j)];
    auto curve = parseICCCurve(p.tagBytes(kTRC[i]));
    if (!curve.ok()) return curve.error();
    (*curves)[size_t(i)] = curve->curve;
  }
  return {};
}

bool isDTag(uint32_t sig) { return (sig >> 24) == 'D' || ((sig >> 8) & 0xFF) == 'D'; }

Result<std::shared_ptr<const iccPipeline>> share(Result<iccPipeline> r) {
  if (!r.ok()) return r.error();
  return std::shared_ptr<const iccPipeline>(std::make_shared<iccPipeline>(std::move(r).value()));
}

// Decodes the connection-space end of a pipeline's output into XYZ.
std::array<double, 3> decodePCS(const iccPipeline& pl, uint32_t pcs, const iccValues& e) {
  if (pcs == iccSig("Lab ")) {
    double L, a, b;
    if (pl.floating) {
      L = e[0];
      a = e[1];
      b = e[2];
    } else if (pl.legacyLab) {
      L = std::min(6553500.0 * e[0] / 65280.0, 100.0);
      a = 65535.0 * e[1] / 256.0 - 128;
      b = 65535.0 * e[2] / 256.0 - 128;
    } else {
      L = 100 * e[0];
      a = 255 * e[1] - 128;
      b = 255 * e[2] - 128;
    }
    return iccLabToXYZ(L, a, b);
  }
  if (pl.floating) return {e[0], e[1], e[2]};
  return {e[0] * 65535 / 32768, e[1] * 65535 / 32768, e[2] * 65535 / 32768};
}

}  // namespace

std::array<double, 3> iccXYZToLab(double X, double Y, double Z) {
  auto f = [](double t) {
    return t > 0.008856451679035631 ? std::cbrt(t) : t * 841 / 108 + 0.13793103448275862;
  };
  const double fx = f(X / kICCD50[0]), fy = f(Y / kICCD50[1]), fz = f(Z / kICCD50[2]);
  return {116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)};
}

Result<iccTransform> prepareICCTransform(std::shared_ptr<const iccProfile> profile, uint32_t intent) {
  if (!profile || intent > 3) return invalid("ICC transform configuration");
  const iccProfile& p = *profile;
  switch (p.class_) {
    case iccSig("prtr"):
    case iccSig("scnr"):
    case iccSig("spac"):
    case iccSig("mntr"):
    case iccSig("nmcl"):
      break;
    default:
      return Errorf("%w: ICC source profile class %q", ErrUnsupportedFeature(), iccSigText(p.class_));
  }
  auto white = mediaWhite(p, "ICC media white point", "ICC display media white point");
  if (!white.ok()) return white.error();
  iccTransform t;
  t.profile = profile;
  t.white = *white;
  t.intent = intent;
  if (p.class_ == iccSig("nmcl")) {
    auto named = parseICCNamedColor(&p);
    if (!named.ok()) return named.error();
    t.named = std::move(named).value();
    return t;
  }
  const iccSelectedTag tag = iccSelectTransformTag(p, intent, true);
  if (tag.sig != 0) {
    const uint32_t type = iccU32(tag.bytes.data());
    Result<std::shared_ptr<const iccPipeline>> pl = invalid("ICC source transform type");
    if (isDTag(tag.sig)) {
      if (type != iccSig("mpet"))
        return Errorf("%w: ICC source float transform type %q", ErrInvalidDocument(), iccSigText(type));
      pl = share(parseICCMultiProcess(tag.bytes));
      t.absolutePCS = tag.sig == iccSig("D2B3");
    } else if (type == iccSig("mAB ")) {
      if (p.majorVersion() != 4) return invalid("ICC v2 source LUT type");
      pl = share(parseICCMultiLUT(tag.bytes));
    } else if (type == iccSig("mft1") || type == iccSig("mft2")) {
      pl = share(parseICCLUT(tag.bytes, p.space == iccSig("XYZ ")));
    } else {
      return Errorf("%w: ICC source transform type %q", ErrUnsupportedFeature(), iccSigText(type));
    }
    if (!pl.ok()) return pl.error();
    if ((*pl)->inputs != p.channels || (*pl)->outputs != 3) return invalid("ICC source transform channels");
    t.pipeline = std::move(pl).value();
    return t;
  }
  if (p.space == iccSig("GRAY")) {
    t.gray = true;
    auto c = parseICCCurve(p.tagBytes(iccSig("kTRC")));
    if (!c.ok()) return c.error();
    t.curves[0] = c->curve;
    return t;
  }
  if (p.space == iccSig("RGB ")) {
    if (p.pcs != iccSig("XYZ ")) return invalid("ICC RGB matrix requires XYZ PCS");
    if (Error e = readMatrixTRC(p, &t.matrix, &t.curves)) return e;
    return t;
  }
  return invalid("missing ICC source LUT");
}

Error iccTransform::toXYZ(std::span<const double> values, bool extended, std::array<double, 3>* xyz) const {
  *xyz = {0, 0, 0};
  if (!profile) return invalid("ICC source color channels");
  const size_t want = named.empty() ? size_t(profile->channels) : named.size();
  if (values.size() != want) return invalid("ICC source color channels");
  for (double v : values)
    if (!std::isfinite(v)) return invalid("ICC source color value");
  std::array<double, 3> r;
  if (!named.empty()) {
    r = kICCD50;
    for (size_t j = 0; j < named.size(); j++) {
      const double t = clamp01(values[j]);
      for (size_t k = 0; k < 3; k++) r[k] *= (1 - t) + t * named[j].xyz[k] / kICCD50[k];
    }
  } else if (pipeline) {
    iccValues e;
    if (Error err = pipeline->evaluate(values, &e)) return err;
    r = decodePCS(*pipeline, profile->pcs, e);
  } else {
    auto curve = [&](const iccCurve& c, double x, double* y) {
      return extended ? c.evaluateExtended(x, y) : c.evaluate(x, y);
    };
    if (gray) {
      double y;
      if (Error e = curve(curves[0], values[0], &y)) return e;
      if (profile->pcs == iccSig("Lab ")) {
        r = iccLabToXYZ(100 * y, 0, 0);
      } else {
        r = {y * kICCD50[0], y * kICCD50[1], y * kICCD50[2]};
      }
    } else {
      double lin[3];
      for (size_t i = 0; i < 3; i++)
        if (Error e = curve(curves[i], values[i], &lin[i])) return e;
      const auto& m = matrix;
      r = {m[0] * lin[0] + m[1] * lin[1] + m[2] * lin[2], m[3] * lin[0] + m[4] * lin[1] + m[5] * lin[2],
           m[6] * lin[0] + m[7] * lin[1] + m[8] * lin[2]};
    }
  }
  if (intent == 3 && !absolutePCS && !isD50(white)) {
    for (size_t i = 0; i < 3; i++) r[i] *= white[i] / kICCD50[i];
  }
  for (double v : r)
    if (!std::isfinite(v)) return limit("ICC connection color range");
  *xyz = r;
  return {};
}

Error iccTransform::linearRGB(std::span<const double> values, bool extended, std::array<double, 3>* rgb) const {
  std::array<double, 3> xyz;
  if (Error e = toXYZ(values, extended, &xyz)) {
    *rgb = {0, 0, 0};
    return e;
  }
  *rgb = iccApply3(iccDisplayMatrix(), xyz);
  return {};
}

Result<iccTargetTransform> newICCTarget(std::shared_ptr<const iccProfile> profile, uint32_t intent) {
  if (!profile || intent > 3) return invalid("ICC target configuration");
  const iccProfile& p = *profile;
  switch (p.class_) {
    case iccSig("scnr"):
    case iccSig("spac"):
    case iccSig("mntr"):
    case iccSig("prtr"):
      break;
    default:
      return Errorf("%w: ICC target class %q", ErrUnsupportedFeature(), iccSigText(p.class_));
  }
  auto white = mediaWhite(p, "ICC target white point", "ICC target display white");
  if (!white.ok()) return white.error();
  iccTargetTransform t;
  t.profile = std::move(profile);
  t.white = *white;
  t.intent = intent;
  return t;
}

Error prepareICCTargetDirection(iccTargetTransform* t, const platform::Context* ctx) {
  const iccProfile& p = *t->profile;
  const iccSelectedTag tag = iccSelectTransformTag(p, t->intent, false);
  if (tag.sig != 0) {
    const uint32_t type = iccU32(tag.bytes.data());
    Result<std::shared_ptr<const iccPipeline>> pl = invalid("ICC target LUT type");
    if (isDTag(tag.sig)) {
      if (type != iccSig("mpet"))
        return Errorf("%w: ICC target float LUT type %q", ErrInvalidDocument(), iccSigText(type));
      pl = share(parseICCMultiProcess(tag.bytes));
      t->absolutePCS = tag.sig == iccSig("B2D3");
    } else if (type == iccSig("mBA ")) {
      if (p.majorVersion() != 4) return invalid("ICC v2 target LUT type");
      pl = share(parseICCMultiLUT(tag.bytes));
    } else if (type == iccSig("mft1") || type == iccSig("mft2")) {
      pl = share(parseICCLUT(tag.bytes, p.pcs == iccSig("XYZ ")));
    } else {
      return Errorf("%w: ICC target LUT type %q", ErrUnsupportedFeature(), iccSigText(type));
    }
    if (!pl.ok()) return pl.error();
    if ((*pl)->inputs != 3 || (*pl)->outputs != p.channels) return invalid("ICC target LUT channels");
    t->pipeline = std::move(pl).value();
  } else {
    std::array<iccCurve, 3> curves{};
    int n;
    if (p.space == iccSig("GRAY")) {
      t->gray = true;
      auto c = parseICCCurve(p.tagBytes(iccSig("kTRC")));
      if (!c.ok()) return c.error();
      curves[0] = c->curve;
      n = 1;
    } else if (p.space == iccSig("RGB ") && p.pcs == iccSig("XYZ ")) {
      iccMatrix3 colorants{};
      if (Error e = readMatrixTRC(p, &colorants, &curves)) return e;
      auto inv = iccInverseMatrix(colorants);
      if (!inv.ok()) return inv.error();
      t->matrix = *inv;
      n = 3;
    } else {
      return unsupported("missing ICC target transform");
    }
    for (int i = 0; i < n; i++) {
      auto inv = prepareICCInverseCurve(ctx, curves[size_t(i)]);
      if (!inv.ok()) return inv.error();
      t->inverse[size_t(i)] = *inv;
    }
  }
  if (ctx != nullptr) return ctx->Err();
  return {};
}

Result<iccTargetTransform> prepareICCTarget(std::shared_ptr<const iccProfile> profile, uint32_t intent,
                                            const platform::Context* ctx) {
  if (ctx != nullptr) {
    if (Error e = ctx->Err()) return e;
  }
  auto t = newICCTarget(std::move(profile), intent);
  if (!t.ok()) return t.error();
  if (Error e = prepareICCTargetDirection(&*t, ctx)) return e;
  return t;
}

Error iccTargetTransform::fromXYZ(const std::array<double, 3>& in, iccValues* out) const {
  out->fill(0);
  for (double v : in)
    if (!std::isfinite(v)) return invalid("ICC target PCS value");
  std::array<double, 3> xyz = in;
  if (intent == 3 && !absolutePCS && !isD50(white)) {
    for (size_t i = 0; i < 3; i++) {
      xyz[i] *= kICCD50[i] / white[i];
      if (!std::isfinite(xyz[i])) return limit("ICC target white adaptation");
    }
  }
  const iccProfile& p = *profile;
  if (pipeline) {
    std::array<double, 3> e;
    if (p.pcs == iccSig("Lab ")) {
      const auto lab = iccXYZToLab(xyz[0], xyz[1], xyz[2]);
      if (pipeline->floating) {
        e = lab;
      } else if (pipeline->legacyLab) {
        e = {lab[0] * 65280 / 6553500, (lab[1] + 128) * 256 / 65535, (lab[2] + 128) * 256 / 65535};
      } else {
        e = {lab[0] / 100, (lab[1] + 128) / 255, (lab[2] + 128) / 255};
      }
    } else if (pipeline->floating) {
      e = xyz;
    } else {
      e = {xyz[0] * 32768 / 65535, xyz[1] * 32768 / 65535, xyz[2] * 32768 / 65535};
    }
    for (double v : e)
      if (!std::isfinite(v)) return limit("ICC target PCS encoding range");
    return pipeline->evaluate(e, out);
  }
  if (gray) {
    const double y = p.pcs == iccSig("Lab ") ? iccXYZToLab(xyz[0], xyz[1], xyz[2])[0] / 100 : xyz[1] / 1.0;
    (*out)[0] = inverseICCCurve(inverse[0], y);
    return {};
  }
  const auto rgb = iccApply3(matrix, xyz);
  for (double v : rgb)
    if (!std::isfinite(v)) return limit("ICC inverse matrix range");
  for (size_t i = 0; i < 3; i++) (*out)[i] = inverseICCCurve(inverse[i], rgb[i]);
  return {};
}

// ---- Tone curves of targets ----

Error validateICCInverseCurve(const platform::Context* ctx, const iccCurve& c) {
  if (ctx != nullptr) {
    if (Error e = ctx->Err()) return e;
  }
  double y0, y1;
  if (Error e = c.evaluate(0, &y0)) return e;
  if (Error e = c.evaluate(1, &y1)) return e;
  if (y0 == y1) return unsupported("constant ICC target curve");
  const bool rising = y0 < y1;
  auto against = [rising](double prev, double next) { return rising ? next < prev : next > prev; };
  if (c.kind == iccCurveKind::sampled) {
    const size_t n = c.sampleCount();
    for (size_t i = 1; i < n; i++) {
      if (i % 1024 == 0 && ctx != nullptr) {
        if (Error e = ctx->Err()) return e;
      }
      if (against(c.sample(i - 1), c.sample(i))) return unsupported("nonmonotonic ICC target curve");
    }
  }
  if (c.kind == iccCurveKind::parametric) {
    const auto& P = c.parameters;
    const double g = P[0], a = P[1], b = P[2], cc = P[3], d = P[4];
    const int fn = c.function;
    double breakpoint = 0;
    if (fn == 1 || fn == 2) breakpoint = -b / a;
    if (fn == 3 || fn == 4) breakpoint = d;
    if (!(g > 0) || (fn >= 1 && !(a > 0)) || (fn >= 3 && cc < 0))
      return unsupported("ICC target parametric curve inverse");
    if ((fn == 3 || fn == 4) && d < 1 && a * std::max(d, 0.0) + b < 0)
      return unsupported("ICC target curve power domain");
    std::vector<double> points = {0, 1};
    if (breakpoint > 0 && breakpoint < 1) {
      points.push_back(std::nextafter(breakpoint, -INFINITY));
      points.push_back(breakpoint);
      points.push_back(std::nextafter(breakpoint, INFINITY));
    }
    std::sort(points.begin(), points.end());
    double prev = 0;
    for (size_t i = 0; i < points.size(); i++) {
      double v;
      if (Error e = c.evaluate(points[i], &v)) return e;
      if (i > 0 && against(prev, v)) return unsupported("discontinuous ICC target curve inverse");
      prev = v;
    }
  }
  if (ctx != nullptr) return ctx->Err();
  return {};
}

Result<iccInverseCurve> prepareICCInverseCurve(const platform::Context* ctx, const iccCurve& c) {
  if (Error e = validateICCInverseCurve(ctx, c)) return e;
  iccInverseCurve r;
  r.curve = c;
  if (Error e = c.evaluate(0, &r.first)) return e;
  if (Error e = c.evaluate(1, &r.last)) return e;
  if (c.kind == iccCurveKind::parametric && (c.function == 3 || c.function == 4)) {
    const double d = c.parameters[4];
    if (d > 0 && d < 1) {
      if (Error e = c.evaluate(d, &r.upper)) return e;
    }
  }
  return r;
}

double inverseICCCurve(const iccInverseCurve& ic, double y) {
  const iccCurve& c = ic.curve;
  if (c.kind == iccCurveKind::identity) return clamp01(y);
  if (c.kind == iccCurveKind::gamma) return std::pow(clamp01(y), 1 / c.parameters[0]);
  const bool rising = ic.first < ic.last;
  if (rising) {
    if (y <= ic.first) return 0;
    if (y > ic.last) return 1;
  } else {
    if (y >= ic.first) return 0;
    if (y < ic.last) return 1;
  }
  if (c.kind == iccCurveKind::sampled) {
    const size_t n = c.sampleCount();
    if (n < 2) return 0;
    size_t lo = 0, hi = n;  // first index whose sample reaches y
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      const double s = c.sample(mid);
      if (rising ? s >= y : s <= y) {
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
    const size_t k = lo;
    if (k == 0) return 0;
    if (k >= n) return 1;
    const double s0 = c.sample(k - 1), s1 = c.sample(k);
    const double x0 = double(k - 1) / double(n - 1);
    if (s0 == s1) return x0;
    return x0 + (y - s0) * (1 / double(n - 1)) / (s1 - s0);
  }
  if (c.kind != iccCurveKind::parametric) return 0;
  const auto& P = c.parameters;
  const double g = P[0], a = P[1], b = P[2], cc = P[3], d = P[4], e = P[5], f = P[6];
  const int fn = c.function;
  if (fn == 0) return clamp01(std::pow(y, 1 / g));
  const double L = (fn == 1 || fn == 2) ? -b / a : d;
  const double o = fn == 2 ? cc : (fn == 4 ? e : 0);
  const double fl = fn == 4 ? f : 0;
  if ((fn == 3 || fn == 4) && d > 0) {
    const double u = std::min(d, 1.0);
    const double w = clamp01(cc * u + fl);
    if (y <= w && cc > 0) return std::min(clamp01((y - fl) / cc), u);
    if (d < 1 && y <= ic.upper) return d;
  }
  double x = (std::pow(std::max(y - o, 0.0), 1 / g) - b) / a;
  if (x < L) x = L;
  return clamp01(x);
}

}  // namespace tolvey
