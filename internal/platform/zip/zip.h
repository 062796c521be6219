// ZIP archives (PKWARE APPNOTE 6.3): a reader over a random-access source and
// a streaming writer.
//
// The model and the error texts follow Go's archive/zip, which the rest of the
// system was designed against:
//   - Reader lists the entries of the central directory in order (Files()),
//     with every header field, and the archive comment. Entries open either
//     decompressed (File::Open: the stream refuses bytes beyond the declared
//     size, reports an unexpected end when fewer arrive, consumes a data
//     descriptor and fails with "zip: checksum error" on a CRC-32 mismatch)
//     or raw (File::OpenRaw: the stored bytes unchanged).
//   - Decompressors are registered per method and per reader; compressors per
//     method and per writer. Stored (0) and DEFLATE (8) are built in.
//   - Writer writes stored and compressed entries (data descriptor after the
//     data), raw entries whose compressed bytes, CRC-32 and sizes the caller
//     supplies, copies of entries of another archive, ZIP64 records where sizes,
//     offsets or the entry count need them, and the central directory.
//
// Thread safety: a Reader and its Files may be used from any number of threads
// at once (each Open makes its own stream; the source's ReadAt must be
// thread-safe, as platform::ReaderAt requires). A stream, and a Writer, belong
// to one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/errors.h"
#include "internal/platform/io.h"
#include "internal/platform/result.h"

namespace platform::zip {

// Compression methods.
inline constexpr uint16_t kStore = 0;
inline constexpr uint16_t kDeflate = 8;

// "zip: not a valid zip file"
const Error& ErrFormat();
// "zip: unsupported compression algorithm"
const Error& ErrAlgorithm();
// "zip: checksum error"
const Error& ErrChecksum();
// "zip: archive exceeds reader limits": the archive is refused by a bound of
// ReaderOptions; the message names the bound.
const Error& ErrLimit();

// A byte stream that must be closed (a decompressed entry, a decompressor).
class ReadCloser : public platform::Reader {
 public:
  virtual Error Close() = 0;
};

// A byte sink that must be closed to finish its output (a compressor).
class WriteCloser : public platform::Writer {
 public:
  virtual Error Close() = 0;
};

// Makes a decompressing stream over the compressed bytes of one entry. The
// source outlives the returned stream. Called concurrently when several
// threads open entries of one reader.
using Decompressor = std::function<std::unique_ptr<ReadCloser>(platform::Reader& compressed)>;

// Makes a compressing sink writing to `dst`, which outlives it. Closing the
// sink finishes the compressed data (it does not close `dst`).
using Compressor = std::function<Result<std::unique_ptr<WriteCloser>>(platform::Writer& dst)>;

// A point in time together with the UTC offset of the zone it is expressed
// in (what ZIP needs: MS-DOS times are local calendar fields, extended
// timestamps are Unix seconds). The default value is "unset".
class Time {
 public:
  Time() = default;

  // Seconds (and nanoseconds) since the Unix epoch, in UTC.
  static Time Unix(int64_t sec, int32_t nsec = 0);
  // A calendar date and time in UTC; out-of-range fields carry over as in Go's
  // time.Date (month 13 is January of the next year, day 0 the last day of the
  // previous month, and so on). Fields are expected within a few thousand
  // years of the epoch.
  static Time Date(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t min,
                   int64_t sec, int64_t nsec = 0);

  bool IsZero() const { return !set_; }
  int64_t UnixSeconds() const { return sec_; }
  int32_t Nanosecond() const { return nsec_; }
  // Seconds east of UTC of the zone the time is expressed in.
  int32_t Offset() const { return offset_; }
  // True for times in UTC proper (not a fixed zone that happens to be +00:00).
  bool IsUTC() const { return utc_; }

  // The same instant in UTC, or in a fixed zone `offset_seconds` east of UTC.
  Time InUTC() const;
  Time InZone(int32_t offset_seconds) const;

  struct Civil {
    int64_t year;
    int month, day, hour, minute, second;
  };
  // Calendar fields in the time's own zone.
  Civil Fields() const;

  // Same instant (zones may differ).
  bool Equal(const Time& o) const { return set_ == o.set_ && sec_ == o.sec_ && nsec_ == o.nsec_; }
  // Same instant in the same zone.
  bool operator==(const Time& o) const {
    return Equal(o) && offset_ == o.offset_ && utc_ == o.utc_;
  }

