#include "tolvey/geometry/path.h"

#include <algorithm>

#include <cmath>

#include "internal/platform/format.h"
#include "tolvey/geometry/scanner.h"

namespace tolvey {

std::string String(GeometryFillRule r) {
  switch (r) {
    case GeometryFillRule::FillEvenOdd: return "EvenOdd";
    case GeometryFillRule::FillNonZero: return "NonZero";
  }
  return platform::Sprintf("GeometryFillRule(%d)", static_cast<int>(r));
}

std::string String(GeometrySegmentKind k) {
  switch (k) {
    case GeometrySegmentKind::SegmentLine: return "Line";
    case GeometrySegmentKind::SegmentCubic: return "Cubic";
    case GeometrySegmentKind::SegmentQuadratic: return "Quadratic";
    case GeometrySegmentKind::SegmentArc: return "Arc";
  }
  return platform::Sprintf("GeometrySegmentKind(%d)", static_cast<int>(k));
}

namespace {

bool startsNumber(char c) { return c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9'); }
bool finitePoint(const Point& p) { return std::isfinite(p.X) && std::isfinite(p.Y); }

void readFlag(geometryScanner& s, bool* flag) {
  if (s.failed) return;
  const char c = s.peek();
  if (c == '0' || c == '1') {
    *flag = c == '1';
    ++s.position;
  } else {
    s.fail("expected flag 0 or 1");
  }
}

Point readPair(geometryScanner& s) {
  Point p;
  p.X = s.number();
  s.separator(geometrySeparatorKind::kComma);
  p.Y = s.number();
  return p;
}

}  // namespace

namespace {

// How many segments the commands up to the next move will most likely add
// (implicit repetitions aside): room reserved so that short figures grow
// their lists once. The look-ahead is bounded, so that figures started
// without a move cannot make the parse quadratic.
size_t segmentHint(std::string_view text, size_t from) {
  size_t n = 0;
  const size_t end = std::min(text.size(), from + 256);
  for (size_t i = from; i < end; ++i) {
    switch (text[i]) {
      case 'M': case 'm': return n;
      case 'L': case 'l': case 'H': case 'h': case 'V': case 'v': case 'C': case 'c':
      case 'Q': case 'q': case 'S': case 's': case 'A': case 'a': ++n; break;
      default: break;
    }
  }
  return n;
}

}  // namespace

platform::Result<GeometryRef> parseGeometryLimited(std::string_view text, const GeometryChargeFunc& charge) {
  geometryScanner s(text);
  auto g = std::make_shared<Geometry>();
  auto chargeOf = [&](int64_t figures, int64_t segments) -> platform::Error {
    if (!charge) return {};
    return charge(figures, segments);
  };

  s.skipSpace();
  if (s.peek() == 'F') {
    ++s.position;
    s.skipSpace();
    const char c = s.peek();
    if (c == '0' || c == '1') {
      ++s.position;
      g->FillRule = c == '1' ? GeometryFillRule::FillNonZero : GeometryFillRule::FillEvenOdd;
    } else {
      s.fail("expected flag 0 or 1");
    }
    s.skipSpace();
  }
  if (!s.failed && s.peek() != 'M' && s.peek() != 'm') {
    s.fail("geometry must begin with M or m after optional F0/F1");
  }

  Point current;
  GeometryFigure* figure = nullptr;  // the current figure, if any
  while (!s.failed) {
    if (s.atEnd()) return g;
    const size_t commandOffset = s.position;
    const char command = s.text[s.position++];
    const bool relative = command >= 'a' && command <= 'z';
    const char op = relative ? static_cast<char>(command - 'a' + 'A') : command;
    if (op == 'Z') {
      if (figure != nullptr) {
        figure->IsClosed = true;
        current = figure->StartPoint;
        figure = nullptr;
      }
      s.skipSpace();
      continue;
    }
    if (op != 'M' && op != 'L' && op != 'H' && op != 'V' && op != 'C' && op != 'Q' && op != 'S' &&
        op != 'A') {
      s.failAt(commandOffset, "unsupported XPS command " + platform::QuoteRune(static_cast<unsigned char>(command)));
      break;
    }
    s.skipSpace();
    for (;;) {
      // One parameter group, into at most seven values.
      Point p[3];
      double angle = 0;
      bool large = false, sweep = false;
      switch (op) {
        case 'M':
        case 'L': p[0] = readPair(s); break;
        case 'H': p[0].X = s.number(); break;
        case 'V': p[0].Y = s.number(); break;
        case 'C':
          p[0] = readPair(s);
          s.separator(geometrySeparatorKind::kWhitespace);
          p[1] = readPair(s);
          s.separator(geometrySeparatorKind::kWhitespace);
          p[2] = readPair(s);
          break;
        case 'Q':
        case 'S':
          p[0] = readPair(s);
          s.separator(geometrySeparatorKind::kWhitespace);
          p[1] = readPair(s);
          break;
        case 'A':
          p[0] = readPair(s);  // radii
          s.separator(geometrySeparatorKind::kWhitespace);
          angle = s.number();
          s.separator(geometrySeparatorKind::kWhitespace);
          readFlag(s, &large);
          s.separator(geometrySeparatorKind::kWhitespace);
          readFlag(s, &sweep);
          s.separator(geometrySeparatorKind::kWhitespace);
          p[1] = readPair(s);
          break;
      }
      if (s.failed) break;
      const Point base = current;
      if (relative) {
        switch (op) {
          case 'H': p[0].X += base.X; break;
          case 'V': p[0].Y += base.Y; break;
          case 'A':
            p[1].X += base.X;
            p[1].Y += base.Y;
            break;
          default:
            for (Point& q : p) {
              q.X += base.X;
              q.Y += base.Y;
            }
        }
      }
      if (op != 'M' && figure == nullptr) {
        if (auto err = chargeOf(1, 0)) return err;
        g->Figures.push_back(GeometryFigure{current, {}, false, true});
        figure = &g->Figures.back();
        figure->Segments.reserve(segmentHint(s.text, commandOffset));
      }
      GeometrySegment seg;
      seg.IsStroked = true;
      switch (op) {
        case 'L':
          seg.Kind = GeometrySegmentKind::SegmentLine;
          seg.Point = p[0];
          break;
        case 'H':
          seg.Kind = GeometrySegmentKind::SegmentLine;
          seg.Point = Point{p[0].X, current.Y};
          break;
        case 'V':
          seg.Kind = GeometrySegmentKind::SegmentLine;
          seg.Point = Point{current.X, p[0].Y};
          break;
        case 'C':
          seg.Kind = GeometrySegmentKind::SegmentCubic;
          seg.Control1 = p[0];
          seg.Control2 = p[1];
          seg.Point = p[2];
          break;
        case 'Q':
          seg.Kind = GeometrySegmentKind::SegmentQuadratic;
          seg.Control1 = p[0];
          seg.Point = p[1];
          break;
        case 'S': {
          seg.Kind = GeometrySegmentKind::SegmentCubic;
          seg.Control1 = current;
          if (figure != nullptr && !figure->Segments.empty() &&
              figure->Segments.back().Kind == GeometrySegmentKind::SegmentCubic) {
            const Point c2 = figure->Segments.back().Control2;
            seg.Control1 = Point{2 * current.X - c2.X, 2 * current.Y - c2.Y};
          }
          seg.Control2 = p[0];
          seg.Point = p[1];
          break;
        }
        case 'A':
          seg.Kind = GeometrySegmentKind::SegmentArc;
          seg.RadiusX = p[0].X;
          seg.RadiusY = p[0].Y;
          seg.RotationAngle = angle;
          seg.IsLargeArc = large;
          seg.SweepClockwise = sweep;
          seg.Point = p[1];
          if (seg.RadiusX < 0 || seg.RadiusY < 0) s.fail("arc radii must not be negative");
          break;
        default: break;
      }
      if (op == 'M') {
        if (auto err = chargeOf(1, 0)) return err;
        g->Figures.push_back(GeometryFigure{p[0], {}, false, true});
        figure = &g->Figures.back();
        figure->Segments.reserve(segmentHint(s.text, s.position));
        if (!finitePoint(p[0])) s.fail("resolved coordinates exceed finite float64 range");
        current = p[0];
      } else {
        if (!finitePoint(seg.Point) || !finitePoint(seg.Control1) || !finitePoint(seg.Control2)) {
          s.fail("resolved coordinates exceed finite float64 range");
        }
        current = seg.Point;
        if (auto err = chargeOf(0, 1)) return err;
        figure->Segments.push_back(seg);
      }
      if (s.failed) break;
      const size_t skipped = s.skipSpace();
      if (!startsNumber(s.peek())) break;
      if (op == 'M') {
        s.fail("M accepts exactly one point; use an explicit L command");
        break;
      }
      if (skipped == 0) {
        s.fail("repeated parameters require whitespace");
        break;
      }
    }
  }
  return s.error();
}

}  // namespace tolvey
