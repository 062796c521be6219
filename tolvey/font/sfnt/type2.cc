// The Type 2 charstring interpreter and the CFF glyph operations built on it.
#include <cmath>

#include "internal/base/font/table/charstring_operand.h"
#include "tolvey/font/sfnt/cff.h"

namespace tolvey {

using font_internal::invalid;
using font_internal::limit;
using font_internal::unsupported;

int32_t cffType2SubrBias(size_t count) { return count < 1240 ? 107 : count < 33900 ? 1131 : 32768; }

namespace {

constexpr int kMaxStack = 48;
constexpr int kMaxStems = 96;
constexpr int kMaxDepth = 10;
constexpr size_t kMaxProgram = 65535;
constexpr int64_t kDefaultOperations = 1048576;

platform::Error arguments(int op) {
  return platform::Errorf("%w: Type2 operator %d operands or placement", ErrInvalidDocument(), op);
}

bool integral(double v) { return std::isfinite(v) && v == std::floor(v); }

// One glyph's interpreter: the engine state (stack, transient array, hint
// stage, width chance, random state) and the outline it builds.
class type2Interpreter {
 public:
  type2Interpreter(const type2Context& ctx)
      : ctx_(ctx), remaining_(ctx.maxOperations > 0 ? ctx.maxOperations : kDefaultOperations) {
    glyph_.width = ctx.defaultWidth;
    random_ = ctx.randomSeed != 0 ? uint32_t(ctx.randomSeed) : 1831565813u;
  }

  platform::Result<type2Glyph> run(fontBytes program) {
    VARNEL_ASSIGN_OR_RETURN(bool ended, execute(program, 0));
    if (!ended) return invalid("unterminated Type2 program");
    return std::move(glyph_);
  }

 private:
  platform::Error spend(int64_t amount) {
    if (remaining_ < amount) return limit("Type2 operation budget");
    remaining_ -= amount;
    return {};
  }

  platform::Error push(double v) {
    if (!std::isfinite(v)) return invalid("non-finite Type2 arithmetic");
    if (n_ >= kMaxStack) return limit("Type2 operand stack");
    stack_[n_++] = v;
    return {};
  }

  platform::Error consumeWidth(int op) {
    if (widthSeen_) return {};
    widthSeen_ = true;
    bool has;
    switch (op) {
      case 1: case 3: case 18: case 23: case 19: case 20: has = n_ % 2 == 1; break;
      case 22: case 4: has = n_ == 2; break;
      case 21: has = n_ == 3; break;
      case 14: has = n_ == 1 || n_ == 5; break;
      default: has = n_ == 1; break;  // dotsection
    }
    if (!has) return {};
    double w = stack_[0] + ctx_.nominalWidth;
    for (int i = 1; i < n_; ++i) stack_[i - 1] = stack_[i];
    --n_;
    if (!std::isfinite(w)) return invalid("non-finite Type2 width");
    glyph_.width = w;
    return {};
  }

  // Stem hints and masks; returns the mask bytes to skip.
  platform::Result<size_t> hint(int op, fontBytes rest) {
    VARNEL_RETURN_IF_ERROR(consumeWidth(op));
    if (n_ % 2) return arguments(op);
    int value = op == 1 ? 1 : op == 18 ? 2 : op == 3 ? 3 : op == 23 ? 4 : op == 20 ? 5 : 6;
    bool mask = op == 19 || op == 20;
    if (!mask) {
      if (n_ < 2 || stage_ > value) return arguments(op);
    } else {
      if (n_ > 0 && stage_ >= 5) return arguments(op);
      if (op == 20 && stage_ > 5) return arguments(op);
    }
    stems_ += n_ / 2;
    n_ = 0;
    if (stems_ > kMaxStems) return limit("Type2 stem count");
    stage_ = std::max(stage_, value);
    if (!mask) return size_t{0};
    size_t bytes = size_t(stems_ + 7) / 8;
    if (stems_ == 0 || rest.size() < bytes) return invalid("Type2 mask without stems or truncated mask");
    int padding = (8 - stems_ % 8) % 8;
    if (padding && (rest[bytes - 1] & ((1u << padding) - 1))) return invalid("nonzero Type2 mask padding");
    VARNEL_RETURN_IF_ERROR(spend(int64_t(bytes)));
    return bytes;
  }

  platform::Error point(double dx, double dy, const char* what, fontPoint& out) {
    fontPoint p{point_.X + dx, point_.Y + dy};
    if (!std::isfinite(p.X) || !std::isfinite(p.Y)) return invalid(what);
    out = p;
    return {};
  }

