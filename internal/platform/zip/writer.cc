#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "internal/platform/format.h"
#include "internal/platform/zip/flate.h"
#include "internal/platform/zip/internal.h"
#include "internal/platform/zip/zip.h"

namespace platform::zip {

using namespace internal;  // NOLINT

namespace {

// Go's archive/zip compresses at level 5 unless told otherwise.
constexpr int kWriterDeflateLevel = 5;
constexpr size_t kOutBuffer = 64 * 1024;

const Error& ErrLongName() {
  static const Error e = Error::New("zip: FileHeader.Name too long");
  return e;
}
const Error& ErrLongExtra() {
  static const Error e = Error::New("zip: FileHeader.Extra too long");
  return e;
}
const Error& ErrLongComment() {
  static const Error e = Error::New("zip: FileHeader.Comment too long");
  return e;
}

class NopWriteCloser final : public WriteCloser {
 public:
  explicit NopWriteCloser(platform::Writer& w) : w_(w) {}
  Error Write(std::span<const uint8_t> data) override { return w_.Write(data); }
  Error Close() override { return {}; }

 private:
  platform::Writer& w_;
};

class DirWriter final : public platform::Writer {
 public:
  Error Write(std::span<const uint8_t> data) override {
    if (data.empty()) return {};
    return Error::New("zip: write to directory");
  }
};

// The extra field without ZIP64 records: the writer adds its own, with this
// archive's sizes and offsets, and a stale record from another archive would
// be read in preference to it. Records are walked as (tag, size, data); a
// truncated tail is kept as it is.
std::vector<uint8_t> StripZip64(const std::vector<uint8_t>& extra) {
  std::vector<uint8_t> out;
  size_t i = 0;
  bool dropped = false;
  while (extra.size() - i >= 4) {
    const uint16_t tag = static_cast<uint16_t>(extra[i] | extra[i + 1] << 8);
    const size_t size = static_cast<size_t>(extra[i + 2] | extra[i + 3] << 8);
    if (extra.size() - i - 4 < size) break;
    if (tag == kZip64ExtraId) {
      dropped = true;
    } else {
      out.insert(out.end(), extra.begin() + static_cast<std::ptrdiff_t>(i),
                 extra.begin() + static_cast<std::ptrdiff_t>(i + 4 + size));
    }
    i += 4 + size;
  }
  if (!dropped) return extra;
  out.insert(out.end(), extra.begin() + static_cast<std::ptrdiff_t>(i), extra.end());
  return out;
}

}  // namespace

struct Writer::Impl {
  struct Header {
    FileHeader fh;
    uint64_t offset = 0;
    bool raw = false;
  };

  // Counts what a compressor produces and passes it to the archive output.
  class CountWriter final : public platform::Writer {
   public:
    explicit CountWriter(Impl& impl) : impl_(impl) {}
    Error Write(std::span<const uint8_t> data) override {
      count += data.size();
      return impl_.Out(data);
    }
    uint64_t count = 0;

   private:
    Impl& impl_;
  };

  class EntryWriter final : public platform::Writer {
   public:
    EntryWriter(Impl& impl, Header& h) : impl_(impl), h_(h), comp_count_(impl) {}
    ~EntryWriter() override = default;

    Error Write(std::span<const uint8_t> data) override {
      if (closed_) return Error::New("zip: write to closed file");
      if (h_.raw) {
        raw_count_ += data.size();
        return impl_.Out(data);
      }
      crc_ = Crc32(data, crc_);
      raw_count_ += data.size();
      return comp_->Write(data);
    }

