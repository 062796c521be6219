// The XPS library's shared vocabulary: package formats, read budgets, reader
// options, the warning record, the error that names a part, the sentinel
// errors, and the warning plumbing that readers and their views share.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "internal/platform/errors.h"
#include "internal/platform/result.h"

namespace tolvey {

// Package flavour, set from the type of the fixed-representation relationship.
enum class Format : uint8_t { kUnknown = 0, kXPS = 1, kOpenXPS = 2 };
// "unknown", "xps" or "openxps" ("unknown" for any other value).
std::string FormatString(Format f);

// The namespace of a format's fixed markup ("" for an unknown format), and
// its resource-dictionary key namespace (that namespace followed by
// "/resourcedictionary-key").
std::string fixedNamespace(Format f);
std::string fixedKeyNamespace(Format f);

// Sentinel errors. Errors that stem from one wrap it as "%w: detail".
const platform::Error& ErrReaderClosed();           // "reader is closed"
const platform::Error& ErrInvalidDocument();        // "invalid document"
const platform::Error& ErrPartNotFound();           // "part not found"
const platform::Error& ErrUnsupportedFeature();     // "unsupported feature"
const platform::Error& ErrResourceLimitExceeded();  // "resource limit exceeded"
const platform::Error& ErrFontEmbeddingRestricted();  // "font embedding restricts editing"
// Internal: stops a page-header scan early.
const platform::Error& errPageHeaderReadStop();
const platform::Error& errCompressionBufferLimit();

// Read budgets. Each is enforced by the code that reads what it bounds.
struct Limits {
  int64_t MaxPartBytes = 0;      // uncompressed bytes of one part
  int64_t MaxPackageBytes = 0;   // uncompressed bytes of the whole package
  int64_t MaxMetadataBytes = 0;  // one relationships part, content types, other metadata
  int64_t MaxPartCount = 0;      // ZIP entries
  int64_t MaxXMLDepth = 0;       // element nesting per parsed part
  int64_t MaxXMLNodes = 0;       // nodes per parsed part
  int64_t MaxXMLBindings = 0;    // namespace bindings per parsed part
  int64_t MaxPageCount = 0;      // pages

  bool operator==(const Limits&) const = default;
};

// 256 MiB, 1 GiB, 16 MiB, 100,000, 256, 2,000,000, 2,000,000, 1,000,000.
Limits DefaultLimits();
// Field by field: the override's value unless it is 0 (negative values replace too).
Limits mergeLimits(const Limits& base, const Limits& override);
// Every field must be positive: "%w: limits must be positive" over ErrInvalidDocument.
platform::Error validateLimits(const Limits& limits);

// One warning. Two diagnostics are the same when all four texts are equal.
struct Diagnostic {
  std::string Part;
  std::string Element;
  std::string Attribute;
  std::string Message;

  bool operator==(const Diagnostic&) const = default;
};

using WarningFunc = std::function<void(const Diagnostic&)>;

// What a reader is opened with. Without a warning callback a reader is
// strict: recoverable problems become errors.
struct ReaderOptions {
  Limits limits;  // zero fields take the defaults
  WarningFunc Warning;
};
ReaderOptions DefaultReaderOptions();

// The error record that names where a failure occurred; found on an error
// chain with err.As<PartError>().
struct PartError {
  std::string Part;
  std::string Element;
  platform::Error Err;

  // "%s <%s>: %v" (part, element, cause), or "%s: %v" without an element.
  std::string Text() const;
};
// An error carrying a PartError payload that wraps `cause`, so sentinel tests
// see through it.
platform::Error NewPartError(std::string part, std::string element, platform::Error cause);

// Serialises the caller's callback with a mutex of its own (empty in, empty out).
WarningFunc wrapWarning(WarningFunc callback);

// A de-duplicating warning buffer: `add` keeps each distinct diagnostic once
// (ever, also after a flush); `flush` hands the kept ones to the target in
// first-seen order, outside the buffer's lock.
struct WarningBuffer {
  WarningFunc add;            // empty when there is no target
  std::function<void()> flush;  // does nothing when there is no target
};
WarningBuffer newWarningBuffer(WarningFunc target);

// Calls the callback with the diagnostic when there is a callback.
void emitWarning(const WarningFunc& callback, const Diagnostic& d);

// The error of a result, by value (safe on a temporary result).
template <class T>
platform::Error errorOf(const platform::Result<T>& r) {
  return r.ok() ? platform::Error() : r.error();
}

}  // namespace tolvey
