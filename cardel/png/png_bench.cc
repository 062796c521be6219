// PNG encoding of A4 pages at 300 dpi (2480 x 3508 premultiplied RGBA, as
// the renderer hands them over) of three kinds: text, photo and mostly
// white. Our encoder at levels 1, 5 and 9 with 1, 2 and 8 workers, beside
// libpng + zlib at the same level on the same colour model, and our DEFLATE
// beside libdeflate at 1, 6 and 9 on the same filtered rows.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <png.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "cardel/deflate/flate_writer.h"
#include "cardel/png/png_encoder.h"
#include "cardel/png/png_rows.h"

namespace {

using namespace cardel;
namespace img = platform::image;

constexpr int kW = 2480;
constexpr int kH = 3508;

enum pageKind { kText = 0, kPhoto = 1, kWhite = 2 };
const char* kKindName[] = {"text", "photo", "white"};

void put(img::RGBA& m, int x, int y, uint8_t r, uint8_t g, uint8_t b) {
  uint8_t* p = &m.Pix[static_cast<size_t>(m.PixOffset(x, y))];
  p[0] = r;
  p[1] = g;
  p[2] = b;
  p[3] = 255;
}

std::unique_ptr<img::RGBA> makePage(pageKind k) {
  auto m = std::make_unique<img::RGBA>(img::Rect(0, 0, kW, kH));
  std::memset(m->Pix.data(), 255, m->Pix.size());
  std::mt19937 rng(42);
  if (k == kText) {
    // Glyph-like bitmaps of anti-aliased strokes, set in lines of words.
    constexpr int gw = 18, gh = 30;
    std::vector<std::vector<uint8_t>> glyphs(70, std::vector<uint8_t>(gw * gh, 0));
    for (auto& g : glyphs) {
      const int strokes = 2 + static_cast<int>(rng() % 3);
      for (int s = 0; s < strokes; s++) {
        const bool vertical = rng() % 2 == 0;
        const double c = 3 + rng() % (vertical ? gw - 6 : gh - 6) + (rng() % 100) / 100.0;
        const int from = static_cast<int>(rng() % 8), to = (vertical ? gh : gw) - static_cast<int>(rng() % 8);
        for (int t = from; t < to; t++) {
          for (int d = -3; d <= 3; d++) {
            const int pos = static_cast<int>(c) + d;
            const double cov = std::clamp(1.6 - std::fabs(pos + 0.5 - c), 0.0, 1.0);
            const int x = vertical ? pos : t, y = vertical ? t : pos;
            if (x < 0 || x >= gw || y < 0 || y >= gh) continue;
            uint8_t& v = g[static_cast<size_t>(y * gw + x)];
            v = std::max<uint8_t>(v, static_cast<uint8_t>(cov * 255));
          }
        }
      }
    }
    for (int line = 250; line + gh < kH - 250; line += 52) {
      int x = 200;
      while (x < kW - 200 - gw) {
        const int word = 2 + static_cast<int>(rng() % 9);
        for (int i = 0; i < word && x < kW - 200 - gw; i++, x += gw + 1) {
          const auto& g = glyphs[rng() % glyphs.size()];
          for (int y = 0; y < gh; y++) {
            for (int gx = 0; gx < gw; gx++) {
              const uint8_t v = static_cast<uint8_t>(255 - g[static_cast<size_t>(y * gw + gx)]);
              if (v != 255) put(*m, x + gx, line + y, v, v, v);
            }
          }
        }
        x += 14;
      }
    }
  } else if (k == kPhoto) {
    for (int y = 0; y < kH; y++) {
      for (int x = 0; x < kW; x++) {
        const double u = x / 180.0, v = y / 240.0;
        const int r = static_cast<int>(128 + 90 * std::sin(u + 0.3 * v) + 30 * std::sin(3.1 * v));
        const int g = static_cast<int>(120 + 80 * std::sin(0.7 * u - v) + 25 * std::cos(2.3 * u));
        const int b = static_cast<int>(110 + 70 * std::cos(0.5 * u + 0.8 * v));
        put(*m, x, y, static_cast<uint8_t>(std::clamp(r + static_cast<int>(rng() % 7) - 3, 0, 255)),
            static_cast<uint8_t>(std::clamp(g + static_cast<int>(rng() % 7) - 3, 0, 255)),
            static_cast<uint8_t>(std::clamp(b + static_cast<int>(rng() % 7) - 3, 0, 255)));
      }
    }
  } else {
    // A few flat shapes with anti-aliased edges on white.
    struct box {
      int x0, y0, x1, y1;
      uint8_t r, g, b;
    };
    const box boxes[] = {{200, 200, 2280, 420, 20, 60, 140}, {200, 3200, 2280, 3260, 200, 30, 30},
                         {300, 900, 1100, 1500, 240, 200, 40}, {1400, 1100, 2100, 2400, 30, 150, 60}};
    for (const box& b : boxes) {
      for (int y = b.y0; y < b.y1; y++) {
        for (int x = b.x0; x < b.x1; x++) put(*m, x, y, b.r, b.g, b.b);
      }
    }
    const double cx = 800, cy = 2300, rad = 260;
    for (int y = 2000; y < 2600; y++) {
      for (int x = 500; x < 1100; x++) {
        const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy) - rad;
        const double cov = std::clamp(0.5 - d, 0.0, 1.0);
        if (cov > 0) {
          put(*m, x, y, static_cast<uint8_t>(255 - cov * 155), static_cast<uint8_t>(255 - cov * 235),
              static_cast<uint8_t>(255 - cov * 35));
        }
      }
    }
  }
  return m;
}

