// JPEG blocks with an extra sample: the entropy-coded data of each scan is
// split bit for bit into one-component scans (no coefficient is decoded or
// re-encoded), each wrapped into a one-component baseline stream with the
// stream's own tables and decoded as grey; the planes then go to the image.
#include <cstring>

#include "internal/platform/format.h"
#include "tolvey/image/raster/jpeg_codec.h"
#include "tolvey/tiff/tiff.h"

namespace tolvey {

namespace pimg = platform::image;
using platform::Error;
using platform::Errorf;
using platform::Result;

namespace {

// The bits of one component's scan, byte-stuffed as they are packed.
struct tiffJPEGEntropyWriter {
  std::vector<uint8_t> out;
  uint32_t acc = 0;
  uint32_t nbits = 0;

  void append(uint32_t v, uint32_t n) {
    for (uint32_t done = 0; done < n;) {
      const uint32_t take = std::min<uint32_t>(n - done, 16);
      const uint32_t part = (v >> (n - done - take)) & ((1u << take) - 1);
      acc = (acc << take) | part;
      nbits += take;
      done += take;
      while (nbits >= 8) {
        nbits -= 8;
        const uint8_t b = static_cast<uint8_t>(acc >> nbits);
        out.push_back(b);
        if (b == 0xFF) out.push_back(0x00);
      }
      acc &= (1u << nbits) - 1;
    }
  }

  void flush() {
    if (nbits != 0) append((1u << (8 - nbits)) - 1, 8 - nbits);
  }

  Result<uint8_t> symbol(losslessBits& r, const losslessHuffman& t) {
    uint32_t code = 0;
    for (int l = 0; l < 16; ++l) {
      VARNEL_ASSIGN_OR_RETURN(uint32_t b, r.bits(1));
      append(b, 1);
      code = code * 2 + b;
      if (code >= t.first[l] && code - t.first[l] < t.count[l]) {
        const int64_t at = t.index[l] + (code - t.first[l]);
        if (at < 0 || at >= static_cast<int64_t>(t.symbols.size())) break;
        return t.symbols[static_cast<size_t>(at)];
      }
    }
    return Errorf("%w: TIFF JPEG Huffman code", ErrInvalidDocument());
  }

