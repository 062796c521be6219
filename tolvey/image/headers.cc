// PNG chunk and JPEG segment rules, the chunk walk over whole PNG data, and
// the streaming header readers of the header query, which stop at the
// first image data chunk or scan.
#include <zlib.h>

#include <cstring>

#include "internal/platform/format.h"
#include "tolvey/image/image.h"
#include "tolvey/image/raster/exif.h"

namespace tolvey {

using platform::Error;
using platform::Errorf;
using platform::Result;

namespace {

constexpr uint8_t kPNGSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint32_t be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }

Error invalid(const char* what) { return Errorf("%w: %s", ErrInvalidDocument(), what); }

bool isFrameMarker(uint8_t c) { return c >= 0xC0 && c <= 0xCF && c != 0xC4 && c != 0xC8 && c != 0xCC; }

// Reads exactly n bytes; false on a short read, with the stream's own
// error when it was not the end of the data.
Error readExact(platform::Reader& r, uint8_t* p, size_t n, bool* shortRead) {
  *shortRead = false;
  Error e = platform::ReadFull(r, std::span<uint8_t>(p, n));
  if (!e) return {};
  if (platform::Is(e, platform::Eof()) || platform::Is(e, platform::UnexpectedEof())) {
    *shortRead = true;
    return {};
  }
  return e;
}

}  // namespace

Error pngValidateChunkType(std::string_view type) {
  if (type.size() != 4) return invalid("PNG chunk type");
  for (char c : type)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return invalid("PNG chunk type");
  if (type[2] & 0x20) return invalid("PNG reserved chunk bit");
  return {};
}

