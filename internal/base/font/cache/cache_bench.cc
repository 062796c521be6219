// Cache hits with the caller's digest and with zeros (SHA-256 of the bytes on
// every call). A NotoSansCJK face written as its own file is about 17 MB,
// above the 16 MiB input limit, so the large case is a CJK face whose CFF
// outlines are replaced by padding up to exactly 16 MiB.
#include <benchmark/benchmark.h>

#include "internal/base/font/cache/cache.h"
#include "internal/base/font/testing/font_testing.h"

namespace font {
namespace {

const Bytes& DejaVu() {
  static const Bytes b = testing::ReadFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  return b;
}

// The first CJK face, outlines replaced, padded to the cache limit.
const Bytes& CJKSized() {
  static const Bytes b = [] {
    const Bytes file = testing::ReadFile(testing::NotoSansCJKRegular());
    if (file.empty()) return Bytes();
    auto tables = FileTables(file, 0);
    FontTables t = *tables;
    t.erase("CFF ");
    t["glyf"] = Bytes();
    t["loca"] = Bytes(std::vector<uint8_t>(2 * 65536, 0));
    const size_t size = serializedOTFSize(t).value() + 16;
    t["zpad"] = Bytes(std::vector<uint8_t>((16 << 20) - size, 0));
    return Bytes(SerializeOTF(t).value());
  }();
  return b;
}

void Hit(benchmark::State& state, const Bytes& file, bool withDigest) {
  if (file.empty()) return state.SkipWithError("font missing");
  const Digest digest = withDigest ? sha256(file.span()) : Digest{};
  if (!ParseSFNTCachedByDigest(file, digest).ok()) return state.SkipWithError("font does not parse");
  for (auto _ : state) benchmark::DoNotOptimize(ParseSFNTCachedByDigest(file, digest));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(file.size()));
}

void BM_CacheHit_DejaVu_WithDigest(benchmark::State& s) { Hit(s, DejaVu(), true); }
void BM_CacheHit_DejaVu_Zeros(benchmark::State& s) { Hit(s, DejaVu(), false); }
void BM_CacheHit_16MiB_WithDigest(benchmark::State& s) { Hit(s, CJKSized(), true); }
void BM_CacheHit_16MiB_Zeros(benchmark::State& s) { Hit(s, CJKSized(), false); }
BENCHMARK(BM_CacheHit_DejaVu_WithDigest);
BENCHMARK(BM_CacheHit_DejaVu_Zeros)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CacheHit_16MiB_WithDigest);
BENCHMARK(BM_CacheHit_16MiB_Zeros)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace font
