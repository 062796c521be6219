#include "varnel/editor/image_reencode.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <mutex>

#include "internal/platform/pool.h"
#include "internal/platform/scope.h"

namespace varnel {

namespace {

using platform::Error;

constexpr std::string_view kPNGSignature("\x89PNG\r\n\x1a\n", 8);
constexpr uint64_t kProbeBudget = 4 << 20;
constexpr uint64_t kProbeRowBytes = 1 << 20;
constexpr uint64_t kProbeMaxRow = 256 << 10;
constexpr int64_t kProbeMaxRows = 64;

Error cancelled(const platform::Context& ctx) { return ctx.Err(); }

uint32_t be32(std::string_view d, size_t p) {
  return (uint32_t{static_cast<uint8_t>(d[p])} << 24) | (uint32_t{static_cast<uint8_t>(d[p + 1])} << 16) |
         (uint32_t{static_cast<uint8_t>(d[p + 2])} << 8) | uint32_t{static_cast<uint8_t>(d[p + 3])};
}

void put32be(std::string& s, uint32_t v) {
  s.push_back(static_cast<char>(v >> 24));
  s.push_back(static_cast<char>(v >> 16));
  s.push_back(static_cast<char>(v >> 8));
  s.push_back(static_cast<char>(v));
}

// ---- codec set ----

std::mutex codecsMu;
std::shared_ptr<const imageCodecSet>& codecsSlot() {
  static std::shared_ptr<const imageCodecSet> slot = std::make_shared<imageCodecSet>();
  return slot;
}

// ---- pooled inflaters ----

// A zlib inflater with its input buffer; initialised once, reset for every
// probe.
struct probeInflater {
  z_stream zs{};
  bool ready = false;
  uint8_t in[4096];
  ~probeInflater() {
    if (ready) inflateEnd(&zs);
  }
  bool reset() {
    if (!ready) {
      std::memset(&zs, 0, sizeof zs);
      if (inflateInit(&zs) != Z_OK) return false;
      ready = true;
      return true;
    }
    zs.next_in = nullptr;
    zs.avail_in = 0;
    return inflateReset(&zs) == Z_OK;
  }
};

platform::Pool<probeInflater>& inflaterPool() {
  static platform::Pool<probeInflater> pool([] { return std::make_unique<probeInflater>(); }, 16);
  return pool;
}

// Inflates exactly out.size() bytes from the probe; false on any shortfall.
bool inflateExactly(pngBinaryProbe& probe, probeInflater& inf, std::span<uint8_t> out) {
  inf.zs.next_out = out.data();
  inf.zs.avail_out = static_cast<uInt>(out.size());
  while (inf.zs.avail_out > 0) {
    if (inf.zs.avail_in == 0) {
      auto n = probe.Read(std::span<uint8_t>(inf.in, sizeof inf.in));
      if (!n.ok() || *n == 0) return false;
      inf.zs.next_in = inf.in;
      inf.zs.avail_in = static_cast<uInt>(*n);
    }
    const int rc = inflate(&inf.zs, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) return inf.zs.avail_out == 0;
    if (rc == Z_BUF_ERROR && inf.zs.avail_in == 0) continue;  // needs more input
    if (rc != Z_OK) return false;
  }
  return true;
}

// ---- libpng plumbing ----
//
// libpng reports errors by longjmp. The functions that call it keep only
// trivially destructible locals between setjmp and the calls, and every
// buffer they fill lives in the caller.

struct pngMemoryInput {
  const uint8_t* data;
  size_t size;
  size_t pos;
};

void pngReadMemory(png_structp png, png_bytep out, size_t n) {
  auto* in = static_cast<pngMemoryInput*>(png_get_io_ptr(png));
  if (in->size - in->pos < n) png_error(png, "unexpected end of PNG data");
  std::memcpy(out, in->data + in->pos, n);
  in->pos += n;
}

void pngWriteMemory(png_structp png, png_bytep data, size_t n) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char*>(data), n);
}
void pngFlushMemory(png_structp) {}