Error pngHeaderState::consumeChunk(std::string_view type, std::span<const uint8_t> p) {
  if (!haveIHDR && type != "IHDR") return invalid("PNG header placement");
  if (type != "IDAT" && haveIDAT) afterIDAT = true;
  const bool beforePLTE = !havePLTE, beforeIDAT = !haveIDAT;
  if (type == "IHDR") {
    if (haveIHDR || p.size() != 13) return invalid("PNG header placement");
    const int64_t w = be32(p.data()), h = be32(p.data() + 4);
    if (w == 0 || h == 0) return invalid("empty PNG image");
    if (w > kImageMaxSide || h > kImageMaxSide) return Errorf("%w: PNG image dimensions", ErrResourceLimitExceeded());
    if (p[10] != 0 || p[11] != 0 || p[12] > 1) return invalid("PNG header method");
    const int64_t depth = p[8];
    const uint8_t ct = p[9];
    bool ok = false;
    switch (ct) {
      case 0:
        ok = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
        metadata.channels = 1, metadata.colorSpace = ImageColorSpace::kGray, metadata.bitDepth = depth;
        break;
      case 2:
        ok = depth == 8 || depth == 16;
        metadata.channels = 3, metadata.colorSpace = ImageColorSpace::kRGB, metadata.bitDepth = depth;
        break;
      case 3:
        ok = depth == 1 || depth == 2 || depth == 4 || depth == 8;
        metadata.channels = 3, metadata.colorSpace = ImageColorSpace::kRGB, metadata.bitDepth = 8;
        break;
      case 4:
        ok = depth == 8 || depth == 16;
        metadata.channels = 1, metadata.colorSpace = ImageColorSpace::kGray, metadata.bitDepth = depth;
        metadata.hasAlpha = true;
        break;
      case 6:
        ok = depth == 8 || depth == 16;
        metadata.channels = 3, metadata.colorSpace = ImageColorSpace::kRGB, metadata.bitDepth = depth;
        metadata.hasAlpha = true;
        break;
      default: return Errorf("%w: PNG color type %d", ErrInvalidDocument(), ct);
    }
    if (!ok) return Errorf("%w: PNG color type %d bit depth %d", ErrInvalidDocument(), ct, depth);
    width = w, height = h, bitDepth = depth, colorType = ct, interlace = p[12];
    haveIHDR = true;
    return {};
  }
  if (type == "PLTE") {
    if (havePLTE || !beforeIDAT || colorType == 0 || colorType == 4 || p.empty() || p.size() % 3 != 0 || p.size() > 768)
      return invalid("PNG PLTE chunk");
    if (colorType == 3 && static_cast<int64_t>(p.size() / 3) > (int64_t{1} << bitDepth)) return invalid("PNG PLTE length");
    havePLTE = true;
    palette = p;
    return {};
  }
  if (type == "IDAT") {
    if (afterIDAT) return invalid("non-contiguous PNG IDAT");
    if (colorType == 3 && !havePLTE) return invalid("PNG missing PLTE");
    haveIDAT = true;
    return {};
  }
  if (type == "tRNS") {
    if (haveTRNS || !beforeIDAT) return invalid("PNG tRNS placement");
    if (colorType == 4 || colorType == 6) return Errorf("%w: PNG tRNS forbidden for color type %d", ErrInvalidDocument(), colorType);
    const bool ok = (colorType == 0 && p.size() == 2) || (colorType == 2 && p.size() == 6) ||
                    (colorType == 3 && havePLTE && !p.empty() && p.size() <= palette.size() / 3);
    if (!ok) return invalid("PNG tRNS length");
    haveTRNS = true;
    transparency = p;
    metadata.hasAlpha = true;
    return {};
  }
  if (type == "iCCP") {
    if (haveICCP || !beforePLTE || !beforeIDAT) return invalid("PNG profile placement");
    VARNEL_ASSIGN_OR_RETURN(std::span<const uint8_t> compressed, pngICCStream(p));
    haveICCP = true;
    metadata.profile.assign(compressed.begin(), compressed.end());
    metadata.profileCompressed = true;
    metadata.srgb = false;
    return {};
  }
  if (type == "sRGB") {
    if (haveSRGB || !beforePLTE || !beforeIDAT || p.size() != 1 || p[0] > 3) return invalid("PNG sRGB chunk");
    haveSRGB = true;
    if (!haveICCP) metadata.srgb = true;
    return {};
  }
  if (type == "pHYs") {
    if (havePHYs || !beforeIDAT || p.size() != 9 || p[8] > 1) return invalid("PNG physical dimensions");
    havePHYs = true;
    const uint32_t x = be32(p.data()), y = be32(p.data() + 4);
    if (p[8] == 0) {
      metadata.dpi = Point{96, 96};
    } else if (x != 0 && y != 0) {
      metadata.dpi = Point{x * 0.0254, y * 0.0254};
    } else {
      if (!warn) return invalid("zero PNG resolution");
      warn(Diagnostic{part, "", "", "PNG pHYs chunk has zero physical density, falling back to 96 DPI"});
      metadata.dpi = Point{96, 96};
    }
    return {};
  }
  if (type == "cICP") {
    if (haveCICP || !beforePLTE || !beforeIDAT || p.size() != 4 || p[3] > 1) return invalid("PNG cICP chunk");
    haveCICP = true;
    metadata.cicp = imageCICP{p[0], p[1], p[2], p[3] == 1};
    return {};
  }
  if (type == "cLLI") {
    if (haveCLLI || !beforePLTE || !beforeIDAT || p.size() != 8) return invalid("PNG cLLI chunk");
    const uint32_t maxCLL = be32(p.data()), maxFALL = be32(p.data() + 4);
    if (maxCLL != 0 && maxFALL > maxCLL) return invalid("PNG cLLI luminance");
    haveCLLI = true;
    if (maxCLL != 0) contentMaxNits = maxCLL / 10000.0;
    return {};
  }
  if (type == "mDCV") {
    if (haveMDCV || !beforePLTE || !beforeIDAT || p.size() != 24) return invalid("PNG mDCV chunk");
    for (int i = 0; i < 4; ++i) {
      const uint32_t x = be16(p.data() + 4 * i), y = be16(p.data() + 4 * i + 2);
      if (x > 50000 || y > 50000 || x + y > 50000) return invalid("PNG mDCV chromaticity");
    }
    const uint32_t maxL = be32(p.data() + 16), minL = be32(p.data() + 20);
    if (minL > maxL || (maxL != 0 && maxL == minL)) return invalid("PNG mDCV luminance");
    haveMDCV = true;
    if (maxL != 0) masteringMaxNits = maxL / 10000.0;
    return {};
  }
  if (type == "gAMA" || type == "cHRM" || type == "sBIT") return {};
  if ((type[0] & 0x20) || allowUnknownCritical) return {};
  return Errorf("%w: unknown critical PNG chunk %s", ErrInvalidDocument(), type);
}

