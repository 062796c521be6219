#include "internal/base/font/type2/type2.h"

#include <gtest/gtest.h>

#include "internal/base/font/cff/cff_strings.h"
#include "internal/base/font/cff/cff_testing.h"
#include "internal/base/font/sfnt/sfnt.h"
#include "internal/base/font/testing/font_testing.h"

namespace font {
namespace {

using testing::CFFSpec;
using testing::T2;

using Program = std::vector<uint8_t>;

// A name-keyed font whose glyph g has SID `sids[g - 1]` (glyph 0 .notdef).
CFFSpec Spec(std::vector<Program> glyphs, std::vector<Program> subrs = {}, std::vector<Program> gsubrs = {},
             cffDict priv = {}, std::vector<uint16_t> sids = {}) {
  CFFSpec spec;
  spec.charstrings = std::move(glyphs);
  spec.subrs = std::move(subrs);
  spec.gsubrs = std::move(gsubrs);
  spec.priv = std::move(priv);
  if (!sids.empty()) spec.charset = testing::Charset0(sids);
  return spec;
}

type2Font Read(const CFFSpec& spec) {
  auto f = readType2Font(Bytes(testing::BuildCFF(spec)));
  EXPECT_TRUE(f.ok()) << f.error().Text();
  return f.ok() ? std::move(*f) : type2Font{};
}

struct Outcome {
  std::string err;
  bool finished = false;
  type2State state;
  Program out;
};

// Runs glyph g of the font as configured by `setup`.
Outcome Exec(type2Font& font, size_t g, const std::function<void(type2State&)>& setup = nullptr) {
  static int64_t steps;
  Outcome o;
  o.state = newType2State(&font, static_cast<uint16_t>(g), &steps);
  if (setup) setup(o.state);
  auto r = o.state.run(type2GlyphProgram(font, g), 0);
  if (r.ok()) {
    o.finished = *r;
  } else {
    o.err = r.error().Text();
  }
  if (o.state.out != nullptr) o.out = *o.state.out;
  return o;
}

std::string RunErr(const Program& p, std::vector<Program> subrs = {}) {
  auto font = Read(Spec({{14}, p}, std::move(subrs)));
  return Exec(font, 1).err;
}

TEST(Type2, ProgramLimits) {
  // 65535 bytes: a moveto, lines of 3 and 4 bytes, endchar.
  Program p = T2().n(0).n(0).op(21).done();
  for (int i = 0; i < 2; ++i) p.insert(p.end(), {0xF7, 0x00, 0x8B, 0x05});
  for (int i = 0; i < 21841; ++i) p.insert(p.end(), {0x8B, 0x8B, 0x05});
  p.push_back(14);
  ASSERT_EQ(p.size(), 65535u);
  EXPECT_EQ(RunErr(p), "");
  p.insert(p.end() - 1, 0x8B);
  EXPECT_EQ(RunErr(p), "Type2 implementation limit exceeded");

  // Subroutine k calls subroutine k + 1; the last one returns.
  auto chain = [](int levels) {
    std::vector<Program> subrs;
    for (int k = 0; k + 1 < levels; ++k) subrs.push_back(T2().n(k + 1 - 107).op(10).op(11).done());
    subrs.push_back({11});
    return subrs;
  };
  const Program glyph = T2().n(0).n(0).op(21).n(-107).op(10).op(14).done();
  EXPECT_EQ(RunErr(glyph, chain(10)), "");
  EXPECT_EQ(RunErr(glyph, chain(11)), "Type2 implementation limit exceeded");

  // 20000 push-drop pairs, called 27 times: more than 2^20 tokens.
  Program big;
  for (int i = 0; i < 20000; ++i) big.insert(big.end(), {0x8B, 0x0C, 0x12});
  big.push_back(11);
  T2 calls;
  for (int i = 0; i < 27; ++i) calls.n(-107).op(10);
  calls.op(14);
  EXPECT_EQ(RunErr(calls.done(), {big}), "Type2 execution limit exceeded");
  T2 fewer;
  for (int i = 0; i < 26; ++i) fewer.n(-107).op(10);
  fewer.op(14);
  EXPECT_EQ(RunErr(fewer.done(), {big}), "");
}

TEST(Type2, SubroutineBias) {
  struct Case {
    size_t subrs;
    int operand;
  };
  for (const Case& c : {Case{1239, -107}, Case{1240, -1131}, Case{33899, -1131}, Case{33900, -32768}}) {
    std::vector<Program> subrs(c.subrs, Program{11});
    const Program glyph = T2().n(c.operand).op(10).op(14).done();
    EXPECT_EQ(RunErr(glyph, subrs), "") << c.subrs;
    const double beyond = static_cast<double>(c.subrs) - type2Bias(c.subrs);
    const Program past = T2().n(beyond < 32768 ? beyond : -type2Bias(c.subrs) - 1).op(10).op(14).done();
    EXPECT_EQ(RunErr(past, subrs), "invalid Type2 subroutine number") << c.subrs;
  }
  EXPECT_EQ(RunErr(T2().op(10).op(14).done(), {{11}}), "missing Type2 subroutine number");
  EXPECT_EQ(RunErr(T2().n(-106.5).op(10).op(14).done(), {{11}, {11}}), "invalid Type2 subroutine number");
}

TEST(Type2, Widths) {
  auto font = Read(Spec({T2().n(150).op(14).done(), {14}, {}, T2().n(1).n(2).n(3).op(1).n(4).n(5).op(1).op(14).done()},
                        {}, {}, {{20, {333}}, {21, {100}}}));
  auto width = [&](size_t g) {
    auto o = Exec(font, g, [](type2State& s) { s.widthOnly = true; });
    EXPECT_EQ(o.err, "");
    return o.state.width;
  };
  EXPECT_EQ(width(0), 250);
  EXPECT_EQ(width(1), 333);
  EXPECT_EQ(width(2), 333);  // an empty charstring
  EXPECT_EQ(width(3), 101);  // hstem with three operands: the first is the width
  auto hstem2 = Read(Spec({T2().n(1).n(2).op(1).n(3).op(1).op(14).done()}, {}, {}, {{20, {7}}}));
  auto o = Exec(hstem2, 0);
  EXPECT_EQ(o.err, "invalid Type2 stem hints");  // the later odd stem operator
  EXPECT_EQ(o.state.width, 7);

  // parseCFFWidths: rounding halves away, limits.
  auto widths = [](double w, double nominal) {
    auto cff = testing::BuildCFF(Spec({T2().n(w).op(14).done()}, {}, {}, {{21, {nominal}}}));
    return parseCFFWidths(Bytes(cff), 1);
  };
  EXPECT_EQ(widths(0.5, 0)->at(0), 1);  // halves round away from zero
  EXPECT_EQ(widths(535, 65000)->at(0), 65535);
  EXPECT_EQ(widths(535.5, 65000).error().Text(), "CFF glyph 0 width cannot be represented");
  EXPECT_EQ(parseCFFWidths(Bytes(testing::BuildCFF(Spec({{14}}))), 2).error().Text(),
            "CFF glyph count differs from metrics");
  // A negative width of a glyph 0 that draws nothing becomes 0.
  EXPECT_EQ(parseCFFWidths(Bytes(testing::BuildCFF(Spec({T2().n(-5).op(14).done()}))), 1)->at(0), 0);
  // A run that fails before its width is decided keeps the default.
  auto failing = testing::BuildCFF(Spec({{14}, T2().op(5).done()}, {}, {}, {{20, {44}}}));
  EXPECT_EQ(parseCFFWidths(Bytes(failing), 2)->at(1), 44);
}

TEST(Type2, HintsAndMasks) {
  // Four operators of 24 stems each reach the limit of 96.
  T2 many;
  for (int k = 0; k < 4; ++k) {
    for (int i = 0; i < 48; ++i) many.n(i);
    many.op(k % 2 ? 3 : 1);
  }
  const Program full = many.done();
  Program ok = full;
  ok.push_back(14);
  EXPECT_EQ(RunErr(ok), "");
  Program over = full;
  auto extra = T2().n(0).n(1).op(18).op(14).done();
  over.insert(over.end(), extra.begin(), extra.end());
  EXPECT_EQ(RunErr(over), "invalid Type2 stem hints");
  EXPECT_EQ(RunErr(T2().op(19).raw({0}).op(14).done()), "Type2 mask has no stem hints");
  // Nine stems need two mask bytes.
  T2 nine;
  for (int i = 0; i < 18; ++i) nine.n(i);
  nine.op(1).op(19).raw({0xFF});
  EXPECT_EQ(RunErr(nine.done()), "truncated Type2 hint mask");
  EXPECT_EQ(RunErr(T2(nine).raw({0x80}).op(14).done()), "");
  // Implicit vstems before hintmask; cntrmask with them changes the program.
  auto font = Read(Spec({T2().n(0).n(5).op(1).n(1).n(2).op(20).raw({0xC0}).op(14).done()}));
  Program out;
  auto o = Exec(font, 0, [&](type2State& s) { s.out = &out; });
  EXPECT_EQ(o.err, "");
  EXPECT_TRUE(o.state.changed);
  EXPECT_EQ(testing::Hex(o.out), "8b 90 01 8c 8d 17 14 c0 0e");
}

TEST(Type2, PathErrors) {
  EXPECT_EQ(RunErr(T2().n(1).n(1).op(5).op(14).done()), "Type2 path has no moveto");
  T2 flex;
  flex.n(0).n(0).op(21);
  for (int i = 0; i < 12; ++i) flex.n(1);
  EXPECT_EQ(RunErr(flex.op(1235).op(14).done()), "invalid Type2 path operands for operator 1235");
  EXPECT_EQ(RunErr(T2().n(0).n(0).op(21).n(1).op(5).op(14).done()), "invalid Type2 path operands for operator 5");
  EXPECT_EQ(RunErr(T2().n(1).n(2).n(3).n(4).op(21).op(14).done()), "invalid Type2 moveto operands");
  EXPECT_EQ(RunErr(T2().n(0).n(0).op(21).done()), "Type2 program has no terminator");
  EXPECT_EQ(RunErr(T2().op(11).done()), "Type2 return outside subroutine");
  EXPECT_EQ(RunErr(T2().n(1).n(2).op(14).done()), "invalid Type2 endchar operands");
  EXPECT_EQ(RunErr({28, 1}), "truncated Type2 number");
  EXPECT_EQ(RunErr({255, 1, 2}), "truncated Type2 number");
  EXPECT_EQ(RunErr({12}), "truncated Type2 operator");
  EXPECT_EQ(RunErr(T2().op(2).done()), "unsupported Type2 operator 2");
  EXPECT_EQ(RunErr(T2().op(1225).done()), "unsupported Type2 operator 1225");
  T2 stack;
  for (int i = 0; i < 49; ++i) stack.n(1);
  EXPECT_EQ(RunErr(stack.op(14).done()), "invalid Type2 operand stack");
}

TEST(Type2, Arithmetic) {
  // The operator's result is left as the width of an endchar (odd count).
  auto result = [](T2 p) {
    auto font = Read(Spec({p.op(14).done()}));
    auto o = Exec(font, 0);
    EXPECT_EQ(o.err, "");
    EXPECT_TRUE(o.state.changed);
    return o.state.width;
  };
  EXPECT_EQ(result(T2().n(2).n(3).op(1210)), 5);
  EXPECT_EQ(result(T2().n(2).n(3).op(1211)), -1);
  EXPECT_EQ(result(T2().n(2).n(3).op(1224)), 6);
  EXPECT_EQ(result(T2().n(3).n(2).op(1212)), 1.5);
  EXPECT_EQ(result(T2().n(-3).op(1209)), 3);
  EXPECT_EQ(result(T2().n(3).op(1214)), -3);
  EXPECT_EQ(result(T2().n(9).op(1226)), 3);
  EXPECT_EQ(result(T2().n(1).n(0).op(1203)), 0);
  EXPECT_EQ(result(T2().n(1).n(0).op(1204)), 1);
  EXPECT_EQ(result(T2().n(0).op(1205)), 1);
  EXPECT_EQ(result(T2().n(2).n(2).op(1215)), 1);
  EXPECT_EQ(result(T2().n(7).n(8).n(1).n(2).op(1222)), 7);
  EXPECT_EQ(result(T2().n(7).n(8).n(3).n(2).op(1222)), 8);
  EXPECT_EQ(result(T2().n(4).n(5).op(1228).op(1218)), 5);
  EXPECT_EQ(result(T2().n(4).n(5).n(6).n(2).op(1229).op(1210).op(1210).op(1210)), 19);  // index 2 copies 4
  EXPECT_EQ(result(T2().n(4).n(5).n(6).n(-1).op(1229).op(1210).op(1210).op(1210)), 21);  // negative counts as 0
  // a b c 3 1 roll gives c a b: the width (bottom) is c.
  EXPECT_EQ(result(T2().n(1).n(2).n(3).n(3).n(1).op(1230).op(1218).op(1218)), 3);
  EXPECT_EQ(result(T2().n(1).n(2).n(3).n(3).n(-1).op(1230).op(1218).op(1218)), 2);
  EXPECT_EQ(result(T2().n(11).n(3).op(1220).n(3).op(1221)), 11);
  EXPECT_EQ(result(T2().n(5).op(1227).op(1210)), 10);
  struct Case {
    T2 p;
    std::string err;
  };
  const std::vector<Case> cases = {
      {T2().n(1).n(0).op(1212), "invalid Type2 operand stack"},
      {T2().n(-1).op(1226), "invalid Type2 operand stack"},
      {T2().n(3).op(1221), "uninitialized Type2 transient value"},
      {T2().n(1).n(32).op(1220), "invalid Type2 transient index"},
      {T2().n(1.5).op(1221), "invalid Type2 transient index"},
      {T2().op(1210), "missing Type2 operands for operator 1210"},
      {T2().n(1).op(1210), "missing Type2 operands for operator 1210"},
      {T2().n(1).n(2).n(3).op(1222), "missing Type2 operands for operator 1222"},
      {T2().n(0).op(1229), "empty Type2 indexed stack"},
      {T2().n(1).n(1).op(1229), "invalid Type2 stack index"},
      {T2().n(1).n(0.5).op(1229), "invalid Type2 stack index"},
      {T2().n(1).n(2).n(1).op(1230), "invalid Type2 stack roll"},
      {T2().n(1).n(1).n(0.5).op(1230), "invalid Type2 stack roll"},
  };
  for (const auto& c : cases) {
    auto font = Read(Spec({T2(c.p).op(14).done()}));
    EXPECT_EQ(Exec(font, 0).err, c.err) << c.err;
  }
}

TEST(Type2, RandomIsReproducibleAndNotSubsettable) {
  auto font = Read(Spec({{14}, T2().op(1223).op(14).done()}, {}, {}, {{1219, {40}}}));
  EXPECT_EQ(font.seed, 41u);
  auto a = Exec(font, 1), b = Exec(font, 1);
  EXPECT_EQ(a.err, "");
  EXPECT_EQ(a.state.width, b.state.width);
  const double expected = static_cast<double>(((1 + 41ull) * 1664525 + 1013904223) % 4294967296ull + 1) / 4294967296.0;
  EXPECT_EQ(a.state.width, expected);
  KeepSet deps;
  EXPECT_EQ(Exec(font, 1, [&](type2State& s) { s.deps = &deps; }).err,
            "random Type2 program cannot be subset safely");
}

// A font with glyphs named by standard strings: 1 "A" (SID 34, drawn by a
// subroutine), 2 "acute" (SID 125), 3 "Aacute" as A + acute, 4 "grave"
// (SID 124) itself accented, 5 an accent on an accented glyph.
CFFSpec AccentFont() {
  const Program a = T2().n(100).n(0).op(21).n(50).n(50).op(5).op(11).done();
  const Program acute = T2().n(10).n(20).op(21).n(5).n(5).op(5).op(14).done();
  std::vector<Program> glyphs = {
      {14},
      T2().n(500).n(-107).op(10).op(14).done(),
      acute,
      T2().n(600).n(30).n(200).n(65).n(194).op(14).done(),   // A (65) + acute (194)
      T2().n(70).n(80).n(65).n(194).op(14).done(),           // grave: accented too
      T2().n(0).n(0).n(65).n(193).op(14).done(),             // A + grave (193)
  };
  return Spec(glyphs, {a}, {}, {{20, {0}}, {21, {0}}}, {34, 125, 173, 124, 174});
}

TEST(Type2, AccentedGlyphs) {
  auto font = Read(AccentFont());
  // Dependencies: both components, and the subroutine the base calls.
  KeepSet deps;
  std::vector<bool> local(1, false), global;
  auto d = Exec(font, 3, [&](type2State& s) {
    s.deps = &deps;
    s.localUsed = &local;
    s.globalUsed = &global;
  });
  EXPECT_EQ(d.err, "");
  EXPECT_EQ(deps, (KeepSet{{1, true}, {2, true}}));
  EXPECT_TRUE(local[0]);
  // Rewriting: one program, no subroutine call, both outlines, one endchar.
  Program out;
  auto r = Exec(font, 3, [&](type2State& s) { s.out = &out; });
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.state.changed);
  // 600 | base: 100 0 rmoveto 50 50 rlineto | accent at (30 + 10, 200 + 20)
  // from (150, 50): -110 170 rmoveto 5 5 rlineto | endchar.
  EXPECT_EQ(testing::Hex(r.out), "f8 ec ef 8b 15 bd bd 05 fb 02 f7 3e 15 90 90 05 0e");
  // Under a matrix, the accent's first moveto lands at the mapped (adx + x, ady + y).
  const Matrix m = {2, 0, 0, 2, 5, 0};
  Program scaled;
  type2Font zero;
  auto t = Exec(font, 3, [&](type2State& s) {
    s.out = &scaled;
    s.matrix = &m;
    s.target = &zero;
  });
  EXPECT_EQ(t.err, "");
  // Base: moveto (2*100+5, 0); line (100, 100) -> (305, 100). Accent moveto to
  // 2*(30+10)+5 = 85, 2*(200+20) = 440: delta (-220, 340).
  EXPECT_EQ(testing::Hex(t.out), "1c 04 b0 f7 61 8b 15 ef ef 05 fb 70 f7 e8 15 95 95 05 0e");
  EXPECT_EQ(Exec(font, 5).err, "invalid Type2 component grave: nested Type2 composite glyph");
  auto bad = AccentFont();
  bad.charstrings[3] = T2().n(0).n(0).n(0).n(194).op(14).done();
  auto f2 = Read(bad);
  EXPECT_EQ(Exec(f2, 3).err, "invalid Type2 component code");
  bad.charstrings[3] = T2().n(0).n(0).n(66).n(194).op(14).done();  // B is not in the font
  auto f3 = Read(bad);
  EXPECT_EQ(Exec(f3, 3).err, "missing Type2 component B");
}

TEST(Type2, TargetWidths) {
  // Source default width 300, nominal 100; target of default 0.
  auto font = Read(Spec({{14}, T2().n(-100).op(14).done(), T2().op(14).done()}, {}, {}, {{20, {300}}, {21, {100}}}));
  type2Font zero;
  Program out;
  auto a = Exec(font, 1, [&](type2State& s) {
    s.out = &out;
    s.target = &zero;
  });
  EXPECT_EQ(testing::Hex(a.out), "0e");  // width 0 equals the target's default
  out.clear();
  auto b = Exec(font, 2, [&](type2State& s) {
    s.out = &out;
    s.target = &zero;
  });
  EXPECT_EQ(testing::Hex(b.out), "f7 c0 0e");  // the source default made explicit: 300
  out.clear();
  const Matrix twice = {2, 0, 0, 2, 0, 0};
  auto c = Exec(font, 2, [&](type2State& s) {
    s.out = &out;
    s.target = &zero;
    s.matrix = &twice;
  });
  EXPECT_EQ(testing::Hex(c.out), "f8 ec 0e");  // 600
}

TEST(readType2Font, Errors) {
  auto base = Spec({{14}});
  auto build = [](CFFSpec s) { return Bytes(testing::BuildCFF(s)); };
  auto err = [&](const Bytes& b) {
    auto r = readType2Font(b);
    return r.ok() ? std::string() : r.error().Text();
  };
  EXPECT_EQ(err(Bytes(std::vector<uint8_t>{1, 0, 4})), "invalid CFF header");
  auto twoNames = base;
  twoNames.names = {"A", "B"};
  EXPECT_EQ(err(build(twoNames)), "invalid CFF font count");
  auto badName = testing::BuildCFF(base);
  badName[7] = 0;  // first name offset 0
  EXPECT_EQ(err(Bytes(badName)), "invalid CFF name index: invalid CFF index range");
  auto type1 = base;
  type1.top[1206] = {1};
  EXPECT_EQ(err(build(type1)), "unsupported CFF charstring type");
  auto none = base;
  none.charstrings.clear();
  EXPECT_EQ(err(build(none)), "empty CFF charstrings");
  auto badPrivate = base;
  badPrivate.priv = cffDict{{20, {1, 2}}};
  EXPECT_EQ(err(build(badPrivate)), "invalid CFF private width");
  auto badSeed = base;
  badSeed.priv = cffDict{{1219, {0.5}}};
  EXPECT_EQ(err(build(badSeed)), "invalid CFF random seed");
  EXPECT_EQ(err(build(base)), "");

  // CID-keyed: one Font DICT without a FontMatrix and a valid FDSelect.
  CFFSpec cid;
  cid.strings = {"Adobe", "Identity"};
  cid.top[1230] = {391, 392, 0};
  cid.charset = testing::Charset0({1, 2});
  cid.charstrings = {{14}, {14}, {14}};
  cid.fds = {{{}, {{20, {9}}}, {}}};
  cid.fdselect = std::vector<uint8_t>{3, 0, 1, 0, 1, 0, 0, 3};  // one range from glyph 1
  auto ok = readType2Font(build(cid));
  ASSERT_TRUE(ok.ok()) << ok.error().Text();
  EXPECT_TRUE(ok->cid);
  EXPECT_EQ(ok->def, 9);
  auto two = cid;
  two.fds.push_back(two.fds[0]);
  EXPECT_EQ(err(build(two)), "CID CFF requires FD normalization");
  auto matrix = cid;
  matrix.fds[0].dict[1207] = {0.001, 0, 0, 0.001, 0, 0};
  EXPECT_EQ(err(build(matrix)), "CID CFF requires FD normalization");
  auto badSelect = cid;
  badSelect.fdselect = std::vector<uint8_t>{3, 0, 1, 0, 2, 0, 0, 3};
  EXPECT_EQ(err(build(badSelect)), "CID CFF requires FD normalization");
  // Accents are refused in CID-keyed fonts.
  cid.charstrings[1] = T2().n(0).n(0).n(65).n(194).op(14).done();
  auto cidFont = readType2Font(build(cid));
  EXPECT_EQ(Exec(*cidFont, 1).err, "CID CFF cannot use StandardEncoding components");
}

// A font read from bytes its caller then drops still runs its programs.
TEST(readType2Font, ViewsOwnTheirBytes) {
  type2Font font;
  {
    const Bytes cff(testing::BuildCFF(AccentFont()));
    font = readType2Font(cff).value();
  }
  Program out;
  EXPECT_EQ(Exec(font, 3, [&](type2State& s) { s.out = &out; }).err, "");
  EXPECT_EQ(out.back(), 14);
}

TEST(readType2FDSelect, Formats) {
  auto fd = [](std::vector<uint8_t> d, int64_t glyphs, int64_t fds) {
    auto r = readType2FDSelect(d, 0, glyphs, fds);
    return r.ok() ? testing::Hex(std::vector<uint8_t>(r->begin(), r->end())) : r.error().Text();
  };
  EXPECT_EQ(fd({0, 1, 0, 1}, 3, 2), "01 00 01");
  EXPECT_EQ(fd({3, 0, 2, 0, 0, 0, 0, 2, 1, 0, 4}, 4, 2), "00 00 01 01");
  EXPECT_EQ(fd({3, 0, 1, 0, 1, 0, 0, 3}, 3, 1), "00 00 00");
  EXPECT_EQ(fd({0, 1}, 3, 2), "truncated CFF FDSelect");
  EXPECT_EQ(fd({0, 1, 2, 1}, 3, 2), "invalid CFF font dictionary index");
  EXPECT_EQ(fd({3, 0}, 3, 2), "truncated CFF FDSelect header");
  EXPECT_EQ(fd({3, 0, 0, 0, 3}, 3, 2), "invalid CFF FDSelect ranges");
  EXPECT_EQ(fd({3, 0, 1, 0, 1, 0, 0, 3}, 3, 2), "invalid CFF FDSelect endpoints");
  EXPECT_EQ(fd({3, 0, 1, 0, 0, 0, 0, 4}, 3, 2), "invalid CFF FDSelect endpoints");
  EXPECT_EQ(fd({3, 0, 2, 0, 0, 0, 0, 0, 1, 0, 3}, 3, 2), "invalid CFF FDSelect interval");
  EXPECT_EQ(fd({3, 0, 1, 0, 0, 2, 0, 3}, 3, 2), "invalid CFF FDSelect interval");
  EXPECT_EQ(fd({2}, 3, 2), "unsupported CFF FDSelect format 2");
  EXPECT_EQ(fd({0}, 0, 2), "invalid CFF FDSelect range");
}

// The width reader equals hmtx for every glyph of Inter and Cantarell.
TEST(parseCFFWidths, EqualsHmtxOfDebianFonts) {
  auto fonts = testing::InterFonts();
  for (const auto& f : testing::CantarellFonts()) fonts.push_back(f);
  if (fonts.empty()) GTEST_SKIP() << "fonts-inter and fonts-cantarell missing";
  if (testing::kSanitized) fonts.resize(std::min<size_t>(fonts.size(), 4));
  for (const auto& path : fonts) {
    auto font = ParseSFNT(testing::ReadFile(path));
    ASSERT_TRUE(font.ok()) << path;
    const auto& f = **font;
    auto widths = parseCFFWidths(f.Tables.at("CFF "), f.NumGlyphs());
    ASSERT_TRUE(widths.ok()) << path << ": " << widths.error().Text();
    size_t bad = 0;
    for (uint16_t g = 0; g < f.NumGlyphs(); ++g) {
      if ((*widths)[g] != f.GlyphAdvance(g) && bad++ < 3) ADD_FAILURE() << path << " glyph " << g;
    }
    EXPECT_EQ(bad, 0u) << path;
  }
}

}  // namespace
}  // namespace font
