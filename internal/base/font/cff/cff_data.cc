#include "internal/base/font/cff/cff_data.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "internal/base/font/table/charstring_operand.h"
#include "internal/platform/format.h"
#include "internal/platform/text/strconv.h"

namespace font {

using platform::Error;
using platform::Errorf;
using platform::Result;

bool cffDeltaKey(int key) { return (key >= 6 && key <= 9) || key == 1212 || key == 1213; }

std::pair<std::string, size_t> parseCFFReal(std::span<const uint8_t> data) {
  std::string text;
  for (size_t i = 0; i < data.size(); ++i) {
    for (int half = 0; half < 2; ++half) {
      const int nib = half == 0 ? data[i] >> 4 : data[i] & 15;
      if (nib <= 9) {
        text += static_cast<char>('0' + nib);
      } else if (nib == 0xA) {
        text += '.';
      } else if (nib == 0xB) {
        text += 'E';
      } else if (nib == 0xC) {
        text += "E-";
      } else if (nib == 0xE) {
        text += '-';
      } else if (nib == 0xD) {
        return {"", 0};
      } else {  // 0xF ends the number
        if (half == 0 && (data[i] & 15) != 0xF) return {"", 0};
        return {text, i + 1};
      }
    }
  }
  return {"", 0};
}

Result<cffDict> readCFFDictionary(std::span<const uint8_t> d, bool cff2) {
  cffDict dict;
  std::vector<double> pending;
  size_t i = 0;
  while (i < d.size()) {
    const uint8_t b = d[i];
    if (b <= 21 || (cff2 && b == 24)) {
      int key = b;
      ++i;
      if (b == 12) {
        if (i >= d.size()) return Error::New("truncated CFF operator");
        key = 1200 + d[i];
        ++i;
      }
      if (pending.empty() && !cffDeltaKey(key)) return Error::New("missing CFF dictionary operands");
      dict[key] = std::move(pending);
      pending.clear();
      continue;
    }
    double v;
    if (b == 28) {
      if (i + 3 > d.size()) return Error::New("truncated CFF integer");
      v = I16(d.data() + i + 1);
      i += 3;
    } else if (b == 29) {
      if (i + 5 > d.size()) return Error::New("truncated CFF integer");
      v = static_cast<int32_t>(U32(d.data() + i + 1));
      i += 5;
    } else if (b == 30) {
      const auto [text, used] = parseCFFReal(d.subspan(i + 1));
      if (used == 0) return Error::New("invalid CFF real");
      double parsed = 0;
      if (platform::text::ScanFloat(text, 64, &parsed) != platform::text::NumStatus::kOk || !std::isfinite(parsed)) {
        return Error::New("invalid CFF real");
      }
      v = parsed;
      i += 1 + used;
    } else if (b >= 32 && b <= 246) {
      v = b - 139;
      i += 1;
    } else if (b >= 247 && b <= 254) {
      if (i + 2 > d.size()) return Error::New("truncated CFF integer");
      const int w = d[i + 1];
      v = b <= 250 ? (b - 247) * 256 + w + 108 : -(b - 251) * 256 - w - 108;
      i += 2;
    } else {
      return Error::New("invalid CFF dictionary byte");
    }
    pending.push_back(v);
    if (pending.size() > kCFFDictOperandLimit) return Error::New("CFF dictionary operand limit exceeded");
  }
  if (!pending.empty()) return Error::New("unused CFF dictionary operands");
  return dict;
}

cffDict parseCFFDict(std::span<const uint8_t> data) {
  auto r = readCFFDictionary(data, false);
  return r.ok() ? std::move(*r) : cffDict{};
}

void appendNumberCFF(std::vector<uint8_t>& out, double v) {
  if (v >= -2147483648.0 && v <= 2147483647.0 && v == std::trunc(v)) {
    const int32_t n = static_cast<int32_t>(v);
    if (n >= -107 && n <= 107) {
      out.push_back(static_cast<uint8_t>(n + 139));
    } else if (n >= 108 && n <= 1131) {
      out.push_back(static_cast<uint8_t>((n - 108) / 256 + 247));
      out.push_back(static_cast<uint8_t>((n - 108) % 256));
    } else if (n >= -1131 && n <= -108) {
      out.push_back(static_cast<uint8_t>((-n - 108) / 256 + 251));
      out.push_back(static_cast<uint8_t>((-n - 108) % 256));
    } else if (n >= -32768 && n <= 32767) {
      out.push_back(28);
      AppendU16(out, static_cast<uint16_t>(n));
    } else {
      out.push_back(29);
      AppendU32(out, static_cast<uint32_t>(n));
    }
    return;
  }
  const std::string text = platform::FormatFloat(v, 'g', -1);
  std::vector<uint8_t> nibbles;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      nibbles.push_back(static_cast<uint8_t>(c - '0'));
    } else if (c == '-') {
      nibbles.push_back(0xE);
    } else if (c == '.') {
      nibbles.push_back(0xA);
    } else if (c == 'e' && i + 1 < text.size() && text[i + 1] == '-') {
      nibbles.push_back(0xC);
      ++i;
    } else if (c == 'e' && i + 1 < text.size() && text[i + 1] == '+') {
      nibbles.push_back(0xB);
      ++i;
    } else {
      nibbles.push_back(0);
    }
  }
  nibbles.push_back(0xF);
  if (nibbles.size() % 2 != 0) nibbles.push_back(0xF);
  out.push_back(30);
  for (size_t i = 0; i < nibbles.size(); i += 2) out.push_back(static_cast<uint8_t>(nibbles[i] << 4 | nibbles[i + 1]));
}

