#include "internal/platform/errors.h"

#include <gtest/gtest.h>

#include "internal/platform/format.h"
#include "internal/platform/result.h"

namespace platform {
namespace {

struct PartInfo {
  std::string part;
};

TEST(ErrorTest, SentinelsCompareByIdentityThroughWrapping) {
  const Error sentinel = Error::New("package entry exceeds size limit");
  const Error twin = Error::New("package entry exceeds size limit");
  Error wrapped = Errorf("read %q: %w", "Doc_0/Document.xml", sentinel);
  EXPECT_EQ(wrapped.Text(), "read \"Doc_0/Document.xml\": package entry exceeds size limit");
  EXPECT_TRUE(Is(wrapped, sentinel));
  EXPECT_FALSE(Is(wrapped, twin));
  Error outer = Errorf("open: %w", wrapped);
  EXPECT_TRUE(Is(outer, sentinel));
  EXPECT_TRUE(outer.Unwrap().SameAs(wrapped));
  // %v embeds the text without wrapping.
  EXPECT_FALSE(Is(Errorf("open: %v", wrapped), sentinel));
}

TEST(ErrorTest, MultipleWrapsAndPayloads) {
  const Error a = Error::New("a"), b = Error::New("b");
  Error both = Errorf("%w and %w", a, b);
  EXPECT_EQ(both.Text(), "a and b");
  EXPECT_TRUE(Is(both, a));
  EXPECT_TRUE(Is(both, b));

  Error typed = Error::WithPayload("bad part", PartInfo{"Pages/Page_0/Content.xml"});
  Error outer = Errorf("convert: %w", typed);
  ASSERT_NE(outer.As<PartInfo>(), nullptr);
  EXPECT_EQ(outer.As<PartInfo>()->part, "Pages/Page_0/Content.xml");
  EXPECT_EQ(Error::New("x").As<PartInfo>(), nullptr);
}

TEST(ErrorTest, WrapDetailAndEmpty) {
  const Error budget = Error::New("work budget exceeded");
  Error e = WrapDetail(budget, "scene work budget");
  EXPECT_EQ(e.Text(), "work budget exceeded: scene work budget");
  EXPECT_TRUE(Is(e, budget));
  EXPECT_FALSE(Error());
  EXPECT_TRUE(Is(Error(), Error()));
  EXPECT_FALSE(Is(Error(), budget));
}

Result<int> Half(int v) {
  if (v % 2) return Errorf("odd value %d", v);
  return v / 2;
}

Result<int> Quarter(int v) {
  VARNEL_ASSIGN_OR_RETURN(int h, Half(v));
  VARNEL_ASSIGN_OR_RETURN(int q, Half(h));
  return q;
}

TEST(ResultTest, PropagatesErrors) {
  EXPECT_EQ(*Quarter(8), 2);
  auto r = Quarter(6);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "odd value 3");
}

// Asking a failed result for its value stops the process with the error's
// text, in release builds too, rather than reading an empty value; a result
// built from an empty error is a failure, never a success.
TEST(ResultDeathTest, ValueOfAnErrorStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Result<std::string> failed = Error::New("no such part");
  EXPECT_DEATH(static_cast<void>(failed.value()), "value of a failed result: no such part");
  EXPECT_DEATH(static_cast<void>(failed->size()), "no such part");
  EXPECT_DEATH(static_cast<void>(std::move(failed).value()), "no such part");

  const Result<int> empty = Error();
  EXPECT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().Text(), "internal error: empty error in result");
}

}  // namespace
}  // namespace platform
