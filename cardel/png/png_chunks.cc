#include "cardel/png/png_chunks.h"

#include <zlib.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "cardel/base/errors.h"

namespace cardel {

namespace {

inline void putBE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

uint32_t chunkCRC(const uint8_t* type, std::span<const uint8_t> data) {
  uLong c = crc32(0L, type, 4);
  if (!data.empty()) c = crc32_z(c, data.data(), data.size());
  return static_cast<uint32_t>(c);
}

class idatPool {
 public:
  std::unique_ptr<pngIDATWriter> get() {
    {
      std::lock_guard lk(mu_);
      if (!idle_.empty()) {
        auto w = std::move(idle_.back());
        idle_.pop_back();
        return w;
      }
    }
    return std::make_unique<pngIDATWriter>();
  }
  void put(std::unique_ptr<pngIDATWriter> w) {
    std::lock_guard lk(mu_);
    if (idle_.size() < kMaxIdle) idle_.push_back(std::move(w));
  }

 private:
  static constexpr size_t kMaxIdle = 16;
  std::mutex mu_;
  std::vector<std::unique_ptr<pngIDATWriter>> idle_;
};

idatPool& idatWriters() {
  static idatPool* p = new idatPool;
  return *p;
}

}  // namespace

std::array<uint8_t, 2> pngZlibHeader(int level) {
  switch (normalizePNGLevel(level)) {
    case 1: return {0x78, 0x01};
    case 2:
    case 3:
    case 4:
    case 5: return {0x78, 0x5E};
    case 6: return {0x78, 0x9C};
    default: return {0x78, 0xDA};
  }
}

platform::Error writePNGChunk(platform::Writer& w, const char type[4], std::span<const uint8_t> data) {
  if (data.size() > 0x7FFFFFFFu) return platform::WrapDetail(ErrInvalidArgument(), "PNG chunk data too long");
  uint8_t head[8];
  putBE32(head, static_cast<uint32_t>(data.size()));
  std::memcpy(head + 4, type, 4);
  if (platform::Error e = w.Write(head); e) return e;
  if (!data.empty()) {
    if (platform::Error e = w.Write(data); e) return e;
  }
  uint8_t crc[4];
  putBE32(crc, chunkCRC(head + 4, data));
  return w.Write(crc);
}

platform::Error writePNGSignatureAndIHDR(platform::Writer& w, uint32_t width, uint32_t height, uint8_t bitDepth,
                                         uint8_t colorType, std::span<const PNGTextChunk> texts) {
  uint8_t b[33] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  putBE32(b + 16, width);
  putBE32(b + 20, height);
  b[24] = bitDepth;
  b[25] = colorType;
  b[26] = 0;  // compression method
  b[27] = 0;  // filter method
  b[28] = 0;  // no interlace
  putBE32(b + 29, chunkCRC(b + 12, std::span<const uint8_t>(b + 16, 13)));
  if (platform::Error e = w.Write(b); e) return e;
  if (!texts.empty()) return writePNGTextChunks(w, texts);
  return {};
}

platform::Error writePNGTextChunks(platform::Writer& w, std::span<const PNGTextChunk> texts) {
  std::vector<uint8_t> data;
  for (const PNGTextChunk& t : texts) {
    if (t.Keyword.empty() || t.Keyword.size() > 79) continue;
    data.assign(t.Keyword.begin(), t.Keyword.end());
    data.push_back(0);
    data.insert(data.end(), t.Text.begin(), t.Text.end());
    if (platform::Error e = writePNGChunk(w, "tEXt", data); e) return e;
  }
  return {};
}

platform::Error writePNGIEND(platform::Writer& w) {
  static constexpr uint8_t kIEND[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  return w.Write(kIEND);
}

platform::Error pngIDATWriter::write(std::span<const uint8_t> p, size_t* count) {
  size_t accepted = 0;
  platform::Error err;
  while (!p.empty()) {
    if (n == 0 && p.size() >= kPNGIDATChunkBytes) {
      err = writePNGChunk(*dst, "IDAT", p.first(kPNGIDATChunkBytes));
      if (err) break;
      accepted += kPNGIDATChunkBytes;
      p = p.subspan(kPNGIDATChunkBytes);
      continue;
    }
    const size_t k = std::min(kPNGIDATChunkBytes - n, p.size());
    std::memcpy(buf.data() + n, p.data(), k);
    n += k;
    accepted += k;
    p = p.subspan(k);
    if (n == kPNGIDATChunkBytes) {
      n = 0;
      err = writePNGChunk(*dst, "IDAT", buf);
      if (err) break;
    }
  }
  if (count != nullptr) *count = accepted;
  return err;
}

platform::Error pngIDATWriter::flush() {
  if (n == 0) return {};
  const size_t k = n;
  n = 0;
  return writePNGChunk(*dst, "IDAT", std::span<const uint8_t>(buf.data(), k));
}

std::unique_ptr<pngIDATWriter> acquirePNGIDATWriter(platform::Writer* dst) {
  auto w = idatWriters().get();
  w->dst = dst;
  w->n = 0;
  return w;
}

void releasePNGIDATWriter(std::unique_ptr<pngIDATWriter> iw) {
  if (!iw) return;
  iw->dst = nullptr;
  iw->n = 0;
  idatWriters().put(std::move(iw));
}

}  // namespace cardel
