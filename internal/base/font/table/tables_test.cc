#include "internal/base/font/table/tables.h"

#include <gtest/gtest.h>

#include "internal/base/font/table/generated.h"
#include "internal/base/font/testing/font_testing.h"
#include "internal/platform/format.h"

namespace font {
namespace {

using testing::Builder;

Bytes B(std::vector<uint8_t> v) { return Bytes(std::move(v)); }

// A font file from a map, as the writer lays it out.
std::vector<uint8_t> Write(const FontTables& t) {
  auto r = SerializeOTF(t);
  EXPECT_TRUE(r.ok()) << r.error().Text();
  return r.ok() ? *r : std::vector<uint8_t>{};
}

TEST(FileCount, HeadersAndErrors) {
  struct Case {
    std::vector<uint8_t> data;
    int64_t count;
    std::string err;
  };
  auto ttc = [](uint32_t version, uint32_t num, size_t offsets) {
    Builder b;
    b.str("ttcf").u32(version).u32(num);
    for (size_t i = 0; i < offsets; ++i) b.u32(0);
    return b.take();
  };
  const std::vector<Case> cases = {
      {{0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, "invalid font header"},
      {Builder().u32(0x00010000).zeros(8).take(), 1, ""},
      {Builder().str("OTTO").zeros(8).take(), 1, ""},
      {Builder().str("true").zeros(8).take(), 1, ""},
      {Builder().str("wOFF").zeros(8).take(), 0, "invalid OpenType header"},
      {ttc(0x00010000, 2, 2), 2, ""},
      {ttc(0x00020000, 1, 1), 1, ""},
      {ttc(0x00010000, 3, 2), 0, "invalid font collection header"},
      {ttc(0x00010000, 0, 0), 0, "invalid font collection header"},
      {ttc(0x00030000, 1, 1), 0, "invalid font collection header"},
  };
  for (const auto& c : cases) {
    auto r = FileCount(c.data);
    if (c.err.empty()) {
      ASSERT_TRUE(r.ok()) << r.error().Text();
      EXPECT_EQ(*r, c.count);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().Text(), c.err);
    }
  }
}

TEST(FileTables, ReadsFacesOfCollections) {
  FontTables a{{"head", Bytes(buildHeadTable(1000))}, {"abcd", B({1, 2, 3})}};
  FontTables b{{"head", Bytes(buildHeadTable(2048))}, {"zz z", B({9})}};
  const auto fa = Write(a), fb = Write(b);
  // A collection of the two faces; table offsets in a face are file positions.
  Builder c;
  c.str("ttcf").u32(0x00010000).u32(2).u32(20).u32(0);
  const size_t second = c.size() - 4;
  auto shifted = [](std::vector<uint8_t> f, uint32_t by) {
    const size_t n = U16(f.data() + 4);
    for (size_t i = 0; i < n; ++i) PutU32(f.data() + 12 + 16 * i + 8, U32(f.data() + 12 + 16 * i + 8) + by);
    return f;
  };
  c.bytes(shifted(fa, 20));
  PutU32(c.vec().data() + second, static_cast<uint32_t>(c.size()));
  c.bytes(shifted(fb, static_cast<uint32_t>(c.size())));
  const Bytes file = c.done();
  auto t0 = FileTables(file, 0);
  auto t1 = FileTables(file, 1);
  ASSERT_TRUE(t0.ok()) << t0.error().Text();
  ASSERT_TRUE(t1.ok()) << t1.error().Text();
  EXPECT_EQ(t0->at("abcd"), B({1, 2, 3}));
  EXPECT_EQ(t1->at("zz z"), B({9}));
  // Tables are views into the file: no copy.
  EXPECT_GE(t1->at("zz z").data(), file.data());
  EXPECT_LT(t1->at("zz z").data(), file.data() + file.size());
  auto e1 = ExtractCollectionFont(file, 1);
  ASSERT_TRUE(e1.ok());
  EXPECT_EQ(*e1, fb);
  EXPECT_EQ(FileTables(file, 2).error().Text(), "invalid font index 2");
  EXPECT_EQ(FileTables(file, -1).error().Text(), "invalid font index -1");
}

TEST(FileTables, DamagedDirectories) {
  const auto good = Write({{"head", Bytes(buildHeadTable(1000))}, {"post", Bytes(BuildPostTable())}});
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"bad version", [](auto& f) { f[0] = 9; }, "invalid OpenType header"},
      {"no tables", [](auto& f) { PutU16(f.data() + 4, 0); }, "invalid font table directory"},
      {"records past end", [](auto& f) { f.resize(12 + 16 + 8); }, "invalid font table directory"},
      {"offset past end", [](auto& f) { PutU32(f.data() + 12 + 8, static_cast<uint32_t>(f.size() + 1)); },
       "invalid head font table range"},
      {"length past end", [](auto& f) { PutU32(f.data() + 12 + 16 + 12, 0xFFFFFFFF); },
       "invalid post font table range"},
      {"duplicate tag", [](auto& f) { std::memcpy(f.data() + 12 + 16, "head", 4); }, "duplicate head font table"},
  };
  for (const auto& c : cases) {
    auto f = good;
    c.damage(f);
    auto r = FileTables(B(f), 0);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().Text(), c.err) << c.name;
  }
  // An empty table at the very end of the file is a present, empty table.
  auto f = good;
  PutU32(f.data() + 12 + 16 + 8, static_cast<uint32_t>(f.size()));
  PutU32(f.data() + 12 + 16 + 12, 0);
  auto r = FileTables(B(f), 0);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_TRUE(r->at("post").empty());
}

