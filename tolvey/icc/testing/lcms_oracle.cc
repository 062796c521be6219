#include "tolvey/icc/testing/lcms_oracle.h"

#include <lcms2.h>

#include <cmath>
#include <cstring>

namespace tolvey::testing {

namespace {

struct ProfileHandle {
  cmsHPROFILE h = nullptr;
  ~ProfileHandle() {
    if (h) cmsCloseProfile(h);
  }
};

bool inkSpace(cmsColorSpaceSignature s) {
  switch (s) {
    case cmsSigCmyData:
    case cmsSigCmykData:
    case cmsSigMCH5Data:
    case cmsSigMCH6Data:
    case cmsSigMCH7Data:
    case cmsSigMCH8Data:
    case cmsSigMCH9Data:
    case cmsSigMCHAData:
    case cmsSigMCHBData:
    case cmsSigMCHCData:
    case cmsSigMCHDData:
    case cmsSigMCHEData:
    case cmsSigMCHFData:
      return true;
    default:
      return false;
  }
}

uint32_t be32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }
void setBE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (24 - 8 * i));
}

// lcms2 2.14 records the size of every multi-process element 8 bytes short
// of the element it writes (the element's own 8-byte type header is left
// out); lcms2 ignores those sizes when reading. Corrects them so the tags
// follow the format.
void fixElementSizes(Bytes& profile) {
  const uint32_t count = be32(profile.data() + 128);
  for (uint32_t i = 0; i < count; i++) {
    const uint8_t* e = profile.data() + 132 + 12 * i;
    const uint32_t off = be32(e + 4);
    if (std::memcmp(profile.data() + off, "mpet", 4) != 0) continue;
    const uint32_t elements = be32(profile.data() + off + 12);
    for (uint32_t k = 0; k < elements; k++) {
      uint8_t* size = profile.data() + off + 20 + 8 * k;
      setBE32(size, be32(size) + 8);
    }
  }
}

Bytes save(cmsHPROFILE h) {
  cmsUInt32Number n = 0;
  cmsSaveProfileToMem(h, nullptr, &n);
  Bytes out(n);
  cmsSaveProfileToMem(h, out.data(), &n);
  return out;
}

}  // namespace

std::unique_ptr<LcmsTransform> LcmsTransform::Create(const Bytes& profile, int intent) {
  ProfileHandle in, xyz;
  in.h = cmsOpenProfileFromMem(profile.data(), cmsUInt32Number(profile.size()));
  xyz.h = cmsCreateXYZProfile();
  if (!in.h || !xyz.h) return nullptr;
  const cmsColorSpaceSignature space = cmsGetColorSpace(in.h);
  const int pt = _cmsLCMScolorSpace(space);
  const int channels = int(cmsChannelsOf(space));
  if (pt == 0 || channels < 1 || pt == PT_XYZ) return nullptr;
  const cmsUInt32Number format = FLOAT_SH(1) | COLORSPACE_SH(pt) | CHANNELS_SH(channels) | BYTES_SH(0);
  cmsHTRANSFORM x = cmsCreateTransform(in.h, format, xyz.h, TYPE_XYZ_DBL, cmsUInt32Number(intent),
                                       cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE);
  if (!x) return nullptr;
  std::unique_ptr<LcmsTransform> t(new LcmsTransform());
  t->xform_ = x;
  t->channels_ = channels;
  t->scale_ = inkSpace(space) ? 100.0 : 1.0;
  t->lab_ = pt == PT_Lab;
  return t;
}

LcmsTransform::~LcmsTransform() {
  if (xform_) cmsDeleteTransform(static_cast<cmsHTRANSFORM>(xform_));
}

void LcmsTransform::Run(const double* in, double* out, unsigned n) const {
  cmsDoTransform(static_cast<cmsHTRANSFORM>(xform_), in, out, n);
}

std::optional<std::vector<std::array<double, 3>>> LcmsToXYZ(const Bytes& profile, int intent,
                                                            const std::vector<std::vector<double>>& device,
                                                            bool legacyLab) {
  auto t = LcmsTransform::Create(profile, intent);
  if (!t) return std::nullopt;
  std::vector<double> in;
  for (const auto& d : device) {
    if (int(d.size()) != t->channels()) return std::nullopt;
    if (t->labInput()) {
      if (legacyLab) {
        in.push_back(d[0] * 100 * 65535 / 65280);
        in.push_back(d[1] * 65535 / 256 - 128);
        in.push_back(d[2] * 65535 / 256 - 128);
      } else {
        in.push_back(d[0] * 100);
        in.push_back(d[1] * 255 - 128);
        in.push_back(d[2] * 255 - 128);
      }
      continue;
    }
    for (double v : d) in.push_back(v * t->inputScale());
  }
  std::vector<double> out(3 * device.size());
  t->Run(in.data(), out.data(), unsigned(device.size()));
  std::vector<std::array<double, 3>> r(device.size());
  for (size_t i = 0; i < device.size(); i++) r[i] = {out[3 * i], out[3 * i + 1], out[3 * i + 2]};
  return r;
}

