// The first directory of a classic TIFF file, its typed value accessors and
// the header facts, read from memory or from a positional source.
#include <algorithm>

#include "internal/platform/format.h"
#include "internal/platform/io.h"
#include "tolvey/tiff/tiff.h"

namespace tolvey {

using platform::Error;
using platform::Errorf;
using platform::Result;

namespace {

constexpr uint32_t kMaxEntries = 4096;

// Errors that every accessor passes on unchanged.
bool passThrough(const Error& e) { return platform::Is(e, ErrResourceLimitExceeded()) || platform::IsContextError(e); }

Error headerError() { return Errorf("%w: TIFF header", ErrInvalidDocument()); }

// The checks shared by both readers once the 8 header bytes are known.
Error checkHeader(const uint8_t* h, bool* big) {
  if (h[0] == 0x49 && h[1] == 0x49) *big = false;
  else if (h[0] == 0x4D && h[1] == 0x4D) *big = true;
  else return Errorf("%w: TIFF byte order", ErrInvalidDocument());
  tiffDirectory d;
  d.big = *big;
  if (d.u16(h + 2) != 42) return Errorf("%w: TIFF version", ErrUnsupportedFeature());
  return {};
}

Error addEntries(tiffDirectory& d, const uint8_t* p, uint32_t n, uint64_t at) {
  std::vector<bool> seen(65536, false);
  d.entry.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    tiffEntry e;
    std::copy(p + 12 * i, p + 12 * i + 12, e.raw.begin());
    e.tag = d.u16(e.raw.data());
    e.at = at + 12 * uint64_t(i);
    if (seen[e.tag]) return Errorf("%w: duplicate TIFF tag %d", ErrInvalidDocument(), e.tag);
    seen[e.tag] = true;
    d.entry.push_back(e);
  }
  std::sort(d.entry.begin(), d.entry.end(), [](const tiffEntry& a, const tiffEntry& b) { return a.tag < b.tag; });
  return {};
}

}  // namespace

Error tiffInternalError(const char* what) {
  return Error::New(std::string("internal error: ") + what);
}

const tiffEntry* tiffDirectory::findEntry(uint16_t tag) const {
  auto it = std::lower_bound(entry.begin(), entry.end(), tag, [](const tiffEntry& a, uint16_t t) { return a.tag < t; });
  if (it == entry.end() || it->tag != tag) return nullptr;
  return &*it;
}

const std::array<uint8_t, 12>* tiffDirectory::find(uint16_t tag) const {
  const tiffEntry* e = findEntry(tag);
  return e ? &e->raw : nullptr;
}

uint16_t tiffDirectory::type(uint16_t tag) const {
  const auto* e = find(tag);
  return e ? u16(e->data() + 2) : 0;
}

uint32_t tiffDirectory::count(uint16_t tag) const {
  const auto* e = find(tag);
  return e ? u32(e->data() + 4) : 0;
}

Error tiffReadAtExact(const platform::Context& ctx, imageReaderAt* ra, std::span<uint8_t> dst, uint64_t offset) {
  VARNEL_RETURN_IF_ERROR(ctx.Err());
  if (dst.empty()) return {};
  auto [n, err] = ra->ReadAt(dst, static_cast<int64_t>(offset));
  const bool complete = n == dst.size() && (!err || platform::Is(err, platform::Eof()));
  if (err && !complete) {
    if (passThrough(err)) return err;
    return Errorf("%w: TIFF read", ErrInvalidDocument());
  }
  if (!complete) return Errorf("%w: truncated TIFF data", ErrInvalidDocument());
  return ctx.Err();
}

Result<tiffDirectory> readTIFFDirectory(std::span<const uint8_t> data) {
  if (data.size() < 8) return headerError();
  tiffDirectory d;
  d.data = data;
  d.size = static_cast<int64_t>(data.size());
  VARNEL_RETURN_IF_ERROR(checkHeader(data.data(), &d.big));
  const uint64_t ifd = d.u32(data.data() + 4);
  if (ifd < 8 || ifd + 2 > data.size()) return Errorf("%w: TIFF directory offset", ErrInvalidDocument());
  const uint32_t n = d.u16(data.data() + ifd);
  if (n > kMaxEntries) return Errorf("%w: TIFF directory entries", ErrResourceLimitExceeded());
  if (n == 0 || ifd + 2 + 12 * uint64_t(n) + 4 > data.size())
    return Errorf("%w: TIFF directory size", ErrInvalidDocument());
  VARNEL_RETURN_IF_ERROR(addEntries(d, data.data() + ifd + 2, n, ifd + 2));
  return d;
}

