#include "internal/base/font/type1/type1.h"

#include <gtest/gtest.h>

#include "internal/base/font/cff/cff_charset.h"
#include "internal/base/font/cff/cff_testing.h"
#include "internal/base/font/type1/type1_testing.h"
#include "internal/base/font/type2/type2.h"

namespace font {
namespace {

using testing::SampleType1;
using testing::T1;
using testing::T2;
using testing::Type1Spec;
using Program = std::vector<uint8_t>;

Type1Program MustParse(const Program& data) {
  auto p = ParseType1Program(data);
  EXPECT_TRUE(p.ok()) << p.error().Text();
  return p.ok() ? std::move(*p) : Type1Program{};
}

std::string ParseErr(const Program& data) {
  auto p = ParseType1Program(data);
  return p.ok() ? "ok" : p.error().Text();
}

TEST(Type1Parse, FormsGiveTheSameProgram) {
  const Type1Spec spec = SampleType1();
  const Type1Program pfa = MustParse(testing::Type1PFA(spec));
  for (const Program& form : {testing::Type1PFB(spec), testing::Type1Hex(spec)}) {
    const Type1Program p = MustParse(form);
    ASSERT_EQ(p.glyphs.size(), spec.glyphs.size());
    for (size_t i = 0; i < spec.glyphs.size(); ++i) {
      EXPECT_EQ(p.glyphs[i].name, spec.glyphs[i].first);
      EXPECT_EQ(p.glyphs[i].data.ToVector(), spec.glyphs[i].second) << p.glyphs[i].name;
      EXPECT_EQ(p.glyphs[i].data, pfa.glyphs[i].data);
    }
    ASSERT_EQ(p.subrs.size(), 5u);
    EXPECT_EQ(p.subrs[4]->ToVector(), spec.subrs[4].second);
    ASSERT_TRUE(p.matrix.has_value());
    EXPECT_DOUBLE_EQ((*p.matrix)[0], 0.001);
    EXPECT_EQ(p.lenIV, 4);
  }
}

TEST(Type1Parse, LenIVAndSparseSubroutines) {
  Type1Spec spec;
  spec.lenIV = -1;
  spec.writeLenIV = true;
  spec.subrs = {{3, T1().op(11).done()}};
  spec.glyphs = {{".notdef", T1().n(0).n(250).op(13).op(14).done()}};
  const Type1Program p = MustParse(testing::Type1PFA(spec));
  EXPECT_EQ(p.lenIV, -1);
  EXPECT_EQ(p.glyphs[0].data.ToVector(), spec.glyphs[0].second);  // stored unencrypted
  ASSERT_EQ(p.subrs.size(), 4u);
  EXPECT_FALSE(p.subrs[0].has_value());
  EXPECT_TRUE(p.subrs[3].has_value());

  spec.lenIV = 2;
  const Type1Program two = MustParse(testing::Type1PFA(spec));
  EXPECT_EQ(two.glyphs[0].data.ToVector(), spec.glyphs[0].second);

  spec.lenIV = -2;
  EXPECT_EQ(ParseErr(testing::Type1PFA(spec)), "invalid Type1 lenIV");
}

// A program whose private part is the given text (encrypted as a whole).
Program WithPrivate(const std::string& text, const std::string& header = "") {
  Type1Spec spec;
  std::string h = header.empty() ? testing::Type1Header(spec) : header;
  Program out(h.begin(), h.end());
  const auto enc = testing::Type1Encrypt(Program(text.begin(), text.end()), 55665);
  out.insert(out.end(), enc.begin(), enc.end());
  return out;
}

std::string Glyph(const std::string& name, const Program& plain) {
  const auto enc = testing::Type1Encrypt(plain, 4330);
  return "/" + name + " " + std::to_string(enc.size()) + " RD " + std::string(enc.begin(), enc.end()) + " ND\n";
}

TEST(Type1Parse, Errors) {
  const std::string notdef = Glyph(".notdef", T1().n(0).n(500).op(13).op(14).done());
  const std::string cs = "/CharStrings 2 dict dup begin\n";
  struct Case {
    std::string name;
    Program data;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"no eexec", Program{'%', '!', 'x', '\n'}, "Type1 font lacks eexec data"},
      {"matrix value", WithPrivate(cs + notdef, "/FontMatrix [0.001 0 0 x 0 0] def currentfile eexec\n"),
       "invalid Type1 FontMatrix value"},
      {"matrix array", WithPrivate(cs + notdef, "/FontMatrix 5 def currentfile eexec\n"),
       "invalid Type1 FontMatrix array"},
      {"matrix length", WithPrivate(cs + notdef, "/FontMatrix [1 0 0 1 0 0 0] def currentfile eexec\n"),
       "invalid Type1 FontMatrix length"},
      {"matrix singular", WithPrivate(cs + notdef, "/FontMatrix {1 1 1 1 0 0} def currentfile eexec\n"),
       "invalid Type1 FontMatrix: singular CFF FontMatrix"},
      {"empty eexec", Program{'e', 'e', 'x', 'e', 'c', ' ', '\n'}, "empty Type1 eexec data"},
      {"short eexec", Program{'e', 'e', 'x', 'e', 'c', ' ', 1, 2, 3}, "invalid Type1 eexec data"},
      {"odd hex", Program{'e', 'e', 'x', 'e', 'c', '\n', 'a', 'b', 'c', 'd', 'e', 'f', '0', '1', '2'},
       "invalid Type1 eexec encoding: odd number of hexadecimal digits"},
      {"no glyphs", WithPrivate("/Private 3 dict closefile"), "Type1 font has no glyphs"},
      {"subr index", WithPrivate("/Subrs 1 array dup 70000 3 RD abc NP ND " + cs + notdef),
       "invalid Type1 subroutine index"},
      {"subr length", WithPrivate("/Subrs 1 array dup 0 x RD abc NP ND " + cs + notdef),
       "invalid Type1 subroutine length"},
      {"subr data", WithPrivate("/Subrs 1 array dup 0 3 XX abc NP ND " + cs + notdef),
       "missing Type1 subroutine data"},
      {"glyph data", WithPrivate(cs + "/A 3 put"), "missing Type1 glyph data"},
      {"binary data", WithPrivate(cs + "/A -3 RD abc"), "invalid Type1 binary data"},
      {"truncated binary", WithPrivate(cs + "/A 30 RD abc"), "truncated Type1 binary data"},
      {"short charstring", WithPrivate(cs + "/A 3 RD abc ND"), "Type1 glyph A: truncated Type1 charstring"},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseErr(c.data), c.want) << c.name;

