#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "internal/platform/zip/flate.h"
#include "internal/platform/zip/internal.h"
#include "internal/platform/zip/testutil.h"
#include "internal/platform/zip/zip.h"

namespace platform::zip {
namespace {

using testing::AsString;
using testing::CorpusDir;
using testing::ExpectedContent;
using testing::Fixtures;
using testing::PyEntry;
using testing::PythonListing;
using testing::ReadStream;
using testing::RunCommand;
using testing::ShellQuote;
using testing::TempDir;
using testing::ZipSourceDir;

// Every field and every byte of our reading of `archive` agrees with
// Python's zipfile.
void ExpectMatchesPython(const std::string& archive) {
  SCOPED_TRACE(archive);
  TempDir tmp;
  auto py = PythonListing(archive, tmp);
  ASSERT_TRUE(py.has_value()) << "python could not list " << archive;
  auto zr = Reader::OpenFile(archive);
  ASSERT_TRUE(zr.ok()) << zr.error().Text();
  EXPECT_EQ(testing::Hex(zr->Comment()), py->comment_hex);
  const auto& files = zr->Files();
  ASSERT_EQ(files.size(), py->entries.size());
  for (size_t i = 0; i < files.size(); i++) {
    const File& f = files[i];
    const PyEntry& e = py->entries[i];
    SCOPED_TRACE(f.name);
    EXPECT_EQ(testing::Hex(f.name), e.name_hex);
    EXPECT_EQ(testing::Hex(f.comment), e.comment_hex);
    EXPECT_EQ(f.method, e.method);
    EXPECT_EQ(f.flags, e.flags);
    EXPECT_EQ(f.creator_version, e.creator);
    EXPECT_EQ(f.reader_version, e.reader);
    EXPECT_EQ(f.crc32, e.crc);
    EXPECT_EQ(f.compressed_size64, e.csize);
    EXPECT_EQ(f.uncompressed_size64, e.usize);
    EXPECT_EQ(f.external_attrs, e.external);
    EXPECT_EQ(testing::Hex(std::string(f.extra.begin(), f.extra.end())), e.extra_hex);
    auto all = f.ReadAll();
    ASSERT_TRUE(all.ok()) << all.error().Text();
    EXPECT_TRUE(AsString(*all) == e.data) << "ReadAll differs";
    auto streamed = ReadStream(f);
    ASSERT_TRUE(streamed.ok()) << streamed.error().Text();
    EXPECT_TRUE(*streamed == e.data) << "stream differs";
  }
}

TEST(ZipReader, WellFormedArchivesMatchPython) {
  REQUIRE_FIXTURES();
  // Stored and deflated entries, a directory, an empty file, UTF-8 names,
  // comments; a prefixed copy; data descriptors in every form; ZIP64 sizes,
  // offsets and end records; timestamp extra fields.
  for (const char* name : {"basic.zip", "prefixed.zip", "descriptor.zip", "descriptor_forms.zip", "zip64.zip",
                           "prefixed_zip64.zip", "times.zip"})
    ExpectMatchesPython(Fixtures::Get().Path(name));
}

TEST(ZipReader, BasicArchiveFields) {
  REQUIRE_FIXTURES();
  auto zr = Reader::OpenFile(Fixtures::Get().Path("basic.zip"));
  ASSERT_TRUE(zr.ok()) << zr.error().Text();
  std::map<std::string, const File*> by_name;
  for (const File& f : zr->Files()) by_name[f.name] = &f;
  EXPECT_EQ(zr->Comment(), "archive comment");
  ASSERT_EQ(by_name.size(), 7u);

  const File& uni = *by_name.at("名字/Ünïcode.txt");
  EXPECT_FALSE(uni.non_utf8);
  EXPECT_NE(uni.flags & 0x800, 0);
  EXPECT_TRUE(by_name.at("stored.txt")->modified == Time::Date(2021, 3, 4, 5, 6, 8));
  EXPECT_EQ(by_name.at("commented.txt")->comment, "entry comment");

  const File& dir = *by_name.at("dir/");
  EXPECT_TRUE(dir.IsDir());
  EXPECT_EQ(dir.Mode(), kModeDir | 0755);
  EXPECT_EQ(by_name.at("stored.txt")->Mode(), FileMode{0644});
  auto dir_data = ReadStream(dir);
  ASSERT_TRUE(dir_data.ok());
  EXPECT_EQ(*dir_data, "");

  // Raw bytes are the stored bytes: DEFLATE data that inflates to the text.
  const File& big = *by_name.at("big.bin");
  auto raw = big.OpenRaw();
  ASSERT_TRUE(raw.ok());
  std::vector<uint8_t> stored(big.compressed_size64);
  ASSERT_TRUE(ReadFull(**raw, stored).ok());
  std::vector<uint8_t> plain(big.uncompressed_size64);
  auto n = InflateBytes(stored, plain);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, plain.size());
  EXPECT_TRUE(AsString(plain) == ExpectedContent("big.bin", 3 << 20));
  auto data_off = big.DataOffset();
  ASSERT_TRUE(data_off.ok());
  EXPECT_EQ(*data_off, big.HeaderOffset() + 30 + static_cast<int64_t>(big.name.size()));
}

TEST(ZipReader, FaultsGiveTheSameErrorOnEveryReadPath) {
  REQUIRE_FIXTURES();
  struct Case {
    const char* archive;
    const Error* want;          // sentinel, or null for a text prefix
    const char* text_prefix;    // when want is null
    bool fails_at_open;
  };
  const Case cases[] = {
      {"bad_crc_deflate.zip", &ErrChecksum(), nullptr, false},
      {"bad_crc_stored.zip", &ErrChecksum(), nullptr, false},
      {"bad_crc_descriptor.zip", &ErrChecksum(), nullptr, false},
      {"bad_crc_both.zip", &ErrChecksum(), nullptr, false},
      {"truncated_deflate.zip", &UnexpectedEof(), nullptr, false},
      {"short_stored.zip", &UnexpectedEof(), nullptr, false},
      {"descriptor_missing.zip", &UnexpectedEof(), nullptr, false},
      {"long_deflate.zip", &ErrFormat(), nullptr, false},
      {"long_stored.zip", &ErrFormat(), nullptr, false},
      {"dir_with_size.zip", &ErrFormat(), nullptr, false},
      {"corrupt_deflate.zip", nullptr, "flate: corrupt input before offset ", false},
      {"method99.zip", &ErrAlgorithm(), nullptr, true},
      {"bad_local_offset.zip", &ErrFormat(), nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    auto zr = Reader::OpenFile(Fixtures::Get().Path(c.archive));
    ASSERT_TRUE(zr.ok()) << zr.error().Text();
    ASSERT_EQ(zr->Files().size(), 1u);
    const File& f = zr->Files()[0];
    auto check = [&](const Error& e, const char* path) {
      SCOPED_TRACE(path);
      ASSERT_TRUE(e) << "no error";
      if (c.want)
        EXPECT_TRUE(Is(e, *c.want)) << e.Text();
      else
        EXPECT_EQ(e.Text().rfind(c.text_prefix, 0), 0u) << e.Text();
    };
    auto opened = f.Open();
    EXPECT_EQ(!opened.ok(), c.fails_at_open);
    for (size_t piece : {size_t{1}, size_t{777}, size_t{1} << 20}) {
      auto s = ReadStream(f, piece);
      check(s.ok() ? Error() : s.error(), "stream");
    }
    auto all = f.ReadAll();
    check(all.ok() ? Error() : all.error(), "ReadAll");
    std::vector<uint8_t> out(f.uncompressed_size64);
    check(f.ReadInto(out), "ReadInto");
  }
  // A recorded CRC-32 of 0 is taken as "not recorded" (as Go's reader does).
  auto zero = Reader::OpenFile(Fixtures::Get().Path("zero_crc.zip"));
  ASSERT_TRUE(zero.ok());
  auto zero_data = zero->Files()[0].ReadAll();
  ASSERT_TRUE(zero_data.ok());
  EXPECT_EQ(AsString(*zero_data), ExpectedContent("t", 4000));

  // The error stays: reading again after a failure gives it again.
  auto zr = Reader::OpenFile(Fixtures::Get().Path("bad_crc_deflate.zip"));
  ASSERT_TRUE(zr.ok());
  auto rc = zr->Files()[0].Open();
  ASSERT_TRUE(rc.ok());
  std::vector<uint8_t> buf(1 << 16);
  Error first;
  while (!first) {
    auto n = (*rc)->Read(buf);
    if (!n.ok()) first = n.error();
  }
  EXPECT_TRUE(Is(first, ErrChecksum()));
  auto again = (*rc)->Read(buf);
  EXPECT_TRUE(!again.ok() && Is(again.error(), ErrChecksum()));
}

TEST(ZipReader, NotAnArchive) {
  REQUIRE_FIXTURES();
  for (const char* name : {"truncated_file.zip", "not_a_zip.bin"}) {
    auto zr = Reader::OpenFile(Fixtures::Get().Path(name));
    ASSERT_FALSE(zr.ok()) << name;
    EXPECT_EQ(zr.error().Text(), "zip: not a valid zip file");
  }
  BytesReader empty({});
  auto zr = Reader::Open(empty, 0);
  ASSERT_FALSE(zr.ok());
  EXPECT_TRUE(Is(zr.error(), ErrFormat()));
  zr = Reader::Open(empty, -1);
  ASSERT_FALSE(zr.ok());
  EXPECT_EQ(zr.error().Text(), "zip: size cannot be negative");
  zr = Reader::OpenFile("/nonexistent/archive.zip");
  ASSERT_FALSE(zr.ok());
  EXPECT_EQ(zr.error().Text(), "open /nonexistent/archive.zip: No such file or directory");
}

TEST(ZipReader, Times) {
  REQUIRE_FIXTURES();
  auto zr = Reader::OpenFile(Fixtures::Get().Path("times.zip"));
  ASSERT_TRUE(zr.ok());
  const auto& f = zr->Files();
  ASSERT_EQ(f.size(), 4u);
  const Time exact = Time::Unix(1614834368);
  // Extended timestamp with MS-DOS fields 8 hours ahead: the zone is inferred.
  EXPECT_TRUE(f[0].modified.Equal(exact));
  EXPECT_FALSE(f[0].modified.IsUTC());
  EXPECT_EQ(f[0].modified.Offset(), 8 * 3600);
  EXPECT_EQ(f[0].modified.Fields().hour, 13);
  // Extended timestamp alone: UTC.
  EXPECT_TRUE(f[1].modified == exact);
  EXPECT_TRUE(f[1].modified.IsUTC());
  // MS-DOS fields alone: read as UTC.
  EXPECT_TRUE(f[2].modified == Time::Date(2021, 3, 4, 5, 6, 8));
  // NTFS times keep sub-second precision.
  EXPECT_TRUE(f[3].modified == Time::Unix(1234567890, 500000000));
}

TEST(ZipReader, ManyEntriesAndLimits) {
  REQUIRE_FIXTURES();
  // 70,000 entries: the plain end record's count is saturated and the real
  // one is in the ZIP64 end record.
  auto zr = Reader::OpenFile(Fixtures::Get().Path("many.zip"));
  ASSERT_TRUE(zr.ok()) << zr.error().Text();
  ASSERT_EQ(zr->Files().size(), 70000u);
  const File& last = zr->Files().back();
  EXPECT_EQ(last.name, "f69999");
  auto data = last.ReadAll();
  ASSERT_TRUE(data.ok());
  EXPECT_EQ(AsString(*data), "69999");

  ReaderOptions small;
  small.max_entries = 1000;
  zr = Reader::OpenFile(Fixtures::Get().Path("many.zip"), small);
  ASSERT_FALSE(zr.ok());
  EXPECT_TRUE(Is(zr.error(), ErrLimit()));

  ReaderOptions names;
  names.max_name_bytes = 10;
  zr = Reader::OpenFile(Fixtures::Get().Path("basic.zip"), names);
  ASSERT_FALSE(zr.ok());
  EXPECT_EQ(zr.error().Text(), "zip: archive exceeds reader limits: entry name of 12 bytes (limit 10)");

  ReaderOptions extra;
  extra.max_extra_bytes = 8;
  zr = Reader::OpenFile(Fixtures::Get().Path("times.zip"), extra);
  ASSERT_FALSE(zr.ok());
  EXPECT_TRUE(Is(zr.error(), ErrLimit()));

  // A read limit refuses an entry that declares more, before reading it.
  zr = Reader::OpenFile(Fixtures::Get().Path("basic.zip"));
  ASSERT_TRUE(zr.ok());
  for (const File& f : zr->Files()) {
    if (f.name != "big.bin") continue;
    auto r = f.ReadAll(1 << 20);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(Is(r.error(), ErrLimit()));
    EXPECT_TRUE(f.ReadAll(3 << 20).ok());
  }
}

TEST(ZipReader, LyingSizeIsNotTrustedForAllocation) {
  REQUIRE_FIXTURES();
  // A deflated entry that declares 4 GiB but holds 4,000 bytes: ReadAll must
  // not reserve the declared size; it fails when the data runs out.
  auto bytes = testing::ReadFileBytes(Fixtures::Get().Path("bad_crc_deflate.zip"));
  // Patch the central directory's uncompressed size (offset 24 in the header).
  const std::string needle = "PK\x01\x02";
  auto it = std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end());
  ASSERT_NE(it, bytes.end());
  const size_t cd = static_cast<size_t>(it - bytes.begin());
  internal::WriteBuf(bytes.data() + cd + 24).u32(0xfffffffe);
  BytesReader src(bytes);
  auto zr = Reader::Open(src, src.Size());
  ASSERT_TRUE(zr.ok());
  auto peak_kib = [] {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<int64_t>(ru.ru_maxrss);
  };
  const int64_t before = peak_kib();
  auto r = zr->Files()[0].ReadAll();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.error(), UnexpectedEof())) << r.error().Text();
  // Reserving (and zeroing) the declared 4 GiB would show in the peak.
  EXPECT_LT(peak_kib() - before, 256 * 1024);
}

