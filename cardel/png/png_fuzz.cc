// Round trip of the PNG encoders: an image of any native kind, size, level,
// worker count and opacity built from the input is encoded one-shot (and,
// for RGBA kinds, streamed in bands), inflated by zlib, unfiltered and
// compared with the pixels it must show.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "cardel/png/png_encoder.h"
#include "cardel/png/png_stream.h"
#include "cardel/png/png_testing.h"

namespace img = platform::image;

namespace {

uint8_t at(const uint8_t* data, size_t size, size_t i) { return size == 0 ? 0 : data[i % size]; }

void check(const std::vector<uint8_t>& file, const std::vector<uint8_t>& want, bool premultiplied) {
  auto d = cardel::pngtest::decodeForTesting(file);
  if (!d) __builtin_trap();
  if (!cardel::pngtest::compareRGBA(d->rgba, want, premultiplied).empty()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  const int kind = data[0] % 5;  // premultiplied, straight, grey, paletted, opaque with KnownOpaque
  const int w = 1 + data[1] % 64 + ((data[5] & 0x80) != 0 ? 500 : 0);
  const int h = 1 + data[2] + ((data[5] & 0x40) != 0 ? 300 : 0);
  cardel::PNGEncodeOptions o;
  o.CompressionLevel = static_cast<int8_t>(data[3]) % 12;
  o.Workers = 1 + data[4] % 4;
  const uint8_t colours = data[6];  // a small palette of colours makes palettes likely
  const uint8_t* px = data + 8;
  const size_t n = size - 8;
  // Pixel (x, y): from the input, some rows repeated, few colours when asked.
  auto sample = [&](int x, int y, int k) -> uint8_t {
    if ((data[7] & 1) != 0 && y % 3 == 1) y--;
    size_t i = (static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 4 + static_cast<size_t>(k);
    if (colours != 0 && colours < 128) i = (i / 4 % colours) * 4 + static_cast<size_t>(k);
    return at(px, n, i);
  };

  std::unique_ptr<img::Image> m;
  bool premultiplied = false;
  const std::vector<uint8_t>* pix = nullptr;
  int stride = 0;
  switch (kind) {
    case 0:
    case 1:
    case 4: {
      std::vector<uint8_t>* p;
      if (kind == 1) {
        auto r = std::make_unique<img::NRGBA>(img::Rect(0, 0, w, h));
        p = &r->Pix;
        stride = r->Stride;
        m = std::move(r);
      } else {
        auto r = std::make_unique<img::RGBA>(img::Rect(0, 0, w, h));
        p = &r->Pix;
        stride = r->Stride;
        m = std::move(r);
        premultiplied = kind == 0;
      }
      for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
          uint8_t* q = &(*p)[static_cast<size_t>(y) * static_cast<size_t>(stride) + 4 * static_cast<size_t>(x)];
          for (int k = 0; k < 4; k++) q[k] = sample(x, y, k);
          if (kind == 4) q[3] = 255;
        }
      }
      pix = p;
      o.KnownOpaque = kind == 4;
      break;
    }
    case 2: {
      auto r = std::make_unique<img::Gray>(img::Rect(0, 0, w, h));
      for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) r->Pix[static_cast<size_t>(y) * static_cast<size_t>(r->Stride) + static_cast<size_t>(x)] = sample(x, y, 0);
      }
      m = std::move(r);
      break;
    }
    default: {
      std::vector<img::Color> pal;
      const int count = 1 + data[6] % 256;
      for (int i = 0; i < count; i++) {
        pal.push_back(img::Color::NRGBA(at(px, n, 4 * static_cast<size_t>(i)), at(px, n, 4 * static_cast<size_t>(i) + 1),
                                        at(px, n, 4 * static_cast<size_t>(i) + 2), at(px, n, 4 * static_cast<size_t>(i) + 3)));
      }
      auto r = std::make_unique<img::Paletted>(img::Rect(0, 0, w, h), pal);
      for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) r->Pix[static_cast<size_t>(y) * static_cast<size_t>(r->Stride) + static_cast<size_t>(x)] = sample(x, y, 1);
      }
      m = std::move(r);
      break;
    }
  }
  std::vector<uint8_t> want = cardel::pngtest::expectedStraightRGBA(*m);

  if (pix != nullptr) {
    // Scanning in row ranges gives the record of one pass.
    const auto a = cardel::scanPNGImageInfo(pix->data(), w, h, stride, premultiplied, o.KnownOpaque);
    const auto b = cardel::scanPNGImageInfoParallel(pix->data(), w, h, stride, premultiplied, o.KnownOpaque, 2 + data[4] % 5);
    if (a.colorType != b.colorType || a.bitDepth != b.bitDepth || a.palCount != b.palCount ||
        a.trnsCount != b.trnsCount || a.palRGB != b.palRGB || a.palAlpha != b.palAlpha || a.hashKeys != b.hashKeys) {
      __builtin_trap();
    }
  }

  platform::VectorWriter out;
  if (!cardel::EncodePNGContext(platform::Context(), &out, m.get(), o).ok()) __builtin_trap();
  check(out.buf, want, premultiplied);

  if (pix != nullptr && kind != 4) {
    // The stream encoder in bands, as RGBA (straight output keeps every
    // pixel).
    platform::VectorWriter s;
    auto enc = cardel::NewPNGStreamEncoder(&s, w, h, false, false, o.CompressionLevel, {}, nullptr);
    if (!enc.ok()) __builtin_trap();
    int y = 0;
    const int band = 1 + data[7] % 50;
    while (y < h) {
      const int rows = std::min(band, h - y);
      const std::span<const uint8_t> p(pix->data() + static_cast<size_t>(y) * static_cast<size_t>(stride),
                                       pix->size() - static_cast<size_t>(y) * static_cast<size_t>(stride));
      if (!(*enc)->WriteRGBARows(platform::Context(), p, stride, rows, premultiplied).ok()) __builtin_trap();
      y += rows;
    }
    if (!(*enc)->Close().ok()) __builtin_trap();
    check(s.buf, want, premultiplied);
  }
  return 0;
}
