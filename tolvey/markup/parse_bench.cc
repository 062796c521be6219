// Parse throughput and allocations per element: the fast parser and the
// token parser against libxml2 (DOM, xmlReadMemory) and expat (SAX) on the
// same bytes: the FixedPage parts of the MinBar packages and a synthetic page.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "internal/build/heap/heap_counter.h"
#include "internal/platform/format.h"
#include "internal/platform/zip/zip.h"
#include "tolvey/markup/tree.h"

#if VARNEL_MARKUP_BENCH_PEERS
#include <expat.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#endif

namespace tolvey {
namespace {

namespace fs = std::filesystem;

struct Corpus {
  std::vector<std::string> pages;
  int64_t bytes = 0;
};

const Corpus& minbarPages() {
  static const Corpus c = [] {
    Corpus out;
    const fs::path root = std::string(VARNEL_SOURCE_DIR) + "/../shared/corpus/xps";
    if (!fs::is_directory(root)) return out;
    std::vector<fs::path> packages;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (e.path().parent_path().filename().string().find("MinBar") == std::string::npos) continue;
      packages.push_back(e.path());
    }
    std::sort(packages.begin(), packages.end());
    for (const auto& p : packages) {
      auto zr = platform::zip::Reader::OpenFile(p.string());
      if (!zr.ok()) continue;
      for (const auto& f : zr->Files()) {
        if (f.name.size() < 6 || f.name.substr(f.name.size() - 6) != ".fpage") continue;
        auto b = f.ReadAll(64 << 20);
        if (!b.ok()) continue;
        out.pages.emplace_back(b->begin(), b->end());
        out.bytes += static_cast<int64_t>(b->size());
      }
    }
    return out;
  }();
  return c;
}

// About 20 MB of plain page markup: nested canvases of paths and glyphs.
const Corpus& syntheticPage() {
  static const Corpus c = [] {
    Corpus out;
    std::string s =
        "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" Width=\"816\" Height=\"1056\" "
        "xml:lang=\"en-US\">\n";
    for (int i = 0; i < 50000; ++i) {
      s += platform::Sprintf(
          "  <Canvas RenderTransform=\"1,0,0,1,%d,%d\">\n"
          "    <Path Data=\"M %d,%d L %d,%d %d,%d Z\" Fill=\"#FF000000\" StrokeThickness=\"0.5\"/>\n"
          "    <Glyphs OriginX=\"%d.5\" OriginY=\"%d\" FontRenderingEmSize=\"12\" FontUri=\"/Resources/f.odttf\" "
          "UnicodeString=\"Line %d &amp; more\" Fill=\"#FF000000\"/>\n"
          "  </Canvas>\n",
          i % 800, i % 1000, i, i + 1, i + 2, i + 3, i + 4, i + 5, i % 700, i % 900, i);
    }
    s += "</FixedPage>\n";
    out.bytes = static_cast<int64_t>(s.size());
    out.pages.push_back(std::move(s));
    return out;
  }();
  return c;
}

int64_t countElements(const xmlElement& root) {
  int64_t n = 0;
  std::vector<const xmlElement*> stack{&root};
  while (!stack.empty()) {
    const xmlElement* e = stack.back();
    stack.pop_back();
    ++n;
    for (const xmlElement* c : e->Children) stack.push_back(c);
  }
  return n;
}

template <class Parse>
void run(benchmark::State& state, const Corpus& corpus, Parse parse) {
  if (corpus.pages.empty()) {
    state.SkipWithError("corpus not found");
    return;
  }
  int64_t elements = 0, allocs = 0;
  for (auto _ : state) {
    for (const std::string& page : corpus.pages) {
      const int64_t before = build::heapAllocations();
      elements += parse(page);
      allocs += build::heapAllocations() - before;
    }
  }
  state.SetBytesProcessed(state.iterations() * corpus.bytes);
  state.counters["allocs/element"] = elements ? static_cast<double>(allocs) / static_cast<double>(elements) : 0;
  state.counters["elements"] = static_cast<double>(elements) / static_cast<double>(state.iterations());
}

int64_t fastParse(const std::string& page) {
  auto r = decodeXMLContext(page, platform::Context(), DefaultLimits());
  if (!r.ok()) std::abort();
  return countElements(**r);
}

int64_t tokenParse(const std::string& page) {
  auto r = decodeXMLVisit(page, [](const xmlToken&, const xmlElement*) { return platform::Error(); },
                          DefaultLimits());
  if (!r.ok()) std::abort();
  return countElements(**r);
}

void BM_Fast_MinBar(benchmark::State& s) { run(s, minbarPages(), fastParse); }
void BM_Token_MinBar(benchmark::State& s) { run(s, minbarPages(), tokenParse); }
void BM_Fast_Synthetic(benchmark::State& s) { run(s, syntheticPage(), fastParse); }
void BM_Token_Synthetic(benchmark::State& s) { run(s, syntheticPage(), tokenParse); }
BENCHMARK(BM_Fast_MinBar)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Token_MinBar)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fast_Synthetic)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Token_Synthetic)->Unit(benchmark::kMillisecond);

