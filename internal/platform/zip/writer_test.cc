#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "internal/platform/zip/flate.h"
#include "internal/platform/zip/testutil.h"
#include "internal/platform/zip/zip.h"

namespace platform::zip {
namespace {

using testing::AsString;
using testing::ExpectedContent;
using testing::Fixtures;
using testing::PythonListing;
using testing::ReadStream;
using testing::RunCommand;
using testing::ShellQuote;
using testing::TempDir;

std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// `zipinfo -v`, one map of "key: value" lines per central directory entry,
// with the entry's name under "name".
std::vector<std::map<std::string, std::string>> Zipinfo(const std::string& path) {
  auto r = RunCommand("zipinfo -v " + ShellQuote(path));
  std::vector<std::map<std::string, std::string>> entries;
  std::istringstream in(r.out);
  std::string line;
  const std::regex kv("^  ([^:]+?):\\s+(.*)$");
  bool want_name = false;
  while (std::getline(in, line)) {
    if (line.rfind("Central directory entry #", 0) == 0) {
      entries.emplace_back();
      want_name = true;
      continue;
    }
    if (entries.empty()) continue;
    // (zipinfo notes the data descriptor before an entry as "extra bytes".)
    if (want_name && line.rfind("  ", 0) == 0 && line.rfind("  There are an extra", 0) != 0) {
      entries.back()["name"] = line.substr(2);
      want_name = false;
      continue;
    }
    std::smatch m;
    if (std::regex_match(line, m, kv) && !entries.back().count(m[1])) entries.back()[m[1]] = m[2];
  }
  return entries;
}

bool HaveInfoZip() { return testing::HaveTool("unzip") && testing::HaveTool("zipinfo"); }

Error WriteAll(Result<platform::Writer*> w, const std::string& data) {
  if (!w.ok()) return w.error();
  return (*w)->Write(Bytes(data));
}

TEST(ZipWriter, ArchivePassesUnzipZipinfoAndPython) {
  REQUIRE_FIXTURES();
  if (!HaveInfoZip()) GTEST_SKIP() << "unzip/zipinfo missing";
  TempDir tmp;
  auto src = Reader::OpenFile(Fixtures::Get().Path("basic.zip"));
  ASSERT_TRUE(src.ok());
  auto src_dd = Reader::OpenFile(Fixtures::Get().Path("descriptor.zip"));
  ASSERT_TRUE(src_dd.ok());

  VectorWriter out;
  Writer w(out);
  std::map<std::string, std::string> want;  // name -> content

  want["deflate.txt"] = ExpectedContent("deflate.txt", 100000);
  ASSERT_FALSE(WriteAll(w.Create("deflate.txt"), want["deflate.txt"]));

  FileHeader stored;
  stored.name = "stored.txt";
  stored.method = kStore;
  // 03:04:06 UTC written in a zone 8 hours ahead: MS-DOS 11:04:06.
  stored.modified = Time::Date(2022, 1, 2, 3, 4, 6).InZone(8 * 3600);
  stored.SetMode(0640);
  want["stored.txt"] = ExpectedContent("stored.txt", 5000);
  ASSERT_FALSE(WriteAll(w.CreateHeader(stored), want["stored.txt"]));

  FileHeader dir;
  dir.name = "dir/";
  dir.method = kDeflate;  // directories are always stored
  dir.SetMode(kModeDir | 0755);
  auto dw = w.CreateHeader(dir);
  ASSERT_TRUE(dw.ok());
  EXPECT_EQ((*dw)->Write(Bytes("x")).Text(), "zip: write to directory");
  want["dir/"] = "";

  FileHeader empty;
  empty.name = "dir/empty.txt";
  empty.method = kDeflate;
  ASSERT_TRUE(w.CreateHeader(empty).ok());
  want["dir/empty.txt"] = "";

  FileHeader utf8;
  utf8.name = "文档/页面.xml";
  utf8.comment = "注释";
  utf8.method = kDeflate;
  want[utf8.name] = ExpectedContent("utf8", 3000);
  ASSERT_FALSE(WriteAll(w.CreateHeader(utf8), want[utf8.name]));

  // No modification time and MS-DOS fields 0: they stay 0.
  FileHeader dos0;
  dos0.name = "dos0.txt";
  dos0.method = kStore;
  want["dos0.txt"] = "zero time";
  ASSERT_FALSE(WriteAll(w.CreateHeader(dos0), want["dos0.txt"]));

  // Raw entries: compressed here, written with the header's CRC, sizes,
  // flags and versions.
  const std::string raw_text = ExpectedContent("raw", 20000);
  std::vector<uint8_t> raw_payload;
  ASSERT_FALSE(DeflateBytes(Bytes(raw_text), kBestCompression, raw_payload));
  FileHeader raw;
  raw.name = "raw.txt";
  raw.method = kDeflate;
  raw.flags = 0x0002;                    // "maximum compression" option bits
  raw.creator_version = (11 << 8) | 20;  // NTFS host
  raw.reader_version = 20;
  raw.crc32 = Crc32(Bytes(raw_text));
  raw.compressed_size64 = raw_payload.size();
  raw.uncompressed_size64 = raw_text.size();
  raw.modified_date = (2020 - 1980) << 9 | 6 << 5 | 7;
  raw.modified_time = 8 << 11 | 9 << 5 | 5;
  auto rw = w.CreateRaw(raw);
  ASSERT_TRUE(rw.ok());
  ASSERT_FALSE((*rw)->Write(raw_payload));
  want["raw.txt"] = raw_text;

  FileHeader raw_dd = raw;
  raw_dd.name = "raw_descriptor.txt";
  raw_dd.flags = 0x0008;
  rw = w.CreateRaw(raw_dd);
  ASSERT_TRUE(rw.ok());
  ASSERT_FALSE((*rw)->Write(raw_payload));
  want["raw_descriptor.txt"] = raw_text;

  // Copies of entries of archives written by Python, one with a descriptor.
  std::map<std::string, const File*> copied;
  for (const File& f : src->Files()) {
    if (f.name != "stored.txt" && f.name != "big.bin") continue;
    File renamed = f;
    renamed.name = "copy/" + f.name;
    ASSERT_FALSE(w.Copy(renamed));
    copied[renamed.name] = &f;
    want[renamed.name] = AsString(*f.ReadAll());
  }
  for (const File& f : src_dd->Files()) {
    if (f.name != "deflated.txt") continue;
    File renamed = f;
    renamed.name = "copy/dd_" + f.name;
    ASSERT_FALSE(w.Copy(renamed));
    copied[renamed.name] = &f;
    want[renamed.name] = AsString(*f.ReadAll());
  }
  // A ZIP64 source: its ZIP64 records do not come along (this archive
  // needs none).
  auto src64 = Reader::OpenFile(Fixtures::Get().Path("zip64.zip"));
  ASSERT_TRUE(src64.ok());
  for (const File& f : src64->Files()) {
    if (f.name != "b.txt") continue;
    ASSERT_FALSE(f.extra.empty());
    File renamed = f;
    renamed.name = "copy/z64_" + f.name;
    ASSERT_FALSE(w.Copy(renamed));
    copied[renamed.name] = &f;
    want[renamed.name] = AsString(*f.ReadAll());
  }
  ASSERT_FALSE(w.SetComment("written by the test"));
  ASSERT_FALSE(w.Close());

  const std::string path = tmp / "out.zip";
  ASSERT_TRUE(testing::WriteFileBytes(path, out.buf));

  auto t = RunCommand("unzip -t " + ShellQuote(path) + " 2>&1");
  EXPECT_EQ(t.status, 0) << t.out;
  EXPECT_NE(t.out.find("No errors detected in compressed data"), std::string::npos) << t.out;

  // zipinfo shows the methods, flags, sizes and times asked for.
  auto info = Zipinfo(path);
  ASSERT_EQ(info.size(), want.size());
  std::map<std::string, std::map<std::string, std::string>> by_name;
  for (auto& e : info) by_name[e["name"]] = e;
  struct Expect {
    std::string name, method, descriptor, dos_time;
  };
  const Expect expects[] = {
      {"deflate.txt", "deflated", "yes", ""},
      {"stored.txt", "none (stored)", "yes", "2022 Jan 2 11:04:06"},
      {"dir/", "none (stored)", "no", ""},
      {"dir/empty.txt", "deflated", "yes", ""},
      {"dos0.txt", "none (stored)", "yes", "1980 000 0 00:00:00"},
      {"raw.txt", "deflated", "no", "2020 Jun 7 08:09:10"},
      {"raw_descriptor.txt", "deflated", "yes", "2020 Jun 7 08:09:10"},
      {"copy/stored.txt", "none (stored)", "no", "2021 Mar 4 05:06:08"},
      {"copy/big.bin", "deflated", "no", "2021 Mar 4 05:06:08"},
      {"copy/dd_deflated.txt", "deflated", "yes", "2021 Mar 4 05:06:08"},
      {"copy/z64_b.txt", "deflated", "no", "2021 Mar 4 05:06:08"},
  };
  for (const Expect& e : expects) {
    SCOPED_TRACE(e.name);
    ASSERT_TRUE(by_name.count(e.name));
    auto& m = by_name[e.name];
    EXPECT_EQ(m["compression method"], e.method);
    EXPECT_EQ(m["extended local header"], e.descriptor);
    if (!e.dos_time.empty()) {
      EXPECT_EQ(m["file last modified on (DOS date/time)"], e.dos_time);
    }
    EXPECT_EQ(m["uncompressed size"], std::to_string(want[e.name].size()) + " bytes");
  }
  EXPECT_EQ(by_name["raw.txt"]["compression sub-type (deflation)"], "maximum");
  EXPECT_EQ(by_name["raw.txt"]["compressed size"], std::to_string(raw_payload.size()) + " bytes");
  EXPECT_EQ(by_name["raw.txt"]["file system or operating system of origin"], "NTFS");
  EXPECT_EQ(by_name["stored.txt"]["file system or operating system of origin"], "Unix");
  EXPECT_EQ(by_name["stored.txt"]["Unix file attributes (100640 octal)"], "-rw-r-----");
  EXPECT_EQ(by_name["dir/"]["Unix file attributes (040755 octal)"], "drwxr-xr-x");

  // Python reads the same bytes, and sees the flags and versions we kept.
  auto py = PythonListing(path, tmp);
  ASSERT_TRUE(py.has_value());
  EXPECT_EQ(py->comment_hex, testing::Hex("written by the test"));
  for (const auto& e : py->entries) {
    std::string name;
    for (size_t i = 0; i < e.name_hex.size(); i += 2)
      name += static_cast<char>(std::stoi(e.name_hex.substr(i, 2), nullptr, 16));
    SCOPED_TRACE(name);
    ASSERT_TRUE(want.count(name));
    EXPECT_TRUE(e.data == want[name]);
    if (name == "raw.txt") {
      EXPECT_EQ(e.flags, 0x0002u);
      EXPECT_EQ(e.creator, (11u << 8) | 20);
    }
    if (name == utf8.name) {
      EXPECT_EQ(e.flags, 0x0808u);
      EXPECT_EQ(e.comment_hex, testing::Hex(utf8.comment));
    }
    if (name == "deflate.txt") {
      EXPECT_EQ(e.flags, 0x0008u);
    }
  }

  // Read back with our reader: raw copies are byte for byte the source's
  // stored bytes, under the source's header fields.
  BytesReader back_src(out.buf);
  auto back = Reader::Open(back_src, back_src.Size());
  ASSERT_TRUE(back.ok()) << back.error().Text();
  EXPECT_EQ(back->Comment(), "written by the test");
  for (const File& f : back->Files()) {
    SCOPED_TRACE(f.name);
    auto data = f.ReadAll();
    ASSERT_TRUE(data.ok()) << data.error().Text();
    EXPECT_TRUE(AsString(*data) == want[f.name]);
    auto it = copied.find(f.name);
    if (it != copied.end()) {
      const File& s = *it->second;
      auto a = f.OpenRaw();
      auto b = s.OpenRaw();
      ASSERT_TRUE(a.ok() && b.ok());
      std::vector<uint8_t> ab(f.compressed_size64), bb(s.compressed_size64);
      ASSERT_EQ(ab.size(), bb.size());
      ASSERT_FALSE(ReadFull(**a, ab));
      ASSERT_FALSE(ReadFull(**b, bb));
      EXPECT_TRUE(ab == bb);
      EXPECT_EQ(f.flags, s.flags);
      EXPECT_EQ(f.creator_version, s.creator_version);
      EXPECT_EQ(f.reader_version, s.reader_version);
      EXPECT_EQ(f.crc32, s.crc32);
      EXPECT_EQ(f.modified_date, s.modified_date);
      EXPECT_EQ(f.modified_time, s.modified_time);
      EXPECT_EQ(f.external_attrs, s.external_attrs);
      if (f.name == "copy/z64_b.txt") {
        EXPECT_TRUE(f.extra.empty());
      } else {
        EXPECT_TRUE(f.extra == s.extra);
      }
    }
    if (f.name == "stored.txt") {
      EXPECT_TRUE(f.modified.Equal(stored.modified));
      EXPECT_EQ(f.modified.Offset(), 8 * 3600);
      EXPECT_EQ(f.Mode(), FileMode{0640});
      EXPECT_EQ(f.creator_version, (3 << 8) | 20);
      EXPECT_EQ(f.reader_version, 20);
    }
    if (f.name == "dos0.txt") {
      EXPECT_EQ(f.modified_date, 0);
      EXPECT_EQ(f.modified_time, 0);
      EXPECT_TRUE(f.extra.empty());
    }
  }
}

TEST(ZipWriter, HeaderTextFlagsAndVersions) {
  VectorWriter out;
  Writer w(out);
  FileHeader fh;
  fh.name = "名字.txt";
  fh.non_utf8 = true;
  fh.flags = 0x800;
  fh.creator_version = 0x0a3f;  // host byte kept, version replaced
  fh.reader_version = 63;
  fh.method = kStore;
  ASSERT_TRUE(w.CreateHeader(fh).ok());
  FileHeader ascii;
  ascii.name = "plain.txt";
  ascii.method = kStore;
  ASSERT_TRUE(w.CreateHeader(ascii).ok());
  FileHeader back;
  back.name = "a\\b";  // a backslash needs the UTF-8 flag
  back.method = kStore;
  ASSERT_TRUE(w.CreateHeader(back).ok());
  ASSERT_FALSE(w.Close());
  BytesReader src(out.buf);
  auto zr = Reader::Open(src, src.Size());
  ASSERT_TRUE(zr.ok());
  const auto& f = zr->Files();
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[0].flags, 0x0008);
  EXPECT_TRUE(f[0].non_utf8);
  EXPECT_EQ(f[0].creator_version, 0x0a14);
  EXPECT_EQ(f[0].reader_version, 20);
  EXPECT_EQ(f[1].flags, 0x0008);
  EXPECT_FALSE(f[1].non_utf8);
  EXPECT_EQ(f[2].flags, 0x0808);
}

// A compressor that stores and counts how often it was made.
class CountingStore final : public WriteCloser {
 public:
  CountingStore(platform::Writer& dst, int& made) : dst_(dst) { made++; }
  Error Write(std::span<const uint8_t> d) override { return dst_.Write(d); }
  Error Close() override { return {}; }

