#include "varnel/packaging/entry_compression.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "internal/platform/pool.h"
#include "internal/platform/scope.h"
#include "internal/platform/strings.h"

namespace varnel {

namespace pz = platform::zip;
using platform::Error;
using platform::Result;

// ---- Pools -------------------------------------------------------------------

namespace {

platform::Pool<std::array<uint8_t, kOutputCopyBufferSize>>& copyPool() {
  static platform::Pool<std::array<uint8_t, kOutputCopyBufferSize>> pool(
      [] { return std::make_unique<std::array<uint8_t, kOutputCopyBufferSize>>(); }, 64);
  return pool;
}

platform::Pool<std::vector<uint8_t>>& bytesPool() {
  static platform::Pool<std::vector<uint8_t>> pool([] { return std::make_unique<std::vector<uint8_t>>(); }, 64);
  return pool;
}

Result<outputDeflater> acquireAt(int level, platform::Writer* w) {
  VARNEL_ASSIGN_OR_RETURN(auto d, pz::AcquireFlateWriter(level, w));
  return outputDeflater(d.release());
}

}  // namespace

void outputDeflaterReturn::operator()(pz::FlateWriter* w) const {
  pz::ReleaseFlateWriter(std::unique_ptr<pz::FlateWriter>(w));
}

Result<outputDeflater> acquireOutputDeflater(platform::Writer* w) { return acquireAt(pz::kBestCompression, w); }
Result<outputDeflater> acquireDefaultDeflater(platform::Writer* w) {
  return acquireAt(pz::kDefaultCompression, w);
}
void releaseOutputDeflater(outputDeflater d) { d.reset(); }

void outputCopyBufferReturn::operator()(std::array<uint8_t, kOutputCopyBufferSize>* b) const {
  copyPool().Put(std::unique_ptr<std::array<uint8_t, kOutputCopyBufferSize>>(b));
}

outputCopyBuffer acquireOutputCopyBuffer() { return outputCopyBuffer(copyPool().Get().release()); }

void outputBytesBufReturn::operator()(std::vector<uint8_t>* b) const {
  std::unique_ptr<std::vector<uint8_t>> owned(b);
  if (owned->capacity() > kOutputBytesBufPoolMax) return;  // too large to keep around
  owned->clear();
  bytesPool().Put(std::move(owned));
}

outputBytesBuf acquireOutputBytesBuf(int64_t hint) {
  outputBytesBuf b(bytesPool().Get().release());
  b->clear();
  if (hint > 0) b->reserve(static_cast<size_t>(std::min<int64_t>(hint, kOutputBytesBufPoolMax)));
  return b;
}

void releaseOutputBytesBuf(outputBytesBuf b) { b.reset(); }

size_t outputCopyBufferPoolIdle() { return copyPool().Idle(); }
size_t outputBytesBufPoolIdle() { return bytesPool().Idle(); }

// ---- The save's record ----------------------------------------------------------

Result<pz::FlateWriter*> outputWriteState::compressor(platform::Writer* w) {
  if (!deflater) {
    VARNEL_ASSIGN_OR_RETURN(deflater, acquireOutputDeflater(w));
    return deflater.get();
  }
  deflater->Reset(w);
  return deflater.get();
}

void outputWriteState::release() { deflater.reset(); }

Error outputWriteState::reportCompress() const {
  if (!progress) return {};
  return progress("compress", completed, 0);
}

// ---- Decisions ----------------------------------------------------------------

std::string outputExtension(std::string_view path) {
  const size_t slash = path.rfind('/');
  std::string_view seg = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = seg.rfind('.');
  if (dot == std::string_view::npos) return {};
  return platform::ToLower(seg.substr(dot));
}

bool isPrecompressedOutputExt(std::string_view path) {
  static const std::unordered_set<std::string> kExts = {
      ".png", ".jpg", ".jpeg", ".jp2", ".j2k", ".jxr", ".wdp", ".hdp",
      ".jxl", ".gif", ".webp", ".jb2", ".jbig2", ".zip", ".ofd", ".pdf"};
  return kExts.count(outputExtension(path)) != 0;
}

namespace {

bool isTIFFExt(std::string_view path) {
  const std::string ext = outputExtension(path);
  return ext == ".tif" || ext == ".tiff";
}

struct tiffBytes {
  std::span<const uint8_t> d;
  bool le;
  uint64_t u16(uint64_t o) const {
    return le ? (d[o] | d[o + 1] << 8) : (d[o] << 8 | d[o + 1]);
  }
  uint64_t u32(uint64_t o) const {
    uint64_t v = 0;
    for (int i = 0; i < 4; i++) v |= uint64_t(d[o + (le ? i : 3 - i)]) << (8 * i);
    return v;
  }
  uint64_t u64(uint64_t o) const {
    uint64_t v = 0;
    for (int i = 0; i < 8; i++) v |= uint64_t(d[o + (le ? i : 7 - i)]) << (8 * i);
    return v;
  }
};

constexpr int kTIFFMaxDirectories = 64;
constexpr uint64_t kTIFFCompression = 259;

bool tiffUncompressedValue(uint64_t v) { return v == 1 || v == 32771; }

}  // namespace

bool isCompressedTIFF(std::span<const uint8_t> data) {
  const uint64_t n = data.size();
  if (n < 8) return false;
  bool le;
  if (data[0] == 'I' && data[1] == 'I') {
    le = true;
  } else if (data[0] == 'M' && data[1] == 'M') {
    le = false;
  } else {
    return false;
  }
  const tiffBytes t{data, le};
  const uint64_t version = t.u16(2);
  std::unordered_set<uint64_t> visited;
  if (version == 42) {
    uint64_t off = t.u32(4);
    if (off == 0) return false;
    for (int i = 0; i < kTIFFMaxDirectories; i++) {
      if (off > n || n - off < 2) return false;
      const uint64_t count = t.u16(off);
      if (n - off < 12 * count + 6) return false;
      if (i > 0 && visited.count(off)) break;
      visited.insert(off);
      uint64_t value = 1;
      for (uint64_t j = 0; j < count; j++) {
        const uint64_t e = off + 2 + 12 * j;
        const uint64_t tag = t.u16(e);
        if (tag > kTIFFCompression) break;
        if (tag == kTIFFCompression) {
          if (t.u16(e + 2) == 3 && t.u32(e + 4) == 1) value = t.u16(e + 8);
          break;
        }
      }
      if (tiffUncompressedValue(value)) return false;
      off = t.u32(off + 2 + 12 * count);
      if (off == 0) break;
    }
    return true;
  }
  if (version == 43) {
    if (n < 16 || t.u16(4) != 8 || t.u16(6) != 0) return false;
    uint64_t off = t.u64(8);
    if (off == 0) return false;
    for (int i = 0; i < kTIFFMaxDirectories; i++) {
      if (off > n || n - off < 8) return false;
      const uint64_t count = t.u64(off);
      if (count > (n - off - 8) / 20) return false;
      if (n - off < 8 + 20 * count + 8) return false;
      if (i > 0 && visited.count(off)) break;
      visited.insert(off);
      uint64_t value = 1;
      for (uint64_t j = 0; j < count; j++) {
        const uint64_t e = off + 8 + 20 * j;
        const uint64_t tag = t.u16(e);
        if (tag > kTIFFCompression) break;
        if (tag == kTIFFCompression) {
          if (t.u16(e + 2) == 3 && t.u64(e + 4) == 1) value = t.u16(e + 12);
          break;
        }
      }
      if (tiffUncompressedValue(value)) return false;
      off = t.u64(off + 8 + 20 * count);
      if (off == 0) break;
    }
    return true;
  }
  return false;
}

bool isCompressedTIFFFile(const pz::File& f) {
  if (!isTIFFExt(f.name)) return false;
  const uint64_t n = std::min<uint64_t>(f.uncompressed_size64, 64 << 10);
  if (n < 8) return false;
  auto r = f.Open();
  if (!r.ok()) return false;
  std::vector<uint8_t> head(n);
  const Error err = platform::ReadFull(**r, head);
  platform::CloseAfterReading(**r);
  if (err) return false;
  return isCompressedTIFF(head);
}

bool isPrecompressedOutputData(std::string_view path, std::span<const uint8_t> data) {
  if (isPrecompressedOutputExt(path)) return true;
  return isTIFFExt(path) && isCompressedTIFF(data);
}

// ---- Compression ------------------------------------------------------------------

namespace {

const Error& errShortBuffer() {
  static const Error e = Error::New("short buffer");
  return e;
}

// The target of a compressor whose output is wanted only below a limit. A
// write that would pass the limit writes nothing and fails, which stops the
// compressor early: an incompressible entry costs at most its own size.
class outputCompressionBuffer final : public platform::Writer {
 public:
  outputCompressionBuffer(std::vector<uint8_t>* b, int64_t limit) : buffer(b), limit(limit) {}
  Error Write(std::span<const uint8_t> data) override {
    if (static_cast<int64_t>(buffer->size() + data.size()) > limit) {
      exceeded = true;
      return errShortBuffer();
    }
    buffer->insert(buffer->end(), data.begin(), data.end());
    return {};
  }
  std::vector<uint8_t>* buffer;
  int64_t limit;
  bool exceeded = false;
};

class appendWriter final : public platform::Writer {
 public:
  explicit appendWriter(std::vector<uint8_t>* b) : buffer(b) {}
  Error Write(std::span<const uint8_t> data) override {
    buffer->insert(buffer->end(), data.begin(), data.end());
    return {};
  }
  std::vector<uint8_t>* buffer;
};


}  // namespace

Result<outputBytesBuf> compressDefaultBytesWithDeflater(const platform::Context& ctx, pz::FlateWriter& d,
                                                        std::span<const uint8_t> data) {
  auto buf = acquireOutputBytesBuf(std::min<int64_t>(static_cast<int64_t>(data.size()) / 3 + 256, 256 << 10));
  appendWriter sink(buf.get());
  d.Reset(&sink);
  // Points the compressor away from the stack-allocated sink on every way out.
  platform::ScopeExit detach([&d] { d.Reset(nullptr); });
  for (size_t pos = 0; pos < data.size(); pos += kOutputPieceSize) {
    if (Error e = ctx.Err()) return e;
    if (Error e = d.Write(data.subspan(pos, std::min(kOutputPieceSize, data.size() - pos)))) return e;
  }
  if (Error e = d.Close()) return e;
  if (Error e = ctx.Err()) return e;
  return buf;
}

Result<outputBytesBuf> compressOutputBytesWithDeflater(const platform::Context& ctx, pz::FlateWriter& d,
                                                       std::span<const uint8_t> data, int64_t limit) {
  const int64_t cap = std::max<int64_t>(0, std::min(limit, kOutputMaxInMemoryEntry));
  auto buf = acquireOutputBytesBuf(std::min<int64_t>(cap / 2 + 256, 256 << 10));
  outputCompressionBuffer sink(buf.get(), cap);
  d.Reset(&sink);
  // Points the compressor away from the stack-allocated sink on every way out.
  platform::ScopeExit detach([&d] { d.Reset(nullptr); });
  auto failed = [&](const Error& e) -> Result<outputBytesBuf> {
    if (sink.exceeded) {
      if (Error c = ctx.Err()) return c;
      return outputBytesBuf();
    }
    return e;
  };
  for (size_t pos = 0; pos < data.size(); pos += kOutputPieceSize) {
    if (Error e = ctx.Err()) return e;
    if (Error e = d.Write(data.subspan(pos, std::min(kOutputPieceSize, data.size() - pos)))) return failed(e);
  }
  if (Error e = d.Close()) return failed(e);
  if (static_cast<int64_t>(buf->size()) < limit) {
    if (Error e = ctx.Err()) return e;
    return buf;
  }
  return outputBytesBuf();
}

Result<outputBytesBuf> compressOutputFileWithDeflater(const platform::Context& ctx, pz::FlateWriter& d,
                                                      const pz::File& f, std::span<uint8_t> copy, int64_t limit) {
  VARNEL_ASSIGN_OR_RETURN(auto src, f.Open());
  platform::ScopeExit closeSrc([&] { platform::CloseAfterReading(*src); });
  const int64_t cap = std::max<int64_t>(0, std::min(limit, kOutputMaxInMemoryEntry));
  const int64_t hint = f.method == pz::kDeflate ? std::min<int64_t>(cap, 512 << 10)
                                                : std::min<int64_t>(cap / 3 + 256, 256 << 10);
  auto buf = acquireOutputBytesBuf(hint);
  outputCompressionBuffer sink(buf.get(), cap);
  d.Reset(&sink);
  // Points the compressor away from the stack-allocated sink on every way out.
  platform::ScopeExit detach([&d] { d.Reset(nullptr); });
  platform::ContextReader in(ctx, *src);
  Error copyErr;
  for (;;) {
    auto n = in.Read(copy);
    if (!n.ok()) {
      if (!platform::Is(n.error(), platform::Eof())) copyErr = n.error();
      break;
    }
    if (Error e = d.Write(copy.first(*n))) {
      copyErr = e;
      break;
    }
  }
  if (sink.exceeded) {
    if (Error c = ctx.Err()) return c;
    return outputBytesBuf();
  }
  const Error finishErr = copyErr ? Error() : d.Close();
  if (Error c = ctx.Err()) return c;
  if (copyErr) return copyErr;
  if (sink.exceeded) return outputBytesBuf();
  if (finishErr) return finishErr;
  if (static_cast<int64_t>(buf->size()) < limit) return buf;
  return outputBytesBuf();
}

Result<outputBytesBuf> compressOutputBytes(outputWriteState& save, std::span<const uint8_t> data, int64_t limit) {
  VARNEL_ASSIGN_OR_RETURN(auto* d, save.compressor(nullptr));
  return compressOutputBytesWithDeflater(save.ctx, *d, data, limit);
}

Result<outputBytesBuf> compressOutputFile(outputWriteState& save, const pz::File& f, std::span<uint8_t> copy,
                                          int64_t limit) {
  VARNEL_ASSIGN_OR_RETURN(auto* d, save.compressor(nullptr));
  return compressOutputFileWithDeflater(save.ctx, *d, f, copy, limit);
}

// ---- Headers ------------------------------------------------------------------------

namespace {

bool needsUTF8Flag(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c > 0x7D || c == 0x5C) return true;
  }
  return false;
}

}  // namespace

