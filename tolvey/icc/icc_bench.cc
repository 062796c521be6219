// Colours per second through an RGB matrix/TRC profile, a CMYK lookup-table
// profile and a multi-process (mpet) profile: our input transforms against
// lcms2's unoptimised double transforms on the same profiles and colours.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include "tolvey/icc/testing/icc_builder.h"
#include "tolvey/icc/testing/lcms_oracle.h"
#include "tolvey/icc/transform.h"

namespace tolvey {
namespace {

using testing::Bytes;

constexpr size_t kColors = 4096;

Bytes fileOr(const std::string& path, Bytes fallback) {
  if (std::filesystem::exists(path)) return testing::ReadFile(path);
  return fallback;
}

const Bytes& profileBytes(int which) {
  static const Bytes rgb = fileOr("/usr/share/color/icc/colord/sRGB.icc",
                                  testing::DisplayRGBBuilder(testing::ParaElement(
                                                                 3, {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045}))
                                      .Build());
  static const Bytes cmyk =
      fileOr("/usr/share/color/icc/ghostscript/default_cmyk.icc", testing::LcmsV4CMYKLabProfile());
  static const Bytes mpet = testing::LcmsV4MpetProfile();
  return which == 0 ? rgb : which == 1 ? cmyk : mpet;
}

const char* kNames[] = {"RGB matrix/TRC", "CMYK lut16", "mpet"};

std::vector<double> randomColors(int channels) {
  std::mt19937 rng(42);
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<double> v(kColors * size_t(channels));
  for (double& x : v) x = u(rng);
  return v;
}

void BM_Ours(benchmark::State& state) {
  const int which = int(state.range(0));
  auto p = parseICCProfileShared(std::make_shared<const Bytes>(profileBytes(which)));
  if (!p.ok()) {
    state.SkipWithError(p.error().Text().c_str());
    return;
  }
  auto t = prepareICCTransform(*p, 1);
  if (!t.ok()) {
    state.SkipWithError(t.error().Text().c_str());
    return;
  }
  const int ch = (*p)->channels;
  const auto in = randomColors(ch);
  std::array<double, 3> xyz;
  for (auto _ : state) {
    for (size_t i = 0; i < kColors; i++) {
      if (t->toXYZ(std::span<const double>(in.data() + i * size_t(ch), size_t(ch)), false, &xyz)) {
        state.SkipWithError("conversion failed");
        return;
      }
      benchmark::DoNotOptimize(xyz);
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kColors));
  state.SetLabel(kNames[which]);
}

void BM_Lcms2(benchmark::State& state) {
  const int which = int(state.range(0));
  auto t = testing::LcmsTransform::Create(profileBytes(which), 1);
  if (!t) {
    state.SkipWithError("lcms2 refused the profile");
    return;
  }
  auto in = randomColors(t->channels());
  for (double& x : in) x *= t->inputScale();
  std::vector<double> out(3 * kColors);
  for (auto _ : state) {
    t->Run(in.data(), out.data(), unsigned(kColors));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kColors));
  state.SetLabel(kNames[which]);
}

BENCHMARK(BM_Ours)->DenseRange(0, 2);
BENCHMARK(BM_Lcms2)->DenseRange(0, 2);

}  // namespace
}  // namespace tolvey
