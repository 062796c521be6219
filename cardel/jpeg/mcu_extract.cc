#include "cardel/jpeg/mcu_extract.h"

#include <algorithm>
#include <cstring>

#include "cardel/jpeg/block_coding.h"
#include "cardel/jpeg/simd.h"

namespace cardel {

namespace {

inline int32_t clampJPEGChroma(int32_t v) { return v < -128 ? -128 : (v > 127 ? 127 : v); }

// Accumulates one pixel of a 2x2 group: its luminance sample and its terms
// of the two chroma sums.
struct groupAcc {
  int32_t cb = 0, cr = 0;
  inline int32_t add(uint32_t R, uint32_t G, uint32_t B) {
    const jpegColorTables& t = jpegRGBToYCbCr;
    cb += t.CbR[R] + t.CbG[G] + t.CbB[B];
    cr += t.CbB[R] + t.CrG[G] + t.CrB[B];
    return (t.YR[R] + t.YG[G] + t.YB[B]) >> 16;
  }
};

inline void storeGroup(jpegMCUSamples& s, int i, int j, const int32_t ys[4], const groupAcc& a) {
  int32_t* blk = s.y[2 * (i >= 4) + (j >= 4)];
  const int p = 16 * (i & 3) + 2 * (j & 3);
  blk[p] = ys[0];
  blk[p + 1] = ys[1];
  blk[p + 8] = ys[2];
  blk[p + 9] = ys[3];
  s.cb[8 * i + j] = clampJPEGChroma((a.cb + 131072) >> 18);
  s.cr[8 * i + j] = clampJPEGChroma((a.cr + 131072) >> 18);
}

// Byte extractor for premultiplied (Premul) or straight pixels; Raw reads
// R, G, B as stored (premultiplied, no background: a pixel over black is
// itself).
template <bool Premul, bool Inside, bool Raw>
void extractBytes(const uint8_t* pix, int64_t stride, int width, int height, int x0, int y0, const jpegBgSpec& bg,
                  jpegMCUSamples& s) {
  for (int i = 0; i < 8; i++) {
    int ya = y0 + 2 * i, yb = ya + 1;
    if (!Inside) {
      ya = std::min(ya, height - 1);
      yb = std::min(yb, height - 1);
    }
    const uint8_t* rowA = pix + ya * stride;
    const uint8_t* rowB = pix + yb * stride;
    for (int j = 0; j < 8; j++) {
      int xa = x0 + 2 * j, xb = xa + 1;
      if (!Inside) {
        xa = std::min(xa, width - 1);
        xb = std::min(xb, width - 1);
      }
      const uint8_t* q[4] = {rowA + 4 * xa, rowA + 4 * xb, rowB + 4 * xa, rowB + 4 * xb};
      groupAcc acc;
      int32_t ys[4];
      for (int k = 0; k < 4; k++) {
        const uint8_t* p = q[k];
        if (Raw) {
          ys[k] = acc.add(p[0], p[1], p[2]);
        } else {
          const auto c = Premul ? blendPremulRGBWithBg(p[0], p[1], p[2], p[3], bg)
                                : blendNRGBAPixelWithBg(p[0], p[1], p[2], p[3], bg);
          ys[k] = acc.add(c[0], c[1], c[2]);
        }
      }
      storeGroup(s, i, j, ys, acc);
    }
  }
}

template <bool Premul>
void extractBytesDispatch(const uint8_t* pix, int64_t stride, int width, int height, int x, int y, bool inside,
                          const jpegBgSpec& bg, jpegMCUSamples& s) {
  const bool raw = Premul && !bg.enabled;
  if (inside && jpegUseAVX2() && (raw || jpegMCUOpaqueAVX2(pix, stride, x, y))) {
    // Opaque pixels come out of every blend unchanged.
    extractOpaqueRGBAMCU420AVX2(pix, stride, x, y, s);
    return;
  }
  if (inside) {
    if (raw) {
      extractBytes<Premul, true, true>(pix, stride, width, height, x, y, bg, s);
    } else {
      extractBytes<Premul, true, false>(pix, stride, width, height, x, y, bg, s);
    }
  } else {
    extractBytes<Premul, false, false>(pix, stride, width, height, x, y, bg, s);
  }
}

}  // namespace

void extractRGBABytesMCU420(const uint8_t* pix, int64_t stride, int width, int height, int x, int y, bool inside,
                            const jpegBgSpec& bg, jpegMCUSamples& s) {
  extractBytesDispatch<true>(pix, stride, width, height, x, y, inside, bg, s);
}

void extractNRGBABytesMCU420(const uint8_t* pix, int64_t stride, int width, int height, int x, int y, bool inside,
                             const jpegBgSpec& bg, jpegMCUSamples& s) {
  extractBytesDispatch<false>(pix, stride, width, height, x, y, inside, bg, s);
}

void extractYCbCrMCU420(const platform::image::YCbCr& img, const platform::image::Rectangle& r, int width, int height,
                        int x0, int y0, bool inside, jpegMCUSamples& s) {
  using platform::image::SubsampleRatio;
  if (inside && img.Ratio == SubsampleRatio::k420 && r.Min.X % 2 == 0 && r.Min.Y % 2 == 0) {
    for (int row = 0; row < 16; row++) {
      const uint8_t* src = img.Y.data() + img.YOffset(r.Min.X + x0, r.Min.Y + y0 + row);
      int32_t* left = s.y[2 * (row >= 8)] + 8 * (row & 7);
      int32_t* right = s.y[2 * (row >= 8) + 1] + 8 * (row & 7);
      for (int c = 0; c < 8; c++) {
        left[c] = src[c] - 128;
        right[c] = src[8 + c] - 128;
      }
    }
    const int64_t c0 = img.COffset(r.Min.X + x0, r.Min.Y + y0);
    for (int row = 0; row < 8; row++) {
      const uint8_t* cb = img.Cb.data() + c0 + static_cast<int64_t>(row) * img.CStride;
      const uint8_t* cr = img.Cr.data() + c0 + static_cast<int64_t>(row) * img.CStride;
      for (int c = 0; c < 8; c++) {
        s.cb[8 * row + c] = cb[c] - 128;
        s.cr[8 * row + c] = cr[c] - 128;
      }
    }
    return;
  }
  for (int i = 0; i < 8; i++) {
    const int yy[2] = {std::min(y0 + 2 * i, height - 1), std::min(y0 + 2 * i + 1, height - 1)};
    for (int j = 0; j < 8; j++) {
      const int xx[2] = {std::min(x0 + 2 * j, width - 1), std::min(x0 + 2 * j + 1, width - 1)};
      int32_t ys[4];
      int32_t cb = 0, cr = 0;
      for (int k = 0; k < 4; k++) {
        const int px = r.Min.X + xx[k & 1], py = r.Min.Y + yy[k >> 1];
        ys[k] = img.Y[static_cast<size_t>(img.YOffset(px, py))] - 128;
        const int64_t ci = img.COffset(px, py);
        cb += img.Cb[static_cast<size_t>(ci)];
        cr += img.Cr[static_cast<size_t>(ci)];
      }
      int32_t* blk = s.y[2 * (i >= 4) + (j >= 4)];
      const int p = 16 * (i & 3) + 2 * (j & 3);
      blk[p] = ys[0];
      blk[p + 1] = ys[1];
      blk[p + 8] = ys[2];
      blk[p + 9] = ys[3];
      s.cb[8 * i + j] = ((cb + 2) >> 2) - 128;
      s.cr[8 * i + j] = ((cr + 2) >> 2) - 128;
    }
  }
}

void extractJPEGMCU420(const jpegSource& src, int x, int y, const jpegBgSpec& bg, jpegMCUSamples& s) {
  const bool inside = x + 16 <= src.width && y + 16 <= src.height;
  switch (src.kind) {
    case jpegSourceKind::kRGBA:
      extractRGBABytesMCU420(src.pix, src.stride, src.width, src.height, x, y, inside, bg, s);
      return;
    case jpegSourceKind::kNRGBA:
      extractNRGBABytesMCU420(src.pix, src.stride, src.width, src.height, x, y, inside, bg, s);
      return;
    case jpegSourceKind::kYCbCr:
      extractYCbCrMCU420(*src.ycc, src.rect, src.width, src.height, x, y, inside, s);
      return;
    default: break;
  }
  // Any other image: through its colour accessor, high byte of each
  // premultiplied 16-bit channel.
  for (int i = 0; i < 8; i++) {
    const int yy[2] = {std::min(y + 2 * i, src.height - 1), std::min(y + 2 * i + 1, src.height - 1)};
    for (int j = 0; j < 8; j++) {
      const int xx[2] = {std::min(x + 2 * j, src.width - 1), std::min(x + 2 * j + 1, src.width - 1)};
      groupAcc acc;
      int32_t ys[4];
      for (int k = 0; k < 4; k++) {
        const auto c = src.img->At(src.rect.Min.X + xx[k & 1], src.rect.Min.Y + yy[k >> 1]).RGBA64();
        const auto b = blendPremulRGBWithBg(c[0] >> 8, c[1] >> 8, c[2] >> 8, c[3] >> 8, bg);
        ys[k] = acc.add(b[0], b[1], b[2]);
      }
      storeGroup(s, i, j, ys, acc);
    }
  }
}

void extractGrayBytes8x8(const uint8_t* pix, int64_t stride, int width, int height, int bx, int by, int32_t blk[64]) {
  if (bx + 8 <= width && by + 8 <= height) {
    for (int r = 0; r < 8; r++) {
      const uint8_t* p = pix + (by + r) * stride + bx;
      for (int c = 0; c < 8; c++) blk[8 * r + c] = p[c] - 128;
    }
    return;
  }
  for (int r = 0; r < 8; r++) {
    const uint8_t* p = pix + std::min(by + r, height - 1) * stride;
    for (int c = 0; c < 8; c++) blk[8 * r + c] = p[std::min(bx + c, width - 1)] - 128;
  }
}

void extractRGBAGrayBlock8x8(const uint8_t* pix, int64_t stride, int width, int height, int bx, int by,
                             bool premultiplied, const jpegBgSpec& bg, int32_t blk[64]) {
  const bool inside = bx + 8 <= width && by + 8 <= height;
  for (int r = 0; r < 8; r++) {
    const uint8_t* row = pix + (inside ? by + r : std::min(by + r, height - 1)) * stride;
    for (int c = 0; c < 8; c++) {
      const uint8_t* p = row + 4 * (inside ? bx + c : std::min(bx + c, width - 1));
      const uint32_t v = premultiplied ? blendPremulRGBWithBg(p[0], p[0], p[0], p[3], bg)[0]
                                       : blendNRGBAPixelWithBg(p[0], p[0], p[0], p[3], bg)[0];
      blk[8 * r + c] = static_cast<int32_t>(v) - 128;
    }
  }
}

}  // namespace cardel
