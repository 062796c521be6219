// Fuzzes the font readers: the first byte chooses what the rest is: a whole
// font (faces, directory checks, metrics, cmap, glyph sources with TrueType
// or CFF outlines and design boxes, bitmap strikes and their selection,
// standalone faces), a bare cmap table, a bare CFF table, a charstring, or a
// font URI with its obfuscation key.
#include <cstddef>
#include <cstdint>

#include "tolvey/font/cmap/cmap.h"
#include "tolvey/font/sfnt/bitmap.h"
#include "tolvey/font/sfnt/cff.h"
#include "tolvey/font/sfnt/face.h"
#include "tolvey/font/sfnt/metrics.h"
#include "tolvey/font/sfnt/truetype.h"
#include "tolvey/font/part.h"
#include "tolvey/font/source/source.h"

namespace {

using namespace tolvey;

void cffFontGlyphs(fontBytes table, uint16_t upem) {
  auto set = parseCFFSet(table);
  if (!set.ok()) return;
  for (bool skip : {true, false}) {
    auto font = parseCFFFontWithOptions(*set, 0, skip);
    if (!font.ok()) continue;
    size_t n = std::min<size_t>(font->charstrings.size(), 64);
    for (size_t g = 0; g < n; ++g) {
      font->glyph(uint16_t(g)).Ignore();
      font->designMatrix(uint16_t(g), upem).Ignore();
    }
  }
}

void wholeFont(fontBytes data) {
  auto count = fontFaceCount(data);
  uint32_t faces = count.ok() ? std::min<uint32_t>(*count, 4) : 1;
  for (uint32_t i = 0; i < faces; ++i) {
    auto face = parseFontFace(data, i);
    if (!face.ok()) continue;
    face->validateDirectory();
    auto metrics = parseFontMetricsWithOS2(*face, std::nullopt);
    if (metrics.ok()) {
      for (uint32_t g = 0; g < std::min<uint32_t>(metrics->numGlyphs, 16); ++g) {
        metrics->verticalOrigin(uint16_t(g), 10).Ignore();
        metrics->verticalAdvance(uint16_t(g)).Ignore();
      }
      if (metrics->os2) fontEmbeddingRights(*metrics->os2).Ignore();
      if (auto cmapTable = face->table(fontTag("cmap")); cmapTable.ok()) {
        auto cmap = parseFontCmapWithWarning(*cmapTable, metrics->numGlyphs, "/font", [](const Diagnostic&) {});
        if (cmap.ok()) {
          for (int32_t cp : {0x20, 0x41, 0xE9, 0x4E00, 0xF041, 0x1F600}) cmap->unicodeGlyph(cp).Ignore();
          cmap->runesForGlyph(1, 8);
        }
      }
      auto bitmaps = parseFontBitmapsWithWork(&*face, metrics->numGlyphs, {});
      if (bitmaps.ok() && *bitmaps) {
        for (const auto& strike : (*bitmaps)->strikes) {
          fontBitmapDecode d;
          d.bitmaps = &**bitmaps;
          d.strike = &strike;
          d.work = 4096;
          d.pixels = 1 << 20;
          for (size_t k = 0; k < std::min<size_t>(strike.entries.size(), 16); ++k) d.decode(strike.entries[k].gid).Ignore();
        }
      }
      if (face->cff) {
        if (auto t = face->table(fontTag("CFF ")); t.ok()) cffFontGlyphs(*t, metrics->unitsPerEm);
      }
    }
    auto tt = parseTrueType(*face);
    if (tt.ok()) {
      for (uint32_t g = 0; g < std::min<uint32_t>(tt->numGlyphs, 32); ++g) tt->glyphOutline(uint16_t(g)).Ignore();
    }
    auto source = fontSource::newFontSourceWithWarning(*face, "/font", [](const Diagnostic&) {});
    if (source.ok()) {
      const fontSource& s = **source;
      for (uint32_t g = 0; g < std::min<uint32_t>(s.metrics().numGlyphs, 16); ++g) {
        s.glyphOutlineCached(uint16_t(g)).Ignore();
        s.glyphDesignBox(uint16_t(g)).Ignore();
        s.bitmapGlyphYMax(uint16_t(g)).Ignore();
      }
      s.glyphIndex(0x41).Ignore();
      s.selectBitmapStrikeNearest(false, {}, 12.5, 12.5).Ignore();
      s.selectBitmapStrikeWithWork(12, 12, true, {}).Ignore();
    }
    ExtractFontFace(data, i, 1 << 22).Ignore();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fontBytes rest(data + 1, size - 1);
  switch (data[0] % 5) {
    case 0:
      wholeFont(rest);
      break;
    case 1: {
      auto cmap = parseFontCmapWithWarning(rest, 300, "/font", {});
      if (cmap.ok()) {
        for (int32_t cp = 0; cp < 0x300; cp += 7) cmap->unicodeGlyph(cp).Ignore();
        for (uint16_t g = 1; g < 300; g += 37) cmap->runesForGlyph(g, 16);
      }
      break;
    }
    case 2:
      cffFontGlyphs(rest, 1000);
      break;
    case 3: {
      cffIndex subrs = {rest.subspan(0, rest.size() / 2)};
      type2Context ctx;
      ctx.globalSubr = ctx.localSubr = &subrs;
      ctx.maxOperations = 100000;
      parseType2(rest, ctx).Ignore();
      break;
    }
    case 4: {
      std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
      ParseFontURI(text).Ignore();
      FontObfuscationKey(text).Ignore();
      break;
    }
  }
  return 0;
}
