#include <algorithm>
#include <cstring>

#include "cardel/base/errors.h"
#include "cardel/jpeg/bit_writer.h"
#include "cardel/jpeg/block_coding.h"
#include "cardel/jpeg/encode_tables.h"
#include "cardel/jpeg/jpeg_common.h"
#include "cardel/jpeg/jpeg.h"
#include "cardel/jpeg/mcu_extract.h"

namespace cardel {

struct JPEGStreamEncoder::state {
  platform::Writer* dst = nullptr;
  int width = 0, height = 0;
  JPEGEncodeOptions opts;
  jpegBgSpec bg;
  int quality = 75;
  int workers = 1;  // kept; this encoder codes on the calling thread
  jpegQuantTable lumQ, chromQ;
  bool isGray = false;
  bool headerDone = false;
  int mcuW = 0, mcuH = 0;
  int mcuCols = 0, mcuRows = 0;
  int writtenY = 0;
  int mcuRowIdx = 0;
  std::unique_ptr<jpegBitWriter> bw;
  jpegDCs pred;
  std::vector<uint8_t> remPix;
  int remRows = 0;
  bool remPremul = false;
  std::unique_ptr<jpegCoeffBuf> coeffBuf;
  std::span<int16_t> coeffs;
  jpegStripeFreq optFreq;
  bool closed = false;
  platform::Error err;

  ~state() { releaseBuffers(); }

  void releaseBuffers() {
    if (bw) releaseJPEGBitWriter(std::move(bw));
    if (coeffBuf) releaseJPEGCoeffBuf(std::move(coeffBuf));
    coeffs = {};
  }

  platform::Error fail(platform::Error e) {
    err = e;
    return e;
  }

