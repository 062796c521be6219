#include "internal/base/font/cffsanitize/sanitize.h"

#include <cmath>

#include "internal/base/font/cff/cff_writers.h"
#include "internal/base/font/cffsanitize/cff_type1.h"
#include "internal/base/font/cffsubset/subset.h"
#include "internal/base/font/cffwrite/sanitized.h"
#include "internal/base/font/type2/matrix.h"
#include "internal/platform/format.h"

namespace font {

using platform::Error;
using platform::Errorf;
using platform::Result;

namespace {

constexpr uint8_t kHeader[] = {1, 0, 4, 4};
constexpr uint8_t kEmptyIndex[] = {0, 0};

bool ValidHeader(std::span<const uint8_t> d) {
  return d.size() >= 4 && d[0] == 1 && d[1] == 0 && d[2] >= 4 && d[2] <= d.size() && d[3] >= 1 && d[3] <= 4;
}

void EraseCIDKeys(cffDict& top) {
  for (int key = 1230; key <= 1238; ++key) top.erase(key);
  top.erase(15);
  top.erase(16);
}

// The bytes of the INDEX at `pos` (an error when it cannot be read).
Result<std::span<const uint8_t>> IndexBytes(std::span<const uint8_t> d, int64_t pos) {
  VARNEL_ASSIGN_OR_RETURN(const cffIndexScan s, scanCFFIndex(d, pos));
  return d.subspan(static_cast<size_t>(pos), s.end - static_cast<size_t>(pos));
}

// A matrix checked as a FontMatrix would be.
Error CheckMatrix(const Matrix& m) {
  cffDict d;
  d[1207] = std::vector<double>(m.begin(), m.end());
  return readCFFMatrix(d, kIdentityMatrix).error();
}

Matrix Scaled(const Matrix& m, double k) {
  Matrix out;
  for (size_t i = 0; i < 6; ++i) out[i] = m[i] * k;
  return out;
}

struct ScratchLease {
  cffSanitizeScratch* s;
  ScratchLease(size_t length, size_t glyphs) : s(acquireCFFSanitizeScratch(length, glyphs)) {}
  ~ScratchLease() { releaseCFFSanitizeScratch(s); }
  ScratchLease(const ScratchLease&) = delete;
  ScratchLease& operator=(const ScratchLease&) = delete;
};

// A CID-keyed font with one Font DICT whose charstrings stay as they are:
// name-keyed with generated glyph names, or CID-keyed again when it has too
// many glyphs for names.
Result<Bytes> CIDToNamed(const Bytes& data, std::span<const uint8_t> nameIndex, cffDict top, const cffDict& fd,
                         std::span<const uint8_t> stringIndex, std::span<const uint8_t> globalSubrIndex) {
  const auto d = data.span();
  VARNEL_ASSIGN_OR_RETURN(const int64_t charsAt, cffDictOffset(d, top, 17));
  auto chars = scanCFFIndex(d, charsAt);
  if (!chars.ok() || chars->count == 0) return Error::New("invalid CFF charstrings");
  const int64_t n = static_cast<int64_t>(chars->count);
  const auto charIndex = d.subspan(static_cast<size_t>(charsAt), chars->end - static_cast<size_t>(charsAt));
  VARNEL_ASSIGN_OR_RETURN(const int64_t selectAt, cffDictOffset(d, top, 1237));
  VARNEL_ASSIGN_OR_RETURN(const std::vector<int> selects, readType2FDSelect(d, selectAt, n, 1));
  static_cast<void>(selects);
  type2Font scratch;
  const std::vector<double> privOps = fd.count(18) != 0 ? fd.at(18) : std::vector<double>{};
  VARNEL_ASSIGN_OR_RETURN(cffDict priv, readType2Private(d, privOps, scratch));
  std::vector<uint8_t> localSubrs;
  if (auto it = priv.find(19); it != priv.end()) {
    const int64_t at = static_cast<int64_t>(privOps[1] + it->second[0]);
    VARNEL_ASSIGN_OR_RETURN(const auto bytes, IndexBytes(d, at));
    localSubrs.assign(bytes.begin(), bytes.end());
  }
  std::array<double, 3> ros{};
  const std::vector<double>& rosOps = top.at(1230);
  for (size_t i = 0; i < 3 && i < rosOps.size(); ++i) ros[i] = rosOps[i];
  const size_t rosCount = rosOps.size();
  std::vector<uint8_t> rawCharset = readRawCFFCharset(d, top, n);
  EraseCIDKeys(top);
  std::vector<uint8_t> privBytes;
  if (!priv.empty()) {
    VARNEL_RETURN_IF_ERROR(normalizeCFFPrivate(priv));
    if (priv.count(19) != 0) {
      VARNEL_ASSIGN_OR_RETURN(privBytes, encodeSanitizedPrivate(priv));
    } else {
      privBytes = encodeCFFDict(priv);
    }
  }
  const std::vector<uint8_t> globals(globalSubrIndex.begin(), globalSubrIndex.end());
  if (n - 1 > kCFFMaxSID && rosCount == 3) {
    cffSanitizedCIDParts parts;
    parts.ros = ros;
    parts.parts.strings.assign(stringIndex.begin(), stringIndex.end());
    parts.parts.globalSubrs = globals;
    parts.parts.charset = std::move(rawCharset);
    parts.parts.priv = std::move(privBytes);
    parts.parts.localSubrs = std::move(localSubrs);
    VARNEL_ASSIGN_OR_RETURN(std::vector<uint8_t> out,
                            encodeSanitizedCIDCFF(kHeader, nameIndex, top, n, nullptr, std::move(parts), charIndex));
    return Bytes(std::move(out));
  }
  VARNEL_ASSIGN_OR_RETURN(SanitizedCharset names, sanitizedCFFCharset(stringIndex, n));
  cffSanitizedParts parts;
  parts.strings = std::move(names.strings);
  parts.globalSubrs = globals;
  parts.charset = std::move(names.charset);
  parts.priv = std::move(privBytes);
  parts.localSubrs = std::move(localSubrs);
  VARNEL_ASSIGN_OR_RETURN(std::vector<uint8_t> out,
                          encodeSanitizedCFF(kHeader, nameIndex, top, std::move(parts), charIndex));
  return Bytes(std::move(out));
}

}  // namespace

Result<Bytes> normalizeCFFHeader(const Bytes& data) {
  const auto d = data.span();
  if (!ValidHeader(d)) return Error::New("invalid CFF header");
  const size_t headerSize = d[2];
  const size_t nameLength = getCFFIndexCount(d, static_cast<int64_t>(headerSize)).second;
  if (nameLength == 0) return Error::New("invalid CFF name index");
  const size_t topAt = headerSize + nameLength;
  const auto [first, topLength] = getCFFIndexData(d, static_cast<int64_t>(topAt));
  if (first.data() == nullptr || topLength == 0 || !InRange(d.size(), topAt, topLength)) {
    return Error::New("invalid CFF top dictionary");
  }
  VARNEL_ASSIGN_OR_RETURN(const cffDict source, readCFFDictionary(first, false));
  cffDict copy = source;
  const int64_t T = static_cast<int64_t>(topAt + topLength);
  VARNEL_ASSIGN_OR_RETURN(std::vector<uint8_t> topIndex, encodeCFFIndexChecked({encodeCFFDict(copy)}));
  for (int pass = 0; pass < 6; ++pass) {
    const int64_t shift =
        static_cast<int64_t>(topIndex.size()) - static_cast<int64_t>(topLength) - static_cast<int64_t>(headerSize);
    for (int key : {15, 16, 17}) {
      auto it = source.find(key);
      if (it == source.end() || it->second.size() != 1 || !std::isfinite(it->second[0])) continue;
      const double v = it->second[0];
      if ((key == 15 && (v == 0 || v == 1 || v == 2)) || (key == 16 && (v == 0 || v == 1))) continue;
      if (std::trunc(v) >= static_cast<double>(T)) copy[key] = {v + static_cast<double>(shift + 4)};
    }
    if (auto it = source.find(18); it != source.end() && it->second.size() == 2 && it->second[0] != 0 &&
                                   std::isfinite(it->second[1]) && it->second[1] >= static_cast<double>(T)) {
      copy[18] = {it->second[0], it->second[1] + static_cast<double>(shift + 4)};
    }
    VARNEL_ASSIGN_OR_RETURN(std::vector<uint8_t> again, encodeCFFIndexChecked({encodeCFFDict(copy)}));
    const bool settled = again.size() == topIndex.size();
    topIndex = std::move(again);
    if (settled) break;
  }
  std::vector<uint8_t> out;
  out.reserve(4 + nameLength + topIndex.size() + (d.size() - static_cast<size_t>(T)));
  out.insert(out.end(), std::begin(kHeader), std::end(kHeader));
  out.insert(out.end(), d.begin() + static_cast<ptrdiff_t>(headerSize), d.begin() + static_cast<ptrdiff_t>(topAt));
  out.insert(out.end(), topIndex.begin(), topIndex.end());
  out.insert(out.end(), d.begin() + T, d.end());
  return Bytes(std::move(out));
}

Result<Bytes> SanitizeCFF(const Bytes& data) {
  if (isCFFClean(data.span(), 0, false)) return data;
  const auto d = data.span();
  if (!ValidHeader(d)) return Error::New("invalid CFF header");
  VARNEL_ASSIGN_OR_RETURN(const cffIndexScan names, scanCFFIndex(d, d[2]));
  if (names.count != 1) return Error::New("multi-font cff not supported");
  VARNEL_ASSIGN_OR_RETURN(const type2Index tops, readType2Index(d, static_cast<int64_t>(names.end)));
  if (tops.items.size() != 1) return Error::New("top dict count != 1");
  VARNEL_ASSIGN_OR_RETURN(const cffIndexScan strings, scanCFFIndex(d, static_cast<int64_t>(tops.end)));
  VARNEL_ASSIGN_OR_RETURN(const cffIndexScan globals, scanCFFIndex(d, static_cast<int64_t>(strings.end)));
  VARNEL_ASSIGN_OR_RETURN(cffDict top, readCFFDictionary(tops.items[0], false));
  VARNEL_ASSIGN_OR_RETURN(const int type, cffCharstringType(top));
  const auto nameIndex = d.subspan(d[2], names.end - d[2]);
  const auto stringIndex = d.subspan(tops.end, strings.end - tops.end);
  const auto globalIndex = d.subspan(strings.end, globals.end - strings.end);

  if (top.count(1230) != 0) {
    VARNEL_ASSIGN_OR_RETURN(const int64_t fdArrayAt, cffDictOffset(d, top, 1236));
    VARNEL_ASSIGN_OR_RETURN(const type2Index fds, readType2Index(d, fdArrayAt));
    if (fds.items.size() != 1) {
      return sanitizeMultiFDCFF(data, nameIndex, std::move(top), fdArrayAt, fds.items.size(), stringIndex,
                                globalIndex);
    }
    VARNEL_ASSIGN_OR_RETURN(const cffDict fd, readCFFDictionary(fds.items[0], false));
    VARNEL_ASSIGN_OR_RETURN(const Matrix fdMatrix, readCFFMatrix(fd, kIdentityMatrix));
    if (type == 1 || !isIdentityCFFMatrix(fdMatrix) || (fd.count(1207) != 0 && top.count(1207) == 0)) {
      return sanitizeMultiFDCFF(data, nameIndex, std::move(top), fdArrayAt, 1, stringIndex, globalIndex);
    }
    return CIDToNamed(data, nameIndex, std::move(top), fd, stringIndex, globalIndex);
  }

  Bytes result = data;
  if (type == 1) {
    VARNEL_ASSIGN_OR_RETURN(std::vector<uint8_t> converted, normalizeCFFType1(data, top));
    result = Bytes(std::move(converted));
  } else {
    type2Font scratch;
    const std::vector<double> privOps = top.count(18) != 0 ? top.at(18) : std::vector<double>{};
    VARNEL_ASSIGN_OR_RETURN(cffDict priv, readType2Private(d, privOps, scratch));
    const size_t before = priv.size();
    VARNEL_RETURN_IF_ERROR(normalizeCFFPrivate(priv));
    if (priv.size() != before) {
      VARNEL_ASSIGN_OR_RETURN(const type2Font font, readType2Font(data));
      std::vector<Bytes> programs;
      programs.reserve(font.chars.size());
      for (const auto& c : font.chars) programs.push_back(data.Within(c));
      VARNEL_ASSIGN_OR_RETURN(std::vector<uint8_t> rebuilt, rebuildNamedCFF(data, font, programs, false, nullptr));
      result = Bytes(std::move(rebuilt));
    }
  }
  if (result.size() >= 3 && result[2] == 4) {
    markCFFClean(result.span(), 0, false);
    return result;
  }
  VARNEL_ASSIGN_OR_RETURN(Bytes fixed, normalizeCFFHeader(result));
  markCFFClean(fixed.span(), 0, false);
  return fixed;
}

Result<Bytes> sanitizeMultiFDCFF(const Bytes& data, std::span<const uint8_t> nameIndex, cffDict top,
                                 int64_t fdArrayOffset, size_t fdCount, std::span<const uint8_t> stringIndex,
                                 std::span<const uint8_t> globalSubrIndex) {
  const auto d = data.span();
  VARNEL_ASSIGN_OR_RETURN(const int type, cffCharstringType(top));
  VARNEL_ASSIGN_OR_RETURN(const int64_t charsAt, cffDictOffset(d, top, 17));
  VARNEL_ASSIGN_OR_RETURN(type2Index chars, readType2Index(d, charsAt));
  if (chars.items.empty()) return Error::New("missing charstrings");
  const size_t n = chars.items.size();
  auto sel = top.find(1237);
  if (sel == top.end() || sel->second.size() != 1 || !std::isfinite(sel->second[0]) || sel->second[0] < 0 ||
      sel->second[0] >= static_cast<double>(d.size()) || sel->second[0] != std::trunc(sel->second[0])) {
    return Error::New("invalid CFF FDSelect offset");
  }
  VARNEL_ASSIGN_OR_RETURN(const std::vector<int> selects,
                          readType2FDSelect(d, static_cast<int64_t>(sel->second[0]), static_cast<int64_t>(n),
                                            static_cast<int64_t>(fdCount)));
  VARNEL_ASSIGN_OR_RETURN(type2Index globals, readType2Index(globalSubrIndex, 0));
  VARNEL_ASSIGN_OR_RETURN(const type2Index fdArray, readType2Index(d, fdArrayOffset));
  if (fdArray.items.size() != fdCount) return Error::New("invalid CFF FDArray count");

  std::vector<cffDict> fds(fdCount);
  std::vector<Matrix> fdMatrix(fdCount);
  std::vector<bool> own(fdCount);
  for (size_t l = 0; l < fdCount; ++l) {
    VARNEL_ASSIGN_OR_RETURN(fds[l], readCFFDictionary(fdArray.items[l], false));
    auto m = readCFFMatrix(fds[l], kIdentityMatrix);
    if (!m.ok()) return Errorf("CFF font dictionary %d: %w", l, m.error());
    fdMatrix[l] = *m;
    own[l] = fds[l].count(1207) != 0;
  }
  VARNEL_ASSIGN_OR_RETURN(const Matrix topMatrix, readCFFMatrix(top, kDefaultFontMatrix));
  const bool topOwn = top.count(1207) != 0;
  std::vector<Matrix> combined(fdCount);
  int64_t J = -1;
  for (size_t m = 0; m < fdCount; ++m) {
    const Matrix base = !topOwn && own[m] ? kIdentityMatrix : topMatrix;
    combined[m] = multiplyAffine(base, fdMatrix[m]);
    if (Error e = CheckMatrix(combined[m])) return Errorf("CFF font dictionary %d: %w", m, e);
    if (J < 0 && own[m]) J = static_cast<int64_t>(m);
  }
  const int K = cffUnitsPerEm(J < 0 ? topMatrix : combined[static_cast<size_t>(J)]);

  std::vector<type2Font> records(fdCount);
  std::vector<Matrix> scaled(fdCount);
  std::vector<bool> identity(fdCount);
  std::vector<Type1Program> type1(type == 1 ? fdCount : 0);
  std::vector<cffDict> privs(fdCount);
  bool transformed = false;
  for (size_t k = 0; k < fdCount; ++k) {
    type2Font& r = records[k];
    r.data = data;
    if (k == 0) {
      r.setChars(std::move(chars.items));
    } else {
      r.charIndex = records[0].charIndex;
      r.chars = records[0].chars;
    }
    r.globals = globals.items;
    r.seed = 1;
    r.cid = true;
    scaled[k] = Scaled(combined[k], K);
    if (Error e = CheckMatrix(scaled[k])) return Errorf("CFF font dictionary %d: %w", k, e);
    identity[k] = isIdentityCFFMatrix(scaled[k]);
    if (!identity[k]) transformed = true;
    const std::vector<double> privOps = fds[k].count(18) != 0 ? fds[k].at(18) : std::vector<double>{};
    auto priv = readType2Private(d, privOps, r);
    if (!priv.ok()) return Errorf("CFF font dictionary %d: %w", k, priv.error());
    privs[k] = std::move(*priv);
    if (Error e = normalizeCFFPrivate(privs[k])) return Errorf("CFF font dictionary %d: %w", k, e);
    if (type == 1) {
      auto prog = readCFFType1Program(data, {}, privOps, true);
      if (!prog.ok()) return Errorf("CFF font dictionary %d: %w", k, prog.error());
      type1[k] = std::move(*prog);
      r.nominal = 0;
      r.def = 0;
    }
  }
  type2Font zeroWidths;
  const type2Font& widthBase = transformed ? zeroWidths : records[0];

  ScratchLease lease(d.size(), n);
  cffSanitizeScratch& s = *lease.s;
  int64_t steps = 0;
  constexpr uint8_t kEndchar[] = {14};
  for (size_t j = 0; j < n; ++j) {
    const size_t fd = static_cast<size_t>(selects[j]);
    type2Font& r = records[fd];
    std::span<const uint8_t> program = r.chars[j];
    std::vector<uint8_t> converted;
    if (type == 1) {
      VARNEL_ASSIGN_OR_RETURN(converted, type1[fd].outline(platform::Sprintf("gid%d", j), program));
      program = converted;
    }
    if (program.empty()) program = kEndchar;
    s.output.clear();
    type2State st = newType2State(&r, static_cast<uint16_t>(j), &steps);
    st.out = &s.output;
    st.target = &widthBase;
    st.dropHints = true;
    if (!identity[fd]) st.matrix = &scaled[fd];
    auto run = st.run(program, 0);
    if (!run.ok()) return Errorf("CFF glyph %d: %w", j, run.error());
    s.arena.insert(s.arena.end(), s.output.begin(), s.output.end());
    s.ends.push_back(static_cast<int64_t>(s.arena.size()));
  }

  std::array<double, 3> ros{};
  size_t rosCount = 0;
  if (auto it = top.find(1230); it != top.end()) {
    rosCount = it->second.size();
    for (size_t i = 0; i < 3 && i < rosCount; ++i) ros[i] = it->second[i];
  }
  EraseCIDKeys(top);
  top.erase(1206);
  if (transformed || J >= 0) {
    const double inv = 1.0 / K;
    top[1207] = {inv, 0, 0, inv, 0, 0};
    const Matrix B = J < 0 ? Scaled(topMatrix, K) : scaled[static_cast<size_t>(J)];
    if (!isIdentityCFFMatrix(B)) VARNEL_RETURN_IF_ERROR(transformCFFBounds(top, B));
  }
  cffDict priv;
  if (transformed || type == 1) {
    priv = {{20, {0}}, {21, {0}}};
  } else {
    priv = privs[0];
    priv.erase(19);
  }
  VARNEL_RETURN_IF_ERROR(normalizeCFFPrivate(priv));
  const std::vector<uint8_t> privBytes = encodeCFFDict(priv);
  VARNEL_ASSIGN_OR_RETURN(const cffIndexPayload payload, makeCFFArenaPayload(s.arena, s.ends));

  std::vector<uint8_t> out;
  if (static_cast<int64_t>(n) - 1 > kCFFMaxSID && rosCount == 3) {
    cffSanitizedCIDParts parts;
    parts.ros = ros;
    parts.parts.strings.assign(stringIndex.begin(), stringIndex.end());
    parts.parts.globalSubrs.assign(std::begin(kEmptyIndex), std::end(kEmptyIndex));
    parts.parts.charstrings = payload;
    parts.parts.priv = privBytes;
    VARNEL_ASSIGN_OR_RETURN(out, encodeSanitizedCIDCFFPayload(kHeader, nameIndex, top, static_cast<int64_t>(n),
                                                              nullptr, parts));
  } else {
    VARNEL_ASSIGN_OR_RETURN(SanitizedCharset names, sanitizedCFFCharset(stringIndex, static_cast<int64_t>(n)));
    cffSanitizedParts parts;
    parts.strings = std::move(names.strings);
    parts.globalSubrs.assign(std::begin(kEmptyIndex), std::end(kEmptyIndex));
    parts.charset = std::move(names.charset);
    parts.charstrings = payload;
    parts.priv = privBytes;
    VARNEL_ASSIGN_OR_RETURN(out, encodeSanitizedCFFPayload(kHeader, nameIndex, top, parts));
  }
  markCFFClean(out, 0, false);
  markCFFClean(out, 0, true);
  markCFFClean(out, static_cast<uint16_t>(K), true);
  return Bytes(std::move(out));
}

}  // namespace font
