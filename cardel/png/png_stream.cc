#include "cardel/png/png_stream.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "cardel/base/errors.h"
#include "cardel/png/png_rows.h"

namespace cardel {

namespace {

constexpr int64_t kMaxSide = std::numeric_limits<int32_t>::max();

// Straight 8-bit value of a premultiplied float channel: c * 255 / a,
// rounded half up and clamped.
inline uint8_t straightByte(float v) {
  if (!(v > 0)) return 0;
  if (v >= 255) return 255;
  return static_cast<uint8_t>(std::floor(v + 0.5f));
}

}  // namespace

platform::Result<std::unique_ptr<PNGStreamEncoder>> NewPNGStreamEncoder(platform::Writer* w, int64_t width,
                                                                        int64_t height, bool opaque, bool grey,
                                                                        int level,
                                                                        std::span<const PNGTextChunk> texts,
                                                                        PNGEncoder* enc) {
  if (w == nullptr || width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return ErrInvalidArgument();
  std::unique_ptr<PNGStreamEncoder> e(new PNGStreamEncoder());
  e->dst_ = w;
  e->enc_ = enc;
  e->width_ = width;
  e->height_ = height;
  e->level_ = normalizePNGLevel(level);
  if (grey) {
    e->colorType_ = opaque ? 0 : 4;
    e->bpp_ = opaque ? 1 : 2;
  } else {
    e->colorType_ = opaque ? 2 : 6;
    e->bpp_ = opaque ? 3 : 4;
  }
  e->rowLen_ = static_cast<size_t>(width) * static_cast<size_t>(e->bpp_);
  if (platform::Error err = writePNGSignatureAndIHDR(*w, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                                                     8, e->colorType_, texts);
      err) {
    e->closed_ = true;
    return err;
  }
  e->iw_ = acquirePNGIDATWriterRef(w);
  const auto header = pngZlibHeader(e->level_);
  if (platform::Error err = e->iw_->Write(header); err) {
    e->closed_ = true;
    e->iw_.reset();
    return err;
  }
  e->st_ = pngStateRef(enc, PNGEncoder::acquire(enc, e->level_, e->iw_.get()));
  const bool packedRows = e->level_ > 5 || e->colorType_ != 2;
  e->st_->ensureWorkBuffers(e->rowLen_, e->level_, packedRows);
  e->prevSrcRow_.assign(static_cast<size_t>(width) * 4, 0);
  e->adler_ = 1;
  e->writtenY_ = 0;
  return e;
}

PNGStreamEncoder::~PNGStreamEncoder() { releaseResources(); }

void PNGStreamEncoder::releaseResources() {
  st_.reset();
  iw_.reset();
}

platform::Error PNGStreamEncoder::checkRows(std::span<const uint8_t> pix, int64_t stride, int64_t rows,
                                            int64_t rowBytes) const {
  if (closed_ || rows < 0) return ErrInvalidArgument();
  if (rows == 0) return {};
  if (rows > height_ - writtenY_ || stride < rowBytes || pix.empty()) return ErrInvalidArgument();
  if (rows - 1 > (std::numeric_limits<int64_t>::max() - rowBytes) / stride) return ErrInvalidArgument();
  if (static_cast<uint64_t>(pix.size()) < static_cast<uint64_t>(rowBytes + stride * (rows - 1))) {
    return ErrInvalidArgument();
  }
  return {};
}

platform::Error PNGStreamEncoder::flushBatch() {
  if (platform::Error e = st_->flushBatch(); e) return fail(e);
  return {};
}

platform::Error PNGStreamEncoder::emitPackedRow(const uint8_t* row, const uint8_t* prev) {
  pngStripeState& st = *st_.get();
  if (st.batch.size() - st.batchLen < rowLen_ + 1) {
    if (platform::Error e = flushBatch(); e) return e;
  }
  uint8_t* out = st.batch.data() + st.batchLen;
  const std::span<const uint8_t> r(row, rowLen_);
  if (level_ >= 6) {
    std::memcpy(out, filterPNGRowBest(r, prev, bpp_, colorType_, st.candidates()), rowLen_ + 1);
  } else {
    filterPNGRowFast(r, prev, out, bpp_, colorType_, level_ == 5);
  }
  adler_ = pngAdler32Update(adler_, std::span<const uint8_t>(out, rowLen_ + 1));
  st.batchLen += rowLen_ + 1;
  return {};
}

platform::Error PNGStreamEncoder::WriteRGBARows(const platform::Context& ctx, std::span<const uint8_t> pix,
                                                int64_t stride, int64_t rows, bool premultiplied) {
  if (closed_ || rows < 0) return ErrInvalidArgument();
  if (rows == 0) return {};
  if (err_) return err_;
  if (platform::Error e = checkRows(pix, stride, rows, 4 * width_); e) return e;
  return writeRGBARowsUnchecked(&ctx, pix.data(), stride, rows, premultiplied);
}

platform::Error PNGStreamEncoder::writeRGBARowsUnchecked(const platform::Context* ctx, const uint8_t* pix,
                                                         int64_t stride, int64_t rows, bool premultiplied) {
  pngStripeState& st = *st_.get();
  const size_t srcLen = static_cast<size_t>(width_) * 4;
  const bool fused = colorType_ == 2 && level_ <= 5;
  for (int64_t k = 0; k < rows; k++) {
    if (ctx != nullptr && k % 32 == 0 && ctx->IsDone()) return fail(ctx->Err());
    const uint8_t* src = pix + k * stride;
    if (hasPrev_ && prevSrcValid_ && std::memcmp(src, prevSrcRow_.data(), srcLen) == 0) {
      if (platform::Error e = flushBatch(); e) return e;
      if (platform::Error e = st.fw->writeZeroUpRow(static_cast<int64_t>(rowLen_)); e) return fail(e);
      adler_ = pngAdler32UpRow(adler_, static_cast<int64_t>(rowLen_));
      writtenY_++;
      continue;
    }
    if (fused) {
      if (st.batch.size() - st.batchLen < rowLen_ + 1) {
        if (platform::Error e = flushBatch(); e) return e;
      }
      adler_ = filterPackOpaqueRGBAdler(src, hasPrev_ ? prevSrcRow_.data() : nullptr, static_cast<int>(width_),
                                        st.batch.data() + st.batchLen, adler_);
      st.batchLen += rowLen_ + 1;
    } else {
      packPNGRow(st.raw.data(), src, static_cast<int>(width_), colorType_, premultiplied, nullptr);
      if (platform::Error e = emitPackedRow(st.raw.data(), hasPrev_ ? st.prev.data() : nullptr); e) return e;
      std::swap(st.raw, st.prev);
    }
    std::memcpy(prevSrcRow_.data(), src, srcLen);
    prevSrcValid_ = true;
    hasPrev_ = true;
    writtenY_++;
  }
  return {};
}

platform::Error PNGStreamEncoder::writePackedRows(const platform::Context& ctx, std::span<const uint8_t> pix,
                                                  int64_t stride, int64_t rows) {
  if (closed_ || rows < 0) return ErrInvalidArgument();
  if (rows == 0) return {};
  if (err_) return err_;
  if (platform::Error e = checkRows(pix, stride, rows, width_); e) return e;
  pngStripeState& st = *st_.get();
  for (int64_t k = 0; k < rows; k++) {
    if (k % 32 == 0 && ctx.IsDone()) return fail(ctx.Err());
    const uint8_t* row = pix.data() + k * stride;
    if (hasPrev_ && std::memcmp(row, st.prev.data(), rowLen_) == 0) {
      if (platform::Error e = flushBatch(); e) return e;
      if (platform::Error e = st.fw->writeZeroUpRow(static_cast<int64_t>(rowLen_)); e) return fail(e);
      adler_ = pngAdler32UpRow(adler_, static_cast<int64_t>(rowLen_));
    } else {
      if (platform::Error e = emitPackedRow(row, hasPrev_ ? st.prev.data() : nullptr); e) return e;
      std::memcpy(st.prev.data(), row, rowLen_);
      hasPrev_ = true;
      prevSrcValid_ = false;
    }
    writtenY_++;
  }
  return {};
}

platform::Error PNGStreamEncoder::WriteSurfaceBand(const platform::Context& ctx, const Surface* s) {
  if (closed_ || s == nullptr || !s->valid() || s->Width != width_) return ErrInvalidArgument();
  if (s->Format == FormatRGBA8) return WriteRGBARows(ctx, s->Data, s->Stride, s->Height, true);
  if (s->Format == FormatGray8 && colorType_ == 0) return writePackedRows(ctx, s->Data, s->Stride, s->Height);
  if (s->Height > height_ - writtenY_) return ErrInvalidArgument();
  if (err_) return err_;
  std::vector<uint8_t> row(static_cast<size_t>(width_) * 4);
  for (int64_t y = 0; y < s->Height; y++) {
    if (y % 32 == 0 && ctx.IsDone()) return fail(ctx.Err());
    for (int64_t x = 0; x < width_; x++) {
      const auto c = s->PixelPremulAt(x, y);
      uint8_t* p = row.data() + 4 * x;
      if (!(c[3] > 0)) {
        std::memset(p, 0, 4);
        continue;
      }
      const float k = 255.0f / c[3];
      p[0] = straightByte(c[0] * k);
      p[1] = straightByte(c[1] * k);
      p[2] = straightByte(c[2] * k);
      p[3] = straightByte(c[3] * 255.0f);
    }
    if (platform::Error e = writeRGBARowsUnchecked(nullptr, row.data(), static_cast<int64_t>(row.size()), 1, false);
        e) {
      return e;
    }
  }
  return {};
}

platform::Error PNGStreamEncoder::Close() {
  if (closed_) return {};
  closed_ = true;
  struct releaser {
    PNGStreamEncoder* e;
    ~releaser() { e->releaseResources(); }
  } rel{this};
  if (err_) return err_;
  if (writtenY_ != height_) return ErrInvalidArgument();
  if (platform::Error e = st_->flushBatch(); e) return e;
  if (platform::Error e = st_->fw->close(); e) return e;
  const uint8_t trailer[4] = {static_cast<uint8_t>(adler_ >> 24), static_cast<uint8_t>(adler_ >> 16),
                              static_cast<uint8_t>(adler_ >> 8), static_cast<uint8_t>(adler_)};
  if (platform::Error e = iw_->Write(trailer); e) return e;
  if (platform::Error e = iw_->flush(); e) return e;
  return writePNGIEND(*dst_);
}

stripeResult encodePNGRGBABand(const platform::Context& ctx, PNGEncoder* enc, std::span<const uint8_t> pix,
                               std::span<const uint8_t> prevRow, int width, int64_t rows, int64_t stride,
                               uint8_t colorType, int bpp, int level, bool premultiplied, bool last) {
  stripeResult bad;
  const int wantBpp = colorType == 0 ? 1 : colorType == 2 ? 3 : colorType == 4 ? 2 : colorType == 6 ? 4 : 0;
  const int64_t src = 4 * static_cast<int64_t>(width);
  if (width < 1 || rows < 1 || wantBpp == 0 || bpp != wantBpp || level < 1 || level > 9 || stride < src ||
      rows - 1 > (std::numeric_limits<int64_t>::max() - src) / stride ||
      static_cast<uint64_t>(pix.size()) < static_cast<uint64_t>(src + stride * (rows - 1))) {
    bad.err = ErrInvalidArgument();
    return bad;
  }
  pngStripeParams p;
  p.enc = enc;
  p.level = level;
  p.width = width;
  p.rowBytes = static_cast<size_t>(width) * static_cast<size_t>(bpp);
  p.packed = false;
  p.colorType = colorType;
  p.bpp = bpp;
  p.srcRowBytes = static_cast<size_t>(src);
  p.premultiplied = premultiplied;
  const uint8_t* prev = prevRow.size() == static_cast<size_t>(src) ? prevRow.data() : nullptr;
  return encodePNGStripe(ctx, p, pix.data(), rows, stride, prev, last, nullptr);
}

}  // namespace cardel
