// PNG through libpng. The image kinds follow the file: grey stays grey,
// truecolour without transparency is opaque RGBA, anything with alpha or a
// transparent colour is straight RGBA, 16-bit samples stay 16-bit, palettes
// stay palettes (short palettes grow with opaque black up to the largest
// index used, so stray indices read as black).
#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstring>

#include "internal/platform/format.h"
#include "internal/platform/image/format.h"

namespace platform::image {
namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

Error pngError(const std::string& what) { return Error::New("png: " + what); }

uint32_t be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

Error readExact(Reader& r, uint8_t* p, size_t n) {
  Error e = ReadFull(r, std::span<uint8_t>(p, n));
  if (e && Is(e, Eof())) return UnexpectedEof();
  return e;
}

}  // namespace

Result<Config> DecodePNGConfig(Reader& r) {
  uint8_t sig[8];
  if (auto e = readExact(r, sig, 8)) return e;
  if (std::memcmp(sig, kSignature, 8) != 0) return pngError("invalid format: not a PNG file");
  Config cfg;
  int colorType = -1, depth = 0;
  std::vector<uint8_t> buf;
  for (bool first = true;; first = false) {
    uint8_t hdr[8];
    if (auto e = readExact(r, hdr, 8)) return e;
    const uint32_t len = be32(hdr);
    if (len > 0x7fffffff) return pngError("invalid format: bad chunk length");
    const std::string type(reinterpret_cast<const char*>(hdr + 4), 4);
    if (first && type != "IHDR") return pngError("invalid format: chunk out of order");
    // Only IHDR and PLTE are kept; other chunks are read in bounded pieces.
    const bool keep = type == "IHDR" || type == "PLTE";
    if (keep && len > 768 + 13) return pngError("invalid format: bad " + type + " length");
    uLong crc = crc32(0, hdr + 4, 4);
    if (keep) {
      buf.resize(len);
      if (auto e = readExact(r, buf.data(), len)) return e;
      crc = crc32(crc, buf.data(), len);
    } else {
      uint8_t tmp[4096];
      for (uint32_t left = len; left > 0;) {
        const uint32_t n = std::min<uint32_t>(left, sizeof tmp);
        if (auto e = readExact(r, tmp, n)) return e;
        crc = crc32(crc, tmp, n);
        left -= n;
      }
    }
    uint8_t crcBytes[4];
    if (auto e = readExact(r, crcBytes, 4)) return e;
    if (be32(crcBytes) != static_cast<uint32_t>(crc)) return pngError("invalid format: invalid checksum");
    if (type == "IHDR") {
      if (len != 13) return pngError("invalid format: bad IHDR length");
      const uint32_t w = be32(buf.data()), h = be32(buf.data() + 4);
      if (w == 0 || h == 0 || w > 0x7fffffff || h > 0x7fffffff) return pngError("invalid format: invalid dimensions");
      depth = buf[8];
      colorType = buf[9];
      cfg.Width = static_cast<int>(w);
      cfg.Height = static_cast<int>(h);
      switch (colorType) {
        case 0: cfg.ColorModel = depth == 16 ? Model::kGray16 : Model::kGray; break;
        case 2: cfg.ColorModel = depth == 16 ? Model::kRGBA64 : Model::kRGBA; break;
        case 3: cfg.ColorModel = Model::kPaletted; break;
        case 4: cfg.ColorModel = depth == 16 ? Model::kNRGBA64 : Model::kNRGBA; break;
        case 6: cfg.ColorModel = depth == 16 ? Model::kNRGBA64 : Model::kNRGBA; break;
        default: return pngError("unsupported feature: color type");
      }
      if (colorType != 3) return cfg;
    } else if (type == "PLTE") {
      if (len == 0 || len % 3 != 0 || len > 768) return pngError("invalid format: bad PLTE length");
      for (uint32_t i = 0; i < len / 3; ++i)
        cfg.Palette.push_back(Color::RGBA(buf[3 * i], buf[3 * i + 1], buf[3 * i + 2], 255));
      return cfg;
    } else if (type == "IDAT" || type == "IEND") {
      return pngError("invalid format: missing palette");
    }
  }
}

