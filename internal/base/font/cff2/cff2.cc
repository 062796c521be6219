#include "internal/base/font/cff2/cff2.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "internal/base/font/cff/cff_data.h"
#include "internal/base/font/table/charstring_operand.h"
#include "internal/base/font/type2/path.h"
#include "internal/base/font/type2/type2.h"
#include "internal/platform/format.h"

namespace font {

using platform::Error;
using platform::Errorf;
using platform::Result;

namespace {

constexpr int kCFF2StackLimit = 513;

struct Index {
  std::vector<std::span<const uint8_t>> items;
  size_t end = 0;
};

// A CFF2 INDEX: a 32-bit count, offSize, offsets, data.
Result<Index> ReadIndex(std::span<const uint8_t> d, size_t pos) {
  if (pos > d.size() || d.size() - pos < 4) return Error::New("truncated CFF2 index");
  const uint64_t count = U32(d.data() + pos);
  Index out;
  if (count == 0) {
    out.end = pos + 4;
    return out;
  }
  if (d.size() - pos < 5) return Error::New("truncated CFF2 index");
  const int offSize = d[pos + 4];
  if (offSize < 1 || offSize > 4 || (d.size() - pos - 5) / static_cast<uint64_t>(offSize) < count + 1) {
    return Error::New("invalid CFF2 index offsets");
  }
  const size_t offsets = pos + 5;
  const size_t dataStart = offsets + static_cast<size_t>(count + 1) * offSize;
  auto offset = [&](size_t k) {
    uint64_t v = 0;
    for (int b = 0; b < offSize; ++b) v = v << 8 | d[offsets + k * offSize + b];
    return v;
  };
  uint64_t prev = offset(0);
  if (prev != 1) return Error::New("invalid CFF2 index range");
  out.items.reserve(static_cast<size_t>(count));
  for (size_t k = 1; k <= count; ++k) {
    const uint64_t next = offset(k);
    if (next < prev || next - 1 > d.size() - dataStart) return Error::New("invalid CFF2 index range");
    out.items.push_back(d.subspan(dataStart + static_cast<size_t>(prev) - 1, static_cast<size_t>(next - prev)));
    prev = next;
  }
  out.end = dataStart + static_cast<size_t>(prev) - 1;
  return out;
}

bool Integral(double v) { return std::isfinite(v) && v == std::trunc(v); }

Result<size_t> Offset(const cffDict& d, int key, size_t size, const char* what) {
  auto it = d.find(key);
  if (it == d.end() || it->second.size() != 1 || !Integral(it->second[0]) || it->second[0] < 0 ||
      it->second[0] >= static_cast<double>(size)) {
    return Errorf("invalid CFF2 %s offset", what);
  }
  return static_cast<size_t>(it->second[0]);
}

}  // namespace

// A Private DICT of a CFF2 font read at the default instance: blend keeps
// the default values, vsindex picks the region count.
struct CFF2Private {
  static Result<std::pair<int64_t, int>> Read(std::span<const uint8_t> d, const std::vector<int>& regionCounts) {
    std::vector<double> stack;
    int vsindex = 0;
    int64_t subrs = -1;
    size_t i = 0;
    while (i < d.size()) {
      const uint8_t b = d[i];
      if (b <= 24) {
        int key = b;
        ++i;
        if (b == 12) {
          if (i >= d.size()) return Error::New("truncated CFF2 operator");
          key = 1200 + d[i++];
        }
        if (key == 23) {  // blend
          if (stack.empty()) return Error::New("invalid CFF2 blend");
          const double n = stack.back();
          stack.pop_back();
          if (vsindex < 0 || static_cast<size_t>(vsindex) >= regionCounts.size()) {
            return Error::New("invalid CFF2 variation index");
          }
          const double k = regionCounts[static_cast<size_t>(vsindex)];
          if (!Integral(n) || n < 0 || n * (k + 1) > static_cast<double>(stack.size())) {
            return Error::New("invalid CFF2 blend");
          }
          const size_t base = stack.size() - static_cast<size_t>(n * (k + 1));
          stack.resize(base + static_cast<size_t>(n));
          continue;
        }
        if (key == 22) {  // vsindex
          if (stack.size() != 1 || !Integral(stack[0])) return Error::New("invalid CFF2 variation index");
          vsindex = static_cast<int>(std::clamp(stack[0], -1.0, 65535.0));
        } else if (key == 19) {
          if (stack.size() != 1 || !Integral(stack[0]) || stack[0] < 0) return Error::New("invalid CFF2 subroutine offset");
          subrs = static_cast<int64_t>(stack[0]);
        }
        stack.clear();
        continue;
      }
      double v;
      if (b == 28) {
        if (d.size() - i < 3) return Error::New("truncated CFF2 number");
        v = I16(d.data() + i + 1);
        i += 3;
      } else if (b == 29) {
        if (d.size() - i < 5) return Error::New("truncated CFF2 number");
        v = static_cast<int32_t>(U32(d.data() + i + 1));
        i += 5;
      } else if (b == 30) {
        const auto [text, used] = parseCFFReal(d.subspan(i + 1));
        if (used == 0) return Error::New("invalid CFF2 real");
        v = std::atof(text.c_str());
        i += 1 + used;
      } else if (b >= 32 && b <= 246) {
        v = b - 139;
        i += 1;
      } else if (b >= 247 && b <= 254) {
        if (d.size() - i < 2) return Error::New("truncated CFF2 number");
        v = b <= 250 ? (b - 247) * 256 + d[i + 1] + 108 : -(b - 251) * 256 - d[i + 1] - 108;
        i += 2;
      } else {
        return Error::New("invalid CFF2 dictionary byte");
      }
      if (stack.size() >= kCFF2StackLimit) return Error::New("CFF2 dictionary operand limit exceeded");
      stack.push_back(v);
    }
    return std::make_pair(subrs, vsindex);
  }
};

Result<CFF2Table> CFF2Table::Parse(const Bytes& table) {
  const auto d = table.span();
  if (d.size() < 5 || d[0] != 2 || d[1] != 0 || d[2] < 5 || d[2] > d.size()) return Error::New("invalid CFF2 header");
  const size_t topAt = d[2], topLen = U16(d.data() + 3);
  if (topLen > d.size() - topAt) return Error::New("invalid CFF2 dictionary length");
  VARNEL_ASSIGN_OR_RETURN(const cffDict top, readCFFDictionary(d.subspan(topAt, topLen), true));
  CFF2Table t;
  t.data_ = table;
  VARNEL_ASSIGN_OR_RETURN(Index globals, ReadIndex(d, topAt + topLen));
  t.globals_ = std::move(globals.items);
  VARNEL_ASSIGN_OR_RETURN(const size_t charsAt, Offset(top, 17, d.size(), "charstrings"));
  VARNEL_ASSIGN_OR_RETURN(Index chars, ReadIndex(d, charsAt));
  if (chars.items.empty() || chars.items.size() > 65535) return Error::New("invalid CFF2 charstrings count");
  t.chars_ = std::move(chars.items);
  if (auto vs = top.find(24); vs != top.end() && !vs->second.empty()) {
    VARNEL_ASSIGN_OR_RETURN(const size_t at, Offset(top, 24, d.size(), "variation store"));
    // The store follows a 16-bit length: format, region list offset, data count, data offsets.
    const size_t store = at + 2;
    if (d.size() - at < 2 + 8) return Error::New("truncated CFF2 variation store");
    const size_t regionList = store + U32(d.data() + store + 2);
    const size_t dataCount = U16(d.data() + store + 6);
    if (regionList > d.size() - 4 || d.size() - store - 8 < 4 * dataCount) {
      return Error::New("truncated CFF2 variation store");
    }
    t.axisCount_ = U16(d.data() + regionList);
    for (size_t k = 0; k < dataCount; ++k) {
      const size_t item = store + U32(d.data() + store + 8 + 4 * k);
      if (item > d.size() - 6) return Error::New("truncated CFF2 variation store");
      t.regionCounts_.push_back(U16(d.data() + item + 4));
    }
  }
  VARNEL_ASSIGN_OR_RETURN(const size_t fdArrayAt, Offset(top, 1236, d.size(), "font dictionary array"));
  VARNEL_ASSIGN_OR_RETURN(const Index fds, ReadIndex(d, fdArrayAt));
  if (fds.items.empty() || fds.items.size() > 256) return Error::New("invalid CFF2 font dictionary count");
  for (const auto& item : fds.items) {
    VARNEL_ASSIGN_OR_RETURN(const cffDict fd, readCFFDictionary(item, false));
    FontDict font;
    auto priv = fd.find(18);
    if (priv == fd.end() || priv->second.size() != 2 || !Integral(priv->second[0]) || !Integral(priv->second[1]) ||
        priv->second[0] < 0 || priv->second[1] < 0 || priv->second[1] > static_cast<double>(d.size()) ||
        priv->second[0] > static_cast<double>(d.size()) - priv->second[1]) {
      return Error::New("invalid CFF2 private range");
    }
    const size_t size = static_cast<size_t>(priv->second[0]), at = static_cast<size_t>(priv->second[1]);
    VARNEL_ASSIGN_OR_RETURN(const auto p, CFF2Private::Read(d.subspan(at, size), t.regionCounts_));
    font.vsindex = p.second;
    if (p.first >= 0) {
      if (static_cast<uint64_t>(p.first) > d.size() - at) return Error::New("invalid CFF2 subroutine offset");
      VARNEL_ASSIGN_OR_RETURN(Index subrs, ReadIndex(d, at + static_cast<size_t>(p.first)));
      font.subrs = std::move(subrs.items);
    }
    t.fds_.push_back(std::move(font));
  }
  if (t.fds_.size() > 1 || top.count(1237) != 0) {
    VARNEL_ASSIGN_OR_RETURN(const size_t at, Offset(top, 1237, d.size(), "FDSelect"));
    const int format = d[at];
    if (format == 4) {
      // 32-bit ranges: format, count, (first, fd 16-bit) ranges, sentinel.
      if (d.size() - at < 5) return Error::New("truncated CFF2 FDSelect");
      const uint64_t n = U32(d.data() + at + 1);
      if (n == 0 || (d.size() - at - 5) / 6 < n + 0 || d.size() - at - 5 - 6 * n < 4) {
        return Error::New("truncated CFF2 FDSelect");
      }
      t.selects_.assign(t.chars_.size(), 0);
      for (uint64_t r = 0; r < n; ++r) {
        const uint8_t* p = d.data() + at + 5 + 6 * r;
        const uint64_t first = U32(p), fd = U16(p + 4), next = U32(p + 6);
        if (first >= next || next > t.chars_.size() || fd >= t.fds_.size() || (r == 0 && first != 0)) {
          return Error::New("invalid CFF2 FDSelect");
        }
        for (uint64_t g = first; g < next; ++g) t.selects_[static_cast<size_t>(g)] = static_cast<int>(fd);
      }
    } else {
      VARNEL_ASSIGN_OR_RETURN(t.selects_, readType2FDSelect(d, static_cast<int64_t>(at),
                                                            static_cast<int64_t>(t.chars_.size()),
                                                            static_cast<int64_t>(t.fds_.size())));
    }
  }
  return t;
}

// One charstring of the default instance.
struct CFF2Run {
  CFF2Run(const CFF2Table& table, const CFF2Table::FontDict& font, std::vector<OutlineSegment>& segments)
      : t(table), fd(font), out(segments), vsindex(font.vsindex) {}
  const CFF2Table& t;
  const CFF2Table::FontDict& fd;
  std::vector<OutlineSegment>& out;
  double stack[kCFF2StackLimit] = {};
  int count = 0;
  int vsindex;
  int stems = 0;
  bool open = false;
  double x = 0, y = 0;
  int64_t steps = 0;
  std::vector<Type2Segment> segments;

