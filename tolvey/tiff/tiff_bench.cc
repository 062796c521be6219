// TIFF decode speed beside libtiff on the same files: a 24-megapixel RGB
// image in LZW strips and an A4 page at 600 dpi in CCITT G4, both written
// by libtiff. libtiff decodes every strip into one buffer
// (TIFFReadEncodedStrip, what `tiffcp -c none` does); the decoder here
// builds its image. The decoder's heap allocations per decode are counted
// beside the image's rows, to show that no row allocates.
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "tolvey/tiff/tiff.h"

// g++ sees the replaced operators inlined into their callers and takes the
// free() of a pointer from operator new for a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {
std::atomic<int64_t> allocations{0};
}  // namespace

void* operator new(size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace tolvey {
namespace {

using Bytes = std::vector<uint8_t>;

std::string tempPath(const char* name) { return std::string("/tmp/tolvey-tiff-bench-") + name + ".tif"; }

Bytes readFile(const std::string& p) {
  FILE* f = std::fopen(p.c_str(), "rb");
  Bytes b;
  if (!f) return b;
  std::fseek(f, 0, SEEK_END);
  b.resize(static_cast<size_t>(std::ftell(f)));
  std::fseek(f, 0, SEEK_SET);
  if (std::fread(b.data(), 1, b.size(), f) != b.size()) b.clear();
  std::fclose(f);
  std::remove(p.c_str());
  return b;
}

// A photo-like 6000 x 4000 RGB image: smooth colour fields with grain.
const Bytes& rgbFile() {
  static const Bytes file = [] {
    const uint32_t w = 6000, h = 4000;
    const std::string p = tempPath("rgb");
    TIFF* t = TIFFOpen(p.c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
    std::mt19937 rng(1);
    std::vector<uint8_t> row(w * 3);
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        const uint32_t n = rng() % 6;
        row[3 * x] = uint8_t((x / 24 + y / 40) % 200 + n);
        row[3 * x + 1] = uint8_t((x / 31) % 180 + 30 + n);
        row[3 * x + 2] = uint8_t((y / 17) % 160 + 40 + (n >> 1));
      }
      TIFFWriteScanline(t, row.data(), y, 0);
    }
    TIFFClose(t);
    return readFile(p);
  }();
  return file;
}

// An A4 page at 600 dpi: lines of "text" (short black runs) and boxes.
const Bytes& faxFile() {
  static const Bytes file = [] {
    const uint32_t w = 4960, h = 7016;
    const std::string p = tempPath("fax");
    TIFF* t = TIFFOpen(p.c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
    std::mt19937 rng(2);
    std::vector<uint8_t> row((w + 7) / 8);
    std::vector<uint8_t> glyphs(w / 40);
    for (uint32_t y = 0; y < h; ++y) {
      std::fill(row.begin(), row.end(), 0);
      const uint32_t line = y % 100;
      if (line == 0)
        for (auto& g : glyphs) g = uint8_t(rng());
      if (y > 400 && y < h - 400 && line < 60) {
        for (uint32_t gx = 0; gx < glyphs.size(); ++gx) {
          if ((glyphs[gx] & 7) == 0) continue;  // word spaces
          const uint32_t x0 = 300 + gx * 36;
          if (x0 + 30 >= w - 300) break;
          const uint32_t pattern = glyphs[gx] * 2654435761u + line * 40503u;
          for (uint32_t k = 0; k < 30; ++k)
            if ((pattern >> (k % 29)) & 1 && (line % 7 != 3)) row[(x0 + k) / 8] |= uint8_t(0x80 >> ((x0 + k) % 8));
        }
      }
      if (y == 300 || y == h - 300)
        for (uint32_t x = 300; x < w - 300; ++x) row[x / 8] |= uint8_t(0x80 >> (x % 8));
      TIFFWriteScanline(t, row.data(), y, 0);
    }
    TIFFClose(t);
    return readFile(p);
  }();
  return file;
}

// libtiff over memory.
struct memFile {
  const Bytes* b;
  toff_t pos = 0;
};
tsize_t memRead(thandle_t h, tdata_t p, tsize_t n) {
  auto* m = static_cast<memFile*>(h);
  const tsize_t k = std::min<tsize_t>(n, tsize_t(m->b->size() - m->pos));
  std::memcpy(p, m->b->data() + m->pos, size_t(k));
  m->pos += toff_t(k);
  return k;
}
tsize_t memWrite(thandle_t, tdata_t, tsize_t) { return 0; }
toff_t memSeek(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<memFile*>(h);
  if (whence == SEEK_SET) m->pos = off;
  else if (whence == SEEK_CUR) m->pos += off;
  else m->pos = toff_t(m->b->size()) + off;
  return m->pos;
}
int memClose(thandle_t) { return 0; }
toff_t memSize(thandle_t h) { return toff_t(static_cast<memFile*>(h)->b->size()); }
int memMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void memUnmap(thandle_t, tdata_t, toff_t) {}

size_t libtiffDecode(const Bytes& file) {
  memFile m{&file};
  TIFF* t = TIFFClientOpen("mem", "rm", &m, memRead, memWrite, memSeek, memClose, memSize, memMap, memUnmap);
  const tstrip_t n = TIFFNumberOfStrips(t);
  const tmsize_t stripSize = TIFFStripSize(t);
  std::vector<uint8_t> out(size_t(stripSize) * n);
  size_t total = 0;
  for (tstrip_t s = 0; s < n; ++s) {
    const tmsize_t k = TIFFReadEncodedStrip(t, s, out.data() + size_t(s) * stripSize, stripSize);
    if (k > 0) total += size_t(k);
  }
  TIFFClose(t);
  return total;
}

void tolveyDecode(benchmark::State& state, const Bytes& file, double megapixels, double rows) {
  const int64_t before = allocations.load();
  for (auto _ : state) {
    auto img = decodeTIFFImageWithWarning(platform::Context::Background(), file, uint64_t{1} << 26, "/b", nullptr);
    if (!img.ok()) {
      state.SkipWithError(img.error().Text().c_str());
      break;
    }
    benchmark::DoNotOptimize(img->get());
  }
  state.counters["MP/s"] = benchmark::Counter(megapixels, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["allocs"] = benchmark::Counter(double(allocations.load() - before), benchmark::Counter::kAvgIterations);
  state.counters["rows"] = rows;
}

void libtiff(benchmark::State& state, const Bytes& file, double megapixels) {
  for (auto _ : state) benchmark::DoNotOptimize(libtiffDecode(file));
  state.counters["MP/s"] = benchmark::Counter(megapixels, benchmark::Counter::kIsIterationInvariantRate);
}

// The fax codec alone: the one G4 strip into a packed 1-bit plane, the
// form libtiff's strip read delivers (the image decode above also expands
// the page into 8-bit grey).
void BM_TolveyFaxG4A4CodecOnly(benchmark::State& state) {
  const Bytes& file = faxFile();
  memFile m{&file};
  TIFF* t = TIFFClientOpen("mem", "rm", &m, memRead, memWrite, memSeek, memClose, memSize, memMap, memUnmap);
  uint64_t* offsets = nullptr;
  uint64_t* counts = nullptr;
  uint32_t width = 0, height = 0;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetField(t, TIFFTAG_STRIPOFFSETS, &offsets);
  TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &counts);
  const std::span<const uint8_t> strip(file.data() + offsets[0], size_t(counts[0]));
  TIFFClose(t);
  Bytes plane(size_t(width + 7) / 8 * height);
  for (auto _ : state) {
    if (platform::Error e = faxStrip(plane, strip, width, 4, 1, 0); e) {
      state.SkipWithError(e.Text().c_str());
      break;
    }
    benchmark::DoNotOptimize(plane.data());
  }
  state.counters["MP/s"] =
      benchmark::Counter(double(width) * height / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_TolveyLZWRGB24MP(benchmark::State& s) { tolveyDecode(s, rgbFile(), 24, 4000); }
void BM_LibtiffLZWRGB24MP(benchmark::State& s) { libtiff(s, rgbFile(), 24); }
void BM_TolveyFaxG4A4(benchmark::State& s) { tolveyDecode(s, faxFile(), 4960.0 * 7016 / 1e6, 7016); }
void BM_LibtiffFaxG4A4(benchmark::State& s) { libtiff(s, faxFile(), 4960.0 * 7016 / 1e6); }

BENCHMARK(BM_TolveyLZWRGB24MP)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibtiffLZWRGB24MP)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TolveyFaxG4A4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibtiffFaxG4A4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TolveyFaxG4A4CodecOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tolvey
