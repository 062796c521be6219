// The two queries of a reader on an image part: header facts without
// pixels (streamed for PNG and JPEG, positional for TIFF) and the decoded
// image within byte and pixel budgets.
#include <algorithm>
#include <cstring>
#include <limits>

#include "internal/platform/format.h"
#include "tolvey/image/image.h"
#include "tolvey/package/partname.h"
#include "tolvey/tiff/tiff.h"

namespace tolvey {

using platform::Error;
using platform::Errorf;
using platform::Result;

namespace {

constexpr int64_t kMinStep = 4096;

// Streams opened here are closed on every path.
struct streamCloser {
  std::unique_ptr<partStream> s;
  ~streamCloser() {
    if (s) s->Close().Ignore();  // a read-only stream: nothing to report at close
  }
};

}  // namespace

// ---- prefix view ----

Error partPrefixReaderAt::seek(int64_t offset) {
  if (!stream_ || offset < streamPos_) {
    stream_.reset();
    auto s = open_();
    if (!s.ok()) return s.error();
    stream_ = std::move(*s);
    streamPos_ = 0;
    ++opens_;
  }
  uint8_t scratch[8192];
  while (streamPos_ < offset) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(offset - streamPos_, sizeof scratch));
    auto n = stream_->Read(std::span<uint8_t>(scratch, want));
    if (!n.ok()) {
      if (platform::Is(n.error(), platform::Eof())) {
        size_ = streamPos_;
        return platform::Eof();
      }
      return n.error();
    }
    streamPos_ += static_cast<int64_t>(*n);
    consumed_ += static_cast<int64_t>(*n);
  }
  return {};
}

std::pair<size_t, Error> partPrefixReaderAt::ReadAt(std::span<uint8_t> dst, int64_t offset) {
  if (offset < 0) return {0, Errorf("%w: negative read offset", ErrInvalidDocument())};
  if (dst.empty()) return {0, Error()};
  const int64_t len = static_cast<int64_t>(dst.size());
  if (offset > std::numeric_limits<int64_t>::max() - len)
    return {0, Errorf("%w: read offset overflow", ErrResourceLimitExceeded())};
  const int64_t end = offset + len;
  auto windowEnd = [&] { return windowStart_ + static_cast<int64_t>(window_.size()); };
  auto copyOut = [&]() -> size_t {
    if (offset < windowStart_ || offset >= windowEnd()) return 0;
    const size_t n = static_cast<size_t>(std::min(windowEnd(), end) - offset);
    std::memcpy(dst.data(), window_.data() + (offset - windowStart_), n);
    return n;
  };
  if (offset >= windowStart_ && end <= windowEnd()) return {copyOut(), Error()};
  const Error ending = [&] { return err_ ? err_ : platform::Eof(); }();
  if (size_ >= 0 && offset >= size_) return {0, ending};
  if (err_) return {0, err_};
  // The bytes below the limit: read on, or open the part again to go back.
  const int64_t within = std::min(end, limit_);
  if (offset < within) {
    if (Error e = seek(offset); e) {
      if (!platform::Is(e, platform::Eof())) {
        err_ = e;
        return {0, e};
      }
      return {0, platform::Eof()};
    }
    const int64_t want = std::min(limit_ - offset, std::max(within - offset, kMinStep));
    window_.resize(static_cast<size_t>(want));
    windowStart_ = offset;
    int64_t got = 0;
    while (got < want) {
      auto n = stream_->Read(std::span<uint8_t>(window_.data() + got, static_cast<size_t>(want - got)));
      if (!n.ok()) {
        if (platform::Is(n.error(), platform::Eof())) size_ = offset + got;
        else err_ = n.error();
        break;
      }
      got += static_cast<int64_t>(*n);
    }
    window_.resize(static_cast<size_t>(got));
    streamPos_ += got;
    consumed_ += got;
  }
  const size_t copied = copyOut();
  if (static_cast<int64_t>(copied) == len) return {copied, Error()};
  if (err_) return {copied, err_};
  // Asked past the limit: the part must end there.
  if (end > limit_ && (size_ < 0 || size_ > limit_)) {
    if (limitErr_) return {copied, limitErr_};
    if (Error e = seek(limit_); e) {
      if (!platform::Is(e, platform::Eof())) return {copied, err_ = e};
      return {copied, platform::Eof()};
    }
    uint8_t one[1];
    auto n = stream_->Read(one);
    if (n.ok()) {
      streamPos_ += static_cast<int64_t>(*n);
      limitErr_ = Errorf("%w: part exceeds byte limit", ErrResourceLimitExceeded());
      return {copied, limitErr_};
    }
    if (!platform::Is(n.error(), platform::Eof())) return {copied, err_ = n.error()};
    size_ = limit_;
  }
  return {copied, platform::Eof()};
}

