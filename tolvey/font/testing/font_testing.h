// Test support of the font layer: sfnt files built from tables, big-endian
// writers for table fixtures, the Debian fonts the tests read, and a runner
// for the fontTools oracle scripts.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tolvey::font_testing {

using Bytes = std::vector<uint8_t>;

// Big-endian appenders.
void put8(Bytes& b, uint32_t v);
void put16(Bytes& b, uint32_t v);
void put24(Bytes& b, uint32_t v);
void put32(Bytes& b, uint32_t v);
void putTag(Bytes& b, const char* tag);
void set16(Bytes& b, size_t at, uint32_t v);
void set32(Bytes& b, size_t at, uint32_t v);

// An sfnt file with correct search fields, sorted records, padding,
// checksums and checkSumAdjustment (when a "head" of 12+ bytes is present).
Bytes buildSfnt(const std::map<std::string, Bytes>& tables, uint32_t version = 0x00010000);

// Minimal valid tables.
Bytes headTable(uint16_t unitsPerEm = 1000, uint16_t indexToLocFormat = 0);
Bytes maxpTable(uint16_t numGlyphs, bool version1 = true);
Bytes hheaTable(int16_t ascender, int16_t descender, uint16_t longMetrics);
// Advances and bearings: long records for the first `longMetrics` glyphs,
// bearings alone for the rest.
Bytes hmtxTable(const std::vector<std::pair<uint16_t, int16_t>>& metrics, size_t longMetrics);

// The file's bytes, or nullopt when it cannot be read.
std::optional<Bytes> readFile(const std::string& path);
// A Debian font path, or "" when the file is missing.
std::string debianFont(const std::string& relative);  // under /usr/share/fonts/
// True when /usr/bin/python3 imports fontTools.
bool haveFontTools();
// Runs /usr/bin/python3 with the script (stdin) and the arguments; gives
// its standard output, or nullopt when it failed.
std::optional<std::string> runPython(const std::string& script, const std::vector<std::string>& args);

}  // namespace tolvey::font_testing

namespace tolvey::font_testing {

// cmap fixtures.
struct CmapRecord {
  uint16_t platform, encoding;
  Bytes subtable;
};
Bytes cmapTable(const std::vector<CmapRecord>& records);

struct Segment {
  uint16_t start, end;
  int16_t delta;
  std::vector<uint16_t> glyphs;  // empty: idRangeOffset 0
};
// A format 4 subtable; a terminal 0xFFFF segment is added unless present.
Bytes cmapFormat4(std::vector<Segment> segments, uint16_t language = 0);
// Groups of (start, end, glyph) for formats 8, 12 and 13; format 8 takes the
// 8,192-byte is32 array.
struct Group {
  uint32_t start, end, glyph;
};
Bytes cmapGroups(uint16_t format, const std::vector<Group>& groups, const Bytes& is32 = {});
Bytes cmapFormat0(const std::vector<uint8_t>& glyphs, uint16_t language = 0);
Bytes cmapTrimmed(uint16_t format, uint32_t first, const std::vector<uint16_t>& glyphs);
// Groups for a code-to-glyph map: maximal runs of consecutive codes and glyphs.
std::vector<Group> groupsOf(const std::map<uint32_t, uint16_t>& map);

}  // namespace tolvey::font_testing

namespace tolvey::font_testing {

// CFF fixtures.
Bytes cffIndexBytes(const std::vector<Bytes>& objects, int offSize = 0);  // 0: smallest
// DICT pieces: a 5-byte integer, a real from its nibble text ("1.5", "-2E-3"), an operator.
void dictInt(Bytes& b, int32_t v);
void dictOp(Bytes& b, uint16_t op);  // 3072 + x for 12 x

struct CffFixture {
  std::vector<Bytes> charstrings{{14}};  // endchar
  Bytes topExtra;                        // entries added to the Top DICT
  Bytes privateDict;                     // without Subrs
  std::vector<Bytes> localSubrs;
  std::vector<Bytes> globalSubrs;
  int strings = 0;          // String INDEX entries ("s0", "s1", ...)
  int charsetOffset = -1;   // -1: a format 0 charset of SIDs 1.. (ISOAdobe-like custom)
  bool withPrivate = true;
};
// A name-keyed CFF table; offsets are 5-byte integers so the layout is fixed.
Bytes buildCff(const CffFixture& f);

}  // namespace tolvey::font_testing

namespace tolvey::font_testing {

// Bitmap fixtures: EBLC and EBDT tables of strikes with format 1 index
// subtables; each subtable holds consecutive glyph indices.
struct BitmapGlyph {
  uint16_t gid;
  uint16_t imageFormat;
  Bytes data;  // EBDT bytes of the glyph
};
struct StrikeSpec {
  uint8_t bitDepth = 1, flags = 1, ppem = 12;
  uint32_t colorRef = 0;
  std::vector<std::vector<BitmapGlyph>> subtables;
  uint8_t ppemY = 0;  // 0: ppem
};
std::pair<Bytes, Bytes> bitmapTables(const std::vector<StrikeSpec>& strikes);
// Image format 1/2 data: small metrics (bearingY = height, advance = width), then pixels.
Bytes smallBitmap(uint8_t w, uint8_t h, Bytes pixels);

}  // namespace tolvey::font_testing

namespace tolvey::font_testing {

// TrueType fixtures.
struct GlyfPoint {
  int x, y;
  bool on;
};
// A simple glyph record; the header box is the points' box unless given.
Bytes glyfSimple(const std::vector<std::vector<GlyfPoint>>& contours);
// A font of the glyph records (long loca), with the given advances and
// side bearings (one per glyph) and any further tables.
Bytes trueTypeFontBytes(const std::vector<Bytes>& glyphs, const std::vector<std::pair<uint16_t, int16_t>>& hmtx,
                   std::map<std::string, Bytes> extra = {}, uint16_t unitsPerEm = 1000);

}  // namespace tolvey::font_testing
