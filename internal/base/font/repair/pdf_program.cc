// Mending the TrueType and OpenType programs of PDF files: directories that
// count more tables than they hold, tables a few bytes too long, and CFF
// data whose sfnt frame does not fit it.
#include <cstring>

#include "internal/base/font/cff/cff_data.h"
#include "internal/base/font/otfwrap/otfwrap.h"
#include "internal/base/font/repair/repair.h"
#include "internal/base/font/table/generated.h"

namespace font {

using platform::Error;
using platform::Result;

namespace {

bool Printable(const uint8_t* tag) {
  for (int i = 0; i < 4; ++i) {
    if (tag[i] < 32 || tag[i] > 126) return false;
  }
  return true;
}

bool Present(const FontTables& t, const char* tag) { return !TableOf(t, tag).empty(); }

}  // namespace

Result<PDFProgram> NormalizePDFProgram(const Bytes& program) {
  const auto d = program.span();
  PDFProgram out{program, false};
  if (d.size() <= 11) return out;
  if (!(U32(d.data()) == 0x00010000 || std::memcmp(d.data(), "OTTO", 4) == 0 ||
        std::memcmp(d.data(), "true", 4) == 0)) {
    return out;
  }
  const size_t n = U16(d.data() + 4);
  if (n == 0 || n > (d.size() - 12) / 16) return Error::New("unrecoverable PDF font directory size");
  size_t b = d.size();
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* rec = d.data() + 12 + 16 * i;
    const uint32_t offset = U32(rec + 8), length = U32(rec + 12);
    if (offset > 11 && length != 0 && InRange(d.size(), offset, length)) b = std::min<size_t>(b, offset);
  }
  Bytes current = program;
  bool changed = false;
  if (b < 12 + 16 * n) {
    // The declared count overlaps the first table: the real count is what
    // fits before it.
    if ((b - 12) % 16 != 0) return Error::New("ambiguous PDF font directory overlap");
    const size_t c = (b - 12) / 16;
    for (size_t i = 0; i < n; ++i) {
      if (Printable(d.data() + 12 + 16 * i) != (i < c)) return Error::New("ambiguous PDF font table count");
    }
    for (size_t i = 0; i < c; ++i) {
      const uint8_t* rec = d.data() + 12 + 16 * i;
      const uint32_t offset = U32(rec + 8), length = U32(rec + 12);
      if (length != 0 && (offset < b || !InRange(d.size(), offset, length))) {
        return Error::New("incomplete PDF font table");
      }
    }
    std::vector<uint8_t> copy = program.ToVector();
    PutU16(copy.data() + 4, static_cast<uint32_t>(c));
    current = Bytes(std::move(copy));
    changed = true;
  }
  VARNEL_ASSIGN_OR_RETURN(FontTables tables, FileTables(current, 0));
  auto cut = [&](const char* tag, size_t to) {
    tables[tag] = Bytes::Copy(TableOf(tables, tag).span().first(to));
    changed = true;
  };
  auto version = [&](const char* tag) {
    const Bytes t = TableOf(tables, tag);
    return t.size() >= 4 ? U32(t.data()) : 0;
  };
  if (const size_t s = TableOf(tables, "head").size(); s >= 55 && s <= 57) cut("head", 54);
  if (const size_t s = TableOf(tables, "hhea").size(); s >= 37 && s <= 39 && version("hhea") == 0x00010000) {
    cut("hhea", 36);
  }
  if (const size_t s = TableOf(tables, "maxp").size();
      s >= 33 && s <= 35 && version("maxp") == 0x00010000 && tables.count("glyf") != 0) {
    cut("maxp", 32);
  }
  if (TableOf(tables, "post").size() > 32 && version("post") == 0x00030000) cut("post", 32);
  if (const Bytes cvt = TableOf(tables, "cvt "); cvt.size() % 2 == 1 && cvt[cvt.size() - 1] == 0) {
    cut("cvt ", cvt.size() - 1);
  }
  const Bytes cff = TableOf(tables, "CFF ");
  if (tables.count("CFF ") != 0 && !Present(tables, "head") && !Present(tables, "maxp") &&
      !Present(tables, "hhea") && !Present(tables, "hmtx")) {
    VARNEL_ASSIGN_OR_RETURN(WrappedCFF wrapped, WrapCFFToOTF(cff));
    return PDFProgram{Bytes(std::move(wrapped.font)), true};
  }
  const Bytes maxp = TableOf(tables, "maxp");
  if (!cff.empty() && tables.count("glyf") == 0 && maxp.size() >= 6 &&
      (U32(maxp.data()) == 0x00010000 || (U32(maxp.data()) == 0x00005000 && maxp.size() != 6))) {
    VARNEL_ASSIGN_OR_RETURN(const int64_t glyphs, parseCFFAndCountGlyphs(cff.span()));
    if (glyphs == U16(maxp.data() + 4)) {
      tables["maxp"] = Bytes(buildCFFMaxpTable(static_cast<uint16_t>(glyphs)));
      VARNEL_ASSIGN_OR_RETURN(std::vector<uint8_t> written, SerializeOTF(tables));
      return PDFProgram{Bytes(std::move(written)), true};
    }
    VARNEL_ASSIGN_OR_RETURN(WrappedCFF wrapped, WrapCFFToOTF(cff));
    Bytes font(std::move(wrapped.font));
    VARNEL_ASSIGN_OR_RETURN(const FontTables wrappedTables, FileTables(font, 0));
    const Bytes head = TableOf(tables, "head");
    const Bytes newHead = TableOf(wrappedTables, "head");
    if (head.size() >= 20 && newHead.size() >= 20 && head[18] == newHead[18] && head[19] == newHead[19]) {
      return PDFProgram{font, true};
    }
    return Error::New("CFF and SFNT design units differ");
  }
  if (!changed) return out;
  VARNEL_ASSIGN_OR_RETURN(std::vector<uint8_t> written, SerializeOTF(tables));
  return PDFProgram{Bytes(std::move(written)), true};
}

}  // namespace font
