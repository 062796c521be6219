// Glyph loads (TrueType and CFF, unscaled) and character-to-glyph lookups,
// beside FreeType doing the same on the same fonts in the same run.
#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <memory>
#include <string>

#include "tolvey/font/cmap/cmap.h"
#include "tolvey/font/sfnt/cff.h"
#include "tolvey/font/sfnt/face.h"
#include "tolvey/font/sfnt/metrics.h"
#include "tolvey/font/sfnt/truetype.h"
#include "tolvey/font/run.h"
#include "tolvey/font/source/source.h"
#include "tolvey/font/testing/font_testing.h"

namespace {

using namespace tolvey;

struct Loaded {
  font_testing::Bytes data;
  fontFace face;
  fontMetrics metrics;
  std::optional<trueTypeFont> tt;
  std::optional<cffFont> cff;
  std::optional<fontCmap> cmap;
};

const Loaded* load(const std::string& relative, uint32_t index) {
  static std::map<std::string, std::unique_ptr<Loaded>> cache;
  std::string key = relative + "#" + std::to_string(index);
  auto& slot = cache[key];
  if (slot) return slot.get();
  std::string path = font_testing::debianFont(relative);
  if (path.empty()) return nullptr;
  auto l = std::make_unique<Loaded>();
  l->data = *font_testing::readFile(path);
  l->face = *parseFontFace(l->data, index);
  l->metrics = *parseFontMetricsWithOS2(l->face, std::nullopt);
  if (l->face.cff) {
    auto set = parseCFFSet(*l->face.table(fontTag("CFF ")));
    l->cff = *parseCFFFontWithOptions(*set, 0, true);
  } else {
    l->tt = *parseTrueType(l->face);
  }
  l->cmap = *parseFontCmapWithWarning(*l->face.table(fontTag("cmap")), l->metrics.numGlyphs, "", {});
  slot = std::move(l);
  return slot.get();
}

struct FreeTypeFace {
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  FreeTypeFace(const std::string& relative, int index) {
    FT_Init_FreeType(&lib);
    std::string path = font_testing::debianFont(relative);
    if (path.empty() || FT_New_Face(lib, path.c_str(), index, &face)) face = nullptr;
  }
  ~FreeTypeFace() {
    if (face) FT_Done_Face(face);
    FT_Done_FreeType(lib);
  }
};

const char* kFonts[] = {"truetype/dejavu/DejaVuSans.ttf", "opentype/urw-base35/NimbusRoman-Regular.otf",
                        "truetype/wqy/wqy-zenhei.ttc"};

void BM_GlyphLoad(benchmark::State& state) {
  const Loaded* l = load(kFonts[state.range(0)], 0);
  if (!l) return state.SkipWithError("font missing");
  uint32_t n = l->metrics.numGlyphs, g = 0;
  for (auto _ : state) {
    if (l->tt) {
      auto r = l->tt->glyphOutline(uint16_t(g));
      benchmark::DoNotOptimize(r);
    } else {
      auto r = l->cff->glyph(uint16_t(g));
      benchmark::DoNotOptimize(r);
    }
    if (++g == n) g = 0;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(kFonts[state.range(0)]);
}
BENCHMARK(BM_GlyphLoad)->DenseRange(0, 2);

// TrueType points and contour ends alone, without the quadratic figures:
// the work FreeType's unscaled load does.
void BM_TrueTypePoints(benchmark::State& state) {
  const int font = state.range(0) == 0 ? 0 : 2;
  const Loaded* l = load(kFonts[font], 0);
  if (!l) return state.SkipWithError("font missing");
  uint32_t n = l->metrics.numGlyphs, g = 0;
  for (auto _ : state) {
    trueTypeBudget budget;
    auto r = l->tt->load(uint16_t(g), budget);
    benchmark::DoNotOptimize(r);
    if (++g == n) g = 0;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(kFonts[font]);
}
BENCHMARK(BM_TrueTypePoints)->DenseRange(0, 1);

void BM_FreeTypeGlyphLoad(benchmark::State& state) {
  FreeTypeFace ft(kFonts[state.range(0)], 0);
  if (!ft.face) return state.SkipWithError("font missing");
  FT_Long n = ft.face->num_glyphs, g = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(FT_Load_Glyph(ft.face, FT_UInt(g), FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING));
    if (++g == n) g = 0;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(kFonts[state.range(0)]);
}
BENCHMARK(BM_FreeTypeGlyphLoad)->DenseRange(0, 2);

void BM_CharToGlyph(benchmark::State& state) {
  const Loaded* l = load(kFonts[state.range(0)], 0);
  if (!l) return state.SkipWithError("font missing");
  int32_t cp = 0x20;
  for (auto _ : state) {
    auto r = l->cmap->unicodeGlyph(cp);
    benchmark::DoNotOptimize(r);
    if (++cp == 0x9FFF) cp = 0x20;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(kFonts[state.range(0)]);
}
BENCHMARK(BM_CharToGlyph)->DenseRange(0, 2);

void BM_FreeTypeCharToGlyph(benchmark::State& state) {
  FreeTypeFace ft(kFonts[state.range(0)], 0);
  if (!ft.face) return state.SkipWithError("font missing");
  FT_ULong cp = 0x20;
  for (auto _ : state) {
    benchmark::DoNotOptimize(FT_Get_Char_Index(ft.face, cp));
    if (++cp == 0x9FFF) cp = 0x20;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(kFonts[state.range(0)]);
}
BENCHMARK(BM_FreeTypeCharToGlyph)->DenseRange(0, 2);

// A 10,000-glyph run of DejaVuSans through a glyph source (character map,
// metrics and placement; no outlines).
void BM_GlyphRun(benchmark::State& state) {
  const Loaded* l = load(kFonts[0], 0);
  if (!l) return state.SkipWithError("font missing");
  auto source = fontSource::newFontSourceWithWarning(l->face, "/f.ttf", {});
  glyphRunElement g;
  g.FontRenderingEmSize = 12;
  for (int i = 0; i < 10000; ++i) g.Text += char('A' + i % 26);
  platform::Context ctx;
  for (auto _ : state) {
    auto run = resolveGlyphRun(**source, ctx, g);
    benchmark::DoNotOptimize(run);
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_GlyphRun);

// Cached outlines of one source from eight threads.
void BM_CachedOutlines(benchmark::State& state) {
  static std::shared_ptr<fontSource> source = [] {
    const Loaded* l = load(kFonts[0], 0);
    return *fontSource::newFontSourceWithWarning(l->face, "/f.ttf", {});
  }();
  uint16_t g = uint16_t(state.thread_index() * 97);
  for (auto _ : state) {
    auto o = source->glyphOutlineCached(g);
    benchmark::DoNotOptimize(o);
    if (++g == 3000) g = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CachedOutlines)->Threads(1)->Threads(8);

}  // namespace
