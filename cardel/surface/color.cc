#include "cardel/surface/color.h"

namespace cardel {

namespace {

double unit(float v) {
  if (!(v > 0)) return 0;  // NaN too
  return v >= 1 ? 1 : v;
}

YCbCrTables makeYCbCrTables() {
  YCbCrTables t{};
  for (int i = 0; i < 256; i++) {
    t.crR[i] = 91881 * i - 11760768;
    t.cbG[i] = 2886912 - 22554 * i;
    t.crG[i] = 5990656 - 46802 * i;
    t.cbB[i] = 116130 * i - 14864640;
  }
  return t;
}

const YCbCrTables kYCbCrTables = makeYCbCrTables();

}  // namespace

uint8_t clampByte(double x) {
  if (!(x > 0)) return 0;
  if (x >= 255) return 255;
  return static_cast<uint8_t>(x + 0.5);
}

std::array<uint8_t, 4> ToRGBA8(const Color& c) {
  const double a = unit(c.A);
  return {clampByte(static_cast<double>(c.R) * a * 255), clampByte(static_cast<double>(c.G) * a * 255),
          clampByte(static_cast<double>(c.B) * a * 255), clampByte(a * 255)};
}

const YCbCrTables& ycbcrTables() { return kYCbCrTables; }

}  // namespace cardel
