#include "varnel/reader/page_range.h"

#include <algorithm>
#include <string>
#include <utility>

#include "internal/platform/format.h"
#include "internal/platform/strings.h"
#include "internal/platform/text/strconv.h"

namespace varnel {

namespace {

constexpr std::string_view kFullWidthComma = "\xEF\xBC\x8C";  // U+FF0C

bool parsePage(std::string_view s, int64_t* out) {
  auto n = platform::text::Atoi(platform::TrimSpace(s));
  if (!n.ok()) return false;
  *out = n.value;
  return true;
}

}  // namespace

platform::Result<std::vector<int64_t>> ParsePageRange(std::string_view text, int64_t count) {
  std::string normalized;
  normalized.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text.substr(i, kFullWidthComma.size()) == kFullWidthComma) {
      normalized.push_back(',');
      i += kFullWidthComma.size();
    } else {
      normalized.push_back(text[i++]);
    }
  }

  // Half-open zero-based intervals [first-1, last).
  std::vector<std::pair<int64_t, int64_t>> spans;
  std::string_view rest = normalized;
  for (;;) {
    const size_t comma = rest.find(',');
    const std::string_view item = rest.substr(0, comma);
    const std::string_view trimmed = platform::TrimSpace(item);
    const size_t dash = trimmed.find('-');
    int64_t first = 0, last = 0;
    if (!parsePage(trimmed.substr(0, dash), &first))
      return platform::Errorf("invalid page range %q", item);
    if (dash != std::string_view::npos) {
      if (!parsePage(trimmed.substr(dash + 1), &last)) return platform::Errorf("invalid page range %q", item);
    } else {
      last = first;
    }
    if (first < 1 || last < first || last > count)
      return platform::Errorf("page range %q outside 1-%d", item, count);
    spans.emplace_back(first - 1, last);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }

  std::sort(spans.begin(), spans.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::pair<int64_t, int64_t>> merged;
  for (const auto& s : spans) {
    if (!merged.empty() && s.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, s.second);
    } else {
      merged.push_back(s);
    }
  }
  std::vector<int64_t> pages;
  for (const auto& m : merged)
    for (int64_t i = m.first; i < m.second; i++) pages.push_back(i);
  return pages;
}

platform::Result<std::vector<int64_t>> exportPageIndices(int64_t count, const std::vector<int64_t>& selected) {
  if (count == 0) return platform::Error::New("no pages found");
  std::vector<int64_t> out;
  if (selected.empty()) {
    out.reserve(count > 0 ? static_cast<size_t>(count) : 0);
    for (int64_t i = 0; i < count; i++) out.push_back(i);
    return out;
  }
  for (int64_t idx : selected)
    if (idx < 0 || idx >= count) return platform::Errorf("page index %d out of range", idx);
  out = selected;
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace varnel
