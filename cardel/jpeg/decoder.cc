#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "cardel/base/errors.h"
#include "cardel/jpeg/decoder_internal.h"
#include "cardel/jpeg/jpeg.h"
#include "internal/platform/format.h"
#include "internal/platform/pool.h"

namespace cardel {

namespace {

platform::Pool<jpegDecMCUWork>& workPool() {
  static platform::Pool<jpegDecMCUWork> pool([] { return std::make_unique<jpegDecMCUWork>(); }, 16);
  return pool;
}

// Returns the pooled object on every way out.
template <class T>
struct pooled {
  platform::Pool<T>& pool;
  std::unique_ptr<T> p;
  explicit pooled(platform::Pool<T>& pl) : pool(pl), p(pl.Get()) {}
  ~pooled() { pool.Put(std::move(p)); }
  T* operator->() { return p.get(); }
  T& operator*() { return *p; }
};

struct frameGuard {
  std::unique_ptr<jpegDecFrame> f = acquireJPEGDecFrame();
  ~frameGuard() {
    if (f) releaseJPEGDecFrame(std::move(f));
  }
};

}  // namespace

int jpegDefaultWorkers() {
  int n = 0;
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) n = CPU_COUNT(&set);
  if (n <= 0) n = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(n, 1, 8);
}

platform::Error checkJPEGPixelLimit(int64_t width, int64_t height, int64_t maxPixels) {
  if (maxPixels > 0 && width * height > maxPixels)
    return platform::WrapDetail(ErrResourceLimitExceeded(),
                                platform::Sprintf("jpeg: %dx%d pixels exceed the limit of %d", width, height,
                                                  maxPixels));
  return {};
}

bool scanJPEGRSTSpans(std::span<const uint8_t> data, int64_t scanStart, int64_t expected,
                      std::vector<jpegRSTSpan>& spans) {
  spans.clear();
  const int64_t n = static_cast<int64_t>(data.size());
  const uint8_t* d = data.data();
  int64_t p = scanStart, open = scanStart;
  int k = 0;
  while (p < n) {
    const void* hit = std::memchr(d + p, 0xFF, static_cast<size_t>(n - p));
    if (hit == nullptr) break;
    const int64_t ff = static_cast<const uint8_t*>(hit) - d;
    int64_t q = ff + 1;
    while (q < n && d[q] == 0xFF) q++;
    if (q >= n) break;
    const uint8_t m = d[q];
    if (m == 0x00) {
      p = q + 1;
      continue;
    }
    if (m == 0xD0 + (k & 7)) {
      spans.push_back({open, ff});
      open = q + 1;
      k++;
      p = q + 1;
      continue;
    }
    if (m == 0xD9) {
      spans.push_back({open, ff});
      return static_cast<int64_t>(spans.size()) == expected;
    }
    spans.clear();
    return false;
  }
  if (open < n) spans.push_back({open, n});
  return static_cast<int64_t>(spans.size()) == expected;
}

platform::Result<bool> decodeJPEGRSTParallel(const platform::Context& ctx, std::span<const uint8_t> data,
                                             const jpegDecFrame& f, const std::vector<jpegRSTSpan>& spans,
                                             const jpegDecPlan& plan) {
  const uint32_t nSpans = static_cast<uint32_t>(spans.size());
  std::atomic<uint32_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex mu;
  platform::Error firstErr;
  auto worker = [&] {
    pooled<jpegDecMCUWork> work(workPool());
    while (!failed.load(std::memory_order_relaxed)) {
      const uint32_t s = next.fetch_add(1, std::memory_order_relaxed);
      if (s >= nSpans) return;
      if (auto err = ctx.Err()) {
        std::lock_guard lk(mu);
        if (!firstErr) firstErr = err;
        failed.store(true);
        return;
      }
      jpegBitReader br(data.data(), spans[s].start, spans[s].end);
      int32_t preds[3] = {0, 0, 0};
      const int64_t first = static_cast<int64_t>(s) * f.ri;
      const int64_t last = std::min<int64_t>(first + f.ri, plan.total);
      for (int64_t i = first; i < last; i++) {
        const int x = static_cast<int>(i % plan.mcuCols) * plan.mcuW;
        const int y = static_cast<int>(i / plan.mcuCols) * plan.mcuH;
        if (!decodeAndWriteMCU(br, f, *work, preds, plan.dst, plan.stride, x, y, plan.grey)) {
          failed.store(true);
          return;
        }
      }
    }
  };
  const int threads = static_cast<int>(std::min<int64_t>(nSpans, plan.workers));
  std::vector<std::thread> pool;
  pool.reserve(static_cast<size_t>(threads));
  for (int i = 0; i < threads; i++) pool.emplace_back(worker);
  for (auto& t : pool) t.join();
  if (firstErr) return firstErr;
  return !failed.load();
}

