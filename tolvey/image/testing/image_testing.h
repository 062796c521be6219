// Test support for the image layer: scratch folders, shell runs of the
// oracle tools (libtiff-tools, Pillow, netpbm), file reads, and canonical
// pixel dumps of decoded images for comparisons.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tolvey/image/raster/raster.h"

namespace tolvey::testing {

// A fresh folder under the system's temporary folder, removed by the
// destructor.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Whether a shell command runs and exits with status 0 (output discarded).
bool CommandSucceeds(const std::string& command);
// Runs a bash script with `dir` as working folder; returns the exit status
// and fills `output` with stdout and stderr together.
int RunScript(const std::string& dir, const std::string& script, std::string* output = nullptr);
// Debian's interpreter with Pillow, when present.
bool HavePillow();
bool HaveTIFFTools();

std::vector<uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& data);

// Every pixel of a decoded image as straight 16-bit R, G, B, A (standard
// forms through imagePixel; component storage as its stored samples).
std::vector<uint16_t> PixelDump(const rasterImage& img);

}  // namespace tolvey::testing

namespace tolvey::testing {

// A lossless JPEG (SOF3) encoder for fixtures: one Huffman table of
// difference categories, any grouping of components into scans, predictors
// 1 to 7, point transform and restart interval.
struct LosslessJPEGSpec {
  int width = 0, height = 0, precision = 8;
  int components = 1;
  std::vector<uint16_t> samples;         // interleaved, `components` a pixel
  std::vector<std::vector<int>> scans;  // frame component indices a scan; empty: one scan of all
  int predictor = 1;
  int pointTransform = 0;
  int restart = 0;                       // in pixels (MCUs); 0: none
  std::vector<uint8_t> ids;              // default 1, 2, 3, ...
  bool jfif = false;
  bool adobe = false;
  uint8_t adobeTransform = 0;
};
std::vector<uint8_t> EncodeLosslessJPEG(const LosslessJPEGSpec& spec);
// The one Huffman table EncodeLosslessJPEG uses (16 counts and symbols).
std::vector<uint8_t> LosslessJPEGTable();
// The entropy-coded data of one scan of the image the record describes (no
// markers around it).
std::vector<uint8_t> EncodeLosslessJPEGScan(const LosslessJPEGSpec& spec, const std::vector<int>& scan);

}  // namespace tolvey::testing

namespace tolvey::testing {

// Little-endian TIFF files for fixtures: blobs first, then the directory
// (tags in ascending order) and the values that do not fit in entries.
class TIFFBuilder {
 public:
  // Appends bytes after the header; returns their file offset.
  uint32_t add(const std::vector<uint8_t>& blob);
  void shorts(uint16_t tag, const std::vector<uint32_t>& values);
  void longs(uint16_t tag, const std::vector<uint32_t>& values);
  void raw(uint16_t tag, uint16_t type, uint32_t count, const std::vector<uint8_t>& value);
  std::vector<uint8_t> build() const;

 private:
  struct entry {
    uint16_t tag, type;
    uint32_t count;
    std::vector<uint8_t> value;
  };
  std::vector<uint8_t> data_ = {'I', 'I', 42, 0, 0, 0, 0, 0};
  std::vector<entry> entries_;
};

}  // namespace tolvey::testing
