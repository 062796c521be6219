// Encode and decode speed of our JPEG codecs beside libjpeg-turbo on the
// same pixels: encode at Q75 4:2:0 and grey, standard and optimised
// tables, one and eight stripes; decode at Q75 and Q95 with restart
// markers on one and eight workers, to RGBA.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

// jpeglib.h needs size_t and FILE first.
#include <jpeglib.h>

#include "cardel/jpeg/jpeg.h"
#include "cardel/jpeg/jpeg_testing.h"

namespace cardel {
namespace {

constexpr int kW = 2480, kH = 3508;  // an A4 page at 300 dpi

const platform::image::RGBA& colourPage() {
  static const platform::image::RGBA img = [] {
    const auto p = jpegtest::MakePicture(kW, kH, 3, 42);
    platform::image::RGBA m(platform::image::Rect(0, 0, kW, kH));
    for (int i = 0; i < kW * kH; i++) {
      for (int k = 0; k < 3; k++) m.Pix[static_cast<size_t>(4 * i + k)] = p.pix[static_cast<size_t>(3 * i + k)];
      m.Pix[static_cast<size_t>(4 * i + 3)] = 255;
    }
    return m;
  }();
  return img;
}

const platform::image::Gray& greyPage() {
  static const platform::image::Gray img = [] {
    const auto p = jpegtest::MakePicture(kW, kH, 1, 43);
    platform::image::Gray m(platform::image::Rect(0, 0, kW, kH));
    m.Pix = p.pix;
    return m;
  }();
  return img;
}

void setRate(benchmark::State& state) {
  state.counters["MP/s"] =
      benchmark::Counter(static_cast<double>(kW) * kH * static_cast<double>(state.iterations()) / 1e6,
                         benchmark::Counter::kIsRate);
}

// args: grey, optimise, workers
void BM_EncodeOurs(benchmark::State& state) {
  const bool grey = state.range(0) != 0;
  JPEGEncodeOptions o;
  o.Quality = 75;
  o.OptimizeCoding = state.range(1) != 0;
  o.Workers = static_cast<int>(state.range(2));
  const platform::image::Image& img =
      grey ? static_cast<const platform::image::Image&>(greyPage()) : colourPage();
  platform::VectorWriter w;
  for (auto _ : state) {
    w.buf.clear();
    if (auto err = EncodeJPEGContext(platform::Context::Background(), &w, &img, o)) {
      state.SkipWithError(err.Text().c_str());
      return;
    }
  }
  state.counters["bytes"] = static_cast<double>(w.buf.size());
  setRate(state);
}
BENCHMARK(BM_EncodeOurs)
    ->ArgNames({"grey", "opt", "workers"})
    ->ArgsProduct({{0, 1}, {0, 1}, {1, 8}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

std::vector<uint8_t> turboEncode(bool grey, bool optimize, int quality, int restartRows) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = kW;
  c.image_height = kH;
  c.input_components = grey ? 1 : 4;
  c.in_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_RGBA;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  c.dct_method = JDCT_ISLOW;
  c.optimize_coding = optimize ? TRUE : FALSE;
  c.restart_in_rows = restartRows;
  jpeg_start_compress(&c, TRUE);
  const uint8_t* pix = grey ? greyPage().Pix.data() : colourPage().Pix.data();
  const size_t stride = grey ? kW : size_t{4} * kW;
  while (c.next_scanline < c.image_height) {
    JSAMPROW rows[16];
    const JDIMENSION n = std::min<JDIMENSION>(16, c.image_height - c.next_scanline);
    for (JDIMENSION i = 0; i < n; i++) rows[i] = const_cast<uint8_t*>(pix + (c.next_scanline + i) * stride);
    jpeg_write_scanlines(&c, rows, n);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<uint8_t> v(out, out + size);
  std::free(out);
  return v;
}

// args: grey, optimise
void BM_EncodeLibjpegTurbo(benchmark::State& state) {
  const bool grey = state.range(0) != 0, optimize = state.range(1) != 0;
  size_t bytes = 0;
  for (auto _ : state) bytes = turboEncode(grey, optimize, 75, 0).size();
  state.counters["bytes"] = static_cast<double>(bytes);
  setRate(state);
}
BENCHMARK(BM_EncodeLibjpegTurbo)
    ->ArgNames({"grey", "opt"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Q75 and Q95 colour files with restart markers: ours from eight stripes.
const std::vector<uint8_t>& decodeInput(int quality) {
  static std::vector<uint8_t> files[2];
  auto& f = files[quality == 95 ? 1 : 0];
  if (f.empty()) {
    JPEGEncodeOptions o;
    o.Quality = quality;
    o.Workers = 8;
    platform::VectorWriter w;
    const platform::Error err = EncodeJPEGContext(platform::Context::Background(), &w, &colourPage(), o);
    if (err) std::abort();
    f = std::move(w.buf);
  }
  return f;
}

// args: quality, workers
void BM_DecodeOurs(benchmark::State& state) {
  const auto& data = decodeInput(static_cast<int>(state.range(0)));
  const int workers = static_cast<int>(state.range(1));
  for (auto _ : state) {
    auto img = DecodeJPEGContext(platform::Context::Background(), data, workers);
    if (!img.ok()) {
      state.SkipWithError(img.error().Text().c_str());
      return;
    }
    benchmark::DoNotOptimize(img);
  }
  setRate(state);
}
BENCHMARK(BM_DecodeOurs)
    ->ArgNames({"q", "workers"})
    ->ArgsProduct({{75, 95}, {1, 8}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// args: quality, fancy upsampling
void BM_DecodeLibjpegTurbo(benchmark::State& state) {
  const auto& data = decodeInput(static_cast<int>(state.range(0)));
  std::vector<uint8_t> out(size_t{4} * kW * kH);
  for (auto _ : state) {
    jpeg_decompress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, data.data(), data.size());
    jpeg_read_header(&c, TRUE);
    c.out_color_space = JCS_EXT_RGBA;
    c.dct_method = JDCT_ISLOW;
    c.do_fancy_upsampling = state.range(1) != 0 ? TRUE : FALSE;
    jpeg_start_decompress(&c);
    while (c.output_scanline < c.output_height) {
      JSAMPROW rows[16];
      const JDIMENSION n = std::min<JDIMENSION>(16, c.output_height - c.output_scanline);
      for (JDIMENSION i = 0; i < n; i++) rows[i] = out.data() + size_t{4} * kW * (c.output_scanline + i);
      jpeg_read_scanlines(&c, rows, n);
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    benchmark::DoNotOptimize(out.data());
  }
  setRate(state);
}
BENCHMARK(BM_DecodeLibjpegTurbo)
    ->ArgNames({"q", "fancy"})
    ->ArgsProduct({{75, 95}, {0, 1}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace cardel
