#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

#include "internal/platform/format.h"
#include "internal/platform/zip/flate.h"
#include "internal/platform/zip/internal.h"
#include "internal/platform/zip/zip.h"

namespace platform::zip {

using namespace internal;  // NOLINT

namespace {

constexpr int64_t kInt64Max = INT64_MAX;
// The most a DEFLATE stream can expand: a 258-byte match in under 2 bits.
constexpr uint64_t kMaxDeflateRatio = 1032;
// Entries whose stored bytes exceed this are never read whole into memory
// for the one-pass route.
constexpr uint64_t kOnePassMaxCompressed = uint64_t{64} << 20;

// Saturating a + b for non-negative offsets.
int64_t AddSat(int64_t a, uint64_t b) {
  if (a < 0) return a;
  if (b > static_cast<uint64_t>(kInt64Max - a)) return kInt64Max;
  return a + static_cast<int64_t>(b);
}

// A stored entry's decompressor: the bytes pass through.
class NopReadCloser final : public ReadCloser {
 public:
  explicit NopReadCloser(platform::Reader& r) : r_(r) {}
  Result<size_t> Read(std::span<uint8_t> buf) override { return r_.Read(buf); }
  Error Close() override { return {}; }

 private:
  platform::Reader& r_;
};

// Sequential reads of [off, limit) of a random-access source, buffered.
class BufferedAt {
 public:
  BufferedAt(const platform::ReaderAt& src, int64_t off, int64_t limit)
      : src_(src), off_(off), limit_(limit), buf_(64 * 1024) {}

  // Fills `out` completely: Eof when nothing was left, UnexpectedEof when
  // the data ended part way.
  Error ReadFull(std::span<uint8_t> out) {
    size_t got = 0;
    while (got < out.size()) {
      if (pos_ == end_) {
        if (auto e = Fill()) {
          if (Is(e, Eof())) return got == 0 ? Eof() : UnexpectedEof();
          return e;
        }
      }
      const size_t n = std::min(out.size() - got, end_ - pos_);
      std::memcpy(out.data() + got, buf_.data() + pos_, n);
      pos_ += n;
      got += n;
    }
    return {};
  }

