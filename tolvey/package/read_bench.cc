// Open plus read every part: the package reader against python3's zipfile
// and `unzip -p` on the same files in one run, over the MinBar packages and
// a generated package of 1,000 pages. Throughput counts the uncompressed
// bytes of every part. The peers run as child processes: python opens and
// reads in one interpreter and reports its own time per round; unzip is
// started once per package per round, as it is used. All figures are wall
// time.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "internal/platform/format.h"
#include "tolvey/package/opc.h"
#include "tolvey/package/testing.h"

namespace tolvey {
namespace {

namespace fs = std::filesystem;

// Reads a file with pread, as a package on disk is read.
class FileSource final : public platform::ReaderAt {
 public:
  explicit FileSource(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY)) {
    if (fd_ >= 0) size_ = ::lseek(fd_, 0, SEEK_END);
  }
  ~FileSource() override {
    if (fd_ >= 0) ::close(fd_);
  }
  platform::Result<size_t> ReadAt(std::span<uint8_t> buf, int64_t off) const override {
    const ssize_t n = ::pread(fd_, buf.data(), buf.size(), off);
    if (n < 0) return platform::Error::New("read failed");
    return static_cast<size_t>(n);
  }
  int64_t Size() const override { return size_; }

 private:
  int fd_;
  int64_t size_ = 0;
};

struct Set {
  std::vector<std::string> files;
  int64_t bytes = 0;  // uncompressed bytes of all parts
};

int64_t partBytes(const std::string& path) {
  auto src = std::make_shared<FileSource>(path);
  auto pkg = newPackageReaderWithWarning(platform::Context(), src, src->Size(), nullptr, DefaultLimits());
  if (!pkg.ok()) return 0;
  int64_t n = 0;
  for (const auto& [key, name] : (*pkg)->tables->names)
    if (key != kContentTypesKey) n += static_cast<int64_t>(*(*pkg)->partSize(key));
  return n;
}

const Set& minbar() {
  static const Set s = [] {
    Set out;
    const fs::path root = std::string(VARNEL_SOURCE_DIR) + "/../shared/corpus/xps";
    if (!fs::is_directory(root)) return out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      const std::string p = e.path().string();
      if (p.find("MinBar") != std::string::npos && (e.path().extension() == ".xps" || e.path().extension() == ".oxps"))
        out.files.push_back(p);
    }
    std::sort(out.files.begin(), out.files.end());
    for (const auto& f : out.files) out.bytes += partBytes(f);
    return out;
  }();
  return s;
}

// 1,000 pages of drawing markup (a few KB each), a shared font and image,
// every part DEFLATE-compressed.
const Set& generated() {
  static const Set s = [] {
    Set out;
    std::string page = "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" Width=\"816\" Height=\"1056\" "
                       "xml:lang=\"en-US\">";
    for (int i = 0; i < 40; ++i)
      page += platform::Sprintf(
          "<Path Data=\"M %d,10 L %d,200 C 10,20 30,40 %d,60 Z\" Fill=\"#FF%06X\" Stroke=\"#FF000000\"/>"
          "<Glyphs FontUri=\"/Resources/f.ttf\" FontRenderingEmSize=\"12\" OriginX=\"%d\" OriginY=\"%d\" "
          "UnicodeString=\"Line %d of the generated page\" Fill=\"#FF000000\"/>",
          i, i * 3, i * 7, i * 4099, 20 + i, 30 + i * 24, i);
    page += "</FixedPage>";
    testing::PackageSpec spec;
    spec.pages = 1000;
    spec.extraTypes = "<Default Extension=\"ttf\" ContentType=\"application/vnd.ms-opentype\"/>"
                      "<Default Extension=\"png\" ContentType=\"image/png\"/>";
    auto entries = testing::PackageEntries(spec);
    for (auto& e : entries) {
      if (e.name.find("/Pages/") != std::string::npos) e.data = page;
      e = testing::Entry(e.name, e.data, 8);
    }
    std::string blob(200000, '\0');
    for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<char>((i * 2654435761u) >> 13);
    entries.push_back(testing::Entry("Resources/f.ttf", blob, 8));
    entries.push_back(testing::Entry("Resources/i.png", blob.substr(0, 50000), 8));
    testing::ZipSpec zip;
    zip.entries = std::move(entries);
    const std::string path = (fs::temp_directory_path() / platform::Sprintf("tolvey-bench-%d.xps", getpid())).string();
    std::ofstream(path, std::ios::binary) << testing::BuildZip(zip);
    std::atexit([] { std::remove((fs::temp_directory_path() / platform::Sprintf("tolvey-bench-%d.xps", getpid())).c_str()); });
    out.files.push_back(path);
    out.bytes = partBytes(path);
    return out;
  }();
  return s;
}

