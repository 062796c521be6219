#include "internal/base/font/cff/cff_charset.h"

#include <unicode/ucnv.h>

#include <array>
#include <bitset>
#include <memory>

#include "internal/base/font/cff/cff_strings.h"

namespace font {

using platform::Error;
using platform::Result;

Result<std::vector<int32_t>> parseCFFCharset(std::span<const uint8_t> d, int64_t p, int64_t n) {
  std::vector<int32_t> out;
  if (n <= 0) return out;
  if (p == 0) {
    if (n > 229) return Error::New("invalid ISOAdobe charset length");
    for (int32_t i = 0; i < n; ++i) out.push_back(i);
    return out;
  }
  if (p == 1 || p == 2) {
    const auto table = p == 1 ? cffExpertCharset() : cffExpertSubsetCharset();
    if (static_cast<uint64_t>(n) > table.size()) return Error::New("invalid predefined CFF charset length");
    out.assign(table.begin(), table.begin() + n);
    return out;
  }
  if (p < 0 || static_cast<uint64_t>(p) >= d.size()) return Error::New("invalid CFF charset offset");
  const int format = d[static_cast<size_t>(p)];
  if (format > 2) return Error::New("invalid CFF charset format");
  out.reserve(static_cast<size_t>(n));
  out.push_back(0);
  auto used = std::make_unique<std::bitset<65536>>();
  used->set(0);
  size_t at = static_cast<size_t>(p) + 1;
  while (static_cast<int64_t>(out.size()) < n) {
    if (at + 2 > d.size()) return Error::New("truncated CFF charset");
    const uint32_t first = U16(d.data() + at);
    at += 2;
    uint64_t count = 1;
    if (format == 1) {
      if (at + 1 > d.size()) return Error::New("truncated CFF charset range");
      count = d[at] + 1u;
      at += 1;
    } else if (format == 2) {
      if (at + 2 > d.size()) return Error::New("truncated CFF charset range");
      count = U16(d.data() + at) + 1u;
      at += 2;
    }
    if (count > static_cast<uint64_t>(n) - out.size() || first + count > 65536) {
      return Error::New("invalid CFF charset range");
    }
    for (uint32_t id = first; id < first + count; ++id) {
      if (used->test(id)) return Error::New("duplicate CFF charset identifier");
      used->set(id);
      out.push_back(static_cast<int32_t>(id));
    }
  }
  return out;
}

std::optional<std::span<const uint8_t>> readStringIndexItem(std::span<const uint8_t> d, size_t pos, int64_t item) {
  if (pos + 2 > d.size()) return std::nullopt;
  const size_t count = U16(d.data() + pos);
  if (item < 0 || static_cast<uint64_t>(item) >= count) return std::nullopt;
  if (pos + 3 > d.size()) return std::nullopt;
  const int offSize = d[pos + 2];
  if (offSize < 1 || offSize > 4) return std::nullopt;
  const size_t offsets = pos + 3;
  if (offsets + (count + 1) * offSize > d.size()) return std::nullopt;
  auto read = [&](size_t k) {
    uint64_t v = 0;
    for (int b = 0; b < offSize; ++b) v = v << 8 | d[offsets + k * offSize + b];
    return v;
  };
  const uint64_t start = read(static_cast<size_t>(item)), end = read(static_cast<size_t>(item) + 1);
  const uint64_t base = offsets + (count + 1) * offSize - 1;
  if (start == 0 || end < start || base + end > d.size()) return std::nullopt;
  return d.subspan(static_cast<size_t>(base + start), static_cast<size_t>(end - start));
}

std::string getCFFSIDString(std::span<const uint8_t> d, size_t stringIndex, int64_t sid) {
  if (sid < 0) return "";
  if (sid < kCFFStandardStringCount) return std::string(cffStandardStrings()[static_cast<size_t>(sid)]);
  auto item = readStringIndexItem(d, stringIndex, sid - kCFFStandardStringCount);
  if (!item) return "";
  return std::string(reinterpret_cast<const char*>(item->data()), item->size());
}

std::pair<std::string, std::string> getCFFROS(std::span<const uint8_t> d, size_t stringIndex, const cffDict& top) {
  auto it = top.find(1230);
  if (it == top.end() || it->second.size() < 2) return {};
  auto sid = [](double v) -> int64_t {
    if (!(v > -1e15 && v < 1e15)) return -1;
    return static_cast<int64_t>(v);
  };
  return {getCFFSIDString(d, stringIndex, sid(it->second[0])), getCFFSIDString(d, stringIndex, sid(it->second[1]))};
}

CFFCharsetInfo getCFFCharsetInfo(std::span<const uint8_t> d, int64_t glyphCount) {
  CFFCharsetInfo fail;
  if (d.size() <= 3) return fail;
  auto names = scanCFFIndex(d, d[2]);
  if (!names.ok()) return fail;
  auto tops = scanCFFIndex(d, static_cast<int64_t>(names->end));
  if (!tops.ok()) return fail;
  auto strings = scanCFFIndex(d, static_cast<int64_t>(tops->end));
  if (!strings.ok()) return fail;
  const cffDict top = tops->count > 0 ? parseCFFDict(cffIndexItem(d, *tops, 0)) : cffDict{};
  CFFCharsetInfo info;
  info.stringIndex = tops->end;
  std::tie(info.registry, info.ordering) = getCFFROS(d, info.stringIndex, top);
  auto count = parseCFFAndCountGlyphs(d);
  if (!count.ok() || glyphCount <= 0 || *count != glyphCount) return fail;
  int64_t charsetOffset = 0;
  if (auto it = top.find(15); it != top.end()) {
    if (it->second.size() != 1 || !integralIn(it->second[0], 0, static_cast<double>(d.size()))) return fail;
    charsetOffset = static_cast<int64_t>(it->second[0]);
  }
  if (auto ros = top.find(1230); ros != top.end()) {
    if (ros->second.size() != 3 || charsetOffset <= 2) return fail;
  }
  auto charset = parseCFFCharset(d, charsetOffset, glyphCount);
  if (!charset.ok()) return fail;
  info.charset = std::move(*charset);
  info.ok = true;
  return info;
}

std::optional<CharMap> cffCharsetMapping(std::span<const uint8_t> d, const std::vector<int32_t>& charset,
                                         const std::string& registry, size_t stringIndex, const std::string& ordering) {
  const size_t m = std::min<size_t>(charset.size(), 65535);
  CharMap out;
  if (registry == "Adobe" && ordering == "GB1") {
    for (size_t i = 1; i < charset.size() && i <= 65535; ++i) {
      const auto [cp, found] = adobeGB1CIDToUnicode(charset[i]);
      if (found && cp != 0) out[cp] = static_cast<uint16_t>(i);
    }
  } else if (!registry.empty()) {
    if (m == 0) return std::nullopt;
  } else {
    for (size_t i = 1; i < charset.size() && i <= 65535; ++i) {
      const int32_t cp = getUnicodeFromName(getCFFSIDString(d, stringIndex, charset[i]));
      if (cp != 0) out[cp] = static_cast<uint16_t>(i);
    }
  }
  for (size_t g = 0; g < m; ++g) out[0xF0000 + static_cast<int32_t>(g)] = static_cast<uint16_t>(g);
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<CharMap> getCmapFromCFF(std::span<const uint8_t> d, int64_t glyphCount) {
  const CFFCharsetInfo info = getCFFCharsetInfo(d, glyphCount);
  if (!info.ok) return std::nullopt;
  return cffCharsetMapping(d, info.charset, info.registry, info.stringIndex, info.ordering);
}

namespace {

// GB 2312 hanzi rows 16 to 87 (bytes B0 to F7) decoded once as GBK.
struct GB1Table {
  std::array<char32_t, 72 * 94> chars{};
  GB1Table() {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* conv = ucnv_open("GBK", &status);
    if (U_FAILURE(status) || conv == nullptr) return;
    ucnv_setToUCallBack(conv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    for (int row = 15; row <= 86; ++row) {
      for (int col = 0; col < 94; ++col) {
        const char in[2] = {static_cast<char>(0xA1 + row), static_cast<char>(0xA1 + col)};
        UChar outBuf[4];
        status = U_ZERO_ERROR;
        ucnv_reset(conv);
        const int32_t n = ucnv_toUChars(conv, outBuf, 4, in, 2, &status);
        if (U_FAILURE(status) || n != 1 || (outBuf[0] >= 0xD800 && outBuf[0] <= 0xDFFF)) continue;
        chars[(row - 15) * 94 + col] = outBuf[0];
      }
    }
    ucnv_close(conv);
  }
};

}  // namespace

std::pair<int32_t, bool> adobeGB1CIDToUnicode(int64_t cid) {
  switch (cid) {
    case 329: return {0x201C, true};
    case 330: return {0x201D, true};
    case 821: return {0x3001, true};
    case 822: return {0x3002, true};
    case 829: return {0x300A, true};
    case 830: return {0x300B, true};
    default: break;
  }
  if (cid < 0) return {0, false};
  const int64_t k = cid + 470, row = k / 94, col = k % 94;
  if (row < 15 || row > 86) return {0, false};
  static const GB1Table table;
  const char32_t c = table.chars[static_cast<size_t>((row - 15) * 94 + col)];
  if (c == 0) return {0, false};
  return {static_cast<int32_t>(c), true};
}

namespace {

int32_t ParseHex(std::string_view s) {
  if (s.empty()) return -1;
  int64_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return -1;
    }
    v = v * 16 + d;
  }
  return v > 0x10FFFF ? -1 : static_cast<int32_t>(v);
}

struct AsciiName {
  std::string_view name;
  char code;
};

constexpr AsciiName kAsciiNames[] = {
    {"space", ' '},         {"exclam", '!'},       {"quotedbl", '"'},     {"numbersign", '#'},
    {"dollar", '$'},        {"percent", '%'},      {"ampersand", '&'},    {"quotesingle", '\''},
    {"parenleft", '('},     {"parenright", ')'},   {"asterisk", '*'},     {"plus", '+'},
    {"comma", ','},         {"hyphen", '-'},       {"period", '.'},       {"slash", '/'},
    {"zero", '0'},          {"one", '1'},          {"two", '2'},          {"three", '3'},
    {"four", '4'},          {"five", '5'},         {"six", '6'},          {"seven", '7'},
    {"eight", '8'},         {"nine", '9'},         {"colon", ':'},        {"semicolon", ';'},
    {"less", '<'},          {"equal", '='},        {"greater", '>'},      {"question", '?'},
    {"at", '@'},            {"bracketleft", '['},  {"backslash", '\\'},   {"bracketright", ']'},
    {"asciicircum", '^'},   {"underscore", '_'},   {"grave", '`'},        {"braceleft", '{'},
    {"bar", '|'},           {"braceright", '}'},   {"asciitilde", '~'},
};
static_assert(sizeof(kAsciiNames) / sizeof(kAsciiNames[0]) == 43);

}  // namespace

int32_t getUnicodeFromName(std::string_view name) {
  const std::string_view base = name.substr(0, name.find('.'));
  int32_t v = -1;
  if (base.size() == 7 && base.substr(0, 3) == "uni") {
    v = ParseHex(base.substr(3));
  } else if (base.size() >= 5 && base.size() <= 7 && base[0] == 'u') {
    v = ParseHex(base.substr(1));
  }
  if (v >= 0 && !(v >= 0xD800 && v <= 0xDFFF)) return v;
  for (const auto& a : kAsciiNames) {
    if (a.name == base) return static_cast<unsigned char>(a.code);
  }
  if (base.size() == 1) return static_cast<unsigned char>(base[0]);
  return 0;
}

std::optional<CIDMap> cffCIDToGIDFromCFF(std::span<const uint8_t> cff) {
  if (cff.empty()) return std::nullopt;
  auto count = parseCFFAndCountGlyphs(cff);
  if (!count.ok() || *count < 1) return std::nullopt;
  const CFFCharsetInfo info = getCFFCharsetInfo(cff, *count);
  if (!info.ok || info.registry.empty()) return std::nullopt;
  CIDMap out;
  out.reserve(static_cast<size_t>(*count));
  for (size_t i = 1; i < info.charset.size() && i <= 65535; ++i) {
    const int32_t cid = info.charset[i];
    if (cid >= 0 && cid <= 65535) out[static_cast<uint16_t>(cid)] = static_cast<uint16_t>(i);
  }
  return out;
}

std::optional<CIDMap> CFFCIDToGID(std::span<const uint8_t> font) { return cffCIDToGIDFromCFF(getCFFData(font)); }

}  // namespace font
