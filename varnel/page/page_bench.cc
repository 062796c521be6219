// Page decoding throughput and allocations per object on the corpus page
// parts: the fast decoder (full and lean forms, text-only mode) against the
// general decoder, with expat and pugixml parsing the same bytes as a
// yardstick (they build no page records at all).
//
// Counters: bytes/s, objects/s and allocs/object, where objects are the
// graphic objects of all layers of all parts (counted once with the general
// decoder and used as the common denominator) and allocs are every malloc in
// the process during the timed loop.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>

#include "varnel/page/page_decode.h"
#include "varnel/page/page_fast.h"
#include "varnel/page/page_test_corpus.h"

#ifdef VARNEL_PAGE_BENCH_REFERENCE
#include <expat.h>

#include <pugixml.hpp>
#endif

// ---- allocation counting: malloc and friends interposed for the whole process ----

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void __libc_free(void*);

static std::atomic<uint64_t> g_allocs{0};

extern "C" void* malloc(size_t n) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}
extern "C" void* calloc(size_t a, size_t b) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(a, b);
}
extern "C" void* realloc(void* p, size_t n) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, n);
}
extern "C" void free(void* p) { __libc_free(p); }

namespace {

using namespace varnel;

struct Corpus {
  std::vector<std::string> parts;
  size_t bytes = 0;
  int64_t objects = 0;
  std::string why;
};

const Corpus& GetCorpus() {
  static const Corpus c = [] {
    Corpus c;
    auto pages = testing::loadCorpusPages();
    c.why = pages.why;
    for (auto& p : pages.pages) {
      auto decoded = decodePageContentGeneral(platform::Context::Background(), p.bytes);
      if (!decoded.ok()) continue;
      for (const Layer& l : decoded->Content.Layer) c.objects += static_cast<int64_t>(l.Objects.size());
      c.bytes += p.bytes.size();
      c.parts.push_back(std::move(p.bytes));
    }
    return c;
  }();
  return c;
}

void Report(benchmark::State& state, const Corpus& c, uint64_t allocs) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(c.bytes));
  const double objects = static_cast<double>(c.objects) * static_cast<double>(state.iterations());
  state.counters["objects/s"] = benchmark::Counter(objects, benchmark::Counter::kIsRate);
  state.counters["allocs/object"] = static_cast<double>(allocs) / objects;
}

void BM_Fast(benchmark::State& state, bool textOnly, bool typed) {
  const Corpus& c = GetCorpus();
  if (c.parts.empty()) return state.SkipWithError(c.why.c_str());
  const auto ctx = platform::Context::Background();
  const uint64_t a0 = g_allocs.load();
  for (auto _ : state) {
    for (const std::string& p : c.parts) {
      auto r = decodePageContentFast(ctx, p, textOnly, typed);
      if (!r.ok() || !r->has_value()) return state.SkipWithError("the fast decoder declined a corpus part");
      benchmark::DoNotOptimize(r);
    }
  }
  Report(state, c, g_allocs.load() - a0);
}
BENCHMARK_CAPTURE(BM_Fast, typed, false, true);
BENCHMARK_CAPTURE(BM_Fast, lean, false, false);
BENCHMARK_CAPTURE(BM_Fast, text_only, true, false);

// The general decoder as the package reader runs it after a decline:
// through a stream bound to the context.
void BM_General(benchmark::State& state) {
  const Corpus& c = GetCorpus();
  if (c.parts.empty()) return state.SkipWithError(c.why.c_str());
  const auto ctx = platform::Context::Background();
  const uint64_t a0 = g_allocs.load();
  for (auto _ : state) {
    for (const std::string& p : c.parts) {
      auto r = decodePageContentGeneral(ctx, p);
      if (!r.ok()) return state.SkipWithError(r.error().Text().c_str());
      benchmark::DoNotOptimize(r);
    }
  }
  Report(state, c, g_allocs.load() - a0);
}
BENCHMARK(BM_General);

#ifdef VARNEL_PAGE_BENCH_REFERENCE
void ExpatStart(void* u, const XML_Char*, const XML_Char**) { ++*static_cast<int64_t*>(u); }
void ExpatEnd(void*, const XML_Char*) {}
void ExpatText(void*, const XML_Char*, int) {}

// expat with namespace processing, tokens delivered to empty handlers.
void BM_Expat(benchmark::State& state) {
  const Corpus& c = GetCorpus();
  if (c.parts.empty()) return state.SkipWithError(c.why.c_str());
  int64_t elements = 0;
  XML_Parser parser = XML_ParserCreateNS(nullptr, '\x01');
  const uint64_t a0 = g_allocs.load();
  for (auto _ : state) {
    for (const std::string& p : c.parts) {
      XML_ParserReset(parser, nullptr);
      XML_SetUserData(parser, &elements);
      XML_SetElementHandler(parser, ExpatStart, ExpatEnd);
      XML_SetCharacterDataHandler(parser, ExpatText);
      benchmark::DoNotOptimize(XML_Parse(parser, p.data(), static_cast<int>(p.size()), XML_TRUE));
    }
  }
  Report(state, c, g_allocs.load() - a0);
  XML_ParserFree(parser);
  benchmark::DoNotOptimize(elements);
}
BENCHMARK(BM_Expat);

// pugixml building its DOM (no page records).
void BM_Pugixml(benchmark::State& state) {
  const Corpus& c = GetCorpus();
  if (c.parts.empty()) return state.SkipWithError(c.why.c_str());
  const uint64_t a0 = g_allocs.load();
  for (auto _ : state) {
    for (const std::string& p : c.parts) {
      pugi::xml_document doc;
      benchmark::DoNotOptimize(doc.load_buffer(p.data(), p.size()));
    }
  }
  Report(state, c, g_allocs.load() - a0);
}
BENCHMARK(BM_Pugixml);
#endif

}  // namespace