  // A name whose length token is not a number is skipped; "ND" keeps its
  // meaning only in the Subrs section.
  const Type1Program p = MustParse(WithPrivate(cs + "/FontName get\n" + notdef + "ND def\n"));
  ASSERT_EQ(p.glyphs.size(), 1u);
  EXPECT_EQ(p.glyphs[0].name, ".notdef");
}

TEST(Type1Parse, FlattenPFB) {
  EXPECT_EQ(flattenType1(Program{0x80, 0x01, 2, 0, 0, 0, 'a', 'b', 0x80, 0x02, 1, 0, 0, 0, 7, 0x80, 0x03}).value(),
            (Program{'a', 'b', 7}));
  struct Case {
    Program data;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{0x80, 0x01, 2, 0}, "invalid PFB segment"},
      {{0x80, 0x05, 0, 0, 0, 0}, "invalid PFB segment"},
      {{0x80, 0x01, 9, 0, 0, 0, 'a'}, "truncated PFB segment"},
      {{0x80, 0x01, 1, 0, 0, 0, 'a'}, "missing PFB end marker"},
      {{0x80, 0x01, 1, 0, 0, 0, 'a', 0x7F}, "missing PFB end marker"},
  };
  for (const auto& c : cases) {
    auto r = flattenType1(c.data);
    EXPECT_EQ(r.ok() ? "ok" : r.error().Text(), c.want);
  }
}

