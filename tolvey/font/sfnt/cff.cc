#include "tolvey/font/sfnt/cff.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace tolvey {

using font_internal::invalid;
using font_internal::limit;
using font_internal::unsupported;

namespace {

constexpr uint16_t kOpCharset = 15, kOpEncoding = 16, kOpCharStrings = 17, kOpPrivate = 18, kOpSubrs = 19,
                   kOpDefaultWidth = 20, kOpNominalWidth = 21;
constexpr uint16_t esc(uint16_t x) { return uint16_t(3072 + x); }
constexpr uint16_t kOpPaintType = esc(5), kOpCharstringType = esc(6), kOpFontMatrix = esc(7),
                   kOpStrokeWidth = esc(8), kOpRandomSeed = esc(19), kOpSyntheticBase = esc(20), kOpROS = esc(30),
                   kOpFDArray = esc(36), kOpFDSelect = esc(37);

uint32_t cffOffset(const uint8_t* p, int size) {
  uint32_t v = 0;
  for (int i = 0; i < size; ++i) v = (v << 8) | p[i];
  return v;
}

struct number {
  cffOperand operand;
  size_t next = 0;
};

platform::Result<number> cffReal(fontBytes d, size_t pos) {
  std::string text;
  size_t start = pos;
  while (true) {
    if (pos - start >= kCFFMaxRealBytes) return limit("CFF DICT real length");
    if (pos >= d.size()) return invalid("unterminated CFF DICT real");
    uint8_t b = d[pos++];
    for (int half = 0; half < 2; ++half) {
      uint8_t nib = half == 0 ? b >> 4 : b & 0xF;
      if (nib <= 9) {
        text += char('0' + nib);
      } else if (nib == 0xA) {
        text += '.';
      } else if (nib == 0xB) {
        text += 'E';
      } else if (nib == 0xC) {
        text += "E-";
      } else if (nib == 0xE) {
        text += '-';
      } else if (nib == 0xD) {
        return invalid("reserved CFF DICT real nibble");
      } else {
        if (half == 0 && (b & 0xF) != 0xF) return invalid("invalid CFF DICT real padding");
        // strtod accepts more forms than the nibbles can spell; the text here
        // only ever holds digits, '.', 'E', '-'.
        if (text.empty()) return invalid("invalid CFF DICT real");
        char* end = nullptr;
        double v = std::strtod(text.c_str(), &end);
        if (end != text.c_str() + text.size() || !std::isfinite(v)) return invalid("invalid CFF DICT real");
        return number{{v, true}, pos};
      }
    }
  }
}

}  // namespace

static platform::Result<number> cffNumber(fontBytes d, size_t pos) {
  if (pos >= d.size()) return invalid("truncated CFF DICT number");
  uint8_t b0 = d[pos];
  auto need = [&](size_t n) { return pos + n <= d.size(); };
  if (b0 >= 32 && b0 <= 246) return number{{double(int(b0) - 139), false}, pos + 1};
  if (b0 >= 247 && b0 <= 250) {
    if (!need(2)) return invalid("truncated CFF DICT integer");
    return number{{double((b0 - 247) * 256 + d[pos + 1] + 108), false}, pos + 2};
  }
  if (b0 >= 251 && b0 <= 254) {
    if (!need(2)) return invalid("truncated CFF DICT integer");
    return number{{double(-(b0 - 251) * 256 - d[pos + 1] - 108), false}, pos + 2};
  }
  if (b0 == 28) {
    if (!need(3)) return invalid("truncated CFF DICT integer");
    return number{{double(fontS16(d.data() + pos + 1)), false}, pos + 3};
  }
  if (b0 == 29) {
    if (!need(5)) return invalid("truncated CFF DICT integer");
    return number{{double(int32_t(fontU32(d.data() + pos + 1))), false}, pos + 5};
  }
  if (b0 == 30) return cffReal(d, pos + 1);
  return platform::Errorf("%w: reserved CFF DICT byte %d", ErrInvalidDocument(), b0);
}

