// The instructions that measure, move, align, interpolate and flag points,
// and the delta exceptions.
#include <cmath>

#include "internal/base/font/hinting/interpreter.h"
#include "internal/platform/format.h"

namespace font {

using platform::Error;
using platform::Errorf;

namespace {

int32_t R32(double v) {
  const double r = std::round(v);
  if (!(r > -2147483648.0)) return INT32_MIN;
  if (!(r < 2147483647.0)) return INT32_MAX;
  return static_cast<int32_t>(r);
}

int32_t Add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

double Dot(const ttVector& v, double dx, double dy) { return dx * v.x + dy * v.y; }

}  // namespace

void ttInterpreter::move(ttPoint& p, int32_t d, bool touch) {
  const ttVector& f = graphics.freedom;
  if (d != 0) {
    const double dot = Dot(graphics.projection, f.x, f.y);
    if (std::fabs(dot) < 1.0 / 16384) {
      err = Error::New("perpendicular TrueType movement vectors");
      return;
    }
    p.x = Add(p.x, R32(f.x * d / dot));
    p.y = Add(p.y, R32(f.y * d / dot));
  }
  if (touch) {
    if (f.x != 0) p.tx = true;
    if (f.y != 0) p.ty = true;
  }
}

void ttInterpreter::relativeMove(uint8_t op) {
  const bool mirp = op >= 0xE0;
  const int32_t c = mirp ? read(true, pop()) : 0;
  const int32_t p = pop();
  ttGraphics& g = graphics;
  ttPoint& P = point(g.zone[1], p);
  const ttPoint R = point(g.zone[0], g.reference[0]);
  if (mirp && g.zone[1] == 0) {
    P.ox = Add(R.ox, R32(g.freedom.x * c));
    P.oy = Add(R.oy, R32(g.freedom.y * c));
    P.x = P.ox;
    P.y = P.oy;
  }
  const int32_t o = R32(Dot(g.dual, static_cast<double>(P.ox) - R.ox, static_cast<double>(P.oy) - R.oy));
  int32_t d = o;
  if (mirp) {
    d = c;
    if (g.autoFlip && ((c < 0) != (o < 0))) d = -c;
  }
  const int64_t ad = d < 0 ? -static_cast<int64_t>(d) : d;
  if (std::llabs(ad - g.singleWidth) < g.singleCutIn) d = o < 0 ? -g.singleWidth : g.singleWidth;
  if ((op & 0x04) != 0) {
    if (mirp && g.zone[0] == g.zone[1] && std::llabs(static_cast<int64_t>(d) - o) > g.cutIn) d = o;
    d = round(d);
  }
  if ((op & 0x08) != 0) {
    d = o >= 0 ? std::max(d, g.minimum) : std::min(d, -g.minimum);
  }
  const int32_t now = R32(Dot(g.projection, static_cast<double>(P.x) - R.x, static_cast<double>(P.y) - R.y));
  move(P, Add(d, -now), true);
  g.reference[1] = g.reference[0];
  g.reference[2] = p;
  if ((op & 0x10) != 0) g.reference[0] = p;
}

void ttInterpreter::shift(uint8_t op) {
  ttGraphics& g = graphics;
  const bool odd = (op & 1) != 0;
  const int32_t refZone = odd ? g.zone[0] : g.zone[1];
  const int32_t refIndex = odd ? g.reference[1] : g.reference[2];
  const ttPoint ref = point(refZone, refIndex);
  const int32_t d = R32(Dot(g.projection, static_cast<double>(ref.x) - ref.ox, static_cast<double>(ref.y) - ref.oy));
  switch (op) {
    case 0x32: case 0x33: {
      for (int32_t i = 0; i < g.loop; ++i) {
        ttPoint& P = point(g.zone[2], pop());
        move(P, d, true);
        if (err) break;
      }
      g.loop = 1;
      return;
    }
    case 0x34: case 0x35: {
      const int32_t c = pop();
      if (c < 0 || static_cast<size_t>(c) >= ends.size()) {
        err = Errorf("%w: contour %d", ErrTTInvalidReference(), c);
        return;
      }
      const int32_t first = c == 0 ? 0 : ends[static_cast<size_t>(c) - 1] + 1;
      const int32_t last = ends[static_cast<size_t>(c)];
      for (int32_t i = first; i <= last; ++i) {
        if (g.zone[2] == refZone && i == refIndex) continue;
        move(point(g.zone[2], i), d, true);
        if (err) return;
      }
      return;
    }
    default: {
      const int32_t z = pop();
      if (z != 0 && z != 1) {
        err = Errorf("%w: zone %d", ErrTTInvalidReference(), z);
        return;
      }
      const size_t n = z == 1 ? (glyph.size() >= 4 ? glyph.size() - 4 : 0) : twilight.size();
      for (size_t i = 0; i < n; ++i) {
        if (z == refZone && static_cast<int64_t>(i) == refIndex) continue;
        move(point(z, static_cast<int32_t>(i)), d, false);
        if (err) return;
      }
      return;
    }
  }
}

void ttInterpreter::interpolatePoints() {
  ttGraphics& g = graphics;
  const ttPoint r1 = point(g.zone[0], g.reference[1]);
  const ttPoint r2 = point(g.zone[1], g.reference[2]);
  const int32_t D = R32(Dot(g.dual, static_cast<double>(r2.ox) - r1.ox, static_cast<double>(r2.oy) - r1.oy));
  const int32_t C = R32(Dot(g.projection, static_cast<double>(r2.x) - r1.x, static_cast<double>(r2.y) - r1.y));
  for (int32_t i = 0; i < g.loop; ++i) {
    ttPoint& P = point(g.zone[2], pop());
    const int32_t o = R32(Dot(g.dual, static_cast<double>(P.ox) - r1.ox, static_cast<double>(P.oy) - r1.oy));
    const int32_t target = D != 0 ? R32(static_cast<double>(o) * C / D) : o;
    const int32_t now = R32(Dot(g.projection, static_cast<double>(P.x) - r1.x, static_cast<double>(P.y) - r1.y));
    move(P, Add(target, -now), true);
    if (err) break;
  }
  g.loop = 1;
}

void ttInterpreter::interpolateUntouched(bool xAxis) {
  if (graphics.zone[2] != 1) {
    err = Error::New("invalid TrueType interpolation zone");
    return;
  }
  auto cur = [xAxis](ttPoint& p) -> int32_t& { return xAxis ? p.x : p.y; };
  auto org = [xAxis](const ttPoint& p) { return xAxis ? p.ox : p.oy; };
  auto touched = [xAxis](const ttPoint& p) { return xAxis ? p.tx : p.ty; };
  size_t start = 0;
  thread_local std::vector<size_t> marks;
  for (uint16_t e : ends) {
    if (e < start || e >= glyph.size()) {
      err = Error::New("invalid TrueType contour endpoints");
      return;
    }
    marks.clear();
    for (size_t i = start; i <= e; ++i) {
      if (touched(glyph[i])) marks.push_back(i);
    }
    if (!marks.empty()) {
      const size_t length = e - start + 1;
      for (size_t k = 0; k < marks.size(); ++k) {
        const size_t t = marks[k], u = marks[(k + 1) % marks.size()];
        const ttPoint* p1 = &glyph[t];
        const ttPoint* p2 = &glyph[u];
        if (org(*p1) > org(*p2)) std::swap(p1, p2);
        const int64_t o1 = org(*p1), o2 = org(*p2);
        const int64_t d1 = static_cast<int64_t>(xAxis ? p1->x : p1->y) - o1;
        const int64_t d2 = static_cast<int64_t>(xAxis ? p2->x : p2->y) - o2;
        const int64_t c1 = xAxis ? p1->x : p1->y, c2 = xAxis ? p2->x : p2->y;
        const bool single = marks.size() == 1;
        // The points after t and before u, walking forward around the contour.
        size_t i = t;
        for (size_t step = 1; step < length; ++step) {
          i = i == e ? start : i + 1;
          if (i == u && !single) break;
          ttPoint& p = glyph[i];
          const int64_t m = org(p);
          int64_t v;
          if (single || m <= o1) {
            v = m + d1;
          } else if (m >= o2) {
            v = m + d2;
          } else {
            v = c1 + R32(static_cast<double>(m - o1) * static_cast<double>(c2 - c1) / static_cast<double>(o2 - o1));
          }
          cur(p) = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
        }
      }
    }
    start = static_cast<size_t>(e) + 1;
  }
}

void ttInterpreter::intersect() {
  ttGraphics& g = graphics;
  const ttPoint b1 = point(g.zone[0], pop());
  const ttPoint b0 = point(g.zone[0], pop());
  const ttPoint a1 = point(g.zone[1], pop());
  const ttPoint a0 = point(g.zone[1], pop());
  ttPoint& p = point(g.zone[2], pop());
  const double ax = static_cast<double>(a1.x) - a0.x, ay = static_cast<double>(a1.y) - a0.y;
  const double bx = static_cast<double>(b1.x) - b0.x, by = static_cast<double>(b1.y) - b0.y;
  const double t = by * ax - bx * ay;
  if (std::fabs(t) < 1) {
    const int64_t sx = static_cast<int64_t>(a0.x) + a1.x + b0.x + b1.x;
    const int64_t sy = static_cast<int64_t>(a0.y) + a1.y + b0.y + b1.y;
    p.x = static_cast<int32_t>(sx / 4);
    p.y = static_cast<int32_t>(sy / 4);
  } else {
    const double s = ((static_cast<double>(b0.x) - a0.x) * by - (static_cast<double>(b0.y) - a0.y) * bx) / t;
    p.x = Add(a0.x, R32(ax * s));
    p.y = Add(a0.y, R32(ay * s));
  }
  p.tx = p.ty = true;
}

void ttInterpreter::delta(uint8_t op) {
  const int32_t n = pop();
  if (n < 0 || stack.size() / 2 < static_cast<size_t>(n)) {
    // A count beyond the values pushed is a stack underflow: fonts in wide
    // use have it, and their glyphs are still drawn, unhinted.
    err = Error::Wrap("invalid TrueType delta count", ErrTTStackUnderflow());
    return;
  }
  const bool cvtDelta = op >= 0x73;
  int32_t base = graphics.deltaBase;
  if (op == 0x71 || op == 0x74) base += 16;
  if (op == 0x72 || op == 0x75) base += 32;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t target = pop();
    const int32_t arg = pop() & 0xFF;
    if (static_cast<int64_t>(base) + (arg >> 4) != units) continue;
    const int32_t sel = arg & 15;
    const int32_t s = sel <= 7 ? sel - 8 : sel - 7;
    const int32_t amount = s * (64 >> graphics.deltaShift);
    if (cvtDelta) {
      const int32_t v = read(true, target);
      if (!err) write(true, target, Add(v, amount));
    } else {
      move(point(graphics.zone[0], target), amount, true);
    }
    if (err) return;
  }
}

