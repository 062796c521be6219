// Immutable font bytes with shared ownership, and the big-endian field
// readers every font reader uses.
//
// Font table maps, parsed fonts and CFF records are views into the bytes a
// caller handed in. A plain pointer and length would dangle as soon as the
// caller freed its buffer while a cached font still pointed into it, so every
// view keeps the owner of its bytes alive: a sub-range shares the owner of the
// range it was cut from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace font {

class Bytes {
 public:
  Bytes() = default;
  // Takes the vector over as the owner of the bytes.
  explicit Bytes(std::vector<uint8_t> v) {
    auto owner = std::make_shared<const std::vector<uint8_t>>(std::move(v));
    data_ = owner->data();
    size_ = owner->size();
    owner_ = std::move(owner);
  }
  static Bytes Copy(std::span<const uint8_t> s) { return Bytes(std::vector<uint8_t>(s.begin(), s.end())); }
  static Bytes Copy(std::string_view s) {
    return Bytes(std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(s.data()),
                                      reinterpret_cast<const uint8_t*>(s.data()) + s.size()));
  }
  // A view of bytes whose lifetime is tied to `owner`.
  Bytes(std::shared_ptr<const void> owner, const uint8_t* data, size_t size)
      : owner_(std::move(owner)), data_(data), size_(size) {}

  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  uint8_t operator[](size_t i) const { return data_[i]; }
  std::span<const uint8_t> span() const { return {data_, size_}; }
  operator std::span<const uint8_t>() const { return span(); }  // NOLINT: views convert freely
  const uint8_t* begin() const { return data_; }
  const uint8_t* end() const { return data_ + size_; }

  // The bytes [off, off + len), sharing this view's owner. The caller checks
  // the range; an out-of-range request gives an empty view.
  Bytes Sub(size_t off, size_t len) const {
    if (off > size_ || len > size_ - off) return {};
    return Bytes(owner_, data_ + off, len);
  }
  // A view of `s`, which must lie inside this view, sharing its owner.
  Bytes Within(std::span<const uint8_t> s) const {
    if (s.empty()) return Bytes(owner_, data_, 0);
    if (s.data() < data_ || s.data() + s.size() > data_ + size_) return {};
    return Bytes(owner_, s.data(), s.size());
  }
  const std::shared_ptr<const void>& owner() const { return owner_; }

  std::vector<uint8_t> ToVector() const { return std::vector<uint8_t>(begin(), end()); }
  std::string_view AsString() const { return {reinterpret_cast<const char*>(data_), size_}; }

  friend bool operator==(const Bytes& a, const Bytes& b) {
    return a.size_ == b.size_ && (a.size_ == 0 || std::memcmp(a.data_, b.data_, a.size_) == 0);
  }

 private:
  std::shared_ptr<const void> owner_;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// Big-endian readers. The caller has checked that the bytes are present.
inline uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline int16_t I16(const uint8_t* p) { return static_cast<int16_t>(U16(p)); }
inline uint32_t U24(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
}
inline uint32_t U32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
inline uint16_t U16(std::span<const uint8_t> s, size_t off) { return U16(s.data() + off); }
inline int16_t I16(std::span<const uint8_t> s, size_t off) { return I16(s.data() + off); }
inline uint32_t U32(std::span<const uint8_t> s, size_t off) { return U32(s.data() + off); }

inline void PutU16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void PutU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
inline void AppendU8(std::vector<uint8_t>& out, uint32_t v) { out.push_back(static_cast<uint8_t>(v)); }
inline void AppendU16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
inline void AppendU32(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 24));
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

// Whether [off, off + len) lies inside a buffer of `size` bytes, without
// overflow.
inline bool InRange(size_t size, size_t off, size_t len) { return off <= size && len <= size - off; }

}  // namespace font