void readAll(benchmark::State& state, const Set& set) {
  if (set.files.empty()) {
    state.SkipWithError("corpus not found");
    return;
  }
  const platform::Context ctx;
  for (auto _ : state) {
    for (const std::string& f : set.files) {
      auto src = std::make_shared<FileSource>(f);
      auto pkg = newPackageReaderWithWarning(ctx, src, src->Size(), nullptr, DefaultLimits());
      if (!pkg.ok()) {
        state.SkipWithError(pkg.error().Text().c_str());
        return;
      }
      for (const auto& [key, name] : (*pkg)->tables->names) {
        if (key == kContentTypesKey) continue;
        auto bytes = (*pkg)->readPartContext(ctx, name);
        if (!bytes.ok()) {
          state.SkipWithError(bytes.error().Text().c_str());
          return;
        }
        benchmark::DoNotOptimize(bytes->data());
      }
    }
  }
  state.SetBytesProcessed(state.iterations() * set.bytes);
}

// python3 zipfile: one interpreter reads every part of every file `rounds`
// times and prints the seconds per round.
void python(benchmark::State& state, const Set& set) {
  if (set.files.empty() || std::system("python3 -c 1 >/dev/null 2>&1") != 0) {
    state.SkipWithError("python3 or corpus not found");
    return;
  }
  std::string cmd =
      "python3 -c 'import sys,time,zipfile\n"
      "fs=sys.argv[1:]\n"
      "t=time.perf_counter()\n"
      "for _ in range(5):\n"
      " for f in fs:\n"
      "  z=zipfile.ZipFile(f)\n"
      "  for i in z.infolist():\n"
      "   z.read(i)\n"
      "print((time.perf_counter()-t)/5)'";
  for (const auto& f : set.files) cmd += " '" + f + "'";
  for (auto _ : state) {
    FILE* p = popen(cmd.c_str(), "r");
    double secs = 0;
    if (p == nullptr || std::fscanf(p, "%lf", &secs) != 1) {
      if (p) pclose(p);
      state.SkipWithError("python3 failed");
      return;
    }
    pclose(p);
    state.SetIterationTime(secs);
  }
  state.SetBytesProcessed(state.iterations() * set.bytes);
}

// unzip -p: every file extracted to /dev/null, process start included.
void unzip(benchmark::State& state, const Set& set) {
  if (set.files.empty() || std::system("unzip -v >/dev/null 2>&1") != 0) {
    state.SkipWithError("unzip or corpus not found");
    return;
  }
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    for (const auto& f : set.files)
      if (std::system(("unzip -p -qq '" + f + "' >/dev/null").c_str()) != 0) {
        state.SkipWithError("unzip failed");
        return;
      }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  state.SetBytesProcessed(state.iterations() * set.bytes);
}

void BM_Tolvey_MinBar(benchmark::State& s) { readAll(s, minbar()); }
void BM_Python_MinBar(benchmark::State& s) { python(s, minbar()); }
void BM_Unzip_MinBar(benchmark::State& s) { unzip(s, minbar()); }
void BM_Tolvey_Generated1000(benchmark::State& s) { readAll(s, generated()); }
void BM_Python_Generated1000(benchmark::State& s) { python(s, generated()); }
void BM_Unzip_Generated1000(benchmark::State& s) { unzip(s, generated()); }

BENCHMARK(BM_Tolvey_MinBar)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Python_MinBar)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_Unzip_MinBar)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_Tolvey_Generated1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Python_Generated1000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_Unzip_Generated1000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace
}  // namespace tolvey