 private:
  platform::Writer& dst_;
};

TEST(ZipWriter, CompressorsArePerWriter) {
  const std::string text = ExpectedContent("level", 200000);
  auto size_at = [&](int level) {
    VectorWriter out;
    Writer w(out);
    w.RegisterCompressor(kDeflate, PooledDeflateCompressor(level));
    EXPECT_FALSE(WriteAll(w.Create("t"), text));
    EXPECT_FALSE(w.Close());
    BytesReader src(out.buf);
    auto zr = Reader::Open(src, src.Size());
    EXPECT_TRUE(zr.ok());
    auto d = zr->Files()[0].ReadAll();
    EXPECT_TRUE(d.ok() && AsString(*d) == text);
    return zr->Files()[0].compressed_size64;
  };
  EXPECT_LT(size_at(kBestCompression), size_at(kBestSpeed));
  EXPECT_GT(size_at(kNoCompression), text.size());

  int made = 0;
  VectorWriter out;
  Writer w(out);
  w.RegisterCompressor(77, [&made](platform::Writer& dst) -> Result<std::unique_ptr<WriteCloser>> {
    return std::unique_ptr<WriteCloser>(new CountingStore(dst, made));
  });
  FileHeader fh;
  fh.name = "custom";
  fh.method = 77;
  ASSERT_FALSE(WriteAll(w.CreateHeader(fh), text));
  fh.method = 78;
  auto unknown = w.CreateHeader(fh);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().Text(), "zip: unsupported compression algorithm");
  ASSERT_FALSE(w.Close());
  EXPECT_EQ(made, 1);
  // Another writer does not know method 77.
  VectorWriter out2;
  Writer w2(out2);
  fh.method = 77;
  EXPECT_FALSE(w2.CreateHeader(fh).ok());

