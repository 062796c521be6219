// Header fields: times, modes, text encoding detection, error values.
#include <cstdint>

#include "internal/platform/strings.h"
#include "internal/platform/zip/internal.h"
#include "internal/platform/zip/zip.h"

namespace platform::zip {

const Error& ErrFormat() {
  static const Error e = Error::New("zip: not a valid zip file");
  return e;
}
const Error& ErrAlgorithm() {
  static const Error e = Error::New("zip: unsupported compression algorithm");
  return e;
}
const Error& ErrChecksum() {
  static const Error e = Error::New("zip: checksum error");
  return e;
}
const Error& ErrLimit() {
  static const Error e = Error::New("zip: archive exceeds reader limits");
  return e;
}

namespace {

constexpr int64_t kSecondsPerDay = 86400;

int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) q--;
  return q;
}

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = FloorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int64_t* y, int* m, int* d) {
  z += 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = yoe + era * 400 + (*m <= 2);
}

// Carries lo into hi so that 0 <= lo < base.
void Norm(int64_t& hi, int64_t& lo, int64_t base) {
  if (lo < 0) {
    const int64_t n = (-lo - 1) / base + 1;
    hi -= n;
    lo += n * base;
  }
  if (lo >= base) {
    const int64_t n = lo / base;
    hi += n;
    lo -= n * base;
  }
}

}  // namespace

Time Time::Unix(int64_t sec, int32_t nsec) {
  int64_t s = sec, ns = nsec;
  Norm(s, ns, 1000000000);
  Time t;
  t.set_ = true;
  t.sec_ = s;
  t.nsec_ = static_cast<int32_t>(ns);
  return t;
}

Time Time::Date(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t min, int64_t sec,
                int64_t nsec) {
  int64_t m = month - 1;
  Norm(year, m, 12);
  Norm(sec, nsec, 1000000000);
  Norm(min, sec, 60);
  Norm(hour, min, 60);
  Norm(day, hour, 24);
  const int64_t days = DaysFromCivil(year, m + 1, 1) + day - 1;
  return Unix(days * kSecondsPerDay + hour * 3600 + min * 60 + sec, static_cast<int32_t>(nsec));
}

Time Time::InUTC() const {
  Time t = *this;
  t.offset_ = 0;
  t.utc_ = true;
  return t;
}

Time Time::InZone(int32_t offset_seconds) const {
  Time t = *this;
  t.offset_ = offset_seconds;
  t.utc_ = false;
  return t;
}

Time::Civil Time::Fields() const {
  const int64_t local = sec_ + offset_;
  const int64_t days = FloorDiv(local, kSecondsPerDay);
  const int64_t rem = local - days * kSecondsPerDay;
  Civil c{};
  CivilFromDays(days, &c.year, &c.month, &c.day);
  c.hour = static_cast<int>(rem / 3600);
  c.minute = static_cast<int>(rem / 60 % 60);
  c.second = static_cast<int>(rem % 60);
  return c;
}

Time MsDosTimeToTime(uint16_t dos_date, uint16_t dos_time) {
  // date bits 0-4: day of month; 5-8: month; 9-15: years since 1980
  // time bits 0-4: second/2; 5-10: minute; 11-15: hour
  return Time::Date((dos_date >> 9) + 1980, dos_date >> 5 & 0xf, dos_date & 0x1f, dos_time >> 11,
                    dos_time >> 5 & 0x3f, (dos_time & 0x1f) * 2);
}

void TimeToMsDosTime(const Time& t, uint16_t* dos_date, uint16_t* dos_time) {
  const Time::Civil c = t.Fields();
  *dos_date = static_cast<uint16_t>(c.day + (c.month << 5) + ((c.year - 1980) << 9));
  *dos_time = static_cast<uint16_t>(c.second / 2 + (c.minute << 5) + (c.hour << 11));
}

