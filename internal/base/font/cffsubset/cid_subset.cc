#include "internal/base/font/cffsubset/cid_subset.h"

#include <cmath>

#include "internal/base/font/cff/cff_charset.h"
#include "internal/base/font/cff/cff_writers.h"
#include "internal/base/font/type2/matrix.h"
#include "internal/platform/format.h"

namespace font {

using platform::Error;
using platform::Errorf;
using platform::Result;

namespace {

bool TopKeyAllowed(int k) {
  return (k >= 0 && k <= 5) || (k >= 13 && k <= 15) || k == 17 || (k >= 1200 && k <= 1208) ||
         (k >= 1221 && k <= 1223) || (k >= 1230 && k <= 1238);
}

bool FontDictKeyAllowed(int k) {
  return (k >= 0 && k <= 5) || k == 13 || k == 14 || k == 18 || (k >= 1200 && k <= 1205) || k == 1207 ||
         k == 1208 || (k >= 1221 && k <= 1223) || k == 1238;
}

bool Integral(double v) { return std::isfinite(v) && v == std::trunc(v); }

}  // namespace

Result<cidSubsetFont> readCIDSubsetFont(const Bytes& data) {
  const auto d = data.span();
  if (d.size() < 4 || d[0] != 1 || d[1] != 0 || d[2] < 4 || d[2] > d.size() || d[3] < 1 || d[3] > 4) {
    return Error::New("invalid CFF header");
  }
  auto names = readType2Index(d, d[2]);
  if (!names.ok() || names->items.size() != 1) return Error::New("invalid CFF name index");
  auto tops = readType2Index(d, static_cast<int64_t>(names->end));
  if (!tops.ok() || tops->items.size() != 1) return Error::New("invalid CFF top index");
  VARNEL_ASSIGN_OR_RETURN(type2Index strings, readType2Index(d, static_cast<int64_t>(tops->end)));
  VARNEL_ASSIGN_OR_RETURN(type2Index globals, readType2Index(d, static_cast<int64_t>(strings.end)));
  VARNEL_ASSIGN_OR_RETURN(cffDict top, readCFFDictionary(tops->items[0], false));
  auto ros = top.find(1230);
  if (ros == top.end() || ros->second.size() != 3) return Error::New("invalid CFF ROS");
  const double sidLimit = std::min<double>(static_cast<double>(strings.items.size()) + 390, 64999);
  for (size_t i = 0; i < 3; ++i) {
    const double v = ros->second[i];
    if (!Integral(v) || v < 0 || v > (i < 2 ? sidLimit : 2147483647.0)) return Error::New("invalid CFF ROS operand");
  }
  for (const auto& [key, ops] : top) {
    if (!TopKeyAllowed(key)) return Errorf("unsupported CID CFF top operator %d", key);
  }
  if (auto it = top.find(1206); it != top.end() && (it->second.size() != 1 || it->second[0] != 2)) {
    return Error::New("unsupported CFF charstring type");
  }
  VARNEL_RETURN_IF_ERROR(readCFFMatrix(top, kDefaultFontMatrix));
  VARNEL_ASSIGN_OR_RETURN(const int64_t csAt, cffDictOffset(d, top, 17));
  auto chars = readType2Index(d, csAt);
  if (!chars.ok() || chars->items.empty()) return Error::New("invalid CFF charstrings");
  const int64_t glyphs = static_cast<int64_t>(chars->items.size());
  auto charsetAt = cffDictOffset(d, top, 15);
  if (!charsetAt.ok() || *charsetAt <= 2) return Error::New("invalid CID CFF charset offset");
  cidSubsetFont f;
  VARNEL_ASSIGN_OR_RETURN(f.cids, parseCFFCharset(d, *charsetAt, glyphs));
  VARNEL_ASSIGN_OR_RETURN(const int64_t fdArrayAt, cffDictOffset(d, top, 1236));
  auto fds = readType2Index(d, fdArrayAt);
  if (!fds.ok() || fds->items.empty() || fds->items.size() > 256) return Error::New("invalid CFF font dictionary count");
  VARNEL_ASSIGN_OR_RETURN(const int64_t fdSelectAt, cffDictOffset(d, top, 1237));
  VARNEL_ASSIGN_OR_RETURN(f.selects,
                          readType2FDSelect(d, fdSelectAt, glyphs, static_cast<int64_t>(fds->items.size())));
  if (d[static_cast<size_t>(fdSelectAt)] == 3 && d.size() - static_cast<size_t>(fdSelectAt) >= 5 &&
      U16(d.data() + fdSelectAt + 3) != 0) {
    return Error::New("CFF FDSelect must include glyph zero");
  }
  f.prefix.assign(d.begin(), d.begin() + d[2]);
  VARNEL_ASSIGN_OR_RETURN(const std::vector<uint8_t> nameIndex, encodeCFFIndexChecked(names->items));
  f.prefix.insert(f.prefix.end(), nameIndex.begin(), nameIndex.end());
  auto charIndex = std::make_shared<const std::vector<std::span<const uint8_t>>>(std::move(chars->items));
  for (const auto& item : fds->items) {
    VARNEL_ASSIGN_OR_RETURN(cffDict fd, readCFFDictionary(item, false));
    for (const auto& [key, ops] : fd) {
      if (!FontDictKeyAllowed(key)) return Errorf("unsupported CFF font dictionary operator %d", key);
    }
    VARNEL_RETURN_IF_ERROR(readCFFMatrix(fd, kIdentityMatrix));
    auto privOps = fd.find(18);
    if (privOps == fd.end() || privOps->second.size() != 2) return Error::New("missing CFF private dictionary");
    type2Font t;
    t.data = data;
    t.charIndex = charIndex;
    t.chars = *charIndex;
    t.globals = globals.items;
    t.seed = 1;
    t.cid = true;
    VARNEL_ASSIGN_OR_RETURN(cffDict priv, readType2Private(d, privOps->second, t));
    VARNEL_RETURN_IF_ERROR(normalizeCFFPrivate(priv));
    cffDict check = priv;
    VARNEL_RETURN_IF_ERROR(encodeCFFSubsetPrivate(check));
    f.dicts.push_back(std::move(fd));
    f.priv.push_back(std::move(priv));
    f.fonts.push_back(std::move(t));
  }
  f.top = std::move(top);
  for (const auto& s : strings.items) f.strings.push_back(data.Within(s));
  return f;
}

std::vector<uint8_t> encodeCFFSubsetFDSelect(const std::vector<int>& selects) {
  const size_t n = selects.size();
  std::vector<size_t> starts;
  for (size_t g = 0; g < n; ++g) {
    if (g == 0 || selects[g] != selects[g - 1]) starts.push_back(g);
  }
  std::vector<uint8_t> out;
  if (5 + 3 * starts.size() < n + 1) {
    out.push_back(3);
    AppendU16(out, static_cast<uint32_t>(starts.size()));
    for (size_t s : starts) {
      AppendU16(out, static_cast<uint32_t>(s));
      out.push_back(static_cast<uint8_t>(selects[s]));
    }
    AppendU16(out, static_cast<uint32_t>(n));
    return out;
  }
  out.push_back(0);
  for (int s : selects) out.push_back(static_cast<uint8_t>(s));
  return out;
}

Result<std::vector<uint8_t>> cidSubsetFont::write(const std::vector<Bytes>& charstrings) {
  if (charset.empty()) charset = encodeCFFSubsetCharset(cids);
  VARNEL_ASSIGN_OR_RETURN(const std::vector<uint8_t> stringIndex, encodeCFFIndexChecked(strings));
  const std::vector<std::span<const uint8_t>>& globalSubrs = fonts.empty() ? std::vector<std::span<const uint8_t>>{}
                                                                           : fonts[0].globals;
  VARNEL_ASSIGN_OR_RETURN(const std::vector<uint8_t> gsubrIndex, encodeCFFIndexChecked(globalSubrs));
  const std::vector<uint8_t> fdSelect = encodeCFFSubsetFDSelect(selects);
  VARNEL_ASSIGN_OR_RETURN(const std::vector<uint8_t> charIndex, encodeCFFIndexChecked(charstrings));
  std::vector<std::vector<uint8_t>> privBytes, localIndex;
  std::vector<std::vector<uint8_t>> fdBytes(dicts.size());
  for (size_t i = 0; i < dicts.size(); ++i) {
    VARNEL_ASSIGN_OR_RETURN(std::vector<uint8_t> p, encodeCFFSubsetPrivate(priv[i]));
    privBytes.push_back(std::move(p));
    if (priv[i].count(19) != 0) {
      VARNEL_ASSIGN_OR_RETURN(std::vector<uint8_t> l, encodeCFFIndexChecked(fonts[i].locals));
      localIndex.push_back(std::move(l));
    } else {
      localIndex.emplace_back();
    }
    fdBytes[i] = encodeCFFDict(dicts[i]);
  }
  for (int round = 0; round < 16; ++round) {
    VARNEL_ASSIGN_OR_RETURN(const std::vector<uint8_t> topIndex, encodeCFFIndexChecked({encodeCFFDict(top)}));
    VARNEL_ASSIGN_OR_RETURN(const std::vector<uint8_t> fdIndex, encodeCFFIndexChecked(fdBytes));
    const size_t e = prefix.size() + topIndex.size() + stringIndex.size() + gsubrIndex.size();
    top[15] = {static_cast<double>(e)};
    top[1237] = {static_cast<double>(e + charset.size())};
    top[17] = {static_cast<double>(e + charset.size() + fdSelect.size())};
    const size_t fdArrayAt = e + charset.size() + fdSelect.size() + charIndex.size();
    top[1236] = {static_cast<double>(fdArrayAt)};
    size_t p = fdArrayAt + fdIndex.size();
    for (size_t i = 0; i < dicts.size(); ++i) {
      dicts[i][18] = {static_cast<double>(privBytes[i].size()), static_cast<double>(p)};
      fdBytes[i] = encodeCFFDict(dicts[i]);
      p += privBytes[i].size() + localIndex[i].size();
    }
    VARNEL_ASSIGN_OR_RETURN(const std::vector<uint8_t> topAgain, encodeCFFIndexChecked({encodeCFFDict(top)}));
    VARNEL_ASSIGN_OR_RETURN(const std::vector<uint8_t> fdAgain, encodeCFFIndexChecked(fdBytes));
    if (topAgain.size() != topIndex.size() || fdAgain.size() != fdIndex.size()) continue;
    std::vector<uint8_t> out;
    out.reserve(p);
    for (const std::vector<uint8_t>* part : std::initializer_list<const std::vector<uint8_t>*>{
             &prefix, &topAgain, &stringIndex, &gsubrIndex, &charset, &fdSelect, &charIndex, &fdAgain}) {
      out.insert(out.end(), part->begin(), part->end());
    }
    for (size_t i = 0; i < dicts.size(); ++i) {
      out.insert(out.end(), privBytes[i].begin(), privBytes[i].end());
      out.insert(out.end(), localIndex[i].begin(), localIndex[i].end());
    }
    return out;
  }
  return Error::New("CID CFF offsets did not converge");
}

}  // namespace font
