#include "internal/base/font/cffwrite/sanitized.h"

#include <cmath>
#include <cstring>
#include <string>

#include "internal/base/font/cff/cff_charset.h"
#include "internal/base/font/cff/cff_strings.h"
#include "internal/base/font/cff/cff_writers.h"
#include "internal/platform/format.h"

namespace font {

using platform::Error;
using platform::Errorf;
using platform::Result;

namespace {

std::vector<uint8_t> Format2Charset(int64_t n) {
  std::vector<uint8_t> c = {2, 0, 1};
  AppendU16(c, static_cast<uint32_t>(n - 2));
  return c;
}

void Append(std::vector<uint8_t>& out, std::span<const uint8_t> b) { out.insert(out.end(), b.begin(), b.end()); }

bool Equal(const cffDict& d, int key, std::initializer_list<double> v) {
  auto it = d.find(key);
  return it != d.end() && it->second == std::vector<double>(v);
}

}  // namespace

Result<std::vector<uint8_t>> encodeSanitizedCFFPayload(std::span<const uint8_t> header,
                                                       std::span<const uint8_t> nameIndex, cffDict& top,
                                                       const cffSanitizedParts& parts) {
  const bool hasCharset = !parts.charset.empty();
  if (hasCharset) top[15] = {0};
  top[17] = {0};
  top[18] = {static_cast<double>(parts.priv.size()), 0};
  for (int pass = 0; pass < kCFFSettlePasses; ++pass) {
    VARNEL_ASSIGN_OR_RETURN(const std::vector<uint8_t> topIndex, encodeCFFIndexChecked({encodeCFFDict(top)}));
    const size_t f = header.size() + nameIndex.size() + topIndex.size() + parts.strings.size() +
                     parts.globalSubrs.size();
    const size_t g = f + parts.charset.size();
    const size_t h = g + static_cast<size_t>(parts.charstrings.size);
    const double hd = static_cast<double>(h);
    if ((!hasCharset || Equal(top, 15, {static_cast<double>(f)})) && Equal(top, 17, {static_cast<double>(g)}) &&
        Equal(top, 18, {static_cast<double>(parts.priv.size()), hd})) {
      std::vector<uint8_t> out;
      out.reserve(h + parts.priv.size() + parts.localSubrs.size());
      Append(out, header);
      Append(out, nameIndex);
      Append(out, topIndex);
      Append(out, parts.strings);
      Append(out, parts.globalSubrs);
      Append(out, parts.charset);
      out.resize(h);
      parts.charstrings.writeTo({out.data() + g, h - g});
      Append(out, parts.priv);
      Append(out, parts.localSubrs);
      return out;
    }
    if (hasCharset) top[15] = {static_cast<double>(f)};
    top[17] = {static_cast<double>(g)};
    top[18] = {static_cast<double>(parts.priv.size()), hd};
  }
  return Error::New("CFF offsets did not converge");
}

Result<std::vector<uint8_t>> encodeSanitizedCFF(std::span<const uint8_t> header, std::span<const uint8_t> nameIndex,
                                                cffDict& top, cffSanitizedParts parts,
                                                std::span<const uint8_t> charstringIndex) {
  parts.charstrings = makeCFFRawPayload(charstringIndex);
  return encodeSanitizedCFFPayload(header, nameIndex, top, parts);
}

Result<std::vector<uint8_t>> encodeSanitizedCIDCFFPayload(std::span<const uint8_t> header,
                                                          std::span<const uint8_t> nameIndex, cffDict& top,
                                                          int64_t n, const cffDict* givenFD,
                                                          const cffSanitizedCIDParts& cid) {
  if (static_cast<uint64_t>(n - 2) > 65533) return Errorf("invalid CID CFF glyph count %d", n);
  const cffSanitizedParts& parts = cid.parts;
  top.erase(18);
  top[1230] = {cid.ros[0], cid.ros[1], cid.ros[2]};
  top[1234] = {static_cast<double>(n)};
  const std::vector<uint8_t> charset = parts.charset.empty() ? Format2Charset(n) : parts.charset;
  std::vector<uint8_t> fdSelect = {3, 0, 1, 0, 0, 0};
  AppendU16(fdSelect, static_cast<uint32_t>(n));
  cffDict fd = givenFD != nullptr ? *givenFD : cffDict{};
  fd[18] = {static_cast<double>(parts.priv.size()), 0};
  for (int pass = 0; pass < kCFFSettlePasses; ++pass) {
    VARNEL_ASSIGN_OR_RETURN(const std::vector<uint8_t> topIndex, encodeCFFIndexChecked({encodeCFFDict(top)}));
    VARNEL_ASSIGN_OR_RETURN(const std::vector<uint8_t> fdIndex, encodeCFFIndexChecked({encodeCFFDict(fd)}));
    const size_t o = header.size() + nameIndex.size() + topIndex.size() + parts.strings.size() +
                     parts.globalSubrs.size();
    const size_t fdSelectAt = o + charset.size();
    const size_t charsAt = fdSelectAt + 8;
    const size_t fdArrayAt = charsAt + static_cast<size_t>(parts.charstrings.size);
    top[15] = {static_cast<double>(o)};
    top[1237] = {static_cast<double>(fdSelectAt)};
    top[17] = {static_cast<double>(charsAt)};
    top[1236] = {static_cast<double>(fdArrayAt)};
    fd[18] = {static_cast<double>(parts.priv.size()), static_cast<double>(fdArrayAt + fdIndex.size())};
    VARNEL_ASSIGN_OR_RETURN(const std::vector<uint8_t> topAgain, encodeCFFIndexChecked({encodeCFFDict(top)}));
    VARNEL_ASSIGN_OR_RETURN(const std::vector<uint8_t> fdAgain, encodeCFFIndexChecked({encodeCFFDict(fd)}));
    if (topAgain.size() != topIndex.size() || fdAgain.size() != fdIndex.size()) continue;
    std::vector<uint8_t> out;
    out.reserve(fdArrayAt + fdAgain.size() + parts.priv.size() + parts.localSubrs.size());
    Append(out, header);
    Append(out, nameIndex);
    Append(out, topAgain);
    Append(out, parts.strings);
    Append(out, parts.globalSubrs);
    Append(out, charset);
    Append(out, fdSelect);
    out.resize(fdArrayAt);
    parts.charstrings.writeTo({out.data() + charsAt, fdArrayAt - charsAt});
    Append(out, fdAgain);
    Append(out, parts.priv);
    Append(out, parts.localSubrs);
    return out;
  }
  return Error::New("CID CFF offsets did not converge");
}

Result<std::vector<uint8_t>> encodeSanitizedCIDCFF(std::span<const uint8_t> header, std::span<const uint8_t> nameIndex,
                                                   cffDict& top, int64_t glyphCount, const cffDict* fd,
                                                   cffSanitizedCIDParts parts,
                                                   std::span<const uint8_t> charstringIndex) {
  parts.parts.charstrings = makeCFFRawPayload(charstringIndex);
  return encodeSanitizedCIDCFFPayload(header, nameIndex, top, glyphCount, fd, parts);
}

Result<std::vector<uint8_t>> encodeSanitizedPrivate(cffDict& priv) {
  priv[19] = {0};
  std::vector<uint8_t> bytes = encodeCFFDict(priv);
  for (int pass = 0; pass < kCFFSettlePasses; ++pass) {
    if (priv[19][0] == static_cast<double>(bytes.size())) return bytes;
    priv[19] = {static_cast<double>(bytes.size())};
    bytes = encodeCFFDict(priv);
  }
  return Error::New("CFF private offset did not converge");
}

Result<SanitizedCharset> sanitizedCFFCharset(std::span<const uint8_t> stringIndex, int64_t n) {
  SanitizedCharset out;
  out.strings.assign(stringIndex.begin(), stringIndex.end());
  if (n < 2) return out;
  constexpr int64_t kMaxSID = 64999;
  if (n - 1 > kMaxSID) return Errorf("CFF glyph count %d exceeds maximum SID %d", n, kMaxSID);
  const int64_t S = kCFFStandardStringCount;
  out.charset = Format2Charset(n);
  if (n <= S) return out;
  VARNEL_ASSIGN_OR_RETURN(const cffIndexScan scan, scanCFFIndex(stringIndex, 0));
  const int64_t c = static_cast<int64_t>(scan.count);
  if (c > 65000 - S) return Errorf("CFF string index exceeds maximum SID %d", kMaxSID);
  int64_t firstNew;
  if (n + c - 1 <= kMaxSID) {
    firstNew = S;
    if (c > 0) {
      out.charset = {2, 0, 1, 0x01, 0x85};
      AppendU16(out.charset, static_cast<uint32_t>(S + c));
      AppendU16(out.charset, static_cast<uint32_t>(n - 392));
    }
  } else if (n - S - c > 0) {
    firstNew = S + c;
  } else {
    return out;
  }
  std::vector<std::vector<uint8_t>> items;
  items.reserve(static_cast<size_t>(c + n - firstNew));
  for (size_t i = 0; i < scan.count; ++i) {
    const auto item = cffIndexItem(stringIndex, scan, i);
    items.emplace_back(item.begin(), item.end());
  }
  for (int64_t g = firstNew; g < n; ++g) {
    const std::string name = "g" + std::to_string(g);
    items.emplace_back(name.begin(), name.end());
  }
  VARNEL_ASSIGN_OR_RETURN(out.strings, encodeCFFIndexChecked(items));
  return out;
}

std::vector<uint8_t> readRawCFFCharset(std::span<const uint8_t> data, const cffDict& top, int64_t n) {
  auto offset = cffDictOffset(data, top, 15);
  if (!offset.ok() || *offset <= 2) return {};
  auto charset = parseCFFCharset(data, *offset, n);
  if (!charset.ok() || static_cast<int64_t>(charset->size()) != n) return {};
  return encodeCFFSubsetCharset(*charset);
}

Result<std::vector<uint8_t>> replaceCFFCharstrings(std::span<const uint8_t> d, cffDict& top, size_t t0, size_t tl,
                                                   size_t c0, size_t cl,
                                                   const std::vector<std::vector<uint8_t>>& charstrings,
                                                   const std::vector<uint8_t>* charset) {
  const size_t L = d.size();
  if (!InRange(L, t0, tl) || !InRange(L, c0, cl) || t0 + tl > c0) return Error::New("invalid CFF charstrings offset");
  VARNEL_ASSIGN_OR_RETURN(const std::vector<uint8_t> newChars, encodeCFFIndexChecked(charstrings));
  const int64_t ncl = static_cast<int64_t>(newChars.size());
  const auto [sourceTopBytes, ignored] = getCFFIndexData(d, static_cast<int64_t>(t0));
  const cffDict source = parseCFFDict(sourceTopBytes);
  VARNEL_ASSIGN_OR_RETURN(std::vector<uint8_t> topIndex, encodeCFFIndexChecked({encodeCFFDict(top)}));
  int64_t ntl = static_cast<int64_t>(topIndex.size());
  const int64_t T = static_cast<int64_t>(t0 + tl), C = static_cast<int64_t>(c0 + cl);
  auto moved = [&](double value, int64_t shift) -> double {
    const int64_t g = static_cast<int64_t>(value);
    if (g >= C) return static_cast<double>(g + shift);
    if (g >= T) return static_cast<double>(g + ntl - static_cast<int64_t>(tl));
    return value;
  };
  for (int pass = 0; pass < 6; ++pass) {
    const int64_t shift = ncl + ntl - static_cast<int64_t>(tl) - static_cast<int64_t>(cl);
    for (int key : {15, 16, 17, 1236, 1237}) {
      if (key == 15 && charset != nullptr) {
        top[15] = {static_cast<double>(static_cast<int64_t>(L) + shift)};
        continue;
      }
      // The caller's Top DICT decides which offsets are kept; their values
      // come from the source.
      auto mine = top.find(key);
      auto it = source.find(key);
      if (mine == top.end() || mine->second.size() != 1 || it == source.end() || it->second.size() != 1 ||
          !std::isfinite(it->second[0])) {
        continue;
      }
      const double v = it->second[0];
      if ((key == 15 && v >= 0 && v <= 2) || (key == 16 && (v == 0 || v == 1))) continue;
      top[key] = {moved(v, shift)};
    }
    // A Private the caller emptied (size 0) stays empty.
    if (auto mine = top.find(18); mine != top.end() && mine->second.size() == 2 && mine->second[0] != 0) {
      auto it = source.find(18);
      if (it != source.end() && it->second.size() == 2 && std::isfinite(it->second[1])) {
        top[18] = {mine->second[0], moved(it->second[1], shift)};
      }
    }
    VARNEL_ASSIGN_OR_RETURN(topIndex, encodeCFFIndexChecked({encodeCFFDict(top)}));
    if (static_cast<int64_t>(topIndex.size()) == ntl) break;
    ntl = static_cast<int64_t>(topIndex.size());
  }
  std::vector<uint8_t> out;
  out.reserve(L + topIndex.size() + newChars.size() + (charset ? charset->size() : 0));
  Append(out, d.first(t0));
  Append(out, topIndex);
  Append(out, d.subspan(static_cast<size_t>(T), c0 - static_cast<size_t>(T)));
  Append(out, newChars);
  Append(out, d.subspan(static_cast<size_t>(C)));
  if (charset != nullptr) Append(out, *charset);
  return out;
}

}  // namespace font
