#include "varnel/page/text_code.h"

#include <algorithm>

#include "internal/platform/strings.h"
#include "internal/platform/text/fields.h"
#include "internal/platform/text/strconv.h"

namespace varnel {

namespace {

bool hasLineBreak(std::string_view v) { return v.find_first_of("\r\n") != std::string_view::npos; }

std::string_view trimmedValue(std::string_view v) { return hasLineBreak(v) ? platform::TrimSpace(v) : v; }

bool isHighSurrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
bool isSurrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDFFF; }

int hexDigit(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

// Four characters at chars[i..i+4) as one code unit.
std::optional<uint16_t> hex4Runes(std::u32string_view chars, size_t i) {
  if (i + 4 > chars.size()) return std::nullopt;
  uint32_t v = 0;
  for (size_t k = 0; k < 4; ++k) {
    const int d = hexDigit(chars[i + k]);
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<uint32_t>(d);
  }
  return static_cast<uint16_t>(v);
}

void appendHex4(std::string& out, uint32_t v) {
  static const char kHex[] = "0123456789ABCDEF";
  out.push_back('\\');
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(v >> shift) & 0xF]);
}

}  // namespace

const PreparedFont* PreparedFonts::find(std::string_view fontID) const {
  const std::string key(fontID);
  if (auto it = preparedNativeFonts.find(key); it != preparedNativeFonts.end() && it->second) return it->second.get();
  if (auto it = preparedFonts.find(key); it != preparedFonts.end() && it->second) return it->second.get();
  return nullptr;
}

std::optional<uint16_t> parseHex4Code(std::string_view four) {
  if (four.size() < 4) return std::nullopt;
  uint32_t v = 0;
  for (size_t k = 0; k < 4; ++k) {
    const int d = hexDigit(static_cast<unsigned char>(four[k]));
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<uint32_t>(d);
  }
  return static_cast<uint16_t>(v);
}

int64_t textCodeRuneCount(std::string_view value) {
  // One pass answers the common case: plain ASCII or UTF-8 text without line
  // breaks or escapes, whose characters are counted by their lead bytes.
  bool breaks = false, escapes = false, ascii = true;
  int64_t leads = 0;
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    breaks |= c == '\r' || c == '\n';
    escapes |= c == '\\';
    ascii &= c < 0x80;
    leads += (c & 0xC0) != 0x80;
  }
  if (!breaks && !escapes && ascii) return static_cast<int64_t>(value.size());
  const std::string_view v = breaks ? platform::TrimSpace(value) : value;
  int64_t n = 0;
  if (!escapes) {
    if (!breaks && leads == static_cast<int64_t>(v.size())) return leads;
    for (size_t i = 0; i < v.size(); ++n) {
      if (static_cast<unsigned char>(v[i]) < 0x80) {
        ++i;
      } else {
        i += platform::DecodeRuneAt(v, i).second;
      }
    }
    return n;
  }
  for (size_t i = 0; i < v.size(); ++n) {
    if (v[i] == '\\' && v.size() - i >= 5) {
      if (auto u = parseHex4Code(v.substr(i + 1, 4))) {
        if (!isSurrogate(*u)) {
          i += 5;
          continue;
        }
        if (isHighSurrogate(*u) && v.size() - i >= 10 && v[i + 5] == '\\') {
          if (auto lo = parseHex4Code(v.substr(i + 6, 4)); lo && isLowSurrogate(*lo)) {
            i += 10;
            continue;
          }
        }
      }
    }
    if (static_cast<unsigned char>(v[i]) < 0x80) {
      ++i;
    } else {
      i += platform::DecodeRuneAt(v, i).second;
    }
  }
  return n;
}

