// The small output machinery of saving: in-memory and discarding outputs,
// a counting writer that gives the size of a package, large buffered writers
// (pooled 256 KiB buffers between the ZIP writer and the caller's output)
// and progress callbacks that also test cancellation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/context.h"
#include "internal/platform/errors.h"
#include "internal/platform/io.h"

namespace varnel {

// An in-memory growable byte buffer. Writers that see one as their output
// append to it directly instead of buffering (the OFD XML writer's direct
// mode).
class memoryBuffer final : public platform::Writer {
 public:
  platform::Error Write(std::span<const uint8_t> data) override {
    bytes.append(reinterpret_cast<const char*>(data.data()), data.size());
    return {};
  }
  std::string bytes;
};

// The output that accepts and drops everything.
platform::Writer& discardOutput();

// An output that passes everything on to another one (counting or guarding
// it); buffered-output acquisition looks through such outputs to the one
// that finally receives the bytes.
class outputWrapper {
 public:
  virtual ~outputWrapper() = default;
  virtual platform::Writer* wrappedOutput() const = 0;
};

// Counts the bytes its output accepted.
class ofdCountingWriter final : public platform::Writer, public outputWrapper {
 public:
  explicit ofdCountingWriter(platform::Writer* w) : writer(w) {}
  // Adds the bytes to `count` only when the output took them all.
  platform::Error Write(std::span<const uint8_t> data) override;
  platform::Writer* wrappedOutput() const override { return writer; }

  platform::Writer* writer;
  int64_t count = 0;
};

// A buffered writer of a fixed size that can be re-aimed at another output.
// Writes larger than the free space go out in pieces of the buffer's size
// (a write of a whole buffer or more, with nothing buffered, goes straight
// through). The first error of the output sticks until Reset.
class bufferedOutput final : public platform::Writer {
 public:
  bufferedOutput(platform::Writer* w, size_t size);
  platform::Error Write(std::span<const uint8_t> data) override;
  // Writes the buffered bytes to the output.
  platform::Error Flush();
  // Aims the writer at w, dropping buffered bytes and any recorded error.
  void Reset(platform::Writer* w);

  size_t Buffered() const { return n_; }
  size_t Size() const { return buf_.size(); }
  platform::Writer* target() const { return w_; }

 private:
  platform::Writer* w_;
  std::vector<uint8_t> buf_;
  size_t n_ = 0;
  platform::Error err_;
};

// The size of the save path's buffers.
inline constexpr size_t kBufferedOutputSize = 256 * 1024;

// The output to write to and the pooled buffer behind it, if any.
struct acquiredOutput {
  platform::Writer* out = nullptr;
  std::unique_ptr<bufferedOutput> buffer;  // null when no buffer was needed
};

// Looks through wrappers (outputWrapper) to the innermost output. When that
// is already a buffered writer, an in-memory buffer (memoryBuffer or
// platform::VectorWriter) or the discarding output, the given output is
// returned without buffer. Otherwise a 256 KiB buffer is taken from a
// process-wide pool, aimed at the given output (not the innermost one) and
// returned as both. The caller flushes it before releasing when the bytes
// matter.
acquiredOutput acquireBufferedOutput(platform::Writer* out);

// Aims a pooled buffer at the discarding output, dropping what it still
// holds, and puts it back into the pool. Null does nothing.
void releaseBufferedOutput(std::unique_ptr<bufferedOutput> buffer);

// As acquireBufferedOutput, with a new buffer that belongs to the caller.
acquiredOutput wrapBufferedOutput(platform::Writer* out);

// Buffers idle in the pool (for tests and diagnostics).
size_t bufferedOutputPoolIdle();

// Progress of long work: a stage name ("write", "pages", "snapshot",
// "ids"), the count done and the total; an error stops the work. An empty
// function is allowed everywhere.
using editorProgress = std::function<platform::Error(std::string_view stage, int64_t done, int64_t total)>;

// Calls the callback when there is one.
platform::Error report(const editorProgress& p, std::string_view stage, int64_t done, int64_t total);

// A callback that fails with the context's error when it is cancelled,
// before and after reporting to `p`.
editorProgress withContext(editorProgress p, platform::Context ctx);

}  // namespace varnel
