// TrueType glyphs: decoding, composite assembly, phantom points, hinting
// and the emission of quadratic contours.
#include "internal/base/font/outline/outliner.h"

#include <algorithm>
#include <cmath>

#include "internal/base/font/glyf/locations.h"
#include "internal/platform/format.h"

namespace font {

using platform::Error;
using platform::Errorf;
using platform::Result;

namespace {

int32_t Round26(double v) {
  const double r = std::round(v);
  if (!(r > -2147483648.0)) return INT32_MIN;
  if (!(r < 2147483647.0)) return INT32_MAX;
  return static_cast<int32_t>(r);
}

ttPoint Phantom(int64_t x, int64_t y) {
  ttPoint p;
  p.x = p.ox = static_cast<int32_t>(x * 64);
  p.y = p.oy = static_cast<int32_t>(y * 64);
  return p;
}

// The int16 at `index` of a long-metric table (hmtx or vmtx) read as a
// side bearing; 0 when out of range.
int16_t SideBearing(std::span<const uint8_t> table, size_t longMetrics, uint16_t g, uint16_t count) {
  if (longMetrics == 0 || g >= count) return 0;
  const size_t at = g < longMetrics ? 4 * static_cast<size_t>(g) + 2 : 4 * longMetrics + 2 * (g - longMetrics);
  if (!InRange(table.size(), at, 2)) return 0;
  return I16(table.data() + at);
}

struct Transform {
  double a = 1, b = 0, c = 0, d = 1;
  bool identity() const { return a == 1 && b == 0 && c == 0 && d == 1; }
  void apply(int32_t& x, int32_t& y) const {
    const double nx = a * x + c * y, ny = b * x + d * y;
    x = Round26(nx);
    y = Round26(ny);
  }
};

}  // namespace

Result<ttGlyph> readTTSimple(std::span<const uint8_t> d, int16_t n, std::span<const uint8_t>* instructions) {
  ttGlyph out;
  *instructions = {};
  if (n == 0 && d.size() == 10) return out;
  const size_t contours = static_cast<size_t>(n);
  if (d.size() < 12 + 2 * contours) return Error::New("truncated TrueType contour endpoints");
  out.ends.reserve(contours);
  for (size_t i = 0; i < contours; ++i) {
    const uint16_t e = U16(d.data() + 10 + 2 * i);
    if (i > 0 && e <= out.ends.back()) return Error::New("unordered TrueType contour endpoints");
    out.ends.push_back(e);
  }
  const size_t lengthAt = 10 + 2 * contours;
  const size_t length = U16(d.data() + lengthAt);
  if (d.size() - lengthAt - 2 < length) return Error::New("truncated TrueType glyph instructions");
  *instructions = d.subspan(lengthAt + 2, length);
  const size_t count = contours == 0 ? 0 : static_cast<size_t>(out.ends.back()) + 1;
  size_t pos = lengthAt + 2 + length;
  thread_local std::vector<uint8_t> flags;
  if (flags.size() < count) flags.resize(count);
  for (size_t filled = 0; filled < count;) {
    if (pos >= d.size()) return Error::New("truncated TrueType point flags");
    const uint8_t f = d[pos++];
    size_t repeat = 1;
    if ((f & 0x08) != 0) {
      if (pos >= d.size()) return Error::New("truncated TrueType flag repeat");
      repeat += d[pos++];
    }
    if (repeat > count - filled) return Error::New("excessive TrueType flag repeat");
    std::fill_n(flags.begin() + static_cast<ptrdiff_t>(filled), repeat, f);
    filled += repeat;
  }
  out.points.reserve(count + 4);  // room for the phantom points
  out.points.resize(count);
  for (int axis = 0; axis < 2; ++axis) {
    const uint8_t shortBit = axis == 0 ? 0x02 : 0x04, sameBit = axis == 0 ? 0x10 : 0x20;
    int32_t sum = 0;
    for (size_t i = 0; i < count; ++i) {
      const uint8_t f = flags[i];
      if ((f & shortBit) != 0) {
        if (pos >= d.size()) return Error::New("truncated TrueType short coordinate");
        const int32_t v = d[pos++];
        sum += (f & sameBit) != 0 ? v : -v;
      } else if ((f & sameBit) == 0) {
        if (d.size() - pos < 2) return Error::New("truncated TrueType coordinate");
        sum = static_cast<int32_t>(static_cast<uint32_t>(sum) + static_cast<uint32_t>(static_cast<int32_t>(I16(d.data() + pos))));
        pos += 2;
      }
      ttPoint& p = out.points[i];
      const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(sum) * 64u);
      if (axis == 0) {
        p.x = p.ox = v;
      } else {
        p.y = p.oy = v;
      }
      p.on = (f & 0x01) != 0;
    }
  }
  return out;
}

