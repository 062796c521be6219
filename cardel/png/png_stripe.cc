#include "cardel/png/png_stripe.h"

#include <cstring>
#include <utility>

namespace cardel {

stripeResult encodePNGStripe(const platform::Context& ctx, const pngStripeParams& p, const uint8_t* rows,
                             int64_t count, int64_t stride, const uint8_t* prevSrc, bool last,
                             platform::Writer* sink) {
  stripeResult res;
  res.state = pngStateRef(p.enc, PNGEncoder::acquire(p.enc, p.level, sink));
  pngStripeState& st = *res.state.get();
  const size_t rowBytes = p.rowBytes;
  if (sink == nullptr) {
    const size_t want = static_cast<size_t>(count) * rowBytes / 8;
    if (st.buf.data.capacity() < want) st.buf.data.reserve(want);
  }
  const bool fused = !p.packed && p.colorType == 2 && p.level <= 5;
  const bool general = !p.packed && !fused;
  const bool best = p.level >= 6;
  st.ensureWorkBuffers(rowBytes, p.level, general);
  const auto cands = st.candidates();

  uint32_t adler = 1;
  int64_t total = 0;
  bool havePrevPacked = false;
  if (general && prevSrc != nullptr) {
    packPNGRow(st.prev.data(), prevSrc, p.width, p.colorType, p.premultiplied, p.scan);
    havePrevPacked = true;
  }
  auto fail = [&](platform::Error e) {
    res.err = std::move(e);
    return std::move(res);
  };
  for (int64_t k = 0; k < count; k++) {
    if (k % 64 == 0 && ctx.IsDone()) return fail(ctx.Err());
    const uint8_t* src = rows + k * stride;
    if (prevSrc != nullptr && std::memcmp(src, prevSrc, p.srcRowBytes) == 0) {
      // A row equal to the one above costs no filtering.
      if (platform::Error e = st.flushBatch(); e) return fail(e);
      if (platform::Error e = st.fw->writeZeroUpRow(static_cast<int64_t>(rowBytes)); e) return fail(e);
      adler = pngAdler32UpRow(adler, static_cast<int64_t>(rowBytes));
    } else {
      if (st.batch.size() - st.batchLen < rowBytes + 1) {
        if (platform::Error e = st.flushBatch(); e) return fail(e);
      }
      uint8_t* out = st.batch.data() + st.batchLen;
      if (fused) {
        adler = filterPackOpaqueRGBAdler(src, prevSrc, p.width, out, adler);
      } else {
        const uint8_t* row = src;
        const uint8_t* prevRow = prevSrc;
        if (general) {
          packPNGRow(st.raw.data(), src, p.width, p.colorType, p.premultiplied, p.scan);
          row = st.raw.data();
          prevRow = havePrevPacked ? st.prev.data() : nullptr;
        }
        const std::span<const uint8_t> r(row, rowBytes);
        if (best) {
          const uint8_t* c = filterPNGRowBest(r, prevRow, p.bpp, p.colorType, cands);
          std::memcpy(out, c, rowBytes + 1);
        } else {
          filterPNGRowFast(r, prevRow, out, p.bpp, p.colorType, false);
        }
        adler = pngAdler32Update(adler, std::span<const uint8_t>(out, rowBytes + 1));
        if (general) {
          std::swap(st.raw, st.prev);
          havePrevPacked = true;
        }
      }
      st.batchLen += rowBytes + 1;
    }
    total += static_cast<int64_t>(rowBytes) + 1;
    prevSrc = src;
  }
  if (platform::Error e = st.flushBatch(); e) return fail(e);
  if (platform::Error e = last ? st.fw->close() : st.fw->flush(); e) return fail(e);
  res.adler = adler;
  res.rawLen = total;
  return res;
}

}  // namespace cardel