std::vector<uint8_t> outputZIPExtra(std::span<const uint8_t> extra) {
  std::vector<uint8_t> out;
  out.reserve(extra.size());
  size_t pos = 0;
  while (extra.size() - pos >= 4) {
    const uint16_t tag = extra[pos] | extra[pos + 1] << 8;
    const size_t size = extra[pos + 2] | extra[pos + 3] << 8;
    if (size > extra.size() - pos - 4) break;
    if (tag != 0x0001) out.insert(out.end(), extra.begin() + pos, extra.begin() + pos + 4 + size);
    pos += 4 + size;
  }
  out.insert(out.end(), extra.begin() + pos, extra.end());
  return out;
}

void prepareOutputHeader(pz::FileHeader& h, uint16_t method, uint64_t uncompressed, uint64_t compressed,
                         uint32_t crc) {
  h.method = method;
  h.reader_version = 20;
  h.creator_version = static_cast<uint16_t>((h.creator_version & 0xFF00) | 20);
  h.crc32 = crc;
  h.compressed_size64 = compressed;
  h.uncompressed_size64 = uncompressed;
  h.compressed_size = static_cast<uint32_t>(std::min<uint64_t>(compressed, 0xFFFFFFFF));
  h.uncompressed_size = static_cast<uint32_t>(std::min<uint64_t>(uncompressed, 0xFFFFFFFF));
  h.flags &= ~uint16_t{0x8};
  h.extra = outputZIPExtra(h.extra);
  if (h.non_utf8) {
    h.flags &= ~uint16_t{0x800};
    return;
  }
  if (platform::ValidUTF8(h.name) && platform::ValidUTF8(h.comment) && (needsUTF8Flag(h.name) || needsUTF8Flag(h.comment))) {
    h.flags |= 0x800;
  }
}

