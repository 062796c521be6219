// Profile bytes through the reader, every transform form, the tag-level
// parsers with evaluation, and the validator of created profiles.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "tolvey/icc/transform.h"
#include "tolvey/icc/validate.h"

using namespace tolvey;

namespace {

void evaluateAll(const iccPipeline& p, const uint8_t* seed, size_t n) {
  std::vector<double> in(size_t(p.inputs));
  for (int round = 0; round < 3; round++) {
    for (size_t i = 0; i < in.size(); i++)
      in[i] = n > 0 ? (seed[(i + size_t(round)) % n] / 127.5) - 0.5 : 0.5;
    iccValues out;
    p.evaluate(in, &out).Ignore();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto bytes = std::make_shared<const std::vector<uint8_t>>(data, data + size);
  auto parsed = parseICCProfileShared(bytes);
  validateCreatedICCProfile(iccBytes(bytes->data(), bytes->size()), nullptr).Ignore();
  if (!parsed.ok()) return 0;
  const auto& profile = *parsed;
  parseICCNamedColor(profile.get()).Ignore();
  for (uint32_t intent = 0; intent < 4; intent++) {
    auto t = prepareICCTransform(profile, intent);
    if (t.ok()) {
      std::vector<double> v(t->named.empty() ? size_t(profile->channels) : t->named.size());
      for (double x : {0.0, 0.37, 1.0, -0.2}) {
        for (auto& c : v) c = x;
        std::array<double, 3> xyz;
        t->toXYZ(v, false, &xyz).Ignore();
        t->toXYZ(v, true, &xyz).Ignore();
      }
    }
    auto target = prepareICCTarget(profile, intent, nullptr);
    if (target.ok()) {
      iccValues out;
      for (double y : {0.0, 0.2, 0.9642, 1.5}) target->fromXYZ({y, y, y}, &out).Ignore();
    }
  }
  // Every tag through every table parser, so that tags the transforms do
  // not choose are exercised too.
  for (const auto& [sig, tag] : profile->tags.entries()) {
    const iccBytes b = profile->data.subspan(tag.offset, tag.size);
    for (bool xyz : {false, true}) {
      auto p = parseICCLUT(b, xyz);
      if (p.ok()) evaluateAll(*p, b.data(), b.size());
    }
    auto m = parseICCMultiLUT(b);
    if (m.ok()) evaluateAll(*m, b.data(), b.size());
    auto e = parseICCMultiProcess(b);
    if (e.ok()) evaluateAll(*e, b.data(), b.size());
    auto c = parseICCCurve(b);
    if (c.ok()) {
      double y;
      c->curve.evaluate(0.5, &y).Ignore();
      c->curve.evaluateExtended(-2, &y).Ignore();
      prepareICCInverseCurve(nullptr, c->curve).Ignore();
    }
  }
  return 0;
}
