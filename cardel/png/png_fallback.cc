// The fallback encoder: image kinds that the module does not encode itself
// go through libpng with its default settings. 16-bit models keep 16 bits;
// every other kind becomes 8-bit straight RGBA, or RGB when opaque.
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>

#include "cardel/base/errors.h"
#include "cardel/png/png_encoder.h"

namespace cardel {

namespace {

using platform::image::Model;

struct fallbackIO {
  platform::Writer* w = nullptr;
  platform::Error err;  // the sink's or the context's error
  char message[128] = {};
};

void writeFn(png_structp png, png_bytep data, size_t len) {
  auto* io = static_cast<fallbackIO*>(png_get_io_ptr(png));
  if (!io->err) io->err = io->w->Write(std::span<const uint8_t>(data, len));
  if (io->err) png_error(png, "sink failed");
}

void flushFn(png_structp) {}

void errorFn(png_structp png, png_const_charp msg) {
  auto* io = static_cast<fallbackIO*>(png_get_error_ptr(png));
  std::strncpy(io->message, msg != nullptr ? msg : "", sizeof io->message - 1);
  png_longjmp(png, 1);
}

void warningFn(png_structp, png_const_charp) {}

// What the pixels become.
struct fallbackFormat {
  int colorType;
  int depth;
  int channels;
};

inline uint16_t unpremul16(uint32_t c, uint32_t a) { return static_cast<uint16_t>(a == 0 ? 0 : c * 0xffff / a); }

// One output row of the image.
void convertRow(const platform::image::Image& img, int y, const fallbackFormat& f, uint8_t* out) {
  const auto b = img.Bounds();
  const int width = b.Max.X - b.Min.X;
  for (int x = 0; x < width; x++) {
    const platform::image::Color c = img.At(b.Min.X + x, y);
    const auto v = c.RGBA64();
    if (f.depth == 16) {
      uint16_t s[4];
      if (f.colorType == PNG_COLOR_TYPE_GRAY) {
        s[0] = static_cast<uint16_t>(v[0]);
      } else {
        const uint32_t a = v[3];
        for (int i = 0; i < 3; i++) s[i] = a == 0xffff ? static_cast<uint16_t>(v[i]) : unpremul16(v[i], a);
        s[3] = static_cast<uint16_t>(a);
      }
      for (int i = 0; i < f.channels; i++) {
        out[2 * (x * f.channels + i)] = static_cast<uint8_t>(s[i] >> 8);
        out[2 * (x * f.channels + i) + 1] = static_cast<uint8_t>(s[i]);
      }
    } else {
      const uint32_t a = v[3];
      uint8_t s[4];
      for (int i = 0; i < 3; i++) {
        s[i] = a == 0xffff ? static_cast<uint8_t>(v[i] >> 8) : static_cast<uint8_t>(unpremul16(v[i], a) >> 8);
      }
      s[3] = static_cast<uint8_t>(a >> 8);
      std::memcpy(out + x * f.channels, s, static_cast<size_t>(f.channels));
    }
  }
}

// Runs libpng; every object with a destructor lives in the caller, so the
// error jump crosses only C frames and this one.
int runLibpng(png_structp png, png_infop info, const platform::Context& ctx, fallbackIO& io,
              const platform::image::Image& img, const fallbackFormat& f, uint8_t* row) {
  if (setjmp(png_jmpbuf(png))) return 1;
  const auto b = img.Bounds();
  const png_uint_32 width = static_cast<png_uint_32>(b.Max.X - b.Min.X);
  const png_uint_32 height = static_cast<png_uint_32>(b.Max.Y - b.Min.Y);
  png_set_write_fn(png, &io, writeFn, flushFn);
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_set_IHDR(png, info, width, height, f.depth, f.colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (png_uint_32 y = 0; y < height; y++) {
    if (y % 64 == 0 && ctx.IsDone()) {
      io.err = ctx.Err();
      png_error(png, "cancelled");
    }
    convertRow(img, b.Min.Y + static_cast<int>(y), f, row);
    png_write_row(png, row);
  }
  png_write_end(png, nullptr);
  return 0;
}

platform::Error encodeLibpng(const platform::Context& ctx, platform::Writer& w, const platform::image::Image& img) {
  const auto b = img.Bounds();
  const int64_t width = static_cast<int64_t>(b.Max.X) - b.Min.X;
  const int64_t height = static_cast<int64_t>(b.Max.Y) - b.Min.Y;
  if (width <= 0 || height <= 0 || width > 0x7fffffff || height > 0x7fffffff) return ErrInvalidArgument();

  const Model m = img.ColorModel();
  fallbackFormat f{};
  if (m == Model::kGray16) {
    f = {PNG_COLOR_TYPE_GRAY, 16, 1};
  } else {
    bool opaque = true;
    for (int64_t y = 0; y < height && opaque; y++) {
      if (y % 64 == 0 && ctx.IsDone()) return ctx.Err();
      for (int64_t x = 0; x < width; x++) {
        if (img.At(b.Min.X + static_cast<int>(x), b.Min.Y + static_cast<int>(y)).RGBA64()[3] != 0xffff) {
          opaque = false;
          break;
        }
      }
    }
    const bool deep = m == Model::kRGBA64 || m == Model::kNRGBA64 || m == Model::kAlpha16;
    f = {opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA, deep ? 16 : 8, opaque ? 3 : 4};
  }
  std::vector<uint8_t> row(static_cast<size_t>(width) * static_cast<size_t>(f.channels) * (f.depth / 8));
  fallbackIO io;
  io.w = &w;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &io, errorFn, warningFn);
  if (png == nullptr) return platform::Error::New("png: libpng could not start");
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return platform::Error::New("png: libpng could not start");
  }
  const int rc = runLibpng(png, info, ctx, io, img, f, row.data());
  png_destroy_write_struct(&png, &info);
  if (io.err) return io.err;
  if (rc != 0) return platform::Error::New(std::string("png: ") + io.message);
  return {};
}

}  // namespace

platform::Error encodePNGFallback(const platform::Context& ctx, platform::Writer& w,
                                  const platform::image::Image& img, std::span<const PNGTextChunk> texts) {
  if (texts.empty()) return encodeLibpng(ctx, w, img);
  platform::VectorWriter mem;
  if (platform::Error e = encodeLibpng(ctx, mem, img); e) return e;
  const std::span<const uint8_t> out(mem.buf);
  if (out.size() <= 32) return w.Write(out);
  // Signature and IHDR, the text chunks, then the rest.
  if (platform::Error e = w.Write(out.first(33)); e) return e;
  if (platform::Error e = writePNGTextChunks(w, texts); e) return e;
  return w.Write(out.subspan(33));
}

}  // namespace cardel
