// Helpers shared by the tests of entry compression and the parallel writer.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/platform/context.h"
#include "internal/platform/io.h"
#include "internal/platform/zip/flate.h"
#include "internal/platform/zip/zip.h"

namespace varnel::ziptest {

inline std::vector<uint8_t> textBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  static const char* words[] = {"<ofd:TextObject ", "ID=\"", "Boundary=\"0 0 210 297\" ", "/>", "\n",
                                "<ofd:PathObject>", "</ofd:Layer>", "Font=\"12\" "};
  std::vector<uint8_t> out;
  out.reserve(n);
  while (out.size() < n) {
    const std::string w = words[rng() % 8] + std::to_string(rng() % 1000);
    for (char c : w) {
      if (out.size() == n) break;
      out.push_back(static_cast<uint8_t>(c));
    }
  }
  return out;
}

inline std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(n);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

inline std::vector<uint8_t> vec(std::string_view s) { return {s.begin(), s.end()}; }

// Name -> content of every entry, in archive order.
inline std::vector<std::pair<std::string, std::vector<uint8_t>>> readArchive(const std::vector<uint8_t>& bytes) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> out;
  platform::BytesReader src(bytes);
  auto r = platform::zip::Reader::Open(src, static_cast<int64_t>(bytes.size()));
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().Text());
  if (!r.ok()) return out;
  for (const auto& f : r->Files()) {
    auto data = f.ReadAll();
    EXPECT_TRUE(data.ok()) << f.name << ": " << (data.ok() ? "" : data.error().Text());
    out.emplace_back(f.name, data.ok() ? *data : std::vector<uint8_t>{});
  }
  return out;
}

inline std::string tempPath(const std::string& stem) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/" + stem + "-" + std::to_string(::getpid()) + ".zip";
}

inline bool haveTool(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Checks the archive with `unzip -t` and with python3's zipfile (CRC and
// content against `want`), when the tools are present.
inline void checkWithExternalTools(const std::vector<uint8_t>& bytes,
                                   const std::vector<std::pair<std::string, std::vector<uint8_t>>>& want) {
  const std::string path = tempPath("varnel-zipcheck");
  {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  if (haveTool("unzip")) {
    EXPECT_EQ(std::system(("unzip -tqq " + path + " >/dev/null").c_str()), 0) << "unzip -t failed";
  }
  if (haveTool("python3")) {
    // The script prints name, length and CRC-32 of every entry, in order.
    const std::string cmd = "python3 -c 'import sys,zipfile,zlib\nz=zipfile.ZipFile(sys.argv[1])\n"
                            "for i in z.infolist():\n d=z.read(i)\n print(i.filename, len(d), zlib.crc32(d))' " +
                            path;
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    EXPECT_EQ(pclose(p), 0);
    std::string expect;
    for (const auto& [name, data] : want) {
      expect += name + " " + std::to_string(data.size()) + " " +
                std::to_string(platform::zip::Crc32(data)) + "\n";
    }
    EXPECT_EQ(out, expect);
  }
  std::remove(path.c_str());
}

}  // namespace varnel::ziptest
