// Fuzz target: arbitrary bytes opened as an OFD package. Every entry is read
// through each route within a small entry budget, names are resolved with and
// without case folding, the document root is looked up and the reader is
// closed. The path functions' invariants are checked on names taken from
// the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/platform/context.h"
#include "internal/platform/io.h"
#include "internal/platform/strings.h"
#include "varnel/model/resource_id.h"
#include "varnel/reader/input.h"
#include "varnel/reader/package_path.h"
#include "varnel/reader/reader_internal.h"
#include "varnel/reader/page_range.h"
#include "varnel/reader/reader.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void CheckPathInvariants(std::string_view name) {
  const std::string clean = varnel::cleanPackagePath(name);
  Check(varnel::cleanPackagePath(clean) == clean);
  if (varnel::validPackagePath(clean)) Check(varnel::isCleanValidPackagePath(clean));
  if (varnel::isCleanValidPackagePath(name)) Check(clean == name && varnel::validPackagePath(name));
  const size_t half = name.size() / 2;
  (void)varnel::resolveResourcePath(name.substr(0, half), "", name.substr(half));
  (void)varnel::ParsePageRange(name, 50);
}

const std::shared_ptr<varnel::Runtime>& SmallRuntime() {
  static const auto rt = [] {
    varnel::RuntimeOptions o;
    o.MaxEntryBytes = 1 << 20;
    o.CacheBytes = 1 << 20;
    return std::move(varnel::NewRuntime(o)).value();
  }();
  return rt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), std::min<size_t>(size, 256));
  CheckPathInvariants(text);

  auto in = varnel::Input::FromBytes(std::vector<uint8_t>(data, data + size));
  const platform::Context ctx;
  varnel::CompatibilityOptions compat;
  compat.IgnorePathCase = size % 2 == 1;
  auto r = varnel::NewReaderContext(ctx, in, {varnel::WithRuntime(SmallRuntime()), varnel::WithCompatibility(compat)});
  if (!r.ok()) return 0;
  varnel::Reader& rd = **r;
  const varnel::readerState& st = varnel::readerInternal::state(rd);
  // Bounds the work one input can cause.
  int64_t budget = 8 << 20;
  std::vector<uint8_t> buf(4096);
  for (const auto& f : st.zip->Files()) {
    if (budget <= 0) break;
    CheckPathInvariants(f.name);
    (void)rd.hasPackageFile(f.name);
    (void)rd.resolvePackagePath(platform::ToLower(f.name));
    if (auto b = rd.readFile(f.name); b.ok()) budget -= static_cast<int64_t>(b->size());
    if (auto v = rd.readFileViewPooledContext(ctx, f.name); v.ok()) {
      budget -= static_cast<int64_t>(v->data().size());
      v->release();
    }
    if (auto s = rd.openFile(f.name); s.ok()) {
      for (int i = 0; i < 64; i++) {
        auto n = (*s)->Read(buf);
        if (!n.ok()) break;
        budget -= static_cast<int64_t>(*n);
      }
      platform::CloseAfterReading(**s);
    }
  }
  (void)rd.DocumentRootContext(ctx);
  if (st.ofd)
    for (size_t i = 0; i < st.ofd->DocBody.size() && i < 8; i++)
      (void)rd.documentEntryContext(ctx, static_cast<int64_t>(i));
  // The document structure: page counts, resource files and lookups.
  if (st.ofd)
    for (size_t i = 0; i < st.ofd->DocBody.size() && i < 8; i++)
      (void)rd.DocumentPageCountContext(ctx, static_cast<int64_t>(i));
  if (auto n = rd.PageCount(); n.ok()) {
    Check(*n == static_cast<int64_t>(st.doc->Pages.Page.size()));
    for (const auto& p : st.doc->Pages.Page) {
      (void)rd.resolveDocPageIDByCanon(varnel::editorResourceID(p.ID));
      (void)varnel::resolveFontScoped(&rd, {}, p.ID);
      (void)varnel::resolveResPathScoped(&rd, {}, p.ID);
      (void)rd.resourceFileByKind("", p.ID);
    }
  }
  compat.IgnorePathCase = !compat.IgnorePathCase;
  rd.SetCompatibility(compat);
  (void)rd.resolvePackagePath("ofd.xml");
  rd.Close().Ignore();
  return 0;
}
