#include "varnel/serialize/output.h"

#include <gtest/gtest.h>

#include <string>

namespace varnel {
namespace {

std::span<const uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// An output standing for a file: it records what reaches it.
class FileLike final : public platform::Writer {
 public:
  platform::Error Write(std::span<const uint8_t> data) override {
    if (fail) return platform::Error::New("write failed");
    ++writes;
    bytes.append(reinterpret_cast<const char*>(data.data()), data.size());
    return {};
  }
  std::string bytes;
  int writes = 0;
  bool fail = false;
};

// A guarding wrapper of another output, as a conversion's output is.
class Guard final : public platform::Writer, public outputWrapper {
 public:
  explicit Guard(platform::Writer* w) : w_(w) {}
  platform::Error Write(std::span<const uint8_t> data) override { return w_->Write(data); }
  platform::Writer* wrappedOutput() const override { return w_; }

 private:
  platform::Writer* w_;
};

TEST(BufferedOutputTest, AcquireTakesAPoolMemberOnlyWhereItHelps) {
  memoryBuffer mem;
  ofdCountingWriter counted(&mem);
  Guard guarded(&counted);
  platform::VectorWriter vec;
  bufferedOutput already(&mem, 16);
  platform::Writer* noBuffer[] = {&mem, &counted, &guarded, &vec, &discardOutput(), &already};
  for (platform::Writer* w : noBuffer) {
    acquiredOutput got = acquireBufferedOutput(w);
    EXPECT_EQ(got.out, w);
    EXPECT_EQ(got.buffer, nullptr);
    acquiredOutput wrapped = wrapBufferedOutput(w);
    EXPECT_EQ(wrapped.buffer, nullptr);
  }

  FileLike file;
  ofdCountingWriter counter(&file);
  releaseBufferedOutput(nullptr);  // does nothing
  acquiredOutput got = acquireBufferedOutput(&counter);
  ASSERT_NE(got.buffer, nullptr);
  EXPECT_EQ(got.out, got.buffer.get());
  EXPECT_EQ(got.buffer->target(), &counter) << "aimed at the given output, not the innermost one";
  EXPECT_EQ(got.buffer->Size(), kBufferedOutputSize);
  ASSERT_TRUE(got.out->Write(Bytes("part of a package")).ok());
  EXPECT_TRUE(file.bytes.empty()) << "nothing reaches the file before a flush";
  ASSERT_TRUE(got.buffer->Flush().ok());
  EXPECT_EQ(file.bytes, "part of a package");
  EXPECT_EQ(counter.count, 17);
  const size_t idle = bufferedOutputPoolIdle();
  ASSERT_TRUE(got.out->Write(Bytes("dropped")).ok());
  releaseBufferedOutput(std::move(got.buffer));
  EXPECT_EQ(bufferedOutputPoolIdle(), idle + 1);
  EXPECT_EQ(file.bytes, "part of a package") << "released without flush: the rest is dropped";

  acquiredOutput again = acquireBufferedOutput(&file);
  ASSERT_NE(again.buffer, nullptr);
  EXPECT_EQ(again.buffer->Buffered(), 0u);
  releaseBufferedOutput(std::move(again.buffer));

  acquiredOutput own = wrapBufferedOutput(&file);
  ASSERT_NE(own.buffer, nullptr);
  EXPECT_EQ(own.buffer->Size(), kBufferedOutputSize);
}

TEST(BufferedOutputTest, PiecesLargeWritesAndStickyErrors) {
  FileLike file;
  bufferedOutput b(&file, 8);
  ASSERT_TRUE(b.Write(Bytes("abc")).ok());
  ASSERT_TRUE(b.Write(Bytes("defghij")).ok());  // fills 8, flushes, keeps 2
  EXPECT_EQ(file.bytes, "abcdefgh");
  EXPECT_EQ(b.Buffered(), 2u);
  ASSERT_TRUE(b.Flush().ok());
  ASSERT_TRUE(b.Write(Bytes("0123456789")).ok()) << "a large write with nothing buffered goes straight through";
  EXPECT_EQ(file.bytes, "abcdefghij0123456789");
  EXPECT_EQ(file.writes, 3);
  file.fail = true;
  ASSERT_TRUE(b.Write(Bytes("x")).ok());
  EXPECT_EQ(b.Flush().Text(), "write failed");
  file.fail = false;
  EXPECT_EQ(b.Write(Bytes("y")).Text(), "write failed") << "the error sticks";
  b.Reset(&file);
  EXPECT_TRUE(b.Write(Bytes("z")).ok());
  EXPECT_TRUE(b.Flush().ok());
  EXPECT_EQ(file.bytes, "abcdefghij0123456789z");
}

TEST(CountingWriterTest, CountsAcceptedBytes) {
  FileLike file;
  ofdCountingWriter c(&file);
  ASSERT_TRUE(c.Write(Bytes("12345")).ok());
  file.fail = true;
  EXPECT_EQ(c.Write(Bytes("678")).Text(), "write failed");
  EXPECT_EQ(c.count, 5);
}

TEST(ProgressTest, ReportAndContext) {
  EXPECT_TRUE(report(editorProgress(), "write", 1, 2).ok());
  std::vector<std::string> seen;
  editorProgress p = [&](std::string_view stage, int64_t done, int64_t total) -> platform::Error {
    seen.push_back(std::string(stage) + " " + std::to_string(done) + "/" + std::to_string(total));
    return done == 3 ? platform::Error::New("stop") : platform::Error();
  };
  EXPECT_TRUE(report(p, "pages", 1, 3).ok());
  EXPECT_EQ(report(p, "pages", 3, 3).Text(), "stop");
  EXPECT_EQ(seen, (std::vector<std::string>{"pages 1/3", "pages 3/3"}));

  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  editorProgress wrapped = withContext(p, ctx);
  EXPECT_TRUE(wrapped("ids", 1, 9).ok());
  EXPECT_EQ(wrapped("ids", 3, 9).Text(), "stop");
  // Cancelled while reporting: the context's error after the report.
  editorProgress cancelling = withContext(
      [&cancel = cancel](std::string_view, int64_t, int64_t) {
        cancel(platform::Error());
        return platform::Error();
      },
      ctx);
  EXPECT_TRUE(platform::Is(cancelling("write", 0, 1), platform::Canceled()));
  // An absent callback still reports the cancelled context.
  EXPECT_TRUE(platform::Is(withContext(editorProgress(), ctx)("write", 0, 0), platform::Canceled()));
  seen.clear();
  EXPECT_TRUE(platform::Is(wrapped("ids", 1, 9), platform::Canceled()));
  EXPECT_TRUE(seen.empty()) << "a cancelled context is reported before the callback runs";
}

}  // namespace
}  // namespace varnel
