#include "tolvey/markup/values.h"

#include <cmath>

#include "internal/platform/format.h"
#include "internal/platform/text/strconv.h"
#include "internal/platform/xml/xml.h"
#include "tolvey/base/vocabulary.h"
#include "tolvey/markup/encoding.h"

namespace tolvey {

using platform::Errorf;

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isXMLSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Reads exactly n digits at s[i]; false when they are not there.
bool digits(std::string_view s, size_t& i, size_t n, std::string_view* out) {
  if (s.size() - i < n) return false;
  for (size_t k = 0; k < n; ++k)
    if (!isDigit(s[i + k])) return false;
  *out = s.substr(i, n);
  i += n;
  return true;
}

int num(std::string_view d) {
  int v = 0;
  for (char c : d) v = v * 10 + (c - '0');
  return v;
}

// The parts of a matched date; empty views for absent groups.
struct DateParts {
  std::string_view year, month, day, hour, minute, second, fraction, zone;
};

// ^-?([0-9]{4,})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):([0-9]{2})(?:\.([0-9]+))?(Z|[+-][0-9]{2}:[0-9]{2})?$
bool matchZone(std::string_view s, size_t& i, std::string_view* zone) {
  if (i < s.size() && s[i] == 'Z') {
    *zone = s.substr(i, 1);
    ++i;
    return true;
  }
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    const size_t start = i++;
    std::string_view h, m;
    if (!digits(s, i, 2, &h) || i >= s.size() || s[i] != ':') return false;
    ++i;
    if (!digits(s, i, 2, &m)) return false;
    *zone = s.substr(start, i - start);
    return true;
  }
  return false;
}

bool matchDateTime(std::string_view s, DateParts* p) {
  size_t i = 0;
  if (i < s.size() && s[i] == '-') ++i;
  const size_t ys = i;
  while (i < s.size() && isDigit(s[i])) ++i;
  if (i - ys < 4) return false;
  p->year = s.substr(ys, i - ys);
  auto lit = [&](char c) {
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  };
  if (!lit('-') || !digits(s, i, 2, &p->month) || !lit('-') || !digits(s, i, 2, &p->day) || !lit('T') ||
      !digits(s, i, 2, &p->hour) || !lit(':') || !digits(s, i, 2, &p->minute) || !lit(':') ||
      !digits(s, i, 2, &p->second))
    return false;
  if (i < s.size() && s[i] == '.') {
    const size_t fs = ++i;
    while (i < s.size() && isDigit(s[i])) ++i;
    if (i == fs) return false;
    p->fraction = s.substr(fs, i - fs);
  }
  if (i < s.size() && !matchZone(s, i, &p->zone)) return false;
  return i == s.size();
}

// ^([0-9]{4})(?:-([0-9]{2})(?:-([0-9]{2})(?:T([0-9]{2}):([0-9]{2})(?::([0-9]{2})(?:\.([0-9]+))?)?(Z|[+-][0-9]{2}:[0-9]{2}))?)?)?$
bool matchW3C(std::string_view s, DateParts* p) {
  size_t i = 0;
  if (!digits(s, i, 4, &p->year)) return false;
  if (i == s.size()) return true;
  if (s[i++] != '-' || !digits(s, i, 2, &p->month)) return false;
  if (i == s.size()) return true;
  if (s[i++] != '-' || !digits(s, i, 2, &p->day)) return false;
  if (i == s.size()) return true;
  if (s[i++] != 'T' || !digits(s, i, 2, &p->hour)) return false;
  if (i >= s.size() || s[i++] != ':' || !digits(s, i, 2, &p->minute)) return false;
  if (i < s.size() && s[i] == ':') {
    ++i;
    if (!digits(s, i, 2, &p->second)) return false;
    if (i < s.size() && s[i] == '.') {
      const size_t fs = ++i;
      while (i < s.size() && isDigit(s[i])) ++i;
      if (i == fs) return false;
      p->fraction = s.substr(fs, i - fs);
    }
  }
  if (!matchZone(s, i, &p->zone)) return false;
  return i == s.size();
}

bool leapYear(std::string_view year) {
  int r = 0;
  for (char c : year) r = (r * 10 + (c - '0')) % 400;
  return r % 4 == 0 && (r % 100 != 0 || r == 0);
}

}  // namespace

