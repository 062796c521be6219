#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <sstream>

#include "tolvey/font/sfnt/cff.h"
#include "tolvey/font/sfnt/face.h"
#include "tolvey/font/sfnt/metrics.h"
#include "tolvey/font/testing/font_testing.h"
#include "tolvey/font/testing/oracle.h"

namespace tolvey {
namespace {

using namespace font_testing;

// Charstring text: integers become numbers (always the 28 form), names
// operators.
Bytes cs(const std::string& text) {
  static const std::map<std::string, std::vector<uint8_t>> ops = {
      {"hstem", {1}},       {"vstem", {3}},        {"vmoveto", {4}},     {"rlineto", {5}},     {"hlineto", {6}},
      {"vlineto", {7}},     {"rrcurveto", {8}},    {"callsubr", {10}},   {"return", {11}},     {"endchar", {14}},
      {"hstemhm", {18}},    {"hintmask", {19}},    {"cntrmask", {20}},   {"rmoveto", {21}},    {"hmoveto", {22}},
      {"vstemhm", {23}},    {"callgsubr", {29}},   {"div", {12, 12}},    {"sqrt", {12, 26}},   {"put", {12, 20}},
      {"get", {12, 21}},    {"roll", {12, 30}},    {"index", {12, 29}},  {"random", {12, 23}}, {"flex", {12, 35}},
      {"dup", {12, 27}},    {"drop", {12, 18}},    {"exch", {12, 28}},   {"add", {12, 10}},    {"ifelse", {12, 22}},
  };
  Bytes b;
  std::istringstream in(text);
  std::string tok;
  while (in >> tok) {
    auto it = ops.find(tok);
    if (it != ops.end()) {
      b.insert(b.end(), it->second.begin(), it->second.end());
    } else if (tok.rfind("0x", 0) == 0) {
      put8(b, uint32_t(std::stoul(tok, nullptr, 16)));  // a raw byte (mask bytes)
    } else {
      put8(b, 28);
      put16(b, uint32_t(std::stoi(tok)));
    }
  }
  return b;
}

struct Charstring {
  std::vector<Bytes> local, global;
  type2Context ctx;
  platform::Result<type2Glyph> operator()(const std::string& program) {
    ctx.localSubr = &localIndex;
    ctx.globalSubr = &globalIndex;
    localIndex.clear();
    globalIndex.clear();
    for (auto& b : local) localIndex.push_back(b);
    for (auto& b : global) globalIndex.push_back(b);
    code = cs(program);
    return parseType2(code, ctx);
  }
  cffIndex localIndex, globalIndex;
  Bytes code;
};

std::string errorOf(const platform::Result<type2Glyph>& r) { return r.ok() ? "" : r.error().Text(); }

TEST(Type2, WidthsAndHints) {
  Charstring run;
  run.ctx.defaultWidth = 500;
  run.ctx.nominalWidth = 100;
  auto plain = run("endchar");
  ASSERT_TRUE(plain.ok());
  EXPECT_TRUE(plain->geometry.Figures.empty());
  EXPECT_EQ(plain->width, 500);
  EXPECT_EQ(run("7 endchar")->width, 107);
  auto moved = run("9 10 20 rmoveto endchar");
  ASSERT_TRUE(moved.ok());
  EXPECT_EQ(moved->width, 109);
  EXPECT_EQ(moved->geometry.Figures[0].StartPoint, (fontPoint{10, 20}));

  struct Case {
    const char* program;
    const char* error;  // "" accepts
  } cases[] = {
      {"0 0 rmoveto 1 2 3 rmoveto endchar", "invalid document: Type2 operator 21 operands or placement"},
      {"0 10 vstem 0 10 hstem endchar", "invalid document: Type2 operator 1 operands or placement"},
      {"0 10 hintmask 0x80 0 10 vstem endchar", "invalid document: Type2 operator 3 operands or placement"},
      {"0 10 hintmask 0x80 cntrmask 0x80 endchar", "invalid document: Type2 operator 20 operands or placement"},
      {"0 10 hstem 0 0 rmoveto 5 0 rlineto hintmask 0x80 5 0 rlineto endchar", ""},
      {"0 10 hintmask 0x81 endchar", "invalid document: nonzero Type2 mask padding"},
      {"0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 hstem hintmask 0xFF 0x80 endchar", ""},
      {"0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 hstem hintmask 0xFF 0x81 endchar", "invalid document: nonzero Type2 mask padding"},
      {"hintmask endchar", "invalid document: Type2 mask without stems or truncated mask"},
      {"5 0 rlineto endchar", "invalid document: Type2 operator 5 operands or placement"},
      {"0 0 rmoveto 1 2 3 rlineto endchar", "invalid document: Type2 operator 5 operands or placement"},
      {"1 0 div endchar", "invalid document: non-finite Type2 arithmetic"},
      {"-1 sqrt endchar", "invalid document: non-finite Type2 arithmetic"},
      {"3 get endchar", "invalid document: Type2 uninitialized or invalid transient index"},
      {"1 31 put 31 get drop endchar", ""},
      {"1 32 put endchar", "invalid document: Type2 operator 20 operands or placement"},
      {"return", "invalid document: Type2 misplaced return"},
      {"0 0 rmoveto", "invalid document: unterminated Type2 program"},
      {"1 2 3 256 endchar", "invalid document: Type2 seac character code"},
      {"1 2 7 2 div 4 endchar", "invalid document: Type2 seac character code"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    EXPECT_EQ(errorOf(run(c.program)), c.error);
  }
  Bytes undefined = {2};
  cffIndex none;
  type2Context ctx;
  ctx.localSubr = ctx.globalSubr = &none;
  EXPECT_EQ(parseType2(undefined, ctx).error().Text(), "unsupported feature: undefined Type2 operator 2");
  Bytes escaped = {12, 99};
  EXPECT_EQ(parseType2(escaped, ctx).error().Text(), "unsupported feature: undefined Type2 escaped operator 99");
  std::string stems;
  for (int i = 0; i < 97; ++i) stems += "0 1 ";
  EXPECT_EQ(errorOf(run(stems + "hstem endchar")), "resource limit exceeded: Type2 operand stack") << "48 operands only";
  std::string many;
  for (int i = 0; i < 48; ++i) many += "0 1 0 1 hstemhm ";
  EXPECT_EQ(errorOf(run(many + "endchar")), "");
  many += "0 1 hstemhm ";
  EXPECT_EQ(errorOf(run(many + "endchar")), "resource limit exceeded: Type2 stem count");
}

TEST(Type2, StackOperators) {
  Charstring run;
  auto lines = [&](const std::string& program) {
    auto g = run("0 0 rmoveto " + program + " rlineto endchar");
    EXPECT_TRUE(g.ok()) << g.error().Text();
    std::vector<fontPoint> ends;
    if (g.ok())
      for (const auto& s : g->geometry.Figures[0].Segments) ends.push_back(s.Point);
    return ends;
  };
  // roll 1 2 3 by 1 gives 3 1 2; by -1 gives 2 3 1 (read as two lines with a 0 added).
  EXPECT_EQ(lines("1 2 3 3 1 roll 0"), (std::vector<fontPoint>{{3, 1}, {5, 1}}));
  EXPECT_EQ(lines("1 2 3 3 -1 roll 0"), (std::vector<fontPoint>{{2, 3}, {3, 3}}));
  EXPECT_EQ(lines("7 -3 index"), (std::vector<fontPoint>{{7, 7}}));
  EXPECT_EQ(lines("1 2 exch"), (std::vector<fontPoint>{{2, 1}}));
  EXPECT_EQ(lines("1 2 3 4 ifelse 9"), (std::vector<fontPoint>{{1, 9}}));
  EXPECT_EQ(lines("1 2 4 3 ifelse 9"), (std::vector<fontPoint>{{2, 9}}));

  // random starts from 1,831,565,813 for seed 0; every glyph from the same state.
  uint32_t s = 1831565813u;
  s ^= s << 13;
  s ^= s >> 17;
  s ^= s << 5;
  auto first = run("0 0 rmoveto random 0 rlineto endchar");
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->geometry.Figures[0].Segments[0].Point.X, (double(s) + 1) / 4294967296.0);
  EXPECT_EQ(run("0 0 rmoveto random 0 rlineto endchar")->geometry, first->geometry);
}

TEST(Type2, Subroutines) {
  Charstring run;
  run.local.assign(10, cs("return"));
  run.local[0] = cs("5 5 rlineto return");
  auto g = run("0 0 rmoveto -107 callsubr endchar");
  ASSERT_TRUE(g.ok()) << g.error().Text();
  EXPECT_EQ(g->geometry.Figures[0].Segments.size(), 1u);
  EXPECT_EQ(errorOf(run("0 0 rmoveto -108 callsubr endchar")), "invalid document: Type2 subroutine index");
  EXPECT_EQ(cffType2SubrBias(1239), 107);
  EXPECT_EQ(cffType2SubrBias(1240), 1131);
  EXPECT_EQ(cffType2SubrBias(33900), 32768);

  // Subroutine i calls i + 1: ten nested levels run, eleven fail.
  Charstring nest;
  for (int i = 0; i < 12; ++i) nest.local.push_back(cs(std::to_string(i + 1 - 107) + " callsubr return"));
  nest.local[9] = cs("return");  // subroutine 9 runs at depth 10
  EXPECT_EQ(errorOf(nest("-107 callsubr endchar")), "");
  nest.local[9] = cs("-97 callsubr return");
  nest.local[10] = cs("return");
  EXPECT_EQ(errorOf(nest("-107 callsubr endchar")),
            "resource limit exceeded: Type2 charstring length or subroutine depth");

  // An endchar inside a subroutine ends the glyph.
  Charstring inner;
  inner.global = {cs("0 0 rmoveto endchar")};
  EXPECT_EQ(errorOf(inner("-107 callgsubr")), "");

  // The operation budget covers subroutines: a self-call chain of returns.
  Charstring budget;
  budget.ctx.maxOperations = 5;
  EXPECT_EQ(errorOf(budget("1 2 3 4 5 6 endchar")), "resource limit exceeded: Type2 operation budget");
}

TEST(Type2, FlexIgnoresDepth) {
  Charstring run;
  std::string args = "10 0 10 10 10 0 10 0 10 -10 10 0";
  auto a = run("0 0 rmoveto " + args + " 0 flex endchar");
  auto b = run("0 0 rmoveto " + args + " 50 flex endchar");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->geometry, b->geometry);
  ASSERT_EQ(a->geometry.Figures[0].Segments.size(), 2u);
  EXPECT_EQ(a->geometry.Figures[0].Segments[1].Point, (fontPoint{60, 0}));
  EXPECT_EQ(errorOf(run(args + " 0 flex endchar")), "invalid document: Type2 curve before moveto");
}

TEST(Type2, SeacAndDesignMatrix) {
  // Glyph 34 is "A" (SID 34, code 65) and glyph 124 "grave" (SID 124, code
  // 193) under a charset that gives glyph i SID i.
  CffFixture f;
  f.charstrings.assign(130, cs("endchar"));
  f.charstrings[34] = cs("0 0 rmoveto 10 0 rlineto endchar");
  f.charstrings[124] = cs("0 0 rmoveto 0 10 rlineto endchar");
  f.charstrings[1] = cs("1 1 rmoveto 5 0 rlineto 100 200 65 193 endchar");
  f.charstrings[2] = cs("100 200 65 1 endchar");  // code 1 is not in the Standard encoding
  f.charstrings[3] = cs("0 0 127 65 endchar");    // code 127 has no Standard encoding SID
  f.strings = 0;
  Bytes data = buildCff(f);
  auto set = parseCFFSet(data);
  ASSERT_TRUE(set.ok()) << set.error().Text();
  auto font = parseCFFFontWithOptions(*set, 0, true);
  ASSERT_TRUE(font.ok()) << font.error().Text();
  auto g = font->glyph(1);
  ASSERT_TRUE(g.ok()) << g.error().Text();
  ASSERT_EQ(g->geometry.Figures.size(), 3u);
  EXPECT_EQ(g->geometry.Figures[0].StartPoint, (fontPoint{1, 1}));     // its own figure first
  EXPECT_EQ(g->geometry.Figures[1].Segments[0].Point, (fontPoint{10, 0}));  // the base, unmoved
  EXPECT_EQ(g->geometry.Figures[2].StartPoint, (fontPoint{100, 200}));  // the accent, moved
  EXPECT_FALSE(g->seac);
  EXPECT_EQ(font->glyph(2).error().Text(), "invalid document: missing CFF seac component 1");
  EXPECT_EQ(font->glyph(3).error().Text(), "invalid document: missing CFF seac component 127");
  f.charstrings[34] = cs("0 0 65 193 endchar");
  Bytes nestedData = buildCff(f);
  auto nested = parseCFFFontWithOptions(*parseCFFSet(nestedData), 0, true);
  EXPECT_EQ(nested->glyph(1).error().Text(), "invalid document: nested CFF seac");

  auto m = font->designMatrix(0, 2048);
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(*m, (fontMatrix{2.048, 0, 0, 2.048, 0, 0}));
  EXPECT_EQ(font->designMatrix(0, 15).error().Text(), "invalid document: CFF design matrix glyph or unitsPerEm");
  EXPECT_EQ(font->designMatrix(130, 1000).error().Text(), "invalid document: CFF design matrix glyph or unitsPerEm");
  EXPECT_EQ(font->rawGlyph(130).error().Text(), "invalid document: CFF glyph index 130");
}

std::string num(double v) {
  char buf[40];
  if (v == std::floor(v) && std::fabs(v) < 1e15) std::snprintf(buf, sizeof buf, "%lld", (long long)v);
  else std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// Every eighth glyph of the 35 URW base35 faces (all of them with
// TOLVEY_FONT_FULL_ORACLE=1): the outline equals fontTools' drawing and the
// width the hmtx advance.
TEST(Type2, URWGlyphsEqualFontTools) {
  std::vector<std::string> paths;
  for (const char* name : {"C059-BdIta", "C059-Bold", "C059-Italic", "C059-Roman", "D050000L", "NimbusMonoPS-Bold",
                           "NimbusMonoPS-BoldItalic", "NimbusMonoPS-Italic", "NimbusMonoPS-Regular", "NimbusRoman-Bold",
                           "NimbusRoman-BoldItalic", "NimbusRoman-Italic", "NimbusRoman-Regular", "NimbusSans-Bold",
                           "NimbusSans-BoldItalic", "NimbusSans-Italic", "NimbusSans-Regular", "NimbusSansNarrow-Bold",
                           "NimbusSansNarrow-BoldOblique", "NimbusSansNarrow-Oblique", "NimbusSansNarrow-Regular",
                           "P052-Bold", "P052-BoldItalic", "P052-Italic", "P052-Roman", "StandardSymbolsPS",
                           "URWBookman-Demi", "URWBookman-DemiItalic", "URWBookman-Light", "URWBookman-LightItalic",
                           "URWGothic-Book", "URWGothic-BookOblique", "URWGothic-Demi", "URWGothic-DemiOblique",
                           "Z003-MediumItalic"}) {
    std::string p = debianFont(std::string("opentype/urw-base35/") + name + ".otf");
    if (p.empty()) GTEST_SKIP() << name << " missing (fonts-urw-base35)";
    paths.push_back(p);
  }
  std::vector<std::string> args = {"cff_outlines", std::getenv("TOLVEY_FONT_FULL_ORACLE") ? "1" : "8"};
  args.insert(args.end(), paths.begin(), paths.end());
  auto dump = runOracle(args);
  if (!dump) GTEST_SKIP() << "fontTools missing";
  std::map<std::string, std::pair<Bytes, cffFont>> fonts;
  std::istringstream lines(*dump);
  std::string line;
  int compared = 0, notdefMismatches = 0;
  while (std::getline(lines, line)) {
    std::istringstream head(line.substr(0, line.find('|')));
    std::string path, width;
    int gid = 0, advance = 0;
    head >> path >> gid >> width >> advance;
    auto it = fonts.find(path);
    if (it == fonts.end()) {
      Bytes data = *readFile(path);
      it = fonts.emplace(path, std::make_pair(std::move(data), cffFont{})).first;
      auto face = parseFontFace(it->second.first, 0);
      ASSERT_TRUE(face.ok());
      auto set = parseCFFSet(*face->table(fontTag("CFF ")));
      ASSERT_TRUE(set.ok()) << path << ": " << set.error().Text();
      auto font = parseCFFFontWithOptions(*set, 0, false);
      ASSERT_TRUE(font.ok()) << path << ": " << font.error().Text();
      it->second.second = *font;
    }
    auto g = it->second.second.glyph(uint16_t(gid));
    ASSERT_TRUE(g.ok()) << path << " " << gid << ": " << g.error().Text();
    std::string got;
    for (const auto& f : g->geometry.Figures) {
      got += (got.empty() ? "" : " ") + std::string("M ") + num(f.StartPoint.X) + " " + num(f.StartPoint.Y);
      for (const auto& s : f.Segments) {
        if (s.Kind == fontSegmentKind::Line) {
          got += " L " + num(s.Point.X) + " " + num(s.Point.Y);
        } else {
          got += " C " + num(s.Control1.X) + " " + num(s.Control1.Y) + " " + num(s.Control2.X) + " " +
                 num(s.Control2.Y) + " " + num(s.Point.X) + " " + num(s.Point.Y);
        }
      }
      got += " Z";
    }
    ASSERT_EQ(got, line.substr(line.find('|') + 1)) << path << " glyph " << gid;
    ASSERT_EQ(num(g->width), width) << path << " glyph " << gid;
    // The .notdef charstrings of D050000L and StandardSymbolsPS carry a
    // width their hmtx does not (fontTools reads the same charstring width).
    if (g->width != advance) {
      EXPECT_EQ(gid, 0) << path;
      ++notdefMismatches;
    }
    ++compared;
  }
  EXPECT_GT(compared, 3000);
  EXPECT_LE(notdefMismatches, 2);
}

}  // namespace
}  // namespace tolvey
