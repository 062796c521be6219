// The subset entry points on the fonts Debian ships, checked with outside
// tools: OTS for validity, hb-shape for equal shaping on source and subset,
// fontTools for outlines and character maps, and hb-subset for the size of
// a subset that keeps glyph numbers.
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "internal/base/font/permissions/embedding.h"
#include "internal/base/font/subset/subset_testing.h"
#include "internal/base/font/testing/font_testing.h"
#include "internal/base/font/uvs/cmap_variations.h"

namespace font {
namespace {

const char kHello[] = "Hello, \u4e16\u754c";

std::vector<int32_t> CodePoints(const std::string& utf8) {
  std::vector<int32_t> out;
  for (size_t i = 0; i < utf8.size();) {
    const uint8_t b = static_cast<uint8_t>(utf8[i]);
    const int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    int32_t c = n == 1 ? b : b & (0x3F >> (n - 1));
    for (int k = 1; k < n; ++k) c = (c << 6) | (static_cast<uint8_t>(utf8[i + k]) & 0x3F);
    out.push_back(c);
    i += n;
  }
  return out;
}

sourceSubsetRequest Request(const std::string& text) {
  sourceSubsetRequest r;
  for (int32_t c : CodePoints(text)) r.characters.insert(c);
  return r;
}

struct Face {
  std::string path;
  int index = 0;
  Bytes data;  // the face alone
  std::shared_ptr<SFNT> font;
};

Face Load(const std::string& path, int index) {
  Face f{path, index, {}, nullptr};
  if (path.empty()) return f;
  const Bytes file = testing::ReadFile(path);
  auto face = ExtractCollectionFont(file, index);
  if (!face.ok()) return f;
  f.data = Bytes(std::move(*face));
  auto parsed = ParseSFNT(f.data);
  if (parsed.ok()) f.font = *parsed;
  return f;
}

std::string DejaVuSans() {
  const std::string p = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  return testing::FileExists(p) ? p : "";
}

// Size of hb-subset --retain-gids for the same characters, or 0.
size_t HbSubsetSize(const Face& f, const std::string& text) {
  if (!testing::HaveTool("hb-subset")) return 0;
  testing::TempDir dir;
  auto r = testing::Run("hb-subset --retain-gids --face-index=" + std::to_string(f.index) + " " +
                        testing::ShellQuote(f.path) + " --text=" + testing::ShellQuote(text) +
                        " --output-file=" + testing::ShellQuote(dir.File("hb")) + " 2>&1");
  return r.status == 0 ? testing::ReadFile(dir.File("hb")).size() : 0;
}

TEST(SubsetFonts, HelloWorldInDejaVuAndNotoSansCJK) {
  if (!testing::HaveTool("hb-shape")) GTEST_SKIP() << "libharfbuzz-bin missing";
  std::vector<Face> faces;
  if (!DejaVuSans().empty()) faces.push_back(Load(DejaVuSans(), 0));
  if (!testing::NotoSansCJKRegular().empty()) faces.push_back(Load(testing::NotoSansCJKRegular(), 0));
  if (faces.empty()) GTEST_SKIP() << "fonts-dejavu-core and fonts-noto-cjk missing";
  for (const Face& f : faces) {
    ASSERT_NE(f.font, nullptr) << f.path;
    const sourceSubsetRequest request = Request(kHello);
    const std::vector<uint8_t> subset = SubsetSourceSFNTParsed(f.font.get(), &request, f.data.size());
    ASSERT_FALSE(subset.empty()) << f.path;
    EXPECT_LT(subset.size(), f.data.size());
    std::printf("%s face %d: source %zu bytes, subset %zu bytes, hb-subset --retain-gids %zu bytes\n",
                f.path.c_str(), f.index, f.data.size(), subset.size(), HbSubsetSize(f, kHello));
    EXPECT_EQ(testing::Sanitize(subset), "") << f.path;
    testing::TempDir dir;
    testing::WriteFile(dir.File("sub"), subset);
    const std::string want = testing::Shape(f.path, f.index, kHello);
    ASSERT_NE(want, "");
    EXPECT_EQ(testing::Shape(dir.File("sub"), 0, kHello), want) << f.path;
  }
}

TEST(SubsetFonts, VariationSequenceOfNotoSansCJK) {
  const Face f = Load(testing::NotoSansCJKRegular(), 0);
  if (f.font == nullptr || !testing::HaveTool("hb-shape")) GTEST_SKIP() << "fonts-noto-cjk or hb-shape missing";
  const std::string text = "\u845b\U000E0100";
  const sourceSubsetRequest request = Request(text);
  const std::vector<uint8_t> subset = SubsetSourceSFNTParsed(f.font.get(), &request, f.data.size());
  ASSERT_FALSE(subset.empty());
  const auto tables = FileTables(Bytes(subset), 0).value();
  const auto [f14, valid] = extractCmapVariationSubtable(tables.at("cmap"));
  ASSERT_TRUE(valid);
  ASSERT_FALSE(f14.empty());
  bool found = false;
  for (size_t i = 0; i < U32(f14.data() + 6); ++i) {
    const auto rec = readUVSRecord(f14.span(), i).value();
    if (rec.selector != 0xE0100) continue;
    for (const auto& m : rec.mappings) found = found || m.character == 0x845B;
    for (const auto& r : rec.defaults) found = found || (r.start <= 0x845B && 0x845B <= r.start + r.additional);
  }
  EXPECT_TRUE(found);
  testing::TempDir dir;
  testing::WriteFile(dir.File("sub"), subset);
  const std::string want = testing::Shape(f.path, 0, text);
  ASSERT_NE(want, "");
  EXPECT_EQ(testing::Shape(dir.File("sub"), 0, text), want);
  EXPECT_NE(want, testing::Shape(f.path, 0, "\u845b")) << "the sequence should pick a variant glyph";
}

TEST(SubsetFonts, ColourEmojiComesBackWhole) {
  const std::string path = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf";
  if (!testing::FileExists(path)) GTEST_SKIP() << "fonts-noto-color-emoji missing";
  const Bytes data = testing::ReadFile(path);
  sourceSubsetRequest request;
  request.characters = {0x1F600};
  EXPECT_TRUE(SubsetSourceSFNT(data, &request).empty());
  for (bool retain : {false, true}) {
    auto r = SubsetSFNT(data, {1, 2, 3}, retain);
    ASSERT_TRUE(r.ok()) << r.error().Text();
    EXPECT_TRUE(*r == data.ToVector());
  }
}

// Outlines (components drawn out) and advances of characters in a source
// face and a subset; prints the characters that differ.
constexpr char kSameOutlines[] = R"(
import sys
from fontTools.ttLib import TTFont
from fontTools.pens.recordingPen import DecomposingRecordingPen
a = TTFont(sys.argv[1], fontNumber=int(sys.argv[2]), lazy=True)
b = TTFont(sys.argv[3], lazy=True)
ca, cb = a.getBestCmap(), b.getBestCmap()
ga, gb = a.getGlyphSet(), b.getGlyphSet()
print('glyphs', len(b.getGlyphOrder()))
for c in [int(x) for x in sys.argv[4].split(',')]:
    na, nb = ca.get(c), cb.get(c)
    if na is None or nb is None:
        print('unmapped', c)
        continue
    pa, pb = DecomposingRecordingPen(ga), DecomposingRecordingPen(gb)
    ga[na].draw(pa)
    gb[nb].draw(pb)
    if pa.value != pb.value or a['hmtx'][na][0] != b['hmtx'][nb][0]:
        print('differs', c)
)";

std::string SameOutlines(const std::string& source, int face, std::span<const uint8_t> subset,
                         const std::vector<int32_t>& chars, size_t* glyphs) {
  testing::TempDir dir;
  testing::WriteFile(dir.File("sub"), subset);
  std::string list;
  for (int32_t c : chars) list += (list.empty() ? "" : ",") + std::to_string(c);
  auto r = testing::RunPython(kSameOutlines, {source, std::to_string(face), dir.File("sub"), list});
  if (r.status != 0) return "fontTools failed: " + r.out;
  const size_t eol = r.out.find('\n');
  if (glyphs != nullptr) *glyphs = std::stoul(r.out.substr(7, eol - 7));
  return r.out.substr(eol + 1);
}

TEST(SubsetFonts, CompactSubsetOfAFontWithoutLayoutTables) {
  const std::string path = DejaVuSans();
  if (path.empty() || !testing::HaveFontTools()) GTEST_SKIP() << "fonts-dejavu-core or python3-fonttools missing";
  auto tables = FileTables(testing::ReadFile(path), 0).value();
  for (const char* tag : {"GSUB", "GPOS", "GDEF", "kern", "MATH"}) tables.erase(tag);
  const Bytes source(SerializeOTF(tables).value());
  testing::TempDir dir;
  testing::WriteFile(dir.File("plain.ttf"), source);
  const std::string text = "Hello, world! \u00c5\u00e7\u0151";  // composites among them
  const sourceSubsetRequest request = Request(text);
  const std::vector<uint8_t> subset = SubsetSourceSFNT(source, &request);
  ASSERT_FALSE(subset.empty());
  EXPECT_EQ(testing::Sanitize(subset), "");
  size_t glyphs = 0;
  EXPECT_EQ(SameOutlines(dir.File("plain.ttf"), 0, subset, CodePoints(text), &glyphs), "");
  EXPECT_LT(glyphs, 40u) << "not renumbered";
}

TEST(SubsetFonts, ByGlyphNumbersInTrueTypeAndCFF) {
  if (!testing::HaveFontTools()) GTEST_SKIP() << "python3-fonttools missing";
  std::vector<Face> faces;
  if (!DejaVuSans().empty()) faces.push_back(Load(DejaVuSans(), 0));
  const auto cantarell = testing::CantarellFonts();
  if (!cantarell.empty()) faces.push_back(Load(cantarell.front(), 0));
  if (faces.empty()) GTEST_SKIP() << "fonts-dejavu-core and fonts-cantarell missing";
  const std::vector<int32_t> chars = CodePoints("Subset \u00e9\u00f1");
  for (const Face& f : faces) {
    ASSERT_NE(f.font, nullptr) << f.path;
    std::vector<uint16_t> glyphs;
    for (int32_t c : chars) glyphs.push_back(f.font->GlyphIndex(c));
    for (bool retain : {false, true}) {
      auto out = SubsetSFNTParsed(f.font.get(), f.data, glyphs, retain);
      ASSERT_TRUE(out.ok()) << f.path << ": " << out.error().Text();
      EXPECT_LT(out->size(), f.data.size()) << f.path;
      EXPECT_EQ(testing::Sanitize(*out), "") << f.path << " " << retain;
      size_t count = 0;
      EXPECT_EQ(SameOutlines(f.path, 0, *out, chars, &count), "") << f.path << " " << retain;
      if (retain) {
        EXPECT_EQ(count, f.font->NumGlyphs()) << f.path;
      } else {
        EXPECT_LT(count, 40u) << f.path;
      }
    }
    // The PDF route numbers the glyphs by the order.
    std::vector<uint16_t> order = {0};
    order.insert(order.end(), glyphs.rbegin(), glyphs.rend());
    auto pdf = SubsetSFNTForPDFParsed(f.font.get(), order);
    ASSERT_TRUE(pdf.ok()) << f.path << ": " << pdf.error().Text();
    EXPECT_EQ(testing::Sanitize(*pdf), "") << f.path;
    auto parsed = ParseSFNT(Bytes(*pdf)).value();
    EXPECT_EQ(parsed->GlyphIndex(chars.back()), 1) << f.path;
    EXPECT_EQ(SameOutlines(f.path, 0, *pdf, chars, nullptr), "") << f.path;
  }
}

// Eight threads subset one freshly parsed font at once, through the source
// route and the glyph routes (which build the reverse cmap and the CID map
// under their once-guards); each result is the one a single thread gets.
TEST(SubsetFonts, ConcurrentSubsetsOfOneParsedFont) {
  std::vector<std::string> paths;
  if (!DejaVuSans().empty()) paths.push_back(DejaVuSans());
  if (!testing::CantarellFonts().empty()) paths.push_back(testing::CantarellFonts().front());
  if (paths.empty()) GTEST_SKIP() << "fonts-dejavu-core and fonts-cantarell missing";
  const std::string texts[] = {"Hello", "world", "\u00c5ngstr\u00f6m", "fi fl ffi", "0123456789", "Subset",
                               "THE END", "\u00e9t\u00e9"};
  for (const std::string& path : paths) {
    auto job = [&](const Face& f, size_t i) {
      sourceSubsetRequest r = Request(texts[i]);
      if (i % 2 == 0) {
        r.glyphs[static_cast<uint16_t>(i + 1)] = true;
        return SubsetSourceSFNTParsed(f.font.get(), &r, f.data.size());
      }
      std::vector<uint16_t> glyphs;
      for (int32_t c : r.characters) glyphs.push_back(f.font->GlyphIndex(c));
      auto out = SubsetSFNTParsed(f.font.get(), f.data, glyphs, i % 4 == 1);
      return out.ok() ? std::move(*out) : std::vector<uint8_t>{};
    };
    const Face once = Load(path, 0);
    ASSERT_NE(once.font, nullptr) << path;
    std::vector<std::vector<uint8_t>> want;
    for (size_t i = 0; i < 8; ++i) {
      want.push_back(job(once, i));
      ASSERT_FALSE(want.back().empty()) << path << " " << i;
    }
    const Face shared = Load(path, 0);
    std::vector<std::vector<uint8_t>> got(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < 8; ++i) threads.emplace_back([&, i] { got[i] = job(shared, i); });
    for (auto& t : threads) t.join();
    for (size_t i = 0; i < 8; ++i) EXPECT_TRUE(got[i] == want[i]) << path << " " << i;
  }
}

}  // namespace
}  // namespace font