// The PFB form of the sample with its trailer segment replaced.
Program PFBWithTrailer(const Program& tail) {
  const Type1Spec spec = SampleType1();
  Program pfb = testing::Type1PFB(spec);
  const size_t trailer = testing::Type1Trailer().size();
  pfb.resize(pfb.size() - 2 - trailer - 6);  // up to the end of the binary segment
  pfb.insert(pfb.end(), tail.begin(), tail.end());
  return pfb;
}

TEST(Type1Normalize, RepairsDamagedTrailers) {
  const std::string t = testing::Type1Trailer();
  Program zeroLength = {0x80, 0x01, 0, 0, 0, 0};
  zeroLength.insert(zeroLength.end(), t.begin(), t.end());
  zeroLength.insert(zeroLength.end(), {0x80, 0x03});

  auto fixed = NormalizePDFType1(Bytes(PFBWithTrailer(zeroLength)));
  ASSERT_TRUE(fixed.ok()) << fixed.error().Text();
  EXPECT_TRUE(fixed->changed);
  EXPECT_EQ(fixed->data.ToVector(), testing::Type1PFB(SampleType1()));

  auto bare = NormalizePDFType1(Bytes(PFBWithTrailer({0x80, 0x01, 0, 0, 0, 0})));
  ASSERT_TRUE(bare.ok()) << bare.error().Text();
  EXPECT_TRUE(bare->changed);
  EXPECT_EQ(bare->data.ToVector(), PFBWithTrailer({0x80, 0x03}));
  EXPECT_TRUE(ParseType1Program(bare->data.span()).ok());

  const Program whole = testing::Type1PFB(SampleType1());
  auto same = NormalizePDFType1(Bytes(whole));
  ASSERT_TRUE(same.ok());
  EXPECT_FALSE(same->changed);
  auto text = NormalizePDFType1(Bytes(testing::Type1PFA(SampleType1())));
  ASSERT_TRUE(text.ok());
  EXPECT_FALSE(text->changed);

  struct Case {
    std::string name;
    Program tail;
    std::string want;
  };
  auto trailer = [](const std::string& body, bool marker) {
    Program p = {0x80, 0x01, 0, 0, 0, 0};
    p.insert(p.end(), body.begin(), body.end());
    if (marker) p.insert(p.end(), {0x80, 0x03});
    return p;
  };
  const std::vector<Case> cases = {
      {"no cleartomark", trailer("0000\n0000\n", true), "PFB trailer lacks cleartomark"},
      {"stray text", trailer("0000 x\ncleartomark\n", true), "unexpected PFB text trailer"},
      {"no end marker", trailer("0000\ncleartomark\n", false), "unbounded PFB text trailer"},
      {"cut header", {0x80, 0x01, 0, 0}, "incomplete PFB segment header"},
      {"bad type", {0x80, 0x07, 0, 0, 0, 0}, "incomplete PFB segment header"},
      {"overlong", {0x80, 0x01, 50, 0, 0, 0, 'x'}, "incomplete PFB encrypted or text segment"},
  };
  for (const auto& c : cases) {
    auto r = NormalizePDFType1(Bytes(PFBWithTrailer(c.tail)));
    EXPECT_EQ(r.ok() ? "ok" : r.error().Text(), c.want) << c.name;
  }
}

// Outlines a single charstring in a program holding the sample's glyphs and
// subroutines plus `extraSubrs` from number 5 on.
std::string Outline(const Program& cs, std::vector<Program> extraSubrs = {}, Program* out = nullptr) {
  Type1Spec spec = SampleType1();
  for (size_t i = 0; i < extraSubrs.size(); ++i) spec.subrs.push_back({static_cast<int>(5 + i), extraSubrs[i]});
  Type1Program p = MustParse(testing::Type1PFA(spec));
  auto r = p.outline("g", cs);
  if (!r.ok()) return r.error().Text();
  if (out != nullptr) *out = *r;
  return "ok";
}

