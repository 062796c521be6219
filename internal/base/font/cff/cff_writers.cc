#include "internal/base/font/cff/cff_writers.h"

#include <cmath>

#include "internal/platform/format.h"

namespace font {

using platform::Error;
using platform::Errorf;
using platform::Result;

std::vector<uint8_t> encodeCFFSubsetCharset(std::span<const int32_t> charset) {
  struct Run {
    size_t start, length;
  };
  std::vector<Run> runs;
  for (size_t i = 1; i < charset.size(); ++i) {
    if (!runs.empty() && static_cast<int64_t>(charset[i]) == static_cast<int64_t>(charset[i - 1]) + 1 &&
        runs.back().start + runs.back().length == i) {
      ++runs.back().length;
    } else {
      runs.push_back({i, 1});
    }
  }
  const size_t n = charset.empty() ? 0 : charset.size() - 1;
  const size_t size0 = 1 + 2 * n;
  size_t size1 = 1;
  for (const auto& r : runs) size1 += 3 * ((r.length + 255) / 256);
  const size_t size2 = 1 + 4 * runs.size();
  std::vector<uint8_t> out;
  if (size0 <= size1 && size0 <= size2) {
    out.reserve(size0);
    out.push_back(0);
    for (size_t i = 1; i < charset.size(); ++i) AppendU16(out, static_cast<uint16_t>(charset[i]));
  } else if (size1 <= size2) {
    out.reserve(size1);
    out.push_back(1);
    for (const auto& r : runs) {
      for (size_t done = 0; done < r.length; done += 256) {
        const size_t piece = std::min<size_t>(256, r.length - done);
        AppendU16(out, static_cast<uint16_t>(charset[r.start + done]));
        out.push_back(static_cast<uint8_t>(piece - 1));
      }
    }
  } else {
    out.reserve(size2);
    out.push_back(2);
    for (const auto& r : runs) {
      AppendU16(out, static_cast<uint16_t>(charset[r.start]));
      AppendU16(out, static_cast<uint16_t>(r.length - 1));
    }
  }
  return out;
}

Result<std::optional<std::span<const uint8_t>>> cffSubsetEncoding(std::span<const uint8_t> cff, const cffDict& top) {
  auto it = top.find(16);
  if (it == top.end() || (it->second.size() == 1 && (it->second[0] == 0 || it->second[0] == 1))) {
    return std::optional<std::span<const uint8_t>>();
  }
  auto offset = cffDictOffset(cff, top, 16);
  if (!offset.ok() || *offset > static_cast<int64_t>(cff.size()) - 2) return Error::New("invalid CFF encoding offset");
  const size_t at = static_cast<size_t>(*offset);
  const uint8_t f = cff[at], c = cff[at + 1];
  size_t size;
  switch (f & 0x7F) {
    case 0:
      size = 2 + c;
      break;
    case 1:
      size = 2 + 2 * static_cast<size_t>(c);
      break;
    default:
      return Error::New("invalid CFF encoding format");
  }
  if (f & 0x80) {
    if (at + size >= cff.size()) return Error::New("truncated CFF encoding supplements");
    size += 1 + 3 * static_cast<size_t>(cff[at + size]);
  }
  if (size > cff.size() - at) return Error::New("truncated CFF encoding");
  return std::optional<std::span<const uint8_t>>(cff.subspan(at, size));
}

Result<CodeTable> readCFFSubsetEncoding(std::span<const uint8_t> e, std::span<const int32_t> charset) {
  const size_t len = e.size();
  if (len < 2) return Error::New("truncated CFF encoding");
  CodeTable codes{};
  std::array<bool, 256> assigned{};
  const int format = e[0] & 0x7F;
  size_t g = 1, p = 2;
  for (int k = 0; k < e[1]; ++k) {
    if (p >= len) return Error::New("truncated CFF encoding");
    size_t code, count;
    if (format == 0) {
      code = e[p];
      count = 1;
      p += 1;
    } else if (format == 1) {
      if (p + 1 >= len) return Error::New("truncated CFF encoding range");
      code = e[p];
      count = e[p + 1] + 1u;
      p += 2;
    } else {
      return Error::New("invalid CFF encoding format");
    }
    if (code + count > 256 || g + count > charset.size()) return Error::New("CFF encoding range out of bounds");
    for (size_t i = 0; i < count; ++i) {
      if (assigned[code + i]) return Error::New("duplicate CFF encoding");
      assigned[code + i] = true;
      codes[code + i] = static_cast<uint16_t>(g + i);
    }
    g += count;
  }
  if (e[0] & 0x80) {
    if (p >= len) return Error::New("truncated CFF encoding supplements");
    const size_t sups = e[p++];
    if (len - p < 3 * sups) return Error::New("truncated CFF encoding supplements");
    for (size_t i = 0; i < sups; ++i, p += 3) {
      const uint8_t code = e[p];
      const int32_t sid = U16(e.data() + p + 1);
      size_t glyph = 0;
      while (glyph < charset.size() && charset[glyph] != sid) ++glyph;
      if (glyph == charset.size() || glyph == 0 || assigned[code]) return Error::New("invalid CFF supplemental glyph");
      assigned[code] = true;
      codes[code] = static_cast<uint16_t>(glyph);
    }
  }
  if ((format != 0 && format != 1) || p != len) return Error::New("invalid CFF encoding length or format");
  return codes;
}

Result<std::vector<uint8_t>> encodeCFFSubsetEncoding(std::span<const int32_t> charset, std::span<const uint16_t> order,
                                                     const CodeTable& codes) {
  std::vector<std::vector<uint8_t>> byGlyph(charset.size());
  for (int c = 0; c < 256; ++c) {
    if (codes[c] != 0 && codes[c] < byGlyph.size()) byGlyph[codes[c]].push_back(static_cast<uint8_t>(c));
  }
  std::vector<uint8_t> primary;
  std::vector<std::pair<uint8_t, uint16_t>> sups;
  bool unencoded = false;
  for (size_t i = 1; i < order.size(); ++i) {
    const size_t s = order[i];
    if (s >= byGlyph.size() || byGlyph[s].empty()) {
      unencoded = true;
      continue;
    }
    if (unencoded) return Error::New("CFF encoded glyph follows unencoded glyph");
    primary.push_back(byGlyph[s][0]);
    for (size_t k = 1; k < byGlyph[s].size(); ++k) sups.push_back({byGlyph[s][k], static_cast<uint16_t>(charset[s])});
  }
  std::vector<uint8_t> out;
  if (primary.size() == 256) {
    for (int c = 0; c < 256; ++c) {
      if (primary[c] != c) return Error::New("CFF encoding exceeds format zero capacity");
    }
    out = {1, 1, 0, 0xFF};
  } else {
    out.push_back(0);
    out.push_back(static_cast<uint8_t>(primary.size()));
    out.insert(out.end(), primary.begin(), primary.end());
  }
  if (!sups.empty()) {
    out[0] |= 0x80;
    out.push_back(static_cast<uint8_t>(sups.size()));
    for (const auto& [code, sid] : sups) {
      out.push_back(code);
      AppendU16(out, sid);
    }
  }
  return out;
}

Error normalizeCFFPrivate(cffDict& priv) {
  if (auto it = priv.find(1215); it != priv.end()) {
    if (it->second.size() != 1 || !std::isfinite(it->second[0])) return Error::New("invalid legacy CFF bold threshold");
    priv.erase(it);
  }
  if (auto it = priv.find(1216); it != priv.end()) {
    if (it->second.size() != 1 || it->second[0] != -1) return Error::New("unsupported legacy CFF private operator 1216");
    priv.erase(it);
  }
  return {};
}

Result<std::vector<uint8_t>> encodeCFFSubsetPrivate(cffDict& priv) {
  for (const auto& [key, ops] : priv) {
    const bool ok = (key >= 6 && key <= 11) || (key >= 19 && key <= 21) || (key >= 1209 && key <= 1214) ||
                    (key >= 1217 && key <= 1219);
    if (!ok) return Errorf("unsupported CFF private operator %d", key);
  }
  auto subrs = priv.find(19);
  if (subrs == priv.end()) return encodeCFFDict(priv);
  for (int round = 0; round < 16; ++round) {
    std::vector<uint8_t> bytes = encodeCFFDict(priv);
    if (subrs->second.size() == 1 && subrs->second[0] == static_cast<double>(bytes.size())) return bytes;
    subrs->second = {static_cast<double>(bytes.size())};
  }
  return Error::New("CFF private offset did not converge");
}

}  // namespace font