namespace {

// Host systems (high byte of the version made by).
constexpr int kCreatorFat = 0;
constexpr int kCreatorUnix = 3;
constexpr int kCreatorNtfs = 11;
constexpr int kCreatorVfat = 14;
constexpr int kCreatorMacOsx = 19;

// Unix mode constants as ZIP tools use them.
constexpr uint32_t kSIfmt = 0xf000;
constexpr uint32_t kSIfsock = 0xc000;
constexpr uint32_t kSIflnk = 0xa000;
constexpr uint32_t kSIfreg = 0x8000;
constexpr uint32_t kSIfblk = 0x6000;
constexpr uint32_t kSIfdir = 0x4000;
constexpr uint32_t kSIfchr = 0x2000;
constexpr uint32_t kSIfifo = 0x1000;
constexpr uint32_t kSIsuid = 0x800;
constexpr uint32_t kSIsgid = 0x400;
constexpr uint32_t kSIsvtx = 0x200;

constexpr uint32_t kMsdosDir = 0x10;
constexpr uint32_t kMsdosReadOnly = 0x01;

FileMode MsdosModeToFileMode(uint32_t m) {
  FileMode mode = (m & kMsdosDir) ? (kModeDir | 0777) : 0666;
  if (m & kMsdosReadOnly) mode &= ~FileMode{0222};
  return mode;
}

FileMode UnixModeToFileMode(uint32_t m) {
  FileMode mode = m & 0777;
  switch (m & kSIfmt) {
    case kSIfblk: mode |= kModeDevice; break;
    case kSIfchr: mode |= kModeDevice | kModeCharDevice; break;
    case kSIfdir: mode |= kModeDir; break;
    case kSIfifo: mode |= kModeNamedPipe; break;
    case kSIflnk: mode |= kModeSymlink; break;
    case kSIfsock: mode |= kModeSocket; break;
    default: break;  // regular file
  }
  if (m & kSIsgid) mode |= kModeSetgid;
  if (m & kSIsuid) mode |= kModeSetuid;
  if (m & kSIsvtx) mode |= kModeSticky;
  return mode;
}

uint32_t FileModeToUnixMode(FileMode mode) {
  uint32_t m;
  switch (mode & kModeType) {
    case kModeDir: m = kSIfdir; break;
    case kModeSymlink: m = kSIflnk; break;
    case kModeNamedPipe: m = kSIfifo; break;
    case kModeSocket: m = kSIfsock; break;
    case kModeDevice: m = kSIfblk; break;
    case kModeDevice | kModeCharDevice: m = kSIfchr; break;
    default: m = kSIfreg; break;
  }
  if (mode & kModeSetuid) m |= kSIsuid;
  if (mode & kModeSetgid) m |= kSIsgid;
  if (mode & kModeSticky) m |= kSIsvtx;
  return m | (mode & 0777);
}

}  // namespace

bool FileHeader::IsZip64() const {
  return compressed_size64 >= internal::kUint32Max || uncompressed_size64 >= internal::kUint32Max;
}

FileMode FileHeader::Mode() const {
  FileMode mode = 0;
  switch (creator_version >> 8) {
    case kCreatorUnix:
    case kCreatorMacOsx: mode = UnixModeToFileMode(external_attrs >> 16); break;
    case kCreatorNtfs:
    case kCreatorVfat:
    case kCreatorFat: mode = MsdosModeToFileMode(external_attrs); break;
    default: break;
  }
  if (IsDir()) mode |= kModeDir;
  return mode;
}

void FileHeader::SetMode(FileMode mode) {
  creator_version = static_cast<uint16_t>((creator_version & 0xff) | kCreatorUnix << 8);
  external_attrs = FileModeToUnixMode(mode) << 16;
  // The MS-DOS attributes too, as Info-ZIP writes them.
  if (mode & kModeDir) external_attrs |= kMsdosDir;
  if ((mode & 0200) == 0) external_attrs |= kMsdosReadOnly;
}

namespace internal {

Utf8Detection DetectUtf8(std::string_view s) {
  if (!ValidUTF8(s)) return {false, false};
  // Valid UTF-8 holds no byte below 0x20, above 0x7D or a backslash except
  // as those characters themselves or inside a multi-byte character, which
  // needs the flag anyway.
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c > 0x7d || c == 0x5c) return {true, true};
  }
  return {true, false};
}

int32_t EstimatedZoneOffset(const Time& msdos, const Time& modified) {
  constexpr __int128 kMinute = 60'000'000'000;
  constexpr __int128 kAlias = 15 * kMinute;
  __int128 d = (static_cast<__int128>(msdos.UnixSeconds()) - modified.UnixSeconds()) * 1'000'000'000 +
               (msdos.Nanosecond() - modified.Nanosecond());
  // Round half away from zero to a multiple of 15 minutes.
  __int128 r = d % kAlias;
  if (r < 0) r = -r;
  const bool up = 2 * r >= kAlias;
  if (d < 0) {
    d = up ? d - (kAlias - r) : d + r;
  } else {
    d = up ? d + (kAlias - r) : d - r;
  }
  if (d < -12 * 60 * kMinute || d > 14 * 60 * kMinute) d = 0;
  return static_cast<int32_t>(d / 1'000'000'000);
}

Error ReadFullAt(const platform::ReaderAt& src, std::span<uint8_t> buf, int64_t off) {
  size_t got = 0;
  while (got < buf.size()) {
    auto n = src.ReadAt(buf.subspan(got), off + static_cast<int64_t>(got));
    if (!n.ok()) {
      if (Is(n.error(), Eof())) break;
      return n.error();
    }
    if (*n == 0) break;
    got += *n;
  }
  if (got == buf.size()) return {};
  return got == 0 ? Eof() : UnexpectedEof();
}

}  // namespace internal
}  // namespace platform::zip
