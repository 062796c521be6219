#include "cardel/jpeg/stripe_encode.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "cardel/jpeg/block_coding.h"

namespace cardel {

namespace {

bool premultipliedKind(const jpegSource& src) { return src.kind == jpegSourceKind::kRGBA; }
bool byteKind(const jpegSource& src) {
  return src.kind == jpegSourceKind::kRGBA || src.kind == jpegSourceKind::kNRGBA;
}

// The flat-grey DC of a flat RGBA block: its pixel flattened, red as grey.
int32_t flatRGBAGrayDC(uint32_t px, bool premultiplied, const jpegBgSpec& bg, const jpegQuantTable& lumQ) {
  const uint32_t r = px & 255, a = px >> 24;
  const uint32_t g =
      premultiplied ? blendPremulRGBWithBg(r, r, r, a, bg)[0] : blendNRGBAPixelWithBg(r, r, r, a, bg)[0];
  return jpegFlatGrayDC(g, lumQ);
}

// Fills the MCU's sample record from any kind of image.
void extractColorMCU(const jpegSource& src, int x, int y, const jpegBgSpec& bg, jpegMCUSamples& s) {
  const bool inside = x + 16 <= src.width && y + 16 <= src.height;
  if (src.kind == jpegSourceKind::kRGBA) {
    extractRGBABytesMCU420(src.pix, src.stride, src.width, src.height, x, y, inside, bg, s);
  } else if (src.kind == jpegSourceKind::kNRGBA) {
    extractNRGBABytesMCU420(src.pix, src.stride, src.width, src.height, x, y, inside, bg, s);
  } else {
    extractJPEGMCU420(src, x, y, bg, s);
  }
}

// A cancellable child context, cancelled on every way out.
struct childContext {
  platform::Context ctx;
  platform::CancelFunc cancel;
  explicit childContext(const platform::Context& parent) {
    auto [c, f] = platform::WithCancel(parent);
    ctx = c;
    cancel = f;
  }
  ~childContext() { cancel({}); }
};

}  // namespace

jpegStripePlan planJPEGStripes(int width, int height, bool grey, int workers) {
  jpegStripePlan p;
  const int mcu = grey ? 8 : 16;
  p.mcuCols = (width + mcu - 1) / mcu;
  p.mcuRows = (height + mcu - 1) / mcu;
  p.rowsPerStripe = p.mcuRows;
  p.workers = std::min(workers, p.mcuRows);
  if (p.workers < 2) {
    p.workers = 1;
    return p;
  }
  p.rowsPerStripe = std::min((p.mcuRows + p.workers - 1) / p.workers, 65535 / p.mcuCols);
  p.stripes = (p.mcuRows + p.rowsPerStripe - 1) / p.rowsPerStripe;
  if (p.stripes == 1) {
    p.workers = 1;
  } else {
    p.restartInterval = p.mcuCols * p.rowsPerStripe;
  }
  return p;
}

platform::Error encodeJPEGStripeDirect(const platform::Context& ctx, jpegBitWriter& bw, const jpegSource& src,
                                       const jpegStripeParams& p) {
  jpegDCs pred;
  if (p.grey) {
    int32_t blk[64];
    const bool premul = premultipliedKind(src);
    for (int r = p.firstRow; r < p.endRow; r++) {
      if ((r - p.firstRow) % 16 == 0) {
        if (auto err = ctx.Err()) return err;
      }
      const int by = 8 * r;
      for (int c = 0; c < p.mcuCols; c++) {
        const int bx = 8 * c;
        if (src.kind == jpegSourceKind::kGray) {
          const auto [g, flat] = detectUniformGray8x8(src.pix, src.stride, src.width, src.height, bx, by);
          if (flat) {
            pred.y = writeJPEGConstBlock(bw, jpegFlatGrayDC(g, *p.lumQ), *p.dcLum, *p.acLum, pred.y);
          } else {
            extractGrayBytes8x8(src.pix, src.stride, src.width, src.height, bx, by, blk);
            pred.y = writeJPEGBlockDirect(bw, blk, *p.lumQ, *p.dcLum, *p.acLum, pred.y);
          }
        } else {
          const auto [px, flat] = detectUniformRGBAGray8x8(src.pix, src.stride, src.width, src.height, bx, by);
          if (flat) {
            pred.y = writeJPEGConstBlock(bw, flatRGBAGrayDC(px, premul, p.bg, *p.lumQ), *p.dcLum, *p.acLum, pred.y);
          } else {
            extractRGBAGrayBlock8x8(src.pix, src.stride, src.width, src.height, bx, by, premul, p.bg, blk);
            pred.y = writeJPEGBlockDirect(bw, blk, *p.lumQ, *p.dcLum, *p.acLum, pred.y);
          }
        }
        if (bw.err) return bw.err;
      }
    }
    return bw.err;
  }
  jpegMCUSamples s;
  jpegColorCoding coding{p.chromQ, p.dcLum, p.acLum, p.dcChrom, p.acChrom, {}};
  const bool bytes = byteKind(src), premul = premultipliedKind(src);
  for (int r = p.firstRow; r < p.endRow; r++) {
    if ((r - p.firstRow) % 8 == 0) {
      if (auto err = ctx.Err()) return err;
    }
    const int y = 16 * r;
    for (int c = 0; c < p.mcuCols; c++) {
      const int x = 16 * c;
      if (bytes) {
        const bool inside = x + 16 <= src.width && y + 16 <= src.height;
        const auto [px, flat] = detectUniformRGBA16x16(src.pix, src.stride, src.width, src.height, x, y, inside);
        if (flat) {
          coding.pred = pred;
          pred = writeUniformColorMCUDirect(bw, px, premul, p.bg, *p.lumQ, coding);
          if (bw.err) return bw.err;
          continue;
        }
      }
      extractColorMCU(src, x, y, p.bg, s);
      for (int k = 0; k < 4; k++) pred.y = writeJPEGBlockDirect(bw, s.y[k], *p.lumQ, *p.dcLum, *p.acLum, pred.y);
      pred.cb = writeJPEGBlockDirect(bw, s.cb, *p.chromQ, *p.dcChrom, *p.acChrom, pred.cb);
      pred.cr = writeJPEGBlockDirect(bw, s.cr, *p.chromQ, *p.dcChrom, *p.acChrom, pred.cr);
      if (bw.err) return bw.err;
    }
  }
  return bw.err;
}

platform::Error writeJPEGStripesParallel(const platform::Context& ctx, platform::Writer& dst, int mcuRows, int mcuCols,
                                         int rowsPerStripe, int stripes, int workers, int bytesPerMCU,
                                         const jpegStripeFunc& fn) {
  childContext child(ctx);
  struct stripeOut {
    std::mutex mu;
    std::condition_variable cv;
    bool ready = false;
    std::unique_ptr<jpegStripeBuf> buf;
    platform::Error err;
  };
  std::vector<std::unique_ptr<stripeOut>> outs(static_cast<size_t>(stripes));
  for (auto& o : outs) o = std::make_unique<stripeOut>();
  std::atomic<int> next{0};
  auto worker = [&] {
    for (;;) {
      const int s = next.fetch_add(1);
      if (s >= stripes) return;
      const int first = s * rowsPerStripe;
      const int end = std::min(mcuRows, first + rowsPerStripe);
      auto buf = acquireJPEGStripeBuf(static_cast<size_t>(mcuCols) * static_cast<size_t>(end - first) *
                                      static_cast<size_t>(bytesPerMCU));
      platform::Error err;
      {
        jpegBitWriterLease bw(buf.get());
        err = fn(child.ctx, *bw, s, first, end);
        if (!err) {
          bw->flushPadOnes();
          err = bw->flushBuf();
        }
      }
      if (!err && s < stripes - 1) {
        buf->bytes.push_back(0xFF);
        buf->bytes.push_back(static_cast<uint8_t>(0xD0 + (s & 7)));
      }
      stripeOut& o = *outs[static_cast<size_t>(s)];
      {
        std::lock_guard lk(o.mu);
        o.buf = std::move(buf);
        o.err = err;
        o.ready = true;
      }
      o.cv.notify_one();
    }
  };
  const int n = std::min(stripes, workers);
  std::vector<std::thread> threads;
  threads.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; i++) threads.emplace_back(worker);
  platform::Error first;
  for (int s = 0; s < stripes; s++) {
    stripeOut& o = *outs[static_cast<size_t>(s)];
    std::unique_lock lk(o.mu);
    o.cv.wait(lk, [&] { return o.ready; });
    if (!first) {
      if (o.err) {
        first = o.err;
        child.cancel({});
      } else if (auto err = dst.Write(o.buf->bytes)) {
        first = err;
        child.cancel({});
      }
    }
    releaseJPEGStripeBuf(std::move(o.buf));
  }
  for (auto& t : threads) t.join();
  if (first) return first;
  static const uint8_t eoi[2] = {0xFF, 0xD9};
  return dst.Write(eoi);
}