 private:
  bool set_ = false;
  bool utc_ = true;
  int32_t nsec_ = 0;
  int32_t offset_ = 0;
  int64_t sec_ = 0;
};

// Go-compatible file mode bits (io/fs.FileMode): permission bits in the low 9
// bits, the type and special bits at the top.
using FileMode = uint32_t;
inline constexpr FileMode kModeDir = 1u << 31;
inline constexpr FileMode kModeAppend = 1u << 30;
inline constexpr FileMode kModeExclusive = 1u << 29;
inline constexpr FileMode kModeTemporary = 1u << 28;
inline constexpr FileMode kModeSymlink = 1u << 27;
inline constexpr FileMode kModeDevice = 1u << 26;
inline constexpr FileMode kModeNamedPipe = 1u << 25;
inline constexpr FileMode kModeSocket = 1u << 24;
inline constexpr FileMode kModeSetuid = 1u << 23;
inline constexpr FileMode kModeSetgid = 1u << 22;
inline constexpr FileMode kModeCharDevice = 1u << 21;
inline constexpr FileMode kModeSticky = 1u << 20;
inline constexpr FileMode kModeIrregular = 1u << 19;
inline constexpr FileMode kModeType = kModeDir | kModeSymlink | kModeNamedPipe | kModeSocket |
                                      kModeDevice | kModeCharDevice | kModeIrregular;
inline constexpr FileMode kModePerm = 0777;

// MS-DOS date and time fields <-> calendar time (no range clamping: the
// fields wrap as the 16-bit arithmetic does, as in Go).
Time MsDosTimeToTime(uint16_t dos_date, uint16_t dos_time);
void TimeToMsDosTime(const Time& t, uint16_t* dos_date, uint16_t* dos_time);

// The header of one entry, as found in the central directory or as given to
// the writer.
struct FileHeader {
  // Name as stored: a relative path with forward slashes; a name ending in
  // "/" is a directory.
  std::string name;
  std::string comment;
  // Name and comment are not UTF-8 (reader: decided from the bytes and flag
  // bit 11; writer: never set the UTF-8 flag).
  bool non_utf8 = false;
  uint16_t creator_version = 0;  // high byte: host system; low byte: version
  uint16_t reader_version = 0;   // version needed to extract
  uint16_t flags = 0;
  uint16_t method = 0;
  // Modification time. Reader: from an extended timestamp (or NTFS / Unix
  // extra field) when present, in a zone estimated from the MS-DOS fields;
  // else the MS-DOS fields read in UTC. Writer: when set, it overrides the
  // MS-DOS fields and adds an extended timestamp; when unset, the MS-DOS
  // fields are written as given (0 and 0 stay 0).
  Time modified;
  uint16_t modified_time = 0;  // MS-DOS time
  uint16_t modified_date = 0;  // MS-DOS date
  uint32_t crc32 = 0;
  // 32-bit size fields as stored (0xFFFFFFFF when the 64-bit ones hold the
  // real values). Use the 64-bit fields.
  uint32_t compressed_size = 0;
  uint32_t uncompressed_size = 0;
  uint64_t compressed_size64 = 0;
  uint64_t uncompressed_size64 = 0;
  std::vector<uint8_t> extra;
  uint32_t external_attrs = 0;

  bool IsDir() const { return !name.empty() && name.back() == '/'; }
  bool HasDataDescriptor() const { return (flags & 0x8) != 0; }
  bool IsZip64() const;
  // Mode from the external attributes, interpreted by the host system.
  FileMode Mode() const;
  // Sets Unix host, Unix mode bits and matching MS-DOS attributes.
  void SetMode(FileMode mode);
};

class RawReader;
class Reader;

namespace internal {
struct Archive;
}

// One entry of a Reader. Copies are independent and keep the archive's
// source alive; a File may outlive its Reader.
class File : public FileHeader {
 public:
  File() = default;

  // The entry's data, decompressed with the reader's decompressor for its
  // method; the stream checks size and CRC-32 as it reaches the end.
  Result<std::unique_ptr<ReadCloser>> Open() const;
  // The entry's stored bytes, unchanged (compressed_size64 bytes).
  Result<std::unique_ptr<RawReader>> OpenRaw() const;
  // Offset of the entry's stored bytes from the start of the source.
  Result<int64_t> DataOffset() const;
  // Offset of the entry's local header from the start of the source.
  int64_t HeaderOffset() const { return header_offset_; }

  // Reads the whole decompressed entry into `out`, which must be exactly
  // uncompressed_size64 bytes long, with the checks of Open (a different
  // size of `out` is refused). Stored and DEFLATE entries are read in one
  // pass without a stream when the built-in decompressors are registered.
  Error ReadInto(std::span<uint8_t> out) const;
  // Reads the whole decompressed entry. With `limit` >= 0, an entry that
  // declares or delivers more than `limit` bytes fails with ErrLimit.
  Result<std::vector<uint8_t>> ReadAll(int64_t limit = -1) const;

 private:
  friend class Reader;
  friend struct internal::Archive;
  Result<int64_t> FindBodyOffset() const;
  Error ReadIntoStreaming(std::span<uint8_t> out) const;

