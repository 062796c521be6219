#include "tolvey/image/testing/image_testing.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace tolvey::testing {

namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
  std::string tmpl = (fs::temp_directory_path() / "tolvey-image-XXXXXX").string();
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) != nullptr) path_ = buf.data();
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  if (!path_.empty()) fs::remove_all(path_, ec);
}

bool CommandSucceeds(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

int RunScript(const std::string& dir, const std::string& script, std::string* output) {
  const std::string file = dir + "/run.sh";
  {
    std::ofstream f(file);
    f << "set -e\ncd '" << dir << "'\n" << script << "\n";
  }
  FILE* pipe = popen(("bash '" + file + "' 2>&1").c_str(), "r");
  if (!pipe) return -1;
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  const int status = pclose(pipe);
  if (output) *output = out;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool HavePillow() { return CommandSucceeds("/usr/bin/python3 -c 'import PIL.Image'"); }
bool HaveTIFFTools() { return CommandSucceeds("command -v tiffcp") && CommandSucceeds("command -v tiff2rgba"); }

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& data) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

std::vector<uint16_t> PixelDump(const rasterImage& img) {
  std::vector<uint16_t> out;
  if (img.native) {
    if (!img.native->floating.empty()) {
      for (double v : img.native->floating) out.push_back(static_cast<uint16_t>(v * 65535 + 0.5));
      return out;
    }
    return img.native->values;
  }
  if (!img.pixels) return out;
  const auto b = img.pixels->Bounds();
  if (img.pixels->Kind() == platform::image::ImageKind::kPaletted) {
    // The palette's own straight colours (a detour through premultiplied
    // values would round half-transparent entries).
    const auto& p = static_cast<const platform::image::Paletted&>(*img.pixels);
    for (int y = b.Min.Y; y < b.Max.Y; ++y)
      for (int x = b.Min.X; x < b.Max.X; ++x) {
        const platform::image::Color c = p.Palette[p.Pix[p.PixOffset(x, y)]];
        for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint16_t>(c.V[k] * 257));
      }
    return out;
  }
  out.reserve(static_cast<size_t>(b.Dx()) * b.Dy() * 4);
  for (int y = b.Min.Y; y < b.Max.Y; ++y)
    for (int x = b.Min.X; x < b.Max.X; ++x) {
      const auto p = imagePixel(*img.pixels, x, y);
      out.insert(out.end(), p.begin(), p.end());
    }
  return out;
}

}  // namespace tolvey::testing
