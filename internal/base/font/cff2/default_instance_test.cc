#include "internal/base/font/cff2/default_instance.h"

#include <gtest/gtest.h>

#include "internal/base/font/cff/cff_charset.h"
#include "internal/base/font/testing/font_testing.h"
#include "internal/base/font/type2/type2.h"
#include "internal/platform/format.h"

namespace font {
namespace {

// CFF2 fonts built by fontTools: glyph A's right edge moves with the weight
// axis (a blend), B is a curve, C has no outline.
constexpr char kBuild[] = R"(
import sys
from fontTools.fontBuilder import FontBuilder
from fontTools.misc.psCharStrings import T2CharString
from fontTools.pens.t2CharStringPen import T2CharStringPen
out, upem, defaultMatrix, variable, psName, oneMetric = sys.argv[1], int(sys.argv[2]), sys.argv[3] == '1', sys.argv[4] == '1', sys.argv[5], sys.argv[6] == '1'
fb = FontBuilder(upem, isTTF=False)
order = ['.notdef', 'A', 'B', 'C']
fb.setupGlyphOrder(order)
fb.setupCharacterMap({0x41: 'A', 0x42: 'B'})
names = {'familyName': 'Var Test', 'styleName': 'Regular'}
if psName != '-':
    names['psName'] = psName
fb.setupNameTable(names)
if variable:
    fb.setupFvar([('wght', 100, 400, 900, 'Weight')], [])
    A = T2CharString(program=[100, 100, 'rmoveto', 300, 50, 1, 'blend', 0, 'rlineto', 0, 300, 'rlineto', -300, -50, 1, 'blend', 0, 'rlineto'])
else:
    A = T2CharString(program=[100, 100, 'rmoveto', 300, 0, 'rlineto', 0, 300, 'rlineto', -300, 0, 'rlineto'])
pen = T2CharStringPen(None, None, CFF2=True)
pen.moveTo((50, 50)); pen.lineTo((550.5, 50)); pen.curveTo((550, 300), (300, 500.25), (50, 300)); pen.closePath()
charstrings = {'.notdef': T2CharString(program=[]), 'A': A, 'B': pen.getCharString(None, None), 'C': T2CharString(program=[])}
fb.setupCFF2(charstrings, regions=[{'wght': (0, 1, 1)}] if variable else None)
if defaultMatrix:
    fb.font['CFF2'].cff.topDictIndex[0].FontMatrix = [0.001, 0, 0, 0.001, 0, 0]
metrics = {'.notdef': (500, 0), 'A': (600, 100), 'B': (650, 50), 'C': (700, 0)}
fb.setupHorizontalMetrics(metrics)
fb.setupHorizontalHeader(ascent=800, descent=-200)
fb.setupOS2()
fb.setupPost()
if oneMetric:
    fb.font['hhea'].numberOfHMetrics = 1
    fb.font['hmtx'].metrics = {g: (500, 0) for g in order}
fb.save(out)
)";

struct Built {
  Bytes font;
  std::string path;
};

class CFF2Fonts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { dir_ = new testing::TempDir(); }
  static void TearDownTestSuite() { delete dir_; }
  void SetUp() override {
    if (!testing::HaveFontTools()) GTEST_SKIP() << "python3-fonttools missing";
  }
  // upem, FontMatrix left at its default, variable, PostScript name, one metric.
  static Built Build(int upem, bool defaultMatrix, bool variable, const std::string& ps, bool oneMetric = false) {
    const std::string path = dir_->File(platform::Sprintf("f%d-%d-%d-%d-%s.otf", upem, defaultMatrix, variable, oneMetric,
                                                          ps == "-" ? "none" : "name"));
    auto r = testing::RunPython(kBuild, {path, std::to_string(upem), defaultMatrix ? "1" : "0", variable ? "1" : "0",
                                         ps, oneMetric ? "1" : "0"});
    EXPECT_EQ(r.status, 0) << r.out;
    return {testing::ReadFile(path), path};
  }
  static testing::TempDir* dir_;
};

testing::TempDir* CFF2Fonts::dir_ = nullptr;

