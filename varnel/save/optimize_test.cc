#include "varnel/save/optimize.h"

#include <gtest/gtest.h>

#include "varnel/runtime/conversion_pool.h"
#include "varnel/save/save.h"
#include "varnel/save/save_testing.h"

namespace varnel {
namespace {

TEST(FrontDoor, SettingsAreCheckedBeforeAnything) {
  struct tc {
    CompressionOptions opts;
    std::string want;  // empty: saves
  };
  const std::vector<tc> cases = {
      {{3, 0, 0, 0}, "invalid compression mode 3"},
      {{3, 7, -5, 99999}, "invalid compression mode 3"},
      {{0, 3, 0, 0}, "invalid compression level 3"},
      {{0, 0, -1, 0}, "compression quality must be between 0 and 100"},
      {{0, 0, 101, 0}, "compression quality must be between 0 and 100"},
      {{0, 0, 0, 9601}, "compression max DPI must be between 0 and 9600"},
      {{0, 0, 0, -1}, "compression max DPI must be between 0 and 9600"},
      {{0, 2, 100, 9600}, ""},
  };
  for (const tc& c : cases) {
    std::unique_ptr<Editor> e = savetesting::threePageDocument();
    memoryBuffer out;
    platform::Result<int64_t> n = WriteToWithOptions(*e, platform::Context::Background(), &out, c.opts);
    if (c.want.empty()) {
      ASSERT_TRUE(n.ok()) << n.error().Text();
      EXPECT_EQ(*n, static_cast<int64_t>(out.bytes.size()));
    } else {
      ASSERT_FALSE(n.ok()) << c.want;
      EXPECT_EQ(n.error().Text(), c.want);
      EXPECT_TRUE(out.bytes.empty());
    }
  }
}

TEST(FrontDoor, ModeZeroWritesWhatWriteToWrites) {
  std::unique_ptr<Editor> e = savetesting::threePageDocument();
  memoryBuffer direct, front;
  ASSERT_TRUE(WriteTo(*e, &direct).ok());
  platform::Result<int64_t> n = WriteToWithOptions(*e, platform::Context::Background(), &front, {});
  ASSERT_TRUE(n.ok()) << n.error().Text();
  memoryBuffer again;
  ASSERT_TRUE(WriteTo(*e, &again).ok());
  EXPECT_EQ(again.bytes, direct.bytes) << "a save leaves the caller's editor as it was";
  const auto a = savetesting::readPackage(direct.bytes);
  const auto b = savetesting::readPackage(front.bytes);
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].name, b[i].name);
    EXPECT_EQ(a[i].method, b[i].method);
    EXPECT_EQ(a[i].data, b[i].data);
  }
}

TEST(FrontDoor, SamePackageWhateverTheWorkerCount) {
  // Large enough that the parallel writer is not synchronous.
  std::unique_ptr<Editor> e = savetesting::largeDocument(24, 5, 30);
  std::vector<savetesting::entry> first;
  for (int64_t workers : {1, 2, 8}) {
    memoryBuffer out;
    platform::Result<int64_t> n = WriteToWithOptions(*e, contextWithWorkers(workers), &out, {});
    ASSERT_TRUE(n.ok()) << n.error().Text();
    const std::vector<savetesting::entry> es = savetesting::readPackage(out.bytes);
    if (first.empty()) {
      first = es;
      continue;
    }
    ASSERT_EQ(es.size(), first.size()) << workers;
    for (size_t i = 0; i < es.size(); ++i) {
      EXPECT_EQ(es[i].name, first[i].name) << workers;
      EXPECT_EQ(es[i].method, first[i].method) << workers;
      EXPECT_EQ(es[i].data, first[i].data) << workers;
    }
  }
}

TEST(FrontDoor, CancelledContextWritesNothing) {
  std::unique_ptr<Editor> e = savetesting::threePageDocument();
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  cancel(platform::Error());
  memoryBuffer out;
  platform::Result<int64_t> n = WriteToWithOptions(*e, ctx, &out, {});
  ASSERT_FALSE(n.ok());
  EXPECT_TRUE(platform::Is(n.error(), platform::Canceled()));
  EXPECT_TRUE(out.bytes.empty());
}

TEST(FrontDoor, OptimisingModes) {
  std::unique_ptr<Editor> e = savetesting::threePageDocument();
  memoryBuffer one;
  platform::Result<int64_t> n = WriteToWithOptions(*e, platform::Context::Background(), &one, {1, 0, 0, 0});
  ASSERT_TRUE(n.ok()) << n.error().Text();
  EXPECT_EQ(savetesting::readPackage(one.bytes).size(), 8u);

  memoryBuffer two;
  n = WriteToWithOptions(*e, platform::Context::Background(), &two, {2, 1, 0, 0});
  ASSERT_FALSE(n.ok());
  EXPECT_NE(n.error().Text().find("not available in this build"), std::string::npos) << n.error().Text();
  EXPECT_TRUE(two.bytes.empty());
}

TEST(FrontDoor, PageSubset) {
  std::unique_ptr<Editor> e = savetesting::threePageDocument();
  memoryBuffer out;
  platform::Result<int64_t> n = WritePagesTo(*e, platform::Context::Background(), &out, {1}, {});
  ASSERT_TRUE(n.ok()) << n.error().Text();
  EXPECT_EQ(savetesting::readPackage(out.bytes)[3].name, pagePartName(*e, e->Pages()[1]));
  n = WritePagesTo(*e, platform::Context::Background(), &out, {5}, {});
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error().Text(), "page index 5 out of range");
}

}  // namespace
}  // namespace varnel
