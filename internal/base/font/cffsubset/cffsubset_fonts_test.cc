// Subsetting, compaction and charstring rewriting of the CFF fonts Debian
// ships, checked with fontTools (outlines drawn by RecordingPen, widths,
// subroutine counts, ROS and charset) and ots-sanitize.
#include <gtest/gtest.h>

#include <fstream>

#include "internal/base/font/cff/cff_charset.h"
#include "internal/base/font/cffsubset/compact.h"
#include "internal/base/font/cffsubset/subset.h"
#include "internal/base/font/cmap/cmap_build.h"
#include "internal/base/font/table/generated.h"
#include "internal/base/font/testing/font_testing.h"
#include "internal/base/font/type2/matrix.h"
#include "internal/platform/format.h"

namespace font {
namespace {

// Checks pairs "a b mode" of glyph a of the first font against glyph b of
// the second: 'k' same outline (scaled), 'd' no outline and the same width.
// Prints the pairs that differ, then the subroutine counts of both fonts.
constexpr char kCompare[] = R"(
import sys
from fontTools.ttLib import TTFont
from fontTools.pens.recordingPen import RecordingPen
a = TTFont(sys.argv[1], fontNumber=int(sys.argv[2]), lazy=True)
b = TTFont(sys.argv[3], lazy=True)
scale = float(sys.argv[4])
ca, cb = a['CFF '].cff[0], b['CFF '].cff[0]
oa, ob = a.getGlyphOrder(), b.getGlyphOrder()
def subrs(top):
    counts = [len(top.GlobalSubrs)]
    if hasattr(top, 'FDArray'):
        counts += [len(fd.Private.Subrs) if hasattr(fd.Private, 'Subrs') else 0 for fd in top.FDArray]
    else:
        counts.append(len(top.Private.Subrs) if hasattr(top.Private, 'Subrs') else 0)
    return counts
for line in open(sys.argv[5]):
    x, y, mode = line.split()
    csa, csb = ca.CharStrings[oa[int(x)]], cb.CharStrings[ob[int(y)]]
    pa, pb = RecordingPen(), RecordingPen()
    csa.draw(pa)
    csb.draw(pb)
    if mode == 'k':
        want = [(op, tuple((px * scale, py * scale) for px, py in pts)) for op, pts in pa.value]
        ok = want == pb.value
    else:
        ok = pb.value == [] and csa.width == csb.width
    if not ok:
        print('bad', line.strip())
print('subrs', subrs(ca), subrs(cb))
)";

struct Pair {
  size_t a, b;
  char mode;
};

// Runs the comparison; returns the mismatches, and the subroutine counts.
std::string Compare(const std::string& source, int64_t face, std::span<const uint8_t> written, double scale,
                    const std::vector<Pair>& pairs, std::string* subrs) {
  testing::TempDir dir;
  testing::WriteFile(dir.File("b.otf"), written);
  std::ofstream list(dir.File("pairs"));
  for (const auto& p : pairs) list << p.a << ' ' << p.b << ' ' << p.mode << '\n';
  list.close();
  auto r = testing::RunPython(kCompare, {source, std::to_string(face), dir.File("b.otf"),
                                         platform::Sprintf("%g", scale), dir.File("pairs")});
  if (r.status != 0) return "fontTools failed: " + r.out;
  const size_t at = r.out.rfind("subrs ");
  if (subrs != nullptr && at != std::string::npos) *subrs = r.out.substr(at);
  return at == std::string::npos ? r.out : r.out.substr(0, at);
}

std::string Sanitize(std::span<const uint8_t> font) {
  if (!testing::HaveTool("ots-sanitize")) return "";
  testing::TempDir dir;
  testing::WriteFile(dir.File("f.otf"), font);
  auto r = testing::Run("ots-sanitize " + testing::ShellQuote(dir.File("f.otf")) + " /dev/null 2>&1");
  return r.status == 0 ? "" : r.out;
}

struct Source {
  std::string path;
  int64_t face = 0;
  FontTables tables;
  Bytes cff;
};

std::vector<Source> Sources() {
  std::vector<Source> out;
  auto add = [&](const std::string& path, int64_t face) {
    if (path.empty()) return;
    auto t = FileTables(testing::ReadFile(path), face);
    if (!t.ok()) return;
    out.push_back({path, face, *t, t->at("CFF ")});
  };
  const auto cantarell = testing::CantarellFonts();
  const auto inter = testing::InterFonts();
  if (!cantarell.empty()) add(cantarell.front(), 0);
  if (!inter.empty()) add(inter.front(), 0);
  add(testing::NotoSansCJKRegular(), 0);
  return out;
}

TEST(CFFSubsetFonts, KeepingAHundredGlyphs) {
  if (!testing::HaveFontTools()) GTEST_SKIP() << "python3-fonttools missing";
  const auto sources = Sources();
  if (sources.empty()) GTEST_SKIP() << "no CFF fonts installed";
  for (const auto& s : sources) {
    // The glyph count from maxp: the Type 2 reader refuses CID-keyed fonts
    // (the CJK face) until their FDs are normalised.
    const Bytes& maxp = s.tables.at("maxp");
    ASSERT_GE(maxp.size(), 6u) << s.path;
    const size_t glyphs = size_t{maxp[4]} << 8 | maxp[5];
    ASSERT_GT(glyphs, 1u) << s.path;
    KeepSet keep;
    for (size_t i = 1; i <= 100; ++i) keep[static_cast<uint16_t>(i * (glyphs - 1) / 100)] = true;
    auto out = subsetCFFCharstrings(s.cff, keep);
    ASSERT_TRUE(out.ok()) << s.path << ": " << out.error().Text();
    EXPECT_LT(out->size(), s.cff.size()) << s.path;
    FontTables t = s.tables;
    t["CFF "] = Bytes(std::move(*out));
    const auto file = SerializeOTF(t).value();
    EXPECT_EQ(Sanitize(file), "") << s.path;
    std::vector<Pair> pairs;
    const size_t step = glyphs > 3000 ? glyphs / 300 : 1;  // the CJK face: kept glyphs and a sample
    for (size_t g = 0; g < glyphs; ++g) {
      const bool kept = keep.count(static_cast<uint16_t>(g)) != 0 && keep.at(static_cast<uint16_t>(g));
      if (kept || g % step == 0) pairs.push_back({g, g, kept ? 'k' : 'd'});
    }
    std::string subrs;
    EXPECT_EQ(Compare(s.path, s.face, file, 1, pairs, &subrs), "") << s.path;
    // The subroutine counts of source and subset are the same.
    const size_t mid = subrs.find(']');
    ASSERT_NE(mid, std::string::npos) << subrs;
    EXPECT_EQ(subrs.substr(6, mid - 5), subrs.substr(mid + 2, mid - 5)) << s.path << " " << subrs;
  }
}

// A complete font around a compacted CFF table, from generated tables.
std::vector<uint8_t> Wrap(const std::vector<uint8_t>& cff, uint16_t glyphs) {
  std::vector<uint16_t> widths(glyphs, 1000);
  const auto [asc, desc] = defaultVerticalMetrics(1000);
  const CharMap none;
  FontTables t{{"CFF ", Bytes(cff)},
               {"head", Bytes(buildHeadTable(1000))},
               {"hhea", Bytes(buildHheaTableForUnits(glyphs, 1000, 1000))},
               {"maxp", Bytes(buildCFFMaxpTable(glyphs))},
               {"hmtx", Bytes(buildHmtxTable(widths))},
               {"OS/2", Bytes(BuildOS2TableWithMetrics(asc, desc))},
               {"name", Bytes(buildNameTable())},
               {"post", Bytes(BuildPostTable())},
               {"cmap", Bytes(BuildCmapTable(glyphs, &none))}};
  return SerializeOTF(t).value();
}

TEST(CFFSubsetFonts, CompactingTheCJKFaceInAnOrder) {
  const std::string path = testing::NotoSansCJKRegular();
  if (path.empty() || !testing::HaveFontTools()) GTEST_SKIP() << "fonts-noto-cjk or python3-fonttools missing";
  auto tables = FileTables(testing::ReadFile(path), 0).value();
  const uint16_t n = U16(tables.at("maxp").data() + 4);
  auto r = compactCFFOrdered(tables.at("CFF "), n, {5, 3, 5, 0});
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r->order, (std::vector<uint16_t>{0, 5, 3}));
  const auto info = getCFFCharsetInfo(r->cff, 3);
  ASSERT_TRUE(info.ok);
  EXPECT_EQ(info.registry, "Adobe");
  EXPECT_EQ(info.ordering, "Identity");
  EXPECT_EQ(info.charset, (std::vector<int32_t>{0, 1, 2}));
  const auto file = Wrap(r->cff, 3);
  EXPECT_EQ(Sanitize(file), "");
  EXPECT_EQ(Compare(path, 0, file, 1, {{0, 0, 'k'}, {5, 1, 'k'}, {3, 2, 'k'}}, nullptr), "");
  // fontTools reads the same ROS and CID = GID.
  testing::TempDir dir;
  testing::WriteFile(dir.File("c.otf"), file);
  auto py = testing::RunPython(R"(
import sys
from fontTools.ttLib import TTFont
top = TTFont(sys.argv[1])['CFF '].cff[0]
print(top.ROS, top.charset)
)", {dir.File("c.otf")});
  EXPECT_EQ(py.out, "('Adobe', 'Identity', 0) ['.notdef', 'cid00001', 'cid00002']\n");
}

