#include "internal/base/font/cffsubset/cid_subset.h"

#include <gtest/gtest.h>

#include "internal/base/font/cff/cff_testing.h"
#include "internal/base/font/testing/font_testing.h"

namespace font {
namespace {

using testing::CFFSpec;
using testing::T2;

// Five glyphs in two Font DICTs (glyphs 0, 1, 4 in FD 0; 2, 3 in FD 1), CIDs
// 0, 10, 20, 30, 40; FD 1 has local subroutines, FD 0 none.
CFFSpec CIDSpec() {
  CFFSpec s;
  s.strings = {"Adobe", "Identity"};
  s.top[1230] = {391, 392, 0};
  s.charset = testing::Charset0({10, 20, 30, 40});
  s.charstrings = {{14}, T2().n(100).op(14).done(), T2().n(-107).op(10).op(14).done(), {14}, T2().n(7).op(14).done()};
  s.fds = {{{}, {{20, {500}}}, {}}, {{}, {{20, {600}}, {21, {50}}}, {T2().n(0).n(0).op(21).op(11).done()}}};
  s.fdselect = std::vector<uint8_t>{0, 0, 0, 1, 1, 0};
  return s;
}

std::string ReadErr(const CFFSpec& s) {
  auto r = readCIDSubsetFont(Bytes(testing::BuildCFF(s)));
  return r.ok() ? "" : r.error().Text();
}

TEST(readCIDSubsetFont, ReadsAndWritesBack) {
  const Bytes source(testing::BuildCFF(CIDSpec()));
  auto f = readCIDSubsetFont(source);
  ASSERT_TRUE(f.ok()) << f.error().Text();
  EXPECT_EQ(f->dicts.size(), 2u);
  EXPECT_EQ(f->selects, (std::vector<int>{0, 0, 1, 1, 0}));
  EXPECT_EQ(f->cids, (std::vector<int32_t>{0, 10, 20, 30, 40}));
  EXPECT_EQ(f->fonts[1].def, 600);
  EXPECT_EQ(f->fonts[1].locals.size(), 1u);
  std::vector<Bytes> programs;
  for (size_t g = 0; g < 5; ++g) programs.push_back(source.Within(f->fonts[0].chars[g]));
  auto written = f->write(programs);
  ASSERT_TRUE(written.ok()) << written.error().Text();
  auto again = readCIDSubsetFont(Bytes(*written));
  ASSERT_TRUE(again.ok()) << again.error().Text();
  EXPECT_EQ(again->selects, f->selects);
  EXPECT_EQ(again->cids, f->cids);
  EXPECT_EQ(again->priv, f->priv);
  for (size_t g = 0; g < 5; ++g) {
    EXPECT_TRUE(std::equal(again->fonts[0].chars[g].begin(), again->fonts[0].chars[g].end(), programs[g].begin(),
                           programs[g].end()));
  }
  // FD 0 has no Subrs, so nothing follows its Private DICT but FD 1's.
  const auto priv0 = f->dicts[0].at(18), priv1 = f->dicts[1].at(18);
  EXPECT_EQ(priv0[1] + priv0[0], priv1[1]);
  EXPECT_EQ(priv1[1] + priv1[0] + 2 + 1 + 2 + 4, static_cast<double>(written->size()));  // then FD 1's Subrs INDEX
}

TEST(readCIDSubsetFont, Refusals) {
  struct Case {
    const char* name;
    std::function<void(CFFSpec&)> edit;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"FDSelect from glyph 1",
       [](CFFSpec& s) {
         s.fds.resize(1);
         s.fdselect = std::vector<uint8_t>{3, 0, 1, 0, 1, 0, 0, 5};
       },
       "CFF FDSelect must include glyph zero"},
      {"Encoding", [](CFFSpec& s) { s.top[16] = {0}; }, "unsupported CID CFF top operator 16"},
      {"Private", [](CFFSpec& s) { s.top[18] = {0, 0}; }, "unsupported CID CFF top operator 18"},
      {"predefined charset",
       [](CFFSpec& s) {
         s.charset.reset();
         s.top[15] = {2};
       },
       "invalid CID CFF charset offset"},
      {"257 Font DICTs",
       [](CFFSpec& s) {
         while (s.fds.size() < 257) s.fds.push_back(s.fds[0]);
       },
       "invalid CFF font dictionary count"},
      {"two ROS operands", [](CFFSpec& s) { s.top[1230] = {391, 392}; }, "invalid CFF ROS"},
      {"ROS past the strings", [](CFFSpec& s) { s.top[1230] = {391, 393, 0}; }, "invalid CFF ROS operand"},
      {"FD operator", [](CFFSpec& s) { s.fds[1].dict[17] = {5}; }, "unsupported CFF font dictionary operator 17"},
      {"type 1 charstrings", [](CFFSpec& s) { s.top[1206] = {1}; }, "unsupported CFF charstring type"},
      {"FontMatrix", [](CFFSpec& s) { s.top[1207] = {1, 0, 0}; }, "invalid CFF FontMatrix length"},
  };
  for (const auto& c : cases) {
    auto s = CIDSpec();
    c.edit(s);
    EXPECT_EQ(ReadErr(s), c.err) << c.name;
  }
  auto one = CIDSpec();
  one.fds[0].dict[18] = {5};
  one.fds[0].fixedPrivate = true;
  EXPECT_EQ(ReadErr(one), "missing CFF private dictionary");
}

TEST(encodeCFFSubsetFDSelect, SmallestFormat) {
  EXPECT_EQ(testing::Hex(encodeCFFSubsetFDSelect(std::vector<int>(10, 0))), "03 00 01 00 00 00 00 0a");
  EXPECT_EQ(testing::Hex(encodeCFFSubsetFDSelect(std::vector<int>(3, 0))), "00 00 00 00");
  EXPECT_EQ(testing::Hex(encodeCFFSubsetFDSelect({0, 1, 0, 1})), "00 00 01 00 01");
}

}  // namespace
}  // namespace font