namespace {

struct pngReadState {
  Reader* src = nullptr;
  Error readErr;
  std::string libpngMessage;
};

void pngReadFn(png_structp png, png_bytep out, png_size_t n) {
  auto* st = static_cast<pngReadState*>(png_get_io_ptr(png));
  if (!st->readErr) st->readErr = readExact(*st->src, out, n);
  if (st->readErr) png_error(png, "read failed");
}

void pngErrorFn(png_structp png, png_const_charp msg) {
  auto* st = static_cast<pngReadState*>(png_get_error_ptr(png));
  if (st && st->libpngMessage.empty()) st->libpngMessage = msg ? msg : "error";
  png_longjmp(png, 1);
}

void pngWarningFn(png_structp, png_const_charp) {}

// Raw decoded rows and the file's header facts. Everything here outlives the
// libpng calls, which may longjmp out of the reading function.
struct pngRaw {
  png_uint_32 width = 0, height = 0;
  int depth = 0, colorType = 0;
  std::vector<uint8_t> pix;  // unpacked rows: one byte a sample below 8 bits
  size_t rowBytes = 0;
  std::vector<std::array<uint8_t, 3>> plte;
  std::vector<uint8_t> trnsAlpha;   // palette alphas
  bool hasTrnsColor = false;
  png_color_16 trnsColor{};
  std::vector<png_bytep> rows;
};

// Returns 0 on success, 1 when libpng failed, 2 for the pixel limit.
int readPNG(png_structp png, png_infop info, pngRaw& raw, int64_t maxPixels) {
  if (setjmp(png_jmpbuf(png))) return 1;
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_read_info(png, info);
  png_get_IHDR(png, info, &raw.width, &raw.height, &raw.depth, &raw.colorType, nullptr, nullptr, nullptr);
  if (maxPixels > 0 && static_cast<int64_t>(raw.width) * raw.height > maxPixels) return 2;
  if (raw.colorType == PNG_COLOR_TYPE_PALETTE) {
    png_colorp pal = nullptr;
    int n = 0;
    if (png_get_PLTE(png, info, &pal, &n) == PNG_INFO_PLTE)
      for (int i = 0; i < n; ++i) raw.plte.push_back({pal[i].red, pal[i].green, pal[i].blue});
  }
  if (png_get_valid(png, info, PNG_INFO_tRNS)) {
    png_bytep alpha = nullptr;
    int n = 0;
    png_color_16p color = nullptr;
    png_get_tRNS(png, info, &alpha, &n, &color);
    if (raw.colorType == PNG_COLOR_TYPE_PALETTE) {
      if (alpha) raw.trnsAlpha.assign(alpha, alpha + n);
    } else if (color) {
      raw.hasTrnsColor = true;
      raw.trnsColor = *color;
    }
  }
  if (raw.depth < 8) png_set_packing(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  raw.rowBytes = png_get_rowbytes(png, info);
  raw.pix.resize(raw.rowBytes * raw.height);
  raw.rows.resize(raw.height);
  for (png_uint_32 y = 0; y < raw.height; ++y) raw.rows[y] = raw.pix.data() + y * raw.rowBytes;
  png_read_image(png, raw.rows.data());
  png_read_end(png, nullptr);
  return 0;
}

uint8_t scaleGray(uint8_t v, int depth) {
  switch (depth) {
    case 1: return static_cast<uint8_t>(v * 0xff);
    case 2: return static_cast<uint8_t>(v * 0x55);
    case 4: return static_cast<uint8_t>(v * 0x11);
    default: return v;
  }
}

uint16_t rd16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
void wr16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

std::shared_ptr<Image> convertPNG(const pngRaw& raw) {
  const int w = static_cast<int>(raw.width), h = static_cast<int>(raw.height);
  const Rectangle rect = Rect(0, 0, w, h);
  const bool d16 = raw.depth == 16;
  auto row = [&](int y) { return raw.pix.data() + static_cast<size_t>(y) * raw.rowBytes; };
  switch (raw.colorType) {
    case PNG_COLOR_TYPE_GRAY: {
      if (d16) {
        if (!raw.hasTrnsColor) {
          auto img = std::make_shared<Gray16>(rect);
          for (int y = 0; y < h; ++y) std::memcpy(&img->Pix[img->PixOffset(0, y)], row(y), 2 * static_cast<size_t>(w));
          return img;
        }
        auto img = std::make_shared<NRGBA64>(rect);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            const uint16_t g = rd16(row(y) + 2 * x);
            uint8_t* p = &img->Pix[img->PixOffset(x, y)];
            wr16(p, g), wr16(p + 2, g), wr16(p + 4, g), wr16(p + 6, g == raw.trnsColor.gray ? 0 : 0xffff);
          }
        return img;
      }
      if (!raw.hasTrnsColor) {
        auto img = std::make_shared<Gray>(rect);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) img->Pix[img->PixOffset(x, y)] = scaleGray(row(y)[x], raw.depth);
        return img;
      }
      const uint8_t ty = scaleGray(static_cast<uint8_t>(raw.trnsColor.gray & 0xff), raw.depth);
      auto img = std::make_shared<NRGBA>(rect);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const uint8_t g = scaleGray(row(y)[x], raw.depth);
          uint8_t* p = &img->Pix[img->PixOffset(x, y)];
          p[0] = p[1] = p[2] = g;
          p[3] = g == ty ? 0 : 0xff;
        }
      return img;
    }
    case PNG_COLOR_TYPE_RGB: {
      if (d16) {
        if (!raw.hasTrnsColor) {
          auto img = std::make_shared<RGBA64>(rect);
          for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
              uint8_t* p = &img->Pix[img->PixOffset(x, y)];
              std::memcpy(p, row(y) + 6 * x, 6);
              p[6] = p[7] = 0xff;
            }
          return img;
        }
        auto img = std::make_shared<NRGBA64>(rect);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            const uint8_t* s = row(y) + 6 * x;
            uint8_t* p = &img->Pix[img->PixOffset(x, y)];
            std::memcpy(p, s, 6);
            const bool clear = rd16(s) == raw.trnsColor.red && rd16(s + 2) == raw.trnsColor.green &&
                               rd16(s + 4) == raw.trnsColor.blue;
            wr16(p + 6, clear ? 0 : 0xffff);
          }
        return img;
      }
      if (!raw.hasTrnsColor) {
        auto img = std::make_shared<RGBA>(rect);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            uint8_t* p = &img->Pix[img->PixOffset(x, y)];
            std::memcpy(p, row(y) + 3 * x, 3);
            p[3] = 0xff;
          }
        return img;
      }
      auto img = std::make_shared<NRGBA>(rect);
      const uint8_t tr = raw.trnsColor.red & 0xff, tg = raw.trnsColor.green & 0xff, tb = raw.trnsColor.blue & 0xff;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const uint8_t* s = row(y) + 3 * x;
          uint8_t* p = &img->Pix[img->PixOffset(x, y)];
          std::memcpy(p, s, 3);
          p[3] = (s[0] == tr && s[1] == tg && s[2] == tb) ? 0 : 0xff;
        }
      return img;
    }
    case PNG_COLOR_TYPE_PALETTE: {
      std::vector<Color> palette;
      for (size_t i = 0; i < raw.plte.size(); ++i) {
        const auto& c = raw.plte[i];
        if (i < raw.trnsAlpha.size()) palette.push_back(Color::NRGBA(c[0], c[1], c[2], raw.trnsAlpha[i]));
        else palette.push_back(Color::RGBA(c[0], c[1], c[2], 0xff));
      }
      auto img = std::make_shared<Paletted>(rect, std::move(palette));
      uint8_t maxIndex = 0;
      for (int y = 0; y < h; ++y) {
        std::memcpy(&img->Pix[img->PixOffset(0, y)], row(y), static_cast<size_t>(w));
        for (int x = 0; x < w; ++x) maxIndex = std::max(maxIndex, row(y)[x]);
      }
      while (img->Palette.size() <= maxIndex) img->Palette.push_back(Color::RGBA(0, 0, 0, 0xff));
      return img;
    }
    case PNG_COLOR_TYPE_GRAY_ALPHA: {
      if (d16) {
        auto img = std::make_shared<NRGBA64>(rect);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            const uint8_t* s = row(y) + 4 * x;
            uint8_t* p = &img->Pix[img->PixOffset(x, y)];
            std::memcpy(p, s, 2), std::memcpy(p + 2, s, 2), std::memcpy(p + 4, s, 2), std::memcpy(p + 6, s + 2, 2);
          }
        return img;
      }
      auto img = std::make_shared<NRGBA>(rect);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const uint8_t* s = row(y) + 2 * x;
          uint8_t* p = &img->Pix[img->PixOffset(x, y)];
          p[0] = p[1] = p[2] = s[0];
          p[3] = s[1];
        }
      return img;
    }
    default: {  // RGB with alpha
      const size_t bpp = d16 ? 8 : 4;
      std::shared_ptr<Image> out;
      if (d16) {
        auto img = std::make_shared<NRGBA64>(rect);
        for (int y = 0; y < h; ++y) std::memcpy(&img->Pix[img->PixOffset(0, y)], row(y), bpp * w);
        out = img;
      } else {
        auto img = std::make_shared<NRGBA>(rect);
        for (int y = 0; y < h; ++y) std::memcpy(&img->Pix[img->PixOffset(0, y)], row(y), bpp * w);
        out = img;
      }
      return out;
    }
  }
}

}  // namespace

Result<std::shared_ptr<Image>> DecodePNG(Reader& r, const DecodeLimits& limits) {
  pngReadState st;
  st.src = &r;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &st, pngErrorFn, pngWarningFn);
  if (!png) return pngError("out of memory");
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return pngError("out of memory");
  }
  png_set_read_fn(png, &st, pngReadFn);
  pngRaw raw;
  const int rc = readPNG(png, info, raw, limits.MaxPixels);
  png_destroy_read_struct(&png, &info, nullptr);
  if (rc == 2) return Errorf("png: %dx%d pixels exceed the decode limit", raw.width, raw.height);
  if (rc != 0) {
    if (st.readErr) return st.readErr;
    return pngError("invalid format: " + st.libpngMessage);
  }
  return convertPNG(raw);
}

}  // namespace platform::image
