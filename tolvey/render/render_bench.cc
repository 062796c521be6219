// Rendering whole pages at 96 and 300 dpi with 1 and 8 workers, 8 × 8
// samples: milliseconds per page and the peak resident memory of one render.
// The pages: a synthetic path-heavy page (2,000 filled and stroked star
// polygons, some in faded groups), the MinBar sample pages, and the first
// page of a PDF paper turned into XPS by Ghostscript's xpswrite (made in a
// temporary directory when the bench starts; skipped without gs or the
// corpus). `mutool draw` and `xpstopng` draw the same pages in the same run
// (one process per page, start-up included), each with its peak memory
// (through /usr/bin/time when present).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tolvey/brush/sampler/testing/page_render.h"
#include "tolvey/render/renderer.h"

extern char** environ;

namespace tolvey {
namespace {

BrushRef Solid(const char* text) {
  auto b = std::make_shared<Brush>();
  b->Kind = BrushKind::kSolidColor;
  b->Part = text;
  return b;
}

// The page as FixedPage markup, so that other renderers can draw the same
// content: written when TOLVEY_RENDER_BENCH_FPAGE names a file.
std::string markup;

std::vector<ElementRef> Page() {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> x(0, 816), y(0, 1056), r(4, 40);
  const char* colors[] = {"#FF3366", "#8033CC99", "#2040A0", "#C0FFC000"};
  std::vector<ElementRef> page;
  for (int i = 0; i < 2000; ++i) {
    auto g = std::make_shared<Geometry>();
    g->FillRule = GeometryFillRule::FillNonZero;
    GeometryFigure f;
    f.IsClosed = f.IsFilled = true;
    const double cx = x(rng), cy = y(rng), ro = r(rng), ri = ro * 0.45;
    for (int k = 0; k < 10; ++k) {
      const double a = M_PI * k / 5, rad = (k % 2) ? ri : ro;
      const Point p{cx + rad * std::cos(a), cy + rad * std::sin(a)};
      if (k == 0) {
        f.StartPoint = p;
      } else {
        GeometrySegment s;
        s.Point = p;
        s.IsStroked = true;
        f.Segments.push_back(s);
      }
    }
    g->Figures.push_back(f);
    std::string data = "M " + std::to_string(f.StartPoint.X) + "," + std::to_string(f.StartPoint.Y);
    for (const auto& seg : f.Segments) data += " L " + std::to_string(seg.Point.X) + "," + std::to_string(seg.Point.Y);
    data += " Z";
    std::string path = "<Path Data=\"" + data + "\" Fill=\"" + colors[i % 4] + "\"";
    if (i % 3 == 0) path += " Stroke=\"#000000\" StrokeThickness=\"1.5\" StrokeLineJoin=\"Round\"";
    path += "/>";
    markup += (i % 50 == 0) ? "<Canvas Opacity=\"0.7\">" + path + "</Canvas>\n" : path + "\n";
    auto p = std::make_shared<Path>();
    p->Part = "/bench.fpage";
    p->Data = g;
    p->Fill = Solid(colors[i % 4]);
    if (i % 3 == 0) {
      p->Stroke = Solid("#000000");
      p->StrokeThickness = 1.5;
      p->StrokeStartLineCap = p->StrokeEndLineCap = p->StrokeDashCap = "Flat";
      p->StrokeLineJoin = "Round";
      p->StrokeMiterLimit = 10;
    }
    if (i % 50 == 0) {
      auto c = std::make_shared<Canvas>();
      c->Part = p->Part;
      c->Opacity = 0.7;
      c->Elements.push_back(std::shared_ptr<const Path>(p));
      page.push_back(std::shared_ptr<const Canvas>(c));
    } else {
      page.push_back(std::shared_ptr<const Path>(p));
    }
  }
  if (const char* out = std::getenv("TOLVEY_RENDER_BENCH_FPAGE")) {
    std::ofstream(out) << "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" Width=\"816\" "
                          "Height=\"1056\" xml:lang=\"en-US\">\n"
                       << markup << "</FixedPage>\n";
  }
  return page;
}

void BM_PathPage(benchmark::State& state) {
  static const std::vector<ElementRef> page = Page();
  const double dpi = static_cast<double>(state.range(0));
  sceneRenderOptions o;
  o.workers = state.range(1);
  o.pixels = int64_t{1} << 28;
  o.work = uint64_t{1} << 40;
  sceneBrushServices b;
  b.solidColor = [](const Brush& br) { return ParseColor(br.Part); };
  const double s = dpi / 96;
  const int64_t w = static_cast<int64_t>(std::ceil(816 * s)), h = static_cast<int64_t>(std::ceil(1056 * s));
  for (auto _ : state) {
    auto img = renderScene(page, 0, 0, w, h, Matrix{s, 0, 0, s, 0, 0}, o, b);
    if (!img.ok()) state.SkipWithError(img.error().Text().c_str());
    benchmark::DoNotOptimize(img);
  }
}
// With TOLVEY_RENDER_BENCH_PPM set, the page at 96 dpi over white is
// written there as a binary PPM, for comparing with other renderers.
void BM_PathPageImage(benchmark::State& state) {
  const char* out = std::getenv("TOLVEY_RENDER_BENCH_PPM");
  if (!out) {
    state.SkipWithError("TOLVEY_RENDER_BENCH_PPM is not set");
    return;
  }
  static const std::vector<ElementRef> page = Page();
  sceneRenderOptions o;
  o.workers = 8;
  o.background = {1, 1, 1, 1};
  sceneBrushServices b;
  b.solidColor = [](const Brush& br) { return ParseColor(br.Part); };
  for (auto _ : state) {
    auto img = renderScene(page, 0, 0, 816, 1056, Matrix::Identity(), o, b);
    if (!img.ok()) {
      state.SkipWithError(img.error().Text().c_str());
      return;
    }
    std::ofstream f(out, std::ios::binary);
    f << "P6\n816 1056\n255\n";
    for (size_t i = 0; i < img->Pix.size(); i += 4) f.write(reinterpret_cast<const char*>(&img->Pix[i]), 3);
  }
}
BENCHMARK(BM_PathPageImage)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_PathPage)->Args({96, 1})->Args({96, 8})->Args({300, 1})->Args({300, 8})->Unit(benchmark::kMillisecond)->UseRealTime();

namespace fs = std::filesystem;

const fs::path kCorpus = std::string(VARNEL_SOURCE_DIR) + "/../shared/corpus";

// Runs argv[0] from PATH with its output discarded; the exit status (-1 when
// it could not start) and the process's peak resident set in KiB.
std::pair<int, long> spawnMeasured(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return {-1, 0};
  int status = 0;
  struct rusage ru {};
  if (wait4(pid, &status, 0, &ru) != pid) return {-1, 0};
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ru.ru_maxrss};
}