  platform::Error initHeader(bool grey);
  platform::Error writeRGBARows(const platform::Context& ctx, std::span<const uint8_t> pix, int64_t stride, int rows,
                                bool premultiplied);
  platform::Error writeGrayRows(const platform::Context& ctx, std::span<const uint8_t> pix, int64_t stride, int rows);
  platform::Error encodeStreamRGBAMCUSlice(const platform::Context& ctx, const uint8_t* pix, int64_t stride, int rows,
                                           bool premultiplied);
  platform::Error encodeStreamGrayMCUSlice(const platform::Context& ctx, const uint8_t* pix, int64_t stride, int rows);
  // Shared row bookkeeping of the colour and grey paths (steps 1 to 3).
  template <class Code>
  platform::Error feedRows(const platform::Context& ctx, const uint8_t* pix, int64_t stride, int rows, int rowBytes,
                           bool premultiplied, Code code);
  platform::Error close();
};

JPEGStreamEncoder::JPEGStreamEncoder(std::unique_ptr<state> s) : s_(std::move(s)) {}
JPEGStreamEncoder::~JPEGStreamEncoder() = default;

platform::Result<std::unique_ptr<JPEGStreamEncoder>> NewJPEGStreamEncoder(platform::Writer* dst, int width,
                                                                          int height, JPEGEncodeOptions opts) {
  if (dst == nullptr || width < 1 || height < 1 || width > 65535 || height > 65535) return ErrInvalidArgument();
  auto s = std::make_unique<JPEGStreamEncoder::state>();
  s->dst = dst;
  s->width = width;
  s->height = height;
  s->quality = opts.Quality <= 0 ? 75 : std::min(opts.Quality, 100);
  s->workers = opts.Workers <= 0 ? jpegDefaultWorkers() : opts.Workers;
  s->bg = makeJPEGBgSpec(opts.Background);
  s->opts = std::move(opts);
  s->lumQ = buildJPEGQuantTable(jpegBaseLumQ, s->quality);
  return std::unique_ptr<JPEGStreamEncoder>(new JPEGStreamEncoder(std::move(s)));
}

platform::Error JPEGStreamEncoder::state::initHeader(bool grey) {
  if (headerDone) return {};
  headerDone = true;
  isGray = grey;
  mcuW = mcuH = grey ? 8 : 16;
  if (!grey) chromQ = buildJPEGQuantTable(jpegBaseChromQ, quality);
  mcuCols = (width + mcuW - 1) / mcuW;
  mcuRows = (height + mcuH - 1) / mcuH;
  if (opts.OptimizeCoding) {
    jpegCoeffLease lease = acquireJPEGCoeffBuf(static_cast<size_t>(mcuCols) * static_cast<size_t>(mcuRows) *
                                               (grey ? 1 : 6) * 64);
    coeffBuf = std::move(lease.buf);
    coeffs = lease.view;
    return {};
  }
  const jpegHeaderTables t{&chromQ, 0, &jpegStdDCLum, &jpegStdACLum, &jpegStdDCChrom, &jpegStdACChrom};
  if (auto e = writeJPEGHeaders(*dst, width, height, grey, opts.ExtraSegments, lumQ, t)) return fail(e);
  bw = acquireJPEGBitWriter(dst);
  return {};
}

platform::Error JPEGStreamEncoder::state::encodeStreamRGBAMCUSlice(const platform::Context& ctx, const uint8_t* pix,
                                                                   int64_t stride, int rows, bool premultiplied) {
  jpegMCUSamples s;
  const jpegColorCoding coding{&chromQ, &jpegStdDCLumLUT, &jpegStdACLumLUT, &jpegStdDCChromLUT, &jpegStdACChromLUT,
                               {}};
  const int n = (rows + 15) / 16;
  for (int i = 0; i < n; i++) {
    if (i % 8 == 0) {
      if (auto e = ctx.Err()) return fail(e);
    }
    const int y = 16 * i;
    for (int j = 0; j < mcuCols; j++) {
      const int x = 16 * j;
      const bool inside = x + 16 <= width && y + 16 <= rows;
      const auto [px, flat] = detectUniformRGBA16x16(pix, stride, width, rows, x, y, inside);
      if (bw) {
        if (flat) {
          jpegColorCoding c = coding;
          c.pred = pred;
          pred = writeUniformColorMCUDirect(*bw, px, premultiplied, bg, lumQ, c);
        } else {
          if (premultiplied) {
            extractRGBABytesMCU420(pix, stride, width, rows, x, y, inside, bg, s);
          } else {
            extractNRGBABytesMCU420(pix, stride, width, rows, x, y, inside, bg, s);
          }
          for (auto& b : s.y) pred.y = writeJPEGBlockDirect(*bw, b, lumQ, jpegStdDCLumLUT, jpegStdACLumLUT, pred.y);
          pred.cb = writeJPEGBlockDirect(*bw, s.cb, chromQ, jpegStdDCChromLUT, jpegStdACChromLUT, pred.cb);
          pred.cr = writeJPEGBlockDirect(*bw, s.cr, chromQ, jpegStdDCChromLUT, jpegStdACChromLUT, pred.cr);
        }
        if (bw->err) return fail(bw->err);
        continue;
      }
      int16_t* dstC = coeffs.data() + (static_cast<int64_t>(mcuRowIdx) * mcuCols + j) * 384;
      if (flat) {
        pred = quantizeUniformColorMCU(px, premultiplied, bg, lumQ, chromQ, dstC, optFreq, pred);
        continue;
      }
      if (premultiplied) {
        extractRGBABytesMCU420(pix, stride, width, rows, x, y, inside, bg, s);
      } else {
        extractNRGBABytesMCU420(pix, stride, width, rows, x, y, inside, bg, s);
      }
      for (int k = 0; k < 4; k++) {
        jpegTransformQuantize(s.y[k], lumQ, dstC + 64 * k);
        pred.y = countJPEGBlockFreq(dstC + 64 * k, optFreq.dcLum, optFreq.acLum, pred.y);
      }
      jpegTransformQuantize(s.cb, chromQ, dstC + 256);
      pred.cb = countJPEGBlockFreq(dstC + 256, optFreq.dcChrom, optFreq.acChrom, pred.cb);
      jpegTransformQuantize(s.cr, chromQ, dstC + 320);
      pred.cr = countJPEGBlockFreq(dstC + 320, optFreq.dcChrom, optFreq.acChrom, pred.cr);
    }
    mcuRowIdx++;
  }
  return {};
}

platform::Error JPEGStreamEncoder::state::encodeStreamGrayMCUSlice(const platform::Context& ctx, const uint8_t* pix,
                                                                   int64_t stride, int rows) {
  int32_t blk[64];
  const int n = (rows + 7) / 8;
  for (int i = 0; i < n; i++) {
    if (i % 16 == 0) {
      if (auto e = ctx.Err()) return fail(e);
    }
    const int y = 8 * i;
    for (int j = 0; j < mcuCols; j++) {
      const int x = 8 * j;
      const auto [g, flat] = detectUniformGray8x8(pix, stride, width, rows, x, y);
      if (bw) {
        if (flat) {
          pred.y = writeJPEGConstBlock(*bw, jpegFlatGrayDC(g, lumQ), jpegStdDCLumLUT, jpegStdACLumLUT, pred.y);
        } else {
          extractGrayBytes8x8(pix, stride, width, rows, x, y, blk);
          pred.y = writeJPEGBlockDirect(*bw, blk, lumQ, jpegStdDCLumLUT, jpegStdACLumLUT, pred.y);
        }
        if (bw->err) return fail(bw->err);
        continue;
      }
      int16_t* dstC = coeffs.data() + (static_cast<int64_t>(mcuRowIdx) * mcuCols + j) * 64;
      if (flat) {
        pred.y = quantizeUniformGrayBlock(g, lumQ, dstC, optFreq.dcLum, optFreq.acLum[0], pred.y);
        continue;
      }
      extractGrayBytes8x8(pix, stride, width, rows, x, y, blk);
      jpegTransformQuantize(blk, lumQ, dstC);
      pred.y = countJPEGBlockFreq(dstC, optFreq.dcLum, optFreq.acLum, pred.y);
    }
    mcuRowIdx++;
  }
  return {};
}

template <class Code>
platform::Error JPEGStreamEncoder::state::feedRows(const platform::Context& ctx, const uint8_t* pix, int64_t stride,
                                                   int rows, int rowBytes, bool premultiplied, Code code) {
  const int mh = mcuH;
  const size_t rb = static_cast<size_t>(rowBytes);
  int used = 0;
  if (remRows > 0) {
    const int c = std::min(rows, mh - remRows);
    for (int r = 0; r < c; r++) std::memcpy(remPix.data() + (remRows + r) * rb, pix + r * stride, rb);
    remRows += c;
    writtenY += c;
    used = c;
    if (remRows == mh || writtenY == height) {
      const int n = remRows;
      remRows = 0;
      if (auto e = code(remPix.data(), static_cast<int64_t>(rb), n, remPremul)) return e;
    }
  }
  const int left = rows - used;
  const int whole = left / mh * mh;
  if (whole > 0) {
    if (auto e = ctx.Err()) return fail(e);
    if (auto e = code(pix + used * stride, stride, whole, premultiplied)) return e;
    writtenY += whole;
    used += whole;
  }
  const int rest = rows - used;
  if (rest > 0) {
    if (writtenY + rest == height) {
      if (auto e = code(pix + used * stride, stride, rest, premultiplied)) return e;
    } else {
      if (remPix.size() < rb * static_cast<size_t>(mh)) remPix.resize(rb * static_cast<size_t>(mh));
      for (int r = 0; r < rest; r++) std::memcpy(remPix.data() + r * rb, pix + (used + r) * stride, rb);
      remRows = rest;
      remPremul = premultiplied;
    }
    writtenY += rest;
  }
  return {};
}

platform::Error JPEGStreamEncoder::state::writeRGBARows(const platform::Context& ctx, std::span<const uint8_t> pix,
                                                        int64_t stride, int rows, bool premultiplied) {
  if (closed || rows < 0) return ErrInvalidArgument();
  if (rows == 0) return {};
  if (err) return err;
  const int64_t rowBytes = int64_t{4} * width;
  if (writtenY + static_cast<int64_t>(rows) > height || stride < rowBytes || pix.empty() ||
      static_cast<int64_t>(pix.size()) < (rows - 1) * stride + rowBytes)
    return ErrInvalidArgument();
  if (auto e = initHeader(false)) return e;
  if (isGray) return ErrInvalidArgument();
  if (remRows > 0 && remPremul != premultiplied) return ErrInvalidArgument();
  return feedRows(ctx, pix.data(), stride, rows, static_cast<int>(rowBytes), premultiplied,
                  [&](const uint8_t* p, int64_t st, int n, bool pm) { return encodeStreamRGBAMCUSlice(ctx, p, st, n, pm); });
}

platform::Error JPEGStreamEncoder::state::writeGrayRows(const platform::Context& ctx, std::span<const uint8_t> pix,
                                                        int64_t stride, int rows) {
  if (closed || rows < 0) return ErrInvalidArgument();
  if (rows == 0) return {};
  if (err) return err;
  if (writtenY + static_cast<int64_t>(rows) > height || stride < width || pix.empty() ||
      static_cast<int64_t>(pix.size()) < (rows - 1) * stride + width)
    return ErrInvalidArgument();
  if (auto e = initHeader(true)) return e;
  if (!isGray) return ErrInvalidArgument();
  return feedRows(ctx, pix.data(), stride, rows, width, false,
                  [&](const uint8_t* p, int64_t st, int n, bool) { return encodeStreamGrayMCUSlice(ctx, p, st, n); });
}

platform::Error JPEGStreamEncoder::WriteRGBARows(const platform::Context& ctx, std::span<const uint8_t> pix,
                                                 int64_t stride, int rows, bool premultiplied) {
  return s_->writeRGBARows(ctx, pix, stride, rows, premultiplied);
}

platform::Error JPEGStreamEncoder::WriteSurfaceBand(const platform::Context& ctx, const Surface* band) {
  state& s = *s_;
  if (s.closed || band == nullptr || !band->valid() || band->Width != s.width || band->Height > s.height)
    return ErrInvalidArgument();
  const int rows = static_cast<int>(band->Height);
  switch (band->Format) {
    case FormatRGBA8: return s.writeRGBARows(ctx, band->Data, band->Stride, rows, true);
    case FormatGray8: return s.writeGrayRows(ctx, band->Data, band->Stride, rows);
    default: break;
  }
  std::vector<uint8_t> row(static_cast<size_t>(s.width) * 4);
  for (int y = 0; y < rows; y++) {
    if (y % 32 == 0) {
      if (auto e = ctx.Err()) return s.fail(e);
    }
    for (int x = 0; x < s.width; x++) {
      const auto c = band->PixelPremulAt(x, y);
      for (int k = 0; k < 4; k++) row[static_cast<size_t>(4 * x + k)] = clampByte(static_cast<double>(c[k]) * 255);
    }
    if (auto e = s.writeRGBARows(ctx, row, static_cast<int64_t>(row.size()), 1, true)) return e;
  }
  return {};
}

platform::Error JPEGStreamEncoder::state::close() {
  if (closed) return {};
  closed = true;
  struct releaseOnExit {
    state& s;
    ~releaseOnExit() { s.releaseBuffers(); }
  } release{*this};
  if (err) return err;
  if (writtenY != height || !headerDone) return ErrInvalidArgument();
  static const uint8_t eoi[2] = {0xFF, 0xD9};
  if (bw) {
    bw->flushPadOnes();
    if (auto e = bw->flushBuf()) return e;
    return dst->Write(eoi);
  }
  const jpegHuffSpec dcLum = buildOptimalJPEGHuffSpec(optFreq.dcLum);
  const jpegHuffSpec acLum = buildOptimalJPEGHuffSpec(optFreq.acLum);
  jpegHuffSpec dcChrom, acChrom;
  const jpegHuffLUT dcLumT = buildJPEGHuffLUT(dcLum), acLumT = buildJPEGHuffLUT(acLum);
  jpegHuffLUT dcChromT, acChromT;
  if (!isGray) {
    dcChrom = buildOptimalJPEGHuffSpec(optFreq.dcChrom);
    acChrom = buildOptimalJPEGHuffSpec(optFreq.acChrom);
    dcChromT = buildJPEGHuffLUT(dcChrom);
    acChromT = buildJPEGHuffLUT(acChrom);
  }
  const jpegHeaderTables t{&chromQ, 0, &dcLum, &acLum, &dcChrom, &acChrom};
  if (auto e = writeJPEGHeaders(*dst, width, height, isGray, opts.ExtraSegments, lumQ, t)) return e;
  jpegBitWriterLease w(dst);
  jpegDCs p;
  const int64_t total = static_cast<int64_t>(mcuCols) * mcuRows;
  for (int64_t m = 0; m < total; m++) {
    if (isGray) {
      p.y = writeJPEGBlockQuantized(*w, coeffs.data() + m * 64, dcLumT, acLumT, p.y);
    } else {
      const int16_t* mcu = coeffs.data() + m * 384;
      for (int k = 0; k < 4; k++) p.y = writeJPEGBlockQuantized(*w, mcu + 64 * k, dcLumT, acLumT, p.y);
      p.cb = writeJPEGBlockQuantized(*w, mcu + 256, dcChromT, acChromT, p.cb);
      p.cr = writeJPEGBlockQuantized(*w, mcu + 320, dcChromT, acChromT, p.cr);
    }
    if (w->err) return w->err;
  }
  w->flushPadOnes();
  if (auto e = w->flushBuf()) return e;
  return dst->Write(eoi);
}

platform::Error JPEGStreamEncoder::Close() { return s_->close(); }

}  // namespace cardel