const std::vector<cffOperand>* cffDict::value(uint16_t op) const {
  for (auto it = entries.rbegin(); it != entries.rend(); ++it)
    if (it->op == op) return &it->operands;
  return nullptr;
}

size_t cffDict::countOf(uint16_t op) const {
  return size_t(std::count_if(entries.begin(), entries.end(), [op](const cffEntry& e) { return e.op == op; }));
}

std::optional<uint16_t> cffCharset::glyphOf(uint16_t v) const {
  auto it = std::lower_bound(byValue.begin(), byValue.end(), std::pair<uint16_t, uint16_t>{v, 0});
  if (it == byValue.end() || it->first != v) return std::nullopt;
  return it->second;
}

platform::Result<cffIndexResult> parseCFFIndex(fontBytes t, uint32_t p) {
  uint64_t L = t.size();
  if (uint64_t(p) + 2 > L) return invalid("truncated CFF INDEX count");
  uint32_t count = fontU16(t, p);
  cffIndexResult r;
  if (count == 0) {
    if (uint64_t(p) + 2 > 0xFFFFFFFFu) return limit("CFF INDEX exceeds offset range");
    r.end = p + 2;
    return r;
  }
  if (uint64_t(p) + 3 > L) return invalid("truncated CFF INDEX offset size");
  int offSize = t[p + 2];
  uint64_t arrayStart = uint64_t(p) + 3;
  if (offSize < 1 || offSize > 4 || arrayStart + uint64_t(count + 1) * offSize > L)
    return invalid("invalid CFF INDEX offset array");
  uint64_t base = arrayStart + uint64_t(count + 1) * offSize - 1;
  auto off = [&](uint32_t i) { return cffOffset(t.data() + arrayStart + uint64_t(i) * offSize, offSize); };
  uint32_t first = off(0), last = off(count);
  if (first != 1 || last == 0 || base + last > L) return invalid("invalid CFF INDEX object range");
  if (base + last > 0xFFFFFFFFu) return limit("CFF INDEX exceeds offset range");
  r.objects.reserve(count);
  uint32_t previous = first;
  for (uint32_t i = 1; i <= count; ++i) {
    uint32_t o = off(i);
    if (o < previous || o > last) return invalid("unordered CFF INDEX offsets");
    r.objects.push_back(t.subspan(size_t(base + previous), o - previous));
    previous = o;
  }
  r.end = uint32_t(base + last);
  return r;
}

platform::Result<cffDict> parseCFFDictLimit(fontBytes d, uint32_t maxEntries) {
  cffDict dict;
  std::vector<cffOperand> pending;
  size_t pos = 0;
  while (pos < d.size()) {
    uint8_t b = d[pos];
    if (b >= 22) {
      if (pending.size() >= size_t(kCFFMaxOperands)) return invalid("CFF DICT operand stack exceeds 48");
      VARNEL_ASSIGN_OR_RETURN(number n, cffNumber(d, pos));
      pending.push_back(n.operand);
      pos = n.next;
      continue;
    }
    if (dict.entries.size() >= maxEntries) return limit("CFF DICT entry count");
    uint16_t op = b;
    if (b == 12) {
      if (pos + 1 >= d.size()) return invalid("truncated CFF DICT operator");
      op = uint16_t(3072 + d[pos + 1]);
      ++pos;
    }
    ++pos;
    dict.entries.push_back({op, std::move(pending)});
    pending.clear();
  }
  if (!pending.empty()) return invalid("CFF DICT operands without operator");
  return dict;
}

platform::Result<int64_t> cffInteger(const std::vector<cffOperand>& ops, int64_t lo, int64_t hi) {
  if (ops.size() != 1 || ops[0].real || !std::isfinite(ops[0].value) || ops[0].value != std::floor(ops[0].value) ||
      ops[0].value < double(lo) || ops[0].value > double(hi))
    return invalid("invalid CFF integer operand");
  return int64_t(ops[0].value);
}

