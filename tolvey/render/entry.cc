#include "tolvey/render/entry.h"

#include <cmath>

#include "internal/platform/format.h"
#include "tolvey/base/vocabulary.h"
#include "tolvey/package/partname.h"
#include "tolvey/render/fontsource.h"
#include "tolvey/render/renderer.h"
#include "tolvey/scene/font_uri.h"

namespace tolvey {

namespace {

platform::Error invalid(std::string_view d) { return platform::WrapDetail(ErrInvalidDocument(), d); }
platform::Error limit(std::string_view d) { return platform::WrapDetail(ErrResourceLimitExceeded(), d); }

BrushRef withPart(const BrushRef& b, const std::string& part) {
  if (!b || !b->Part.empty() || part.empty()) return b;
  auto copy = std::make_shared<Brush>(*b);
  copy->Part = part;
  return copy;
}

std::string trimFontURI(const std::string& s) {
  const char* ws = " \t\r\n";
  const size_t a = s.find_first_not_of(ws);
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(ws) - a + 1);
}

}  // namespace

platform::Error validatePrintColor(uint8_t mode, int64_t deviceBits, int64_t driverBits) {
  if (mode == 0 && (deviceBits != 0 || driverBits != 0)) return invalid("unspecified print output color has bit depth");
  if (mode > 3) return platform::Errorf("%w: print output color mode %d", ErrInvalidDocument(), static_cast<int>(mode));
  if (deviceBits < 0 || driverBits < 0) return invalid("print output color bit depth");
  return {};
}

platform::Result<ElementRef> isolateElementNode(const ElementRef& e, const std::string& part, const renderWalkState& st) {
  auto place = [&](auto& copy) {
    if (copy.Part.empty()) copy.Part = part;
    copy.RenderTransform = st.Matrix;
    copy.Clip = nullptr;
    copy.Opacity = st.Opacity;
    copy.OpacityMask = withPart(st.OpacityMask, part);
  };
  if (!e) return invalid("nil or unknown scene element");
  if (const Path* p = asPath(e.get())) {
    auto copy = std::make_shared<Path>(*p);
    place(*copy);
    copy->Fill = withPart(copy->Fill, copy->Part);
    copy->Stroke = withPart(copy->Stroke, copy->Part);
    if (copy->Stroke) {
      for (std::string* cap : {&copy->StrokeStartLineCap, &copy->StrokeEndLineCap, &copy->StrokeDashCap}) {
        if (cap->empty()) *cap = "Flat";
      }
      if (copy->StrokeLineJoin.empty()) copy->StrokeLineJoin = "Miter";
      if (copy->StrokeMiterLimit == 0) copy->StrokeMiterLimit = 10;
    }
    return ElementRef(std::move(copy));
  }
  if (const Glyphs* g = asGlyphs(e.get())) {
    auto copy = std::make_shared<Glyphs>(*g);
    place(*copy);
    copy->Fill = withPart(copy->Fill, copy->Part);
    if (copy->FontPart.empty() && !copy->FontURI.empty()) {
      const std::string text = trimFontURI(copy->FontURI);
      VARNEL_ASSIGN_OR_RETURN(const FontURI uri, ParseFontURI(text));
      copy->CollectionIndex = uri.Index;
      copy->HasCollectionIndex = uri.HasIndex;
      VARNEL_ASSIGN_OR_RETURN(copy->FontPart, resolvePart(copy->Part.empty() ? "/" : copy->Part, uri.Part));
    }
    return ElementRef(std::move(copy));
  }
  if (const Canvas* c = asCanvas(e.get())) {
    auto copy = std::make_shared<Canvas>(*c);
    place(*copy);
    if (copy->EdgeMode.empty() && st.EdgeMode == "Aliased") copy->EdgeMode = "Aliased";
    return ElementRef(std::move(copy));
  }
  return invalid("nil or unknown scene element");
}

