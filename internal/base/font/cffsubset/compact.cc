#include "internal/base/font/cffsubset/compact.h"

#include <algorithm>
#include <map>
#include <set>

#include "internal/base/font/cff/cff_charset.h"
#include "internal/base/font/cff/cff_strings.h"
#include "internal/base/font/cff/cff_writers.h"
#include "internal/base/font/cffsubset/cid_subset.h"
#include "internal/base/font/cffsubset/subset.h"

namespace font {

using platform::Error;
using platform::Result;

namespace {

const Error& GlyphCountMismatch() {
  static const Error e = Error::New("CFF glyph count does not match maxp");
  return e;
}

Error OutOfRange() { return Error::New("CFF glyph index out of range"); }

// Replaces unmarked subroutines by the return placeholder.
void Prune(std::vector<std::span<const uint8_t>>& subrs, const std::vector<bool>& marks) {
  static constexpr uint8_t kReturn[] = {11};
  for (size_t j = 0; j < subrs.size() && j < marks.size(); ++j) {
    if (!marks[j]) subrs[j] = kReturn;
  }
}

Bytes Program(const type2Font& font, size_t g) {
  return font.chars[g].empty() ? type2EndcharPlaceholder() : font.data.Within(font.chars[g]);
}

// Renumbers a CID-keyed record to `order`: Font DICTs by first use, their
// local subroutines pruned (when marks are given), charstrings and selects
// in the new order. CIDs are left to the caller.
Result<std::vector<Bytes>> RenumberCID(cidSubsetFont& f, const std::vector<uint16_t>& order, const Type2Marks* marks,
                                       std::vector<int32_t>* oldCids) {
  std::vector<int> fdNumber(f.dicts.size(), -1);
  std::vector<cffDict> dicts, privs;
  std::vector<type2Font> fonts;
  std::vector<int> selects;
  std::vector<Bytes> charstrings;
  for (uint16_t s : order) {
    if (s >= f.selects.size()) return OutOfRange();
    const int k = f.selects[s];
    if (fdNumber[static_cast<size_t>(k)] < 0) {
      fdNumber[static_cast<size_t>(k)] = static_cast<int>(dicts.size());
      type2Font font = f.fonts[static_cast<size_t>(k)];
      if (marks != nullptr) {
        Prune(font.locals, marks->locals[static_cast<size_t>(k)]);
        Prune(font.globals, marks->globals);
      }
      dicts.push_back(f.dicts[static_cast<size_t>(k)]);
      privs.push_back(f.priv[static_cast<size_t>(k)]);
      fonts.push_back(std::move(font));
    }
    charstrings.push_back(Program(f.fonts[0], s));
    if (oldCids != nullptr) oldCids->push_back(f.cids[s]);
    selects.push_back(fdNumber[static_cast<size_t>(k)]);
  }
  f.dicts = std::move(dicts);
  f.priv = std::move(privs);
  f.fonts = std::move(fonts);
  f.selects = std::move(selects);
  return charstrings;
}

// The SID of a string: a standard string, the first equal item of the
// String INDEX, or a new item.
int StringSID(cidSubsetFont& f, std::string_view s) {
  if (int sid = cffStandardSID(s); sid >= 0) return sid;
  for (size_t i = 0; i < f.strings.size(); ++i) {
    if (f.strings[i].AsString() == s) return static_cast<int>(kCFFStandardStringCount + i);
  }
  f.strings.push_back(Bytes::Copy(s));
  return static_cast<int>(kCFFStandardStringCount + f.strings.size() - 1);
}

}  // namespace

std::vector<uint16_t> sortedKeepGlyphs(const KeepSet& keep) {
  std::vector<uint16_t> order{0};
  for (const auto& [g, k] : keep) {
    if (k && g != 0) order.push_back(g);
  }
  return order;
}

Result<NamedOrder> compactNamedCFFOrder(const Bytes& cff, const type2Font& font, const KeepSet& keep) {
  NamedOrder out;
  out.order = sortedKeepGlyphs(keep);
  const auto d = cff.span();
  const auto info = getCFFCharsetInfo(d, static_cast<int64_t>(font.chars.size()));
  if (!info.ok) return Error::New("invalid CFF charset");
  auto names = readType2Index(d, d[2]);
  if (!names.ok()) return names.error();
  auto tops = readType2Index(d, static_cast<int64_t>(names->end));
  if (!tops.ok()) return tops.error();
  const cffDict top = tops->items.empty() ? cffDict{} : parseCFFDict(tops->items[0]);
  VARNEL_ASSIGN_OR_RETURN(const auto custom, cffSubsetEncoding(d, top));
  if (custom) {
    VARNEL_ASSIGN_OR_RETURN(const CodeTable codes, readCFFSubsetEncoding(*custom, info.charset));
    std::vector<uint16_t> order{0};
    std::set<uint16_t> placed{0};
    for (int c = 0; c < 256; ++c) {
      const uint16_t g = codes[c];
      auto it = keep.find(g);
      if (g != 0 && it != keep.end() && it->second && placed.insert(g).second) order.push_back(g);
    }
    for (uint16_t g : out.order) {
      if (placed.insert(g).second) order.push_back(g);
    }
    out.order = std::move(order);
  }
  for (uint16_t g : out.order) {
    if (g >= font.chars.size()) return OutOfRange();
    out.charstrings.push_back(Program(font, g));
  }
  return out;
}

Result<CompactedCFF> compactCFFDirect(const Bytes& cff, int64_t expected, KeepSet& keep) {
  auto named = readType2Font(cff);
  if (!named.ok() || named->cid) {
    VARNEL_ASSIGN_OR_RETURN(cidSubsetFont f, readCIDSubsetFont(cff));
    if (expected > 0 && expected != static_cast<int64_t>(f.selects.size())) return GlyphCountMismatch();
    VARNEL_ASSIGN_OR_RETURN(const Type2Marks marks, collectType2Dependencies(f.fonts, &f.selects, keep));
    CompactedCFF out;
    out.order = sortedKeepGlyphs(keep);
    std::vector<int32_t> cids;
    VARNEL_ASSIGN_OR_RETURN(const std::vector<Bytes> charstrings, RenumberCID(f, out.order, &marks, &cids));
    f.cids = cids;
    f.charset = encodeCFFSubsetCharset(cids);
    VARNEL_ASSIGN_OR_RETURN(out.cff, f.write(charstrings));
    return out;
  }
  if (expected > 0 && expected != static_cast<int64_t>(named->chars.size())) return GlyphCountMismatch();
  std::vector<type2Font> fonts;
  fonts.push_back(std::move(*named));
  VARNEL_ASSIGN_OR_RETURN(const Type2Marks marks, collectType2Dependencies(fonts, nullptr, keep));
  Prune(fonts[0].globals, marks.globals);
  Prune(fonts[0].locals, marks.locals[0]);
  VARNEL_ASSIGN_OR_RETURN(NamedOrder named2, compactNamedCFFOrder(cff, fonts[0], keep));
  CompactedCFF out;
  VARNEL_ASSIGN_OR_RETURN(out.cff, rebuildNamedCFF(cff, fonts[0], named2.charstrings, false, &named2.order));
  out.order = std::move(named2.order);
  return out;
}

Result<CompactedCFF> compactCFFGlyphs(const Bytes& cff, const KeepSet& keep) {
  auto named = readType2Font(cff);
  if (!named.ok() || named->cid) {
    CompactedCFF out;
    out.order = sortedKeepGlyphs(keep);
    VARNEL_ASSIGN_OR_RETURN(cidSubsetFont f, readCIDSubsetFont(cff));
    std::vector<int32_t> cids;
    VARNEL_ASSIGN_OR_RETURN(const std::vector<Bytes> charstrings, RenumberCID(f, out.order, nullptr, &cids));
    f.cids = cids;
    f.charset = encodeCFFSubsetCharset(cids);
    VARNEL_ASSIGN_OR_RETURN(out.cff, f.write(charstrings));
    return out;
  }
  VARNEL_ASSIGN_OR_RETURN(NamedOrder order, compactNamedCFFOrder(cff, *named, keep));
  CompactedCFF out;
  VARNEL_ASSIGN_OR_RETURN(out.cff, rebuildNamedCFF(cff, *named, order.charstrings, false, &order.order));
  out.order = std::move(order.order);
  return out;
}

Result<CompactedCFF> compactCFFOrdered(const Bytes& cff, int64_t expected, const std::vector<uint16_t>& requested) {
  CompactedCFF out;
  out.order = {0};
  KeepSet keep{{0, true}};
  for (uint16_t g : requested) {
    if (keep.emplace(g, true).second) out.order.push_back(g);
  }
  auto appendAdded = [&](size_t glyphs) -> Error {
    std::set<uint16_t> inOrder(out.order.begin(), out.order.end());
    for (const auto& [g, k] : keep) {
      if (k && inOrder.count(g) == 0) out.order.push_back(g);
    }
    for (uint16_t g : out.order) {
      if (g >= glyphs) return OutOfRange();
    }
    return {};
  };
  auto named = readType2Font(cff);
  if (!named.ok() || named->cid) {
    VARNEL_ASSIGN_OR_RETURN(cidSubsetFont f, readCIDSubsetFont(cff));
    const size_t glyphs = f.selects.size();
    if (expected > 0 && expected != static_cast<int64_t>(glyphs)) return GlyphCountMismatch();
    for (uint16_t g : out.order) {
      if (g >= glyphs) return OutOfRange();
    }
    VARNEL_ASSIGN_OR_RETURN(const Type2Marks marks, collectType2Dependencies(f.fonts, &f.selects, keep));
    VARNEL_RETURN_IF_ERROR(appendAdded(glyphs));
    VARNEL_ASSIGN_OR_RETURN(const std::vector<Bytes> charstrings, RenumberCID(f, out.order, &marks, nullptr));
    const int registry = StringSID(f, "Adobe");
    const int ordering = StringSID(f, "Identity");
    f.top[1230] = {static_cast<double>(registry), static_cast<double>(ordering), 0};
    f.top[1234] = {static_cast<double>(out.order.size())};
    f.cids.clear();
    for (size_t i = 0; i < out.order.size(); ++i) f.cids.push_back(static_cast<int32_t>(i));
    f.charset = encodeCFFSubsetCharset(f.cids);
    VARNEL_ASSIGN_OR_RETURN(out.cff, f.write(charstrings));
    return out;
  }
  const size_t glyphs = named->chars.size();
  if (expected > 0 && expected != static_cast<int64_t>(glyphs)) return GlyphCountMismatch();
  for (uint16_t g : out.order) {
    if (g >= glyphs) return OutOfRange();
  }
  std::vector<type2Font> fonts;
  fonts.push_back(std::move(*named));
  VARNEL_ASSIGN_OR_RETURN(const Type2Marks marks, collectType2Dependencies(fonts, nullptr, keep));
  VARNEL_RETURN_IF_ERROR(appendAdded(glyphs));
  Prune(fonts[0].globals, marks.globals);
  Prune(fonts[0].locals, marks.locals[0]);
  std::vector<Bytes> charstrings;
  for (uint16_t g : out.order) charstrings.push_back(Program(fonts[0], g));
  VARNEL_ASSIGN_OR_RETURN(out.cff, rebuildNamedCFF(cff, fonts[0], charstrings, true, &out.order));
  return out;
}

CIDInfo CFFCIDInfo(const SFNT* font) {
  CIDInfo info;
  if (font == nullptr || !font->IsCFF) return info;
  const Bytes cff = TableOf(font->Tables, "CFF ");
  if (cff.empty()) return info;
  auto f = readCIDSubsetFont(cff);
  if (!f.ok()) return info;
  for (int32_t c : f->cids) info.cids.push_back(static_cast<uint16_t>(c));
  auto str = [&](double sid) -> std::string {
    const int64_t s = static_cast<int64_t>(sid);
    if (s < kCFFStandardStringCount) return std::string(cffStandardStrings()[static_cast<size_t>(s)]);
    const size_t item = static_cast<size_t>(s - kCFFStandardStringCount);
    return item < f->strings.size() ? std::string(f->strings[item].AsString()) : std::string();
  };
  const auto& ros = f->top.at(1230);
  info.registry = str(ros[0]);
  info.ordering = str(ros[1]);
  info.supplement = static_cast<int64_t>(ros[2]);
  info.ok = true;
  return info;
}

}  // namespace font
