// Decoding Document.xml: the fast scanner (full and counting modes) against
// the general decoder, on every Document.xml of the corpus and on one
// synthetic document with a 20,000-page list. Throughput is in bytes of
// Document.xml per second.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "internal/platform/context.h"
#include "internal/platform/io.h"
#include "internal/platform/xml/xml.h"
#include "varnel/reader/document_scan.h"
#include "varnel/reader/entry_read.h"
#include "varnel/reader/input.h"
#include "varnel/reader/reader.h"
#include "varnel/reader/reader_internal.h"

namespace varnel {
namespace {

// The Document.xml of every document of every corpus package.
const std::vector<std::string>& CorpusDocuments() {
  static const std::vector<std::string> docs = [] {
    std::vector<std::string> out;
    std::error_code ec;
    const std::filesystem::path root = std::string(VARNEL_SOURCE_DIR) + "/../shared/corpus/ofd";
    const platform::Context ctx;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (!it->is_regular_file() || it->path().extension() != ".ofd") continue;
      auto in = OpenFile(ctx, it->path().string());
      if (!in.ok()) continue;
      auto r = NewReaderContext(ctx, *in);
      if (r.ok()) {
        for (size_t i = 0; i < readerInternal::state(*(*r)).ofd->DocBody.size(); ++i) {
          auto root = (*r)->documentEntryContext(ctx, static_cast<int64_t>(i));
          if (!root.ok()) continue;
          if (auto v = (*r)->readFileView(*root); v.ok()) out.emplace_back(v->str());
        }
        platform::CloseAfterReading(**r);
      }
      platform::CloseAfterReading(**in);
    }
    return out;
  }();
  return docs;
}

const std::vector<std::string>& LargeDocument() {
  static const std::vector<std::string> doc = [] {
    std::string s =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ofd:Document xmlns:ofd=\"http://www.ofdspec.org/2016\">"
        "<ofd:CommonData><ofd:MaxUnitID>40000</ofd:MaxUnitID><ofd:PageArea><ofd:PhysicalBox>0 0 210 297"
        "</ofd:PhysicalBox></ofd:PageArea><ofd:PublicRes>PublicRes.xml</ofd:PublicRes></ofd:CommonData><ofd:Pages>";
    for (int i = 0; i < 20000; ++i)
      s += "\n<ofd:Page ID=\"" + std::to_string(i + 1) + "\" BaseLoc=\"Pages/Page_" + std::to_string(i) +
           "/Content.xml\"/>";
    s += "</ofd:Pages></ofd:Document>";
    return std::vector<std::string>{s};
  }();
  return doc;
}

template <class Fn>
void Run(benchmark::State& state, const std::vector<std::string>& docs, Fn&& fn) {
  if (docs.empty()) {
    state.SkipWithError("corpus not found");
    return;
  }
  int64_t bytes = 0;
  for (const auto& d : docs) bytes += static_cast<int64_t>(d.size());
  for (auto _ : state) {
    for (const auto& d : docs) {
      if (!fn(d)) {
        state.SkipWithError("decoding failed or declined");
        return;
      }
    }
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}

bool Fast(const std::string& d) {
  Document doc;
  auto r = decodeDocumentFastCore(platform::Context(), d, false, &doc);
  benchmark::DoNotOptimize(doc);
  return r.ok() && r->handled;
}

bool Counting(const std::string& d) {
  auto r = decodeDocumentFastCore(platform::Context(), d, true, nullptr);
  benchmark::DoNotOptimize(r);
  return r.ok() && r->handled;
}

// The general decoder as the reader runs it: over a stream that tests the
// context before every read.
template <class T>
bool Decode(const std::string& d) {
  const platform::Context ctx;
  platform::BytesReader bytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(d.data()), d.size()));
  platform::ContextReader guarded(ctx, bytes);
  platform::xml::Decoder dec(guarded, partDecoderOptions(d.size()));
  T v;
  const bool ok = !dec.Decode(v);
  benchmark::DoNotOptimize(v);
  return ok;
}

bool General(const std::string& d) { return Decode<Document>(d); }
bool GeneralPageList(const std::string& d) { return Decode<documentPageList>(d); }

// The general decoder over the bytes in memory, for reference.
bool GeneralInMemory(const std::string& d) {
  Document doc;
  platform::xml::Decoder dec(d);
  const bool ok = !dec.Decode(doc);
  benchmark::DoNotOptimize(doc);
  return ok;
}

void BM_DocumentFast_Corpus(benchmark::State& s) { Run(s, CorpusDocuments(), Fast); }
void BM_DocumentCounting_Corpus(benchmark::State& s) { Run(s, CorpusDocuments(), Counting); }
void BM_DocumentGeneral_Corpus(benchmark::State& s) { Run(s, CorpusDocuments(), General); }
void BM_DocumentGeneralPageList_Corpus(benchmark::State& s) { Run(s, CorpusDocuments(), GeneralPageList); }
void BM_DocumentGeneralInMemory_Corpus(benchmark::State& s) { Run(s, CorpusDocuments(), GeneralInMemory); }
void BM_DocumentGeneralInMemory_20000Pages(benchmark::State& s) { Run(s, LargeDocument(), GeneralInMemory); }
void BM_DocumentFast_20000Pages(benchmark::State& s) { Run(s, LargeDocument(), Fast); }
void BM_DocumentCounting_20000Pages(benchmark::State& s) { Run(s, LargeDocument(), Counting); }
void BM_DocumentGeneral_20000Pages(benchmark::State& s) { Run(s, LargeDocument(), General); }
void BM_DocumentGeneralPageList_20000Pages(benchmark::State& s) { Run(s, LargeDocument(), GeneralPageList); }

BENCHMARK(BM_DocumentFast_Corpus);
BENCHMARK(BM_DocumentCounting_Corpus);
BENCHMARK(BM_DocumentGeneral_Corpus);
BENCHMARK(BM_DocumentGeneralPageList_Corpus);
BENCHMARK(BM_DocumentGeneralInMemory_Corpus);
BENCHMARK(BM_DocumentFast_20000Pages);
BENCHMARK(BM_DocumentCounting_20000Pages);
BENCHMARK(BM_DocumentGeneral_20000Pages);
BENCHMARK(BM_DocumentGeneralPageList_20000Pages);
BENCHMARK(BM_DocumentGeneralInMemory_20000Pages);

}  // namespace
}  // namespace varnel
