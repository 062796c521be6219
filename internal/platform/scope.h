// ScopeExit: runs a function when the enclosing scope ends, however it ends
// (return, early error return, exception inside a library boundary). The one
// helper for "undo this on the way out" in place of hand-made guard structs:
//
//   auto src = VARNEL_ASSIGN...;
//   platform::ScopeExit closeSrc([&] { src->Close().Ignore(); });
//
// Release() disarms it when the work it guards has been handed on.
#pragma once

#include <type_traits>
#include <utility>

namespace platform {

template <class F>
class [[nodiscard]] ScopeExit {
 public:
  explicit ScopeExit(F fn) noexcept(std::is_nothrow_move_constructible_v<F>) : fn_(std::move(fn)) {}
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;
  ScopeExit(ScopeExit&&) = delete;
  ScopeExit& operator=(ScopeExit&&) = delete;
  ~ScopeExit() {
    if (armed_) fn_();
  }

  // The function will not run.
  void Release() noexcept { armed_ = false; }

 private:
  F fn_;
  bool armed_ = true;
};

template <class F>
ScopeExit(F) -> ScopeExit<F>;

}  // namespace platform