  platform::Error move(double dx, double dy) {
    VARNEL_RETURN_IF_ERROR(point(dx, dy, "non-finite Type2 point", point_));
    fontFigure f;
    f.StartPoint = point_;
    glyph_.geometry.Figures.push_back(std::move(f));
    return {};
  }

  platform::Error line(double dx, double dy) {
    VARNEL_RETURN_IF_ERROR(point(dx, dy, "non-finite Type2 line", point_));
    fontSegment s;
    s.Kind = fontSegmentKind::Line;
    s.Point = point_;
    glyph_.geometry.Figures.back().Segments.push_back(s);
    return {};
  }

  platform::Error curve(double a, double b, double c, double d, double e, double f) {
    if (glyph_.geometry.Figures.empty()) return invalid("Type2 curve before moveto");
    fontSegment s;
    s.Kind = fontSegmentKind::Cubic;
    VARNEL_RETURN_IF_ERROR(point(a, b, "non-finite Type2 curve", s.Control1));
    point_ = s.Control1;
    VARNEL_RETURN_IF_ERROR(point(c, d, "non-finite Type2 curve", s.Control2));
    point_ = s.Control2;
    VARNEL_RETURN_IF_ERROR(point(e, f, "non-finite Type2 curve", s.Point));
    point_ = s.Point;
    glyph_.geometry.Figures.back().Segments.push_back(s);
    return {};
  }

  platform::Error path(int op) {
    const double* v = stack_.data();
    int n = n_;
    n_ = 0;
    stage_ = 7;
    bool moveto = op == 21 || op == 22 || op == 4;
    if (!moveto && glyph_.geometry.Figures.empty()) return arguments(op);
    switch (op) {
      case 21:
        if (n != 2) return arguments(op);
        return move(v[0], v[1]);
      case 22:
        if (n != 1) return arguments(op);
        return move(v[0], 0);
      case 4:
        if (n != 1) return arguments(op);
        return move(0, v[0]);
      case 5:
        if (n < 2 || n % 2) return arguments(op);
        for (int i = 0; i < n; i += 2) VARNEL_RETURN_IF_ERROR(line(v[i], v[i + 1]));
        return {};
      case 6:
      case 7: {
        if (n < 1) return arguments(op);
        bool horizontal = op == 6;
        for (int i = 0; i < n; ++i, horizontal = !horizontal)
          VARNEL_RETURN_IF_ERROR(horizontal ? line(v[i], 0) : line(0, v[i]));
        return {};
      }
      case 8:
        if (n < 6 || n % 6) return arguments(op);
        for (int i = 0; i < n; i += 6) VARNEL_RETURN_IF_ERROR(curve(v[i], v[i + 1], v[i + 2], v[i + 3], v[i + 4], v[i + 5]));
        return {};
      case 24:
        if (n < 8 || (n - 2) % 6) return arguments(op);
        for (int i = 0; i < n - 2; i += 6)
          VARNEL_RETURN_IF_ERROR(curve(v[i], v[i + 1], v[i + 2], v[i + 3], v[i + 4], v[i + 5]));
        return line(v[n - 2], v[n - 1]);
      case 25:
        if (n < 8 || n % 2) return arguments(op);
        for (int i = 0; i < n - 6; i += 2) VARNEL_RETURN_IF_ERROR(line(v[i], v[i + 1]));
        return curve(v[n - 6], v[n - 5], v[n - 4], v[n - 3], v[n - 2], v[n - 1]);
      case 26:
      case 27: {
        if (n < 4 || (n % 4 != 0 && n % 4 != 1)) return arguments(op);
        int i = 0;
        double extra = 0;
        if (n % 4 == 1) extra = v[i++];
        for (; i < n; i += 4) {
          if (op == 26) {
            VARNEL_RETURN_IF_ERROR(curve(extra, v[i], v[i + 1], v[i + 2], 0, v[i + 3]));
          } else {
            VARNEL_RETURN_IF_ERROR(curve(v[i], extra, v[i + 1], v[i + 2], v[i + 3], 0));
          }
          extra = 0;
        }
        return {};
      }
      case 30:
      case 31: {
        if (n < 4 || (n % 4 != 0 && n % 4 != 1)) return arguments(op);
        int groups = n / 4;
        bool vertical = op == 30;
        for (int g = 0; g < groups; ++g, vertical = !vertical) {
          const double* a = v + 4 * g;
          double e = (g == groups - 1 && n % 4 == 1) ? v[n - 1] : 0;
          if (vertical) {
            VARNEL_RETURN_IF_ERROR(curve(0, a[0], a[1], a[2], a[3], e));
          } else {
            VARNEL_RETURN_IF_ERROR(curve(a[0], 0, a[1], a[2], e, a[3]));
          }
        }
        return {};
      }
    }
    return arguments(op);
  }

