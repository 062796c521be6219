#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "varnel/geometry/geom.h"
#include "varnel/geometry/geom_path.h"

namespace {

// A long path as converters write them for outlined text and drawings:
// closed subpaths of cubic and line segments, coordinates in millimetres with
// two to four decimals, about `bytes` long.
std::string realisticPath(size_t bytes) {
  std::string s;
  s.reserve(bytes + 256);
  uint64_t state = 0x9E3779B97F4A7C15ull;
  auto coord = [&](double base) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    const int frac = static_cast<int>((state >> 33) % 10000);
    const int whole = static_cast<int>(base) + static_cast<int>((state >> 50) % 12);
    std::string t = std::to_string(whole);
    if (frac % 10 != 0 || frac % 100 != 0) {
      std::string f = std::to_string(frac);
      t += '.';
      t.append(4 - f.size(), '0');
      t += f;
      while (t.back() == '0') t.pop_back();
    }
    return t;
  };
  double x = 10;
  double y = 20;
  while (s.size() < bytes) {
    if (!s.empty()) s += ' ';
    s += "M " + coord(x) + " " + coord(y);
    for (int i = 0; i < 6; ++i) {
      if (i % 3 == 2) {
        s += " L " + coord(x) + " " + coord(y);
      } else {
        s += " B " + coord(x) + " " + coord(y) + " " + coord(x + 1) + " " + coord(y + 1) + " " +
             coord(x + 2) + " " + coord(y);
      }
    }
    s += " C";
    x += 3.5;
    if (x > 190) {
      x = 10;
      y += 6;
      if (y > 280) y = 20;
    }
  }
  return s;
}

void BM_ParseGeometryPath(benchmark::State& state) {
  const std::string data = realisticPath(static_cast<size_t>(state.range(0)));
  size_t segments = 0;
  for (auto _ : state) {
    auto path = varnel::ParseGeometryPath(data);
    if (!path.ok()) state.SkipWithError(path.error().Text().c_str());
    segments = path->size();
    benchmark::DoNotOptimize(path);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
  state.counters["segments"] = static_cast<double>(segments);
}
BENCHMARK(BM_ParseGeometryPath)->Arg(4 << 10)->Arg(1 << 20);

void BM_WalkGeometryPath(benchmark::State& state) {
  const std::string data = realisticPath(1 << 20);
  for (auto _ : state) {
    auto n = varnel::walkGeometryPath(data, nullptr);
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_WalkGeometryPath);

void BM_EncodeGeometryPath(benchmark::State& state) {
  const std::string data = realisticPath(1 << 20);
  const varnel::GeometryPath path = varnel::ParseGeometryPath(data).value();
  for (auto _ : state) {
    auto text = path.encode(false);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_EncodeGeometryPath);

void BM_ParseBox(benchmark::State& state) {
  for (auto _ : state) {
    auto box = varnel::ParseBox("12.5 40.25 185.03 7.0556");
    benchmark::DoNotOptimize(box);
  }
}
BENCHMARK(BM_ParseBox);

void BM_NewMatrix(benchmark::State& state) {
  for (auto _ : state) {
    auto m = varnel::NewMatrix("0.3527 0 0 0.3527 12.5 40.25");
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_NewMatrix);

}  // namespace
