// The parsed-font reader against fontTools on the fonts Debian ships:
// GlyphIndex over every code point, and the reverse cmap as its inverse.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "internal/base/font/sfnt/sfnt.h"
#include "internal/base/font/testing/font_testing.h"

namespace font {
namespace {

struct Face {
  std::string path;
  int64_t index = 0;
  std::vector<uint16_t> expected;  // glyph per code point, U+0000 to U+10FFFF
};

// fontTools' best cmap of every face, read by two python processes side by
// side. A face whose cmap table and glyph count equal an earlier face's is
// listed once: its lookups are the same by construction, and the sweep over
// all of Unicode is what costs time.
constexpr char kDump[] = R"(
import sys, hashlib
from fontTools.ttLib import TTFont, TTCollection
part, parts, out = int(sys.argv[1]), int(sys.argv[2]), open(sys.argv[3], 'w')
counter = 0
for path in sys.argv[4:]:
    with open(path, 'rb') as fh:
        collection = fh.read(4) == b'ttcf'
    fonts = TTCollection(path, lazy=True).fonts if collection else [TTFont(path, lazy=True)]
    for i, f in enumerate(fonts):
        counter += 1
        if counter % parts != part:
            continue
        key = hashlib.sha1(f.reader['cmap'] + b'%d' % f['maxp'].numGlyphs).hexdigest()
        # Glyph names of our own spare fontTools reading the glyph order of
        # the font (a CFF charset of 65535 glyphs, for the CJK faces).
        f.setGlyphOrder(['g%d' % g for g in range(f['maxp'].numGlyphs)])
        out.write('F %d %s %d %s\n' % (counter, key, i, path))
        out.write(' '.join('%x:%s' % (c, n[1:]) for c, n in f['cmap'].getBestCmap().items()))
        out.write('\n')
)";

std::vector<Face>* faces = nullptr;
std::string* why = nullptr;
std::map<std::string, Bytes>* files = nullptr;

void Load() {
  faces = new std::vector<Face>();
  why = new std::string();
  files = new std::map<std::string, Bytes>();
  std::vector<std::string> paths = testing::DejaVuFonts();
  for (const auto& f : testing::LiberationFonts()) paths.push_back(f);
  for (const auto& f : testing::NotoCJKFiles()) {
    if (f.find("NotoSansCJK") != std::string::npos) paths.push_back(f);
  }
  if (paths.empty()) {
    *why = "no Debian fonts installed";
    return;
  }
  if (!testing::HaveFontTools()) {
    *why = "python3-fonttools missing";
    return;
  }
  testing::TempDir dir;
  testing::WriteFile(dir.File("dump.py"), {reinterpret_cast<const uint8_t*>(kDump), sizeof(kDump) - 1});
  std::string args;
  for (const auto& p : paths) args += " " + testing::ShellQuote(p);
  std::string cmd;
  for (int part = 0; part < 2; ++part) {
    cmd += "/usr/bin/python3 " + testing::ShellQuote(dir.File("dump.py")) + " " + std::to_string(part) + " 2 " +
           testing::ShellQuote(dir.File("out" + std::to_string(part))) + args + " & ";
  }
  cmd += "wait";
  testing::Run(cmd);
  // Faces by their position in the listing, then the first of each key.
  std::map<long, std::pair<std::string, Face>> ordered;
  for (int part = 0; part < 2; ++part) {
    std::ifstream in(dir.File("out" + std::to_string(part)));
    std::string header, body;
    while (std::getline(in, header) && std::getline(in, body)) {
      std::istringstream h(header.substr(2));
      long counter;
      std::string key;
      Face face;
      h >> counter >> key >> face.index;
      std::getline(h >> std::ws, face.path);
      face.expected.assign(0x110000, 0);
      const char* p = body.c_str();
      while (*p) {
        char* end;
        const unsigned long c = std::strtoul(p, &end, 16);
        const unsigned long g = std::strtoul(end + 1, &end, 10);
        if (c < 0x110000) face.expected[c] = static_cast<uint16_t>(g);
        p = *end ? end + 1 : end;
      }
      ordered.emplace(counter, std::make_pair(key, std::move(face)));
    }
  }
  if (ordered.empty()) {
    *why = "fontTools gave no output";
    return;
  }
  std::set<std::string> keys;
  size_t kept = 0;
  for (auto& [counter, entry] : ordered) {
    if (!keys.insert(entry.first).second) continue;
    // The sanitizer build sweeps every fourth distinct face.
    if (!testing::kSanitized || kept++ % 4 == 0) faces->push_back(std::move(entry.second));
  }
  for (const auto& p : paths) (*files)[p] = testing::ReadFile(p);
}

class DebianFonts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Load(); }
  static void TearDownTestSuite() {
    delete faces;
    delete why;
    delete files;
  }
};

// One sweep per face checks both directions: GlyphIndex equals fontTools for
// every code point, and glyphCharacters of every glyph is exactly the set of
// (non-surrogate) code points that look it up.
TEST_F(DebianFonts, GlyphIndexAndReverseCmapMatchFontTools) {
  if (faces->empty()) GTEST_SKIP() << *why;
  for (const auto& face : *faces) {
    auto tables = FileTables(files->at(face.path), face.index);
    ASSERT_TRUE(tables.ok()) << face.path;
    auto parsed = ParseSFNTTables(*tables);
    ASSERT_TRUE(parsed.ok()) << face.path << ": " << parsed.error().Text();
    const SFNT& f = **parsed;
    std::vector<std::vector<int32_t>> inverse(f.NumGlyphs());
    size_t mismatches = 0;
    for (int32_t c = 0; c < 0x110000; ++c) {
      const uint16_t g = f.GlyphIndex(c);
      if (g != face.expected[c] && mismatches++ < 3) {
        ADD_FAILURE() << face.path << " face " << face.index << " U+" << std::hex << c << ": " << std::dec << g
                      << " != " << face.expected[c];
      }
      if (g != 0 && !(c >= 0xD800 && c <= 0xDFFF)) inverse[g].push_back(c);
    }
    EXPECT_EQ(mismatches, 0u) << face.path << " face " << face.index;
    size_t reverseMismatches = 0;
    for (uint32_t g = 0; g < f.NumGlyphs(); ++g) {
      if (f.glyphCharacters(static_cast<uint16_t>(g)) != inverse[g] && reverseMismatches++ < 3) {
        ADD_FAILURE() << face.path << " face " << face.index << " glyph " << g;
      }
    }
    EXPECT_EQ(reverseMismatches, 0u) << face.path << " face " << face.index;
  }
}

}  // namespace
}  // namespace font
