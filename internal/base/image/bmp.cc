#include "internal/base/image/bmp.h"

#include <bit>
#include <cstdlib>

#include "internal/platform/format.h"

namespace image {

using platform::Error;

namespace {

constexpr int64_t kBMPMaxPixels = int64_t{1} << 27;

uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

platform::Result<BMPHeader> ParseBMPHeader(std::span<const uint8_t> d) {
  if (d.size() < 54 || d[0] != 'B' || d[1] != 'M') return Error::New("not bmp");
  BMPHeader h;
  h.PixelOffset = le32(d.data() + 10);
  h.InfoSize = le32(d.data() + 14);
  if (h.InfoSize < 40) return Error::New("unsupported bmp");
  const uint64_t headerEnd = static_cast<uint64_t>(h.InfoSize) + 14;
  if (d.size() < headerEnd || static_cast<uint64_t>(h.PixelOffset) < headerEnd)
    return Error::New("invalid bmp pixel offset");
  const int32_t w = static_cast<int32_t>(le32(d.data() + 18));
  const int32_t ht = static_cast<int32_t>(le32(d.data() + 22));
  if (le16(d.data() + 26) != 1 || w <= 0 || ht == 0 || ht == INT32_MIN) return Error::New("invalid bmp");
  h.Width = w;
  h.Height = ht;
  h.BitCount = le16(d.data() + 28);
  h.Compression = le32(d.data() + 30);
  return h;
}

platform::Result<std::array<bmpColorMask, 4>> BMPColorMasks(std::span<const uint8_t> d, int64_t pixelOffset,
                                                          uint16_t bitCount, uint32_t compression) {
  if (bitCount != 16 && bitCount != 24 && bitCount != 32) return Error::New("unsupported bmp depth");
  uint32_t m[4] = {0, 0, 0, 0};
  if (bitCount == 16) m[0] = 0x7C00, m[1] = 0x03E0, m[2] = 0x001F;
  else m[0] = 0x00FF0000, m[1] = 0x0000FF00, m[2] = 0x000000FF;
  if (compression != 0 && compression != 3) return Error::New("unsupported bmp compression");
  if (compression == 3 && bitCount == 24) return Error::New("invalid bmp bitfield depth");
  if (compression == 3) {
    const uint32_t info = d.size() >= 18 ? le32(d.data() + 14) : 0;
    if (pixelOffset < 66 || d.size() < 66 || (info >= 41 && info <= 51)) return Error::New("truncated bmp color masks");
    m[0] = le32(d.data() + 54), m[1] = le32(d.data() + 58), m[2] = le32(d.data() + 62), m[3] = 0;
    if (info >= 56) {
      if (pixelOffset < 70 || d.size() < 70) return Error::New("truncated bmp color masks");
      m[3] = le32(d.data() + 66);
    }
  }
  std::array<bmpColorMask, 4> out{};
  uint32_t seen = 0;
  for (int i = 0; i < 4; ++i) {
    const uint32_t mask = m[i];
    if (mask == 0) {
      if (i < 3) return Error::New("empty bmp color mask");
      continue;
    }
    const uint32_t shift = static_cast<uint32_t>(std::countr_zero(mask));
    const uint32_t max = mask >> shift;
    const bool contiguous = (max & (max + 1)) == 0;
    const bool fits = bitCount == 32 || (mask >> 16) == 0;
    if ((mask & seen) != 0 || !contiguous || !fits) return Error::New("invalid bmp color mask");
    seen |= mask;
    out[i] = {mask, shift, max};
  }
  return out;
}

platform::Result<platform::image::Config> decodeBMPConfig(std::span<const uint8_t> data) {
  auto h = ParseBMPHeader(data);
  if (!h.ok()) return h.error();
  auto masks = BMPColorMasks(data, h->PixelOffset, h->BitCount, h->Compression);
  if (!masks.ok()) return masks.error();
  platform::image::Config c;
  c.ColorModel = platform::image::Model::kNRGBA;
  c.Width = static_cast<int>(h->Width);
  c.Height = static_cast<int>(std::llabs(h->Height));
  return c;
}

platform::Result<std::shared_ptr<platform::image::NRGBA>> DecodeBMPContext(const platform::Context& ctx,
                                                                         std::span<const uint8_t> d) {
  if (auto e = ctx.Err()) return e;
  auto hr = ParseBMPHeader(d);
  if (!hr.ok()) return hr.error();
  const BMPHeader h = *hr;
  if (static_cast<uint64_t>(h.PixelOffset) > d.size()) return Error::New("invalid bmp pixel offset");
  auto mr = BMPColorMasks(d, h.PixelOffset, h.BitCount, h.Compression);
  if (!mr.ok()) return mr.error();
  const auto& masks = *mr;
  const int64_t rows = std::llabs(h.Height);
  const int64_t stride = ((h.Width * h.BitCount + 31) / 32) * 4;
  if ((static_cast<int64_t>(d.size()) - h.PixelOffset) / rows < stride) return Error::New("truncated bmp");
  if (h.Width > ((int64_t{1} << 61) - 1) / rows) return Error::New("bmp dimensions exceed image capacity");
  if (h.Width * rows > kBMPMaxPixels)
    return platform::Errorf("bmp: %dx%d pixels exceed the decode limit", h.Width, rows);
  // The pixel data is in memory already; the check above bounds the image by
  // the file size, so no allocation exceeds what the file can describe.
  auto img = std::make_shared<platform::image::NRGBA>(
      platform::image::Rect(0, 0, static_cast<int>(h.Width), static_cast<int>(rows)));
  auto channel = [&](uint32_t v, const bmpColorMask& m) -> uint8_t {
    if (m.channelMask == 0) return 255;
    return static_cast<uint8_t>(static_cast<uint64_t>((v & m.channelMask) >> m.channelShift) * 255 / m.channelMax);
  };
  for (int64_t y = 0; y < rows; ++y) {
    if (auto e = ctx.Err()) return e;
    const int64_t stored = h.Height < 0 ? y : rows - 1 - y;
    const uint8_t* src = d.data() + h.PixelOffset + stride * stored;
    uint8_t* out = &img->Pix[img->PixOffset(0, static_cast<int>(y))];
    for (int64_t x = 0; x < h.Width; ++x) {
      uint8_t* p = out + 4 * x;
      if (h.BitCount == 24) {
        p[0] = src[3 * x + 2], p[1] = src[3 * x + 1], p[2] = src[3 * x], p[3] = 255;
        continue;
      }
      const uint32_t v = h.BitCount == 16 ? le16(src + 2 * x) : le32(src + 4 * x);
      p[0] = channel(v, masks[0]), p[1] = channel(v, masks[1]), p[2] = channel(v, masks[2]), p[3] = channel(v, masks[3]);
    }
  }
  return img;
}

}  // namespace image
