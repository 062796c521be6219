// The registry of image formats: each format is recognised by its leading
// bytes ('?' matches any byte) and offers a decoder and a configuration
// reader over a byte stream. The standard decoders (PNG through libpng, GIF
// through giflib, JPEG through libjpeg-turbo, uncompressed palette and RGB
// BMP) are registered at start; the system's own codecs register more.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/platform/image/image.h"
#include "internal/platform/io.h"
#include "internal/platform/result.h"

namespace platform::image {

// What a configuration reader learns without decoding pixels. A paletted
// image's model is its palette.
struct Config {
  std::optional<Model> ColorModel;  // none when the format does not say
  std::vector<Color> Palette;       // the palette when ColorModel is kPaletted
  int Width = 0;
  int Height = 0;
};

// Limits every standard decoder applies before it allocates pixels.
struct DecodeLimits {
  int64_t MaxPixels = int64_t{1} << 27;
};

using DecodeFunc = std::function<Result<std::shared_ptr<Image>>(Reader&, const DecodeLimits&)>;
using DecodeConfigFunc = std::function<Result<Config>(Reader&)>;

// Registers a format. Later registrations are tried after earlier ones.
void RegisterFormat(std::string name, std::string magic, DecodeFunc decode, DecodeConfigFunc decodeConfig);

// "image: unknown format": no registered signature matches.
const Error& ErrFormat();

struct Decoded {
  std::shared_ptr<Image> image;
  std::string format;
};
struct DecodedConfig {
  Config config;
  std::string format;
};

// Sniffs the stream and decodes with the matching format.
Result<Decoded> Decode(Reader& r, const DecodeLimits& limits = {});
Result<DecodedConfig> DecodeConfig(Reader& r);

// The standard decoders, also callable directly.
Result<std::shared_ptr<Image>> DecodePNG(Reader& r, const DecodeLimits& limits);
Result<Config> DecodePNGConfig(Reader& r);
Result<std::shared_ptr<Image>> DecodeGIF(Reader& r, const DecodeLimits& limits);
Result<Config> DecodeGIFConfig(Reader& r);
// Baseline and progressive JPEG: grey as Gray, three components as YCbCr
// planes in their coded subsampling (or RGB as NRGBA when the file says its
// components are RGB), four components as CMYK ink amounts (Adobe files are
// inverted back so that 0 means no ink). libjpeg-turbo's warnings about
// corrupt data are errors.
Result<std::shared_ptr<Image>> DecodeJPEG(Reader& r, const DecodeLimits& limits);
Result<Config> DecodeJPEGConfig(Reader& r);
// Uncompressed BMP with a 40-, 108- or 124-byte header: 1-, 4- and 8-bit
// palettes, 24 bits, and 32 bits (alpha kept only with the longer headers).
Result<std::shared_ptr<Image>> DecodeStandardBMP(Reader& r, const DecodeLimits& limits);
Result<Config> DecodeStandardBMPConfig(Reader& r);

}  // namespace platform::image
