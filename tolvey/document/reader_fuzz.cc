// Fuzz target: the fixed-document reader over the archives of
// ArchiveFromFuzzInput: opening, every page header and page load, document
// structure, core properties (read and written back, then read again), and
// the links of the sequence. Invariants: page headers agree with the
// page list's count, and written core properties read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "tolvey/document/reader.h"
#include "tolvey/package/testing.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  const std::string archive = tolvey::testing::ArchiveFromFuzzInput(data, size);
  tolvey::ReaderOptions options;
  options.limits.MaxPartBytes = 1 << 20;
  options.limits.MaxPackageBytes = 4 << 20;
  options.limits.MaxMetadataBytes = 1 << 20;
  options.limits.MaxPartCount = 1000;
  options.limits.MaxPageCount = 64;
  for (bool lenient : {false, true}) {
    options.Warning = lenient ? tolvey::WarningFunc([](const tolvey::Diagnostic&) {}) : tolvey::WarningFunc();
    auto src = tolvey::testing::StringSource(archive);
    auto r = tolvey::Reader::NewReader(platform::Context(), src, static_cast<int64_t>(archive.size()), &options);
    if (!r.ok()) continue;
    tolvey::Reader& reader = **r;
    const platform::Context ctx;
    int64_t pages = 0;
    for (int64_t d = 0; d < reader.DocumentCount(); ++d) {
      auto doc = reader.Document(d);
      if (!doc.ok()) fail("document of a listed index", doc.error().Text());
      pages += static_cast<int64_t>(doc->Pages.size());
      // A few links per page: each named link whose page fails to load
      // loads it again (failures are not cached), which would only slow
      // the fuzzing down.
      for (const auto& p : doc->Pages)
        for (size_t t = 0; t < p.LinkTargets.size() && t < 3; ++t)
          (void)reader.ResolveLink(ctx, doc->Part, "#" + p.LinkTargets[t]);
      (void)reader.DocumentStructure(ctx, d);
    }
    if (pages != reader.PageCount()) fail("page count", std::to_string(pages));
    for (int64_t i = 0; i < reader.PageCount(); ++i) {
      (void)reader.PageHeader(ctx, i);
      (void)reader.Page(ctx, i);
    }
    auto core = reader.CorePropertiesWithOptions(ctx, nullptr);
    if (core.ok() && core->has_value()) {
      std::string xml;
      if ((*core)->MarshalXML(&xml).ok()) {
        auto tree = tolvey::decodeXMLContent(xml, ctx, tolvey::DefaultLimits());
        if (!tree.ok()) fail("written core properties do not parse", tree.error().Text() + "\n" + xml);
        auto back = tolvey::parseCorePropertiesWithOptions(tree->root, tree->content, "/x", false);
        if (!back.ok()) fail("written core properties do not read back", back.error().Text() + "\n" + xml);
        // xml:lang is never written, and keywords are written as their joined text.
        tolvey::CoreProperties want = **core, got = *back;
        for (tolvey::CoreProperties* c : {&want, &got}) {
          c->Part.clear();
          c->Languages.clear();
          c->KeywordValues.clear();
          c->Diagnostics.clear();
        }
        if (!(want == got)) fail("core properties changed on the way back", xml);
      }
    }
    reader.Close().Ignore();
  }
  return 0;
}
