#include "varnel/editor/image_checks.h"

#include <cstring>
#include <limits>
#include <unordered_set>
#include <vector>

#include "internal/platform/format.h"

namespace varnel {

namespace {

using platform::Error;

uint8_t u8(std::string_view d, uint64_t p) { return static_cast<uint8_t>(d[p]); }
uint32_t be16(std::string_view d, uint64_t p) { return (uint32_t{u8(d, p)} << 8) | u8(d, p + 1); }
uint32_t be32(std::string_view d, uint64_t p) {
  return (uint32_t{u8(d, p)} << 24) | (uint32_t{u8(d, p + 1)} << 16) | (uint32_t{u8(d, p + 2)} << 8) | u8(d, p + 3);
}
uint32_t le16(std::string_view d, uint64_t p) { return uint32_t{u8(d, p)} | (uint32_t{u8(d, p + 1)} << 8); }
uint32_t le32(std::string_view d, uint64_t p) {
  return uint32_t{u8(d, p)} | (uint32_t{u8(d, p + 1)} << 8) | (uint32_t{u8(d, p + 2)} << 16) |
         (uint32_t{u8(d, p + 3)} << 24);
}

Error cancelled(const platform::Context& ctx) { return ctx.Err(); }

constexpr std::string_view kPNGSignature("\x89PNG\r\n\x1a\n", 8);
constexpr std::string_view kJBIG2Signature("\x97JB2\r\n\x1a\n", 8);
constexpr std::string_view kJP2Signature("\x00\x00\x00\x0cjP  \r\n\x87\n", 12);
constexpr std::string_view kJXLContainer("\x00\x00\x00\x0cJXL \r\n\x87\n", 12);

bool startsWith(std::string_view d, std::string_view p) { return d.substr(0, p.size()) == p; }

Error unexpectedEOF() { return Error::New("unexpected EOF"); }

// ---- TIFF numbers in the file's byte order ----

struct tiffReader {
  std::string_view d;
  bool big;
  uint32_t u16(uint64_t p) const { return big ? be16(d, p) : le16(d, p); }
  uint32_t u32(uint64_t p) const { return big ? be32(d, p) : le32(d, p); }
  // The first value of an entry whose value lies inline (SHORT or LONG).
  uint32_t inlineValue(uint64_t entry) const {
    const uint32_t type = u16(entry + 2);
    return type == 3 ? u16(entry + 8) : u32(entry + 8);
  }
};

// ---- configurations ----

platform::Result<imageConfig> pngConfig(std::string_view d) {
  if (d.size() < 24) return unexpectedEOF();
  if (d.substr(12, 4) != "IHDR") return Error::New("png: invalid format: chunk out of order");
  return imageConfig{"png", be32(d, 16), be32(d, 20)};
}

platform::Result<imageConfig> jpegConfig(std::string_view d) {
  uint64_t pos = 2;
  const uint64_t n = d.size();
  for (;;) {
    if (pos >= n) return unexpectedEOF();
    if (u8(d, pos) != 0xFF) return Error::New("invalid JPEG format: missing 0xff marker start");
    while (pos < n && u8(d, pos) == 0xFF) ++pos;
    if (pos >= n) return unexpectedEOF();
    const uint8_t code = u8(d, pos);
    const uint64_t at = pos;
    if (code == 0x00 || code == 0x01 || (code >= 0xD0 && code <= 0xD7)) {
      pos = at + 1;
      continue;
    }
    if (code == 0xD9 || code == 0xDA) return Error::New("invalid JPEG format: missing SOF marker");
    if (n - (at + 1) < 2) return unexpectedEOF();
    const uint64_t len = be16(d, at + 1);
    if (len < 2 || at + 1 + len > n) return unexpectedEOF();
    const bool sof = code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
    if (sof) {
      if (len < 7) return Error::New("invalid JPEG format: short SOF marker");
      return imageConfig{"jpeg", be16(d, at + 6), be16(d, at + 4)};
    }
    pos = at + 1 + len;
  }
}

platform::Result<imageConfig> jbig2Config(std::string_view d);

platform::Result<imageConfig> jp2Config(std::string_view d) {
  // Boxes: length (4), type (4), payload; the image header box sits inside
  // the JP2 header box.
  auto findBox = [&](uint64_t from, uint64_t to, std::string_view type, uint64_t* payload,
                     uint64_t* end) -> bool {
    uint64_t p = from;
    while (to - p >= 8) {
      uint64_t len = be32(d, p);
      uint64_t head = 8;
      if (len == 1) {
        if (to - p < 16) return false;
        len = (uint64_t{be32(d, p + 8)} << 32) | be32(d, p + 12);
        head = 16;
      } else if (len == 0) {
        len = to - p;
      }
      if (len < head || len > to - p) return false;
      if (d.substr(p + 4, 4) == type) {
        *payload = p + head;
        *end = p + len;
        return true;
      }
      p += len;
    }
    return false;
  };
  uint64_t hp = 0, he = 0, ip = 0, ie = 0;
  if (!findBox(0, d.size(), "jp2h", &hp, &he) || !findBox(hp, he, "ihdr", &ip, &ie) || ie - ip < 8) {
    return Error::New("jpeg2000: missing image header");
  }
  return imageConfig{"jpeg2000", be32(d, ip + 4), be32(d, ip)};
}

platform::Result<imageConfig> j2kConfig(std::string_view d) {
  if (d.size() < 24) return unexpectedEOF();
  const int64_t w = int64_t{be32(d, 8)} - int64_t{be32(d, 16)};
  const int64_t h = int64_t{be32(d, 12)} - int64_t{be32(d, 20)};
  return imageConfig{"jpeg2000", w < 0 ? 0 : w, h < 0 ? 0 : h};
}

// Contiguous run of set bits.
bool contiguous(uint32_t m) {
  if (m == 0) return true;
  while ((m & 1) == 0) m >>= 1;
  return (m & (m + 1)) == 0;
}

}  // namespace

bool isJPEGXR(std::string_view d) {
  return (d.size() >= 4 && startsWith(d, std::string_view("\x49\x49\xBC\x01", 4))) ||
         (d.size() >= 8 && startsWith(d, std::string_view("WMPHOTO\0", 8)));
}

bool isJPEGXL(std::string_view d) {
  return startsWith(d, kJXLContainer) || (d.size() >= 2 && startsWith(d, std::string_view("\xFF\x0A", 2)));
}

platform::Result<imageConfig> decodeConfigData(const platform::Context& ctx, std::string_view d) {
  if (Error err = cancelled(ctx)) return err;
  if (startsWith(d, kPNGSignature)) return pngConfig(d);
  if (startsWith(d, std::string_view("\xFF\xD8", 2))) return jpegConfig(d);
  if (startsWith(d, "GIF87a") || startsWith(d, "GIF89a")) {
    if (d.size() < 10) return unexpectedEOF();
    return imageConfig{"gif", le16(d, 6), le16(d, 8)};
  }
  if (startsWith(d, "BM")) {
    auto h = parseBMPHeader(d);
    if (!h.ok()) return h.error();
    const int64_t height = h->height < 0 ? -int64_t{h->height} : h->height;
    return imageConfig{"bmp", h->width, height};
  }
  if (startsWith(d, std::string_view("II*\0", 4)) || startsWith(d, std::string_view("MM\0*", 4))) {
    auto layout = readTIFFLayout(ctx, d);
    if (!layout.ok()) return layout.error();
    return imageConfig{"tiff", layout->width, layout->height};
  }
  if (startsWith(d, kJBIG2Signature)) return jbig2Config(d);
  if (startsWith(d, kJP2Signature)) return jp2Config(d);
  if (startsWith(d, std::string_view("\xFF\x4F\xFF\x51", 4))) return j2kConfig(d);
  return Error::New("image: unknown format");
}

// ---- dispatcher ----

platform::Error validateImageStructure(const platform::Context& ctx, std::string_view data, std::string_view format) {
  if (format == "bmp") return validateBMPStructure(ctx, data);
  if (format == "png") return validatePNGStructure(ctx, data);
  if (format == "jpeg") return validateJPEGStructure(ctx, data);
  if (format == "tiff") return validateTIFFStructure(ctx, data);
  if (format == "jbig2") return validateJBIG2Structure(ctx, data);
  return platform::Errorf("unsupported image format %s", format);
}

// ---- JPEG ----

platform::Error validateJPEGStructure(const platform::Context& ctx, std::string_view d) {
  const uint64_t n = d.size();
  if (n < 4 || u8(d, 0) != 0xFF || u8(d, 1) != 0xD8) return Error::New("invalid JPEG header");
  bool frame = false, scan = false;
  uint64_t pos = 2;
  for (;;) {
    if (pos >= n) return Error::New("truncated JPEG image");
    if (Error err = cancelled(ctx)) return err;
    if (u8(d, pos) != 0xFF) return Error::New("invalid JPEG marker");
    while (pos < n && u8(d, pos) == 0xFF) ++pos;
    if (pos >= n) return Error::New("truncated JPEG image");
    const uint8_t code = u8(d, pos);
    const uint64_t at = pos;
    if (code == 0xD9) {
      if (frame && scan) return {};
      return Error::New("incomplete JPEG image");
    }
    if (code == 0xD8) return Error::New("unexpected JPEG SOI marker");
    if (code == 0x00 || code == 0x01 || (code >= 0xD0 && code <= 0xD7)) {
      pos = at + 1;
      continue;
    }
    if (n - (at + 1) < 2) return Error::New("truncated JPEG segment");
    const uint64_t len = be16(d, at + 1);
    const uint64_t end = at + 1 + len;
    if (len < 2 || end > n) return Error::New("truncated JPEG segment");
    if (code >= 0xC0 && code <= 0xC2) {
      if (len < 8 || u8(d, at + 3) != 8) return Error::New("unsupported JPEG precision");
      frame = true;
    } else if (code == 0xC3 || (code >= 0xC5 && code <= 0xC7) || (code >= 0xC9 && code <= 0xCB) ||
               (code >= 0xCD && code <= 0xCF)) {
      return platform::Errorf("unsupported JPEG SOF marker 0x%02x", code);
    }
    if (code != 0xDA) {
      pos = end;
      continue;
    }
    // Entropy-coded data: stuffed zeros and restart markers belong to it;
    // any other marker ends the scan.
    uint64_t p = end;
    for (uint64_t round = 0;; ++round) {
      if ((round & 1023) == 0) {
        if (Error err = cancelled(ctx)) return err;
      }
      const void* ff = p < n ? std::memchr(d.data() + p, 0xFF, n - p) : nullptr;
      if (ff == nullptr) return Error::New("truncated JPEG scan");
      const uint64_t q = static_cast<uint64_t>(static_cast<const char*>(ff) - d.data());
      uint64_t r = q;
      while (r < n && u8(d, r) == 0xFF) ++r;
      if (r >= n) return Error::New("truncated JPEG scan");
      const uint8_t c = u8(d, r);
      if (c == 0x00 || (c >= 0xD0 && c <= 0xD7)) {
        p = r + 1;
        continue;
      }
      scan = true;
      pos = q;
      break;
    }
  }
}

// ---- PNG ----

platform::Error validatePNGStructure(const platform::Context& ctx, std::string_view d) {
  const uint64_t n = d.size();
  if (n <= 32 || !startsWith(d, kPNGSignature)) return Error::New("invalid PNG header");
  bool ihdr = false, paletted = false, plte = false, idat = false;
  uint8_t zlib[2] = {0, 0};
  int zn = 0;
  uint64_t pos = 8;
  for (;;) {
    if (pos >= n) return Error::New("truncated PNG image");
    if (Error err = cancelled(ctx)) return err;
    if (n - pos < 12) return Error::New("truncated PNG chunk");
    const uint64_t len = be32(d, pos);
    if (len > n - pos - 12) return Error::New("truncated PNG chunk");
    const std::string_view type = d.substr(pos + 4, 4);
    const uint64_t body = pos + 8;
    if (type == "IHDR") {
      if (len != 13) return Error::New("invalid PNG IHDR chunk");
      paletted = u8(d, body + 9) == 3;
      ihdr = true;
    } else if (type == "PLTE") {
      if (len == 0 || len % 3 != 0 || len > 768) return Error::New("invalid PNG PLTE chunk");
      plte = true;
    } else if (type == "IDAT") {
      for (uint64_t i = 0; zn < 2 && i < len; ++i) zlib[zn++] = u8(d, body + i);
      idat = true;
    } else if (type == "acTL") {
      return Error::New("animated PNG images are not supported");
    } else if (type == "IEND") {
      if (len != 0 || !ihdr || !idat || (paletted && !plte) || zn < 2) return Error::New("incomplete PNG image");
      const bool ok = (zlib[0] & 0x0F) == 8 && (zlib[0] >> 4) <= 7 && (zlib[1] & 0x20) == 0 &&
                      ((uint32_t{zlib[0]} << 8) | zlib[1]) % 31 == 0;
      if (!ok) return Error::New("invalid PNG zlib header");
      return {};
    }
    pos = body + len + 4;
  }
}

// ---- JBIG2 ----

namespace {

struct jbig2Segment {
  uint32_t number = 0;
  uint8_t type = 0;
  uint32_t page = 0;
  uint32_t dataLength = 0;
  uint64_t headerEnd = 0;  // position just behind the header
};

// Reads the segment header at pos.
platform::Result<jbig2Segment> readJBIG2Segment(std::string_view d, uint64_t pos) {
  const uint64_t n = d.size();
  if (n - pos < 6) return Error::New("truncated JBIG2 segment header");
  jbig2Segment s;
  s.number = be32(d, pos);
  const uint8_t flags = u8(d, pos + 4);
  uint64_t refs = u8(d, pos + 5) >> 5;
  uint64_t p;
  if (refs == 5 || refs == 6) return Error::New("invalid JBIG2 referred segment count");
  if (refs <= 4) {
    p = pos + 6;
  } else {
    if (n - (pos + 5) < 4) return Error::New("truncated JBIG2 segment header");
    refs = be32(d, pos + 5) & 0x1FFFFFFF;
    if (refs > 1024) return Error::New("invalid JBIG2 referred segment count");
    p = pos + 9;
    const uint64_t retention = (refs + 8) / 8;
    if (n - p < retention) return Error::New("truncated JBIG2 segment header");
    p += retention;
  }
  const uint64_t refSize = s.number <= 256 ? 1 : s.number <= 65536 ? 2 : 4;
  const uint64_t pageSize = (flags & 0x40) != 0 ? 4 : 1;
  const uint64_t rest = refs * refSize + pageSize + 4;
  if (n - p < rest) return Error::New("truncated JBIG2 segment header");
  p += refs * refSize;
  s.page = pageSize == 4 ? be32(d, p) : u8(d, p);
  p += pageSize;
  s.dataLength = be32(d, p);
  s.headerEnd = p + 4;
  s.type = flags & 0x3F;
  return s;
}

struct jbig2File {
  bool sequential = false;
  uint64_t first = 0;  // position of the first segment header
};

platform::Result<jbig2File> readJBIG2Header(std::string_view d) {
  const uint64_t n = d.size();
  if (n <= 8 || !startsWith(d, kJBIG2Signature)) return Error::New("invalid JBIG2 header");
  const uint8_t flags = u8(d, 8);
  jbig2File f;
  f.sequential = (flags & 1) != 0;
  if ((flags & 2) == 0) {
    if (n < 13) return Error::New("truncated JBIG2 header");
    const uint32_t pages = be32(d, 9);
    if (pages > 1) return Error::New("multiple JBIG2 pages are not supported in OFD resources");
    f.first = 13;
  } else {
    f.first = 9;
  }
  return f;
}

constexpr uint32_t kUnknownLength = 0xFFFFFFFF;

platform::Result<imageConfig> jbig2Config(std::string_view d) {
  auto f = readJBIG2Header(d);
  if (!f.ok()) return f.error();
  const uint64_t n = d.size();
  uint64_t pos = f->first;
  // Random access: every header first, then the data in header order.
  std::vector<jbig2Segment> headers;
  while (pos < n) {
    auto s = readJBIG2Segment(d, pos);
    if (!s.ok()) return s.error();
    if (f->sequential) {
      if (s->type == 48) {
        if (s->dataLength < 8 || n - s->headerEnd < 8) return unexpectedEOF();
        return imageConfig{"jbig2", be32(d, s->headerEnd), be32(d, s->headerEnd + 4)};
      }
      if (s->dataLength == kUnknownLength || s->dataLength > n - s->headerEnd) break;
      pos = s->headerEnd + s->dataLength;
    } else {
      headers.push_back(*s);
      pos = s->headerEnd;
      if (s->type == 51 || headers.size() > n) break;
    }
  }
  uint64_t data = pos;
  for (const jbig2Segment& s : headers) {
    if (s.type == 48) {
      if (s.dataLength < 8 || data > n || n - data < 8) return unexpectedEOF();
      return imageConfig{"jbig2", be32(d, data), be32(d, data + 4)};
    }
    if (s.dataLength == kUnknownLength) break;
    data += s.dataLength;
  }
  return Error::New("jbig2: missing page information");
}

}  // namespace

platform::Error validateJBIG2Structure(const platform::Context& ctx, std::string_view d) {
  auto f = readJBIG2Header(d);
  if (!f.ok()) return f.error();
  const uint64_t n = d.size();
  uint64_t pos = f->first;
  uint64_t count = 0, sum = 0;
  bool unknown = false, eof = false;
  while (pos < n) {
    if (Error err = cancelled(ctx)) return err;
    auto s = readJBIG2Segment(d, pos);
    if (!s.ok()) return s.error();
    if (s->page > 1) return Error::New("multiple JBIG2 pages are not supported in OFD resources");
    const bool immediateGeneric = s->type == 38 || s->type == 39;
    if (s->dataLength == kUnknownLength && !immediateGeneric) {
      return Error::New("invalid JBIG2 unknown segment length");
    }
    if (f->sequential) {
      if (s->dataLength == kUnknownLength) return {};
      if (s->dataLength > n - s->headerEnd) return Error::New("truncated JBIG2 segment data");
      pos = s->headerEnd + s->dataLength;
    } else {
      if (s->dataLength == kUnknownLength) {
        unknown = true;
      } else {
        sum += s->dataLength;
      }
      pos = s->headerEnd;
    }
    ++count;
    if (s->type == 51) {
      eof = true;
      break;
    }
  }
  if (count == 0) return Error::New("empty JBIG2 image");
  if (f->sequential) return {};
  if (!eof) return Error::New("truncated JBIG2 segment headers");
  if (unknown || n - pos >= sum) return {};
  return Error::New("truncated JBIG2 segment data");
}

// ---- BMP ----

platform::Result<bmpHeader> parseBMPHeader(std::string_view d) {
  const uint64_t n = d.size();
  if (n < 54 || !startsWith(d, "BM")) return Error::New("not bmp");
  bmpHeader h;
  h.pixelOffset = le32(d, 10);
  h.infoSize = le32(d, 14);
  h.width = static_cast<int32_t>(le32(d, 18));
  h.height = static_cast<int32_t>(le32(d, 22));
  const uint32_t planes = le16(d, 26);
  h.bitsPerPixel = static_cast<uint16_t>(le16(d, 28));
  h.compression = le32(d, 30);
  if (h.infoSize < 40) return Error::New("unsupported bmp");
  const uint64_t headers = 14 + uint64_t{h.infoSize};
  if (n < headers || h.pixelOffset < headers) return Error::New("invalid bmp pixel offset");
  if (planes != 1 || h.width <= 0 || h.height == 0 || h.height == std::numeric_limits<int32_t>::min()) {
    return Error::New("invalid bmp");
  }
  return h;
}

platform::Result<bmpMasks> bmpColorMasks(std::string_view d, const bmpHeader& h) {
  const uint32_t bpp = h.bitsPerPixel;
  if (bpp != 16 && bpp != 24 && bpp != 32) return Error::New("unsupported bmp depth");
  bmpMasks m;
  if (h.compression == 0) {
    if (bpp == 16) {
      m = {0x7C00, 0x03E0, 0x001F, 0};
    } else {
      m = {0xFF0000, 0x00FF00, 0x0000FF, 0};
    }
  } else if (h.compression == 3) {
    if (bpp == 24) return Error::New("invalid bmp bitfield depth");
    const bool alpha = h.infoSize > 55;
    const uint64_t reach = alpha ? 70 : 66;
    if ((h.infoSize != 40 && h.infoSize < 52) || d.size() < reach || h.pixelOffset < reach) {
      return Error::New("truncated bmp color masks");
    }
    m.red = le32(d, 54);
    m.green = le32(d, 58);
    m.blue = le32(d, 62);
    if (alpha) m.alpha = le32(d, 66);
  } else {
    return Error::New("unsupported bmp compression");
  }
  if (m.red == 0 || m.green == 0 || m.blue == 0) return Error::New("empty bmp color mask");
  const uint64_t limit = bpp == 32 ? 0xFFFFFFFFull : (uint64_t{1} << bpp) - 1;
  const uint32_t masks[4] = {m.red, m.green, m.blue, m.alpha};
  uint32_t seen = 0;
  for (uint32_t mask : masks) {
    if (!contiguous(mask) || (mask & seen) != 0 || mask > limit) return Error::New("invalid bmp color mask");
    seen |= mask;
  }
  return m;
}

platform::Error validateBMPStructure(const platform::Context& ctx, std::string_view d) {
  if (Error err = cancelled(ctx)) return err;
  auto h = parseBMPHeader(d);
  if (!h.ok()) return h.error();
  const uint64_t n = d.size();
  if (h->pixelOffset > n) return Error::New("invalid bmp pixel offset");
  if (h->width <= 0 || h->height == 0) return Error::New("invalid bmp size");
  const uint64_t rows = h->height < 0 ? uint64_t(-int64_t{h->height}) : uint64_t(h->height);
  if (h->compression != 0 && h->compression != 3) {
    // Run-length compressed bitmaps are proven only by decoding them.
    return platform::Errorf("bmp compression %d cannot be checked: the bitmap decoder is not available",
                            h->compression);
  }
  if (h->bitsPerPixel == 16 || h->bitsPerPixel == 24 || h->bitsPerPixel == 32) {
    auto m = bmpColorMasks(d, *h);
    if (!m.ok()) return m.error();
  }
  const int64_t rowSize = ((int64_t{h->width} * h->bitsPerPixel + 31) / 32) * 4;
  if (rowSize <= 0 || (n - h->pixelOffset) / rows < static_cast<uint64_t>(rowSize)) {
    return Error::New("truncated bmp");
  }
  return {};
}

// ---- TIFF ----

platform::Result<tiffLayout> readTIFFLayout(const platform::Context& ctx, std::string_view d) {
  const uint64_t n = d.size();
  if (n < 8) return Error::New("invalid TIFF header");
  bool big;
  if (startsWith(d, std::string_view("II\x2A\x00", 4))) {
    big = false;
  } else if (startsWith(d, std::string_view("MM\x00\x2A", 4))) {
    big = true;
  } else {
    return Error::New("invalid TIFF header");
  }
  const tiffReader r{d, big};
  tiffLayout layout;
  bool haveMain = false;
  std::unordered_set<uint64_t> seen;
  uint64_t off = r.u32(4);
  while (off != 0) {
    if (Error err = cancelled(ctx)) return err;
    if (!seen.insert(off).second) return Error::New("cyclic TIFF directory chain");
    if (off < 8 || off > n || n - off < 2) return Error::New("invalid TIFF directory offset");
    const uint64_t count = r.u16(off);
    if (n - off - 2 < 12 * count) return Error::New("truncated TIFF directory");
    uint32_t newSubfile = 0, subfile = 0;
    int64_t width = 0, height = 0;
    for (uint64_t i = 0; i < count; ++i) {
      const uint64_t e = off + 2 + 12 * i;
      const uint32_t tag = r.u16(e);
      if (tag == 254) newSubfile = r.inlineValue(e);
      if (tag == 255) subfile = r.inlineValue(e);
      if (tag == 256) width = r.inlineValue(e);
      if (tag == 257) height = r.inlineValue(e);
    }
    if ((newSubfile & 4) != 0) {
      if (layout.transparencyOffset) return Error::New("multiple TIFF transparency masks");
      layout.transparencyOffset = off;
    } else if ((newSubfile & 1) == 0 && subfile != 2) {
      if (haveMain) return Error::New("multiple TIFF pages are not supported in OFD resources");
      haveMain = true;
      layout.offset = off;
      layout.width = width;
      layout.height = height;
    }
    const uint64_t next = off + 2 + 12 * count;
    off = n - next >= 4 ? r.u32(next) : 0;
  }
  if (!haveMain) return Error::New("missing TIFF main image");
  return layout;
}

platform::Error validateTIFFDirectory(std::string_view d, bool bigEndian, uint64_t offset) {
  const uint64_t n = d.size();
  const tiffReader r{d, bigEndian};
  if (offset < 8 || offset > n || n - offset < 2) return Error::New("invalid TIFF directory offset");
  const uint64_t count = r.u16(offset);
  if (n - offset - 2 < 12 * count) return Error::New("truncated TIFF directory");
  uint32_t compression = 1;
  std::vector<uint64_t> stripOffsets, stripCounts, tileOffsets, tileCounts;
  auto readList = [&](uint64_t e, std::vector<uint64_t>* out) -> Error {
    const uint32_t type = r.u16(e + 2);
    if (type != 3 && type != 4) return Error::New("invalid TIFF offset field type");
    const uint64_t size = type == 3 ? 2 : 4;
    const uint64_t values = r.u32(e + 4);
    const uint64_t bytes = values * size;
    uint64_t at = e + 8;
    if (bytes > 4) {
      at = r.u32(e + 8);
      if (at > n || n - at < bytes) return Error::New("truncated TIFF tag payload");
    }
    out->clear();
    out->reserve(values);
    for (uint64_t i = 0; i < values; ++i) out->push_back(size == 2 ? r.u16(at + 2 * i) : r.u32(at + 4 * i));
    return {};
  };
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t e = offset + 2 + 12 * i;
    const uint32_t tag = r.u16(e);
    Error err;
    switch (tag) {
      case 259:
        if (r.u16(e + 2) != 3 || r.u32(e + 4) != 1) return Error::New("invalid TIFF compression field");
        compression = r.u16(e + 8);
        break;
      case 273:
        err = readList(e, &stripOffsets);
        break;
      case 279:
        err = readList(e, &stripCounts);
        break;
      case 324:
        err = readList(e, &tileOffsets);
        break;
      case 325:
        err = readList(e, &tileCounts);
        break;
      default:
        break;
    }
    if (err) return err;
  }
  switch (compression) {
    case 0: case 1: case 2: case 3: case 4: case 5: case 8: case 32773: case 32946:
      break;
    default:
      return platform::Errorf("unsupported TIFF compression %d", compression);
  }
  auto ranges = [&](const std::vector<uint64_t>& offs, const std::vector<uint64_t>& counts) -> Error {
    if (offs.size() != counts.size()) return Error::New("mismatched TIFF data ranges");
    for (size_t i = 0; i < offs.size(); ++i) {
      if (offs[i] > n || counts[i] > n - offs[i]) return Error::New("truncated TIFF image data");
    }
    return {};
  };
  if (!stripOffsets.empty()) return ranges(stripOffsets, stripCounts);
  if (!tileOffsets.empty()) return ranges(tileOffsets, tileCounts);
  return Error::New("missing TIFF image data");
}

platform::Error validateTIFFStructure(const platform::Context& ctx, std::string_view d) {
  auto layout = readTIFFLayout(ctx, d);
  if (!layout.ok()) return layout.error();
  const bool big = !d.empty() && d[0] == 'M';
  if (Error err = validateTIFFDirectory(d, big, layout->offset)) return err;
  if (layout->transparencyOffset) return validateTIFFDirectory(d, big, *layout->transparencyOffset);
  return {};
}

}  // namespace varnel
