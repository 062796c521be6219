// Opening OFD packages and reading every entry, against Info-ZIP's
// `unzip -p` over the same packages.
//
// BM_Reader* and BM_Unzip* over the same input give the ratio: the corpus
// run (many small packages) is dominated by per-package costs, which for
// unzip include starting a process; the large synthetic package shows the
// reading throughput itself.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "internal/platform/context.h"
#include "internal/platform/io.h"
#include "internal/platform/zip/zip.h"
#include "varnel/reader/input.h"
#include "varnel/reader/package_path.h"
#include "varnel/reader/reader.h"
#include "varnel/reader/reader_internal.h"

namespace varnel {
namespace {

std::vector<std::string> CorpusPackages() {
  std::vector<std::string> out;
  std::error_code ec;
  const std::filesystem::path root = std::string(VARNEL_SOURCE_DIR) + "/../shared/corpus/ofd";
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file() && it->path().extension() == ".ofd") out.push_back(it->path().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A package of 64 pages of text-like XML and 16 incompressible images,
// about 24 MiB uncompressed; stored and deflated entries mixed.
const std::string& LargePackage() {
  static const std::string path = [] {
    const std::string p = (std::filesystem::temp_directory_path() / "varnel-reader-bench.ofd").string();
    std::ofstream f(p, std::ios::binary);
    platform::VectorWriter out;
    platform::zip::Writer w(out);
    auto add = [&](const std::string& name, const std::string& data, uint16_t method) {
      platform::zip::FileHeader h;
      h.name = name;
      h.method = method;
      auto dst = w.CreateHeader(h);
      if (!dst.ok() || (*dst)->Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size())))
        std::abort();  // a benchmark over a broken fixture measures nothing
    };
    add("OFD.xml",
        "<ofd:OFD xmlns:ofd=\"http://www.ofdspec.org/2016\"><ofd:DocBody><ofd:DocInfo/>"
        "<ofd:DocRoot>Doc_0/Document.xml</ofd:DocRoot></ofd:DocBody></ofd:OFD>",
        platform::zip::kDeflate);
    std::mt19937 rng(1);
    for (int i = 0; i < 64; i++) {
      std::string page = "<ofd:Page xmlns:ofd=\"http://www.ofdspec.org/2016\"><ofd:Content><ofd:Layer>";
      while (page.size() < 200000)
        page += "<ofd:TextObject ID=\"" + std::to_string(rng() % 100000) +
                "\" Boundary=\"10 20 30 5\" Font=\"3\" Size=\"3.5\"><ofd:TextCode X=\"0\" Y=\"3\" DeltaX=\"g 4 3.5\">"
                "text " + std::to_string(rng()) + "</ofd:TextCode></ofd:TextObject>";
      page += "</ofd:Layer></ofd:Content></ofd:Page>";
      add("Doc_0/Pages/Page_" + std::to_string(i) + "/Content.xml", page, platform::zip::kDeflate);
    }
    for (int i = 0; i < 16; i++) {
      std::string img(700000, '\0');
      for (auto& c : img) c = static_cast<char>(rng());
      add("Doc_0/Res/image_" + std::to_string(i) + ".jpg", img, platform::zip::kStore);
    }
    if (w.Close()) std::abort();
    f.write(reinterpret_cast<const char*>(out.buf.data()), static_cast<std::streamsize>(out.buf.size()));
    return p;
  }();
  return path;
}

// Opens the package and reads every file entry; returns the bytes read.
int64_t ReadPackage(const std::string& path) {
  const platform::Context ctx;
  auto in = OpenFile(ctx, path);
  if (!in.ok()) return -1;
  int64_t total = 0;
  {
    auto r = NewReaderContext(ctx, *in);
    if (!r.ok()) return -1;
    for (const platform::zip::File& f : readerInternal::state(*(*r)).zip->Files()) {
      if (isZipDirEntry(f)) continue;
      auto v = (*r)->readFileViewPooledContext(ctx, f.name);
      if (!v.ok()) return -1;
      total += static_cast<int64_t>(v->data().size());
    }
    platform::CloseAfterReading(**r);
  }
  platform::CloseAfterReading(**in);
  return total;
}

// `unzip -p` of the whole package into a pipe that is drained here.
int64_t UnzipPackage(const std::string& path) {
  std::string cmd = "unzip -p '";
  for (char c : path) cmd += c == '\'' ? std::string("'\\''") : std::string(1, c);
  cmd += "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return -1;
  static thread_local std::vector<char> buf(1 << 20);
  int64_t total = 0;
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) total += static_cast<int64_t>(n);
  if (::pclose(p) != 0) return -1;
  return total;
}

template <int64_t (*Read)(const std::string&)>
void RunCorpus(benchmark::State& state) {
  const auto packages = CorpusPackages();
  if (packages.empty()) {
    state.SkipWithError("corpus not found");
    return;
  }
  int64_t bytes = 0;
  for (auto _ : state) {
    for (const std::string& p : packages) {
      const int64_t n = Read(p);
      if (n < 0) {
        state.SkipWithError(("cannot read " + p).c_str());
        return;
      }
      bytes += n;
    }
  }
  state.SetBytesProcessed(bytes);
  state.counters["packages"] = static_cast<double>(packages.size());
}

template <int64_t (*Read)(const std::string&)>
void RunLarge(benchmark::State& state) {
  const std::string& p = LargePackage();
  int64_t bytes = 0;
  for (auto _ : state) {
    const int64_t n = Read(p);
    if (n < 0) {
      state.SkipWithError("cannot read the package");
      return;
    }
    bytes += n;
  }
  state.SetBytesProcessed(bytes);
}

void BM_ReaderCorpus(benchmark::State& s) { RunCorpus<ReadPackage>(s); }
void BM_UnzipCorpus(benchmark::State& s) { RunCorpus<UnzipPackage>(s); }
void BM_ReaderLarge(benchmark::State& s) { RunLarge<ReadPackage>(s); }
void BM_UnzipLarge(benchmark::State& s) { RunLarge<UnzipPackage>(s); }

BENCHMARK(BM_ReaderCorpus)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UnzipCorpus)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReaderLarge)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UnzipLarge)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace varnel
