// Glyph origins of every Glyphs element of the MinBar packages, placed by
// glyph runs and mapped through the element's and its canvases' render
// transforms, equal the character origins of `mutool draw -F stext`
// (right-to-left, bold-simulated and transformed runs among them).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <regex>

#include "internal/platform/strings.h"
#include "tolvey/document/reader.h"
#include "tolvey/font/usage/usage.h"
#include "tolvey/font/testing/font_testing.h"
#include "tolvey/package/testing.h"

namespace tolvey {
namespace {

using namespace font_testing;

struct Origin {
  double x, y;
  bool space;  // mutool keeps only some spaces of whitespace-only runs
};

// mutool's character origins per page, and each page's width in points.
std::vector<std::pair<double, std::vector<Origin>>> mutoolOrigins(const std::string& path) {
  std::vector<std::pair<double, std::vector<Origin>>> pages;
  FILE* p = popen(("mutool draw -F stext -o - '" + path + "' 2>/dev/null").c_str(), "r");
  if (!p) return pages;
  std::string out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  if (pclose(p) != 0) return {};
  static const std::regex page("<page [^>]*width=\"([0-9.]+)\"");
  static const std::regex ch("<char [^>]* x=\"([-0-9.e]+)\" y=\"([-0-9.e]+)\"[^>]* c=\"([^\"]*)\"");
  size_t at = 0;
  while (true) {
    size_t start = out.find("<page ", at);
    if (start == std::string::npos) break;
    size_t end = out.find("</page>", start);
    std::string body = out.substr(start, end - start);
    std::smatch m;
    std::regex_search(body, m, page);
    pages.push_back({std::stod(m[1]), {}});
    for (auto it = std::sregex_iterator(body.begin(), body.end(), ch); it != std::sregex_iterator(); ++it)
      pages.back().second.push_back({std::stod((*it)[1]), std::stod((*it)[2]), (*it)[3] == " "});
    at = end;
  }
  return pages;
}

Matrix multiply(const Matrix& a, const Matrix& b) {  // a first, then b
  return Matrix{a.A * b.A + a.B * b.C,       a.A * b.B + a.B * b.D,       a.C * b.A + a.D * b.C,
                a.C * b.B + a.D * b.D,       a.E * b.A + a.F * b.C + b.E, a.E * b.B + a.F * b.D + b.F};
}

// A RenderTransform attribute or property element of the element.
std::optional<Matrix> renderTransform(const xmlElement& e) {
  if (const xmlAttr* a = e.FindAttr("", "RenderTransform")) return *ParseMatrix(a->Value);
  for (const xmlElement* c : e.Children) {
    if (c->Name.Local.size() > 16 && c->Name.Local.substr(c->Name.Local.size() - 16) == ".RenderTransform") {
      for (const xmlElement* t : c->Children)
        if (const xmlAttr* m = t->FindAttr("", "Matrix")) return *ParseMatrix(m->Value);
    }
  }
  return std::nullopt;
}

// Characters of a brush's content (painted in tiles, reported by mutool once,
// in tile space).
size_t brushCharacters(const xmlElement& e) {
  size_t n = 0;
  if (e.Name.Local == "Glyphs") {
    if (const xmlAttr* a = e.FindAttr("", "UnicodeString"))
      n += a->Value.size() - size_t(std::count(a->Value.begin(), a->Value.end(), ' '));
  }
  for (const xmlElement* c : e.Children) n += brushCharacters(*c);
  return n;
}

void collect(const xmlElement& e, const Matrix& parent, const std::string& part, fontCache& cache,
             std::vector<Origin>& out, size_t& brush) {
  if (e.Name.Local == "VisualBrush") {
    brush += brushCharacters(e);
    return;
  }
  Matrix m = parent;
  if (e.Name.Local == "Canvas" || e.Name.Local == "Glyphs") {
    if (auto t = renderTransform(e)) m = multiply(*t, parent);
  }
  if (e.Name.Local == "Glyphs") {
    auto g = readGlyphsMarkup(e, part);
    ASSERT_TRUE(g.ok()) << g.error().Text();
    auto source = cache.load(platform::Context(), g->fontPart, g->collectionIndex);
    ASSERT_TRUE(source.ok()) << source.error().Text();
    auto run = resolveGlyphRun(**source, platform::Context(), g->run);
    ASSERT_TRUE(run.ok()) << run.error().Text();
    // Where the glyph's design origin lands (for a right-to-left glyph one
    // advance left of its pen).
    // A bold simulation here widens each default advance by 2·s, where
    // mutool scales it by 1.02; for such runs the pen is rebuilt from the
    // font's advances under mutool's rule, and the 2·s rule is left to the
    // glyph-run tests.
    double widen = run->bold ? 2 * g->run.FontRenderingEmSize / 100 : 0, sign = run->rtl ? -1 : 1;
    double mutoolPen = 0;
    std::vector<char32_t> units;  // the text by UTF-16 code unit
    for (size_t at = 0; at < g->run.Text.size();) {
      auto [r, w] = platform::DecodeRuneAt(g->run.Text, at);
      units.push_back(r);
      if (r > 0xFFFF) units.push_back(r);
      at += w;
    }
    for (size_t k = 0; k < run->glyphs.size(); ++k) {
      const positionedGlyph& pg = run->glyphs[k];
      double x = pg.matrix.E, y = pg.matrix.F;
      if (run->bold) {
        x += sign * (mutoolPen - (pg.nominal.X - g->run.Origin.X) * sign);
        mutoolPen += (pg.advance - (pg.explicitAdvance ? 0 : widen)) * (pg.explicitAdvance ? 1 : 1.02);
      }
      bool space = pg.clusterStart >= 0 && size_t(pg.clusterStart) < units.size() && units[pg.clusterStart] == U' ';
      out.push_back({m.A * x + m.C * y + m.E, m.B * x + m.D * y + m.F, space});
    }
  }
  for (const xmlElement* c : e.Children) collect(*c, m, part, cache, out, brush);
}

TEST(MinBar, GlyphOriginsEqualMutool) {
  if (std::system("mutool -v >/dev/null 2>&1") != 0 && std::system("command -v mutool >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "mupdf-tools missing";
  const std::string dir = std::string(VARNEL_SOURCE_DIR) + "/../shared/corpus/xps/SampleXPS/QualityLogicMinBar/";
  int compared = 0;
  for (const char* name : {"mb01.xps", "mb02.xps", "mb04.xps", "mb06.xps", "mb07.xps", "mb09.xps"}) {
    SCOPED_TRACE(name);
    auto bytes = readFile(dir + name);
    if (!bytes) GTEST_SKIP() << "corpus missing";
    auto expected = mutoolOrigins(dir + name);
    ASSERT_FALSE(expected.empty());
    size_t size = bytes->size();
    auto reader = Reader::NewReader(platform::Context(),
                                    tolvey::testing::StringSource(std::string(bytes->begin(), bytes->end())),
                                    int64_t(size), nullptr);
    ASSERT_TRUE(reader.ok()) << reader.error().Text();
    const auto& pages = (*reader)->pages();
    ASSERT_EQ(pages.size(), expected.size());
    auto pkg = std::make_shared<packageReader>(*(*reader)->pkg());
    fontCache cache(pkg, pkg->limits.MaxPackageBytes, pkg->limits.MaxPartCount);
    for (size_t i = 0; i < pages.size(); ++i) {
      auto root = pkg->readXMLPart(pages[i].Part, platform::Context());
      ASSERT_TRUE(root.ok()) << root.error().Text();
      std::vector<Origin> ours;
      size_t brush = 0;
      collect(**root, Matrix::Identity(), pages[i].Part, cache, ours, brush);
      // mutool reports points: 72 per inch against 96 page units.
      const xmlAttr* width = (*root)->FindAttr("", "Width");
      ASSERT_TRUE(width);
      double scale = expected[i].first / std::stod(std::string(width->Value));
      std::vector<Origin> theirs = expected[i].second;
      for (Origin& o : theirs) o = {o.x / scale, o.y / scale, o.space};
      auto letters = [](const std::vector<Origin>& v) {
        return size_t(std::count_if(v.begin(), v.end(), [](const Origin& o) { return !o.space; }));
      };
      ASSERT_EQ(letters(ours) + brush, letters(theirs)) << "page " << i;
      std::vector<bool> used(theirs.size(), false);
      for (const Origin& o : ours) {
        if (o.space) continue;
        bool found = false;
        for (size_t k = 0; k < theirs.size() && !found; ++k) {
          if (!used[k] && !theirs[k].space && std::fabs(theirs[k].x - o.x) <= 0.01 && std::fabs(theirs[k].y - o.y) <= 0.01) {
            used[k] = found = true;
          }
        }
        ASSERT_TRUE(found) << "page " << i << ": no mutool character at " << o.x << ", " << o.y;
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 2000);
}

}  // namespace
}  // namespace tolvey
