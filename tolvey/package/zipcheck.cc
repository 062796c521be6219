#include "tolvey/package/zipcheck.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "internal/platform/format.h"

namespace tolvey {

using platform::Error;
using platform::Errorf;
using platform::Result;

namespace {

constexpr uint32_t kEndSig = 0x06054b50;
constexpr uint32_t kLocatorSig = 0x07064b50;
constexpr uint32_t kEnd64Sig = 0x06064b50;
constexpr uint32_t kCentralSig = 0x02014b50;
constexpr uint32_t kLocalSig = 0x04034b50;
constexpr uint32_t kDigitalSig = 0x05054b50;
constexpr uint32_t kDescriptorSig = 0x08074b50;
constexpr uint32_t kMarker32 = 0xFFFFFFFF;
constexpr uint16_t kMarker16 = 0xFFFF;

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t le64(const uint8_t* p) { return le32(p) | (static_cast<uint64_t>(le32(p + 4)) << 32); }

Error invalid(const char* detail) { return Errorf("%w: %s", ErrInvalidDocument(), detail); }
Error unsupported(const char* detail) { return Errorf("%w: %s", ErrUnsupportedFeature(), detail); }
Error budget(const char* detail) { return Errorf("%w: %s", ErrResourceLimitExceeded(), detail); }

Error entryError(const platform::zip::File& f, Error cause) {
  std::string name = f.name;
  if (!name.empty() && name[0] == '/') name.erase(0, 1);
  return NewPartError("/" + name, "", std::move(cause));
}

// A read-ahead window over the central directory.
class CentralWindow {
 public:
  CentralWindow(const platform::ReaderAt& src, int64_t end) : src_(src), end_(end) {}

  Result<const uint8_t*> slice(int64_t off, int64_t n) {
    if (n == 0) return static_cast<const uint8_t*>(nullptr);
    if (off < 0 || off > end_ || end_ - off < n) return invalid("ZIP structural range");
    if (off >= start_ && off - start_ + n <= static_cast<int64_t>(valid_)) return buf_.data() + (off - start_);
    const int64_t want = std::min<int64_t>(std::max<int64_t>(n, 1 << 20), end_ - off);
    if (buf_.size() < static_cast<size_t>(want)) buf_.resize(static_cast<size_t>(want));
    VARNEL_RETURN_IF_ERROR(
        readPackageZIPAt(src_, end_, off, std::span<uint8_t>(buf_.data(), static_cast<size_t>(want))));
    start_ = off;
    valid_ = static_cast<size_t>(want);
    return buf_.data();
  }