void pngWarning(png_structp, png_const_charp) {}
void pngError(png_structp png, png_const_charp msg) {
  auto* text = static_cast<char*>(png_get_error_ptr(png));
  if (text != nullptr) {
    std::strncpy(text, msg, 127);
    text[127] = '\0';
  }
  png_longjmp(png, 1);
}

struct pngReadPlan {
  uint32_t width = 0, height = 0;
  int depth = 0;  // after transformations
  pixelLayout layout = pixelLayout::gray8;
  int64_t stride = 0;
  std::vector<std::array<uint8_t, 4>> palette;
};

// Stage 1: header and transformations. Stage 2 (the rows) runs in
// readPNGRows, so the caller can allocate between them.
int readPNGHeader(png_structp png, png_infop info, pngReadPlan* plan, int64_t maxPixels) {
  if (setjmp(png_jmpbuf(png))) return -1;
  png_read_info(png, info);
  png_uint_32 w = 0, h = 0;
  int depth = 0, colorType = 0, interlace = 0;
  png_get_IHDR(png, info, &w, &h, &depth, &colorType, &interlace, nullptr, nullptr);
  if (w == 0 || h == 0 || int64_t{w} * int64_t{h} > maxPixels) return -2;
  if (interlace != PNG_INTERLACE_NONE) png_set_interlace_handling(png);
  if (colorType == PNG_COLOR_TYPE_PALETTE) {
    png_colorp entries = nullptr;
    int count = 0;
    png_get_PLTE(png, info, &entries, &count);
    png_bytep alpha = nullptr;
    int alphaCount = 0;
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_get_tRNS(png, info, &alpha, &alphaCount, nullptr);
    plan->palette.clear();
    for (int i = 0; i < count; ++i) {
      plan->palette.push_back({entries[i].red, entries[i].green, entries[i].blue,
                               static_cast<uint8_t>(i < alphaCount ? alpha[i] : 255)});
    }
    // Indexes past the palette read as opaque black.
    while (plan->palette.size() < 256) plan->palette.push_back({0, 0, 0, 255});
    if (depth < 8) png_set_packing(png);
    plan->layout = pixelLayout::paletted8;
  } else if ((colorType == PNG_COLOR_TYPE_GRAY) && !png_get_valid(png, info, PNG_INFO_tRNS)) {
    if (depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    plan->layout = depth == 16 ? pixelLayout::gray16 : pixelLayout::gray8;
  } else {
    png_set_expand(png);
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    if (!(colorType & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS)) {
      png_set_add_alpha(png, depth == 16 ? 0xFFFF : 0xFF, PNG_FILLER_AFTER);
    }
    plan->layout = depth == 16 ? pixelLayout::rgba16 : pixelLayout::rgba8;
  }
  png_read_update_info(png, info);
  plan->width = w;
  plan->height = h;
  plan->depth = depth == 16 ? 16 : 8;
  plan->stride = static_cast<int64_t>(png_get_rowbytes(png, info));
  const int64_t want = int64_t{w} * decodedImage::bytesPerPixel(plan->layout);
  if (plan->stride != want) return -2;
  return 0;
}

// Reads rows [from, to) into `pix`; 0 on success, -1 on a libpng error.
int readPNGRows(png_structp png, uint8_t* pix, int64_t stride, uint32_t from, uint32_t to) {
  if (setjmp(png_jmpbuf(png))) return -1;
  for (uint32_t y = from; y < to; ++y) png_read_row(png, pix + static_cast<size_t>(y) * stride, nullptr);
  return 0;
}

int writePNG(png_structp png, png_infop info, std::string* out, const decodedImage* img, int depth, int colorType,
             const uint8_t* rows, int64_t rowBytes) {
  if (setjmp(png_jmpbuf(png))) return -1;
  png_set_write_fn(png, out, pngWriteMemory, pngFlushMemory);
  png_set_IHDR(png, info, static_cast<png_uint_32>(img->width), static_cast<png_uint_32>(img->height), depth,
               colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int64_t y = 0; y < img->height; ++y) png_write_row(png, rows + y * rowBytes);
  png_write_end(png, nullptr);
  return 0;
}

int pngPaethPredictor(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  if (pb <= pc) return b;
  return c;
}

}  // namespace