  platform::Error flex(int op) {
    const double* v = stack_.data();
    int n = n_;
    n_ = 0;
    stage_ = 7;
    switch (op) {
      case 34:
        if (n != 7) return arguments(op);
        VARNEL_RETURN_IF_ERROR(curve(v[0], 0, v[1], v[2], v[3], 0));
        return curve(v[4], 0, v[5], -v[2], v[6], 0);
      case 35:
        if (n != 13) return arguments(op);
        VARNEL_RETURN_IF_ERROR(curve(v[0], v[1], v[2], v[3], v[4], v[5]));
        return curve(v[6], v[7], v[8], v[9], v[10], v[11]);
      case 36:
        if (n != 9) return arguments(op);
        VARNEL_RETURN_IF_ERROR(curve(v[0], v[1], v[2], v[3], v[4], 0));
        return curve(v[5], 0, v[6], v[7], v[8], -(v[1] + v[3] + v[7]));
      case 37: {
        if (n != 11) return arguments(op);
        double dx = v[0] + v[2] + v[4] + v[6] + v[8], dy = v[1] + v[3] + v[5] + v[7] + v[9];
        VARNEL_RETURN_IF_ERROR(curve(v[0], v[1], v[2], v[3], v[4], v[5]));
        if (std::fabs(dx) > std::fabs(dy)) return curve(v[6], v[7], v[8], v[9], v[10], -dy);
        return curve(v[6], v[7], v[8], v[9], -dx, v[10]);
      }
    }
    return arguments(op);
  }

  platform::Error endChar() {
    VARNEL_RETURN_IF_ERROR(consumeWidth(14));
    if (n_ != 0 && n_ != 4) return arguments(14);
    if (n_ == 4) {
      double b = stack_[2], a = stack_[3];
      if (!integral(b) || !integral(a) || b < 0 || b > 255 || a < 0 || a > 255)
        return invalid("Type2 seac character code");
      glyph_.seac = cffSeac{{stack_[0], stack_[1]}, uint8_t(b), uint8_t(a)};
    }
    n_ = 0;
    return {};
  }

  platform::Error escape(int op) {
    auto need = [&](int k) { return n_ >= k; };
    double* s = stack_.data();
    switch (op) {
      case 0:
        VARNEL_RETURN_IF_ERROR(consumeWidth(-1));
        if (n_ != 0) return arguments(op);
        return {};
      case 3: case 4: case 10: case 11: case 12: case 15: case 24: {
        if (!need(2)) return arguments(op);
        double a = s[n_ - 2], b = s[n_ - 1];
        n_ -= 2;
        double r = op == 3 ? double(a != 0 && b != 0) : op == 4 ? double(a != 0 || b != 0) : op == 10 ? a + b
                 : op == 11 ? a - b : op == 12 ? a / b : op == 15 ? double(a == b) : a * b;
        return push(r);
      }
      case 5: case 9: case 14: case 26: {
        if (!need(1)) return arguments(op);
        double a = s[--n_];
        double r = op == 5 ? double(a == 0) : op == 9 ? std::fabs(a) : op == 14 ? -a : std::sqrt(a);
        return push(r);
      }
      case 18:
        if (!need(1)) return arguments(op);
        --n_;
        return {};
      case 20: {
        if (!need(2)) return arguments(op);
        double val = s[n_ - 2], i = s[n_ - 1];
        if (!integral(i) || i < 0 || i > 31) return arguments(op);
        n_ -= 2;
        transient_[int(i)] = val;
        initialized_ |= 1u << int(i);
        return {};
      }
      case 21: {
        if (!need(1)) return arguments(op);
        double i = s[--n_];
        if (!integral(i) || i < 0 || i > 31 || !(initialized_ & (1u << int(i))))
          return invalid("Type2 uninitialized or invalid transient index");
        return push(transient_[int(i)]);
      }
      case 22: {
        if (!need(4)) return arguments(op);
        double a = s[n_ - 4], b = s[n_ - 3], c = s[n_ - 2], d = s[n_ - 1];
        n_ -= 4;
        return push(c <= d ? a : b);
      }
      case 23:
        random_ ^= random_ << 13;
        random_ ^= random_ >> 17;
        random_ ^= random_ << 5;
        return push((double(random_) + 1) / 4294967296.0);
      case 27:
        if (!need(1)) return arguments(op);
        return push(s[n_ - 1]);
      case 28:
        if (!need(2)) return arguments(op);
        std::swap(s[n_ - 1], s[n_ - 2]);
        return {};
      case 29: {
        if (!need(1)) return arguments(op);
        double i = s[--n_];
        if (!integral(i)) return arguments(op);
        if (i < 0) i = 0;
        if (i >= n_) return arguments(op);
        return push(s[n_ - 1 - int(i)]);
      }
      case 30: {
        if (!need(2)) return arguments(op);
        double N = s[n_ - 2], J = s[n_ - 1];
        if (!integral(N) || !integral(J) || N < 0 || N > n_ - 2) return arguments(op);
        n_ -= 2;
        int count = int(N);
        if (count == 0) return {};
        int64_t j = int64_t(std::fmod(J, double(count)));
        if (j < 0) j += count;
        double tmp[kMaxStack];
        double* base = s + n_ - count;
        for (int k = 0; k < count; ++k) tmp[(k + j) % count] = base[k];
        std::copy(tmp, tmp + count, base);
        return {};
      }
      case 34: case 35: case 36: case 37:
        return flex(op);
    }
    return platform::Errorf("%w: undefined Type2 escaped operator %d", ErrUnsupportedFeature(), op);
  }

