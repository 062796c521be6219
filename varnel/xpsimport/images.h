// Image brushes to OFD images: the route of each image event (direct image,
// tiled fill, raster), its placement on the page, and image parts turned
// into image resources: PNG and JPEG parts kept byte for byte when they can
// be used unchanged, everything else decoded, converted to sRGB with its
// profile and re-encoded.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "internal/platform/context.h"
#include "internal/platform/image/image.h"
#include "internal/platform/result.h"
#include "tolvey/visitor/walk.h"
#include "varnel/model/options.h"
#include "varnel/xpsimport/text.h"

namespace varnel {

struct xpsImporter;

// A loaded image part: the bytes to register and, when they were made
// here, the pixels they hold.
struct xpsCachedImage {
  std::string digest;  // SHA-256 of raw
  std::string raw;
  std::shared_ptr<const platform::image::NRGBA> decoded;
  bool isRaw = false;  // raw are the part's own bytes
};

// Whether a PNG carries a cICP chunk before its image data.
bool pngHasCICP(std::string_view png);

// Converted pixels as JPEG (mode 2, opaque) or PNG.
platform::Result<std::string> encodeXPSImportedImageContext(const platform::Context& ctx,
                                                            const platform::image::NRGBA& img,
                                                            const CompressionOptions& c);

platform::Result<xpsCachedImage> decodeXPSImage(xpsImporter& imp, const platform::Context& ctx,
                                                const std::string& part, const std::string& profile);
// The image resource of a part (with its profile), registered once per
// document by part and profile, then by content.
platform::Result<std::string> loadXPSImage(xpsImporter& imp, const platform::Context& ctx, const std::string& part,
                                           const std::string& profile);

struct xpsStagedImage;
// Registers an image a worker page staged, on the committing thread.
platform::Result<std::string> registerXPSStagedImage(xpsImporter& imp, const platform::Context& ctx,
                                                     xpsStagedImage& staged);

// The image events of one page.
class xpsImageConverter {
 public:
  xpsImageConverter(xpsImporter& importer, xpsSceneSink& sink, int64_t pageIndex)
      : importer_(importer), sink_(sink), pageIndex_(pageIndex) {}
  platform::Error onImage(const platform::Context& ctx, const tolvey::WalkImageEvent& ev);

 private:
  // A part that cannot be loaded: an error in strict mode, else a warning
  // and the element rasterised.
  platform::Error imageFailed(const platform::Context& ctx, const tolvey::WalkImageEvent& ev,
                              const platform::Error& err);
  platform::Error placeImage(const platform::Context& ctx, const tolvey::WalkImageEvent& ev, const std::string& id);

  xpsImporter& importer_;
  xpsSceneSink& sink_;
  int64_t pageIndex_;
};

}  // namespace varnel