platform::Result<RenderedElement> renderElementMapped(const platform::Context* ctxIn, const renderReadLock& readLock,
                                                      const std::string& partIn, const ElementRef& element,
                                                      const RenderOptions* options, const renderWalkState& st,
                                                      const sceneBrushServices& brushes, const packageReader* fonts) {
  const platform::Context ctx = ctxIn ? *ctxIn : platform::Context::Background();
  if (auto err = ctx.Err()) return err;
  std::shared_lock<std::shared_mutex> lock;
  if (readLock) {
    auto l = readLock();
    if (!l.ok()) return l.error();
    lock = std::move(*l);
  }
  std::string part = partIn.empty() ? st.PagePart : partIn;
  if (!part.empty()) {
    VARNEL_ASSIGN_OR_RETURN(part, opcPartName(part));
  }
  if (!std::isfinite(st.Opacity) || st.Opacity < 0 || st.Opacity > 1 || !st.Matrix.finite()) {
    return invalid("render element state");
  }
  if (!st.EdgeMode.empty() && st.EdgeMode != "Aliased") return invalid("render element edge mode");
  if (auto err = validatePrintColor(st.PrintColor.Mode, st.PrintColor.DeviceBitsPerPixel,
                                    st.PrintColor.DriverBitsPerPixel)) {
    return err;
  }
  for (const auto& c : st.Clip) {
    if (c.Geometry && !c.Matrix.finite()) return invalid("render element clip transform");
  }
  RenderOptions o = options ? *options : RenderOptions{};
  o.Background = platform::image::Color::NRGBA64(0, 0, 0, 0);
  VARNEL_ASSIGN_OR_RETURN(auto sm, settings(&ctx, &o));
  sceneRenderOptions s = std::move(sm.first);
  const Matrix pageToPixel = sm.second;
  s.outputColor = st.PrintColor.Mode;
  s.font = newSceneFontLoader(fonts, ctx, s.fontBytes, s.fonts);
  if (o.Region && (o.Region->Max.X < o.Region->Min.X || o.Region->Max.Y < o.Region->Min.Y)) {
    return invalid("render element region");
  }
  VARNEL_ASSIGN_OR_RETURN(ElementRef current, isolateElementNode(element, part, st));
  RenderedElement empty;
  if (st.Opacity == 0 || geometryMatrixOrientation(st.Matrix) == 0) return empty;

  // The wrapper canvases live as long as the render.
  std::vector<std::shared_ptr<Canvas>> wrappers;
  auto wrap = [&](ElementRef inner) {
    auto c = std::make_shared<Canvas>();
    c->Part = part;
    c->Opacity = 1;
    c->Elements.push_back(std::move(inner));
    wrappers.push_back(c);
    return c;
  };
  if (st.EdgeMode == "Aliased") {
    const Canvas* outer = asCanvas(current.get());
    if (!(outer && outer->EdgeMode == "Aliased")) {
      auto c = wrap(current);
      c->EdgeMode = "Aliased";
      current = std::shared_ptr<const Canvas>(c);
    }
  }
  if (st.Negative) {
    auto c = wrap(current);
    s.negative.insert(c.get());
    current = std::shared_ptr<const Canvas>(c);
  }
  for (auto it = st.Clip.rbegin(); it != st.Clip.rend(); ++it) {
    if (!it->Geometry) continue;
    if (geometryMatrixOrientation(it->Matrix) == 0) return empty;
    auto g = std::make_shared<Geometry>(*it->Geometry);
    if (g->Transform) {
      if (!g->Transform->finite()) return invalid("render element clip geometry transform");
      const Matrix t = strokePathCompose(it->Matrix, *g->Transform);
      if (!t.finite()) return limit("render element clip transform overflow");
      g->Transform = t;
    } else {
      g->Transform = it->Matrix;
    }
    auto c = wrap(current);
    c->Clip = g;
    s.clipAliased[c.get()] = it->Aliased;
    current = std::shared_ptr<const Canvas>(c);
  }

  sceneRenderer r(s);  // its cleanups run on every way out, before the lock is released
  r.brushes = brushes;
  VARNEL_ASSIGN_OR_RETURN(auto nodes, r.prepare({current}, false, 0, pageToPixel));
  rasterRect rect = nodes.empty() ? rasterRect{} : nodes[0]->bounds;
  if (o.Region) {
    rect = rect.intersect(rasterRect{{o.Region->Min.X, o.Region->Min.Y}, {o.Region->Max.X, o.Region->Max.Y}});
  }
  if (rect.empty()) {
    if (auto err = ctx.Err()) return err;
    return empty;
  }
  const int64_t x0 = rect.Min.X, y0 = rect.Min.Y, x1 = rect.Max.X, y1 = rect.Max.Y;
  VARNEL_ASSIGN_OR_RETURN(const int64_t n, validateSceneOutput(x0, y0, x1, y1, pageToPixel, r.options));
  if (o.Limits.MaxWork == 0) {
    const uint64_t u = defaultScaledSceneWork(x0, y0, x1, y1, r.options.samples, r.options.work);
    if (u > r.options.work) {
      r.work += u - r.options.work;
      r.options.work = u;
    }
  }
  if (auto err = r.reservePixels(n)) return err;
  VARNEL_ASSIGN_OR_RETURN(platform::image::NRGBA img, r.renderPrepared(nodes, rect.Min, rect.Max));
  VARNEL_ASSIGN_OR_RETURN(const Matrix inv, Inverse(pageToPixel));
  const Matrix pixelToPage =
      strokePathCompose(inv, Matrix{1, 0, 0, 1, static_cast<double>(x0), static_cast<double>(y0)});
  if (!pixelToPage.finite()) return limit("element pixel mapping overflow");
  VARNEL_ASSIGN_OR_RETURN(const Rect pageRect, renderBoundsToPageRect(x0, y0, x1, y1, pageToPixel, o));
  img.Rect = platform::image::Rectangle{{0, 0}, {static_cast<int>(x1 - x0), static_cast<int>(y1 - y0)}};
  if (auto err = ctx.Err()) return err;
  RenderedElement out;
  out.Image = std::move(img);
  out.PageRect = pageRect;
  out.PixelToPage = pixelToPage;
  out.PixelBounds = platform::image::Rectangle{{static_cast<int>(x0), static_cast<int>(y0)},
                                               {static_cast<int>(x1), static_cast<int>(y1)}};
  return out;
}

}  // namespace tolvey