platform::Result<double> xmlNumber(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && isXMLSpace(text[b])) ++b;
  while (e > b && isXMLSpace(text[e - 1])) --e;
  const std::string_view s = text.substr(b, e - b);
  if (s.empty()) return Errorf("%w: empty number", ErrInvalidDocument());
  auto invalid = [&] { return Errorf("%w: invalid number %q", ErrInvalidDocument(), s); };
  size_t i = 0;
  if (s[i] == '+' || s[i] == '-') ++i;
  size_t mantissa = 0;
  while (i < s.size() && isDigit(s[i])) ++i, ++mantissa;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && isDigit(s[i])) ++i, ++mantissa;
  }
  if (mantissa == 0) return invalid();
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const size_t ds = i;
    while (i < s.size() && isDigit(s[i])) ++i;
    if (i == ds) return Errorf("%w: invalid exponent in %q", ErrInvalidDocument(), s);
  }
  if (i != s.size()) return invalid();
  double v = 0;
  if (platform::text::ScanFloat(s, 64, &v) != platform::text::NumStatus::kOk || !std::isfinite(v)) return invalid();
  return v;
}

bool xmlNCName(std::string_view text) {
  if (text.empty()) return false;
  bool ascii = true;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      ascii = false;
      continue;
    }
    const bool start = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    if (start) continue;
    if (i > 0 && (isDigit(static_cast<char>(c)) || c == '.' || c == '-')) continue;
    return false;
  }
  if (ascii) return true;
  // Non-ASCII name characters are whatever the tokenizer's name rules take.
  std::string doc = "<";
  doc.append(text);
  doc.append("/>");
  platform::xml::Options opts;
  opts.raw = true;
  platform::xml::Decoder dec(std::string_view(doc), opts);
  auto start = dec.Next();
  if (!start.ok() || (*start)->kind != platform::xml::Kind::kStartElement || !(*start)->name.space.empty() ||
      !(*start)->attr.empty() || (*start)->name.local != text)
    return false;
  auto end = dec.Next();
  if (!end.ok() || (*end)->kind != platform::xml::Kind::kEndElement) return false;
  auto eof = dec.Next();
  return !eof.ok() && platform::Is(eof.error(), platform::Eof());
}

bool xmlTextValid(std::string_view text) { return !validateUTF8XMLBytes(text); }

bool xmlDateValue(std::string_view text, bool dateTime) {
  DateParts p;
  if (!(dateTime ? matchDateTime(text, &p) : matchW3C(text, &p))) return false;
  if (p.year == "0000") return false;
  if (dateTime && p.year.size() >= 5 && p.year[0] == '0') return false;
  if (!p.zone.empty() && p.zone != "Z") {
    const int zh = num(p.zone.substr(1, 2)), zm = num(p.zone.substr(4, 2));
    if (zh > 14 || zm > 59 || (zh == 14 && zm != 0)) return false;
  }
  if (!p.month.empty()) {
    const int m = num(p.month);
    if (m < 1 || m > 12) return false;
    if (!p.day.empty()) {
      static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
      int len = kDays[m - 1];
      if (m == 2 && leapYear(p.year)) len = 29;
      const int d = num(p.day);
      if (d < 1 || d > len) return false;
    }
  }
  if (p.hour.empty()) return true;
  const int h = num(p.hour), mi = num(p.minute);
  if (dateTime) {
    const int sec = num(p.second);
    if (h > 24 || mi > 59 || sec > 59) return false;
    if (h == 24) {
      if (mi != 0 || sec != 0) return false;
      for (char c : p.fraction)
        if (c != '0') return false;
    }
    return true;
  }
  if (h > 23 || mi > 59) return false;
  if (!p.second.empty() && num(p.second) > 59) return false;
  return true;
}

bool fixedLanguageTag(std::string_view text) {
  size_t lo = 0, hi = text.size();
  while (lo < hi && isXMLSpace(text[lo])) ++lo;
  while (hi > lo && isXMLSpace(text[hi - 1])) --hi;
  const std::string_view v = text.substr(lo, hi - lo);
  if (v.empty()) return false;
  size_t start = 0;
  bool first = true;
  for (size_t i = 0; i <= v.size(); ++i) {
    if (i < v.size() && v[i] != '-') continue;
    const std::string_view sub = v.substr(start, i - start);
    if (sub.empty() || sub.size() > 8) return false;
    for (char c : sub) {
      const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      if (!alpha && !(isDigit(c) && !first)) return false;
    }
    first = false;
    start = i + 1;
  }
  return true;
}

}  // namespace tolvey