std::vector<uint8_t> encodeCFFDict(const cffDict& dict) {
  std::vector<int> keys;
  keys.reserve(dict.size());
  for (const auto& [k, v] : dict) keys.push_back(k);
  // SyntheticBase or ROS, when present, must be the first operator.
  for (int first : {1220, 1230}) {
    auto it = std::find(keys.begin(), keys.end(), first);
    if (it != keys.end()) {
      keys.erase(it);
      keys.insert(keys.begin(), first);
      break;
    }
  }
  std::vector<uint8_t> out;
  out.reserve(12 * keys.size());
  for (int k : keys) {
    const auto& ops = dict.at(k);
    if (ops.empty() && cffDeltaKey(k)) continue;
    for (double v : ops) appendNumberCFF(out, v);
    if (k < 1200) {
      out.push_back(static_cast<uint8_t>(k));
    } else {
      out.push_back(12);
      out.push_back(static_cast<uint8_t>(k - 1200));
    }
  }
  return out;
}

Result<cffIndexLayoutResult> cffIndexLayout(uint64_t n, uint64_t d) {
  if (n == 0) return cffIndexLayoutResult{0, 2};
  if (n > kCFFIndexCountLimit) return Errorf("CFF index count %d exceeds %d", n, 65535);
  if (d + 1 > 0xFFFFFFFFu) return Errorf("CFF index size %d exceeds uint32 limit", d);
  const int offSize = d + 1 > 0xFFFFFF ? 4 : d + 1 > 0xFFFF ? 3 : d + 1 >= 256 ? 2 : 1;
  const uint64_t size = d + (n + 1) * static_cast<uint64_t>(offSize) + 3;
  if (size > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return Error::New("CFF index buffer exceeds capacity");
  }
  return cffIndexLayoutResult{offSize, size};
}

namespace {

void PutOffset(uint8_t* p, int offSize, uint64_t v) {
  for (int i = offSize - 1; i >= 0; --i) {
    p[i] = static_cast<uint8_t>(v);
    v >>= 8;
  }
}

template <class Items>
Result<std::vector<uint8_t>> EncodeIndex(const Items& items) {
  if (items.size() == 0) return std::vector<uint8_t>{0, 0};
  uint64_t total = 0;
  for (const auto& it : items) total += it.size();
  VARNEL_ASSIGN_OR_RETURN(const auto layout, cffIndexLayout(items.size(), total));
  std::vector<uint8_t> out(static_cast<size_t>(layout.size));
  PutU16(out.data(), static_cast<uint32_t>(items.size()));
  out[2] = static_cast<uint8_t>(layout.offSize);
  uint8_t* off = out.data() + 3;
  uint8_t* data = off + (items.size() + 1) * layout.offSize;
  uint64_t running = 1;
  PutOffset(off, layout.offSize, running);
  size_t k = 1;
  for (const auto& it : items) {
    if (it.size() != 0) std::memcpy(data, it.data(), it.size());
    data += it.size();
    running += it.size();
    PutOffset(off + k * layout.offSize, layout.offSize, running);
    ++k;
  }
  return out;
}

}  // namespace

Result<std::vector<uint8_t>> encodeCFFIndexChecked(std::span<const std::span<const uint8_t>> items) {
  return EncodeIndex(items);
}
Result<std::vector<uint8_t>> encodeCFFIndexChecked(const std::vector<std::vector<uint8_t>>& items) {
  return EncodeIndex(items);
}
Result<std::vector<uint8_t>> encodeCFFIndexChecked(const std::vector<Bytes>& items) { return EncodeIndex(items); }

cffIndexPayload makeCFFRawPayload(std::span<const uint8_t> encoded) {
  cffIndexPayload p;
  p.encoded = encoded;
  p.isEncoded = true;
  p.size = encoded.size();
  return p;
}

