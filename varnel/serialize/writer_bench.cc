// The OFD XML writer on the corpus pages: throughput (bytes written per
// second) and heap allocations per object, against pugixml's serialiser
// writing the same trees (the writer's own output parsed into pugixml
// documents beforehand, saved without indentation).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "internal/build/heap/heap_counter.h"
#include "internal/platform/context.h"
#include "varnel/page/page_fast.h"
#include "varnel/page/page_test_corpus.h"
#include "varnel/serialize/ofd_numbers.h"
#include "varnel/serialize/ofd_xml.h"

#ifdef VARNEL_WRITER_BENCH_PUGIXML
#include <pugixml.hpp>
#endif

namespace varnel {
namespace {

struct Corpus {
  std::vector<PageContent> pages;
  std::vector<std::string> written;  // the writer's output per page
  int64_t objects = 0;
  int64_t bytes = 0;
  std::string why;
};

const Corpus& Pages() {
  static const Corpus c = [] {
    Corpus c;
    const testing::CorpusPages corpus = testing::loadCorpusPages();
    c.why = corpus.why;
    const platform::Context ctx = platform::Context::Background();
    for (const testing::CorpusPage& p : corpus.pages) {
      auto page = decodePageContent(ctx, p.bytes, false, true);
      if (!page.ok()) continue;
      auto out = encodeOFDXMLContext(ctx, [&](ofdXML& x) { x.page(*page); });
      if (!out.ok()) continue;
      for (const Layer& l : page->Content.Layer) {
        l.objects([&](const GraphicObject&) {
          ++c.objects;
          return true;
        });
      }
      c.bytes += static_cast<int64_t>(out->size());
      c.written.push_back(std::move(*out));
      c.pages.push_back(std::move(*page));
    }
    return c;
  }();
  return c;
}

void BM_OFDXMLWriter(benchmark::State& state) {
  const Corpus& c = Pages();
  if (c.pages.empty()) {
    state.SkipWithError(c.why.c_str());
    return;
  }
  memoryBuffer out;
  out.bytes.reserve(1 << 20);
  int64_t allocations = 0;
  int64_t rounds = 0;
  for (auto _ : state) {
    const int64_t before = build::heapAllocations();
    for (const PageContent& p : c.pages) {
      out.bytes.clear();
      std::unique_ptr<ofdXML> x = acquireOFDXML(&out, true);
      x->page(p);
      if (x->finish()) state.SkipWithError("write failed");
      releaseOFDXML(std::move(x));
      benchmark::DoNotOptimize(out.bytes.data());
    }
    allocations += build::heapAllocations() - before;
    ++rounds;
  }
  state.SetBytesProcessed(state.iterations() * c.bytes);
  state.counters["objects"] = static_cast<double>(c.objects);
  state.counters["allocs/object"] = static_cast<double>(allocations) / static_cast<double>(rounds * c.objects);
}
BENCHMARK(BM_OFDXMLWriter);

// One compact number, the writer's most frequent step.
void BM_CompactNumber(benchmark::State& state) {
  const double values[] = {12.5, 210, 0.352778, -3.1415926, 1.0 / 3};
  std::string out;
  for (auto _ : state) {
    out.clear();
    for (double v : values) varnel::appendCompactNumber(out, v);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * 5);
}
BENCHMARK(BM_CompactNumber);

#ifdef VARNEL_WRITER_BENCH_PUGIXML
struct StringSink final : pugi::xml_writer {
  std::string* out;
  void write(const void* data, size_t size) override { out->append(static_cast<const char*>(data), size); }
};

void BM_PugixmlSave(benchmark::State& state) {
  const Corpus& c = Pages();
  if (c.pages.empty()) {
    state.SkipWithError(c.why.c_str());
    return;
  }
  std::vector<pugi::xml_document> docs(c.written.size());
  for (size_t i = 0; i < c.written.size(); ++i) {
    if (!docs[i].load_buffer(c.written[i].data(), c.written[i].size())) {
      state.SkipWithError("pugixml cannot read a written page");
      return;
    }
  }
  std::string out;
  out.reserve(1 << 20);
  StringSink sink;
  sink.out = &out;
  int64_t allocations = 0;
  int64_t rounds = 0;
  int64_t written = 0;
  for (auto _ : state) {
    const int64_t before = build::heapAllocations();
    for (const pugi::xml_document& d : docs) {
      out.clear();
      d.save(sink, "", pugi::format_raw, pugi::encoding_utf8);
      benchmark::DoNotOptimize(out.data());
      written += static_cast<int64_t>(out.size());
    }
    allocations += build::heapAllocations() - before;
    ++rounds;
  }
  state.SetBytesProcessed(written);
  state.counters["objects"] = static_cast<double>(c.objects);
  state.counters["allocs/object"] = static_cast<double>(allocations) / static_cast<double>(rounds * c.objects);
}
BENCHMARK(BM_PugixmlSave);
#endif

}  // namespace
}  // namespace varnel
