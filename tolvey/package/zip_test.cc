// The strict ZIP and OPC rules of package opening, on archives built byte
// by byte, and the entry records against zipinfo on the sample packages.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "internal/platform/format.h"
#include "internal/platform/zip/flate.h"
#include "tolvey/package/opc.h"
#include "tolvey/package/testing.h"

namespace tolvey {
namespace {

using namespace tolvey::testing;
using std::string_literals::operator""s;

platform::Result<std::shared_ptr<packageReader>> open(const std::string& bytes, WarningFunc warning = nullptr,
                                                      const Limits& limits = DefaultLimits()) {
  return newPackageReaderWithWarning(platform::Context(), StringSource(bytes), static_cast<int64_t>(bytes.size()),
                                     std::move(warning), limits);
}

std::string outcome(const platform::Result<std::shared_ptr<packageReader>>& r) {
  return r.ok() ? "ok" : r.error().Text();
}

ZipSpec base() {
  ZipSpec s;
  s.entries = PackageEntries({});
  return s;
}

// Patches a little-endian field of the end record (offset from its start).
std::string patchEnd(std::string zip, size_t field, uint32_t value, int width) {
  const size_t at = zip.rfind("PK\x05\x06"s);
  for (int i = 0; i < width; ++i) zip[at + field + static_cast<size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return zip;
}

TEST(ZipLayout, EndRecords) {
  const std::string good = BuildZip(base());
  ASSERT_EQ(outcome(open(good)), "ok");
  struct Case {
    const char* what;
    std::string bytes;
    std::string want;
  } cases[] = {
      {"21 bytes", std::string(21, 'x'), "invalid document: missing ZIP end record"},
      {"byte after the comment", good + "x", "invalid document: ZIP end record length"},
      {"disk 1", patchEnd(good, 4, 1, 2), "unsupported feature: multiple ZIP disks"},
      {"offset marker without locator", patchEnd(good, 16, 0xFFFFFFFF, 4),
       "invalid document: missing ZIP64 end locator"},
      {"records marker without locator", patchEnd(patchEnd(good, 8, 0xFFFF, 2), 10, 0xFFFF, 2),
       "invalid document: missing ZIP64 end locator"},
      {"central directory past the end", patchEnd(good, 12, 0x100000, 4),
       "invalid document: ZIP central directory bounds"},
      {"plain text", "This is not a ZIP archive at all, just some text.",
       "invalid document: ZIP end record length"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(outcome(open(c.bytes)), c.want);
  }
  // An empty archive: the end record alone.
  const std::string empty = BuildZip(ZipSpec{});
  ASSERT_EQ(empty.size(), 22u);
  auto layout = readPackageZIPEnd(platform::Context(), *StringSource(empty), 22, DefaultLimits());
  ASSERT_TRUE(layout.ok());
  EXPECT_EQ(layout->base, 0);
  EXPECT_EQ(layout->central, 0);
  EXPECT_EQ(layout->footer, 0);
  EXPECT_EQ(layout->count, 0u);
}

TEST(ZipLayout, BaseOffsetSignatureRecordsAndZip64) {
  ZipSpec prefixed = base();
  prefixed.prefix = std::string(1000, 'P');
  const std::string bytes = BuildZip(prefixed);
  auto layout = readPackageZIPEnd(platform::Context(), *StringSource(bytes), static_cast<int64_t>(bytes.size()),
                                  DefaultLimits());
  ASSERT_TRUE(layout.ok()) << layout.error().Text();
  EXPECT_EQ(layout->base, 1000);
  EXPECT_GT(layout->central, 1000);
  EXPECT_EQ(outcome(open(bytes)), "ok");

  ZipSpec signed_ = base();
  signed_.afterCentral = DigitalSignatureRecord(10);
  EXPECT_EQ(outcome(open(BuildZip(signed_))), "ok");
  ZipSpec gap = base();
  gap.afterCentral = "0123456789";
  EXPECT_EQ(outcome(open(BuildZip(gap))), "invalid document: ZIP central/end record gap");

  ZipSpec z64 = base();
  z64.zip64 = true;
  z64.zip64Version = 61;
  EXPECT_EQ(outcome(open(BuildZip(z64))), "ok");
  z64.zip64Version = 62;
  EXPECT_EQ(outcome(open(BuildZip(z64))), "unsupported feature: ZIP64 second-version end record");

  Limits few = DefaultLimits();
  few.MaxPartCount = 3;
  EXPECT_EQ(outcome(open(BuildZip(base()), nullptr, few)), "resource limit exceeded: ZIP central metadata budget");

  EXPECT_TRUE(validateZIPMetadata(30000, 30000, 5535).ok());
  EXPECT_EQ(validateZIPMetadata(30000, 30000, 5536).Text(),
            "invalid document: ZIP item name, extra and comment exceed 65535 bytes");
}

TEST(ZipEntries, RecordsAgainstTheArchive) {
  auto with = [](auto edit) {
    ZipSpec s = base();
    edit(s);
    return outcome(open(BuildZip(s)));
  };
  const size_t page = 4;  // Documents/1/Pages/1.fpage
  struct Case {
    const char* what;
    std::string got, want;
  } cases[] = {
      {"data into the next header", with([&](ZipSpec& s) {
         s.entries[page - 1].method = 8;
         s.entries[page - 1].compressedSize = 200;
       }),
       "/Documents/1/FixedDocument.fdoc: invalid document: overlapping ZIP items"},
      {"data into the central directory", with([&](ZipSpec& s) {
         s.entries[page].method = 8;
         s.entries[page].compressedSize = 200;
       }),
       "/Documents/1/Pages/1.fpage: invalid document: ZIP data crosses central directory"},
      {"deflate flag bits 1 and 2 differ", with([&](ZipSpec& s) {
         s.entries[page].method = 8;
         s.entries[page].localFlags = 0x6;
       }),
       "ok"},
      {"stored flag bits differ", with([&](ZipSpec& s) { s.entries[page].localFlags = 0x6; }),
       "/Documents/1/Pages/1.fpage: invalid document: ZIP local/central common fields"},
      {"local 20, central 45", with([&](ZipSpec& s) {
         s.entries[page].versionNeeded = 45;
         s.entries[page].localVersion = 20;
       }),
       "ok"},
      {"local 45, central 20", with([&](ZipSpec& s) { s.entries[page].localVersion = 45; }),
       "/Documents/1/Pages/1.fpage: invalid document: ZIP64 extraction version"},
      {"local 20, central 30", with([&](ZipSpec& s) {
         s.entries[page].versionNeeded = 30;
         s.entries[page].localVersion = 20;
       }),
       "/Documents/1/Pages/1.fpage: invalid document: ZIP local/central extraction version"},
      {"equal unusual versions", with([&](ZipSpec& s) {
         s.entries[page].versionNeeded = 63;
       }),
       "ok"},
      {"ZIP64 field without markers", with([&](ZipSpec& s) { s.entries[page].centralExtra = "\x01\x00\x08\x00"s + std::string(8, '\0'); }),
       "invalid document: trailing bytes in ZIP64 field"},
      {"empty ZIP64 field", with([&](ZipSpec& s) { s.entries[page].centralExtra = "\x01\x00\x00\x00"s; }), "ok"},
      {"descriptor with placeholders", with([&](ZipSpec& s) {
         s.entries[page].method = 8;
         s.entries[page].descriptor = true;
       }),
       "ok"},
      {"descriptor with a wrong local size", with([&](ZipSpec& s) {
         s.entries[page].method = 8;
         s.entries[page].descriptor = true;
         s.entries[page].localPlaceholders = false;
         s.entries[page].localDeclaredSize = 7;
       }),
       "/Documents/1/Pages/1.fpage: invalid document: ZIP descriptor local size placeholders"},
      {"8-byte descriptor at version 20", with([&](ZipSpec& s) {
         s.entries[page].method = 8;
         s.entries[page].descriptor = true;
         s.entries[page].descriptorWidth = 8;
       }),
       "/Documents/1/Pages/1.fpage: invalid document: ZIP descriptor CRC or sizes"},
      {"4-byte signed descriptor at version 45", with([&](ZipSpec& s) {
         s.entries[page].method = 8;
         s.entries[page].versionNeeded = 45;
         s.entries[page].descriptor = true;
       }),
       "ok"},
      {"descriptor cut short", with([&](ZipSpec& s) {
         s.entries[page].method = 8;
         s.entries[page].descriptor = true;
         s.entries[page].descriptorSignature = false;
         // The data claims ten bytes of the twelve-byte descriptor.
         std::vector<uint8_t> z;
         platform::zip::DeflateBytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.entries[page].data.data()),
                                                              s.entries[page].data.size()),
                                     6, z)
             .Ignore();
         s.entries[page].compressedSize = static_cast<uint32_t>(z.size() + 10);
       }),
       "/Documents/1/Pages/1.fpage: invalid document: truncated ZIP data descriptor"},
      {"trailing bytes in the central directory", with([](ZipSpec& s) { s.centralTrailing = std::string(8, 'x'); }),
       "invalid document: ZIP central trailing record"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;

  // Two central records at one local header.
  ZipSpec twice = base();
  ZipEntrySpec ghost = Entry("Ghost.xml", twice.entries[page].data);
  ghost.skipLocal = true;
  ghost.headerOffset = 0;
  twice.entries.push_back(ghost);
  EXPECT_EQ(outcome(open(BuildZip(twice))), "/Ghost.xml: invalid document: ZIP local/central names");
}

TEST(PackageOpening, EntryTable) {
  auto with = [](std::vector<ZipEntrySpec> extra, WarningFunc warning = nullptr) {
    ZipSpec s = base();
    for (auto& e : extra) s.entries.push_back(std::move(e));
    return outcome(open(BuildZip(s), std::move(warning)));
  };
  ZipEntrySpec folder = Entry("Documents/", "");
  ZipEntrySpec typesFolder = Entry("[Content_Types].xml/", "");
  ZipEntrySpec fullFolder = Entry("Full/", "x");
  ZipEntrySpec badFolder = Entry("bad./", "");
  ZipEntrySpec link = Entry("link.fpage", "target");
  link.madeBy = (3 << 8) | 20;
  link.externalAttrs = 0xA1FFu << 16;
  ZipEntrySpec bzip = Entry("b.fpage", "x", 12);
  ZipEntrySpec encrypted = Entry("e.fpage", "x");
  encrypted.flags = 1;
  struct Case {
    const char* what;
    std::string got, want;
  } cases[] = {
      {"case duplicates", with({Entry("Doc.fpage", "<x/>"), Entry("doc.FPAGE", "<x/>")}),
       "invalid document: duplicate ZIP entry \"doc.FPAGE\""},
      {"escaped duplicates", with({Entry("a%5b.xml", "<x/>"), Entry("A%5B.XML", "<x/>")}),
       "invalid document: duplicate ZIP entry \"A%5B.XML\""},
      {"folders", with({folder, typesFolder}), "ok"},
      {"folder with data", with({fullFolder}), "invalid document: nonempty ZIP directory \"Full/\""},
      {"bad folder name", with({badFolder}), "directory: invalid document: invalid part name segment in \"/bad.\""},
      {"symbolic link", with({link}), "unsupported feature: nonregular ZIP entry \"link.fpage\""},
      {"method 12", with({bzip}), "unsupported feature: encrypted or unsupported ZIP entry \"b.fpage\""},
      {"encrypted", with({encrypted}), "unsupported feature: encrypted or unsupported ZIP entry \"e.fpage\""},
      {"pieces in any order", with({Entry("P.FPAGE/[2].LAST.PIECE", "c/>"), Entry("p.fpage/[0].piece", "<"),
                                    Entry("p.fpage/[1].piece", "ab")}),
       "ok"},
      {"missing piece", with({Entry("p.xml/[0].piece", "<"), Entry("p.xml/[2].last.piece", "a/>")}),
       "invalid document: incomplete or duplicate piece sequence for \"/p.xml\""},
      {"no last piece", with({Entry("p.xml/[0].piece", "<a/>")}),
       "invalid document: incomplete or duplicate piece sequence for \"/p.xml\""},
      {"whole and pieces", with({Entry("p.xml", "<a/>"), Entry("p.xml/[0].last.piece", "<a/>")}),
       "invalid document: both whole part and pieces for \"/p.xml\""},
      {"nested parts", with({Entry("a.xml", "<a/>"), Entry("a.xml/b.xml", "<b/>")}),
       "invalid document: part \"/a.xml/b.xml\" derives from another part"},
      {"untyped, strict", with({Entry("readme.txt", "hi")}), "invalid document: no content type for \"/readme.txt\""},
      {"untyped, lenient", with({Entry("readme.txt", "hi")}, [](const Diagnostic&) {}), "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;

  ZipSpec noTypes = base();
  noTypes.entries.erase(noTypes.entries.begin());
  auto r = open(BuildZip(noTypes));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "content types: part not found: part \"/[content_types].xml\": file does not exist");
  EXPECT_TRUE(platform::Is(r.error(), ErrPartNotFound()));

  // The content types themselves may be interleaved.
  ZipSpec pieces = base();
  const std::string types = pieces.entries[0].data;
  pieces.entries[0] = Entry("[Content_Types].xml/[0].piece", types.substr(0, 50));
  pieces.entries.push_back(Entry("[Content_Types].xml/[1].last.piece", types.substr(50)));
  EXPECT_EQ(outcome(open(BuildZip(pieces))), "ok");

  // Declared sizes add up against the package budget before anything is read.
  Limits small = DefaultLimits();
  small.MaxPackageBytes = 600;
  EXPECT_EQ(outcome(open(BuildZip(base()), nullptr, small)).find("exceeds decompression budget") != std::string::npos,
            true);
  small = DefaultLimits();
  small.MaxPartBytes = 3;
  ZipSpec assembled = base();
  assembled.entries.push_back(Entry("p.xml/[0].piece", "<a"));
  assembled.entries.push_back(Entry("p.xml/[1].last.piece", "/>"));
  small.MaxPartBytes = 2;
  EXPECT_EQ(outcome(open(BuildZip(assembled), nullptr, small)).find("exceeds decompression budget") != std::string::npos,
            true);
}

// zipinfo's view of every entry of the sample packages equals ours.
TEST(PackageOpening, EntryRecordsMatchZipinfo) {
  const std::filesystem::path dir = std::string(VARNEL_SOURCE_DIR) + "/../shared/corpus/xps";
  if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "corpus not found";
  if (std::system("zipinfo -h >/dev/null 2>&1") != 0) GTEST_SKIP() << "zipinfo not installed";
  int checked = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (e.path().parent_path().filename().string().find("MinBar") == std::string::npos) continue;
    SCOPED_TRACE(e.path().filename().string());
    auto src = platform::zip::Reader::OpenFile(e.path().string());
    ASSERT_TRUE(src.ok());
    std::FILE* f = std::fopen(e.path().c_str(), "rb");
    std::string bytes;
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
    std::fclose(f);
    auto pkg = open(bytes);
    ASSERT_TRUE(pkg.ok()) << pkg.error().Text();
    std::map<std::string, const packageZIPLocal*> byName;
    for (const auto& rec : (*pkg)->tables->zipRecords) byName[rec.file->name] = &rec;
    FILE* pipe = popen(("zipinfo -v '" + e.path().string() + "'").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string current;
    char line[4096];
    int fields = 0;
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
      std::string l(line);
      if (l.rfind("Central directory entry #", 0) == 0) {
        // The name follows the dashes, after a note on a gap before the entry when there is one.
        current.clear();
        while (std::fgets(line, sizeof line, pipe) != nullptr) {
          const std::string n(line);
          if (n.rfind("  ", 0) != 0 || n.rfind("  There are an extra", 0) == 0) continue;
          current = n;
          break;
        }
        current = current.substr(2, current.find_last_not_of("\r\n") - 1);
        ASSERT_TRUE(byName.contains(current)) << current;
        continue;
      }
      if (current.empty()) continue;
      const packageZIPLocal& rec = *byName[current];
      const platform::zip::File& zf = *rec.file;
      unsigned long long v = 0;
      char text[256];
      if (std::sscanf(l.c_str(), "  offset of local header from start of archive: %llu", &v) == 1) {
        EXPECT_EQ(static_cast<int64_t>(v), rec.start) << current;
        ++fields;
      } else if (std::sscanf(l.c_str(), "  32-bit CRC value (hex): %llx", &v) == 1) {
        EXPECT_EQ(v, zf.crc32) << current;
        ++fields;
      } else if (std::sscanf(l.c_str(), "  compressed size: %llu", &v) == 1) {
        EXPECT_EQ(v, zf.compressed_size64) << current;
        EXPECT_EQ(static_cast<int64_t>(v), rec.end - rec.data) << current;
        ++fields;
      } else if (std::sscanf(l.c_str(), "  uncompressed size: %llu", &v) == 1) {
        EXPECT_EQ(v, zf.uncompressed_size64) << current;
        ++fields;
      } else if (std::sscanf(l.c_str(), "  compression method: %255[^\n]", text) == 1) {
        EXPECT_EQ(std::string(text).find("deflated") == 0 ? 8 : 0, zf.method) << current;
        ++fields;
      } else if (std::sscanf(l.c_str(), "  minimum software version required to extract: %llu.%255s", &v, text) == 2) {
        EXPECT_EQ(v * 10 + static_cast<unsigned>(text[0] - '0'), zf.reader_version) << current;
        ++fields;
      } else if (std::sscanf(l.c_str(), "  extended local header: %255s", text) == 1) {
        EXPECT_EQ(std::string(text) == "yes", (zf.flags & 8) != 0) << current;
        EXPECT_EQ(std::string(text) == "yes", rec.finish > rec.end) << current;
        ++fields;
      }
    }
    pclose(pipe);
    checked += fields;
  }
  EXPECT_GT(checked, 100);
}

}  // namespace
}  // namespace tolvey