  platform::Result<bool> callSubr(bool global, int depth) {
    if (n_ < 1) return arguments(global ? 29 : 10);
    double v = stack_[--n_];
    const cffIndex* list = global ? ctx_.globalSubr : ctx_.localSubr;
    size_t count = list ? list->size() : 0;
    if (!integral(v)) return invalid("Type2 subroutine index");
    double index = v + cffType2SubrBias(count);
    if (index < 0 || index >= double(count)) return invalid("Type2 subroutine index");
    return execute((*list)[size_t(index)], depth + 1);
  }

  // Runs one program; true when it ended with endchar.
  platform::Result<bool> execute(fontBytes p, int depth) {
    if (p.size() > kMaxProgram || depth > kMaxDepth) return limit("Type2 charstring length or subroutine depth");
    size_t pos = 0;
    while (pos < p.size()) {
      VARNEL_RETURN_IF_ERROR(spend(1));
      uint8_t b = p[pos];
      if (::font::isType2Operand(b)) {
        const auto operand = ::font::readType2Operand(std::span<const uint8_t>(p.data(), p.size()), pos);
        if (!operand) return invalid("truncated Type2 number");
        pos += operand->length;
        VARNEL_RETURN_IF_ERROR(push(operand->value));
        continue;
      }
      ++pos;
      switch (b) {
        case 1: case 3: case 18: case 19: case 20: case 23: {
          VARNEL_ASSIGN_OR_RETURN(size_t skip, hint(b, p.subspan(pos)));
          pos += skip;
          break;
        }
        case 4: case 21: case 22:
          VARNEL_RETURN_IF_ERROR(consumeWidth(b));
          VARNEL_RETURN_IF_ERROR(path(b));
          break;
        case 5: case 6: case 7: case 8: case 24: case 25: case 26: case 27: case 30: case 31:
          VARNEL_RETURN_IF_ERROR(path(b));
          break;
        case 10: case 29: {
          VARNEL_ASSIGN_OR_RETURN(bool ended, callSubr(b == 29, depth));
          if (ended) return true;
          break;
        }
        case 11:
          if (depth == 0) return invalid("Type2 misplaced return");
          return false;
        case 12:
          if (pos >= p.size()) return invalid("truncated Type2 escape");
          VARNEL_RETURN_IF_ERROR(escape(p[pos++]));
          break;
        case 14:
          VARNEL_RETURN_IF_ERROR(endChar());
          return true;
        default:
          return platform::Errorf("%w: undefined Type2 operator %d", ErrUnsupportedFeature(), b);
      }
    }
    return invalid("unterminated Type2 program");
  }

