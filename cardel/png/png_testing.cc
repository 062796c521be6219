#include "cardel/png/png_testing.h"

#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "cardel/deflate/deflate_testing.h"

namespace cardel::pngtest {

namespace {

uint32_t be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

int paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  if (pb <= pc) return b;
  return c;
}

std::string runCapture(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

}  // namespace

std::optional<std::vector<chunk>> parseChunks(std::span<const uint8_t> f) {
  static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (f.size() < 8 || std::memcmp(f.data(), sig, 8) != 0) return std::nullopt;
  std::vector<chunk> out;
  size_t p = 8;
  while (p < f.size()) {
    if (f.size() - p < 12) return std::nullopt;
    const uint32_t len = be32(&f[p]);
    if (len > f.size() - p - 12) return std::nullopt;
    chunk c;
    c.type.assign(reinterpret_cast<const char*>(&f[p + 4]), 4);
    c.data.assign(f.begin() + static_cast<ptrdiff_t>(p + 8), f.begin() + static_cast<ptrdiff_t>(p + 8 + len));
    const uint32_t crc = static_cast<uint32_t>(crc32(0L, &f[p + 4], len + 4));
    if (crc != be32(&f[p + 8 + len])) return std::nullopt;
    p += 12 + len;
    out.push_back(std::move(c));
    if (out.back().type == "IEND") break;
  }
  if (p != f.size() || out.empty() || out.back().type != "IEND") return std::nullopt;
  return out;
}

std::optional<decoded> decodeForTesting(std::span<const uint8_t> file, bool pixels) {
  auto chunks = parseChunks(file);
  if (!chunks || (*chunks)[0].type != "IHDR" || (*chunks)[0].data.size() != 13) return std::nullopt;
  decoded d;
  const auto& ih = (*chunks)[0].data;
  d.width = be32(&ih[0]);
  d.height = be32(&ih[4]);
  d.depth = ih[8];
  d.colorType = ih[9];
  if (ih[10] != 0 || ih[11] != 0 || ih[12] != 0 || d.depth > 8 || d.width == 0 || d.height == 0) return std::nullopt;
  std::vector<uint8_t> plte, trns;
  for (const chunk& c : *chunks) {
    d.chunkTypes.push_back(c.type);
    if (c.type == "PLTE") plte = c.data;
    if (c.type == "tRNS") trns = c.data;
    if (c.type == "IDAT") {
      d.zlib.insert(d.zlib.end(), c.data.begin(), c.data.end());
      d.idatSizes.push_back(c.data.size());
    }
  }
  auto raw = deflatetest::zlibInflate(d.zlib, 15);
  if (!raw) return std::nullopt;
  d.filtered = *raw;
  int channels;
  switch (d.colorType) {
    case 0: channels = 1; break;
    case 2: channels = 3; break;
    case 3: channels = 1; break;
    case 4: channels = 2; break;
    case 6: channels = 4; break;
    default: return std::nullopt;
  }
  const size_t bitsPerPixel = static_cast<size_t>(channels) * static_cast<size_t>(d.depth);
  const size_t rowBytes = (bitsPerPixel * d.width + 7) / 8;
  const size_t bpp = std::max<size_t>(1, bitsPerPixel / 8);
  if (d.filtered.size() != (rowBytes + 1) * d.height) return std::nullopt;
  if (!pixels) {
    for (uint32_t y = 0; y < d.height; y++) d.filters.push_back(d.filtered[y * (rowBytes + 1)]);
    return d;
  }
  std::vector<uint8_t> prev(rowBytes, 0), cur(rowBytes);
  d.rgba.assign(static_cast<size_t>(d.width) * d.height * 4, 0);
  for (uint32_t y = 0; y < d.height; y++) {
    const uint8_t* in = &d.filtered[y * (rowBytes + 1)];
    const int f = in[0];
    d.filters.push_back(f);
    for (size_t i = 0; i < rowBytes; i++) {
      const int x = in[1 + i];
      const int a = i >= bpp ? cur[i - bpp] : 0;
      const int b = prev[i];
      const int c = i >= bpp ? prev[i - bpp] : 0;
      int v;
      switch (f) {
        case 0: v = x; break;
        case 1: v = x + a; break;
        case 2: v = x + b; break;
        case 3: v = x + (a + b) / 2; break;
        case 4: v = x + paeth(a, b, c); break;
        default: return std::nullopt;
      }
      cur[i] = static_cast<uint8_t>(v);
    }
    for (uint32_t x = 0; x < d.width; x++) {
      uint8_t* o = &d.rgba[(static_cast<size_t>(y) * d.width + x) * 4];
      auto sample = [&](int ch) -> int {
        if (d.depth == 8) return cur[x * static_cast<size_t>(channels) + static_cast<size_t>(ch)];
        const size_t bit = static_cast<size_t>(x) * static_cast<size_t>(d.depth);
        return (cur[bit / 8] >> (8 - d.depth - static_cast<int>(bit % 8))) & ((1 << d.depth) - 1);
      };
      switch (d.colorType) {
        case 0: o[0] = o[1] = o[2] = static_cast<uint8_t>(sample(0) * 255 / ((1 << d.depth) - 1)); o[3] = 255; break;
        case 2: o[0] = static_cast<uint8_t>(sample(0)); o[1] = static_cast<uint8_t>(sample(1)); o[2] = static_cast<uint8_t>(sample(2)); o[3] = 255; break;
        case 4: o[0] = o[1] = o[2] = static_cast<uint8_t>(sample(0)); o[3] = static_cast<uint8_t>(sample(1)); break;
        case 6: for (int k = 0; k < 4; k++) o[k] = static_cast<uint8_t>(sample(k)); break;
        default: {
          const size_t idx = static_cast<size_t>(sample(0));
          if (3 * idx + 2 >= plte.size()) return std::nullopt;
          o[0] = plte[3 * idx];
          o[1] = plte[3 * idx + 1];
          o[2] = plte[3 * idx + 2];
          o[3] = idx < trns.size() ? trns[idx] : 255;
        }
      }
    }
    std::swap(prev, cur);
  }
  return d;
}

bool haveOracles() {
  static const bool have = [] {
    if (std::system("command -v pngcheck >/dev/null 2>&1") != 0) return false;
    if (access("/usr/bin/python3", X_OK) != 0) return false;
    return std::system("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") == 0;
  }();
  return have;
}

std::vector<oracleResult> checkWithOracles(const std::vector<std::vector<uint8_t>>& files,
                                           const std::vector<bool>& wantPixels) {
  namespace fs = std::filesystem;
  std::vector<oracleResult> res(files.size());
  char tmpl[] = "/tmp/cardel-pngcheck-XXXXXX";
  const char* dirp = mkdtemp(tmpl);
  if (dirp == nullptr) {
    for (auto& r : res) r.error = "no temporary folder";
    return res;
  }
  const std::string dir = dirp;
  std::string list;
  std::string pixelList;
  for (size_t i = 0; i < files.size(); i++) {
    const bool px = wantPixels.empty() || (i < wantPixels.size() && wantPixels[i]);
    pixelList += px ? '1' : '0';
    const std::string path = dir + "/" + std::to_string(i) + ".png";
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(files[i].data()), static_cast<std::streamsize>(files[i].size()));
    list += " " + path;
  }
  // pngcheck: one run, its report cut at each "File: " line (in file order).
  const std::string report = runCapture("pngcheck -vv" + list + " 2>&1");
  size_t from = 0;
  for (size_t i = 0; i < files.size(); i++) {
    const std::string path = dir + "/" + std::to_string(i) + ".png";
    const std::string head = "File: " + path + " ";
    const size_t at = report.find(head, from);
    if (at == std::string::npos) {
      res[i].error = "pngcheck did not report the file";
      continue;
    }
    size_t end = report.find("\nFile: ", at + head.size());
    if (end == std::string::npos) end = report.size();
    res[i].pngcheckText = report.substr(at, end - at);
    from = end;
    res[i].pngcheckOK = res[i].pngcheckText.find("No errors detected in " + path) != std::string::npos;
  }
  const std::string script = dir + "/check.py";
  {
    std::ofstream f(script);
    f << "import sys, array, zlib\n"
         "from PIL import Image\n"
         "d, n, px = sys.argv[1], int(sys.argv[2]), sys.argv[3]\n"
         "for i in range(n):\n"
         "    p = '%s/%d.png' % (d, i)\n"
         "    try:\n"
         "        im = Image.open(p)\n"
         "        im.load()\n"
         "        rgba = im.convert('RGBA').tobytes()\n"
         "        if px[i] == '1':\n"
         "            open(p + '.rgba', 'wb').write(rgba)\n"
         "        if im.mode.startswith('I'):\n"
         "            open(p + '.g16', 'wb').write(array.array('H', list(im.getdata())).tobytes())\n"
         "        print('ok', im.mode, im.size[0], im.size[1], zlib.crc32(rgba))\n"
         "    except Exception as e:\n"
         "        print('err', str(e).replace(' ', '_').replace('\\n', '_') or 'error')\n";
  }
  std::istringstream in(runCapture("/usr/bin/python3 " + script + " " + dir + " " + std::to_string(files.size()) +
                                   " " + (pixelList.empty() ? "-" : pixelList)));
  for (size_t i = 0; i < files.size(); i++) {
    std::string tag;
    if (!(in >> tag)) {
      res[i].error += " no answer from python3";
      continue;
    }
    if (tag != "ok") {
      std::string msg;
      in >> msg;
      res[i].error += " PIL: " + msg;
      continue;
    }
    in >> res[i].mode >> res[i].width >> res[i].height >> res[i].rgbaCRC;
    if (pixelList[i] == '1') {
      std::ifstream f(dir + "/" + std::to_string(i) + ".png.rgba", std::ios::binary);
      f.seekg(0, std::ios::end);
      res[i].rgba.resize(static_cast<size_t>(f.tellg()));
      f.seekg(0);
      f.read(reinterpret_cast<char*>(res[i].rgba.data()), static_cast<std::streamsize>(res[i].rgba.size()));
    }
    if (res[i].mode.rfind("I", 0) == 0) {
      std::ifstream g(dir + "/" + std::to_string(i) + ".png.g16", std::ios::binary);
      std::vector<char> raw((std::istreambuf_iterator<char>(g)), std::istreambuf_iterator<char>());
      res[i].gray16.resize(raw.size() / 2);
      std::memcpy(res[i].gray16.data(), raw.data(), res[i].gray16.size() * 2);
    }
    res[i].pilOK = true;
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return res;
}

std::vector<uint8_t> expectedStraightRGBA(const platform::image::Image& img) {
  const auto b = img.Bounds();
  const int w = b.Max.X - b.Min.X, h = b.Max.Y - b.Min.Y;
  std::vector<uint8_t> out(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      const auto c = img.At(b.Min.X + x, b.Min.Y + y);
      uint8_t* o = &out[(static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 4];
      switch (c.Kind) {
        case platform::image::ColorKind::kNRGBA:
          for (int k = 0; k < 4; k++) o[k] = static_cast<uint8_t>(c.V[static_cast<size_t>(k)]);
          break;
        case platform::image::ColorKind::kRGBA: {
          const int a = c.V[3];
          for (int k = 0; k < 3; k++) {
            const int v = std::min<int>(c.V[static_cast<size_t>(k)], a);
            o[k] = static_cast<uint8_t>(a == 0 ? 0 : v * 255 / a);
          }
          o[3] = static_cast<uint8_t>(a);
          break;
        }
        default: {
          // Through 16-bit premultiplied values, as a reader would show them.
          const auto v = c.RGBA64();
          const uint32_t a = v[3];
          for (int k = 0; k < 3; k++) {
            o[k] = static_cast<uint8_t>(a == 0 ? 0 : (v[static_cast<size_t>(k)] * 0xffff / a) >> 8);
          }
          o[3] = static_cast<uint8_t>(a >> 8);
        }
      }
    }
  }
  return out;
}

std::string compareRGBA(std::span<const uint8_t> got, std::span<const uint8_t> want, bool premultipliedSource) {
  if (got.size() != want.size()) {
    return "size " + std::to_string(got.size()) + " != " + std::to_string(want.size());
  }
  for (size_t i = 0; i < got.size(); i++) {
    const bool alpha = i % 4 == 3;
    const int d = static_cast<int>(got[i]) - static_cast<int>(want[i]);
    const bool ok = d == 0 || (premultipliedSource && !alpha && d == 1);
    if (!ok) {
      std::ostringstream s;
      s << "pixel " << i / 4 << " channel " << i % 4 << ": got " << int(got[i]) << " want " << int(want[i]);
      return s.str();
    }
  }
  return "";
}

}  // namespace cardel::pngtest