const img::RGBA& page(int k) {
  static std::map<int, std::unique_ptr<img::RGBA>> pages;
  auto& p = pages[k];
  if (!p) p = makePage(static_cast<pageKind>(k));
  return *p;
}

int64_t rawBytes() { return int64_t{kW} * kH * 4; }

// Our encoder, one-shot, on the page.
void BM_Cardel(benchmark::State& state) {
  const auto& m = page(static_cast<int>(state.range(0)));
  PNGEncodeOptions o;
  o.CompressionLevel = static_cast<int>(state.range(1));
  o.Workers = static_cast<int>(state.range(2));
  PNGEncoder enc;
  o.Encoder = &enc;
  int64_t size = 0;
  for (auto _ : state) {
    platform::DiscardWriter w;
    if (EncodePNGContext(platform::Context(), &w, &m, o)) state.SkipWithError("encode failed");
    size = w.n;
  }
  state.SetBytesProcessed(state.iterations() * rawBytes());
  state.counters["bytes"] = static_cast<double>(size);
  state.SetLabel(kKindName[state.range(0)]);
}

// The page's PNG rows in the colour model our scan picks.
struct packedPage {
  pngScanResult scan;
  size_t rowBytes = 0;
  std::vector<uint8_t> rows;
};

const packedPage& packed(int k) {
  static std::map<int, packedPage> cache;
  auto it = cache.find(k);
  if (it != cache.end()) return it->second;
  const auto& m = page(k);
  packedPage& p = cache[k];
  p.scan = scanPNGImageInfo(m.Pix.data(), kW, kH, m.Stride, true, false);
  const int depth = p.scan.bitDepth;
  p.rowBytes = depth == 8 ? static_cast<size_t>(kW) * static_cast<size_t>(p.scan.bpp) : (static_cast<size_t>(depth) * kW + 7) / 8;
  p.rows.resize(p.rowBytes * kH);
  for (int y = 0; y < kH; y++) {
    packPNGRow(&p.rows[static_cast<size_t>(y) * p.rowBytes], &m.Pix[static_cast<size_t>(y) * static_cast<size_t>(m.Stride)], kW,
               p.scan.colorType, true, &p.scan);
  }
  return p;
}

void pngWrite(png_structp png, png_bytep, size_t n) { *static_cast<int64_t*>(png_get_io_ptr(png)) += static_cast<int64_t>(n); }
void pngFlush(png_structp) {}

