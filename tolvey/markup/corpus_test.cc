// Every XML part of every package of the XPS sample corpus, through both
// entry points and both parsers, against xmllint.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "internal/platform/format.h"
#include "internal/platform/io.h"
#include "internal/platform/zip/zip.h"
#include "tolvey/markup/builder.h"
#include "tolvey/markup/encoding.h"
#include "tolvey/markup/input.h"
#include "tolvey/markup/testing.h"
#include "tolvey/markup/tree.h"

namespace tolvey {
namespace {

namespace fs = std::filesystem;

const std::string kCorpus = std::string(VARNEL_SOURCE_DIR) + "/../shared/corpus/xps";

struct Part {
  std::string id;  // package path relative to the corpus, "!" and the entry name
  std::string data;
};

bool markupName(const std::string& name) {
  if (name.find("/[") != std::string::npos) return false;  // interleaved pieces join at package level
  static const std::set<std::string> kExt = {"rels", "xml", "fpage", "fdoc", "fdseq", "struct",
                                             "frag", "psdsxs", "xaml", "dict"};
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return kExt.contains(ext);
}

std::vector<Part> corpusParts() {
  std::vector<Part> out;
  if (!fs::is_directory(kCorpus)) return out;
  std::vector<fs::path> packages;
  for (const auto& e : fs::recursive_directory_iterator(kCorpus)) {
    const std::string ext = e.path().extension().string();
    if (ext == ".xps" || ext == ".oxps") packages.push_back(e.path());
  }
  std::sort(packages.begin(), packages.end());
  for (const auto& p : packages) {
    auto zr = platform::zip::Reader::OpenFile(p.string());
    if (!zr.ok()) continue;  // the packaging tests cover broken archives
    for (const auto& f : zr->Files()) {
      if (!markupName(f.name)) continue;
      auto bytes = f.ReadAll(64 << 20);
      if (!bytes.ok()) continue;
      out.push_back({fs::relative(p, kCorpus).string() + "!" + f.name,
                     std::string(bytes->begin(), bytes->end())});
    }
  }
  return out;
}

const std::vector<Part>& parts() {
  static const std::vector<Part> p = corpusParts();
  return p;
}

class MemoryReader final : public platform::Reader {
 public:
  explicit MemoryReader(std::string_view s) : s_(s) {}
  platform::Result<size_t> Read(std::span<uint8_t> p) override {
    if (pos_ >= s_.size()) return platform::Eof();
    const size_t n = std::min(p.size(), s_.size() - pos_);
    std::memcpy(p.data(), s_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::string_view s_;
  size_t pos_ = 0;
};

std::string outcome(const platform::Result<xmlElementRef>& r) { return r.ok() ? "ok" : r.error().Text(); }

TEST(MarkupCorpus, TreeAndForwardEntriesAgree) {
  if (parts().empty()) GTEST_SKIP() << "corpus not found at " << kCorpus;
  int utf16 = 0, declined = 0, parsed = 0, doctype = 0, encoding = 0;
  for (const Part& part : parts()) {
    SCOPED_TRACE(part.id);
    auto tree = decodeXMLContext(part.data, platform::Context(), DefaultLimits());
    MemoryReader reader(part.data);
    auto forward = decodeXMLInput(&reader, platform::Context(), nullptr, true, DefaultLimits());
    ASSERT_EQ(tree.ok(), forward.ok()) << outcome(tree) << " | " << outcome(forward);
    if (xmlInputEncoding(part.data).name != kEncodingUTF8) ++utf16;
    if (!tree.ok()) {
      // Both refuse for the same reason (the wording of syntax faults may
      // differ between the parsers, the sentinel does not).
      EXPECT_EQ(platform::Is(tree.error(), ErrInvalidDocument()), platform::Is(forward.error(), ErrInvalidDocument()));
      const std::string t = tree.error().Text();
      if (t == "invalid document: XML document type declarations are forbidden") ++doctype;
      if (t.rfind("unsupported feature: XML encoding ", 0) == 0) ++encoding;
      if (t.find("document type") != std::string::npos || t.find("XML encoding") != std::string::npos) {
        EXPECT_EQ(t, forward.error().Text());
      }
      continue;
    }
    ++parsed;
    EXPECT_EQ(xmlTreeDiff(**tree, **forward), "");

    // The fast parser, where it takes the text, equals the token parser.
    auto decoded = xmlDecodedUTF8WithLimit(part.data, 0);
    ASSERT_TRUE(decoded.ok());
    auto text = std::make_shared<const std::string>(decoded->utf8.text());
    auto arena = std::make_shared<xmlArena>();
    arena->Keep(text);
    xmlFastResult fast = parseFastUTF8XML(arena, *text, decoded->encoding, nullptr, DefaultLimits());
    if (!fast.handled) {
      ++declined;
      continue;
    }
    ASSERT_FALSE(fast.err) << fast.err.Text();
    auto viaTokens = decodeXMLVisit(
        part.data, [](const xmlToken&, const xmlElement*) { return platform::Error(); }, DefaultLimits());
    ASSERT_TRUE(viaTokens.ok()) << viaTokens.error().Text();
    EXPECT_EQ(xmlTreeDiff(*fast.root, **viaTokens), "");
  }
  EXPECT_GT(parsed, 2000);
  EXPECT_GT(utf16, 100);  // the UTF-16 pages are part of the sweep
  EXPECT_EQ(doctype, 6);
  EXPECT_EQ(encoding, 3);
  std::printf("%zu parts, %d parsed, %d UTF-16, %d declined by the fast parser\n", parts().size(), parsed, utf16,
              declined);
}

// Parts that xmllint accepts and we refuse on purpose, by the reason.
bool deliberateDifference(const std::string& ourError) {
  return ourError.find("XML document type declarations are forbidden") != std::string::npos ||
         ourError.find("unsupported feature: XML encoding") != std::string::npos;
}

TEST(MarkupCorpus, AcceptanceMatchesXmllint) {
  if (parts().empty()) GTEST_SKIP() << "corpus not found at " << kCorpus;
  if (std::system("xmllint --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "xmllint not installed";
  const fs::path dir = fs::temp_directory_path() / platform::Sprintf("tolvey-markup-%d", static_cast<int>(getpid()));
  fs::create_directories(dir);
  std::vector<std::string> files;
  for (size_t i = 0; i < parts().size(); ++i) {
    const std::string f = (dir / platform::Sprintf("p%d.xml", i)).string();
    std::ofstream(f, std::ios::binary) << parts()[i].data;
    files.push_back(f);
  }
  std::set<std::string> rejected;
  // xmllint prints faults as "file:line: parser error : ..." (or namespace error).
  const std::regex fault("^(.*\\.xml):[0-9]+: (parser|namespace) error");
  for (size_t from = 0; from < files.size(); from += 500) {
    std::string cmd = "xmllint --noout";
    for (size_t i = from; i < std::min(files.size(), from + 500); ++i) cmd += " " + files[i];
    cmd += " 2>&1";
    FILE* pipe = popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[8192];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
      std::cmatch m;
      if (std::regex_search(line, m, fault)) rejected.insert(m[1].str());
    }
    pclose(pipe);
  }
  fs::remove_all(dir);
  int deliberate = 0;
  for (size_t i = 0; i < parts().size(); ++i) {
    SCOPED_TRACE(parts()[i].id);
    auto ours = decodeXMLContext(parts()[i].data, platform::Context(), DefaultLimits());
    const bool theyAccept = !rejected.contains(files[i]);
    if (!ours.ok() && theyAccept && deliberateDifference(ours.error().Text())) {
      ++deliberate;
      continue;
    }
    EXPECT_EQ(ours.ok(), theyAccept) << outcome(ours);
  }
  // 4 parts with a well-formed document type (2 more have a malformed one,
  // which xmllint refuses too) and 3 declaring big5 or ISO-8859-1.
  EXPECT_EQ(deliberate, 7);
}

}  // namespace
}  // namespace tolvey
