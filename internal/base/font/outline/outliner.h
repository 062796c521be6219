// Glyph outlines of parsed sfnt fonts. TrueType glyphs are decoded from
// glyf (composites assembled with their transforms, offsets and point
// matching, four phantom points carrying the metrics) and hinted by the
// font's own programs at one pixel per font unit; CFF glyphs come from the
// repaired and normalised CFF table through the Type 2 interpreter.
//
// One Outliner serves every thread that draws with its font: the CFF
// preparation and the hinting set-up run once; each request works on its
// own state, with 32 levels of components, 4,096 glyph loads, 65,536
// points and one budget of 1,000,000 hinting instructions.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "internal/base/font/hinting/interpreter.h"
#include "internal/base/font/sfnt/sfnt.h"
#include "internal/base/font/type2/type2.h"
#include "internal/platform/result.h"

namespace font {

inline constexpr int kTTCompositeDepthLimit = 32;
inline constexpr int kTTLoadLimit = 4096;
inline constexpr size_t kTTPointLimit = 65536;

// The path sink; coordinates in the caller's units.
class glyphPather {
 public:
  virtual ~glyphPather() = default;
  virtual void Close() = 0;
  virtual void CubeTo(double x1, double y1, double x2, double y2, double x, double y) = 0;
  virtual void LineTo(double x, double y) = 0;
  virtual void MoveTo(double x, double y) = 0;
  virtual void QuadTo(double x1, double y1, double x, double y) = 0;
};

struct ttGlyph {
  std::vector<ttPoint> points;  // outline points, then the four phantom points once loaded
  std::vector<uint16_t> ends;
  std::optional<std::array<ttPoint, 4>> phantom;  // a USE_MY_METRICS component's
  platform::Error warning;
};

// The state of one outline request.
struct glyphExpansion {
  std::vector<uint16_t> visiting;  // the glyphs on the way down, at most 33
  int loads = 0;
  int64_t hintSteps = 0;  // the request's one hinting budget
  bool hint = true;       // false only to measure the unhinted outline
};

class Outliner {
 public:
  explicit Outliner(std::shared_ptr<const SFNT> font);
  Outliner(const Outliner&) = delete;
  Outliner& operator=(const Outliner&) = delete;

  std::shared_ptr<const SFNT> Font;

  platform::Error Path(glyphPather& pather, uint16_t g, double scale);
  platform::Result<bool> EmptyGlyph(uint16_t g) const;
  platform::Error GlyphWarning(uint16_t g) const;

  // The loaded glyph, hinted or not, phantom points included; for tests
  // and measurements.
  platform::Result<ttGlyph> LoadGlyphForTesting(uint16_t g, bool hinted = true);

 private:
  struct Loaded {
    ttGlyph glyph;
    std::span<const uint8_t> instructions;
  };
  platform::Result<ttGlyph> glyph(uint16_t g, glyphExpansion& state, int depth);
  platform::Result<Loaded> composite(uint16_t g, std::span<const uint8_t> data, glyphExpansion& state, int depth,
                                     const std::array<ttPoint, 4>& own);
  std::array<ttPoint, 4> phantomPoints(uint16_t g, std::span<const uint8_t> data) const;
  void recordGlyphWarning(uint16_t g, const platform::Error& warning);
  platform::Error cffPath(glyphPather& pather, uint16_t g, double scale);
  // The bytes of glyph g, as trueTypeGlyphData finds them, through views
  // of the tables taken once.
  platform::Result<std::span<const uint8_t>> glyphData(uint16_t g) const;

  struct Views {
    int16_t locFormat = -1;
    std::span<const uint8_t> loca, glyf, hmtx, vmtx;
  } views_;

  std::once_flag cffOnce_;
  std::optional<type2Font> cff_;
  platform::Error cffErr_;
  std::once_flag once_;
  std::optional<ttInterpreter> program_;
  platform::Error err_;
  mutable std::mutex mu_;
  std::unique_ptr<std::unordered_map<uint16_t, platform::Error>> warnings_;
};

platform::Result<ttGlyph> readTTSimple(std::span<const uint8_t> data, int16_t contours,
                                       std::span<const uint8_t>* instructions);
platform::Result<bool> ttOutlineOnly(const FontTables& tables, std::span<const uint8_t> instructions);
bool ttRecoverableHint(const platform::Error& err);

}  // namespace font
