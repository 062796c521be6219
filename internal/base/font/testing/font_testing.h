// Test support for the font libraries: the Debian fonts the tests read, the
// outside tools they compare with (fontTools, ots-sanitize, hb-subset), and
// small byte builders for hand-made fixtures.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/font/table/bytes.h"
#include "internal/base/font/table/tables.h"

#if defined(__SANITIZE_ADDRESS__)
#define VARNEL_FONT_TESTING_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VARNEL_FONT_TESTING_SANITIZED 1
#endif
#endif

namespace font::testing {

// Sweeps over whole font collections check the sanitizer build on a sample
// of the faces; the release build checks them all.
#ifdef VARNEL_FONT_TESTING_SANITIZED
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

// Whole file contents, or empty bytes when the file cannot be read.
Bytes ReadFile(const std::string& path);
bool WriteFile(const std::string& path, std::span<const uint8_t> data);
bool FileExists(const std::string& path);

// Font files of the Debian packages, those present only.
std::vector<std::string> DejaVuFonts();       // fonts-dejavu-core
std::vector<std::string> LiberationFonts();   // fonts-liberation2
std::vector<std::string> NotoCJKFiles();      // fonts-noto-cjk (.ttc)
std::vector<std::string> InterFonts();        // fonts-inter
std::vector<std::string> CantarellFonts();    // fonts-cantarell
// The file of fonts-noto-cjk holding NotoSansCJK Regular, or "".
std::string NotoSansCJKRegular();

struct CommandResult {
  int status = -1;
  std::string out;
};
// Runs a shell command, collecting its standard output.
CommandResult Run(const std::string& cmd);
bool HaveTool(const std::string& name);
// /usr/bin/python3 with fontTools importable (Debian's python3-fonttools).
bool HaveFontTools();
// Runs a python program (fed on standard input) with arguments.
CommandResult RunPython(const std::string& program, const std::vector<std::string>& args);
std::string ShellQuote(const std::string& s);

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Big-endian byte builder for fixtures.
class Builder {
 public:
  Builder& u8(uint32_t v);
  Builder& u16(uint32_t v);
  Builder& u24(uint32_t v);
  Builder& u32(uint32_t v);
  Builder& bytes(std::initializer_list<uint8_t> b);
  Builder& bytes(std::span<const uint8_t> b);
  Builder& str(std::string_view s);
  Builder& zeros(size_t n);
  size_t size() const { return out_.size(); }
  std::vector<uint8_t>& vec() { return out_; }
  std::vector<uint8_t> take() { return std::move(out_); }
  Bytes done() { return Bytes(std::move(out_)); }

 private:
  std::vector<uint8_t> out_;
};

std::string Hex(std::span<const uint8_t> b);  // "01 ab ff"

// A cmap table of (platform, encoding, subtable bytes) records; records with
// equal bytes share one subtable.
struct CmapRecord {
  uint16_t platform, encoding;
  std::vector<uint8_t> bytes;
};
std::vector<uint8_t> CmapTable(const std::vector<CmapRecord>& records);

// The tables of a small TrueType font: `glyphs` glyphs (bodies given, or
// empty outlines), advances 500 + 10 * g, one long metric per glyph, a short
// loca, and the given cmap table (absent when empty).
FontTables MinimalTrueType(uint16_t glyphs, std::vector<uint8_t> cmap,
                           const std::vector<std::vector<uint8_t>>& bodies = {});

}  // namespace font::testing
