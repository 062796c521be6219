// The interpreter's set-up, clones, execution loop, rounding and every
// instruction that does not move points.
#include "internal/base/font/hinting/interpreter.h"

#include <cmath>

#include "internal/platform/format.h"

namespace font {

using platform::Error;
using platform::Errorf;
using platform::Result;

const Error& ErrTTStackUnderflow() {
  static const Error e = Error::New("TrueType instruction stack underflow");
  return e;
}

const Error& ErrTTInvalidReference() {
  static const Error e = Error::New("invalid TrueType instruction reference");
  return e;
}

const Error& ErrTTInvalidControlFlow() {
  static const Error e = Error::New("invalid TrueType control flow");
  return e;
}

namespace {

int32_t RoundToInt32(double v) {
  const double r = std::round(v);
  if (!(r > -2147483648.0)) return INT32_MIN;
  if (!(r < 2147483647.0)) return INT32_MAX;
  return static_cast<int32_t>(r);
}

int32_t Wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

ttVector Unit(double x, double y) {
  const double len = std::hypot(x, y);
  return {x / len, y / len};
}

}  // namespace

Result<size_t> ttInstructionEnd(std::span<const uint8_t> code, int64_t pos) {
  if (pos < 0 || static_cast<uint64_t>(pos) >= code.size()) return Error::New("invalid TrueType instruction offset");
  const size_t p = static_cast<size_t>(pos);
  const uint8_t op = code[p];
  size_t data = 0, start = p + 1;
  if (op == 0x40 || op == 0x41) {
    if (p + 1 >= code.size()) return Error::New("truncated TrueType push instruction");
    data = static_cast<size_t>(code[p + 1]) * (op == 0x41 ? 2 : 1);
    start = p + 2;
  } else if (op >= 0xB0 && op <= 0xB7) {
    data = op - 0xB0 + 1;
  } else if (op >= 0xB8 && op <= 0xBF) {
    data = 2 * (op - 0xB8 + 1);
  }
  if (data > code.size() - start) return Error::New("truncated TrueType push instruction");
  return start + data;
}

Result<size_t> skipTTConditional(std::span<const uint8_t> code, size_t pos, bool stopAtElse) {
  const size_t start = pos;
  int nesting = 0;
  while (pos < code.size()) {
    const uint8_t op = code[pos];
    VARNEL_ASSIGN_OR_RETURN(const size_t next, ttInstructionEnd(code, static_cast<int64_t>(pos)));
    if (op == 0x58) {
      ++nesting;
    } else if (op == 0x59) {
      if (nesting == 0) return next;
      --nesting;
    } else if (op == 0x1B && nesting == 0 && stopAtElse) {
      return next;
    }
    pos = next;
  }
  return Errorf("%w: unterminated conditional at %d in %d bytes", ErrTTInvalidControlFlow(), start, code.size());
}

Result<ttInterpreter> ttInterpreter::New(const FontTables& tables, uint16_t unitsPerEm) {
  const Bytes maxp = TableOf(tables, "maxp");
  const Bytes cvtTable = TableOf(tables, "cvt ");
  if (maxp.size() < 32 || unitsPerEm == 0 || cvtTable.size() % 2 != 0) {
    return Error::New("invalid TrueType instruction tables");
  }
  ttInterpreter t;
  t.stackLimit = U16(maxp.data() + 24);
  t.stack.reserve(t.stackLimit);
  t.storage = ttShared<int32_t>(std::vector<int32_t>(U16(maxp.data() + 18), 0));
  t.twilight = ttShared<ttPoint>(std::vector<ttPoint>(static_cast<size_t>(U16(maxp.data() + 16)) + 4));
  std::vector<int32_t> cvt(cvtTable.size() / 2);
  for (size_t i = 0; i < cvt.size(); ++i) cvt[i] = I16(cvtTable.data() + 2 * i) * 64;
  t.cvt = ttShared<int32_t>(std::move(cvt));
  t.units = unitsPerEm;
  t.functions = std::make_shared<ttDefinitions>();
  t.instructions = std::make_shared<ttDefinitions>();
  t.fpgm_ = TableOf(tables, "fpgm");
  t.prep_ = TableOf(tables, "prep");
  t.graphics = ttGraphics{};
  VARNEL_RETURN_IF_ERROR(t.execute(t.fpgm_.span(), 0));
  t.stack.clear();
  t.graphics = ttGraphics{};
  VARNEL_RETURN_IF_ERROR(t.execute(t.prep_.span(), 0));
  t.stack.clear();
  t.err = {};
  // The prepared state is shared with every clone from here on.
  t.storage = t.storage.share();
  t.cvt = t.cvt.share();
  t.twilight = t.twilight.share();
  return t;
}

ttInterpreter ttInterpreter::clone(int64_t* steps) const {
  ttInterpreter c;
  c.graphics = graphics;
  c.stack.reserve(stackLimit);
  c.storage = storage.share();
  c.cvt = cvt.share();
  c.twilight = twilight.share();
  c.functions = functions;
  c.instructions = instructions;
  c.units = units;
  c.stackLimit = stackLimit;
  c.fpgm_ = fpgm_;
  c.prep_ = prep_;
  c.budget_ = steps;
  if (c.graphics.reset) c.graphics = ttGraphics{};
  // A glyph program always starts from these, whatever prep left.
  c.graphics.projection = c.graphics.freedom = c.graphics.dual = ttVector{};
  for (int i = 0; i < 3; ++i) {
    c.graphics.zone[i] = 1;
    c.graphics.reference[i] = 0;
  }
  c.graphics.loop = 1;
  return c;
}

void ttInterpreter::push(int32_t v) {
  if (stack.size() >= stackLimit) {
    err = Error::New("TrueType instruction stack overflow");
    return;
  }
  stack.push_back(v);
}

int32_t ttInterpreter::pop() {
  if (stack.empty()) {
    err = ErrTTStackUnderflow();
    return 0;
  }
  const int32_t v = stack.back();
  stack.pop_back();
  return v;
}

ttPoint& ttInterpreter::point(int32_t zone, int32_t index) {
  if ((zone == 0 || zone == 1) && index >= 0 && static_cast<size_t>(index) < zoneSize(zone)) {
    return zone == 0 ? twilight.mutableData()[index] : glyph[static_cast<size_t>(index)];
  }
  err = Errorf("%w: point %d in zone %d", ErrTTInvalidReference(), index, zone);
  scratch_ = ttPoint{};
  return scratch_;
}

int32_t ttInterpreter::read(bool cvtArray, int32_t index) {
  const ttShared<int32_t>& a = cvtArray ? cvt : storage;
  if (index < 0 || static_cast<size_t>(index) >= a.size()) {
    err = Error::New("invalid TrueType storage reference");
    return 0;
  }
  return a.data()[index];
}

void ttInterpreter::write(bool cvtArray, int32_t index, int32_t value) {
  ttShared<int32_t>& a = cvtArray ? cvt : storage;
  if (index < 0 || static_cast<size_t>(index) >= a.size()) {
    err = Error::New("invalid TrueType storage reference");
    return;
  }
  a.mutableData()[index] = value;
}

int32_t ttInterpreter::round(int32_t v) const {
  const int64_t period = graphics.period;
  if (period == 0) return v;
  const int64_t a = v < 0 ? -static_cast<int64_t>(v) : v;
  const int64_t k = (a + graphics.threshold - graphics.phase) / period;
  int64_t r = graphics.phase + period * k;
  if (r < 0) r = graphics.phase;
  return Wrap(v >= 0 ? r : -r);
}

Error ttInterpreter::execute(std::span<const uint8_t> code, int depth) {
  if (depth > kTTCallDepthLimit) return Error::New("TrueType instruction call depth exceeded");
  size_t pos = 0;
  while (pos < code.size()) {
    if (++steps() > kTTStepLimit) return Error::New("TrueType instruction execution limit exceeded");
    VARNEL_ASSIGN_OR_RETURN(const size_t end, ttInstructionEnd(code, static_cast<int64_t>(pos)));
    err = {};
    int64_t next = static_cast<int64_t>(end);
    VARNEL_RETURN_IF_ERROR(step(code, pos, end, depth, &next));
    if (err) return Errorf("TrueType instruction 0x%02x at %d: %w", code[pos], pos, err);
    if (next < 0 || static_cast<uint64_t>(next) > code.size()) {
      return Errorf("%w: jump target %d at %d in %d bytes", ErrTTInvalidControlFlow(), next, pos, code.size());
    }
    pos = static_cast<size_t>(next);
  }
  return {};
}

namespace {

void SetRound(ttGraphics& g, int32_t period, int32_t phase, int32_t threshold) {
  g.period = period;
  g.phase = phase;
  g.threshold = threshold;
}

}  // namespace

Error ttInterpreter::step(std::span<const uint8_t> code, size_t pos, size_t end, int depth, int64_t* next) {
  const uint8_t op = code[pos];
  ttGraphics& g = graphics;
  switch (op) {
    case 0x00: case 0x01: case 0x02: case 0x03: case 0x04: case 0x05: {
      const ttVector v = op % 2 == 0 ? ttVector{0, 1} : ttVector{1, 0};
      if (op <= 0x03) g.projection = g.dual = v;
      if (op <= 0x01 || op >= 0x04) g.freedom = v;
      return {};
    }
    case 0x06: case 0x07: case 0x08: case 0x09: case 0x86: case 0x87:
      setVectorFromLine(op);
      return {};
    case 0x0A: case 0x0B: {
      const double y = static_cast<int16_t>(pop()), x = static_cast<int16_t>(pop());
      if (x == 0 && y == 0) return Error::New("zero TrueType vector");
      const ttVector v = Unit(x, y);
      if (op == 0x0A) {
        g.projection = g.dual = v;
      } else {
        g.freedom = v;
      }
      return {};
    }
    case 0x0C: case 0x0D: {
      const ttVector& v = op == 0x0C ? g.projection : g.freedom;
      push(RoundToInt32(v.x * 16384));
      push(RoundToInt32(v.y * 16384));
      return {};
    }
    case 0x0E:
      g.freedom = g.projection;
      return {};
    case 0x10: case 0x11: case 0x12:
      g.reference[op - 0x10] = pop();
      return {};
    case 0x13: case 0x14: case 0x15: case 0x16: {
      const int32_t z = pop();
      if (z != 0 && z != 1) {
        err = Errorf("%w: zone %d", ErrTTInvalidReference(), z);
        return {};
      }
      if (op == 0x16) {
        g.zone[0] = g.zone[1] = g.zone[2] = z;
      } else {
        g.zone[op - 0x13] = z;
      }
      return {};
    }
    case 0x17: {
      const int32_t n = pop();
      if (n < 0 || static_cast<size_t>(n) > stackLimit) return Error::New("invalid TrueType loop count");
      g.loop = n;
      return {};
    }
    case 0x18: SetRound(g, 64, 0, 32); return {};
    case 0x19: SetRound(g, 64, 32, 32); return {};
    case 0x3D: SetRound(g, 32, 0, 16); return {};
    case 0x7A: SetRound(g, 0, 0, 0); return {};
    case 0x7C: SetRound(g, 64, 0, 63); return {};
    case 0x7D: SetRound(g, 64, 0, 0); return {};
    case 0x76: case 0x77: {
      const int32_t n = pop() & 0xFF;
      const double base = op == 0x76 ? 64 : 45.254833995939045;
      double V;
      switch (n >> 6) {
        case 0: V = base / 2; break;
        case 1: V = base; break;
        case 2: V = base * 2; break;
        default: return Error::New("invalid TrueType rounding period");
      }
      const int32_t period = RoundToInt32(V);
      const int32_t phase = RoundToInt32(((n >> 4) & 3) * V * 0.25);
      const int32_t threshold = (n & 15) != 0 ? RoundToInt32(V * ((n & 15) - 4) * 0.125) : period - 1;
      SetRound(g, period, phase, threshold);
      return {};
    }
    case 0x1A: g.minimum = pop(); return {};
    case 0x1D: g.cutIn = pop(); return {};
    case 0x1E: g.singleCutIn = pop(); return {};
    case 0x1F: g.singleWidth = Wrap(static_cast<int64_t>(pop()) * 64); return {};
    case 0x4D: g.autoFlip = true; return {};
    case 0x4E: g.autoFlip = false; return {};
    case 0x5E: g.deltaBase = pop(); return {};
    case 0x5F: {
      g.deltaShift = pop();
      if (g.deltaShift < 0 || g.deltaShift > 6) return Error::New("invalid TrueType delta shift");
      return {};
    }
    case 0x20: {
      const int32_t v = pop();
      push(v);
      push(v);
      return {};
    }
    case 0x21: pop(); return {};
    case 0x22: stack.clear(); return {};
    case 0x23: {
      const int32_t a = pop(), b = pop();
      push(a);
      push(b);
      return {};
    }
    case 0x24: push(static_cast<int32_t>(stack.size())); return {};
    case 0x25: case 0x26: {
      const int32_t k = pop();
      if (k < 1 || static_cast<size_t>(k) > stack.size()) return Error::New("invalid TrueType stack index");
      const size_t at = stack.size() - static_cast<size_t>(k);
      const int32_t v = stack[at];
      if (op == 0x26) stack.erase(stack.begin() + static_cast<ptrdiff_t>(at));
      push(v);
      return {};
    }
    case 0x8A: {
      const int32_t a = pop(), b = pop(), c = pop();
      push(b);
      push(a);
      push(c);
      return {};
    }
    case 0x40: case 0x41: case 0xB0: case 0xB1: case 0xB2: case 0xB3: case 0xB4: case 0xB5: case 0xB6:
    case 0xB7: case 0xB8: case 0xB9: case 0xBA: case 0xBB: case 0xBC: case 0xBD: case 0xBE: case 0xBF: {
      const bool words = op == 0x41 || op >= 0xB8;
      size_t p = op == 0x40 || op == 0x41 ? pos + 2 : pos + 1;
      for (; p < end; p += words ? 2 : 1) {
        push(words ? I16(code.data() + p) : code[p]);
        if (err) break;
      }
      return {};
    }
    case 0x58: {
      if (pop() == 0) {
        VARNEL_ASSIGN_OR_RETURN(const size_t to, skipTTConditional(code, pos + 1, true));
        *next = static_cast<int64_t>(to);
      }
      return {};
    }
    case 0x1B: {
      VARNEL_ASSIGN_OR_RETURN(const size_t to, skipTTConditional(code, pos + 1, false));
      *next = static_cast<int64_t>(to);
      return {};
    }
    case 0x59:
      return {};
    case 0x1C:
      *next = static_cast<int64_t>(pos) + pop();
      return {};
    case 0x78: case 0x79: {
      const int32_t e = pop(), offset = pop();
      if ((e != 0) == (op == 0x78)) *next = static_cast<int64_t>(pos) + offset;
      return {};
    }
    case 0x2C: case 0x89: {
      const int32_t f = pop();
      if (err) {
        Error e = err;
        err = {};
        return e;
      }
      size_t p = end;
      while (p < code.size() && code[p] != 0x2D) {
        VARNEL_ASSIGN_OR_RETURN(p, ttInstructionEnd(code, static_cast<int64_t>(p)));
      }
      if (p >= code.size() || f < 0 || (op == 0x89 && f > 255)) {
        return Error::New("invalid TrueType function definition");
      }
      std::shared_ptr<ttDefinitions>& defs = op == 0x2C ? functions : instructions;
      // Definitions are shared with the prepared interpreter: a clone that
      // defines one gets a map of its own first.
      if (defs.use_count() > 1) defs = std::make_shared<ttDefinitions>(*defs);
      (*defs)[f] = code.subspan(end, p - end);
      *next = static_cast<int64_t>(p) + 1;
      return {};
    }
    case 0x2D:
      return Error::New("unexpected TrueType function terminator");
    case 0x2A: case 0x2B: {
      const int32_t f = pop();
      const int32_t count = op == 0x2A ? pop() : 1;
      if (err) {
        Error e = err;
        err = {};
        return e;
      }
      if (count > kTTLoopCallLimit || count < 0) return Errorf("invalid TrueType function call %d", f);
      auto it = functions->find(f);
      if (it == functions->end()) return Errorf("%w: function %d", ErrTTInvalidReference(), f);
      // The body views the program bytes, not the map: it stays valid
      // whatever the callee defines.
      const std::span<const uint8_t> body = it->second;
      for (int32_t i = 0; i < count; ++i) {
        if (Error e = execute(body, depth + 1)) return Errorf("TrueType function %d: %w", f, e);
      }
      return {};
    }
    case 0x42: {
      const int32_t value = pop(), location = pop();
      write(false, location, value);
      return {};
    }
    case 0x43: push(read(false, pop())); return {};
    case 0x44: case 0x70: {
      const int32_t value = pop(), location = pop();
      write(true, location, op == 0x70 ? Wrap(static_cast<int64_t>(value) * 64) : value);
      return {};
    }
    case 0x45: push(read(true, pop())); return {};
    case 0x50: case 0x51: case 0x52: case 0x53: case 0x54: case 0x55: {
      const int32_t b = pop(), a = pop();
      bool r = false;
      switch (op) {
        case 0x50: r = a < b; break;
        case 0x51: r = a <= b; break;
        case 0x52: r = a > b; break;
        case 0x53: r = a >= b; break;
        case 0x54: r = a == b; break;
        default: r = a != b; break;
      }
      push(r ? 1 : 0);
      return {};
    }
    case 0x56: case 0x57: {
      const int32_t v = round(pop()) / 64;
      const bool odd = v % 2 != 0;
      push(odd == (op == 0x56) ? 1 : 0);
      return {};
    }
    case 0x5A: case 0x5B: {
      const int32_t b = pop(), a = pop();
      push(op == 0x5A ? (a != 0 && b != 0) : (a != 0 || b != 0));
      return {};
    }
    case 0x5C: push(pop() == 0 ? 1 : 0); return {};
    case 0x60: case 0x61: case 0x62: case 0x63: {
      const int64_t b = pop(), a = pop();
      switch (op) {
        case 0x60: push(Wrap(a + b)); break;
        case 0x61: push(Wrap(a - b)); break;
        case 0x62:
          if (b == 0) return Error::New("TrueType division by zero");
          push(Wrap(a * 64 / b));
          break;
        default: push(Wrap(a * b / 64)); break;
      }
      return {};
    }
    case 0x64: {
      const int32_t v = pop();
      push(v == INT32_MIN ? INT32_MAX : v < 0 ? -v : v);
      return {};
    }
    case 0x65: push(Wrap(-static_cast<int64_t>(pop()))); return {};
    case 0x66: push(static_cast<int32_t>(static_cast<uint32_t>(pop()) & ~63u)); return {};
    case 0x67: push(static_cast<int32_t>((static_cast<uint32_t>(pop()) + 63u) & ~63u)); return {};
    case 0x68: case 0x69: case 0x6A: case 0x6B: push(round(pop())); return {};
    case 0x6C: case 0x6D: case 0x6E: case 0x6F: push(pop()); return {};
    case 0x8B: case 0x8C: {
      const int32_t b = pop(), a = pop();
      push(op == 0x8B ? std::max(a, b) : std::min(a, b));
      return {};
    }
    case 0x4B: push(units); return {};
    case 0x4C: push(Wrap(static_cast<int64_t>(units) * 64)); return {};
    case 0x88: {
      const int32_t selector = pop();
      push(((selector & 1) != 0 ? 35 : 0) + ((selector & 32) != 0 ? 0x1000 : 0));
      return {};
    }
    case 0x8E: {
      const int32_t selector = pop(), value = pop();
      switch (selector) {
        case 1: g.inhibit = value != 0; return {};
        case 2: g.reset = value != 0; return {};
        case 3: return {};
        default: return Error::New("invalid TrueType instruction control");
      }
    }
    case 0x4F: case 0x7E: case 0x7F: case 0x85: case 0x8D:
      pop();
      return {};
    case 0x0F: case 0x27: case 0x29: case 0x2E: case 0x2F: case 0x30: case 0x31: case 0x32: case 0x33:
    case 0x34: case 0x35: case 0x36: case 0x37: case 0x38: case 0x39: case 0x3A: case 0x3B: case 0x3C:
    case 0x3E: case 0x3F: case 0x46: case 0x47: case 0x48: case 0x49: case 0x4A: case 0x5D: case 0x71:
    case 0x72: case 0x73: case 0x74: case 0x75: case 0x80: case 0x81: case 0x82:
      return pointInstruction(op);
    default:
      if (op >= 0xC0) return pointInstruction(op);
      if (auto it = instructions->find(op); it != instructions->end()) {
        const std::span<const uint8_t> body = it->second;
        return execute(body, depth + 1);
      }
      return Errorf("unsupported TrueType instruction 0x%02x", op);
  }
}

void ttInterpreter::setVectorFromLine(uint8_t op) {
  const int32_t p1 = pop(), p2 = pop();
  const ttPoint a = point(graphics.zone[1], p2);
  const ttPoint b = point(graphics.zone[2], p1);
  auto vectorOf = [&](double dx, double dy) {
    if (dx == 0 && dy == 0) return ttVector{1, 0};
    if (op % 2 == 1) {
      const double t = dx;
      dx = -dy;
      dy = t;
    }
    return Unit(dx, dy);
  };
  const ttVector current = vectorOf(static_cast<double>(a.x) - b.x, static_cast<double>(a.y) - b.y);
  switch (op) {
    case 0x06: case 0x07:
      graphics.projection = graphics.dual = current;
      break;
    case 0x08: case 0x09:
      graphics.freedom = current;
      break;
    default:
      graphics.projection = current;
      graphics.dual = vectorOf(static_cast<double>(a.ox) - b.ox, static_cast<double>(a.oy) - b.oy);
      break;
  }
}

}  // namespace font
