// Recognising an input document by its content.

#include <algorithm>
#include <cstring>

#include "internal/platform/format.h"
#include "internal/platform/scope.h"
#include "internal/platform/zip/zip.h"
#include "tolvey/scene/detect.h"
#include "varnel/convert/convert.h"

namespace varnel {

using platform::Error;
using platform::Result;

const Error& errEmptyDocumentInput() {
  static const Error e = Error::New("empty document input");
  return e;
}

const Error& errUnsupportedInputFormat() {
  static const Error e = Error::New("unsupported input format");
  return e;
}

const Error& errNotAvailable() {
  static const Error e = Error::New("not available in this build");
  return e;
}

namespace {

bool ContainsPDFHeader(std::span<const uint8_t> b) {
  static const char kSig[] = "%PDF-";
  return std::search(b.begin(), b.end(), kSig, kSig + 5) != b.end();
}

// A non-owning view of the caller's input for the archive reader: detection
// never outlives the call, the Input does.
std::shared_ptr<const platform::ReaderAt> Borrow(const Input* in) {
  return std::shared_ptr<const platform::ReaderAt>(std::shared_ptr<void>(), in);
}

}  // namespace

Result<std::string> detectFormatContext(const platform::Context& ctx, const Input* in,
                                        const CompatibilityOptions& compat) {
  if (auto e = ctx.Err()) return e;
  if (!in || in->Size() <= 0) return errEmptyDocumentInput();
  const int64_t want = std::min<int64_t>(in->Size(), 1024);
  std::vector<uint8_t> head(static_cast<size_t>(want));
  size_t got = 0;
  while (got < head.size()) {
    auto n = in->ReadAt(std::span<uint8_t>(head).subspan(got), static_cast<int64_t>(got));
    if (!n.ok()) {
      if (platform::Is(n.error(), platform::Eof())) break;
      return n.error();
    }
    if (*n == 0) break;
    got += *n;
  }
  if (got < head.size()) return platform::UnexpectedEof();
  if (head.size() >= 5 && std::memcmp(head.data(), "%PDF-", 5) == 0) return std::string("pdf");

  auto zr = platform::zip::Reader::Open(Borrow(in), in->Size());
  if (!zr.ok()) {
    if (!platform::Is(zr.error(), platform::zip::ErrFormat())) return zr.error();
    if (ContainsPDFHeader(head)) return std::string("pdf");
    return errUnsupportedInputFormat();
  }
  auto ofd = holdsOFDPackage(std::make_shared<const platform::zip::Reader>(std::move(zr).value()), compat);
  if (!ofd.ok()) return ofd.error();
  if (*ofd) return std::string("ofd");

  auto kind = tolvey::DetectFormat(ctx, Borrow(in), in->Size());
  if (!kind.ok()) {
    if (auto e = ctx.Err()) return e;
    return errUnsupportedInputFormat();
  }
  switch (*kind) {
    case tolvey::Format::kXPS: return std::string("xps");
    case tolvey::Format::kOpenXPS: return std::string("oxps");
    default: return errUnsupportedInputFormat();
  }
}

Result<std::string> DetectFormat(const Input* in, const std::vector<ReaderOption>& opts) {
  readerOptions ro;
  for (const auto& o : opts)
    if (o) o(ro);
  platform::ScopeExit wipe([&] { ro.wipeCredentials(); });
  if (Error e = ro.compatibility.Validate()) return e;
  return detectFormatContext(platform::Context::Background(), in, ro.compatibility);
}

}  // namespace varnel
