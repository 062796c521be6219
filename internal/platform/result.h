// Result<T>: a value or an Error. The system's functions return it instead of
// throwing; `Status` (Result<void>) is an Error alone.
//
// `ok()` means "no error" on both Error and Result. A Result has no boolean
// conversion: `if (err)` asks "is there an error?" of an Error, and the same
// spelling on a Result would ask the opposite, so results are tested with
// `ok()` only.
#pragma once

#include <optional>
#include <utility>

#include "internal/platform/errors.h"

namespace platform {

namespace internal_result {
// Stops the process: the value of a failed Result was asked for. Prints the
// error first. The same in every build, so the fault never turns into a read
// of an empty value.
[[noreturn]] void DieOnValueOfError(const Error& err);
}  // namespace internal_result

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  // A Result built from an empty Error holds that fault as its error.
  Result(Error err) : err_(std::move(err)) {  // NOLINT: implicit by design
    if (!err_) err_ = Error::New("internal error: empty error in result");
  }

  bool ok() const { return !err_; }
  const Error& error() const { return err_; }

  // The value; on an error the process stops (DieOnValueOfError).
  T& value() & {
    if (err_) internal_result::DieOnValueOfError(err_);
    return *value_;
  }
  const T& value() const& {
    if (err_) internal_result::DieOnValueOfError(err_);
    return *value_;
  }
  T&& value() && {
    if (err_) internal_result::DieOnValueOfError(err_);
    return std::move(*value_);
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  T value_or(T fallback) const& { return ok() ? *value_ : std::move(fallback); }

  // Marks a result whose value and error the caller drops on purpose.
  void Ignore() const noexcept {}

 private:
  std::optional<T> value_;
  Error err_;
};

using Status = Error;

}  // namespace platform

// Propagates the error of an expression yielding Error or Result<T>.
#define VARNEL_RETURN_IF_ERROR(expr)                                      \
  do {                                                                    \
    auto&& varnel_status_ = (expr);                                       \
    if (!::platform::internal_result::IsOk(varnel_status_))               \
      return ::platform::internal_result::ErrorOf(varnel_status_);        \
  } while (0)

#define VARNEL_CONCAT_INNER_(a, b) a##b
#define VARNEL_CONCAT_(a, b) VARNEL_CONCAT_INNER_(a, b)
// VARNEL_ASSIGN_OR_RETURN(auto x, Foo()): binds the value or returns the error.
#define VARNEL_ASSIGN_OR_RETURN(lhs, expr)                                 \
  auto VARNEL_CONCAT_(varnel_result_, __LINE__) = (expr);                  \
  if (!VARNEL_CONCAT_(varnel_result_, __LINE__).ok())                      \
    return VARNEL_CONCAT_(varnel_result_, __LINE__).error();               \
  lhs = std::move(VARNEL_CONCAT_(varnel_result_, __LINE__)).value()

namespace platform::internal_result {
inline bool IsOk(const Error& e) { return !e; }
template <class T>
bool IsOk(const Result<T>& r) {
  return r.ok();
}
inline const Error& ErrorOf(const Error& e) { return e; }
template <class T>
const Error& ErrorOf(const Result<T>& r) {
  return r.error();
}
}  // namespace platform::internal_result
