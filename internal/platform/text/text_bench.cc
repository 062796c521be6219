#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/platform/format.h"
#include "internal/platform/text/strconv.h"
#include "internal/platform/text/xml_values.h"

namespace {

using platform::text::NumStatus;

// Typical OFD coordinate texts.
const std::string_view kCoords[] = {"12.5", "210", "0.352778", "-3.1415926"};

void BM_ParseFloat(benchmark::State& state) {
  const std::string_view s = kCoords[state.range(0)];
  for (auto _ : state) {
    auto r = platform::text::ParseFloat(s, 64);
    benchmark::DoNotOptimize(r.value);
  }
  state.SetLabel(std::string(s));
}
BENCHMARK(BM_ParseFloat)->DenseRange(0, 3);

void BM_ScanFloat(benchmark::State& state) {
  const std::string_view s = kCoords[state.range(0)];
  for (auto _ : state) {
    double v;
    benchmark::DoNotOptimize(platform::text::ScanFloat(s, 64, &v));
    benchmark::DoNotOptimize(v);
  }
  state.SetLabel(std::string(s));
}
BENCHMARK(BM_ScanFloat)->DenseRange(0, 3);

void BM_FromChars(benchmark::State& state) {
  const std::string_view s = kCoords[state.range(0)];
  for (auto _ : state) {
    double v;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    benchmark::DoNotOptimize(r.ptr);
    benchmark::DoNotOptimize(v);
  }
  state.SetLabel(std::string(s));
}
BENCHMARK(BM_FromChars)->DenseRange(0, 3);

void BM_Strtod(benchmark::State& state) {
  const std::string s(kCoords[state.range(0)]);  // NUL-terminated copy, as strtod needs
  for (auto _ : state) {
    char* end;
    double v = std::strtod(s.c_str(), &end);
    benchmark::DoNotOptimize(end);
    benchmark::DoNotOptimize(v);
  }
  state.SetLabel(s);
}
BENCHMARK(BM_Strtod)->DenseRange(0, 3);

void BM_ParseFloatSyntaxError(benchmark::State& state) {
  for (auto _ : state) {
    auto r = platform::text::ParseFloat("12.5mm", 64);
    benchmark::DoNotOptimize(r.err);
  }
}
BENCHMARK(BM_ParseFloatSyntaxError);

void BM_ParseInt(benchmark::State& state) {
  for (auto _ : state) {
    auto r = platform::text::ParseInt("4294967295", 10, 64);
    benchmark::DoNotOptimize(r.value);
  }
}
BENCHMARK(BM_ParseInt);

const double kValues[] = {12.5, 210, 0.352778, -3.1415926, 1.0 / 3};

void BM_ShortestDecimal(benchmark::State& state) {
  std::string out;
  for (auto _ : state) {
    out.clear();
    for (double v : kValues) platform::text::AppendShortestDecimal(out, v);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * 5);
}
BENCHMARK(BM_ShortestDecimal);

void BM_DecodeXMLAttrValue(benchmark::State& state) {
  const std::string_view values[] = {
      "0 0 210 297",
      "M 10.5 20 L 30.25 40 B 1 2 3 4 5 6 C",
      "Tom &amp; Jerry &lt;draft&gt; &#x4E2D;&#25991;",
  };
  const std::string_view s = values[state.range(0)];
  for (auto _ : state) {
    auto r = platform::text::decodeXMLAttrValue(s);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(s.size()));
  state.SetLabel(state.range(0) == 2 ? "entities" : "plain");
}
BENCHMARK(BM_DecodeXMLAttrValue)->DenseRange(0, 2);

void BM_DecodeXMLTextChunk(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < 64; ++i) text += "Line of text with &lt;markup&gt; and a break\r\n";
  for (auto _ : state) {
    auto r = platform::text::decodeXMLTextChunk(text);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_DecodeXMLTextChunk);

}  // namespace
