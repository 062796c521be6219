// Paths of the walk: plain path events, image events for ImageBrush fills
// (with the image's physical size looked up once per walk), and visual
// brushes expanded into groups whose content is walked like page content.
#include <algorithm>
#include <cmath>

#include "internal/platform/format.h"
#include "internal/platform/strings.h"
#include "tolvey/geometry/bounds.h"
#include "tolvey/image/image.h"
#include "tolvey/package/partname.h"
#include "tolvey/scene/parser.h"
#include "tolvey/visitor/walker.h"

namespace tolvey {

using platform::Error;
using platform::Errorf;
using platform::Result;

namespace {

bool rasterBound(const Brush* b) { return b && (b->Kind == BrushKind::kImage || b->Kind == BrushKind::kVisual); }
bool tiled(const Brush& b) { return b.TileMode != TileMode::kNone; }
double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

bool finiteRect(const Rect& r) {
  return std::isfinite(r.X) && std::isfinite(r.Y) && std::isfinite(r.Width) && std::isfinite(r.Height);
}
bool usableBox(const Rect& r) { return finiteRect(r) && r.Width > 0 && r.Height > 0; }

// Viewbox to viewport: (sx, 0, 0, sy, VP.X − VB.X·sx, VP.Y − VB.Y·sy).
Matrix viewboxToViewport(const Rect& vb, const Rect& vp) {
  const double sx = vp.Width / vb.Width, sy = vp.Height / vb.Height;
  return Matrix{sx, 0, 0, sy, vp.X - vb.X * sx, vp.Y - vb.Y * sy};
}

bool sameSize(double have, double want) { return std::abs(have - want) <= std::max(1.0, want) * 1e-6; }

Result<Rect> walkGeometryBounds(const Geometry* g) {
  if (!g) return Rect{};
  Matrix m = Matrix::Identity();
  if (g->Transform) {
    if (!g->Transform->finite()) return Errorf("%w: non-finite geometry transform", ErrInvalidDocument());
    m = *g->Transform;
  }
  VARNEL_ASSIGN_OR_RETURN(TransformedBounds b, transformedGeometryBounds(g, m));
  return b.ok ? b.rect : Rect{};
}

}  // namespace

std::string sceneWalker::brushBase(const Brush& b, const WalkState& state) const {
  if (!b.Part.empty()) return b.Part;
  if (!state.PagePart.empty()) return state.PagePart;
  return "/";
}

bool sceneWalker::pathMetadata(const Path& p, const WalkState& state) const {
  return config_.includeInvisible && (!state.NavigateURI.empty() || !p.Name.empty() || !p.AutomationName.empty() ||
                                      !p.AutomationHelpText.empty());
}

FallbackReason sceneWalker::pathFallbackReasons(const Path& p, const Brush* fill, const Brush* stroke,
                                                const WalkState& state) const {
  FallbackReason r = inheritedReasons_;
  if (state.OpacityMask) r |= FallbackReason::kOpacityMask;
  if (p.Fill && p.Stroke && p.Opacity < 1) r |= FallbackReason::kTranslucentFillStroke;
  for (const Brush* b : {fill, stroke}) {
    if (!b) continue;
    if (b->Kind == BrushKind::kImage && tiled(*b)) r |= FallbackReason::kImageTile;
    if (b->Kind == BrushKind::kVisual) r |= tiled(*b) ? FallbackReason::kVisualBrushTile : FallbackReason::kVisualBrush;
  }
  return r;
}

Result<walkImageExtent> sceneWalker::imagePhysicalExtent(const std::string& part) {
  if (!reader_ || !view_) return walkImageExtent{};
  const std::string key = asciiLower(part);
  if (auto it = imageExtents_.find(key); it != imageExtents_.end()) return it->second;
  readerImageExtentCache* shared = reader_->imageExtentCache();
  const bool useShared = shared && !reader_->warning() && config_.limits.MaxPartBytes >= reader_->limits().MaxPartBytes;
  if (useShared) {
    auto [hit, found] = shared->get(key);
    if (found) {
      imageExtents_[key] = hit;
      return hit;
    }
  }
  walkImageExtent ext;
  Result<ImageInfo> info = Error();
  {
    // The walked reader's read lock keeps the package open while its view
    // reads the header.
    VARNEL_ASSIGN_OR_RETURN(auto lock, reader_->readLock());
    info = ReadImageInfo(view_, &ctx_, part);
  }
  if (!info.ok()) {
    const Error& err = info.error();
    if (Error c = walkContextError(ctx_, err)) return c;
    if (platform::Is(err, ErrReaderClosed()) || platform::Is(err, ErrResourceLimitExceeded())) return err;
  } else if (info->Width > 0 && info->Height > 0 && std::isfinite(info->DPIX) && info->DPIX > 0 &&
             std::isfinite(info->DPIY) && info->DPIY > 0) {
    ext.ok = true;
    ext.width = double(info->Width) * 96 / info->DPIX;
    ext.height = double(info->Height) * 96 / info->DPIY;
  }
  imageExtents_[key] = ext;
  if (useShared) shared->set(key, ext);
  return ext;
}

Result<FallbackReason> sceneWalker::imageBrushViewboxFallback(const Brush* b, const WalkState& state) {
  if (!b || b->Kind != BrushKind::kImage) return FallbackReason::kNone;
  const Rect &vb = b->Viewbox, &vp = b->Viewport;
  if (!usableBox(vb) || !usableBox(vp)) return FallbackReason::kImageViewbox;
  auto part = resolvePart(brushBase(*b, state), b->ImageSource);
  if (!part.ok() || part->empty()) return FallbackReason::kImageViewbox;
  VARNEL_ASSIGN_OR_RETURN(walkImageExtent ext, imagePhysicalExtent(*part));
  if (!ext.ok) return FallbackReason::kImageViewbox;
  if (vb.X == 0 && vb.Y == 0 && sameSize(vb.Width, ext.width) && sameSize(vb.Height, ext.height))
    return FallbackReason::kNone;
  return FallbackReason::kImageViewbox;
}

Result<FallbackReason> sceneWalker::pathFallbackReasonsWithImage(const Path& p, const Brush* fill, const Brush* stroke,
                                                                 const WalkState& state) {
  FallbackReason r = pathFallbackReasons(p, fill, stroke, state);
  VARNEL_ASSIGN_OR_RETURN(FallbackReason f, imageBrushViewboxFallback(fill, state));
  VARNEL_ASSIGN_OR_RETURN(FallbackReason s, imageBrushViewboxFallback(stroke, state));
  return r | f | s;
}

Error sceneWalker::emitPathEvent(const std::shared_ptr<const Path>& p, const BrushRef& fill, const BrushRef& stroke,
                                 bool raster, FallbackReason reasons, const WalkState& state) {
  if (!visitor_.Path) return Error();
  WalkPathEvent ev;
  ev.State = state;
  ev.LocalOpacity = p->Opacity;
  ev.Data = p->Data;
  ev.Fill = fill;
  ev.Stroke = stroke;
  ev.StrokeThickness = p->StrokeThickness;
  ev.StrokeDashArray = p->StrokeDashArray;
  ev.StrokeDashOffset = p->StrokeDashOffset;
  ev.StrokeDashCap = p->StrokeDashCap;
  ev.StrokeStartLineCap = p->StrokeStartLineCap;
  ev.StrokeEndLineCap = p->StrokeEndLineCap;
  ev.StrokeLineJoin = p->StrokeLineJoin;
  ev.StrokeMiterLimit = p->StrokeMiterLimit;
  ev.SnapsToDevicePixels = p->SnapsToDevicePixels;
  ev.AutomationName = p->AutomationName;
  ev.AutomationHelpText = p->AutomationHelpText;
  ev.NeedsRasterFallback = raster || forceRasterFallback_;
  ev.FallbackReasons = reasons;
  ev.FallbackDPI = config_.fallbackDPI;
  if (fill == p->Fill && stroke == p->Stroke) {
    ev.element = p;
  } else {
    auto copy = std::make_shared<Path>(*p);
    copy->Fill = fill;
    copy->Stroke = stroke;
    ev.element = std::move(copy);
  }
  flush();
  return visitor_.Path(ctx_, ev);
}

Error sceneWalker::walkPath(const std::shared_ptr<const Path>& pp, int64_t depth, int64_t brushDepth,
                            const WalkState& state) {
  const Path& p = *pp;
  const bool metadata = pathMetadata(p, state);
  auto missing = [&] {
    return wrapPartError(state.PagePart, "Path", Errorf("%w: missing scene geometry", ErrInvalidDocument()));
  };
  if (!p.Fill && !p.Stroke) {
    if (!metadata) return Error();
    if (!p.Data) return missing();
    if (p.Data->Figures.empty()) return Error();
    return emitPathEvent(pp, nullptr, nullptr, false, pathFallbackReasons(p, nullptr, nullptr, state), state);
  }
  if (!p.Data) return missing();
  if (p.Data->Figures.empty()) return Error();
  auto R = [&](const BrushRef& f, const BrushRef& s) { return pathFallbackReasonsWithImage(p, f.get(), s.get(), state); };
  if (state.Opacity == 0) {
    VARNEL_ASSIGN_OR_RETURN(FallbackReason r, R(p.Fill, p.Stroke));
    return emitPathEvent(pp, p.Fill, p.Stroke, false, r, state);
  }
  const Brush* fill = p.Fill.get();
  if (fill && fill->Kind == BrushKind::kImage && visitor_.Image) {
    if (p.Stroke && (p.Opacity < 1 || state.OpacityMask)) {
      VARNEL_ASSIGN_OR_RETURN(FallbackReason r, R(p.Fill, p.Stroke));
      if (visitor_.Path) return emitPathEvent(pp, p.Fill, p.Stroke, true, r, state);
      return emitImageBrush(pp, true, r, state);
    }
    VARNEL_RETURN_IF_ERROR(emitImageBrush(pp, false, FallbackReason::kNone, state));
    if (!p.Stroke) return Error();
    VARNEL_ASSIGN_OR_RETURN(FallbackReason r, R(nullptr, p.Stroke));
    return emitPathEvent(pp, nullptr, p.Stroke, state.OpacityMask != nullptr || rasterBound(p.Stroke.get()), r, state);
  }
  if (fill && fill->Kind == BrushKind::kVisual &&
      ((!tiled(*fill) && config_.expandVisualBrush) || (tiled(*fill) && config_.expandTiledVisualBrush))) {
    const bool isTiled = tiled(*fill);
    VARNEL_ASSIGN_OR_RETURN(expansion x, expandVisualBrush(pp, p.Fill, depth, brushDepth, isTiled, state));
    if (x.expanded) {
      if (!p.Stroke) return Error();
      VARNEL_ASSIGN_OR_RETURN(FallbackReason r, R(nullptr, p.Stroke));
      const bool raster = rasterBound(p.Stroke.get()) || (isTiled && state.OpacityMask != nullptr);
      return emitPathEvent(pp, nullptr, p.Stroke, raster, r, state);
    }
    VARNEL_ASSIGN_OR_RETURN(FallbackReason r, R(p.Fill, p.Stroke));
    return emitPathEvent(pp, p.Fill, p.Stroke, true, r | x.reasons, state);
  }
  VARNEL_ASSIGN_OR_RETURN(FallbackReason r, R(p.Fill, p.Stroke));
  const bool raster = state.OpacityMask != nullptr || rasterBound(p.Fill.get()) || rasterBound(p.Stroke.get());
  return emitPathEvent(pp, p.Fill, p.Stroke, raster, r, state);
}

Error sceneWalker::emitImageBrush(const std::shared_ptr<const Path>& pp, bool combinedFlag, FallbackReason reasons,
                                  const WalkState& state) {
  const Path& p = *pp;
  const BrushRef& B = p.Fill;
  const bool combined = combinedFlag && p.Stroke && !visitor_.Path;
  const std::string& page = state.PagePart;
  bool fallback = false;
  const std::string base = brushBase(*B, state);

  std::string imagePart = B->ImageSource;
  bool resolved = false;
  if (auto r = resolvePart(base, B->ImageSource); r.ok()) {
    imagePart = *r;
    resolved = true;
  } else {
    reportDiagnostic(page, "ImageBrush", "ImageSource", r.error().Text());
    fallback = true;
  }
  std::string profilePart;
  if (!B->ImageProfileURI.empty()) {
    if (auto r = resolvePart(base, B->ImageProfileURI); r.ok()) {
      profilePart = *r;
    } else {
      reportDiagnostic(page, "ImageBrush", "ImageProfileUri", r.error().Text());
      fallback = true;
      profilePart = B->ImageProfileURI;
    }
  }
  Rect bounds;
  if (auto b = walkGeometryBounds(p.Data.get()); b.ok()) {
    bounds = *b;
  } else {
    reportDiagnostic(page, "Path", "Data", b.error().Text());
    fallback = true;
  }
  double H = B->Opacity;
  bool opacityValid = true;
  if (!std::isfinite(H) || H < 0 || H > 1) {
    reportDiagnostic(page, "ImageBrush", "Opacity", "image brush opacity out of range");
    fallback = true;
    H = 1;
    opacityValid = false;
  }
  if (!combined && clamp01(state.Opacity * H) == 0 && !config_.includeInvisible) return Error();
  walkImageExtent ext;
  if (resolved && !imagePart.empty()) {
    VARNEL_ASSIGN_OR_RETURN(ext, imagePhysicalExtent(imagePart));
  }
  reasons |= inheritedReasons_;
  if (state.OpacityMask) reasons |= FallbackReason::kOpacityMask;
  Matrix imageTransform = state.Matrix;
  Matrix brushMatrix;
  bool viewportClip = false;
  if (uint8_t(B->TileMode) > 4) {
    reportDiagnostic(page, "ImageBrush", "", "invalid image brush tile mode");
    fallback = true;
  } else {
    bool usable = true;
    if (tiled(*B)) {
      reasons |= FallbackReason::kImageTile;
      fallback = true;
    }
    if (B->Transform) {
      if (!B->Transform->finite()) {
        reportDiagnostic(page, "ImageBrush", "Transform", "non-finite image brush transform");
        fallback = true;
        usable = false;
      } else {
        brushMatrix = strokePathCompose(state.Matrix, *B->Transform);
        if (!brushMatrix.finite()) {
          reportDiagnostic(page, "ImageBrush", "Transform", "image brush transform overflow");
          fallback = true;
          usable = false;
        }
      }
    } else {
      brushMatrix = state.Matrix;
    }
    bool stop = false;
    if (usable && geometryMatrixOrientation(brushMatrix) == 0) {
      if (tiled(*B) || combined || pathMetadata(p, state)) {
        reportDiagnostic(page, "ImageBrush", "Transform", "singular image brush transform");
        fallback = true;
        usable = false;
      } else {
        return Error();  // the fill draws nothing
      }
    }
    if (!usableBox(B->Viewbox) || !usableBox(B->Viewport)) {
      reportDiagnostic(page, "ImageBrush", "Viewbox", "degenerate image brush viewbox or viewport");
      reasons |= FallbackReason::kImageViewbox;
      fallback = true;
      stop = true;
    }
    if (!stop) {
      if (usable) {
        const Matrix t = strokePathCompose(brushMatrix, viewboxToViewport(B->Viewbox, B->Viewport));
        if (!t.finite() || geometryMatrixOrientation(t) == 0) {
          reportDiagnostic(page, "ImageBrush", "Transform", "image brush transform overflow");
          fallback = true;
        } else {
          imageTransform = t;
          if (!tiled(*B)) viewportClip = true;
        }
      }
      const Rect& vb = B->Viewbox;
      if (!(vb.X == 0 && vb.Y == 0 && ext.ok && sameSize(vb.Width, ext.width) && sameSize(vb.Height, ext.height))) {
        reasons |= FallbackReason::kImageViewbox;
        fallback = true;
      }
    }
  }
  WalkImageEvent ev;
  ev.State = state;
  if (viewportClip && !combined)
    ev.State.Clip.push_back(WalkClip{walkRectGeometry(B->Viewport), brushMatrix, state.EdgeMode == "Aliased"});
  if (!combined) {
    ev.State.Opacity = clamp01(state.Opacity * H);
    ev.LocalOpacity = clamp01(H * p.Opacity);
  } else {
    ev.LocalOpacity = p.Opacity;
  }
  auto copy = std::make_shared<Path>(p);
  if (!combined) {
    copy->Stroke = nullptr;
    if (opacityValid && H != 1) {
      auto b = std::make_shared<Brush>(*B);
      b->Opacity = 1;
      copy->Fill = std::move(b);
    }
  }
  ev.ImagePart = imagePart;
  ev.ImageProfilePart = profilePart;
  ev.ImageExtent = ext.ok ? Point{ext.width, ext.height} : Point{};
  ev.Brush = B;
  ev.ImageTransform = imageTransform;
  ev.Bounds = bounds;
  ev.ClipPath = p.Data;
  ev.TileMode = B->TileMode;
  ev.NeedsRasterFallback = forceRasterFallback_ || combined || fallback || state.OpacityMask != nullptr;
  ev.FallbackReasons = reasons;
  ev.FallbackDPI = config_.fallbackDPI;
  ev.element = std::move(copy);
  flush();
  return visitor_.Image(ctx_, ev);
}

Result<sceneWalker::expansion> sceneWalker::expandVisualBrush(const std::shared_ptr<const Path>& pp,
                                                              const BrushRef& B, int64_t depth, int64_t brushDepth,
                                                              bool isTiled, const WalkState& state) {
  const Path& p = *pp;
  const FallbackReason base = isTiled ? FallbackReason::kVisualBrushTile : FallbackReason::kVisualBrush;
  const std::string& page = state.PagePart;
  auto refuse = [&](const std::string& attribute, const std::string& message, FallbackReason r) {
    reportDiagnostic(page, "VisualBrush", attribute, message);
    return expansion{false, r};
  };
  if (!B->Visual) return refuse("Visual", "visual brush has no visual content", base);
  if (uint8_t(B->TileMode) > 4) return refuse("TileMode", "invalid visual brush tile mode", base);
  if (state.OpacityMask)
    return refuse("OpacityMask", "visual brush host opacity mask requires raster fallback",
                  base | FallbackReason::kOpacityMask);
  if (p.Stroke && p.Opacity < 1)
    return refuse("Opacity", "translucent stroked visual brush host requires raster fallback",
                  base | FallbackReason::kTranslucentFillStroke);
  if (brushDepth >= config_.maxBrushDepth)
    return refuse("", platform::Sprintf("visual brush recursion depth exceeds limit %d", config_.maxBrushDepth),
                  base | FallbackReason::kVisualBrush);
  if (activeBrushes_.count(B.get()) || activeElements_.count(B->Visual.get()))
    return refuse("", "cyclic visual brush reference detected", base | FallbackReason::kVisualBrush);
  Matrix M = state.Matrix;
  if (B->Transform) {
    if (!B->Transform->finite()) return refuse("Transform", "non-finite visual brush transform", base);
    M = strokePathCompose(state.Matrix, *B->Transform);
    if (!M.finite()) return refuse("Transform", "visual brush transform overflow", base);
  }
  const bool metadata = pathMetadata(p, state);
  if (geometryMatrixOrientation(M) == 0) {
    if (isTiled) return refuse("Transform", "singular tiled visual brush transform", base);
    if (metadata) return expansion{p.Stroke != nullptr, FallbackReason::kNone};
    return expansion{true, FallbackReason::kNone};
  }
  if (!usableBox(B->Viewbox) || !usableBox(B->Viewport))
    return refuse("Viewbox", "degenerate visual brush viewbox or viewport", base);
  const Rect &vb = B->Viewbox, &vp = B->Viewport;
  const double sx = vp.Width / vb.Width, sy = vp.Height / vb.Height;
  const Matrix T = isTiled ? Matrix{sx, 0, 0, sy, -vb.X * sx, -vb.Y * sy}
                           : strokePathCompose(M, viewboxToViewport(vb, vp));
  if (!T.finite() || geometryMatrixOrientation(T) == 0 || !std::isfinite(B->Opacity) || B->Opacity < 0 ||
      B->Opacity > 1)
    return refuse("", "visual brush mapping or opacity out of range", base);
  const double K = clamp01(state.Opacity * B->Opacity);
  if (K == 0) {
    if (metadata && !p.Stroke) return expansion{false, FallbackReason::kNone};
    return expansion{true, FallbackReason::kNone};
  }
  const bool aliased = state.EdgeMode == "Aliased";
  WalkState G = state;
  G.Clip.push_back(WalkClip{p.Data, state.Matrix, aliased});
  G.Opacity = K;
  G.OpacityMask = nullptr;
  G.NavigateURI.clear();
  G.Name.clear();
  WalkState content;
  if (!isTiled) {
    G.Clip.push_back(WalkClip{walkRectGeometry(vp), M, aliased});
    G.Matrix = T;
    content = G;
  } else {
    G.Matrix = M;
    content = state;
    content.Matrix = T;
    content.Clip.assign(1, WalkClip{walkRectGeometry(Rect{0, 0, vp.Width, vp.Height}), Matrix::Identity(), aliased});
    content.Opacity = 1;
    content.OpacityMask = nullptr;
    content.NavigateURI.clear();
    content.Name.clear();
  }
  WalkGroupEvent ev;
  ev.State = G;
  ev.Kind = isTiled ? WalkGroupKind::kVisualBrushTile : WalkGroupKind::kVisualBrush;
  ev.Brush = B;
  ev.HostData = p.Data;
  ev.HostMatrix = state.Matrix;
  ev.LocalOpacity = clamp01(B->Opacity * p.Opacity);
  ev.EdgeMode = state.EdgeMode;
  ev.NeedsRasterFallback = forceRasterFallback_;
  ev.FallbackReasons = inheritedReasons_;
  ev.FallbackDPI = config_.fallbackDPI;
  activeBrushes_.insert(B.get());
  struct release {
    std::set<const Brush*>& set;
    const Brush* b;
    ~release() { set.erase(b); }
  } guard{activeBrushes_, B.get()};
  if (visitor_.EnterGroup) {
    flush();
    Error err = visitor_.EnterGroup(ctx_, ev);
    if (platform::Is(err, ErrSkipGroup())) return expansion{true, FallbackReason::kNone};
    VARNEL_RETURN_IF_ERROR(err);
  }
  VARNEL_RETURN_IF_ERROR(walkElement(B->Visual, depth + 1, brushDepth + 1, content));
  if (visitor_.LeaveGroup) {
    flush();
    VARNEL_RETURN_IF_ERROR(visitor_.LeaveGroup(ctx_, ev));
  }
  return expansion{true, FallbackReason::kNone};
}

}  // namespace tolvey
