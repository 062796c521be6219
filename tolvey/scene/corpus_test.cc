// Every page of the sample packages loads a scene, and its drawing
// elements match an independent count made with python's ElementTree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "internal/platform/format.h"
#include "tolvey/document/reader.h"
#include "tolvey/package/testing.h"
#include "tolvey/scene/detect.h"
#include "tolvey/scene/element.h"

namespace tolvey {
namespace {

namespace fs = std::filesystem;

const fs::path kScript = std::string(VARNEL_SOURCE_DIR) + "/tolvey/scene/testdata/count_visuals.py";

// Counts each distinct element reachable from the page: its elements, its
// dictionaries and the visuals of every brush.
struct Counter {
  std::set<const Element*> seen;
  int canvas = 0, path = 0, glyphs = 0;

  void brush(const BrushRef& b) {
    if (b && b->Visual) element(b->Visual);
  }
  void dictionary(const std::shared_ptr<const ResourceDictionary>& d) {
    if (!d) return;
    for (const ResourceEntry& e : d->Entries) {
      if (const auto* v = std::get_if<ElementRef>(&e.Value)) element(*v);
      if (const auto* b = std::get_if<BrushRef>(&e.Value)) brush(*b);
    }
  }
  void element(const ElementRef& e) {
    if (!e || !seen.insert(e.get()).second) return;
    brush(e->OpacityMask);
    if (const Canvas* c = asCanvas(e.get())) {
      ++canvas;
      dictionary(c->Resources);
      for (const ElementRef& child : c->Elements) element(child);
    } else if (const Path* p = asPath(e.get())) {
      ++path;
      brush(p->Fill);
      brush(p->Stroke);
    } else if (const Glyphs* g = asGlyphs(e.get())) {
      ++glyphs;
      brush(g->Fill);
    }
  }
};

std::string run(const std::string& cmd) {
  std::string out;
  FILE* pipe = popen(cmd.c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  pclose(pipe);
  return out;
}

TEST(SceneCorpus, MinBarFormatsAndPagesMatchAnElementTreeCount) {
  const auto packages = testing::CorpusPackages("MinBar");
  if (packages.empty()) GTEST_SKIP() << "corpus not found";
  if (std::system("python3 -c 1 >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 not installed";
  std::string cmd = "python3 '" + kScript.string() + "'";
  for (const fs::path& p : packages) cmd += " '" + p.string() + "'";
  std::map<std::string, std::string> theirs;
  std::string current;
  std::istringstream lines(run(cmd));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("== ", 0) == 0) {
      current = line.substr(3);
      continue;
    }
    theirs[current] += line + "\n";
  }
  for (const fs::path& p : packages) {
    SCOPED_TRACE(p.filename().string());
    auto src = testing::FileSource(p);
    auto format = DetectFormat(platform::Context(), src, src->Size());
    ASSERT_TRUE(format.ok()) << format.error().Text();
    EXPECT_EQ(FormatString(*format), p.extension() == ".oxps" ? "openxps" : "xps");
    auto r = Reader::NewReader(platform::Context(), src, src->Size(), nullptr);
    ASSERT_TRUE(r.ok()) << r.error().Text();
    std::string ours;
    for (int64_t i = 0; i < (*r)->PageCount(); ++i) {
      auto page = (*r)->Page(platform::Context(), i);
      ASSERT_TRUE(page.ok()) << page.error().Text();
      Counter c;
      for (const ElementRef& e : page->Elements) c.element(e);
      c.dictionary(page->Resources);
      ours += platform::Sprintf("page %d %s canvas %d path %d glyphs %d\n", i, page->Part, c.canvas, c.path, c.glyphs);
    }
    EXPECT_EQ(ours, theirs[p.string()]);
  }
}

}  // namespace
}  // namespace tolvey
