// The reader's scene source. Colour lookups go through one shared resolver
// so a page of many fills in few colours converts each colour once.
#include "tolvey/visitor/source/source.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>

#include "internal/platform/format.h"
#include "tolvey/document/reader.h"
#include "tolvey/package/partname.h"
#include "tolvey/brush/sampler/services.h"
#include "tolvey/brush/sampler/tile.h"
#include "tolvey/render/entry.h"
#include "tolvey/render/fontsource.h"
#include "tolvey/render/renderer.h"

namespace tolvey {

using platform::Error;
using platform::Errorf;
using platform::Result;

namespace {

const platform::Context& orBackground(const platform::Context* ctx, const platform::Context& background) {
  return ctx ? *ctx : background;
}

renderWalkState renderState(const WalkState& s) {
  renderWalkState r;
  r.PagePart = s.PagePart;
  r.Matrix = s.Matrix;
  for (const WalkClip& c : s.Clip) r.Clip.push_back(renderWalkClip{c.Geometry, c.Matrix, c.Aliased});
  r.Opacity = s.Opacity;
  r.OpacityMask = s.OpacityMask;
  r.EdgeMode = s.EdgeMode;
  r.PrintColor = renderPrintColor{uint8_t(s.PrintColor.Mode), s.PrintColor.DeviceBitsPerPixel,
                                  s.PrintColor.DriverBitsPerPixel};
  r.Negative = s.Negative;
  return r;
}

// The brush samplers of one render over the reader's package: its colour
// profiles and decoded images, within the render limits.
struct brushCaches {
  packagePartSource parts;
  std::shared_ptr<sceneColorCache> colors;
  std::shared_ptr<sceneImageCache> images;
  sceneBrushServices services;

  brushCaches(const Reader& reader, const platform::Context& ctx, const RenderOptions* options)
      : parts(reader.pkg()) {
    const RenderLimits l = options ? options->Limits : RenderLimits{};
    const sceneRenderOptions d;
    colors = std::make_shared<sceneColorCache>(&parts, l.MaxProfileBytes > 0 ? l.MaxProfileBytes : d.profileBytes,
                                               l.MaxProfiles > 0 ? l.MaxProfiles : d.profiles);
    images = std::make_shared<sceneImageCache>(&parts, colors.get(), reader.format(),
                                               l.MaxImages > 0 ? l.MaxImages : d.images,
                                               l.MaxImagePixels > 0 ? l.MaxImagePixels : d.imagePixels,
                                               l.MaxImageBytes > 0 ? l.MaxImageBytes : d.imageBytes, ctx,
                                               reader.warning());
    services = newSceneBrushServices(colors, images);
  }
};

class readerSceneSource final : public SceneSource, public colorPartSource {
 public:
  explicit readerSceneSource(Reader& reader) : reader_(reader), resolver_(this, nullptr) {}

  // ---- colorPartSource ----
  Error readLock() const override {
    auto l = reader_.readLock();
    if (!l.ok()) return l.error();
    // The lock stays held until readUnlock; the guard lets go of it here.
    // The reader's lock is one object for every call.
    mutex_.store(l->release());
    return Error();
  }
  void readUnlock() const override { mutex_.load()->unlock_shared(); }
  Result<std::string> resolvePart(const std::string& base, const std::string& reference) const override {
    return tolvey::resolvePart(base.empty() ? "/" : base, reference);
  }
  Result<std::string> contentType(const std::string& part) const override { return reader_.pkg()->contentType(part); }
  Result<std::shared_ptr<const std::vector<uint8_t>>> readPart(const platform::Context& ctx,
                                                               const std::string& part) const override {
    VARNEL_ASSIGN_OR_RETURN(std::vector<uint8_t> bytes, reader_.pkg()->readPartContext(ctx, part));
    return std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
  }

