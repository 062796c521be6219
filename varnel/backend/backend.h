// Backend sets: the eight interchangeable implementations a renderer and an
// editor do their work through, the default implementation that fills them,
// and the process-wide registry of backend-set factories.
//
// A RenderBackends record has one slot per kind of work: font resources, font
// programs, geometry, page compilation, rasterising, and the SVG, PDF and XPS
// exports. Each slot holds an interface value that may be empty; a caller
// that finds its slot empty reports ErrRenderBackendUnavailable (wrapped with
// the name of the work, "geometry: render backend unavailable").
//
// Optional capabilities of an installed backend (buffer rendering, scene
// preparation, curve conversion ...) are found by asking the installed value
// whether it implements the capability's interface (dynamic_cast), with a
// fallback to the mandatory operations.
//
// DefaultBackend is the system's own implementation: a stateless value that
// serves every slot but the font ones and forwards each operation to the
// subsystem that does the work. The operations whose subsystems are built
// later (page compilation, rasterising, the exports) are added to the
// interfaces together with those subsystems; until then the registry, the
// slot plumbing and the identity rules here are what renderers and editors
// rely on.
//
// The factory of the default set is registered under "default" when the
// library starts, before any renderer or editor exists.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/platform/context.h"
#include "internal/platform/errors.h"
#include "internal/platform/result.h"

namespace varnel {

class Renderer;       // the document renderer
struct RasterPage;    // a compiled page: raster commands in page space
struct PageContent;   // the page content model (varnel/page)

// "render backend unavailable": the slot a caller needs is empty (or the
// work it asks for is not available from the installed backend). Callers
// wrap it with "%w" under the name of the work and test for it with
// platform::Is.
const platform::Error& ErrRenderBackendUnavailable();

// ---- interfaces ----

// What every backend offers. Besides its name, a backend tells whether it is
// an immutable value that can be compared for identity: two backends are the
// same backend (sameBackend) only when they are of one dynamic type, both
// immutable and equal.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual std::string_view Name() const = 0;

  // True when the backend cannot change after creation, so that an equal
  // value may stand for it. The default is false: a backend of unknown
  // nature is only ever the same as itself.
  virtual bool immutableValue() const { return false; }
  // Value equality with a backend of the same dynamic type; only asked when
  // both are immutable values.
  virtual bool equalValue(const Backend& other) const { return false; }
};

// Usable metrics of one opened font program: what the editor needs to check
// text against a font. GlyphIndex is 0 for a character the font lacks.
class FontMetrics {
 public:
  virtual ~FontMetrics() = default;
  virtual int64_t GlyphIndex(char32_t r) const = 0;
  virtual int64_t NumGlyphs() const = 0;
  // False for the stand-in metrics of a backend that cannot read the font
  // program: such metrics know neither the glyph count nor the character
  // map, and callers skip every glyph check instead of trusting them.
  virtual bool Known() const { return true; }
  // Units per em; 0 when unknown.
  virtual uint16_t UnitsPerEm() const { return 0; }
  // Ascent and descent as magnitudes in font units; zero when unknown.
  virtual std::pair<uint16_t, uint16_t> VerticalMetrics() const { return {0, 0}; }
  // Horizontal advance in font units; 0 when unknown.
  virtual uint16_t GlyphAdvance(uint16_t glyph) const { return 0; }
};

// An opened font program, ready to be embedded: the bytes as they go into
// the package (one face of a collection stands alone) and what the font's
// declaration is filled from.
struct FontResource {
  std::string Data;
  std::string FontName;    // name IDs 6, 4, 1, the first that is not empty
  std::string FamilyName;  // name IDs 16, 1
  bool Bold = false;
  bool Italic = false;
  std::string Extension;   // ".ttf" (TrueType outlines) or ".otf" (CFF)
  // The backend's own parsed form, shared by later subsets of the same
  // program; null when the backend keeps none.
  std::shared_ptr<const void> parsed;
};

// What a document uses of an embedded font: characters drawn through the
// font's character map and glyph numbers named directly (CIDs of a
// CID-keyed program).
struct FontSubsetRequest {
  std::set<char32_t> Characters;
  std::set<uint16_t> Glyphs;
};

// The font-resource slot: how font programs become embedded font resources
// and how an embedded program is cut down to what a document uses.
class FontResourceBackend : public virtual Backend {
 public:
  // Opens face `face` of a font file for embedding. The name is only a
  // hint. Fails with the reader's error, or "font has no name".
  virtual platform::Result<FontResource> OpenFontResource(std::string_view name, std::string_view data,
                                                          int64_t face) const;
  // The program cut down to the request, or empty bytes: embed it whole
  // (it may not or cannot be subset, or a subset would not be smaller).
  // `opened` is the resource the data was opened as (its Data may have been
  // dropped: `data` is then its program), or null. Only the context's error
  // is reported.
  virtual platform::Result<std::string> SubsetFontResource(const platform::Context& ctx, std::string_view data,
                                                           const FontResource* opened,
                                                           const FontSubsetRequest& request) const;
};

// The font slot: opens font programs.
class FontBackend : public virtual Backend {
 public:
  // The metrics of a font program, or the opener's error.
  virtual platform::Result<std::shared_ptr<const FontMetrics>> OpenFont(std::string_view data) const = 0;
};

// The geometry slot: regions, clips, strokes and boolean operations on paths.
class GeometryBackend : public virtual Backend {};

