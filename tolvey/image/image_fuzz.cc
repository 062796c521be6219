// The image layer's header probes and metadata readers over arbitrary
// bytes: streamed PNG and JPEG probes, TIFF header facts from memory and
// through the positional part view, the metadata readers, the inspection
// of added images, and the decode dispatch under a small pixel budget.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "internal/platform/io.h"
#include "tolvey/image/image.h"
#include "tolvey/tiff/tiff.h"

using namespace tolvey;

namespace {

class bytesStream final : public platform::Reader {
 public:
  explicit bytesStream(std::span<const uint8_t> d) : r_(d) {}
  platform::Result<size_t> Read(std::span<uint8_t> b) override { return r_.Read(b); }

 private:
  platform::BytesReader r_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> d(data, size);
  const platform::Context ctx;
  const WarningFunc warn = [](const Diagnostic&) {};
  for (const WarningFunc& w : {warn, WarningFunc()}) {
    platform::BytesReader a(d);
    readPNGImageInfoWithWarning(ctx, a, "/f", "image/png", 1 << 20, w).Ignore();
    platform::BytesReader b(d);
    readJPEGImageInfoWithWarning(ctx, b, "/f", "image/jpeg", 1 << 20, w).Ignore();
    readTIFFImageInfoWithWarning(d, "/f", "image/tiff", w).Ignore();
    partPrefixReaderAt view([d]() -> platform::Result<std::unique_ptr<platform::Reader>> {
      return std::unique_ptr<platform::Reader>(new bytesStream(d));
    }, 1 << 20);
    readTIFFImageInfoAtWithWarning(ctx, &view, static_cast<int64_t>(size), "/f", "image/tiff", w).Ignore();
    pngImageMetadataWithWarning(d, "/f", w).Ignore();
    jpegImageMetadataWithWarning(d, 1 << 20, "/f", w).Ignore();
  }
  for (const char* type : {"image/png", "image/jpeg", "image/tiff"}) {
    inspectImageMetadata(ctx, d, type, 1 << 16, 0, 1 << 20, "/f", warn).Ignore();
    auto img = decodeRasterImageWithWarning(ctx, d, type, 1 << 16, 1 << 20, "/f", warn);
    if (img.ok() && (*img)->profileCompressed) imageEmbeddedProfileBytes(img->get(), 1 << 20).Ignore();
  }
  return 0;
}
