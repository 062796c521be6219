#include "tolvey/base/vocabulary.h"

#include <mutex>
#include <set>
#include <tuple>
#include <vector>

#include "internal/platform/format.h"

namespace tolvey {

using platform::Error;

std::string FormatString(Format f) {
  switch (f) {
    case Format::kXPS: return "xps";
    case Format::kOpenXPS: return "openxps";
    default: return "unknown";
  }
}

std::string fixedNamespace(Format f) {
  switch (f) {
    case Format::kXPS: return "http://schemas.microsoft.com/xps/2005/06";
    case Format::kOpenXPS: return "http://schemas.openxps.org/oxps/v1.0";
    default: return {};
  }
}

std::string fixedKeyNamespace(Format f) {
  const std::string ns = fixedNamespace(f);
  return ns.empty() ? ns : ns + "/resourcedictionary-key";
}

#define TOLVEY_SENTINEL(name, text)              \
  const Error& name() {                          \
    static const Error e = Error::New(text);     \
    return e;                                    \
  }
TOLVEY_SENTINEL(ErrReaderClosed, "reader is closed")
TOLVEY_SENTINEL(ErrInvalidDocument, "invalid document")
TOLVEY_SENTINEL(ErrPartNotFound, "part not found")
TOLVEY_SENTINEL(ErrUnsupportedFeature, "unsupported feature")
TOLVEY_SENTINEL(ErrResourceLimitExceeded, "resource limit exceeded")
TOLVEY_SENTINEL(ErrFontEmbeddingRestricted, "font embedding restricts editing")
TOLVEY_SENTINEL(errPageHeaderReadStop, "page header read stop")
TOLVEY_SENTINEL(errCompressionBufferLimit, "compression buffer limit exceeded")
#undef TOLVEY_SENTINEL

Limits DefaultLimits() {
  Limits l;
  l.MaxPartBytes = int64_t{256} << 20;
  l.MaxPackageBytes = int64_t{1} << 30;
  l.MaxMetadataBytes = int64_t{16} << 20;
  l.MaxPartCount = 100000;
  l.MaxXMLDepth = 256;
  l.MaxXMLNodes = 2000000;
  l.MaxXMLBindings = 2000000;
  l.MaxPageCount = 1000000;
  return l;
}

Limits mergeLimits(const Limits& base, const Limits& o) {
  auto pick = [](int64_t over, int64_t b) { return over != 0 ? over : b; };
  Limits r;
  r.MaxPartBytes = pick(o.MaxPartBytes, base.MaxPartBytes);
  r.MaxPackageBytes = pick(o.MaxPackageBytes, base.MaxPackageBytes);
  r.MaxMetadataBytes = pick(o.MaxMetadataBytes, base.MaxMetadataBytes);
  r.MaxPartCount = pick(o.MaxPartCount, base.MaxPartCount);
  r.MaxXMLDepth = pick(o.MaxXMLDepth, base.MaxXMLDepth);
  r.MaxXMLNodes = pick(o.MaxXMLNodes, base.MaxXMLNodes);
  r.MaxXMLBindings = pick(o.MaxXMLBindings, base.MaxXMLBindings);
  r.MaxPageCount = pick(o.MaxPageCount, base.MaxPageCount);
  return r;
}

Error validateLimits(const Limits& l) {
  for (int64_t v : {l.MaxPartBytes, l.MaxPackageBytes, l.MaxMetadataBytes, l.MaxPartCount, l.MaxXMLDepth,
                    l.MaxXMLNodes, l.MaxXMLBindings, l.MaxPageCount}) {
    if (v <= 0) return platform::Errorf("%w: limits must be positive", ErrInvalidDocument());
  }
  return {};
}

ReaderOptions DefaultReaderOptions() {
  ReaderOptions o;
  o.limits = DefaultLimits();
  return o;
}

std::string PartError::Text() const {
  const std::string cause = Err ? Err.Text() : std::string("<nil>");
  if (!Element.empty()) return platform::Sprintf("%s <%s>: %s", Part, Element, cause);
  return platform::Sprintf("%s: %s", Part, cause);
}

Error NewPartError(std::string part, std::string element, Error cause) {
  PartError pe{std::move(part), std::move(element), cause};
  std::string text = pe.Text();
  return Error::WithPayload(std::move(text), std::move(pe), cause);
}

WarningFunc wrapWarning(WarningFunc callback) {
  if (!callback) return {};
  auto mu = std::make_shared<std::mutex>();
  return [mu, cb = std::move(callback)](const Diagnostic& d) {
    std::lock_guard<std::mutex> lock(*mu);
    cb(d);
  };
}

namespace {
struct warningBufferState {
  std::mutex mu;
  std::set<std::tuple<std::string, std::string, std::string, std::string>> seen;
  std::vector<Diagnostic> list;
};
}  // namespace

WarningBuffer newWarningBuffer(WarningFunc target) {
  WarningBuffer b;
  if (!target) {
    b.flush = [] {};
    return b;
  }
  auto st = std::make_shared<warningBufferState>();
  b.add = [st](const Diagnostic& d) {
    std::lock_guard<std::mutex> lock(st->mu);
    if (st->seen.emplace(d.Part, d.Element, d.Attribute, d.Message).second) st->list.push_back(d);
  };
  b.flush = [st, target = std::move(target)] {
    std::vector<Diagnostic> taken;
    {
      std::lock_guard<std::mutex> lock(st->mu);
      taken.swap(st->list);
    }
    for (const auto& d : taken) emitWarning(target, d);
  };
  return b;
}

void emitWarning(const WarningFunc& callback, const Diagnostic& d) {
  if (callback) callback(d);
}

}  // namespace tolvey