#if VARNEL_MARKUP_BENCH_PEERS
std::atomic<int64_t> gCAllocs{0};
void* countingMalloc(size_t n) {
  gCAllocs.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(n);
}
void* countingRealloc(void* p, size_t n) {
  gCAllocs.fetch_add(1, std::memory_order_relaxed);
  return std::realloc(p, n);
}
char* countingStrdup(const char* s) {
  gCAllocs.fetch_add(1, std::memory_order_relaxed);
  return strdup(s);
}

int64_t libxml2Parse(const std::string& page) {
  xmlDocPtr doc = xmlReadMemory(page.data(), static_cast<int>(page.size()), "page.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (doc == nullptr) std::abort();
  int64_t n = 0;
  std::vector<xmlNodePtr> stack{xmlDocGetRootElement(doc)};
  while (!stack.empty()) {
    xmlNodePtr e = stack.back();
    stack.pop_back();
    ++n;
    for (xmlNodePtr c = e->children; c; c = c->next)
      if (c->type == XML_ELEMENT_NODE) stack.push_back(c);
  }
  xmlFreeDoc(doc);
  return n;
}

int64_t expatParse(const std::string& page) {
  static const XML_Memory_Handling_Suite suite{countingMalloc, countingRealloc, std::free};
  XML_Parser p = XML_ParserCreate_MM(nullptr, &suite, nullptr);
  int64_t n = 0;
  XML_SetUserData(p, &n);
  XML_SetStartElementHandler(p, [](void* ud, const XML_Char*, const XML_Char**) { ++*static_cast<int64_t*>(ud); });
  if (XML_Parse(p, page.data(), static_cast<int>(page.size()), 1) != XML_STATUS_OK) std::abort();
  XML_ParserFree(p);
  return n;
}

template <class Parse>
void runC(benchmark::State& state, const Corpus& corpus, Parse parse) {
  const int64_t before = gCAllocs.load();
  run(state, corpus, [&](const std::string& page) { return parse(page); });
  // run() counted only C++ allocations; add the C ones.
  const int64_t c = gCAllocs.load() - before;
  const double elements = state.counters["elements"] * static_cast<double>(state.iterations());
  state.counters["allocs/element"] =
      elements > 0 ? state.counters["allocs/element"] + static_cast<double>(c) / elements : 0;
}

void BM_Libxml2_MinBar(benchmark::State& s) { runC(s, minbarPages(), libxml2Parse); }
void BM_Expat_MinBar(benchmark::State& s) { runC(s, minbarPages(), expatParse); }
void BM_Libxml2_Synthetic(benchmark::State& s) { runC(s, syntheticPage(), libxml2Parse); }
void BM_Expat_Synthetic(benchmark::State& s) { runC(s, syntheticPage(), expatParse); }
BENCHMARK(BM_Libxml2_MinBar)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Expat_MinBar)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libxml2_Synthetic)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Expat_Synthetic)->Unit(benchmark::kMillisecond);

struct Libxml2Setup {
  Libxml2Setup() {
    xmlMemSetup(std::free, countingMalloc, countingRealloc, countingStrdup);
    xmlInitParser();
  }
} libxml2Setup;
#endif

// One start tag with a million namespace declarations: linear work.
void BM_MillionDeclarations(benchmark::State& state) {
  std::string doc = "<a";
  for (int i = 0; i < 1000000; ++i) doc += platform::Sprintf(" xmlns:p%d=\"urn:%d\"", i, i);
  doc += "/>";
  for (auto _ : state) {
    auto r = decodeXMLContext(doc, platform::Context(), DefaultLimits());
    if (!r.ok()) std::abort();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_MillionDeclarations)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace tolvey
