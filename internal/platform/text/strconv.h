// Number text: conversions between numbers and their text forms with the
// semantics of Go's strconv package. The system's messages, parsers and
// writers are modelled on it, so the accepted syntax, the rounding, the
// values returned alongside errors and the error texts
// (`strconv.ParseFloat: parsing "1x": invalid syntax`) all match it byte for
// byte.
//
// Every Parse* call returns the value and an error, as Go does: a range error
// still carries a value (±Inf for floats, the clamped limit for integers).
// The Scan* variants report the outcome as a status code and build no error
// at all, for byte-level scanners that only need "ok or not".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/platform/errors.h"
#include "internal/platform/result.h"

namespace platform::text {

// Sentinels wrapped by every conversion error; platform::Is finds them.
const Error& ErrSyntax();  // "invalid syntax"
const Error& ErrRange();   // "value out of range"

// The payload of every conversion error (Go's *strconv.NumError), found with
// err.As<NumError>(). The error's text is
// "strconv." + func + ": parsing " + Quote(num) + ": " + err.Text().
struct NumError {
  std::string func;  // "ParseFloat", "ParseInt", "ParseUint", "Atoi", "ParseBool"
  std::string num;   // the input text
  Error err;         // ErrSyntax(), ErrRange(), or an "invalid base N" / "invalid bit size N" error
};

// A conversion's value together with its error (empty when it succeeded).
template <class T>
struct [[nodiscard]] NumResult {
  T value{};
  Error err;

  bool ok() const { return !err; }
  // For callers that treat every failure alike (VARNEL_ASSIGN_OR_RETURN).
  operator Result<T>() const {  // NOLINT: implicit by design
    if (err) return err;
    return value;
  }
};

// Outcome of a Scan* call. The value written alongside a failure is the one
// the Parse* call would return.
enum class NumStatus : uint8_t { kOk, kSyntax, kRange, kInvalidBase, kInvalidBitSize };

// ParseFloat reads a decimal or hexadecimal ("0x1.8p3") floating-point text,
// the words "inf", "+inf", "-inf", "infinity" (with sign too) and "nan" in any
// letter case, with underscores allowed between digits as in Go literals. The
// result is the nearest value of the given size (32 rounds to float32, any
// other size means 64). Overflow gives ±Inf and ErrRange; underflow gives a
// signed zero without error.
NumResult<double> ParseFloat(std::string_view s, int bit_size = 64);
NumStatus ScanFloat(std::string_view s, int bit_size, double* out);

// ParseInt and ParseUint read an integer in the given base (2 to 36, or 0 to
// take the base from a "0b", "0o", "0x" or "0" prefix, where underscores may
// also separate digits). bit_size 0 means 64. Out-of-range values return the
// nearest limit of the bit size and ErrRange.
NumResult<int64_t> ParseInt(std::string_view s, int base = 10, int bit_size = 64);
NumResult<uint64_t> ParseUint(std::string_view s, int base = 10, int bit_size = 64);
NumStatus ScanInt(std::string_view s, int base, int bit_size, int64_t* out);
NumStatus ScanUint(std::string_view s, int base, int bit_size, uint64_t* out);

// Atoi is ParseInt(s, 10, 64) reported under the name "Atoi" (Go's int is
// 64 bits wide here).
NumResult<int64_t> Atoi(std::string_view s);

// ParseBool accepts 1, t, T, TRUE, true, True and 0, f, F, FALSE, false, False.
NumResult<bool> ParseBool(std::string_view s);

// AppendFloat appends v formatted like Go's strconv.AppendFloat: fmt is one of
// 'b', 'e', 'E', 'f', 'g', 'G', 'x', 'X' (anything else appends '%' and fmt);
// prec -1 asks for the fewest digits that read back to the same value at the
// given bit size (32 or 64). Large values in 'f' form are written with their
// shortest digits padded with zeros (1e23 is 1 and 23 zeros), never with the
// exact binary expansion.
void AppendFloat(std::string& dst, double v, char fmt, int prec, int bit_size = 64);

// The shortest decimal text that reads back to the same double, in positional
// notation without exponent: 1, 0.5, 0.0000001, -0, 100000000000000000000000.
// NaN and the infinities give "NaN", "+Inf" and "-Inf".
std::string ShortestDecimal(double v);
void AppendShortestDecimal(std::string& dst, double v);

// Integer texts (Go's FormatInt/FormatUint/Itoa); base must be 2 to 36 and
// is taken as 10 otherwise. Digits above 9 are lower-case letters.
std::string FormatInt(int64_t v, int base = 10);
std::string FormatUint(uint64_t v, int base = 10);
void AppendInt(std::string& dst, int64_t v, int base = 10);
void AppendUint(std::string& dst, uint64_t v, int base = 10);
inline std::string Itoa(int64_t v) { return FormatInt(v, 10); }

}  // namespace platform::text
