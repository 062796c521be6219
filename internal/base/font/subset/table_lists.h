// The table lists every subsetter shares and the header clean-up of a subset
// font before it is written.
//
// A source subset may only be made of a font whose every table is known: the
// recognised tables are those a subset can carry (kept) plus those it must
// drop because they describe glyph data that no longer exists or tooling
// leftovers (dropped). A font carrying any other table (variation, colour,
// AAT tables and the like) is embedded whole instead.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "internal/base/font/table/tables.h"

namespace font {

inline constexpr std::array<std::string_view, 28> kSubsetKeptTables = {
    "BASE", "CFF ", "FFTM", "GDEF", "GPOS", "GSUB", "MATH", "OS/2", "PCLT", "STAT",
    "VORG", "cmap", "cvt ", "fpgm", "gasp", "glyf", "head", "hhea", "hmtx", "kern",
    "loca", "maxp", "meta", "name", "post", "prep", "vhea", "vmtx"};

inline constexpr std::array<std::string_view, 23> kSubsetDroppedTables = {
    "DSIG", "EBDT", "EBLC", "EBSC", "JSTF", "hdmx", "LTSH", "VDMX", "MERG", "TSI0", "TSI1", "TSI2",
    "TSI3", "TSI4", "TSI5", "TSIB", "TSID", "TSIJ", "TSIP", "TSIS", "TSIV", "PfEd", "Debg"};

// Whether the tag is one of the 51 tables a source subset accepts.
bool recognisedSubsetTable(std::string_view tag);
// Whether every table of the map is recognised.
bool allSubsetTablesRecognised(const FontTables& tables);
// Removes the dropped tables from the map (absent ones are ignored).
void dropSubsetTables(FontTables& tables);

// Cleans the header tables of a subset in place: empty tables go (an empty
// glyf of a TrueType font becomes two zero bytes first), OS/2 loses zero
// padding beyond its version's length, a broken or missing name and post are
// generated, maxp takes the form the outline kind wants, head, hhea and vhea
// lose trailing bytes, and hmtx and vmtx are cut to their needed length.
// Entries are replaced, never written into.
void normalizeSubsetTables(FontTables& tables, bool cff);

// The OS/2 fsType (0 when OS/2 is missing or shorter than 10 bytes).
uint16_t fontFSType(const FontTables& tables);

}  // namespace font