TEST(FileTables, CollectionOffsetAtLastTwelveBytes) {
  Builder c;
  c.str("ttcf").u32(0x00010000).u32(1).u32(0).zeros(12);
  PutU32(c.vec().data() + 12, static_cast<uint32_t>(c.size() - 12));
  std::memcpy(c.vec().data() + c.size() - 12, "OTTO", 4);
  const Bytes file = c.done();
  EXPECT_EQ(FileTables(file, 0).error().Text(), "invalid font table directory");
  Builder d;
  d.str("ttcf").u32(0x00010000).u32(1).u32(9).zeros(12);
  PutU32(d.vec().data() + 12, static_cast<uint32_t>(d.size() - 11));
  EXPECT_EQ(FileTables(d.done(), 0).error().Text(), "invalid font offset");
}

TEST(SerializeOTF, Layout) {
  auto one = Write({{"abcd", B({1, 2, 3, 4, 5})}});
  ASSERT_EQ(one.size(), 36u);
  EXPECT_EQ(U32(one.data()), 0x00010000u);
  EXPECT_EQ(U32(one.data() + 12 + 12), 5u);      // unpadded length
  EXPECT_EQ(U32(one.data() + 12 + 8), 28u);      // offset
  EXPECT_EQ(std::vector<uint8_t>(one.begin() + 33, one.end()), (std::vector<uint8_t>{0, 0, 0}));
  EXPECT_EQ(U32(one.data() + 12 + 4), 0x01020304u + 0x05000000u);

  FontTables three{{"hhea", B({1})}, {"head", Bytes(buildHeadTable(1000))}, {"OS/2", B({2})}};
  auto f3 = Write(three);
  EXPECT_EQ(U16(f3.data() + 6), 32);
  EXPECT_EQ(U16(f3.data() + 8), 1);
  EXPECT_EQ(U16(f3.data() + 10), 16);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(f3.data() + 12), 4), "OS/2");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(f3.data() + 28), 4), "head");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(f3.data() + 44), 4), "hhea");
  EXPECT_EQ(calcTableChecksum(f3), 0xB1B0AFBAu);

  FontTables sixteen;
  for (int i = 0; i < 16; ++i) sixteen[std::string("t") + static_cast<char>('a' + i) + "  "] = B({});
  auto f16 = Write(sixteen);
  EXPECT_EQ(U16(f16.data() + 6), 256);
  EXPECT_EQ(U16(f16.data() + 8), 4);
  EXPECT_EQ(U16(f16.data() + 10), 0);

  EXPECT_EQ(Write({}).size(), 12u);
  EXPECT_EQ(U32(Write({{"CFF2", B({})}}).data()), 0x4F54544Fu);
  EXPECT_EQ(U32(Write({{"CFF ", B({})}}).data()), 0x4F54544Fu);
  EXPECT_EQ(U32(Write({{"loca", B({})}}).data()), 0x00010000u);
}

TEST(SerializeOTF, CanonicalAndReproducible) {
  // Stale checksums and a stale adjustment in the source do not survive.
  auto head = buildHeadTable(1000);
  PutU32(head.data() + 8, 0x12345678);
  FontTables t{{"head", Bytes(head)}, {"maxp", Bytes(buildCFFMaxpTable(3))}, {"name", Bytes(buildNameTable())}};
  auto first = Write(t);
  EXPECT_EQ(first, Write(t));
  EXPECT_EQ(calcTableChecksum(first), 0xB1B0AFBAu);
  EXPECT_EQ(U32(head.data() + 8), 0x12345678u);  // the input is not written
  auto again = FileTables(B(first), 0);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(Write(*again), first);
}

