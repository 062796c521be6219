// Geometry benchmarks: abbreviated-path parsing against a plain strtod loop
// over the same numbers, fill flattening and exact bounds; and a sweep that
// flattens every Data and Figures value of a folder of XPS packages (the
// shared corpus, or TOLVEY_FLATTEN_DIR) at the rasteriser's settings and
// counts the geometries that exhaust their subdivision budget.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tolvey/geometry/bounds.h"
#include "tolvey/geometry/fill.h"
#include "tolvey/geometry/geometry_testing.h"
#include "tolvey/geometry/path.h"

namespace {

std::string SyntheticData(int segments) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> d(0, 800);
  std::ostringstream s;
  s.precision(6);
  s << "M " << d(rng) << "," << d(rng);
  for (int i = 0; i < segments; ++i) {
    switch (i % 4) {
      case 0: s << " L " << d(rng) << "," << d(rng); break;
      case 1: s << " C " << d(rng) << "," << d(rng) << " " << d(rng) << "," << d(rng) << " " << d(rng) << "," << d(rng); break;
      case 2: s << " Q " << d(rng) << "," << d(rng) << " " << d(rng) << "," << d(rng); break;
      default: s << " A 30,20 15 0 1 " << d(rng) << "," << d(rng); break;
    }
  }
  s << " Z";
  return s.str();
}

void BM_ParseData(benchmark::State& state) {
  const std::string data = SyntheticData(10000);
  for (auto _ : state) {
    auto g = tolvey::parseGeometryLimited(data);
    benchmark::DoNotOptimize(g);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_ParseData);

// The peer: strtod over the same text, skipping everything that is not a number.
void BM_StrtodSameText(benchmark::State& state) {
  const std::string data = SyntheticData(10000);
  for (auto _ : state) {
    double sum = 0;
    const char* p = data.c_str();
    while (*p) {
      if ((*p >= '0' && *p <= '9') || *p == '-' || *p == '.') {
        char* end = nullptr;
        sum += std::strtod(p, &end);
        p = end;
      } else {
        ++p;
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_StrtodSameText);

void BM_FillEdges(benchmark::State& state) {
  const auto g = *tolvey::parseGeometryLimited(SyntheticData(2000));
  int64_t edges = 0;
  for (auto _ : state) {
    auto e = tolvey::geometryFillEdges(g.get(), int64_t{1} << 24, tolvey::Matrix{4, 0, 0, 4, 0, 0}, 0.25);
    edges += static_cast<int64_t>(e->size());
  }
  state.counters["edges/s"] = benchmark::Counter(static_cast<double>(edges), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FillEdges);

void BM_TransformedBounds(benchmark::State& state) {
  const auto g = *tolvey::parseGeometryLimited(SyntheticData(2000));
  for (auto _ : state) {
    auto b = tolvey::transformedGeometryBounds(g.get(), tolvey::Matrix{0.8, 0.6, -0.6, 0.8, 3, 4});
    benchmark::DoNotOptimize(b);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 2001);
}
BENCHMARK(BM_TransformedBounds);

void BM_FlattenFolder(benchmark::State& state) {
  const char* env = std::getenv("TOLVEY_FLATTEN_DIR");
  const std::string corpus = tolvey::testing::CorpusDir();
  const std::string root = env ? env : (corpus.empty() ? "" : corpus + "/xps");
  std::ostringstream script;
  script << std::ifstream(std::string(VARNEL_SOURCE_DIR) + "/tolvey/geometry/testdata/geometry_attributes.py").rdbuf();
  const auto listing = tolvey::testing::RunPython("import sys\nsys.argv = ['x', '" + root + "']\n" + script.str(), "");
  if (root.empty() || !listing) {
    state.SkipWithError("no folder or no python3");
    return;
  }
  std::vector<tolvey::GeometryRef> geoms;
  std::istringstream lines(*listing);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t k = line.find("\x1f" "Data\x1f" "=") != std::string::npos ? line.find("\x1f" "Data\x1f" "=") + 7
                     : line.find("\x1f" "Figures\x1f" "=") != std::string::npos ? line.find("\x1f" "Figures\x1f" "=") + 10
                                                                                 : std::string::npos;
    if (k == std::string::npos) continue;
    auto g = tolvey::parseGeometryLimited(line.substr(k));
    if (g.ok()) geoms.push_back(*g);
  }
  const double scale = 300.0 / 96 * 8;
  int64_t edges = 0, curveBudget = 0, other = 0;
  for (auto _ : state) {
    curveBudget = other = 0;
    for (const auto& g : geoms) {
      auto e = tolvey::geometryFillEdges(g.get(), int64_t{1} << 20, tolvey::Matrix{scale, 0, 0, scale, 0, 0}, 0.2);
      if (e.ok()) {
        edges += static_cast<int64_t>(e->size());
      } else if (e.error().Text() == "resource limit exceeded: fill curve subdivision budget exceeded") {
        ++curveBudget;
      } else {
        ++other;
      }
    }
  }
  state.counters["geometries"] = static_cast<double>(geoms.size());
  state.counters["curve_budget_failures"] = static_cast<double>(curveBudget);
  state.counters["other_failures"] = static_cast<double>(other);
  state.counters["edges/s"] = benchmark::Counter(static_cast<double>(edges), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FlattenFolder)->Unit(benchmark::kMillisecond);

}  // namespace
