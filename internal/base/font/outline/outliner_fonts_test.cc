// Outlines against FreeType: unhinted TrueType glyphs of DejaVu at scale 1
// equal FreeType's unscaled outlines point for point; hinted glyphs at one
// pixel per font unit equal those of FreeType's version 35 interpreter for
// at least 99% of the glyphs; Inter's CFF glyphs equal FreeType's unscaled
// CFF outlines segment for segment.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_DRIVER_H
#include FT_MODULE_H
#include FT_OUTLINE_H

#include <cmath>
#include <cstdlib>
#include <sstream>

#include <gtest/gtest.h>

#include "internal/base/font/glyf/locations.h"
#include "internal/base/font/outline/outliner.h"
#include "internal/base/font/testing/font_testing.h"

namespace font {
namespace {

class FreeType {
 public:
  FreeType(const Bytes& file, bool hinted) : file_(file) {
    FT_Init_FreeType(&lib_);
    FT_UInt v35 = TT_INTERPRETER_VERSION_35;
    FT_Property_Set(lib_, "truetype", "interpreter-version", &v35);
    ok_ = FT_New_Memory_Face(lib_, file_.data(), static_cast<FT_Long>(file_.size()), 0, &face_) == 0;
    if (ok_ && hinted) ok_ = FT_Set_Pixel_Sizes(face_, 0, face_->units_per_EM) == 0;
    flags_ = hinted ? FT_LOAD_NO_BITMAP | FT_LOAD_NO_AUTOHINT : FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING;
  }
  ~FreeType() {
    if (ok_) FT_Done_Face(face_);
    FT_Done_FreeType(lib_);
  }
  bool ok() const { return ok_; }
  // The glyph's outline, or nothing when FreeType fails to load it.
  const FT_Outline* Load(uint32_t g) {
    if (FT_Load_Glyph(face_, g, flags_) != 0) return nullptr;
    return &face_->glyph->outline;
  }