Result<bool> ttOutlineOnly(const FontTables& tables, std::span<const uint8_t> code) {
  if (!TableOf(tables, "fpgm").empty() || !TableOf(tables, "prep").empty() || !TableOf(tables, "cvt ").empty()) {
    return false;
  }
  size_t pos = 0;
  while (pos < code.size()) {
    const uint8_t op = code[pos];
    if (op == 0x2A || op == 0x2B || op == 0x3E || op == 0x3F || op == 0x44 || op == 0x45 || op == 0x70 ||
        (op >= 0x73 && op <= 0x75) || op >= 0xE0) {
      return true;
    }
    VARNEL_ASSIGN_OR_RETURN(pos, ttInstructionEnd(code, static_cast<int64_t>(pos)));
  }
  return false;
}

bool ttRecoverableHint(const Error& err) {
  return platform::Is(err, ErrTTStackUnderflow()) || platform::Is(err, ErrTTInvalidReference()) ||
         platform::Is(err, ErrTTInvalidControlFlow());
}

Outliner::Outliner(std::shared_ptr<const SFNT> font) : Font(std::move(font)) {
  if (!Font) return;
  const Bytes head = TableOf(Font->Tables, "head");
  if (head.size() >= 52) views_.locFormat = I16(head.data() + 50);
  views_.loca = TableOf(Font->Tables, "loca").span();
  views_.glyf = TableOf(Font->Tables, "glyf").span();
  views_.hmtx = TableOf(Font->Tables, "hmtx").span();
  views_.vmtx = TableOf(Font->Tables, "vmtx").span();
}

Result<std::span<const uint8_t>> Outliner::glyphData(uint16_t g) const {
  if (views_.locFormat == -1) return Error::New("truncated TrueType head");
  const int16_t format = views_.locFormat;
  if (format != 0 && format != 1) return Error::New("invalid TrueType loca format");
  const auto loca = views_.loca;
  size_t start, end;
  if (format == 0) {
    if (loca.size() < 2 * static_cast<size_t>(g) + 4) return Error::New("truncated TrueType loca");
    start = 2 * static_cast<size_t>(U16(loca.data() + 2 * static_cast<size_t>(g)));
    end = 2 * static_cast<size_t>(U16(loca.data() + 2 * static_cast<size_t>(g) + 2));
  } else {
    if (loca.size() < 4 * static_cast<size_t>(g) + 8) return Error::New("truncated TrueType loca");
    start = U32(loca.data() + 4 * static_cast<size_t>(g));
    end = U32(loca.data() + 4 * static_cast<size_t>(g) + 4);
  }
  if (end < start || end > views_.glyf.size()) return Errorf("invalid TrueType glyph %d range", g);
  return views_.glyf.subspan(start, end - start);
}

std::array<ttPoint, 4> Outliner::phantomPoints(uint16_t g, std::span<const uint8_t> data) const {
  const SFNT& f = *Font;
  const int64_t xMin = I16(data.data() + 2), yMax = I16(data.data() + 8);
  const int64_t lsb = SideBearing(views_.hmtx, f.horizontal, g, f.count);
  const int64_t tsb = f.vertical == 0 ? 0 : SideBearing(views_.vmtx, f.vertical, g, f.count);
  const int64_t aw = f.GlyphAdvance(g), ah = f.GlyphVerticalAdvance(g);
  return {Phantom(xMin - lsb, 0), Phantom(xMin - lsb + aw, 0), Phantom(0, yMax + tsb), Phantom(0, yMax + tsb - ah)};
}

