// Fuzzes the byte-level image readers that run on untrusted image data
// before it enters a document: the structure checks of every format, the
// header reader, and the black-and-white filter and row probe (which
// inflate attacker-chosen data), and the black-and-white decision, PNG
// decoding included, on data that passed.
// Nothing may crash, hang or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include "varnel/editor/image_checks.h"
#include "varnel/editor/image_reencode.h"

namespace {

constexpr std::string_view kFormats[] = {"png", "jpeg", "jbig2", "bmp", "tiff"};

}  // namespace

// The black-and-white conversion decodes a PNG only when an encoder is
// installed; this one reads every pixel the way an encoder does and then
// claims a tiny result, so the whole decision path runs on every input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  varnel::imageCodecSet codecs;
  codecs.encodeJBIG2 = [](const platform::Context&, const varnel::decodedImage& img,
                          uint64_t) -> platform::Result<std::string> {
    uint32_t sum = 0;
    for (int64_t y = 0; y < img.height; ++y) {
      for (int64_t x = 0; x < img.width; ++x) sum += img.rgba64At(x, y)[0];
    }
    return std::string(1, static_cast<char>(sum));
  };
  varnel::installImageCodecs(std::move(codecs));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  using namespace varnel;
  if (size == 0) return 0;
  // The first byte picks the format so that each check is fuzzed with data
  // the others would refuse early; the rest is the image.
  const std::string_view data(reinterpret_cast<const char*>(bytes) + 1, size - 1);
  const std::string_view format = kFormats[bytes[0] % std::size(kFormats)];
  const platform::Error err = validateImageStructure(platform::Context(), data, format);
  (void)decodeConfigData(platform::Context(), data);
  if (format == "png") {
    (void)pngBinarySource(platform::Context(), data);
    (void)pngNonBinaryImage(platform::Context(), data);
    // The libpng plumbing (error jumps, row bands) on data that passed.
    if (!err) (void)editorBinaryImage(platform::Context(), data, nullptr);
  }
  return 0;
}