// ---- decoded images ----

int decodedImage::bytesPerPixel(pixelLayout l) {
  switch (l) {
    case pixelLayout::gray8:
    case pixelLayout::paletted8:
      return 1;
    case pixelLayout::gray16:
      return 2;
    case pixelLayout::rgba8:
    case pixelLayout::rgba8Premultiplied:
    case pixelLayout::cmyk8:
      return 4;
    case pixelLayout::rgba16:
    case pixelLayout::rgba16Premultiplied:
      return 8;
    case pixelLayout::ycbcr8:
      return 0;
  }
  return 0;
}

std::array<uint16_t, 4> decodedImage::rgba64At(int64_t x, int64_t y) const {
  const int bpp = bytesPerPixel(layout);
  if (x < 0 || y < 0 || x >= width || y >= height || bpp == 0) return {0, 0, 0, 0};
  const uint64_t at = static_cast<uint64_t>(y) * static_cast<uint64_t>(stride) + static_cast<uint64_t>(x) * bpp;
  if (at + bpp > pix.size()) return {0, 0, 0, 0};
  const uint8_t* p = pix.data() + at;
  auto w8 = [](uint8_t v) { return static_cast<uint16_t>(v * 257); };
  auto w16 = [](const uint8_t* q) { return static_cast<uint16_t>((q[0] << 8) | q[1]); };
  auto unpremultiply = [](uint32_t c, uint32_t a, uint32_t max) -> uint16_t {
    if (a == 0) return 0;
    return static_cast<uint16_t>(std::min<uint32_t>(max, (c * max + a / 2) / a) * (max == 255 ? 257 : 1));
  };
  switch (layout) {
    case pixelLayout::gray8:
      return {w8(p[0]), w8(p[0]), w8(p[0]), 65535};
    case pixelLayout::gray16:
      return {w16(p), w16(p), w16(p), 65535};
    case pixelLayout::rgba8:
      return {w8(p[0]), w8(p[1]), w8(p[2]), w8(p[3])};
    case pixelLayout::rgba8Premultiplied:
      return {unpremultiply(p[0], p[3], 255), unpremultiply(p[1], p[3], 255), unpremultiply(p[2], p[3], 255),
              w8(p[3])};
    case pixelLayout::rgba16:
      return {w16(p), w16(p + 2), w16(p + 4), w16(p + 6)};
    case pixelLayout::rgba16Premultiplied:
      return {unpremultiply(w16(p), w16(p + 6), 65535), unpremultiply(w16(p + 2), w16(p + 6), 65535),
              unpremultiply(w16(p + 4), w16(p + 6), 65535), w16(p + 6)};
    case pixelLayout::paletted8: {
      const std::array<uint8_t, 4> c = p[0] < palette.size() ? palette[p[0]] : std::array<uint8_t, 4>{0, 0, 0, 255};
      return {w8(c[0]), w8(c[1]), w8(c[2]), w8(c[3])};
    }
    case pixelLayout::cmyk8: {
      const uint32_t k = 255 - p[3];
      return {w8(static_cast<uint8_t>((255 - p[0]) * k / 255)), w8(static_cast<uint8_t>((255 - p[1]) * k / 255)),
              w8(static_cast<uint8_t>((255 - p[2]) * k / 255)), 65535};
    }
    case pixelLayout::ycbcr8:
      break;
  }
  return {0, 0, 0, 0};
}

void installImageCodecs(imageCodecSet codecs) {
  auto fresh = std::make_shared<const imageCodecSet>(std::move(codecs));
  std::lock_guard lk(codecsMu);
  codecsSlot() = std::move(fresh);
}

std::shared_ptr<const imageCodecSet> installedImageCodecs() {
  std::lock_guard lk(codecsMu);
  return codecsSlot();
}

// ---- PNG through libpng ----