Result<tiffDirectory> readTIFFDirectoryAt(const platform::Context& ctx, imageReaderAt* ra, int64_t size) {
  VARNEL_RETURN_IF_ERROR(ctx.Err());
  if (size <= 7) return headerError();
  tiffDirectory d;
  d.ra = ra;
  d.size = size;
  d.ctx = &ctx;
  uint8_t h[8];
  VARNEL_RETURN_IF_ERROR(tiffReadAtExact(ctx, ra, h, 0));
  VARNEL_RETURN_IF_ERROR(checkHeader(h, &d.big));
  const uint64_t ifd = d.u32(h + 4);
  const uint64_t usize = static_cast<uint64_t>(size);
  if (ifd < 8 || ifd + 2 > usize) return Errorf("%w: TIFF directory offset", ErrInvalidDocument());
  uint8_t c[2];
  VARNEL_RETURN_IF_ERROR(tiffReadAtExact(ctx, ra, c, ifd));
  const uint32_t n = d.u16(c);
  if (n > kMaxEntries) return Errorf("%w: TIFF directory entries", ErrResourceLimitExceeded());
  if (n == 0 || ifd + 2 + 12 * uint64_t(n) + 4 > usize) return Errorf("%w: TIFF directory size", ErrInvalidDocument());
  std::vector<uint8_t> entries(12 * size_t(n));
  VARNEL_RETURN_IF_ERROR(tiffReadAtExact(ctx, ra, entries, ifd + 2));
  VARNEL_RETURN_IF_ERROR(addEntries(d, entries.data(), n, ifd + 2));
  return d;
}

Result<tiffValue> tiffDirectory::slice(uint64_t offset, uint64_t length) const {
  const uint64_t n = static_cast<uint64_t>(size);
  if (offset > n || length > n - offset) return Errorf("%w: TIFF field offset", ErrInvalidDocument());
  if (ra == nullptr) return tiffValue(data.subspan(offset, length));
  std::vector<uint8_t> buf(length);
  VARNEL_RETURN_IF_ERROR(tiffReadAtExact(ctx ? *ctx : platform::Context::Background(), ra, buf, offset));
  return tiffValue(std::move(buf));
}

Result<tiffField> tiffDirectory::field(uint16_t tag, uint64_t count, bool allowLong) const {
  const auto* e = find(tag);
  if (!e) return Errorf("%w: missing TIFF tag %d", ErrInvalidDocument(), tag);
  const uint16_t t = u16(e->data() + 2);
  int sz = 0;
  if (t == kTIFFShort) sz = 2;
  else if (t == kTIFFLong && allowLong) sz = 4;
  else return Errorf("%w: TIFF tag %d type", ErrInvalidDocument(), tag);
  if (u32(e->data() + 4) != count) return Errorf("%w: TIFF tag %d count", ErrInvalidDocument(), tag);
  const uint64_t total = count * static_cast<uint64_t>(sz);
  tiffField f;
  f.size = sz;
  if (total <= 4) {
    // In memory the view is of the file's own bytes, so it stays valid
    // whatever becomes of this directory record.
    if (ra == nullptr) f.value = tiffValue(data.subspan(findEntry(tag)->at + 8, total));
    else f.value = tiffValue(std::vector<uint8_t>(e->data() + 8, e->data() + 8 + total));
    return f;
  }
  auto s = slice(u32(e->data() + 8), total);
  if (!s.ok()) {
    if (passThrough(s.error())) return s.error();
    return Errorf("%w: TIFF tag %d offset", ErrInvalidDocument(), tag);
  }
  f.value = std::move(*s);
  return f;
}

Result<uint32_t> tiffDirectory::number(uint16_t tag, uint32_t def, bool allowLong) const {
  if (!has(tag)) return def;
  VARNEL_ASSIGN_OR_RETURN(tiffField f, field(tag, 1, allowLong));
  return integer(f.value.bytes(), f.size);
}