  Error push(double v) {
    if (!std::isfinite(v) || count >= kCFF2StackLimit) return Error::New("invalid CFF2 operand stack");
    stack[count++] = v;
    return {};
  }

  void point(OutlineSegment& s, int k, double dx, double dy) {
    x += dx;
    y += dy;
    s.p[k][0] = static_cast<float>(x);
    s.p[k][1] = static_cast<float>(y);
  }

  Error run(std::span<const uint8_t> p, int depth) {
    if (p.size() > kType2ProgramLimit || depth > kType2DepthLimit) {
      return Error::New("CFF2 implementation limit exceeded");
    }
    size_t pos = 0;
    while (pos < p.size()) {
      if (++steps > kType2StepLimit) return Error::New("CFF2 execution limit exceeded");
      const uint8_t b = p[pos];
      if (isType2Operand(b)) {
        const auto operand = readType2Operand(p, pos);
        if (!operand) return Error::New("truncated CFF2 number");
        pos += operand->length;
        VARNEL_RETURN_IF_ERROR(push(operand->value));
        continue;
      }
      int op = b;
      ++pos;
      if (b == 12) {
        if (pos >= p.size()) return Error::New("truncated CFF2 operator");
        op = 1200 + p[pos++];
      }
      switch (op) {
        case 1: case 3: case 18: case 23:
        case 19: case 20: {
          if (count % 2 != 0) return Error::New("invalid CFF2 stem hints");
          stems += count / 2;
          count = 0;
          if (op == 19 || op == 20) {
            const size_t bytes = (static_cast<size_t>(stems) + 7) / 8;
            if (p.size() - pos < bytes) return Error::New("truncated CFF2 hint mask");
            pos += bytes;
          }
          break;
        }
        case 4: case 21: case 22: {
          const int need = op == 21 ? 2 : 1;
          if (count != need) return Error::New("invalid CFF2 moveto operands");
          OutlineSegment s;
          s.kind = SegmentKind::kMove;
          point(s, 0, op == 4 ? 0 : stack[0], op == 22 ? 0 : op == 4 ? stack[0] : stack[1]);
          out.push_back(s);
          open = true;
          count = 0;
          break;
        }
        case 10: case 29: {
          if (count == 0) return Error::New("missing CFF2 subroutine number");
          const auto& subrs = op == 10 ? fd.subrs : t.globals_;
          const double index = stack[--count] + type2Bias(subrs.size());
          if (!(std::isfinite(index) && index == std::trunc(index)) || index < 0 ||
              index >= static_cast<double>(subrs.size())) {
            return Error::New("invalid CFF2 subroutine number");
          }
          VARNEL_RETURN_IF_ERROR(run(subrs[static_cast<size_t>(index)], depth + 1));
          break;
        }
        case 15:  // vsindex
          if (count != 1 || stack[0] != std::trunc(stack[0])) return Error::New("invalid CFF2 variation index");
          vsindex = static_cast<int>(std::clamp(stack[0], -1.0, 65535.0));
          count = 0;
          break;
        case 16: {  // blend: keep the n default values
          if (count == 0) return Error::New("invalid CFF2 blend");
          const double n = stack[--count];
          if (vsindex < 0 || static_cast<size_t>(vsindex) >= t.regionCounts_.size()) {
            return Error::New("invalid CFF2 variation index");
          }
          const double k = t.regionCounts_[static_cast<size_t>(vsindex)];
          if (!(n >= 0 && n == std::trunc(n)) || n * (k + 1) > count) return Error::New("invalid CFF2 blend");
          count -= static_cast<int>(n * k);
          break;
        }
        default: {
          if (!open) {
            if (op == 5 || op == 6 || op == 7 || op == 8 || op == 24 || op == 25 || op == 26 || op == 27 || op == 30 ||
                op == 31 || (op >= 1234 && op <= 1237)) {
              return Error::New("CFF2 path has no moveto");
            }
            return Errorf("unsupported CFF2 operator %d", op);
          }
          if (!type2PathSegments(op, stack, count, segments)) {
            if ((op >= 5 && op <= 8) || op == 24 || op == 25 || op == 26 || op == 27 || op == 30 || op == 31 ||
                (op >= 1234 && op <= 1237)) {
              return Errorf("invalid CFF2 path operands for operator %d", op);
            }
            return Errorf("unsupported CFF2 operator %d", op);
          }
          for (const auto& s : segments) {
            OutlineSegment o;
            if (s.curve) {
              o.kind = SegmentKind::kCubic;
              point(o, 0, s.d[0], s.d[1]);
              point(o, 1, s.d[2], s.d[3]);
              point(o, 2, s.d[4], s.d[5]);
            } else {
              o.kind = SegmentKind::kLine;
              point(o, 0, s.d[0], s.d[1]);
            }
            if (!std::isfinite(x) || !std::isfinite(y)) return Error::New("invalid CFF2 current point");
            out.push_back(o);
          }
          count = 0;
          break;
        }
      }
    }
    return {};
  }
};

Result<std::vector<OutlineSegment>> CFF2Table::Outline(size_t glyph) const {
  if (glyph >= chars_.size()) return Error::New("CFF2 glyph index out of range");
  const size_t fd = selects_.empty() ? 0 : static_cast<size_t>(selects_[glyph]);
  std::vector<OutlineSegment> out;
  auto run = std::make_unique<CFF2Run>(*this, fds_[fd], out);
  VARNEL_RETURN_IF_ERROR(run->run(chars_[glyph], 0));
  return out;
}

}  // namespace font
