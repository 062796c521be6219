// Every subset entry point over hostile font files, starting from small
// valid TrueType and CFF fonts with layout and variation tables.
#include <cstddef>
#include <cstdint>

#include "internal/base/font/cff/cff_testing.h"
#include "internal/base/font/permissions/embedding.h"
#include "internal/base/font/subset/subset_testing.h"
#include "internal/base/font/testing/font_testing.h"
#include "internal/base/font/testing/fuzz_templates.h"

namespace {

std::vector<std::vector<uint8_t>> Templates() {
  using namespace font::testing;
  font::FontTables tt = TenGlyphTrueType();
  tt["cmap"] = font::Bytes(CmapTable({{0, 5, Format14Subtable({{0xFE00, {{0x41, 3}}, {{0x42, 6}}}})},
                                      {3, 1, Format4Subtable({{0x41, 1}, {0x42, 2}, {0x43, 9}})}}));
  // One single substitution 1 -> 7 and a ligature 2 3 -> 8.
  tt["GSUB"] = Builder()
                   .u16(1).u16(0).u16(10).u16(12).u16(14).u16(0).u16(0)
                   .u16(2).u16(6).u16(26)
                   .u16(1).u16(0).u16(1).u16(8)
                   .u16(1).u16(6).u16(6).u16(1).u16(1).u16(1)
                   .u16(4).u16(0).u16(1).u16(8)
                   .u16(1).u16(18).u16(1).u16(8).u16(1).u16(4).u16(8).u16(2).u16(3).u16(1).u16(1).u16(2)
                   .done();
  CFFSpec cff;
  cff.charstrings = {{14}, T2().n(100).n(0).n(0).op(21).op(14).done(), T2().n(200).n(0).n(0).op(21).op(14).done()};
  cff.charset = Charset0({34, 35});
  cff.priv = font::cffDict{{20, {500}}};
  font::FontTables otf = MinimalCFF(BuildCFF(cff), 3, CmapTable({{3, 1, Format4Subtable({{0x41, 1}, {0x42, 2}})}}));
  return {FileOf(tt), FileOf(otf)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<std::vector<uint8_t>> templates = Templates();
  const font::Bytes file(font::testing::FuzzInput({data, size}, templates));
  font::sourceSubsetRequest request;
  request.characters = {0x41, 0x42, 0xFE00, 0x4E00};
  request.glyphs = {{2, true}, {9, true}};
  const auto source = font::SubsetSourceSFNT(file, &request);
  (void)source;
  const auto err = font::ValidateEmbedding(file);
  err.Ignore();
  auto parsed = font::ParseSFNT(file);
  if (!parsed.ok()) return 0;
  const font::SFNT* f = parsed->get();
  (void)font::Subsettable(*f);
  for (bool retain : {false, true}) {
    auto r = font::SubsetSFNTParsed(f, file, {1, 2}, retain);
    (void)r;
  }
  auto pdf = font::SubsetSFNTForPDFParsed(f, {0, 2, 1});
  (void)pdf;
  return 0;
}
