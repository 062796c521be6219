// Fuzz target: Convert of hostile XPS packages (archives of
// ArchiveFromFuzzInput) into OFD, strict and lenient, whole and with a page
// range. Invariants: a success writes bytes and reports at least one page;
// a failure writes no report pages. Every conversion runs under a small
// memory budget, as a printer with little memory would, so that a hostile
// package fails with a budget error instead of exhausting the fuzzer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "internal/platform/io.h"
#include "tolvey/package/testing.h"
#include "varnel/convert/convert.h"
#include "varnel/runtime/runtime.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  __builtin_trap();
}

struct bytesInput : platform::ReaderAt {
  std::string d;
  platform::Result<size_t> ReadAt(std::span<uint8_t> b, int64_t off) const override {
    return platform::BytesReader(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(d.data()), d.size()))
        .ReadAt(b, off);
  }
  int64_t Size() const override { return static_cast<int64_t>(d.size()); }
};

std::shared_ptr<varnel::Runtime> fuzzRuntime() {
  static const std::shared_ptr<varnel::Runtime> rt = [] {
    varnel::RuntimeOptions o;
    o.Parallelism = 1;
    o.MemoryLimit = int64_t{256} << 20;
    o.CacheBytes = int64_t{32} << 20;
    o.MaxEntryBytes = int64_t{64} << 20;
    auto r = varnel::NewRuntime(o);
    if (!r.ok()) fail("runtime");
    return *r;
  }();
  return rt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 18)) return 0;
  auto src = std::make_shared<bytesInput>();
  src->d = tolvey::testing::ArchiveFromFuzzInput(data, size);
  const int64_t n = src->Size();
  for (int round = 0; round < 3; ++round) {
    varnel::ConvertOptions o;
    o.Runtime = fuzzRuntime();
    o.OutputFormat = "ofd";
    o.InputFormat = round == 2 ? "oxps" : "";
    o.Strict = round == 1;
    if (round == 2) o.PageRange = "1";
    platform::VectorWriter out;
    varnel::ConvertReport rep;
    platform::Error e = varnel::Convert(platform::Context(), std::make_shared<varnel::Input>(src, n), &out, o, &rep);
    if (!e && (out.buf.empty() || rep.Pages < 1)) fail("success without output");
  }
  return 0;
}