namespace {

// First pass of one stripe: every block quantised into the coefficient
// buffer and its symbols counted.
platform::Error firstPassStripe(const platform::Context& ctx, const jpegSource& src, const jpegEncodePlan& plan,
                                int first, int end, int16_t* coeffs, jpegStripeFreq& freq) {
  const jpegQuantTable& lumQ = *plan.lumQ;
  jpegDCs pred;
  if (plan.grey) {
    int32_t blk[64];
    const bool premul = premultipliedKind(src);
    for (int r = first; r < end; r++) {
      if ((r - first) % 16 == 0) {
        if (auto err = ctx.Err()) return err;
      }
      for (int c = 0; c < plan.mcuCols; c++) {
        int16_t* dst = coeffs + (static_cast<int64_t>(r) * plan.mcuCols + c) * 64;
        const int bx = 8 * c, by = 8 * r;
        bool flat;
        uint32_t g = 0;
        if (src.kind == jpegSourceKind::kGray) {
          const auto d = detectUniformGray8x8(src.pix, src.stride, src.width, src.height, bx, by);
          flat = d.second;
          g = d.first;
        } else {
          const auto d = detectUniformRGBAGray8x8(src.pix, src.stride, src.width, src.height, bx, by);
          flat = d.second;
          if (flat) {
            const uint32_t rr = d.first & 255, a = d.first >> 24;
            g = premul ? blendPremulRGBWithBg(rr, rr, rr, a, plan.bg)[0]
                       : blendNRGBAPixelWithBg(rr, rr, rr, a, plan.bg)[0];
          }
        }
        if (flat) {
          pred.y = quantizeUniformGrayBlock(g, lumQ, dst, freq.dcLum, freq.acLum[0], pred.y);
          continue;
        }
        if (src.kind == jpegSourceKind::kGray) {
          extractGrayBytes8x8(src.pix, src.stride, src.width, src.height, bx, by, blk);
        } else {
          extractRGBAGrayBlock8x8(src.pix, src.stride, src.width, src.height, bx, by, premul, plan.bg, blk);
        }
        jpegTransformQuantize(blk, lumQ, dst);
        pred.y = countJPEGBlockFreq(dst, freq.dcLum, freq.acLum, pred.y);
      }
    }
    return {};
  }
  jpegMCUSamples s;
  const bool bytes = byteKind(src), premul = premultipliedKind(src);
  for (int r = first; r < end; r++) {
    if ((r - first) % 8 == 0) {
      if (auto err = ctx.Err()) return err;
    }
    for (int c = 0; c < plan.mcuCols; c++) {
      int16_t* dst = coeffs + (static_cast<int64_t>(r) * plan.mcuCols + c) * 384;
      const int x = 16 * c, y = 16 * r;
      if (bytes) {
        const bool inside = x + 16 <= src.width && y + 16 <= src.height;
        const auto [px, flat] = detectUniformRGBA16x16(src.pix, src.stride, src.width, src.height, x, y, inside);
        if (flat) {
          pred = quantizeUniformColorMCU(px, premul, plan.bg, lumQ, *plan.chromQ, dst, freq, pred);
          continue;
        }
      }
      extractColorMCU(src, x, y, plan.bg, s);
      for (int k = 0; k < 4; k++) {
        jpegTransformQuantize(s.y[k], lumQ, dst + 64 * k);
        pred.y = countJPEGBlockFreq(dst + 64 * k, freq.dcLum, freq.acLum, pred.y);
      }
      jpegTransformQuantize(s.cb, *plan.chromQ, dst + 256);
      pred.cb = countJPEGBlockFreq(dst + 256, freq.dcChrom, freq.acChrom, pred.cb);
      jpegTransformQuantize(s.cr, *plan.chromQ, dst + 320);
      pred.cr = countJPEGBlockFreq(dst + 320, freq.dcChrom, freq.acChrom, pred.cr);
    }
  }
  return {};
}

struct huffLUTs {
  jpegHuffLUT dcLum, acLum, dcChrom, acChrom;
};

// Second pass of one stripe: the stored blocks coded with the fitted
// tables.
platform::Error secondPassStripe(const platform::Context& ctx, jpegBitWriter& bw, const jpegEncodePlan& plan,
                                 const huffLUTs& t, int first, int end, const int16_t* coeffs) {
  jpegDCs pred;
  for (int r = first; r < end; r++) {
    if ((r - first) % (plan.grey ? 32 : 16) == 0) {
      if (auto err = ctx.Err()) return err;
    }
    for (int c = 0; c < plan.mcuCols; c++) {
      const int64_t m = static_cast<int64_t>(r) * plan.mcuCols + c;
      if (plan.grey) {
        pred.y = writeJPEGBlockQuantized(bw, coeffs + m * 64, t.dcLum, t.acLum, pred.y);
      } else {
        const int16_t* mcu = coeffs + m * 384;
        for (int k = 0; k < 4; k++) pred.y = writeJPEGBlockQuantized(bw, mcu + 64 * k, t.dcLum, t.acLum, pred.y);
        pred.cb = writeJPEGBlockQuantized(bw, mcu + 256, t.dcChrom, t.acChrom, pred.cb);
        pred.cr = writeJPEGBlockQuantized(bw, mcu + 320, t.dcChrom, t.acChrom, pred.cr);
      }
      if (bw.err) return bw.err;
    }
  }
  return {};
}

struct coeffLease {
  jpegCoeffLease lease;
  explicit coeffLease(size_t n) : lease(acquireJPEGCoeffBuf(n)) {}
  ~coeffLease() { releaseJPEGCoeffBuf(std::move(lease.buf)); }
};

}  // namespace

