// Test support for the hinting interpreter: programs assembled from values
// and opcodes, and small fonts made of maxp, cvt, fpgm and prep.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "internal/base/font/hinting/interpreter.h"
#include "internal/base/font/table/bytes.h"

namespace font::testing {

class Asm {
 public:
  // Pushes the values in order (the last ends on top).
  Asm& push(std::initializer_list<int32_t> values) {
    bool bytes = true;
    for (int32_t v : values) bytes = bytes && v >= 0 && v <= 255;
    code_.push_back(bytes ? 0x40 : 0x41);
    code_.push_back(static_cast<uint8_t>(values.size()));
    for (int32_t v : values) {
      if (!bytes) code_.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
      code_.push_back(static_cast<uint8_t>(v));
    }
    return *this;
  }
  Asm& op(uint8_t o) {
    code_.push_back(o);
    return *this;
  }
  Asm& raw(std::initializer_list<uint8_t> b) {
    code_.insert(code_.end(), b.begin(), b.end());
    return *this;
  }
  std::vector<uint8_t> done() const { return code_; }

 private:
  std::vector<uint8_t> code_;
};

struct HintFont {
  uint16_t twilight = 4, storage = 8, stack = 64;
  std::vector<int16_t> cvt;
  std::vector<uint8_t> fpgm, prep;
  size_t maxpSize = 32;
};

inline FontTables HintTables(const HintFont& f) {
  std::vector<uint8_t> maxp(f.maxpSize, 0);
  if (f.maxpSize >= 32) {
    PutU32(maxp.data(), 0x00010000);
    PutU16(maxp.data() + 16, f.twilight);
    PutU16(maxp.data() + 18, f.storage);
    PutU16(maxp.data() + 24, f.stack);
  }
  FontTables t{{"maxp", Bytes(std::move(maxp))}};
  if (!f.cvt.empty()) {
    std::vector<uint8_t> cvt;
    for (int16_t v : f.cvt) AppendU16(cvt, static_cast<uint16_t>(v));
    t["cvt "] = Bytes(std::move(cvt));
  }
  if (!f.fpgm.empty()) t["fpgm"] = Bytes(f.fpgm);
  if (!f.prep.empty()) t["prep"] = Bytes(f.prep);
  return t;
}

// A point at (x, y) font units, on the curve.
inline ttPoint Pt(int32_t x, int32_t y) {
  ttPoint p;
  p.x = p.ox = x * 64;
  p.y = p.oy = y * 64;
  p.on = true;
  return p;
}

// The outcome of one glyph program on a clone of `prepared`.
struct HintRun {
  std::string err;  // "" on success
  platform::Error error;
  ttInterpreter state;
};

inline HintRun RunGlyph(const ttInterpreter& prepared, const std::vector<uint8_t>& code,
                        std::vector<ttPoint> points = {}, std::vector<uint16_t> ends = {}) {
  static int64_t steps;
  steps = 0;
  HintRun r{"", {}, prepared.clone(&steps)};
  for (int i = 0; i < 4; ++i) points.push_back(ttPoint{});
  r.state.glyph = std::move(points);
  r.state.ends = std::move(ends);
  r.error = r.state.execute(code, 0);
  if (r.error) r.err = r.error.Text();
  return r;
}

}  // namespace font::testing
