// Fuzz target: package opening and every read a package offers, over the
// archives of ArchiveFromFuzzInput. Invariants: whole reads, streams and declared sizes agree on every part.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "tolvey/package/opc.h"
#include "tolvey/package/testing.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  __builtin_trap();
}

void exercise(const tolvey::packageReader& pkg) {
  const platform::Context ctx;
  for (const auto& [key, name] : pkg.tables->names) {
    if (key == tolvey::kContentTypesKey) continue;  // a stream of the archive, not a part
    auto size = pkg.partSize(key);
    auto whole = pkg.readPartContext(ctx, name);
    if (whole.ok() && size.ok() && whole->size() != *size) fail("whole read size", name);
    auto stream = pkg.openPartStream(ctx, key, pkg.limits.MaxPartBytes);
    if (stream.ok()) {
      auto streamed = platform::ReadAll(**stream, pkg.limits.MaxPartBytes);
      (*stream)->Close().Ignore();
      if (streamed.ok() && whole.ok() && *streamed != *whole) fail("stream and whole read differ", name);
      // A lenient reader refuses whole reads of untyped parts; streams are
      // opened by key for the reader's own use and do not ask.
      if (streamed.ok() != whole.ok() && pkg.contentType(name).ok())
        fail("stream and whole read disagree",
             name + ": " + tolvey::errorOf(streamed).Text() + " | " + tolvey::errorOf(whole).Text());
    }
    auto type = pkg.contentType(name);
    (void)pkg.relationshipsContext(ctx, name);
    if (type.ok() && type->find("xml") != std::string::npos) (void)pkg.readXMLPart(name, ctx);
  }
  (void)pkg.relationshipsContext(ctx, "/");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  const std::string archive = tolvey::testing::ArchiveFromFuzzInput(data, size);
  tolvey::Limits limits = tolvey::DefaultLimits();
  limits.MaxPartBytes = 1 << 20;
  limits.MaxPackageBytes = 4 << 20;
  limits.MaxMetadataBytes = 1 << 20;
  limits.MaxPartCount = 1000;
  for (bool lenient : {false, true}) {
    auto src = tolvey::testing::StringSource(archive);
    tolvey::WarningFunc warn;
    if (lenient) warn = [](const tolvey::Diagnostic&) {};
    auto pkg = tolvey::newPackageReaderWithWarning(platform::Context(), src, static_cast<int64_t>(archive.size()),
                                                   warn, limits);
    if (pkg.ok()) exercise(**pkg);
  }
  return 0;
}
