#include "internal/base/font/subset/table_lists.h"

#include <algorithm>
#include <vector>

#include "internal/base/font/table/generated.h"

namespace font {

bool recognisedSubsetTable(std::string_view tag) {
  return std::find(kSubsetKeptTables.begin(), kSubsetKeptTables.end(), tag) != kSubsetKeptTables.end() ||
         std::find(kSubsetDroppedTables.begin(), kSubsetDroppedTables.end(), tag) != kSubsetDroppedTables.end();
}

bool allSubsetTablesRecognised(const FontTables& tables) {
  for (const auto& [tag, data] : tables) {
    if (!recognisedSubsetTable(tag)) return false;
  }
  return true;
}

void dropSubsetTables(FontTables& tables) {
  for (std::string_view tag : kSubsetDroppedTables) tables.erase(std::string(tag));
}

uint16_t fontFSType(const FontTables& tables) {
  const Bytes os2 = TableOf(tables, "OS/2");
  return os2.size() < 10 ? 0 : U16(os2.data() + 8);
}

namespace {

// The length the OS/2 version defines, or 0 for a version it does not know.
size_t OS2Length(uint16_t version) {
  switch (version) {
    case 0: return 78;
    case 1: return 86;
    case 2: case 3: case 4: return 96;
    case 5: return 100;
    default: return 0;
  }
}

void NormalizeOS2(FontTables& tables) {
  auto it = tables.find("OS/2");
  if (it == tables.end() || it->second.size() < 2) return;
  Bytes os2 = it->second;
  const uint16_t version = U16(os2.data());
  const size_t want = OS2Length(version);
  if (want != 0 && os2.size() > want &&
      std::all_of(os2.begin() + want, os2.end(), [](uint8_t b) { return b == 0; })) {
    os2 = os2.Sub(0, want);
  }
  uint16_t fixed = version;
  if (os2.size() == 78 && version != 0) fixed = 0;
  if (os2.size() == 86 && version >= 2) fixed = 1;
  if (os2.size() == 96 && version >= 5) fixed = 4;
  if (fixed != version) {
    std::vector<uint8_t> copy = os2.ToVector();
    PutU16(copy.data(), fixed);
    os2 = Bytes(std::move(copy));
  }
  it->second = os2;
}

bool UsableName(const Bytes& name) {
  if (name.size() < 6) return false;
  const uint16_t format = U16(name.data()), count = U16(name.data() + 2), strings = U16(name.data() + 4);
  return (format == 0 || format == 1) && count != 0 && strings >= size_t{count} * 12 + 6 && strings <= name.size();
}

void NormalizeMaxp(FontTables& tables, bool cff) {
  auto it = tables.find("maxp");
  if (it == tables.end() || it->second.size() < 6) return;
  const Bytes maxp = it->second;
  const uint32_t version = U32(maxp.data());
  const uint16_t glyphs = U16(maxp.data() + 4);
  if (cff) {
    if (!(maxp.size() == 6 && version == 0x00005000)) it->second = Bytes(buildCFFMaxpTable(glyphs));
    return;
  }
  if (maxp.size() > 32 && version == 0x00010000) {
    it->second = maxp.Sub(0, 32);
  } else if (maxp.size() < 32) {
    std::vector<uint8_t> t;
    t.reserve(32);
    AppendU32(t, 0x00010000);
    AppendU16(t, glyphs);
    for (uint16_t v : {1024, 256, 2048, 512, 2, 256, 256, 256, 64, 1024, 4096, 64, 16}) AppendU16(t, v);
    it->second = Bytes(std::move(t));
  }
}

// Cuts a metrics table to numGlyphs - n long metrics' worth of trailing data.
void CutMetrics(FontTables& tables, const char* header, const char* metrics) {
  const Bytes maxp = TableOf(tables, "maxp"), hea = TableOf(tables, header);
  auto it = tables.find(metrics);
  if (it == tables.end() || maxp.size() < 6 || hea.size() < 36) return;
  const size_t glyphs = U16(maxp.data() + 4), longs = U16(hea.data() + 34);
  if (longs == 0 || glyphs < longs) return;
  const size_t need = (glyphs - longs) * 2 + longs * 4;
  if (it->second.size() > need) it->second = it->second.Sub(0, need);
}

void CutTo(FontTables& tables, const char* tag, size_t size) {
  auto it = tables.find(tag);
  if (it != tables.end() && it->second.size() > size) it->second = it->second.Sub(0, size);
}

}  // namespace

void normalizeSubsetTables(FontTables& tables, bool cff) {
  if (!cff) {
    auto glyf = tables.find("glyf");
    if (glyf != tables.end() && glyf->second.empty()) glyf->second = Bytes(std::vector<uint8_t>(2, 0));
  }
  std::erase_if(tables, [](const auto& entry) { return entry.second.empty(); });
  NormalizeOS2(tables);
  if (!UsableName(TableOf(tables, "name"))) tables["name"] = Bytes(buildNameTable());
  {
    const Bytes post = TableOf(tables, "post");
    if (post.size() < 32) {
      tables["post"] = Bytes(BuildPostTable());
    } else if (post.size() > 32 && U32(post.data()) == 0x00030000) {
      tables["post"] = post.Sub(0, 32);
    }
  }
  NormalizeMaxp(tables, cff);
  CutTo(tables, "head", 54);
  {
    auto hhea = tables.find("hhea");
    if (hhea != tables.end() && hhea->second.size() > 36 && U32(hhea->second.data()) == 0x00010000) {
      hhea->second = hhea->second.Sub(0, 36);
    }
  }
  CutTo(tables, "vhea", 36);
  CutMetrics(tables, "hhea", "hmtx");
  CutMetrics(tables, "vhea", "vmtx");
}

}  // namespace font
