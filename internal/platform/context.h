// Cancellation contexts: a tree of cancellable scopes with deadlines, causes
// and values. Every long operation takes a Context and checks it; cancelling a
// context cancels all its descendants at once.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "internal/platform/errors.h"
#include "internal/platform/io.h"
#include "internal/platform/sync.h"

namespace platform {

// Sentinels: "context canceled" and "context deadline exceeded".
const Error& Canceled();
const Error& DeadlineExceeded();

// True when err is, or wraps, a cancellation or deadline error.
bool IsContextError(const Error& err);

// A value key: the address of a static object of the caller's.
using ContextKey = const void*;

class Context {
 public:
  // The background context: never cancelled, no values.
  Context();
  static Context Background() { return Context(); }

  // Closed when the context is cancelled or its deadline passes.
  const Signal& Done() const;
  bool IsDone() const { return Done().IsClosed(); }
  // False for a context that can never be cancelled (the background context
  // and value contexts over it): loops may skip their checks then.
  bool CanBeCancelled() const;
  // Canceled or DeadlineExceeded once done, no error before.
  Error Err() const;
  // The cause given to the cancel function, else Err().
  Error Cause() const;
  std::optional<TimePoint> Deadline() const;
  // The value stored under key by WithValue here or in an ancestor, or null.
  std::shared_ptr<const void> Value(ContextKey key) const;
  template <class T>
  std::shared_ptr<const T> ValueAs(ContextKey key) const {
    return std::static_pointer_cast<const T>(Value(key));
  }

  struct Impl;

 private:
  friend struct ContextAccess;
  explicit Context(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

// Cancels a context; the cause (may be empty) is what Cause() reports.
// Safe to call several times and from any thread; the first call wins.
using CancelFunc = std::function<void(Error cause)>;

std::pair<Context, CancelFunc> WithCancel(const Context& parent);
std::pair<Context, CancelFunc> WithDeadline(const Context& parent, TimePoint deadline);
std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Clock::duration timeout);
Context WithValue(const Context& parent, ContextKey key, std::shared_ptr<const void> value);

// A stream that tests a context before every read and fails with its error
// once the context is done. Holds its own reference to the context.
class ContextReader final : public Reader {
 public:
  ContextReader(Context ctx, Reader& inner) : ctx_(std::move(ctx)), inner_(inner) {}
  Result<size_t> Read(std::span<uint8_t> buf) override {
    if (Error e = ctx_.Err()) return e;
    return inner_.Read(buf);
  }

 private:
  const Context ctx_;
  Reader& inner_;
};

}  // namespace platform