platform::Result<decodedImage> decodePNG(const platform::Context& ctx, std::string_view data, int64_t maxPixels) {
  if (Error err = cancelled(ctx)) return err;
  if (data.size() < 8 || data.substr(0, 8) != kPNGSignature) return Error::New("png: invalid format: not a PNG file");
  char message[128] = "png: decoding failed";
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, message, pngError, pngWarning);
  if (png == nullptr) return Error::New("png: out of memory");
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return Error::New("png: out of memory");
  }
  pngMemoryInput input{reinterpret_cast<const uint8_t*>(data.data()), data.size(), 0};
  png_set_read_fn(png, &input, pngReadMemory);
  pngReadPlan plan;
  const int header = readPNGHeader(png, info, &plan, maxPixels);
  if (header != 0) {
    png_destroy_read_struct(&png, &info, nullptr);
    if (header == -2) return Error::New("png: image too large or malformed");
    return Error::New(std::string(message));
  }
  decodedImage img;
  img.layout = plan.layout;
  img.width = plan.width;
  img.height = plan.height;
  img.stride = plan.stride;
  img.palette = std::move(plan.palette);
  // Rows in bands, testing cancellation between them; the pixel buffer
  // grows with the rows actually decoded, so a header that promises a large
  // image over a short stream costs little. Interlaced images need every
  // pass over every row, so they are read in one band.
  const bool interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
  const uint32_t band = interlaced ? plan.height : 64;
  const int passes = interlaced ? 7 : 1;
  for (int pass = 0; pass < passes; ++pass) {
    for (uint32_t y = 0; y < plan.height; y += band) {
      if (Error err = cancelled(ctx)) {
        png_destroy_read_struct(&png, &info, nullptr);
        return err;
      }
      const uint32_t to = std::min(plan.height, y + band);
      if (img.pix.size() < static_cast<size_t>(plan.stride) * to) img.pix.resize(static_cast<size_t>(plan.stride) * to);
      if (readPNGRows(png, img.pix.data(), img.stride, y, to) != 0) {
        png_destroy_read_struct(&png, &info, nullptr);
        return Error::New(std::string(message));
      }
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return img;
}

platform::Result<std::string> encodePNG(const platform::Context& ctx, const decodedImage& img) {
  if (Error err = cancelled(ctx)) return err;
  if (img.empty() || img.width > 0x7FFFFFFF || img.height > 0x7FFFFFFF) {
    return Error::New("png: invalid image dimensions");
  }
  if (decodedImage::bytesPerPixel(img.layout) == 0) return Error::New("png: unsupported pixel layout");
  // Choose grey or colour, alpha or not, 8 or 16 bits from the pixels.
  bool gray = true, opaque = true, wide = false;
  for (int64_t y = 0; y < img.height; ++y) {
    if ((y & 63) == 0) {
      if (Error err = cancelled(ctx)) return err;
    }
    for (int64_t x = 0; x < img.width; ++x) {
      const auto c = img.rgba64At(x, y);
      if (c[0] != c[1] || c[1] != c[2]) gray = false;
      if (c[3] != 65535) opaque = false;
      for (uint16_t v : c) {
        if ((v >> 8) != (v & 0xFF)) wide = true;
      }
    }
  }
  const int channels = (gray ? 1 : 3) + (opaque ? 0 : 1);
  const int depth = wide ? 16 : 8;
  const int colorType = gray ? (opaque ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_GRAY_ALPHA)
                             : (opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA);
  const int64_t rowBytes = img.width * channels * (depth / 8);
  if (rowBytes > (int64_t{1} << 31) || rowBytes * img.height > (int64_t{4} << 30)) {
    return Error::New("png: image too large");
  }
  std::vector<uint8_t> rows(static_cast<size_t>(rowBytes * img.height));
  for (int64_t y = 0; y < img.height; ++y) {
    uint8_t* out = rows.data() + y * rowBytes;
    for (int64_t x = 0; x < img.width; ++x) {
      const auto c = img.rgba64At(x, y);
      const uint16_t samples[4] = {c[0], c[1], c[2], c[3]};
      const int picks[4][4] = {{0}, {0, 3}, {0, 1, 2}, {0, 1, 2, 3}};
      const int* pick = picks[channels - 1];
      for (int i = 0; i < channels; ++i) {
        const uint16_t v = samples[pick[i]];
        if (depth == 16) {
          *out++ = static_cast<uint8_t>(v >> 8);
          *out++ = static_cast<uint8_t>(v);
        } else {
          *out++ = static_cast<uint8_t>(v >> 8);
        }
      }
    }
  }
  if (Error err = cancelled(ctx)) return err;
  char message[128] = "png: encoding failed";
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, message, pngError, pngWarning);
  if (png == nullptr) return Error::New("png: out of memory");
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return Error::New("png: out of memory");
  }
  std::string out;
  const int rc = writePNG(png, info, &out, &img, depth, colorType, rows.data(), rowBytes);
  png_destroy_write_struct(&png, &info);
  if (rc != 0) return Error::New(std::string(message));
  if (Error err = cancelled(ctx)) return err;
  return out;
}