platform::Result<std::u32string> textCodeRunesContext(const platform::Context& ctx, std::string_view value) {
  VARNEL_RETURN_IF_ERROR(ctx.Err());
  const std::string_view v = trimmedValue(value);
  std::u32string runes;
  runes.reserve(v.size());
  for (size_t i = 0; i < v.size();) {
    auto [r, n] = platform::DecodeRuneAt(v, i);
    runes.push_back(r);
    i += n;
  }
  VARNEL_RETURN_IF_ERROR(ctx.Err());
  if (v.find('\\') == std::string_view::npos) return runes;
  // Rewrite the escapes in place: the write position never passes the read
  // position.
  size_t w = 0;
  size_t sinceCheck = 0;
  for (size_t i = 0; i < runes.size();) {
    if (++sinceCheck >= 4096) {
      sinceCheck = 0;
      VARNEL_RETURN_IF_ERROR(ctx.Err());
    }
    if (runes[i] == U'\\') {
      if (auto u = hex4Runes(runes, i + 1)) {
        if (!isSurrogate(*u)) {
          runes[w++] = *u;
          i += 5;
          continue;
        }
        if (isHighSurrogate(*u) && i + 5 < runes.size() && runes[i + 5] == U'\\') {
          if (auto lo = hex4Runes(runes, i + 6); lo && isLowSurrogate(*lo)) {
            runes[w++] = 0x10000 + ((static_cast<char32_t>(*u - 0xD800) << 10) | static_cast<char32_t>(*lo - 0xDC00));
            i += 10;
            continue;
          }
        }
      }
    }
    runes[w++] = runes[i++];
  }
  runes.resize(w);
  VARNEL_RETURN_IF_ERROR(ctx.Err());
  return runes;
}

std::string textCodeText(std::string_view value) {
  const std::string_view v = trimmedValue(value);
  if (v.find('\\') == std::string_view::npos && platform::ValidUTF8(v)) return std::string(v);
  auto runes = textCodeRunesContext(platform::Context(), value);
  std::string out;
  out.reserve(v.size());
  for (char32_t r : *runes) platform::AppendRune(out, r);
  return out;
}

std::string escapeOFDText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    auto [r, n] = platform::DecodeRuneAt(text, i);
    i += n;
    if (r < 0x20 || r == U'\\' || r == 0xFFFE || r == 0xFFFF) {
      appendHex4(out, r);
    } else {
      platform::AppendRune(out, r);
    }
  }
  return out;
}

std::string textCodeXMLValue(std::string_view value) {
  constexpr std::string_view kSpace = "\\0020";
  if (value.find(kSpace) == std::string_view::npos) return std::string(value);
  if (!hasLineBreak(value)) {
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size();) {
      if (value.compare(i, kSpace.size(), kSpace) == 0) {
        out.push_back(' ');
        i += kSpace.size();
      } else {
        out.push_back(value[i++]);
      }
    }
    return out;
  }
  return escapeOFDText(textCodeText(value));
}

namespace {

// The walk shared by textCodeGlyphs and textGlyphSpans: fn(i, entry or null)
// for each step, advancing by the entry's count or one character.
template <class Fn>
void walkCodeGlyphs(std::u32string_view chars, const textGlyphTransformMap* map, int64_t offset, Fn&& fn) {
  const auto n = static_cast<int64_t>(chars.size());
  for (int64_t i = 0; i < n;) {
    if (map != nullptr && !map->empty()) {
      auto it = map->find(offset + i);
      if (it != map->end() && it->second.CodeCount <= n - i) {
        fn(i, &it->second);
        i += std::max<int64_t>(it->second.CodeCount, 1);
        continue;
      }
    }
    fn(i, nullptr);
    ++i;
  }
}

}  // namespace

std::vector<textGlyph> textCodeGlyphs(std::u32string_view chars, const textGlyphTransformMap* map, int64_t offset) {
  std::vector<textGlyph> out;
  out.reserve(chars.size());
  walkCodeGlyphs(chars, map, offset, [&](int64_t i, const textGlyphTransform* e) {
    if (e != nullptr) {
      out.insert(out.end(), e->Glyphs.begin(), e->Glyphs.end());
      return;
    }
    textGlyph g;
    platform::AppendRune(g.Text, chars[static_cast<size_t>(i)]);
    out.push_back(std::move(g));
  });
  return out;
}