void Outliner::recordGlyphWarning(uint16_t g, const Error& warning) {
  std::lock_guard lock(mu_);
  if (!warnings_) warnings_ = std::make_unique<std::unordered_map<uint16_t, Error>>();
  (*warnings_)[g] = warning;
}

Error Outliner::GlyphWarning(uint16_t g) const {
  std::lock_guard lock(mu_);
  if (!warnings_) return {};
  auto it = warnings_->find(g);
  return it == warnings_->end() ? Error() : it->second;
}

Result<Outliner::Loaded> Outliner::composite(uint16_t g, std::span<const uint8_t> d, glyphExpansion& state,
                                             int depth, const std::array<ttPoint, 4>& own) {
  Loaded out;
  ttGlyph& r = out.glyph;
  size_t pos = 10;
  bool first = true, hasInstructions = false;
  int64_t ownPoints = -1;
  while (true) {
    if (d.size() < pos || d.size() - pos < 6) return Error::New("truncated TrueType component");
    const uint16_t flags = U16(d.data() + pos);
    const uint16_t index = U16(d.data() + pos + 2);
    const bool xy = (flags & 0x0002) != 0;
    if (first && !xy) return Error::New("first TrueType component requires coordinate offsets");
    first = false;
    int32_t arg1, arg2;
    size_t q;
    if ((flags & 0x0001) != 0) {
      if (d.size() - pos < 8) return Error::New("truncated TrueType component arguments");
      arg1 = xy ? I16(d.data() + pos + 4) : U16(d.data() + pos + 4);
      arg2 = xy ? I16(d.data() + pos + 6) : U16(d.data() + pos + 6);
      q = pos + 8;
    } else {
      arg1 = xy ? static_cast<int8_t>(d[pos + 4]) : d[pos + 4];
      arg2 = xy ? static_cast<int8_t>(d[pos + 5]) : d[pos + 5];
      q = pos + 6;
    }
    Transform m;
    auto f2dot14 = [&](double& v) -> Error {
      if (d.size() - q < 2) return Error::New("truncated TrueType component transform");
      v = I16(d.data() + q) / 16384.0;
      q += 2;
      return {};
    };
    switch (flags & 0x00C8) {
      case 0:
        break;
      case 0x0008:
        VARNEL_RETURN_IF_ERROR(f2dot14(m.a));
        m.d = m.a;
        break;
      case 0x0040:
        VARNEL_RETURN_IF_ERROR(f2dot14(m.a));
        VARNEL_RETURN_IF_ERROR(f2dot14(m.d));
        break;
      case 0x0080:
        VARNEL_RETURN_IF_ERROR(f2dot14(m.a));
        VARNEL_RETURN_IF_ERROR(f2dot14(m.b));
        VARNEL_RETURN_IF_ERROR(f2dot14(m.c));
        VARNEL_RETURN_IF_ERROR(f2dot14(m.d));
        break;
      default:
        return Error::New("conflicting TrueType component transforms");
    }
    VARNEL_ASSIGN_OR_RETURN(ttGlyph c, glyph(index, state, depth + 1));
    if (c.warning) r.warning = Errorf("TrueType component %d: %w", index, c.warning);
    const size_t outline = c.points.size() - 4;
    if ((flags & 0x0200) != 0) {
      std::array<ttPoint, 4> p;
      std::copy(c.points.end() - 4, c.points.end(), p.begin());
      r.phantom = p;
    }
    if (!m.identity()) {
      for (size_t i = 0; i < outline; ++i) m.apply(c.points[i].x, c.points[i].y);
    }
    int32_t dx, dy;
    if (xy) {
      dx = arg1 * 64;
      dy = arg2 * 64;
      if ((flags & 0x0800) != 0 && (flags & 0x1000) == 0) m.apply(dx, dy);
      if ((flags & 0x0004) != 0) {
        dx = Round26(dx / 64.0) * 64;
        dy = Round26(dy / 64.0) * 64;
      }
    } else {
      if (arg2 < 0 || static_cast<size_t>(arg2) >= c.points.size()) {
        return Error::New("invalid TrueType component point matching");
      }
      ttPoint theirs = c.points[static_cast<size_t>(arg2)];
      if (static_cast<size_t>(arg2) >= outline) m.apply(theirs.x, theirs.y);
      ttPoint mine;
      if (arg1 >= 0 && static_cast<size_t>(arg1) < r.points.size()) {
        mine = r.points[static_cast<size_t>(arg1)];
      } else {
        if (ownPoints < 0) {
          PointMemo memo;
          GlyphSet visiting;
          VARNEL_ASSIGN_OR_RETURN(ownPoints, trueTypePointCount(Font->Tables, g, memo, visiting, 0));
        }
        if (arg1 < ownPoints || arg1 > ownPoints + 3) return Error::New("invalid TrueType component point matching");
        const size_t k = static_cast<size_t>(arg1 - ownPoints);
        mine = r.phantom ? (*r.phantom)[k] : own[k];
      }
      dx = static_cast<int32_t>(static_cast<uint32_t>(mine.x) - static_cast<uint32_t>(theirs.x));
      dy = static_cast<int32_t>(static_cast<uint32_t>(mine.y) - static_cast<uint32_t>(theirs.y));
    }
    if (r.points.size() + outline > kTTPointLimit) return Error::New("excessive TrueType component points");
    const size_t base = r.points.size();
    for (uint16_t e : c.ends) r.ends.push_back(static_cast<uint16_t>(e + base));
    for (size_t i = 0; i < outline; ++i) {
      ttPoint p = c.points[i];
      p.x = p.ox = static_cast<int32_t>(static_cast<uint32_t>(p.x) + static_cast<uint32_t>(dx));
      p.y = p.oy = static_cast<int32_t>(static_cast<uint32_t>(p.y) + static_cast<uint32_t>(dy));
      p.tx = p.ty = false;
      r.points.push_back(p);
    }
    if ((flags & 0x0100) != 0) hasInstructions = true;
    if ((flags & 0x0020) == 0) {
      if (hasInstructions) {
        if (d.size() - q < 2) return Error::New("truncated TrueType composite instructions");
        const size_t length = U16(d.data() + q);
        if (d.size() - q - 2 < length) return Error::New("truncated TrueType composite instructions");
        out.instructions = d.subspan(q + 2, length);
      }
      return out;
    }
    pos = q;
  }
}

