// Helpers for the ZIP tests: temporary folders, files, and running the
// independent tools (python3 zipfile, Info-ZIP unzip/zipinfo) that the tests
// compare against.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fstream>
#include <optional>
#include <sstream>

#include "internal/platform/io.h"
#include "internal/platform/result.h"
#include "internal/platform/zip/zip.h"

namespace platform::zip::testing {

inline std::string ZipSourceDir() { return std::string(VARNEL_SOURCE_DIR) + "/internal/platform/zip"; }
inline std::string CorpusDir() { return std::string(VARNEL_SOURCE_DIR) + "/../shared/corpus"; }

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "varnel-zip-XXXXXX").string();
    if (mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Quotes a word for /bin/sh.
inline std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

struct CommandResult {
  int status = -1;  // exit status, -1 when the command could not run
  std::string out;  // standard output
};

inline CommandResult RunCommand(const std::string& cmd) {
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

inline bool HaveTool(const std::string& name) {
  return RunCommand("command -v " + name + " >/dev/null 2>&1").status == 0;
}

inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline bool WriteFileBytes(const std::string& path, std::span<const uint8_t> data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(f);
}

// A Writer appending to a file, for archives too large for memory.
class FileWriter final : public platform::Writer {
 public:
  explicit FileWriter(const std::string& path) : f_(std::fopen(path.c_str(), "wb")) {}
  ~FileWriter() override {
    if (f_) std::fclose(f_);
  }
  bool ok() const { return f_ != nullptr; }
  Error Write(std::span<const uint8_t> data) override {
    if (std::fwrite(data.data(), 1, data.size(), f_) != data.size()) return Error::New("short write");
    return {};
  }
  // Skips `n` bytes, leaving a hole in the file.
  bool Skip(int64_t n) { return fseeko(f_, n, SEEK_CUR) == 0; }
  bool Close() {
    const bool ok = std::fclose(f_) == 0;
    f_ = nullptr;
    return ok;
  }

 private:
  FILE* f_;
};

inline std::string Hex(std::string_view s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// The entry contents of make_archives.py: "name:i\n" lines cut to size.
inline std::string ExpectedContent(std::string_view name, size_t size) {
  std::string out;
  for (int i = 0; out.size() < size; i++) out += std::string(name) + ":" + std::to_string(i) + "\n";
  out.resize(size);
  return out;
}

inline std::string AsString(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// Reads an entry through Open, in small pieces, and returns its bytes or
// the error that ended the stream.
inline Result<std::string> ReadStream(const File& f, size_t piece = 777) {
  VARNEL_ASSIGN_OR_RETURN(auto rc, f.Open());
  std::string out;
  std::vector<uint8_t> buf(piece);
  for (;;) {
    auto n = rc->Read(buf);
    if (!n.ok()) {
      platform::CloseAfterReading(*rc);
      if (Is(n.error(), Eof())) return out;
      return n.error();
    }
    out.append(reinterpret_cast<char*>(buf.data()), *n);
  }
}

// Archives built once per test run by make_archives.py.
class Fixtures {
 public:
  static Fixtures& Get() {
    static Fixtures f;
    return f;
  }
  bool ok() const { return ok_; }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

 private:
  // Every test runs in a process of its own, and the archives take seconds
  // to make: they are made once per build folder (the tests' working folder),
  // under a lock, and made again when the script that makes them changes.
  Fixtures() {
    if (!HaveTool("python3")) return;
    const std::string script = ZipSourceDir() + "/testdata/make_archives.py";
    std::ifstream in(script, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string stamp = std::to_string(std::hash<std::string>{}(text));
    dir_ = std::filesystem::absolute("zip_test_fixtures");
    const int lock = ::open("zip_test_fixtures.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (lock < 0) return;
    ::flock(lock, LOCK_EX);
    std::string have;
    std::ifstream(dir_ / ".stamp") >> have;
    if (have == stamp) {
      ok_ = true;
    } else {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
      std::filesystem::create_directories(dir_, ec);
      auto r = RunCommand("python3 " + ShellQuote(script) + " " + ShellQuote(dir_.string()));
      if (r.status == 0) {
        std::ofstream(dir_ / ".stamp") << stamp;
        ok_ = true;
      }
    }
    ::close(lock);
  }
  std::filesystem::path dir_;
  bool ok_ = false;
};

#define REQUIRE_FIXTURES()                                                  \
  if (!::platform::zip::testing::Fixtures::Get().ok()) GTEST_SKIP() << "python3 zipfile not available"

// One entry as Python's zipfile lists it (dump_zip.py).
struct PyEntry {
  std::string name_hex, comment_hex;
  uint64_t method, flags, creator, reader, crc, csize, usize, external;
  std::string extra_hex;
  std::string data;
};

struct PyListing {
  std::string comment_hex;
  std::vector<PyEntry> entries;
};

inline std::optional<PyListing> PythonListing(const std::string& archive, const TempDir& tmp) {
  const std::string out = tmp / "dump";
  auto r = RunCommand("python3 " + ShellQuote(ZipSourceDir() + "/testdata/dump_zip.py") + " " + ShellQuote(archive) +
               " " + ShellQuote(out));
  if (r.status != 0) return std::nullopt;
  std::ifstream idx(out + "/index.tsv");
  PyListing l;
  std::string line;
  while (std::getline(idx, line)) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    std::string field;
    while (std::getline(ss, field, '\t')) f.push_back(field);
    if (line.back() == '\t') f.push_back("");
    if (f[0] == "comment") {
      l.comment_hex = f.size() > 1 ? f[1] : "";
      continue;
    }
    PyEntry e;
    e.name_hex = f[1];
    e.comment_hex = f[2];
    e.method = std::stoull(f[3]);
    e.flags = std::stoull(f[4]);
    e.creator = std::stoull(f[5]);
    e.reader = std::stoull(f[6]);
    e.crc = std::stoull(f[7]);
    e.csize = std::stoull(f[8]);
    e.usize = std::stoull(f[9]);
    e.external = std::stoull(f[10]);
    e.extra_hex = f.size() > 11 ? f[11] : "";
    e.data = AsString(ReadFileBytes(out + "/" + f[0] + ".bin"));
    l.entries.push_back(std::move(e));
  }
  return l;
}

}  // namespace platform::zip::testing
