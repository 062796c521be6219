// Rebuilding the tables of damaged or bare embedded fonts.
#include "internal/base/font/repair/repair.h"

#include <algorithm>
#include <cstring>

#include "internal/base/font/cff/cff_charset.h"
#include "internal/base/font/cff/cff_data.h"
#include "internal/base/font/cff2/default_instance.h"
#include "internal/base/font/cffsanitize/sanitize.h"
#include "internal/base/font/cmap/cmap_read.h"
#include "internal/base/font/otfwrap/otfwrap.h"
#include "internal/base/font/sfnt/sfnt.h"
#include "internal/base/font/table/generated.h"
#include "internal/base/font/type2/matrix.h"
#include "internal/base/font/type2/type2.h"

namespace font {

using platform::Result;

namespace {

constexpr int32_t kPackedBase = 0xF0000;

bool BareCFF(std::span<const uint8_t> d) {
  return d.size() >= 4 && d[0] == 1 && d[1] == 0 && d[2] > 3 && d[2] <= d.size() && d[3] >= 1 && d[3] <= 4;
}

bool SFNTSignature(std::span<const uint8_t> d) {
  if (d.size() < 4) return false;
  return U32(d.data()) == 0x00010000 || std::memcmp(d.data(), "true", 4) == 0 ||
         std::memcmp(d.data(), "OTTO", 4) == 0;
}

// A copy of the first `n` bytes of a table.
Bytes Cut(const Bytes& t, size_t n) { return Bytes::Copy(t.span().first(n)); }

// The fixed maxp 1.0 of repaired TrueType fonts.
std::vector<uint8_t> TrueTypeMaxp(uint16_t glyphs) {
  std::vector<uint8_t> t;
  t.reserve(32);
  AppendU32(t, 0x00010000);
  AppendU16(t, glyphs);
  for (uint16_t v : {1024, 256, 2048, 512, 2, 256, 256, 256, 64, 1024, 4096, 64, 16}) AppendU16(t, v);
  return t;
}

size_t ExpectedOS2Size(uint16_t version) {
  switch (version) {
    case 0: return 78;
    case 1: return 86;
    case 2: case 3: case 4: return 96;
    case 5: return 100;
    default: return 0;
  }
}

// The glyph-location format a rebuilt head must keep: the old head's when
// it says 0 or 1, else the one under which loca ends exactly at glyf's end.
uint16_t KeptLocationFormat(const Bytes& oldHead, const FontTables& tables) {
  if (oldHead.size() >= 52) {
    const uint16_t v = U16(oldHead.data() + 50);
    if (v <= 1) return v;
  }
  const Bytes loca = TableOf(tables, "loca");
  const size_t glyf = TableOf(tables, "glyf").size();
  if (loca.size() >= 8 && loca.size() % 4 == 0 && U32(loca.data() + loca.size() - 4) == glyf) return 1;
  if (loca.size() >= 4 && loca.size() % 2 == 0 && 2u * U16(loca.data() + loca.size() - 2) == glyf) return 0;
  return 0;
}

}  // namespace

uint16_t inferCFFUnitsPerEm(std::span<const uint8_t> d) {
  if (d.size() <= 3 || d[2] > d.size()) return 0;
  const size_t topAt = d[2] + getCFFIndexCount(d, d[2]).second;
  const auto [first, length] = getCFFIndexData(d, static_cast<int64_t>(topAt));
  if (first.data() == nullptr) return 0;
  auto top = readCFFDictionary(first, false);
  if (!top.ok()) return 0;
  auto m = readCFFMatrix(*top, kDefaultFontMatrix);
  if (!m.ok()) return 0;
  return static_cast<uint16_t>(cffUnitsPerEm(*m));
}

uint32_t inferTrueTypeNumGlyphs(const FontTables& tables, bool headValid) {
  const Bytes head = TableOf(tables, "head");
  const Bytes loca = TableOf(tables, "loca");
  if (headValid && head.size() >= 54 && !loca.empty()) {
    const uint16_t format = U16(head.data() + 50);
    if (format == 0 && loca.size() >= 4 && loca.size() <= 0x20001) return static_cast<uint32_t>(loca.size() / 2 - 1);
    if (format == 1 && loca.size() >= 8 && loca.size() <= 0x40003) return static_cast<uint32_t>(loca.size() / 4 - 1);
  }
  const Bytes hhea = TableOf(tables, "hhea");
  const Bytes hmtx = TableOf(tables, "hmtx");
  if (hhea.size() >= 36) {
    const uint32_t m = U16(hhea.data() + 34);
    if (m != 0) {
      if (hmtx.size() >= 4u * m) {
        const uint64_t n = m + (hmtx.size() - 4u * m) / 2;
        if (n <= 0xFFFF) return static_cast<uint32_t>(n);
      }
      return m;
    }
  }
  if (hmtx.size() >= 4 && hmtx.size() <= 0x3FFFF) return static_cast<uint32_t>(hmtx.size() / 4);
  return 0;
}

Result<FontRepair> fixTrueTypeMode(const Bytes& input, bool packedCmap, bool rebuildUnusableCmap, bool repairNames) {
  VARNEL_ASSIGN_OR_RETURN(const Bytes font, DefaultCFF2Font(input));
  FontRepair out;
  out.data = font;
  if (font.size() < 12) return out;
  bool changed = !(font == input);
  bool isCFF = std::memcmp(font.data(), "OTTO", 4) == 0;
  const auto d = font.span();

  // The directory, keeping every table that lies inside the data.
  FontTables tables;
  const size_t count = U16(d.data() + 4);
  for (size_t i = 0; i < count; ++i) {
    const size_t rec = 12 + 16 * i;
    if (!InRange(d.size(), rec, 16)) {
      changed = true;
      break;
    }
    const uint32_t offset = U32(d.data() + rec + 8), length = U32(d.data() + rec + 12);
    if (!InRange(d.size(), offset, length)) {
      changed = true;
      continue;
    }
    tables[std::string(reinterpret_cast<const char*>(d.data() + rec), 4)] = font.Sub(offset, length);
    const uint64_t padded = (static_cast<uint64_t>(offset) + length + 3) & ~uint64_t{3};
    if (offset % 4 != 0 || padded > d.size()) changed = true;
  }

  bool headBad = false;
  uint16_t units = 0;
  const Bytes oldHead = TableOf(tables, "head");
  if (oldHead.size() < 54) {
    headBad = true;
  } else {
    if (oldHead.size() > 54) {
      tables["head"] = Cut(oldHead, 54);
      changed = true;
    }
    const uint16_t u = U16(oldHead.data() + 18);
    if (u >= 16 && u <= 16384) {
      units = u;
    } else {
      headBad = true;
    }
  }

  const Bytes sourceCFF = TableOf(tables, "CFF ");
  if (tables.count("CFF ") != 0) {
    VARNEL_ASSIGN_OR_RETURN(const Bytes sanitized, SanitizeCFF(sourceCFF));
    VARNEL_ASSIGN_OR_RETURN(const Bytes normalized, NormalizeCFFCharstringsAt(sanitized, units));
    if (!(normalized == sourceCFF)) {
      tables["CFF "] = normalized;
      changed = true;
    }
    isCFF = true;
  }
  if (auto it = tables.find("cmap"); it != tables.end()) {
    VARNEL_ASSIGN_OR_RETURN(const Bytes normalized, normalizeCmap(it->second));
    if (!(normalized == it->second)) {
      it->second = normalized;
      changed = true;
    }
  }
  if (auto it = tables.find("OS/2"); it != tables.end() && it->second.size() >= 2) {
    const size_t want = ExpectedOS2Size(U16(it->second.data()));
    if (want != 0 && it->second.size() > want) {
      const auto tail = it->second.span().subspan(want);
      if (std::all_of(tail.begin(), tail.end(), [](uint8_t b) { return b == 0; })) {
        it->second = Cut(it->second, want);
        changed = true;
      }
    }
  }
  const Bytes cmap = TableOf(tables, "cmap");
  const bool cmapUnusable = tables.count("cmap") == 0 || !hasUsableCmap(cmap.span());
  bool nameBad = tables.count("name") == 0;
  if (repairNames && !nameBad && SFNTName(tables, {6, 4, 1}).empty()) nameBad = true;

  const Bytes maxp = TableOf(tables, "maxp");
  uint32_t numGlyphs = maxp.size() >= 6 ? U16(maxp.data() + 4) : 0;
  bool maxpBad = true;
  if (numGlyphs != 0) {
    if (isCFF) {
      maxpBad = !(maxp.size() == 6 && U32(maxp.data()) == 0x00005000);
    } else {
      maxpBad = !(maxp.size() >= 32 && U32(maxp.data()) == 0x00010000);
    }
  }
  if (numGlyphs == 0) {
    if (isCFF) {
      auto n = parseCFFAndCountGlyphs(TableOf(tables, "CFF ").span());
      numGlyphs = !n.ok() || *n < 1 ? 0 : static_cast<uint32_t>(std::min<int64_t>(*n, 65535));
    } else {
      numGlyphs = inferTrueTypeNumGlyphs(tables, !headBad);
    }
    if (numGlyphs == 0) numGlyphs = 255;
  }
  numGlyphs = std::min<uint32_t>(numGlyphs, 65535);

  bool hheaBad = tables.count("hhea") == 0;
  bool hmtxBad = tables.count("hmtx") == 0;
  if (!hheaBad && !hmtxBad) {
    const Bytes hhea = TableOf(tables, "hhea");
    const Bytes hmtx = TableOf(tables, "hmtx");
    const uint32_t metrics = hhea.size() >= 36 ? U16(hhea.data() + 34) : 0;
    if (hhea.size() < 36 || metrics == 0 || metrics > numGlyphs) {
      hheaBad = true;
    } else {
      const size_t want = 4u * metrics + 2u * (numGlyphs - metrics);
      if (hmtx.size() < want) {
        hmtxBad = true;
      } else if (hmtx.size() > want) {
        tables["hmtx"] = Cut(hmtx, want);
        changed = true;
      }
    }
  }
  if (hheaBad && !hmtxBad) {
    const Bytes hmtx = TableOf(tables, "hmtx");
    const size_t want = 4u * numGlyphs;
    if (hmtx.size() < want) {
      hmtxBad = true;
    } else if (hmtx.size() > want) {
      tables["hmtx"] = Cut(hmtx, want);
      changed = true;
    }
  } else if (hmtxBad && !hheaBad && TableOf(tables, "hhea").size() < 36) {
    hheaBad = true;
  }

  bool postBad = true;
  if (const Bytes post = TableOf(tables, "post"); post.size() >= 32) {
    switch (U32(post.data())) {
      case 0x00010000:
        postBad = isCFF || post.size() != 32;
        break;
      case 0x00020000:
        postBad = post.size() < 34 || U16(post.data() + 32) != numGlyphs || post.size() < 34 + 2u * numGlyphs;
        break;
      case 0x00030000:
        postBad = post.size() != 32;
        break;
      default:
        break;
    }
  }

  const bool rebuildCmap = packedCmap || (rebuildUnusableCmap && cmapUnusable);
  out.cmapUnusable = cmapUnusable;
  if (!rebuildCmap && !headBad && !maxpBad && !hheaBad && !hmtxBad && tables.count("OS/2") != 0 &&
      !(nameBad && repairNames) && !postBad && !changed) {
    return out;
  }

  const uint16_t glyphs = static_cast<uint16_t>(numGlyphs);
  if (headBad) {
    const Bytes cff = TableOf(tables, "CFF ");
    units = isCFF && tables.count("CFF ") != 0 ? inferCFFUnitsPerEm(cff.span()) : 0;
    if (units == 0) units = 1000;
    std::vector<uint8_t> head = buildHeadTable(units);
    // A replaced head must not change how loca is read.
    PutU16(head.data() + 50, KeptLocationFormat(oldHead, tables));
    tables["head"] = Bytes(std::move(head));
  }
  if (maxpBad) tables["maxp"] = Bytes(isCFF ? buildCFFMaxpTable(glyphs) : TrueTypeMaxp(glyphs));
  if (hmtxBad) {
    std::vector<uint16_t> widths;
    if (isCFF && tables.count("CFF ") != 0) {
      auto w = parseCFFWidths(TableOf(tables, "CFF "), glyphs);
      if (w.ok()) widths = std::move(*w);
    }
    if (widths.empty()) widths.assign(glyphs, static_cast<uint16_t>(units / 2));
    tables["hmtx"] = Bytes(buildHmtxTable(widths));
    if (!hheaBad) {
      std::vector<uint8_t> hhea = TableOf(tables, "hhea").ToVector();
      if (hhea.size() >= 36) PutU16(hhea.data() + 34, glyphs);
      tables["hhea"] = Bytes(std::move(hhea));
    }
  }
  if (hheaBad) {
    const Bytes hmtx = TableOf(tables, "hmtx");
    uint16_t widest = 0;
    const size_t records = std::min<size_t>(hmtx.size() / 4, glyphs);
    for (size_t g = 0; g < records; ++g) widest = std::max(widest, U16(hmtx.data() + 4 * g));
    tables["hhea"] = Bytes(buildHheaTableForUnits(glyphs, units, widest));
  }
  if (tables.count("OS/2") == 0) {
    const Bytes hhea = TableOf(tables, "hhea");
    auto metrics = defaultVerticalMetrics(units);
    if (hhea.size() >= 10) metrics = {I16(hhea.data() + 4), I16(hhea.data() + 6)};
    tables["OS/2"] = Bytes(BuildOS2TableWithMetrics(metrics.first, metrics.second));
  }
  if (rebuildCmap) {
    CharMap mapping;
    if (!cmapUnusable) {
      if (auto m = ParseCmapMappings(TableOf(tables, "cmap").span())) mapping = std::move(*m);
    }
    if (mapping.empty() && isCFF && !sourceCFF.empty()) {
      if (auto m = getCmapFromCFF(sourceCFF.span(), glyphs)) mapping = std::move(*m);
    }
    if (packedCmap) {
      tables["cmap"] = Bytes(buildPackedCmapTable(glyphs, mapping));
      for (uint32_t g = 0; g < glyphs; ++g) mapping[kPackedBase + static_cast<int32_t>(g)] = static_cast<uint16_t>(g);
      out.characters = std::move(mapping);
    } else {
      tables["cmap"] = Bytes(BuildCmapTable(glyphs, &mapping));
    }
  }
  if (nameBad && repairNames) tables["name"] = Bytes(buildNameTable());
  if (postBad) tables["post"] = Bytes(BuildPostTable());
  VARNEL_ASSIGN_OR_RETURN(std::vector<uint8_t> written, SerializeOTF(tables));
  out.changed = true;
  out.data = Bytes(std::move(written));
  return out;
}

Result<FontRepair> fixTrueType(const Bytes& font, bool packedCmap, bool repairNames) {
  return fixTrueTypeMode(font, packedCmap, false, repairNames);
}

namespace {

Result<FontRepair> FixData(const Bytes& font, bool aggressive, bool packedCmap, bool repairNames) {
  FontRepair out;
  out.data = font;
  const auto d = font.span();
  if (d.size() <= 3) return out;
  if (BareCFF(d)) {
    VARNEL_ASSIGN_OR_RETURN(WrappedCFF wrapped, WrapCFFToOTF(font));
    out.changed = true;
    out.data = Bytes(std::move(wrapped.font));
    out.cmapUnusable = true;
    if (aggressive) out.characters = std::move(wrapped.characters);
    return out;
  }
  if (!SFNTSignature(d)) return out;
  if (aggressive) return fixTrueTypeMode(font, packedCmap, false, repairNames);
  VARNEL_ASSIGN_OR_RETURN(FontRepair r, fixTrueTypeMode(font, false, true, repairNames));
  r.characters.reset();
  return r;
}

}  // namespace

Result<FontRepair> FixDataAggressive(const Bytes& font, bool packedCmap, bool repairNames) {
  return FixData(font, true, packedCmap, repairNames);
}

Result<FontRepair> FixDataForNative(const Bytes& font, bool repairNames) {
  return FixData(font, false, false, repairNames);
}

}  // namespace font