std::vector<std::pair<int64_t, int64_t>> textGlyphSpans(std::u32string_view chars, const textGlyphTransformMap* map,
                                                        int64_t offset) {
  std::vector<std::pair<int64_t, int64_t>> out;
  out.reserve(chars.size());
  walkCodeGlyphs(chars, map, offset, [&](int64_t i, const textGlyphTransform* e) {
    if (e == nullptr) {
      out.emplace_back(i, i + 1);
      return;
    }
    const int64_t c = e->CodeCount;
    const auto g = static_cast<int64_t>(e->Glyphs.size());
    for (int64_t k = 0; k < g; ++k) {
      if (g == c) {
        out.emplace_back(i + k, i + k + 1);
      } else {
        out.emplace_back(i, i + c);
      }
    }
  });
  return out;
}

textGlyph textGlyphFromPrepared(const PreparedFont* font, int64_t v) {
  if (v < 0 || v > 65535 || font == nullptr) return textGlyph{"", v};
  const auto key = static_cast<uint32_t>(v);
  int64_t gid = v;
  if (!font->cidToGID.empty()) {
    auto it = font->cidToGID.find(key);
    if (font->preferCID && it != font->cidToGID.end()) {
      gid = it->second;
    } else if (font->numGlyphs != 0 && v < font->numGlyphs) {
      gid = v;
    } else if (it != font->cidToGID.end()) {
      gid = it->second;
    }
  }
  if (font->hasPacked) {
    auto withRune = [&](char32_t r) {
      textGlyph g{"", v};
      platform::AppendRune(g.Text, r);
      return g;
    };
    if (font->preferCID) {
      if (auto it = font->CIDs.find(key); it != font->CIDs.end()) return withRune(it->second);
    }
    if (auto it = font->Glyphs.find(key); it != font->Glyphs.end()) return withRune(it->second);
    if (auto it = font->CIDs.find(key); it != font->CIDs.end()) return withRune(it->second);
  }
  return textGlyph{"", gid};
}

int64_t appendParsedTextGlyphs(PooledList<textGlyph>& list, const PreparedFont* font, std::string_view text,
                               int64_t limit) {
  int64_t taken = 0;
  size_t pos = 0;
  while (limit <= 0 || taken < limit) {
    const platform::text::TextField f = platform::text::NextField(text, pos, false);
    if (f.text.empty()) break;
    pos = f.next;
    int64_t v = 0;
    if (platform::text::ScanInt(f.text, 10, 64, &v) != platform::text::NumStatus::kOk) continue;
    list.push_back(textGlyphFromPrepared(font, v));
    ++taken;
  }
  return taken;
}

std::vector<textGlyphTransformEntry> textObjectGlyphTransformCursor(const PreparedFonts& fonts,
                                                                    std::string_view fontID,
                                                                    const TextObject& obj) {
  std::vector<textGlyphTransformEntry> entries;
  if (fontID.empty() || obj.CGTransform.empty()) return entries;
  const PreparedFont* font = fonts.find(fontID);
  // One pool for the glyphs of all entries; an entry views its own stretch,
  // which stays valid when the pool moves to a larger buffer.
  PooledList<textGlyph> pool;
  pool.reserve(obj.CGTransform.size() * 2);
  entries.reserve(obj.CGTransform.size());
  bool outOfOrder = false;
  bool repeat = false;
  for (const CGTransform& t : obj.CGTransform) {
    const size_t start = pool.size();
    const int64_t n = appendParsedTextGlyphs(pool, font, t.Glyphs, t.GlyphCount);
    if (n == 0) continue;
    textGlyphTransformEntry e;
    e.CodePosition = t.CodePosition;
    e.CodeCount = t.CodeCount <= 0 ? 1 : t.CodeCount;
    e.Glyphs = pool.view(start, static_cast<size_t>(n));
    if (!entries.empty()) {
      if (e.CodePosition < entries.back().CodePosition) outOfOrder = true;
      if (e.CodePosition == entries.back().CodePosition) repeat = true;
    }
    entries.push_back(std::move(e));
  }
  if (outOfOrder) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.CodePosition < b.CodePosition; });
  }
  if (outOfOrder || repeat) {
    std::vector<textGlyphTransformEntry> collapsed;
    collapsed.reserve(entries.size());
    for (auto& e : entries) {
      if (!collapsed.empty() && collapsed.back().CodePosition == e.CodePosition) {
        collapsed.back() = std::move(e);
      } else {
        collapsed.push_back(std::move(e));
      }
    }
    entries = std::move(collapsed);
  }
  return entries;
}

