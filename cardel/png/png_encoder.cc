#include "cardel/png/png_encoder.h"

#include <sched.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <system_error>
#include <thread>

#include "cardel/base/errors.h"
#include "cardel/png/png_stripe.h"
#include "internal/platform/sync.h"

namespace cardel {

namespace {

using platform::image::ImageKind;

// 8-bit straight RGBA of a colour, by the standard conversion from 16-bit
// premultiplied values.
std::array<uint8_t, 4> toNRGBA8(const platform::image::Color& c) {
  const auto v = c.RGBA64();
  const uint32_t a = v[3];
  if (a == 0xffff) {
    return {static_cast<uint8_t>(v[0] >> 8), static_cast<uint8_t>(v[1] >> 8), static_cast<uint8_t>(v[2] >> 8), 0xff};
  }
  if (a == 0) return {0, 0, 0, 0};
  return {static_cast<uint8_t>(((v[0] * 0xffff) / a) >> 8), static_cast<uint8_t>(((v[1] * 0xffff) / a) >> 8),
          static_cast<uint8_t>(((v[2] * 0xffff) / a) >> 8), static_cast<uint8_t>(a >> 8)};
}

void setTruecolor(pngScanResult& r, uint8_t colorType) {
  r.colorType = colorType;
  r.bitDepth = 8;
  r.bpp = colorType == 2 ? 3 : colorType == 4 ? 2 : colorType == 0 ? 1 : 4;
  r.palCount = 0;
  r.trnsCount = 0;
}

// Per-stripe hand-over between a task and the calling thread.
struct stripeSlot {
  platform::Signal done;
  stripeResult result;
};

}  // namespace

int pngDefaultWorkers() {
  int n = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) n = CPU_COUNT(&set);
  if (n <= 0) n = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(n, 1, 8);
}

int pngStripeCount(int64_t rowBytes, int64_t height, int workers) {
  int64_t n = (rowBytes + 1) * height / 262144;
  n = std::max<int64_t>(n, 1);
  n = std::min<int64_t>(n, std::max(workers, 1));
  if (n > height / 64) n = std::max<int64_t>(height / 64, 1);
  return static_cast<int>(n);
}