  BytesReader src(out.buf);
  auto zr = Reader::Open(src, src.Size());
  ASSERT_TRUE(zr.ok());
  ASSERT_EQ(zr->Files().size(), 1u);
  EXPECT_EQ(zr->Files()[0].method, 77);
  EXPECT_EQ(zr->Files()[0].uncompressed_size64, text.size());
}

TEST(ZipWriter, MisuseIsRefused) {
  VectorWriter out;
  Writer w(out);
  struct Case {
    std::string what;
    FileHeader fh;
    std::string want;
  };
  FileHeader long_name, long_comment, long_extra;
  long_name.name = std::string(65536, 'n');
  long_comment.name = "c";
  long_comment.comment = std::string(65536, 'c');
  long_extra.name = "e";
  long_extra.extra.assign(65535, 0);
  long_extra.modified = Time::Unix(0);  // the timestamp pushes it over
  const Case cases[] = {
      {"name", long_name, "zip: FileHeader.Name too long"},
      {"comment", long_comment, "zip: FileHeader.Comment too long"},
      {"extra", long_extra, "zip: FileHeader.Extra too long"},
  };
  for (const Case& c : cases) {
    auto r = w.CreateHeader(c.fh);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error().Text(), c.want);
    FileHeader raw = c.fh;
    raw.modified = Time();
    if (c.what == "extra") raw.extra.assign(65536, 0);
    auto rr = w.CreateRaw(raw);
    ASSERT_FALSE(rr.ok()) << c.what;
    EXPECT_EQ(rr.error().Text(), c.want);
  }
  EXPECT_EQ(w.SetComment(std::string(65536, 'x')).Text(), "zip: Writer.Comment too long");
  // A failed create leaves no entry behind.
  EXPECT_EQ(w.Offset(), 0);

  // A raw entry must get exactly the bytes its header declares.
  FileHeader raw;
  raw.name = "raw";
  raw.compressed_size64 = raw.uncompressed_size64 = 10;
  auto rw = w.CreateRaw(raw);
  ASSERT_TRUE(rw.ok());
  ASSERT_FALSE((*rw)->Write(Bytes("12345")));
  auto next = w.Create("next");
  ASSERT_FALSE(next.ok());
  EXPECT_EQ(next.error().Text(), "zip: raw entry \"raw\": 5 bytes written, header declares 10");

  VectorWriter out2;
  Writer w2(out2);
  ASSERT_TRUE(w2.Create("a").ok());
  EXPECT_EQ(w2.SetOffset(5).Text(), "zip: SetOffset called after data was written");
  ASSERT_FALSE(w2.Close());
  EXPECT_EQ(w2.Close().Text(), "zip: writer closed twice");
  auto late = w2.Create("c");
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().Text(), "zip: writer closed");
}