  std::shared_ptr<const internal::Archive> archive_;
  int64_t header_offset_ = 0;
};

// The stored bytes of an entry: a sequential reader that also reads at
// offsets relative to the start of the entry's data.
class RawReader final : public platform::Reader, public platform::ReaderAt {
 public:
  RawReader(std::shared_ptr<const platform::ReaderAt> src, int64_t off, int64_t n);
  Result<size_t> Read(std::span<uint8_t> buf) override;
  Result<size_t> ReadAt(std::span<uint8_t> buf, int64_t off) const override;
  int64_t Size() const override { return n_; }

 private:
  std::shared_ptr<const platform::ReaderAt> src_;
  int64_t base_, n_, pos_ = 0;
};

// Bounds against hostile archives. A value of 0 means no bound.
struct ReaderOptions {
  // Entries in the central directory.
  uint64_t max_entries = 1u << 20;
  // Bytes of one entry's name, extra field and comment (each is at most
  // 65,535 bytes by the format).
  uint32_t max_name_bytes = 0;
  uint32_t max_extra_bytes = 0;
  uint32_t max_comment_bytes = 0;
};

class Reader {
 public:
  // An empty reader (no entries); use Open.
  Reader();

  // Reads the end records and the central directory of the archive held in
  // the first `size` bytes of `src`. Bytes before the archive (a
  // self-extracting stub) are allowed: offsets are corrected for them.
  static Result<Reader> Open(std::shared_ptr<const platform::ReaderAt> src, int64_t size,
                             const ReaderOptions& opts = {});
  // As above over a source the caller keeps alive as long as the reader, its
  // files and their streams are used.
  static Result<Reader> Open(const platform::ReaderAt& src, int64_t size,
                             const ReaderOptions& opts = {});
  // Opens the file at `path` (read through pread; closed when the last
  // reader, file or stream using it is gone).
  static Result<Reader> OpenFile(const std::string& path, const ReaderOptions& opts = {});

  // Entries in central directory order.
  const std::vector<File>& Files() const;
  const std::string& Comment() const;

  // Replaces the decompressor used for `method` by this reader's files
  // (copies of this Reader share the registration). Safe while other
  // threads open entries; streams already open keep their decompressor.
  void RegisterDecompressor(uint16_t method, Decompressor d);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

class Writer {
 public:
  // Writes the archive to `dst` through an internal buffer; `dst` must
  // outlive the Writer. Close writes the central directory; it does not
  // close `dst`.
  explicit Writer(platform::Writer& dst);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Declares that the archive starts `n` bytes into the output (data of that
  // size precedes it), so recorded offsets include it. Only before any
  // entry is written.
  Error SetOffset(int64_t n);
  // Writes buffered bytes to the destination.
  Error Flush();
  // The archive comment, at most 65,535 bytes ("zip: Writer.Comment too
  // long"); written by Close.
  Error SetComment(std::string_view comment);
  // Finishes the last entry and writes the central directory and end
  // records, then flushes.
  Error Close();

  // Uses `c` for entries of `method` created by Create and CreateHeader.
  void RegisterCompressor(uint16_t method, Compressor c);

  // An entry named `name`, compressed with DEFLATE.
  Result<platform::Writer*> Create(std::string_view name);
  // An entry with the given header. The data written is compressed with the
  // header's method; CRC-32 and sizes are computed and written in a data
  // descriptor. The versions are set to 2.0 (the host byte kept), flag bit 3
  // is set, flag bit 11 is set when the name or comment needs UTF-8 (cleared
  // when non_utf8), and a set modification time replaces the MS-DOS fields
  // and adds an extended timestamp. A name ending in "/" makes a directory
  // entry that takes no data. The returned writer is valid until the next
  // Create*, Copy or Close.
  Result<platform::Writer*> CreateHeader(const FileHeader& fh);
  // An entry whose bytes are written exactly as given (already compressed
  // for its method). CRC-32 and 64-bit sizes come from the header; flags,
  // versions, times and extra field are kept as given. Without flag bit 3
  // the local header carries CRC-32 and sizes (and a ZIP64 record when the
  // sizes need it); with it, a data descriptor carrying the header's values
  // follows the data. Exactly compressed_size64 bytes must be written; a
  // different count fails when the entry is finished (next Create*, Copy or
  // Close).
  //
  // For every kind of entry, ZIP64 records in the given extra field are
  // dropped: the writer adds its own where this archive's sizes and offsets
  // need them, and a record copied from elsewhere would contradict them.
  Result<platform::Writer*> CreateRaw(const FileHeader& fh);
  // Copies an entry of another archive raw: its header and stored bytes,
  // without decompressing. A source with fewer stored bytes than its
  // header declares fails with UnexpectedEof.
  Error Copy(const File& f);

  // Bytes of the archive so far, including the offset given to SetOffset.
  int64_t Offset() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::zip