    Error Close() {
      if (closed_) return Error::New("zip: file closed twice");
      closed_ = true;
      FileHeader& fh = h_.fh;
      if (h_.raw) {
        // The header was written before the data; bytes that disagree with
        // it would make the archive unreadable.
        if (raw_count_ != fh.compressed_size64)
          return Errorf("zip: raw entry %s: %d bytes written, header declares %d", Quote(fh.name),
                        raw_count_, fh.compressed_size64);
        return WriteDataDescriptor();
      }
      Error e = comp_->Close();
      comp_.reset();
      if (e) return e;
      fh.crc32 = crc_;
      fh.compressed_size64 = comp_count_.count;
      fh.uncompressed_size64 = raw_count_;
      if (fh.IsZip64()) {
        fh.compressed_size = kUint32Max;
        fh.uncompressed_size = kUint32Max;
        fh.reader_version = kZipVersion45;
      } else {
        fh.compressed_size = static_cast<uint32_t>(fh.compressed_size64);
        fh.uncompressed_size = static_cast<uint32_t>(fh.uncompressed_size64);
      }
      return WriteDataDescriptor();
    }

    Error Start(const Compressor& c) {
      auto w = c(comp_count_);
      if (!w.ok()) return w.error();
      comp_ = std::move(w).value();
      if (!comp_) return ErrAlgorithm();
      return {};
    }

    bool closed() const { return closed_; }

   private:
    Error WriteDataDescriptor() {
      const FileHeader& fh = h_.fh;
      if (!fh.HasDataDescriptor()) return {};
      // Sizes of 4 GiB or more get 8-byte fields; the local header holds
      // no ZIP64 record in that case (it was written before the sizes were
      // known), and readers take the sizes from the central directory.
      uint8_t buf[kDataDescriptor64Len];
      WriteBuf b(buf);
      b.u32(kDataDescriptorSignature);
      b.u32(fh.crc32);
      if (fh.IsZip64()) {
        b.u64(fh.compressed_size64);
        b.u64(fh.uncompressed_size64);
      } else {
        b.u32(fh.compressed_size);
        b.u32(fh.uncompressed_size);
      }
      return impl_.Out({buf, static_cast<size_t>(b.pos() - buf)});
    }

    Impl& impl_;
    Header& h_;
    CountWriter comp_count_;
    std::unique_ptr<WriteCloser> comp_;
    uint32_t crc_ = 0;
    uint64_t raw_count_ = 0;
    bool closed_ = false;
  };

  explicit Impl(platform::Writer& d) : dst(d) {
    buf.reserve(kOutBuffer);
    compressors[kStore] = [](platform::Writer& w) -> Result<std::unique_ptr<WriteCloser>> {
      return std::unique_ptr<WriteCloser>(new NopWriteCloser(w));
    };
    compressors[kDeflate] = PooledDeflateCompressor(kWriterDeflateLevel);
  }

  Error Out(std::span<const uint8_t> data) {
    if (err) return err;
    count += static_cast<int64_t>(data.size());
    if (buf.size() + data.size() > kOutBuffer) {
      if ((err = FlushBuf())) return err;
      if (data.size() >= kOutBuffer) return err = dst.Write(data);
    }
    buf.insert(buf.end(), data.begin(), data.end());
    return {};
  }

  Error FlushBuf() {
    if (buf.empty()) return {};
    Error e = dst.Write(buf);
    buf.clear();
    return e;
  }

  // Finishes the previous entry, and checks what every new entry needs.
  Error Prepare(const FileHeader& fh) {
    if (closed) return Error::New("zip: writer closed");
    if (last && !last->closed()) {
      Error e = last->Close();
      last.reset();
      if (e) return e;
    }
    last.reset();
    if (fh.name.size() > kUint16Max) return ErrLongName();
    if (fh.comment.size() > kUint16Max) return ErrLongComment();
    return {};
  }

