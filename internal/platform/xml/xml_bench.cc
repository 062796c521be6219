// Tokenizer throughput and allocations per token on the corpus XML, against
// expat and pugixml parsing the same bytes.
//
// Every corpus XML part is loaded once (extracted by the test helper script);
// each iteration tokenizes all of them. Counters: bytes/s, tokens (ours,
// counted once, used as the common denominator) and allocs/token (every
// malloc in the process during the timed loop, divided by that count).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "internal/platform/io.h"
#include "internal/platform/xml/xml.h"

#ifdef VARNEL_XML_BENCH_REFERENCE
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

namespace fs = std::filesystem;
using platform::xml::Decoder;
using platform::xml::Options;

struct Corpus {
  std::vector<std::string> parts;
  size_t bytes = 0;
  int64_t tokens = 0;  // our token count over all parts
  std::string why;
};

const Corpus& GetCorpus() {
  static const Corpus c = [] {
    Corpus c;
    const fs::path corpus = fs::path(VARNEL_SOURCE_DIR) / ".." / "shared" / "corpus" / "ofd";
    const fs::path script = fs::path(VARNEL_SOURCE_DIR) / "internal/platform/xml/testdata/extract_xml_parts.py";
    char tmpl[] = "/tmp/varnel-xml-bench-XXXXXX";
    if (!fs::is_directory(corpus) || mkdtemp(tmpl) == nullptr) {
      c.why = "corpus not available";
      return c;
    }
    const std::string cmd = "python3 '" + script.string() + "' '" + corpus.string() + "' '" + tmpl + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) c.why = "extraction failed";
    for (const auto& e : fs::directory_iterator(tmpl)) {
      if (e.path().extension() != ".xml") continue;
      std::ifstream in(e.path(), std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      c.parts.push_back(ss.str());
      c.bytes += c.parts.back().size();
    }
    fs::remove_all(tmpl);
    for (const std::string& p : c.parts) {
      Decoder d(p);
      while (d.Next().ok()) ++c.tokens;
    }
    return c;
  }();
  return c;
}

void Report(benchmark::State& state, const Corpus& c, uint64_t allocs) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(c.bytes));
  const double tokens = static_cast<double>(c.tokens) * static_cast<double>(state.iterations());
  state.counters["tokens/s"] = benchmark::Counter(tokens, benchmark::Counter::kIsRate);
  state.counters["allocs/token"] = static_cast<double>(allocs) / tokens;
}

void BM_Varnel(benchmark::State& state, bool raw) {
  const Corpus& c = GetCorpus();
  if (c.parts.empty()) return state.SkipWithError(c.why.c_str());
  Options o;
  o.raw = raw;
  const uint64_t a0 = g_allocs.load();
  for (auto _ : state) {
    for (const std::string& p : c.parts) {
      Decoder d(p, o);
      for (;;) {
        auto t = d.Next();
        if (!t.ok()) break;
        benchmark::DoNotOptimize(*t);
      }
    }
  }
  Report(state, c, g_allocs.load() - a0);
}
BENCHMARK_CAPTURE(BM_Varnel, tokens, false);
BENCHMARK_CAPTURE(BM_Varnel, raw_tokens, true);

// The same through a stream reader (64 KiB reads).
void BM_VarnelStream(benchmark::State& state) {
  const Corpus& c = GetCorpus();
  if (c.parts.empty()) return state.SkipWithError(c.why.c_str());
  const uint64_t a0 = g_allocs.load();
  for (auto _ : state) {
    for (const std::string& p : c.parts) {
      platform::BytesReader r(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(p.data()), p.size()));
      Decoder d(r);
      for (;;) {
        auto t = d.Next();
        if (!t.ok()) break;
        benchmark::DoNotOptimize(*t);
      }
    }
  }
  Report(state, c, g_allocs.load() - a0);
}
BENCHMARK(BM_VarnelStream);

#ifdef VARNEL_XML_BENCH_REFERENCE
struct ExpatCount {
  int64_t n = 0;
};
void ExpatStart(void* u, const XML_Char*, const XML_Char**) { ++static_cast<ExpatCount*>(u)->n; }
void ExpatEnd(void* u, const XML_Char*) { ++static_cast<ExpatCount*>(u)->n; }
void ExpatText(void* u, const XML_Char*, int) { ++static_cast<ExpatCount*>(u)->n; }
void ExpatComment(void* u, const XML_Char*) { ++static_cast<ExpatCount*>(u)->n; }
void ExpatPI(void* u, const XML_Char*, const XML_Char*) { ++static_cast<ExpatCount*>(u)->n; }

// expat with namespace processing, one parser reset between documents.
void BM_Expat(benchmark::State& state) {
  const Corpus& c = GetCorpus();
  if (c.parts.empty()) return state.SkipWithError(c.why.c_str());
  ExpatCount count;
  XML_Parser parser = XML_ParserCreateNS(nullptr, '\x01');
  const uint64_t a0 = g_allocs.load();
  for (auto _ : state) {
    for (const std::string& p : c.parts) {
      XML_ParserReset(parser, nullptr);
      XML_SetUserData(parser, &count);
      XML_SetElementHandler(parser, ExpatStart, ExpatEnd);
      XML_SetCharacterDataHandler(parser, ExpatText);
      XML_SetCommentHandler(parser, ExpatComment);
      XML_SetProcessingInstructionHandler(parser, ExpatPI);
      benchmark::DoNotOptimize(XML_Parse(parser, p.data(), static_cast<int>(p.size()), XML_TRUE));
    }
  }
  Report(state, c, g_allocs.load() - a0);
  XML_ParserFree(parser);
  benchmark::DoNotOptimize(count.n);
}
BENCHMARK(BM_Expat);

// pugixml building its tree (it has no pull interface).
void BM_Pugixml(benchmark::State& state) {
  const Corpus& c = GetCorpus();
  if (c.parts.empty()) return state.SkipWithError(c.why.c_str());
  const uint64_t a0 = g_allocs.load();
  for (auto _ : state) {
    for (const std::string& p : c.parts) {
      pugi::xml_document doc;
      benchmark::DoNotOptimize(
          doc.load_buffer(p.data(), p.size(), pugi::parse_default | pugi::parse_comments | pugi::parse_pi));
    }
  }
  Report(state, c, g_allocs.load() - a0);
}
BENCHMARK(BM_Pugixml);
#endif

}  // namespace
