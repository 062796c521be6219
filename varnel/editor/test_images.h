// Small image files built byte by byte for the editor's tests, fuzz seeds
// and benchmarks: valid files of each container format, and the pieces to
// break them with.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varnel::testimages {

inline void put32be(std::string& s, uint32_t v) {
  s.push_back(static_cast<char>(v >> 24));
  s.push_back(static_cast<char>(v >> 16));
  s.push_back(static_cast<char>(v >> 8));
  s.push_back(static_cast<char>(v));
}
inline void put16be(std::string& s, uint32_t v) {
  s.push_back(static_cast<char>(v >> 8));
  s.push_back(static_cast<char>(v));
}
inline void put32le(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}
inline void put16le(std::string& s, uint32_t v) {
  s.push_back(static_cast<char>(v));
  s.push_back(static_cast<char>(v >> 8));
}

inline uint32_t crc32(std::string_view data) {
  uint32_t table[256];
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : data) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// A zlib stream of stored (uncompressed) blocks.
inline std::string zlibStored(std::string_view raw) {
  std::string out("\x78\x01", 2);
  size_t pos = 0;
  do {
    const size_t n = std::min<size_t>(65535, raw.size() - pos);
    const bool last = pos + n == raw.size();
    out.push_back(last ? 1 : 0);
    put16le(out, static_cast<uint32_t>(n));
    put16le(out, static_cast<uint32_t>(~n & 0xFFFF));
    out.append(raw.substr(pos, n));
    pos += n;
  } while (pos < raw.size());
  uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  put32be(out, (b << 16) | a);
  return out;
}

inline std::string pngChunk(std::string_view type, std::string_view data) {
  std::string out;
  put32be(out, static_cast<uint32_t>(data.size()));
  std::string body(type);
  body.append(data);
  out += body;
  put32be(out, crc32(body));
  return out;
}

// An 8-bit PNG: colour type 0 (gray), 2 (RGB) or 3 (palette, two colours);
// `seed` varies the pixels so that different seeds give different files.
inline std::string png(uint32_t width, uint32_t height, uint8_t colorType = 2, uint8_t seed = 0) {
  const uint32_t channels = colorType == 2 ? 3 : 1;
  std::string raw;
  for (uint32_t y = 0; y < height; ++y) {
    raw.push_back(0);  // filter: none
    for (uint32_t x = 0; x < width * channels; ++x) {
      raw.push_back(static_cast<char>(colorType == 3 ? (x + y + seed) % 2 : (x * 7 + y * 13 + seed)));
    }
  }
  std::string ihdr;
  put32be(ihdr, width);
  put32be(ihdr, height);
  ihdr.push_back(8);
  ihdr.push_back(static_cast<char>(colorType));
  ihdr.append(std::string(3, '\0'));
  std::string out("\x89PNG\r\n\x1a\n", 8);
  out += pngChunk("IHDR", ihdr);
  if (colorType == 3) out += pngChunk("PLTE", std::string("\0\0\0\xff\xff\xff", 6));
  out += pngChunk("IDAT", zlibStored(raw));
  out += pngChunk("IEND", "");
  return out;
}

