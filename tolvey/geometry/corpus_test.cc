// Every Data, Figures, Indices, UnicodeString and CaretStops value in the
// shared XPS corpus (read with python's zipfile and ElementTree) parses,
// except in the conformance files that break those rules on purpose, whose
// failures are listed with their texts in testdata/corpus_failures.txt.
// The geometries also flatten at the rasteriser's settings without running
// out of their subdivision budget, and their bounds are finite.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "tolvey/geometry/bounds.h"
#include "tolvey/geometry/fill.h"
#include "tolvey/geometry/geometry_testing.h"
#include "tolvey/geometry/glyphs.h"
#include "tolvey/geometry/path.h"

namespace tolvey {
namespace {

std::vector<std::string> Split(const std::string& line, char sep) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : line) {
    if (c == sep) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  out.push_back(cur);
  return out;
}

// A field: "-" for an absent attribute, else "=" and the escaped value.
std::string Unescape(const std::string& field) {
  std::string out;
  const std::string v = field.empty() ? field : field.substr(1);
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '%' && i + 2 < v.size()) {
      out += static_cast<char>(std::stoi(v.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += v[i];
    }
  }
  return out;
}

std::string ReadFile(const std::string& path) {
  std::ostringstream s;
  s << std::ifstream(path).rdbuf();
  return s.str();
}

TEST(GeometryCorpus, EveryGeometryAndGlyphAttributeParses) {
  const std::string corpus = testing::CorpusDir();
  if (corpus.empty()) GTEST_SKIP() << "shared corpus absent";
  const std::string script = ReadFile(std::string(VARNEL_SOURCE_DIR) + "/tolvey/geometry/testdata/geometry_attributes.py");
  std::string why;
  const std::string root = corpus + "/xps";
  // The script takes the folder as its argument.
  const auto listing = testing::RunPython("import sys\nsys.argv = ['x', '" + root + "']\n" + script, "", &why);
  if (!listing) GTEST_SKIP() << why;

  // Expected failures: "package<TAB>kind<TAB>error text".
  std::multiset<std::string> expected;
  {
    std::istringstream in(ReadFile(std::string(VARNEL_SOURCE_DIR) + "/tolvey/geometry/testdata/corpus_failures.txt"));
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line[0] != '#') expected.insert(line);
    }
  }
  std::multiset<std::string> failures;
  std::map<std::string, int> counts;
  std::istringstream lines(*listing);
  std::string line;
  int curveBudget = 0;
  while (std::getline(lines, line)) {
    const auto f = Split(line, '\x1f');
    ASSERT_GE(f.size(), 4u) << line;
    const std::string& pkg = f[0];
    const std::string& kind = f[2];
    ++counts[kind];
    auto fail = [&](const platform::Error& err) { failures.insert(pkg + "\t" + kind + "\t" + err.Text()); };
    if (kind == "Data" || kind == "Figures") {
      const std::string data = Unescape(f[3]);
      if (kind == "Data" && !data.empty() && data[0] == '{') continue;  // a resource reference
      auto g = parseGeometryLimited(data);
      if (!g.ok()) {
        fail(g.error());
        continue;
      }
      // Flattening as the rasteriser would at 300 dpi with 8×8 samples.
      const double scale = 300.0 / 96 * 8;
      auto edges = geometryFillEdges(g->get(), int64_t{1} << 20, Matrix{scale, 0, 0, scale, 0, 0}, 0.025 * 8);
      if (!edges.ok()) {
        if (edges.error().Text() == "resource limit exceeded: fill curve subdivision budget exceeded") ++curveBudget;
        fail(edges.error());
      }
      auto box = Bounds(g->get());
      if (!box.ok()) fail(box.error());
      continue;
    }
    ASSERT_EQ(f.size(), 6u) << line;
    const std::string indices = f[3] == "-" ? "" : Unescape(f[3]);
    const std::string text = f[4] == "-" ? "" : Unescape(f[4]);
    auto clusters = ParseGlyphIndices(indices);
    if (!clusters.ok()) {
      fail(clusters.error());
      continue;
    }
    if (auto err = ValidateGlyphIndices(clusters->Clusters, text)) {
      fail(err);
      continue;
    }
    if (f[5] != "-") {
      auto stops = ParseCaretStops(Unescape(f[5]), text);
      if (!stops.ok()) fail(stops.error());
    }
  }
  EXPECT_GT(counts["Data"], 1000);
  EXPECT_GT(counts["Glyphs"], 5000);
  EXPECT_EQ(curveBudget, 0);
  for (const auto& got : failures) {
    EXPECT_EQ(expected.count(got), failures.count(got)) << "unexpected failure: " << got;
  }
  for (const auto& want : expected) {
    EXPECT_EQ(failures.count(want), expected.count(want)) << "expected failure missing: " << want;
  }
}

}  // namespace
}  // namespace tolvey
