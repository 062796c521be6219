#include "internal/base/font/testing/font_testing.h"

#include "internal/base/font/table/generated.h"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace font::testing {

namespace fs = std::filesystem;

Bytes ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  if (!f) return {};
  std::vector<uint8_t> out(static_cast<size_t>(f.tellg()));
  f.seekg(0);
  f.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
  if (!f) return {};
  return Bytes(std::move(out));
}

bool WriteFile(const std::string& path, std::span<const uint8_t> data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(f);
}

bool FileExists(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

namespace {

std::vector<std::string> FilesIn(const std::string& dir, std::string_view ext) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string p = e.path().string();
    if (e.is_regular_file() && p.size() > ext.size() && p.compare(p.size() - ext.size(), ext.size(), ext) == 0) {
      out.push_back(p);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

std::vector<std::string> DejaVuFonts() { return FilesIn("/usr/share/fonts/truetype/dejavu", ".ttf"); }
std::vector<std::string> LiberationFonts() { return FilesIn("/usr/share/fonts/truetype/liberation2", ".ttf"); }
std::vector<std::string> NotoCJKFiles() { return FilesIn("/usr/share/fonts/opentype/noto", ".ttc"); }
std::vector<std::string> InterFonts() { return FilesIn("/usr/share/fonts/opentype/inter", ".otf"); }
std::vector<std::string> CantarellFonts() { return FilesIn("/usr/share/fonts/opentype/cantarell", ".otf"); }

std::string NotoSansCJKRegular() {
  const std::string p = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
  return FileExists(p) ? p : "";
}

CommandResult Run(const std::string& cmd) {
  CommandResult r;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return r;
  std::array<char, 65536> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

bool HaveTool(const std::string& name) { return Run("command -v " + name + " >/dev/null 2>&1").status == 0; }

bool HaveFontTools() {
  static const bool have = Run("/usr/bin/python3 -c 'import fontTools' >/dev/null 2>&1").status == 0;
  return have;
}

std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

CommandResult RunPython(const std::string& program, const std::vector<std::string>& args) {
  TempDir dir;
  const std::string script = dir.File("prog.py");
  WriteFile(script, {reinterpret_cast<const uint8_t*>(program.data()), program.size()});
  std::string cmd = "/usr/bin/python3 " + ShellQuote(script);
  for (const auto& a : args) cmd += " " + ShellQuote(a);
  return Run(cmd);
}

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "varnel-font-XXXXXX").string();
  if (mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!path_.empty()) fs::remove_all(path_, ec);
}

Builder& Builder::u8(uint32_t v) {
  out_.push_back(static_cast<uint8_t>(v));
  return *this;
}
Builder& Builder::u16(uint32_t v) {
  AppendU16(out_, v);
  return *this;
}
Builder& Builder::u24(uint32_t v) {
  out_.push_back(static_cast<uint8_t>(v >> 16));
  return u16(v);
}
Builder& Builder::u32(uint32_t v) {
  AppendU32(out_, v);
  return *this;
}
Builder& Builder::bytes(std::initializer_list<uint8_t> b) {
  out_.insert(out_.end(), b.begin(), b.end());
  return *this;
}
Builder& Builder::bytes(std::span<const uint8_t> b) {
  out_.insert(out_.end(), b.begin(), b.end());
  return *this;
}
Builder& Builder::str(std::string_view s) {
  out_.insert(out_.end(), s.begin(), s.end());
  return *this;
}
Builder& Builder::zeros(size_t n) {
  out_.insert(out_.end(), n, 0);
  return *this;
}

std::string Hex(std::span<const uint8_t> b) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < b.size(); ++i) {
    if (i) out += ' ';
    out += d[b[i] >> 4];
    out += d[b[i] & 15];
  }
  return out;
}

std::vector<uint8_t> CmapTable(const std::vector<CmapRecord>& records) {
  Builder b;
  b.u16(0).u16(static_cast<uint32_t>(records.size()));
  std::vector<std::pair<const std::vector<uint8_t>*, uint32_t>> stored;
  uint32_t at = static_cast<uint32_t>(4 + 8 * records.size());
  std::vector<uint32_t> offsets;
  for (const auto& r : records) {
    uint32_t off = at;
    bool found = false;
    for (const auto& [bytes, o] : stored) {
      if (*bytes == r.bytes) {
        off = o;
        found = true;
        break;
      }
    }
    if (!found) {
      stored.push_back({&r.bytes, at});
      at += static_cast<uint32_t>(r.bytes.size());
    }
    offsets.push_back(off);
  }
  for (size_t i = 0; i < records.size(); ++i) b.u16(records[i].platform).u16(records[i].encoding).u32(offsets[i]);
  for (const auto& [bytes, o] : stored) b.bytes(*bytes);
  return b.take();
}

FontTables MinimalTrueType(uint16_t glyphs, std::vector<uint8_t> cmap, const std::vector<std::vector<uint8_t>>& bodies) {
  std::vector<uint16_t> advances;
  for (uint16_t g = 0; g < glyphs; ++g) advances.push_back(static_cast<uint16_t>(500 + 10 * g));
  std::vector<uint8_t> maxp = {0, 1, 0, 0};
  AppendU16(maxp, glyphs);
  maxp.resize(32, 0);
  Builder glyf, loca;
  for (uint16_t g = 0; g < glyphs; ++g) {
    loca.u16(static_cast<uint32_t>(glyf.size() / 2));
    if (g < bodies.size()) {
      glyf.bytes(bodies[g]);
      if (glyf.size() % 2) glyf.u8(0);
    }
  }
  loca.u16(static_cast<uint32_t>(glyf.size() / 2));
  FontTables t{{"head", Bytes(buildHeadTable(1000))},
               {"hhea", Bytes(buildHheaTableForUnits(glyphs, 1000, 1000))},
               {"maxp", Bytes(maxp)},
               {"hmtx", Bytes(buildHmtxTable(advances))},
               {"loca", loca.done()},
               {"glyf", glyf.done()}};
  if (!cmap.empty()) t["cmap"] = Bytes(std::move(cmap));
  return t;
}

}  // namespace font::testing