// libpng + zlib at the same level on the same colour model (its own default
// filter choice); the rows are packed beforehand, outside the timing.
void BM_Libpng(benchmark::State& state) {
  const packedPage& p = packed(static_cast<int>(state.range(0)));
  const int level = static_cast<int>(state.range(1));
  int64_t size = 0;
  for (auto _ : state) {
    size = 0;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
      state.SkipWithError("libpng failed");
      png_destroy_write_struct(&png, &info);
      break;
    }
    png_set_write_fn(png, &size, pngWrite, pngFlush);
    png_set_compression_level(png, level);
    png_set_IHDR(png, info, kW, kH, p.scan.bitDepth, p.scan.colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (p.scan.colorType == 3) {
      std::vector<png_color> pal(static_cast<size_t>(p.scan.palCount));
      for (int i = 0; i < p.scan.palCount; i++) {
        pal[static_cast<size_t>(i)] = {p.scan.palRGB[static_cast<size_t>(3 * i)], p.scan.palRGB[static_cast<size_t>(3 * i + 1)],
                                       p.scan.palRGB[static_cast<size_t>(3 * i + 2)]};
      }
      png_set_PLTE(png, info, pal.data(), p.scan.palCount);
      if (p.scan.trnsCount > 0) png_set_tRNS(png, info, p.scan.palAlpha.data(), p.scan.trnsCount, nullptr);
    }
    png_write_info(png, info);
    for (int y = 0; y < kH; y++) png_write_row(png, &p.rows[static_cast<size_t>(y) * p.rowBytes]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
  }
  state.SetBytesProcessed(state.iterations() * rawBytes());
  state.counters["bytes"] = static_cast<double>(size);
  state.SetLabel(kKindName[state.range(0)]);
}

// The filtered rows of the page as our level-5 pass produces them.
const std::vector<uint8_t>& filtered(int k) {
  static std::map<int, std::vector<uint8_t>> cache;
  auto it = cache.find(k);
  if (it != cache.end()) return it->second;
  const packedPage& p = packed(k);
  std::vector<uint8_t>& out = cache[k];
  out.resize((p.rowBytes + 1) * kH);
  for (int y = 0; y < kH; y++) {
    const uint8_t* row = &p.rows[static_cast<size_t>(y) * p.rowBytes];
    filterPNGRowFast(std::span<const uint8_t>(row, p.rowBytes), y > 0 ? row - p.rowBytes : nullptr,
                     &out[static_cast<size_t>(y) * (p.rowBytes + 1)], p.scan.bpp, p.scan.colorType, false);
  }
  return out;
}

void BM_DeflateOurs(benchmark::State& state) {
  const auto& rows = filtered(static_cast<int>(state.range(0)));
  const int level = static_cast<int>(state.range(1));
  int64_t size = 0;
  for (auto _ : state) {
    platform::DiscardWriter w;
    auto fw = acquirePNGFlateWriter(&w, level);
    // Fed a batch at a time, as the encoder does.
    for (size_t off = 0; off < rows.size(); off += 65536) {
      if (fw->write(std::span<const uint8_t>(rows).subspan(off, std::min<size_t>(65536, rows.size() - off)))) {
        state.SkipWithError("write failed");
      }
    }
    if (fw->close()) state.SkipWithError("close failed");
    releasePNGFlateWriter(std::move(fw));
    size = w.n;
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(rows.size()));
  state.counters["bytes"] = static_cast<double>(size);
  state.SetLabel(kKindName[state.range(0)]);
}

void BM_Libdeflate(benchmark::State& state) {
  const auto& rows = filtered(static_cast<int>(state.range(0)));
  libdeflate_compressor* c = libdeflate_alloc_compressor(static_cast<int>(state.range(1)));
  std::vector<uint8_t> out(libdeflate_zlib_compress_bound(c, rows.size()));
  size_t size = 0;
  for (auto _ : state) {
    size = libdeflate_zlib_compress(c, rows.data(), rows.size(), out.data(), out.size());
    benchmark::DoNotOptimize(size);
  }
  libdeflate_free_compressor(c);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(rows.size()));
  state.counters["bytes"] = static_cast<double>(size);
  state.SetLabel(kKindName[state.range(0)]);
}

// The colour-model scan alone.
void BM_Scan(benchmark::State& state) {
  const auto& m = page(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    const pngScanResult r = scanPNGImageInfo(m.Pix.data(), kW, kH, m.Stride, true, false);
    benchmark::DoNotOptimize(r.colorType);
  }
  state.SetBytesProcessed(state.iterations() * rawBytes());
  state.SetLabel(kKindName[state.range(0)]);
}
BENCHMARK(BM_Scan)->DenseRange(0, 2)->ArgName("page")->Unit(benchmark::kMillisecond);

void pageArgs(benchmark::internal::Benchmark* b, std::initializer_list<int64_t> levels, bool workers) {
  for (int k = 0; k < 3; k++) {
    for (int64_t l : levels) {
      if (workers) {
        for (int w : {1, 2, 8}) b->Args({k, l, w});
      } else {
        b->Args({k, l});
      }
    }
  }
}

BENCHMARK(BM_Cardel)->Apply([](auto* b) { pageArgs(b, {1, 5, 9}, true); })->ArgNames({"page", "level", "workers"})->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libpng)->Apply([](auto* b) { pageArgs(b, {1, 5, 9}, false); })->ArgNames({"page", "level"})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeflateOurs)->Apply([](auto* b) { pageArgs(b, {1, 5, 6, 9}, false); })->ArgNames({"page", "level"})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libdeflate)->Apply([](auto* b) { pageArgs(b, {1, 6, 9}, false); })->ArgNames({"page", "level"})->Unit(benchmark::kMillisecond);

}  // namespace
