// Throughput of package writing: a generated package of about 50 MB (XML-like
// page parts and incompressible image-like parts) written at 1, 2 and 8
// workers, as a print job saves it (default-level DEFLATE, images stored).
// With one worker there is no parallel writer: every part goes through
// writeOutputEntry serially, as in a save on a single processor.
//
// Comparison with Info-ZIP on the same files:
//   VARNEL_ZIP_BENCH_DUMP=/tmp/zipbench ./varnel_optimize_zip_bench --benchmark_filter=Dump
//   cd /tmp/zipbench && rm -f /tmp/zipbench.zip && time zip -6 -q -r /tmp/zipbench.zip .
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "internal/platform/context.h"
#include "internal/platform/zip/zip.h"
#include "varnel/packaging/parallel_writer.h"

namespace varnel {
namespace {

namespace pz = platform::zip;

struct part {
  std::string name;
  std::vector<uint8_t> data;
};

const std::vector<part>& benchPackage() {
  static const std::vector<part> parts = [] {
    std::vector<part> out;
    std::mt19937 rng(42);
    // ~36 MB of page XML in parts of 40..200 KB.
    size_t textBytes = 0;
    for (int i = 0; textBytes < (36u << 20); i++) {
      part p;
      p.name = "Doc_0/Pages/Page_" + std::to_string(i) + "/Content.xml";
      const size_t n = (40u << 10) + rng() % (160u << 10);
      std::string s;
      s.reserve(n + 200);
      s += "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ofd:Page xmlns:ofd=\"http://www.ofdspec.org/2016\"><ofd:Content>";
      while (s.size() < n) {
        s += "<ofd:TextObject ID=\"" + std::to_string(rng() % 100000) + "\" Boundary=\"" +
             std::to_string(rng() % 210) + "." + std::to_string(rng() % 100) + " " + std::to_string(rng() % 297) +
             " 40 5\" Font=\"" + std::to_string(rng() % 8) + "\" Size=\"3.175\"><ofd:TextCode X=\"0\" Y=\"4.2\" "
             "DeltaX=\"g " + std::to_string(rng() % 30) + " 3.17\">";
        for (int k = 0; k < 12; k++) s += static_cast<char>('A' + rng() % 26);
        s += "</ofd:TextCode></ofd:TextObject>\n";
      }
      s += "</ofd:Content></ofd:Page>";
      p.data.assign(s.begin(), s.end());
      textBytes += p.data.size();
      out.push_back(std::move(p));
    }
    // ~14 MB of image-like data.
    for (int i = 0; i < 14; i++) {
      part p;
      p.name = "Doc_0/Res/Image_" + std::to_string(i) + (i % 2 ? ".jpg" : ".png");
      p.data.resize(1 << 20);
      for (auto& b : p.data) b = static_cast<uint8_t>(rng());
      out.push_back(std::move(p));
    }
    return out;
  }();
  return parts;
}

int64_t totalBytes() {
  int64_t n = 0;
  for (const auto& p : benchPackage()) n += static_cast<int64_t>(p.data.size());
  return n;
}

void BM_WritePackage(benchmark::State& state) {
  const auto& parts = benchPackage();
  const bool optimize = state.range(1) != 0;
  const platform::Context ctx = platform::Context::Background();
  int64_t outBytes = 0;
  for (auto _ : state) {
    outputWriteState save;
    save.ctx = ctx;
    save.optimize = optimize;
    platform::DiscardWriter out;
    pz::Writer archive(out);
    configureOutputArchive(archive, save.optimize);
    zipWriteScale scale;
    scale.add(static_cast<int64_t>(parts.size()), totalBytes());
    auto w = newZipParallelWriterAll(&save, &archive, ctx, {state.range(0), 0}, scale);
    for (const auto& p : parts) {
      pz::FileHeader h;
      h.name = p.name;
      h.method = pz::kDeflate;
      platform::Error err = w ? w->submitEntry(p.data, nullptr, h) : writeOutputEntry(&save, archive, p.data, h);
      if (err) state.SkipWithError(err.Text().c_str());
    }
    if (w) {
      if (auto err = w->flush()) state.SkipWithError(err.Text().c_str());
      w->close();
    }
    if (auto err = archive.Close()) state.SkipWithError(err.Text().c_str());
    save.release();
    outBytes = out.n;
  }
  state.SetBytesProcessed(state.iterations() * totalBytes());
  state.counters["ratio"] = static_cast<double>(outBytes) / static_cast<double>(totalBytes());
}
BENCHMARK(BM_WritePackage)
    ->ArgsProduct({{1, 2, 8}, {0}})
    ->Args({8, 1})
    ->ArgNames({"workers", "optimize"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Writes the generated parts as files for the Info-ZIP comparison.
void BM_Dump(benchmark::State& state) {
  const char* dir = std::getenv("VARNEL_ZIP_BENCH_DUMP");
  for (auto _ : state) {
    if (dir == nullptr || *dir == 0) {
      state.SkipWithError("set VARNEL_ZIP_BENCH_DUMP to a folder");
      break;
    }
    for (const auto& p : benchPackage()) {
      const std::filesystem::path path = std::filesystem::path(dir) / p.name;
      std::filesystem::create_directories(path.parent_path());
      std::ofstream f(path, std::ios::binary);
      f.write(reinterpret_cast<const char*>(p.data.data()), static_cast<std::streamsize>(p.data.size()));
    }
  }
}
BENCHMARK(BM_Dump)->Iterations(1);

}  // namespace
}  // namespace varnel
