// Image metadata and embedded colour: the PNG and JPEG metadata of whole
// parts, the iCCP splitter and profile inflation under a budget, the
// embedded profile of a decoded image, and the channel compatibility of
// ICC profiles and transforms.
#include <cstring>
#include <limits>

#include "internal/platform/format.h"
#include "tolvey/image/image.h"
#include "tolvey/image/raster/zlib_pool.h"

namespace tolvey {

using platform::Error;
using platform::Errorf;
using platform::Result;

Result<imageHeaderMetadata> pngImageMetadataWithWarning(std::span<const uint8_t> data, const std::string& part,
                                                        const WarningFunc& warn) {
  WarningBuffer wb = newWarningBuffer(warn);
  pngHeaderState st;
  st.part = part;
  st.warn = wb.add;
  VARNEL_RETURN_IF_ERROR(walkPNGChunks(nullptr, data, [&](int64_t, std::string_view type, std::span<const uint8_t> p) -> Error {
    if (type == "IEND") {
      if (!st.haveIHDR) return Errorf("%w: PNG header placement", ErrInvalidDocument());
      return {};
    }
    return st.consumeChunk(type, p);
  }));
  wb.flush();
  st.finalize();
  return st.metadata;
}

Result<jpegHeaderState> parseJPEGMetadataState(const platform::Context* ctx, std::span<const uint8_t> d,
                                               int64_t iccBudget, const std::string& part, const WarningFunc& warn) {
  if (d.size() < 2 || d[0] != 0xFF || d[1] != 0xD8) return Errorf("%w: JPEG signature", ErrInvalidDocument());
  WarningBuffer wb = newWarningBuffer(warn);
  jpegHeaderState st;
  st.part = part;
  st.warn = wb.add;
  const size_t n = d.size();
  size_t p = 2;
  bool inScan = false, eoi = false;
  while (p < n) {
    if (ctx) VARNEL_RETURN_IF_ERROR(ctx->Err());
    if (d[p] != 0xFF) {
      if (!inScan) return Errorf("%w: JPEG marker", ErrInvalidDocument());
      const void* ff = std::memchr(d.data() + p, 0xFF, n - p);
      if (!ff) break;
      p = static_cast<size_t>(static_cast<const uint8_t*>(ff) - d.data());
    }
    while (p < n && d[p] == 0xFF) ++p;
    if (p >= n) break;
    const uint8_t code = d[p++];
    if (inScan && (code == 0x00 || (code >= 0xD0 && code <= 0xD7))) continue;
    if (code == 0xD9) {
      eoi = true;
      break;
    }
    if (code == 0x01) {
      inScan = false;
      continue;
    }
    if (n - p < 2) break;
    const size_t len = size_t(d[p]) << 8 | d[p + 1];
    if (len < 2 || len > n - p) return Errorf("%w: JPEG marker length", ErrInvalidDocument());
    VARNEL_RETURN_IF_ERROR(st.consumeSegment(code, d.subspan(p + 2, len - 2), iccBudget, true));
    p += len;
    if (code == 0xDA) {
      st.haveScan = true;
      inScan = true;
    } else {
      inScan = false;
    }
  }
  if (!eoi) return Errorf("%w: truncated JPEG", ErrInvalidDocument());
  if (st.haveEXIF && (st.exifPhysical || !st.jfifPhysical)) st.metadata.dpi = Point{st.exifDPIX, st.exifDPIY};
  if (st.iccCount > 0) {
    size_t total = 0;
    for (int64_t i = 1; i <= st.iccCount; ++i) {
      if (!st.iccSeen[i]) return Errorf("%w: missing JPEG ICC fragment", ErrInvalidDocument());
      total += st.iccFragments[i].size();
    }
    std::vector<uint8_t> profile;
    profile.reserve(total);
    for (int64_t i = 1; i <= st.iccCount; ++i)
      profile.insert(profile.end(), st.iccFragments[i].begin(), st.iccFragments[i].end());
    st.metadata.profile = std::move(profile);
  }
  wb.flush();
  return st;
}

Result<imageHeaderMetadata> jpegImageMetadataWithWarning(std::span<const uint8_t> data, int64_t iccBudget,
                                                         const std::string& part, const WarningFunc& warn) {
  VARNEL_ASSIGN_OR_RETURN(jpegHeaderState st, parseJPEGMetadataState(nullptr, data, iccBudget, part, warn));
  return st.metadata;
}

Result<std::span<const uint8_t>> pngICCStream(std::span<const uint8_t> chunk) {
  const void* z = std::memchr(chunk.data(), 0, chunk.size());
  const size_t k = z ? static_cast<size_t>(static_cast<const uint8_t*>(z) - chunk.data()) : chunk.size();
  if (!z || k < 1 || k > 79 || chunk.size() - k < 3 || chunk[k + 1] != 0 || chunk[0] == ' ' || chunk[k - 1] == ' ')
    return Errorf("%w: PNG ICC keyword or compression method", ErrInvalidDocument());
  for (size_t i = 0; i < k; ++i) {
    const uint8_t c = chunk[i];
    if (c < 32 || (c >= 127 && c <= 160) || (c == ' ' && i > 0 && chunk[i - 1] == ' '))
      return Errorf("%w: PNG ICC keyword", ErrInvalidDocument());
  }
  return chunk.subspan(k + 2);
}

Result<std::vector<uint8_t>> inflatePNGProfile(std::span<const uint8_t> compressed, int64_t budget) {
  if (budget < 0 || budget == std::numeric_limits<int64_t>::max())
    return Errorf("%w: PNG ICC byte budget", ErrResourceLimitExceeded());
  auto acquired = acquireTIFFZlibBytesReader(compressed);
  if (!acquired.ok()) return Errorf("%w: PNG ICC compression: %w", ErrInvalidDocument(), acquired.error());
  std::unique_ptr<tiffPooledZlibReader> r = std::move(*acquired);
  std::vector<uint8_t> out;
  const uint64_t cap = static_cast<uint64_t>(budget) + 1;
  Error failure;
  while (out.size() < cap) {
    // Grow with what arrives, never with what the stream claims.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(cap - out.size(), std::max<size_t>(out.size(), 65536)));
    const size_t at = out.size();
    out.resize(at + want);
    auto n = r->read(std::span<uint8_t>(out.data() + at, want));
    if (!n.ok()) {
      out.resize(at);
      if (!platform::Is(n.error(), platform::Eof())) failure = n.error();
      break;
    }
    out.resize(at + *n);
  }
  const bool ended = r->ended();
  const bool consumed = r->remaining() == 0;
  releaseTIFFZlibBytesReader(std::move(r));
  if (out.size() > static_cast<uint64_t>(budget)) return Errorf("%w: PNG ICC byte budget", ErrResourceLimitExceeded());
  if (failure || !ended || !consumed) return Errorf("%w: PNG ICC stream", ErrInvalidDocument());
  return out;
}

Result<std::shared_ptr<const std::vector<uint8_t>>> imageEmbeddedProfileBytes(const rasterImage* img, uint64_t budget) {
  using Bytes = std::shared_ptr<const std::vector<uint8_t>>;
  if (img == nullptr || !img->profile || img->profile->empty()) return Bytes();
  if (!img->profileCompressed) {
    if (img->profile->size() > budget) return Errorf("%w: embedded image profile budget", ErrResourceLimitExceeded());
    return img->profile;
  }
  const int64_t b = budget >= uint64_t{1} << 63 ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(budget);
  // Inflated once per image; a later caller with a smaller budget is held
  // to it, and a failure under a budget at least as large is final.
  rasterImage::profileCache& c = *img->inflated;
  std::lock_guard<std::mutex> lock(c.mu);
  if (c.done) {
    if (c.bytes) {
      if (c.bytes->size() > budget) return Errorf("%w: PNG ICC byte budget", ErrResourceLimitExceeded());
      return c.bytes;
    }
    if (b <= c.budget) return c.err;
  }
  auto inflated = inflatePNGProfile(*img->profile, b);
  c.done = true;
  c.budget = b;
  if (!inflated.ok()) {
    c.err = inflated.error();
    return c.err;
  }
  c.bytes = std::make_shared<const std::vector<uint8_t>>(std::move(*inflated));
  c.err = {};
  return c.bytes;
}

namespace {

bool channelsMatch(const rasterImage& img, int64_t p) {
  const int64_t c = img.channelCount();
  return p == c || (img.multiChannel && c == 3 && p == 2);
}

}  // namespace

bool imageProfileCompatible(const rasterImage& img, const iccTransform& t) {
  const int64_t p = !t.named.empty() ? static_cast<int64_t>(t.named.size()) : (t.profile ? t.profile->channels : 0);
  return channelsMatch(img, p);
}

Result<bool> imageICCCompatible(const rasterImage& img, const iccProfile& profile) {
  int64_t p = profile.channels;
  if (profile.class_ == iccSig("nmcl")) {
    VARNEL_ASSIGN_OR_RETURN(std::vector<iccNamedColor> named, parseICCNamedColor(&profile));
    p = static_cast<int64_t>(named.size());
  }
  return channelsMatch(img, p);
}

}  // namespace tolvey
