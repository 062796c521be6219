// The page walk on the MinBar corpus: glyph origins against MuPDF's text
// extraction, and parallel walks of one reader against a single walk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <thread>

#include "tolvey/visitor/testing/walk_testing.h"
#include "tolvey/visitor/walk.h"

namespace tolvey {
namespace {

namespace fs = std::filesystem;
const fs::path kMinBar = fs::path(VARNEL_SOURCE_DIR) / ".." / "shared" / "corpus" / "xps" / "SampleOpenXPS" /
                         "QualityLogicMinBar_oxps";

std::string run(const std::string& command) {
  std::string out;
  FILE* f = popen(command.c_str(), "r");
  if (!f) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  if (pclose(f) != 0) out.clear();
  return out;
}

bool haveMutool() { return fs::exists("/usr/bin/mutool"); }

TEST(WalkCorpus, GlyphOriginsMatchMuPDF) {
  const fs::path file = kMinBar / "mb01.oxps";
  if (!fs::exists(file) || !haveMutool()) GTEST_SKIP() << "mb01 or mutool missing";
  const std::string stext = run("/usr/bin/mutool draw -q -F stext -o - '" + file.string() + "' 2>/dev/null");
  ASSERT_FALSE(stext.empty());
  std::vector<std::pair<double, double>> want;
  const std::regex ch("<char [^>]*x=\"([-0-9.e]+)\" y=\"([-0-9.e]+)\"");
  for (std::sregex_iterator it(stext.begin(), stext.end(), ch), end; it != end; ++it)
    want.emplace_back(std::stod((*it)[1]), std::stod((*it)[2]));
  ASSERT_GT(want.size(), 100u);

  auto r = walk_testing::OpenFile(file.string());
  ASSERT_TRUE(r.ok()) << r.error().Text();
  walk_testing::Recorder rec;
  SceneVisitor v = rec.Visitor();
  WalkOptions o;
  o.ExpandVisualBrush = true;
  o.IncludeInvisible = true;
  ASSERT_EQ(Walk(**r, nullptr, 0, &v, &o).Text(), "");
  std::vector<std::pair<double, double>> got;
  // MuPDF reports where each glyph's outline starts: the origin in a
  // left-to-right run, the origin less the advance in a right-to-left one
  // (mb01 has both), which is the translation of the glyph's transform.
  for (const WalkGlyphsEvent& e : rec.glyphs) {
    for (const GlyphPosition& g : e.Glyphs) {
      got.emplace_back(g.Transform.E * 0.75, g.Transform.F * 0.75);
      if (e.BidiLevel % 2 == 0) EXPECT_EQ(g.Origin, (Point{g.Transform.E, g.Transform.F}));
      else EXPECT_EQ(g.Origin.X + g.Advance.X, g.Transform.E);
    }
  }
  // MuPDF orders characters by its own line analysis; match them as sets.
  ASSERT_EQ(got.size(), want.size());
  std::vector<bool> used(got.size());
  size_t matched = 0;
  for (const auto& [x, y] : want) {
    for (size_t i = 0; i < got.size(); ++i) {
      if (!used[i] && std::abs(got[i].first - x) <= 0.01 && std::abs(got[i].second - y) <= 0.01) {
        used[i] = true;
        ++matched;
        break;
      }
    }
  }
  EXPECT_EQ(matched, want.size());
}

TEST(WalkCorpus, ParallelWalksMatchOneWalk) {
  for (const char* name : {"mb02.oxps", "mb04.oxps"}) {
    const fs::path file = kMinBar / name;
    if (!fs::exists(file)) GTEST_SKIP() << name << " missing";
    auto r = walk_testing::OpenFile(file.string());
    ASSERT_TRUE(r.ok()) << r.error().Text();
    WalkOptions o;
    o.ExpandVisualBrush = true;
    o.IncludeInvisible = true;
    o.ResolveGlyphOutlines = true;
    auto walk = [&](std::vector<std::string>& out) {
      walk_testing::Recorder rec;
      SceneVisitor v = rec.Visitor();
      platform::Error e = Walk(**r, nullptr, 0, &v, &o);
      out = rec.json;
      if (e) out.push_back(e.Text());
      for (const WalkGlyphsEvent& g : rec.glyphs) out.push_back("outlines " + std::to_string(g.Outlines.size()));
    };
    std::vector<std::string> one;
    walk(one);
    ASSERT_FALSE(one.empty());
    std::vector<std::vector<std::string>> many(8);
    std::vector<std::thread> threads;
    for (auto& m : many) threads.emplace_back([&] { walk(m); });
    for (auto& t : threads) t.join();
    for (const auto& m : many) EXPECT_EQ(m, one) << name;
  }
}

}  // namespace
}  // namespace tolvey