Result<std::optional<std::span<const uint8_t>>> tiffDirectory::byteField(uint16_t tag, uint64_t budget) const {
  const auto* e = find(tag);
  if (!e) return std::optional<std::span<const uint8_t>>();
  if (u16(e->data() + 2) != kTIFFUndefined) return Errorf("%w: TIFF byte tag %d type", ErrInvalidDocument(), tag);
  const uint64_t n = u32(e->data() + 4);
  if (n > budget) return Errorf("%w: TIFF byte tag %d budget", ErrResourceLimitExceeded(), tag);
  if (n <= 4) {
    if (ra != nullptr) return Errorf("%w: TIFF byte tag %d offset", ErrInvalidDocument(), tag);
    return std::optional<std::span<const uint8_t>>(data.subspan(findEntry(tag)->at + 8, n));
  }
  const uint64_t off = u32(e->data() + 8);
  if (ra != nullptr || off > data.size() || n > data.size() - off)
    return Errorf("%w: TIFF byte tag %d offset", ErrInvalidDocument(), tag);
  return std::optional<std::span<const uint8_t>>(data.subspan(off, n));
}

Result<std::optional<std::vector<double>>> tiffDirectory::rationalSlice(uint16_t tag, uint64_t count) const {
  const auto* e = find(tag);
  if (!e) return std::optional<std::vector<double>>();
  if (u16(e->data() + 2) != kTIFFRational || u32(e->data() + 4) != count)
    return Errorf("%w: TIFF rational tag %d", ErrInvalidDocument(), tag);
  const uint64_t off = u32(e->data() + 8);
  if (ra != nullptr || off > data.size() || 8 * count > data.size() - off)
    return Errorf("%w: TIFF rational tag %d offset", ErrInvalidDocument(), tag);
  std::vector<double> out;
  out.reserve(count);
  for (uint64_t i = 0; i < count; ++i) {
    const uint32_t num = u32(data.data() + off + 8 * i), den = u32(data.data() + off + 8 * i + 4);
    if (den == 0) return Errorf("%w: TIFF rational tag %d denominator", ErrInvalidDocument(), tag);
    out.push_back(static_cast<double>(num) / static_cast<double>(den));
  }
  return std::optional<std::vector<double>>(std::move(out));
}

Error tiffDirectory::rationalDefaults(uint16_t tag, std::span<const std::pair<uint32_t, uint32_t>> expected) const {
  const auto* e = find(tag);
  if (!e) return {};
  const uint64_t count = expected.size();
  if (u16(e->data() + 2) != kTIFFRational || u32(e->data() + 4) != count)
    return Errorf("%w: TIFF rational tag %d", ErrInvalidDocument(), tag);
  const uint64_t off = u32(e->data() + 8);
  if (ra != nullptr || off > data.size() || 8 * count > data.size() - off)
    return Errorf("%w: TIFF rational tag %d offset", ErrInvalidDocument(), tag);
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t num = u32(data.data() + off + 8 * i), den = u32(data.data() + off + 8 * i + 4);
    if (den == 0) return Errorf("%w: TIFF rational tag %d denominator", ErrInvalidDocument(), tag);
    if (num * expected[i].second != den * expected[i].first)
      return Errorf("%w: TIFF rational tag %d color interpretation", ErrUnsupportedFeature(), tag);
  }
  return {};
}

Result<Point> tiffDirectory::resolution(const std::string& part, const WarningFunc& warn) const {
  VARNEL_ASSIGN_OR_RETURN(uint32_t unit, number(296, 2, false));
  if (unit < 1 || unit > 3) return Errorf("%w: TIFF resolution unit", ErrInvalidDocument());
  Point dpi{96, 96};
  for (uint16_t tag : {uint16_t{282}, uint16_t{283}}) {
    const auto* e = find(tag);
    if (!e) continue;
    if (u16(e->data() + 2) != kTIFFRational || u32(e->data() + 4) != 1)
      return Errorf("%w: TIFF resolution field", ErrInvalidDocument());
    auto s = slice(u32(e->data() + 8), 8);
    if (!s.ok()) {
      if (passThrough(s.error())) return s.error();
      return Errorf("%w: TIFF resolution offset", ErrInvalidDocument());
    }
    const uint8_t* p = s->bytes().data();
    const uint32_t num = u32(p), den = u32(p + 4);
    double& v = tag == 282 ? dpi.X : dpi.Y;
    if (num != 0 && den != 0) {
      v = static_cast<double>(num) / static_cast<double>(den);
      if (unit == 3) v *= 2.54;
      continue;
    }
    if (!warn) return Errorf("%w: TIFF resolution value", ErrInvalidDocument());
    warn(Diagnostic{part, "", "", "TIFF header has zero resolution, falling back to 96 DPI"});
  }
  return dpi;
}

