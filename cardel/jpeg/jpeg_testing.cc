#include "cardel/jpeg/jpeg_testing.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>

namespace cardel::jpegtest {

ScratchDir::ScratchDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/cardel-jpeg-XXXXXX";
  if (mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
}

ScratchDir::~ScratchDir() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

bool HaveTools(const std::vector<std::string>& programs) {
  for (const auto& p : programs)
    if (std::system(("command -v " + ShellQuote(p) + " >/dev/null 2>&1").c_str()) != 0) return false;
  return true;
}

bool RunScript(const std::string& script) {
  FILE* p = ::popen("sh -e", "w");
  if (p == nullptr) return false;
  std::fwrite(script.data(), 1, script.size(), p);
  const int status = ::pclose(p);
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& data) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(f);
}

std::optional<std::vector<uint8_t>> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return std::nullopt;
  std::ostringstream ss;
  ss << f.rdbuf();
  const std::string s = ss.str();
  return std::vector<uint8_t>(s.begin(), s.end());
}

bool WritePNM(const std::string& path, const PNM& img) {
  std::string head = (img.channels == 1 ? "P5\n" : "P6\n") + std::to_string(img.width) + " " +
                     std::to_string(img.height) + "\n255\n";
  std::vector<uint8_t> data(head.begin(), head.end());
  data.insert(data.end(), img.pix.begin(), img.pix.end());
  return WriteFile(path, data);
}

std::optional<PNM> ReadPNM(const std::string& path) {
  auto data = ReadFile(path);
  if (!data || data->size() < 3 || (*data)[0] != 'P') return std::nullopt;
  PNM img;
  img.channels = (*data)[1] == '5' ? 1 : (*data)[1] == '6' ? 3 : 0;
  if (img.channels == 0) return std::nullopt;
  size_t p = 2;
  int fields[3];
  for (int& v : fields) {
    while (p < data->size() && std::isspace((*data)[p])) p++;
    v = 0;
    while (p < data->size() && std::isdigit((*data)[p])) v = v * 10 + ((*data)[p++] - '0');
  }
  p++;  // the single white-space byte before the samples
  img.width = fields[0];
  img.height = fields[1];
  const size_t n = static_cast<size_t>(img.width) * img.height * img.channels;
  if (fields[2] != 255 || data->size() < p + n) return std::nullopt;
  img.pix.assign(data->begin() + static_cast<std::ptrdiff_t>(p), data->begin() + static_cast<std::ptrdiff_t>(p + n));
  return img;
}

PNM MakePicture(int width, int height, int channels, uint32_t seed) {
  PNM img{width, height, channels, {}};
  img.pix.resize(static_cast<size_t>(width) * height * channels);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> noise(-12, 12);
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < width; x++) {
      for (int c = 0; c < channels; c++) {
        double v;
        if (x < width / 4) {
          v = 40 + 60 * c;  // flat band
        } else if (y < height / 3) {
          v = 128 + 100 * std::sin((x + 3 * c) * 0.07) * std::cos(y * 0.05 + c);  // smooth waves
        } else if (((x / 5) + (y / 7)) % 2 == 0) {
          v = 230 - 40 * c;  // checker of sharp edges
        } else {
          v = 20 + c * 30 + ((x * 7 + y * 3) % 50);
        }
        if (x > width / 2 && y > height / 2) v += noise(rng);  // a noisy corner
        img.pix[(static_cast<size_t>(y) * width + x) * channels + c] =
            static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
      }
    }
  }
  return img;
}

JPEGLayout ParseJPEG(const std::vector<uint8_t>& f) {
  JPEGLayout l;
  if (f.size() < 2 || f[0] != 0xFF || f[1] != 0xD8) return l;
  size_t p = 2;
  while (p + 4 <= f.size() && f[p] == 0xFF) {
    const uint8_t m = f[p + 1];
    const size_t len = static_cast<size_t>(f[p + 2] << 8 | f[p + 3]);
    if (len < 2 || p + 2 + len > f.size()) return {};
    l.segments.push_back({m, std::vector<uint8_t>(f.begin() + static_cast<std::ptrdiff_t>(p + 4),
                                                  f.begin() + static_cast<std::ptrdiff_t>(p + 2 + len))});
    p += 2 + len;
    if (m == 0xDA) {
      l.scan.assign(f.begin() + static_cast<std::ptrdiff_t>(p), f.end());
      return l;
    }
  }
  return {};
}

std::vector<std::pair<int, std::vector<uint8_t>>> HuffmanTables(const JPEGLayout& l) {
  std::vector<std::pair<int, std::vector<uint8_t>>> out;
  for (const auto& seg : l.segments) {
    if (seg.marker != 0xC4) continue;
    size_t p = 0;
    while (p + 17 <= seg.body.size()) {
      size_t n = 0;
      for (int i = 0; i < 16; i++) n += seg.body[p + 1 + static_cast<size_t>(i)];
      out.push_back({seg.body[p], std::vector<uint8_t>(seg.body.begin() + static_cast<std::ptrdiff_t>(p + 1),
                                                       seg.body.begin() + static_cast<std::ptrdiff_t>(p + 17 + n))});
      p += 17 + n;
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

int MaxAbsDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size()) return -1;
  int m = 0;
  for (size_t i = 0; i < a.size(); i++) m = std::max(m, std::abs(int(a[i]) - int(b[i])));
  return m;
}

double PSNR(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double se = 0;
  for (size_t i = 0; i < a.size(); i++) {
    const double d = double(a[i]) - double(b[i]);
    se += d * d;
  }
  if (se == 0) return std::numeric_limits<double>::infinity();
  return 10 * std::log10(255.0 * 255.0 * double(a.size()) / se);
}

}  // namespace cardel::jpegtest
