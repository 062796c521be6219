// The TrueType bytecode interpreter that hints glyph outlines. It always
// works at one pixel per font unit: coordinates are 26.6 fixed point of font
// units, MPPEM is the units per em and the control values are the cvt
// values unscaled. The font and control value programs run once per font;
// each glyph program runs on a cheap clone whose storage, control values,
// twilight zone and definitions are shared with the prepared interpreter
// until the glyph program first writes them.
//
// Every index a program supplies is checked; limits bound the stack, the
// call depth (128) and the number of executed instructions (1,000,000 per
// set-up, and per request for glyph programs: every clone made for one
// outline request draws on one counter).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include "internal/base/font/table/tables.h"
#include "internal/platform/result.h"

namespace font {

inline constexpr int64_t kTTStepLimit = 1000000;
inline constexpr int kTTCallDepthLimit = 128;
inline constexpr int32_t kTTLoopCallLimit = 1000000;

// The three errors a glyph survives unhinted (recognised through wrapping).
const platform::Error& ErrTTStackUnderflow();
const platform::Error& ErrTTInvalidReference();
const platform::Error& ErrTTInvalidControlFlow();

struct ttPoint {
  int32_t x = 0, y = 0;    // current position, 26.6
  int32_t ox = 0, oy = 0;  // original position, 26.6
  bool on = false;
  bool tx = false, ty = false;
};

struct ttVector {
  double x = 1, y = 0;
};

struct ttGraphics {
  ttVector projection, freedom, dual;
  int32_t zone[3] = {1, 1, 1};
  int32_t reference[3] = {0, 0, 0};
  int32_t loop = 1;
  int32_t minimum = 64;
  int32_t cutIn = 68;
  int32_t singleCutIn = 0;
  int32_t singleWidth = 0;
  int32_t deltaBase = 9;
  int32_t deltaShift = 3;
  int32_t period = 64, phase = 0, threshold = 32;
  bool autoFlip = true;
  bool inhibit = false;
  bool reset = false;
};

// A vector shared with the prepared interpreter until first written.
template <class T>
class ttShared {
 public:
  ttShared() = default;
  explicit ttShared(std::vector<T> v)
      : shared_(std::make_shared<const std::vector<T>>(std::move(v))), data_(shared_->data()), size_(shared_->size()) {}
  const T* data() const { return data_; }
  size_t size() const { return size_; }
  T* mutableData() {
    if (!own_) {
      own_ = true;
      copy_ = *shared_;
      data_ = copy_.data();
    }
    return copy_.data();
  }
  // The values as they are now, to share with a clone.
  ttShared share() const {
    ttShared s;
    s.shared_ = own_ ? std::make_shared<const std::vector<T>>(copy_) : shared_;
    s.data_ = s.shared_->data();
    s.size_ = s.shared_->size();
    return s;
  }

 private:
  std::shared_ptr<const std::vector<T>> shared_ = std::make_shared<const std::vector<T>>();
  std::vector<T> copy_;
  bool own_ = false;
  const T* data_ = nullptr;
  size_t size_ = 0;
};

using ttDefinitions = std::unordered_map<int32_t, std::span<const uint8_t>>;

class ttInterpreter {
 public:
  ttGraphics graphics;
  std::vector<int32_t> stack;
  ttShared<int32_t> storage;
  ttShared<int32_t> cvt;
  ttShared<ttPoint> twilight;    // zone 0
  std::vector<ttPoint> glyph;    // zone 1: the glyph's points and its four phantom points
  std::vector<uint16_t> ends;
  // Shared with the prepared interpreter until a clone defines its own.
  std::shared_ptr<ttDefinitions> functions;
  std::shared_ptr<ttDefinitions> instructions;
  int32_t units = 0;
  size_t stackLimit = 0;
  platform::Error err;

  // Runs the font and control value programs.
  static platform::Result<ttInterpreter> New(const FontTables& tables, uint16_t unitsPerEm);
  // A copy for one glyph program; `steps` is the request's instruction
  // counter, shared by every clone of the request.
  ttInterpreter clone(int64_t* steps) const;
  platform::Error execute(std::span<const uint8_t> code, int depth);

  // Pending-error primitives.
  void push(int32_t v);
  int32_t pop();
  ttPoint& point(int32_t zone, int32_t index);
  int32_t read(bool cvtArray, int32_t index);
  void write(bool cvtArray, int32_t index, int32_t value);
  int32_t round(int32_t v) const;
  size_t zoneSize(int32_t zone) const { return zone == 0 ? twilight.size() : glyph.size(); }

 private:
  platform::Error step(std::span<const uint8_t> code, size_t pos, size_t end, int depth, int64_t* next);
  platform::Error pointInstruction(uint8_t op);

  // Point instructions.
  void move(ttPoint& p, int32_t distance, bool touch);
  void relativeMove(uint8_t op);
  void shift(uint8_t op);
  void interpolatePoints();
  void interpolateUntouched(bool xAxis);
  void delta(uint8_t op);
  void intersect();
  void setVector(uint8_t op);
  void setVectorFromLine(uint8_t op);

  int64_t& steps() { return budget_ != nullptr ? *budget_ : steps_; }
  Bytes fpgm_, prep_;  // keep the program bytes the definitions point into
  int64_t steps_ = 0;
  int64_t* budget_ = nullptr;
  ttPoint scratch_;
};

platform::Result<size_t> ttInstructionEnd(std::span<const uint8_t> code, int64_t pos);
platform::Result<size_t> skipTTConditional(std::span<const uint8_t> code, size_t pos, bool stopAtElse);

}  // namespace font