 private:
  const platform::ReaderAt& src_;
  int64_t end_;
  std::vector<uint8_t> buf_;
  int64_t start_ = 0;
  size_t valid_ = 0;
};

// The central directory walk that tells whether a candidate start offset
// holds exactly `count` records ending at start + size.
Result<bool> walkCentral(const platform::Context& ctx, const platform::ReaderAt& src, int64_t s, uint64_t size,
                         uint64_t count, int64_t n) {
  if (size == 0) return count == 0 && s >= 0 && s <= n;
  if (s < 0 || static_cast<uint64_t>(n - s) < size) return false;
  const int64_t e = s + static_cast<int64_t>(size);
  CentralWindow w(src, e);
  int64_t pos = s;
  for (uint64_t i = 0; i < count; ++i) {
    if (i % 256 == 0) VARNEL_RETURN_IF_ERROR(ctx.Err());
    if (e - pos < 46) return false;
    VARNEL_ASSIGN_OR_RETURN(const uint8_t* h, w.slice(pos, 46));
    if (le32(h) != kCentralSig) return false;
    const int64_t nl = le16(h + 28), xl = le16(h + 30), cl = le16(h + 32);
    if (validateZIPMetadata(nl, xl, cl)) return false;
    const int64_t len = 46 + nl + xl + cl;
    if (e - pos < len) return false;
    pos += len;
  }
  if (pos == e) return true;
  if (e - pos < 6) return false;
  uint8_t rec[6];
  VARNEL_RETURN_IF_ERROR(readPackageZIPAt(src, e, pos, rec));
  return le32(rec) == kDigitalSig && 6 + static_cast<int64_t>(le16(rec + 4)) == e - pos;
}

// Whether [from, to) is exactly one digital signature record.
Result<bool> signatureRecord(const platform::ReaderAt& src, int64_t from, int64_t to) {
  if (to - from < 6) return false;
  uint8_t rec[6];
  VARNEL_RETURN_IF_ERROR(readPackageZIPAt(src, to, from, rec));
  return le32(rec) == kDigitalSig && 6 + static_cast<int64_t>(le16(rec + 4)) == to - from;
}

struct Locate64 {
  int64_t offset = 0;
  bool found = false;
};

Result<Locate64> locatePackageZIP64End(const platform::Context& ctx, const platform::ReaderAt& src, int64_t L,
                                       uint64_t R, const Limits& limits) {
  if (L < 56 || R > static_cast<uint64_t>(L - 56)) return Locate64{};
  auto test = [&](int64_t p) -> Result<bool> {
    VARNEL_RETURN_IF_ERROR(ctx.Err());
    uint8_t b[12];
    VARNEL_RETURN_IF_ERROR(readPackageZIPAt(src, L, p, b));
    return le32(b) == kEnd64Sig && static_cast<uint64_t>(p) + 12 + le64(b + 4) == static_cast<uint64_t>(L);
  };
  for (int64_t p : {static_cast<int64_t>(R), L - 56}) {
    VARNEL_ASSIGN_OR_RETURN(bool yes, test(p));
    if (yes) return Locate64{p, true};
  }
  int64_t lowest = static_cast<int64_t>(R);
  if (limits.MaxPackageBytes < L - lowest - 12) lowest = L - limits.MaxPackageBytes - 12;
  std::vector<uint8_t> buf;
  for (int64_t top = L - 56; top >= lowest;) {
    VARNEL_RETURN_IF_ERROR(ctx.Err());
    const int64_t from = std::max(top - 65535, lowest);
    const size_t n = static_cast<size_t>(top - from + 12);
    buf.resize(n);
    VARNEL_RETURN_IF_ERROR(readPackageZIPAt(src, L, from, buf));
    for (int64_t p = top; p >= from; --p) {
      const uint8_t* b = buf.data() + (p - from);
      if (le32(b) == kEnd64Sig && static_cast<uint64_t>(p) + 12 + le64(b + 4) == static_cast<uint64_t>(L))
        return Locate64{p, true};
    }
    top = from - 1;
  }
  return Locate64{};
}

struct End64 {
  uint64_t count = 0, size = 0, offset = 0;
};

Result<End64> readPackageZIP64End(const platform::ReaderAt& src, int64_t L, int64_t off, const Limits& limits) {
  uint8_t b[56];
  VARNEL_RETURN_IF_ERROR(readPackageZIPAt(src, L, off, b));
  if (le32(b) != kEnd64Sig) return invalid("ZIP64 end signature");
  const uint64_t recSize = le64(b + 4);
  if (recSize < 44 || static_cast<uint64_t>(L - off) != recSize + 12) return invalid("ZIP64 end size");
  if (recSize > static_cast<uint64_t>(limits.MaxPackageBytes)) return budget("ZIP64 metadata budget");
  if (le16(b + 14) >= 62) return unsupported("ZIP64 second-version end record");
  if (le32(b + 16) != 0 || le32(b + 20) != 0 || le64(b + 24) != le64(b + 32)) return unsupported("multiple ZIP64 disks");
  return End64{le64(b + 32), le64(b + 40), le64(b + 48)};
}

// ---- entry records ----

struct Extra64 {
  std::span<const uint8_t> data;
  bool found = false;
};

Result<Extra64> packageZIP64Extra(std::span<const uint8_t> extra) {
  Extra64 r;
  size_t i = 0;
  while (i < extra.size()) {
    if (extra.size() - i < 4) return invalid("ZIP extra field header");
    const uint16_t id = le16(extra.data() + i), len = le16(extra.data() + i + 2);
    i += 4;
    if (len > extra.size() - i) return invalid("ZIP extra field length");
    if (id == 0x0001) {
      if (r.found) return invalid("duplicate ZIP64 field");
      r.found = true;
      r.data = extra.subspan(i, len);
    }
    i += len;
  }
  return r;
}

struct Central64 {
  uint64_t usize = 0, csize = 0, offset = 0;
  uint32_t disk = 0;
  bool field = false;
};

Result<Central64> packageZIP64Values(std::span<const uint8_t> extra, uint32_t usize, uint32_t csize, uint32_t offset,
                                     uint16_t disk) {
  VARNEL_ASSIGN_OR_RETURN(Extra64 x, packageZIP64Extra(extra));
  Central64 v{usize, csize, offset, disk, x.found};
  size_t at = 0;
  auto take = [&](size_t n, uint64_t* out) -> Error {
    if (!x.found || x.data.size() - at < n) return invalid("incomplete ZIP64 field");
    *out = n == 8 ? le64(x.data.data() + at) : le32(x.data.data() + at);
    at += n;
    return {};
  };
  if (usize == kMarker32) VARNEL_RETURN_IF_ERROR(take(8, &v.usize));
  if (csize == kMarker32) VARNEL_RETURN_IF_ERROR(take(8, &v.csize));
  if (offset == kMarker32) VARNEL_RETURN_IF_ERROR(take(8, &v.offset));
  if (disk == kMarker16) {
    uint64_t d = 0;
    VARNEL_RETURN_IF_ERROR(take(4, &d));
    v.disk = static_cast<uint32_t>(d);
  }
  if (x.found && at < x.data.size()) return invalid("trailing bytes in ZIP64 field");
  return v;
}

struct Local64 {
  uint64_t usize = 0, csize = 0;
  bool used = false;
};

Result<Local64> packageZIPLocal64Values(std::span<const uint8_t> extra, uint32_t usize, uint32_t csize,
                                        bool hasDescriptor) {
  VARNEL_ASSIGN_OR_RETURN(Extra64 x, packageZIP64Extra(extra));
  if (usize == kMarker32 || csize == kMarker32) {
    if (!x.found || x.data.size() != 16) return invalid("incomplete ZIP64 local field");
    const uint64_t u = le64(x.data.data()), c = le64(x.data.data() + 8);
    if ((usize != kMarker32 && u != usize) || (csize != kMarker32 && c != csize))
      return invalid("mismatched ZIP64 local sizes");
    return Local64{u, c, true};
  }
  if (!x.found || !hasDescriptor) return Local64{usize, csize, false};
  if (x.data.empty()) return Local64{usize, csize, true};
  if (x.data.size() == 16) {
    if (le64(x.data.data()) != usize || le64(x.data.data() + 8) != csize) return invalid("mismatched ZIP64 local sizes");
    return Local64{usize, csize, true};
  }
  return invalid("invalid ZIP64 local field length");
}

// The central side of one entry, as its record holds it.
struct CentralEntry {
  std::string_view name;
  uint16_t version = 0, flags = 0, method = 0;
  uint32_t crc = 0;
  uint64_t csize = 0, usize = 0;
  bool marker = false;  // the offset or a size held its marker
  bool sizeMarker = false;
};

Error validateZIPLocalCentralHeaders(std::string_view lname, uint16_t lversion, uint16_t lflags, uint16_t lmethod,
                                     uint32_t lcrc, uint64_t lcsize, uint64_t lusize, bool lzip64,
                                     const CentralEntry& c) {
  if (lname != c.name) return invalid("ZIP local/central names");
  const uint16_t mask = c.method == 8 ? static_cast<uint16_t>(~0x0006) : static_cast<uint16_t>(0xFFFF);
  if (lmethod != c.method || (lflags & mask) != (c.flags & mask)) return invalid("ZIP local/central common fields");
  const bool centralNeeds = c.marker || c.csize >= kMarker32 || c.usize >= kMarker32;
  if ((lzip64 && lversion < 45) || (centralNeeds && c.version < 45) || (lversion >= 45 && c.version < 45))
    return invalid("ZIP64 extraction version");
  if (lversion != c.version) {
    auto accepted = [&](uint16_t v, bool needs64) {
      if (needs64) return v == 45;
      return (v == 10 && c.method == 0) || v == 20 || v == 45;
    };
    if (!accepted(lversion, lzip64) || !accepted(c.version, centralNeeds))
      return invalid("ZIP local/central extraction version");
  }
  const bool descriptor = (c.flags & 0x8) != 0;
  if (!descriptor) {
    if (lcrc != c.crc || lcsize != c.csize || lusize != c.usize) return invalid("ZIP local/central CRC or sizes");
  } else if ((lcrc != 0 && lcrc != c.crc) || (lcsize != 0 && lcsize != c.csize) || (lusize != 0 && lusize != c.usize)) {
    return invalid("ZIP descriptor local size placeholders");
  }
  if (c.method == 0 && c.csize != c.usize) return invalid("stored ZIP item sizes");
  return {};
}

Result<packageZIPLocal> readPackageZIPLocalWithBuf(const platform::ReaderAt& src, int64_t limit, int64_t off,
                                                   const CentralEntry& c, std::vector<uint8_t>& buf) {
  if (off < 0 || off > limit || limit - off < 30) return invalid("ZIP structural range");
  size_t got = static_cast<size_t>(std::min<int64_t>(limit - off, 256));
  if (buf.size() < got) buf.resize(got);
  {
    auto n = src.ReadAt(std::span<uint8_t>(buf.data(), got), off);
    if (!n.ok()) return Errorf("%w: ZIP structural read: %w", ErrInvalidDocument(), n.error());
    if (*n < 30) return Errorf("%w: ZIP structural read: %w", ErrInvalidDocument(), platform::UnexpectedEof());
    got = *n;
  }
  const uint8_t* h = buf.data();
  if (le32(h) != kLocalSig) return invalid("ZIP local record signature");
  const int64_t nl = le16(h + 26), xl = le16(h + 28);
  VARNEL_RETURN_IF_ERROR(validateZIPMetadata(nl, xl, 0));
  const int64_t headerLen = 30 + nl + xl;
  if (headerLen > limit - off) return invalid("ZIP structural range");
  if (static_cast<int64_t>(got) < headerLen) {
    buf.resize(static_cast<size_t>(headerLen));
    VARNEL_RETURN_IF_ERROR(readPackageZIPAt(src, limit, off + static_cast<int64_t>(got),
                                            std::span<uint8_t>(buf.data() + got, static_cast<size_t>(headerLen) - got)));
    h = buf.data();
  }
  const uint16_t lversion = le16(h + 4), lflags = le16(h + 6), lmethod = le16(h + 8);
  const uint32_t lcrc = le32(h + 14), lcsize = le32(h + 18), lusize = le32(h + 22);
  const std::string_view lname(reinterpret_cast<const char*>(h + 30), static_cast<size_t>(nl));
  VARNEL_ASSIGN_OR_RETURN(Local64 sizes,
                          packageZIPLocal64Values(std::span<const uint8_t>(h + 30 + nl, static_cast<size_t>(xl)),
                                                  lusize, lcsize, (c.flags & 0x8) != 0));
  VARNEL_RETURN_IF_ERROR(
      validateZIPLocalCentralHeaders(lname, lversion, lflags, lmethod, lcrc, sizes.csize, sizes.usize, sizes.used, c));
  const int64_t data = off + headerLen;
  if (static_cast<uint64_t>(limit - data) < c.csize) return invalid("ZIP data crosses central directory");
  packageZIPLocal p;
  p.start = off;
  p.data = data;
  p.end = data + static_cast<int64_t>(c.csize);
  p.localVersion = lversion;
  p.zip64 = sizes.used;
  p.cdSizeZIP64 = c.sizeMarker;
  return p;
}

Result<int64_t> packageZIPDescriptorLength(const platform::ReaderAt& src, int64_t limit, const CentralEntry& c,
                                           const packageZIPLocal& p) {
  std::vector<int> widths;
  if (p.zip64 || p.cdSizeZIP64 || c.csize >= kMarker32 || c.usize >= kMarker32) {
    widths = {8};
  } else if (p.localVersion >= 45 || c.version >= 45) {
    widths = {8, 4};
  } else {
    widths = {4};
  }
  const int64_t avail = std::min<int64_t>(limit - p.end, 28);
  if (avail <= 0) return invalid("truncated ZIP data descriptor");
  uint8_t b[28];
  VARNEL_RETURN_IF_ERROR(readPackageZIPAt(src, limit, p.end, std::span<uint8_t>(b, static_cast<size_t>(avail))));
  bool readable = false;
  for (int width : widths) {
    for (int crcOff : {0, 4}) {
      if (crcOff == 4 && (avail < 4 || le32(b) != kDescriptorSig)) continue;
      const int64_t len = crcOff + 4 + 2 * width;
      if (len > avail) continue;
      readable = true;
      const uint32_t crc = le32(b + crcOff);
      const uint64_t cs = width == 8 ? le64(b + crcOff + 4) : le32(b + crcOff + 4);
      const uint64_t us = width == 8 ? le64(b + crcOff + 4 + width) : le32(b + crcOff + 4 + width);
      if (crc != c.crc || cs != c.csize || us != c.usize) continue;
      if (widths.size() == 1 || width == 4 || p.end + len >= limit) return len;
      if (avail - len >= 4) {
        const uint32_t next = le32(b + len);
        if (next == kLocalSig || next == kCentralSig || next == kEndSig || next == kEnd64Sig || next == kDigitalSig)
          return len;
      }
    }
  }
  return invalid(readable ? "ZIP descriptor CRC or sizes" : "truncated ZIP data descriptor");
}

}  // namespace

Error readPackageZIPAt(const platform::ReaderAt& src, int64_t limit, int64_t off, std::span<uint8_t> buf) {
  if (off < 0 || off > limit || limit - off < static_cast<int64_t>(buf.size())) return invalid("ZIP structural range");
  if (buf.empty()) return {};
  auto n = src.ReadAt(buf, off);
  if (!n.ok()) return Errorf("%w: ZIP structural read: %w", ErrInvalidDocument(), n.error());
  if (*n < buf.size()) return Errorf("%w: ZIP structural read: %w", ErrInvalidDocument(), platform::UnexpectedEof());
  return {};
}

Error validateZIPMetadata(int64_t nameLen, int64_t extraLen, int64_t commentLen) {
  if (nameLen < 0 || extraLen < 0 || commentLen < 0 || nameLen + extraLen + commentLen > 65535)
    return invalid("ZIP item name, extra and comment exceed 65535 bytes");
  return {};
}

Result<packageZIPLayout> readPackageZIPEnd(const platform::Context& ctx, const platform::ReaderAt& src, int64_t size,
                                           const Limits& limits) {
  if (size < 22) return invalid("missing ZIP end record");
  const int64_t tailLen = std::min<int64_t>(size, 65557);
  std::vector<uint8_t> tail(static_cast<size_t>(tailLen));
  VARNEL_RETURN_IF_ERROR(readPackageZIPAt(src, size, size - tailLen, tail));
  int64_t at = -1;
  for (int64_t i = tailLen - 22; i >= 0; --i) {
    const uint8_t* p = tail.data() + i;
    if (le32(p) == kEndSig && i + 22 + le16(p + 20) == tailLen) {
      at = i;
      break;
    }
  }
  if (at < 0) return invalid("ZIP end record length");
  const uint8_t* e = tail.data() + at;
  packageZIPLayout layout;
  layout.footer = size - tailLen + at;
  const uint16_t disk = le16(e + 4), cdDisk = le16(e + 6), onDisk = le16(e + 8), total = le16(e + 10);
  const uint32_t size32 = le32(e + 12), offset32 = le32(e + 16);
  const bool markers = disk == kMarker16 || cdDisk == kMarker16 || onDisk == kMarker16 || total == kMarker16 ||
                       size32 == kMarker32 || offset32 == kMarker32;
  uint64_t count = total, cdSize = size32, cdOffset = offset32;
  int64_t n = layout.footer;
  bool zip64 = false;
  if (layout.footer >= 20) {
    uint8_t loc[20];
    VARNEL_RETURN_IF_ERROR(readPackageZIPAt(src, size, layout.footer - 20, loc));
    if (le32(loc) == kLocatorSig) {
      const int64_t L = layout.footer - 20;
      const uint64_t R = le64(loc + 8);
      VARNEL_ASSIGN_OR_RETURN(Locate64 found, locatePackageZIP64End(ctx, src, L, R, limits));
      if (found.found || markers) {
        if (le32(loc + 4) != 0 || le32(loc + 16) != 1) return unsupported("multiple ZIP64 disks");
        if (!found.found) return invalid("ZIP64 end offset");
        if ((disk != 0 && disk != kMarker16) || (cdDisk != 0 && cdDisk != kMarker16))
          return unsupported("multiple ZIP disks");
        VARNEL_ASSIGN_OR_RETURN(End64 e64, readPackageZIP64End(src, L, found.offset, limits));
        if ((onDisk != kMarker16 && onDisk != e64.count) || (total != kMarker16 && total != e64.count) ||
            (size32 != kMarker32 && size32 != e64.size) || (offset32 != kMarker32 && offset32 != e64.offset))
          return invalid("ZIP32/ZIP64 end fields");
        count = e64.count;
        cdSize = e64.size;
        cdOffset = e64.offset;
        n = found.offset;
        layout.base = static_cast<int64_t>(static_cast<uint64_t>(found.offset) - R);
        zip64 = true;
      }
    }
  }
  if (!zip64) {
    if (disk != 0 || cdDisk != 0 || onDisk != total) return unsupported("multiple ZIP disks");
    if (onDisk == kMarker16 || size32 == kMarker32 || offset32 == kMarker32) return invalid("missing ZIP64 end locator");
  }
  if (count > static_cast<uint64_t>(limits.MaxPartCount) || cdSize > static_cast<uint64_t>(limits.MaxPackageBytes))
    return budget("ZIP central metadata budget");
  auto bounds = [] { return invalid("ZIP central directory bounds"); };
  if (zip64) {
    if (layout.base < 0 || cdSize > static_cast<uint64_t>(n - layout.base) ||
        cdOffset > static_cast<uint64_t>(n - layout.base) - cdSize)
      return bounds();
  } else {
    if (cdSize > static_cast<uint64_t>(n) || cdOffset > static_cast<uint64_t>(n) - cdSize) return bounds();
    const int64_t size64 = static_cast<int64_t>(cdSize), offset64 = static_cast<int64_t>(cdOffset);
    const int64_t E = offset64 + size64;
    layout.base = 0;
    if (E != n) {
      VARNEL_ASSIGN_OR_RETURN(bool recorded, walkCentral(ctx, src, offset64, cdSize, count, n));
      bool found = false;
      if (recorded) {
        VARNEL_ASSIGN_OR_RETURN(bool sig, signatureRecord(src, E, n));
        found = sig;
      }
      if (!found && size64 > 0) {
        VARNEL_ASSIGN_OR_RETURN(bool before, walkCentral(ctx, src, n - size64, cdSize, count, n));
        if (before) {
          layout.base = n - E;
          found = true;
        }
      }
      if (!found && size64 > 0) {
        const int64_t from = std::max<int64_t>(E, n - 65541);
        if (n - from >= 6) {
          std::vector<uint8_t> win(static_cast<size_t>(n - from));
          VARNEL_RETURN_IF_ERROR(readPackageZIPAt(src, n, from, win));
          for (int64_t p = n - 6; p >= from && !found; --p) {
            const uint8_t* r = win.data() + (p - from);
            if (le32(r) != kDigitalSig || p + 6 + le16(r + 4) != n) continue;
            VARNEL_ASSIGN_OR_RETURN(bool ok, walkCentral(ctx, src, p - size64, cdSize, count, n));
            if (ok) {
              layout.base = p - E;
              found = true;
            }
          }
        }
      }
    }
  }
  layout.central = static_cast<int64_t>(cdOffset) + layout.base;
  layout.end = static_cast<int64_t>(cdOffset + cdSize) + layout.base;
  layout.count = count;
  if (layout.end != n) {
    VARNEL_ASSIGN_OR_RETURN(bool sig, layout.end < n ? signatureRecord(src, layout.end, n) : Result<bool>(false));
    if (!sig) return invalid("ZIP central/end record gap");
  }
  return layout;
}

Result<std::vector<packageZIPLocal>> validatePackageZIP(const platform::Context& ctx, const platform::ReaderAt& src,
                                                        const packageZIPLayout& layout,
                                                        const std::vector<platform::zip::File>& files) {
  if (layout.count != files.size()) return invalid("ZIP central entry count");
  CentralWindow w(src, layout.end);
  std::vector<uint8_t> localBuf(512);
  std::vector<packageZIPLocal> out;
  std::vector<CentralEntry> centrals;
  out.reserve(files.size());
  centrals.reserve(files.size());
  int64_t pos = layout.central;
  for (const platform::zip::File& f : files) {
    VARNEL_RETURN_IF_ERROR(ctx.Err());
    VARNEL_ASSIGN_OR_RETURN(const uint8_t* h, w.slice(pos, 46));
    if (le32(h) != kCentralSig) return invalid("ZIP central record signature");
    CentralEntry c;
    c.version = le16(h + 6);
    c.flags = le16(h + 8);
    c.method = le16(h + 10);
    c.crc = le32(h + 16);
    const uint32_t csize32 = le32(h + 20), usize32 = le32(h + 24), offset32 = le32(h + 42);
    const uint16_t disk16 = le16(h + 34);
    const int64_t nl = le16(h + 28), xl = le16(h + 30), cl = le16(h + 32);
    if (Error e = validateZIPMetadata(nl, xl, cl); e) return entryError(f, e);
    VARNEL_ASSIGN_OR_RETURN(const uint8_t* var, w.slice(pos + 46, nl + xl + cl));
    const std::string_view name(reinterpret_cast<const char*>(var), static_cast<size_t>(nl));
    if (name != f.name) return invalid("ZIP central name index");
    // The window may move on: keep what the local check needs.
    std::vector<uint8_t> extra(var + nl, var + nl + xl);
    VARNEL_ASSIGN_OR_RETURN(Central64 v, packageZIP64Values(extra, usize32, csize32, offset32, disk16));
    if (v.disk != 0) return unsupported("multiple ZIP disks");
    if (v.offset > static_cast<uint64_t>(layout.central - layout.base)) return invalid("ZIP local header offset");
    c.name = f.name;
    c.csize = v.csize;
    c.usize = v.usize;
    c.sizeMarker = csize32 == kMarker32 || usize32 == kMarker32;
    c.marker = c.sizeMarker || offset32 == kMarker32;
    auto local = readPackageZIPLocalWithBuf(src, layout.central, layout.base + static_cast<int64_t>(v.offset), c,
                                            localBuf);
    if (!local.ok()) return entryError(f, local.error());
    local->file = &f;
    out.push_back(*local);
    centrals.push_back(c);
    pos += 46 + nl + xl + cl;
  }
  if (pos < layout.end) {
    VARNEL_ASSIGN_OR_RETURN(bool sig, signatureRecord(src, pos, layout.end));
    if (!sig) return invalid("ZIP central trailing record");
  }
  std::vector<size_t> order(out.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return out[a].start < out[b].start; });
  std::vector<packageZIPLocal> sorted;
  sorted.reserve(out.size());
  for (size_t k = 0; k < order.size(); ++k) {
    VARNEL_RETURN_IF_ERROR(ctx.Err());
    packageZIPLocal p = out[order[k]];
    const CentralEntry& c = centrals[order[k]];
    const int64_t next = k + 1 < order.size() ? out[order[k + 1]].start : layout.central;
    if (next < p.end || p.start >= next) return entryError(*p.file, invalid("overlapping ZIP items"));
    p.finish = p.end;
    if (c.flags & 0x8) {
      auto len = packageZIPDescriptorLength(src, next, c, p);
      if (!len.ok()) return entryError(*p.file, len.error());
      p.finish += *len;
    }
    sorted.push_back(p);
  }
  return sorted;
}

}  // namespace tolvey