platform::Error encodeJPEGOptimized(const platform::Context& ctx, platform::Writer& dst, const jpegSource& src,
                                    int width, int height, int mcuRows, const jpegEncodePlan& plan) {
  const size_t perMCU = plan.grey ? 64 : 384;
  coeffLease coeffs(static_cast<size_t>(mcuRows) * static_cast<size_t>(plan.mcuCols) * perMCU);
  int16_t* buf = coeffs.lease.view.data();
  std::vector<jpegStripeFreq> freqs(static_cast<size_t>(plan.stripes));
  auto stripeRows = [&](int s) {
    const int first = s * plan.rowsPerStripe;
    return std::pair{first, std::min(mcuRows, first + plan.rowsPerStripe)};
  };
  if (plan.stripes == 1) {
    if (auto err = firstPassStripe(ctx, src, plan, 0, mcuRows, buf, freqs[0])) return err;
  } else {
    childContext child(ctx);
    std::atomic<int> next{0};
    std::mutex mu;
    platform::Error firstErr;
    auto worker = [&] {
      for (;;) {
        const int s = next.fetch_add(1);
        if (s >= plan.stripes) return;
        const auto [first, end] = stripeRows(s);
        if (auto err = firstPassStripe(child.ctx, src, plan, first, end, buf, freqs[static_cast<size_t>(s)])) {
          std::lock_guard lk(mu);
          if (!firstErr) firstErr = err;
          child.cancel({});
          return;
        }
      }
    };
    std::vector<std::thread> threads;
    const int n = std::min(plan.stripes, plan.workers);
    for (int i = 0; i < n; i++) threads.emplace_back(worker);
    for (auto& t : threads) t.join();
    if (firstErr) return firstErr;
  }
  jpegStripeFreq total;
  for (const auto& f : freqs) total.add(f);
  const jpegHuffSpec dcLum = buildOptimalJPEGHuffSpec(total.dcLum);
  const jpegHuffSpec acLum = buildOptimalJPEGHuffSpec(total.acLum);
  jpegHuffSpec dcChrom, acChrom;
  huffLUTs luts;
  luts.dcLum = buildJPEGHuffLUT(dcLum);
  luts.acLum = buildJPEGHuffLUT(acLum);
  if (!plan.grey) {
    dcChrom = buildOptimalJPEGHuffSpec(total.dcChrom);
    acChrom = buildOptimalJPEGHuffSpec(total.acChrom);
    luts.dcChrom = buildJPEGHuffLUT(dcChrom);
    luts.acChrom = buildJPEGHuffLUT(acChrom);
  }
  jpegHeaderTables ht{plan.chromQ, plan.restartInterval, &dcLum, &acLum, &dcChrom, &acChrom};
  if (auto err = writeJPEGHeaders(dst, width, height, plan.grey, *plan.extraSegments, *plan.lumQ, ht)) return err;
  if (plan.stripes == 1) {
    jpegBitWriterLease bw(&dst);
    if (auto err = secondPassStripe(ctx, *bw, plan, luts, 0, mcuRows, buf)) return err;
    bw->flushPadOnes();
    if (auto err = bw->flushBuf()) return err;
    static const uint8_t eoi[2] = {0xFF, 0xD9};
    return dst.Write(eoi);
  }
  return writeJPEGStripesParallel(ctx, dst, mcuRows, plan.mcuCols, plan.rowsPerStripe, plan.stripes, plan.workers, 40,
                                  [&](const platform::Context& c, jpegBitWriter& bw, int, int first, int end) {
                                    return secondPassStripe(c, bw, plan, luts, first, end, buf);
                                  });
}

}  // namespace cardel
