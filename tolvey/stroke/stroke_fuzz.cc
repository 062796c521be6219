// Fuzzing of stroke outlining: arbitrary path data, stroke style, dash
// pattern and matrix. No crash or undefined behaviour, and the invariants
// callers rely on: at most the edge budget, no zero-length edge, finite
// coordinates, closed figures in the resulting geometry.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "tolvey/stroke/closed.h"
#include "tolvey/stroke/stroke.h"

namespace {

#define FUZZ_CHECK(cond)                                                      \
  do {                                                                        \
    if (!(cond)) {                                                            \
      std::fprintf(stderr, "check failed: %s (line %d)\n", #cond, __LINE__); \
      std::abort();                                                           \
    }                                                                         \
  } while (0)

double Take(const uint8_t*& p, const uint8_t* end) {
  double v = 0;
  if (end - p >= 8) {
    std::memcpy(&v, p, 8);
    p += 8;
  }
  return v;
}

const char* kCaps[] = {"Flat", "Square", "Round", "Triangle", "flat"};
const char* kJoins[] = {"Miter", "Bevel", "Round", ""};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint8_t* p = data;
  const uint8_t* end = data + size;
  const uint8_t style = *p++;
  const uint8_t dashes = *p++ % 5;
  const uint8_t matrixKind = *p++;
  tolvey::Path path;
  path.StrokeThickness = std::fmod(std::fabs(Take(p, end)), 64.0);
  path.StrokeMiterLimit = std::fmod(std::fabs(Take(p, end)), 30.0);
  path.StrokeDashOffset = std::fmod(Take(p, end), 100.0);
  for (int i = 0; i < 2 * dashes; ++i) path.StrokeDashArray.push_back(std::fmod(std::fabs(Take(p, end)), 16.0));
  path.StrokeStartLineCap = kCaps[style % 5];
  path.StrokeEndLineCap = kCaps[(style / 5) % 5];
  path.StrokeDashCap = kCaps[(style / 25) % 4];
  path.StrokeLineJoin = kJoins[(style / 100) % 4];
  tolvey::Matrix m = tolvey::Matrix::Identity();
  if (matrixKind & 1) m = tolvey::Matrix{Take(p, end), Take(p, end), Take(p, end), Take(p, end), 0, 0};
  if (!m.finite()) return 0;
  const std::string_view text(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p));
  int64_t segments = 0;
  auto g = tolvey::parseGeometryLimited(text, [&](int64_t, int64_t s) -> platform::Error {
    segments += s;
    return segments > 64 ? platform::Error::New("budget") : platform::Error();
  });
  if (!g.ok()) return 0;
  path.Data = *g;
  tolvey::StrokeOutlineOptions o;
  o.MaxEdges = 20000;
  o.NominalWidth = (matrixKind & 2) ? 1 : 0;
  auto edges = tolvey::pathStrokeEdgesContext(nullptr, &path, o.MaxEdges, m, 0.25, o.NominalWidth);
  if (edges.ok()) {
    FUZZ_CHECK(static_cast<int64_t>(edges->size()) <= o.MaxEdges);
    for (const auto& e : *edges) {
      FUZZ_CHECK(!(e.start == e.end));
      FUZZ_CHECK(std::isfinite(e.start.X) && std::isfinite(e.start.Y) && std::isfinite(e.end.X) && std::isfinite(e.end.Y));
    }
  }
  auto outline = tolvey::StrokeOutline(nullptr, &path, &o, m);
  if (outline.ok()) {
    for (const auto& f : (*outline)->Figures) FUZZ_CHECK(f.IsClosed && f.Segments.size() >= 2);
  }
  return 0;
}
