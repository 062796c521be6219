#include "varnel/model/element_decoding.h"

#include "internal/platform/strings.h"
#include "internal/platform/text/strconv.h"

namespace varnel {

namespace xml = platform::xml;
using platform::Error;

xml::StartElement withoutNamespacedAttrs(const xml::StartElement& s, std::vector<xml::Attr>* kept) {
  if (!s.HasNamespacedAttr()) return s;
  kept->clear();
  for (const xml::Attr& a : s.attr) {
    if (a.name.space.empty()) kept->push_back(a);
  }
  return {s.name, *kept};
}

namespace {

// XML 1.0 (fifth edition) NameStartChar and NameChar, without the colon.
bool ncNameStart(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') || (r >= 'a' && r <= 'z') || r == '_';
  return (r >= 0xC0 && r <= 0xD6) || (r >= 0xD8 && r <= 0xF6) || (r >= 0xF8 && r <= 0x2FF) ||
         (r >= 0x370 && r <= 0x37D) || (r >= 0x37F && r <= 0x1FFF) || (r >= 0x200C && r <= 0x200D) ||
         (r >= 0x2070 && r <= 0x218F) || (r >= 0x2C00 && r <= 0x2FEF) || (r >= 0x3001 && r <= 0xD7FF) ||
         (r >= 0xF900 && r <= 0xFDCF) || (r >= 0xFDF0 && r <= 0xFFFD) || (r >= 0x10000 && r <= 0xEFFFF);
}

bool ncNameChar(char32_t r) {
  if (ncNameStart(r)) return true;
  if (r < 0x80) return (r >= '0' && r <= '9') || r == '-' || r == '.';
  return r == 0xB7 || (r >= 0x300 && r <= 0x36F) || (r >= 0x203F && r <= 0x2040);
}

}  // namespace

bool ofdXMLIDValid(std::string_view s) {
  if (s.empty()) return false;
  size_t i = 0;
  bool first = true;
  while (i < s.size()) {
    const auto [r, n] = platform::DecodeRuneAt(s, i);
    if (r == 0xFFFD && n == 1) return false;
    if (first ? !ncNameStart(r) : !ncNameChar(r)) return false;
    first = false;
    i += n;
  }
  return true;
}

platform::Result<std::string> readElementText(xml::Decoder& d) {
  std::string text;
  VARNEL_RETURN_IF_ERROR(d.ReadText(&text));
  return text;
}

Error decodeOFDTrimmedString(xml::Decoder& d, const xml::StartElement&, std::string* out) {
  std::string text;
  VARNEL_RETURN_IF_ERROR(d.ReadText(&text));
  const std::string_view v = platform::TrimSpace(text);
  if (!v.empty()) out->assign(v);
  return {};
}

Error decodeOFDTrimmedBool(xml::Decoder& d, const xml::StartElement&, bool* out) {
  std::string text;
  VARNEL_RETURN_IF_ERROR(d.ReadText(&text));
  auto r = platform::text::ParseBool(platform::TrimSpace(text));
  if (!r.ok()) return r.err;
  *out = r.value;
  return {};
}

Error decodeOFDTrimmedUint64(xml::Decoder& d, const xml::StartElement&, uint64_t* out) {
  std::string text;
  VARNEL_RETURN_IF_ERROR(d.ReadText(&text));
  const std::string_view v = platform::TrimSpace(text);
  if (v.empty()) {
    *out = 0;
    return {};
  }
  auto r = platform::text::ParseUint(v, 10, 64);
  if (!r.ok()) return r.err;
  *out = r.value;
  return {};
}

Error decodeOFDTrimmedFloat(xml::Decoder& d, const xml::StartElement&, double* out) {
  std::string text;
  VARNEL_RETURN_IF_ERROR(d.ReadText(&text));
  auto r = platform::text::ParseFloat(platform::TrimSpace(text), 64);
  if (!r.ok()) return r.err;
  *out = r.value;
  return {};
}

platform::Result<bool> xmlBoolValue(std::string_view v) {
  if (v.empty()) return false;
  return platform::text::ParseBool(platform::TrimSpace(v));
}

platform::Result<int64_t> xmlIntValue(std::string_view v) {
  if (v.empty()) return int64_t{0};
  return platform::text::ParseInt(platform::TrimSpace(v), 10, 64);
}

platform::Result<double> xmlFloatValue(std::string_view v) {
  if (v.empty()) return 0.0;
  return platform::text::ParseFloat(platform::TrimSpace(v), 64);
}

}  // namespace varnel
