#include "tolvey/image/testing/image_testing.h"

#include <algorithm>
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

namespace tolvey::testing {

namespace {

// Categories 0 to 16 all coded on 5 bits: codes 0..16 of length 5.
struct bitWriter {
  std::vector<uint8_t> out;
  uint32_t acc = 0;
  int n = 0;
  void put(uint32_t v, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      acc = (acc << 1) | ((v >> i) & 1);
      if (++n == 8) {
        out.push_back(static_cast<uint8_t>(acc));
        if (acc == 0xFF) out.push_back(0);
        acc = 0, n = 0;
      }
    }
  }
  void pad() {
    while (n != 0) put(1, 1);
  }
};

void segment(std::vector<uint8_t>& b, uint8_t code, const std::vector<uint8_t>& payload) {
  b.insert(b.end(), {0xFF, code, static_cast<uint8_t>((payload.size() + 2) >> 8), static_cast<uint8_t>(payload.size() + 2)});
  b.insert(b.end(), payload.begin(), payload.end());
}

}  // namespace

std::vector<uint8_t> LosslessJPEGTable() {
  std::vector<uint8_t> t(16, 0);
  t[4] = 17;
  for (int s = 0; s <= 16; ++s) t.push_back(static_cast<uint8_t>(s));
  return t;
}

std::vector<uint8_t> EncodeLosslessJPEGScan(const LosslessJPEGSpec& s, const std::vector<int>& scan) {
  const int W = s.width, H = s.height, N = static_cast<int>(scan.size()), Pt = s.pointTransform;
  const int P = s.precision;
  std::vector<int32_t> prev(static_cast<size_t>(W) * N), cur(prev.size());
  bitWriter w;
  int64_t start = 0;
  int marker = 0;
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      const int64_t o = int64_t(y) * W + x;
      if (o > 0 && s.restart > 0 && o % s.restart == 0) {
        w.pad();
        w.out.push_back(0xFF);
        w.out.push_back(static_cast<uint8_t>(0xD0 + marker));
        marker = (marker + 1) % 8;
        start = o;
      }
      const int64_t d = o - start;
      for (int k = 0; k < N; ++k) {
        const int c = scan[k];
        const int32_t v = s.samples[(size_t(y) * W + x) * s.components + c] >> Pt;
        const size_t i = size_t(x) * N + k;
        const int32_t init = 1 << (P - Pt - 1);
        int32_t px;
        if (d == 0) px = init;
        else if (d < W) px = x == 0 ? init : cur[i - N];
        else if (x == 0 || d == W) px = prev[i];
        else {
          const int32_t Ra = cur[i - N], Rb = prev[i], Rc = prev[i - N];
          switch (s.predictor) {
            case 1: px = Ra; break;
            case 2: px = Rb; break;
            case 3: px = Rc; break;
            case 4: px = Ra + Rb - Rc; break;
            case 5: px = Ra + ((Rb - Rc) >> 1); break;
            case 6: px = Rb + ((Ra - Rc) >> 1); break;
            default: px = (Ra + Rb) >> 1; break;
          }
        }
        cur[i] = v;
        int32_t diff = ((v - px) % 65536 + 65536) % 65536;
        if (diff > 32768) diff -= 65536;
        if (diff == 32768) {
          w.put(16, 5);
          continue;
        }
        const uint32_t mag = static_cast<uint32_t>(diff < 0 ? -diff : diff);
        int cat = 0;
        while ((mag >> cat) != 0) ++cat;
        w.put(static_cast<uint32_t>(cat), 5);
        if (cat > 0) w.put(static_cast<uint32_t>(diff < 0 ? diff + (1 << cat) - 1 : diff), cat);
      }
    }
    std::swap(prev, cur);
  }
  w.pad();
  return w.out;
}