  Error WriteLocalHeader(const Header& h) {
    const FileHeader& fh = h.fh;
    // A raw entry without a data descriptor states its sizes here; when they
    // do not fit 32 bits they go into a ZIP64 record of the local header.
    std::vector<uint8_t> zip64;
    const bool sizes_here = h.raw && !fh.HasDataDescriptor();
    if (sizes_here && fh.IsZip64()) {
      zip64.resize(20);
      WriteBuf eb(zip64.data());
      eb.u16(kZip64ExtraId);
      eb.u16(16);
      eb.u64(fh.uncompressed_size64);
      eb.u64(fh.compressed_size64);
    }
    if (fh.extra.size() + zip64.size() > kUint16Max) return ErrLongExtra();
    uint8_t buf[kFileHeaderLen];
    WriteBuf b(buf);
    b.u32(kFileHeaderSignature);
    b.u16(fh.reader_version);
    b.u16(fh.flags);
    b.u16(fh.method);
    b.u16(fh.modified_time);
    b.u16(fh.modified_date);
    if (sizes_here) {
      b.u32(fh.crc32);
      b.u32(static_cast<uint32_t>(std::min<uint64_t>(fh.compressed_size64, kUint32Max)));
      b.u32(static_cast<uint32_t>(std::min<uint64_t>(fh.uncompressed_size64, kUint32Max)));
    } else {
      // Streamed entries carry CRC-32 and sizes in the data descriptor.
      b.u32(0);
      b.u32(0);
      b.u32(0);
    }
    b.u16(static_cast<uint16_t>(fh.name.size()));
    b.u16(static_cast<uint16_t>(fh.extra.size() + zip64.size()));
    if (auto e = Out(buf)) return e;
    if (auto e = Out({reinterpret_cast<const uint8_t*>(fh.name.data()), fh.name.size()})) return e;
    if (auto e = Out(fh.extra)) return e;
    return Out(zip64);
  }

