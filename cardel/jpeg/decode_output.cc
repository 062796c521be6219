#include <bit>
#include <cstring>

#include "cardel/jpeg/decoder_internal.h"
#include "cardel/jpeg/simd.h"
#include "cardel/surface/color.h"

namespace cardel {

static_assert(std::endian::native == std::endian::little, "RGBA pixels are stored as little-endian words");

namespace {

inline void store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

inline uint32_t greyPixel(uint32_t g) { return g * 0x010101u | 0xff000000u; }

// Colour MCU writer for luma sampling H x V (chroma 1x1): each chroma
// sample covers H x V pixels, replicated. Inside MCUs skip the clipping.
template <int H, int V, bool Inside>
void writeMCUToRGBA8(uint8_t* dst, int64_t stride, int cols, int rows, int x, int y, const jpegDecMCUWork& w) {
  const YCbCrTables& t = ycbcrTables();
  for (int cy = 0; cy < 8; cy++) {
    if (!Inside && cy * V >= rows) break;
    for (int cx = 0; cx < 8; cx++) {
      if (!Inside && cx * H >= cols) break;
      const int cb = w.cbBlk[8 * cy + cx], cr = w.crBlk[8 * cy + cx];
      const int32_t rT = t.crR[cr], gT = t.cbG[cb] + t.crG[cr], bT = t.cbB[cb];
      for (int dy = 0; dy < V; dy++) {
        const int py = cy * V + dy;
        if (!Inside && py >= rows) break;
        uint8_t* row = dst + (y + py) * stride + static_cast<int64_t>(x) * 4;
        const int yb = H * (py >> 3), yo = 8 * (py & 7);
        for (int dx = 0; dx < H; dx++) {
          const int px = cx * H + dx;
          if (!Inside && px >= cols) break;
          const uint8_t Y = w.yBlk[yb + (px >> 3)][yo + (px & 7)];
          store32(row + 4 * px, ycbcrPixelPack(Y, rT, gT, bT));
        }
      }
    }
  }
}

template <int H, int V>
void writeMCUClipped(uint8_t* dst, int64_t stride, int width, int height, int x, int y, const jpegDecMCUWork& w) {
  const int cols = std::min(8 * H, width - x), rows = std::min(8 * V, height - y);
  if (cols == 8 * H && rows == 8 * V) {
    if (jpegUseAVX2()) {
      writeMCUToRGBA8AVX2(dst, stride, x, y, H, V, w);
      return;
    }
    writeMCUToRGBA8<H, V, true>(dst, stride, cols, rows, x, y, w);
  } else {
    writeMCUToRGBA8<H, V, false>(dst, stride, cols, rows, x, y, w);
  }
}

}  // namespace

void writeGrayMCU8x8(uint8_t* dst, int64_t stride, int width, int height, int x, int y, const uint8_t samples[64],
                     bool grey) {
  const int cols = std::min(8, width - x), rows = std::min(8, height - y);
  for (int r = 0; r < rows; r++) {
    const uint8_t* s = samples + 8 * r;
    if (grey) {
      std::memcpy(dst + (y + r) * stride + x, s, static_cast<size_t>(cols));
    } else {
      uint8_t* row = dst + (y + r) * stride + static_cast<int64_t>(x) * 4;
      for (int c = 0; c < cols; c++) store32(row + 4 * c, greyPixel(s[c]));
    }
  }
}

void writeUniformGrayMCU8x8(uint8_t* dst, int64_t stride, int width, int height, int x, int y, uint8_t value,
                            bool grey) {
  if (!grey) {
    writeUniformColorMCU(dst, stride, width, height, x, y, 8, 8, greyPixel(value));
    return;
  }
  const int cols = std::min(8, width - x), rows = std::min(8, height - y);
  for (int r = 0; r < rows; r++) std::memset(dst + (y + r) * stride + x, value, static_cast<size_t>(cols));
}

void writeUniformColorMCU(uint8_t* dst, int64_t stride, int width, int height, int x, int y, int mcuW, int mcuH,
                          uint32_t pixel) {
  const int cols = std::min(mcuW, width - x), rows = std::min(mcuH, height - y);
  const uint64_t two = static_cast<uint64_t>(pixel) << 32 | pixel;
  for (int r = 0; r < rows; r++) {
    uint8_t* row = dst + (y + r) * stride + static_cast<int64_t>(x) * 4;
    int c = 0;
    for (; c + 2 <= cols; c += 2) std::memcpy(row + 4 * c, &two, 8);
    if (c < cols) store32(row + 4 * c, pixel);
  }
}

void writeMCU420ToRGBA8(uint8_t* dst, int64_t stride, int width, int height, int x, int y, const jpegDecMCUWork& w) {
  writeMCUClipped<2, 2>(dst, stride, width, height, x, y, w);
}
void writeMCU422ToRGBA8(uint8_t* dst, int64_t stride, int width, int height, int x, int y, const jpegDecMCUWork& w) {
  writeMCUClipped<2, 1>(dst, stride, width, height, x, y, w);
}
void writeMCU440ToRGBA8(uint8_t* dst, int64_t stride, int width, int height, int x, int y, const jpegDecMCUWork& w) {
  writeMCUClipped<1, 2>(dst, stride, width, height, x, y, w);
}
void writeMCU444ToRGBA8(uint8_t* dst, int64_t stride, int width, int height, int x, int y, const jpegDecMCUWork& w) {
  writeMCUClipped<1, 1>(dst, stride, width, height, x, y, w);
}

bool decodeAndWriteMCU(jpegBitReader& br, const jpegDecFrame& f, jpegDecMCUWork& work, int32_t preds[3],
                       uint8_t* dst, int64_t stride, int x, int y, bool grey) {
  if (f.nComp == 1) {
    const jpegDecComp& c = f.comps[0];
    const jpegBlockResult r = decodeJPEGBlock(br, f.dcHuff[c.dcTab], f.acHuff[c.acTab], f.qt[c.qtIdx], preds[0], work);
    if (br.bad) return false;
    preds[0] = r.pred;
    if (r.dcOnly) {
      writeUniformGrayMCU8x8(dst, stride, f.width, f.height, x, y, r.flat, grey);
    } else {
      jpegIDCTLLM(work.coeff, work.ws, r.rowMask, work.yBlk[0]);
      writeGrayMCU8x8(dst, stride, f.width, f.height, x, y, work.yBlk[0], grey);
    }
    return true;
  }
  const jpegDecComp& yc = f.comps[0];
  const int nY = yc.h * yc.v;
  int flatY[4];
  bool uniform = true;
  for (int i = 0; i < nY; i++) {
    const jpegBlockResult r =
        decodeJPEGBlock(br, f.dcHuff[yc.dcTab], f.acHuff[yc.acTab], f.qt[yc.qtIdx], preds[0], work);
    if (br.bad) return false;
    preds[0] = r.pred;
    if (r.dcOnly) {
      flatY[i] = r.flat;
      if (i > 0 && flatY[i] != flatY[0]) uniform = false;
    } else {
      flatY[i] = -1;
      uniform = false;
      jpegIDCTLLM(work.coeff, work.ws, r.rowMask, work.yBlk[i]);
    }
  }
  int flatC[2];
  for (int j = 0; j < 2; j++) {
    const jpegDecComp& c = f.comps[1 + j];
    const jpegBlockResult r =
        decodeJPEGBlock(br, f.dcHuff[c.dcTab], f.acHuff[c.acTab], f.qt[c.qtIdx], preds[1 + j], work);
    if (br.bad) return false;
    preds[1 + j] = r.pred;
    uint8_t* blk = j == 0 ? work.cbBlk : work.crBlk;
    if (r.dcOnly) {
      flatC[j] = r.flat;
    } else {
      flatC[j] = -1;
      uniform = false;
      jpegIDCTLLM(work.coeff, work.ws, r.rowMask, blk);
    }
  }
  const int mcuW = 8 * yc.h, mcuH = 8 * yc.v;
  if (uniform) {
    const YCbCrTables& t = ycbcrTables();
    const uint32_t px = ycbcrPixelPack(static_cast<uint32_t>(flatY[0]), t.crR[flatC[1]],
                                       t.cbG[flatC[0]] + t.crG[flatC[1]], t.cbB[flatC[0]]);
    writeUniformColorMCU(dst, stride, f.width, f.height, x, y, mcuW, mcuH, px);
    return true;
  }
  for (int i = 0; i < nY; i++)
    if (flatY[i] >= 0) std::memset(work.yBlk[i], flatY[i], 64);
  if (flatC[0] >= 0) std::memset(work.cbBlk, flatC[0], 64);
  if (flatC[1] >= 0) std::memset(work.crBlk, flatC[1], 64);
  switch (yc.h * 2 + yc.v) {
    case 6: writeMCU420ToRGBA8(dst, stride, f.width, f.height, x, y, work); break;
    case 5: writeMCU422ToRGBA8(dst, stride, f.width, f.height, x, y, work); break;
    case 4: writeMCU440ToRGBA8(dst, stride, f.width, f.height, x, y, work); break;
    default: writeMCU444ToRGBA8(dst, stride, f.width, f.height, x, y, work); break;
  }
  return true;
}

}  // namespace cardel