platform::Result<int64_t> cffRequiredOffset(const cffDict& dict, uint16_t op) {
  const auto* v = dict.value(op);
  if (!v) return platform::Errorf("%w: missing CFF operator %d", ErrInvalidDocument(), op);
  return cffInteger(*v, 0, 0xFFFFFFFFll);
}

platform::Result<int64_t> cffOptionalOffset(const cffDict& dict, uint16_t op) {
  if (!dict.value(op)) return int64_t{0};
  return cffRequiredOffset(dict, op);
}

platform::Result<std::shared_ptr<const cffSet>> parseCFFSet(fontBytes t) {
  if (t.size() < 4) return invalid("truncated CFF header");
  if (t[0] != 1) return platform::Errorf("%w: CFF major version %d", ErrUnsupportedFeature(), t[0]);
  if (t[2] < 4 || t[2] > t.size() || t[3] < 1 || t[3] > 4) return invalid("invalid CFF header size or offset size");
  auto set = std::make_shared<cffSet>();
  set->data = t;
  VARNEL_ASSIGN_OR_RETURN(cffIndexResult names, parseCFFIndex(t, t[2]));
  VARNEL_ASSIGN_OR_RETURN(cffIndexResult tops, parseCFFIndex(t, names.end));
  VARNEL_ASSIGN_OR_RETURN(cffIndexResult strings, parseCFFIndex(t, tops.end));
  VARNEL_ASSIGN_OR_RETURN(cffIndexResult globals, parseCFFIndex(t, strings.end));
  if (names.objects.size() != tops.objects.size() || names.objects.empty())
    return invalid("CFF Name and Top DICT counts must match and be nonzero");
  uint32_t left = kCFFMaxEntries;
  for (size_t i = 0; i < tops.objects.size(); ++i) {
    auto dict = parseCFFDictLimit(tops.objects[i], left);
    if (!dict.ok()) return platform::Errorf("CFF Top DICT %d: %w", i, dict.error());
    left -= uint32_t(dict->entries.size());
    set->top.push_back(std::move(*dict));
  }
  set->names = std::move(names.objects);
  set->strings = std::move(strings.objects);
  set->globalSubr = std::move(globals.objects);
  return std::shared_ptr<const cffSet>(std::move(set));
}

platform::Result<cffPrivate> parseCFFPrivate(fontBytes t, uint32_t o, uint32_t s) {
  if (!fontFits(t.size(), o, s)) return invalid("CFF Private DICT exceeds input");
  cffPrivate p;
  VARNEL_ASSIGN_OR_RETURN(p.dict, parseCFFDictLimit(t.subspan(o, s), kCFFMaxEntries));
  for (uint16_t op : {kOpDefaultWidth, kOpNominalWidth}) {
    if (const auto* v = p.dict.value(op)) {
      if (v->size() != 1) return invalid("CFF width operand count");
      (op == kOpDefaultWidth ? p.defaultWidth : p.nominalWidth) = (*v)[0].value;
    }
  }
  if (const auto* v = p.dict.value(kOpRandomSeed)) {
    VARNEL_ASSIGN_OR_RETURN(int64_t seed, cffInteger(*v, INT32_MIN, INT32_MAX));
    p.randomSeed = int32_t(seed);
  }
  if (const auto* v = p.dict.value(kOpSubrs)) {
    VARNEL_ASSIGN_OR_RETURN(int64_t rel, cffInteger(*v, 0, 0xFFFFFFFFll));
    if (uint64_t(o) + uint64_t(rel) > 0xFFFFFFFFu) return invalid("CFF local subroutine offset overflow");
    VARNEL_ASSIGN_OR_RETURN(cffIndexResult subrs, parseCFFIndex(t, uint32_t(o + rel)));
    p.localSubr = std::move(subrs.objects);
  }
  return p;
}

