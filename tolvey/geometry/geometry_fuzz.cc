// Fuzzing of the geometry and glyph syntaxes: no crash or undefined
// behaviour on any input, and the invariants callers rely on: parsed
// geometries hold finite coordinates, flattening stays within its budget and
// never emits a zero-length edge, flattened points stay within the exact
// bounds (widened by the tolerance), and glyph clusters cover every entry.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tolvey/geometry/bounds.h"
#include "tolvey/geometry/fill.h"
#include "tolvey/geometry/glyphs.h"
#include "tolvey/geometry/matrix.h"
#include "tolvey/geometry/path.h"

namespace {

#define FUZZ_CHECK(cond)                                                      \
  do {                                                                        \
    if (!(cond)) {                                                            \
      std::fprintf(stderr, "check failed: %s (line %d)\n", #cond, __LINE__); \
      std::abort();                                                           \
    }                                                                         \
  } while (0)

bool finite(const tolvey::Point& p) { return std::isfinite(p.X) && std::isfinite(p.Y); }

void checkPath(std::string_view text) {
  int64_t segments = 0;
  auto g = tolvey::parseGeometryLimited(text, [&](int64_t, int64_t s) -> platform::Error {
    segments += s;
    return segments > 4096 ? platform::Error::New("budget") : platform::Error();
  });
  if (!g.ok()) return;
  for (const auto& f : (*g)->Figures) {
    FUZZ_CHECK(finite(f.StartPoint));
    for (const auto& s : f.Segments) FUZZ_CHECK(finite(s.Point) && finite(s.Control1) && finite(s.Control2));
  }
  constexpr int64_t kBudget = 20000;
  constexpr double kTol = 0.5;
  auto edges = tolvey::geometryFillEdges(g->get(), kBudget, tolvey::Matrix::Identity(), kTol);
  auto box = tolvey::Bounds(g->get());
  auto tbox = tolvey::transformedGeometryBounds(g->get(), tolvey::Matrix{0.5, 0.25, -0.25, 0.5, 3, 4});
  if (tbox.ok() && tbox->ok) FUZZ_CHECK(std::isfinite(tbox->rect.Width) && tbox->rect.Width >= 0);
  if (!edges.ok()) return;
  FUZZ_CHECK(static_cast<int64_t>(edges->size()) <= kBudget);
  for (const auto& e : *edges) {
    FUZZ_CHECK(!(e.start == e.end));
    FUZZ_CHECK(finite(e.start) && finite(e.end));
    if (box.ok()) {
      // Flattened points lie on the curves, within the tolerance; allow for
      // rounding relative to the coordinates' size.
      const double slack = kTol + 1e-9 * (1 + std::fabs(box->X) + std::fabs(box->Y) + box->Width + box->Height);
      FUZZ_CHECK(e.start.X >= box->X - slack && e.start.X <= box->X + box->Width + slack);
      FUZZ_CHECK(e.start.Y >= box->Y - slack && e.start.Y <= box->Y + box->Height + slack);
    }
  }
}

void checkGlyphs(std::string_view data) {
  const size_t cut = data.find('\n');
  const std::string_view indices = data.substr(0, cut);
  const std::string_view text = cut == std::string_view::npos ? std::string_view() : data.substr(cut + 1);
  auto parsed = tolvey::ParseGlyphIndices(indices, 4096);
  if (parsed.ok()) {
    size_t glyphs = 0;
    for (const auto& c : parsed->Clusters) glyphs += c.Glyphs.size();
    FUZZ_CHECK(glyphs == parsed->glyphs->size());
    tolvey::ValidateGlyphIndices(parsed->Clusters, text).Ignore();  // any outcome is valid here
  }
  auto stops = tolvey::ParseCaretStops(indices, text);
  if (stops.ok()) FUZZ_CHECK(!stops->empty());
}

void checkMatrix(std::string_view text) {
  auto m = tolvey::ParseMatrix(text);
  if (!m.ok()) return;
  auto inv = tolvey::Inverse(*m);
  if (inv.ok()) FUZZ_CHECK(inv->finite());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: checkPath(text); break;
    case 1: checkGlyphs(text); break;
    default: checkMatrix(text); break;
  }
  return 0;
}
