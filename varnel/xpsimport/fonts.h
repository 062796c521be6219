// Fonts of glyph runs: each font part read once per importer (de-obfuscated
// by the XPS library), opened with the editor's font backends, repaired
// when it does not open, and embedded once per distinct program.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "internal/platform/context.h"
#include "internal/platform/result.h"
#include "tolvey/font/part.h"
#include "varnel/backend/backend.h"
#include "varnel/editor/editor.h"

namespace tolvey {
class SceneSource;
}

namespace varnel {

// What a glyph run needs of its font.
struct xpsImportedFont {
  std::string id;  // the OFD font resource identifier
  std::shared_ptr<const FontMetrics> metrics;
  std::string fontName, familyName;
  bool bold = false;
};

// One font part, loaded: shareable between importers.
struct xpsCachedFont {
  sha256Digest hash{};  // of the program bytes that opened (repaired ones when mended)
  FontResource parsed;
  std::shared_ptr<const FontMetrics> metrics;
};

// The fonts of one importer: by font key and by program digest.
struct xpsFontTable {
  std::unordered_map<std::string, std::shared_ptr<const xpsImportedFont>> fonts;
  std::map<sha256Digest, std::shared_ptr<const xpsImportedFont>> fontByHash;
};

// The font reference up to its first "#", followed by "#index" when the run
// gives a collection index.
std::string xpsFontKey(std::string_view reference, uint32_t index, bool hasIndex);

// The name a font program is opened under: PostScript, full or family name,
// else the last element of its part name without extension; ".otf" for CFF
// outlines, else ".ttf". Only a hint to the backend: it never names a file.
std::string xpsFontProgramName(const tolvey::FontResource& font);

// Reads, opens and (when needed) repairs one font part. `name` is the
// reference as the source knows it; messages name `reference`.
platform::Result<std::shared_ptr<const xpsCachedFont>> loadXPSFontProgram(
    const platform::Context& ctx, tolvey::SceneSource* source, const RenderBackends& backends,
    std::string_view reference, std::string_view name);

}  // namespace varnel