TEST(SerializeOTF, Errors) {
  FontTables many;
  for (int i = 0; i < 4096; ++i) many[platform::Sprintf("%04x", i)] = B({});
  EXPECT_EQ(SerializeOTF(many).error().Text(), "too many font tables");
  EXPECT_EQ(SerializeOTF({{"ab\x01", B({})}}).error().Text(), "invalid font table tag \"ab\\x01\"");
  EXPECT_EQ(SerializeOTF({{"head", B(std::vector<uint8_t>(11))}}).error().Text(), "invalid head font table");
  EXPECT_EQ(serializedOTFSize({{"abcd", B({1})}, {"efgh", B({1, 2, 3, 4, 5})}}).value(), 12u + 32 + 4 + 8);
}

TEST(calcTableChecksum, PartialWords) {
  const std::vector<uint8_t> d = {0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0x80};
  EXPECT_EQ(calcTableChecksum(d), 0x80000000u);
  EXPECT_EQ(calcTableChecksum({}), 0u);
}

// Writing what was read is a fixed point with the whole-file sum of a valid
// font; the first `sanitized` faces of every file also go through
// ots-sanitize (when installed), all files at once in parallel.
void CheckFixedPoints(const std::vector<std::string>& paths, int64_t faces, int64_t sanitized) {
  testing::TempDir dir;
  std::vector<std::string> written;
  for (const auto& path : paths) {
    const Bytes file = testing::ReadFile(path);
    ASSERT_FALSE(file.empty()) << path;
    auto count = FileCount(file.span());
    ASSERT_TRUE(count.ok()) << path;
    for (int64_t i = 0; i < *count && i < faces; ++i) {
      auto first = ExtractCollectionFont(file, i);
      ASSERT_TRUE(first.ok()) << path << " " << first.error().Text();
      EXPECT_EQ(calcTableChecksum(*first), 0xB1B0AFBAu) << path << " face " << i;
      const Bytes firstBytes(std::move(*first));
      auto again = ExtractCollectionFont(firstBytes, 0);
      ASSERT_TRUE(again.ok());
      EXPECT_TRUE(Bytes(std::move(*again)) == firstBytes) << path << " face " << i << " is not a fixed point";
      if (i < sanitized) {
        written.push_back(dir.File(std::to_string(written.size()) + ".otf"));
        ASSERT_TRUE(testing::WriteFile(written.back(), firstBytes.span()));
      }
    }
  }
  if (written.empty() || !testing::HaveTool("ots-sanitize")) return;
  std::string list;
  for (const auto& w : written) list += w + "\n";
  testing::WriteFile(dir.File("list"), {reinterpret_cast<const uint8_t*>(list.data()), list.size()});
  // Prints the files that ots-sanitize rejects.
  auto r = testing::Run("xargs -P 4 -I{} sh -c 'ots-sanitize {} /dev/null >/dev/null 2>&1 || echo {}' < " +
                        testing::ShellQuote(dir.File("list")));
  EXPECT_EQ(r.out, "") << "ots-sanitize rejects these written faces";
}

TEST(SerializeOTF, DebianFontsAreFixedPoints) {
  auto fonts = testing::DejaVuFonts();
  const auto lib = testing::LiberationFonts();
  fonts.insert(fonts.end(), lib.begin(), lib.end());
  if (fonts.empty()) GTEST_SKIP() << "fonts-dejavu-core and fonts-liberation2 are not installed";
  if (!testing::HaveTool("ots-sanitize")) std::cerr << "ots-sanitize missing: validity not checked\n";
  CheckFixedPoints(fonts, 1, 1);
}

TEST(SerializeOTF, NotoSansCJKFacesAreFixedPoints) {
  std::vector<std::string> files;
  for (const auto& f : testing::NotoCJKFiles()) {
    if (f.find("NotoSansCJK") != std::string::npos) files.push_back(f);
  }
  if (files.empty()) GTEST_SKIP() << "fonts-noto-cjk is not installed";
  // Every face is a fixed point in the release build (the sanitizer build
  // checks the first two faces of each file); ots-sanitize, at about half a
  // second a face, checks the first face of each file, and every face with
  // VARNEL_FONT_SWEEP=1.
  const bool sweep = std::getenv("VARNEL_FONT_SWEEP") != nullptr;
  CheckFixedPoints(files, testing::kSanitized && !sweep ? 2 : 1 << 20, sweep ? 1 << 20 : 1);
}

}  // namespace
}  // namespace font
