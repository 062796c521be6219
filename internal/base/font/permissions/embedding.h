// The front door of font subsetting: whether a font may and can be subset,
// whether its embedding permissions allow editable embedding, and the subset
// entry points of the font resources, the OFD embedding and the PDF export.
//
// Fonts that must not or cannot be subset come back whole (the OFD and
// resource routes) rather than failing; the PDF route reports an error and
// lets the exporter embed the whole font. Every result is a new byte array;
// no operation changes the parsed font or the caller's bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "internal/base/font/sfnt/sfnt.h"
#include "internal/base/font/subset/source.h"
#include "internal/platform/errors.h"
#include "internal/platform/result.h"

namespace font {

// OS/2 fsType bits.
inline constexpr uint16_t kFSTypeRestricted = 0x0002;
inline constexpr uint16_t kFSTypePreviewPrint = 0x0004;
inline constexpr uint16_t kFSTypeEditable = 0x0008;
inline constexpr uint16_t kFSTypeNoSubsetting = 0x0100;
inline constexpr uint16_t kFSTypeBitmapOnly = 0x0200;

// Whether any of COLR, CBDT, sbix and "SVG " is present.
bool hasColourTables(const FontTables& tables);

// Whether the font may be subset (its fsType allows it, it has no colour
// tables) and can be (its outlines and variation tables are usable).
bool Subsettable(const SFNT& font);

// No error when the font's fsType allows editable embedding; otherwise
// "font does not permit editable embedding" (or the parse error).
platform::Error ValidateEmbedding(const Bytes& data);

// Subsets by glyph numbers. With `retainLayout` glyph numbers and the layout
// tables are kept; without it the subsetter may renumber and drops them.
platform::Result<std::vector<uint8_t>> SubsetSFNT(const Bytes& data, const std::vector<uint16_t>& glyphs,
                                                  bool retainLayout);
platform::Result<std::vector<uint8_t>> SubsetSFNTParsed(const SFNT* font, const Bytes& data,
                                                        const std::vector<uint16_t>& glyphs, bool retainLayout);

// The OFD subset: empty means "keep the font whole"; never an error.
std::vector<uint8_t> SubsetSourceSFNT(const Bytes& data, const sourceSubsetRequest* request);
std::vector<uint8_t> SubsetSourceSFNTParsed(const SFNT* font, const sourceSubsetRequest* request, uint64_t sizeBound);

// A compact subset numbered by `order` (glyph 0 first), for PDF embedding.
platform::Result<std::vector<uint8_t>> SubsetSFNTForPDFParsed(const SFNT* font, const std::vector<uint16_t>& order);

}  // namespace font