// ---- header query ----

Result<ImageInfo> ReadImageInfo(const Reader* reader, const platform::Context* ctxIn, std::string_view name) {
  const platform::Context background;
  const platform::Context& ctx = ctxIn ? *ctxIn : background;
  VARNEL_RETURN_IF_ERROR(ctx.Err());
  if (reader == nullptr) return Errorf("%w: nil reader", ErrInvalidDocument());
  VARNEL_ASSIGN_OR_RETURN(auto lock, reader->readLock());
  const packageReader* pkg = reader->pkg();
  VARNEL_ASSIGN_OR_RETURN(std::string part, opcPartName(name));
  auto wrap = [&](const Error& e) { return NewPartError(part, "", e); };
  auto typed = pkg->contentType(part);
  if (!typed.ok()) return wrap(typed.error());
  const std::string& contentType = *typed;
  const std::string key = asciiLower(part);
  const std::string ct = asciiLower(contentType);
  const int64_t maxPart = reader->limits().MaxPartBytes;
  const WarningFunc& warn = reader->warning();
  Result<ImageInfo> info = Error();
  if (ct == "image/png" || ct == "image/jpeg") {
    auto s = pkg->openPartStream(ctx, key, maxPart);
    if (!s.ok()) return wrap(s.error());
    streamCloser closer{std::move(*s)};
    info = ct == "image/png" ? readPNGImageInfoWithWarning(ctx, *closer.s, part, contentType, maxPart, warn)
                             : readJPEGImageInfoWithWarning(ctx, *closer.s, part, contentType, maxPart, warn);
  } else if (ct == "image/tiff" || ct == "image/vnd.ms-photo") {
    const bool tiff = ct == "image/tiff";
    auto size = pkg->partSize(key);
    if (size.ok() && *size > static_cast<uint64_t>(maxPart))
      return wrap(Errorf("%w: part %q exceeds byte limit", ErrResourceLimitExceeded(), part));
    if (size.ok() && *size >= 1) {
      partPrefixReaderAt view(
          [&]() -> Result<std::unique_ptr<platform::Reader>> {
            auto s = pkg->openPartStream(ctx, key, maxPart);
            if (!s.ok()) return s.error();
            // Close the stream when the view drops it.
            struct closing final : platform::Reader {
              std::unique_ptr<partStream> s;
              ~closing() override { s->Close().Ignore(); }
              Result<size_t> Read(std::span<uint8_t> b) override { return s->Read(b); }
            };
            auto c = std::make_unique<closing>();
            c->s = std::move(*s);
            return std::unique_ptr<platform::Reader>(std::move(c));
          },
          maxPart);
      if (tiff) info = readTIFFImageInfoAtWithWarning(ctx, &view, static_cast<int64_t>(*size), part, contentType, warn);
      else info = jxrUnavailableError();
    } else {
      auto bytes = pkg->readItemsContext(ctx, key, maxPart);
      if (!bytes.ok()) return wrap(bytes.error());
      if (tiff) info = readTIFFImageInfoWithWarning(*bytes, part, contentType, warn);
      else info = jxrUnavailableError();
    }
  } else {
    return wrap(Errorf("%w: unexpected image content type %q", ErrInvalidDocument(), contentType));
  }
  if (!info.ok()) {
    if (platform::IsContextError(info.error())) return info.error();
    return wrap(info.error());
  }
  return info;
}