// A decompressor that passes bytes through and counts its uses.
class PassThrough final : public ReadCloser {
 public:
  PassThrough(platform::Reader& r, std::atomic<int>& uses) : r_(r) { uses++; }
  Result<size_t> Read(std::span<uint8_t> buf) override { return r_.Read(buf); }
  Error Close() override { return {}; }

 private:
  platform::Reader& r_;
};

TEST(ZipReader, DecompressorsArePerReader) {
  REQUIRE_FIXTURES();
  auto zr = Reader::OpenFile(Fixtures::Get().Path("method99.zip"));
  ASSERT_TRUE(zr.ok());
  auto other = Reader::OpenFile(Fixtures::Get().Path("method99.zip"));
  ASSERT_TRUE(other.ok());
  std::atomic<int> uses{0};
  zr->RegisterDecompressor(99, [&uses](platform::Reader& r) -> std::unique_ptr<ReadCloser> {
    return std::make_unique<PassThrough>(r, uses);
  });
  const File& f = zr->Files()[0];
  auto data = f.ReadAll();
  ASSERT_TRUE(data.ok()) << data.error().Text();
  EXPECT_EQ(AsString(*data), ExpectedContent("t", 4000));
  EXPECT_EQ(uses.load(), 1);
  // A File copied out of the reader keeps the registration and the source.
  File copy = f;
  zr = Reader();
  auto again = ReadStream(copy);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(uses.load(), 2);
  // The other reader of the same file is unaffected.
  auto o = other->Files()[0].Open();
  ASSERT_FALSE(o.ok());
  EXPECT_EQ(o.error().Text(), "zip: unsupported compression algorithm");

  // Replacing the DEFLATE decompressor routes every read through it.
  auto basic = Reader::OpenFile(Fixtures::Get().Path("basic.zip"));
  ASSERT_TRUE(basic.ok());
  std::atomic<int> inflates{0};
  auto pooled = PooledDeflateDecompressor();
  basic->RegisterDecompressor(kDeflate, [&inflates, pooled](platform::Reader& r) {
    inflates++;
    return pooled(r);
  });
  for (const File& f2 : basic->Files()) {
    if (f2.method != kDeflate) continue;
    auto d = f2.ReadAll();
    ASSERT_TRUE(d.ok());
  }
  EXPECT_EQ(inflates.load(), 4);
}