Program Hsbw(int sbx, int wx) { return T1().n(sbx).n(wx).op(13).done(); }

Program Cat(std::initializer_list<Program> parts) {
  Program out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(Type1Outline, Conversions) {
  struct Case {
    std::string name;
    Program in;
    Program want;
  };
  const std::vector<Case> cases = {
      {"metrics only", Cat({Hsbw(10, 500), T1().op(14).done()}), T2().n(500).op(14).done()},
      {"wide", Cat({Hsbw(0, 40000), T1().op(14).done()}), T2().n(20000).op(1227).op(1210).op(14).done()},
      {"hlineto runs", Cat({Hsbw(10, 500), T1().n(5).n(20).n(30).op(6).op(14).done()}),
       T2().n(500).n(10).n(0).op(21).n(5).n(0).op(5).n(20).n(0).op(5).n(30).n(0).op(5).op(14).done()},
      {"vhcurveto twice",
       Cat({Hsbw(0, 500), T1().n(0).n(0).op(21).n(1).n(2).n(3).n(4).n(5).n(6).n(7).n(8).op(30).op(14).done()}),
       T2().n(500).n(0).n(0).op(21).n(0).n(1).n(2).n(3).n(4).n(0).op(8).n(0).n(5).n(6).n(7).n(8).n(0).op(8)
           .op(14).done()},
      {"hvcurveto", Cat({Hsbw(0, 500), T1().n(1).n(2).n(3).n(4).op(31).op(14).done()}),
       T2().n(500).n(0).n(0).op(21).n(1).n(0).n(2).n(3).n(0).n(4).op(8).op(14).done()},
      // closepath writes nothing; the next line starts a new subpath at the
      // current point.
      {"closepath", Cat({Hsbw(0, 500), T1().n(10).op(6).op(9).n(10).op(7).op(14).done()}),
       T2().n(500).n(0).n(0).op(21).n(10).n(0).op(5).n(0).n(0).op(21).n(0).n(10).op(5).op(14).done()},
      // div keeps what lies below its operands; setcurrentpoint moves
      // without writing.
      {"div and setcurrentpoint",
       Cat({Hsbw(0, 500), T1().n(7).n(30).n(4).op(1212).op(21).n(100).n(50).op(1233).n(5).op(6).op(14).done()}),
       T2().n(500).n(7).n(7.5).op(21).n(93).n(42.5).op(21).n(5).n(0).op(5).op(14).done()},
      {"sbw", Cat({T1().n(5).n(6).n(700).n(0).op(1207).n(1).op(7).op(14).done()}),
       T2().n(700).n(5).n(6).op(21).n(0).n(1).op(5).op(14).done()},
      {"hints dropped", Cat({Hsbw(0, 500), T1().n(0).n(20).op(1).n(0).n(20).n(40).n(20).n(80).n(20).op(1202)
                                   .op(1200).op(14).done()}),
       T2().n(500).op(14).done()},
  };
  for (const auto& c : cases) {
    Program out;
    ASSERT_EQ(Outline(c.in, {}, &out), "ok") << c.name;
    EXPECT_EQ(out, c.want) << c.name;
  }
}

TEST(Type1Outline, FlexAndSeac) {
  Type1Program p = MustParse(testing::Type1PFA(SampleType1()));
  auto flex = p.outline("flex", p.glyphs[4].data.span());
  ASSERT_TRUE(flex.ok()) << flex.error().Text();
  EXPECT_EQ(*flex, T2().n(500).n(100).n(0).op(21).n(50).n(0).n(50).n(-20).n(50).n(0).op(8).n(50).n(0).n(50)
                       .n(20).n(50).n(0).op(8).n(0).n(300).op(5).op(14).done());

  // Aacute: the base at the glyph's own origin, the accent at
  // sideX + adx - asb = 50 + 150 - 20 and ady = 10; the accent's own
  // sidebearing 20 then applies.
  auto accented = p.outline("Aacute", p.glyphs[3].data.span());
  ASSERT_TRUE(accented.ok()) << accented.error().Text();
  EXPECT_EQ(*accented, T2().n(600)
                           .n(50).n(100).op(21).n(500).n(0).op(5).n(0).n(700).op(5).n(-500).n(0).op(5)
                           .n(250).n(760 - 800).op(21).n(50).n(0).n(0).n(50).n(0).n(80).op(8).n(-100).n(0)
                           .op(5).op(14).done());
}

TEST(Type1Outline, Errors) {
  const Program m = Hsbw(0, 500);
  Program deep = T1().n(5).op(10).op(11).done();  // subroutine 5 calls itself
  auto chain = [](int levels) {
    // Subroutines 5 .. 5 + levels - 1 each call the next; the last returns.
    std::vector<Program> subrs;
    for (int i = 0; i < levels; ++i) {
      subrs.push_back(i + 1 < levels ? T1().n(6 + i).op(10).op(11).done() : T1().op(11).done());
    }
    return subrs;
  };
  const Program call5 = Cat({m, T1().n(5).op(10).op(14).done()});
  EXPECT_EQ(Outline(call5, chain(32)), "ok");
  EXPECT_EQ(Outline(call5, chain(33)), "Type1 glyph g: Type1 subroutine recursion");
  EXPECT_EQ(Outline(call5, {deep}), "Type1 glyph g: Type1 subroutine recursion");

  Program many = m;
  for (int i = 0; i < 25; ++i) many.push_back(139);
  struct Case {
    std::string name;
    Program in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"unterminated", Cat({m, T1().n(5).op(6).done()}), "Type1 glyph g: unterminated Type1 charstring"},
      {"no metrics", T1().op(14).done(), "Type1 glyph g has no complete outline"},
      {"operand limit", many, "Type1 glyph g: Type1 operand limit exceeded"},
      {"truncated operand", Cat({m, Program{255, 0, 0}}), "Type1 glyph g: truncated Type1 operand"},
      {"truncated operator", Cat({m, Program{12}}), "Type1 glyph g: truncated Type1 operator"},
      {"unknown operator", Cat({m, T1().op(16).done()}), "Type1 glyph g: unsupported Type1 operator 16"},
      {"escaped unknown", Cat({m, T1().op(1250).done()}), "Type1 glyph g: unsupported Type1 operator 1250"},
      {"second hsbw", Cat({m, m}), "Type1 glyph g: invalid Type1 hsbw"},
      {"move before metrics", T1().n(1).op(22).done(), "Type1 glyph g: invalid Type1 move"},
      {"odd rlineto", Cat({m, T1().n(1).op(5).done()}), "Type1 glyph g: invalid Type1 line"},
      {"short curve", Cat({m, T1().n(1).n(2).n(3).op(30).done()}), "Type1 glyph g: invalid Type1 curve"},
      {"zero division", Cat({m, T1().n(1).n(0).op(1212).done()}), "Type1 glyph g: invalid Type1 division"},
      {"no subr index", Cat({m, T1().op(10).done()}), "Type1 glyph g: Type1 callsubr has no index"},
      {"missing subr", Cat({m, T1().n(40).op(10).done()}), "Type1 glyph g: invalid Type1 subroutine index 40"},
      {"return at top", Cat({m, T1().op(11).done()}), "Type1 glyph g: Type1 return outside subroutine"},
      {"pop without value", Cat({m, T1().op(1217).done()}), "Type1 glyph g: invalid Type1 pop"},
      {"othersubr short", Cat({m, T1().n(1).op(1216).done()}), "Type1 glyph g: invalid Type1 callothersubr"},
      {"othersubr count", Cat({m, T1().n(5).n(1).op(1216).done()}),
       "Type1 glyph g: invalid Type1 callothersubr arguments"},
      {"othersubr unknown", Cat({m, T1().n(0).n(12).op(1216).done()}),
       "Type1 glyph g: unsupported Type1 OtherSubr 12"},
      {"flex point outside", Cat({m, T1().n(2).op(10).done()}), "Type1 glyph g: invalid Type1 Flex point"},
      {"setcurrentpoint", Cat({m, T1().n(1).op(1233).done()}), "Type1 glyph g: invalid Type1 setcurrentpoint"},
      {"seac after drawing", Cat({m, T1().n(1).op(6).n(0).n(0).n(0).n(65).n(194).op(1206).done()}),
       "Type1 glyph g: invalid Type1 seac"},
      {"seac unnamed code", Cat({m, T1().n(0).n(0).n(0).n(65).n(128).op(1206).done()}),
       "Type1 glyph g: undefined Type1 component code 128"},
      {"seac missing", Cat({m, T1().n(0).n(0).n(0).n(66).n(194).op(1206).done()}),
       "Type1 glyph g: missing Type1 component B"},
      {"seac bad code", Cat({m, T1().n(0).n(0).n(0).n(300).n(194).op(1206).done()}),
       "Type1 glyph g: invalid Type1 component code"},
  };
  for (const auto& c : cases) EXPECT_EQ(Outline(c.in), c.want) << c.name;

  // Flex with a wrong end point, and with six points.
  auto flexWith = [&](int points, int endX) {
    T1 f;
    f.n(0).n(500).op(13).n(1).op(10);
    for (int i = 0; i < points; ++i) f.n(10).n(0).op(21).n(2).op(10);
    f.n(50).n(endX).n(0).n(0).op(10).op(14);
    return f.done();
  };
  EXPECT_EQ(Outline(flexWith(7, 70)), "ok");
  EXPECT_EQ(Outline(flexWith(7, 71)), "Type1 glyph g: Type1 Flex endpoint differs from outline");
  EXPECT_EQ(Outline(flexWith(6, 70)), "Type1 glyph g: invalid Type1 Flex end");
}