std::optional<std::string> withPNGDensity(std::string_view png, uint8_t unit, double x, double y) {
  if (png.size() < 33) return std::nullopt;
  constexpr double kMax = 2147483647.0;
  if (!(x >= 1 && x <= kMax && y >= 1 && y <= kMax)) return std::nullopt;
  std::string body("pHYs", 4);
  put32be(body, static_cast<uint32_t>(std::llround(x)));
  put32be(body, static_cast<uint32_t>(std::llround(y)));
  body.push_back(static_cast<char>(unit));
  std::string chunk;
  put32be(chunk, 9);
  chunk += body;
  put32be(chunk, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                              static_cast<uInt>(body.size()))));
  std::string out;
  out.reserve(png.size() + chunk.size());
  out.append(png.substr(0, 33));
  out += chunk;
  out.append(png.substr(33));
  return out;
}

// ---- black and white ----

bool imageDefinitelyNonBinary(const decodedImage& img) {
  if (img.empty()) return false;
  if (img.layout == pixelLayout::ycbcr8) return true;
  const int64_t rows = std::min<int64_t>(img.height, 4);
  const int bpp = decodedImage::bytesPerPixel(img.layout);
  for (int64_t y = 0; y < rows; ++y) {
    const uint64_t start = static_cast<uint64_t>(y) * static_cast<uint64_t>(img.stride);
    const uint64_t need = static_cast<uint64_t>(img.width) * bpp;
    if (img.stride < 0 || start > img.pix.size() || img.pix.size() - start < need) return false;
    const uint8_t* row = img.pix.data() + start;
    for (int64_t x = 0; x < img.width; ++x) {
      const uint8_t* p = row + x * bpp;
      switch (img.layout) {
        case pixelLayout::gray8:
          if (p[0] != 0 && p[0] != 255) return true;
          break;
        case pixelLayout::rgba8:
        case pixelLayout::rgba8Premultiplied:
          if (p[3] != 255 || p[0] != p[1] || p[1] != p[2] || (p[0] != 0 && p[0] != 255)) return true;
          break;
        case pixelLayout::rgba16: {
          auto s = [&](int i) { return (p[2 * i] << 8) | p[2 * i + 1]; };
          if (s(3) != 65535) return true;
          const bool black = s(0) == 0 && s(1) == 0 && s(2) == 0;
          const bool white = s(0) == 65535 && s(1) == 65535 && s(2) == 65535;
          if (!black && !white) return true;
          break;
        }
        default:
          return false;
      }
    }
  }
  return false;
}

bool pngBinarySource(const platform::Context& ctx, std::string_view d) {
  if (d.size() <= 32 || d.substr(0, 8) != kPNGSignature) return false;
  uint64_t pos = 8;
  const uint64_t n = d.size();
  while (n - pos >= 12) {
    if (cancelled(ctx)) return false;
    const uint64_t len = be32(d, pos);
    if (len > n - pos - 12) return false;
    const std::string_view type = d.substr(pos + 4, 4);
    if (type == "IEND") return len == 0 && pos + 12 == n;
    if (type != "IHDR" && type != "IDAT" && type != "PLTE" && type != "tRNS") return false;
    pos += 12 + len;
  }
  return false;
}

