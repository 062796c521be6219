#include "internal/base/font/table/names.h"

#include "internal/base/font/table/bytes.h"
#include "internal/platform/strings.h"

namespace font {

const std::array<uint16_t, 128> kMacRomanHigh = {{
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5,
    0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4,
    0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6,
    0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265,
    0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF,
    0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5,
    0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044,
    0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9,
    0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
}};

namespace {

void AppendUTF8(std::string& out, char32_t r) {
  if (r > 0x10FFFF || (r >= 0xD800 && r < 0xE000)) r = 0xFFFD;
  platform::AppendRune(out, r);
}

bool Decoded(uint16_t id) {
  switch (id) {
    case 1: case 2: case 4: case 5: case 6: case 8: case 16: case 17:
      return true;
    default:
      return false;
  }
}

// How a record's string is decoded: 0 skipped, 1 UTF-16BE, 2 Mac OS Roman.
int Decoding(uint16_t platform, uint16_t encoding) {
  if (platform == 0) return 1;
  if (platform == 3 && (encoding == 0 || encoding == 1 || encoding == 10)) return 1;
  if (platform == 1 && encoding == 0) return 2;
  return 0;
}

std::string DecodeUTF16BE(std::span<const uint8_t> s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i + 1 < s.size(); i += 2) {
    char32_t c = U16(s.data() + i);
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < s.size()) {
      const char32_t lo = U16(s.data() + i + 2);
      if (lo >= 0xDC00 && lo < 0xE000) {
        AppendUTF8(out, 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00));
        i += 2;
        continue;
      }
    }
    AppendUTF8(out, c);
  }
  return out;
}

std::string DecodeMacRoman(std::span<const uint8_t> s) {
  std::string out;
  out.reserve(s.size());
  for (uint8_t b : s) AppendUTF8(out, MacRomanRune(b));
  return out;
}

struct NameHeader {
  size_t count = 0;
  size_t storage = 0;
  bool ok = false;
};

NameHeader ReadHeader(std::span<const uint8_t> name) {
  NameHeader h;
  if (name.size() < 6) return h;
  const uint16_t format = U16(name, 0);
  if (format != 0 && format != 1) return h;
  h.count = U16(name, 2);
  h.storage = U16(name, 4);
  if (h.storage < h.count * 12 + 6 || h.storage > name.size()) return h;
  h.ok = true;
  return h;
}

}  // namespace

char32_t MacRomanRune(uint8_t b) { return b < 0x80 ? b : kMacRomanHigh[b - 0x80]; }

NameValues fontNameValues(std::span<const uint8_t> name) {
  NameValues v;
  const NameHeader h = ReadHeader(name);
  if (!h.ok) return v;
  v.records.reserve(h.count);
  for (size_t i = 0; i < h.count; ++i) {
    const uint8_t* p = name.data() + 6 + 12 * i;
    NameRecord r{U16(p), U16(p + 2), U16(p + 4), U16(p + 6), U16(p + 8), U16(p + 10)};
    v.records.push_back(r);
    if (!Decoded(r.nameID)) continue;
    const size_t start = h.storage + r.offset;
    if (!InRange(name.size(), start, r.length)) continue;
    const auto s = name.subspan(start, r.length);
    switch (Decoding(r.platform, r.encoding)) {
      case 1:
        if (r.length % 2 != 0) continue;
        v.values[{r.platform, r.encoding, r.language, r.nameID}] = DecodeUTF16BE(s);
        break;
      case 2:
        v.values[{r.platform, r.encoding, r.language, r.nameID}] = DecodeMacRoman(s);
        break;
      default:
        break;
    }
  }
  return v;
}

Face faceInfoLanguage(std::span<const uint8_t> name, int faceIndex, int platformID, int languageID) {
  Face f;
  f.index = faceIndex;
  const NameHeader h = ReadHeader(name);
  if (!h.ok) return f;
  for (size_t i = 0; i < h.count; ++i) {
    const uint8_t* p = name.data() + 6 + 12 * i;
    const uint16_t platform = U16(p), encoding = U16(p + 2), language = U16(p + 4), id = U16(p + 6);
    const uint16_t length = U16(p + 8), offset = U16(p + 10);
    if (id != 6) continue;
    if (platformID >= 0 && platform != platformID) continue;
    if (languageID >= 0 && language != languageID) continue;
    const size_t start = h.storage + offset;
    if (!InRange(name.size(), start, length)) continue;
    const auto s = name.subspan(start, length);
    std::string text;
    switch (Decoding(platform, encoding)) {
      case 1:
        if (length % 2 != 0) continue;
        text = DecodeUTF16BE(s);
        break;
      case 2:
        text = DecodeMacRoman(s);
        break;
      default:
        continue;
    }
    const std::string_view trimmed = platform::TrimSpace(text);
    if (!trimmed.empty()) {
      f.PostScriptName = std::string(trimmed);
      return f;
    }
  }
  return f;
}

}  // namespace font
