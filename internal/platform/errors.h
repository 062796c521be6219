// Error values: every failure in the system is returned as an Error, never
// thrown across a package boundary. An Error is a cheap, immutable handle;
// the empty handle means "no error".
//
// Errors form chains: Wrap/Errorf("...%w...") keep the inner error attached,
// Is() walks the chain comparing identities (sentinels are created once with
// New and compared by identity, not by text), and As<T>() finds a typed
// payload anywhere in the chain.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

namespace platform {

class [[nodiscard]] Error {
 public:
  Error() = default;

  // A new, distinct error with the given text. Two calls with the same text
  // give two errors that are not Is() each other.
  static Error New(std::string text);

  // An error with the given text that wraps `inner` (which may be empty).
  static Error Wrap(std::string text, Error inner);
  // An error with the given text that wraps several errors (Go's multi-%w).
  static Error WrapAll(std::string text, std::vector<Error> inner);

  // An error carrying a typed payload, found later with As<T>().
  template <class T>
  static Error WithPayload(std::string text, T payload, Error inner = {}) {
    auto p = std::make_shared<const T>(std::move(payload));
    return MakeNode(std::move(text), inner ? std::vector<Error>{inner} : std::vector<Error>{},
                    std::type_index(typeid(T)), std::static_pointer_cast<const void>(p));
  }

  explicit operator bool() const { return node_ != nullptr; }
  bool ok() const { return node_ == nullptr; }

  // Marks an error that the caller drops on purpose (a best-effort cleanup
  // whose failure changes nothing, say). Dropping one silently is a fault.
  void Ignore() const noexcept {}

  // The full text of the error ("" for no error).
  const std::string& Text() const;
  // The first wrapped error, or no error.
  Error Unwrap() const;
  const std::vector<Error>& Wrapped() const;

  // Identity comparison (the same error value).
  bool SameAs(const Error& other) const { return node_ == other.node_; }

  // Typed payload lookup along the chain, depth first.
  template <class T>
  const T* As() const {
    return static_cast<const T*>(FindPayload(std::type_index(typeid(T))));
  }

 private:
  struct Node;
  static Error MakeNode(std::string text, std::vector<Error> inner, std::type_index type,
                        std::shared_ptr<const void> payload);
  const void* FindPayload(std::type_index type) const;

  std::shared_ptr<const Node> node_;
};

// Reports whether `target` is `err` or anywhere in its chain.
bool Is(const Error& err, const Error& target);

// Convenience for building error texts with a wrapped detail:
// WrapDetail(sentinel, "scene work budget") gives "<sentinel text>: scene work budget".
Error WrapDetail(const Error& sentinel, std::string_view detail);

}  // namespace platform