void pngHeaderState::finalize() {
  if (contentMaxNits > 0) metadata.hdrPeakNits = contentMaxNits;
  else if (masteringMaxNits > 0) metadata.hdrPeakNits = masteringMaxNits;
}

Error walkPNGChunks(const platform::Context* ctx, std::span<const uint8_t> data, const pngChunkVisitor& visit) {
  if (data.size() < 8 || std::memcmp(data.data(), kPNGSignature, 8) != 0) return invalid("PNG signature");
  size_t off = 8;
  const size_t n = data.size();
  for (;;) {
    if (off == n) return invalid("missing PNG ending");
    if (ctx) VARNEL_RETURN_IF_ERROR(ctx->Err());
    if (n - off < 12) return invalid("truncated PNG chunk");
    const uint64_t len = be32(data.data() + off);
    if (len > n - off - 12) return invalid("PNG chunk size");
    const uint8_t* type = data.data() + off + 4;
    const uint32_t crc = static_cast<uint32_t>(crc32(0, type, static_cast<uInt>(4 + len)));
    if (crc != be32(data.data() + off + 8 + len)) return invalid("PNG chunk checksum");
    const std::string_view t(reinterpret_cast<const char*>(type), 4);
    VARNEL_RETURN_IF_ERROR(pngValidateChunkType(t));
    const std::span<const uint8_t> payload = data.subspan(off + 8, len);
    if (t == "IEND") {
      if (len != 0 || off + 12 != n) return invalid("PNG ending");
      return visit(static_cast<int64_t>(off), t, payload);
    }
    VARNEL_RETURN_IF_ERROR(visit(static_cast<int64_t>(off), t, payload));
    off += len + 12;
  }
}

Result<ImageInfo> readPNGImageInfoWithWarning(const platform::Context& ctx, platform::Reader& r,
                                              const std::string& part, const std::string& contentType,
                                              int64_t chunkLimit, const WarningFunc& warn) {
  bool shortRead = false;
  uint8_t sig[8];
  VARNEL_RETURN_IF_ERROR(readExact(r, sig, 8, &shortRead));
  if (shortRead || std::memcmp(sig, kPNGSignature, 8) != 0) return invalid("PNG signature");
  WarningBuffer wb = newWarningBuffer(warn);
  pngHeaderState st;
  st.part = part;
  st.warn = wb.add;
  std::vector<uint8_t> payload, palette;
  for (;;) {
    VARNEL_RETURN_IF_ERROR(ctx.Err());
    uint8_t head[8];
    VARNEL_RETURN_IF_ERROR(readExact(r, head, 8, &shortRead));
    if (shortRead) return invalid("truncated PNG chunk");
    const std::string type(reinterpret_cast<const char*>(head + 4), 4);
    VARNEL_RETURN_IF_ERROR(pngValidateChunkType(type));
    const uint64_t len = be32(head);
    if (type != "IHDR" && type != "PLTE" && type != "IDAT" && type != "IEND" && !(type[0] & 0x20))
      return Errorf("%w: unknown critical PNG chunk %s", ErrInvalidDocument(), type);
    if (chunkLimit > 0 && len > static_cast<uint64_t>(chunkLimit))
      return Errorf("%w: PNG chunk size", ErrResourceLimitExceeded());
    if (type == "IDAT") {
      VARNEL_RETURN_IF_ERROR(st.consumeChunk(type, {}));
      VARNEL_RETURN_IF_ERROR(ctx.Err());
      wb.flush();
      ImageInfo info;
      info.Part = part;
      info.ContentType = contentType;
      info.Width = st.width;
      info.Height = st.height;
      info.DPIX = st.metadata.dpi.X;
      info.DPIY = st.metadata.dpi.Y;
      info.ColorSpace = st.metadata.colorSpace;
      info.HasAlpha = st.metadata.hasAlpha;
      info.BitDepth = st.metadata.bitDepth;
      info.HasICCProfile = st.haveICCP;
      info.HasCICP = st.haveCICP;
      return info;
    }
    if (type == "IEND") return invalid("PNG missing IDAT");
    uLong crc = crc32(0, head + 4, 4);
    static const char* const kKept[] = {"IHDR", "PLTE", "tRNS", "cICP", "mDCV", "cLLI", "pHYs", "iCCP", "sRGB"};
    bool keep = false;
    for (const char* k : kKept) keep = keep || type == k;
    payload.clear();
    uint8_t buf[16384];
    for (uint64_t left = len; left > 0;) {
      const size_t step = static_cast<size_t>(std::min<uint64_t>(left, sizeof buf));
      VARNEL_RETURN_IF_ERROR(readExact(r, buf, step, &shortRead));
      if (shortRead) {
        if (keep) return Errorf("%w: truncated PNG %s", ErrInvalidDocument(), type);
        return invalid("truncated PNG chunk payload");
      }
      crc = crc32(crc, buf, static_cast<uInt>(step));
      if (keep) payload.insert(payload.end(), buf, buf + step);
      left -= step;
    }
    uint8_t crcBytes[4];
    VARNEL_RETURN_IF_ERROR(readExact(r, crcBytes, 4, &shortRead));
    if (shortRead) return invalid("truncated PNG CRC");
    if (be32(crcBytes) != static_cast<uint32_t>(crc)) return invalid("PNG chunk checksum");
    // The state keeps views of payloads: the palette stays alive in its own
    // buffer for the tRNS rule; the transparency view is not needed later.
    if (type == "PLTE") {
      palette.swap(payload);
      VARNEL_RETURN_IF_ERROR(st.consumeChunk(type, palette));
      continue;
    }
    VARNEL_RETURN_IF_ERROR(st.consumeChunk(type, keep ? std::span<const uint8_t>(payload) : std::span<const uint8_t>()));
    st.transparency = {};
  }
}