  const type2Context& ctx_;
  int64_t remaining_;
  type2Glyph glyph_;
  fontPoint point_;
  std::array<double, kMaxStack> stack_{};
  int n_ = 0;
  std::array<double, 32> transient_{};
  uint32_t initialized_ = 0;
  bool widthSeen_ = false;
  int stems_ = 0;
  int stage_ = 0;
  uint32_t random_ = 0;
};

}  // namespace

platform::Result<type2Glyph> parseType2(fontBytes charstring, const type2Context& ctx) {
  type2Interpreter interp(ctx);
  return interp.run(charstring);
}

platform::Error cffTranslateGlyph(type2Glyph& g, double dx, double dy) {
  auto move = [&](fontPoint& p) {
    p.X += dx;
    p.Y += dy;
    return std::isfinite(p.X) && std::isfinite(p.Y);
  };
  for (fontFigure& f : g.geometry.Figures) {
    bool ok = move(f.StartPoint);
    for (fontSegment& s : f.Segments) {
      ok = move(s.Point) && ok;
      if (s.Kind == fontSegmentKind::Cubic) ok = move(s.Control1) && move(s.Control2) && ok;
    }
    if (!ok) return limit("CFF component translation overflow");
  }
  return {};
}

platform::Result<type2Glyph> cffFont::rawGlyph(uint16_t index) const {
  if (index >= charstrings.size()) return platform::Errorf("%w: CFF glyph index %d", ErrInvalidDocument(), index);
  if (charstringType != 2) return platform::Errorf("%w: CFF CharstringType %g", ErrUnsupportedFeature(), charstringType);
  const cffPrivate* priv = top.priv.get();
  if (cid) priv = index < fdSelect.size() && fdSelect[index] < fontDict.size() ? fontDict[fdSelect[index]].priv.get() : nullptr;
  static const cffPrivate empty;
  if (!priv) priv = &empty;
  type2Context ctx;
  ctx.globalSubr = &set->globalSubr;
  ctx.localSubr = &priv->localSubr;
  ctx.defaultWidth = priv->defaultWidth;
  ctx.nominalWidth = priv->nominalWidth;
  ctx.randomSeed = priv->randomSeed;
  ctx.maxOperations = kDefaultOperations;
  return parseType2(charstrings[index], ctx);
}

platform::Result<type2Glyph> cffFont::glyph(uint16_t index) const {
  VARNEL_ASSIGN_OR_RETURN(type2Glyph g, rawGlyph(index));
  if (!g.seac) return g;
  if (cid) return invalid("CID CFF cannot use named seac components");
  cffSeac seac = *g.seac;
  g.seac.reset();
  // The base, then the accent moved by the offset, after the glyph's own figures.
  for (int part = 0; part < 2; ++part) {
    uint8_t code = part == 0 ? seac.base : seac.accent;
    uint16_t sid = kCFFStandardEncoding[code];
    std::optional<uint16_t> component = sid ? charset->glyphOf(sid) : std::nullopt;
    if (!component) return platform::Errorf("%w: missing CFF seac component %d", ErrInvalidDocument(), code);
    VARNEL_ASSIGN_OR_RETURN(type2Glyph c, rawGlyph(*component));
    if (c.seac) return invalid("nested CFF seac");
    if (part == 1) VARNEL_RETURN_IF_ERROR(cffTranslateGlyph(c, seac.offset.X, seac.offset.Y));
    g.geometry.Figures.insert(g.geometry.Figures.end(), c.geometry.Figures.begin(), c.geometry.Figures.end());
  }
  return g;
}

platform::Result<fontMatrix> cffFont::designMatrix(uint16_t index, uint16_t unitsPerEm) const {
  if (index >= charstrings.size() || unitsPerEm < 16 || unitsPerEm > 16384)
    return invalid("CFF design matrix glyph or unitsPerEm");
  fontMatrix m = top.matrix.value_or(fontMatrix{0.001, 0, 0, 0.001, 0, 0});
  if (cid && index < fdSelect.size() && fdSelect[index] < fontDict.size() && fontDict[fdSelect[index]].matrix) {
    const fontMatrix& f = *fontDict[fdSelect[index]].matrix;
    if (top.matrix) {
      const fontMatrix& t = *top.matrix;
      m = fontMatrix{f.A * t.A + f.B * t.C,       f.A * t.B + f.B * t.D,       f.C * t.A + f.D * t.C,
                     f.C * t.B + f.D * t.D,       f.E * t.A + f.F * t.C + t.E, f.E * t.B + f.F * t.D + t.F};
    } else {
      m = f;
    }
  }
  double u = unitsPerEm;
  m = fontMatrix{m.A * u, m.B * u, m.C * u, m.D * u, m.E * u, m.F * u};
  if (!m.finite()) return limit("CFF design matrix overflow");
  return m;
}

}  // namespace tolvey