 private:
  Error Fill() {
    if (off_ >= limit_) return Eof();
    const size_t want = static_cast<size_t>(std::min<int64_t>(buf_.size(), limit_ - off_));
    auto n = src_.ReadAt(std::span<uint8_t>(buf_.data(), want), off_);
    if (!n.ok()) return n.error();
    if (*n == 0) return Eof();
    off_ += static_cast<int64_t>(*n);
    pos_ = 0;
    end_ = *n;
    return {};
  }
  const platform::ReaderAt& src_;
  int64_t off_, limit_;
  std::vector<uint8_t> buf_;
  size_t pos_ = 0, end_ = 0;
};

struct DirectoryEnd {
  uint32_t disk_nbr = 0;
  uint32_t dir_disk_nbr = 0;
  uint64_t dir_records_this_disk = 0;
  uint64_t directory_records = 0;
  uint64_t directory_size = 0;
  uint64_t directory_offset = 0;
  uint16_t comment_len = 0;
  std::string comment;
};

// Position of the end record in `b`, scanning back from the end; -1 when
// there is none, or when the nearest one's comment runs past the data
// (Info-ZIP also gives up on a truncated comment).
int64_t FindSignatureInBlock(std::span<const uint8_t> b) {
  if (b.size() < kDirectoryEndLen) return -1;
  for (int64_t i = static_cast<int64_t>(b.size() - kDirectoryEndLen); i >= 0; i--) {
    if (b[i] == 'P' && b[i + 1] == 'K' && b[i + 2] == 0x05 && b[i + 3] == 0x06) {
      const int64_t n = b[i + kDirectoryEndLen - 2] | b[i + kDirectoryEndLen - 1] << 8;
      if (n + static_cast<int64_t>(kDirectoryEndLen) + i > static_cast<int64_t>(b.size())) return -1;
      return i;
    }
  }
  return -1;
}

// Reads `buf` at `off` from a source of `size` bytes; bytes past the end of
// the source read as zero.
Error ReadAtZeroFill(const platform::ReaderAt& src, std::span<uint8_t> buf, int64_t off) {
  if (buf.empty()) return {};
  std::memset(buf.data(), 0, buf.size());
  Error e = ReadFullAt(src, buf, off);
  if (e && !Is(e, Eof()) && !Is(e, UnexpectedEof())) return e;
  return {};
}

// Offset of the ZIP64 end record named by the locator just before the end
// record, or -1 when there is no usable locator.
Result<int64_t> FindDirectory64End(const platform::ReaderAt& src, int64_t directory_end_offset) {
  const int64_t loc_offset = directory_end_offset - static_cast<int64_t>(kDirectory64LocLen);
  if (loc_offset < 0) return int64_t{-1};
  uint8_t buf[kDirectory64LocLen];
  if (auto e = ReadFullAt(src, buf, loc_offset)) return e;
  ReadBuf b(buf, sizeof buf);
  if (b.u32() != kDirectory64LocSignature) return int64_t{-1};
  if (b.u32() != 0) return int64_t{-1};  // disk with the ZIP64 end record
  const uint64_t p = b.u64();
  if (b.u32() != 1) return int64_t{-1};  // total number of disks
  if (p > static_cast<uint64_t>(kInt64Max)) return int64_t{-1};
  return static_cast<int64_t>(p);
}

Error ReadDirectory64End(const platform::ReaderAt& src, int64_t offset, DirectoryEnd& d) {
  uint8_t buf[kDirectory64EndLen];
  if (auto e = ReadFullAt(src, buf, offset)) {
    if (Is(e, Eof()) || Is(e, UnexpectedEof())) return ErrFormat();
    return e;
  }
  ReadBuf b(buf, sizeof buf);
  if (b.u32() != kDirectory64EndSignature) return ErrFormat();
  b.Skip(12);  // record size, version made by, version needed
  d.disk_nbr = b.u32();
  d.dir_disk_nbr = b.u32();
  d.dir_records_this_disk = b.u64();
  d.directory_records = b.u64();
  d.directory_size = b.u64();
  d.directory_offset = b.u64();
  return {};
}

// Parses one central directory header from `r` into `f`. ErrFormat and
// UnexpectedEof/Eof mean "not a header here"; other errors are real.
Error ReadDirectoryHeader(File& f, BufferedAt& r, const ReaderOptions* opts, int64_t& header_offset) {
  uint8_t buf[kDirectoryHeaderLen];
  if (auto e = r.ReadFull(buf)) return e;
  ReadBuf b(buf, sizeof buf);
  if (b.u32() != kDirectoryHeaderSignature) return ErrFormat();
  f.creator_version = b.u16();
  f.reader_version = b.u16();
  f.flags = b.u16();
  f.method = b.u16();
  f.modified_time = b.u16();
  f.modified_date = b.u16();
  f.crc32 = b.u32();
  f.compressed_size = b.u32();
  f.uncompressed_size = b.u32();
  f.compressed_size64 = f.compressed_size;
  f.uncompressed_size64 = f.uncompressed_size;
  const size_t filename_len = b.u16();
  const size_t extra_len = b.u16();
  const size_t comment_len = b.u16();
  b.Skip(4);  // disk number start, internal attributes
  f.external_attrs = b.u32();
  uint64_t offset = b.u32();

  if (opts != nullptr) {
    if (opts->max_name_bytes && filename_len > opts->max_name_bytes)
      return Errorf("%w: entry name of %d bytes (limit %d)", ErrLimit(), filename_len, opts->max_name_bytes);
    if (opts->max_extra_bytes && extra_len > opts->max_extra_bytes)
      return Errorf("%w: extra field of %d bytes (limit %d)", ErrLimit(), extra_len, opts->max_extra_bytes);
    if (opts->max_comment_bytes && comment_len > opts->max_comment_bytes)
      return Errorf("%w: entry comment of %d bytes (limit %d)", ErrLimit(), comment_len,
                    opts->max_comment_bytes);
  }

  f.name.resize(filename_len);
  f.extra.resize(extra_len);
  f.comment.resize(comment_len);
  if (auto e = r.ReadFull({reinterpret_cast<uint8_t*>(f.name.data()), filename_len})) return UnexpectedEof();
  if (auto e = r.ReadFull(f.extra)) return UnexpectedEof();
  if (auto e = r.ReadFull({reinterpret_cast<uint8_t*>(f.comment.data()), comment_len})) return UnexpectedEof();

  // Character encoding: bytes that are not UTF-8 settle it; pure ASCII
  // needs no flag; otherwise trust flag bit 11, since valid UTF-8 cannot be
  // told from GBK or Shift-JIS by the bytes alone.
  const Utf8Detection n = DetectUtf8(f.name);
  const Utf8Detection c = DetectUtf8(f.comment);
  if (!n.valid || !c.valid) {
    f.non_utf8 = true;
  } else if (!n.require && !c.require) {
    f.non_utf8 = false;
  } else {
    f.non_utf8 = (f.flags & 0x800) == 0;
  }

  bool need_usize = f.uncompressed_size == kUint32Max;
  bool need_csize = f.compressed_size == kUint32Max;
  bool need_offset = offset == kUint32Max;

  // Sizes, offset and modification time from the extra fields; unknown or
  // malformed fields are ignored.
  Time modified;
  ReadBuf extra(f.extra);
  while (extra.size() >= 4) {
    const uint16_t tag = extra.u16();
    const size_t size = extra.u16();
    if (extra.size() < size) break;
    ReadBuf field = extra.Sub(size);
    switch (tag) {
      case kZip64ExtraId:
        // Only the values whose 32-bit fields are saturated are present.
        if (need_usize) {
          need_usize = false;
          if (field.size() < 8) return ErrFormat();
          f.uncompressed_size64 = field.u64();
        }
        if (need_csize) {
          need_csize = false;
          if (field.size() < 8) return ErrFormat();
          f.compressed_size64 = field.u64();
        }
        if (need_offset) {
          need_offset = false;
          if (field.size() < 8) return ErrFormat();
          offset = field.u64();
        }
        break;
      case kNtfsExtraId: {
        if (field.size() < 4) break;
        field.Skip(4);  // reserved
        while (field.size() >= 4) {
          const uint16_t attr_tag = field.u16();
          const size_t attr_size = field.u16();
          if (field.size() < attr_size) break;
          ReadBuf attr = field.Sub(attr_size);
          if (attr_tag != 1 || attr_size != 24) continue;
          // Modification time in 100 ns ticks since 1601-01-01.
          const int64_t ts = static_cast<int64_t>(attr.u64());
          constexpr int64_t kTicksPerSecond = 10'000'000;
          constexpr int64_t kEpochDelta = 11644473600;  // 1601 -> 1970
          modified = Time::Unix(ts / kTicksPerSecond - kEpochDelta,
                                static_cast<int32_t>(ts % kTicksPerSecond * 100));
        }
        break;
      }
      case kUnixExtraId:
      case kInfoZipUnixExtraId:
        if (field.size() < 8) break;
        field.Skip(4);  // access time
        modified = Time::Unix(field.u32());
        break;
      case kExtTimeExtraId:
        if (field.size() < 5 || (field.u8() & 1) == 0) break;
        modified = Time::Unix(field.u32());
        break;
      default:
        break;
    }
  }

  const Time msdos = MsDosTimeToTime(f.modified_date, f.modified_time);
  f.modified = msdos;
  if (!modified.IsZero()) {
    f.modified = modified.InUTC();
    // With MS-DOS fields present, their distance from the exact time tells
    // the zone they were written in; the time is then given in that zone
    // (never UTC proper, so "UTC" still means "no MS-DOS time").
    if (f.modified_time != 0 || f.modified_date != 0)
      f.modified = modified.InZone(EstimatedZoneOffset(msdos, modified));
  }

  // An uncompressed size of 0xFFFFFFFF without a ZIP64 field is plausible in
  // an old archive; a saturated compressed size or offset is not.
  if (need_csize || need_offset) return ErrFormat();
  header_offset = static_cast<int64_t>(offset);  // wraps for hostile values; checked on use
  return {};
}

Result<std::pair<DirectoryEnd, int64_t>> ReadDirectoryEnd(const platform::ReaderAt& src, int64_t size) {
  // The end record is in the last 1 KiB, or else within the last 65 KiB
  // (the comment is at most 65,535 bytes).
  std::vector<uint8_t> buf;
  int64_t directory_end_offset = 0;
  int64_t p = -1;
  const int64_t lens[2] = {1024, 65 * 1024};
  for (int i = 0; i < 2; i++) {
    const int64_t blen = std::min(lens[i], size);
    buf.assign(static_cast<size_t>(blen), 0);
    if (auto e = ReadAtZeroFill(src, buf, size - blen)) return e;
    p = FindSignatureInBlock(buf);
    if (p >= 0) {
      directory_end_offset = size - blen + p;
      break;
    }
    if (i == 1 || blen == size) return ErrFormat();
  }

  ReadBuf b(buf.data() + p + 4, buf.size() - static_cast<size_t>(p) - 4);
  DirectoryEnd d;
  d.disk_nbr = b.u16();
  d.dir_disk_nbr = b.u16();
  d.dir_records_this_disk = b.u16();
  d.directory_records = b.u16();
  d.directory_size = b.u32();
  d.directory_offset = b.u32();
  d.comment_len = b.u16();
  if (d.comment_len > b.size()) return Error::New("zip: invalid comment length");
  d.comment.assign(reinterpret_cast<const char*>(b.data()), d.comment_len);

  // Saturated fields mean the real values may be in a ZIP64 end record.
  if (d.directory_records == kUint16Max || d.directory_size == kUint32Max ||
      d.directory_offset == kUint32Max) {
    VARNEL_ASSIGN_OR_RETURN(int64_t p64, FindDirectory64End(src, directory_end_offset));
    if (p64 >= 0) {
      // The locator records the ZIP64 end record's offset from the start of
      // the archive; with bytes before the archive it is not found there,
      // but right before the locator, where writers put it.
      Error e = ReadDirectory64End(src, p64, d);
      const int64_t usual = directory_end_offset - static_cast<int64_t>(kDirectory64LocLen + kDirectory64EndLen);
      if (Is(e, ErrFormat()) && usual >= 0 && usual != p64 && !ReadDirectory64End(src, usual, d)) {
        p64 = usual;
        e = {};
      }
      if (e) return e;
      directory_end_offset = p64;
    }
  }

  if (d.directory_size > static_cast<uint64_t>(kInt64Max) ||
      d.directory_offset > static_cast<uint64_t>(kInt64Max))
    return ErrFormat();

  // Bytes before the archive shift every offset it records.
  const __int128 base = static_cast<__int128>(directory_end_offset) - d.directory_size - d.directory_offset;
  const __int128 o = base + d.directory_offset;
  if (o < 0 || o >= size) return ErrFormat();
  int64_t base_offset = static_cast<int64_t>(base);

  // Some writers record a wrong directory size; when a directory header is
  // found at the recorded offset itself, trust the offset.
  if (base_offset > 0) {
    const int64_t off = static_cast<int64_t>(d.directory_offset);
    BufferedAt r(src, off, size);
    File probe;
    int64_t ignored;
    if (!ReadDirectoryHeader(probe, r, nullptr, ignored)) base_offset = 0;
  }
  return std::make_pair(std::move(d), base_offset);
}

// pread-backed source for Reader::OpenFile.
class FileSource final : public platform::ReaderAt {
 public:
  FileSource(int fd, int64_t size) : fd_(fd), size_(size) {}
  ~FileSource() override { ::close(fd_); }
  Result<size_t> ReadAt(std::span<uint8_t> buf, int64_t off) const override {
    if (off < 0) return Error::New("negative offset");
    size_t got = 0;
    while (got < buf.size()) {
      const ssize_t n = ::pread(fd_, buf.data() + got, buf.size() - got, off + static_cast<int64_t>(got));
      if (n < 0) {
        if (errno == EINTR) continue;
        return Errorf("read: %s", std::strerror(errno));
      }
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    return got;
  }
  int64_t Size() const override { return size_; }

 private:
  int fd_;
  int64_t size_;
};

class DirReader final : public ReadCloser {
 public:
  explicit DirReader(Error err) : err_(std::move(err)) {}
  Result<size_t> Read(std::span<uint8_t>) override { return err_; }
  Error Close() override { return {}; }