platform::Error EncodePNGContext(const platform::Context& ctx, platform::Writer* w, const platform::image::Image* img,
                                 const PNGEncodeOptions& opts) {
  if (ctx.IsDone()) return ctx.Err();
  if (w == nullptr || img == nullptr) return ErrInvalidArgument();
  const platform::image::Rectangle b = img->Bounds();
  const int64_t width64 = static_cast<int64_t>(b.Max.X) - b.Min.X;
  const int64_t height64 = static_cast<int64_t>(b.Max.Y) - b.Min.Y;
  // IHDR holds 31-bit sizes; larger ones would be written as corrupt files.
  constexpr int64_t kMaxSide = std::numeric_limits<int32_t>::max();
  if (width64 <= 0 || height64 <= 0 || width64 > kMaxSide || height64 > kMaxSide) return ErrInvalidArgument();
  const int width = static_cast<int>(width64);
  const int height = static_cast<int>(height64);

  const std::vector<uint8_t>* pixVec = nullptr;
  int64_t stride = 0;
  int srcBpp = 4;
  bool premultiplied = false;
  const platform::image::Paletted* paletted = nullptr;
  switch (img->Kind()) {
    case ImageKind::kRGBA: {
      const auto* m = dynamic_cast<const platform::image::RGBA*>(img);
      if (m == nullptr) return encodePNGFallback(ctx, *w, *img, opts.TextChunks);
      pixVec = &m->Pix;
      stride = m->Stride;
      premultiplied = true;
      break;
    }
    case ImageKind::kNRGBA: {
      const auto* m = dynamic_cast<const platform::image::NRGBA*>(img);
      if (m == nullptr) return encodePNGFallback(ctx, *w, *img, opts.TextChunks);
      pixVec = &m->Pix;
      stride = m->Stride;
      break;
    }
    case ImageKind::kGray: {
      const auto* m = dynamic_cast<const platform::image::Gray*>(img);
      if (m == nullptr) return encodePNGFallback(ctx, *w, *img, opts.TextChunks);
      pixVec = &m->Pix;
      stride = m->Stride;
      srcBpp = 1;
      break;
    }
    case ImageKind::kPaletted: {
      paletted = dynamic_cast<const platform::image::Paletted*>(img);
      if (paletted == nullptr || paletted->Palette.empty() || paletted->Palette.size() > 256) {
        return encodePNGFallback(ctx, *w, *img, opts.TextChunks);
      }
      pixVec = &paletted->Pix;
      stride = paletted->Stride;
      srcBpp = 1;
      break;
    }
    default: return encodePNGFallback(ctx, *w, *img, opts.TextChunks);
  }
  const int64_t srcRowBytes = width64 * srcBpp;
  if (pixVec->empty() || stride < srcRowBytes ||
      static_cast<uint64_t>(pixVec->size()) < static_cast<uint64_t>((height64 - 1) * stride + srcRowBytes)) {
    return ErrInvalidArgument();
  }
  const uint8_t* pix = pixVec->data();
  const int level = normalizePNGLevel(opts.CompressionLevel);
  const int workers = opts.Workers <= 0 ? pngDefaultWorkers() : opts.Workers;

  pngScanResult scan;
  bool packed = false;
  switch (img->Kind()) {
    case ImageKind::kRGBA:
    case ImageKind::kNRGBA:
      scan = scanPNGImageInfoParallel(pix, width, height, stride, premultiplied, opts.KnownOpaque,
                                      pngStripeCount(width64 * 4, height64, workers));
      break;
    case ImageKind::kGray:
      setTruecolor(scan, 0);
      packed = true;
      break;
    default: {
      setTruecolor(scan, 3);
      scan.bpp = 1;
      packed = true;
      int count = static_cast<int>(paletted->Palette.size());
      // An index past the table would make a file that readers reject; the
      // table grows with the colour such pixels report (transparent black).
      uint8_t maxIndex = 0;
      for (int64_t y = 0; y < height64 && maxIndex < 255; y++) {
        const uint8_t* row = pix + y * stride;
        for (int64_t x = 0; x < width64; x++) maxIndex = std::max(maxIndex, row[x]);
      }
      const int entries = std::max(count, static_cast<int>(maxIndex) + 1);
      scan.palCount = entries;
      scan.trnsCount = 0;
      for (int i = 0; i < entries; i++) {
        const auto c = i < count ? toNRGBA8(paletted->Palette[static_cast<size_t>(i)])
                                 : std::array<uint8_t, 4>{0, 0, 0, 0};
        scan.palRGB[static_cast<size_t>(3 * i)] = c[0];
        scan.palRGB[static_cast<size_t>(3 * i + 1)] = c[1];
        scan.palRGB[static_cast<size_t>(3 * i + 2)] = c[2];
        scan.palAlpha[static_cast<size_t>(i)] = c[3];
        if (c[3] != 255) scan.trnsCount = i + 1;
      }
      break;
    }
  }
  const int depth = scan.bitDepth == 0 ? 8 : scan.bitDepth;
  const int64_t rowBytes64 = depth == 8 ? width64 * scan.bpp : (depth * width64 + 7) / 8;

  if (platform::Error e = writePNGSignatureAndIHDR(*w, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                                                   static_cast<uint8_t>(depth), scan.colorType, opts.TextChunks);
      e) {
    return e;
  }
  if (scan.colorType == 3) {
    if (platform::Error e = writePNGChunk(*w, "PLTE", std::span<const uint8_t>(scan.palRGB.data(), 3 * static_cast<size_t>(scan.palCount))); e) return e;
    if (scan.trnsCount > 0) {
      if (platform::Error e = writePNGChunk(*w, "tRNS", std::span<const uint8_t>(scan.palAlpha.data(), static_cast<size_t>(scan.trnsCount))); e) return e;
    }
  }

  const int n = pngStripeCount(rowBytes64, height64, workers);
  pngIDATWriterRef iw = acquirePNGIDATWriterRef(w);
  const auto header = pngZlibHeader(level);
  if (platform::Error e = iw->Write(header); e) return e;

  pngStripeParams p;
  p.enc = opts.Encoder;
  p.level = level;
  p.width = width;
  p.rowBytes = static_cast<size_t>(rowBytes64);
  p.packed = packed;
  p.colorType = scan.colorType;
  p.bpp = scan.bpp;
  p.srcRowBytes = static_cast<size_t>(srcRowBytes);
  p.premultiplied = premultiplied;
  p.scan = &scan;

  uint32_t adler = 1;
  if (n == 1) {
    stripeResult r = encodePNGStripe(ctx, p, pix, height64, stride, nullptr, true, iw.get());
    r.state.reset();  // back to its pool before the error is looked at
    if (r.err) return r.err;
    adler = r.adler;
  } else {
    auto [cctx, cancel] = platform::WithCancel(ctx);
    std::vector<std::unique_ptr<stripeSlot>> slots;
    slots.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) slots.push_back(std::make_unique<stripeSlot>());
    auto task = [&, cctx = cctx](int i) {
      const int64_t y0 = static_cast<int64_t>(i) * height64 / n;
      const int64_t y1 = static_cast<int64_t>(i + 1) * height64 / n;
      const uint8_t* prev = y0 > 0 ? pix + (y0 - 1) * stride : nullptr;
      slots[static_cast<size_t>(i)]->result =
          encodePNGStripe(cctx, p, pix + y0 * stride, y1 - y0, stride, prev, i == n - 1, nullptr);
      slots[static_cast<size_t>(i)]->done.Close();
    };
    std::vector<std::thread> threads;
    threads.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) {
      try {
        threads.emplace_back(task, i);
      } catch (const std::system_error&) {
        task(i);  // no thread to be had: this stripe runs here
      }
    }
    platform::Error failure;
    for (int i = 0; i < n; i++) {
      stripeSlot& s = *slots[static_cast<size_t>(i)];
      s.done.Wait();
      stripeResult r = std::move(s.result);
      if (failure) continue;  // r's state goes back as r ends
      if (r.err) {
        failure = platform::IsContextError(r.err) && ctx.IsDone() ? ctx.Err() : r.err;
        cancel({});
        continue;
      }
      if (platform::Error e = iw->Write(r.state->buf.unread()); e) {
        failure = e;
        cancel({});
        continue;
      }
      adler = i == 0 ? r.adler : pngAdler32Combine(adler, r.adler, r.rawLen);
    }
    for (std::thread& t : threads) t.join();
    cancel({});
    if (failure) return failure;
  }

  const uint8_t trailer[4] = {static_cast<uint8_t>(adler >> 24), static_cast<uint8_t>(adler >> 16),
                              static_cast<uint8_t>(adler >> 8), static_cast<uint8_t>(adler)};
  if (platform::Error e = iw->Write(trailer); e) return e;
  if (platform::Error e = iw->flush(); e) return e;
  return writePNGIEND(*w);
}

}  // namespace cardel
