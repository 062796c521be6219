#include "internal/base/font/subset/subset_testing.h"

#include "internal/base/font/table/generated.h"
#include "internal/base/font/testing/font_testing.h"

namespace font::testing {

FontTables MinimalCFF(std::vector<uint8_t> cff, uint16_t glyphs, std::vector<uint8_t> cmap) {
  std::vector<uint16_t> advances;
  for (uint16_t g = 0; g < glyphs; ++g) advances.push_back(static_cast<uint16_t>(500 + 10 * g));
  const auto [asc, desc] = defaultVerticalMetrics(1000);
  FontTables t{{"CFF ", Bytes(std::move(cff))},
               {"head", Bytes(buildHeadTable(1000))},
               {"hhea", Bytes(buildHheaTableForUnits(glyphs, 1000, 1000))},
               {"maxp", Bytes(buildCFFMaxpTable(glyphs))},
               {"hmtx", Bytes(buildHmtxTable(advances))},
               {"OS/2", Bytes(BuildOS2TableWithMetrics(asc, desc))},
               {"name", Bytes(buildNameTable())},
               {"post", Bytes(BuildPostTable())}};
  if (!cmap.empty()) t["cmap"] = Bytes(std::move(cmap));
  return t;
}

FontTables LongLocaTrueType(uint16_t glyphs, std::vector<uint8_t> cmap,
                            const std::vector<std::vector<uint8_t>>& bodies) {
  FontTables t = MinimalTrueType(glyphs, std::move(cmap));
  Builder glyf, loca;
  for (uint16_t g = 0; g < glyphs; ++g) {
    loca.u32(static_cast<uint32_t>(glyf.size()));
    if (g < bodies.size()) glyf.bytes(bodies[g]);
  }
  loca.u32(static_cast<uint32_t>(glyf.size()));
  std::vector<uint8_t> head = buildHeadTable(1000);
  PutU16(head.data() + 50, 1);
  t["head"] = Bytes(std::move(head));
  t["glyf"] = glyf.done();
  t["loca"] = loca.done();
  return t;
}

std::vector<uint8_t> SimpleGlyph(size_t size, int16_t x, int16_t y) {
  // Header 10, one end point 2, instruction length 2, instructions, one flag
  // (on curve, 16-bit coordinates), x and y: 19 bytes without instructions.
  const size_t instructions = size > 19 ? size - 19 : 0;
  Builder b;
  b.u16(1).u16(static_cast<uint16_t>(x)).u16(static_cast<uint16_t>(y)).u16(static_cast<uint16_t>(x))
      .u16(static_cast<uint16_t>(y));
  b.u16(0).u16(static_cast<uint32_t>(instructions));
  for (size_t i = 0; i < instructions; ++i) b.u8(0x4E);  // FLIPOFF, harmless
  b.u8(0x01).u16(static_cast<uint16_t>(x)).u16(static_cast<uint16_t>(y));
  return b.take();
}

std::vector<uint8_t> CompositeGlyph(const std::vector<uint16_t>& components) {
  Builder b;
  b.u16(0xFFFF).u16(0).u16(0).u16(0).u16(0);
  for (size_t i = 0; i < components.size(); ++i) {
    const uint16_t more = i + 1 < components.size() ? 0x0020 : 0;
    b.u16(0x0002 | more).u16(components[i]).u8(0).u8(0);  // ARGS_ARE_XY_VALUES, byte offsets
  }
  return b.take();
}

FontTables TenGlyphTrueType() {
  std::vector<std::vector<uint8_t>> bodies;
  std::vector<std::pair<uint16_t, uint16_t>> chars;
  for (uint16_t g = 0; g < 9; ++g) {
    bodies.push_back(SimpleGlyph(19 + g, static_cast<int16_t>(g), static_cast<int16_t>(g)));
    if (g > 0) chars.push_back({static_cast<uint16_t>('A' + g), g});
  }
  bodies.push_back(CompositeGlyph({4, 2}));
  chars.push_back({'A' + 9, 9});
  FontTables t = MinimalTrueType(10, CmapTable({{3, 1, Format4Subtable(chars)}}), bodies);
  t["OS/2"] = Bytes(BuildOS2TableWithMetrics(800, -200));
  return t;
}

std::vector<uint8_t> Format4Subtable(const std::vector<std::pair<uint16_t, uint16_t>>& pairs) {
  // One segment per pair, then the terminator.
  const size_t n = pairs.size() + 1;
  Builder b;
  b.u16(4).u16(static_cast<uint32_t>(16 + 8 * n)).u16(0).u16(static_cast<uint32_t>(2 * n)).u16(0).u16(0).u16(0);
  for (const auto& [c, g] : pairs) b.u16(c);
  b.u16(0xFFFF).u16(0);
  for (const auto& [c, g] : pairs) b.u16(c);
  b.u16(0xFFFF);
  for (const auto& [c, g] : pairs) b.u16(static_cast<uint16_t>(g - c));
  b.u16(1);
  for (size_t i = 0; i < n; ++i) b.u16(0);
  return b.take();
}

std::vector<uint8_t> Format14Subtable(const std::vector<UVSTestRecord>& records) {
  Builder data;
  std::vector<std::pair<uint32_t, uint32_t>> offsets;
  const uint32_t base = static_cast<uint32_t>(10 + 11 * records.size());
  for (const auto& r : records) {
    uint32_t d = 0, m = 0;
    if (!r.defaults.empty()) {
      d = base + static_cast<uint32_t>(data.size());
      data.u32(static_cast<uint32_t>(r.defaults.size()));
      for (const auto& x : r.defaults) data.u24(x.start).u8(x.additional);
    }
    if (!r.mappings.empty()) {
      m = base + static_cast<uint32_t>(data.size());
      data.u32(static_cast<uint32_t>(r.mappings.size()));
      for (const auto& x : r.mappings) data.u24(x.character).u16(x.glyph);
    }
    offsets.push_back({d, m});
  }
  Builder b;
  b.u16(14).u32(static_cast<uint32_t>(base + data.size())).u32(static_cast<uint32_t>(records.size()));
  for (size_t i = 0; i < records.size(); ++i) b.u24(records[i].selector).u32(offsets[i].first).u32(offsets[i].second);
  b.bytes(data.vec());
  return b.take();
}

std::vector<uint8_t> FileOf(const FontTables& tables) {
  auto r = SerializeOTF(tables);
  return r.ok() ? std::move(*r) : std::vector<uint8_t>{};
}

std::string Sanitize(std::span<const uint8_t> font) {
  if (!HaveTool("ots-sanitize")) return "";
  TempDir dir;
  WriteFile(dir.File("f.ttf"), font);
  auto r = Run("ots-sanitize " + ShellQuote(dir.File("f.ttf")) + " /dev/null 2>&1");
  return r.status == 0 ? "" : "ots-sanitize: " + r.out;
}

std::string Shape(const std::string& fontPath, int face, const std::string& text) {
  auto r = Run("hb-shape --no-glyph-names --face-index=" + std::to_string(face) + " " + ShellQuote(fontPath) + " " +
               ShellQuote(text) + " 2>&1");
  return r.status == 0 ? r.out : "";
}

}  // namespace font::testing
