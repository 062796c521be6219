// Converting one Type 1 charstring into a flat Type 2 charstring.
#include <cmath>
#include <deque>
#include <unordered_set>

#include "internal/base/font/cff/cff_data.h"
#include "internal/base/font/cff/cff_strings.h"
#include "internal/base/font/table/charstring_operand.h"
#include "internal/base/font/type1/type1.h"
#include "internal/platform/format.h"

namespace font {

using platform::Error;
using platform::Errorf;
using platform::Result;

namespace {

bool Integral(double v) { return std::isfinite(v) && v == std::trunc(v); }

int64_t AsInt(double v) {
  if (!std::isfinite(v)) return 0;
  if (v > 9.2e18) return INT64_MAX;
  if (v < -9.2e18) return INT64_MIN;
  return static_cast<int64_t>(v);
}

struct type1Shared {
  const Type1Program* program = nullptr;
  int64_t steps = 0;
  std::unordered_set<std::string> active;
};

class type1Outline {
 public:
  type1Outline(type1Shared* shared, double originX, double originY, double pointX, double pointY,
               std::vector<uint8_t>* path)
      : shared_(shared), originX_(originX), originY_(originY), x_(originX), y_(originY), pointX_(pointX),
        pointY_(pointY), path_(path) {}

  // True when endchar or seac ended the glyph.
  Result<bool> run(std::span<const uint8_t> cs, int depth);

  bool defined() const { return defined_; }
  double width() const { return width_; }
  double pointX() const { return pointX_; }
  double pointY() const { return pointY_; }

 private:
  Error push(double v) {
    if (count_ >= kType1StackLimit) return Error::New("Type1 operand limit exceeded");
    args_[static_cast<size_t>(count_++)] = v;
    return {};
  }
  // Carries out an operator other than callsubr, return, endchar and seac;
  // true when it ended the glyph.
  Result<bool> op(int op);
  Error othersubr();
  Error seac();
  Error component(double code, double ox, double oy);
  Error move();
  Error ensureMove() {
    if (!open_ || x_ != pointX_ || y_ != pointY_) return move();
    return {};
  }
  Error line(double dx, double dy);
  Error curve(const double d[6]);
  Error number(double v) { return encodeType2Number(*path_, v); }
  Error checkOutput() const {
    if (path_->size() > kType1OutputLimit) return Error::New("expanded Type1 charstring exceeds 65535 bytes");
    return {};
  }

