// The glyph and image conversions plugged into the page walk: the scene
// converter's shared operations offered to them as a sink.

#include "varnel/xpsimport/images.h"
#include "varnel/xpsimport/import.h"
#include "varnel/xpsimport/scene.h"
#include "varnel/xpsimport/text.h"

namespace varnel {

using platform::Context;
using platform::Error;

namespace {

class converterSink final : public xpsSceneSink {
 public:
  explicit converterSink(xpsSceneConverter& c) : conv_(c) {}

  Error rasterizeElement(const Context& ctx, const tolvey::ElementRef& element, const tolvey::WalkState& state,
                         bool* added) override {
    const size_t before = conv_.objectCount();
    Error e = conv_.rasterizeElement(ctx, element, state);
    if (added != nullptr) *added = conv_.objectCount() > before;
    return e;
  }
  platform::Result<xpsPaint> buildBrush(const Context& ctx, const tolvey::Brush* brush, double opacity,
                                        const xps::RectMM& box, const tolvey::WalkState& state) override {
    const xpsBrushPlace place{box.X, box.Y, &state};
    return conv_.paint(ctx, brush, opacity, state, &place);
  }
  platform::Result<Ref<Clips>> buildClips(const Context&, const tolvey::WalkState& state, const xps::RectMM& box,
                                          bool* invisible) override {
    return conv_.buildClips(state.Clip, box.X, box.Y, box.W, box.H, invisible);
  }
  std::vector<Action> resolveActions(const Context& ctx, const tolvey::WalkState& state) override {
    return conv_.resolveActions(ctx, state);
  }
  Error emitFilledGeometry(const Context& ctx, const tolvey::Geometry& geometry, const tolvey::BrushRef& fill,
                           const std::vector<Action>& actions, const tolvey::Matrix& m, double opacity,
                           const tolvey::WalkState& state, const tolvey::ElementRef& element, bool* added,
                           bool* rasterized) override {
    const size_t before = conv_.objectCount();
    auto r = conv_.emitFilledGeometry(ctx, geometry, fill.get(), actions, m, opacity, state, element);
    if (!r.ok()) return r.error();
    *rasterized = *r;
    *added = conv_.objectCount() > before;
    return {};
  }
  void addObject(GraphicObject obj) override { conv_.appendObject(std::move(obj)); }

 private:
  xpsSceneConverter& conv_;
};

}  // namespace

void installXPSConverters(xpsImporter& imp) {
  // The hooks reach the importer through the converter, so that the
  // private importer copies of a parallel run can share them.
  imp.glyphsHook = [](xpsSceneConverter& conv, const Context& ctx, const tolvey::WalkGlyphsEvent& ev) {
    converterSink sink(conv);
    xpsGlyphConverter glyphs(conv.importer(), sink, conv.pageIndex());
    return glyphs.onGlyphs(ctx, ev);
  };
  imp.imageHook = [](xpsSceneConverter& conv, const Context& ctx, const tolvey::WalkImageEvent& ev) {
    conv.clearImageLink();
    converterSink sink(conv);
    xpsImageConverter images(conv.importer(), sink, conv.pageIndex());
    return images.onImage(ctx, ev);
  };
}

}  // namespace varnel