// Flat rewrites keep the outlines; rewrites under [2 0 0 2 0 0] double them.
TEST(CFFSubsetFonts, RewritesKeepOutlines) {
  if (!testing::HaveFontTools()) GTEST_SKIP() << "python3-fonttools missing";
  auto sources = Sources();
  if (sources.empty()) GTEST_SKIP() << "no CFF fonts installed";
  sources.resize(std::min<size_t>(sources.size(), 2));  // the name-keyed Cantarell and Inter
  for (const auto& s : sources) {
    type2Font font = readType2Font(s.cff).value();
    if (font.cid) continue;
    std::vector<Bytes> flat;
    std::vector<uint8_t> out;
    int64_t steps = 0;
    for (size_t g = 0; g < font.chars.size(); ++g) {
      out.clear();
      type2State st = newType2State(&font, static_cast<uint16_t>(g), &steps);
      st.out = &out;
      ASSERT_TRUE(st.run(type2GlyphProgram(font, g), 0).ok()) << s.path << " glyph " << g;
      flat.push_back(Bytes(out));
    }
    const Matrix twice = {2, 0, 0, 2, 0, 0};
    auto scaled = normalizeType2ProgramsMatrix(s.cff, &twice);
    ASSERT_TRUE(scaled.ok()) << scaled.error().Text();
    // About 400 glyphs of each font, spread over all of it.
    std::vector<Pair> pairs;
    const size_t step = std::max<size_t>(1, font.chars.size() / 400);
    for (size_t g = 0; g < font.chars.size(); g += step) pairs.push_back({g, g, 'k'});
    for (const auto& [programs, scale] : {std::pair{flat, 1.0}, std::pair{scaled->programs, 2.0}}) {
      auto rebuilt = rebuildNamedCFF(s.cff, font, programs, false, nullptr);
      ASSERT_TRUE(rebuilt.ok()) << rebuilt.error().Text();
      FontTables t = s.tables;
      t["CFF "] = Bytes(std::move(*rebuilt));
      EXPECT_EQ(Compare(s.path, 0, SerializeOTF(t).value(), scale, pairs, nullptr), "") << s.path << " x" << scale;
    }
  }
}

}  // namespace
}  // namespace font