Result<ttGlyph> Outliner::glyph(uint16_t g, glyphExpansion& state, int depth) {
  if (depth > kTTCompositeDepthLimit) return Error::New("TrueType composite depth limit exceeded");
  if (++state.loads > kTTLoadLimit) return Error::New("TrueType composite expansion limit exceeded");
  if (g >= Font->NumGlyphs() || std::find(state.visiting.begin(), state.visiting.end(), g) != state.visiting.end()) {
    return Errorf("invalid TrueType component reference %d", g);
  }
  state.visiting.push_back(g);
  struct Leave {
    glyphExpansion& s;
    ~Leave() { s.visiting.pop_back(); }
  } leave{state};

  VARNEL_ASSIGN_OR_RETURN(const std::span<const uint8_t> bytes, glyphData(g));
  static const uint8_t kEmpty[12] = {};
  std::span<const uint8_t> data = bytes.empty() ? std::span<const uint8_t>(kEmpty) : bytes;
  if (data.size() < 10) return Errorf("truncated TrueType glyph %d", g);
  const std::array<ttPoint, 4> own = phantomPoints(g, data);
  const int16_t contours = I16(data.data());
  Loaded loaded;
  if (contours < 0) {
    VARNEL_ASSIGN_OR_RETURN(loaded, composite(g, data, state, depth, own));
  } else {
    VARNEL_ASSIGN_OR_RETURN(loaded.glyph, readTTSimple(data, contours, &loaded.instructions));
  }
  ttGlyph& r = loaded.glyph;
  if (r.warning) recordGlyphWarning(g, r.warning);
  const std::array<ttPoint, 4>& phantom = r.phantom ? *r.phantom : own;
  r.points.insert(r.points.end(), phantom.begin(), phantom.end());
  if (loaded.instructions.empty() || !state.hint) return std::move(r);
  VARNEL_ASSIGN_OR_RETURN(const bool outlineOnly, ttOutlineOnly(Font->Tables, loaded.instructions));
  if (outlineOnly) return std::move(r);
  std::call_once(once_, [&] {
    auto p = ttInterpreter::New(Font->Tables, Font->UnitsPerEm());
    if (p.ok()) {
      program_.emplace(std::move(*p));
    } else {
      err_ = p.error();
    }
  });
  if (err_) {
    if (!ttRecoverableHint(err_)) return err_;
    r.warning = err_;
    recordGlyphWarning(g, err_);
    return std::move(r);
  }
  if (program_->graphics.inhibit) return std::move(r);
  ttInterpreter run = program_->clone(&state.hintSteps);
  run.glyph = r.points;
  run.ends = r.ends;
  if (Error e = run.execute(loaded.instructions, 0)) {
    if (!ttRecoverableHint(e)) return Errorf("TrueType glyph %d: %w", g, e);
    r.warning = e;
    recordGlyphWarning(g, e);
    return std::move(r);
  }
  r.points = std::move(run.glyph);
  return std::move(r);
}

