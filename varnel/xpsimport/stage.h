// Staging of a page converted away from the editor, and the parse cache the
// workers of one parallel run share.
//
// A worker page records every font, image and colour space it would have
// registered under a placeholder identifier that is unique within the page;
// the committing thread registers them later and rewrites the placeholders.
// The shared cache parses each font and decodes each image once per run,
// whichever worker asks first, and keeps decoded payloads for the committing
// thread under a byte budget.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/platform/context.h"
#include "internal/platform/image/image.h"
#include "internal/platform/result.h"
#include "internal/platform/sync.h"
#include "varnel/page/page_model.h"
#include "varnel/runtime/render_cache.h"
#include "varnel/runtime/runtime.h"
#include "varnel/xpsimport/fonts.h"
#include "varnel/xpsimport/images.h"

namespace varnel {

struct xpsStagedFont {
  std::string placeholder;
  std::string cacheKey;
  std::shared_ptr<const xpsCachedFont> cached;
};

struct xpsStagedImage {
  std::string placeholder;
  std::string cacheKey;  // empty for images staged from encoded bytes
  std::string imagePart;
  std::string profilePart;  // empty when there is none
  xpsCachedImage cached;    // possibly without bytes (payload already released)
};

struct xpsStagedColorSpace {
  std::string placeholder;
  std::string key;  // 32-byte digest of model and profile
  std::string model;
  std::vector<uint8_t> icc;
};

// The resources one worker page added, in staging order. Owned by one page,
// so it takes no lock.
struct xpsPageStage {
  std::vector<xpsStagedFont> fonts;
  std::vector<xpsStagedImage> images;
  std::vector<xpsStagedColorSpace> colorSpaces;

  std::string addFont(const std::string& cacheKey, std::shared_ptr<const xpsCachedFont> cached);
  std::string addImage(const std::string& cacheKey, const std::string& imagePart, const std::string& profilePart,
                       xpsCachedImage cached);
  std::string addColorSpace(const std::string& model, std::vector<uint8_t> icc, const std::string& key);
  size_t size() const { return fonts.size() + images.size() + colorSpaces.size(); }
};

// What the payload cache keeps of a loaded image.
struct xpsCachedImagePayload {
  std::string raw;
  std::shared_ptr<const platform::image::NRGBA> decoded;
  bool isRaw = false;
};

// Payloads above this are never cached; decoded pixels above it are charged
// exactly this.
inline constexpr int64_t kXPSMaxPayloadCost = 134217728;

// The bytes a payload is charged: the encoded bytes, 256 of overhead and 4
// per decoded pixel.
int64_t xpsCachedImageCost(std::string_view raw, const platform::image::NRGBA* decoded, bool isRaw);

class xpsSharedParseCache {
 public:
  using fontLoader = std::function<platform::Result<std::shared_ptr<const xpsCachedFont>>()>;
  using imageLoader = std::function<platform::Result<xpsCachedImage>()>;

  explicit xpsSharedParseCache(std::shared_ptr<Runtime> rt);

  // The font of a cache key, parsed by the first caller; a failed load is
  // forgotten so that the next request tries again.
  platform::Result<std::shared_ptr<const xpsCachedFont>> loadFont(const platform::Context& ctx,
                                                                  const std::string& key, const fontLoader& loader);
  // The image of a cache key, decoded by the first caller. Later callers get
  // the payload while it is cached, else only its digest and kind.
  platform::Result<xpsCachedImage> loadImage(const platform::Context& ctx, const std::string& key,
                                             const imageLoader& loader);
  // Drops the key's payload (its metadata stays for the run).
  void releaseImagePayload(const std::string& key);

  int64_t payloadLimit() const { return payloads_->limit(); }

 private:
  struct fontLoad {
    platform::Signal done;
    std::shared_ptr<const xpsCachedFont> font;
    platform::Error err;
  };
  struct imageMetaLoad {
    platform::Signal done;
    std::string digest;
    bool isRaw = false;
    platform::Error err;
  };
  using payloadCache = renderCache<std::string, xpsCachedImagePayload>;

  std::mutex mu_;  // guards both tables and every call into payloads_
  std::unordered_map<std::string, std::shared_ptr<fontLoad>> fonts_;
  std::unordered_map<std::string, std::shared_ptr<imageMetaLoad>> imageMeta_;
  std::shared_ptr<payloadCache> payloads_;
};

std::shared_ptr<xpsSharedParseCache> newXPSSharedParseCache(std::shared_ptr<Runtime> rt);

// Rewrites every resource identifier the objects refer to (fonts of text,
// images, colour spaces of colours, shadings and patterns, at any depth)
// through the mapping; identifiers not in it stay.
void remapGraphicObjects(std::vector<GraphicObject>& objects,
                         const std::unordered_map<std::string, std::string>& mapping);

}  // namespace varnel