// A structurally complete baseline JPEG: SOI, APP0, SOF0, SOS, entropy data
// with a stuffed zero and a restart marker, EOI.
inline std::string jpeg(uint32_t width, uint32_t height, uint8_t sof = 0xC0, uint8_t precision = 8) {
  std::string out("\xFF\xD8", 2);
  out += std::string("\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 18);
  out.push_back('\xFF');
  out.push_back(static_cast<char>(sof));
  put16be(out, 11);
  out.push_back(static_cast<char>(precision));
  put16be(out, height);
  put16be(out, width);
  out += std::string("\x01\x01\x11\x00", 4);
  out += std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00", 10);
  out += std::string("\x12\x34\xFF\x00\x56\xFF\xD0\x78", 8);
  out += std::string("\xFF\xD9", 2);
  return out;
}

// A 24-bit bottom-up (or top-down with a negative height) bitmap.
inline std::string bmp(int32_t width, int32_t height) {
  const uint32_t rows = static_cast<uint32_t>(height < 0 ? -height : height);
  const uint32_t rowSize = ((static_cast<uint32_t>(width) * 24 + 31) / 32) * 4;
  std::string out("BM", 2);
  put32le(out, 54 + rowSize * rows);
  put32le(out, 0);
  put32le(out, 54);
  put32le(out, 40);
  put32le(out, static_cast<uint32_t>(width));
  put32le(out, static_cast<uint32_t>(height));
  put16le(out, 1);
  put16le(out, 24);
  put32le(out, 0);
  put32le(out, rowSize * rows);
  put32le(out, 2835);
  put32le(out, 2835);
  put32le(out, 0);
  put32le(out, 0);
  out.append(rowSize * rows, '\x40');
  return out;
}

// A GIF with one or more one-pixel-coded frames.
inline std::string gif(uint16_t width, uint16_t height, int frames = 1) {
  std::string out("GIF89a", 6);
  put16le(out, width);
  put16le(out, height);
  out += std::string("\x80\x00\x00", 3);
  out += std::string("\x00\x00\x00\xff\xff\xff", 6);
  for (int i = 0; i < frames; ++i) {
    out += std::string("\x2C\x00\x00\x00\x00", 5);
    put16le(out, width);
    put16le(out, height);
    out += std::string("\x00\x02\x02\x44\x01\x00", 6);
  }
  out.push_back(';');
  return out;
}

// A little-endian TIFF whose directories each describe one strip of
// uncompressed 8-bit gray pixels; `subfileTypes` gives each directory's
// NewSubfileType (0 main image, 1 reduced, 2 page, 4 mask).
inline std::string tiff(uint32_t width, uint32_t height, std::vector<uint32_t> subfileTypes = {0},
                        uint16_t compression = 1) {
  std::string out("II\x2A\x00", 4);
  put32le(out, 8);
  const uint32_t pixels = width * height;
  const uint32_t entries = 7;
  const uint32_t dirSize = 2 + 12 * entries + 4;
  for (size_t i = 0; i < subfileTypes.size(); ++i) {
    const uint32_t dirStart = static_cast<uint32_t>(out.size());
    const uint32_t dataStart = dirStart + dirSize;
    const uint32_t next = i + 1 < subfileTypes.size() ? dataStart + pixels : 0;
    put16le(out, entries);
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
      put16le(out, tag);
      put16le(out, type);
      put32le(out, count);
      if (type == 3) {
        put16le(out, value);
        put16le(out, 0);
      } else {
        put32le(out, value);
      }
    };
    entry(254, 4, 1, subfileTypes[i]);
    entry(256, 4, 1, width);
    entry(257, 4, 1, height);
    entry(259, 3, 1, compression);
    entry(273, 4, 1, dataStart);
    entry(278, 4, 1, height);
    entry(279, 4, 1, pixels);
    put32le(out, next);
    out.append(pixels, '\x80');
  }
  return out;
}

// A JBIG2 file with one page information segment and an end-of-file
// segment, sequential or random-access.
inline std::string jbig2(uint32_t width, uint32_t height, bool sequential = true) {
  std::string out("\x97JB2\r\n\x1a\n", 8);
  out.push_back(static_cast<char>(sequential ? 1 : 0));
  put32be(out, 1);
  std::string page;
  put32be(page, width);
  put32be(page, height);
  put32be(page, 0);
  put32be(page, 0);
  page.push_back(0);
  put16be(page, 0);
  auto header = [&](uint32_t number, uint8_t type, uint8_t pageAssoc, uint32_t length) {
    std::string h;
    put32be(h, number);
    h.push_back(static_cast<char>(type));
    h.push_back(0);
    h.push_back(static_cast<char>(pageAssoc));
    put32be(h, length);
    return h;
  };
  if (sequential) {
    out += header(0, 48, 1, static_cast<uint32_t>(page.size())) + page;
    out += header(1, 51, 0, 0);
  } else {
    out += header(0, 48, 1, static_cast<uint32_t>(page.size()));
    out += header(1, 51, 0, 0);
    out += page;
  }
  return out;
}

}  // namespace varnel::testimages