Error ttInterpreter::pointInstruction(uint8_t op) {
  ttGraphics& g = graphics;
  if (op >= 0xC0) {
    relativeMove(op);
    return {};
  }
  switch (op) {
    case 0x0F:
      intersect();
      return {};
    case 0x27: {
      ttPoint& p1 = point(g.zone[1], pop());
      ttPoint& p2 = point(g.zone[0], pop());
      const int32_t h =
          R32(Dot(g.projection, static_cast<double>(p1.x) - p2.x, static_cast<double>(p1.y) - p2.y)) / 2;
      move(p2, h, true);
      move(p1, -h, true);
      return {};
    }
    case 0x29: {
      ttPoint& p = point(g.zone[0], pop());
      if (g.freedom.x != 0) p.tx = false;
      if (g.freedom.y != 0) p.ty = false;
      return {};
    }
    case 0x2E: case 0x2F: {
      const int32_t index = pop();
      ttPoint& p = point(g.zone[0], index);
      const int32_t c = R32(Dot(g.projection, p.x, p.y));
      const int32_t target = op == 0x2F ? round(c) : c;
      move(p, Add(target, -c), true);
      g.reference[0] = g.reference[1] = index;
      return {};
    }
    case 0x30: case 0x31:
      interpolateUntouched(op == 0x31);
      return {};
    case 0x32: case 0x33: case 0x34: case 0x35: case 0x36: case 0x37:
      shift(op);
      return {};
    case 0x38: {
      const int32_t a = pop();
      const int32_t dx = R32(g.freedom.x * a), dy = R32(g.freedom.y * a);
      for (int32_t i = 0; i < g.loop; ++i) {
        ttPoint& p = point(g.zone[2], pop());
        p.x = Add(p.x, dx);
        p.y = Add(p.y, dy);
        if (g.freedom.x != 0) p.tx = true;
        if (g.freedom.y != 0) p.ty = true;
        if (err) break;
      }
      g.loop = 1;
      return {};
    }
    case 0x39:
      interpolatePoints();
      return {};
    case 0x3A: case 0x3B: {
      const int32_t d = pop();
      const int32_t index = pop();
      ttPoint& p = point(g.zone[1], index);
      const ttPoint r = point(g.zone[0], g.reference[0]);
      if (g.zone[1] == 0) {
        p.ox = Add(r.ox, R32(g.freedom.x * d));
        p.oy = Add(r.oy, R32(g.freedom.y * d));
        p.x = p.ox;
        p.y = p.oy;
      }
      const int32_t now = R32(Dot(g.projection, static_cast<double>(p.x) - r.x, static_cast<double>(p.y) - r.y));
      move(p, Add(d, -now), true);
      g.reference[1] = g.reference[0];
      g.reference[2] = index;
      if (op == 0x3B) g.reference[0] = index;
      return {};
    }
    case 0x3C: {
      const ttPoint r = point(g.zone[0], g.reference[0]);
      for (int32_t i = 0; i < g.loop; ++i) {
        ttPoint& p = point(g.zone[1], pop());
        move(p, R32(Dot(g.projection, static_cast<double>(r.x) - p.x, static_cast<double>(r.y) - p.y)), true);
        if (err) break;
      }
      g.loop = 1;
      return {};
    }
    case 0x3E: case 0x3F: {
      int32_t d = read(true, pop());
      const int32_t index = pop();
      ttPoint& p = point(g.zone[0], index);
      if (g.zone[0] == 0) {
        p.x = p.ox = R32(g.freedom.x * d);
        p.y = p.oy = R32(g.freedom.y * d);
      }
      const int32_t c = R32(Dot(g.projection, p.x, p.y));
      if (op == 0x3F) {
        if (std::llabs(static_cast<int64_t>(d) - c) > g.cutIn) d = c;
        d = round(d);
      }
      move(p, Add(d, -c), true);
      g.reference[0] = g.reference[1] = index;
      return {};
    }
    case 0x46: case 0x47: {
      const ttPoint& p = point(g.zone[2], pop());
      push(op == 0x46 ? R32(Dot(g.projection, p.x, p.y)) : R32(Dot(g.dual, p.ox, p.oy)));
      return {};
    }
    case 0x48: {
      const int32_t v = pop();
      ttPoint& p = point(g.zone[2], pop());
      move(p, Add(v, -R32(Dot(g.projection, p.x, p.y))), true);
      if (g.zone[2] == 0) {
        p.ox = p.x;
        p.oy = p.y;
      }
      return {};
    }
    case 0x49: case 0x4A: {
      const ttPoint p1 = point(g.zone[1], pop());
      const ttPoint p2 = point(g.zone[0], pop());
      if (op == 0x49) {
        push(R32(Dot(g.projection, static_cast<double>(p2.x) - p1.x, static_cast<double>(p2.y) - p1.y)));
      } else {
        push(R32(Dot(g.dual, static_cast<double>(p2.ox) - p1.ox, static_cast<double>(p2.oy) - p1.oy)));
      }
      return {};
    }
    case 0x5D: case 0x71: case 0x72: case 0x73: case 0x74: case 0x75:
      delta(op);
      return {};
    case 0x80: {
      for (int32_t i = 0; i < g.loop; ++i) {
        ttPoint& p = point(g.zone[0], pop());
        p.on = !p.on;
        if (err) break;
      }
      g.loop = 1;
      return {};
    }
    case 0x81: case 0x82: {
      const int32_t high = pop(), low = pop();
      if (low < 0 || high < low || static_cast<size_t>(high) >= zoneSize(g.zone[0])) {
        return Error::New("invalid TrueType point range");
      }
      for (int32_t i = low; i <= high; ++i) point(g.zone[0], i).on = op == 0x81;
      return {};
    }
    default:
      return Errorf("unsupported TrueType instruction 0x%02x", op);
  }
}

}  // namespace font