// ---- decoding query ----

namespace {

Result<ImageResource> readImage(const Reader* reader, const platform::Context& ctx, std::string_view name,
                                const ImageOptions* options) {
  int64_t byteBudget = reader->limits().MaxPartBytes > 0 ? reader->limits().MaxPartBytes : kImageDefaultMaxBytes;
  uint64_t pixelBudget = kImageDefaultMaxPixels;
  if (options) {
    if (options->MaxBytes != 0) byteBudget = options->MaxBytes;
    if (options->MaxPixels != 0) pixelBudget = options->MaxPixels;
  }
  if (byteBudget < 1) return Errorf("%w: image byte limit", ErrInvalidDocument());
  VARNEL_RETURN_IF_ERROR(ctx.Err());
  const packageReader* pkg = reader->pkg();
  VARNEL_ASSIGN_OR_RETURN(std::string part, opcPartName(name));
  auto wrap = [&](const Error& e) { return NewPartError(part, "", e); };
  auto typed = pkg->contentType(part);
  if (!typed.ok()) return wrap(typed.error());
  const std::string contentType = *typed;
  if (!requiredResourceMedia(2, contentType))
    return wrap(Errorf("%w: unexpected image content type %q", ErrInvalidDocument(), contentType));
  auto bytes = pkg->readItemsContext(ctx, asciiLower(part), std::min(reader->limits().MaxPartBytes, byteBudget));
  if (!bytes.ok()) return wrap(bytes.error());
  VARNEL_RETURN_IF_ERROR(ctx.Err());
  WarningBuffer wb = newWarningBuffer(reader->warning());
  auto decoded = decodeRasterImageWithWarning(ctx, *bytes, contentType, pixelBudget, byteBudget, part, wb.add);
  if (!decoded.ok()) {
    if (platform::IsContextError(decoded.error())) return decoded.error();
    return wrap(decoded.error());
  }
  std::shared_ptr<rasterImage> img = std::move(*decoded);
  std::optional<std::vector<uint8_t>> profile;
  if (img->profile) {
    if (img->profileCompressed) {
      // An embedded profile is inflated once, here, within the ICC budget
      // as well; the image keeps it for later conversions.
      const int64_t meta = reader->limits().MaxMetadataBytes;
      int64_t limit = meta > 0 && meta < byteBudget ? meta : byteBudget;
      limit = std::min(limit, kImageICCBudget);
      auto inflated = imageEmbeddedProfileBytes(img.get(), static_cast<uint64_t>(limit));
      if (!inflated.ok()) return wrap(inflated.error());
      if (*inflated) profile = **inflated;
    } else {
      profile = *img->profile;
    }
  }
  VARNEL_RETURN_IF_ERROR(ctx.Err());
  wb.flush();
  ImageResource res;
  res.Part = part;
  res.ContentType = contentType;
  res.Resolution = img->dpi;
  res.Data = std::move(*bytes);
  res.Profile = std::move(profile);
  res.source = std::move(img);
  res.maxBytes = byteBudget;
  return res;
}

}  // namespace

Result<ImageResource> ReadImage(const Reader* reader, const platform::Context* ctxIn, std::string_view name,
                                const ImageOptions* options) {
  if (reader == nullptr) return Errorf("%w: nil reader", ErrInvalidDocument());
  VARNEL_ASSIGN_OR_RETURN(auto lock, reader->readLock());
  const platform::Context background;
  return readImage(reader, ctxIn ? *ctxIn : background, name, options);
}

}  // namespace tolvey