  Error copy(losslessBits& r, uint32_t n) {
    if (n == 0) return {};
    VARNEL_ASSIGN_OR_RETURN(uint32_t v, r.bits(static_cast<int>(n)));
    append(v, n);
    return {};
  }
};

// A DHT table definition by canonical code assignment (any symbol count).
losslessHuffman buildHuffman(std::span<const uint8_t> counts, std::span<const uint8_t> symbols) {
  losslessHuffman h;
  uint32_t code = 0;
  int64_t index = 0;
  for (int l = 0; l < 16; ++l) {
    h.first[l] = code;
    h.count[l] = counts[l];
    h.index[l] = index;
    index += counts[l];
    code = 2 * (code + counts[l]);
  }
  h.symbols = symbols;
  h.present = true;
  return h;
}

}  // namespace

Result<std::vector<std::vector<uint8_t>>> tiffJPEGScanPlanes(std::span<const uint8_t> entropy,
                                                             std::span<const uint8_t> scanHeader, uint16_t restart,
                                                             int64_t mcus, uint8_t process,
                                                             const std::array<losslessHuffman, 8>& slots) {
  const int64_t ns = scanHeader[0];
  losslessBits reader(entropy);
  std::vector<tiffJPEGEntropyWriter> writers(static_cast<size_t>(ns));
  int last = -1;
  for (int64_t i = 0; i < mcus; ++i) {
    if (i > 0 && restart != 0 && i % restart == 0) {
      auto m = reader.restart(last);
      if (!m.ok() || *m != static_cast<int>((i / restart - 1) % 8))
        return Errorf("%w: TIFF JPEG scan restart", ErrInvalidDocument());
      last = *m;
      for (auto& w : writers) {
        w.flush();
        w.out.push_back(0xFF);
        w.out.push_back(static_cast<uint8_t>(0xD0 + last));
      }
    }
    for (int64_t k = 0; k < ns; ++k) {
      const uint8_t sel = scanHeader[2 + 2 * k];
      const uint8_t td = sel >> 4, ta = sel & 0x0F;
      if (td > 3 || ta > 3 || (process == 0xC0 && (td > 1 || ta > 1)))
        return Errorf("%w: TIFF JPEG Huffman selector", ErrInvalidDocument());
      tiffJPEGEntropyWriter& w = writers[static_cast<size_t>(k)];
      auto cat = w.symbol(reader, slots[td]);
      if (!cat.ok() || *cat > 11) return Errorf("%w: TIFF JPEG DC category", ErrInvalidDocument());
      VARNEL_RETURN_IF_ERROR(w.copy(reader, *cat));
      for (int z = 1; z < 64;) {
        VARNEL_ASSIGN_OR_RETURN(uint8_t sym, w.symbol(reader, slots[4 + ta]));
        if (sym == 0x00) break;
        const int size = sym & 0x0F, run = sym >> 4;
        if (size > 0) {
          if (size > 10 || z + run > 63) return Errorf("%w: TIFF JPEG AC coefficient", ErrInvalidDocument());
          VARNEL_RETURN_IF_ERROR(w.copy(reader, static_cast<uint32_t>(size)));
          z += run + 1;
        } else if (run == 15) {
          z += 16;
          if (z > 64) return Errorf("%w: TIFF JPEG AC zero run", ErrInvalidDocument());
        } else {
          return Errorf("%w: TIFF JPEG AC zero run", ErrInvalidDocument());
        }
      }
    }
  }
  VARNEL_RETURN_IF_ERROR(reader.align());
  if (reader.pos() != static_cast<int64_t>(entropy.size()))
    return Errorf("%w: TIFF JPEG trailing scan entropy", ErrInvalidDocument());
  std::vector<std::vector<uint8_t>> out;
  out.reserve(writers.size());
  for (auto& w : writers) {
    w.flush();
    out.push_back(std::move(w.out));
  }
  return out;
}

Result<std::shared_ptr<rasterImage>> tiffJPEGSampleBuffer(int64_t minX, int64_t minY, int64_t maxX, int64_t maxY,
                                                          int64_t channels) {
  if (minX >= maxX || minY >= maxY || channels < 1 || channels > 5)
    return Errorf("%w: TIFF JPEG sample buffer layout", ErrInvalidDocument());
  const int64_t w = maxX - minX, h = maxY - minY;
  if (w * h > 67108864 / (2 * channels)) return Errorf("%w: TIFF JPEG sample buffer budget", ErrResourceLimitExceeded());
  auto img = std::make_shared<rasterImage>();
  VARNEL_ASSIGN_OR_RETURN(img->native,
                          newImageComponents(0, 0, w, h, channels, false, static_cast<uint64_t>(2 * w * h)));
  img->channels = channels;
  return img;
}

Error decodeTIFFJPEGPlanes(const platform::Context& ctx, imageComponents& samples, const tiffJPEGTable& frame) {
  if (frame.process != 0xC0 && frame.process != 0xC1)
    return Errorf("%w: TIFF JPEG extra sample process", ErrUnsupportedFeature());
  if (frame.precision != 8) return Errorf("%w: TIFF JPEG extra sample precision", ErrInvalidDocument());
  const int64_t w = samples.bounds.Dx(), h = samples.bounds.Dy(), nc = samples.channels;
  const int64_t B = ((w + 7) / 8) * ((h + 7) / 8);
  if (64 * B * nc > kImageDecodeBound || static_cast<int64_t>(frame.data.size()) * nc > kImageDecodeBound)
    return Errorf("%w: TIFF JPEG component work", ErrResourceLimitExceeded());
  const int64_t comps = std::min<int64_t>(frame.components, 5);
  for (int64_t j = 0; j < comps; ++j)
    for (int64_t k = 0; k < j; ++k)
      if (frame.identities[k] == frame.identities[j])
        return Errorf("%w: duplicate TIFF JPEG frame component", ErrInvalidDocument());

  const std::span<const uint8_t> s = frame.data;
  const size_t n = s.size();
  std::vector<uint8_t> prefix = {0xFF, 0xD8};
  std::array<losslessHuffman, 8> slots{};
  uint16_t restart = 0;
  std::array<uint8_t, 5> quant{};
  std::array<bool, 5> covered{};
  size_t p = 2;
  while (p < n) {
    const size_t start = p;
    while (p < n && s[p] == 0xFF) ++p;
    if (p >= n) break;
    const uint8_t code = s[p++];
    if (code == 0xD9) {
      for (int64_t j = 0; j < comps; ++j)
        if (!covered[j]) return Errorf("%w: incomplete TIFF JPEG components", ErrInvalidDocument());
      return {};
    }
    if (n - p < 2) break;
    const size_t len = size_t(s[p]) << 8 | s[p + 1];
    if (len < 2 || len > n - p) break;
    const std::span<const uint8_t> payload = s.subspan(p + 2, len - 2);
    const size_t end = p + len;
    switch (code) {
      case 0xC0:
      case 0xC1:
        for (int64_t j = 0; j < comps && 8 + 3 * size_t(j) < payload.size(); ++j) quant[j] = payload[8 + 3 * j];
        break;
      case 0xC4: {
        size_t q = 0;
        while (q + 17 <= payload.size()) {
          const uint8_t sel = payload[q];
          size_t total = 0;
          for (int i = 0; i < 16; ++i) total += payload[q + 1 + i];
          if (q + 17 + total > payload.size()) break;
          slots[4 * (sel >> 4 & 1) + (sel & 3)] =
              buildHuffman(payload.subspan(q + 1, 16), payload.subspan(q + 17, total));
          q += 17 + total;
        }
        prefix.insert(prefix.end(), s.begin() + start, s.begin() + end);
        break;
      }
      case 0xDB: prefix.insert(prefix.end(), s.begin() + start, s.begin() + end); break;
      case 0xDD:
        if (len != 4) return Errorf("%w: TIFF JPEG restart header", ErrInvalidDocument());
        restart = static_cast<uint16_t>(payload[0] << 8 | payload[1]);
        prefix.insert(prefix.end(), s.begin() + start, s.begin() + end);
        break;
      case 0xDA: {
        VARNEL_RETURN_IF_ERROR(ctx.Err());
        const size_t ns = payload.empty() ? 0 : payload[0];
        if (len < 8 || ns < 1 || ns > 4 || len != 6 + 2 * ns || payload[payload.size() - 3] != 0 ||
            payload[payload.size() - 2] != 0x3F || payload[payload.size() - 1] != 0)
          return Errorf("%w: TIFF sequential JPEG scan", ErrInvalidDocument());
        int64_t which[4] = {0, 0, 0, 0};
        for (size_t k = 0; k < ns; ++k) {
          int64_t t = 0;
          for (; t < comps; ++t)
            if (frame.identities[t] == payload[1 + 2 * k]) break;
          if (t == comps || covered[t]) return Errorf("%w: TIFF sequential JPEG component coverage", ErrInvalidDocument());
          covered[t] = true;
          which[k] = t;
        }
        VARNEL_ASSIGN_OR_RETURN(int64_t entropyEnd, losslessJPEGEntropyEnd(s, static_cast<int64_t>(end)));
        VARNEL_ASSIGN_OR_RETURN(
            std::vector<std::vector<uint8_t>> planes,
            tiffJPEGScanPlanes(s.subspan(end, static_cast<size_t>(entropyEnd) - end), payload, restart, B,
                               frame.process, slots));
        for (size_t k = 0; k < ns; ++k) {
          const int64_t t = which[k];
          std::vector<uint8_t> one;
          one.reserve(prefix.size() + 32 + planes[k].size());
          one.insert(one.end(), prefix.begin(), prefix.end());
          const uint8_t sof[] = {0xFF, frame.process, 0x00, 0x0B, 0x08, static_cast<uint8_t>(frame.height >> 8),
                                 static_cast<uint8_t>(frame.height), static_cast<uint8_t>(frame.width >> 8),
                                 static_cast<uint8_t>(frame.width), 0x01, 0x01, 0x11, quant[t]};
          one.insert(one.end(), std::begin(sof), std::end(sof));
          const uint8_t sos[] = {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, payload[2 + 2 * k], 0x00, 0x3F, 0x00};
          one.insert(one.end(), std::begin(sos), std::end(sos));
          one.insert(one.end(), planes[k].begin(), planes[k].end());
          one.push_back(0xFF);
          one.push_back(0xD9);
          auto dec = decodeJPEGImage(ctx, one, w * h);
          if (!dec.ok()) return tiffJPEGDecodeError(dec.error());
          const pimg::Image& g = **dec;
          if (g.Kind() != pimg::ImageKind::kGray || !(g.Bounds() == pimg::Rect(0, 0, static_cast<int>(w), static_cast<int>(h))))
            return Errorf("%w: TIFF JPEG component dimensions", ErrInvalidDocument());
          const auto& gray = static_cast<const pimg::Gray&>(g);
          for (int64_t y = 0; y < h; ++y) {
            const uint8_t* row = gray.Pix.data() + y * gray.Stride;
            uint16_t* dst = samples.values.data() + (y * w) * nc + t;
            for (int64_t x = 0; x < w; ++x) dst[x * nc] = static_cast<uint16_t>(257 * row[x]);
          }
        }
        p = static_cast<size_t>(entropyEnd);
        continue;
      }
      default: break;
    }
    p = end;
  }
  return Errorf("%w: missing TIFF JPEG end marker", ErrInvalidDocument());
}

Error jpegExtraBlock(const platform::Context& ctx, const tiffDirectory& dir, rasterImage& img, const tiffRect& region,
                     bool tiled, uint32_t photo, uint32_t bits, const tiffJPEGTable& frame) {
  const int64_t comps = std::min<int64_t>(frame.components, 5);
  for (int64_t j = 0; j < comps; ++j)
    if (frame.sampling[j] != 0x11) return Errorf("%w: TIFF JPEG extra sample sampling", ErrInvalidDocument());
  const int64_t w = region.x1 - region.x0, h = region.y1 - region.y0;
  if (frame.process != 0xC3) {
    if (tiled) {
      if (w % 8 != 0 || h % 8 != 0) return Errorf("%w: TIFF JPEG tile MCU alignment", ErrInvalidDocument());
    } else {
      VARNEL_ASSIGN_OR_RETURN(uint32_t rps, dir.number(278, 4294967295u, true));
      const int64_t imageH = img.bounds().Dy();
      if (int64_t(rps) < imageH && rps % 8 != 0)
        return Errorf("%w: TIFF JPEG strip MCU alignment", ErrInvalidDocument());
    }
  }
  VARNEL_ASSIGN_OR_RETURN(std::shared_ptr<rasterImage> buf,
                          tiffJPEGSampleBuffer(region.x0, region.y0, region.x1, region.y1, frame.components));
  if (frame.process == 0xC3) {
    const pimg::Rectangle b = buf->bounds();
    VARNEL_RETURN_IF_ERROR(decodeTIFFLosslessJPEG(*buf, tiffRect{b.Min.X, b.Min.Y, b.Max.X, b.Max.Y}, photo, frame));
  } else {
    VARNEL_RETURN_IF_ERROR(decodeTIFFJPEGPlanes(ctx, *buf->native, frame));
  }
  VARNEL_ASSIGN_OR_RETURN(uint32_t extra, dir.number(338, 0, false));
  tiffPixelFormat f;
  f.photo = photo;
  f.bits = bits;
  f.channels = static_cast<uint32_t>(frame.components);
  f.alpha = extra;
  return f.writeJPEGSamples(img, *buf->native, region.x0, region.y0, region.x1, region.y1);
}

}  // namespace tolvey
