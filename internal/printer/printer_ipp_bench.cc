#include <benchmark/benchmark.h>

#include "internal/printer/printer_ipp.h"

namespace printer {
namespace {

// A Get-Printer-Attributes request as common IPP clients send it.
std::vector<uint8_t> getPrinterAttributesRequest() {
  ippWriter w;
  w.writeHeader(2, 0, 0x000B, 1);
  w.buf.push_back(kTagOperationGroup);
  w.writeStrings(kTagCharset, "attributes-charset", {"utf-8"});
  w.writeStrings(kTagNaturalLanguage, "attributes-natural-language", {"en"});
  w.writeStrings(kTagURI, "printer-uri", {"ipp://localhost:8631/ipp/print"});
  w.writeStrings(kTagName, "requesting-user-name", {"alice"});
  w.writeStrings(
      kTagKeyword, "requested-attributes",
      {"printer-name", "printer-state", "printer-state-reasons", "printer-is-accepting-jobs",
       "document-format-supported", "media-col-database", "media-supported", "operations-supported",
       "ipp-versions-supported", "printer-uri-supported"});
  w.buf.push_back(kTagEnd);
  return w.buf;
}

// Argument: the buffered reader's size. The server reads bodies through a
// 32 KiB buffer; the small one shows the decoder's own cost.
void BM_DecodeGetPrinterAttributes(benchmark::State& state) {
  const auto body = getPrinterAttributesRequest();
  const auto bufSize = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    platform::BytesReader src(body);
    platform::BufReader br(src, bufSize);
    auto m = readIPPMessage(br);
    if (!m.ok()) state.SkipWithError(m.error().Text().c_str());
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
  state.counters["bytes"] = static_cast<double>(body.size());
}
BENCHMARK(BM_DecodeGetPrinterAttributes)->Arg(32768)->Arg(512);

void BM_EncodePrinterAttributesResponse(benchmark::State& state) {
  const PrinterAttributes p{"ipp://localhost:8631/ipp/print", "Varnel Virtual Printer",
                            "urn:uuid:6f1c3c2e-0d4b-4c55-9a3e-2f0f1b7f9a10", 3, 12345};
  size_t size = 0;
  for (auto _ : state) {
    ippWriter w;
    w.writeBase(2, 0, 0x0000, 1);
    writePrinterAttributes(w, p);
    w.buf.push_back(kTagEnd);
    size = w.buf.size();
    benchmark::DoNotOptimize(w.buf.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
  state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_EncodePrinterAttributesResponse);

}  // namespace
}  // namespace printer
