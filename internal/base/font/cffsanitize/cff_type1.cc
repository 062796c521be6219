#include "internal/base/font/cffsanitize/cff_type1.h"

#include "internal/base/font/cff/cff_charset.h"
#include "internal/base/font/cff/cff_strings.h"
#include "internal/base/font/cffwrite/sanitized.h"
#include "internal/base/font/type2/type2.h"

namespace font {

using platform::Error;
using platform::Result;

Result<int> cffCharstringType(const cffDict& top) {
  auto it = top.find(1206);
  if (it == top.end()) return 2;
  if (it->second.size() != 1 || (it->second[0] != 1 && it->second[0] != 2)) {
    return Error::New("unsupported CFF charstring type");
  }
  return static_cast<int>(it->second[0]);
}

Result<Type1Program> readCFFType1Program(const Bytes& cff, const std::vector<std::span<const uint8_t>>& charstrings,
                                         const std::vector<double>& privateOperands, bool subroutinesOnly) {
  const auto d = cff.span();
  type2Font scratch;
  VARNEL_ASSIGN_OR_RETURN(const cffDict priv, readType2Private(d, privateOperands, scratch));
  static_cast<void>(priv);
  Type1Program prog;
  prog.lenIV = -1;
  prog.subrs.reserve(scratch.locals.size());
  for (const auto& s : scratch.locals) prog.subrs.emplace_back(cff.Within(s));
  if (subroutinesOnly) return prog;
  const auto info = getCFFCharsetInfo(d, static_cast<int64_t>(charstrings.size()));
  if (!info.ok || info.charset.size() != charstrings.size()) return Error::New("invalid CFF Type1 charset");
  VARNEL_ASSIGN_OR_RETURN(const type2Index strings, readType2Index(d, static_cast<int64_t>(info.stringIndex)));
  prog.glyphs.reserve(charstrings.size());
  for (size_t g = 0; g < charstrings.size(); ++g) {
    std::string name;
    if (g == 0) {
      name = ".notdef";
    } else {
      const int64_t sid = info.charset[g];
      if (sid >= 0 && sid < kCFFStandardStringCount) {
        name = std::string(cffStandardStrings()[static_cast<size_t>(sid)]);
      } else if (sid >= kCFFStandardStringCount &&
                 static_cast<uint64_t>(sid - kCFFStandardStringCount) < strings.items.size()) {
        const auto item = strings.items[static_cast<size_t>(sid - kCFFStandardStringCount)];
        name.assign(item.begin(), item.end());
      }
      if (name.empty()) return Error::New("invalid CFF Type1 glyph name");
    }
    prog.glyphs.push_back({std::move(name), cff.Within(charstrings[g])});
  }
  prog.indexNames();
  return prog;
}

Result<std::vector<uint8_t>> normalizeCFFType1(const Bytes& cff, cffDict& top) {
  const auto d = cff.span();
  if (d.size() < 4) return Error::New("invalid CFF header");
  const size_t headerSize = d[2];
  const size_t topAt = headerSize + getCFFIndexCount(d, static_cast<int64_t>(headerSize)).second;
  const size_t topLength = getCFFIndexCount(d, static_cast<int64_t>(topAt)).second;
  VARNEL_ASSIGN_OR_RETURN(const int64_t charsAt, cffDictOffset(d, top, 17));
  auto chars = readType2Index(d, charsAt);
  if (!chars.ok() || chars->items.empty() || static_cast<uint64_t>(charsAt) < topAt + topLength) {
    return Error::New("invalid CFF Type1 charstrings");
  }
  const std::vector<double> privOps = top.count(18) != 0 ? top.at(18) : std::vector<double>{};
  VARNEL_ASSIGN_OR_RETURN(const Type1Program prog, readCFFType1Program(cff, chars->items, privOps, false));
  std::vector<std::vector<uint8_t>> programs;
  programs.reserve(prog.glyphs.size());
  for (const auto& g : prog.glyphs) {
    VARNEL_ASSIGN_OR_RETURN(std::vector<uint8_t> p, prog.outline(g.name, g.data.span()));
    programs.push_back(std::move(p));
  }
  top[1206] = {2};
  top[18] = {0, 0};
  return replaceCFFCharstrings(d, top, topAt, topLength, static_cast<size_t>(charsAt),
                               chars->end - static_cast<size_t>(charsAt), programs, nullptr);
}

}  // namespace font
