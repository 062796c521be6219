// Whole conversions of real packages: the MinBar sample and XPS written by
// Ghostscript's xpswrite from PDFs, each saved package checked outside our
// reader (python3 zipfile + ElementTree, xmllint) and its counts compared
// with those of independent tools (mutool, the package's own markup).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/platform/io.h"
#include "varnel/convert/convert.h"
#include "varnel/save/save.h"
#include "varnel/xpsimport/import.h"
#include "varnel/xpsimport/xpsimport_testing.h"

namespace varnel {
namespace {

namespace fs = std::filesystem;
using platform::Context;

const std::string kCorpus = VARNEL_SOURCE_DIR "/../shared/corpus";

bool have(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

// The standard output of a shell command; empty when it fails.
std::string run(const std::string& cmd) { return xpsimporttesting::successfulOutput(cmd); }

std::shared_ptr<Input> inputOf(const std::string& path) {
  auto f = OpenFile(Context(), path);
  return f.ok() ? *f : nullptr;
}

fs::path scratchDir() { return fs::temp_directory_path() / ("xpsimport_corpus_" + std::to_string(::getpid())); }
fs::path scratch(const std::string& name) {
  fs::create_directories(scratchDir());
  return scratchDir() / name;
}

// check_ofd.py's verdict on a saved package.
std::string checkOFD(const fs::path& ofd) {
  return run("python3 " VARNEL_SOURCE_DIR "/varnel/xpsimport/testdata/check_ofd.py " + ofd.string());
}

TEST(XPSImportCorpus, MinBar06Converts) {
  if (!have("python3")) GTEST_SKIP() << "python3 missing";
  const std::pair<const char*, const char*> files[] = {
      {"/xps/SampleXPS/QualityLogicMinBar/mb06.xps", "xps"},
      {"/xps/SampleOpenXPS/QualityLogicMinBar_oxps/mb06.oxps", "oxps"},
  };
  int seen = 0;
  for (auto [rel, format] : files) {
    const std::string path = kCorpus + rel;
    if (!fs::exists(path)) continue;
    ++seen;
    platform::VectorWriter w;
    ConvertReport report;
    ConvertOptions o;
    o.OutputFormat = "ofd";
    platform::Error e = Convert(Context(), inputOf(path), &w, o, &report);
    ASSERT_FALSE(e) << path << ": " << e.Text();
    EXPECT_EQ(report.InputFormat, format);
    EXPECT_EQ(report.Pages, 3);
    const fs::path out = scratch(std::string("mb06.") + format + ".ofd");
    std::ofstream(out, std::ios::binary)
        .write(reinterpret_cast<const char*>(w.buf.data()), static_cast<std::streamsize>(w.buf.size()));
    const std::string verdict = checkOFD(out);
    EXPECT_EQ(verdict.substr(0, verdict.find("pages")),
              "box 0 0 215.9 279.4\nbox 0 0 215.9 279.4\nbox 0 0 215.9 279.4\n")
        << verdict;
    EXPECT_EQ(verdict.rfind("pages 3 ", verdict.find("pages")), verdict.find("pages")) << verdict;
  }
  fs::remove_all(scratchDir());
  if (seen == 0) GTEST_SKIP() << "corpus missing";
}

// The Path elements of a package's pages, and the path objects they should
// give: one for a fill, one for a stroke (these pages draw nothing clipped
// away and no translucency).
std::pair<int, int> countPaths(const fs::path& xps) {
  const std::string out = run(
      "python3 -c \"import sys,zipfile,xml.etree.ElementTree as E\n"
      "z=zipfile.ZipFile(sys.argv[1]);n=d=0\n"
      "for f in z.namelist():\n"
      "  if f.endswith('.fpage'):\n"
      "    for e in E.fromstring(z.read(f)).iter():\n"
      "      if not e.tag.endswith('}Path'): continue\n"
      "      n+=1\n"
      "      kids={c.tag.split('}')[1] for c in e}\n"
      "      d+=('Fill' in e.attrib or 'Path.Fill' in kids)+('Stroke' in e.attrib or 'Path.Stroke' in kids)\n"
      "print(n,d)\" " + xps.string());
  int n = -1, d = -1;
  if (std::sscanf(out.c_str(), "%d %d", &n, &d) != 2) return {-1, -1};
  return {n, d};
}

TEST(XPSImportCorpus, GhostscriptXPSFromPDF) {
  if (!have("gs") || !have("mutool") || !have("python3")) GTEST_SKIP() << "gs, mutool or python3 missing";
  const char* pdfs[] = {"issue15443.pdf", "issue8372.pdf", "issue5238.pdf", "acroform_calculation_order.pdf"};
  int seen = 0;
  for (const char* name : pdfs) {
    const std::string pdf = kCorpus + "/pdf/pdfjs/" + name;
    if (!fs::exists(pdf)) continue;
    ++seen;
    const fs::path xps = scratch(std::string(name) + ".xps");
    ASSERT_FALSE(run("gs -q -dNOPAUSE -dBATCH -sDEVICE=xpswrite -o " + xps.string() + " " + pdf + " && echo ok")
                     .empty())
        << name;
    const std::string info = run("mutool info " + pdf + " 2>/dev/null");
    const size_t at = info.find("Pages: ");
    ASSERT_NE(at, std::string::npos) << info;
    const int mutoolPages = std::stoi(info.substr(at + 7));

    auto s = newXPSImportWithConfig(Context(), inputOf(xps.string()), {}, "", ImportOptions{});
    ASSERT_TRUE(s.ok()) << name << ": " << s.error().Text();
    ImportReport r;
    auto ed = (*s)->Finish(Context(), &r);
    ASSERT_TRUE(ed.ok()) << name << ": " << ed.error().Text();
    platform::VectorWriter w;
    auto n = WriteTo(**ed, &w);
    ASSERT_TRUE(n.ok()) << n.error().Text();
    (*s)->Close().Ignore();  // the editor was handed over
    const fs::path ofd = scratch(std::string(name) + ".ofd");
    std::ofstream(ofd, std::ios::binary)
        .write(reinterpret_cast<const char*>(w.buf.data()), static_cast<std::streamsize>(w.buf.size()));
    const std::string verdict = checkOFD(ofd);
    ASSERT_FALSE(verdict.empty()) << name;
    EXPECT_EQ(r.Pages, mutoolPages) << name;
    const auto [paths, drawn] = countPaths(xps);
    std::printf("%s: pages %d, Path elements %d, fills and strokes %d, PathObjects %d, ImageObjects %d\n", name,
                r.Pages, paths, drawn, r.PathObjects, r.ImageObjects);
    EXPECT_EQ(r.PathObjects, drawn) << name;
    EXPECT_NE(verdict.find(platform::Sprintf("paths %d ", int64_t{r.PathObjects})), std::string::npos) << verdict;
  }
  fs::remove_all(scratchDir());
  if (seen == 0) GTEST_SKIP() << "corpus missing";
}

}  // namespace
}  // namespace varnel