std::string Err(const Bytes& b) {
  auto r = DefaultCFF2Font(b);
  return r.ok() ? "" : r.error().Text();
}

Bytes Edit(const Bytes& font, const std::function<void(FontTables&)>& edit) {
  auto t = FileTables(font, 0).value();
  edit(t);
  return Bytes(SerializeOTF(t).value());
}

TEST(DefaultCFF2Font, OtherFontsPassThrough) {
  std::vector<Bytes> inputs = {Bytes(std::vector<uint8_t>{'O', 'T', 'T', 'O'}),
                               Bytes::Copy(std::string_view("wOFF\0\0\0\0\0\0\0\0CFF2", 16))};
  for (const auto& path : {testing::DejaVuFonts(), testing::CantarellFonts()}) {
    if (!path.empty()) inputs.push_back(testing::ReadFile(path.front()));
  }
  for (const auto& in : inputs) {
    auto r = DefaultCFF2Font(in);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->data(), in.data());
  }
}

TEST_F(CFF2Fonts, DefaultInstanceKeepsOutlines) {
  const Built v = Build(1000, true, true, "My Font (Bold)");
  auto r = DefaultCFF2Font(v.font);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  auto t = FileTables(*r, 0).value();
  for (const char* tag : {"CFF2", "fvar", "avar", "STAT", "HVAR", "VVAR", "MVAR", "DSIG"}) EXPECT_EQ(t.count(tag), 0u);
  const Bytes cff = t.at("CFF ");
  const auto info = getCFFCharsetInfo(cff.span(), 4);
  EXPECT_EQ(info.registry, "Adobe");
  EXPECT_EQ(info.ordering, "Identity");
  auto widths = parseCFFWidths(cff, 4);
  ASSERT_TRUE(widths.ok()) << widths.error().Text();
  EXPECT_EQ(*widths, (std::vector<uint16_t>{500, 600, 650, 700}));
  // Glyph C has no outline: its width and endchar.
  auto f = readType2Font(cff).value();
  EXPECT_EQ(testing::Hex(f.chars[3]), "f9 50 0e");
  const std::string name(reinterpret_cast<const char*>(cff.data()) + 4 + 5, 10);
  EXPECT_EQ(name, "MyFontBold");
  testing::TempDir dir;
  testing::WriteFile(dir.File("static.otf"), r->span());
  auto py = testing::RunPython(R"(
import sys
from fontTools.ttLib import TTFont
from fontTools.pens.recordingPen import RecordingPen
a, b = TTFont(sys.argv[1]), TTFont(sys.argv[2])
ga, gb = a.getGlyphSet(), b.getGlyphSet()
for i, name in enumerate(a.getGlyphOrder()):
    pa, pb = RecordingPen(), RecordingPen()
    ga[name].draw(pa)
    gb[b.getGlyphOrder()[i]].draw(pb)
    print(i, pa.value == pb.value, len(pa.value))
)", {v.path, dir.File("static.otf")});
  EXPECT_EQ(py.out, "0 True 0\n1 True 5\n2 True 4\n3 True 0\n") << py.out;
  if (testing::HaveTool("ots-sanitize")) {
    EXPECT_EQ(testing::Run("ots-sanitize " + testing::ShellQuote(dir.File("static.otf")) + " /dev/null >/dev/null 2>&1").status, 0);
  }
}

