#include "tolvey/icc/testing/icc_builder.h"

#include <openssl/evp.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

namespace tolvey::testing {

void PutU16(Bytes& b, uint16_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
void PutU32(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}
void PutS15F16(Bytes& b, double v) { PutU32(b, uint32_t(int32_t(std::lround(v * 65536.0)))); }
void PutF32(Bytes& b, float v) { PutU32(b, std::bit_cast<uint32_t>(v)); }
void PutSig(Bytes& b, const std::string& sig) {
  for (size_t i = 0; i < 4; i++) b.push_back(i < sig.size() ? uint8_t(sig[i]) : uint8_t(' '));
}
void SetU32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}
void Pad4(Bytes& b) {
  while (b.size() % 4 != 0) b.push_back(0);
}

Bytes XYZElement(double x, double y, double z) {
  Bytes b;
  PutSig(b, "XYZ ");
  PutU32(b, 0);
  PutS15F16(b, x);
  PutS15F16(b, y);
  PutS15F16(b, z);
  return b;
}

Bytes CurvElement(const std::vector<uint16_t>& samples) {
  Bytes b;
  PutSig(b, "curv");
  PutU32(b, 0);
  PutU32(b, uint32_t(samples.size()));
  for (uint16_t s : samples) PutU16(b, s);
  return b;
}

Bytes GammaElement(double gamma) {
  Bytes b;
  PutSig(b, "curv");
  PutU32(b, 0);
  PutU32(b, 1);
  PutU16(b, uint16_t(std::lround(gamma * 256)));
  return b;
}

Bytes ParaElement(uint16_t function, const std::vector<double>& params) {
  Bytes b;
  PutSig(b, "para");
  PutU32(b, 0);
  PutU16(b, function);
  PutU16(b, 0);
  for (double p : params) PutS15F16(b, p);
  return b;
}

Bytes TextElement(const std::string& text) {
  Bytes b;
  PutSig(b, "text");
  PutU32(b, 0);
  b.insert(b.end(), text.begin(), text.end());
  b.push_back(0);
  return b;
}

Bytes DescElement(const std::string& ascii) {
  Bytes b;
  PutSig(b, "desc");
  PutU32(b, 0);
  PutU32(b, uint32_t(ascii.size() + 1));
  b.insert(b.end(), ascii.begin(), ascii.end());
  b.push_back(0);
  PutU32(b, 0);  // Unicode language
  PutU32(b, 0);  // Unicode count
  PutU16(b, 0);  // ScriptCode code
  b.push_back(0);  // ScriptCode count
  b.insert(b.end(), 67, 0);
  return b;
}

Bytes MlucElement(const std::string& ascii) {
  Bytes b;
  PutSig(b, "mluc");
  PutU32(b, 0);
  PutU32(b, 1);
  PutU32(b, 12);
  b.push_back('e');
  b.push_back('n');
  b.push_back('U');
  b.push_back('S');
  PutU32(b, uint32_t(2 * ascii.size()));
  PutU32(b, 28);
  for (char c : ascii) PutU16(b, uint16_t(uint8_t(c)));
  return b;
}

Bytes Lut16Element(int inputs, int outputs, int grid, const std::vector<double>& clut, int entries) {
  Bytes b;
  PutSig(b, "mft2");
  PutU32(b, 0);
  b.push_back(uint8_t(inputs));
  b.push_back(uint8_t(outputs));
  b.push_back(uint8_t(grid));
  b.push_back(0);
  for (int i = 0; i < 9; i++) PutU32(b, i % 4 == 0 ? 0x10000 : 0);
  PutU16(b, uint16_t(entries));
  PutU16(b, uint16_t(entries));
  auto table = [&]() {
    for (int e = 0; e < entries; e++) PutU16(b, entries < 2 ? 0 : uint16_t(std::lround(65535.0 * e / (entries - 1))));
  };
  for (int i = 0; i < inputs; i++) table();
  for (double v : clut) PutU16(b, uint16_t(std::lround(v * 65535)));
  for (int i = 0; i < outputs; i++) table();
  return b;
}

ICCBuilder& ICCBuilder::Add(const std::string& sig, Bytes data) {
  tags.push_back({sig, std::move(data), ""});
  return *this;
}

ICCBuilder& ICCBuilder::Share(const std::string& sig, const std::string& sameAs) {
  tags.push_back({sig, {}, sameAs});
  return *this;
}

Bytes ICCBuilder::Build() const {
  Bytes out(132, 0);
  SetU32(out, 8, version);
  std::memcpy(out.data() + 12, cls.data(), 4);
  std::memcpy(out.data() + 16, space.data(), 4);
  std::memcpy(out.data() + 20, pcs.data(), 4);
  for (int i = 0; i < 6; i++) {
    out[24 + 2 * size_t(i)] = uint8_t(date[size_t(i)] >> 8);
    out[25 + 2 * size_t(i)] = uint8_t(date[size_t(i)]);
  }
  std::memcpy(out.data() + 36, "acsp", 4);
  if (platform.size() == 4) std::memcpy(out.data() + 40, platform.data(), 4);
  SetU32(out, 64, intent);
  for (int i = 0; i < 3; i++) SetU32(out, 68 + 4 * size_t(i), uint32_t(illuminant[size_t(i)]));
  SetU32(out, 128, uint32_t(tags.size()));
  Bytes dir;
  Bytes data;
  const size_t start = 132 + 12 * tags.size();
  std::map<std::string, std::pair<uint32_t, uint32_t>> placed;
  for (size_t i = 0; i < tags.size(); i++) {
    const Tag& t = tags[i];
    std::pair<uint32_t, uint32_t> at;
    if (!t.sameAs.empty()) {
      at = placed.at(t.sameAs);
    } else {
      data.insert(data.end(), t.gapBefore, 0);
      at = {uint32_t(start + data.size()), uint32_t(t.data.size())};
      data.insert(data.end(), t.data.begin(), t.data.end());
      if (padEnd || i + 1 < tags.size()) Pad4(data);
    }
    placed[t.sig] = at;
    PutSig(dir, t.sig);
    PutU32(dir, at.first);
    PutU32(dir, at.second);
  }
  out.insert(out.end(), dir.begin(), dir.end());
  out.insert(out.end(), data.begin(), data.end());
  SetU32(out, 0, uint32_t(out.size()));
  if (withID) SetProfileID(out);
  return out;
}

ICCBuilder DisplayRGBBuilder(const Bytes& trc) {
  ICCBuilder b;
  b.Add("desc", MlucElement("test"));
  b.Add("cprt", MlucElement("none"));
  b.Add("wtpt", XYZElement(0.9642, 1.0, 0.8249));
  // Columns of the linear sRGB to D50 XYZ matrix.
  b.Add("rXYZ", XYZElement(0.4360412516160514, 0.22248454022947764, 0.013920187471375408));
  b.Add("gXYZ", XYZElement(0.3851129107981557, 0.7169050786084579, 0.09706723869712404));
  b.Add("bXYZ", XYZElement(0.14304583758579367, 0.060610381162065324, 0.7139125738315006));
  b.Add("rTRC", trc);
  b.Share("gTRC", "rTRC");
  b.Share("bTRC", "rTRC");
  return b;
}

void SetProfileID(Bytes& p) {
  Bytes copy = p;
  std::memset(copy.data() + 44, 0, 4);
  std::memset(copy.data() + 64, 0, 4);
  std::memset(copy.data() + 84, 0, 16);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(copy.data(), copy.size(), digest, &len, EVP_md5(), nullptr);
  std::memcpy(p.data() + 84, digest, 16);
}

std::string CorpusDir() { return std::string(VARNEL_SOURCE_DIR) + "/../shared/corpus"; }

Bytes ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool WriteFile(const std::string& path, std::span<const uint8_t> data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
  return bool(f);
}

CommandResult RunCommand(const std::string& cmd) {
  CommandResult r;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return r;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

bool HaveTool(const std::string& name) { return RunCommand("command -v " + name + " >/dev/null 2>&1").status == 0; }

std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tolvey-icc-XXXXXX").string();
  if (mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

}  // namespace tolvey::testing
