#include "varnel/geometry/geom_path.h"

#include <algorithm>
#include <cmath>

#include "internal/platform/format.h"
#include "internal/platform/text/strconv.h"
#include "varnel/geometry/geom.h"

namespace varnel {

using platform::Error;
using platform::Errorf;
using platform::Result;

namespace {

// Operand count of a command letter, or -1 for a letter that is no command.
int operandCount(char c) {
  switch (c) {
    case 'M':
    case 'S':
    case 'L':
      return 2;
    case 'Q':
      return 4;
    case 'B':
      return 6;
    case 'A':
      return 7;
    case 'C':
      return 0;
    default:
      return -1;
  }
}

constexpr int kMaxOperands = 7;

// Converts one operand as it arrives, so a bad number is reported even when
// the text ends before the command is complete. Arc flags may be words.
Error readOperand(char cmd, int index, std::string_view field, double* v) {
  if (cmd == 'A' && (index == 3 || index == 4)) {
    if (field == "true") {
      *v = 1;
      return {};
    }
    if (field == "false") {
      *v = 0;
      return {};
    }
  }
  return readStrictNumber(field, v);
}

Error buildSegment(char cmd, const double* v, GeometrySegment* seg) {
  *seg = GeometrySegment{};
  switch (cmd) {
    case 'M':
    case 'S':
      seg->Verb = VerbMove;
      seg->End = {v[0], v[1]};
      break;
    case 'L':
      seg->Verb = VerbLine;
      seg->End = {v[0], v[1]};
      break;
    case 'Q':
      seg->Verb = VerbQuad;
      seg->Control1 = {v[0], v[1]};
      seg->End = {v[2], v[3]};
      break;
    case 'B':
      seg->Verb = VerbCubic;
      seg->Control1 = {v[0], v[1]};
      seg->Control2 = {v[2], v[3]};
      seg->End = {v[4], v[5]};
      break;
    case 'A':
      if ((v[3] != 0 && v[3] != 1) || (v[4] != 0 && v[4] != 1))
        return Error::New("invalid arc radii or flags");
      seg->Verb = VerbArc;
      seg->RadiusX = std::fabs(v[0]);
      seg->RadiusY = std::fabs(v[1]);
      seg->Rotation = v[2];
      seg->Large = v[3] != 0;
      seg->Sweep = v[4] != 0;
      seg->End = {v[5], v[6]};
      break;
    default:  // 'C'
      seg->Verb = VerbClose;
      break;
  }
  return {};
}

// The reader proper; `sink` receives each segment.
template <class Sink>
Result<size_t> walk(std::string_view data, Sink&& sink) {
  size_t count = 0;
  char cmd = 0;
  int need = 0;
  int have = 0;
  double ops[kMaxOperands];
  for (size_t pos = 0;;) {
    const TextField f = nextField(data, pos, false);
    if (f.text.empty()) break;
    pos = f.next;
    if (cmd != 0) {
      if (Error err = readOperand(cmd, have, f.text, &ops[have]); err) return err;
      ++have;
    } else {
      if (count == 0 && f.text != "M" && f.text != "S")
        return Error::New("path must start with M or S");
      if (f.text.size() != 1 || (need = operandCount(f.text[0])) < 0)
        return Errorf("invalid path command %q", f.text);
      cmd = f.text[0];
      have = 0;
    }
    if (have == need) {
      if (count == kMaxGeometrySegments)
        return Errorf("path data has more than %d segments", kMaxGeometrySegments);
      GeometrySegment seg;
      if (Error err = buildSegment(cmd, ops, &seg); err) return err;
      sink(seg);
      ++count;
      cmd = 0;
    }
  }
  if (cmd != 0) return Errorf("missing arguments for path command %s", std::string_view(&cmd, 1));
  return count;
}

bool finitePoint(const Point& p) { return std::isfinite(p.X) && std::isfinite(p.Y); }

// Whether every coordinate the segment's verb uses is finite (closes use
// none). Unknown verbs are the caller's concern.
bool usedFinite(const GeometrySegment& s) {
  switch (s.Verb) {
    case VerbMove:
    case VerbLine:
      return finitePoint(s.End);
    case VerbQuad:
      return finitePoint(s.Control1) && finitePoint(s.End);
    case VerbCubic:
      return finitePoint(s.Control1) && finitePoint(s.Control2) && finitePoint(s.End);
    case VerbArc:
      return std::isfinite(s.RadiusX) && std::isfinite(s.RadiusY) && std::isfinite(s.Rotation) &&
             finitePoint(s.End);
    default:
      return true;
  }
}

void appendNumbers(std::string& buf, std::initializer_list<double> values) {
  for (double v : values) {
    buf += ' ';
    platform::text::AppendShortestDecimal(buf, v);
  }
}

}  // namespace

Result<size_t> walkGeometryPath(std::string_view data, const GeometrySegmentFunc& fn) {
  if (fn) return walk(data, [&](const GeometrySegment& s) { fn(s); });
  return walk(data, [](const GeometrySegment&) {});
}

Result<GeometryPath> ParseGeometryPath(std::string_view data) {
  GeometryPath path;
  bool reserved = false;
  Result<size_t> n = walk(data, [&](const GeometrySegment& s) {
    if (!reserved) {
      path.reserve(std::min<size_t>(256, std::max<size_t>(4, data.size() / 12)));
      reserved = true;
    }
    path.push_back(s);
  });
  if (!n.ok()) return n.error();
  return path;
}

Error appendGeometryPath(std::string& buf, std::span<const GeometrySegment> segments, bool svg) {
  for (size_t i = 0; i < segments.size(); ++i) {
    const GeometrySegment& s = segments[i];
    if (s.Verb > VerbClose) return Errorf("unsupported geometry command %d", static_cast<int>(s.Verb));
    if (!usedFinite(s)) return Error::New("invalid non-finite geometry coordinate");
    if (i > 0) buf += ' ';
    switch (s.Verb) {
      case VerbMove:
        buf += 'M';
        appendNumbers(buf, {s.End.X, s.End.Y});
        break;
      case VerbLine:
        buf += 'L';
        appendNumbers(buf, {s.End.X, s.End.Y});
        break;
      case VerbQuad:
        buf += 'Q';
        appendNumbers(buf, {s.Control1.X, s.Control1.Y, s.End.X, s.End.Y});
        break;
      case VerbCubic:
        buf += svg ? 'C' : 'B';
        appendNumbers(buf,
                      {s.Control1.X, s.Control1.Y, s.Control2.X, s.Control2.Y, s.End.X, s.End.Y});
        break;
      case VerbArc:
        buf += 'A';
        appendNumbers(buf, {s.RadiusX, s.RadiusY, s.Rotation});
        buf += s.Large ? " 1" : " 0";
        buf += s.Sweep ? " 1" : " 0";
        appendNumbers(buf, {s.End.X, s.End.Y});
        break;
      default:  // VerbClose
        buf += svg ? 'Z' : 'C';
        break;
    }
  }
  return {};
}

Result<std::string> GeometryPath::encode(bool svg) const {
  std::string out;
  if (empty()) return out;
  out.reserve(24 * size());
  VARNEL_RETURN_IF_ERROR(appendGeometryPath(out, *this, svg));
  return out;
}

Error GeometryPath::validate() const {
  bool moved = false;
  for (const GeometrySegment& s : *this) {
    switch (s.Verb) {
      case VerbMove:
        if (!finitePoint(s.End)) return Error::New("non-finite geometry coordinate");
        moved = true;
        break;
      case VerbLine:
      case VerbQuad:
      case VerbCubic:
      case VerbClose:
        if (!moved) return Error::New("geometry path must start with move");
        if (!usedFinite(s)) return Error::New("non-finite geometry coordinate");
        break;
      case VerbArc:
        if (!std::isfinite(s.RadiusX) || !std::isfinite(s.RadiusY) || !std::isfinite(s.Rotation) ||
            s.RadiusX < 0 || s.RadiusY < 0)
          return Error::New("invalid arc parameters");
        if (!moved) return Error::New("geometry path must start with move");
        if (!finitePoint(s.End)) return Error::New("non-finite geometry coordinate");
        break;
      default:
        return Errorf("unsupported geometry command %d", static_cast<int>(s.Verb));
    }
  }
  return {};
}

}  // namespace varnel