platform::Result<std::vector<uint8_t>> parseCFFFDSelect(fontBytes t, uint32_t o, uint32_t n, uint32_t m) {
  if (o >= t.size() || n < 1 || n > 65535 || m < 1 || m > 65535) return invalid("invalid CFF FDSelect input");
  uint8_t format = t[o];
  if (format == 0) {
    if (t.size() - o - 1 < n) return invalid("truncated CFF FDSelect format 0");
    std::vector<uint8_t> out(t.begin() + o + 1, t.begin() + o + 1 + n);
    for (uint8_t fd : out)
      if (fd >= m) return platform::Errorf("%w: CFF font dictionary index %d", ErrInvalidDocument(), fd);
    return out;
  }
  if (format == 3) {
    if (t.size() - o < 5) return invalid("truncated CFF FDSelect format 3");
    uint32_t ranges = fontU16(t, o + 1);
    uint64_t need = 3 * uint64_t(ranges) + 5;
    if (ranges < 1 || ranges > n || t.size() - o < need || fontU16(t, o + 3) != 0 ||
        fontU16(t, size_t(o + need - 2)) != n)
      return invalid("invalid CFF FDSelect ranges");
    std::vector<uint8_t> out(n);
    for (uint32_t i = 0; i < ranges; ++i) {
      size_t at = o + 3 + 3 * size_t(i);
      uint32_t first = fontU16(t, at), next = fontU16(t, at + 3);
      uint8_t fd = t[at + 2];
      if (first >= next || next > n || fd >= m) return invalid("invalid CFF FDSelect range or dictionary index");
      std::fill(out.begin() + first, out.begin() + next, fd);
    }
    return out;
  }
  return platform::Errorf("%w: CFF FDSelect format %d", ErrUnsupportedFeature(), format);
}

platform::Result<cffCharset> parseCFFCharset(fontBytes t, uint32_t o, uint32_t n, uint32_t k, bool cid) {
  if (n < 1 || n > 65535 || k > 65535) return invalid("invalid CFF charset glyph or string count");
  uint32_t maxId = cid ? 65535 : std::min<uint32_t>(k + 390, 64999);
  if (maxId < n - 1) return invalid("CFF charset exceeds available identifiers");
  cffCharset cs;
  cs.cid = cid;
  cs.values.assign(n, 0);
  if (o <= 2) {
    if (cid) return invalid("CID font cannot use a predefined charset");
    if (o == 0) {
      if (n >= 230) return invalid("ISOAdobe charset has only 229 glyphs");
      for (uint32_t i = 0; i < n; ++i) cs.values[i] = uint16_t(i);
    } else {
      const std::vector<uint16_t>& table = o == 1 ? kCFFExpertCharset : kCFFExpertSubsetCharset;
      if (n > table.size()) return invalid("CFF predefined charset is too short");
      std::copy(table.begin(), table.begin() + n, cs.values.begin());
    }
  } else {
    if (o >= t.size()) return invalid("CFF charset offset is outside data");
    uint8_t format = t[o];
    if (format > 2) return platform::Errorf("%w: CFF charset format %d", ErrUnsupportedFeature(), format);
    size_t pos = o + 1;
    std::vector<bool> used(maxId + 1, false);
    used[0] = true;
    auto take = [&](uint32_t glyph, uint32_t id) -> platform::Error {
      if (used[id]) return platform::Errorf("%w: duplicate CFF charset identifier %d", ErrInvalidDocument(), id);
      used[id] = true;
      cs.values[glyph] = uint16_t(id);
      return {};
    };
    if (format == 0) {
      if ((t.size() - pos) / 2 < n - 1) return invalid("truncated CFF charset");
      for (uint32_t g = 1; g < n; ++g) {
        uint32_t id = fontU16(t, pos + 2 * size_t(g - 1));
        if (id > maxId) return invalid("CFF charset range exceeds glyph or identifier bounds");
        VARNEL_RETURN_IF_ERROR(take(g, id));
      }
    } else {
      size_t header = format == 1 ? 3 : 4;
      for (uint32_t g = 1; g < n;) {
        if (t.size() - pos < header) return invalid("truncated CFF charset range");
        uint32_t first = fontU16(t, pos);
        uint32_t left = format == 1 ? t[pos + 2] : fontU16(t, pos + 2);
        pos += header;
        if (left + 1 > n - g || first + left > maxId)
          return invalid("CFF charset range exceeds glyph or identifier bounds");
        for (uint32_t i = 0; i <= left; ++i) VARNEL_RETURN_IF_ERROR(take(g++, first + i));
      }
    }
  }
  cs.byValue.reserve(n);
  for (uint32_t g = 0; g < n; ++g) cs.byValue.push_back({cs.values[g], uint16_t(g)});
  std::sort(cs.byValue.begin(), cs.byValue.end());
  // A predefined charset has no repeats; keep the first glyph of a value.
  cs.byValue.erase(std::unique(cs.byValue.begin(), cs.byValue.end(),
                               [](const auto& a, const auto& b) { return a.first == b.first; }),
                   cs.byValue.end());
  return cs;
}