namespace {

int sampleCMYK(const cmsUInt16Number in[], cmsUInt16Number out[], void*) {
  const double c = in[0] / 65535.0, m = in[1] / 65535.0, y = in[2] / 65535.0, k = in[3] / 65535.0;
  const double L = 100 * (1 - 0.7 * c * c) * (1 - 0.5 * m) * (1 - 0.1 * y) * (1 - 0.9 * k);
  const double a = 60 * m - 30 * c + 5 * y * k;
  const double b = 70 * y - 40 * c * m - 10 * k;
  out[0] = cmsUInt16Number(std::lround(L / 100 * 65535));
  out[1] = cmsUInt16Number(std::lround((a + 128) / 255 * 65535));
  out[2] = cmsUInt16Number(std::lround((b + 128) / 255 * 65535));
  return 1;
}

}  // namespace

Bytes LcmsV4CMYKLabProfile() {
  cmsHPROFILE h = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(h, 4.3);
  cmsSetDeviceClass(h, cmsSigOutputClass);
  cmsSetColorSpace(h, cmsSigCmykData);
  cmsSetPCS(h, cmsSigLabData);
  cmsWriteTag(h, cmsSigMediaWhitePointTag, cmsD50_XYZ());
  cmsPipeline* lut = cmsPipelineAlloc(nullptr, 4, 3);
  cmsToneCurve* a[4];
  for (int i = 0; i < 4; i++) a[i] = cmsBuildGamma(nullptr, 1.0 + 0.2 * i);
  cmsStage* clut = cmsStageAllocCLut16bit(nullptr, 5, 4, 3, nullptr);
  cmsStageSampleCLut16bit(clut, sampleCMYK, nullptr, 0);
  cmsToneCurve* b[3];
  for (int i = 0; i < 3; i++) b[i] = cmsBuildGamma(nullptr, 1.0);
  cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 4, a));
  cmsPipelineInsertStage(lut, cmsAT_END, clut);
  cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, b));
  cmsWriteTag(h, cmsSigAToB0Tag, lut);
  cmsWriteTag(h, cmsSigAToB1Tag, lut);
  cmsPipelineFree(lut);
  cmsFreeToneCurveTriple(b);
  for (auto* c : a) cmsFreeToneCurve(c);
  Bytes out = save(h);
  cmsCloseProfile(h);
  return out;
}

Bytes LcmsV4MpetProfile() {
  cmsHPROFILE h = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(h, 4.3);
  cmsSetDeviceClass(h, cmsSigDisplayClass);
  cmsSetColorSpace(h, cmsSigRgbData);
  cmsSetPCS(h, cmsSigXYZData);
  cmsWriteTag(h, cmsSigMediaWhitePointTag, cmsD50_XYZ());
  // Segmented curves: linear below 0, 17 samples of x^2.2 over (0, 1],
  // a power function above 1.
  float samples[17];
  for (int i = 0; i < 17; i++) samples[i] = float(std::pow(i / 16.0, 2.2));
  cmsCurveSegment seg[3] = {};
  seg[0].x0 = -1e22f;
  seg[0].x1 = 0;
  seg[0].Type = 6;
  seg[0].Params[0] = 1;  // (a x + b)^g + c with g 1, a 0.5
  seg[0].Params[1] = 0.5;
  seg[1].x0 = 0;
  seg[1].x1 = 1;
  seg[1].Type = 0;
  seg[1].nGridPoints = 17;
  seg[1].SampledPoints = samples;
  seg[2].x0 = 1;
  seg[2].x1 = 1e22f;
  seg[2].Type = 6;
  seg[2].Params[0] = 2.2;
  seg[2].Params[1] = 1;
  cmsToneCurve* c = cmsBuildSegmentedToneCurve(nullptr, 3, seg);
  cmsToneCurve* curves[3] = {c, c, c};
  const double m[9] = {0.4360412516160514,  0.3851129107981557,  0.14304583758579367,
                       0.22248454022947764, 0.7169050786084579,  0.060610381162065324,
                       0.013920187471375408, 0.09706723869712404, 0.7139125738315006};
  const double offset[3] = {0.001, 0, -0.001};
  // A 9-point float CLUT close to the identity, with a gentle twist.
  std::vector<float> table;
  for (int i = 0; i < 9; i++)
    for (int j = 0; j < 9; j++)
      for (int k = 0; k < 9; k++) {
        const double x = i / 8.0, y = j / 8.0, z = k / 8.0;
        table.push_back(float(x + 0.02 * y * z));
        table.push_back(float(y - 0.03 * x * z));
        table.push_back(float(z + 0.01 * x * y));
      }
  cmsPipeline* lut = cmsPipelineAlloc(nullptr, 3, 3);
  cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, curves));
  cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocMatrix(nullptr, 3, 3, m, offset));
  cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocCLutFloat(nullptr, 9, 3, 3, table.data()));
  cmsWriteTag(h, cmsSigDToB0Tag, lut);
  cmsWriteTag(h, cmsSigDToB1Tag, lut);
  cmsPipelineFree(lut);
  cmsFreeToneCurve(c);
  Bytes out = save(h);
  cmsCloseProfile(h);
  fixElementSizes(out);
  return out;
}

}  // namespace tolvey::testing
