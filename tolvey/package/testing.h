// Test support: byte-exact ZIP archives with every field under the test's
// control, for the strict package rules, and small XPS packages.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/platform/io.h"

namespace tolvey::testing {

struct ZipEntrySpec {
  std::string name;
  std::string data;  // uncompressed content
  uint16_t method = 0;
  uint16_t flags = 0;
  uint16_t madeBy = 20;  // high byte: host
  uint16_t versionNeeded = 20;
  std::optional<uint16_t> localVersion;
  std::optional<uint16_t> localFlags;
  uint32_t externalAttrs = 0;
  // A data descriptor after the data (flag bit 3 is set for it).
  bool descriptor = false;
  bool descriptorSignature = true;
  int descriptorWidth = 4;
  bool localPlaceholders = true;  // with a descriptor: zeros in the local header
  // Overrides of what the headers declare.
  std::optional<uint32_t> crc;
  std::optional<uint64_t> declaredSize;  // uncompressed, both headers
  std::optional<uint64_t> localDeclaredSize;
  std::optional<uint32_t> compressedSize;  // both headers
  std::optional<std::string> rawData;  // bytes written as the entry's data instead of the encoded content
  std::string centralExtra, localExtra;
  std::optional<uint32_t> headerOffset;  // central record's offset of the local header
  bool skipLocal = false;  // no local header or data (for entries sharing another's)
};

// An entry with default fields.
ZipEntrySpec Entry(std::string name, std::string data, uint16_t method = 0);

struct ZipSpec {
  std::vector<ZipEntrySpec> entries;
  std::string prefix;            // bytes before the archive (offsets stay relative to the archive)
  std::string beforeCentral;     // bytes between the last entry and the central directory
  std::string centralTrailing;   // bytes after the central records, counted in the directory's size
  std::string afterCentral;      // bytes between the central directory and the end records
  std::string comment;
  bool zip64 = false;            // ZIP64 end record and locator, markers in the end record
  uint16_t zip64Version = 45;
  uint16_t endDisk = 0;
  std::string trailing;          // bytes after the end record's comment
};

std::string BuildZip(const ZipSpec& spec);

// A digital signature record with `n` bytes of data.
std::string DigitalSignatureRecord(size_t n);

// A reader over an owned byte string.
std::shared_ptr<platform::ReaderAt> StringSource(std::string bytes);
// A reader over the bytes of a file, read whole (empty when it cannot be
// read).
std::shared_ptr<platform::ReaderAt> FileSource(const std::filesystem::path& path);

// The XPS packages of the shared sample corpus (.xps and .oxps files at any
// depth) whose path contains `marker`, sorted; none when the corpus is absent.
std::filesystem::path XPSCorpusDir();
std::vector<std::filesystem::path> CorpusPackages(const std::string& marker = "");

// A minimal valid package: content types, root relationships to a sequence
// of `pages` pages in one document, the sequence, the document and pages.
struct PackageSpec {
  bool openXPS = false;
  int pages = 1;
  std::string extraTypes;  // extra Default/Override elements
  std::vector<std::pair<std::string, std::string>> extraParts;
};
std::vector<ZipEntrySpec> PackageEntries(const PackageSpec& spec);

// The archive a fuzz input stands for: the input itself when its first byte
// is even; otherwise, so that fuzzing reaches past the ZIP rules, a small
// valid package (format and page count from the first byte) with entries laid
// over it, written as a well-formed archive. Each entry is a name length
// byte, the name, a two-byte little-endian data length, the data and a byte
// whose low bit asks for DEFLATE; an entry replaces one of the same name.
std::string ArchiveFromFuzzInput(const uint8_t* data, size_t size);

}  // namespace tolvey::testing