Result<tiffHeader> parseTIFFHeaderWithWarning(std::span<const uint8_t> data, const std::string& part,
                                              const WarningFunc& warn) {
  VARNEL_ASSIGN_OR_RETURN(tiffDirectory dir, readTIFFDirectory(data));
  return parseTIFFHeaderFromDirectoryWithWarning(std::move(dir), part, warn);
}

Result<tiffHeader> parseTIFFHeaderFromDirectoryWithWarning(tiffDirectory dir, const std::string& part,
                                                           const WarningFunc& warn) {
  tiffHeader h;
  VARNEL_ASSIGN_OR_RETURN(h.width, dir.number(256, 0, true));
  VARNEL_ASSIGN_OR_RETURN(h.height, dir.number(257, 0, true));
  if (h.width == 0 || h.height == 0) return Errorf("%w: empty TIFF image", ErrInvalidDocument());
  if (h.width > kImageMaxSide || h.height > kImageMaxSide)
    return Errorf("%w: TIFF image dimensions", ErrResourceLimitExceeded());
  VARNEL_ASSIGN_OR_RETURN(h.compression, dir.number(259, 1, false));
  switch (h.compression) {
    case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 32773: case 32946: break;
    default: return Errorf("%w: TIFF compression %d", ErrUnsupportedFeature(), h.compression);
  }
  if (!dir.has(262)) return Errorf("%w: missing TIFF photometric interpretation", ErrInvalidDocument());
  VARNEL_ASSIGN_OR_RETURN(h.photo, dir.number(262, 0, false));
  switch (h.photo) {
    case 0: case 1: case 2: case 3: case 5: case 6: break;
    default: return Errorf("%w: TIFF photometric interpretation %d", ErrUnsupportedFeature(), h.photo);
  }
  VARNEL_ASSIGN_OR_RETURN(h.channels, dir.number(277, 1, false));
  if (h.photo == 5) {
    VARNEL_ASSIGN_OR_RETURN(uint32_t inkSet, dir.number(332, 1, false));
    VARNEL_ASSIGN_OR_RETURN(uint32_t inks, dir.number(334, 4, false));
    if (inkSet != 1) return Errorf("%w: TIFF separated ink set", ErrUnsupportedFeature());
    if (inks != 4) return Errorf("%w: TIFF CMYK ink count", ErrInvalidDocument());
    h.base = 4;
  } else if (h.photo == 2 || h.photo == 6) {
    h.base = 3;
  } else {
    h.base = 1;
  }
  if (h.channels < h.base || h.channels > h.base + 1 || (h.photo == 3 && h.channels != 1))
    return Errorf("%w: TIFF sample count", ErrUnsupportedFeature());
  if (dir.has(339)) {
    VARNEL_ASSIGN_OR_RETURN(tiffField f, dir.field(339, h.channels, false));
    const auto b = f.value.bytes();
    h.sampleFormat = dir.u16(b.data());
    if (h.sampleFormat < 1 || h.sampleFormat > 3) return Errorf("%w: TIFF sample format", ErrUnsupportedFeature());
    for (uint32_t i = 1; i < h.channels; ++i)
      if (dir.u16(b.data() + 2 * i) != h.sampleFormat)
        return Errorf("%w: mixed TIFF sample formats", ErrUnsupportedFeature());
  }
  if (dir.has(258)) {
    VARNEL_ASSIGN_OR_RETURN(tiffField f, dir.field(258, h.channels, false));
    const auto b = f.value.bytes();
    h.bits = dir.u16(b.data());
    for (uint32_t i = 1; i < h.channels; ++i)
      if (dir.u16(b.data() + 2 * i) != h.bits) return Errorf("%w: mixed TIFF sample depths", ErrUnsupportedFeature());
  }
  const bool extra = h.channels > h.base;
  switch (h.sampleFormat) {
    case 1: {
      const bool ok = (h.bits == 1 || h.bits == 4 || h.bits == 8 || h.bits == 16) &&
                      !((h.photo == 2 || h.photo == 5 || h.photo == 6) && h.bits < 8) &&
                      !(h.photo == 3 && h.bits == 16) && !(extra && h.bits < 8);
      if (!ok) return Errorf("%w: TIFF sample depth", ErrUnsupportedFeature());
      break;
    }
    case 2:
      if ((h.bits != 8 && h.bits != 16) || h.photo == 3 || h.photo == 6)
        return Errorf("%w: TIFF signed sample depth", ErrUnsupportedFeature());
      break;
    default:
      if (h.bits != 32 || h.photo == 3 || h.photo == 6)
        return Errorf("%w: TIFF floating sample depth", ErrUnsupportedFeature());
      break;
  }
  if (dir.has(338)) {
    if (h.channels != h.base + 1) return Errorf("%w: unexpected TIFF extra sample", ErrInvalidDocument());
    VARNEL_ASSIGN_OR_RETURN(h.alpha, dir.number(338, 0, false));
    if (h.alpha > 2) return Errorf("%w: TIFF alpha interpretation", ErrUnsupportedFeature());
  } else if (extra) {
    return Errorf("%w: missing TIFF ExtraSamples", ErrInvalidDocument());
  }
  VARNEL_ASSIGN_OR_RETURN(h.dpi, dir.resolution(part, warn));
  switch (h.photo) {
    case 0: case 1: h.colorChannels = 1; h.colorSpace = ImageColorSpace::kGray; break;
    case 5: h.colorChannels = 4; h.colorSpace = ImageColorSpace::kCMYK; break;
    default: h.colorChannels = 3; h.colorSpace = ImageColorSpace::kRGB; break;
  }
  h.bitDepth = h.photo == 3 ? 16 : h.bits;
  h.jpegCompression = h.compression == 6 || h.compression == 7;
  h.dir = std::move(dir);
  return h;
}