platform::Result<std::array<uint16_t, 256>> parseCFFEncodingRecord(fontBytes t, uint32_t o, const cffCharset& cs) {
  if (cs.cid || cs.values.empty() || cs.values.size() > 65535)
    return invalid("CFF encoding requires a name-keyed charset");
  std::array<uint16_t, 256> out{};
  if (o <= 1) {
    const auto& table = o == 0 ? kCFFStandardEncoding : kCFFExpertEncoding;
    for (int c = 0; c < 256; ++c)
      if (table[c] != 0) out[c] = cs.glyphOf(table[c]).value_or(0);
    return out;
  }
  if (!fontFits(t.size(), o, 2)) return invalid("truncated CFF encoding header");
  uint8_t format = t[o], count = t[o + 1];
  if ((format & 0x7F) > 1) return platform::Errorf("%w: CFF encoding format %d", ErrUnsupportedFeature(), format & 0x7F);
  size_t pos = o + 2;
  uint32_t glyph = 1, glyphs = uint32_t(cs.values.size());
  std::array<bool, 256> assigned{};
  auto assign = [&](uint32_t code) -> platform::Error {
    if (assigned[code]) return platform::Errorf("%w: duplicate CFF encoding code %d", ErrInvalidDocument(), code);
    assigned[code] = true;
    out[code] = uint16_t(glyph++);
    return {};
  };
  if ((format & 0x7F) == 0) {
    for (uint32_t i = 0; i < count; ++i) {
      if (pos >= t.size()) return invalid("truncated CFF encoding range");
      if (glyph >= glyphs) return invalid("CFF encoding range exceeds code or glyph bounds");
      VARNEL_RETURN_IF_ERROR(assign(t[pos++]));
    }
  } else {
    for (uint32_t i = 0; i < count; ++i) {
      if (t.size() - pos < 2) return invalid("truncated CFF encoding range");
      uint32_t first = t[pos], left = t[pos + 1];
      pos += 2;
      if (first + left > 255 || left + 1 > glyphs - std::min(glyph, glyphs))
        return invalid("CFF encoding range exceeds code or glyph bounds");
      for (uint32_t c = first; c <= first + left; ++c) VARNEL_RETURN_IF_ERROR(assign(c));
    }
  }
  if (format & 0x80) {
    if (pos >= t.size()) return invalid("missing CFF encoding supplement count");
    uint32_t n = t[pos++];
    if ((t.size() - pos) / 3 < n) return invalid("truncated CFF encoding supplements");
    for (uint32_t i = 0; i < n; ++i) {
      uint8_t code = t[pos];
      uint16_t sid = fontU16(t, pos + 1);
      pos += 3;
      auto g = cs.glyphOf(sid);
      if (!g || *g == 0 || assigned[code]) return invalid("CFF supplement references invalid glyph");
      assigned[code] = true;
      out[code] = *g;
    }
  }
  return out;
}

