// The Outliner on hostile glyph data: the input becomes three glyph bodies
// (simple or composite, with their own instructions) in a small font with a
// font program, then every glyph is outlined and hinted.
#include <cstddef>
#include <cstdint>

#include "internal/base/font/cmap/cmap_build.h"
#include "internal/base/font/hinting/hinting_testing.h"
#include "internal/base/font/outline/outliner.h"
#include "internal/base/font/testing/font_testing.h"

namespace {

class Sink : public font::glyphPather {
 public:
  void Close() override {}
  void CubeTo(double, double, double, double, double, double) override {}
  void LineTo(double, double) override {}
  void MoveTo(double, double) override {}
  void QuadTo(double, double, double, double) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const size_t a = 4 + (size - 4) / 3, b = 4 + 2 * (size - 4) / 3;
  std::vector<std::vector<uint8_t>> bodies = {
      {}, std::vector<uint8_t>(data + 4, data + a), std::vector<uint8_t>(data + a, data + b),
      std::vector<uint8_t>(data + b, data + size)};
  font::testing::HintFont h;
  h.stack = static_cast<uint16_t>(data[0] % 64);
  h.twilight = data[1] % 8;
  h.cvt = {64, -32, 100};
  if (data[2] % 2 == 0) h.fpgm = font::testing::Asm().push({0}).op(0x2C).op(0x4B).op(0x21).op(0x2D).done();
  font::FontTables t = font::testing::MinimalTrueType(4, {}, bodies);
  for (const auto& [tag, table] : font::testing::HintTables(h)) t[tag] = table;
  std::vector<uint8_t> maxp = font::TableOf(t, "maxp").ToVector();
  font::PutU16(maxp.data() + 4, 4);
  t["maxp"] = font::Bytes(std::move(maxp));
  font::CharMap none;
  t["cmap"] = font::Bytes(font::BuildCmapTable(4, &none));
  auto f = font::ParseSFNTTables(t);
  if (!f.ok()) return 0;
  font::Outliner o(*f);
  Sink sink;
  for (uint16_t g = 0; g < 5; ++g) {
    o.Path(sink, g, data[3] / 16.0).Ignore();
    o.EmptyGlyph(g).Ignore();
  }
  return 0;
}
