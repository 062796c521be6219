// Test support for the JPEG codecs: synthetic pictures, PNM files, a
// scratch directory, and one shell run for a batch of cjpeg/djpeg calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cardel::jpegtest {

// A scratch directory removed with everything in it on destruction.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  bool ok() const { return !path_.empty(); }
  std::string Path(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// True when every named program is on PATH.
bool HaveTools(const std::vector<std::string>& programs);

// Runs a shell script with sh; true when it exits 0.
bool RunScript(const std::string& script);

std::string ShellQuote(const std::string& s);

bool WriteFile(const std::string& path, const std::vector<uint8_t>& data);
std::optional<std::vector<uint8_t>> ReadFile(const std::string& path);

// An 8-bit PNM picture: 1 channel (P5) or 3 channels (P6).
struct PNM {
  int width = 0, height = 0, channels = 0;
  std::vector<uint8_t> pix;
};
bool WritePNM(const std::string& path, const PNM& img);
std::optional<PNM> ReadPNM(const std::string& path);

// A photo-like test picture: smooth gradients, sharp edges, flat areas and
// noise, so that every coding path (flat blocks, long zero runs, large
// coefficients) is taken. channels is 1 or 3.
PNM MakePicture(int width, int height, int channels, uint32_t seed);

// The marker segments of a JPEG file up to and including SOS (marker byte
// and body without the length), and the bytes after SOS. Empty when the
// file does not parse.
struct JPEGSegment {
  uint8_t marker = 0;
  std::vector<uint8_t> body;
};
struct JPEGLayout {
  std::vector<JPEGSegment> segments;
  std::vector<uint8_t> scan;  // entropy-coded data through EOI
};
JPEGLayout ParseJPEG(const std::vector<uint8_t>& file);

// The Huffman tables of all DHT segments, keyed by class << 4 | id, each
// as its 16 counts followed by its symbols.
std::vector<std::pair<int, std::vector<uint8_t>>> HuffmanTables(const JPEGLayout& l);

// Largest absolute difference of two pictures of one size and layout, or
// -1 when their sizes differ.
int MaxAbsDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

// Peak signal-to-noise ratio in dB (infinity for equal data).
double PSNR(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

}  // namespace cardel::jpegtest