std::optional<textGlyphTransformMap> textObjectGlyphTransforms(const PreparedFonts& fonts, std::string_view fontID,
                                                               const TextObject& obj) {
  auto entries = textObjectGlyphTransformCursor(fonts, fontID, obj);
  if (entries.empty()) return std::nullopt;
  textGlyphTransformMap m;
  m.reserve(entries.size());
  for (auto& e : entries) m[e.CodePosition] = textGlyphTransform{e.CodeCount, std::move(e.Glyphs)};
  return m;
}

std::optional<char32_t> fontGlyphRune(const PreparedFonts& fonts, std::string_view fontID, int64_t v) {
  if (v < 0 || v > 65535) return std::nullopt;
  auto it = fonts.preparedFonts.find(std::string(fontID));
  if (it == fonts.preparedFonts.end() || !it->second) return std::nullopt;
  const PreparedFont& f = *it->second;
  const auto key = static_cast<uint32_t>(v);
  if (f.preferCID) {
    if (auto c = f.CIDs.find(key); c != f.CIDs.end()) return c->second;
  }
  if (auto g = f.Glyphs.find(key); g != f.Glyphs.end()) return g->second;
  if (auto c = f.CIDs.find(key); c != f.CIDs.end()) return c->second;
  return std::nullopt;
}

textGlyph textGlyphFromID(const PreparedFonts& fonts, std::string_view fontID, int64_t v) {
  const PreparedFont* font = fonts.find(fontID);
  if (v < 0 || v > 65535 || font == nullptr) return textGlyph{"", v};
  const auto key = static_cast<uint32_t>(v);
  int64_t gid = v;
  if (!font->cidToGID.empty()) {
    auto it = font->cidToGID.find(key);
    if (font->preferCID && it != font->cidToGID.end()) {
      gid = it->second;
    } else if (font->numGlyphs != 0 && v < font->numGlyphs) {
      gid = v;
    } else if (it != font->cidToGID.end()) {
      gid = it->second;
    }
  }
  if (font->hasPacked) {
    if (auto r = fontGlyphRune(fonts, fontID, v)) {
      textGlyph g{"", -1};
      platform::AppendRune(g.Text, *r);
      return g;
    }
  }
  return textGlyph{"", gid};
}

std::vector<textGlyph> parseIndexGlyphs(const PreparedFonts& fonts, std::string_view index, std::string_view fontID) {
  size_t fields = 0;
  for (size_t pos = 0;;) {
    const auto f = platform::text::NextField(index, pos, false);
    if (f.text.empty()) break;
    pos = f.next;
    ++fields;
  }
  std::vector<textGlyph> out;
  out.reserve(std::min<size_t>(fields, static_cast<size_t>(kMaxIndexGlyphs)));
  auto u16 = [](std::string_view s, uint64_t* v) {
    return platform::text::ScanUint(s, 10, 16, v) == platform::text::NumStatus::kOk;
  };
  for (size_t pos = 0; static_cast<int64_t>(out.size()) < kMaxIndexGlyphs;) {
    const auto f = platform::text::NextField(index, pos, false);
    if (f.text.empty()) break;
    pos = f.next;
    const size_t dash = f.text.find('-');
    if (dash == std::string_view::npos) {
      uint64_t v = 0;
      if (u16(f.text, &v)) out.push_back(textGlyphFromID(fonts, fontID, static_cast<int64_t>(v)));
      continue;
    }
    const std::string_view lo = f.text.substr(0, dash);
    const std::string_view hi = f.text.substr(dash + 1);
    if (hi.find('-') != std::string_view::npos) continue;
    uint64_t a = 0;
    uint64_t b = 0;
    if (!u16(lo, &a) || !u16(hi, &b) || b < a) continue;
    for (uint64_t v = a; v <= b && static_cast<int64_t>(out.size()) < kMaxIndexGlyphs; ++v) {
      out.push_back(textGlyphFromID(fonts, fontID, static_cast<int64_t>(v)));
    }
  }
  return out;
}

}  // namespace varnel
