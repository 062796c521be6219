// CFF glyphs: the CFF table is repaired and brought to the font's units
// once; each glyph program is then run in flat form (subroutines inlined,
// hints dropped) and read back as move, line and cubic segments.
#include "internal/base/font/cff/cff_charset.h"
#include "internal/base/font/cffsanitize/sanitize.h"
#include "internal/base/font/otfwrap/otfwrap.h"
#include "internal/base/font/outline/outliner.h"
#include "internal/base/font/table/charstring_operand.h"
#include "internal/base/font/type2/matrix.h"

namespace font {

using platform::Error;
using platform::Result;

namespace {

// Reads a flat Type 2 program of rmoveto, rlineto and rrcurveto (after its
// width) and draws it.
Error DrawFlat(std::span<const uint8_t> p, glyphPather& pather, double scale) {
  double stack[48];
  int n = 0;
  double x = 0, y = 0;
  bool open = false;
  auto at = [&](double v) { return static_cast<double>(static_cast<float>(v)) * scale; };
  size_t pos = 0;
  while (pos < p.size()) {
    const uint8_t b = p[pos];
    if (isType2Operand(b)) {
      const auto operand = readType2Operand(p, pos);
      if (!operand || n == 48) return Error::New("invalid CFF curve");
      pos += operand->length;
      stack[n++] = operand->value;
      continue;
    }
    int op = b;
    ++pos;
    if (b == 12) {
      if (pos >= p.size()) return Error::New("invalid CFF curve");
      op = 1200 + p[pos++];
    }
    switch (op) {
      case 1227:  // dup and add only ever double a wide advance
        if (n == 0 || n == 48) return Error::New("invalid CFF curve");
        stack[n] = stack[n - 1];
        ++n;
        break;
      case 1210:
        if (n < 2) return Error::New("invalid CFF curve");
        stack[n - 2] += stack[n - 1];
        --n;
        break;
      case 21:
        if (n < 2) return Error::New("invalid CFF curve");
        if (open) pather.Close();
        x += stack[n - 2];
        y += stack[n - 1];
        pather.MoveTo(at(x), at(y));
        open = true;
        n = 0;
        break;
      case 5:
        if (n < 2) return Error::New("invalid CFF curve");
        x += stack[n - 2];
        y += stack[n - 1];
        pather.LineTo(at(x), at(y));
        n = 0;
        break;
      case 8: {
        if (n < 6) return Error::New("invalid CFF curve");
        const double* d = stack + n - 6;
        const double x1 = x + d[0], y1 = y + d[1], x2 = x1 + d[2], y2 = y1 + d[3];
        x = x2 + d[4];
        y = y2 + d[5];
        pather.CubeTo(at(x1), at(y1), at(x2), at(y2), at(x), at(y));
        n = 0;
        break;
      }
      case 14:
        if (open) pather.Close();
        return {};
      default:
        return Error::New("invalid CFF curve");
    }
  }
  return Error::New("invalid CFF curve");
}

}  // namespace

Error Outliner::cffPath(glyphPather& pather, uint16_t g, double scale) {
  std::call_once(cffOnce_, [&] {
    auto run = [&]() -> Error {
      VARNEL_ASSIGN_OR_RETURN(const Bytes sanitized, SanitizeCFF(TableOf(Font->Tables, "CFF ")));
      VARNEL_ASSIGN_OR_RETURN(const Bytes normalized, NormalizeCFFCharstringsAt(sanitized, Font->UnitsPerEm()));
      VARNEL_ASSIGN_OR_RETURN(type2Font font, readType2Font(normalized));
      // Accented glyphs find their parts by name; the names are filled now so
      // that concurrent runs only read the font.
      if (!font.cid) {
        const auto info = getCFFCharsetInfo(font.data.span(), static_cast<int64_t>(font.chars.size()));
        if (info.ok) {
          for (size_t i = 0; i < info.charset.size(); ++i) {
            font.names[getCFFSIDString(font.data.span(), info.stringIndex, info.charset[i])] =
                static_cast<uint16_t>(i);
          }
        }
        font.namesFilled = true;
      }
      cff_.emplace(std::move(font));
      return {};
    };
    cffErr_ = run();
  });
  if (cffErr_) return cffErr_;
  if (g >= cff_->chars.size()) return Error::New("invalid CFF glyph index");
  static const type2Font zero;
  static constexpr Matrix kIdentity = {1, 0, 0, 1, 0, 0};
  std::vector<uint8_t> flat;
  int64_t steps = 0;
  // The runs never write to the prepared font (names are filled above).
  type2Font* font = const_cast<type2Font*>(&*cff_);
  type2State s = newType2State(font, g, &steps);
  s.out = &flat;
  s.target = &zero;
  s.matrix = &kIdentity;
  s.dropHints = true;
  auto r = s.run(type2GlyphProgram(*font, g), 0);
  if (!r.ok()) return r.error();
  return DrawFlat(flat, pather, scale);
}

}  // namespace font
