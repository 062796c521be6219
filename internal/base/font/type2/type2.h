// The Type 2 charstring interpreter: reading a single-font CFF program into
// a type2Font and running its glyph programs under fixed limits. It draws
// nothing; one run answers, depending on how its state is set up, whether a
// program is valid and needs a flat re-encoding (checking run), what the
// glyph's advance is (width run), which subroutines and accent glyphs it
// needs (dependency run), or what the program is in flat form, subroutines
// inlined, arithmetic evaluated, accented glyphs merged, optionally without
// hints and under an affine matrix (rewriting run).
//
// Every limit is checked before it is reached: a hostile program ends in an
// error value, never in a memory fault.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/base/font/cff/cff_data.h"
#include "internal/base/font/table/bytes.h"
#include "internal/platform/result.h"

namespace font {

inline constexpr size_t kType2ProgramLimit = 65535;
inline constexpr int kType2DepthLimit = 10;
inline constexpr int64_t kType2StepLimit = 1048576;
inline constexpr int kType2StackLimit = 48;
inline constexpr int kType2StemLimit = 96;
inline constexpr size_t kType2OutputLimit = 65535;

// Glyph index to keep flag; only true entries are kept.
using KeepSet = std::map<uint16_t, bool>;

struct type2Font {
  Bytes data;  // the whole CFF program; the views below point into it (or at static placeholders)
  // The glyph programs; the records of all Font DICTs of a font share them.
  std::span<const std::span<const uint8_t>> chars;
  std::shared_ptr<const std::vector<std::span<const uint8_t>>> charIndex;
  void setChars(std::vector<std::span<const uint8_t>> items) {
    charIndex = std::make_shared<const std::vector<std::span<const uint8_t>>>(std::move(items));
    chars = *charIndex;
  }
  std::vector<std::span<const uint8_t>> locals;
  std::vector<std::span<const uint8_t>> globals;
  std::unordered_map<std::string, uint16_t> names;
  bool namesFilled = false;
  double nominal = 0;
  double def = 0;
  uint64_t seed = 1;
  bool cid = false;
};

using Matrix = std::array<double, 6>;

struct type2State {
  type2Font* font = nullptr;
  const type2Font* target = nullptr;
  const Matrix* matrix = nullptr;
  std::array<double, kType2StackLimit> stack{};
  int count = 0;  // operands on the stack
  std::array<double, 32> transient{};
  uint32_t stored = 0;
  double width = 0;
  bool widthSet = false;
  bool widthOnly = false;
  int stems = 0;
  double x = 0, y = 0;
  double lastX = 0, lastY = 0;
  double originX = 0, originY = 0;
  bool component = false;
  bool dropHints = false;
  bool open = false;
  bool changed = false;
  std::vector<uint8_t>* out = nullptr;
  uint64_t seed = 0;
  int64_t* steps = nullptr;
  KeepSet* deps = nullptr;
  bool depsAdded = false;  // a glyph not yet kept entered `deps`
  std::vector<bool>* localUsed = nullptr;
  std::vector<bool>* globalUsed = nullptr;

  // Runs a glyph program (depth 0) or subroutine; true when endchar ended
  // the glyph (or, in a width run, the width was decided).
  platform::Result<bool> run(std::span<const uint8_t> program, int depth);

 private:
  platform::Error push(double v);
  platform::Error emit(int op, std::span<const double> operands);
  platform::Error takeWidth(bool present);
  platform::Error calculate(int op);
  platform::Error draw(int op);
  platform::Error appendComponent(double code, double ox, double oy);
  // Stem hints and masks; true when a width run ends here.
  platform::Result<bool> hint(int op, std::span<const uint8_t> program, size_t* pos);
};

// A fresh state for one glyph of `font`: width at the font's default, seed
// glyph + font seed, the given step counter reset.
type2State newType2State(type2Font* font, uint16_t glyph, int64_t* steps);

// The program of glyph g, an empty charstring standing for a lone endchar.
std::span<const uint8_t> type2GlyphProgram(const type2Font& font, size_t g);

struct type2Index {
  std::vector<std::span<const uint8_t>> items;
  size_t end = 0;
};
platform::Result<type2Index> readType2Index(std::span<const uint8_t> data, int64_t pos);
platform::Result<type2Font> readType2Font(const Bytes& data);
platform::Result<cffDict> readType2Private(std::span<const uint8_t> data, const std::vector<double>& operands,
                                           type2Font& font);
platform::Result<std::vector<int>> readType2FDSelect(std::span<const uint8_t> data, int64_t pos, int64_t glyphCount,
                                                     int64_t fdCount);
platform::Result<std::vector<uint16_t>> parseCFFWidths(const Bytes& cff, int64_t glyphCount);

// The subroutine bias for an INDEX of n subroutines.
inline int type2Bias(size_t n) { return n < 1240 ? 107 : n < 33900 ? 1131 : 32768; }

}  // namespace font