bool haveTool(const char* name) { return spawnMeasured({"sh", "-c", std::string("command -v ") + name}).first == 0; }

// A process started from this one inherits its resident high-water mark,
// so a peer's own peak comes from /usr/bin/time, which starts the peer from
// its own small image: the exit status and the peak in KiB (0 when time is
// absent; then only the exit status of a direct start).
std::pair<int, long> runPeer(const std::vector<std::string>& args) {
  static const bool haveTime = access("/usr/bin/time", X_OK) == 0;
  if (!haveTime) return {spawnMeasured(args).first, 0};
  const std::string out = "/tmp/tolvey_render_bench_time_" + std::to_string(getpid());
  std::vector<std::string> wrapped = {"/usr/bin/time", "-f", "%M", "-o", out};
  wrapped.insert(wrapped.end(), args.begin(), args.end());
  const int rc = spawnMeasured(wrapped).first;
  long kib = 0;
  std::ifstream(out) >> kib;
  std::error_code ec;
  std::filesystem::remove(out, ec);
  return {rc, kib};
}

// This process's resident set in KiB.
long residentKiB() {
  long pages = 0, resident = 0;
  std::ifstream("/proc/self/statm") >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The first page of tracemonkey.pdf as XPS, made once per run.
const std::string& ghostscriptPage() {
  static const std::string path = [] {
    const fs::path pdf = kCorpus / "pdf/pdfjs/tracemonkey.pdf";
    if (!fs::exists(pdf) || !haveTool("gs")) return std::string();
    char dir[] = "/tmp/tolvey_render_bench_XXXXXX";
    if (mkdtemp(dir) == nullptr) return std::string();
    const std::string out = std::string(dir) + "/tracemonkey1.xps";
    const auto [rc, rss] = spawnMeasured({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=xpswrite",
                                          "-dFirstPage=1", "-dLastPage=1", "-sOutputFile=" + out, pdf.string()});
    return rc == 0 && fs::exists(out) ? out : std::string();
  }();
  return path;
}

struct benchPage {
  const char* label;
  std::string path;  // empty: absent
  int64_t index;
};

const std::vector<benchPage>& benchPages() {
  static const std::vector<benchPage> pages = [] {
    std::vector<benchPage> v;
    const fs::path mb = kCorpus / "xps/SampleOpenXPS/QualityLogicMinBar_oxps";
    for (const char* name : {"mb01", "mb02", "mb04", "mb06", "mb07", "mb08", "mb09"}) {
      const fs::path f = mb / (std::string(name) + ".oxps");
      v.push_back({name, fs::exists(f) ? f.string() : std::string(), 0});
    }
    v.push_back({"tracemonkey-gs", ghostscriptPage(), 0});
    return v;
  }();
  return pages;
}

// Our renderer: the timed renders, then one more in a child process whose
// peak resident set is the page's memory figure.
void BM_XPSPage(benchmark::State& state) {
  const benchPage& page = benchPages()[static_cast<size_t>(state.range(0))];
  if (page.path.empty()) {
    state.SkipWithError("page absent (corpus or gs missing)");
    return;
  }
  testing::PageRenderOptions o;
  o.dpi = static_cast<double>(state.range(1));
  o.workers = state.range(2);
  for (auto _ : state) {
    auto r = testing::RenderPackagePage(page.path, page.index, o);
    if (!r.ok()) {
      state.SkipWithError(r.error().Text().c_str());
      return;
    }
    benchmark::DoNotOptimize(r);
  }
  // The child starts with this process's resident set, which its peak
  // includes: both are reported, the render's own share is the difference.
  const long base = residentKiB();
  const pid_t pid = fork();
  if (pid == 0) _exit(testing::RenderPackagePage(page.path, page.index, o).ok() ? 0 : 1);
  int status = 0;
  struct rusage ru {};
  if (pid > 0 && wait4(pid, &status, 0, &ru) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    state.counters["peak_MiB"] = static_cast<double>(ru.ru_maxrss) / 1024;
    state.counters["start_MiB"] = static_cast<double>(base) / 1024;
  }
  state.SetLabel(page.label);
}
BENCHMARK(BM_XPSPage)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7}, {96, 300}, {1, 8}})
    ->ArgNames({"page", "dpi", "workers"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// The peers on the same pages: 0 mutool draw, 1 xpstopng.
void BM_PeerPage(benchmark::State& state) {
  const benchPage& page = benchPages()[static_cast<size_t>(state.range(0))];
  const bool gxps = state.range(2) != 0;
  const char* tool = gxps ? "xpstopng" : "mutool";
  if (page.path.empty() || !haveTool(tool)) {
    state.SkipWithError("page or peer absent");
    return;
  }
  const std::string dpi = std::to_string(state.range(1)), n = std::to_string(page.index + 1);
  const std::string out = "/tmp/tolvey_render_bench_peer_" + std::to_string(getpid());
  std::vector<std::string> args =
      gxps ? std::vector<std::string>{"xpstopng", "-r", dpi, "-f", n, "-l", n, page.path, out}
           : std::vector<std::string>{"mutool", "draw", "-q", "-r", dpi, "-o", out + ".png", page.path, n};
  long peak = 0;
  for (auto _ : state) {
    const auto [rc, rss] = runPeer(args);
    if (rc != 0) {
      state.SkipWithError("peer failed");
      return;
    }
    peak = std::max(peak, rss);
  }
  std::error_code ec;
  fs::remove(out + ".png", ec);
  fs::remove(out + "-" + n + ".png", ec);
  state.counters["peak_MiB"] = static_cast<double>(peak) / 1024;
  state.SetLabel(std::string(tool) + " " + page.label);
}
BENCHMARK(BM_PeerPage)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7}, {96, 300}, {0, 1}})
    ->ArgNames({"page", "dpi", "xpstopng"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
}  // namespace tolvey