Error jpegHeaderState::consumeSegment(uint8_t code, std::span<const uint8_t> p, int64_t iccBudget, bool keep) {
  if (isFrameMarker(code)) {
    if (p.size() < 6 || haveFrame) return invalid("JPEG frame metadata");
    const int64_t comps = p[5];
    if (comps == 0 || static_cast<int64_t>(p.size()) != 6 + 3 * comps || p[0] == 0)
      return invalid("JPEG frame component layout");
    const int64_t h = be16(p.data() + 1), w = be16(p.data() + 3);
    if (w == 0 || h == 0) return invalid("empty JPEG image");
    width = w, height = h;
    frame.assign(p.begin(), p.end());
    haveFrame = true;
    metadata.bitDepth = p[0];
    metadata.channels = comps;
    metadata.sofMarker = code;
    metadata.colorSpace = comps == 1   ? ImageColorSpace::kGray
                          : comps == 3 ? ImageColorSpace::kRGB
                          : comps == 4 ? ImageColorSpace::kCMYK
                                       : ImageColorSpace::kMultiChannel;
    return {};
  }
  if (code == 0xE0 && p.size() >= 5 && std::memcmp(p.data(), "JFIF\0", 5) == 0) {
    if (p.size() < 14) return invalid("truncated JFIF");
    metadata.jfifSeen = true;
    const uint8_t units = p[7];
    if (units > 2) return invalid("JFIF density");
    const uint32_t x = be16(p.data() + 8), y = be16(p.data() + 10);
    if (x != 0 && y != 0) {
      if (units == 1) metadata.dpi = Point{double(x), double(y)};
      else if (units == 2) metadata.dpi = Point{x * 2.54, y * 2.54};
      else metadata.dpi = Point{96, 96};
      jfifPhysical = units != 0;
      return {};
    }
    if (!warn) return invalid("JFIF density");
    warn(Diagnostic{part, "", "", "JPEG JFIF header has zero pixel density, falling back to 96 DPI"});
    metadata.dpi = Point{96, 96};
    jfifPhysical = false;
    return {};
  }
  if (code == 0xE1 && p.size() >= 6 && std::memcmp(p.data(), "Exif\0\0", 6) == 0) {
    exifResolution r;
    VARNEL_RETURN_IF_ERROR(exifImageMetadata(p.subspan(6), part, warn, &r));
    if (!r.found) return {};
    if (!haveEXIF) {
      haveEXIF = true;
      exifDPIX = r.dpiX, exifDPIY = r.dpiY, exifPhysical = r.physical;
      return {};
    }
    if (r.dpiX != exifDPIX || r.dpiY != exifDPIY || r.physical != exifPhysical)
      return invalid("conflicting EXIF resolution");
    return {};
  }
  if (code == 0xE2 && p.size() >= 12 && std::memcmp(p.data(), "ICC_PROFILE\0", 12) == 0) {
    if (p.size() <= 14) return invalid("JPEG ICC fragment header");
    const uint8_t seq = p[12], count = p[13];
    if (seq == 0 || count == 0 || seq > count || iccSeen[seq] || (iccCount != 0 && iccCount != count))
      return invalid("JPEG ICC fragment sequence");
    iccCount = count;
    iccSeen[seq] = true;
    const int64_t bytes = static_cast<int64_t>(p.size()) - 14;
    if (iccBudget >= 0 && iccBytes + bytes > iccBudget) return Errorf("%w: JPEG ICC byte budget", ErrResourceLimitExceeded());
    iccBytes += bytes;
    if (keep) iccFragments[seq] = p.subspan(14);
    return {};
  }
  if (code == 0xEE && p.size() >= 12 && std::memcmp(p.data(), "Adobe", 5) == 0) {
    metadata.adobeSeen = true;
    metadata.adobeTransform = p[11];
  }
  return {};
}

