// The path reader and writer on path data written by other OFD producers:
// every AbbreviatedData of the corpus packages (drawn borders, table rules,
// seal outlines, invoice frames) reads, and writes back to text that reads
// to the same path.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/zip/zip.h"
#include "varnel/geometry/geom_path.h"

namespace varnel {
namespace {

namespace fs = std::filesystem;

struct PathText {
  std::string where;
  std::string data;
};

// The text of every element whose local name is AbbreviatedData, found by a
// plain scan outside comments (some producers comment out whole objects):
// path data holds no markup, so the text runs to the next '<'.
void collectPathTexts(std::string_view raw, const std::string& where, std::vector<PathText>* out) {
  std::string xml;
  for (size_t pos = 0; pos < raw.size();) {
    const size_t open = raw.find("<!--", pos);
    xml += raw.substr(pos, open == std::string_view::npos ? open : open - pos);
    if (open == std::string_view::npos) break;
    const size_t close = raw.find("-->", open + 4);
    if (close == std::string_view::npos) break;
    pos = close + 3;
  }
  constexpr std::string_view kName = "AbbreviatedData>";
  for (size_t at = xml.find(kName); at != std::string::npos; at = xml.find(kName, at + 1)) {
    size_t open = at;
    while (open > 0 && xml[open - 1] != '<' && xml[open - 1] != '/' && xml[open - 1] != ' ') --open;
    if (open == 0 || xml[open - 1] != '<') continue;  // a closing tag or an attribute
    const size_t start = at + kName.size();
    const size_t end = xml.find('<', start);
    if (end == std::string::npos) break;
    out->push_back({where, xml.substr(start, end - start)});
  }
}

TEST(GeometryPathCorpusTest, ReadsAndRewritesEveryPath) {
  const fs::path root = fs::path(VARNEL_SOURCE_DIR) / ".." / "shared" / "corpus" / "ofd";
  if (!fs::is_directory(root)) GTEST_SKIP() << "corpus not found at " << root.string();

  std::vector<PathText> texts;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.path().extension() != ".ofd") continue;
    auto zip = platform::zip::Reader::OpenFile(entry.path().string());
    if (!zip.ok()) continue;  // damaged packages are the reader's business, not ours
    for (const platform::zip::File& f : zip->Files()) {
      if (!f.name.ends_with(".xml")) continue;
      auto bytes = f.ReadAll(64 << 20);
      if (!bytes.ok()) continue;
      const std::string_view xml(reinterpret_cast<const char*>(bytes->data()), bytes->size());
      collectPathTexts(xml, entry.path().filename().string() + "!" + f.name, &texts);
    }
  }

  // Counted independently with Python's zipfile and ElementTree: 660 path
  // texts holding 2058 commands (M, L, B and C).
  EXPECT_EQ(texts.size(), 660u);
  size_t segments = 0;
  for (const PathText& t : texts) {
    const auto path = ParseGeometryPath(t.data);
    ASSERT_TRUE(path.ok()) << t.where << ": " << path.error().Text() << " in " << t.data;
    EXPECT_FALSE(path->validate()) << t.where;
    segments += path->size();
    const auto text = path->encode(false);
    ASSERT_TRUE(text.ok()) << t.where;
    const auto again = ParseGeometryPath(*text);
    ASSERT_TRUE(again.ok()) << t.where << ": " << *text;
    EXPECT_EQ(*again, *path) << t.where;
  }
  EXPECT_EQ(segments, 2058u);
}

}  // namespace
}  // namespace varnel