TEST(ZipReader, ConcurrentReadsFromEightThreads) {
  REQUIRE_FIXTURES();
  std::vector<Reader> readers;
  for (const char* name : {"basic.zip", "descriptor.zip", "zip64.zip"}) {
    auto zr = Reader::OpenFile(Fixtures::Get().Path(name));
    ASSERT_TRUE(zr.ok());
    readers.push_back(*zr);
  }
  // Expected bytes, read once on this thread.
  std::vector<std::vector<std::string>> want;
  for (const Reader& r : readers) {
    want.emplace_back();
    for (const File& f : r.Files()) {
      auto d = f.ReadAll();
      ASSERT_TRUE(d.ok());
      want.back().push_back(AsString(*d));
    }
  }
  std::atomic<int> mismatches{0};
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  // Registration may happen while other threads open entries.
  std::thread registrar([&] {
    const Decompressor pooled = PooledDeflateDecompressor();
    while (!done.load())
      for (Reader& r : readers) r.RegisterDecompressor(kDeflate, pooled);
  });
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; round++)
        for (size_t a = 0; a < readers.size(); a++) {
          const auto& files = readers[a].Files();
          for (size_t i = 0; i < files.size(); i++) {
            // Alternate the one-pass and the streaming route.
            const size_t k = (i + t + round) % files.size();
            std::string got;
            if ((t + round) % 2 == 0) {
              auto d = files[k].ReadAll();
              if (d.ok()) got = AsString(*d);
            } else {
              auto d = ReadStream(files[k], 4096 + t);
              if (d.ok()) got = *d;
            }
            if (got != want[a][k]) mismatches++;
          }
        }
    });
  }
  for (auto& th : threads) th.join();
  done = true;
  registrar.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(ZipReader, Utf8Detection) {
  struct Case {
    std::string_view s;
    bool valid, require;
  };
  const Case cases[] = {
      {"plain.txt", true, false},
      {"back\\slash", true, true},    // Shift-JIS reads 0x5C as a yen sign
      {"tilde~", true, true},         // 0x7E too
      {"tab\t", true, true},
      {"名字", true, true},
      {"\xff\xfe", false, false},
      {"\xc0\xaf", false, false},      // overlong '/'
      {"\xed\xa0\x80", false, false},  // surrogate
      {"\xf4\x90\x80\x80", false, false},  // above U+10FFFF
      {"\xef\xbf\xbd", true, true},    // U+FFFD itself is valid
      {"\xe4\xb8", false, false},      // truncated
  };
  for (const Case& c : cases) {
    auto d = internal::DetectUtf8(c.s);
    EXPECT_EQ(d.valid, c.valid) << testing::Hex(c.s);
    EXPECT_EQ(d.require, c.require) << testing::Hex(c.s);
  }
}