namespace {

ImageInfo infoOf(const tiffHeader& h, const std::string& part, const std::string& contentType) {
  ImageInfo info;
  info.Part = part;
  info.ContentType = contentType;
  info.Width = h.width;
  info.Height = h.height;
  info.DPIX = h.dpi.X;
  info.DPIY = h.dpi.Y;
  info.ColorSpace = h.colorSpace;
  info.BitDepth = h.bitDepth;
  info.HasAlpha = h.alpha != 0;
  info.IsFloat = h.sampleFormat == 3;
  info.Orientation = 1;
  info.HasICCProfile = h.dir.has(34675);
  return info;
}

}  // namespace

Result<ImageInfo> readTIFFImageInfoWithWarning(std::span<const uint8_t> data, const std::string& part,
                                               const std::string& contentType, const WarningFunc& warn) {
  WarningBuffer buf = newWarningBuffer(warn);
  VARNEL_ASSIGN_OR_RETURN(tiffHeader h, parseTIFFHeaderWithWarning(data, part, buf.add));
  buf.flush();
  return infoOf(h, part, contentType);
}

Result<ImageInfo> readTIFFImageInfoAtWithWarning(const platform::Context& ctx, imageReaderAt* ra, int64_t size,
                                                 const std::string& part, const std::string& contentType,
                                                 const WarningFunc& warn) {
  VARNEL_ASSIGN_OR_RETURN(tiffDirectory dir, readTIFFDirectoryAt(ctx, ra, size));
  WarningBuffer buf = newWarningBuffer(warn);
  VARNEL_ASSIGN_OR_RETURN(tiffHeader h, parseTIFFHeaderFromDirectoryWithWarning(std::move(dir), part, buf.add));
  VARNEL_RETURN_IF_ERROR(ctx.Err());
  buf.flush();
  return infoOf(h, part, contentType);
}

}  // namespace tolvey