namespace {

struct cffFontParser {
  const cffSet& set;
  uint32_t entryBudget = kCFFMaxEntries;
  uint32_t subrBudget = kCFFMaxLocalSubrs;
  // Bytes of distinct Private DICTs still to parse: ranges that overlap
  // under different sizes or offsets would otherwise parse the same bytes
  // once per Font DICT. Disjoint ranges never need more than the table.
  uint64_t privateBytes = 0;
  std::map<std::pair<uint32_t, uint32_t>, std::shared_ptr<const cffPrivate>> privates;

  platform::Result<cffFontDict> fontDict(cffDict dict, bool withPrivate) {
    cffFontDict fd;
    if (const auto* m = dict.value(kOpFontMatrix)) {
      if (m->size() != 6) return invalid("CFF FontMatrix operand count");
      fontMatrix mat{(*m)[0].value, (*m)[1].value, (*m)[2].value, (*m)[3].value, (*m)[4].value, (*m)[5].value};
      if (!mat.finite()) return invalid("non-finite CFF FontMatrix");
      fd.matrix = mat;
    }
    if (withPrivate) {
      const auto* p = dict.value(kOpPrivate);
      if (!p || p->size() != 2) return invalid("missing or invalid CFF Private range");
      VARNEL_ASSIGN_OR_RETURN(int64_t size, cffInteger({(*p)[0]}, 0, 0xFFFFFFFFll));
      VARNEL_ASSIGN_OR_RETURN(int64_t offset, cffInteger({(*p)[1]}, 0, 0xFFFFFFFFll));
      auto key = std::make_pair(uint32_t(size), uint32_t(offset));
      auto it = privates.find(key);
      if (it != privates.end()) {
        fd.priv = it->second;
      } else {
        if (uint64_t(size) > privateBytes) return limit("CFF font dictionary expansion");
        privateBytes -= uint64_t(size);
        VARNEL_ASSIGN_OR_RETURN(cffPrivate parsed, parseCFFPrivate(set.data, uint32_t(offset), uint32_t(size)));
        if (parsed.dict.entries.size() > entryBudget || parsed.localSubr.size() > subrBudget)
          return limit("CFF font dictionary expansion");
        entryBudget -= uint32_t(parsed.dict.entries.size());
        subrBudget -= uint32_t(parsed.localSubr.size());
        auto shared = std::make_shared<const cffPrivate>(std::move(parsed));
        privates.emplace(key, shared);
        fd.priv = std::move(shared);
      }
    }
    fd.dict = std::move(dict);
    return fd;
  }
};

platform::Error fontParameter(const cffDict& dict, uint16_t op, double* out) {
  if (const auto* v = dict.value(op)) {
    if (v->size() != 1 || !std::isfinite((*v)[0].value))
      return platform::Errorf("%w: CFF font parameter %d", ErrInvalidDocument(), op);
    if (out) *out = (*v)[0].value;
  }
  return {};
}

}  // namespace

