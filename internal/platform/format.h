// Go-compatible text formatting. The system's messages are written with
// Go-style verbs ("%v", "%w", "%q", "%d", "%s", "%x", "%g" ...), and callers,
// peers and tests compare those texts byte for byte, so the verbs behave as
// Go's fmt package does: %v of a float is the shortest 'g' form, %q quotes
// like strconv.Quote, %w embeds an error's text and wraps it (Errorf).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

#include "internal/platform/errors.h"

namespace platform {

// One formatting argument. Holds views: it must not outlive the call.
class FmtArg {
 public:
  enum class Kind { kString, kInt, kUint, kFloat, kBool, kError, kPointer };

  FmtArg(std::string_view s) : kind_(Kind::kString), s_(s) {}  // NOLINT
  FmtArg(const std::string& s) : kind_(Kind::kString), s_(s) {}  // NOLINT
  FmtArg(const char* s) : kind_(Kind::kString), s_(s ? s : "") {}  // NOLINT
  FmtArg(bool b) : kind_(Kind::kBool), b_(b) {}  // NOLINT
  FmtArg(double d) : kind_(Kind::kFloat), d_(d) {}  // NOLINT
  FmtArg(float d) : kind_(Kind::kFloat), d_(d), f32_(true) {}  // NOLINT
  FmtArg(const Error& e) : kind_(Kind::kError), e_(&e) {}  // NOLINT
  FmtArg(const void* p) : kind_(Kind::kPointer), u_(reinterpret_cast<uintptr_t>(p)) {}  // NOLINT
  template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> &&
                                          !std::is_same_v<I, char>,
                                      int> = 0>
  FmtArg(I v) {  // NOLINT
    if constexpr (std::is_signed_v<I>) {
      kind_ = Kind::kInt;
      i_ = static_cast<int64_t>(v);
    } else {
      kind_ = Kind::kUint;
      u_ = static_cast<uint64_t>(v);
    }
  }
  // A single char formats as a number, as a Go byte does.
  FmtArg(char c) : kind_(Kind::kInt), i_(static_cast<unsigned char>(c)) {}  // NOLINT

  Kind kind() const { return kind_; }
  std::string_view str() const { return s_; }
  int64_t i() const { return i_; }
  uint64_t u() const { return u_; }
  double d() const { return d_; }
  bool f32() const { return f32_; }
  bool b() const { return b_; }
  const Error& err() const { return *e_; }

 private:
  Kind kind_ = Kind::kString;
  std::string_view s_;
  int64_t i_ = 0;
  uint64_t u_ = 0;
  double d_ = 0;
  bool f32_ = false;
  bool b_ = false;
  const Error* e_ = nullptr;
};

std::string SprintfList(std::string_view format, std::initializer_list<FmtArg> args);
Error ErrorfList(std::string_view format, std::initializer_list<FmtArg> args);

template <class... A>
std::string Sprintf(std::string_view format, const A&... args) {
  return SprintfList(format, {FmtArg(args)...});
}

// Errorf formats like Sprintf; every %w argument that is an error becomes a
// wrapped error of the result, so Is() finds it.
template <class... A>
Error Errorf(std::string_view format, const A&... args) {
  return ErrorfList(format, {FmtArg(args)...});
}

// strconv.Quote: double-quoted, Go escapes, invalid UTF-8 bytes as \xNN.
std::string Quote(std::string_view s);
// strconv.QuoteRune.
std::string QuoteRune(char32_t r);

// strconv.FormatFloat(v, fmt, prec, bitSize) for fmt in 'e', 'E', 'f', 'g', 'G';
// prec -1 gives the shortest text that reads back to the same value.
std::string FormatFloat(double v, char fmt, int prec, int bit_size = 64);

// unicode.IsPrint: letters, marks, numbers, punctuation, symbols and U+0020.
bool IsPrintRune(char32_t r);

}  // namespace platform