TEST(ZipWriter, ConcurrentWritersSharePools) {
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([t, &bad] {
      for (int round = 0; round < 4; round++) {
        VectorWriter out;
        Writer w(out);
        w.RegisterCompressor(kDeflate, PooledDeflateCompressor(round % 2 ? kBestCompression : kDefaultCompression));
        std::vector<std::string> texts;
        for (int i = 0; i < 6; i++) {
          texts.push_back(ExpectedContent("t" + std::to_string(t * 100 + i), 1000 + 250000 * i));
          if (WriteAll(w.Create("e" + std::to_string(i)), texts.back())) bad++;
        }
        if (w.Close()) bad++;
        BytesReader src(out.buf);
        auto zr = Reader::Open(src, src.Size());
        if (!zr.ok() || zr->Files().size() != texts.size()) {
          bad++;
          continue;
        }
        for (size_t i = 0; i < texts.size(); i++) {
          auto d = zr->Files()[i].ReadAll();
          if (!d.ok() || AsString(*d) != texts[i]) bad++;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
}

// A destination that fails after some bytes.
class LimitedWriter final : public platform::Writer {
 public:
  explicit LimitedWriter(size_t budget) : budget_(budget) {}
  Error Write(std::span<const uint8_t> data) override {
    calls++;
    if (data.size() > budget_) return Error::New("no space left on device");
    budget_ -= data.size();
    return {};
  }
  int calls = 0;

 private:
  size_t budget_;
};

TEST(ZipWriter, OutputErrorsStick) {
  LimitedWriter dst(100000);
  Writer w(dst);
  const auto random = [] {
    std::vector<uint8_t> v(300000);
    uint32_t x = 1;
    for (auto& b : v) b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 16);
    return v;
  }();
  auto e = w.Create("big");
  ASSERT_TRUE(e.ok());
  Error err = (*e)->Write(random);
  if (!err) err = w.Close();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "no space left on device");
  const int calls = dst.calls;
  EXPECT_EQ(w.Flush().Text(), "no space left on device");
  EXPECT_EQ(dst.calls, calls);  // nothing more reaches the destination
}

TEST(ZipWriter, Zip64ForEntryCountAndOffsets) {
  if (!HaveInfoZip() || !testing::HaveTool("python3")) GTEST_SKIP() << "unzip/python3 missing";
  TempDir tmp;
  // 70,000 entries: the count needs the ZIP64 end record.
  {
    const std::string path = tmp / "many.zip";
    VectorWriter out;
    Writer w(out);
    for (int i = 0; i < 70000; i++) {
      FileHeader fh;
      fh.name = "n" + std::to_string(i);
      fh.method = kStore;
      ASSERT_FALSE(WriteAll(w.CreateHeader(fh), std::to_string(i)));
    }
    ASSERT_FALSE(w.Close());
    ASSERT_TRUE(testing::WriteFileBytes(path, out.buf));
    auto t = RunCommand("unzip -tq " + ShellQuote(path) + " 2>&1");
    EXPECT_EQ(t.status, 0) << t.out;
    auto py = RunCommand("python3 -c 'import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); "
                  "print(len(z.infolist()), z.read(\"n69999\").decode())' " +
                  ShellQuote(path));
    EXPECT_EQ(py.out, "70000 69999\n");
    auto zr = Reader::OpenFile(path);
    ASSERT_TRUE(zr.ok());
    EXPECT_EQ(zr->Files().size(), 70000u);
  }
  // An archive that starts 5 GiB into its file (a sparse hole before it):
  // every offset needs ZIP64.
  {
    const std::string path = tmp / "offset.zip";
    constexpr int64_t kHole = int64_t{5} << 30;
    testing::FileWriter fw(path);
    ASSERT_TRUE(fw.ok());
    ASSERT_TRUE(fw.Skip(kHole));
    Writer w(fw);
    ASSERT_FALSE(w.SetOffset(kHole));
    ASSERT_FALSE(WriteAll(w.Create("a.txt"), ExpectedContent("a", 5000)));
    FileHeader fh;
    fh.name = "b.txt";
    fh.method = kStore;
    ASSERT_FALSE(WriteAll(w.CreateHeader(fh), ExpectedContent("b", 70)));
    ASSERT_FALSE(w.Close());
    ASSERT_TRUE(fw.Close());
    auto zr = Reader::OpenFile(path);
    ASSERT_TRUE(zr.ok()) << zr.error().Text();
    ASSERT_EQ(zr->Files().size(), 2u);
    EXPECT_EQ(zr->Files()[0].HeaderOffset(), kHole);
    auto b = zr->Files()[1].ReadAll();
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(AsString(*b), ExpectedContent("b", 70));
    auto py = RunCommand("python3 -c 'import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); "
                  "print(z.testzip(), [i.header_offset for i in z.infolist()][0])' " +
                  ShellQuote(path));
    EXPECT_EQ(py.out, "None " + std::to_string(kHole) + "\n");
    auto t = RunCommand("unzip -tq " + ShellQuote(path) + " 2>&1");
    EXPECT_EQ(t.status, 0) << t.out;
  }
}

// Entries of 4 GiB and more: a streamed one (sizes in a 64-bit data
// descriptor and the central directory's ZIP64 record) and a raw copy of it
// without descriptor (sizes in a ZIP64 record of the local header).
TEST(ZipWriter, Zip64LargeEntry) {
  if (!HaveInfoZip() || !testing::HaveTool("python3")) GTEST_SKIP() << "unzip/python3 missing";
  TempDir tmp;
  constexpr uint64_t kSize = (uint64_t{4} << 30) + 12345;
  const std::string streamed = tmp / "streamed.zip";
  {
    testing::FileWriter fw(streamed);
    ASSERT_TRUE(fw.ok());
    Writer w(fw);
    w.RegisterCompressor(kDeflate, PooledDeflateCompressor(kBestSpeed));
    auto e = w.Create("zeros.bin");
    ASSERT_TRUE(e.ok());
    std::vector<uint8_t> chunk(8 << 20, 0);
    for (uint64_t done = 0; done < kSize;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), kSize - done));
      ASSERT_FALSE((*e)->Write(std::span<const uint8_t>(chunk).first(n)));
      done += n;
    }
    ASSERT_FALSE(WriteAll(w.Create("after.txt"), "after"));
    ASSERT_FALSE(w.Close());
    ASSERT_TRUE(fw.Close());
  }
  auto t = RunCommand("unzip -tq " + ShellQuote(streamed) + " 2>&1");
  EXPECT_EQ(t.status, 0) << t.out;

  auto zr = Reader::OpenFile(streamed);
  ASSERT_TRUE(zr.ok()) << zr.error().Text();
  ASSERT_EQ(zr->Files().size(), 2u);
  const File& big = zr->Files()[0];
  EXPECT_EQ(big.uncompressed_size64, kSize);
  EXPECT_EQ(big.reader_version, 45);
  EXPECT_TRUE(big.HasDataDescriptor());
  {
    // The whole stream, with its CRC-32 check at the end.
    auto rc = big.Open();
    ASSERT_TRUE(rc.ok());
    std::vector<uint8_t> buf(4 << 20);
    uint64_t total = 0;
    Error err;
    for (;;) {
      auto n = (*rc)->Read(buf);
      if (!n.ok()) {
        if (!Is(n.error(), Eof())) err = n.error();
        break;
      }
      total += *n;
    }
    EXPECT_FALSE(err) << err.Text();
    EXPECT_EQ(total, kSize);
  }

  const std::string copied = tmp / "copied.zip";
  {
    testing::FileWriter fw(copied);
    Writer w(fw);
    FileHeader fh = big;
    fh.flags &= ~0x8;
    auto raw = big.OpenRaw();
    ASSERT_TRUE(raw.ok());
    auto out = w.CreateRaw(fh);
    ASSERT_TRUE(out.ok());
    std::vector<uint8_t> buf(1 << 20);
    for (;;) {
      auto n = (*raw)->Read(buf);
      if (!n.ok()) break;
      ASSERT_FALSE((*out)->Write(std::span<const uint8_t>(buf).first(*n)));
    }
    ASSERT_FALSE(w.Close());
    ASSERT_TRUE(fw.Close());
  }
  t = RunCommand("unzip -tq " + ShellQuote(copied) + " 2>&1");
  EXPECT_EQ(t.status, 0) << t.out;
  auto py = RunCommand("python3 -c 'import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); i=z.infolist()[0]; "
                "print(i.file_size, i.flag_bits, z.testzip())' " +
                ShellQuote(copied));
  EXPECT_EQ(py.out, std::to_string(kSize) + " 0 None\n");
  auto zr2 = Reader::OpenFile(copied);
  ASSERT_TRUE(zr2.ok());
  EXPECT_EQ(zr2->Files()[0].uncompressed_size64, kSize);
  EXPECT_EQ(zr2->Files()[0].crc32, big.crc32);
}

}  // namespace
}  // namespace platform::zip