 private:
  Error err_;
};

// Reads the data descriptor after an entry's data and checks its CRC-32
// against the central directory's. The sizes in it are not used: writers
// disagree on their width, and the central directory has them.
Error ReadDataDescriptor(const platform::ReaderAt& src, int64_t off, uint32_t want_crc) {
  uint8_t buf[kDataDescriptorLen];
  if (auto e = ReadFullAt(src, {buf, 4}, off)) return Is(e, Eof()) ? UnexpectedEof() : e;
  size_t pos = 0;
  // The signature is optional.
  if (ReadBuf(buf, 4).u32() != kDataDescriptorSignature) pos = 4;
  if (auto e = ReadFullAt(src, {buf + pos, 12 - pos}, off + 4)) return Is(e, Eof()) ? UnexpectedEof() : e;
  if (ReadBuf(buf, 12).u32() != want_crc) return ErrChecksum();
  return {};
}

// The decompressed stream of an entry: counts, checksums, and checks at the
// end that size, data descriptor and CRC-32 agree with the directory.
class EntryReader final : public ReadCloser {
 public:
  EntryReader(std::shared_ptr<const Archive> ar, int64_t data_off, int64_t data_len, const File& f)
      : ar_(std::move(ar)),
        raw_(ar_->src, data_off, data_len),
        declared_(f.uncompressed_size64),
        want_crc_(f.crc32),
        desc_off_(f.HasDataDescriptor() ? AddSat(data_off, static_cast<uint64_t>(data_len)) : -1) {}