TEST_F(CFF2Fonts, Refusals) {
  const Built v = Build(1000, true, true, "X");
  EXPECT_EQ(Err(Edit(v.font, [&](FontTables& t) { t["CFF "] = t.at("CFF2"); })), "invalid CFF2 font tables");
  EXPECT_EQ(Err(Edit(v.font, [&](FontTables& t) {
              auto c = t.at("CFF2").ToVector();
              c[1] = 1;
              t["CFF2"] = Bytes(c);
            })),
            "invalid CFF2 header");
  EXPECT_EQ(Err(Edit(v.font, [&](FontTables& t) {
              auto m = t.at("maxp").ToVector();
              PutU32(m.data(), 0x00010000);
              t["maxp"] = Bytes(m);
            })),
            "invalid CFF2 header");
  EXPECT_EQ(Err(Edit(v.font, [&](FontTables& t) {
              auto c = t.at("CFF2").ToVector();
              PutU16(c.data() + 3, static_cast<uint16_t>(c.size()));
              t["CFF2"] = Bytes(c);
            })),
            "invalid CFF2 dictionary length");
  EXPECT_EQ(Err(Edit(v.font, [&](FontTables& t) {
              auto f = t.at("fvar").ToVector();
              PutU16(f.data() + 8, 2);
              t["fvar"] = Bytes(f);
            })),
            "CFF2 variation axis count mismatch");
  EXPECT_EQ(Err(Edit(v.font, [&](FontTables& t) {
              auto m = t.at("maxp").ToVector();
              PutU16(m.data() + 4, 3);
              t["maxp"] = Bytes(m);
            })),
            "invalid CFF2 glyph metrics");
  // Units per em and the FontMatrix.
  EXPECT_EQ(Err(Build(2048, true, false, "X").font), "CFF2 FontMatrix does not match design units");
  EXPECT_EQ(Err(Build(2048, false, false, "X").font), "");
  // A static CFF2 font needs no fvar; one advance serves every glyph; no name.
  const Built s = Build(1000, true, false, "-", true);
  auto r = DefaultCFF2Font(s.font);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  const Bytes cff = FileTables(*r, 0).value().at("CFF ");
  EXPECT_EQ(*parseCFFWidths(cff, 4), (std::vector<uint16_t>{500, 500, 500, 500}));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(cff.data()) + 4 + 5, 10), "SubsetFont");
}

TEST_F(CFF2Fonts, LayoutTablesLoseTheirVariations) {
  const Built v = Build(1000, true, true, "X");
  std::vector<uint8_t> gsub(14, 0), gdef12(18, 0), gpos10(14, 0);
  PutU32(gsub.data(), 0x00010001);
  PutU32(gsub.data() + 10, 99);
  PutU32(gdef12.data(), 0x00010002);
  PutU32(gdef12.data() + 14, 77);
  PutU32(gpos10.data(), 0x00010000);
  PutU32(gpos10.data() + 10, 55);
  auto r = DefaultCFF2Font(Edit(v.font, [&](FontTables& t) {
    t["GSUB"] = Bytes(gsub);
    t["GDEF"] = Bytes(gdef12);
    t["GPOS"] = Bytes(gpos10);
  }));
  ASSERT_TRUE(r.ok()) << r.error().Text();
  auto t = FileTables(*r, 0).value();
  EXPECT_EQ(U32(t.at("GSUB").data()), 0x00010001u);
  EXPECT_EQ(U32(t.at("GSUB").data() + 10), 0u);
  EXPECT_EQ(U32(t.at("GDEF").data() + 14), 77u);  // GDEF 1.2 is carried over
  EXPECT_EQ(U32(t.at("GPOS").data() + 10), 55u);  // GPOS 1.0 has no feature variations
  PutU32(gdef12.data(), 0x00010003);
  auto g13 = DefaultCFF2Font(Edit(v.font, [&](FontTables& t) { t["GDEF"] = Bytes(gdef12); }));
  EXPECT_EQ(U32(FileTables(*g13, 0).value().at("GDEF").data() + 14), 0u);
}

TEST(cffOutlineProgram, Segments) {
  OutlineSegment move{SegmentKind::kMove, {{10, 20}}};
  OutlineSegment line{SegmentKind::kLine, {{15.5f, 20}}};
  OutlineSegment quad{SegmentKind::kQuad, {{0, 0}, {1, 1}}};
  EXPECT_EQ(testing::Hex(*cffOutlineProgram({move, line}, 500)), "f8 88 95 9f 15 ff 00 05 80 00 8b 05 0e");
  EXPECT_EQ(cffOutlineProgram({move, quad}, 500).error().Text(), "invalid CFF2 path operation");
  EXPECT_EQ(testing::Hex(*cffOutlineProgram({}, 40000)), "1c 4e 20 0c 1b 0c 0a 0e");
}

}  // namespace
}  // namespace font
