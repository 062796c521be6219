// Test support: writing ICC profiles and their tag elements byte by byte,
// so that tests can build exactly the structure (and the fault) they need.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tolvey::testing {

using Bytes = std::vector<uint8_t>;

void PutU16(Bytes& b, uint16_t v);
void PutU32(Bytes& b, uint32_t v);
void PutS15F16(Bytes& b, double v);
void PutF32(Bytes& b, float v);
void PutSig(Bytes& b, const std::string& sig);  // four bytes
void SetU32(Bytes& b, size_t at, uint32_t v);
void Pad4(Bytes& b);

// Tag elements.
Bytes XYZElement(double x, double y, double z);
Bytes CurvElement(const std::vector<uint16_t>& samples);  // 0 samples: identity
Bytes GammaElement(double gamma);                          // u8Fixed8
Bytes ParaElement(uint16_t function, const std::vector<double>& params);
Bytes TextElement(const std::string& text);
Bytes DescElement(const std::string& ascii);  // version 2 textDescription
Bytes MlucElement(const std::string& ascii);  // one en-US record
// lut16 with identity matrix, identity input/output tables of `entries`
// entries and the given CLUT (outputs x grid^inputs values in 0..1).
Bytes Lut16Element(int inputs, int outputs, int grid, const std::vector<double>& clut, int entries = 2);

// A profile: header fields and tags, laid out as version 4 asks (tags one
// after another behind the directory, each padded to 4 bytes).
struct ICCBuilder {
  uint32_t version = 0x04400000;
  std::string cls = "mntr";
  std::string space = "RGB ";
  std::string pcs = "XYZ ";
  uint32_t intent = 0;
  std::array<uint16_t, 6> date = {2024, 5, 17, 10, 20, 30};
  std::string platform = "APPL";
  std::array<int32_t, 3> illuminant = {0xF6D6, 0x10000, 0xD32D};
  bool withID = false;

  struct Tag {
    std::string sig;
    Bytes data;
    std::string sameAs;    // shares the data block of this earlier tag
    size_t gapBefore = 0;  // zero bytes left before the tag's data
  };
  std::vector<Tag> tags;
  bool padEnd = true;  // pad the last tag to a multiple of 4

  ICCBuilder& Add(const std::string& sig, Bytes data);
  ICCBuilder& Share(const std::string& sig, const std::string& sameAs);
  Bytes Build() const;
};

// A complete version 4 display profile of the sRGB primaries with the given
// tone curve on every channel.
ICCBuilder DisplayRGBBuilder(const Bytes& trc);

// Writes the MD5 profile identifier into bytes 84-99.
void SetProfileID(Bytes& profile);

std::string CorpusDir();
Bytes ReadFile(const std::string& path);
bool WriteFile(const std::string& path, std::span<const uint8_t> data);

struct CommandResult {
  int status = -1;
  std::string out;
};
CommandResult RunCommand(const std::string& cmd);
bool HaveTool(const std::string& name);
std::string ShellQuote(const std::string& s);

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace tolvey::testing
