// Record layouts and little-endian helpers shared by the reader and writer.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <shared_mutex>
#include <span>
#include <string_view>
#include <unordered_map>

#include "internal/platform/io.h"
#include "internal/platform/zip/zip.h"

namespace platform::zip::internal {

inline constexpr uint32_t kFileHeaderSignature = 0x04034b50;
inline constexpr uint32_t kDirectoryHeaderSignature = 0x02014b50;
inline constexpr uint32_t kDirectoryEndSignature = 0x06054b50;
inline constexpr uint32_t kDirectory64LocSignature = 0x07064b50;
inline constexpr uint32_t kDirectory64EndSignature = 0x06064b50;
inline constexpr uint32_t kDataDescriptorSignature = 0x08074b50;

inline constexpr size_t kFileHeaderLen = 30;
inline constexpr size_t kDirectoryHeaderLen = 46;
inline constexpr size_t kDirectoryEndLen = 22;
inline constexpr size_t kDataDescriptorLen = 16;    // with signature, 32-bit sizes
inline constexpr size_t kDataDescriptor64Len = 24;  // with signature, 64-bit sizes
inline constexpr size_t kDirectory64LocLen = 20;
inline constexpr size_t kDirectory64EndLen = 56;

inline constexpr uint16_t kZipVersion20 = 20;
inline constexpr uint16_t kZipVersion45 = 45;

inline constexpr uint16_t kZip64ExtraId = 0x0001;
inline constexpr uint16_t kNtfsExtraId = 0x000a;
inline constexpr uint16_t kUnixExtraId = 0x000d;
inline constexpr uint16_t kExtTimeExtraId = 0x5455;
inline constexpr uint16_t kInfoZipUnixExtraId = 0x5855;

inline constexpr uint16_t kUint16Max = 0xffff;
inline constexpr uint32_t kUint32Max = 0xffffffff;

// Sequential little-endian reads from a byte span. Callers check lengths
// before reading.
class ReadBuf {
 public:
  ReadBuf(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  explicit ReadBuf(std::span<const uint8_t> s) : p_(s.data()), n_(s.size()) {}
  size_t size() const { return n_; }
  const uint8_t* data() const { return p_; }
  uint8_t u8() { return Take(1)[0]; }
  uint16_t u16() {
    const uint8_t* b = Take(2);
    return static_cast<uint16_t>(b[0] | b[1] << 8);
  }
  uint32_t u32() {
    const uint8_t* b = Take(4);
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
           static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
  }
  uint64_t u64() {
    uint64_t lo = u32();
    uint64_t hi = u32();
    return lo | hi << 32;
  }
  void Skip(size_t k) { Take(k); }
  ReadBuf Sub(size_t k) { return ReadBuf(Take(k), k); }

 private:
  const uint8_t* Take(size_t k) {
    // Out-of-range reads are a programming error; clamp rather than run off.
    if (k > n_) k = n_;
    const uint8_t* r = p_;
    p_ += k;
    n_ -= k;
    return r;
  }
  const uint8_t* p_;
  size_t n_;
};

// Little-endian appends to a fixed buffer.
class WriteBuf {
 public:
  explicit WriteBuf(uint8_t* p) : p_(p) {}
  void u8(uint8_t v) { *p_++ = v; }
  void u16(uint16_t v) {
    p_[0] = static_cast<uint8_t>(v);
    p_[1] = static_cast<uint8_t>(v >> 8);
    p_ += 2;
  }
  void u32(uint32_t v) {
    for (int i = 0; i < 4; i++) p_[i] = static_cast<uint8_t>(v >> (8 * i));
    p_ += 4;
  }
  void u64(uint64_t v) {
    for (int i = 0; i < 8; i++) p_[i] = static_cast<uint8_t>(v >> (8 * i));
    p_ += 8;
  }
  void Skip(size_t k) {
    std::memset(p_, 0, k);
    p_ += k;
  }
  uint8_t* pos() const { return p_; }

 private:
  uint8_t* p_;
};

// Whether a text is valid UTF-8, and whether it needs UTF-8 to be read
// correctly: characters below 0x20, above 0x7D, or the backslash are not
// safe in the code pages that legacy ZIP tools assume.
struct Utf8Detection {
  bool valid;
  bool require;
};
Utf8Detection DetectUtf8(std::string_view s);

// Fills `buf` from `src` at `off`; a short read is UnexpectedEof (Eof when
// nothing at all could be read).
Error ReadFullAt(const platform::ReaderAt& src, std::span<uint8_t> buf, int64_t off);

// What every File of one archive shares: the source and the decompressors.
struct Archive {
  std::shared_ptr<const platform::ReaderAt> src;
  int64_t size = 0;

  struct Registered {
    Decompressor fn;
    bool builtin = false;
  };
  // Looks up the decompressor of a method (null when none).
  Registered Find(uint16_t method) const;
  void Register(uint16_t method, Decompressor d);

  mutable std::shared_mutex mu;
  std::unordered_map<uint16_t, Decompressor> custom;
};

// Go's timeZone: the offset rounded to 15 minutes, 0 outside -12h..+14h.
int32_t EstimatedZoneOffset(const Time& msdos, const Time& modified);

}  // namespace platform::zip::internal
