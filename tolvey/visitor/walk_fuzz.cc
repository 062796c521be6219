// Fuzz target: page walks over hostile scenes. An input whose first byte
// has bit 1 set is the body of one FixedPage (after that byte); any other
// is an archive of ArchiveFromFuzzInput. Every page is walked with every
// option on, groups skipped by the input's choice, and the brushes of the
// events resolved as tile patterns and gradients. Invariants: every group
// entered is left once on a successful walk, path events carry data,
// outline lists match their positions, and no print-rendering reason
// appears.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "tolvey/brush/resolve/gradient.h"
#include "tolvey/brush/resolve/pattern.h"
#include "tolvey/package/testing.h"
#include "tolvey/visitor/testing/walk_testing.h"
#include "tolvey/visitor/walk.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  __builtin_trap();
}

void resolveBrush(const tolvey::BrushRef& b, const tolvey::WalkState& s) {
  if (!b) return;
  if (b->Kind == tolvey::BrushKind::kImage || b->Kind == tolvey::BrushKind::kVisual) {
    auto p = tolvey::ResolveBrushTilePattern(b.get(), s.Matrix);
    if (p.ok() && (p->Cells.empty() || !(p->TileWidth > 0) || !(p->TileHeight > 0))) fail("empty tile pattern");
  }
  if (b->Kind == tolvey::BrushKind::kLinearGradient || b->Kind == tolvey::BrushKind::kRadialGradient) {
    tolvey::GradientResolveOptions o;
    o.ResampleScRGB = true;
    auto g = tolvey::ResolveGradientStops(nullptr, nullptr, b.get(), s.PagePart, s, &o);
    if (g.ok() && (g->Stops.size() < 2 || g->Stops.front().Offset != 0 || g->Stops.back().Offset != 1))
      fail("gradient stops do not cover 0..1");
  }
}

void checkReasons(tolvey::FallbackReason r) {
  if (uint32_t(r) & (64 | 128 | 256)) fail("print-rendering reason in a page walk");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1 << 18)) return 0;
  platform::Result<std::unique_ptr<tolvey::Reader>> r = platform::Error();
  if (data[0] & 2) {
    tolvey::walk_testing::PagePackage p;
    p.body.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    r = tolvey::walk_testing::OpenPage(p);
  } else {
    const std::string archive = tolvey::testing::ArchiveFromFuzzInput(data, size);
    tolvey::ReaderOptions options;
    options.limits.MaxPartBytes = 1 << 20;
    options.limits.MaxPackageBytes = 4 << 20;
    options.limits.MaxPageCount = 16;
    options.Warning = [](const tolvey::Diagnostic&) {};
    r = tolvey::Reader::NewReader(platform::Context(), tolvey::testing::StringSource(archive),
                                  static_cast<int64_t>(archive.size()), &options);
  }
  if (!r.ok()) return 0;
  const tolvey::Reader& reader = **r;
  const uint8_t skipMask = data[0] >> 2;
  int64_t open = 0, entered = 0;
  tolvey::SceneVisitor v;
  v.EnterGroup = [&](const platform::Context&, const tolvey::WalkGroupEvent& e) -> platform::Error {
    checkReasons(e.FallbackReasons);
    resolveBrush(e.Brush, e.State);
    if ((skipMask >> (entered++ % 6)) & 1) return tolvey::ErrSkipGroup();
    ++open;
    return {};
  };
  v.LeaveGroup = [&](const platform::Context&, const tolvey::WalkGroupEvent&) -> platform::Error {
    if (--open < 0) fail("group left that was not entered");
    return {};
  };
  v.Path = [&](const platform::Context&, const tolvey::WalkPathEvent& e) -> platform::Error {
    if (!e.Data || !e.Element()) fail("path event without data or element");
    checkReasons(e.FallbackReasons);
    resolveBrush(e.Fill, e.State);
    resolveBrush(e.Stroke, e.State);
    (void)e.Bounds();
    return {};
  };
  v.Image = [&](const platform::Context&, const tolvey::WalkImageEvent& e) -> platform::Error {
    if (!e.Brush || !e.Element()) fail("image event without brush or element");
    checkReasons(e.FallbackReasons);
    resolveBrush(e.Brush, e.State);
    return {};
  };
  v.Glyphs = [&](const platform::Context&, const tolvey::WalkGlyphsEvent& e) -> platform::Error {
    if (!e.Outlines.empty() && e.Outlines.size() != e.Glyphs.size()) fail("outline count differs from glyphs");
    checkReasons(e.FallbackReasons);
    resolveBrush(e.Fill, e.State);
    (void)e.Bounds();
    if (!e.Glyphs.empty()) (void)tolvey::ResolveGlyphsOutlines(reader, nullptr, e);
    return {};
  };
  v.Diagnostic = [](const tolvey::Diagnostic&) {};
  tolvey::WalkOptions o;
  o.ExpandVisualBrush = true;
  o.ExpandTiledVisualBrush = true;
  o.ResolveGlyphOutlines = true;
  o.IncludeInvisible = true;
  for (int64_t i = 0; i < reader.PageCount() && i < 4; ++i) {
    open = 0;
    platform::Error e = tolvey::Walk(reader, nullptr, i, &v, &o);
    if (!e && open != 0) fail("groups left open after a successful walk");
  }
  return 0;
}
