// Multi-process element tags ("mpet"): curve sets of segmented curves,
// float matrices and float CLUTs, and the evaluation of segmented curves.
#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "tolvey/icc/errors.h"
#include "tolvey/icc/pipeline.h"

namespace tolvey {

using platform::Error;
using platform::Errorf;
using platform::Result;
using namespace icc_internal;

namespace {

constexpr double kFloatMax = 3.4028234663852886e38;
constexpr double kFloatMinNormal = 1.1754943508222875e-38;

double clampFloat(double v) {
  if (std::isnan(v)) return 0;
  if (v > kFloatMax) return kFloatMax;
  if (v < -kFloatMax) return -kFloatMax;
  return v;
}

// A 32-bit float whose exponent bits are all set (an infinity or a NaN).
bool nonFiniteBits(const uint8_t* p) { return (iccU32(p) & 0x7F800000u) == 0x7F800000u; }

using Extent = std::pair<uint32_t, uint32_t>;  // offset, size

// Checks a position table: entries inside [minOffset, length), aligned,
// at least minSize bytes, and no two overlapping unless identical.
Error checkPositions(const std::vector<Extent>& entries, uint64_t minOffset, size_t length, uint32_t minSize,
                     std::string_view rangeError, std::string_view overlapError) {
  for (const auto& [o, s] : entries)
    if (o < minOffset || o % 4 != 0 || s < minSize || uint64_t(o) + s > length) return invalid(rangeError);
  std::vector<Extent> sorted = entries;
  std::sort(sorted.begin(), sorted.end());
  for (size_t i = 1; i < sorted.size(); i++) {
    if (sorted[i] == sorted[i - 1]) continue;
    if (uint64_t(sorted[i].first) < uint64_t(sorted[i - 1].first) + sorted[i - 1].second)
      return invalid(overlapError);
  }
  return {};
}

}  // namespace

double iccFloatPow(double base, double exponent) {
  if (exponent == 0) return 1;
  if (base == 0) return exponent < 0 ? kFloatMax : 0;
  if (base > 0) return std::pow(base, exponent);
  if (base < 0) {
    if (exponent == std::floor(exponent)) return std::pow(base, exponent);
    if (exponent > 0) return -std::pow(-base, exponent);
    return 0;
  }
  return std::pow(base, exponent);
}

Error iccFloatCurveSegment::evaluateAt(double x, double lower, double upper, double* y) const {
  *y = 0;
  if (sampled) {
    const size_t n = values.size() / 4;
    if (n == 0) return invalid("ICC sampled curve segment");
    const double last = iccRawFloat32(values.data() + 4 * (n - 1));
    if (lower >= upper || x >= upper) {
      *y = last;
      return {};
    }
    if (x <= lower) {
      *y = startValue;
      return {};
    }
    const double q = (x - lower) / (upper - lower) * double(n);
    const double mf = std::trunc(q);
    if (mf >= double(n)) {
      *y = last;
      return {};
    }
    const size_t m = size_t(mf);
    const double t = q - mf;
    const double left = m > 0 ? iccRawFloat32(values.data() + 4 * (m - 1)) : startValue;
    *y = t * iccRawFloat32(values.data() + 4 * m) + (1 - t) * left;
    return {};
  }
  const auto& p = parameters;
  double v;
  switch (function) {
    case 0:
      v = clampFloat(iccFloatPow(p[1] * x + p[2], p[0])) + p[3];
      break;
    case 1: {
      double u = clampFloat(iccFloatPow(x, p[0])) * p[2] + p[3];
      if (!(u > kFloatMinNormal)) u = kFloatMinNormal;
      if (std::isinf(u)) u = kFloatMax;
      v = 0.4342944819032518 * std::log(u) * p[1] + p[4];
      break;
    }
    case 2: {
      const double e = p[2] * x + p[3];
      const double b = p[1];
      double power;
      if (e == 0) {
        power = 1;
      } else if (b == 0) {
        power = e < 0 ? kFloatMax : 0;
      } else if (b > 0) {
        power = std::pow(b, e);
      } else {
        power = e == std::floor(e) ? std::pow(b, e) : 0;
      }
      v = clampFloat(power) * p[0] + p[4];
      break;
    }
    default:
      return unsupported("ICC formula curve function");
  }
  *y = clampFloat(v);
  return {};
}

Error iccSegmentedCurve::evaluate(double x, double* y) const {
  *y = 0;
  if (!std::isfinite(x) || segments.empty()) return invalid("ICC segmented curve input");
  // The first breakpoint at or above x; an input on a breakpoint belongs to
  // the segment below it.
  size_t i = size_t(std::lower_bound(breakpoints.begin(), breakpoints.end(), x) - breakpoints.begin());
  if (i >= segments.size()) i = segments.size() - 1;
  double lower = 0, upper = 0;
  if (i > 0 && i + 1 < segments.size()) {
    lower = breakpoints[i - 1];
    upper = breakpoints[i];
  }
  double v;
  if (Error e = segments[i].evaluateAt(x, lower, upper, &v)) return e;
  if (!std::isfinite(v)) return invalid("non-finite ICC segmented curve value");
  *y = v;
  return {};
}

Result<iccSegmentedCurve> parseICCSegmentedCurve(iccBytes b) {
  if (b.size() < 12 || iccU32(b.data()) != iccSig("curf") || iccU32(b.data() + 4) != 0 ||
      iccU16(b.data() + 10) != 0)
    return invalid("ICC segmented curve header");
  const uint32_t n = iccU16(b.data() + 8);
  if (n == 0) return invalid("ICC segmented curve count");
  if (n > kICCMaxCurveSegments) return limit("ICC segmented curve count");
  iccSegmentedCurve c;
  if (b.size() < 12 + 4 * size_t(n - 1)) return invalid("ICC segmented curve breakpoints");
  c.breakpoints.reserve(n - 1);
  for (uint32_t i = 0; i + 1 < n; i++) {
    auto v = iccFloat32(b.data() + 12 + 4 * i);
    if (!v.ok()) return v.error();
    if (!c.breakpoints.empty() && *v < c.breakpoints.back()) return invalid("ICC segmented curve breakpoint order");
    c.breakpoints.push_back(*v);
  }
  c.segments.reserve(n);
  size_t pos = 12 + 4 * size_t(n - 1);
  for (uint32_t i = 0; i < n; i++) {
    if (b.size() - pos < 12 || iccU32(b.data() + pos + 4) != 0) return invalid("ICC curve segment header");
    const uint8_t* s = b.data() + pos;
    const uint32_t type = iccU32(s);
    iccFloatCurveSegment seg;
    if (type == iccSig("parf")) {
      seg.function = iccU16(s + 8);
      if (iccU16(s + 10) != 0) return invalid("ICC formula curve reserved field");
      if (seg.function > 2)
        return Errorf("%w: ICC formula curve function %d", ErrUnsupportedFeature(), seg.function);
      const size_t count = seg.function == 0 ? 4 : 5;
      if (b.size() - pos < 12 + 4 * count) return invalid("ICC formula curve parameters");
      for (size_t k = 0; k < count; k++) {
        auto v = iccFloat32(s + 12 + 4 * k);
        if (!v.ok()) return v.error();
        seg.parameters[k] = *v;
      }
      pos += 12 + 4 * count;
    } else if (type == iccSig("samf")) {
      if (i == 0 || i == n - 1) return invalid("ICC sampled curve segment requires finite bounds");
      const uint32_t count = iccU32(s + 8);
      if (count == 0) return invalid("ICC sampled curve segment count");
      if (count > kICCMaxSegmentSamples) return limit("ICC sampled curve segment count");
      if ((b.size() - pos - 12) / 4 < count) return invalid("ICC sampled curve segment data");
      for (uint32_t k = 0; k < count; k++)
        if (nonFiniteBits(s + 12 + 4 * size_t(k))) return invalid("ICC sampled curve non-finite entry");
      seg.sampled = true;
      seg.values = b.subspan(pos + 12, 4 * size_t(count));
      const double lower = i >= 2 ? c.breakpoints[i - 2] : 0;
      const double upper = i >= 2 ? c.breakpoints[i - 1] : 0;
      if (Error e = c.segments.back().evaluateAt(c.breakpoints[i - 1], lower, upper, &seg.startValue)) return e;
      pos += 12 + 4 * size_t(count);
    } else {
      return Errorf("%w: ICC curve segment type %q", ErrUnsupportedFeature(), iccSigText(type));
    }
    c.segments.push_back(seg);
  }
  if (pos != b.size()) return invalid("ICC segmented curve length");
  return c;
}

Result<std::vector<iccSegmentedCurve>> parseICCCurveSet(iccBytes e, int channels) {
  const size_t table = 12 + 8 * size_t(channels);
  if (channels < 0 || e.size() < table) return invalid("ICC curve set table");
  std::vector<Extent> entries;
  entries.reserve(size_t(channels));
  for (int i = 0; i < channels; i++)
    entries.emplace_back(iccU32(e.data() + 12 + 8 * i), iccU32(e.data() + 16 + 8 * i));
  if (Error err = checkPositions(entries, table, e.size(), 12, "ICC curve set entry range",
                                 "overlapping ICC curve set entries"))
    return err;
  std::vector<iccSegmentedCurve> out;
  out.reserve(size_t(channels));
  for (int i = 0; i < channels; i++) {
    // A curve shared by several channels is read once.
    auto same = std::find(entries.begin(), entries.begin() + i, entries[size_t(i)]);
    if (same != entries.begin() + i) {
      out.push_back(out[size_t(same - entries.begin())]);
      continue;
    }
    auto c = parseICCSegmentedCurve(e.subspan(entries[size_t(i)].first, entries[size_t(i)].second));
    if (!c.ok()) return c.error();
    out.push_back(std::move(c).value());
  }
  return out;
}

namespace {

// One element, parsed once however often the tag lists it; `stage` is empty
// for the ACS elements, which add nothing.
struct parsedElement {
  std::shared_ptr<const iccStage> stage;
};

Result<parsedElement> parseElement(iccBytes e, uint32_t type, int inputs, int outputs) {
  parsedElement r;
  auto s = std::make_shared<iccStage>();
  s->inputs = inputs;
  s->outputs = outputs;
  if (type == iccSig("cvst")) {
    if (inputs != outputs) return invalid("ICC curve set channels");
    auto curves = parseICCCurveSet(e, inputs);
    if (!curves.ok()) return curves.error();
    s->kind = iccStageKind::segmentedCurves;
    s->segCurves = std::move(curves).value();
  } else if (type == iccSig("matf")) {
    const size_t values = size_t(outputs) * size_t(inputs) + size_t(outputs);
    if (e.size() != 12 + 4 * values) return invalid("ICC matrix process element size");
    s->kind = iccStageKind::floatMatrix;
    s->floatMatrix.reserve(values);
    for (size_t i = 0; i < values; i++) {
      auto v = iccFloat32(e.data() + 12 + 4 * i);
      if (!v.ok()) return v.error();
      s->floatMatrix.push_back(*v);
    }
  } else if (type == iccSig("clut")) {
    if (e.size() < 28) return invalid("ICC float CLUT header");
    for (int i = inputs; i < 16; i++)
      if (e[12 + size_t(i)] != 0) return invalid("ICC unused float CLUT grid");
    for (int i = 0; i < inputs; i++)
      if (e[12 + size_t(i)] < 2) return invalid("ICC float CLUT grid");
    size_t count = size_t(outputs);
    for (int i = 0; i < inputs; i++) {
      const int g = e[12 + size_t(i)];
      if (count > (e.size() - 28) / 4 / size_t(g)) return invalid("ICC float CLUT size");
      count *= size_t(g);
      s->grid.push_back(g);
    }
    if (e.size() != 28 + 4 * count) return invalid("ICC float CLUT length");
    for (size_t i = 0; i < count; i++)
      if (nonFiniteBits(e.data() + 28 + 4 * i)) return invalid("ICC float CLUT non-finite entry");
    s->kind = iccStageKind::clut;
    s->precision = 4;
    s->data = e.subspan(28);
  } else if (type == iccSig("bACS") || type == iccSig("eACS")) {
    if (e.size() != 16 || inputs != outputs) return invalid("ICC ACS process element");
    return r;
  } else {
    return Errorf("%w: ICC process element type %q", ErrUnsupportedFeature(), iccSigText(type));
  }
  r.stage = std::move(s);
  return r;
}

}  // namespace

Result<iccPipeline> parseICCMultiProcess(iccBytes t) {
  if (t.size() < 16 || iccU32(t.data()) != iccSig("mpet") || iccU32(t.data() + 4) != 0)
    return invalid("ICC multi-process header");
  const int inputs = iccU16(t.data() + 8), outputs = iccU16(t.data() + 10);
  if (inputs == 0 || outputs == 0) return invalid("ICC multi-process channels");
  if (inputs > kICCMaxChannels || outputs > kICCMaxChannels) return unsupported("ICC multi-process channel count");
  const uint32_t count = iccU32(t.data() + 12);
  if (count > kICCMaxProcessElements) return limit("ICC multi-process element count");
  const size_t table = 16 + 8 * size_t(count);
  if (t.size() < table) return invalid("ICC multi-process table");
  iccPipeline p;
  p.inputs = inputs;
  p.outputs = outputs;
  p.floating = true;
  if (count == 0) {
    if (inputs != outputs) return invalid("ICC empty multi-process channels");
    if (Error e = finishICCPipeline(&p)) return e;
    return p;
  }
  std::vector<Extent> entries;
  entries.reserve(count);
  for (uint32_t i = 0; i < count; i++)
    entries.emplace_back(iccU32(t.data() + 16 + 8 * i), iccU32(t.data() + 20 + 8 * i));
  if (Error e = checkPositions(entries, table, t.size(), 12, "ICC multi-process element range",
                               "overlapping ICC multi-process elements"))
    return e;
  std::map<Extent, parsedElement> parsed;
  int c = inputs;
  uint64_t cost = uint64_t(inputs);
  for (const Extent& x : entries) {
    const iccBytes e = t.subspan(x.first, x.second);
    if (iccU32(e.data() + 4) != 0) return invalid("ICC process element reserved field");
    const int ein = iccU16(e.data() + 8), eout = iccU16(e.data() + 10);
    if (ein != c || eout == 0) return invalid("ICC process element channels");
    if (eout > kICCMaxChannels) return unsupported("ICC process element channel count");
    c = eout;
    auto it = parsed.find(x);
    if (it == parsed.end()) {
      auto r = parseElement(e, iccU32(e.data()), ein, eout);
      if (!r.ok()) return r.error();
      it = parsed.emplace(x, std::move(r).value()).first;
    }
    if (it->second.stage) {
      // Stop as soon as the listed elements pass the work limit, before a
      // long table of repeats is walked to its end.
      cost += it->second.stage->cost();
      if (cost > kICCPipelineWorkLimit) return limit("ICC pipeline work");
      p.stages.push_back(it->second.stage);
    }
  }
  if (c != outputs) return invalid("ICC multi-process output channels");
  if (Error e = finishICCPipeline(&p)) return e;
  return p;
}

}  // namespace tolvey