// The page-compiler slot: page content to raster commands.
class PageCompiler : public virtual Backend {
 public:
  virtual platform::Result<std::shared_ptr<RasterPage>> CompilePage(const platform::Context& ctx,
                                                                     const Renderer* renderer,
                                                                     const PageContent* page) const = 0;
};

// The raster slot: raster pages to pixels.
class RasterBackend : public virtual Backend {};

// The export slots.
class SVGBackend : public virtual Backend {};
class PDFBackend : public virtual Backend {};
class XPSBackend : public virtual Backend {};

// ---- the backend set ----

struct RenderBackends {
  std::shared_ptr<const FontResourceBackend> FontResources;
  std::shared_ptr<const FontBackend> Fonts;
  std::shared_ptr<const GeometryBackend> Geometry;
  std::shared_ptr<const PageCompiler> Compiler;
  std::shared_ptr<const RasterBackend> Raster;
  std::shared_ptr<const SVGBackend> SVG;
  std::shared_ptr<const PDFBackend> PDF;
  std::shared_ptr<const XPSBackend> XPS;
};

// Whether two backend values are the same backend: both absent; or the same
// object; or of one dynamic type, both immutable values and equal.
bool sameBackend(const Backend* a, const Backend* b);

// Slot by slot, in the order FontResources, Fonts, Geometry, Compiler,
// Raster, SVG, PDF, XPS.
bool sameBackends(const RenderBackends& a, const RenderBackends& b);

// ---- the default backend ----

// The colour space raster output is produced in. The zero value is sRGB.
struct RasterColorSpace {
  // 2 linear light; 3 gamma-encoded with `gamma`; anything else sRGB.
  uint8_t kind = 0;
  double gamma = 0;

  static RasterColorSpace Linear() { return {2, 0}; }
  static RasterColorSpace Gamma(double g) { return {3, g}; }

  friend bool operator==(const RasterColorSpace&, const RasterColorSpace&) = default;
};

// The rasteriser's description of a colour space: primaries, transfer
// function and its exponent.
struct rasterSpace {
  enum Primaries : uint8_t { kPrimariesSRGB = 0 };
  enum Transfer : uint8_t { kTransferSRGB = 0, kTransferLinear = 1, kTransferGamma = 2 };
  Primaries primaries = kPrimariesSRGB;
  Transfer transfer = kTransferSRGB;
  double gamma = 0;

  friend bool operator==(const rasterSpace&, const rasterSpace&) = default;
};

// The rasteriser colour space of a raster colour space: linear for kind 2,
// the gamma transfer for kind 3 with a finite gamma above 0, sRGB otherwise.
rasterSpace cdlSpace(const RasterColorSpace& cs);

// The system's backend: stateless apart from its colour space, shared freely
// between renderers and threads; two default backends with equal colour
// spaces are interchangeable.
class DefaultBackend final : public FontBackend,
                             public GeometryBackend,
                             public PageCompiler,
                             public RasterBackend,
                             public SVGBackend,
                             public PDFBackend,
                             public XPSBackend {
 public:
  DefaultBackend() = default;
  explicit DefaultBackend(RasterColorSpace cs) : ColorSpace(cs) {}

  RasterColorSpace ColorSpace;

  std::string_view Name() const override { return "default"; }
  bool immutableValue() const override { return true; }
  bool equalValue(const Backend& other) const override;

  // Opens the font program as the SFNT backend does.
  platform::Result<std::shared_ptr<const FontMetrics>> OpenFont(std::string_view data) const override;

  // "renderer is nil" without a renderer, "page is nil" without a page;
  // otherwise the page compiler's result ("page compiler: render backend
  // unavailable" until the page compiler is built).
  platform::Result<std::shared_ptr<RasterPage>> CompilePage(const platform::Context& ctx, const Renderer* renderer,
                                                            const PageContent* page) const override;
};

// The font program backend of the font subsystem, an empty record that
// serves both font slots: TrueType and CFF OpenType programs (collections
// by face), subset through the font layer's embedding route, which honours
// the programs' embedding permissions.
class SFNTBackend final : public FontResourceBackend, public FontBackend {
 public:
  std::string_view Name() const override { return "sfnt"; }
  bool immutableValue() const override { return true; }
  bool equalValue(const Backend& other) const override { return true; }
  // Metrics of face 0; the font reader's error for bytes it cannot read.
  platform::Result<std::shared_ptr<const FontMetrics>> OpenFont(std::string_view data) const override;
  platform::Result<FontResource> OpenFontResource(std::string_view name, std::string_view data,
                                                  int64_t face) const override;
  platform::Result<std::string> SubsetFontResource(const platform::Context& ctx, std::string_view data,
                                                   const FontResource* opened,
                                                   const FontSubsetRequest& request) const override;
};

// A fresh default backend set: the SFNT backend in both font slots, a zero
// DefaultBackend in the other six.
RenderBackends defaultRenderBackends();

// ---- the registry ----

using RenderBackendFactory = std::function<RenderBackends()>;

// Registers a factory under a name. Fails with "backend name and factory are
// required" for an empty name or factory and with "render backend %q already
// registered" for a name in use. Safe for concurrent use.
platform::Error RegisterRenderBackend(std::string_view name, RenderBackendFactory factory);

// The factory registered under the name, or an empty function.
RenderBackendFactory renderBackendFactory(std::string_view name);

// The registered names, sorted.
std::vector<std::string> registeredRenderBackends();

}  // namespace varnel
