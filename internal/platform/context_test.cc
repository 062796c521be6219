#include "internal/platform/context.h"

#include <gtest/gtest.h>

#include "internal/platform/format.h"

#include <atomic>
#include <thread>
#include <vector>

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, CancelPropagatesToChildrenWithCause) {
  auto [parent, cancel_parent] = WithCancel(Context::Background());
  auto [child, cancel_child] = WithCancel(parent);
  Context grandchild = WithValue(child, &typeid(int), std::make_shared<int>(7));
  EXPECT_FALSE(grandchild.IsDone());
  EXPECT_FALSE(grandchild.Err());

  const Error cause = Error::New("print job canceled");
  cancel_parent(cause);
  EXPECT_TRUE(child.IsDone());
  EXPECT_TRUE(grandchild.IsDone());
  EXPECT_TRUE(Is(grandchild.Err(), Canceled()));
  EXPECT_TRUE(Is(child.Cause(), cause));
  EXPECT_EQ(*grandchild.ValueAs<int>(&typeid(int)), 7);
  EXPECT_EQ(grandchild.Value(&typeid(long)), nullptr);

  // The first cancellation wins.
  cancel_child(Error::New("later"));
  EXPECT_TRUE(Is(child.Cause(), cause));
}

TEST(ContextTest, ChildCancelLeavesParentAlone) {
  auto [parent, cancel_parent] = WithCancel(Context::Background());
  auto [child, cancel_child] = WithCancel(parent);
  cancel_child({});
  EXPECT_TRUE(child.IsDone());
  EXPECT_TRUE(Is(child.Cause(), Canceled()));
  EXPECT_FALSE(parent.IsDone());
  auto [late, cancel_late] = WithCancel(child);  // made from a done parent
  EXPECT_TRUE(late.IsDone());
}

TEST(ContextTest, DeadlineExpires) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), 20ms);
  ASSERT_TRUE(ctx.Deadline().has_value());
  EXPECT_TRUE(ctx.Done().WaitUntil(Clock::now() + 5s));
  EXPECT_TRUE(Is(ctx.Err(), DeadlineExceeded()));
  EXPECT_TRUE(IsContextError(Errorf("load: %w", ctx.Err())));
  auto [past, c2] = WithDeadline(Context::Background(), Clock::now() - 1s);
  EXPECT_TRUE(Is(past.Err(), DeadlineExceeded()));
}

TEST(ContextTest, BackgroundNeverDone) {
  Context bg;
  EXPECT_FALSE(bg.IsDone());
  EXPECT_FALSE(bg.Done().WaitUntil(Clock::now() + 5ms));
}

TEST(SignalTest, WaitAnyPicksClosedSignalOrTimesOut) {
  Signal a, b;
  EXPECT_EQ(WaitAny({&a, &b}, Clock::now() + 10ms), -1);
  std::thread t([&] {
    std::this_thread::sleep_for(10ms);
    b.Close();
  });
  EXPECT_EQ(WaitAny({&a, &b}), 1);
  t.join();
  EXPECT_FALSE(b.Close());  // one-shot
}

TEST(SignalTest, ManyWaitersAndRegistrationsStayClean) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  // Many short-lived children of a long-lived parent must not pile up callbacks.
  for (int i = 0; i < 1000; ++i) {
    auto [c, cc] = WithCancel(ctx);
    cc({});
  }
  std::atomic<int> woke{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([&, c = ctx] {
      c.Done().Wait();
      ++woke;
    });
  cancel({});
  for (auto& t : ts) t.join();
  EXPECT_EQ(woke.load(), 8);
}

TEST(WaitGroupTest, WaitsForAll) {
  WaitGroup wg;
  std::atomic<int> n{0};
  wg.Add(4);
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i)
    ts.emplace_back([&] {
      ++n;
      wg.Done();
    });
  wg.Wait();
  EXPECT_EQ(n.load(), 4);
  for (auto& t : ts) t.join();
}

}  // namespace
}  // namespace platform
