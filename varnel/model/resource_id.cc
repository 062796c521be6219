#include "varnel/model/resource_id.h"

namespace varnel {

std::string_view canonicalIDView(std::string_view id) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  size_t b = 0, e = id.size();
  while (b < e && blank(id[b])) ++b;
  while (e > b && blank(id[e - 1])) --e;
  if (b == e) return {};
  for (size_t i = b; i < e; ++i) {
    if (id[i] < '0' || id[i] > '9') return {};
  }
  while (b < e && id[b] == '0') ++b;
  const std::string_view digits = id.substr(b, e - b);
  // Zero (all digits were zeros) has no canonical form; so has anything
  // beyond 32 bits.
  if (digits.empty() || digits.size() > 10) return {};
  static_assert(kMaxUnitID == 4294967295u, "the text below is kMaxUnitID in decimal");
  if (digits.size() == 10 && digits > std::string_view("4294967295")) return {};
  return digits;
}

std::string editorResourceID(std::string_view id) { return std::string(canonicalIDView(id)); }

bool sameResourceID(std::string_view a, std::string_view b) {
  if (a == b) return true;
  const std::string_view ca = canonicalIDView(a);
  if (ca.empty()) return false;
  return ca == canonicalIDView(b);
}

}  // namespace varnel