TEST(Type1Outline, ComponentCycles) {
  Type1Spec spec = SampleType1();
  // "acute" (code 194) made of itself.
  spec.glyphs[2].second = T1().n(0).n(300).op(13).n(0).n(0).n(0).n(194).n(194).op(1206).done();
  Type1Program p = MustParse(testing::Type1PFA(spec));
  auto r = p.outline("acute", p.glyphs[2].data.span());
  EXPECT_EQ(r.ok() ? "ok" : r.error().Text(), "Type1 glyph acute: cyclic Type1 component acute");
  // Aacute reaches acute, which fails through its own seac of itself.
  r = p.outline("Aacute", p.glyphs[3].data.span());
  EXPECT_EQ(r.ok() ? "ok" : r.error().Text(), "Type1 glyph Aacute: cyclic Type1 component acute");

  // A component that never reaches endchar.
  spec = SampleType1();
  spec.glyphs[1].second = T1().n(0).n(600).op(13).n(5).op(10).done();
  spec.subrs.push_back({5, T1().op(11).done()});
  p = MustParse(testing::Type1PFA(spec));
  r = p.outline("Aacute", p.glyphs[3].data.span());
  EXPECT_EQ(r.ok() ? "ok" : r.error().Text(), "Type1 glyph Aacute: unterminated Type1 charstring");
}

