// The font reader as glyph painting reads it: a font source of the reader
// behind the rasteriser's small font interface (outlines, glyph runs,
// embedded bitmap strikes), and the font loader of one render, which reads
// the faces of a package through a font cache of its own within the
// render's font byte and face budgets.
#pragma once

#include <cstdint>
#include <memory>

#include "internal/platform/context.h"
#include "tolvey/font/source/source.h"
#include "tolvey/package/opc.h"
#include "tolvey/render/glyphs.h"

namespace tolvey {

// The font reader's source behind the rasteriser's interface.
std::shared_ptr<sceneFontSource> newSceneFontSource(fontSourceRef source);

// The font loader of one render over a package: each face is read once,
// the bytes read count against `fontBytes` and the faces against `fonts`.
// The package must outlive the loader and every copy of it.
sceneFontLoader newSceneFontLoader(const packageReader* pkg, const platform::Context& ctx, int64_t fontBytes,
                                   int64_t fonts);

}  // namespace tolvey