  type1Shared* shared_;
  double args_[kType1StackLimit] = {};
  int count_ = 0;
  std::deque<double> postscript_;
  std::vector<std::pair<double, double>> flexPoints_;
  double width_ = 0, sideX_ = 0, sideY_ = 0;
  double originX_, originY_;
  double x_, y_;
  double pointX_, pointY_;
  bool open_ = false;
  bool defined_ = false;
  bool flex_ = false;
  std::vector<uint8_t>* path_;
};

Error type1Outline::move() {
  VARNEL_RETURN_IF_ERROR(number(x_ - pointX_));
  VARNEL_RETURN_IF_ERROR(number(y_ - pointY_));
  path_->push_back(21);
  pointX_ = x_;
  pointY_ = y_;
  open_ = true;
  return checkOutput();
}

Error type1Outline::line(double dx, double dy) {
  const double nx = x_ + dx, ny = y_ + dy;
  VARNEL_RETURN_IF_ERROR(number(nx - pointX_));
  VARNEL_RETURN_IF_ERROR(number(ny - pointY_));
  path_->push_back(5);
  x_ = pointX_ = nx;
  y_ = pointY_ = ny;
  return checkOutput();
}

Error type1Outline::curve(const double d[6]) {
  for (int k = 0; k < 6; ++k) VARNEL_RETURN_IF_ERROR(number(d[k]));
  path_->push_back(8);
  x_ += d[0] + d[2] + d[4];
  y_ += d[1] + d[3] + d[5];
  pointX_ = x_;
  pointY_ = y_;
  return checkOutput();
}

Result<bool> type1Outline::run(std::span<const uint8_t> cs, int depth) {
  if (depth > kType1DepthLimit) return Error::New("Type1 subroutine recursion");
  const uint8_t* p = cs.data();
  const size_t n = cs.size();
  size_t pos = 0;
  while (true) {
    if (pos >= n) return Error::New("unterminated Type1 charstring");
    if (++shared_->steps > kType1StepLimit) return Error::New("Type1 execution limit exceeded");
    const uint8_t b = p[pos];
    if (isType1Operand(b)) {
      const auto operand = readType1Operand(cs, pos);
      if (!operand) return Error::New("truncated Type1 operand");
      pos += operand->length;
      VARNEL_RETURN_IF_ERROR(push(operand->value));
      continue;
    }
    int code = b;
    pos += 1;
    if (b == 12) {
      if (pos >= n) return Error::New("truncated Type1 operator");
      code = 1200 + p[pos];
      pos += 1;
    }
    switch (code) {
      case 10: {  // callsubr
        if (count_ == 0) return Error::New("Type1 callsubr has no index");
        const double v = args_[--count_];
        const auto& subrs = shared_->program->subrs;
        if (!Integral(v) || v < 0 || v >= static_cast<double>(subrs.size()) ||
            !subrs[static_cast<size_t>(v)].has_value()) {
          return Errorf("invalid Type1 subroutine index %d", AsInt(v));
        }
        VARNEL_ASSIGN_OR_RETURN(const bool ended, run(subrs[static_cast<size_t>(v)]->span(), depth + 1));
        if (ended) return true;
        break;
      }
      case 11:  // return
        if (depth == 0) return Error::New("Type1 return outside subroutine");
        return false;
      case 14:  // endchar
        count_ = 0;
        return true;
      case 1206:  // seac
        VARNEL_RETURN_IF_ERROR(seac());
        return true;
      default: {
        VARNEL_ASSIGN_OR_RETURN(const bool ended, op(code));
        if (ended) return true;
        break;
      }
    }
  }
}

Result<bool> type1Outline::op(int code) {
  const int n = count_;
  const double* a = args_;
  switch (code) {
    case 13:  // hsbw
      if (n != 2 || defined_) return Error::New("invalid Type1 hsbw");
      sideX_ = a[0];
      sideY_ = 0;
      width_ = a[1];
      x_ = originX_ + a[0];
      y_ = originY_;
      defined_ = true;
      break;
    case 1207:  // sbw
      if (n != 4 || defined_ || a[3] != 0) return Error::New("invalid Type1 sbw");
      sideX_ = a[0];
      sideY_ = a[1];
      width_ = a[2];
      x_ = originX_ + a[0];
      y_ = originY_ + a[1];
      defined_ = true;
      break;
    case 21: case 22: case 4: {  // rmoveto, hmoveto, vmoveto
      if (!defined_ || n != (code == 21 ? 2 : 1)) return Error::New("invalid Type1 move");
      const double dx = code == 4 ? 0 : a[0];
      const double dy = code == 22 ? 0 : code == 4 ? a[0] : a[1];
      if (flex_) {
        flexPoints_.push_back({dx, dy});
      } else {
        x_ += dx;
        y_ += dy;
        VARNEL_RETURN_IF_ERROR(move());
      }
      break;
    }
    case 5: case 6: case 7: {  // rlineto, hlineto, vlineto
      if (!defined_ || n == 0 || (code == 5 && n % 2 != 0)) return Error::New("invalid Type1 line");
      VARNEL_RETURN_IF_ERROR(ensureMove());
      if (code == 5) {
        for (int i = 0; i < n; i += 2) VARNEL_RETURN_IF_ERROR(line(a[i], a[i + 1]));
      } else {
        for (int i = 0; i < n; ++i) VARNEL_RETURN_IF_ERROR(code == 6 ? line(a[i], 0) : line(0, a[i]));
      }
      break;
    }
    case 8: case 30: case 31: {  // rrcurveto, vhcurveto, hvcurveto
      const int group = code == 8 ? 6 : 4;
      if (!defined_ || n == 0 || n % group != 0) return Error::New("invalid Type1 curve");
      VARNEL_RETURN_IF_ERROR(ensureMove());
      for (int i = 0; i < n; i += group) {
        const double* g = a + i;
        if (code == 8) {
          VARNEL_RETURN_IF_ERROR(curve(g));
        } else if (code == 30) {
          const double d[6] = {0, g[0], g[1], g[2], g[3], 0};
          VARNEL_RETURN_IF_ERROR(curve(d));
        } else {
          const double d[6] = {g[0], 0, g[1], g[2], 0, g[3]};
          VARNEL_RETURN_IF_ERROR(curve(d));
        }
      }
      break;
    }
    case 9:  // closepath
      open_ = false;
      break;
    case 1: case 3: case 1201: case 1202:  // stem hints
      break;
    case 1200:  // dotsection
      return false;
    case 1212: {  // div
      if (n < 2 || a[n - 1] == 0) return Error::New("invalid Type1 division");
      args_[n - 2] = a[n - 2] / a[n - 1];
      count_ = n - 1;
      return false;
    }
    case 1216:  // callothersubr
      VARNEL_RETURN_IF_ERROR(othersubr());
      return false;
    case 1217:  // pop
      if (postscript_.empty() || n >= kType1StackLimit) return Error::New("invalid Type1 pop");
      args_[count_++] = postscript_.front();
      postscript_.pop_front();
      return false;
    case 1233:  // setcurrentpoint
      if (n != 2) return Error::New("invalid Type1 setcurrentpoint");
      x_ = originX_ + a[0];
      y_ = originY_ + a[1];
      break;
    default:
      return Errorf("unsupported Type1 operator %d", code);
  }
  count_ = 0;
  return false;
}

Error type1Outline::othersubr() {
  if (count_ < 2) return Error::New("invalid Type1 callothersubr");
  const double k = args_[count_ - 1], n = args_[count_ - 2];
  if (!Integral(k) || !Integral(n) || n < 0 || n > count_ - 2) {
    return Error::New("invalid Type1 callothersubr arguments");
  }
  const int argc = static_cast<int>(n);
  const double* args = args_ + (count_ - 2 - argc);
  count_ -= 2 + argc;
  switch (AsInt(k)) {
    case 1:  // Flex start
      if (argc != 0 || flex_) return Error::New("invalid Type1 Flex start");
      flex_ = true;
      flexPoints_.clear();
      return {};
    case 2:  // Flex point
      if (argc != 0 || !flex_) return Error::New("invalid Type1 Flex point");
      return {};
    case 0: {  // Flex end
      if (!flex_ || argc != 3 || flexPoints_.size() != 7) return Error::New("invalid Type1 Flex end");
      const double ex = args[1], ey = args[2];
      const auto& f = flexPoints_;
      VARNEL_RETURN_IF_ERROR(ensureMove());
      const double c1[6] = {f[0].first + f[1].first, f[0].second + f[1].second, f[2].first, f[2].second,
                            f[3].first, f[3].second};
      const double c2[6] = {f[4].first, f[4].second, f[5].first, f[5].second, f[6].first, f[6].second};
      VARNEL_RETURN_IF_ERROR(curve(c1));
      VARNEL_RETURN_IF_ERROR(curve(c2));
      if (x_ != originX_ + ex || y_ != originY_ + ey) return Error::New("Type1 Flex endpoint differs from outline");
      postscript_.assign({x_ - originX_, y_ - originY_});
      flex_ = false;
      flexPoints_.clear();
      return {};
    }
    case 3:  // hint replacement
      if (argc != 1) return Error::New("invalid Type1 hint replacement");
      postscript_.assign({args[0]});
      return {};
    default:
      return Errorf("unsupported Type1 OtherSubr %d", AsInt(k));
  }
}

Error type1Outline::seac() {
  if (!defined_ || count_ != 5 || !path_->empty()) return Error::New("invalid Type1 seac");
  const double asb = args_[0], adx = args_[1], ady = args_[2], bchar = args_[3], achar = args_[4];
  count_ = 0;
  VARNEL_RETURN_IF_ERROR(component(bchar, originX_, originY_));
  return component(achar, originX_ + sideX_ + adx - asb, originY_ + sideY_ + ady);
}

Error type1Outline::component(double code, double ox, double oy) {
  if (shared_->active.size() >= static_cast<size_t>(kType1ComponentLimit)) {
    return Error::New("Type1 component recursion");
  }
  if (!Integral(code) || code < 0 || code > 255) return Error::New("invalid Type1 component code");
  const std::string_view name = standardEncodingNames()[static_cast<size_t>(code)];
  if (name.empty()) return Errorf("undefined Type1 component code %g", code);
  const std::string key(name);
  if (shared_->active.count(key) != 0) return Errorf("cyclic Type1 component %s", name);
  const int64_t g = shared_->program->glyphNamed(name);
  if (g < 0) return Errorf("missing Type1 component %s", name);
  shared_->active.insert(key);
  std::vector<uint8_t> part;
  type1Outline c(shared_, ox, oy, pointX_, pointY_, &part);
  auto r = c.run(shared_->program->glyphs[static_cast<size_t>(g)].data.span(), 0);
  shared_->active.erase(key);
  if (!r.ok()) return r.error();
  if (!*r || !c.defined()) return Errorf("incomplete Type1 component %s", name);
  path_->insert(path_->end(), part.begin(), part.end());
  pointX_ = c.pointX();
  pointY_ = c.pointY();
  return checkOutput();
}

}  // namespace

Result<std::vector<uint8_t>> Type1Program::outline(std::string_view name, std::span<const uint8_t> cs) const {
  type1Shared shared;
  shared.program = this;
  shared.active.insert(std::string(name));
  std::vector<uint8_t> path;
  type1Outline o(&shared, 0, 0, 0, 0, &path);
  auto r = o.run(cs, 0);
  if (!r.ok()) return Errorf("Type1 glyph %s: %w", name, r.error());
  if (!*r || !o.defined()) return Errorf("Type1 glyph %s has no complete outline", name);
  std::vector<uint8_t> out;
  out.reserve(path.size() + 8);
  auto w = encodeType2Width(out, o.width());
  if (w) return Errorf("Type1 glyph %s: %w", name, w);
  out.insert(out.end(), path.begin(), path.end());
  out.push_back(14);
  if (out.size() > kType1OutputLimit) {
    return Errorf("Type1 glyph %s: %w", name, Error::New("expanded Type1 charstring exceeds 65535 bytes"));
  }
  return out;
}

}  // namespace font
