// One execution of a Type 2 glyph program.
#include <algorithm>
#include <cmath>

#include "internal/base/font/cff/cff_charset.h"
#include "internal/base/font/cff/cff_strings.h"
#include "internal/base/font/table/charstring_operand.h"
#include "internal/base/font/type2/path.h"
#include "internal/base/font/type2/type2.h"
#include "internal/platform/format.h"

namespace font {

using platform::Error;
using platform::Errorf;
using platform::Result;

namespace {

bool Integral(double v) { return std::isfinite(v) && v == std::trunc(v); }

bool IsPathOperator(int op) {
  switch (op) {
    case 5: case 6: case 7: case 8: case 24: case 25: case 26: case 27: case 30: case 31:
    case 1234: case 1235: case 1236: case 1237:
      return true;
    default:
      return false;
  }
}

}  // namespace

Error type2State::push(double v) {
  if (!std::isfinite(v) || count >= kType2StackLimit) return Error::New("invalid Type2 operand stack");
  stack[static_cast<size_t>(count++)] = v;
  return {};
}

Error type2State::emit(int op, std::span<const double> operands) {
  if (out == nullptr) return {};
  for (double v : operands) VARNEL_RETURN_IF_ERROR(encodeType2Number(*out, v));
  if (op >= 1200) {
    out->push_back(12);
    out->push_back(static_cast<uint8_t>(op - 1200));
  } else {
    out->push_back(static_cast<uint8_t>(op));
  }
  if (out->size() > kType2OutputLimit) return Error::New("expanded Type2 charstring exceeds 65535 bytes");
  return {};
}

Error type2State::takeWidth(bool present) {
  if (widthSet) return {};
  widthSet = true;
  if (present && count > 0) {
    const double w = font->nominal + stack[0];
    if (!std::isfinite(w)) return Error::New("invalid Type2 width");
    width = w;
    if (out != nullptr && !component && target == nullptr) VARNEL_RETURN_IF_ERROR(encodeType2Width(*out, stack[0]));
    std::copy(stack.begin() + 1, stack.begin() + count, stack.begin());
    --count;
  }
  if (out != nullptr && !component && target != nullptr && width != target->def) {
    const double a = matrix != nullptr ? (*matrix)[0] : 1;
    VARNEL_RETURN_IF_ERROR(encodeType2Width(*out, width * a - target->nominal));
  }
  return {};
}

Error type2State::calculate(int op) {
  changed = true;
  int arity = 2;
  switch (op) {
    case 1205: case 1209: case 1214: case 1218: case 1221: case 1226: case 1227: case 1229:
      arity = 1;
      break;
    case 1222:
      arity = 4;
      break;
    case 1223:
      arity = 0;
      break;
    default:
      break;
  }
  if (count < arity) return Errorf("missing Type2 operands for operator %d", op);
  double* s = stack.data();
  auto pop = [&]() { return s[--count]; };
  switch (op) {
    case 1203: {  // and
      const double b = pop(), a = pop();
      return push(a != 0 && b != 0 ? 1 : 0);
    }
    case 1204: {  // or
      const double b = pop(), a = pop();
      return push(a != 0 || b != 0 ? 1 : 0);
    }
    case 1205:  // not
      return push(pop() == 0 ? 1 : 0);
    case 1209:  // abs
      return push(std::fabs(pop()));
    case 1210: {  // add
      const double b = pop(), a = pop();
      return push(a + b);
    }
    case 1211: {  // sub
      const double b = pop(), a = pop();
      return push(a - b);
    }
    case 1212: {  // div
      const double b = pop(), a = pop();
      return push(a / b);
    }
    case 1214:  // neg
      return push(-pop());
    case 1215: {  // eq
      const double b = pop(), a = pop();
      return push(a == b ? 1 : 0);
    }
    case 1218:  // drop
      --count;
      return {};
    case 1220: {  // put
      const double i = pop(), v = pop();
      if (!Integral(i) || i < 0 || i > 31) return Error::New("invalid Type2 transient index");
      transient[static_cast<size_t>(i)] = v;
      stored |= 1u << static_cast<int>(i);
      return {};
    }
    case 1221: {  // get
      const double i = pop();
      if (!Integral(i) || i < 0 || i > 31) return Error::New("invalid Type2 transient index");
      if (!(stored & (1u << static_cast<int>(i)))) return Error::New("uninitialized Type2 transient value");
      return push(transient[static_cast<size_t>(i)]);
    }
    case 1222: {  // ifelse
      const double v2 = pop(), v1 = pop(), s2 = pop(), s1 = pop();
      return push(v1 <= v2 ? s1 : s2);
    }
    case 1223: {  // random
      if (deps != nullptr) return Error::New("random Type2 program cannot be subset safely");
      seed = (seed * 1664525 + 1013904223) & 0xFFFFFFFFu;
      return push(static_cast<double>(seed + 1) / 4294967296.0);
    }
    case 1224: {  // mul
      const double b = pop(), a = pop();
      return push(a * b);
    }
    case 1226:  // sqrt
      return push(std::sqrt(pop()));
    case 1227:  // dup
      return push(s[count - 1]);
    case 1228:  // exch
      std::swap(s[count - 1], s[count - 2]);
      return {};
    case 1229: {  // index
      if (count < 2) return Error::New("empty Type2 indexed stack");
      double i = s[count - 1];
      if (!Integral(i) || i >= count - 1) return Error::New("invalid Type2 stack index");
      if (i < 0) i = 0;
      --count;
      return push(s[count - 1 - static_cast<int>(i)]);
    }
    case 1230: {  // roll
      const double j = s[count - 1], n = s[count - 2];
      if (!Integral(n) || n < 0 || n > count - 2 || !Integral(j)) return Error::New("invalid Type2 stack roll");
      count -= 2;
      const int k = static_cast<int>(n);
      if (k == 0) return {};
      int shift = static_cast<int>(std::fmod(j, k));
      if (shift < 0) shift += k;
      std::rotate(s + count - k, s + count - shift, s + count);
      return {};
    }
    default:
      return Errorf("unsupported Type2 operator %d", op);
  }
}

Error type2State::draw(int op) {
  if (!open) return Error::New("Type2 path has no moveto");
  thread_local std::vector<Type2Segment> segments;
  if (!type2PathSegments(op, stack.data(), count, segments)) return Errorf("invalid Type2 path operands for operator %d", op);
  double dx = 0, dy = 0;
  for (const auto& s : segments) {
    dx += s.d[0] + (s.curve ? s.d[2] + s.d[4] : 0);
    dy += s.d[1] + (s.curve ? s.d[3] + s.d[5] : 0);
  }
  const double nx = x + dx, ny = y + dy;
  if (!std::isfinite(nx) || !std::isfinite(ny)) return Errorf("invalid Type2 path operands for operator %d", op);
  if (matrix == nullptr) {
    VARNEL_RETURN_IF_ERROR(emit(op, {stack.data(), static_cast<size_t>(count)}));
  } else {
    // Under a matrix every line becomes its own rlineto and every curve its
    // own rrcurveto, with mapped deltas (translation never applies to them).
    const Matrix& m = *matrix;
    double mapped[6];
    for (const auto& s : segments) {
      const int pairs = s.curve ? 3 : 1;
      for (int k = 0; k < pairs; ++k) {
        mapped[2 * k] = m[0] * s.d[2 * k] + m[2] * s.d[2 * k + 1];
        mapped[2 * k + 1] = m[1] * s.d[2 * k] + m[3] * s.d[2 * k + 1];
      }
      VARNEL_RETURN_IF_ERROR(emit(s.curve ? 8 : 5, {mapped, static_cast<size_t>(2 * pairs)}));
    }
  }
  x = nx;
  y = ny;
  if (matrix != nullptr) {
    const Matrix& m = *matrix;
    lastX = m[0] * (x + originX) + m[2] * (y + originY) + m[4];
    lastY = m[1] * (x + originX) + m[3] * (y + originY) + m[5];
  } else {
    lastX = x + originX;
    lastY = y + originY;
  }
  count = 0;
  return {};
}

Error type2State::appendComponent(double code, double ox, double oy) {
  if (font->cid) return Error::New("CID CFF cannot use StandardEncoding components");
  if (!Integral(code) || code < 0 || code > 255 || standardEncodingNames()[static_cast<size_t>(code)].empty()) {
    return Error::New("invalid Type2 component code");
  }
  if (!font->namesFilled) {
    const auto info = getCFFCharsetInfo(font->data.span(), static_cast<int64_t>(font->chars.size()));
    if (!info.ok) return Error::New("invalid Type2 composite charset");
    for (size_t g = 0; g < info.charset.size(); ++g) {
      font->names[getCFFSIDString(font->data.span(), info.stringIndex, info.charset[g])] = static_cast<uint16_t>(g);
    }
    font->namesFilled = true;
  }
  const std::string name(standardEncodingNames()[static_cast<size_t>(code)]);
  auto it = font->names.find(name);
  if (it == font->names.end()) return Errorf("missing Type2 component %s", name);
  const uint16_t glyph = it->second;
  if (deps != nullptr) {
    bool& kept = (*deps)[glyph];
    if (!kept) depsAdded = true;
    kept = true;
  }
  type2State c;
  c.font = font;
  c.matrix = matrix;
  c.out = out;
  c.dropHints = dropHints;
  c.steps = steps;
  c.deps = deps;
  c.localUsed = localUsed;
  c.globalUsed = globalUsed;
  c.width = font->def;
  c.seed = glyph + font->seed;
  c.originX = ox;
  c.originY = oy;
  c.lastX = lastX;
  c.lastY = lastY;
  c.component = true;
  auto r = c.run(type2GlyphProgram(*font, glyph), 0);
  if (!r.ok()) return Errorf("invalid Type2 component %s: %w", name, r.error());
  lastX = c.lastX;
  lastY = c.lastY;
  depsAdded = depsAdded || c.depsAdded;
  return {};
}

Result<bool> type2State::hint(int op, std::span<const uint8_t> program, size_t* pos) {
  const bool mask = op == 19 || op == 20;
  VARNEL_RETURN_IF_ERROR(takeWidth(count % 2 == 1));
  if (widthOnly) return true;
  if (count % 2 != 0 || stems + count / 2 > kType2StemLimit) return Error::New("invalid Type2 stem hints");
  stems += count / 2;
  const bool write = !component && !dropHints;
  if (!mask) {
    if (write) VARNEL_RETURN_IF_ERROR(emit(op, {stack.data(), static_cast<size_t>(count)}));
    count = 0;
    return false;
  }
  if (stems == 0) return Error::New("Type2 mask has no stem hints");
  const size_t bytes = (static_cast<size_t>(stems) + 7) / 8;
  if (program.size() - *pos < bytes) return Error::New("truncated Type2 hint mask");
  if (write) {
    if (count > 0) {
      VARNEL_RETURN_IF_ERROR(emit(23, {stack.data(), static_cast<size_t>(count)}));
      if (op == 20) changed = true;
    }
    if (out != nullptr) {
      out->push_back(static_cast<uint8_t>(op));
      out->insert(out->end(), program.begin() + static_cast<ptrdiff_t>(*pos),
                  program.begin() + static_cast<ptrdiff_t>(*pos + bytes));
      if (out->size() > kType2OutputLimit) return Error::New("expanded Type2 charstring exceeds 65535 bytes");
    }
  }
  *pos += bytes;
  count = 0;
  return false;
}

Result<bool> type2State::run(std::span<const uint8_t> program, int depth) {
  if (program.size() > kType2ProgramLimit || depth > kType2DepthLimit) {
    return Error::New("Type2 implementation limit exceeded");
  }
  const uint8_t* p = program.data();
  const size_t n = program.size();
  size_t pos = 0;
  while (true) {
    if (pos >= n) return Error::New("Type2 program has no terminator");
    if (++*steps > kType2StepLimit) return Error::New("Type2 execution limit exceeded");
    const uint8_t b = p[pos];
    if (isType2Operand(b)) {
      const auto operand = readType2Operand(std::span<const uint8_t>(p, n), pos);
      if (!operand) return Error::New("truncated Type2 number");
      pos += operand->length;
      VARNEL_RETURN_IF_ERROR(push(operand->value));
      continue;
    }
    int op = b;
    pos += 1;
    if (b == 12) {
      if (pos >= n) return Error::New("truncated Type2 operator");
      op = 1200 + p[pos];
      pos += 1;
    }
    switch (op) {
      case 1: case 3: case 18: case 23: case 19: case 20: {
        VARNEL_ASSIGN_OR_RETURN(const bool finished, hint(op, program, &pos));
        if (finished) return true;
        break;
      }
      case 4: case 21: case 22: {
        const int need = op == 21 ? 2 : 1;
        VARNEL_RETURN_IF_ERROR(takeWidth(count == need + 1));
        if (count != need) return Error::New("invalid Type2 moveto operands");
        if (widthOnly) return true;
        const double dx = op == 4 ? 0 : stack[0];
        const double dy = op == 22 ? 0 : op == 4 ? stack[0] : stack[1];
        const double nx = x + dx, ny = y + dy;
        if (!std::isfinite(nx) || !std::isfinite(ny)) return Error::New("invalid Type2 current point");
        x = nx;
        y = ny;
        if (matrix != nullptr) {
          const Matrix& m = *matrix;
          const double px = m[0] * (x + originX) + m[2] * (y + originY) + m[4];
          const double py = m[1] * (x + originX) + m[3] * (y + originY) + m[5];
          const double d[2] = {px - lastX, py - lastY};
          VARNEL_RETURN_IF_ERROR(emit(21, d));
          lastX = px;
          lastY = py;
        } else {
          if (component) {
            const double d[2] = {x + originX - lastX, y + originY - lastY};
            VARNEL_RETURN_IF_ERROR(emit(21, d));
          } else {
            VARNEL_RETURN_IF_ERROR(emit(op, {stack.data(), static_cast<size_t>(count)}));
          }
          lastX = x + originX;
          lastY = y + originY;
        }
        open = true;
        count = 0;
        break;
      }
      case 10: case 29: {
        if (count == 0) return Error::New("missing Type2 subroutine number");
        const double v = stack[static_cast<size_t>(--count)];
        const auto& subrs = op == 10 ? font->locals : font->globals;
        const double index = v + type2Bias(subrs.size());
        if (!Integral(index) || index < 0 || index >= static_cast<double>(subrs.size())) {
          return Error::New("invalid Type2 subroutine number");
        }
        const size_t i = static_cast<size_t>(index);
        std::vector<bool>* used = op == 10 ? localUsed : globalUsed;
        if (used != nullptr && i < used->size()) (*used)[i] = true;
        VARNEL_ASSIGN_OR_RETURN(const bool finished, run(subrs[i], depth + 1));
        if (finished) return true;
        break;
      }
      case 11:
        if (depth == 0) return Error::New("Type2 return outside subroutine");
        return false;
      case 14: {
        VARNEL_RETURN_IF_ERROR(takeWidth(count == 1 || count == 5));
        if (widthOnly) return true;
        if (count != 0 && count != 4) return Error::New("invalid Type2 endchar operands");
        if (count == 0) {
          if (!component) VARNEL_RETURN_IF_ERROR(emit(14, {}));
          return true;
        }
        if (component) return Error::New("nested Type2 composite glyph");
        const double adx = stack[0], ady = stack[1], bchar = stack[2], achar = stack[3];
        count = 0;
        VARNEL_RETURN_IF_ERROR(appendComponent(bchar, 0, 0));
        VARNEL_RETURN_IF_ERROR(appendComponent(achar, adx, ady));
        changed = true;
        VARNEL_RETURN_IF_ERROR(emit(14, {}));
        return true;
      }
      case 1200:  // dotsection
        changed = true;
        break;
      case 1206: case 1207: case 1208: case 1213: case 1216: case 1217: case 1219: case 1225:
        return Errorf("unsupported Type2 operator %d", op);
      default:
        if (IsPathOperator(op)) {
          VARNEL_RETURN_IF_ERROR(draw(op));
        } else if (op >= 1203 && op <= 1230) {
          VARNEL_RETURN_IF_ERROR(calculate(op));
        } else {
          return Errorf("unsupported Type2 operator %d", op);
        }
        break;
    }
  }
}

}  // namespace font
