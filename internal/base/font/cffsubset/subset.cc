#include "internal/base/font/cffsubset/subset.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>
#include <set>

#include "internal/base/font/cff/cff_charset.h"
#include "internal/base/font/cff/cff_writers.h"
#include "internal/base/font/cffsubset/cid_subset.h"
#include "internal/platform/format.h"

namespace font {

using platform::Error;
using platform::Errorf;
using platform::Result;

namespace {

constexpr uint8_t kEndchar[] = {14};
constexpr uint8_t kReturn[] = {11};

}  // namespace

Bytes type2EndcharPlaceholder() { return Bytes(nullptr, kEndchar, 1); }
Bytes type2ReturnPlaceholder() { return Bytes(nullptr, kReturn, 1); }

Result<Type2Marks> collectType2Dependencies(std::vector<type2Font>& fonts, const std::vector<int>* selects,
                                            KeepSet& keep) {
  keep[0] = true;
  Type2Marks marks;
  for (const auto& f : fonts) marks.locals.emplace_back(f.locals.size(), false);
  marks.globals.assign(fonts.empty() ? 0 : fonts[0].globals.size(), false);
  if (fonts.empty()) return marks;
  const size_t glyphs = fonts[0].chars.size();
  std::vector<bool> visited(glyphs, false);
  std::deque<uint16_t> work;
  for (const auto& [g, k] : keep) {
    if (k) work.push_back(g);
  }
  int64_t steps = 0;
  while (!work.empty()) {
    const uint16_t g = work.front();
    if (g < glyphs && visited[g]) {
      work.pop_front();
      continue;
    }
    if (g >= glyphs) return Error::New("CFF glyph index out of range");
    visited[g] = true;
    const size_t fd = selects != nullptr ? static_cast<size_t>((*selects)[g]) : 0;
    type2Font& font = fonts[fd];
    type2State s = newType2State(&font, g, &steps);
    s.deps = &keep;
    s.localUsed = &marks.locals[fd];
    s.globalUsed = &marks.globals;
    VARNEL_RETURN_IF_ERROR(s.run(type2GlyphProgram(font, g), 0));
    work.pop_front();
    if (s.depsAdded) {
      std::vector<uint16_t> added;
      for (const auto& [k, kept] : keep) {
        if (kept && (k >= glyphs || !visited[k])) added.push_back(k);
      }
      work.insert(work.end(), added.begin(), added.end());
    }
  }
  return marks;
}

Result<std::vector<Bytes>> subsetType2Programs(std::vector<type2Font>& fonts, const std::vector<int>* selects,
                                               KeepSet& keep) {
  VARNEL_ASSIGN_OR_RETURN(const Type2Marks marks, collectType2Dependencies(fonts, selects, keep));
  std::vector<Bytes> out;
  if (fonts.empty()) return out;
  const size_t glyphs = fonts[0].chars.size();
  out.reserve(glyphs);
  std::map<std::pair<size_t, double>, Bytes> widthPrograms;
  int64_t steps = 0;
  for (size_t i = 0; i < glyphs; ++i) {
    const size_t fd = selects != nullptr ? static_cast<size_t>((*selects)[i]) : 0;
    type2Font& font = fonts[fd];
    const auto program = type2GlyphProgram(font, i);
    auto it = keep.find(static_cast<uint16_t>(i));
    if (it != keep.end() && it->second) {
      out.push_back(font.chars[i].empty() ? type2EndcharPlaceholder() : font.data.Within(program));
      continue;
    }
    type2State s = newType2State(&font, static_cast<uint16_t>(i), &steps);
    s.widthOnly = true;
    VARNEL_RETURN_IF_ERROR(s.run(program, 0));
    const double w = s.width;
    auto cached = widthPrograms.find({fd, w});
    if (cached != widthPrograms.end()) {
      out.push_back(cached->second);
      continue;
    }
    std::vector<uint8_t> p;
    if (!(w == font.def)) {
      const double v = w - font.nominal;
      const int n = (v < -32768 || v >= 32768) ? 2 : 1;
      for (int k = 0; k < n; ++k) VARNEL_RETURN_IF_ERROR(encodeType2Number(p, v / n));
      if (parseNumberType2(p, 0) * n != v) return Error::New("CFF width cannot be represented exactly");
      if (n == 2) p.insert(p.end(), {12, 10});
    }
    p.push_back(14);
    Bytes b(std::move(p));
    widthPrograms.emplace(std::make_pair(fd, w), b);
    out.push_back(std::move(b));
  }
  std::vector<std::span<const uint8_t>> globals(fonts[0].globals.size());
  for (size_t j = 0; j < globals.size(); ++j) globals[j] = marks.globals[j] ? fonts[0].globals[j] : kReturn;
  for (size_t k = 0; k < fonts.size(); ++k) {
    for (size_t j = 0; j < fonts[k].locals.size(); ++j) {
      if (!marks.locals[k][j]) fonts[k].locals[j] = kReturn;
    }
    fonts[k].globals = globals;
  }
  return out;
}

Result<std::vector<uint8_t>> subsetCFFCharstrings(const Bytes& cff, KeepSet& keep) {
  auto named = readType2Font(cff);
  if (!named.ok() || named->cid) {
    VARNEL_ASSIGN_OR_RETURN(cidSubsetFont cid, readCIDSubsetFont(cff));
    VARNEL_ASSIGN_OR_RETURN(const std::vector<Bytes> programs, subsetType2Programs(cid.fonts, &cid.selects, keep));
    return cid.write(programs);
  }
  std::vector<type2Font> fonts;
  fonts.push_back(std::move(*named));
  VARNEL_ASSIGN_OR_RETURN(const std::vector<Bytes> programs, subsetType2Programs(fonts, nullptr, keep));
  return rebuildNamedCFF(cff, fonts[0], programs, false, nullptr);
}

namespace {

bool NamedTopKeyAllowed(int k) {
  return (k >= 0 && k <= 5) || (k >= 13 && k <= 18) || (k >= 1200 && k <= 1208) || (k >= 1221 && k <= 1223);
}

}  // namespace

Result<std::vector<uint8_t>> rebuildNamedCFF(const Bytes& source, const type2Font& font,
                                             const std::vector<Bytes>& charstrings, bool dropEncoding,
                                             const std::vector<uint16_t>* order) {
  const auto d = source.span();
  if (d.size() < 4) return Error::New("invalid CFF header");
  const size_t h = d[2];
  VARNEL_ASSIGN_OR_RETURN(const type2Index names, readType2Index(d, static_cast<int64_t>(h)));
  auto tops = readType2Index(d, static_cast<int64_t>(names.end));
  if (!tops.ok() || tops->items.size() != 1) return Error::New("invalid CFF top dictionary");
  VARNEL_ASSIGN_OR_RETURN(const type2Index strings, readType2Index(d, static_cast<int64_t>(tops->end)));
  VARNEL_ASSIGN_OR_RETURN(cffDict top, readCFFDictionary(tops->items[0], false));
  for (const auto& [key, ops] : top) {
    if (!NamedTopKeyAllowed(key)) return Errorf("unsupported CFF top operator %d", key);
  }
  const auto info = getCFFCharsetInfo(d, static_cast<int64_t>(font.chars.size()));
  if (!info.ok) return Error::New("invalid CFF charset");
  std::vector<uint8_t> encoding;
  bool hasEncoding = false;
  if (dropEncoding) {
    top.erase(16);
  } else {
    VARNEL_ASSIGN_OR_RETURN(const auto custom, cffSubsetEncoding(d, top));
    if (custom) {
      hasEncoding = true;
      encoding.assign(custom->begin(), custom->end());
    }
  }
  std::vector<int32_t> charset = info.charset;
  if (order != nullptr) {
    if (hasEncoding) {
      VARNEL_ASSIGN_OR_RETURN(const CodeTable codes, readCFFSubsetEncoding(encoding, info.charset));
      VARNEL_ASSIGN_OR_RETURN(encoding, encodeCFFSubsetEncoding(info.charset, *order, codes));
    }
    charset.clear();
    for (uint16_t s : *order) {
      if (s >= info.charset.size()) return Error::New("CFF glyph index out of range");
      charset.push_back(info.charset[s]);
    }
  }
  const std::vector<uint8_t> charsetBytes = encodeCFFSubsetCharset(charset);
  type2Font scratch;
  const auto privOps = top.count(18) != 0 ? top.at(18) : std::vector<double>{};
  VARNEL_ASSIGN_OR_RETURN(cffDict priv, readType2Private(d, privOps, scratch));
  VARNEL_RETURN_IF_ERROR(normalizeCFFPrivate(priv));
  VARNEL_ASSIGN_OR_RETURN(const std::vector<uint8_t> privBytes, encodeCFFSubsetPrivate(priv));
  VARNEL_ASSIGN_OR_RETURN(const std::vector<uint8_t> nameIndex, encodeCFFIndexChecked(names.items));
  VARNEL_ASSIGN_OR_RETURN(const std::vector<uint8_t> stringIndex, encodeCFFIndexChecked(strings.items));
  VARNEL_ASSIGN_OR_RETURN(const std::vector<uint8_t> gsubrIndex, encodeCFFIndexChecked(font.globals));
  VARNEL_ASSIGN_OR_RETURN(const std::vector<uint8_t> charIndex, encodeCFFIndexChecked(charstrings));
  VARNEL_ASSIGN_OR_RETURN(const std::vector<uint8_t> localIndex, encodeCFFIndexChecked(font.locals));
  for (int round = 0; round < 16; ++round) {
    VARNEL_ASSIGN_OR_RETURN(const std::vector<uint8_t> topIndex, encodeCFFIndexChecked({encodeCFFDict(top)}));
    const size_t charsetAt = h + nameIndex.size() + topIndex.size() + stringIndex.size() + gsubrIndex.size();
    const size_t encodingAt = charsetAt + charsetBytes.size();
    const size_t charsAt = encodingAt + (hasEncoding ? encoding.size() : 0);
    const size_t privAt = charsAt + charIndex.size();
    top[15] = {static_cast<double>(charsetAt)};
    if (hasEncoding) top[16] = {static_cast<double>(encodingAt)};
    top[17] = {static_cast<double>(charsAt)};
    top[18] = {static_cast<double>(privBytes.size()), static_cast<double>(privAt)};
    VARNEL_ASSIGN_OR_RETURN(const std::vector<uint8_t> again, encodeCFFIndexChecked({encodeCFFDict(top)}));
    if (again.size() != topIndex.size()) continue;
    std::vector<uint8_t> out;
    out.reserve(privAt + privBytes.size() + localIndex.size());
    out.insert(out.end(), d.begin(), d.begin() + static_cast<ptrdiff_t>(h));
    for (const auto* part : {&nameIndex, &again, &stringIndex, &gsubrIndex, &charsetBytes}) {
      out.insert(out.end(), part->begin(), part->end());
    }
    if (hasEncoding) out.insert(out.end(), encoding.begin(), encoding.end());
    for (const auto* part : {&charIndex, &privBytes, &localIndex}) out.insert(out.end(), part->begin(), part->end());
    return out;
  }
  return Error::New("CFF dictionary offsets did not converge");
}

}  // namespace font
