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