platform::Result<cffFont> parseCFFFontWithOptions(std::shared_ptr<const cffSet> set, uint32_t index,
                                                  bool skipEncoding) {
  if (!set || index >= set->top.size() || index >= set->names.size()) return invalid("CFF font index");
  if (set->names[index].empty() || set->names[index][0] == 0) return invalid("CFF font is unnamed or deleted");
  const cffDict& top = set->top[index];
  if (top.value(kOpSyntheticBase)) return unsupported("CFF SyntheticBase");
  cffFont font;
  VARNEL_RETURN_IF_ERROR(fontParameter(top, kOpCharstringType, &font.charstringType));
  VARNEL_RETURN_IF_ERROR(fontParameter(top, kOpPaintType, &font.paintType));
  VARNEL_RETURN_IF_ERROR(fontParameter(top, kOpStrokeWidth, nullptr));
  if (top.value(kOpROS)) {
    if (top.entries.empty() || top.entries[0].op != kOpROS || top.entries[0].operands.size() != 3)
      return invalid("CFF ROS order or operands");
    const auto& ops = top.entries[0].operands;
    for (int i = 0; i < 2; ++i) {
      auto sid = cffInteger({ops[i]}, 0, 64999);
      if (!sid.ok() || *sid >= int64_t(set->strings.size()) + 391) return invalid("CFF ROS string reference");
    }
    font.cid = true;
  }
  if (!font.cid && !skipEncoding && top.countOf(kOpEncoding) >= 2) return invalid("repeated CFF Encoding operator");
  cffFontParser parser{*set, kCFFMaxEntries, kCFFMaxLocalSubrs, 2 * uint64_t(set->data.size()), {}};
  VARNEL_ASSIGN_OR_RETURN(font.top, parser.fontDict(top, !font.cid));
  VARNEL_ASSIGN_OR_RETURN(int64_t csOffset, cffRequiredOffset(top, kOpCharStrings));
  VARNEL_ASSIGN_OR_RETURN(cffIndexResult cs, parseCFFIndex(set->data, uint32_t(csOffset)));
  if (cs.objects.empty()) return invalid("CFF CharStrings lacks notdef");
  font.charstrings = std::move(cs.objects);
  uint32_t glyphs = uint32_t(font.charstrings.size());
  VARNEL_ASSIGN_OR_RETURN(int64_t charsetOffset, cffOptionalOffset(top, kOpCharset));
  VARNEL_ASSIGN_OR_RETURN(cffCharset charset, parseCFFCharset(set->data, uint32_t(charsetOffset), glyphs,
                                                              uint32_t(std::min<size_t>(set->strings.size(), 0x10000)),
                                                              font.cid));
  font.charset = std::make_shared<const cffCharset>(std::move(charset));
  if (font.cid) {
    if (top.value(kOpEncoding)) return invalid("CID CFF must not declare Encoding");
    VARNEL_ASSIGN_OR_RETURN(int64_t fdArrayOffset, cffRequiredOffset(top, kOpFDArray));
    VARNEL_ASSIGN_OR_RETURN(cffIndexResult fdArray, parseCFFIndex(set->data, uint32_t(fdArrayOffset)));
    if (fdArray.objects.empty()) return invalid("empty CFF FDArray");
    for (size_t k = 0; k < fdArray.objects.size(); ++k) {
      auto dict = parseCFFDictLimit(fdArray.objects[k], parser.entryBudget);
      if (!dict.ok()) return platform::Errorf("CFF Font DICT %d: %w", k, dict.error());
      parser.entryBudget -= uint32_t(dict->entries.size());
      auto fd = parser.fontDict(std::move(*dict), true);
      if (!fd.ok()) return platform::Errorf("CFF Font DICT %d: %w", k, fd.error());
      font.fontDict.push_back(std::move(*fd));
    }
    VARNEL_ASSIGN_OR_RETURN(int64_t fdSelectOffset, cffRequiredOffset(top, kOpFDSelect));
    VARNEL_ASSIGN_OR_RETURN(font.fdSelect, parseCFFFDSelect(set->data, uint32_t(fdSelectOffset), glyphs,
                                                            uint32_t(std::min<size_t>(font.fontDict.size(), 0x10000))));
  } else if (!skipEncoding) {
    VARNEL_ASSIGN_OR_RETURN(int64_t encodingOffset, cffOptionalOffset(top, kOpEncoding));
    // Checked only: outlines never need the encoding.
    auto encoding = parseCFFEncodingRecord(set->data, uint32_t(encodingOffset), *font.charset);
    if (!encoding.ok()) return encoding.error();
  }
  font.set = std::move(set);
  return font;
}

}  // namespace tolvey
