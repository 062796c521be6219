// ZIP throughput: extraction of the OFD corpus and of a larger generated
// archive (one-pass and streaming reads), and archive writing at the
// levels the system uses.
//
// Setting VARNEL_ZIP_BENCH_DUMP=<dir> also writes the generated entries and
// our archive of them to <dir>, for timing the Info-ZIP tools on the same
// data (testdata/bench_external.py).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "internal/platform/zip/flate.h"
#include "internal/platform/zip/zip.h"

namespace platform::zip {
namespace {

std::vector<std::string> CorpusPackages() {
  std::vector<std::string> out;
  const std::string dir = std::string(VARNEL_SOURCE_DIR) + "/../shared/corpus/ofd";
  if (!std::filesystem::exists(dir)) return out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.is_regular_file() && e.path().extension() == ".ofd") out.push_back(e.path().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

struct Entry {
  std::string name;
  std::vector<uint8_t> data;
  bool stored;
};

// A package-like set of entries: page and resource XML (compressible text
// with varying numbers) and image-like binary data (incompressible, stored).
const std::vector<Entry>& GeneratedEntries() {
  static const std::vector<Entry> entries = [] {
    std::vector<Entry> out;
    std::mt19937 rng(42);
    const char* tags[] = {"<ofd:PathObject ID=\"%u\" Boundary=\"%u %u %u %u\" LineWidth=\"0.%u\">",
                          "<ofd:TextObject ID=\"%u\" Font=\"%u\" Size=\"%u.%u\"><ofd:TextCode X=\"%u\" Y=\"%u\">",
                          "<ofd:AbbreviatedData>M %u %u L %u %u C %u %u %u %u</ofd:AbbreviatedData>",
                          "</ofd:TextObject>\n", "</ofd:PathObject>\n", "<ofd:FillColor Value=\"%u %u %u\"/>\n"};
    for (int i = 0; i < 160; i++) {
      std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ofd:Page xmlns:ofd=\"http://www.ofdspec.org/2016\">\n";
      char buf[256];
      while (s.size() < 250000) {
        std::snprintf(buf, sizeof buf, tags[rng() % 6], rng() % 5000, rng() % 300, rng() % 300, rng() % 300,
                      rng() % 300, rng() % 100, rng() % 300, rng() % 300);
        s += buf;
      }
      out.push_back({"Doc_0/Pages/Page_" + std::to_string(i) + "/Content.xml",
                     std::vector<uint8_t>(s.begin(), s.end()), false});
    }
    for (int i = 0; i < 24; i++) {
      std::vector<uint8_t> img(400000);
      for (auto& b : img) b = static_cast<uint8_t>(rng());
      out.push_back({"Doc_0/Res/image_" + std::to_string(i) + ".jpg", std::move(img), true});
    }
    return out;
  }();
  return entries;
}

int64_t GeneratedBytes() {
  int64_t n = 0;
  for (const auto& e : GeneratedEntries()) n += static_cast<int64_t>(e.data.size());
  return n;
}

std::vector<uint8_t> WriteGenerated(int level) {
  VectorWriter out;
  Writer w(out);
  w.RegisterCompressor(kDeflate, PooledDeflateCompressor(level));
  for (const auto& e : GeneratedEntries()) {
    FileHeader fh;
    fh.name = e.name;
    fh.method = e.stored ? kStore : kDeflate;
    auto ew = w.CreateHeader(fh);
    if (!ew.ok() || (*ew)->Write(e.data)) std::abort();
  }
  if (w.Close()) std::abort();
  return out.buf;
}

const std::vector<uint8_t>& GeneratedArchive() {
  static const std::vector<uint8_t> archive = [] {
    auto a = WriteGenerated(kDefaultCompression);
    if (const char* dump = std::getenv("VARNEL_ZIP_BENCH_DUMP")) {
      const std::filesystem::path root(dump);
      for (const auto& e : GeneratedEntries()) {
        const auto p = root / "files" / e.name;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(e.data.data()),
                                                 static_cast<std::streamsize>(e.data.size()));
      }
      std::ofstream(root / "generated.zip", std::ios::binary)
          .write(reinterpret_cast<const char*>(a.data()), static_cast<std::streamsize>(a.size()));
    }
    return a;
  }();
  return archive;
}

enum class Route { kOnePass, kStream };

int64_t ExtractAll(const Reader& zr, Route route, std::vector<uint8_t>& scratch) {
  int64_t total = 0;
  for (const File& f : zr.Files()) {
    if (route == Route::kOnePass) {
      scratch.resize(f.uncompressed_size64);
      if (f.ReadInto(scratch)) std::abort();
      total += static_cast<int64_t>(scratch.size());
    } else {
      auto rc = f.Open();
      if (!rc.ok()) std::abort();
      scratch.resize(64 * 1024);
      for (;;) {
        auto n = (*rc)->Read(scratch);
        if (!n.ok()) {
          if (!Is(n.error(), Eof())) std::abort();
          break;
        }
        total += static_cast<int64_t>(*n);
      }
      platform::CloseAfterReading(**rc);
    }
  }
  return total;
}

void BM_ExtractCorpus(benchmark::State& state) {
  const Route route = static_cast<Route>(state.range(0));
  std::vector<std::vector<uint8_t>> files;
  for (const auto& p : CorpusPackages()) files.push_back(ReadFileBytes(p));
  if (files.empty()) {
    state.SkipWithError("corpus not found");
    return;
  }
  std::vector<uint8_t> scratch;
  int64_t bytes = 0;
  for (auto _ : state) {
    for (const auto& f : files) {
      BytesReader src(f);
      auto zr = Reader::Open(src, src.Size());
      if (!zr.ok()) std::abort();
      bytes += ExtractAll(*zr, route, scratch);
    }
  }
  state.SetBytesProcessed(bytes);
  state.SetLabel(route == Route::kOnePass ? "one-pass (libdeflate)" : "stream (zlib)");
}
BENCHMARK(BM_ExtractCorpus)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ExtractGenerated(benchmark::State& state) {
  const Route route = static_cast<Route>(state.range(0));
  const auto& archive = GeneratedArchive();
  BytesReader src(archive);
  auto zr = Reader::Open(src, src.Size());
  if (!zr.ok()) std::abort();
  std::vector<uint8_t> scratch;
  int64_t bytes = 0;
  for (auto _ : state) bytes += ExtractAll(*zr, route, scratch);
  state.SetBytesProcessed(bytes);
  state.SetLabel(route == Route::kOnePass ? "one-pass (libdeflate)" : "stream (zlib)");
}
BENCHMARK(BM_ExtractGenerated)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Writing the generated entries (XML deflated, images stored) at a level;
// the ratio counter is compressed size over input size.
void BM_WriteGenerated(benchmark::State& state) {
  const int level = static_cast<int>(state.range(0));
  size_t size = 0;
  for (auto _ : state) size = WriteGenerated(level).size();
  state.SetBytesProcessed(GeneratedBytes() * static_cast<int64_t>(state.iterations()));
  state.counters["ratio"] = static_cast<double>(size) / static_cast<double>(GeneratedBytes());
}
BENCHMARK(BM_WriteGenerated)->Arg(1)->Arg(5)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);

// The text entries alone, each through a zlib stream (the route of entries
// larger than the one-shot threshold), to show what the one-shot route saves.
void BM_WriteGeneratedZlibOnly(benchmark::State& state) {
  const int level = static_cast<int>(state.range(0));
  size_t size = 0;
  for (auto _ : state) {
    VectorWriter out;
    auto w = FlateWriter::New(&out, level);
    for (const auto& e : GeneratedEntries()) {
      if (e.stored) continue;
      (*w)->Reset(&out);
      // A flush forces the zlib route.
      if ((*w)->Flush() || (*w)->Write(e.data) || (*w)->Close()) std::abort();
    }
    size = out.buf.size();
  }
  int64_t text = 0;
  for (const auto& e : GeneratedEntries())
    if (!e.stored) text += static_cast<int64_t>(e.data.size());
  state.SetBytesProcessed(text * static_cast<int64_t>(state.iterations()));
  state.counters["ratio"] = static_cast<double>(size) / static_cast<double>(text);
}
BENCHMARK(BM_WriteGeneratedZlibOnly)->Arg(5)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);

// The text entries alone, each compressed whole by libdeflate (the one-shot
// route, and DeflateBytes).
void BM_DeflateBytesText(benchmark::State& state) {
  const int level = static_cast<int>(state.range(0));
  size_t size = 0;
  int64_t text = 0;
  std::vector<uint8_t> out;
  for (auto _ : state) {
    size = 0;
    text = 0;
    for (const auto& e : GeneratedEntries()) {
      if (e.stored) continue;
      out.clear();
      if (DeflateBytes(e.data, level, out)) std::abort();
      size += out.size();
      text += static_cast<int64_t>(e.data.size());
    }
  }
  state.SetBytesProcessed(text * static_cast<int64_t>(state.iterations()));
  state.counters["ratio"] = static_cast<double>(size) / static_cast<double>(text);
}
BENCHMARK(BM_DeflateBytesText)->DenseRange(5, 9)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace platform::zip