  // ---- SceneSource ----
  Result<std::vector<uint8_t>> ColorProfile(const platform::Context* ctx, std::string_view part) override {
    const platform::Context background;
    return reader_.ColorProfileFrom(orBackground(ctx, background), "/", part);
  }
  Result<std::vector<uint8_t>> ColorProfileFrom(const platform::Context* ctx, std::string_view base,
                                                std::string_view reference) override {
    const platform::Context background;
    return reader_.ColorProfileFrom(orBackground(ctx, background), base, reference);
  }
  Error DecodeImageRows(const platform::Context*, std::string_view, const ImageOptions*, const ImageConversionOptions*,
                        const ImageRowFunc&) override {
    return Errorf("%w: decoding image rows through the scene source", ErrUnsupportedFeature());
  }
  Result<FontResource> Font(const platform::Context* ctx, std::string_view part) override {
    return reader_.Font(ctx, part);
  }
  tolvey::Format Format() const override { return reader_.format(); }
  Result<ImageResource> Image(const platform::Context* ctx, std::string_view part,
                              const ImageOptions* options) override {
    return ReadImage(&reader_, ctx, part, options);
  }
  Result<tolvey::ImageInfo> ImageInfo(const platform::Context* ctx, std::string_view part) override {
    return ReadImageInfo(&reader_, ctx, part);
  }
  std::unique_ptr<ColorResolver> NewColorResolver() override { return std::make_unique<ColorResolver>(this, nullptr); }
  Result<std::vector<uint8_t>> ReadPart(const platform::Context* ctx, std::string_view part) override {
    const platform::Context background;
    return reader_.ReadPart(orBackground(ctx, background), part);
  }
  Result<SceneRaster> RenderBrushTileWithState(const platform::Context* ctx, const Brush& brush, std::string_view part,
                                               const WalkState& state, const RenderOptions* options) override {
    const platform::Context background;
    const platform::Context& c = orBackground(ctx, background);
    VARNEL_RETURN_IF_ERROR(c.Err());
    VARNEL_ASSIGN_OR_RETURN(auto lock, reader_.readLock());
    brushCaches caches(reader_, c, options);
    auto render = [&](const std::vector<ElementRef>& elements, int64_t w, int64_t h, const Matrix& m,
                      const sceneRenderOptions& s) {
      sceneRenderOptions withFonts = s;
      if (!withFonts.font) withFonts.font = newSceneFontLoader(reader_.pkg(), c, s.fontBytes, s.fonts);
      return renderScene(elements, 0, 0, w, h, m, withFonts, caches.services);
    };
    VARNEL_ASSIGN_OR_RETURN(brushTileResult tile, renderBrushTile(ctx, &brush, std::string(part), options,
                                                                  renderState(state),
                                                                  state.PrintColorPlan.has_value(), render));
    return SceneRaster{std::move(tile.image), tile.tile};
  }
  Result<SceneRaster> RenderElement(const platform::Context* ctx, std::string_view part, const ElementRef& element,
                                    const WalkState& state, const RenderOptions* options) override {
    VARNEL_ASSIGN_OR_RETURN(RenderedElement r, render(ctx, std::string(part), element, state, options));
    return SceneRaster{std::move(r.Image), r.PageRect};
  }
  Result<RenderedElement> RenderElementMapped(const platform::Context* ctx, const ElementRef& element,
                                              const WalkState& state, const RenderOptions* options) override {
    return render(ctx, "", element, state, options);
  }
  Result<ResolvedColor> ResolveColor(const platform::Context* ctx, std::string_view part, const Color& color,
                                     const ColorResolveOptions* options) override {
    return resolver_.ResolveColor(ctx, part.empty() ? std::string("/") : std::string(part), options, color);
  }
  Result<std::vector<GeometryRef>> ResolveGlyphsOutlines(const platform::Context* ctx,
                                                         const WalkGlyphsEvent& event) override {
    return tolvey::ResolveGlyphsOutlines(reader_, ctx, event);
  }
  Result<ResolvedGradient> ResolveGradientStops(const platform::Context* ctx, const Brush& brush, std::string_view part,
                                                const WalkState& state,
                                                const GradientResolveOptions* options) override {
    // Only to refuse a closed reader: stop colours take the lock themselves.
    VARNEL_RETURN_IF_ERROR(openCheck());
    GradientResolveOptions o = options ? *options : GradientResolveOptions{};
    if (!o.ColorResolver) o.ColorResolver = &resolver_;
    return tolvey::ResolveGradientStops(ctx, this, &brush, std::string(part), state, &o);
  }

 private:
  // Fails for a closed or unusable reader; holds nothing afterwards.
  Error openCheck() const {
    auto l = reader_.readLock();
    return l.ok() ? Error() : l.error();
  }

  Result<RenderedElement> render(const platform::Context* ctx, const std::string& part, const ElementRef& element,
                                 const WalkState& state, const RenderOptions* options) {
    const platform::Context background;
    brushCaches caches(reader_, orBackground(ctx, background), options);
    renderReadLock lock = [this] { return reader_.readLock(); };
    return renderElementMapped(ctx, lock, part, element, options, renderState(state), caches.services,
                               reader_.pkg());
  }

  Reader& reader_;
  ColorResolver resolver_;
  mutable std::atomic<std::shared_mutex*> mutex_{nullptr};
};

}  // namespace

std::unique_ptr<SceneSource> NewSceneSource(Reader& reader) { return std::make_unique<readerSceneSource>(reader); }

}  // namespace tolvey
