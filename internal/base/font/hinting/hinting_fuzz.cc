// The hinting interpreter on hostile programs: the input is split into a
// font program, a control value program and a glyph program run over a few
// points, with a small maxp and cvt taken from the first bytes.
#include <cstddef>
#include <cstdint>

#include "internal/base/font/hinting/hinting_testing.h"
#include "internal/base/font/hinting/interpreter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  font::testing::HintFont f;
  f.twilight = data[0] % 16;
  f.storage = data[1] % 32;
  f.stack = static_cast<uint16_t>(data[2] % 128);
  for (int i = 0; i < data[3] % 8; ++i) f.cvt.push_back(static_cast<int16_t>(i * 37 - 100));
  const size_t a = 8 + (size - 8) * (data[4] % 4) / 8, b = a + (size - a) * (data[5] % 4) / 8;
  f.fpgm.assign(data + 8, data + a);
  f.prep.assign(data + a, data + b);
  const std::vector<uint8_t> glyph(data + b, data + size);
  const uint16_t units = static_cast<uint16_t>(16 + data[6] * 8);
  auto t = font::ttInterpreter::New(font::testing::HintTables(f), units);
  if (!t.ok()) return 0;
  std::vector<font::ttPoint> points;
  for (int i = 0; i < data[7] % 12; ++i) points.push_back(font::testing::Pt(i * 10, (i % 3) * 20));
  std::vector<uint16_t> ends;
  if (!points.empty()) ends = {static_cast<uint16_t>(points.size() / 2), static_cast<uint16_t>(points.size() - 1)};
  if (ends.size() == 2 && ends[0] >= ends[1]) ends.erase(ends.begin());
  auto r = font::testing::RunGlyph(*t, glyph, points, ends);
  static_cast<void>(r);
  return 0;
}