Result<cffIndexPayload> makeCFFArenaPayload(std::span<const uint8_t> arena, std::span<const int64_t> ends) {
  VARNEL_ASSIGN_OR_RETURN(const auto layout, cffIndexLayout(ends.size(), arena.size()));
  cffIndexPayload p;
  p.arena = arena;
  p.ends = ends;
  p.offSize = layout.offSize;
  p.size = layout.size;
  return p;
}

size_t cffIndexPayload::writeTo(std::span<uint8_t> dest) const {
  if (isEncoded) {
    const size_t n = std::min(dest.size(), encoded.size());
    if (n != 0) std::memcpy(dest.data(), encoded.data(), n);
    return n;
  }
  if (ends.empty()) {
    dest[0] = 0;
    dest[1] = 0;
    return 2;
  }
  PutU16(dest.data(), static_cast<uint32_t>(ends.size()));
  dest[2] = static_cast<uint8_t>(offSize);
  uint8_t* off = dest.data() + 3;
  PutOffset(off, offSize, 1);
  for (size_t i = 0; i < ends.size(); ++i) PutOffset(off + (i + 1) * offSize, offSize, static_cast<uint64_t>(ends[i]) + 1);
  uint8_t* data = off + (ends.size() + 1) * offSize;
  if (!arena.empty()) std::memcpy(data, arena.data(), arena.size());
  return static_cast<size_t>(size);
}

Result<cffIndexScan> scanCFFIndex(std::span<const uint8_t> data, int64_t pos) {
  const size_t len = data.size();
  if (pos < 0 || static_cast<uint64_t>(pos) + 2 > len) return Error::New("truncated CFF index");
  const size_t p = static_cast<size_t>(pos);
  cffIndexScan s;
  s.count = U16(data.data() + p);
  if (s.count == 0) {
    s.dataStart = s.end = p + 2;
    return s;
  }
  if (p + 3 > len) return Error::New("truncated CFF index header");
  s.offSize = data[p + 2];
  if (s.offSize < 1 || s.offSize > 4 || (len - p - 3) / s.offSize < s.count + 1) {
    return Error::New("invalid CFF index offsets");
  }
  s.offsetsAt = p + 3;
  s.dataStart = p + 3 + (s.count + 1) * s.offSize;
  const size_t room = len - s.dataStart;
  uint64_t prev = 0;
  for (size_t i = 0; i <= s.count; ++i) {
    uint64_t off = 0;
    for (int k = 0; k < s.offSize; ++k) off = off << 8 | data[s.offsetsAt + i * s.offSize + k];
    if (off == 0 || (i == 0 && off != 1) || off < prev || off - 1 > room) return Error::New("invalid CFF index range");
    prev = off;
  }
  s.end = s.dataStart + static_cast<size_t>(prev) - 1;
  return s;
}

std::span<const uint8_t> cffIndexItem(std::span<const uint8_t> data, const cffIndexScan& s, size_t i) {
  auto read = [&](size_t k) {
    uint64_t off = 0;
    for (int b = 0; b < s.offSize; ++b) off = off << 8 | data[s.offsetsAt + k * s.offSize + b];
    return static_cast<size_t>(off);
  };
  const size_t start = read(i), end = read(i + 1);
  return data.subspan(s.dataStart + start - 1, end - start);
}

std::pair<size_t, size_t> getCFFIndexCount(std::span<const uint8_t> data, int64_t pos) {
  auto s = scanCFFIndex(data, pos);
  if (!s.ok()) return {0, 0};
  return {s->count, s->end - static_cast<size_t>(pos)};
}

std::pair<std::span<const uint8_t>, size_t> getCFFIndexData(std::span<const uint8_t> data, int64_t pos) {
  auto s = scanCFFIndex(data, pos);
  if (!s.ok()) return {{}, 0};
  const size_t length = s->end - static_cast<size_t>(pos);
  if (s->count == 0) return {{}, length};
  return {cffIndexItem(data, *s, 0), length};
}

Result<int64_t> cffDictOffset(std::span<const uint8_t> data, const cffDict& dict, int key) {
  auto it = dict.find(key);
  if (it == dict.end() || it->second.size() != 1 || !integralIn(it->second[0], 0, static_cast<double>(data.size()) - 1)) {
    return Errorf("invalid CFF dictionary offset %d", key);
  }
  return static_cast<int64_t>(it->second[0]);
}

