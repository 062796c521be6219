// Saving a generated 200-page document (text, paths and 50 images) as a
// print job does (the front door, Mode 0), at 1, 2 and 8 workers: package
// throughput in MB/s of part bytes and the peak of heap memory in use during
// one save.
//
// Comparison with Info-ZIP on the same parts:
//   VARNEL_SAVE_BENCH_DUMP=/tmp/savebench ./varnel_save_bench --benchmark_filter=Dump
//   cd /tmp/savebench && rm -f /tmp/savebench.zip && time zip -6 -q -r /tmp/savebench.zip .
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>

#include "internal/build/heap/heap_counter.h"
#include "internal/base/font/testing/font_testing.h"
#include "internal/platform/format.h"
#include "internal/platform/strings.h"
#include "varnel/save/optimize.h"
#include "varnel/runtime/conversion_pool.h"
#include "varnel/save/save.h"
#include "varnel/save/save_testing.h"


namespace varnel {
namespace {

std::unique_ptr<Editor> benchDocument() {
  std::unique_ptr<Editor> e = savetesting::largeDocument(200, 50, 40);
  // Text drawn with a font the reader's system supplies: objects placed as
  // an importer hands them over, with a declared font resource.
  editorResource font;
  font.font = std::make_shared<Font>();
  font.font->ID = *e->nextID();
  font.font->FontName = "SimSun";
  e->AddResource(font);
  for (size_t p = 0; p < e->Pages().size(); ++p) {
    Layer& l = e->MutablePage(p).Content.Layer.front();
    for (int line = 0; line < 45; ++line) {
      auto t = makeRef<TextObject>();
      t->ID = *e->nextID();
      t->Font = font.font->ID;
      t->Size = 3.175;
      t->Boundary.set("20 " + std::to_string(20 + line * 5) + " 170 5");
      TextCode c;
      c.X = "0";
      c.Y = "4.2";
      c.DeltaX = "g 39 3.175";
      c.Value = "Page " + std::to_string(p) + " line " + std::to_string(line) + ": quarterly figures, totals";
      t->TextCode = PooledList<TextCode>({c});
      GraphicObject g;
      g.Kind = ObjectKind::Text;
      g.TextObject = t;
      l.Objects.push_back(std::move(g));
    }
  }
  return e;
}

Editor& document() {
  static std::unique_ptr<Editor> e = benchDocument();
  return *e;
}

int64_t partBytes() {
  static const int64_t n = [] {
    int64_t total = 0;
    memoryBuffer out;
    if (!WriteTo(document(), &out).ok()) std::abort();  // a broken fixture measures nothing
    for (const savetesting::entry& x : savetesting::readPackage(out.bytes)) total += static_cast<int64_t>(x.data.size());
    return total;
  }();
  return n;
}

void BM_SaveDocument(benchmark::State& state) {
  Editor& e = document();
  const int64_t bytes = partBytes();
  const platform::Context ctx = contextWithWorkers(state.range(0));
  int64_t outBytes = 0;
  int64_t peak = 0;
  for (auto _ : state) {
    const int64_t base = build::heapLiveBytes();
    build::resetHeapPeak();
    platform::DiscardWriter out;
    platform::Result<int64_t> n = WriteToWithOptions(e, ctx, &out, {});
    if (!n.ok()) state.SkipWithError(n.error().Text().c_str());
    outBytes = out.n;
    peak = std::max(peak, build::heapPeakBytes() - base);
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["ratio"] = static_cast<double>(outBytes) / static_cast<double>(bytes);
  state.counters["peak_MiB"] = static_cast<double>(peak) / (1 << 20);
  state.counters["part_MiB"] = static_cast<double>(bytes) / (1 << 20);
}
BENCHMARK(BM_SaveDocument)->Arg(1)->Arg(2)->Arg(8)->ArgName("workers")->Unit(benchmark::kMillisecond)->UseRealTime();

// Writes the parts of the saved package as files for the Info-ZIP comparison.
void BM_Dump(benchmark::State& state) {
  const char* dir = std::getenv("VARNEL_SAVE_BENCH_DUMP");
  for (auto _ : state) {
    if (dir == nullptr || *dir == 0) {
      state.SkipWithError("set VARNEL_SAVE_BENCH_DUMP to a folder");
      break;
    }
    memoryBuffer out;
    if (auto n = WriteTo(document(), &out); !n.ok()) {
      state.SkipWithError(n.error().Text().c_str());
      break;
    }
    for (const savetesting::entry& x : savetesting::readPackage(out.bytes)) {
      const std::filesystem::path p = std::filesystem::path(dir) / x.name;
      std::filesystem::create_directories(p.parent_path());
      std::ofstream(p, std::ios::binary) << x.data;
    }
  }
}
BENCHMARK(BM_Dump)->Iterations(1);

// ---- embedded fonts ----
//
// A document drawing n distinct characters (50, 500, 5000, spread over
// what the font maps; DejaVu maps fewer than 5000 and gets them all) with
// NotoSansCJK (face 0) or DejaVu Sans embedded, saved through the front
// door: the save's time and heap peak, and the font part's size beside
// hb-subset --retain-gids for the same characters, made once per case in
// the same run.

struct fontCase {
  std::unique_ptr<Editor> editor;
  std::string error;
  int64_t sourceBytes = 0;
  int64_t chars = 0;
  int64_t partBytes = 0;     // the font part in the saved package
  int64_t hbSubsetBytes = -1;
};

fontCase makeFontCase(int which, int64_t n) {
  fontCase c;
  const std::string path = which == 0 ? font::testing::NotoSansCJKRegular()
                                      : std::string("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  if (path.empty() || !font::testing::FileExists(path)) {
    c.error = "font missing";
    return c;
  }
  const std::string file(font::testing::ReadFile(path).AsString());
  c.editor = NewEditor();
  Editor& e = *c.editor;
  auto opened = e.fontResources()->OpenFontResource(path, file, 0);
  if (!opened.ok()) {
    c.error = opened.error().Text();
    return c;
  }
  c.sourceBytes = static_cast<int64_t>(opened->Data.size());
  auto metrics = SFNTBackend().OpenFont(opened->Data);
  const std::string id = *e.addFontResource(*opened, sha256Of(file));
  std::vector<char32_t> mapped;
  for (char32_t ch = 0x21; ch <= 0x3FFFF; ++ch) {
    if (ch != U'\\' && (*metrics)->GlyphIndex(ch) != 0) mapped.push_back(ch);
  }
  const size_t count = std::min<size_t>(static_cast<size_t>(n), mapped.size());
  std::u32string chars;
  for (size_t i = 0; i < count; ++i) chars.push_back(mapped[i * mapped.size() / count]);
  c.chars = static_cast<int64_t>(count);

  // 40 lines of up to 50 characters a page.
  for (size_t at = 0; at < chars.size();) {
    if (!e.AddPage(210, 297).ok()) std::abort();
    Layer& l = e.MutablePage(static_cast<int64_t>(e.Pages().size()) - 1).Content.Layer.front();
    for (int line = 0; line < 40 && at < chars.size(); ++line, at += 50) {
      auto t = makeRef<TextObject>();
      t->ID = *e.nextID();
      t->Font = id;
      t->Size = 4;
      t->Boundary.set("10 " + std::to_string(10 + line * 7) + " 190 7");
      TextCode code;
      code.X = "0";
      code.Y = "5";
      std::string value;
      for (char32_t ch : chars.substr(at, 50)) platform::AppendRune(value, ch);
      code.Value = std::move(value);
      t->TextCode = PooledList<TextCode>({code});
      GraphicObject g;
      g.Kind = ObjectKind::Text;
      g.TextObject = t;
      l.Objects.push_back(std::move(g));
    }
  }

  memoryBuffer out;
  if (auto w = WriteTo(e, &out); !w.ok()) {
    c.error = w.error().Text();
    return c;
  }
  for (const savetesting::entry& x : savetesting::readPackage(out.bytes)) {
    if (x.name.find("/Res/Fonts/") != std::string::npos) c.partBytes = static_cast<int64_t>(x.data.size());
  }

  if (font::testing::HaveTool("hb-subset")) {
    font::testing::TempDir dir;
    std::string list;
    for (char32_t ch : chars) list += platform::Sprintf("%X\n", static_cast<uint32_t>(ch));
    font::testing::WriteFile(dir.File("unicodes"), {reinterpret_cast<const uint8_t*>(list.data()), list.size()});
    const std::string cmd = "hb-subset --retain-gids --face-index=0 --unicodes-file=" +
                            font::testing::ShellQuote(dir.File("unicodes")) +
                            " --output-file=" + font::testing::ShellQuote(dir.File("out")) + " " +
                            font::testing::ShellQuote(path) + " >/dev/null 2>&1";
    if (font::testing::Run(cmd).status == 0) {
      c.hbSubsetBytes = static_cast<int64_t>(font::testing::ReadFile(dir.File("out")).size());
    }
  }
  return c;
}

void BM_SaveEmbeddedFont(benchmark::State& state) {
  static std::map<std::pair<int64_t, int64_t>, fontCase> cases;
  const auto key = std::make_pair(state.range(0), state.range(1));
  if (cases.count(key) == 0) cases[key] = makeFontCase(static_cast<int>(state.range(0)), state.range(1));
  fontCase& c = cases[key];
  if (!c.error.empty()) return state.SkipWithError(c.error.c_str());
  int64_t peak = 0;
  for (auto _ : state) {
    const int64_t base = build::heapLiveBytes();
    build::resetHeapPeak();
    platform::DiscardWriter out;
    platform::Result<int64_t> n = WriteTo(*c.editor, &out);
    if (!n.ok()) return state.SkipWithError(n.error().Text().c_str());
    peak = std::max(peak, build::heapPeakBytes() - base);
  }
  state.SetLabel(state.range(0) == 0 ? "NotoSansCJK" : "DejaVuSans");
  state.counters["chars"] = static_cast<double>(c.chars);
  state.counters["source_KiB"] = static_cast<double>(c.sourceBytes) / 1024;
  state.counters["font_KiB"] = static_cast<double>(c.partBytes) / 1024;
  state.counters["hb_KiB"] = static_cast<double>(c.hbSubsetBytes) / 1024;  // negative: hb-subset missing
  state.counters["peak_MiB"] = static_cast<double>(peak) / (1 << 20);
}
BENCHMARK(BM_SaveEmbeddedFont)
    ->ArgsProduct({{0, 1}, {50, 500, 5000}})
    ->ArgNames({"font", "chars"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace varnel