TEST(Type1Outline, StepAndOutputLimits) {
  // Subroutine 5 calls subroutine 6 twice, 6 calls 7 twice, ...: 2^20 calls.
  std::vector<Program> subrs;
  for (int i = 0; i < 24; ++i) subrs.push_back(T1().n(6 + i).op(10).n(6 + i).op(10).op(11).done());
  subrs.push_back(T1().op(11).done());
  EXPECT_EQ(Outline(Cat({Hsbw(0, 500), T1().n(5).op(10).op(14).done()}), subrs),
            "Type1 glyph g: Type1 execution limit exceeded");

  // Lines whose output grows past 65535 bytes.
  std::vector<Program> lines;
  for (int i = 0; i < 14; ++i) lines.push_back(T1().n(6 + i).op(10).n(6 + i).op(10).op(11).done());
  lines.push_back(T1().n(1000).n(-1000).op(5).op(11).done());
  EXPECT_EQ(Outline(Cat({Hsbw(0, 500), T1().n(5).op(10).op(14).done()}), lines),
            "Type1 glyph g: expanded Type1 charstring exceeds 65535 bytes");
}

TEST(Type1CFF, Layout) {
  Type1Spec spec;
  spec.glyphs = {{".notdef", T1().n(0).n(500).op(13).op(14).done()}};
  Type1Program one = MustParse(testing::Type1PFA(spec));
  auto cff = one.ToCFF("F");
  ASSERT_TRUE(cff.ok()) << cff.error().Text();
  // header, Name INDEX "F", Top DICT (charset at 31, CharStrings at 32,
  // Private 0 0, the FontMatrix), empty String and Global Subr INDEXes,
  // charset format 0 with no entries, one charstring.
  Program want = {1, 0, 4, 4, 0, 1, 1, 1, 2, 'F', 0, 1, 1, 1, 31};
  Program top = {29, 0, 0, 0, 0, 15, 29, 0, 0, 0, 0, 17, 0x8B, 0x8B, 18};
  appendNumberCFF(top, 0.001);
  top.insert(top.end(), {0x8B, 0x8B});
  appendNumberCFF(top, 0.001);
  top.insert(top.end(), {0x8B, 0x8B, 12, 7});
  want.back() = static_cast<uint8_t>(top.size() + 1);
  const size_t charset = want.size() + top.size() + 4;
  top[4] = static_cast<uint8_t>(charset);
  top[10] = static_cast<uint8_t>(charset + 1);
  want.insert(want.end(), top.begin(), top.end());
  want.insert(want.end(), {0, 0, 0, 0, 0});
  const Program cs = T2().n(500).op(14).done();
  want.insert(want.end(), {0, 1, 1, 1, static_cast<uint8_t>(cs.size() + 1)});
  want.insert(want.end(), cs.begin(), cs.end());
  EXPECT_EQ(*cff, want);

  // .notdef last: still glyph 0; other glyphs keep their order; a second
  // .notdef is dropped.
  spec.glyphs = {{"b", T1().n(0).n(300).op(13).op(14).done()},
                 {"a", T1().n(0).n(400).op(13).op(14).done()},
                 {".notdef", T1().n(0).n(500).op(13).op(14).done()},
                 {".notdef", T1().n(0).n(600).op(13).op(14).done()}};
  spec.matrix.reset();
  Type1Program p = MustParse(testing::Type1PFA(spec));
  auto font = p.ToCFF("F");
  ASSERT_TRUE(font.ok());
  auto widths = parseCFFWidths(Bytes(*font), 3);
  ASSERT_TRUE(widths.ok()) << widths.error().Text();
  EXPECT_EQ(*widths, (std::vector<uint16_t>{500, 300, 400}));
  const auto info = getCFFCharsetInfo(*font, 3);
  ASSERT_TRUE(info.ok);
  EXPECT_EQ(info.charset, (std::vector<int32_t>{0, 391, 392}));
  EXPECT_EQ(getCFFSIDString(*font, info.stringIndex, 392), "a");

  EXPECT_EQ(p.ToCFF("").error().Text(), "invalid Type1 font identity");
  spec.glyphs.erase(spec.glyphs.begin() + 2, spec.glyphs.end());
  Type1Program none = MustParse(testing::Type1PFA(spec));
  EXPECT_EQ(none.ToCFF("F").error().Text(), "Type1 font lacks .notdef glyph");
}

}  // namespace
}  // namespace font
