// CFF2 tables over arbitrary bytes, or as edits of a small valid table with
// a variation store, blends, hints, subroutines and two glyphs: parsing and
// the default-instance outline of every glyph, re-encoded as Type 2.
#include <cstdint>

#include "internal/base/font/cff2/cff2.h"
#include "internal/base/font/cff2/default_instance.h"
#include "internal/base/font/table/bytes.h"
#include "internal/base/font/testing/fuzz_templates.h"

namespace {

void Int5(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(29);
  font::AppendU32(out, v);
}

std::vector<uint8_t> Index32(const std::vector<std::vector<uint8_t>>& items) {
  std::vector<uint8_t> out;
  font::AppendU32(out, static_cast<uint32_t>(items.size()));
  if (items.empty()) return out;
  out.push_back(1);
  uint32_t at = 1;
  out.push_back(static_cast<uint8_t>(at));
  for (const auto& i : items) {
    at += static_cast<uint32_t>(i.size());
    out.push_back(static_cast<uint8_t>(at));
  }
  for (const auto& i : items) out.insert(out.end(), i.begin(), i.end());
  return out;
}

std::vector<uint8_t> Template() {
  // Glyph 1: hints, a mask, a moveto, lines with a blend, a local subroutine.
  const std::vector<uint8_t> glyph = {0x95, 0x9F, 0x01, 0xA9, 0xB3, 0x13, 0xC0,  // 10 20 hstem 30 40 hintmask
                                      0xEF, 0xEF, 0x15,                          // 100 100 rmoveto
                                      0xF8, 0x24, 0xBD, 0x8C, 0x10, 0x8B, 0x05,  // 300 50 1 blend 0 rlineto
                                      0x20, 0x0A};                               // -107 callsubr
  const std::vector<uint8_t> subr = {0x90, 0x90, 0x05};                        // 5 5 rlineto
  std::vector<uint8_t> store;
  font::AppendU16(store, 30);  // length
  font::AppendU16(store, 1);   // format
  font::AppendU32(store, 12);  // region list
  font::AppendU16(store, 1);   // one item variation data
  font::AppendU32(store, 22);
  font::AppendU16(store, 1);   // axis count
  font::AppendU16(store, 1);   // region count
  font::AppendU16(store, 0);
  font::AppendU16(store, 0x4000);
  font::AppendU16(store, 0x4000);
  for (uint32_t v : {0u, 0u, 1u, 0u}) font::AppendU16(store, v);  // items, shorts, one region, region 0
  const auto gsubrs = Index32({});
  const auto chars = Index32({{}, glyph});
  std::vector<uint8_t> priv;
  Int5(priv, 8);
  priv.push_back(19);
  priv.insert(priv.end(), {0x8B, 22});  // 0 vsindex
  const auto subrs = Index32({subr});
  const size_t topLen = 19;
  const size_t storeAt = 5 + topLen + gsubrs.size();
  const size_t charsAt = storeAt + store.size();
  std::vector<uint8_t> fd;
  const size_t fdArrayLen = 4 + 1 + 2 + 11;
  const size_t privAt = charsAt + chars.size() + fdArrayLen;
  Int5(fd, static_cast<uint32_t>(priv.size()));
  Int5(fd, static_cast<uint32_t>(privAt));
  fd.push_back(18);
  std::vector<uint8_t> out = {2, 0, 5, 0, static_cast<uint8_t>(topLen)};
  Int5(out, static_cast<uint32_t>(charsAt));
  out.push_back(17);
  Int5(out, static_cast<uint32_t>(charsAt + chars.size()));
  out.insert(out.end(), {12, 36});
  Int5(out, static_cast<uint32_t>(storeAt));
  out.push_back(24);
  for (const std::vector<uint8_t>* part : std::initializer_list<const std::vector<uint8_t>*>{&gsubrs, &store, &chars}) {
    out.insert(out.end(), part->begin(), part->end());
  }
  const auto fdArray = Index32({fd});
  out.insert(out.end(), fdArray.begin(), fdArray.end());
  out.insert(out.end(), priv.begin(), priv.end());
  out.insert(out.end(), subrs.begin(), subrs.end());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<std::vector<uint8_t>> templates = {Template()};
  auto t = font::CFF2Table::Parse(font::Bytes(font::testing::FuzzInput({data, size}, templates)));
  if (!t.ok()) return 0;
  for (size_t g = 0; g < t->glyphCount() && g < 64; ++g) {
    auto outline = t->Outline(g);
    if (outline.ok()) (void)font::cffOutlineProgram(*outline, 500);
  }
  return 0;
}
