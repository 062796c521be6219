#include "internal/build/version.h"

#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string_view>

#ifndef VARNEL_BUILD_VERSION
#define VARNEL_BUILD_VERSION ""
#endif

namespace build {

std::string Version = VARNEL_BUILD_VERSION;

namespace {

std::string_view TrimSpace(std::string_view s) {
  auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && sp(s.front())) s.remove_prefix(1);
  while (!s.empty() && sp(s.back())) s.remove_suffix(1);
  return s;
}

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Civil date from days since 1970-01-01 (proleptic Gregorian).
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
}

}  // namespace

std::string DisplayVersionOf(const std::string& stamp) {
  const std::string_view v = TrimSpace(stamp);
  if (v.empty() || EqualFoldASCII(v, "develop")) return "develop";
  const size_t dash = v.find('-');
  if (dash == std::string_view::npos) return std::string(v);
  std::string_view secs = v.substr(0, dash), rev = v.substr(dash + 1);
  if (rev.size() != 40 && rev.size() != 64) return std::string(v);
  // A decimal 64-bit integer, optionally signed, as the stamp writer produces.
  std::string_view digits = secs;
  bool neg = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    neg = digits[0] == '-';
    digits.remove_prefix(1);
  }
  int64_t n = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (digits.empty() || ec != std::errc() || p != digits.data() + digits.size() || neg || n <= 0)
    return std::string(v);
  for (char c : rev)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::string(v);
  // Calendar day in UTC+8 ("CST").
  const int64_t local = n + 28800;
  int64_t days = local / 86400;
  int64_t y;
  unsigned m, d;
  CivilFromDays(days, y, m, d);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld%02u%02u-", static_cast<long long>(y), m, d);
  return std::string(buf) + std::string(rev.substr(0, 7));
}

std::string DisplayVersion() { return DisplayVersionOf(Version); }

}  // namespace build
