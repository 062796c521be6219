// Lossless JPEG sample reconstruction (predictors 1 to 7, point transform,
// restart intervals) shared by old-style and new-style TIFF blocks and the
// lossless JPEG image parts, and the old-style lossless tags.
#include <cstring>

#include "internal/platform/format.h"
#include "tolvey/tiff/tiff.h"

namespace tolvey {

namespace pimg = platform::image;
using platform::Error;
using platform::Errorf;
using platform::Result;

namespace {

bool sameBytes(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

}  // namespace

Error tiffLegacyJPEG::losslessBlockDecode(rasterImage& img, std::span<const uint8_t> entropy, int64_t minX,
                                          int64_t minY, int64_t maxX, int64_t maxY, uint32_t photo,
                                          std::span<const int> positions) const {
  const int64_t W = maxX - minX, H = maxY - minY, N = channels;
  if (W < 1 || W > 65535 || H < 1 || H > 65535) return Errorf("%w: lossless JPEG dimensions", ErrResourceLimitExceeded());
  if (N < 1 || N > 4) return tiffInternalError("lossless JPEG channel count");
  if (W * H * N > kImageDecodeBound || static_cast<int64_t>(entropy.size()) > kImageDecodeBound)
    return Errorf("%w: lossless JPEG decoding budget", ErrResourceLimitExceeded());
  const pimg::Rectangle ib = img.bounds();
  const int64_t clipW = std::min<int64_t>(maxX, ib.Max.X) - std::max<int64_t>(minX, ib.Min.X);
  const int64_t clipH = std::min<int64_t>(maxY, ib.Max.Y) - std::max<int64_t>(minY, ib.Min.Y);

  // Where the pixels go.
  enum class dest { native, gray, gray16, nrgba, nrgba64, none } kind = dest::none;
  imageComponents* comps = img.native.get();
  pimg::Image* px = img.pixels.get();
  if (comps) kind = dest::native;
  else if (px) {
    switch (px->Kind()) {
      case pimg::ImageKind::kGray: kind = dest::gray; break;
      case pimg::ImageKind::kGray16: kind = dest::gray16; break;
      case pimg::ImageKind::kNRGBA: kind = dest::nrgba; break;
      case pimg::ImageKind::kNRGBA64: kind = dest::nrgba64; break;
      default: break;
    }
  }
  if (kind == dest::none) return tiffInternalError("lossless JPEG image storage");
  const bool withPositions = !positions.empty();
  if (withPositions && static_cast<int64_t>(positions.size()) != N) return tiffInternalError("lossless JPEG positions");

  std::vector<uint16_t> rowA(static_cast<size_t>(W * N)), rowB(static_cast<size_t>(W * N));
  uint16_t* prev = rowA.data();
  uint16_t* cur = rowB.data();
  losslessBits reader(entropy);
  const uint32_t P = bits;
  const uint64_t maxv = (uint64_t{1} << P) - 1;
  const bool exact = 65535 % maxv == 0;
  const uint64_t factor = exact ? 65535 / maxv : 0;
  int last = -1;
  int64_t start = 0;
  const int64_t Ri = restart;
  for (int64_t y = 0; y < H; ++y) {
    for (int64_t x = 0; x < W; ++x) {
      const int64_t o = y * W + x;
      if (o > 0 && Ri > 0 && o % Ri == 0) {
        VARNEL_ASSIGN_OR_RETURN(int m, reader.restart(last));
        last = m;
        if (strictRestart && m != static_cast<int>((o / Ri - 1) % 8))
          return Errorf("%w: TIFF lossless JPEG initial restart", ErrInvalidDocument());
        start = o;
      }
      const int64_t d = o - start;
      uint32_t sample[4] = {0, 0, 0, 0};
      for (int64_t k = 0; k < N; ++k) {
        const int64_t c = scanOrder[k];
        const uint32_t pt = point[c];
        const int64_t i = x * N + c;
        int64_t pred;
        const int64_t init = int64_t{1} << (P - pt - 1);
        if (d == 0) {
          pred = init;
        } else if (d < W) {
          pred = x == 0 ? init : cur[i - N];
        } else if (x == 0 || d == W) {
          pred = prev[i];
        } else {
          const int64_t Ra = cur[i - N], Rb = prev[i], Rc = prev[i - N];
          switch (predictor[c]) {
            case 1: pred = Ra; break;
            case 2: pred = Rb; break;
            case 3: pred = Rc; break;
            case 4: pred = Ra + Rb - Rc; break;
            case 5: pred = Ra + ((Rb - Rc) >> 1); break;
            case 6: pred = Rb + ((Ra - Rc) >> 1); break;
            default: pred = (Ra + Rb) >> 1; break;
          }
        }
        VARNEL_ASSIGN_OR_RETURN(int32_t diff, reader.difference(huffman[c]));
        const int64_t v = ((pred + diff) % 65536 + 65536) % 65536;
        if (v > (int64_t{1} << (P - pt)) - 1) return Errorf("%w: lossless JPEG sample range", ErrInvalidDocument());
        cur[i] = static_cast<uint16_t>(v);
        const uint64_t s = static_cast<uint64_t>(v) << pt;
        sample[c] = static_cast<uint32_t>(exact ? s * factor : s * 65535 / maxv);
      }
      if (x >= clipW || y >= clipH) continue;
      const int64_t qx = minX + x, qy = minY + y;
      if (!withPositions) {
        if (kind == dest::native) {
          const int64_t spp = comps->samplesPerPixel();
          uint16_t* p = comps->values.data() + (qy * comps->bounds.Dx() + qx) * spp;
          for (int64_t k = 0; k < N && k < spp; ++k) p[k] = static_cast<uint16_t>(sample[k]);
          continue;
        }
        if (photo == 0) sample[0] = 65535 - sample[0];
        if (photo == 0 || photo == 1) sample[1] = sample[2] = sample[0];
      } else {
        uint32_t g = photo == 0 ? 65535 - sample[0] : sample[0];
        if (kind == dest::native) {
          const int64_t n = img.channels;
          uint16_t* p = comps->values.data() + (qy * comps->bounds.Dx() + qx) * n;
          for (int64_t k = 0; k < N; ++k) p[positions[k]] = static_cast<uint16_t>(sample[k]);
          continue;
        }
        if (kind == dest::gray || kind == dest::gray16 || img.channels == 1) {
          sample[0] = sample[1] = sample[2] = g;
        } else {
          uint32_t placed[4] = {0, 0, 0, 0};
          bool set[4] = {false, false, false, false};
          for (int64_t k = 0; k < N; ++k) {
            placed[positions[k]] = sample[k];
            set[positions[k]] = true;
          }
          // Only this scan's channels change; alpha is opaque.
          if (kind == dest::nrgba) {
            auto& dst = static_cast<pimg::NRGBA&>(*px);
            uint8_t* p = dst.Pix.data() + qy * dst.Stride + 4 * qx;
            for (int k = 0; k < 3; ++k)
              if (set[k]) p[k] = static_cast<uint8_t>(placed[k] / 256);
            p[3] = 255;
          } else {
            auto& dst = static_cast<pimg::NRGBA64&>(*px);
            uint8_t* p = dst.Pix.data() + qy * dst.Stride + 8 * qx;
            for (int k = 0; k < 3; ++k)
              if (set[k]) imagePutBE16(p + 2 * k, placed[k]);
            imagePutBE16(p + 6, 65535);
          }
          continue;
        }
      }
      switch (kind) {
        case dest::gray: {
          auto& dst = static_cast<pimg::Gray&>(*px);
          dst.Pix[qy * dst.Stride + qx] = static_cast<uint8_t>(sample[0] / 256);
          break;
        }
        case dest::gray16: {
          auto& dst = static_cast<pimg::Gray16&>(*px);
          imagePutBE16(dst.Pix.data() + qy * dst.Stride + 2 * qx, sample[0]);
          break;
        }
        case dest::nrgba: {
          auto& dst = static_cast<pimg::NRGBA&>(*px);
          uint8_t* p = dst.Pix.data() + qy * dst.Stride + 4 * qx;
          p[0] = uint8_t(sample[0] / 256), p[1] = uint8_t(sample[1] / 256), p[2] = uint8_t(sample[2] / 256), p[3] = 255;
          break;
        }
        case dest::nrgba64: {
          auto& dst = static_cast<pimg::NRGBA64&>(*px);
          uint8_t* p = dst.Pix.data() + qy * dst.Stride + 8 * qx;
          imagePutBE16(p, sample[0]), imagePutBE16(p + 2, sample[1]), imagePutBE16(p + 4, sample[2]);
          imagePutBE16(p + 6, 65535);
          break;
        }
        default: break;
      }
    }
    std::swap(prev, cur);
  }
  VARNEL_RETURN_IF_ERROR(reader.align());
  if (reader.pos() != static_cast<int64_t>(entropy.size()))
    return Errorf("%w: lossless JPEG trailing entropy", ErrInvalidDocument());
  return {};
}

Result<tiffLegacyJPEG> legacyLosslessJPEG(const tiffDirectory& dir, uint32_t width, uint32_t height, uint32_t photo,
                                          uint32_t channels, uint32_t bits) {
  tiffLegacyJPEG st;
  st.channels = channels;
  st.lossless = true;
  st.bits = bits;
  st.tables = {0xFF, 0xD8};
  if (channels < 1 || channels > 4 || bits < 2 || bits > 16)
    return Errorf("%w: TIFF lossless JPEG sample layout", ErrInvalidDocument());
  if (photo == 6) return Errorf("%w: TIFF lossless JPEG YCbCr sampling", ErrUnsupportedFeature());
  VARNEL_ASSIGN_OR_RETURN(st.restart, dir.number(515, 0, false));
  const uint64_t N = channels;
  VARNEL_ASSIGN_OR_RETURN(tiffField preds, dir.field(517, N, false));
  std::array<uint32_t, 4> points{};
  if (dir.has(518)) {
    VARNEL_ASSIGN_OR_RETURN(tiffField pts, dir.field(518, N, false));
    for (uint64_t j = 0; j < N; ++j) points[j] = dir.u16(pts.value.bytes().data() + 2 * j);
  }
  if (dir.type(520) != kTIFFLong) return Errorf("%w: TIFF lossless JPEG Huffman offset field", ErrInvalidDocument());
  VARNEL_ASSIGN_OR_RETURN(tiffField offs, dir.field(520, N, true));
  const std::span<const uint8_t> file = dir.data;
  for (uint64_t j = 0; j < N; ++j) {
    st.sampling[j] = 0x11;
    st.scanOrder[j] = static_cast<uint8_t>(j);
    st.dc[j] = static_cast<uint8_t>(j);
    st.predictor[j] = dir.u16(preds.value.bytes().data() + 2 * j);
    st.point[j] = points[j];
    if (st.predictor[j] < 1 || st.predictor[j] > 7 || st.point[j] >= bits)
      return Errorf("%w: TIFF lossless JPEG prediction parameters", ErrInvalidDocument());
    const uint64_t off = dir.integer(offs.value.bytes().subspan(j * offs.size), offs.size);
    if (off > file.size() || file.size() - off < 16)
      return Errorf("%w: TIFF lossless JPEG Huffman offset", ErrInvalidDocument());
    uint64_t size = 16;
    for (int i = 0; i < 16; ++i) size += file[off + i];
    if (size > 33 || size > file.size() - off) return Errorf("%w: TIFF lossless JPEG Huffman range", ErrInvalidDocument());
    const std::span<const uint8_t> table = file.subspan(off, size);
    VARNEL_ASSIGN_OR_RETURN(st.huffman[j], readLosslessHuffman(table));
    const uint64_t len = size + 3;
    st.tables.insert(st.tables.end(), {0xFF, 0xC4, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len),
                                       static_cast<uint8_t>(j)});
    st.tables.insert(st.tables.end(), table.begin(), table.end());
  }
  VARNEL_ASSIGN_OR_RETURN(std::span<const uint8_t> inter, legacyInterchange(dir));
  if (inter.empty()) return st;
  VARNEL_ASSIGN_OR_RETURN(tiffJPEGTable norm, normalizeTIFFJPEG(inter, false, tiffJPEGTable{}));
  bool frameOK = norm.process == 0xC3 && norm.components == int64_t(N);
  for (uint64_t i = 0; frameOK && i < N; ++i) frameOK = norm.sampling[i] == st.sampling[i];
  if (!frameOK) return Errorf("%w: TIFF lossless JPEG interchange frame", ErrInvalidDocument());
  VARNEL_ASSIGN_OR_RETURN(tiffLegacyHeader hd, readTIFFLegacyHeader(norm.data));
  const auto& F = hd.frame;
  const auto& S = hd.scan;
  const bool ok = F.size() == 3 * N + 6 && F[0] == bits && uint32_t(F[1] << 8 | F[2]) == height &&
                  uint32_t(F[3] << 8 | F[4]) == width && S.size() == 2 * N + 4 && S[0] == N &&
                  S[S.size() - 2] == 0 && (S[S.size() - 1] >> 4) == 0 && hd.restart == st.restart;
  if (!ok) return Errorf("%w: TIFF lossless JPEG interchange dimensions or scan", ErrInvalidDocument());
  bool taken[4] = {false, false, false, false};
  for (uint64_t j = 0; j < N; ++j) {
    const uint8_t cs = S[1 + 2 * j], T = S[2 + 2 * j];
    uint64_t i = 0;
    for (; i < N; ++i)
      if (F[6 + 3 * i] == cs) break;
    if (i == N || taken[i] || (T & 0x0F) != 0 || (T >> 4) > 3)
      return Errorf("%w: TIFF lossless JPEG interchange component", ErrInvalidDocument());
    taken[i] = true;
    const std::span<const uint8_t> streamTable = hd.huffman[T >> 4];
    const std::span<const uint8_t> tagTable = st.huffman[i].symbols.empty()
                                                  ? std::span<const uint8_t>()
                                                  : std::span<const uint8_t>(st.huffman[i].symbols.data() - 16,
                                                                             st.huffman[i].symbols.size() + 16);
    if (F[8 + 3 * i] != 0 || st.predictor[i] != S[S.size() - 3] || st.point[i] != S[S.size() - 1] ||
        streamTable.empty() || !sameBytes(streamTable, tagTable))
      return Errorf("%w: conflicting TIFF lossless JPEG interchange definitions", ErrInvalidDocument());
    st.scanOrder[j] = static_cast<uint8_t>(i);
  }
  st.interchange = true;
  return st;
}

Error decodeTIFFLosslessJPEG(rasterImage& img, const tiffRect& region, uint32_t photo, const tiffJPEGTable& F) {
  const int64_t M = F.components;
  const uint32_t P = F.precision;
  if (M < 1 || M > 5 || P < 2 || P > 16) return Errorf("%w: TIFF lossless JPEG frame", ErrInvalidDocument());
  if (photo == 6) return Errorf("%w: TIFF lossless JPEG YCbCr sampling", ErrUnsupportedFeature());
  for (int64_t j = 0; j < M; ++j) {
    for (int64_t k = 0; k < j; ++k)
      if (F.identities[k] == F.identities[j])
        return Errorf("%w: duplicate TIFF lossless JPEG component", ErrInvalidDocument());
    if (F.sampling[j] != 0x11) return Errorf("%w: TIFF lossless JPEG component sampling", ErrInvalidDocument());
  }
  const std::span<const uint8_t> s = F.data;
  const size_t n = s.size();
  std::array<losslessHuffman, 4> slots{};
  uint16_t restart = 0;
  bool frame = false;
  int64_t D = 0;
  size_t p = 2;
  while (p < n) {
    while (p < n && s[p] == 0xFF) ++p;
    if (p >= n) return Errorf("%w: TIFF lossless JPEG marker", ErrInvalidDocument());
    const uint8_t code = s[p++];
    if (code == 0xD9) {
      if (D != M || p != n) return Errorf("%w: incomplete TIFF lossless JPEG components", ErrInvalidDocument());
      return {};
    }
    // The stream is normalised: every other marker has a whole segment.
    if (n - p < 2) return tiffInternalError("lossless JPEG segment");
    const size_t len = size_t(s[p]) << 8 | s[p + 1];
    if (len < 2 || len > n - p) return tiffInternalError("lossless JPEG segment");
    const std::span<const uint8_t> payload = s.subspan(p + 2, len - 2);
    const size_t end = p + len;
    switch (code) {
      case 0xC3:
        for (int64_t j = 0; j < M; ++j)
          if (payload[8 + 3 * j] != 0)
            return Errorf("%w: TIFF lossless JPEG quantization selector", ErrInvalidDocument());
        frame = true;
        break;
      case 0xC4: {
        size_t q = 0;
        while (q + 17 <= payload.size()) {
          const uint8_t sel = payload[q];
          size_t total = 0;
          for (int i = 0; i < 16; ++i) total += payload[q + 1 + i];
          if (q + 17 + total > payload.size()) return tiffInternalError("lossless JPEG table");
          if (sel < 16) {
            VARNEL_ASSIGN_OR_RETURN(slots[sel & 3], readLosslessHuffman(payload.subspan(q + 1, 16 + total)));
          }
          q += 17 + total;
        }
        break;
      }
      case 0xDD:
        if (len != 4) return Errorf("%w: TIFF lossless JPEG restart header", ErrInvalidDocument());
        restart = static_cast<uint16_t>(payload[0] << 8 | payload[1]);
        break;
      case 0xDA: {
        const auto& Q = payload;
        if (!frame || Q.size() < 4 || Q[0] < 1 || Q[0] > 4 || Q[0] > M - D || Q.size() != 2 * size_t(Q[0]) + 4)
          return Errorf("%w: TIFF lossless JPEG scan", ErrInvalidDocument());
        const int64_t Ns = Q[0];
        const uint8_t Ss = Q[Q.size() - 3], Se = Q[Q.size() - 2], last = Q[Q.size() - 1];
        if (Ss < 1 || Ss > 7 || Se != 0 || last >= P)
          return Errorf("%w: TIFF lossless JPEG scan parameters", ErrInvalidDocument());
        tiffLegacyJPEG st;
        st.strictRestart = true;
        st.lossless = true;
        st.channels = Ns;
        st.bits = P;
        st.restart = restart;
        int positions[4] = {0, 0, 0, 0};
        for (int64_t l = 0; l < Ns; ++l) {
          const uint8_t sel = Q[1 + 2 * l], tb = Q[2 + 2 * l];
          const uint8_t td = tb >> 4;
          if (sel != F.identities[D + l] || (tb & 0x0F) != 0 || td > 3 || slots[td].empty())
            return Errorf("%w: TIFF lossless JPEG scan component", ErrInvalidDocument());
          st.scanOrder[l] = static_cast<uint8_t>(l);
          st.huffman[l] = slots[td];
          st.predictor[l] = Ss;
          st.point[l] = last;
          positions[l] = static_cast<int>(D + l);
        }
        VARNEL_ASSIGN_OR_RETURN(int64_t entropyEnd, losslessJPEGEntropyEnd(s, static_cast<int64_t>(end)));
        VARNEL_RETURN_IF_ERROR(st.losslessBlockDecode(img, s.subspan(end, static_cast<size_t>(entropyEnd) - end),
                                                      region.x0, region.y0, region.x1, region.y1, photo,
                                                      std::span<const int>(positions, static_cast<size_t>(Ns))));
        D += Ns;
        p = static_cast<size_t>(entropyEnd);
        continue;
      }
      default: break;
    }
    p = end;
  }
  return Errorf("%w: missing TIFF lossless JPEG end marker", ErrInvalidDocument());
}

}  // namespace tolvey
