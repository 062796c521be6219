// Image brushes to OFD images.

#include "varnel/xpsimport/images.h"

#include <algorithm>

#include "cardel/jpeg/jpeg.h"
#include "cardel/png/png_encoder.h"
#include "internal/base/image/decode.h"
#include "internal/codec/xps/xps.h"
#include "internal/platform/format.h"
#include "internal/platform/io.h"
#include "tolvey/brush/sampler/convert.h"
#include "varnel/editor/image_checks.h"
#include "varnel/editor/image_reencode.h"
#include "varnel/xpsimport/import.h"

namespace varnel {

using platform::Context;
using platform::Error;
using platform::Errorf;
using XMatrix = tolvey::Matrix;
using xps::kXPSUnitToMM;

namespace {

constexpr uint64_t kImageMaxPixels = 134217728;

std::string digestOf(std::string_view data) {
  const sha256Digest d = sha256Of(data);
  return std::string(reinterpret_cast<const char*>(d.data()), d.size());
}

bool opaque(const platform::image::NRGBA& img) {
  const auto b = img.Bounds();
  for (int y = b.Min.Y; y < b.Max.Y; ++y) {
    for (int x = b.Min.X; x < b.Max.X; ++x) {
      if (img.NRGBAAt(x, y)[3] != 255) return false;
    }
  }
  return true;
}

std::shared_ptr<decodedImage> decodedOf(const platform::image::NRGBA& img) {
  auto d = std::make_shared<decodedImage>();
  const auto b = img.Bounds();
  d->layout = pixelLayout::rgba8;
  d->width = b.Max.X - b.Min.X;
  d->height = b.Max.Y - b.Min.Y;
  d->stride = d->width * 4;
  d->pix.resize(static_cast<size_t>(d->stride * d->height));
  for (int y = b.Min.Y; y < b.Max.Y; ++y) {
    for (int x = b.Min.X; x < b.Max.X; ++x) {
      const auto p = img.NRGBAAt(x, y);
      std::copy(p.begin(), p.end(), d->pix.begin() + (static_cast<size_t>(y - b.Min.Y) * d->width + (x - b.Min.X)) * 4);
    }
  }
  return d;
}

bool finiteRect(const tolvey::Rect& r) {
  return std::isfinite(r.X) && std::isfinite(r.Y) && std::isfinite(r.Width) && std::isfinite(r.Height) &&
         r.Width > 0 && r.Height > 0;
}

}  // namespace

bool pngHasCICP(std::string_view png) {
  if (png.size() < 20) return false;
  size_t off = 8;
  while (png.size() - off >= 12) {
    const auto* p = reinterpret_cast<const uint8_t*>(png.data() + off);
    const uint64_t len = (uint64_t(p[0]) << 24) | (uint64_t(p[1]) << 16) | (uint64_t(p[2]) << 8) | p[3];
    const std::string_view type = png.substr(off + 4, 4);
    if (type == "cICP") return true;
    if (type == "IDAT" || type == "IEND") return false;
    if (len > png.size() - off - 12) return false;
    off += 12 + static_cast<size_t>(len);
  }
  return false;
}

platform::Result<std::string> encodeXPSImportedImageContext(const Context& ctx, const platform::image::NRGBA& img,
                                                            const CompressionOptions& c) {
  const bool isOpaque = opaque(img);
  if (c.Mode == 2 && isOpaque) {
    cardel::JPEGEncodeOptions o;
    o.Quality = c.Quality > 0 ? static_cast<int>(c.Quality) : c.Level == 1 ? 60 : c.Level == 2 ? 40 : 85;
    o.Workers = 1;
    o.OptimizeCoding = true;
    platform::VectorWriter w;
    Error err = cardel::EncodeJPEGContext(ctx, &w, &img, o);
    if (!err) return std::string(w.buf.begin(), w.buf.end());
    if (Error e = ctx.Err()) return e;
  }
  cardel::PNGEncodeOptions o;
  o.CompressionLevel = 5;
  o.Workers = 1;
  o.KnownOpaque = isOpaque;
  platform::VectorWriter w;
  if (Error err = cardel::EncodePNGContext(ctx, &w, &img, o)) return err;
  return std::string(w.buf.begin(), w.buf.end());
}

platform::Result<xpsCachedImage> decodeXPSImage(xpsImporter& imp, const Context& ctx, const std::string& part,
                                                const std::string& profile) {
  tolvey::SceneSource* source = imp.sceneSource();
  if (source == nullptr) return Errorf("decode XPS image %s: %w", part, Error::New("no scene source"));
  if (profile.empty() && imp.compression.Mode != 2) {
    auto bytes = source->ReadPart(&ctx, part);
    if (!bytes.ok()) {
      if (Error e = ctx.Err()) return e;
    } else if (!bytes->empty()) {
      auto shared = std::make_shared<const std::string>(bytes->begin(), bytes->end());
      const std::string& b = *shared;
      static constexpr std::string_view kPNG("\x89PNG\r\n\x1a\n", 8);
      const bool png = b.size() >= 8 && std::string_view(b).substr(0, 8) == kPNG && !pngHasCICP(b);
      const bool jpeg = b.size() >= 2 && uint8_t(b[0]) == 0xFF && uint8_t(b[1]) == 0xD8;
      if (png || jpeg) {
        const image::DecodedConfig cfg = image::DecodeConfigDataContext(ctx, shared);
        if (!cfg.err && (cfg.format == "png" || cfg.format == "jpeg") && cfg.config.Width > 0 &&
            cfg.config.Height > 0 && !validateImageStructure(ctx, b, cfg.format)) {
          xpsCachedImage out;
          out.digest = digestOf(b);
          out.raw = b;
          out.isRaw = true;
          return out;
        }
      }
    }
  }
  tolvey::ImageOptions io;
  io.MaxPixels = kImageMaxPixels;
  auto res = source->Image(&ctx, part, &io);
  if (!res.ok()) return Errorf("decode XPS image %s: %w", part, res.error());
  tolvey::ImageConvertOptions co;
  bool withProfile = false;
  if (!profile.empty()) {
    auto icc = source->ReadPart(&ctx, profile);
    if (!icc.ok()) {
      if (Error e = ctx.Err()) return e;
      if (imp.strict) return Errorf("read XPS image profile %s: %w", profile, icc.error());
      imp.addWarning(static_cast<int>(imp.docIndex + 1), 0, 0, profile, "ImageBrush", icc.error().Text());
    } else if (!icc->empty()) {
      co.Profile = std::move(icc).value();
      withProfile = true;
    }
  }
  auto conv = tolvey::ToNRGBA(*res, &ctx, withProfile ? &co : nullptr);
  if (!conv.ok()) return Errorf("convert XPS image %s: %w", part, conv.error());
  if (conv->err) return Errorf("convert XPS image %s: %w", part, conv->err);
  auto encoded = encodeXPSImportedImageContext(ctx, conv->image, imp.compression);
  if (!encoded.ok()) return encoded.error();
  xpsCachedImage out;
  out.digest = digestOf(*encoded);
  out.raw = std::move(encoded).value();
  out.decoded = std::make_shared<const platform::image::NRGBA>(std::move(conv->image));
  return out;
}

platform::Result<std::string> loadXPSImage(xpsImporter& imp, const Context& ctx, const std::string& part,
                                           const std::string& profile) {
  std::string key = part;
  key += '\0';
  key += profile;
  if (auto it = imp.images.find(key); it != imp.images.end()) return it->second;
  auto decode = [&]() { return decodeXPSImage(imp, ctx, part, profile); };
  auto rec = imp.shared ? imp.shared->loadImage(ctx, key, decode) : decode();
  if (!rec.ok()) return rec.error();
  if (auto it = imp.imageByHash.find(rec->digest); it != imp.imageByHash.end()) {
    imp.images[key] = it->second;
    return it->second;
  }
  if (imp.stage) {
    const std::string digest = rec->digest;
    std::string ph = imp.stage->addImage(key, part, profile, std::move(rec).value());
    imp.images[key] = ph;
    imp.imageByHash[digest] = ph;
    return ph;
  }
  std::string digest = rec->digest;
  platform::Result<std::string> id = std::string();
  if (rec->isRaw) {
    id = imp.editor->AddImageContext(ctx, rec->raw);
    if (!id.ok()) {
      // The editor refused the stored bytes: decode and re-encode them.
      const Error refused = id.error();
      tolvey::ImageOptions io;
      io.MaxPixels = kImageMaxPixels;
      auto res = imp.sceneSource()->Image(&ctx, part, &io);
      if (!res.ok()) return refused;
      auto conv = tolvey::ToNRGBA(*res, &ctx, nullptr);
      if (!conv.ok()) return conv.error();
      if (conv->err) return conv->err;
      auto encoded = encodeXPSImportedImageContext(ctx, conv->image, imp.compression);
      if (!encoded.ok()) return encoded.error();
      digest = digestOf(*encoded);
      if (auto it = imp.imageByHash.find(digest); it != imp.imageByHash.end()) {
        imp.images[key] = it->second;
        return it->second;
      }
      const auto pixels = decodedOf(conv->image);
      id = imp.editor->addDecodedImageContext(ctx, *encoded, pixels.get());
    }
  } else {
    const auto pixels = decodedOf(*rec->decoded);
    id = imp.editor->addDecodedImageContext(ctx, rec->raw, pixels.get());
  }
  if (!id.ok()) return id.error();
  imp.images[key] = *id;
  imp.imageByHash[digest] = *id;
  return *id;
}

Error xpsImageConverter::onImage(const Context& ctx, const tolvey::WalkImageEvent& ev) {
  if (Error e = ctx.Err()) return e;
  const int mode = static_cast<int>(ev.State.PrintColor.Mode);
  const uint32_t reasons = static_cast<uint32_t>(ev.FallbackReasons);
  bool accepted = reasons != 0 && (reasons & ~uint32_t(8 | 16 | 64)) == 0 && ev.ImageExtent.X > 0 &&
                  ev.ImageExtent.Y > 0;
  if (accepted && (reasons & 16) != 0) {
    XMatrix inv;
    accepted = ev.Brush && finiteRect(ev.Brush->Viewbox) && finiteRect(ev.Brush->Viewport) &&
               xps::Invert(ev.ImageTransform, &inv);
  }
  enum { direct, tiled, raster } route = direct;
  if (ev.State.OpacityMask || ev.State.Negative || mode == 2 || mode == 3) route = raster;
  else if (ev.TileMode != tolvey::TileMode::kNone && ev.ClipPath && ev.Brush) route = tiled;
  else if (ev.NeedsRasterFallback && !accepted) route = raster;

  if (route == tiled) {
    const XMatrix m = xps::Multiply(ev.State.Matrix, XMatrix{kXPSUnitToMM, 0, 0, kXPSUnitToMM, 0, 0});
    // The walker folded the brush's own opacity into the state's already
    // (on both routes); the pattern must not apply it a second time.
    auto brush = std::make_shared<tolvey::Brush>(*ev.Brush);
    brush->Opacity = 1;
    const std::vector<Action> actions = sink_.resolveActions(ctx, ev.State);
    bool added = false, rasterized = false;
    return sink_.emitFilledGeometry(ctx, *ev.ClipPath, brush, actions, m, ev.State.Opacity, ev.State, ev.Element(),
                                    &added, &rasterized);
  }
  if (route == raster && reasons != 0 && (reasons & ~uint32_t(8 | 16 | 64)) == 0 &&
      !(ev.ImageExtent.X > 0 && ev.ImageExtent.Y > 0) && !ev.ImagePart.empty()) {
    // The walker could not size the image: when the part itself is
    // unusable, that is what the user must hear about, not the fallback.
    auto id = loadXPSImage(importer_, ctx, ev.ImagePart, ev.ImageProfilePart);
    if (!id.ok()) return imageFailed(ctx, ev, id.error());
  }
  if (route == raster) {
    if (importer_.strict) return Error::New("XPS image requires raster fallback in strict mode");
    return ev.Element() ? sink_.rasterizeElement(ctx, ev.Element(), ev.State, nullptr) : Error();
  }
  auto id = loadXPSImage(importer_, ctx, ev.ImagePart, ev.ImageProfilePart);
  if (!id.ok()) return imageFailed(ctx, ev, id.error());
  return placeImage(ctx, ev, *id);
}

Error xpsImageConverter::imageFailed(const Context& ctx, const tolvey::WalkImageEvent& ev, const Error& err) {
  if (Error e = ctx.Err()) return e;
  if (importer_.strict) return err;
  importer_.addWarning(static_cast<int>(importer_.docIndex + 1), static_cast<int>(pageIndex_ + 1), 0, ev.ImagePart,
                       "ImageBrush", err.Text());
  return ev.Element() ? sink_.rasterizeElement(ctx, ev.Element(), ev.State, nullptr) : Error();
}

Error xpsImageConverter::placeImage(const Context& ctx, const tolvey::WalkImageEvent& ev, const std::string& id) {
  const XMatrix k{kXPSUnitToMM, 0, 0, kXPSUnitToMM, 0, 0};
  const XMatrix m = xps::Multiply(xps::Multiply(XMatrix{ev.ImageExtent.X, 0, 0, ev.ImageExtent.Y, 0, 0},
                                                ev.ImageTransform),
                                  k);
  xps::RectMM box = xps::TransformRect(m, xps::RectMM{0, 0, 1, 1});
  if (ev.ClipPath) {
    xps::RectMM b;
    if (xps::GeometryBounds(ev.ClipPath.get(), xps::Multiply(ev.State.Matrix, k), &b)) box = b;
  }
  box.W = std::max(box.W, 1e-6);
  box.H = std::max(box.H, 1e-6);

  tolvey::WalkState state = ev.State;
  if (ev.ClipPath) state.Clip.push_back(tolvey::WalkClip{ev.ClipPath, ev.State.Matrix, false});
  bool invisible = false;
  auto clips = sink_.buildClips(ctx, state, box, &invisible);
  if (!clips.ok()) return clips.error();
  if (invisible) return {};

  auto obj = std::make_shared<ImageObject>();
  obj->Boundary.set(xps::FormatNumbers({box.X, box.Y, box.W, box.H}));
  obj->CTM.set(xps::FormatMatrix(m.A, m.B, m.C, m.D, m.E - box.X, m.F - box.Y));
  obj->ResourceID = id;
  obj->Actions = sink_.resolveActions(ctx, ev.State);
  if (const uint8_t a = xpsClampByte(ev.State.Opacity); a < 255) obj->Alpha = a;
  if (*clips) obj->Clips = std::move(*clips);
  GraphicObject g;
  g.Kind = ObjectKind::Image;
  g.ImageObject = std::move(obj);
  sink_.addObject(std::move(g));
  std::lock_guard<std::mutex> lock(importer_.mu);
  ++importer_.report.ImageObjects;
  return {};
}


namespace {

bool allOpaque(const platform::image::NRGBA& img) {
  const int w = img.Rect.Dx(), h = img.Rect.Dy();
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = img.Pix.data() + static_cast<size_t>(y) * static_cast<size_t>(img.Stride);
    for (int x = 0; x < w; ++x) {
      if (row[static_cast<size_t>(x) * 4 + 3] != 255) return false;
    }
  }
  return true;
}

}  // namespace

