// Differential fuzzing of the number and XML value decoders: no crash or
// undefined behaviour on any input, agreement with the C library where the
// syntaxes coincide, and exact round trips of every shortest float form.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "internal/platform/format.h"
#include "internal/platform/text/fields.h"
#include "internal/platform/text/strconv.h"
#include "internal/platform/text/xml_values.h"

namespace {

using namespace platform::text;  // NOLINT

#define FUZZ_CHECK(cond)                                                        \
  do {                                                                          \
    if (!(cond)) {                                                              \
      std::fprintf(stderr, "check failed: %s (line %d)\n", #cond, __LINE__);   \
      std::abort();                                                             \
    }                                                                           \
  } while (0)

uint64_t Bits(double v) {
  uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

bool OnlyOf(std::string_view s, std::string_view alphabet) {
  for (char c : s)
    if (alphabet.find(c) == std::string_view::npos) return false;
  return true;
}

void CheckRoundTrips(double v) {
  if (!std::isfinite(v)) return;
  for (char fmt : {'e', 'f', 'g', 'x'}) {
    std::string s;
    AppendFloat(s, v, fmt, -1, 64);
    const NumResult<double> back = ParseFloat(s, 64);
    FUZZ_CHECK(back.ok());
    FUZZ_CHECK(Bits(back.value) == Bits(v));
  }
  // The platform's own shortest %g form must read back too.
  const NumResult<double> g = ParseFloat(platform::FormatFloat(v, 'g', -1), 64);
  FUZZ_CHECK(g.ok() && Bits(g.value) == Bits(v));
  const float f = static_cast<float>(v);
  if (std::isfinite(f)) {
    for (char fmt : {'e', 'f', 'g', 'x'}) {
      std::string s;
      AppendFloat(s, f, fmt, -1, 32);
      const NumResult<double> back = ParseFloat(s, 32);
      FUZZ_CHECK(back.ok() && back.value == static_cast<double>(f));
    }
  }
}

void FuzzNumbers(std::string_view s) {
  const std::string z(s);  // NUL-terminated for the C library
  const NumResult<double> d = ParseFloat(s, 64);
  if (d.ok()) CheckRoundTrips(d.value);
  if (!d.ok()) FUZZ_CHECK(platform::Is(d.err, ErrSyntax()) || platform::Is(d.err, ErrRange()));
  if (platform::Is(d.err, ErrRange())) FUZZ_CHECK(std::isinf(d.value));

  // Plain decimal texts: the C library reads the same syntax, except that it
  // also skips leading white space (not in this alphabet).
  if (!s.empty() && OnlyOf(s, "0123456789.eE+-") && z.size() == s.size()) {
    errno = 0;
    char* end = nullptr;
    const double c = std::strtod(z.c_str(), &end);
    const bool full = end == z.c_str() + z.size();
    FUZZ_CHECK(full == (d.ok() || platform::Is(d.err, ErrRange())));
    if (full) {
      if (errno == ERANGE && std::isinf(c)) {
        FUZZ_CHECK(platform::Is(d.err, ErrRange()) && d.value == c);
      } else {
        FUZZ_CHECK(d.ok() && Bits(d.value) == Bits(c));
      }
      errno = 0;
      const float cf = std::strtof(z.c_str(), &end);
      const NumResult<double> f = ParseFloat(s, 32);
      if (std::isinf(cf)) {
        FUZZ_CHECK(platform::Is(f.err, ErrRange()));
      } else {
        FUZZ_CHECK(f.ok() && f.value == static_cast<double>(cf));
      }
    }
  }

  const NumResult<double> f32 = ParseFloat(s, 32);
  if (f32.ok() && std::isfinite(f32.value)) FUZZ_CHECK(static_cast<double>(static_cast<float>(f32.value)) == f32.value);

  for (int base : {0, 10, 16, 36}) {
    for (int bits : {0, 8, 32, 64}) {
      const NumResult<int64_t> i = ParseInt(s, base, bits);
      const NumResult<uint64_t> u = ParseUint(s, base, bits);
      if (i.ok()) {
        // A valid integer reads back from its own text in the same base.
        const int b = base == 0 ? 10 : base;
        const NumResult<int64_t> again = ParseInt(FormatInt(i.value, b), b, bits);
        FUZZ_CHECK(again.ok() && again.value == i.value);
      }
      if (u.ok() && bits != 0 && bits != 64) FUZZ_CHECK(u.value < (uint64_t{1} << bits));
    }
  }
  if (!s.empty() && OnlyOf(s, "0123456789+-")) {
    errno = 0;
    char* end = nullptr;
    const long long c = std::strtoll(z.c_str(), &end, 10);
    const NumResult<int64_t> a = Atoi(s);
    const bool full = end == z.c_str() + z.size() && s[0] != ' ';
    if (full && errno != ERANGE) FUZZ_CHECK(a.ok() && a.value == c);
    if (full && errno == ERANGE) FUZZ_CHECK(platform::Is(a.err, ErrRange()) && a.value == c);
    if (!full) FUZZ_CHECK(!a.ok());
  }
  (void)ParseBool(s);
}

void FuzzXML(std::string_view s) {
  const auto attr = decodeXMLAttrValue(s);
  const auto text = decodeXMLTextChunk(s);
  // Both fail exactly when a reference fails, and references never grow.
  FUZZ_CHECK(attr.has_value() == text.has_value());
  if (attr) {
    FUZZ_CHECK(attr->size() <= s.size());
    FUZZ_CHECK(text->size() <= s.size());
    if (s.find('&') == std::string_view::npos) {
      FUZZ_CHECK(attr->find_first_of("\t\n\r") == std::string::npos);
      FUZZ_CHECK(*text == normalizeXMLNewlines(s));
    }
  }
  const std::string n = normalizeXMLNewlines(s);
  FUZZ_CHECK(n.find('\r') == std::string::npos);
  if (!s.empty() && s[0] == '&') {
    const XMLEntity e = decodeXMLEntity(s);
    if (e.ok) {
      FUZZ_CHECK(e.consumed >= 3 && e.consumed <= 13 && s[e.consumed - 1] == ';');
      FUZZ_CHECK(e.rune != 0 && e.rune <= 0x10FFFF && (e.rune < 0xD800 || e.rune > 0xDFFF));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::string_view s(reinterpret_cast<const char*>(data), size);
  FuzzNumbers(s);
  FuzzXML(s);
  // Field splitting always moves forward and ends at the text's end.
  for (bool commas : {false, true}) {
    size_t pos = 0;
    for (;;) {
      const TextField fld = NextField(s, pos, commas);
      if (fld.text.empty()) {
        FUZZ_CHECK(fld.next == s.size());
        break;
      }
      FUZZ_CHECK(fld.next > pos && fld.next <= s.size());
      pos = fld.next;
    }
  }
  // Raw bytes as a double: every value's shortest forms read back.
  if (size >= 8) {
    double v;
    std::memcpy(&v, data, sizeof v);
    CheckRoundTrips(v);
  }
  return 0;
}