  platform::Writer& dst;
  std::vector<uint8_t> buf;
  int64_t count = 0;
  Error err;  // output errors stick: the archive is broken from then on
  std::vector<std::unique_ptr<Header>> dir;
  std::unique_ptr<EntryWriter> last;
  DirWriter dir_writer;
  bool closed = false;
  std::string comment;
  std::unordered_map<uint16_t, Compressor> compressors;
};

Writer::Writer(platform::Writer& dst) : impl_(std::make_unique<Impl>(dst)) {}
Writer::~Writer() = default;

Error Writer::SetOffset(int64_t n) {
  if (impl_->count != 0) return Error::New("zip: SetOffset called after data was written");
  if (n < 0) return Error::New("zip: negative offset");
  impl_->count = n;
  return {};
}

Error Writer::Flush() {
  if (impl_->err) return impl_->err;
  return impl_->err = impl_->FlushBuf();
}

Error Writer::SetComment(std::string_view comment) {
  if (comment.size() > kUint16Max) return Error::New("zip: Writer.Comment too long");
  impl_->comment = std::string(comment);
  return {};
}

int64_t Writer::Offset() const { return impl_->count; }

void Writer::RegisterCompressor(uint16_t method, Compressor c) { impl_->compressors[method] = std::move(c); }

Result<platform::Writer*> Writer::Create(std::string_view name) {
  FileHeader fh;
  fh.name = std::string(name);
  fh.method = kDeflate;
  return CreateHeader(fh);
}

Result<platform::Writer*> Writer::CreateHeader(const FileHeader& in) {
  Impl& w = *impl_;
  if (auto e = w.Prepare(in)) return e;
  auto h = std::make_unique<Impl::Header>();
  h->fh = in;
  FileHeader& fh = h->fh;
  fh.extra = StripZip64(fh.extra);

  // ZIP officially uses CP-437; set the UTF-8 flag only when the text needs
  // it and is valid UTF-8.
  const Utf8Detection n = DetectUtf8(fh.name);
  const Utf8Detection c = DetectUtf8(fh.comment);
  if (fh.non_utf8) {
    fh.flags &= static_cast<uint16_t>(~0x800);
  } else if ((n.require || c.require) && n.valid && c.valid) {
    fh.flags |= 0x800;
  }

  fh.creator_version = static_cast<uint16_t>((fh.creator_version & 0xff00) | kZipVersion20);
  fh.reader_version = kZipVersion20;

  // A set modification time replaces the MS-DOS fields (in the time's own
  // zone) and is also recorded exactly, as an extended timestamp in the form
  // Info-ZIP writes; the field is the same in local and central headers.
  if (!fh.modified.IsZero()) {
    TimeToMsDosTime(fh.modified, &fh.modified_date, &fh.modified_time);
    uint8_t mbuf[9];
    WriteBuf eb(mbuf);
    eb.u16(kExtTimeExtraId);
    eb.u16(5);
    eb.u8(1);  // modification time present
    eb.u32(static_cast<uint32_t>(fh.modified.UnixSeconds()));
    fh.extra.insert(fh.extra.end(), mbuf, mbuf + sizeof mbuf);
  }
  if (fh.extra.size() > kUint16Max) return ErrLongExtra();

  h->offset = static_cast<uint64_t>(w.count);
  std::unique_ptr<Impl::EntryWriter> ew;
  if (fh.IsDir()) {
    // Directories hold no data: stored, no descriptor, sizes 0.
    fh.method = kStore;
    fh.flags &= static_cast<uint16_t>(~0x8);
    fh.compressed_size = fh.uncompressed_size = 0;
    fh.compressed_size64 = fh.uncompressed_size64 = 0;
  } else {
    fh.flags |= 0x8;  // CRC-32 and sizes follow the data
    auto it = w.compressors.find(fh.method);
    if (it == w.compressors.end() || !it->second) return ErrAlgorithm();
    ew = std::make_unique<Impl::EntryWriter>(w, *h);
    if (auto e = ew->Start(it->second)) return e;
  }
  if (auto e = w.WriteLocalHeader(*h)) return e;
  w.dir.push_back(std::move(h));
  if (!ew) return static_cast<platform::Writer*>(&w.dir_writer);
  w.last = std::move(ew);
  return static_cast<platform::Writer*>(w.last.get());
}

Result<platform::Writer*> Writer::CreateRaw(const FileHeader& in) {
  Impl& w = *impl_;
  if (auto e = w.Prepare(in)) return e;
  auto h = std::make_unique<Impl::Header>();
  h->fh = in;
  h->raw = true;
  FileHeader& fh = h->fh;
  fh.extra = StripZip64(fh.extra);
  fh.compressed_size = static_cast<uint32_t>(std::min<uint64_t>(fh.compressed_size64, kUint32Max));
  fh.uncompressed_size = static_cast<uint32_t>(std::min<uint64_t>(fh.uncompressed_size64, kUint32Max));
  h->offset = static_cast<uint64_t>(w.count);
  if (auto e = w.WriteLocalHeader(*h)) return e;
  Impl::Header& ref = *h;
  w.dir.push_back(std::move(h));
  if (fh.IsDir() && fh.compressed_size64 == 0) return static_cast<platform::Writer*>(&w.dir_writer);
  w.last = std::make_unique<Impl::EntryWriter>(w, ref);
  return static_cast<platform::Writer*>(w.last.get());
}

Error Writer::Copy(const File& f) {
  VARNEL_ASSIGN_OR_RETURN(auto r, f.OpenRaw());
  VARNEL_ASSIGN_OR_RETURN(platform::Writer * out, CreateRaw(f));
  std::vector<uint8_t> chunk(std::min<uint64_t>(f.compressed_size64, 256 * 1024) + 1);
  uint64_t copied = 0;
  for (;;) {
    auto n = r->Read(chunk);
    if (!n.ok()) {
      if (Is(n.error(), Eof())) break;
      return n.error();
    }
    copied += *n;
    if (auto e = out->Write(std::span<const uint8_t>(chunk.data(), *n))) return e;
  }
  if (copied != f.compressed_size64) return UnexpectedEof();
  return {};
}

Error Writer::Close() {
  Impl& w = *impl_;
  if (w.last && !w.last->closed()) {
    Error e = w.last->Close();
    w.last.reset();
    if (e) return e;
  }
  w.last.reset();
  if (w.closed) return Error::New("zip: writer closed twice");
  w.closed = true;

  const uint64_t start = static_cast<uint64_t>(w.count);
  for (auto& hp : w.dir) {
    Impl::Header& h = *hp;
    FileHeader& fh = h.fh;
    uint8_t buf[kDirectoryHeaderLen];
    WriteBuf b(buf);
    b.u32(kDirectoryHeaderSignature);
    b.u16(fh.creator_version);
    b.u16(fh.reader_version);
    b.u16(fh.flags);
    b.u16(fh.method);
    b.u16(fh.modified_time);
    b.u16(fh.modified_date);
    b.u32(fh.crc32);
    if (fh.IsZip64() || h.offset >= kUint32Max) {
      // Saturated 32-bit fields point readers at the ZIP64 record.
      b.u32(kUint32Max);
      b.u32(kUint32Max);
      if (fh.extra.size() + 28 > kUint16Max) return ErrLongExtra();
      uint8_t eb_buf[28];
      WriteBuf eb(eb_buf);
      eb.u16(kZip64ExtraId);
      eb.u16(24);
      eb.u64(fh.uncompressed_size64);
      eb.u64(fh.compressed_size64);
      eb.u64(h.offset);
      fh.extra.insert(fh.extra.end(), eb_buf, eb_buf + sizeof eb_buf);
    } else {
      b.u32(fh.compressed_size);
      b.u32(fh.uncompressed_size);
    }
    b.u16(static_cast<uint16_t>(fh.name.size()));
    b.u16(static_cast<uint16_t>(fh.extra.size()));
    b.u16(static_cast<uint16_t>(fh.comment.size()));
    b.Skip(4);  // disk number start, internal attributes
    b.u32(fh.external_attrs);
    b.u32(static_cast<uint32_t>(std::min<uint64_t>(h.offset, kUint32Max)));
    if (auto e = w.Out(buf)) return e;
    if (auto e = w.Out({reinterpret_cast<const uint8_t*>(fh.name.data()), fh.name.size()})) return e;
    if (auto e = w.Out(fh.extra)) return e;
    if (auto e = w.Out({reinterpret_cast<const uint8_t*>(fh.comment.data()), fh.comment.size()})) return e;
  }
  const uint64_t end = static_cast<uint64_t>(w.count);

  uint64_t records = w.dir.size();
  uint64_t size = end - start;
  uint64_t offset = start;
  if (records >= kUint16Max || size >= kUint32Max || offset >= kUint32Max) {
    uint8_t buf[kDirectory64EndLen + kDirectory64LocLen];
    WriteBuf b(buf);
    // ZIP64 end of central directory record
    b.u32(kDirectory64EndSignature);
    b.u64(kDirectory64EndLen - 12);  // record size after this field
    b.u16(kZipVersion45);            // version made by
    b.u16(kZipVersion45);            // version needed
    b.u32(0);                        // this disk
    b.u32(0);                        // disk of the central directory
    b.u64(records);                  // entries on this disk
    b.u64(records);                  // entries in total
    b.u64(size);
    b.u64(offset);
    // ZIP64 end of central directory locator
    b.u32(kDirectory64LocSignature);
    b.u32(0);  // disk of the ZIP64 end record
    b.u64(end);
    b.u32(1);  // total disks
    if (auto e = w.Out(buf)) return e;
    records = kUint16Max;
    size = kUint32Max;
    offset = kUint32Max;
  }

  uint8_t buf[kDirectoryEndLen];
  WriteBuf b(buf);
  b.u32(kDirectoryEndSignature);
  b.Skip(4);  // disk numbers
  b.u16(static_cast<uint16_t>(records));
  b.u16(static_cast<uint16_t>(records));
  b.u32(static_cast<uint32_t>(size));
  b.u32(static_cast<uint32_t>(offset));
  b.u16(static_cast<uint16_t>(w.comment.size()));
  if (auto e = w.Out(buf)) return e;
  if (auto e = w.Out({reinterpret_cast<const uint8_t*>(w.comment.data()), w.comment.size()})) return e;
  return Flush();
}

}  // namespace platform::zip
