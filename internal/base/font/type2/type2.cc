#include "internal/base/font/type2/type2.h"

#include <cmath>
#include <cstring>

#include "internal/base/font/cff/cff_charset.h"
#include "internal/base/font/cff/cff_strings.h"
#include "internal/platform/format.h"

namespace font {

using platform::Error;
using platform::Errorf;
using platform::Result;

namespace {

constexpr uint8_t kEndchar[] = {14};

bool Integral(double v) { return std::isfinite(v) && v == std::trunc(v); }

}  // namespace

std::span<const uint8_t> type2GlyphProgram(const type2Font& font, size_t g) {
  if (g >= font.chars.size() || font.chars[g].empty()) return kEndchar;
  return font.chars[g];
}

type2State newType2State(type2Font* font, uint16_t glyph, int64_t* steps) {
  type2State s;
  s.font = font;
  s.width = font->def;
  s.seed = glyph + font->seed;
  s.steps = steps;
  *steps = 0;
  return s;
}

Result<type2Index> readType2Index(std::span<const uint8_t> data, int64_t pos) {
  VARNEL_ASSIGN_OR_RETURN(const cffIndexScan s, scanCFFIndex(data, pos));
  type2Index out;
  out.items.reserve(s.count);
  for (size_t i = 0; i < s.count; ++i) out.items.push_back(cffIndexItem(data, s, i));
  out.end = s.end;
  return out;
}

Result<cffDict> readType2Private(std::span<const uint8_t> data, const std::vector<double>& ops, type2Font& font) {
  if (ops.empty()) return cffDict{};
  const double len = static_cast<double>(data.size());
  if (ops.size() != 2 || !Integral(ops[0]) || !Integral(ops[1]) || ops[0] < 0 || ops[1] < 0 || ops[0] > len ||
      ops[1] > len - ops[0]) {
    return Error::New("invalid CFF private range");
  }
  const size_t size = static_cast<size_t>(ops[0]), offset = static_cast<size_t>(ops[1]);
  VARNEL_ASSIGN_OR_RETURN(cffDict priv, readCFFDictionary(data.subspan(offset, size), false));
  for (int key : {20, 21}) {
    auto it = priv.find(key);
    if (it == priv.end()) continue;
    if (it->second.size() != 1 || !std::isfinite(it->second[0])) return Error::New("invalid CFF private width");
  }
  if (auto it = priv.find(20); it != priv.end()) font.def = it->second[0];
  if (auto it = priv.find(21); it != priv.end()) font.nominal = it->second[0];
  if (auto it = priv.find(1219); it != priv.end()) {
    if (it->second.size() != 1 || !Integral(it->second[0]) || it->second[0] < -2147483648.0 ||
        it->second[0] > 2147483647.0) {
      return Error::New("invalid CFF random seed");
    }
    font.seed = static_cast<uint64_t>(static_cast<int64_t>(it->second[0])) | 1;
  }
  if (auto it = priv.find(19); it != priv.end()) {
    if (it->second.size() != 1 || !Integral(it->second[0]) || it->second[0] < 0 ||
        it->second[0] > len - static_cast<double>(offset)) {
      return Error::New("invalid CFF local subroutine offset");
    }
    VARNEL_ASSIGN_OR_RETURN(type2Index subrs,
                            readType2Index(data, static_cast<int64_t>(offset + static_cast<size_t>(it->second[0]))));
    font.locals = std::move(subrs.items);
  }
  return priv;
}

Result<std::vector<int>> readType2FDSelect(std::span<const uint8_t> d, int64_t pos, int64_t glyphs, int64_t fds) {
  if (pos < 0 || static_cast<uint64_t>(pos) >= d.size() || glyphs <= 0 || fds <= 0) {
    return Error::New("invalid CFF FDSelect range");
  }
  const size_t p = static_cast<size_t>(pos);
  std::vector<int> out(static_cast<size_t>(glyphs), 0);
  const int format = d[p];
  if (format == 0) {
    if (d.size() - p - 1 < static_cast<uint64_t>(glyphs)) return Error::New("truncated CFF FDSelect");
    for (size_t g = 0; g < out.size(); ++g) {
      if (d[p + 1 + g] >= fds) return Error::New("invalid CFF font dictionary index");
      out[g] = d[p + 1 + g];
    }
    return out;
  }
  if (format == 3) {
    if (d.size() - p < 3) return Error::New("truncated CFF FDSelect header");
    const size_t n = U16(d.data() + p + 1);
    if (n == 0 || d.size() - p < 3 * n + 5) return Error::New("invalid CFF FDSelect ranges");
    const size_t ranges = p + 3;
    const int64_t first = U16(d.data() + ranges);
    const int64_t sentinel = U16(d.data() + ranges + 3 * n);
    if (!(first == 0 || (first == 1 && fds == 1)) || sentinel != glyphs) {
      return Error::New("invalid CFF FDSelect endpoints");
    }
    for (size_t i = 0; i < n; ++i) {
      const int64_t start = U16(d.data() + ranges + 3 * i);
      const int fd = d[ranges + 3 * i + 2];
      const int64_t next = U16(d.data() + ranges + 3 * i + 3);
      if (start >= next || next > glyphs || fd >= fds) return Error::New("invalid CFF FDSelect interval");
      for (int64_t g = start; g < next; ++g) out[static_cast<size_t>(g)] = fd;
    }
    return out;
  }
  return Errorf("unsupported CFF FDSelect format %d", format);
}

Result<type2Font> readType2Font(const Bytes& data) {
  const auto d = data.span();
  if (d.size() < 4 || d[0] != 1 || d[1] != 0 || d[2] < 4 || d[2] > d.size() || d[3] < 1 || d[3] > 4) {
    return Error::New("invalid CFF header");
  }
  auto names = readType2Index(d, d[2]);
  if (!names.ok()) return Errorf("invalid CFF name index: %w", names.error());
  if (names->items.size() != 1) return Error::New("invalid CFF font count");
  auto tops = readType2Index(d, static_cast<int64_t>(names->end));
  if (!tops.ok()) return Errorf("invalid CFF top index: %w", tops.error());
  if (tops->items.size() != 1) return Error::New("invalid CFF top dictionary count");
  VARNEL_ASSIGN_OR_RETURN(const type2Index strings, readType2Index(d, static_cast<int64_t>(tops->end)));
  VARNEL_ASSIGN_OR_RETURN(type2Index globals, readType2Index(d, static_cast<int64_t>(strings.end)));
  VARNEL_ASSIGN_OR_RETURN(const cffDict top, readCFFDictionary(tops->items[0], false));
  if (auto it = top.find(1206); it != top.end() && (it->second.size() != 1 || it->second[0] != 2)) {
    return Error::New("unsupported CFF charstring type");
  }
  const bool cid = top.count(1230) != 0;
  const Error needsNormalization = Error::New("CID CFF requires FD normalization");
  std::vector<double> privateOps;
  if (cid) {
    auto fdArray = cffDictOffset(d, top, 1236);
    if (!fdArray.ok()) return needsNormalization;
    auto fds = readType2Index(d, *fdArray);
    if (!fds.ok() || fds->items.size() != 1) return needsNormalization;
    VARNEL_ASSIGN_OR_RETURN(const cffDict fd, readCFFDictionary(fds->items[0], false));
    if (fd.count(1207) != 0) return needsNormalization;
    if (auto it = fd.find(18); it != fd.end()) privateOps = it->second;
  } else if (auto it = top.find(18); it != top.end()) {
    privateOps = it->second;
  }
  auto cs = top.find(17);
  if (cs == top.end() || cs->second.size() != 1 || !Integral(cs->second[0]) || cs->second[0] < 0 ||
      cs->second[0] > static_cast<double>(d.size())) {
    return Error::New("invalid CFF charstrings offset");
  }
  auto chars = readType2Index(d, static_cast<int64_t>(cs->second[0]));
  if (!chars.ok()) return Errorf("invalid CFF charstrings: %w", chars.error());
  if (chars->items.empty()) return Error::New("empty CFF charstrings");
  if (cid) {
    auto fdSelect = cffDictOffset(d, top, 1237);
    if (!fdSelect.ok()) return needsNormalization;
    if (!readType2FDSelect(d, *fdSelect, static_cast<int64_t>(chars->items.size()), 1).ok()) {
      return needsNormalization;
    }
  }
  type2Font font;
  font.data = data;
  font.setChars(std::move(chars->items));
  font.globals = std::move(globals.items);
  font.seed = 1;
  font.cid = cid;
  auto priv = readType2Private(d, privateOps, font);
  if (!priv.ok()) return priv.error();
  return font;
}

Result<std::vector<uint16_t>> parseCFFWidths(const Bytes& cff, int64_t glyphCount) {
  VARNEL_ASSIGN_OR_RETURN(type2Font font, readType2Font(cff));
  if (glyphCount != static_cast<int64_t>(font.chars.size())) return Error::New("CFF glyph count differs from metrics");
  std::vector<uint16_t> out(font.chars.size());
  int64_t steps = 0;
  for (size_t g = 0; g < font.chars.size(); ++g) {
    type2State s = newType2State(&font, static_cast<uint16_t>(g), &steps);
    s.widthOnly = true;
    auto r = s.run(type2GlyphProgram(font, g), 0);
    double width = s.width;
    if (!r.ok() && !s.widthSet) width = font.def;
    if (g == 0 && width < 0) {
      type2State check = newType2State(&font, 0, &steps);
      if (check.run(type2GlyphProgram(font, 0), 0).ok() && !check.open && !check.changed) width = 0;
    }
    if (!std::isfinite(width) || width < 0 || width > 65535) {
      return Errorf("CFF glyph %d width cannot be represented", g);
    }
    out[g] = static_cast<uint16_t>(std::round(width));
  }
  return out;
}

}  // namespace font
