// The standard BMP decoder: uncompressed files with a 40-, 108- or 124-byte
// info header; 1-, 4- and 8-bit palettes, 24-bit and 32-bit pixels. The
// fourth byte of 32-bit pixels is alpha only with the longer headers, which
// declare it; older writers leave garbage there. Files with bit fields other
// than the default layout, 16-bit pixels or run-length compression are not
// this decoder's.
#include <cstring>

#include "internal/platform/format.h"
#include "internal/platform/image/format.h"

namespace platform::image {
namespace {

uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

const Error& errUnsupported() {
  static const Error e = Error::New("bmp: unsupported BMP image");
  return e;
}

struct bmpHeader {
  uint32_t offset = 0;
  uint32_t infoLen = 0;
  int width = 0, height = 0;
  bool topDown = false;
  int bpp = 0;
  bool allowAlpha = false;
  std::vector<Color> palette;
  uint32_t consumed = 0;  // bytes read so far
};

Error readExact(Reader& r, uint8_t* p, size_t n) {
  Error e = ReadFull(r, std::span<uint8_t>(p, n));
  if (e && Is(e, Eof())) return UnexpectedEof();
  return e;
}

Result<bmpHeader> readHeader(Reader& r) {
  uint8_t b[124 + 14];
  if (auto e = readExact(r, b, 18)) return e;
  if (b[0] != 'B' || b[1] != 'M') return Error::New("bmp: invalid format");
  bmpHeader h;
  h.offset = le32(b + 10);
  h.infoLen = le32(b + 14);
  if (h.infoLen != 40 && h.infoLen != 108 && h.infoLen != 124) return errUnsupported();
  if (auto e = readExact(r, b + 18, h.infoLen - 4)) return e;
  h.consumed = 14 + h.infoLen;
  const int32_t w = static_cast<int32_t>(le32(b + 18));
  int32_t ht = static_cast<int32_t>(le32(b + 22));
  if (ht < 0) {
    if (ht == INT32_MIN) return errUnsupported();
    ht = -ht;
    h.topDown = true;
  }
  if (w <= 0 || ht <= 0) return errUnsupported();
  h.width = w;
  h.height = ht;
  const uint16_t planes = le16(b + 26);
  h.bpp = le16(b + 28);
  uint32_t compression = le32(b + 30);
  // Bit fields that say exactly what uncompressed pixels mean anyway.
  if (compression == 3 && h.infoLen > 40 && le32(b + 54) == 0xff0000 && le32(b + 58) == 0xff00 &&
      le32(b + 62) == 0xff && le32(b + 66) == 0xff000000)
    compression = 0;
  if (planes != 1 || compression != 0) return errUnsupported();
  switch (h.bpp) {
    case 1:
    case 4:
    case 8: {
      uint32_t used = le32(b + 46);
      const uint32_t max = 1u << h.bpp;
      if (used == 0) used = max;
      if (used > max) return errUnsupported();
      if (h.offset < h.consumed + used * 4) return errUnsupported();
      std::vector<uint8_t> pal(used * 4);
      if (auto e = readExact(r, pal.data(), pal.size())) return e;
      h.consumed += used * 4;
      for (uint32_t i = 0; i < used; ++i) h.palette.push_back(Color::RGBA(pal[4 * i + 2], pal[4 * i + 1], pal[4 * i], 0xff));
      break;
    }
    case 24:
    case 32:
      h.allowAlpha = h.bpp == 32 && h.infoLen > 40;
      break;
    default:
      return errUnsupported();
  }
  if (h.offset < h.consumed) return errUnsupported();
  return h;
}

}  // namespace

Result<Config> DecodeStandardBMPConfig(Reader& r) {
  auto h = readHeader(r);
  if (!h.ok()) return h.error();
  Config cfg;
  cfg.Width = h->width;
  cfg.Height = h->height;
  if (!h->palette.empty()) {
    cfg.ColorModel = Model::kPaletted;
    cfg.Palette = h->palette;
  } else {
    cfg.ColorModel = h->allowAlpha ? Model::kNRGBA : Model::kRGBA;
  }
  return cfg;
}

Result<std::shared_ptr<Image>> DecodeStandardBMP(Reader& r, const DecodeLimits& limits) {
  auto hr = readHeader(r);
  if (!hr.ok()) return hr.error();
  const bmpHeader& h = *hr;
  if (limits.MaxPixels > 0 && static_cast<int64_t>(h.width) * h.height > limits.MaxPixels)
    return Errorf("bmp: %dx%d pixels exceed the decode limit", h.width, h.height);
  // Skip to the pixel data.
  uint8_t skip[256];
  for (uint32_t left = h.offset - h.consumed; left > 0;) {
    const uint32_t n = std::min<uint32_t>(left, sizeof skip);
    if (auto e = readExact(r, skip, n)) return e;
    left -= n;
  }
  const size_t stride = ((static_cast<size_t>(h.width) * h.bpp + 31) / 32) * 4;
  std::vector<uint8_t> row(stride);
  const Rectangle rect = Rect(0, 0, h.width, h.height);
  std::shared_ptr<Paletted> pal;
  std::shared_ptr<RGBA> rgba;
  std::shared_ptr<NRGBA> nrgba;
  if (!h.palette.empty()) pal = std::make_shared<Paletted>(rect, h.palette);
  else if (h.allowAlpha) nrgba = std::make_shared<NRGBA>(rect);
  else rgba = std::make_shared<RGBA>(rect);
  for (int i = 0; i < h.height; ++i) {
    if (auto e = readExact(r, row.data(), stride)) return e;
    const int y = h.topDown ? i : h.height - 1 - i;
    if (pal) {
      uint8_t* out = &pal->Pix[pal->PixOffset(0, y)];
      const int per = 8 / h.bpp;
      for (int x = 0; x < h.width; ++x) {
        const uint8_t byte = row[x / per];
        const int shift = 8 - h.bpp * (x % per + 1);
        out[x] = static_cast<uint8_t>((byte >> shift) & ((1 << h.bpp) - 1));
      }
      continue;
    }
    uint8_t* out = rgba ? &rgba->Pix[rgba->PixOffset(0, y)] : &nrgba->Pix[nrgba->PixOffset(0, y)];
    const int step = h.bpp / 8;
    for (int x = 0; x < h.width; ++x) {
      const uint8_t* s = &row[static_cast<size_t>(x) * step];
      out[4 * x] = s[2];
      out[4 * x + 1] = s[1];
      out[4 * x + 2] = s[0];
      out[4 * x + 3] = h.allowAlpha ? s[3] : 0xff;
    }
  }
  if (pal) {
    for (uint8_t v : pal->Pix)
      if (v >= pal->Palette.size()) return Error::New("bmp: palette index out of range");
    return std::shared_ptr<Image>(pal);
  }
  if (rgba) return std::shared_ptr<Image>(rgba);
  return std::shared_ptr<Image>(nrgba);
}

}  // namespace platform::image