// ---- Serial writers -------------------------------------------------------------------

Error writeOutputBytes(const outputWriteState& save, platform::Writer& w, std::span<const uint8_t> data) {
  for (size_t pos = 0; pos < data.size(); pos += kOutputPieceSize) {
    if (Error e = save.ctx.Err()) return e;
    if (Error e = w.Write(data.subspan(pos, std::min(kOutputPieceSize, data.size() - pos)))) return e;
  }
  return save.ctx.Err();
}

Error copyOutputData(const platform::Context& ctx, platform::Writer& w, platform::Reader& src,
                     std::span<uint8_t> copy) {
  platform::ContextReader in(ctx, src);
  for (;;) {
    auto n = in.Read(copy);
    if (!n.ok()) {
      if (platform::Is(n.error(), platform::Eof())) return {};
      return n.error();
    }
    if (Error e = w.Write(copy.first(*n))) return e;
  }
}

Error writeOutputEntry(outputWriteState* save, pz::Writer& archive, std::span<const uint8_t> data,
                       const pz::FileHeader& fh) {
  pz::FileHeader h = fh;
  h.extra = outputZIPExtra(h.extra);
  if (save && save->storeOnly) {
    h.method = pz::kStore;
    VARNEL_ASSIGN_OR_RETURN(auto* w, archive.CreateHeader(h));
    return writeOutputBytes(*save, *w, data);
  }
  const bool precompressed = isPrecompressedOutputData(h.name, data);
  if (precompressed) h.method = pz::kStore;
  if (save && save->optimize && static_cast<int64_t>(data.size()) <= kOutputMaxInMemoryEntry) {
    VARNEL_RETURN_IF_ERROR(save->reportCompress());
    uint16_t method = pz::kStore;
    std::span<const uint8_t> payload = data;
    outputBytesBuf result;
    if (!precompressed) {
      VARNEL_ASSIGN_OR_RETURN(result, compressOutputBytes(*save, data, static_cast<int64_t>(data.size())));
      if (result) {
        method = pz::kDeflate;
        payload = *result;
      }
    }
    prepareOutputHeader(h, method, data.size(), payload.size(), pz::Crc32(data));
    VARNEL_ASSIGN_OR_RETURN(auto* w, archive.CreateRaw(h));
    VARNEL_RETURN_IF_ERROR(writeOutputBytes(*save, *w, payload));
    save->completed++;
    return save->reportCompress();
  }
  VARNEL_ASSIGN_OR_RETURN(auto* w, archive.CreateHeader(h));
  if (save) return writeOutputBytes(*save, *w, data);
  return w->Write(data);
}