platform::Result<std::string> xpsImporter::registerRenderedImage(const Context& ctx,
                                                               const platform::image::NRGBA& img) {
  cardel::PNGEncodeOptions po;
  po.CompressionLevel = 5;
  po.Workers = 1;
  po.KnownOpaque = allOpaque(img);
  platform::VectorWriter png;
  if (Error e = cardel::EncodePNGContext(ctx, &png, &img, po)) return e;
  return registerEncodedImage(ctx, std::string_view(reinterpret_cast<const char*>(png.buf.data()), png.buf.size()),
                              nullptr);
}

platform::Result<std::string> xpsImporter::registerEncodedImage(
    const Context& ctx, std::string_view bytes, std::shared_ptr<const platform::image::NRGBA> decoded) {
  std::string digest = digestOf(bytes);
  if (auto it = imageByHash.find(digest); it != imageByHash.end()) return it->second;
  if (stage) {
    xpsCachedImage rec;
    rec.digest = digest;
    rec.raw = std::string(bytes);
    rec.decoded = std::move(decoded);
    std::string ph = stage->addImage("", "", "", std::move(rec));
    imageByHash[std::move(digest)] = ph;
    return ph;
  }
  platform::Result<std::string> id = std::string();
  if (decoded) {
    const auto pixels = decodedOf(*decoded);
    id = editor->addDecodedImageContext(ctx, bytes, pixels.get());
  } else {
    id = editor->AddImageContext(ctx, bytes);
  }
  if (!id.ok()) return id.error();
  imageByHash[std::move(digest)] = *id;
  return *id;
}

platform::Result<std::string> registerXPSStagedImage(xpsImporter& imp, const Context& ctx, xpsStagedImage& st) {
  xpsCachedImage& rec = st.cached;
  platform::Result<std::string> id = std::string();
  if (rec.raw.empty() && !st.imagePart.empty()) {
    // The payload left the shared cache before this page got it: decode
    // the part again here.
    id = loadXPSImage(imp, ctx, st.imagePart, st.profilePart);
  } else if (rec.isRaw) {
    id = imp.editor->AddImageContext(ctx, rec.raw);
    if (!id.ok() && !st.imagePart.empty() && !ctx.Err()) id = loadXPSImage(imp, ctx, st.imagePart, st.profilePart);
  } else if (rec.decoded) {
    const auto pixels = decodedOf(*rec.decoded);
    id = imp.editor->addDecodedImageContext(ctx, rec.raw, pixels.get());
  } else {
    id = imp.editor->AddImageContext(ctx, rec.raw);
  }
  rec.decoded.reset();
  return id;
}

}  // namespace varnel