bool pngBinaryProbeFilter(std::span<uint8_t> row, std::span<const uint8_t> prev, int bpp, uint8_t filterType) {
  if (filterType > 4) return false;
  const size_t n = row.size();
  auto up = [&](size_t i) -> int { return i < prev.size() ? prev[i] : 0; };
  switch (filterType) {
    case 0:
      break;
    case 1:
      for (size_t i = bpp; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - bpp]);
      break;
    case 2:
      for (size_t i = 0; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + up(i));
      break;
    case 3:
      for (size_t i = 0; i < n; ++i) {
        const int left = i >= static_cast<size_t>(bpp) ? row[i - bpp] : 0;
        row[i] = static_cast<uint8_t>(row[i] + (left + up(i)) / 2);
      }
      break;
    case 4:
      for (size_t i = 0; i < n; ++i) {
        const bool hasLeft = i >= static_cast<size_t>(bpp);
        const int a = hasLeft ? row[i - bpp] : 0;
        const int c = hasLeft ? up(i - bpp) : 0;
        row[i] = static_cast<uint8_t>(row[i] + pngPaethPredictor(a, up(i), c));
      }
      break;
  }
  return true;
}

platform::Result<size_t> pngBinaryProbe::Read(std::span<uint8_t> buf) {
  if (buf.empty()) return size_t{0};
  if (Error err = cancelled(ctx_)) return err;
  for (;;) {
    if (!payload_.empty()) {
      if (remaining_ == 0) return platform::Eof();
      const size_t n = static_cast<size_t>(std::min<uint64_t>({buf.size(), remaining_, payload_.size()}));
      std::memcpy(buf.data(), payload_.data(), n);
      payload_.remove_prefix(n);
      remaining_ -= n;
      return n;
    }
    if (Error err = cancelled(ctx_)) return err;
    if (data_.size() < 12 || remaining_ < 12 || data_.substr(4, 4) != "IDAT") return platform::Eof();
    const uint64_t len = be32(data_, 0);
    if (len > data_.size() - 12) return platform::UnexpectedEof();
    payload_ = data_.substr(8, len);
    data_.remove_prefix(12 + len);
    remaining_ -= 12;
  }
}

bool pngBinaryProbe::skipToFirstIDAT() {
  while (data_.size() >= 12 && data_.substr(4, 4) != "IDAT") {
    if (cancelled(ctx_)) return false;
    const uint64_t len = be32(data_, 0);
    if (len > data_.size() - 12 || len + 12 > remaining_) return false;
    data_.remove_prefix(12 + len);
    remaining_ -= 12 + len;
  }
  return true;
}

