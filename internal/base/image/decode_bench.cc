// Decode throughput of the corpus images (and generated fixtures) through the
// dispatch to straight RGBA, beside libpng's and libjpeg-turbo's own decoders
// to RGBA on the same files. Files come from IMAGE_BENCH_DIR (the output
// folder of testdata/corpus_images.py).
#include <benchmark/benchmark.h>
#include <png.h>
#include <turbojpeg.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "internal/base/image/decode.h"
#include "internal/base/image/pixels.h"

namespace {

namespace fs = std::filesystem;

struct benchFile {
  std::shared_ptr<const std::string> data;
  int64_t pixels = 0;
};

std::map<std::string, std::vector<benchFile>>& files() {
  static std::map<std::string, std::vector<benchFile>> byFormat = [] {
    std::map<std::string, std::vector<benchFile>> out;
    const char* dir = std::getenv("IMAGE_BENCH_DIR");
    if (!dir) return out;
    for (const auto& e : fs::directory_iterator(dir)) {
      std::ifstream f(e.path(), std::ios::binary);
      std::stringstream ss;
      ss << f.rdbuf();
      auto data = std::make_shared<const std::string>(ss.str());
      auto cfg = image::DecodeConfigDataContext(platform::Context::Background(), data);
      if (cfg.err || cfg.format == "tiff") continue;
      // Only files every decoder here reads (the corpus holds damaged ones).
      auto d = image::DecodePixelsContext(platform::Context::Background(), data);
      if (d.err) continue;
      out[cfg.format].push_back({data, static_cast<int64_t>(cfg.config.Width) * cfg.config.Height});
    }
    return out;
  }();
  return byFormat;
}

void reportPixels(benchmark::State& state, int64_t pixels) {
  state.counters["MP/s"] = benchmark::Counter(static_cast<double>(pixels) / 1e6, benchmark::Counter::kIsRate);
}

void BM_Ours(benchmark::State& state, const std::string& format) {
  const auto& list = files()[format];
  if (list.empty()) {
    state.SkipWithError("no files (set IMAGE_BENCH_DIR)");
    return;
  }
  int64_t pixels = 0;
  for (auto _ : state)
    for (const auto& f : list) {
      auto d = image::DecodePixelsContext(platform::Context::Background(), f.data);
      auto n = image::ToNRGBA(platform::Context::Background(), *d.image);
      benchmark::DoNotOptimize(n);
      pixels += f.pixels;
    }
  reportPixels(state, pixels);
}

void BM_LibPNG(benchmark::State& state) {
  const auto& list = files()["png"];
  int64_t pixels = 0;
  std::vector<uint8_t> out;
  for (auto _ : state)
    for (const auto& f : list) {
      png_image img{};
      img.version = PNG_IMAGE_VERSION;
      png_image_begin_read_from_memory(&img, f.data->data(), f.data->size());
      img.format = PNG_FORMAT_RGBA;
      out.resize(PNG_IMAGE_SIZE(img));
      png_image_finish_read(&img, nullptr, out.data(), 0, nullptr);
      benchmark::DoNotOptimize(out.data());
      pixels += f.pixels;
    }
  reportPixels(state, pixels);
}

void BM_TurboJPEG(benchmark::State& state) {
  const auto& list = files()["jpeg"];
  tjhandle tj = tjInitDecompress();
  int64_t pixels = 0;
  std::vector<uint8_t> out;
  for (auto _ : state)
    for (const auto& f : list) {
      int w = 0, h = 0, sub = 0, cs = 0;
      auto* p = reinterpret_cast<const unsigned char*>(f.data->data());
      tjDecompressHeader3(tj, p, f.data->size(), &w, &h, &sub, &cs);
      out.resize(static_cast<size_t>(w) * h * 4);
      tjDecompress2(tj, p, f.data->size(), out.data(), w, 0, h, TJPF_RGBA, 0);
      benchmark::DoNotOptimize(out.data());
      pixels += f.pixels;
    }
  tjDestroy(tj);
  reportPixels(state, pixels);
}

BENCHMARK_CAPTURE(BM_Ours, png, std::string("png"))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibPNG)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Ours, jpeg, std::string("jpeg"))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TurboJPEG)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Ours, gif, std::string("gif"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Ours, bmp, std::string("bmp"))->Unit(benchmark::kMillisecond);

}  // namespace
