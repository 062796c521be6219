#include "internal/platform/io.h"

#include <gtest/gtest.h>

#include "internal/platform/pool.h"

namespace platform {
namespace {

// Hands out data in small pieces, as a socket does.
class Trickle final : public Reader {
 public:
  explicit Trickle(std::string s) : s_(std::move(s)) {}
  Result<size_t> Read(std::span<uint8_t> buf) override {
    if (pos_ >= s_.size()) return Eof();
    buf[0] = static_cast<uint8_t>(s_[pos_++]);
    return size_t{1};
  }

 private:
  std::string s_;
  size_t pos_ = 0;
};

TEST(IoTest, ReadFullDistinguishesEofFromShortData) {
  uint8_t buf[4];
  Trickle empty("");
  EXPECT_TRUE(Is(ReadFull(empty, buf), Eof()));
  Trickle shortish("abc");
  Error e = ReadFull(shortish, buf);
  EXPECT_TRUE(Is(e, UnexpectedEof()));
  EXPECT_EQ(e.Text(), "unexpected EOF");
  Trickle enough("abcdef");
  EXPECT_FALSE(ReadFull(enough, buf));
  EXPECT_EQ(std::string(buf, buf + 4), "abcd");
}

TEST(IoTest, BufReaderBytesAndBlocks) {
  Trickle src("hello, world");
  BufReader br(src, 16);
  EXPECT_EQ(*br.ReadByte(), 'h');
  uint8_t buf[4];
  EXPECT_FALSE(ReadFull(br, buf));
  EXPECT_EQ(std::string(buf, buf + 4), "ello");
  auto rest = ReadAll(br);
  ASSERT_TRUE(rest.ok());
  EXPECT_EQ(std::string(rest->begin(), rest->end()), ", world");
  EXPECT_TRUE(Is(br.ReadByte().error(), Eof()));
}

TEST(IoTest, ReadAllLimitAndReadAt) {
  const std::string s = "0123456789";
  BytesReader r({reinterpret_cast<const uint8_t*>(s.data()), s.size()});
  EXPECT_FALSE(ReadAll(r, 9).ok());
  uint8_t buf[4];
  EXPECT_EQ(*r.ReadAt(buf, 8), 2u);
  EXPECT_EQ(buf[0], '8');
  EXPECT_EQ(*r.ReadAt(buf, 10), 0u);
}

TEST(PoolTest, ReusesObjects) {
  int made = 0;
  Pool<std::vector<int>> pool([&] {
    ++made;
    return std::make_unique<std::vector<int>>();
  }, 1);
  auto a = pool.Get();
  a->push_back(1);
  std::vector<int>* raw = a.get();
  pool.Put(std::move(a));
  auto b = pool.Get();
  EXPECT_EQ(b.get(), raw);
  auto c = pool.Get();
  EXPECT_EQ(made, 2);
  pool.Put(std::move(b));
  pool.Put(std::move(c));  // beyond max_idle: dropped
  EXPECT_EQ(pool.Idle(), 1u);
}

}  // namespace
}  // namespace platform