namespace {

bool BareCFF(std::span<const uint8_t> d) {
  return d.size() >= 4 && d[0] == 1 && d[1] == 0 && d[2] > 3 && d[2] <= d.size() && d[3] >= 1 && d[3] <= 4;
}

// Offset and length of the "CFF " table of an sfnt file.
bool FindCFFTable(std::span<const uint8_t> d, size_t* off, size_t* len) {
  if (d.size() <= 11) return false;
  const uint32_t tag = U32(d, 0);
  if (tag != 0x4F54544F && tag != 0x74727565 && tag != 0x00010000) return false;
  const size_t n = U16(d, 4);
  for (size_t i = 0; i < n && 28 + 16 * i <= d.size(); ++i) {
    const uint8_t* r = d.data() + 12 + 16 * i;
    if (std::memcmp(r, "CFF ", 4) != 0) continue;
    *off = U32(r + 8);
    *len = U32(r + 12);
    return InRange(d.size(), *off, *len);
  }
  return false;
}

}  // namespace

Bytes getCFFData(const Bytes& font) {
  if (BareCFF(font.span())) return font;
  size_t off = 0, len = 0;
  if (!FindCFFTable(font.span(), &off, &len)) return {};
  return font.Sub(off, len);
}

std::span<const uint8_t> getCFFData(std::span<const uint8_t> font) {
  if (BareCFF(font)) return font;
  size_t off = 0, len = 0;
  if (!FindCFFTable(font, &off, &len)) return {};
  return font.subspan(off, len);
}

Result<int64_t> parseCFFAndCountGlyphs(std::span<const uint8_t> d) {
  if (d.size() < 4 || d[0] != 1 || d[1] != 0 || d[2] < 4 || d[2] > d.size() || d[3] < 1 || d[3] > 4) {
    return Error::New("invalid CFF header");
  }
  if (d[2] == d.size()) return Error::New("truncated");
  const auto [names, nameLen] = getCFFIndexCount(d, d[2]);
  if (names != 1) return Error::New("multi-font cff not supported");
  const size_t topAt = d[2] + nameLen;
  if (topAt >= d.size()) return Error::New("truncated");
  const auto [tops, topLen] = getCFFIndexCount(d, static_cast<int64_t>(topAt));
  if (tops != 1) return Error::New("top dict count mismatch");
  const auto [top, len] = getCFFIndexData(d, static_cast<int64_t>(topAt));
  if (top.empty()) return Error::New("failed to parse top dict");
  VARNEL_ASSIGN_OR_RETURN(const cffDict dict, readCFFDictionary(top, false));
  VARNEL_ASSIGN_OR_RETURN(const int64_t charstrings, cffDictOffset(d, dict, 17));
  const auto [count, csLen] = getCFFIndexCount(d, charstrings);
  if (count == 0 || csLen == 0) return Error::New("failed to parse top dict");
  return static_cast<int64_t>(count);
}

Error encodeType2Number(std::vector<uint8_t>& out, double v) {
  if (!std::isfinite(v) || v < -32768 || v >= 32768) return Error::New("Type2 operand out of range");
  if (v == std::trunc(v)) {
    const int n = static_cast<int>(v);
    if (n >= -107 && n <= 107) {
      out.push_back(static_cast<uint8_t>(n + 139));
    } else if (n >= 108 && n <= 1131) {
      out.push_back(static_cast<uint8_t>((n - 108) / 256 + 247));
      out.push_back(static_cast<uint8_t>((n - 108) % 256));
    } else if (n >= -1131 && n <= -108) {
      out.push_back(static_cast<uint8_t>((-n - 108) / 256 + 251));
      out.push_back(static_cast<uint8_t>((-n - 108) % 256));
    } else {
      out.push_back(28);
      AppendU16(out, static_cast<uint16_t>(n));
    }
    return {};
  }
  const double fixed = std::round(v * 65536);
  if (fixed < -2147483648.0 || fixed > 2147483647.0) return Error::New("Type2 fixed operand out of range");
  out.push_back(255);
  AppendU32(out, static_cast<uint32_t>(static_cast<int32_t>(fixed)));
  return {};
}

Error encodeType2Width(std::vector<uint8_t>& out, double v) {
  if (!std::isfinite(v)) return Error::New("invalid Type2 width");
  int halvings = 0;
  while (v < -32768 || v >= 32768) {
    v /= 2;
    ++halvings;
  }
  VARNEL_RETURN_IF_ERROR(encodeType2Number(out, v));
  for (int i = 0; i < halvings; ++i) out.insert(out.end(), {0x0C, 0x1B, 0x0C, 0x0A});
  return {};
}

double parseNumberType2(std::span<const uint8_t> d, size_t p) {
  if (p >= d.size() || !isType2Operand(d[p])) return 0;
  const auto operand = readType2Operand(d, p);
  return operand ? operand->value : 0;
}

}  // namespace font