TEST(ZipReader, FileModes) {
  struct Case {
    uint16_t creator;
    uint32_t external;
    std::string name;
    FileMode want;
  };
  const Case cases[] = {
      {3 << 8, 0100644u << 16, "f", 0644},
      {3 << 8, 0120777u << 16, "link", kModeSymlink | 0777},
      {3 << 8, 0104755u << 16, "suid", kModeSetuid | 0755},
      {3 << 8, 0060600u << 16, "blk", kModeDevice | 0600},
      {3 << 8, 0020600u << 16, "chr", kModeDevice | kModeCharDevice | 0600},
      {0, 0x10, "d", kModeDir | 0777},
      {0, 0x01, "ro", 0444},
      {11 << 8, 0, "ntfs", 0666},
      {0, 0, "slash/", kModeDir | 0666},
      {7 << 8, 0xffffffff, "unknown-host", 0},
  };
  for (const Case& c : cases) {
    FileHeader h;
    h.creator_version = c.creator;
    h.external_attrs = c.external;
    h.name = c.name;
    EXPECT_EQ(h.Mode(), c.want) << c.name;
  }
  // SetMode round-trips through the Unix bits and sets MS-DOS attributes.
  for (FileMode m : {FileMode{0644}, FileMode{kModeDir | 0755}, FileMode{kModeSymlink | 0777},
                     FileMode{kModeNamedPipe | 0600}, FileMode{kModeSocket | kModeSticky | 0700}}) {
    FileHeader h;
    h.creator_version = 20;
    h.SetMode(m);
    EXPECT_EQ(h.creator_version, (3 << 8) | 20);
    EXPECT_EQ(h.Mode(), m);
  }
  FileHeader ro;
  ro.SetMode(kModeDir | 0555);
  EXPECT_EQ(ro.external_attrs & 0x11, 0x11u);
}

