// A reader of CFF2 tables that gives the outlines of their default instance:
// the table's INDEXes, Font DICTs, Private DICTs and variation store, and an
// interpreter of CFF2 charstrings in which every blend takes its default
// values. Every read and every step is bounded; a hostile table gives an
// error, never a fault.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "internal/base/font/table/bytes.h"
#include "internal/platform/result.h"

namespace font {

enum class SegmentKind { kMove, kLine, kQuad, kCubic };

// One segment of an outline, absolute points in font units.
struct OutlineSegment {
  SegmentKind kind = SegmentKind::kMove;
  float p[3][2] = {};
};

class CFF2Table {
 public:
  static platform::Result<CFF2Table> Parse(const Bytes& table);

  size_t glyphCount() const { return chars_.size(); }
  // Axis count of the variation store; -1 without one.
  int axisCount() const { return axisCount_; }
  platform::Result<std::vector<OutlineSegment>> Outline(size_t glyph) const;

 private:
  struct FontDict {
    std::vector<std::span<const uint8_t>> subrs;
    int vsindex = 0;
  };
  Bytes data_;
  std::vector<std::span<const uint8_t>> chars_;
  std::vector<std::span<const uint8_t>> globals_;
  std::vector<FontDict> fds_;
  std::vector<int> selects_;        // empty: every glyph uses Font DICT 0
  std::vector<int> regionCounts_;   // per item variation data
  int axisCount_ = -1;

  friend struct CFF2Run;
};

}  // namespace font
