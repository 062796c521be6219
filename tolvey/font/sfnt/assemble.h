// Writing standalone sfnt files from the tables of a parsed face, and the
// checks that a font the library produced has consistent tables.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "internal/platform/context.h"
#include "internal/platform/result.h"
#include "tolvey/font/sfnt/face.h"
#include "tolvey/font/sfnt/metrics.h"

namespace tolvey {

// A new sfnt file of the tags in the given order, each taken from the
// replacements or else from the face; `maxBytes` <= 0 means no limit.
platform::Result<std::vector<uint8_t>> assembleSFNT(const platform::Context* ctx, const fontFace& face,
                                                    const std::vector<uint32_t>& tags,
                                                    const std::map<uint32_t, std::vector<uint8_t>>* replacements,
                                                    int64_t maxBytes, size_t minHeadLength);

platform::Result<fontMetrics> validateFontSubsetMetrics(const fontFace* face, std::optional<fontOS2Metrics> os2,
                                                        bool allowMissing);
platform::Error validateCreatedFontNames(fontBytes name);
platform::Error validateCreatedFontPost(fontBytes post, uint32_t numGlyphs, bool cff);

}  // namespace tolvey
