// lut8/lut16 and lutAToB/lutBToA tags, pipeline evaluation and the CLUT
// lookup.
#include "tolvey/icc/pipeline.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "tolvey/icc/errors.h"

namespace tolvey {

using platform::Error;
using platform::Errorf;
using platform::Result;
using namespace icc_internal;

namespace {

double clamp01(double v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

// Refuses a pipeline whose worst-case evaluation passes the work limit.
Error finishPipeline(iccPipeline* p) {
  uint64_t cost = uint64_t(p->inputs);
  for (const auto& s : p->stages) {
    cost += s->cost();
    if (cost > kICCPipelineWorkLimit) return limit("ICC pipeline work");
  }
  p->cost = cost;
  return {};
}

}  // namespace

double iccRawFloat32(const uint8_t* p) { return double(std::bit_cast<float>(iccU32(p))); }

Result<double> iccFloat32(const uint8_t* p) {
  const double v = iccRawFloat32(p);
  if (!std::isfinite(v)) return invalid("ICC non-finite float32");
  return v;
}

uint64_t iccStage::cost() const {
  switch (kind) {
    case iccStageKind::matrix:
      return 12;
    case iccStageKind::curves:
      return 4 * uint64_t(curves.size());
    case iccStageKind::clut: {
      const uint64_t k = grid.size();
      if (k > 62) return ~uint64_t{0} >> 1;
      return (uint64_t{1} << k) * (uint64_t(std::max(outputs, 0)) + k) + 4 * k;
    }
    case iccStageKind::floatMatrix:
      return uint64_t(std::max(inputs, 0)) * uint64_t(std::max(outputs, 0)) + uint64_t(std::max(outputs, 0));
    case iccStageKind::segmentedCurves: {
      uint64_t c = 0;
      for (const auto& s : segCurves) c += 4 + uint64_t(std::bit_width(s.segments.size()));
      return c;
    }
  }
  return 0;
}

namespace {

// Adds every corner's entries, weighted, to the outputs. The weights are
// built by doubling over the interpolated dimensions in the order they were
// listed, so each is the same left-to-right product of f and 1 - f that a
// per-corner loop forms.
template <int Precision>
Error addCorner(const uint8_t* bytes, size_t at, double w, int outputs, double* acc) {
  for (int o = 0; o < outputs; o++) {
    const size_t e = at + size_t(o);
    double v;
    if constexpr (Precision == 1) {
      v = bytes[e] / 255.0;
    } else if constexpr (Precision == 2) {
      v = iccU16(bytes + 2 * e) / 65535.0;
    } else {
      v = iccRawFloat32(bytes + 4 * e);
      if (!std::isfinite(v)) return invalid("ICC CLUT float value");
    }
    acc[o] += v * w;
  }
  return {};
}

// Adds every corner's entries, weighted, to the outputs. A corner's weight
// is the product, in listing order, of f or 1 - f of each interpolated
// dimension. Up to 8 dimensions the weights are built by doubling (which
// forms the same products in the same order); beyond that corner by corner,
// so that the tables stay small.
template <int Precision>
Error accumulateCorners(const uint8_t* bytes, size_t base, const size_t* strides, const double* fracs, int listed,
                        int outputs, double* acc) {
  constexpr int kTabled = 8;
  if (listed <= kTabled) {
    double weight[size_t{1} << kTabled];
    size_t offset[size_t{1} << kTabled];
    weight[0] = 1;
    offset[0] = base;
    size_t n = 1;
    for (int j = 0; j < listed; j++) {
      for (size_t m = 0; m < n; m++) {
        weight[m + n] = weight[m] * fracs[j];
        offset[m + n] = offset[m] + strides[j];
        weight[m] *= 1 - fracs[j];
      }
      n *= 2;
    }
    for (size_t m = 0; m < n; m++) {
      if (weight[m] == 0) continue;
      if (Error e = addCorner<Precision>(bytes, offset[m], weight[m], outputs, acc)) return e;
    }
    return {};
  }
  const uint32_t corners = uint32_t{1} << listed;
  for (uint32_t m = 0; m < corners; m++) {
    size_t at = base;
    double w = 1;
    for (int j = 0; j < listed; j++) {
      if (m & (uint32_t{1} << j)) {
        at += strides[j];
        w *= fracs[j];
      } else {
        w *= 1 - fracs[j];
      }
    }
    if (w == 0) continue;
    if (Error e = addCorner<Precision>(bytes, at, w, outputs, acc)) return e;
  }
  return {};
}

}  // namespace

Error iccStage::lookup(const iccValues& in, iccValues* out) const {
  Error err = lookupInto(in, out->data());
  if (err) out->fill(0);
  return err;
}

Error iccStage::lookupInto(const iccValues& in, double* out) const {
  const int k = int(grid.size());
  if (k < 1 || k > kICCMaxChannels || outputs < 1 || outputs > kICCMaxChannels ||
      (precision != 1 && precision != 2 && precision != 4))
    return invalid("ICC CLUT layout");
  const size_t entries = data.size() >> (precision == 1 ? 0 : precision == 2 ? 1 : 2);
  size_t stride = size_t(outputs);
  size_t base = 0;
  size_t listStride[kICCMaxChannels];
  double listFrac[kICCMaxChannels];
  int listed = 0;
  for (int d = k - 1; d >= 0; d--) {
    const int g = grid[size_t(d)];
    // stride * g <= entries: the table holds this dimension (no overflow:
    // stride <= entries and g is at most 255 for 8/16-bit and float grids).
    if (g < 2 || stride > entries || stride * size_t(g) > entries) return invalid("ICC CLUT data");
    const double x = in[size_t(d)];
    if (!std::isfinite(x)) return invalid("ICC CLUT input");
    const double p = double(g - 1) * clamp01(x);
    size_t i = size_t(p);
    if (i > size_t(g - 2)) i = size_t(g - 2);
    const double f = p - double(i);
    if (f == 0) {
      base += stride * i;
    } else if (f == 1) {
      base += stride * (i + 1);
    } else {
      base += stride * i;
      listStride[listed] = stride;
      listFrac[listed] = f;
      listed++;
    }
    stride *= size_t(g);
  }
  double acc[kICCMaxChannels];
  for (int o = 0; o < outputs; o++) acc[o] = 0;
  Error err;
  switch (precision) {
    case 1:
      err = accumulateCorners<1>(data.data(), base, listStride, listFrac, listed, outputs, acc);
      break;
    case 2:
      err = accumulateCorners<2>(data.data(), base, listStride, listFrac, listed, outputs, acc);
      break;
    default:
      err = accumulateCorners<4>(data.data(), base, listStride, listFrac, listed, outputs, acc);
      break;
  }
  if (err) return err;
  for (int o = 0; o < outputs; o++)
    if (!std::isfinite(acc[o])) return limit("ICC CLUT output range");
  for (int o = 0; o < outputs; o++) out[o] = precision != 4 ? clamp01(acc[o]) : acc[o];
  for (int o = outputs; o < kICCMaxChannels; o++) out[o] = 0;
  return {};
}

Error iccPipeline::evaluate(std::span<const double> in, iccValues* outp) const {
  iccValues& out = *outp;
  if (in.size() != size_t(inputs) || inputs < 1 || inputs > kICCMaxChannels || outputs < 1 ||
      outputs > kICCMaxChannels) {
    out.fill(0);
    return invalid("ICC pipeline channels");
  }
  // Two buffers in turn: stages that replace the values write the other one.
  iccValues bufA, bufB;
  iccValues* v = &bufA;
  iccValues* w = &bufB;
  for (int i = 0; i < inputs; i++) {
    const double x = in[size_t(i)];
    if (!std::isfinite(x)) {
      out.fill(0);
      return invalid("ICC pipeline input");
    }
    (*v)[size_t(i)] = floating ? x : clamp01(x);
  }
  Error err;
  int c = inputs;
  for (const auto& sp : stages) {
    const iccStage& s = *sp;
    switch (s.kind) {
      case iccStageKind::matrix: {
        if (c != 3) {
          err = invalid("ICC matrix stage channels");
          break;
        }
        const auto& m = s.matrix;
        const double x0 = (*v)[0], x1 = (*v)[1], x2 = (*v)[2];
        for (int j = 0; j < 3 && !err; j++) {
          double r = m[size_t(3 * j)] * x0 + m[size_t(3 * j + 1)] * x1 + m[size_t(3 * j + 2)] * x2 + m[size_t(9 + j)];
          if (!std::isfinite(r)) {
            err = limit("ICC matrix stage range");
            break;
          }
          (*v)[size_t(j)] = floating ? r : clamp01(r);
        }
        break;
      }
      case iccStageKind::curves: {
        if (size_t(c) != s.curves.size()) {
          err = invalid("ICC curve stage channels");
          break;
        }
        for (int j = 0; j < c && !err; j++) err = s.curves[size_t(j)].evaluate((*v)[size_t(j)], &(*v)[size_t(j)]);
        break;
      }
      case iccStageKind::clut: {
        if (size_t(c) != s.grid.size()) {
          err = invalid("ICC CLUT layout");
          break;
        }
        err = s.lookupInto(*v, w->data());
        std::swap(v, w);
        c = s.outputs;
        break;
      }
      case iccStageKind::floatMatrix: {
        const int ni = s.inputs, no = s.outputs;
        if (c != ni || no < 1 || no > kICCMaxChannels ||
            s.floatMatrix.size() != size_t(no) + size_t(ni) * size_t(no)) {
          err = invalid("ICC float matrix stage channels");
          break;
        }
        const double* fm = s.floatMatrix.data();
        for (int j = 0; j < no && !err; j++) {
          double acc = fm[size_t(ni) * size_t(no) + size_t(j)];
          for (int k = 0; k < ni; k++) acc += fm[size_t(j) * size_t(ni) + size_t(k)] * (*v)[size_t(k)];
          if (!std::isfinite(acc)) err = limit("ICC float matrix stage range");
          (*w)[size_t(j)] = acc;
        }
        std::swap(v, w);
        c = no;
        break;
      }
      case iccStageKind::segmentedCurves: {
        if (size_t(c) != s.segCurves.size()) {
          err = invalid("ICC segmented curve stage channels");
          break;
        }
        for (int j = 0; j < c && !err; j++) err = s.segCurves[size_t(j)].evaluate((*v)[size_t(j)], &(*v)[size_t(j)]);
        break;
      }
      default:
        err = invalid("ICC stage kind");
        break;
    }
    if (err) break;
  }
  if (!err && c != outputs) err = invalid("ICC pipeline output channels");
  if (err) {
    out.fill(0);
    return err;
  }
  for (int i = 0; i < outputs; i++) out[size_t(i)] = (*v)[size_t(i)];
  for (int i = outputs; i < kICCMaxChannels; i++) out[size_t(i)] = 0;
  return {};
}

Result<iccPipeline> parseICCLUT(iccBytes t, bool inputIsXYZ) {
  if (t.size() < 48 || iccU32(t.data() + 4) != 0 || t[11] != 0) return invalid("ICC LUT header");
  const uint32_t type = iccU32(t.data());
  size_t inEntries, outEntries, w, start;
  if (type == iccSig("mft1")) {
    inEntries = outEntries = 256;
    w = 1;
    start = 48;
  } else if (type == iccSig("mft2")) {
    if (t.size() < 52) return invalid("ICC LUT16 header");
    inEntries = iccU16(t.data() + 48);
    outEntries = iccU16(t.data() + 50);
    if (inEntries < 2 || inEntries > 4096 || outEntries < 2 || outEntries > 4096)
      return invalid("ICC LUT16 table count");
    w = 2;
    start = 52;
  } else {
    return Errorf("%w: ICC LUT type %q", ErrUnsupportedFeature(), iccSigText(type));
  }
  const int inputs = t[8], outputs = t[9], gridPoints = t[10];
  if (inputs == 0 || outputs == 0) return invalid("ICC LUT channels");
  if (inputs > kICCMaxChannels || outputs > kICCMaxChannels) return unsupported("ICC LUT channel count");
  if (gridPoints < 2) return invalid("ICC LUT grid");

  iccPipeline p;
  p.inputs = inputs;
  p.outputs = outputs;
  p.legacyLab = type == iccSig("mft2");
  p.inputPrecision = int(w);
  if (inputIsXYZ) {
    if (inputs != 3) return invalid("ICC XYZ LUT input count");
    auto m = std::make_shared<iccStage>();
    m->kind = iccStageKind::matrix;
    bool identity = true;
    for (int i = 0; i < 9; i++) {
      const int32_t raw = int32_t(iccU32(t.data() + 12 + 4 * i));
      m->matrix[size_t(i)] = raw / 65536.0;
      if (raw != ((i % 4 == 0) ? 0x10000 : 0)) identity = false;
    }
    if (!identity) p.stages.push_back(std::move(m));
  }
  const size_t len = t.size();
  size_t count = size_t(outputs);
  for (int i = 0; i < inputs; i++) {
    if (count > len / size_t(gridPoints)) return invalid("ICC LUT grid size");
    count *= size_t(gridPoints);
  }
  if (count > len / w) return invalid("ICC LUT data size");
  const uint64_t inBytes = uint64_t(inputs) * inEntries * w;
  const uint64_t clutBytes = uint64_t(count) * w;
  const uint64_t outBytes = uint64_t(outputs) * outEntries * w;
  if (start + inBytes + clutBytes + outBytes > len) return invalid("ICC LUT data size");

  auto tables = [&](size_t at, int n, size_t entries) {
    auto s = std::make_shared<iccStage>();
    s->kind = iccStageKind::curves;
    for (int j = 0; j < n; j++) {
      iccCurve c;
      c.kind = iccCurveKind::sampled;
      c.precision = int(w);
      c.values = t.subspan(at + size_t(j) * entries * w, entries * w);
      s->curves.push_back(c);
    }
    return s;
  };
  p.stages.push_back(tables(start, inputs, inEntries));
  auto clut = std::make_shared<iccStage>();
  clut->kind = iccStageKind::clut;
  clut->grid.assign(size_t(inputs), gridPoints);
  clut->precision = int(w);
  clut->outputs = outputs;
  clut->data = t.subspan(start + size_t(inBytes), size_t(clutBytes));
  p.stages.push_back(std::move(clut));
  p.stages.push_back(tables(start + size_t(inBytes + clutBytes), outputs, outEntries));
  if (Error e = finishPipeline(&p)) return e;
  return p;
}

Result<iccEmbeddedCurvesResult> iccEmbeddedCurves(iccBytes tag, size_t offset, int count) {
  iccEmbeddedCurvesResult r;
  r.stage.kind = iccStageKind::curves;
  size_t p = offset;
  for (int k = 0; k < count; k++) {
    if (p >= tag.size()) return invalid("ICC embedded curve offset");
    auto c = parseICCCurve(tag.subspan(p));
    if (!c.ok()) return c.error();
    const size_t s = c->size;
    r.stage.curves.push_back(c->curve);
    r.ranges.push_back({int64_t(p), uint64_t(s), true});
    const size_t end = p + s;
    const size_t next = (end + 3) & ~size_t{3};
    if (next > tag.size()) {
      if (k == count - 1 && end == tag.size()) break;
      return invalid("ICC curve alignment");
    }
    for (size_t i = end; i < next; i++)
      if (tag[i] != 0) return invalid("ICC curve padding");
    p = next;
  }
  return r;
}

Result<iccEmbeddedCLUTResult> iccEmbeddedCLUT(iccBytes b, int inputs, int outputs) {
  if (b.size() < 20 || inputs < 1 || inputs > kICCMaxChannels || outputs < 1 || outputs > kICCMaxChannels)
    return invalid("ICC embedded CLUT header");
  const int precision = b[16];
  if ((precision != 1 && precision != 2) || b[17] != 0 || b[18] != 0 || b[19] != 0)
    return invalid("ICC embedded CLUT precision");
  for (int i = inputs; i < 16; i++)
    if (b[size_t(i)] != 0) return invalid("ICC unused CLUT grid");
  iccEmbeddedCLUTResult r;
  r.stage.kind = iccStageKind::clut;
  size_t count = size_t(outputs);
  const size_t avail = b.size() - 20;
  for (int i = 0; i < inputs; i++) {
    const int g = b[size_t(i)];
    if (g < 2) return invalid("ICC embedded CLUT grid");
    if (count > avail / size_t(precision) / size_t(g)) return invalid("ICC embedded CLUT size");
    count *= size_t(g);
    r.stage.grid.push_back(g);
  }
  r.size = 20 + size_t(precision) * count;
  r.stage.precision = precision;
  r.stage.outputs = outputs;
  r.stage.data = b.subspan(20, size_t(precision) * count);
  return r;
}

Result<iccPipeline> parseICCMultiLUT(iccBytes t) {
  if (t.size() < 32 || iccU32(t.data() + 4) != 0 || iccU16(t.data() + 10) != 0)
    return invalid("ICC multi-stage LUT header");
  const uint32_t type = iccU32(t.data());
  if (type != iccSig("mAB ") && type != iccSig("mBA ")) return unsupported("ICC multi-stage LUT type");
  const bool aToB = type == iccSig("mAB ");
  const int inputs = t[8], outputs = t[9];
  if (inputs == 0 || outputs == 0) return invalid("ICC multi-stage LUT channels");
  if (inputs > kICCMaxChannels || outputs > kICCMaxChannels) return unsupported("ICC multi-stage LUT channel count");
  uint32_t off[5];  // B curves, matrix, M curves, CLUT, A curves
  for (int i = 0; i < 5; i++) {
    off[i] = iccU32(t.data() + 12 + 4 * i);
    if (off[i] != 0 && (off[i] < 32 || off[i] % 4 != 0 || off[i] >= t.size()))
      return invalid("ICC multi-stage LUT offset");
  }
  const uint32_t oB = off[0], oMatrix = off[1], oM = off[2], oCLUT = off[3], oA = off[4];
  if (oB == 0 || (oMatrix != 0) != (oM != 0) || (oCLUT != 0) != (oA != 0) || (oCLUT == 0 && inputs != outputs))
    return invalid("ICC multi-stage LUT combination");
  const int pcsChannels = aToB ? outputs : inputs;
  const int deviceChannels = aToB ? inputs : outputs;
  if (oMatrix != 0 && pcsChannels != 3) return invalid("ICC multi-stage matrix channels");

  std::vector<iccStageRange> ranges;
  auto curves = [&](uint32_t o, int n) -> Result<std::shared_ptr<iccStage>> {
    auto c = iccEmbeddedCurves(t, o, n);
    if (!c.ok()) return c.error();
    ranges.insert(ranges.end(), c->ranges.begin(), c->ranges.end());
    return std::make_shared<iccStage>(std::move(c->stage));
  };
  std::shared_ptr<iccStage> bCurves, mCurves, aCurves, matrix, clut;
  {
    auto r = curves(oB, pcsChannels);
    if (!r.ok()) return r.error();
    bCurves = std::move(r).value();
  }
  if (oM != 0) {
    auto r = curves(oM, pcsChannels);
    if (!r.ok()) return r.error();
    mCurves = std::move(r).value();
  }
  if (oA != 0) {
    auto r = curves(oA, deviceChannels);
    if (!r.ok()) return r.error();
    aCurves = std::move(r).value();
  }
  if (oMatrix != 0) {
    if (t.size() - oMatrix < 48) return invalid("ICC multi-stage matrix data");
    matrix = std::make_shared<iccStage>();
    matrix->kind = iccStageKind::matrix;
    for (int i = 0; i < 12; i++) matrix->matrix[size_t(i)] = iccS15Fixed16(t.data() + oMatrix + 4 * i);
    ranges.push_back({int64_t(oMatrix), 48, false});
  }
  if (oCLUT != 0) {
    auto c = iccEmbeddedCLUT(t.subspan(oCLUT), inputs, outputs);
    if (!c.ok()) return c.error();
    ranges.push_back({int64_t(oCLUT), uint64_t(c->size), false});
    clut = std::make_shared<iccStage>(std::move(c->stage));
  }
  std::sort(ranges.begin(), ranges.end(), [](const iccStageRange& a, const iccStageRange& b) {
    return a.offset != b.offset ? a.offset < b.offset : a.size < b.size;
  });
  for (size_t i = 1; i < ranges.size(); i++) {
    const auto& prev = ranges[i - 1];
    const auto& cur = ranges[i];
    if (prev.curve && cur.curve && prev.offset == cur.offset && prev.size == cur.size) continue;
    if (uint64_t(cur.offset) < uint64_t(prev.offset) + prev.size)
      return invalid("overlapping ICC processing elements");
  }
  iccPipeline p;
  p.inputs = inputs;
  p.outputs = outputs;
  auto add = [&](std::shared_ptr<iccStage> s) {
    if (s) p.stages.push_back(std::move(s));
  };
  if (aToB) {
    add(aCurves);
    add(clut);
    add(mCurves);
    add(matrix);
    add(bCurves);
  } else {
    add(bCurves);
    add(matrix);
    add(mCurves);
    add(clut);
    add(aCurves);
  }
  if (Error e = finishPipeline(&p)) return e;
  return p;
}

namespace icc_internal {
Error finishICCPipeline(iccPipeline* p) { return finishPipeline(p); }
}  // namespace icc_internal

}  // namespace tolvey
