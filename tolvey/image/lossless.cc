// JPEG image parts coded with the lossless process (SOF3): the stream is
// normalised, each scan reconstructed by the shared lossless block decoder
// and the samples converted to the colour the markers and identifiers say.
#include <cmath>
#include <cstring>

#include "internal/platform/format.h"
#include "tolvey/image/image.h"
#include "tolvey/tiff/tiff.h"

namespace tolvey {

namespace pimg = platform::image;
using platform::Error;
using platform::Errorf;
using platform::Result;

namespace {

bool ids(const std::array<uint8_t, 4>& id, uint8_t a, uint8_t b, uint8_t c) {
  return id[0] == a && id[1] == b && id[2] == c;
}

Error scanSizeError() { return Errorf("%w: lossless JPEG scan size", ErrInvalidDocument()); }

struct losslessScanInput {
  std::span<const uint8_t> entropy;
  std::array<losslessHuffman, 4> slots;
};

Result<uint32_t> decodeLosslessJPEGScan(rasterImage& img, std::span<const uint8_t> frame,
                                        std::span<const uint8_t> scan, uint16_t restart, uint32_t decoded,
                                        const losslessScanInput& in) {
  const int64_t nf = frame[5];
  if (scan.size() < 4 || scan[0] < 1 || scan[0] > nf || scan.size() != 2 * size_t(scan[0]) + 4) return scanSizeError();
  const int64_t ns = scan[0];
  const uint32_t P = frame[0];
  const uint8_t Ss = scan[scan.size() - 3], Se = scan[scan.size() - 2], AhAl = scan[scan.size() - 1];
  if (Ss < 1 || Ss > 7 || Se != 0 || AhAl >= P)
    return Errorf("%w: lossless JPEG prediction parameters", ErrInvalidDocument());
  const int64_t width = frame[3] << 8 | frame[4];
  if (restart != 0 && restart % width != 0) return Errorf("%w: lossless JPEG restart interval", ErrInvalidDocument());
  tiffLegacyJPEG st;
  st.channels = ns;
  st.restart = restart;
  st.lossless = true;
  st.bits = P;
  uint32_t mask = 0;
  int positions[4] = {0, 0, 0, 0};
  for (int64_t i = 0; i < ns; ++i) {
    const uint8_t sel = scan[1 + 2 * i], tb = scan[2 + 2 * i];
    int64_t j = 0;
    for (; j < nf; ++j)
      if (frame[6 + 3 * j] == sel) break;
    const uint8_t td = tb >> 4;
    if (j == nf || (decoded & (1u << j)) || (mask & (1u << j)) || (tb & 0x0F) != 0 || td > 3 || in.slots[td].empty())
      return Errorf("%w: lossless JPEG scan component", ErrInvalidDocument());
    mask |= 1u << j;
    st.scanOrder[i] = static_cast<uint8_t>(i);
    st.predictor[i] = Ss;
    st.point[i] = AhAl;
    st.huffman[i] = in.slots[td];
    positions[i] = static_cast<int>(j);
  }
  const pimg::Rectangle b = img.bounds();
  VARNEL_RETURN_IF_ERROR(st.losslessBlockDecode(img, in.entropy, b.Min.X, b.Min.Y, b.Max.X, b.Max.Y, 1,
                                                std::span<const int>(positions, static_cast<size_t>(ns))));
  return mask;
}

}  // namespace

Result<losslessColor> resolveLosslessJPEGColor(int64_t components, bool sawJFIF, bool sawAdobe,
                                               uint8_t adobeTransform, const std::array<uint8_t, 4>& id) {
  const bool rgbIDs = ids(id, 'R', 'G', 'B'), numbered = ids(id, 1, 2, 3), ycc = ids(id, 'Y', 'C', 'c');
  if (components == 1) return losslessColor::kGray;
  if (components == 3) {
    if (sawAdobe) {
      if (adobeTransform == 0) {
        if (rgbIDs || numbered) return losslessColor::kRGB;
        return Errorf("%w: unspecified lossless JPEG RGB component mapping", ErrUnsupportedFeature());
      }
      if (adobeTransform == 1) {
        if (numbered || ycc) return losslessColor::kYCbCr;
        return Errorf("%w: unspecified lossless JPEG YCbCr component mapping", ErrUnsupportedFeature());
      }
      return Errorf("%w: lossless JPEG Adobe color transform %d", ErrUnsupportedFeature(), adobeTransform);
    }
    if (sawJFIF) {
      if (numbered || rgbIDs) return losslessColor::kYCbCr;
      return Errorf("%w: unspecified lossless JPEG JFIF component mapping", ErrUnsupportedFeature());
    }
    if (rgbIDs || numbered) return losslessColor::kRGB;
    return Errorf("%w: unspecified lossless JPEG RGB component mapping", ErrUnsupportedFeature());
  }
  if (!sawAdobe) return Errorf("%w: lossless JPEG color component interpretation", ErrUnsupportedFeature());
  if (adobeTransform == 0) return losslessColor::kAdobeCMYK;
  if (adobeTransform == 2) return losslessColor::kYCCK;
  return Errorf("%w: lossless JPEG Adobe color transform %d", ErrUnsupportedFeature(), adobeTransform);
}

std::array<uint16_t, 3> losslessYCbCrToRGB16(uint16_t y, uint16_t cb, uint16_t cr, double mid) {
  const double Y = y, Cb = double(cb) - mid, Cr = double(cr) - mid;
  const double r = Y + 1.402 * Cr;
  const double g = Y - 0.344136 * Cb - 0.714136 * Cr;
  const double b = Y + 1.772 * Cb;
  auto clamp = [](double v) -> uint16_t {
    if (v <= 0) return 0;
    if (v >= 65535) return 65535;
    return static_cast<uint16_t>(std::round(v));  // halves away from zero
  };
  return {clamp(r), clamp(g), clamp(b)};
}

void convertLosslessJPEGColor(rasterImage& img, losslessColor c, uint32_t precision) {
  const uint32_t maxv = (uint32_t{1} << precision) - 1;
  const double mid = static_cast<double>(static_cast<uint32_t>((uint64_t{1} << (precision - 1)) * 65535 / maxv));
  switch (c) {
    case losslessColor::kYCbCr: {
      auto& dst = static_cast<pimg::NRGBA64&>(*img.pixels);
      for (size_t i = 0; i + 8 <= dst.Pix.size(); i += 8) {
        uint8_t* p = dst.Pix.data() + i;
        const auto rgb = losslessYCbCrToRGB16(imageBE16(p), imageBE16(p + 2), imageBE16(p + 4), mid);
        imagePutBE16(p, rgb[0]), imagePutBE16(p + 2, rgb[1]), imagePutBE16(p + 4, rgb[2]);
      }
      break;
    }
    case losslessColor::kAdobeCMYK:
      for (auto& v : img.native->values) v = static_cast<uint16_t>(65535 - v);
      break;
    case losslessColor::kYCCK: {
      auto& v = img.native->values;
      for (size_t i = 0; i + 4 <= v.size(); i += 4) {
        const auto rgb = losslessYCbCrToRGB16(v[i], v[i + 1], v[i + 2], mid);
        v[i] = rgb[0], v[i + 1] = rgb[1], v[i + 2] = rgb[2];
        v[i + 3] = static_cast<uint16_t>(65535 - v[i + 3]);
      }
      break;
    }
    default: break;
  }
}

Result<std::shared_ptr<rasterImage>> decodeLosslessJPEGImage(std::span<const uint8_t> data, uint64_t maxPixels,
                                                             const imageHeaderMetadata& meta) {
  if (data.size() > 134217728) return Errorf("%w: lossless JPEG input budget", ErrResourceLimitExceeded());
  VARNEL_ASSIGN_OR_RETURN(tiffJPEGTable norm, normalizeTIFFJPEG(data, false, tiffJPEGTable{}));
  if (norm.process != 0xC3) return Errorf("%w: lossless JPEG frame process", ErrInvalidDocument());
  const int64_t N = norm.components;
  if (N != 1 && N != 3 && N != 4)
    return Errorf("%w: lossless JPEG color component interpretation", ErrUnsupportedFeature());
  const std::span<const uint8_t> s = norm.data;
  const size_t n = s.size();
  std::array<losslessHuffman, 4> slots{};
  uint16_t restart = 0;
  uint32_t decoded = 0;
  std::shared_ptr<rasterImage> img;
  std::span<const uint8_t> frame;
  losslessColor color = losslessColor::kGray;
  size_t p = 2;
  for (;;) {
    if (p >= n) return Errorf("%w: missing lossless JPEG end marker", ErrInvalidDocument());
    while (p < n && s[p] == 0xFF) ++p;
    if (p >= n) return Errorf("%w: lossless JPEG marker", ErrInvalidDocument());
    const uint8_t code = s[p++];
    if (code == 0xD9) {
      if (!img || decoded != (1u << N) - 1 || p != n)
        return Errorf("%w: incomplete lossless JPEG components", ErrInvalidDocument());
      convertLosslessJPEGColor(*img, color, frame[0]);
      return img;
    }
    if (code == 0x01) continue;
    if (n - p < 2) return Errorf("%w: lossless JPEG marker length", ErrInvalidDocument());
    const size_t L = size_t(s[p]) << 8 | s[p + 1];
    if (L < 2 || L > n - p) return Errorf("%w: lossless JPEG marker range", ErrInvalidDocument());
    const std::span<const uint8_t> payload = s.subspan(p + 2, L - 2);
    const size_t end = p + L;
    switch (code) {
      case 0xC3: {
        if (payload.size() != 6 + 3 * size_t(N) || payload[0] < 2 || payload[0] > 16)
          return Errorf("%w: lossless JPEG frame", ErrInvalidDocument());
        const uint64_t h = uint64_t(payload[1]) << 8 | payload[2], w = uint64_t(payload[3]) << 8 | payload[4];
        if (w == 0 || h == 0) return Errorf("%w: lossless JPEG frame dimensions", ErrInvalidDocument());
        if (w * h > maxPixels || w * h > 134217728 / uint64_t(N))
          return Errorf("%w: lossless JPEG decoded pixels", ErrResourceLimitExceeded());
        std::array<uint8_t, 4> id{};
        for (int64_t j = 0; j < N; ++j) {
          const uint8_t c = payload[6 + 3 * j], samp = payload[7 + 3 * j], q = payload[8 + 3 * j];
          for (int64_t k = 0; k < j; ++k)
            if (payload[6 + 3 * k] == c) return Errorf("%w: lossless JPEG frame component", ErrInvalidDocument());
          if (q != 0) return Errorf("%w: lossless JPEG frame component", ErrInvalidDocument());
          if (samp != 0x11) return Errorf("%w: subsampled lossless JPEG components", ErrUnsupportedFeature());
          if (j < 4) id[j] = c;
        }
        VARNEL_ASSIGN_OR_RETURN(color, resolveLosslessJPEGColor(N, meta.jfifSeen, meta.adobeSeen, meta.adobeTransform, id));
        img = std::make_shared<rasterImage>();
        if (N == 4) {
          VARNEL_ASSIGN_OR_RETURN(img->native, newImageComponents(0, 0, int64_t(w), int64_t(h), 4, false, maxPixels));
          img->colorSpace = ImageColorSpace::kCMYK;
        } else {
          img->pixels = std::make_shared<pimg::NRGBA64>(pimg::Rect(0, 0, static_cast<int>(w), static_cast<int>(h)));
          img->colorSpace = N == 1 ? ImageColorSpace::kGray : ImageColorSpace::kRGB;
        }
        img->dpi = meta.dpi;
        img->channels = N;
        if (!meta.profile.empty()) img->profile = std::make_shared<const std::vector<uint8_t>>(meta.profile);
        img->bitDepth = payload[0];
        img->orientation = 1;
        frame = payload;
        break;
      }
      case 0xC4: {
        size_t q = 0;
        while (q < payload.size()) {
          const uint8_t sel = payload[q];
          size_t total = 0;
          for (int i = 0; i < 16; ++i) total += payload[q + 1 + i];
          if ((sel >> 4) == 0) {
            VARNEL_ASSIGN_OR_RETURN(slots[sel & 0x0F], readLosslessHuffman(payload.subspan(q + 1, 16 + total)));
          }
          q += 17 + total;
        }
        break;
      }
      case 0xDA: {
        if (!img) return scanSizeError();
        VARNEL_ASSIGN_OR_RETURN(int64_t entropyEnd, losslessJPEGEntropyEnd(s, static_cast<int64_t>(end)));
        losslessScanInput in{s.subspan(end, static_cast<size_t>(entropyEnd) - end), slots};
        VARNEL_ASSIGN_OR_RETURN(uint32_t mask, decodeLosslessJPEGScan(*img, frame, payload, restart, decoded, in));
        decoded |= mask;
        p = static_cast<size_t>(entropyEnd);
        continue;
      }
      case 0xDD:
        if (L != 4) return Errorf("%w: lossless JPEG restart header", ErrInvalidDocument());
        restart = static_cast<uint16_t>(payload[0] << 8 | payload[1]);
        break;
      default: break;
    }
    p = end;
  }
}

}  // namespace tolvey