platform::Result<bool> decodeJPEGBaselinePixels(const platform::Context& ctx, std::span<const uint8_t> data,
                                                const jpegDecFrame& f, uint8_t* dst, int64_t stride, bool grey,
                                                int workers) {
  const jpegDecGeometry g = jpegDecFrameGeometry(f);
  if (workers <= 0) workers = jpegDefaultWorkers();
  if (f.ri > 0 && workers > 1 && g.total >= 2 * static_cast<int64_t>(f.ri) && g.total >= 256) {
    const int64_t n = (g.total + f.ri - 1) / f.ri;
    std::vector<jpegRSTSpan> spans;
    if (n < (int64_t{1} << 31) && scanJPEGRSTSpans(data, f.scanStart, n, spans)) {
      jpegDecPlan plan;
      plan.mcuW = g.mcuW;
      plan.mcuH = g.mcuH;
      plan.mcuCols = g.mcuCols;
      plan.total = g.total;
      plan.dst = dst;
      plan.stride = stride;
      plan.grey = grey;
      plan.workers = static_cast<int>(std::min<int64_t>(n, workers));
      return decodeJPEGRSTParallel(ctx, data, f, spans, plan);
    }
  }
  pooled<jpegDecMCUWork> work(workPool());
  jpegBitReader br(data.data(), f.scanStart, static_cast<int64_t>(data.size()));
  int32_t preds[3] = {0, 0, 0};
  int64_t sinceRestart = 0;
  int k = 0;
  for (int64_t i = 0; i < g.total; i++) {
    if ((i & 255) == 0) {
      if (auto err = ctx.Err()) return err;
    }
    if (f.ri > 0 && sinceRestart == f.ri) {
      if (!br.syncRestart(static_cast<uint8_t>(0xD0 + (k & 7)))) return false;
      preds[0] = preds[1] = preds[2] = 0;
      k++;
      sinceRestart = 0;
    }
    const int x = static_cast<int>(i % g.mcuCols) * g.mcuW;
    const int y = static_cast<int>(i / g.mcuCols) * g.mcuH;
    if (!decodeAndWriteMCU(br, f, *work, preds, dst, stride, x, y, grey)) return false;
    sinceRestart++;
  }
  return true;
}

namespace {

// Every block costs at least two bits (a DC code and an end-of-block or AC
// code): a scan shorter than that cannot hold the declared MCUs, so the
// file is not worth an allocation of its declared size.
bool scanCanHold(std::span<const uint8_t> data, const jpegDecFrame& f) {
  const jpegDecGeometry g = jpegDecFrameGeometry(f);
  const int64_t bytes = static_cast<int64_t>(data.size()) - f.scanStart;
  return bytes >= 0 && bytes * 4 >= g.total * g.blocksPerMCU;
}

}  // namespace

platform::Result<std::unique_ptr<platform::image::Image>> DecodeJPEGContext(const platform::Context& ctx,
                                                                            std::span<const uint8_t> data,
                                                                            const JPEGDecodeOptions& opts) {
  if (auto err = ctx.Err()) return err;
  if (data.size() < 4) return ErrInvalidArgument();
  {
    frameGuard fg;
    jpegDecFrame& f = *fg.f;
    if (parseJPEGBaselineHeader(data, f)) {
      if (auto err = checkJPEGPixelLimit(f.width, f.height, opts.MaxPixels)) return err;
      if (scanCanHold(data, f)) {
        const auto r = platform::image::Rect(0, 0, f.width, f.height);
        std::unique_ptr<platform::image::Image> img;
        uint8_t* pix;
        int64_t stride;
        if (f.nComp == 1) {
          auto g = std::make_unique<platform::image::Gray>(r);
          pix = g->Pix.data();
          stride = g->Stride;
          img = std::move(g);
        } else {
          auto c = std::make_unique<platform::image::RGBA>(r);
          pix = c->Pix.data();
          stride = c->Stride;
          img = std::move(c);
        }
        auto done = decodeJPEGBaselinePixels(ctx, data, f, pix, stride, f.nComp == 1, opts.Workers);
        if (!done.ok()) return done.error();
        if (*done) return img;
      }
    }
  }
  if (auto err = ctx.Err()) return err;
  return decodeJPEGFallback(ctx, data, opts.MaxPixels);
}

platform::Result<std::unique_ptr<platform::image::Image>> DecodeJPEGContext(const platform::Context& ctx,
                                                                            std::span<const uint8_t> data,
                                                                            int workers) {
  JPEGDecodeOptions opts;
  opts.Workers = workers;
  return DecodeJPEGContext(ctx, data, opts);
}

platform::Result<Surface> DecodeJPEGToSurfaceContext(const platform::Context& ctx, std::span<const uint8_t> data,
                                                     const JPEGDecodeOptions& opts) {
  if (auto err = ctx.Err()) return err;
  if (data.size() < 4) return ErrInvalidArgument();
  {
    frameGuard fg;
    jpegDecFrame& f = *fg.f;
    if (parseJPEGBaselineHeader(data, f)) {
      if (auto err = checkJPEGPixelLimit(f.width, f.height, opts.MaxPixels)) return err;
      if (scanCanHold(data, f)) {
        auto made = NewSurface(f.width, f.height, FormatRGBA8, ColorSpace{});
        if (!made.ok()) return made.error();
        Surface s = std::move(made).value();
        s.Opaque = true;
        auto done = decodeJPEGBaselinePixels(ctx, data, f, s.Data.data(), s.Stride, false, opts.Workers);
        if (!done.ok()) return done.error();
        if (*done) return s;
      }
    }
  }
  if (auto err = ctx.Err()) return err;
  auto img = decodeJPEGFallback(ctx, data, opts.MaxPixels);
  if (!img.ok()) return img.error();
  auto conv = surfaceFromImageInternal(ctx, **img, ColorSpace{}, false);
  if (!conv.ok()) return conv.error();
  Surface s = std::move(conv).value();
  s.Opaque = true;
  return s;
}

platform::Result<Surface> DecodeJPEGToSurfaceContext(const platform::Context& ctx, std::span<const uint8_t> data,
                                                     int workers) {
  JPEGDecodeOptions opts;
  opts.Workers = workers;
  return DecodeJPEGToSurfaceContext(ctx, data, opts);
}

}  // namespace cardel