bool pngNonBinaryImage(const platform::Context& ctx, std::string_view d) {
  if (d.size() <= 32 || d.substr(0, 8) != kPNGSignature) return false;
  if (be32(d, 8) != 13 || d.substr(12, 4) != "IHDR") return false;
  const uint64_t width = be32(d, 16), height = be32(d, 20);
  const uint8_t depth = static_cast<uint8_t>(d[24]), colorType = static_cast<uint8_t>(d[25]);
  if (width == 0 || height == 0 || (depth != 8 && depth != 16)) return false;
  if (d[26] != 0 || d[27] != 0 || d[28] != 0) return false;
  int channels = 0, colorChannels = 0;
  switch (colorType) {
    case 0:
      channels = colorChannels = 1;
      break;
    case 2:
      channels = colorChannels = 3;
      break;
    case 4:
      channels = 2;
      colorChannels = 1;
      break;
    case 6:
      channels = 4;
      colorChannels = 3;
      break;
    default:
      return false;
  }
  const uint64_t sampleBytes = depth / 8;
  const uint64_t pixelBytes = channels * sampleBytes;
  const uint64_t rowSize = width * pixelBytes;
  if (rowSize > kProbeMaxRow) return false;

  pngBinaryProbe probe(ctx, d.substr(33), kProbeBudget);
  if (!probe.skipToFirstIDAT()) return false;
  std::unique_ptr<probeInflater> inf = inflaterPool().Get();
  if (!inf || !inf->reset()) inf = std::make_unique<probeInflater>();
  if (!inf->ready && !inf->reset()) return false;
  platform::ScopeExit giveBack([&] { inflaterPool().Put(std::move(inf)); });

  const uint64_t rows = std::min<uint64_t>({height, kProbeMaxRows, kProbeRowBytes / (rowSize + 1)});
  std::vector<uint8_t> line(rowSize + 1);
  std::vector<uint8_t> prev(rowSize, 0);
  for (uint64_t y = 0; y < rows; ++y) {
    if (cancelled(ctx)) return false;
    if (!inflateExactly(probe, *inf, line)) return false;
    std::span<uint8_t> row(line.data() + 1, rowSize);
    if (!pngBinaryProbeFilter(row, prev, static_cast<int>(pixelBytes), line[0])) return false;
    for (uint64_t x = 0; x < width; ++x) {
      const uint8_t* p = row.data() + x * pixelBytes;
      const uint8_t first = p[0];
      if (first != 0 && first != 255) return true;
      for (uint64_t i = 0; i < colorChannels * sampleBytes; ++i) {
        if (p[i] != first) return true;
      }
      for (uint64_t i = colorChannels * sampleBytes; i < pixelBytes; ++i) {
        if (p[i] != 255) return true;
      }
    }
    std::copy(row.begin(), row.end(), prev.begin());
  }
  return false;
}

std::pair<std::optional<std::string>, Error> editorBinaryImage(const platform::Context& ctx, std::string_view png,
                                                               const decodedImage* decoded) {
  if (Error err = cancelled(ctx)) return {std::nullopt, err};
  auto none = [&] { return std::pair<std::optional<std::string>, Error>{std::nullopt, cancelled(ctx)}; };
  if (!pngBinarySource(ctx, png)) return none();
  if (decoded != nullptr && imageDefinitelyNonBinary(*decoded)) return none();
  // The encoder has the last word; without one there is nothing to gain
  // from decoding.
  const std::shared_ptr<const imageCodecSet> codecs = installedImageCodecs();
  if (!codecs->encodeJBIG2) return none();
  decodedImage own;
  if (decoded == nullptr) {
    if (pngNonBinaryImage(ctx, png)) return none();
    auto img = decodePNG(ctx, png, kMaxBilevelPixels);
    if (!img.ok() || imageDefinitelyNonBinary(*img)) return none();
    own = std::move(img).value();
    decoded = &own;
  }
  auto jb = codecs->encodeJBIG2(ctx, *decoded, png.size());
  if (!jb.ok() || jb->size() >= png.size()) return none();
  if (Error err = cancelled(ctx)) return {std::nullopt, err};
  return {std::move(jb).value(), Error()};
}

// ---- JPEG XR and JPEG XL ----

namespace {

// PNG encoding, the black-and-white attempt and the density of a PNG
// result, shared by both conversions.
platform::Result<ofdImageEncoding> finishConversion(const platform::Context& ctx,
                                                    std::shared_ptr<const decodedImage> img,
                                                    const std::function<std::optional<std::pair<double, double>>()>&
                                                        density) {
  ofdImageEncoding out;
  out.width = img->width;
  out.height = img->height;
  auto png = encodePNG(ctx, *img);
  if (!png.ok()) return png.error();
  if (img->height <= kMaxBilevelPixels / img->width) {  // width × height, without overflow
    auto [jb, err] = editorBinaryImage(ctx, *png, img.get());
    if (err) return err;
    if (jb) {
      out.data = std::move(*jb);
      out.format = "jbig2";
      out.image = std::move(img);
      return out;
    }
  }
  out.data = std::move(png).value();
  out.format = "png";
  if (auto dpi = density()) {
    const auto [x, y] = *dpi;
    if (std::isfinite(x) && std::isfinite(y) && x > 0 && y > 0) {
      if (auto dense = withPNGDensity(out.data, 1, x / 0.0254, y / 0.0254)) out.data = std::move(*dense);
    }
  }
  out.image = std::move(img);
  if (Error err = cancelled(ctx)) return err;
  return out;
}

}  // namespace

