// Embedded bitmap glyphs (EBLC/EBDT version 2.0): strikes and their index
// subtables parsed and checked under work and size budgets, and single and
// composite glyphs decoded into 8-bit alpha masks with their metrics.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "internal/platform/result.h"
#include "tolvey/font/sfnt/face.h"

namespace tolvey {

// Receives work units and returns an error to stop (a spent budget or a
// cancelled task); called with 0 at fixed points. Empty: nothing is counted.
using fontWorkFunc = std::function<platform::Error(uint64_t)>;

inline constexpr uint32_t kBitmapMaxStrikes = 256;
inline constexpr uint32_t kBitmapMaxSubtables = 65536;
inline constexpr uint32_t kBitmapMaxIndexRecords = 1048576;
inline constexpr size_t kBitmapMaxActive = 64;

struct fontBitmapAxisMetrics {
  int8_t bearingX = 0;
  int8_t bearingY = 0;
  uint8_t advance = 0;
  bool operator==(const fontBitmapAxisMetrics&) const = default;
};

struct fontBitmapMetrics {
  uint8_t width = 0;
  uint8_t height = 0;
  fontBitmapAxisMetrics horizontal;
  fontBitmapAxisMetrics vertical;
  bool hasHorizontal = false;
  bool hasVertical = false;
  bool operator==(const fontBitmapMetrics&) const = default;
};

struct fontBitmapEntry {
  uint16_t gid = 0;
  uint16_t imageFormat = 0;
  uint64_t start = 0;
  uint64_t end = 0;
  bool fixed = false;
  fontBitmapMetrics metrics;
};

struct fontBitmapStrike {
  uint8_t ppemX = 0, ppemY = 0, bitDepth = 0, flags = 0;
  std::vector<fontBitmapEntry> entries;  // sorted by glyph, unique

  struct imageHeader {
    size_t length = 0;
    fontBitmapMetrics metrics;
  };
  platform::Result<imageHeader> imageMetrics(fontBytes glyphData, const fontBitmapEntry& entry) const;
  const fontBitmapEntry* find(uint16_t gid) const;
};

struct fontBitmaps {
  fontBytes data;  // EBDT
  std::vector<fontBitmapStrike> strikes;
};

// An 8-bit alpha image: one byte a pixel, rows of `width` bytes.
struct fontAlphaMask {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
  uint8_t at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

struct fontBitmapDecoded {
  fontAlphaMask mask;
  fontBitmapMetrics metrics;
};

// Decodes glyphs of one strike for one task; never shared between threads.
struct fontBitmapDecode {
  const fontBitmaps* bitmaps = nullptr;
  const fontBitmapStrike* strike = nullptr;
  std::set<uint16_t> active;
  std::map<uint16_t, fontBitmapDecoded> decoded;
  uint64_t work = 65536;
  uint64_t pixels = 16777216;

  // Null without an error: the strike has no such glyph.
  platform::Result<const fontBitmapDecoded*> decode(uint16_t gid);
  platform::Error place(fontAlphaMask& composite, const fontAlphaMask& component, int dx, int dy);
};

// nullopt without an error: the face has neither EBLC nor EBDT.
platform::Result<std::optional<fontBitmaps>> parseFontBitmapsWithWork(const fontFace* face, uint32_t glyphCount,
                                                                      const fontWorkFunc& work);
platform::Error decodeBitmapPixels(fontAlphaMask& mask, fontBytes data, int bitDepth, bool padded);

}  // namespace tolvey
