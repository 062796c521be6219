#include "internal/base/font/cff2/default_instance.h"

#include <cmath>
#include <cstring>

#include "internal/base/font/cff/cff_data.h"
#include "internal/base/font/cff/cff_writers.h"
#include "internal/base/font/table/names.h"
#include "internal/base/font/type2/matrix.h"
#include "internal/platform/format.h"

namespace font {

using platform::Error;
using platform::Errorf;
using platform::Result;

namespace {

bool HasCFF2Record(std::span<const uint8_t> d) {
  if (d.size() < 12 || std::memcmp(d.data(), "OTTO", 4) != 0) return false;
  const size_t n = U16(d.data() + 4);
  for (size_t i = 0; i < n && 12 + 16 * (i + 1) <= d.size(); ++i) {
    if (std::memcmp(d.data() + 12 + 16 * i, "CFF2", 4) == 0) return true;
  }
  return false;
}

// A copy of `table` with the 32-bit field at `at` set to 0.
Bytes ZeroField(const Bytes& table, size_t at) {
  std::vector<uint8_t> copy = table.ToVector();
  PutU32(copy.data() + at, 0);
  return Bytes(std::move(copy));
}

std::string FontName(const FontTables& tables) {
  const std::string ps = faceInfoLanguage(TableOf(tables, "name").span(), 0, -1, -1).PostScriptName;
  std::string out;
  for (unsigned char c : ps) {
    if (c <= 32 || c >= 127 || std::strchr("%()/<>[]{}", c) != nullptr) continue;
    out += static_cast<char>(c);
    if (out.size() == 63) break;
  }
  return out.empty() ? "SubsetFont" : out;
}

}  // namespace

Result<std::vector<uint8_t>> cffOutlineProgram(const std::vector<OutlineSegment>& segments, uint16_t advance) {
  std::vector<uint8_t> out;
  VARNEL_RETURN_IF_ERROR(encodeType2Width(out, advance));
  double px = 0, py = 0;
  for (const auto& s : segments) {
    int points, op;
    switch (s.kind) {
      case SegmentKind::kMove:
        points = 1;
        op = 21;
        break;
      case SegmentKind::kLine:
        points = 1;
        op = 5;
        break;
      case SegmentKind::kCubic:
        points = 3;
        op = 8;
        break;
      default:
        return Error::New("invalid CFF2 path operation");
    }
    for (int k = 0; k < points; ++k) {
      const double x = s.p[k][0], y = s.p[k][1];
      VARNEL_RETURN_IF_ERROR(encodeType2Number(out, x - px));
      VARNEL_RETURN_IF_ERROR(encodeType2Number(out, y - py));
      px = x;
      py = y;
    }
    out.push_back(static_cast<uint8_t>(op));
  }
  out.push_back(14);
  return out;
}

Result<std::vector<uint8_t>> staticCIDFont(const FontTables& tables, const std::vector<std::vector<uint8_t>>& programs) {
  const Bytes head = TableOf(tables, "head");
  const size_t n = programs.size();
  if (n < 1 || n > 65535 || head.size() < 54) return Error::New("invalid static CFF glyph count");
  const uint16_t units = U16(head.data() + 18);
  if (units < 16 || units > 16384) return Error::New("invalid CFF design units");
  const std::string name = FontName(tables);
  VARNEL_ASSIGN_OR_RETURN(const std::vector<uint8_t> nameIndex,
                          encodeCFFIndexChecked(std::vector<std::vector<uint8_t>>{{name.begin(), name.end()}}));
  const std::string adobe = "Adobe", identity = "Identity";
  VARNEL_ASSIGN_OR_RETURN(const std::vector<uint8_t> stringIndex,
                          encodeCFFIndexChecked(std::vector<std::vector<uint8_t>>{{adobe.begin(), adobe.end()},
                                                                                  {identity.begin(), identity.end()}}));
  std::vector<int32_t> cids(n);
  for (size_t g = 0; g < n; ++g) cids[g] = static_cast<int32_t>(g);
  const std::vector<uint8_t> charset = encodeCFFSubsetCharset(cids);
  std::vector<uint8_t> fdSelect = {3, 0, 1, 0, 0, 0};
  AppendU16(fdSelect, static_cast<uint32_t>(n));
  VARNEL_ASSIGN_OR_RETURN(const std::vector<uint8_t> fdArray,
                          encodeCFFIndexChecked(std::vector<std::vector<uint8_t>>{encodeCFFDict({{18, {0, 0}}})}));
  VARNEL_ASSIGN_OR_RETURN(const std::vector<uint8_t> charIndex, encodeCFFIndexChecked(programs));
  const double em = 1.0 / units;
  cffDict top{{1230, {391, 392, 0}},
              {1234, {static_cast<double>(n)}},
              {1207, {em, 0, 0, em, 0, 0}},
              {5,
               {static_cast<double>(I16(head.data() + 36)), static_cast<double>(I16(head.data() + 38)),
                static_cast<double>(I16(head.data() + 40)), static_cast<double>(I16(head.data() + 42))}},
              {15, {0}},
              {17, {0}},
              {1236, {0}},
              {1237, {0}}};
  for (int pass = 0; pass < 16; ++pass) {
    VARNEL_ASSIGN_OR_RETURN(const std::vector<uint8_t> topIndex, encodeCFFIndexChecked({encodeCFFDict(top)}));
    const size_t I = nameIndex.size() + topIndex.size() + stringIndex.size();
    const bool settled = top.at(15)[0] == static_cast<double>(I + 6);
    top[15] = {static_cast<double>(I + 6)};
    top[1237] = {static_cast<double>(I + charset.size() + 6)};
    top[1236] = {static_cast<double>(I + charset.size() + 14)};
    top[17] = {static_cast<double>(I + charset.size() + fdArray.size() + 14)};
    if (!settled) continue;
    std::vector<uint8_t> out = {1, 0, 4, 4};
    for (const std::vector<uint8_t>* part : std::initializer_list<const std::vector<uint8_t>*>{
             &nameIndex, &topIndex, &stringIndex}) {
      out.insert(out.end(), part->begin(), part->end());
    }
    out.insert(out.end(), {0, 0});  // no global subroutines
    for (const std::vector<uint8_t>* part :
         std::initializer_list<const std::vector<uint8_t>*>{&charset, &fdSelect, &fdArray, &charIndex}) {
      out.insert(out.end(), part->begin(), part->end());
    }
    return out;
  }
  return Error::New("CFF offsets did not converge");
}

Result<Bytes> DefaultCFF2Font(const Bytes& font) {
  if (!HasCFF2Record(font.span())) return font;
  VARNEL_ASSIGN_OR_RETURN(FontTables tables, FileTables(font, 0));
  if (tables.count("CFF2") == 0) return font;
  const Bytes head = TableOf(tables, "head"), maxp = TableOf(tables, "maxp"), hhea = TableOf(tables, "hhea");
  if (tables.count("CFF ") != 0 || tables.count("glyf") != 0 || head.size() < 54 || maxp.size() < 6 ||
      hhea.size() < 36) {
    return Error::New("invalid CFF2 font tables");
  }
  const Bytes cff2 = tables.at("CFF2");
  const auto c = cff2.span();
  if (c.size() < 5 || c[0] != 2 || c[1] != 0 || c[2] < 5 || U32(maxp.data()) != 0x00005000) {
    return Error::New("invalid CFF2 header");
  }
  if (c[2] > c.size() || U16(c.data() + 3) > c.size() - c[2]) return Error::New("invalid CFF2 dictionary length");
  VARNEL_ASSIGN_OR_RETURN(const cffDict top, readCFFDictionary(c.subspan(c[2], U16(c.data() + 3)), true));
  const uint16_t units = U16(head.data() + 18);
  auto m = readCFFMatrix(top, kDefaultFontMatrix);
  if (!m.ok() || units < 16 || units > 16384 || (*m)[3] != (*m)[0] || (*m)[1] != 0 || (*m)[2] != 0 ||
      (*m)[4] != 0 || (*m)[5] != 0 || std::fabs((*m)[0] * units - 1) > 1e-6) {
    return Error::New("CFF2 FontMatrix does not match design units");
  }
  VARNEL_ASSIGN_OR_RETURN(const CFF2Table parsed, CFF2Table::Parse(cff2));
  if (auto vs = top.find(24); vs != top.end() && !vs->second.empty()) {
    const Bytes fvar = TableOf(tables, "fvar");
    if (fvar.size() < 16 || U32(fvar.data()) != 0x00010000 || U16(fvar.data() + 8) != parsed.axisCount()) {
      return Error::New("CFF2 variation axis count mismatch");
    }
  }
  const size_t n = U16(maxp.data() + 4), h = U16(hhea.data() + 34);
  const Bytes hmtx = TableOf(tables, "hmtx");
  if (n == 0 || h == 0 || n != parsed.glyphCount() || n < h || hmtx.size() < 4 * h + 2 * (n - h)) {
    return Error::New("invalid CFF2 glyph metrics");
  }
  std::vector<std::vector<uint8_t>> programs;
  programs.reserve(n);
  for (size_t g = 0; g < n; ++g) {
    auto outline = parsed.Outline(g);
    if (!outline.ok()) return Errorf("CFF2 glyph %d: %w", g, outline.error());
    const uint16_t advance = U16(hmtx.data() + 4 * std::min(g, h - 1));
    auto program = cffOutlineProgram(*outline, advance);
    if (!program.ok()) return Errorf("CFF2 glyph %d: %w", g, program.error());
    programs.push_back(std::move(*program));
  }
  VARNEL_ASSIGN_OR_RETURN(std::vector<uint8_t> cff, staticCIDFont(tables, programs));
  tables["CFF "] = Bytes(std::move(cff));
  for (const char* tag : {"CFF2", "fvar", "avar", "STAT", "HVAR", "VVAR", "MVAR", "DSIG"}) tables.erase(tag);
  for (const char* tag : {"GSUB", "GPOS"}) {
    const Bytes t = TableOf(tables, tag);
    if (t.size() >= 14 && U32(t.data()) == 0x00010001 && U32(t.data() + 10) != 0) tables[tag] = ZeroField(t, 10);
  }
  if (const Bytes gdef = TableOf(tables, "GDEF");
      gdef.size() >= 18 && U32(gdef.data()) == 0x00010003 && U32(gdef.data() + 14) != 0) {
    tables["GDEF"] = ZeroField(gdef, 14);
  }
  VARNEL_ASSIGN_OR_RETURN(std::vector<uint8_t> out, SerializeOTF(tables));
  return Bytes(std::move(out));
}

}  // namespace font
