// Inspection of an image about to be added to a package: everything a
// later decode would refuse is checked, without decoding pixels.
#include "internal/platform/format.h"
#include "tolvey/image/image.h"
#include "tolvey/image/raster/jpeg_codec.h"
#include "tolvey/package/partname.h"
#include "tolvey/tiff/tiff.h"

namespace tolvey {

using platform::Error;
using platform::Errorf;
using platform::Result;

Error validateLosslessJPEGHeader(std::span<const uint8_t> frame, uint64_t pixelLimit, const imageHeaderMetadata& meta) {
  const int64_t n = meta.channels;
  if (n != 1 && n != 3 && n != 4)
    return Errorf("%w: lossless JPEG color component interpretation", ErrUnsupportedFeature());
  if (static_cast<int64_t>(frame.size()) != 6 + 3 * n || frame[0] < 2 || frame[0] > 16)
    return Errorf("%w: lossless JPEG frame", ErrInvalidDocument());
  const uint64_t h = uint64_t(frame[1]) << 8 | frame[2], w = uint64_t(frame[3]) << 8 | frame[4];
  if (w == 0 || h == 0) return Errorf("%w: lossless JPEG frame dimensions", ErrInvalidDocument());
  if (w * h > pixelLimit || w * h * uint64_t(n) > 134217728)
    return Errorf("%w: lossless JPEG decoded pixels", ErrResourceLimitExceeded());
  std::array<uint8_t, 4> id{};
  for (int64_t j = 0; j < n; ++j) {
    const uint8_t c = frame[6 + 3 * j];
    for (int64_t k = 0; k < j; ++k)
      if (frame[6 + 3 * k] == c) return Errorf("%w: lossless JPEG frame component", ErrInvalidDocument());
    if (frame[8 + 3 * j] != 0) return Errorf("%w: lossless JPEG frame component", ErrInvalidDocument());
    if (frame[7 + 3 * j] != 0x11) return Errorf("%w: subsampled lossless JPEG components", ErrUnsupportedFeature());
    if (j < 4) id[j] = c;
  }
  VARNEL_ASSIGN_OR_RETURN(losslessColor c,
                          resolveLosslessJPEGColor(n, meta.jfifSeen, meta.adobeSeen, meta.adobeTransform, id));
  (void)c;
  return {};
}

Result<inspectedImage> inspectImageMetadata(const platform::Context& ctx, std::span<const uint8_t> data,
                                            std::string_view contentType, uint64_t pixelLimit, uint64_t byteLimit,
                                            int64_t iccBudget, const std::string& part, const WarningFunc& warn) {
  VARNEL_RETURN_IF_ERROR(ctx.Err());
  WarningBuffer wb = newWarningBuffer(warn);
  const std::string ct = asciiLower(contentType);
  inspectedImage out;
  auto pixelsOK = [&](uint64_t w, uint64_t h) { return w * h <= pixelLimit && w * h < (uint64_t{1} << 60); };
  if (ct == "image/png") {
    pngHeaderState st;
    st.part = part;
    st.warn = wb.add;
    VARNEL_RETURN_IF_ERROR(walkPNGChunks(&ctx, data, [&](int64_t, std::string_view type, std::span<const uint8_t> p) -> Error {
      if (type == "IEND") {
        if (!st.haveIHDR || !st.haveIDAT) return Errorf("%w: incomplete PNG stream", ErrInvalidDocument());
        return {};
      }
      return st.consumeChunk(type, p);
    }));
    if (!pixelsOK(uint64_t(st.width), uint64_t(st.height)))
      return Errorf("%w: decoded image pixels", ErrResourceLimitExceeded());
    st.finalize();
    wb.flush();
    out.width = st.width;
    out.height = st.height;
    out.profile = std::move(st.metadata.profile);
    out.profileCompressed = st.metadata.profileCompressed;
    return out;
  }
  if (ct == "image/jpeg") {
    VARNEL_ASSIGN_OR_RETURN(jpegHeaderState st, parseJPEGMetadataState(&ctx, data, iccBudget, part, wb.add));
    if (!st.haveFrame || !st.haveScan) return Errorf("%w: incomplete JPEG stream", ErrInvalidDocument());
    if (!pixelsOK(uint64_t(st.width), uint64_t(st.height)))
      return Errorf("%w: decoded image pixels", ErrResourceLimitExceeded());
    if (st.metadata.sofMarker != 0xC3) {
      auto cfg = readJPEGConfig(data);
      if (!cfg.ok()) return rasterImageDecodeError(cfg.error());
      if (cfg->width != st.width || cfg->height != st.height)
        return Errorf("%w: inconsistent JPEG dimensions", ErrInvalidDocument());
    } else {
      VARNEL_RETURN_IF_ERROR(validateLosslessJPEGHeader(st.frame, pixelLimit, st.metadata));
    }
    wb.flush();
    out.width = st.width;
    out.height = st.height;
    out.profile = std::move(st.metadata.profile);
    return out;
  }
  if (ct == "image/tiff") {
    VARNEL_ASSIGN_OR_RETURN(std::optional<tiffDecodeSpec> spec,
                            parseTIFFDecodeSpec(data, pixelLimit, iccBudget < 1 ? 0 : iccBudget, true, part, wb.add));
    if (!spec) return tiffInternalError("TIFF plan refused a JPEG image");
    wb.flush();
    out.width = spec->hdr.width;
    out.height = spec->hdr.height;
    if (spec->profile) out.profile.assign(spec->profile->begin(), spec->profile->end());
    return out;
  }
  if (ct == "image/vnd.ms-photo") {
    if (pixelLimit == 0) return Errorf("%w: JPEG XR document pixel capacity", ErrResourceLimitExceeded());
    if (byteLimit != 0 && byteLimit < data.size()) return Errorf("%w: JPEG XR input byte budget", ErrResourceLimitExceeded());
    return jxrUnavailableError();
  }
  return Errorf("%w: unexpected image content type %q", ErrInvalidDocument(), contentType);
}

}  // namespace tolvey