Result<ttGlyph> Outliner::LoadGlyphForTesting(uint16_t g, bool hinted) {
  glyphExpansion state;
  state.hint = hinted;
  return glyph(g, state, 0);
}

Result<bool> Outliner::EmptyGlyph(uint16_t g) const {
  if (!Font || !Font->IsTrueType) return false;
  VARNEL_ASSIGN_OR_RETURN(const std::span<const uint8_t> data, glyphData(g));
  if (data.empty()) return true;
  if (data.size() < 10) return Error::New("truncated TrueType glyph header");
  return I16(data.data()) == 0;
}

Error Outliner::Path(glyphPather& pather, uint16_t g, double scale) {
  if (!Font) return Error::New("outliner has no font");
  if (!Font->IsTrueType) return cffPath(pather, g, scale);
  glyphExpansion state;
  VARNEL_ASSIGN_OR_RETURN(const ttGlyph glyph, this->glyph(g, state, 0));
  const std::vector<ttPoint>& pts = glyph.points;
  const size_t drawn = pts.size() - 4;
  auto X = [&](const ttPoint& p) { return p.x * scale / 64; };
  auto Y = [&](const ttPoint& p) { return p.y * scale / 64; };
  size_t s = 0;
  for (uint16_t e : glyph.ends) {
    if (e < s || e >= drawn) return Error::New("invalid TrueType contour endpoints");
    if (e == s) {
      s = static_cast<size_t>(e) + 1;
      continue;
    }
    const ttPoint& first = pts[s];
    const ttPoint& last = pts[e];
    double sx, sy;
    size_t from, to;  // the points walked, inclusive
    if (first.on) {
      sx = X(first);
      sy = Y(first);
      from = s + 1;
      to = e;
    } else if (last.on) {
      sx = X(last);
      sy = Y(last);
      from = s;
      to = static_cast<size_t>(e) - 1;
    } else {
      sx = (X(first) + X(last)) * 0.5;
      sy = (Y(first) + Y(last)) * 0.5;
      from = s;
      to = e;
    }
    pather.MoveTo(sx, sy);
    bool pending = false;
    double px = 0, py = 0;
    for (size_t i = from; i <= to; ++i) {
      const double x = X(pts[i]), y = Y(pts[i]);
      if (pts[i].on) {
        if (pending) {
          pather.QuadTo(px, py, x, y);
        } else {
          pather.LineTo(x, y);
        }
        pending = false;
      } else {
        if (pending) pather.QuadTo(px, py, (px + x) * 0.5, (py + y) * 0.5);
        px = x;
        py = y;
        pending = true;
      }
    }
    if (pending) pather.QuadTo(px, py, sx, sy);
    pather.Close();
    s = static_cast<size_t>(e) + 1;
  }
  return {};
}

}  // namespace font