// The OFD corpus: our listing and bytes agree with Python's zipfile, and the
// concatenated entries agree with `unzip -p`.
TEST(ZipReader, CorpusPackagesMatchPythonAndUnzip) {
  const std::string dir = CorpusDir() + "/ofd";
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "corpus not found at " << dir;
  if (!testing::HaveTool("python3") || !testing::HaveTool("unzip")) GTEST_SKIP() << "python3/unzip missing";
  int packages = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file() || e.path().extension() != ".ofd") continue;
    const std::string path = e.path().string();
    packages++;
    ExpectMatchesPython(path);
    auto zr = Reader::OpenFile(path);
    ASSERT_TRUE(zr.ok()) << path;
    std::string ours;
    for (const File& f : zr->Files()) {
      auto d = f.ReadAll();
      ASSERT_TRUE(d.ok()) << path << ": " << f.name;
      ours += AsString(*d);
    }
    auto unzip = RunCommand("unzip -p " + ShellQuote(path));
    ASSERT_EQ(unzip.status, 0) << path;
    EXPECT_TRUE(unzip.out == ours) << path << ": unzip -p gives " << unzip.out.size() << " bytes, we "
                                   << ours.size();
  }
  EXPECT_GT(packages, 0);
}

}  // namespace
}  // namespace platform::zip
