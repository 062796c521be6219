// The sample packages: the MinBar documents against independent readers
// (python zipfile + ElementTree, mutool), and every conformance violation
// against the committed list of expected outcomes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "internal/platform/format.h"
#include "tolvey/document/reader.h"
#include "tolvey/package/testing.h"

namespace tolvey {
namespace {

namespace fs = std::filesystem;

const fs::path kCorpus = testing::XPSCorpusDir();
const fs::path kTestdata = std::string(VARNEL_SOURCE_DIR) + "/tolvey/document/testdata";

platform::Result<std::unique_ptr<Reader>> openFile(const fs::path& p, const ReaderOptions* options = nullptr) {
  auto src = testing::FileSource(p);
  return Reader::NewReader(platform::Context(), src, src->Size(), options);
}

std::string run(const std::string& cmd) {
  std::string out;
  FILE* pipe = popen(cmd.c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  pclose(pipe);
  return out;
}

// The text both this reader and the independent script print for a package.
std::string describe(Reader& r) {
  std::ostringstream s;
  const platform::Context ctx;
  s << "format " << FormatString(r.format()) << "\n";
  int64_t global = 0;
  for (int64_t d = 0; d < r.DocumentCount(); ++d) {
    auto doc = r.Document(d);
    if (!doc.ok()) return "document: " + doc.error().Text();
    s << "document " << doc->Part << "\n";
    for (const PageReference& p : doc->Pages) {
      auto h = r.PageHeader(ctx, global++);
      if (!h.ok()) return "header: " + h.error().Text();
      s << platform::Sprintf("page %s %.2f %.2f header %.2f %.2f links", p.Part, p.Width, p.Height, h->Width, h->Height);
      for (const std::string& l : p.LinkTargets) s << " " << l;
      s << "\n";
    }
    auto ds = r.DocumentStructure(ctx, d);
    if (!ds.ok()) return "structure: " + ds.error().Text();
    if (*ds) {
      if ((*ds)->Outline)
        for (const OutlineEntry& e : (*ds)->Outline->Entries)
          s << "outline " << e.Level << " " << e.Target << " | " << e.Description << "\n";
      for (const Story& st : (*ds)->Stories) {
        s << "story " << st.Name;
        for (const auto& f : st.Fragments) s << " " << f.PageNumber;
        s << "\n";
      }
    }
  }
  auto core = r.CorePropertiesWithOptions(ctx, nullptr);
  if (!core.ok()) return "core: " + core.error().Text();
  if (*core) {
    const CoreProperties& c = **core;
    auto put = [&](const char* name, const std::optional<std::string>& v) {
      if (v) s << "core " << name << "=" << platform::Quote(*v) << "\n";
    };
    put("category", c.Category);
    put("contentStatus", c.ContentStatus);
    put("contentType", c.ContentType);
    put("created", c.Created);
    put("creator", c.Creator);
    put("description", c.Description);
    put("identifier", c.Identifier);
    put("keywords", c.Keywords);
    put("language", c.Language);
    put("lastModifiedBy", c.LastModifiedBy);
    put("lastPrinted", c.LastPrinted);
    put("modified", c.Modified);
    put("revision", c.Revision);
    put("subject", c.Subject);
    put("title", c.Title);
    put("version", c.Version);
  }
  return s.str();
}

TEST(MinBar, MatchesAnIndependentReading) {
  const auto packages = testing::CorpusPackages("MinBar");
  if (packages.empty()) GTEST_SKIP() << "corpus not found";
  if (std::system("python3 -c 1 >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 not installed";
  std::string cmd = "python3 '" + (kTestdata / "xps_describe.py").string() + "'";
  for (const fs::path& p : packages) cmd += " '" + p.string() + "'";
  // One interpreter for all packages: sections start with "== path".
  const std::string all = run(cmd);
  std::map<std::string, std::string> theirs;
  std::string current;
  std::istringstream lines(all);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("== ", 0) == 0) {
      current = line.substr(3);
      continue;
    }
    theirs[current] += line + "\n";
  }
  for (const fs::path& p : packages) {
    SCOPED_TRACE(p.filename().string());
    auto r = openFile(p);
    ASSERT_TRUE(r.ok()) << r.error().Text();
    EXPECT_EQ(describe(**r), theirs[p.string()]);
  }
}

TEST(MinBar, PageSizesAndCountsMatchMutool) {
  const auto packages = testing::CorpusPackages("MinBar");
  if (packages.empty()) GTEST_SKIP() << "corpus not found";
  if (std::system("mutool -v >/dev/null 2>&1") != 0) GTEST_SKIP() << "mutool not installed";
  for (const fs::path& p : packages) {
    SCOPED_TRACE(p.filename().string());
    auto r = openFile(p);
    ASSERT_TRUE(r.ok()) << r.error().Text();
    EXPECT_EQ(FormatString((*r)->format()), p.extension() == ".oxps" ? "openxps" : "xps");
    // mutool's text device prints one <page ... width= height=> (points) per page.
    const std::string text = run("mutool draw -q -F stext -o - '" + p.string() + "' 2>/dev/null | grep -o '<page [^>]*>'");
    std::vector<std::pair<double, double>> sizes;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      double w = 0, h = 0;
      const size_t wi = line.find("width=\""), hi = line.find("height=\"");
      if (wi == std::string::npos || hi == std::string::npos) continue;
      w = std::stod(line.substr(wi + 7));
      h = std::stod(line.substr(hi + 8));
      sizes.emplace_back(w, h);
    }
    ASSERT_EQ(static_cast<int64_t>(sizes.size()), (*r)->PageCount());
    for (int64_t i = 0; i < (*r)->PageCount(); ++i) {
      auto hdr = (*r)->PageHeader(platform::Context(), i);
      ASSERT_TRUE(hdr.ok()) << hdr.error().Text();
      EXPECT_NEAR(hdr->Width * 0.75, sizes[static_cast<size_t>(i)].first, 0.01) << i;
      EXPECT_NEAR(hdr->Height * 0.75, sizes[static_cast<size_t>(i)].second, 0.01) << i;
    }
  }
}

TEST(MinBar, Mb06OutlineAndMb07Stories) {
  const auto packages = testing::CorpusPackages("MinBar");
  if (packages.empty()) GTEST_SKIP() << "corpus not found";
  for (const fs::path& p : packages) {
    const std::string name = p.filename().string();
    if (name != "mb06.xps" && name != "mb07.xps") continue;
    auto r = openFile(p);
    ASSERT_TRUE(r.ok());
    auto ds = (*r)->DocumentStructure(platform::Context(), 0);
    ASSERT_TRUE(ds.ok()) << ds.error().Text();
    ASSERT_TRUE(ds->has_value());
    if (name == "mb06.xps") {
      ASSERT_TRUE((*ds)->Outline);
      const auto& entries = (*ds)->Outline->Entries;
      EXPECT_EQ(entries.size(), 11u);
      int32_t lo = 100, hi = 0;
      for (const auto& e : entries) lo = std::min(lo, e.Level), hi = std::max(hi, e.Level);
      EXPECT_EQ(lo, 1);
      EXPECT_EQ(hi, 3);
      // The outline targets name a part the package lacks.
      auto link = (*r)->ResolveLink(platform::Context(), (*ds)->Part, entries[0].Target);
      ASSERT_FALSE(link.ok());
      EXPECT_EQ(link.error().Text(), "invalid document: link target part /FixedDocument.fdoc is absent");
    } else {
      std::vector<std::string> stories;
      for (const auto& s : (*ds)->Stories) stories.push_back(s.Name);
      EXPECT_EQ(stories, (std::vector<std::string>{"MainStory", "s1"}));
    }
  }
}

// The outcome of reading a package strictly: open, every page header and
// full page load (with its scene), document structure, core properties.
// Header diagnostics (a page box set aside) follow an "ok".
std::string outcome(const fs::path& p) {
  auto r = openFile(p);
  if (!r.ok()) return "open: " + r.error().Text();
  const platform::Context ctx;
  std::string notes;
  for (int64_t i = 0; i < (*r)->PageCount(); ++i) {
    auto h = (*r)->PageHeader(ctx, i);
    if (!h.ok()) return platform::Sprintf("header %d: %s", i, h.error().Text());
    for (const Diagnostic& d : h->Diagnostics)
      notes += platform::Sprintf("; header %d %s: %s", i, d.Attribute, d.Message);
    auto pg = (*r)->Page(ctx, i);
    if (!pg.ok()) return platform::Sprintf("page %d: %s", i, pg.error().Text());
  }
  for (int64_t d = 0; d < (*r)->DocumentCount(); ++d) {
    auto ds = (*r)->DocumentStructure(ctx, d);
    if (!ds.ok()) return "structure: " + ds.error().Text();
  }
  auto core = (*r)->CorePropertiesWithOptions(ctx, nullptr);
  if (!core.ok()) return "core: " + core.error().Text();
  return "ok" + notes;
}

TEST(Conformance, ViolationsGiveTheExpectedOutcomes) {
  const auto packages = testing::CorpusPackages("ConformanceViolations");
  if (packages.empty()) GTEST_SKIP() << "corpus not found";
  std::map<std::string, std::string> expected;
  std::ifstream list(kTestdata / "conformance.txt");
  ASSERT_TRUE(list) << "missing conformance list";
  for (std::string line; std::getline(list, line);) {
    if (line.empty() || line[0] == '#') continue;
    const size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    expected[line.substr(0, tab)] = line.substr(tab + 1);
  }
  std::string mismatches;
  for (const fs::path& p : packages) {
    const std::string rel = fs::relative(p, kCorpus).string();
    const std::string got = outcome(p);
    auto it = expected.find(rel);
    if (it == expected.end() || it->second != got) mismatches += rel + "\t" + got + "\n";
  }
  EXPECT_EQ(mismatches, "");
}

}  // namespace
}  // namespace tolvey
