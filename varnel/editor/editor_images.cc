// Adding pages and image resources to a new document.
#include <cmath>

#include "internal/platform/format.h"
#include "internal/platform/text/strconv.h"
#include "varnel/editor/editor.h"
#include "varnel/editor/image_checks.h"
#include "varnel/editor/image_reencode.h"
#include "varnel/model/resource_id.h"

namespace varnel {

namespace {

struct storedFormat {
  std::string_view name, extension, label;
};
constexpr storedFormat kStoredFormats[] = {
    {"png", "png", "PNG"}, {"jpeg", "jpg", "JPEG"}, {"bmp", "bmp", "BMP"},
    {"tiff", "tiff", "TIFF"}, {"jbig2", "jb2", "JBIG2"},
};

const storedFormat* findStoredFormat(std::string_view name) {
  for (const storedFormat& f : kStoredFormats) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

platform::Error cancelled(const platform::Context& ctx) { return ctx.Err(); }

// Effective recompression settings: the given value when 1 or more, else the
// default of the level.
int64_t effectiveQuality(const CompressionOptions& o) {
  if (o.Quality >= 1) return o.Quality;
  return o.Level == 1 ? 60 : o.Level == 2 ? 40 : 85;
}
int64_t effectiveMaxDPI(const CompressionOptions& o) {
  if (o.MaxDPI >= 1) return o.MaxDPI;
  return o.Level == 1 ? 150 : o.Level == 2 ? 96 : 0;
}

}  // namespace

platform::Result<int64_t> Editor::AddPage(double width, double height) {
  if (!std::isfinite(width) || !std::isfinite(height) || width <= 0 || height <= 0) {
    return platform::Error::New("page dimensions must be finite and positive");
  }
  // A page needs two identifiers, its own and its layer's: refuse before
  // taking either.
  if (maxID >= kMaxUnitID - 1) return platform::Error::New("MaxUnitID exceeds uint32 range");
  VARNEL_ASSIGN_OR_RETURN(std::string pageID, nextID());
  VARNEL_ASSIGN_OR_RETURN(std::string layerID, nextID());
  PageContent page;
  page.ID = std::move(pageID);
  page.Area.PhysicalBox = "0 0 " + platform::text::ShortestDecimal(width) + " " +
                          platform::text::ShortestDecimal(height);
  Layer layer;
  layer.ID = std::move(layerID);
  layer.Type = "Body";
  page.Content.Layer.push_back(std::move(layer));
  const int64_t index = static_cast<int64_t>(pages.size());
  pages.push_back(std::move(page));
  recordPageAddition(index);
  return index;
}

platform::Result<std::string> Editor::AddImageContext(const platform::Context& ctx, std::string_view data) {
  return addDecodedImageContext(ctx, data, nullptr);
}

platform::Result<std::string> Editor::addDecodedImageContext(const platform::Context& ctx, std::string_view data,
                                                             const decodedImage* decoded) {
  if (platform::Error err = cancelled(ctx)) return err;
  const sha256Digest digest = sha256Of(data);
  if (platform::Error err = cancelled(ctx)) return err;
  const editorResourceKey key{digest, -1, ""};
  if (auto it = resourceID.find(key); it != resourceID.end() && !it->second.empty()) return it->second;
  // JPEG XR and JPEG XL are never stored as such: they become PNG (or
  // JBIG2) made by our own encoders, so the result skips the checks.
  if (isJPEGXR(data) || isJPEGXL(data)) {
    auto converted = isJPEGXR(data) ? encodeJXRForOFD(ctx, data, decoded) : encodeJXLForOFD(ctx, data, decoded);
    if (!converted.ok()) return converted.error();
    const imageSize size{converted->width, converted->height};
    const std::string format = converted->format;
    return addImage(ctx, std::move(converted->data), size, format, digest, true);
  }
  auto cfg = decodeConfigData(ctx, data);
  if (!cfg.ok()) return cfg.error();
  return addImage(ctx, std::string(data), imageSize{cfg->width, cfg->height}, cfg->format, digest);
}

platform::Result<std::string> Editor::addImage(const platform::Context& ctx, std::string data, imageSize size,
                                               std::string_view format, const sha256Digest& digest,
                                               bool trusted) {
  if (platform::Error err = cancelled(ctx)) return err;
  const storedFormat* stored = findStoredFormat(format);
  if (stored == nullptr || size.width <= 0 || size.height <= 0) {
    return platform::Error::New(
        "only PNG, JPEG, BMP, single-page TIFF, JBIG2, JPEG XR and JPEG XL images are supported");
  }
  if (!trusted && (format == "png" || format == "jpeg" || format == "jbig2")) {
    if (platform::Error err = validateImageStructure(ctx, data, format)) return err;
  }
  // Black-and-white PNG images are stored as JBIG2 when that is smaller.
  // Any doubt keeps the PNG; only cancellation stops the addition here.
  if (!trusted && format == "png" && size.height <= kMaxBilevelPixels / size.width) {
    auto [jbig2, err] = editorBinaryImage(ctx, data, nullptr);
    if (err) return err;
    if (jbig2) {
      data = std::move(*jbig2);
      stored = findStoredFormat("jbig2");
    }
  }
  if (platform::Error err = cancelled(ctx)) return err;
  VARNEL_ASSIGN_OR_RETURN(std::string id, nextID());
  editorResource r;
  r.name = packageName("Res/Images/Image_" + id + "." + std::string(stored->extension));
  r.data = std::move(data);
  r.image = std::make_shared<MultiMedia>();
  r.image->ID = id;
  r.image->Type = "Image";
  r.image->Format = std::string(stored->label);
  r.image->MediaFile = "/" + r.name;
  resources.push_back(std::move(r));
  images[id] = size;
  resourceID[editorResourceKey{digest, -1, ""}] = id;
  return id;
}

void Editor::markOptimizedImage(std::string_view id, const CompressionOptions& opts) {
  if (opts.Mode != 2) return;
  for (auto it = resources.rbegin(); it != resources.rend(); ++it) {
    if (it->image && it->image->ID == id) {
      if (!optimizedImages) optimizedImages.emplace();
      (*optimizedImages)[sha256Of(it->data)] = opts;
      return;
    }
  }
}

bool Editor::imageAlreadyOptimized(const CompressionOptions& opts, const sha256Digest& digest) const {
  if (opts.Mode != 2 || !optimizedImages) return false;
  auto it = optimizedImages->find(digest);
  if (it == optimizedImages->end()) return false;
  return effectiveQuality(it->second) == effectiveQuality(opts) &&
         effectiveMaxDPI(it->second) == effectiveMaxDPI(opts);
}

platform::Result<imageSize> Editor::editorImage(std::string_view id) const {
  // A new document knows the sizes of the images it added; images of an
  // opened package are read through its reader once opening is supported.
  if (auto it = images.find(std::string(id)); it != images.end() && it->second.width > 0) return it->second;
  const std::string canonical = editorResourceID(id);
  if (!canonical.empty() && canonical != id) {
    if (auto it = images.find(canonical); it != images.end() && it->second.width > 0) return it->second;
  }
  return platform::Errorf("image resource %q not found", id);
}

platform::Error Editor::validateImageMask(std::string_view id, imageSize masked) const {
  const editorResource* mask = nullptr;
  for (const editorResource& r : resources) {
    if (r.image && sameResourceID(r.image->ID, id)) {
      mask = &r;
      break;
    }
  }
  if (mask == nullptr) return platform::Errorf("image mask resource %q not found", id);
  auto cfg = decodeConfigData(platform::Context(), mask->data);
  if (!cfg.ok()) return cfg.error();
  if (masked.width <= 0 || masked.height <= 0) return platform::Error::New("image mask dimensions differ from source");
  if (!compatibility.RelaxImageMask && (cfg->width != masked.width || cfg->height != masked.height)) {
    return platform::Error::New("image mask dimensions differ from source");
  }
  return {};
}

}  // namespace varnel