platform::Result<ofdImageEncoding> encodeJXRForOFDWithInfo(const platform::Context& ctx, std::string_view data,
                                                           const decodedImage* decoded,
                                                           std::optional<jxrImageInfo>* info) {
  if (Error err = cancelled(ctx)) return err;
  const std::shared_ptr<const imageCodecSet> codecs = installedImageCodecs();
  std::shared_ptr<const decodedImage> img;
  std::optional<jxrImageInfo> known;
  if (decoded != nullptr) {
    img = std::make_shared<decodedImage>(*decoded);
  } else {
    if (!codecs->decodeJXR) return Error::New("JPEG XR images cannot be stored: the JPEG XR decoder is not available");
    jxrImageInfo got;
    auto pixels = codecs->decodeJXR(ctx, data, &got);
    if (!pixels.ok()) return pixels.error();
    img = std::make_shared<decodedImage>(std::move(pixels).value());
    known = got;
  }
  if (img->width <= 0 || img->height <= 0) return Error::New("invalid JPEG XR dimensions");
  auto result = finishConversion(ctx, img, [&]() -> std::optional<std::pair<double, double>> {
    // The density is read only for a PNG result; a passed-in image has its
    // information read now.
    if (!known && codecs->decodeJXRInfo) {
      jxrImageInfo got;
      if (!codecs->decodeJXRInfo(ctx, data, &got)) known = got;
    }
    if (!known) return std::nullopt;
    return std::pair{known->resolutionX, known->resolutionY};
  });
  if (info != nullptr) *info = known;
  return result;
}

platform::Result<ofdImageEncoding> encodeJXRForOFD(const platform::Context& ctx, std::string_view data,
                                                   const decodedImage* decoded) {
  return encodeJXRForOFDWithInfo(ctx, data, decoded, nullptr);
}

platform::Result<ofdImageEncoding> encodeJXLForOFDWithInfo(const platform::Context& ctx, std::string_view data,
                                                           const decodedImage* decoded,
                                                           std::optional<jxlImageInfo>* info) {
  if (Error err = cancelled(ctx)) return err;
  const std::shared_ptr<const imageCodecSet> codecs = installedImageCodecs();
  std::shared_ptr<const decodedImage> img;
  std::optional<jxlImageInfo> known;
  if (decoded != nullptr) {
    if (codecs->decodeJXLInfo) {
      jxlImageInfo got;
      if (!codecs->decodeJXLInfo(ctx, data, &got)) known = got;
    }
    img = std::make_shared<decodedImage>(*decoded);
  } else {
    if (!codecs->decodeJXL) return Error::New("JPEG XL images cannot be stored: the JPEG XL decoder is not available");
    jxlImageInfo got;
    auto pixels = codecs->decodeJXL(ctx, data, &got);
    if (!pixels.ok()) return pixels.error();
    img = std::make_shared<decodedImage>(std::move(pixels).value());
    known = got;
  }
  if (info != nullptr) *info = known;
  if (known && known->animated) return Error::New("animated JPEG XL images are not supported in OFD resources");
  if (img->width <= 0 || img->height <= 0) return Error::New("invalid JPEG XL dimensions");
  return finishConversion(ctx, img, [&]() -> std::optional<std::pair<double, double>> {
    if (!known || !known->exifDensity) return std::nullopt;
    return known->exifDensity;
  });
}

platform::Result<ofdImageEncoding> encodeJXLForOFD(const platform::Context& ctx, std::string_view data,
                                                   const decodedImage* decoded) {
  return encodeJXLForOFDWithInfo(ctx, data, decoded, nullptr);
}

}  // namespace varnel
