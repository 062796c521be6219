#include "internal/base/font/type2/path.h"

#include <cmath>

namespace font {

bool type2PathSegments(int op, const double* a, int n, std::vector<Type2Segment>& out) {
  out.clear();
  auto line = [&](double dx, double dy) { out.push_back({false, {dx, dy, 0, 0, 0, 0}}); };
  auto curve = [&](double a0, double a1, double a2, double a3, double a4, double a5) {
    out.push_back({true, {a0, a1, a2, a3, a4, a5}});
  };
  switch (op) {
    case 5:  // rlineto
      if (n < 2 || n % 2 != 0) return false;
      for (int i = 0; i < n; i += 2) line(a[i], a[i + 1]);
      return true;
    case 6:    // hlineto
    case 7: {  // vlineto
      if (n < 1) return false;
      bool horizontal = op == 6;
      for (int i = 0; i < n; ++i, horizontal = !horizontal) horizontal ? line(a[i], 0) : line(0, a[i]);
      return true;
    }
    case 8:  // rrcurveto
      if (n < 6 || n % 6 != 0) return false;
      for (int i = 0; i < n; i += 6) curve(a[i], a[i + 1], a[i + 2], a[i + 3], a[i + 4], a[i + 5]);
      return true;
    case 24:  // rcurveline
      if (n < 8 || (n - 2) % 6 != 0) return false;
      for (int i = 0; i + 2 < n; i += 6) curve(a[i], a[i + 1], a[i + 2], a[i + 3], a[i + 4], a[i + 5]);
      line(a[n - 2], a[n - 1]);
      return true;
    case 25:  // rlinecurve
      if (n < 8 || n % 2 != 0) return false;
      for (int i = 0; i < n - 6; i += 2) line(a[i], a[i + 1]);
      curve(a[n - 6], a[n - 5], a[n - 4], a[n - 3], a[n - 2], a[n - 1]);
      return true;
    case 26:    // vvcurveto
    case 27: {  // hhcurveto
      if (n < 4 || (n % 4 != 0 && n % 4 != 1)) return false;
      int i = 0;
      double lead = 0;
      if (n % 4 == 1) lead = a[i++];
      for (; i < n; i += 4, lead = 0) {
        if (op == 26) {
          curve(lead, a[i], a[i + 1], a[i + 2], 0, a[i + 3]);
        } else {
          curve(a[i], lead, a[i + 1], a[i + 2], a[i + 3], 0);
        }
      }
      return true;
    }
    case 30:    // vhcurveto
    case 31: {  // hvcurveto
      if (n < 4 || (n % 4 != 0 && n % 4 != 1)) return false;
      bool vertical = op == 30;
      for (int i = 0; i + 4 <= n; i += 4, vertical = !vertical) {
        const double last = (i + 4 == n - 1) ? a[n - 1] : 0;
        if (vertical) {
          curve(0, a[i], a[i + 1], a[i + 2], a[i + 3], last);
        } else {
          curve(a[i], 0, a[i + 1], a[i + 2], last, a[i + 3]);
        }
      }
      return true;
    }
    case 1234:  // hflex
      if (n != 7) return false;
      curve(a[0], 0, a[1], a[2], a[3], 0);
      curve(a[4], 0, a[5], -a[2], a[6], 0);
      return true;
    case 1235:  // flex
      if (n != 13) return false;
      curve(a[0], a[1], a[2], a[3], a[4], a[5]);
      curve(a[6], a[7], a[8], a[9], a[10], a[11]);
      return true;
    case 1236:  // hflex1
      if (n != 9) return false;
      curve(a[0], a[1], a[2], a[3], a[4], 0);
      curve(a[5], 0, a[6], a[7], a[8], -(a[1] + a[3] + a[7]));
      return true;
    case 1237: {  // flex1
      if (n != 11) return false;
      double dx = 0, dy = 0;
      for (int i = 0; i < 10; i += 2) {
        dx += a[i];
        dy += a[i + 1];
      }
      const double lx = std::fabs(dx) > std::fabs(dy) ? a[10] : -dx;
      const double ly = std::fabs(dx) > std::fabs(dy) ? -dy : a[10];
      curve(a[0], a[1], a[2], a[3], a[4], a[5]);
      curve(a[6], a[7], a[8], a[9], lx, ly);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace font
