#include "internal/base/font/hinting/interpreter.h"

#include <gtest/gtest.h>

#include "internal/base/font/hinting/hinting_testing.h"
#include "internal/base/font/testing/font_testing.h"

namespace font {
namespace {

using testing::Asm;
using testing::HintFont;
using testing::RunGlyph;
using Program = std::vector<uint8_t>;

ttInterpreter Prepare(const HintFont& f = {}, uint16_t units = 1000) {
  auto t = ttInterpreter::New(testing::HintTables(f), units);
  EXPECT_TRUE(t.ok()) << t.error().Text();
  return t.ok() ? std::move(*t) : ttInterpreter{};
}

bool Recoverable(const platform::Error& e) {
  return platform::Is(e, ErrTTStackUnderflow()) || platform::Is(e, ErrTTInvalidReference()) ||
         platform::Is(e, ErrTTInvalidControlFlow());
}

TEST(TTInterpreter, SetUp) {
  HintFont shortMaxp;
  shortMaxp.maxpSize = 6;
  HintFont odd;
  odd.cvt = {1};
  auto tables = testing::HintTables(odd);
  tables["cvt "] = Bytes(Program(7, 0));
  EXPECT_EQ(ttInterpreter::New(testing::HintTables(shortMaxp), 1000).error().Text(),
            "invalid TrueType instruction tables");
  EXPECT_EQ(ttInterpreter::New(tables, 1000).error().Text(), "invalid TrueType instruction tables");
  EXPECT_EQ(ttInterpreter::New(testing::HintTables({}), 0).error().Text(), "invalid TrueType instruction tables");

  // fpgm defines, prep sets state; the clone starts from prep's rounding
  // but from default vectors, zones and loop.
  HintFont f;
  f.cvt = {100, -5};
  f.fpgm = Asm().push({3}).op(0x2C).push({1}).op(0x60).op(0x2D).done();  // f3: add 1
  f.prep = Asm().push({2, 7}).op(0x42).op(0x19).op(0x00).push({0}).op(0x16).push({5}).op(0x17).done();
  ttInterpreter t = Prepare(f);
  EXPECT_EQ(t.cvt.data()[0], 6400);
  EXPECT_EQ(t.cvt.data()[1], -320);
  EXPECT_EQ(t.storage.data()[2], 7);
  EXPECT_EQ(t.graphics.period, 64);
  EXPECT_EQ(t.graphics.phase, 32);
  EXPECT_EQ(t.graphics.zone[0], 0);
  auto r = RunGlyph(t, Asm().push({41, 3}).op(0x2B).push({2}).op(0x43).done());
  ASSERT_EQ(r.err, "");
  EXPECT_EQ(r.state.stack, (std::vector<int32_t>{42, 7}));
  EXPECT_EQ(r.state.graphics.phase, 32);
  EXPECT_EQ(r.state.graphics.zone[0], 1);
  EXPECT_EQ(r.state.graphics.loop, 1);
  EXPECT_EQ(r.state.graphics.projection.x, 1);
  EXPECT_EQ(r.state.twilight.size(), 8u);
}

TEST(TTInterpreter, ClonesDoNotShareWrites) {
  HintFont f;
  f.cvt = {10};
  ttInterpreter t = Prepare(f);
  const Program write = Asm().push({0, 99}).op(0x42).push({0, 64}).op(0x44).push({1}).op(0x2C).op(0x2D).done();
  auto a = RunGlyph(t, write);
  ASSERT_EQ(a.err, "");
  EXPECT_EQ(a.state.storage.data()[0], 99);
  EXPECT_EQ(a.state.cvt.data()[0], 64);
  auto b = RunGlyph(t, Asm().push({0}).op(0x43).push({0}).op(0x45).done());
  ASSERT_EQ(b.err, "");
  EXPECT_EQ(b.state.stack, (std::vector<int32_t>{0, 640}));
  EXPECT_EQ(t.functions->count(1), 0u);
}

TEST(TTInterpreter, Errors) {
  struct Case {
    std::string name;
    Program code;
    std::string want;
    bool recoverable;
  };
  const Program fdef0 = Asm().push({0}).op(0x2C).done();
  const std::vector<Case> cases = {
      {"pop empty", {0x21}, "TrueType instruction 0x21 at 0: TrueType instruction stack underflow", true},
      {"division", Asm().push({1, 0}).op(0x62).done(), "TrueType division by zero", false},
      {"unknown opcode", Asm().push({1}).op(0x91).done(), "unsupported TrueType instruction 0x91", false},
      {"if without eif", Asm().push({0}).op(0x58).push({1}).done(),
       "invalid TrueType control flow: unterminated conditional at 4 in 7 bytes", true},
      {"jump past the end", Asm().push({3}).op(0x1C).op(0x4B).done(),
       "invalid TrueType control flow: jump target 6 at 3 in 5 bytes", true},
      {"fdef without endf", fdef0, "invalid TrueType function definition", false},
      {"negative fdef", Asm().push({-1}).op(0x2C).op(0x2D).done(), "invalid TrueType function definition", false},
      {"endf", {0x2D}, "unexpected TrueType function terminator", false},
      {"undefined function", Asm().push({7}).op(0x2B).done(),
       "invalid TrueType instruction reference: function 7", true},
      {"loopcall count", Asm().push({15625, 4096}).op(0x63).push({1}).op(0x60).push({0}).op(0x2A).done(),
       "invalid TrueType function call 0", false},
      {"loopcall negative", Asm().push({-1, 0}).op(0x2A).done(), "invalid TrueType function call 0", false},
      {"sround period", Asm().push({0xC0}).op(0x76).done(), "invalid TrueType rounding period", false},
      {"delta shift", Asm().push({7}).op(0x5F).done(), "invalid TrueType delta shift", false},
      {"loop count", Asm().push({-1}).op(0x17).done(), "invalid TrueType loop count", false},
      {"stack index", Asm().push({1, 2}).op(0x25).done(), "invalid TrueType stack index", false},
      {"instruction control", Asm().push({0, 4}).op(0x8E).done(), "invalid TrueType instruction control", false},
      {"zero vector", Asm().push({0, 0}).op(0x0A).done(), "zero TrueType vector", false},
      {"storage", Asm().push({100}).op(0x43).done(),
       "TrueType instruction 0x43 at 3: invalid TrueType storage reference", false},
      {"zone", Asm().push({2}).op(0x13).done(), "TrueType instruction 0x13 at 3: invalid TrueType instruction reference: zone 2",
       true},
      {"truncated push", {0xB1, 1}, "truncated TrueType push instruction", false},
      {"truncated npush", {0x40}, "truncated TrueType push instruction", false},
  };
  ttInterpreter t = Prepare();
  for (const auto& c : cases) {
    auto r = RunGlyph(t, c.code);
    EXPECT_EQ(r.err, c.want) << c.name;
    EXPECT_EQ(Recoverable(r.error), c.recoverable) << c.name;
  }
  HintFont noStack;
  noStack.stack = 0;
  auto r = RunGlyph(Prepare(noStack), Asm().push({1}).done());
  EXPECT_EQ(r.err, "TrueType instruction 0x40 at 0: TrueType instruction stack overflow");
  EXPECT_FALSE(Recoverable(r.error));
}

TEST(TTInterpreter, Limits) {
  ttInterpreter t = Prepare();
  // A jump back to its own push runs until the instruction budget is spent.
  auto r = RunGlyph(t, Asm().push({-4}).op(0x1C).done());
  EXPECT_EQ(r.err, "TrueType instruction execution limit exceeded");
  // A jump to exactly the end of the program ends it.
  EXPECT_EQ(RunGlyph(t, Asm().push({2}).op(0x1C).op(0x4B).done()).err, "");

  // A function calling itself: 129 levels, one prefix per level.
  HintFont f;
  f.fpgm = Asm().push({0}).op(0x2C).push({0}).op(0x2B).op(0x2D).done();
  r = RunGlyph(Prepare(f), Asm().push({0}).op(0x2B).done());
  EXPECT_EQ(r.err.rfind("TrueType function 0: TrueType function 0: ", 0), 0u);
  EXPECT_NE(r.err.find("TrueType instruction call depth exceeded"), std::string::npos);
  EXPECT_FALSE(Recoverable(r.error));

  // LOOPCALL of 1,000,000 empty bodies is accepted.
  HintFont empty;
  empty.fpgm = Asm().push({1}).op(0x2C).op(0x2D).done();
  // (15625 * 4096 / 64 is 1,000,000: pushes hold 16 bits.)
  EXPECT_EQ(RunGlyph(Prepare(empty), Asm().push({15625, 4096}).op(0x63).push({1}).op(0x2A).done()).err, "");

  // Two clones of one request share one budget.
  HintFont loop;
  loop.fpgm = Asm().push({2}).op(0x2C).op(0x4B).op(0x21).op(0x2D).done();  // 2 instructions
  ttInterpreter p = Prepare(loop);
  int64_t steps = 0;
  ttInterpreter a = p.clone(&steps);
  const std::vector<uint8_t> calls = Asm().push({15000, 1280}).op(0x63).push({2}).op(0x2A).done();  // 300,000
  EXPECT_FALSE(a.execute(calls, 0));
  ttInterpreter b = p.clone(&steps);
  EXPECT_EQ(b.execute(calls, 0).Text(),
            "TrueType function 2: TrueType instruction execution limit exceeded");
}

// Runs `code`, then pops the top of the stack.
int32_t Top(const ttInterpreter& t, const Program& code) {
  auto r = RunGlyph(t, code);
  EXPECT_EQ(r.err, "") << testing::Hex(code);
  return r.state.stack.empty() ? INT32_MIN : r.state.stack.back();
}

TEST(TTInterpreter, Rounding) {
  struct Case {
    uint8_t state;  // a round-state opcode, or 0x76 with the selector
    int32_t selector;
    int32_t in, out;
  };
  const std::vector<Case> cases = {
      {0x18, -1, 95, 64},  {0x18, -1, 96, 128},   {0x18, -1, -96, -128}, {0x19, -1, 0, 32},  {0x19, -1, 100, 96},
      {0x3D, -1, 40, 32},  {0x3D, -1, 50, 64},    {0x7C, -1, 1, 64},     {0x7D, -1, 127, 64}, {0x7A, -1, 77, 77},
      {0x76, 0x44, 100, 64}, {0x76, 0x48, 100, 128}, {0x76, 0x40, 1, 64},
  };
  ttInterpreter t = Prepare();
  for (const auto& c : cases) {
    Asm a;
    if (c.selector >= 0) a.push({c.selector});
    a.op(c.state).push({c.in}).op(0x68);
    EXPECT_EQ(Top(t, a.done()), c.out) << std::hex << int(c.state) << " " << c.selector << std::dec << " " << c.in;
  }
  for (const auto& [selector, period] : std::vector<std::pair<int, int>>{{0x48, 45}, {0x88, 91}, {0x08, 23}}) {
    auto r = RunGlyph(t, Asm().push({selector}).op(0x77).done());
    ASSERT_EQ(r.err, "");
    EXPECT_EQ(r.state.graphics.period, period) << selector;
  }
}

TEST(TTInterpreter, ValuesAndStack) {
  ttInterpreter t = Prepare({}, 2048);
  struct Case {
    std::string name;
    Program code;
    std::vector<int32_t> stack;
  };
  const std::vector<Case> cases = {
      {"mppem mps", Asm().op(0x4B).op(0x4C).done(), {2048, 131072}},
      {"getinfo", Asm().push({1}).op(0x88).push({0x21}).op(0x88).push({6}).op(0x88).done(), {35, 0x1023, 0}},
      {"arithmetic", Asm().push({7, 3}).op(0x61).push({192, 128}).op(0x62).push({-96, 160}).op(0x63).done(),
       {4, 96, -240}},
      {"floor ceiling", Asm().push({-65}).op(0x66).push({65}).op(0x67).push({-65}).op(0x67).done(),
       {-128, 128, -64}},
      {"abs neg", Asm().push({-5}).op(0x64).push({5}).op(0x65).done(), {5, -5}},
      {"compare", Asm().push({1, 2}).op(0x50).push({2, 2}).op(0x51).push({1, 2}).op(0x52).push({3, 3}).op(0x55).done(),
       {1, 1, 0, 0}},
      {"logic", Asm().push({1, 0}).op(0x5A).push({1, 0}).op(0x5B).push({0}).op(0x5C).done(), {0, 1, 1}},
      {"odd even", Asm().push({64}).op(0x56).push({64}).op(0x57).push({96}).op(0x57).done(), {1, 0, 1}},
      {"max min", Asm().push({3, 9}).op(0x8B).push({3, 9}).op(0x8C).done(), {9, 3}},
      {"dup swap depth", Asm().push({1, 2}).op(0x23).op(0x20).op(0x24).done(), {2, 1, 1, 3}},
      {"roll", Asm().push({1, 2, 3}).op(0x8A).done(), {2, 3, 1}},
      {"cindex mindex", Asm().push({10, 20, 30, 3}).op(0x25).push({3}).op(0x26).done(), {10, 30, 10, 20}},
      {"if else", Asm().push({0}).op(0x58).push({1}).op(0x1B).push({2}).op(0x59).done(), {2}},
      {"nested if", Asm().push({1, 0}).op(0x58).op(0x58).op(0x59).push({5}).op(0x59).push({6}).done(), {1, 6}},
      {"jrot jrof", Asm().push({4, 1}).op(0x78).push({9}).push({7}).done(), {7}},
      {"clear", Asm().push({1, 2}).op(0x22).push({3}).done(), {3}},
      {"vectors", Asm().push({0, 16384}).op(0x0A).op(0x0C).done(), {0, 16384}},
  };
  for (const auto& c : cases) {
    auto r = RunGlyph(t, c.code);
    ASSERT_EQ(r.err, "") << c.name;
    EXPECT_EQ(r.state.stack, c.stack) << c.name;
  }
  EXPECT_EQ(Top(t, Asm().push({INT16_MIN}).op(0x64).done()), 32768);
}

TEST(TTInterpreter, InstructionControlAndDefinitions) {
  HintFont f;
  f.prep = Asm().push({1, 1}).op(0x8E).push({1, 2}).op(0x8E).done();
  ttInterpreter t = Prepare(f);
  EXPECT_TRUE(t.graphics.inhibit);
  EXPECT_TRUE(t.graphics.reset);
  // reset: a clone starts from the default round state whatever prep set.
  HintFont g;
  g.prep = Asm().op(0x7D).push({1, 2}).op(0x8E).done();
  auto r = RunGlyph(Prepare(g), Asm().push({96}).op(0x68).done());
  EXPECT_EQ(r.state.stack.back(), 128);

  // An IDEF gives an undefined opcode a body.
  HintFont idef;
  idef.fpgm = Asm().push({0x91}).op(0x89).push({5}).op(0x2D).done();
  r = RunGlyph(Prepare(idef), {0x91});
  ASSERT_EQ(r.err, "");
  EXPECT_EQ(r.state.stack, (std::vector<int32_t>{5}));
  EXPECT_EQ(RunGlyph(Prepare(idef), Asm().push({256}).op(0x89).op(0x2D).done()).err,
            "invalid TrueType function definition");
}

TEST(TTInterpreter, InstructionEnds) {
  EXPECT_EQ(ttInstructionEnd(Program{0x40, 2, 1, 2}, 0).value(), 4u);
  EXPECT_EQ(ttInstructionEnd(Program{0x41, 1, 1, 2}, 0).value(), 4u);
  EXPECT_EQ(ttInstructionEnd(Program{0xB9, 1, 2, 3, 4}, 0).value(), 5u);
  EXPECT_EQ(ttInstructionEnd(Program{0x4B}, 1).error().Text(), "invalid TrueType instruction offset");
  EXPECT_EQ(ttInstructionEnd(Program{0xBF, 1}, 0).error().Text(), "truncated TrueType push instruction");
  EXPECT_EQ(skipTTConditional(Program{0x58, 0x1B, 0x59, 0x1B, 0x4B, 0x59}, 0, true).value(), 4u);
  EXPECT_EQ(skipTTConditional(Program{0x58, 0x1B, 0x59, 0x1B, 0x4B, 0x59}, 0, false).value(), 6u);
}

}  // namespace
}  // namespace font