 private:
  Bytes file_;
  FT_Library lib_ = nullptr;
  FT_Face face_ = nullptr;
  bool ok_ = false;
  FT_Int32 flags_ = 0;
};

// Whether a glyph places a component under a scale or 2x2 transform,
// directly or through its components.
bool HasTransformedComponent(const FontTables& tables, uint16_t g, int depth = 0) {
  auto data = trueTypeGlyphData(tables, g);
  if (!data.ok() || data->size() < 10 || I16(data->data()) >= 0 || depth > 8) return false;
  const auto d = data->span();
  size_t pos = 10;
  while (d.size() - pos >= 4) {
    const uint16_t flags = U16(d.data() + pos), index = U16(d.data() + pos + 2);
    if ((flags & 0xC8) != 0 || HasTransformedComponent(tables, index, depth + 1)) return true;
    if ((flags & 0x20) == 0) break;
    pos += 4 + ((flags & 1) ? 4 : 2) + ((flags & 0x08) ? 2 : (flags & 0x40) ? 4 : (flags & 0x80) ? 8 : 0);
    if (pos > d.size()) break;
  }
  return false;
}

// Compares our loaded glyph with FreeType's outline: contour ends, on-curve
// flags and points (26.6; unscaled FreeType outlines are in font units).
// FreeType moves a loaded outline so that the origin phantom point lies at
// x = 0; ours is moved the same way. `tolerance` allows that much per
// coordinate. Returns "" when they agree.
std::string Differs(const FT_Outline& o, const ttGlyph& g, int unit, int tolerance) {
  const size_t n = g.points.size() - 4;
  if (static_cast<size_t>(o.n_points) != n || static_cast<size_t>(o.n_contours) != g.ends.size()) {
    return "counts " + std::to_string(o.n_points) + "/" + std::to_string(n);
  }
  for (size_t c = 0; c < g.ends.size(); ++c) {
    if (o.contours[c] != g.ends[c]) return "contour " + std::to_string(c);
  }
  const int32_t origin = g.points[n].x;
  for (size_t i = 0; i < n; ++i) {
    const ttPoint& p = g.points[i];
    const int64_t fx = o.points[i].x * unit, fy = o.points[i].y * unit;
    if (std::llabs(p.x - origin - fx) > tolerance || std::llabs(p.y - fy) > tolerance ||
        ((o.tags[i] & 1) != 0) != p.on) {
      return "point " + std::to_string(i) + ": ours " + std::to_string(p.x - origin) + "," + std::to_string(p.y) +
             " FreeType " + std::to_string(fx) + "," + std::to_string(fy);
    }
  }
  return "";
}

struct Comparison {
  size_t glyphs = 0;
  std::vector<uint16_t> differing;
  std::string firstDifference;
};

// Unscaled FreeType transforms components in whole font units, with one
// rounding per product; ours works in 1/64 units. Glyphs with transformed
// components are therefore compared unhinted to within one font unit.
Comparison CompareTrueType(const std::string& path, bool hinted, size_t stride) {
  Comparison out;
  const Bytes file = testing::ReadFile(path);
  auto sfnt = ParseSFNT(file);
  EXPECT_TRUE(sfnt.ok()) << path;
  if (!sfnt.ok()) return out;
  FreeType ft(file, hinted);
  EXPECT_TRUE(ft.ok()) << path;
  if (!ft.ok()) return out;
  Outliner outliner{std::shared_ptr<const SFNT>(*sfnt)};
  const uint16_t n = (*sfnt)->NumGlyphs();
  for (uint32_t g = 0; g < n; g += static_cast<uint32_t>(stride)) {
    const FT_Outline* o = ft.Load(g);
    auto mine = outliner.LoadGlyphForTesting(static_cast<uint16_t>(g), hinted);
    ++out.glyphs;
    std::string why;
    if (o == nullptr) {
      why = "FreeType failed";
    } else if (!mine.ok()) {
      why = mine.error().Text();
    } else {
      const int tolerance = !hinted && HasTransformedComponent((*sfnt)->Tables, static_cast<uint16_t>(g)) ? 64 : 0;
      why = Differs(*o, *mine, hinted ? 1 : 64, tolerance);
    }
    if (!why.empty()) {
      out.differing.push_back(static_cast<uint16_t>(g));
      if (out.firstDifference.empty()) out.firstDifference = "glyph " + std::to_string(g) + ": " + why;
    }
  }
  return out;
}

std::vector<std::string> DejaVuSample() {
  std::vector<std::string> out;
  const auto all = testing::DejaVuFonts();
  const bool sweep = std::getenv("VARNEL_FONT_SWEEP") != nullptr;
  for (const auto& p : all) {
    if (sweep || p.find("/DejaVuSans.ttf") != std::string::npos || p.find("/DejaVuSerif-Bold.ttf") != std::string::npos) {
      out.push_back(p);
    }
  }
  return out;
}

size_t Stride() {
  if (std::getenv("VARNEL_FONT_SWEEP") != nullptr) return 1;
  return testing::kSanitized ? 23 : 3;
}

TEST(OutlinerFonts, DejaVuUnhinted) {
  const auto fonts = DejaVuSample();
  if (fonts.empty()) GTEST_SKIP() << "fonts-dejavu-core not installed";
  for (const auto& path : fonts) {
    const Comparison c = CompareTrueType(path, false, Stride());
    EXPECT_GT(c.glyphs, 100u);
    EXPECT_TRUE(c.differing.empty()) << path << ": " << c.differing.size() << " of " << c.glyphs << "\n"
                                     << c.firstDifference;
  }
}

// FreeType's interpreter works in fixed point (vectors in 2.14, distances
// of MDRP and IP measured in whole font units); ours in floating point as
// the hinting Parts define it. Glyphs hinted along diagonal vectors may
// therefore differ by fractions of a unit: at least 99% of the glyphs must
// agree exactly, and every font stays above 98.5%.
TEST(OutlinerFonts, DejaVuHintedAgainstFreeType35) {
  const auto fonts = DejaVuSample();
  if (fonts.empty()) GTEST_SKIP() << "fonts-dejavu-core not installed";
  size_t glyphs = 0, differing = 0;
  for (const auto& path : fonts) {
    const Comparison c = CompareTrueType(path, true, Stride());
    EXPECT_GT(c.glyphs, 100u);
    glyphs += c.glyphs;
    differing += c.differing.size();
    std::ostringstream list;
    for (uint16_t g : c.differing) list << g << " ";
    EXPECT_LE(c.differing.size() * 1000, c.glyphs * 15) << path << ": " << c.differing.size() << " of " << c.glyphs
                                                        << " differ: " << list.str() << "\n"
                                                        << c.firstDifference;
    if (std::getenv("VARNEL_FONT_SWEEP") != nullptr) {
      std::printf("%s: %zu of %zu hinted glyphs differ: %s\n", path.c_str(), c.differing.size(), c.glyphs,
                  list.str().c_str());
    }
  }
  EXPECT_LE(differing * 100, glyphs) << differing << " of " << glyphs;
}

// Records segments as text, in font units rounded to 1/64.
class Recorder : public glyphPather {
 public:
  std::ostringstream out;
  void Close() override { out << "Z "; }
  void CubeTo(double x1, double y1, double x2, double y2, double x, double y) override {
    out << "C " << P(x1) << " " << P(y1) << " " << P(x2) << " " << P(y2) << " " << P(x) << " " << P(y) << " ";
  }
  void LineTo(double x, double y) override { out << "L " << P(x) << " " << P(y) << " "; }
  void MoveTo(double x, double y) override { out << "M " << P(x) << " " << P(y) << " "; }
  void QuadTo(double x1, double y1, double x, double y) override {
    out << "Q " << P(x1) << " " << P(y1) << " " << P(x) << " " << P(y) << " ";
  }
  static long P(double v) { return std::lround(v); }
};

// FreeType's decomposition in the same words, without the closing line
// back to a contour's start that Close stands for.
struct FTRecorder {
  std::vector<std::string> contour;
  std::string out;
  long sx = 0, sy = 0;
  void flush() {
    if (contour.empty()) return;
    const std::string closing = "L " + std::to_string(sx) + " " + std::to_string(sy) + " ";
    if (contour.size() > 1 && contour.back() == closing) contour.pop_back();
    for (const auto& s : contour) out += s;
    out += "Z ";
    contour.clear();
  }
};

std::string FreeTypeSegments(const FT_Outline& o) {
  FTRecorder r;
  FT_Outline_Funcs f{};
  f.move_to = [](const FT_Vector* to, void* u) {
    auto* r = static_cast<FTRecorder*>(u);
    r->flush();
    r->sx = to->x;
    r->sy = to->y;
    r->contour.push_back("M " + std::to_string(to->x) + " " + std::to_string(to->y) + " ");
    return 0;
  };
  f.line_to = [](const FT_Vector* to, void* u) {
    static_cast<FTRecorder*>(u)->contour.push_back("L " + std::to_string(to->x) + " " + std::to_string(to->y) + " ");
    return 0;
  };
  f.conic_to = [](const FT_Vector*, const FT_Vector*, void*) { return 1; };
  f.cubic_to = [](const FT_Vector* a, const FT_Vector* b, const FT_Vector* to, void* u) {
    static_cast<FTRecorder*>(u)->contour.push_back("C " + std::to_string(a->x) + " " + std::to_string(a->y) + " " +
                                                   std::to_string(b->x) + " " + std::to_string(b->y) + " " +
                                                   std::to_string(to->x) + " " + std::to_string(to->y) + " ");
    return 0;
  };
  if (FT_Outline_Decompose(const_cast<FT_Outline*>(&o), &f, &r) != 0) return "decompose failed";
  r.flush();
  return r.out;
}

TEST(OutlinerFonts, InterCFFUnhinted) {
  const auto fonts = testing::InterFonts();
  if (fonts.empty()) GTEST_SKIP() << "fonts-inter not installed";
  const std::string path = fonts[0];
  const Bytes file = testing::ReadFile(path);
  auto sfnt = ParseSFNT(file);
  ASSERT_TRUE(sfnt.ok()) << sfnt.error().Text();
  FreeType ft(file, false);
  ASSERT_TRUE(ft.ok());
  Outliner outliner{std::shared_ptr<const SFNT>(*sfnt)};
  const uint16_t n = (*sfnt)->NumGlyphs();
  size_t checked = 0, differing = 0;
  std::string first;
  for (uint32_t g = 0; g < n; g += static_cast<uint32_t>(Stride())) {
    const FT_Outline* o = ft.Load(g);
    ASSERT_NE(o, nullptr) << g;
    const std::string want = FreeTypeSegments(*o);
    Recorder rec;
    const platform::Error e = outliner.Path(rec, static_cast<uint16_t>(g), 1);
    ASSERT_FALSE(e) << g << ": " << e.Text();
    ++checked;
    if (rec.out.str() != want) {
      ++differing;
      if (first.empty()) first = std::to_string(g) + "\n" + want + "\n" + rec.out.str();
    }
  }
  EXPECT_GT(checked, 100u);
  EXPECT_EQ(differing, 0u) << first;
}

}  // namespace
}  // namespace font
