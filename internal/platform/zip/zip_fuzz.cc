// Fuzz target for the ZIP reader: open, list, and read every entry through
// each read path, within a byte budget.
#include <cstddef>
#include <cstdint>

#include "internal/platform/io.h"
#include "internal/platform/zip/zip.h"

using platform::BytesReader;
using platform::zip::File;
using platform::zip::Reader;
using platform::zip::ReaderOptions;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  BytesReader src(std::span<const uint8_t>(data, size));
  ReaderOptions opts;
  opts.max_entries = 4096;
  auto zr = Reader::Open(src, static_cast<int64_t>(size), opts);
  if (!zr.ok()) return 0;
  // Bounds the work a tiny input can cause (a DEFLATE bomb inflates 1032:1).
  int64_t budget = 16 << 20;
  std::vector<uint8_t> buf(4096);
  for (const File& f : zr->Files()) {
    if (budget <= 0) break;
    (void)f.Mode();
    (void)f.modified.Fields();
    // Streaming read.
    if (auto rc = f.Open(); rc.ok()) {
      for (;;) {
        auto n = (*rc)->Read(buf);
        if (!n.ok()) break;
        budget -= static_cast<int64_t>(*n);
        if (budget <= 0) break;
      }
      platform::CloseAfterReading(**rc);
    }
    // Whole-entry read, bounded.
    if (budget > 0) {
      auto all = f.ReadAll(std::min<int64_t>(budget, 1 << 20));
      if (all.ok()) budget -= static_cast<int64_t>(all->size());
    }
    // Raw bytes.
    if (auto raw = f.OpenRaw(); raw.ok()) {
      for (int i = 0; i < 16; i++) {
        auto n = (*raw)->Read(buf);
        if (!n.ok()) break;
      }
    }
  }
  return 0;
}