Result<ImageInfo> readJPEGImageInfoWithWarning(const platform::Context& ctx, platform::Reader& r,
                                               const std::string& part, const std::string& contentType,
                                               int64_t iccBudget, const WarningFunc& warn) {
  bool shortRead = false;
  uint8_t b[2];
  VARNEL_RETURN_IF_ERROR(readExact(r, b, 2, &shortRead));
  if (shortRead || b[0] != 0xFF || b[1] != 0xD8) return invalid("JPEG signature");
  WarningBuffer wb = newWarningBuffer(warn);
  jpegHeaderState st;
  st.part = part;
  st.warn = wb.add;
  std::vector<uint8_t> payload;
  for (;;) {
    VARNEL_RETURN_IF_ERROR(ctx.Err());
    VARNEL_RETURN_IF_ERROR(readExact(r, b, 1, &shortRead));
    if (shortRead) return invalid("truncated JPEG");
    if (b[0] != 0xFF) return invalid("JPEG marker");
    uint8_t code = 0xFF;
    while (code == 0xFF) {
      VARNEL_RETURN_IF_ERROR(readExact(r, &code, 1, &shortRead));
      if (shortRead) return invalid("truncated JPEG marker");
    }
    if (code == 0x01 || (code >= 0xD0 && code <= 0xD7)) continue;
    if (code == 0xD9 || code == 0xDA) break;
    VARNEL_RETURN_IF_ERROR(readExact(r, b, 2, &shortRead));
    if (shortRead) return invalid("truncated JPEG marker length");
    const uint32_t len = be16(b);
    if (len < 2) return invalid("JPEG marker length");
    const size_t size = len - 2;
    const bool keep = isFrameMarker(code) || code == 0xE0 || code == 0xE1 || code == 0xE2 || code == 0xEE;
    payload.resize(keep ? size : std::min<size_t>(size, 4096));
    if (keep) {
      VARNEL_RETURN_IF_ERROR(readExact(r, payload.data(), size, &shortRead));
      if (shortRead) return invalid("truncated JPEG segment");
      VARNEL_RETURN_IF_ERROR(st.consumeSegment(code, payload, iccBudget, false));
      continue;
    }
    for (size_t left = size; left > 0;) {
      const size_t step = std::min(left, payload.size());
      VARNEL_RETURN_IF_ERROR(readExact(r, payload.data(), step, &shortRead));
      if (shortRead) return invalid("truncated JPEG segment");
      left -= step;
    }
  }
  if (!st.haveFrame) return invalid("missing JPEG frame header");
  if (st.haveEXIF && (st.exifPhysical || !st.jfifPhysical)) st.metadata.dpi = Point{st.exifDPIX, st.exifDPIY};
  VARNEL_RETURN_IF_ERROR(ctx.Err());
  wb.flush();
  ImageInfo info;
  info.Part = part;
  info.ContentType = contentType;
  info.Width = st.width;
  info.Height = st.height;
  info.DPIX = st.metadata.dpi.X;
  info.DPIY = st.metadata.dpi.Y;
  info.ColorSpace = st.metadata.colorSpace;
  info.BitDepth = st.metadata.bitDepth;
  info.HasICCProfile = st.iccCount > 0;
  return info;
}

}  // namespace tolvey