  void SetDecompressor(std::unique_ptr<ReadCloser> rc) { rc_ = std::move(rc); }
  platform::Reader& raw() { return raw_; }

  Result<size_t> Read(std::span<uint8_t> buf) override {
    if (err_) return err_;
    if (buf.empty()) return size_t{0};
    auto n = rc_->Read(buf);
    if (n.ok()) {
      crc_ = Crc32(buf.first(*n), crc_);
      nread_ += *n;
      if (nread_ > declared_) return err_ = ErrFormat();
      return n;
    }
    if (!Is(n.error(), Eof())) return err_ = n.error();
    if (nread_ != declared_) return err_ = UnexpectedEof();
    if (desc_off_ >= 0) {
      if (auto e = ReadDataDescriptor(*ar_->src, desc_off_, want_crc_)) return err_ = e;
      if (crc_ != want_crc_) return err_ = ErrChecksum();
    } else if (want_crc_ != 0 && crc_ != want_crc_) {
      // A CRC of 0 is taken as "not recorded".
      return err_ = ErrChecksum();
    }
    return err_ = Eof();
  }

  Error Close() override {
    if (closed_) return {};
    closed_ = true;
    Error e = rc_->Close();
    if (!err_ || Is(err_, Eof())) err_ = Error::New("zip: read after close");
    return e;
  }

