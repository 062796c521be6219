// Image registration on the hot path: the structure checks read every byte
// of a JPEG scan and every chunk header of a PNG, and the black-and-white
// decision must reject a colour PNG after a few rows whatever its size.
// Also the tight bounds of a rotated, stroked curve.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

#include "varnel/editor/editor_transform.h"
#include "varnel/editor/image_checks.h"
#include "varnel/editor/image_reencode.h"
#include "varnel/editor/test_images.h"

namespace varnel {
namespace {

namespace ti = testimages;

// A JPEG whose scan holds `n` bytes of entropy data with stuffed zeros and
// restart markers, the pattern the scan walk searches through.
std::string jpegWithScan(size_t n) {
  std::string j = ti::jpeg(1024, 1024);
  const size_t eoi = j.size() - 2;
  std::string scan;
  scan.reserve(n);
  for (size_t i = 0; scan.size() < n; ++i) {
    scan.push_back(static_cast<char>(i * 37 % 251));
    if (i % 97 == 0) scan += std::string("\xFF\x00", 2);
    if (i % 4099 == 0) scan += std::string("\xFF\xD3", 2);
  }
  j.insert(eoi, scan);
  return j;
}

void BM_ValidateJPEG(benchmark::State& state) {
  const std::string data = jpegWithScan(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(validateJPEGStructure(platform::Context(), data));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_ValidateJPEG)->Arg(1 << 20)->Arg(16 << 20);

void BM_ValidatePNG(benchmark::State& state) {
  const uint32_t side = static_cast<uint32_t>(state.range(0));
  const std::string data = ti::png(side, side);
  // Only chunk headers are read: the time must not grow with the pixels.
  for (auto _ : state) benchmark::DoNotOptimize(validatePNGStructure(platform::Context(), data));
}
BENCHMARK(BM_ValidatePNG)->Arg(256)->Arg(2048);

// A colour PNG is refused by the row probe after its first row: the cost
// must not grow with the image.
void BM_BinaryDecisionRejectsColour(benchmark::State& state) {
  const uint32_t side = static_cast<uint32_t>(state.range(0));
  const std::string data = ti::png(side, side, 0);
  for (auto _ : state) benchmark::DoNotOptimize(pngNonBinaryImage(platform::Context(), data));
}
BENCHMARK(BM_BinaryDecisionRejectsColour)->Arg(256)->Arg(4096);

void BM_TightBoundsOfRotatedCurve(benchmark::State& state) {
  auto p = makeRef<PathObject>();
  p->Boundary.set("0 0 100 100");
  p->AbbreviatedData = "M 10 50 B 10 10 90 10 90 50 Q 50 95 10 50 A 20 10 30 0 1 60 60";
  p->LineWidth = 1.5;
  p->LineWidthSet = true;
  const double s = std::sin(0.3), c = std::cos(0.3);
  const Matrix m{c, s, -s, c, 5, 5};
  for (auto _ : state) {
    GraphicObject g;
    g.Kind = ObjectKind::Path;
    g.PathObject = makeRef<PathObject>(*p);
    benchmark::DoNotOptimize(transformEditorMatrixResolved(false, false, m, Box{}, std::move(g)));
  }
}
BENCHMARK(BM_TightBoundsOfRotatedCurve);

}  // namespace
}  // namespace varnel