Error writeOutputFile(outputWriteState& save, pz::Writer& archive, const pz::File& f, std::span<uint8_t> copy) {
  pz::FileHeader h = static_cast<const pz::FileHeader&>(f);
  h.extra = outputZIPExtra(h.extra);
  auto copyRaw = [&]() -> Error {
    VARNEL_ASSIGN_OR_RETURN(auto raw, f.OpenRaw());
    VARNEL_ASSIGN_OR_RETURN(auto* w, archive.CreateRaw(h));
    return copyOutputData(save.ctx, *w, *raw, copy);
  };
  if (save.storeOnly) return copyRaw();
  VARNEL_RETURN_IF_ERROR(save.reportCompress());
  const uint64_t unc = f.uncompressed_size64;
  const uint64_t comp = f.compressed_size64;
  bool stored = false;
  if (unc <= static_cast<uint64_t>(kOutputMaxInMemoryEntry)) {
    const bool precompressed = isPrecompressedOutputExt(f.name) || isCompressedTIFFFile(f);
    if (!precompressed) {
      VARNEL_ASSIGN_OR_RETURN(auto result, compressOutputFile(save, f, copy, static_cast<int64_t>(std::min(unc, comp))));
      if (result) {
        prepareOutputHeader(h, pz::kDeflate, unc, result->size(), f.crc32);
        VARNEL_ASSIGN_OR_RETURN(auto* w, archive.CreateRaw(h));
        VARNEL_RETURN_IF_ERROR(writeOutputBytes(save, *w, *result));
        save.completed++;
        return save.reportCompress();
      }
    }
    stored = unc < comp;
  }
  if (stored) {
    prepareOutputHeader(h, pz::kStore, unc, unc, f.crc32);
    VARNEL_ASSIGN_OR_RETURN(auto src, f.Open());
    platform::ScopeExit closeSrc([&] { platform::CloseAfterReading(*src); });
    VARNEL_ASSIGN_OR_RETURN(auto* w, archive.CreateRaw(h));
    VARNEL_RETURN_IF_ERROR(copyOutputData(save.ctx, *w, *src, copy));
  } else {
    VARNEL_RETURN_IF_ERROR(copyRaw());
  }
  save.completed++;
  return save.reportCompress();
}

void configureOutputArchive(pz::Writer& archive, bool optimize) {
  archive.RegisterCompressor(pz::kDeflate, pz::PooledDeflateCompressor(optimize ? pz::kBestCompression
                                                                                 : pz::kDefaultCompression));
}

}  // namespace varnel