 private:
  std::shared_ptr<const Archive> ar_;
  RawReader raw_;  // before rc_: the decompressor reads from it
  std::unique_ptr<ReadCloser> rc_;
  uint64_t declared_;
  uint32_t want_crc_;
  int64_t desc_off_;
  uint64_t nread_ = 0;
  uint32_t crc_ = 0;
  bool closed_ = false;
  Error err_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Archive

namespace internal {

Archive::Registered Archive::Find(uint16_t method) const {
  {
    std::shared_lock lk(mu);
    auto it = custom.find(method);
    if (it != custom.end()) return {it->second, false};
  }
  if (method == kStore)
    return {[](platform::Reader& r) -> std::unique_ptr<ReadCloser> { return std::make_unique<NopReadCloser>(r); },
            true};
  if (method == kDeflate) {
    static const Decompressor pooled = PooledDeflateDecompressor();
    return {pooled, true};
  }
  return {};
}

void Archive::Register(uint16_t method, Decompressor d) {
  std::unique_lock lk(mu);
  custom[method] = std::move(d);
}

}  // namespace internal

// ---------------------------------------------------------------------------
// RawReader

RawReader::RawReader(std::shared_ptr<const platform::ReaderAt> src, int64_t off, int64_t n)
    : src_(std::move(src)), base_(off), n_(n) {}

Result<size_t> RawReader::Read(std::span<uint8_t> buf) {
  if (buf.empty()) return size_t{0};
  if (pos_ >= n_) return Eof();
  auto n = ReadAt(buf, pos_);
  if (!n.ok()) return n;
  if (*n == 0) return Eof();
  pos_ += static_cast<int64_t>(*n);
  return n;
}

Result<size_t> RawReader::ReadAt(std::span<uint8_t> buf, int64_t off) const {
  if (off < 0) return Error::New("negative offset");
  if (off >= n_) return size_t{0};
  const size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(buf.size()), n_ - off));
  return src_->ReadAt(buf.first(want), base_ + off);
}

// ---------------------------------------------------------------------------
// File

Result<int64_t> File::FindBodyOffset() const {
  if (!archive_) return ErrFormat();
  if (header_offset_ < 0) return ErrFormat();
  uint8_t buf[kFileHeaderLen];
  if (auto e = ReadFullAt(*archive_->src, buf, header_offset_)) return Is(e, Eof()) ? UnexpectedEof() : e;
  ReadBuf b(buf, sizeof buf);
  if (b.u32() != kFileHeaderSignature) return ErrFormat();
  b.Skip(22);
  const int64_t filename_len = b.u16();
  const int64_t extra_len = b.u16();
  return static_cast<int64_t>(kFileHeaderLen) + filename_len + extra_len;
}

Result<int64_t> File::DataOffset() const {
  VARNEL_ASSIGN_OR_RETURN(const int64_t body, FindBodyOffset());
  return AddSat(header_offset_, static_cast<uint64_t>(body));
}

Result<std::unique_ptr<ReadCloser>> File::Open() const {
  VARNEL_ASSIGN_OR_RETURN(const int64_t data_off, DataOffset());
  if (IsDir()) {
    // Directories hold no data; some tools still give them a compressed
    // size, which is tolerated as long as nothing decompresses to bytes.
    return std::unique_ptr<ReadCloser>(
        std::make_unique<DirReader>(uncompressed_size64 != 0 ? ErrFormat() : Eof()));
  }
  const Archive::Registered dec = archive_->Find(method);
  if (!dec.fn) return ErrAlgorithm();
  const int64_t end = AddSat(data_off, compressed_size64);
  auto r = std::make_unique<EntryReader>(archive_, data_off, end - data_off, *this);
  auto rc = dec.fn(r->raw());
  if (!rc) return ErrAlgorithm();
  r->SetDecompressor(std::move(rc));
  return std::unique_ptr<ReadCloser>(std::move(r));
}

Result<std::unique_ptr<RawReader>> File::OpenRaw() const {
  VARNEL_ASSIGN_OR_RETURN(const int64_t data_off, DataOffset());
  const int64_t end = AddSat(data_off, compressed_size64);
  return std::make_unique<RawReader>(archive_->src, data_off, end - data_off);
}

Error File::ReadIntoStreaming(std::span<uint8_t> out) const {
  VARNEL_ASSIGN_OR_RETURN(auto rc, Open());
  size_t got = 0;
  Error err;
  for (;;) {
    uint8_t probe[1];
    std::span<uint8_t> dst = got < out.size() ? out.subspan(got) : std::span<uint8_t>(probe);
    auto n = rc->Read(dst);
    if (!n.ok()) {
      if (!Is(n.error(), Eof())) err = n.error();
      break;
    }
    if (got >= out.size()) {
      // The stream refuses bytes beyond the declared size; this is reached
      // only through a decompressor that does not.
      err = ErrFormat();
      break;
    }
    got += *n;
  }
  Error cerr = rc->Close();
  if (err) return err;
  if (got != out.size()) return UnexpectedEof();
  return cerr;
}

Error File::ReadInto(std::span<uint8_t> out) const {
  if (out.size() != uncompressed_size64)
    return Errorf("zip: buffer of %d bytes for an entry of %d bytes", out.size(), uncompressed_size64);
  VARNEL_ASSIGN_OR_RETURN(const int64_t data_off, DataOffset());
  if (IsDir()) return uncompressed_size64 != 0 ? ErrFormat() : Error();  // as Open's stream gives
  const Archive::Registered dec = archive_->Find(method);
  if (!dec.fn) return ErrAlgorithm();
  if (!dec.builtin) return ReadIntoStreaming(out);

  if (method == kStore) {
    // Any disagreement of the sizes is left to the stream, which reports it
    // exactly as Open's readers do.
    if (compressed_size64 != uncompressed_size64) return ReadIntoStreaming(out);
    if (!out.empty()) {
      if (auto e = ReadFullAt(*archive_->src, out, data_off))
        return Is(e, Eof()) || Is(e, UnexpectedEof()) ? UnexpectedEof() : e;
    }
  } else {
    if (compressed_size64 > kOnePassMaxCompressed) return ReadIntoStreaming(out);
    auto in = std::make_unique_for_overwrite<uint8_t[]>(compressed_size64);
    std::span<uint8_t> ins(in.get(), compressed_size64);
    if (ReadFullAt(*archive_->src, ins, data_off)) return ReadIntoStreaming(out);
    auto n = InflateBytes(ins, out);
    // Only an exact, complete result is trusted; every other outcome is
    // decoded again by the stream for its precise error.
    if (!n.ok() || *n != out.size()) return ReadIntoStreaming(out);
  }

  const uint32_t crc = Crc32(out);
  if (HasDataDescriptor()) {
    if (auto e = ReadDataDescriptor(*archive_->src, AddSat(data_off, compressed_size64), crc32)) return e;
    if (crc != crc32) return ErrChecksum();
  } else if (crc32 != 0 && crc != crc32) {
    return ErrChecksum();
  }
  return {};
}

Result<std::vector<uint8_t>> File::ReadAll(int64_t limit) const {
  if (limit >= 0 && uncompressed_size64 > static_cast<uint64_t>(limit))
    return Errorf("%w: entry %s declares %d bytes (limit %d)", ErrLimit(), Quote(name), uncompressed_size64,
                  limit);
  // Allocate the declared size up front only when the stored bytes could
  // really produce it, so a lying header cannot make us reserve gigabytes.
  bool plausible = false;
  if (archive_ && !IsDir()) {
    const uint64_t avail = archive_->size > header_offset_ && header_offset_ >= 0
                               ? static_cast<uint64_t>(archive_->size - header_offset_)
                               : 0;
    if (compressed_size64 <= avail) {
      if (method == kStore) plausible = uncompressed_size64 == compressed_size64;
      if (method == kDeflate)
        plausible = uncompressed_size64 / kMaxDeflateRatio <= compressed_size64 + 1;
    }
  }
  if (plausible) {
    std::vector<uint8_t> out(uncompressed_size64);
    if (auto e = ReadInto(out)) return e;
    return out;
  }
  VARNEL_ASSIGN_OR_RETURN(auto rc, Open());
  std::vector<uint8_t> out;
  uint8_t chunk[32 * 1024];
  for (;;) {
    auto n = rc->Read(chunk);
    if (!n.ok()) {
      if (Is(n.error(), Eof())) break;
      platform::CloseAfterReading(*rc);
      return n.error();
    }
    if (limit >= 0 && out.size() + *n > static_cast<uint64_t>(limit)) {
      platform::CloseAfterReading(*rc);
      return Errorf("%w: entry %s holds more than %d bytes", ErrLimit(), Quote(name), limit);
    }
    out.insert(out.end(), chunk, chunk + *n);
  }
  if (auto e = rc->Close()) return e;
  return out;
}

// ---------------------------------------------------------------------------
// Reader

struct Reader::State {
  std::shared_ptr<Archive> archive;
  std::vector<File> files;
  std::string comment;
};

Reader::Reader() : state_(std::make_shared<State>()) {}

const std::vector<File>& Reader::Files() const { return state_->files; }
const std::string& Reader::Comment() const { return state_->comment; }

void Reader::RegisterDecompressor(uint16_t method, Decompressor d) {
  if (!state_->archive) state_->archive = std::make_shared<Archive>();
  state_->archive->Register(method, std::move(d));
}

Result<Reader> Reader::Open(const platform::ReaderAt& src, int64_t size, const ReaderOptions& opts) {
  // A non-owning handle: the caller keeps the source alive.
  return Open(std::shared_ptr<const platform::ReaderAt>(std::shared_ptr<void>(), &src), size, opts);
}

Result<Reader> Reader::Open(std::shared_ptr<const platform::ReaderAt> src, int64_t size,
                            const ReaderOptions& opts) {
  if (size < 0) return Error::New("zip: size cannot be negative");
  if (!src) return Error::New("zip: no source");
  VARNEL_ASSIGN_OR_RETURN(auto end, ReadDirectoryEnd(*src, size));
  auto& [d, base_offset] = end;

  if (opts.max_entries && d.directory_records > opts.max_entries)
    return Errorf("%w: %d entries (limit %d)", ErrLimit(), d.directory_records, opts.max_entries);

  Reader reader;
  auto archive = std::make_shared<Archive>();
  archive->src = src;
  archive->size = size;
  State& st = *reader.state_;
  st.archive = archive;
  st.comment = std::move(d.comment);

  // The recorded count cannot be trusted for preallocation: every entry
  // needs at least 30 bytes of local header, which bounds a sane count.
  if (d.directory_size < static_cast<uint64_t>(size) &&
      (static_cast<uint64_t>(size) - d.directory_size) / 30 >= d.directory_records) {
    uint64_t n = d.directory_records;
    if (opts.max_entries) n = std::min<uint64_t>(n, opts.max_entries);
    st.files.reserve(static_cast<size_t>(n));
  }

  BufferedAt r(*src, base_offset + static_cast<int64_t>(d.directory_offset), size);
  // The recorded count is only 16 bits wide in plain archives; read headers
  // until one fails to parse, then compare the counts modulo 65536.
  Error err;
  for (;;) {
    File f;
    int64_t header_offset = 0;
    err = ReadDirectoryHeader(f, r, &opts, header_offset);
    if (Is(err, ErrFormat()) || Is(err, UnexpectedEof()) || Is(err, Eof())) break;
    if (err) return err;
    if (opts.max_entries && st.files.size() >= opts.max_entries)
      return Errorf("%w: more than %d entries", ErrLimit(), opts.max_entries);
    f.header_offset_ = static_cast<int64_t>(static_cast<uint64_t>(header_offset) +
                                            static_cast<uint64_t>(base_offset));
    f.archive_ = archive;
    st.files.push_back(std::move(f));
  }
  if (static_cast<uint16_t>(st.files.size()) != static_cast<uint16_t>(d.directory_records)) {
    return Is(err, Eof()) ? UnexpectedEof() : err;
  }
  return reader;
}

Result<Reader> Reader::OpenFile(const std::string& path, const ReaderOptions& opts) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Errorf("open %s: %s", path, std::strerror(errno));
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    return Errorf("stat %s: %s", path, std::strerror(e));
  }
  auto src = std::make_shared<FileSource>(fd, static_cast<int64_t>(st.st_size));
  return Open(std::move(src), static_cast<int64_t>(st.st_size), opts);
}

}  // namespace platform::zip
