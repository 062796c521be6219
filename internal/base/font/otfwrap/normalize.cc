// Applying a CFF font's FontMatrix to its charstrings.
#include <cmath>

#include "internal/base/font/cff/cff_charset.h"
#include "internal/base/font/cffsanitize/sanitize.h"
#include "internal/base/font/cffwrite/sanitized.h"
#include "internal/base/font/otfwrap/otfwrap.h"
#include "internal/base/font/type2/matrix.h"

namespace font {

using platform::Error;
using platform::Result;

Result<Bytes> NormalizeCFFCharstringsAt(const Bytes& data, uint16_t units) {
  if (isCFFClean(data.span(), units, true)) return data;
  const auto d = data.span();
  if (d.size() < 4 || d[2] >= d.size()) return Error::New("invalid CFF header");
  const size_t headerSize = d[2];
  const size_t topAt = headerSize + getCFFIndexCount(d, static_cast<int64_t>(headerSize)).second;
  const auto [first, topLength] = getCFFIndexData(d, static_cast<int64_t>(topAt));
  if (first.data() == nullptr || topLength == 0 || !InRange(d.size(), topAt, topLength)) {
    return Error::New("invalid CFF top dictionary");
  }
  const size_t P = topAt + topLength;
  VARNEL_ASSIGN_OR_RETURN(cffDict top, readCFFDictionary(first, false));
  VARNEL_ASSIGN_OR_RETURN(const int64_t charsAt, cffDictOffset(d, top, 17));
  const size_t charsLength = getCFFIndexCount(d, charsAt).second;
  if (static_cast<uint64_t>(charsAt) < P || charsLength == 0 || !InRange(d.size(), static_cast<size_t>(charsAt), charsLength)) {
    return Error::New("invalid CFF charstrings");
  }
  VARNEL_ASSIGN_OR_RETURN(const Matrix M, readCFFMatrix(top, kDefaultFontMatrix));
  const int designUnits = units != 0 ? units : cffUnitsPerEm(M);
  if (designUnits < 16 || designUnits > 16384) return Error::New("invalid CFF design units");
  Matrix S;
  for (size_t i = 0; i < 6; ++i) S[i] = M[i] * designUnits;
  const bool identity = isIdentityCFFMatrix(S);
  VARNEL_ASSIGN_OR_RETURN(const NormalizedPrograms programs,
                          normalizeType2ProgramsMatrix(data, identity ? nullptr : &S));
  bool changed = programs.changed;
  const bool cid = top.count(1230) != 0;
  if (!cid) {
    for (int key = 1231; key <= 1238; ++key) {
      if (top.erase(key) != 0) changed = true;
    }
  }
  if (!identity) {
    const double inv = 1.0 / designUnits;
    top[1207] = {inv, 0, 0, inv, 0, 0};
    if (!cid) top[18] = {0, 0};
    VARNEL_RETURN_IF_ERROR(transformCFFBounds(top, S));
    changed = true;
  }
  const int64_t n = static_cast<int64_t>(programs.programs.size());
  std::optional<std::vector<uint8_t>> charset;
  if (auto it = top.find(15); it != top.end() && it->second.size() == 1 &&
                              (it->second[0] == 1 || it->second[0] == 2)) {
    const auto info = getCFFCharsetInfo(d, n);
    if (!info.ok || static_cast<int64_t>(info.charset.size()) != n) return Error::New("invalid CFF charset");
    std::vector<uint8_t> c = {0};
    for (int64_t g = 1; g < n; ++g) AppendU16(c, static_cast<uint32_t>(info.charset[static_cast<size_t>(g)]));
    charset = std::move(c);
    changed = true;
  }
  const uint16_t d16 = static_cast<uint16_t>(designUnits);
  if (!changed) {
    markCFFClean(d, units, true);
    if (units != d16) markCFFClean(d, d16, true);
    return data;
  }
  std::vector<std::vector<uint8_t>> charstrings;
  charstrings.reserve(programs.programs.size());
  for (const Bytes& p : programs.programs) charstrings.push_back(p.ToVector());
  std::vector<uint8_t> out;
  if (!cid) {
    VARNEL_ASSIGN_OR_RETURN(out, replaceCFFCharstrings(d, top, topAt, topLength, static_cast<size_t>(charsAt),
                                                       charsLength, charstrings, charset ? &*charset : nullptr));
  } else {
    const Error needsFD = Error::New("CID CFF requires FD normalization");
    auto fdArrayAt = cffDictOffset(d, top, 1236);
    if (!fdArrayAt.ok()) return fdArrayAt.error();
    auto fdArray = readType2Index(d, *fdArrayAt);
    if (!fdArray.ok() || fdArray->items.size() != 1) return needsFD;
    VARNEL_ASSIGN_OR_RETURN(cffDict fd, readCFFDictionary(fdArray->items[0], false));
    std::vector<uint8_t> privBytes, localSubrs;
    if (auto it = fd.find(18); identity && it != fd.end() && it->second.size() == 2 && it->second[0] > 0) {
      type2Font scratch;
      VARNEL_ASSIGN_OR_RETURN(cffDict priv, readType2Private(d, it->second, scratch));
      if (auto subrs = priv.find(19); subrs != priv.end()) {
        const int64_t at = static_cast<int64_t>(it->second[1] + subrs->second[0]);
        VARNEL_ASSIGN_OR_RETURN(const cffIndexScan scan, scanCFFIndex(d, at));
        localSubrs.assign(d.begin() + at, d.begin() + static_cast<ptrdiff_t>(scan.end));
        VARNEL_ASSIGN_OR_RETURN(privBytes, encodeSanitizedPrivate(priv));
      } else {
        privBytes = encodeCFFDict(priv);
      }
    }
    VARNEL_ASSIGN_OR_RETURN(const cffIndexScan strings, scanCFFIndex(d, static_cast<int64_t>(P)));
    VARNEL_ASSIGN_OR_RETURN(const cffIndexScan globals, scanCFFIndex(d, static_cast<int64_t>(strings.end)));
    VARNEL_ASSIGN_OR_RETURN(const std::vector<uint8_t> charIndex, encodeCFFIndexChecked(charstrings));
    cffSanitizedCIDParts parts;
    const std::vector<double>& ros = top.at(1230);
    for (size_t i = 0; i < 3 && i < ros.size(); ++i) parts.ros[i] = ros[i];
    parts.parts.strings.assign(d.begin() + static_cast<ptrdiff_t>(P), d.begin() + static_cast<ptrdiff_t>(strings.end));
    parts.parts.globalSubrs.assign(d.begin() + static_cast<ptrdiff_t>(strings.end),
                                   d.begin() + static_cast<ptrdiff_t>(globals.end));
    parts.parts.charset = readRawCFFCharset(d, top, n);
    parts.parts.priv = std::move(privBytes);
    parts.parts.localSubrs = std::move(localSubrs);
    fd.erase(18);
    if (!identity) fd.erase(1207);
    VARNEL_ASSIGN_OR_RETURN(out, encodeSanitizedCIDCFF(d.first(headerSize), d.subspan(headerSize, topAt - headerSize),
                                                       top, n, &fd, std::move(parts), charIndex));
  }
  markCFFClean(out, d16, true);
  if (units == 0) markCFFClean(out, 0, true);
  return Bytes(std::move(out));
}

}  // namespace font