std::vector<uint8_t> EncodeLosslessJPEG(const LosslessJPEGSpec& s) {
  std::vector<uint8_t> b = {0xFF, 0xD8};
  if (s.jfif) segment(b, 0xE0, {'J', 'F', 'I', 'F', 0, 1, 2, 0, 0, 1, 0, 1, 0, 0});
  if (s.adobe) segment(b, 0xEE, {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, s.adobeTransform});
  std::vector<uint8_t> dht = {0x00};
  const auto table = LosslessJPEGTable();
  dht.insert(dht.end(), table.begin(), table.end());
  segment(b, 0xC4, dht);
  std::vector<uint8_t> ids = s.ids;
  for (int i = static_cast<int>(ids.size()); i < s.components; ++i) ids.push_back(static_cast<uint8_t>(i + 1));
  std::vector<uint8_t> sof = {static_cast<uint8_t>(s.precision), uint8_t(s.height >> 8), uint8_t(s.height),
                              uint8_t(s.width >> 8), uint8_t(s.width), static_cast<uint8_t>(s.components)};
  for (int i = 0; i < s.components; ++i) sof.insert(sof.end(), {ids[i], 0x11, 0});
  segment(b, 0xC3, sof);
  if (s.restart > 0) segment(b, 0xDD, {uint8_t(s.restart >> 8), uint8_t(s.restart)});
  std::vector<std::vector<int>> scans = s.scans;
  if (scans.empty()) {
    scans.emplace_back();
    for (int i = 0; i < s.components; ++i) scans[0].push_back(i);
  }
  for (const auto& scan : scans) {
    std::vector<uint8_t> sos = {static_cast<uint8_t>(scan.size())};
    for (int c : scan) sos.insert(sos.end(), {ids[c], 0x00});
    sos.insert(sos.end(), {static_cast<uint8_t>(s.predictor), 0, static_cast<uint8_t>(s.pointTransform)});
    segment(b, 0xDA, sos);
    const auto e = EncodeLosslessJPEGScan(s, scan);
    b.insert(b.end(), e.begin(), e.end());
  }
  b.insert(b.end(), {0xFF, 0xD9});
  return b;
}

}  // namespace tolvey::testing

namespace tolvey::testing {

uint32_t TIFFBuilder::add(const std::vector<uint8_t>& blob) {
  if (data_.size() % 2) data_.push_back(0);
  const uint32_t off = static_cast<uint32_t>(data_.size());
  data_.insert(data_.end(), blob.begin(), blob.end());
  return off;
}

void TIFFBuilder::shorts(uint16_t tag, const std::vector<uint32_t>& values) {
  std::vector<uint8_t> v;
  for (uint32_t x : values) v.insert(v.end(), {uint8_t(x), uint8_t(x >> 8)});
  raw(tag, 3, static_cast<uint32_t>(values.size()), v);
}

void TIFFBuilder::longs(uint16_t tag, const std::vector<uint32_t>& values) {
  std::vector<uint8_t> v;
  for (uint32_t x : values) v.insert(v.end(), {uint8_t(x), uint8_t(x >> 8), uint8_t(x >> 16), uint8_t(x >> 24)});
  raw(tag, 4, static_cast<uint32_t>(values.size()), v);
}

void TIFFBuilder::raw(uint16_t tag, uint16_t type, uint32_t count, const std::vector<uint8_t>& value) {
  std::erase_if(entries_, [tag](const entry& e) { return e.tag == tag; });
  entries_.push_back({tag, type, count, value});
}

std::vector<uint8_t> TIFFBuilder::build() const {
  std::vector<uint8_t> out = data_;
  if (out.size() % 2) out.push_back(0);
  const uint32_t ifd = static_cast<uint32_t>(out.size());
  auto put32 = [](std::vector<uint8_t>& b, uint32_t v) {
    b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
  };
  out[4] = uint8_t(ifd), out[5] = uint8_t(ifd >> 8), out[6] = uint8_t(ifd >> 16), out[7] = uint8_t(ifd >> 24);
  std::vector<entry> sorted = entries_;
  std::sort(sorted.begin(), sorted.end(), [](const entry& a, const entry& b) { return a.tag < b.tag; });
  const uint32_t extra = ifd + 2 + 12 * static_cast<uint32_t>(sorted.size()) + 4;
  std::vector<uint8_t> dir = {uint8_t(sorted.size()), uint8_t(sorted.size() >> 8)}, tail;
  for (const entry& e : sorted) {
    dir.insert(dir.end(), {uint8_t(e.tag), uint8_t(e.tag >> 8), uint8_t(e.type), uint8_t(e.type >> 8)});
    put32(dir, e.count);
    if (e.value.size() <= 4) {
      std::vector<uint8_t> v = e.value;
      v.resize(4, 0);
      dir.insert(dir.end(), v.begin(), v.end());
    } else {
      put32(dir, extra + static_cast<uint32_t>(tail.size()));
      tail.insert(tail.end(), e.value.begin(), e.value.end());
      if (tail.size() % 2) tail.push_back(0);
    }
  }
  put32(dir, 0);
  out.insert(out.end(), dir.begin(), dir.end());
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

}  // namespace tolvey::testing
