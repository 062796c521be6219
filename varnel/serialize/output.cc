#include "varnel/serialize/output.h"

#include <algorithm>
#include <cstring>

#include "internal/platform/pool.h"

namespace varnel {

using platform::Error;

namespace {

class DiscardWriter final : public platform::Writer {
 public:
  Error Write(std::span<const uint8_t>) override { return {}; }
};

platform::Pool<bufferedOutput>& BufferPool() {
  static platform::Pool<bufferedOutput> pool(
      [] { return std::make_unique<bufferedOutput>(&discardOutput(), kBufferedOutputSize); });
  return pool;
}

// Whether the innermost output of `out` needs no buffer in front of it.
bool NeedsNoBuffer(platform::Writer* out) {
  platform::Writer* w = out;
  // Wrappers may nest; a cycle would be a programming error, so the walk is bounded.
  for (int i = 0; i < 64; ++i) {
    auto* wrapper = dynamic_cast<outputWrapper*>(w);
    if (wrapper == nullptr || wrapper->wrappedOutput() == nullptr) break;
    w = wrapper->wrappedOutput();
  }
  return w == nullptr || w == &discardOutput() || dynamic_cast<bufferedOutput*>(w) != nullptr ||
         dynamic_cast<memoryBuffer*>(w) != nullptr || dynamic_cast<platform::VectorWriter*>(w) != nullptr;
}

}  // namespace

platform::Writer& discardOutput() {
  static DiscardWriter discard;
  return discard;
}

Error ofdCountingWriter::Write(std::span<const uint8_t> data) {
  if (Error e = writer->Write(data)) return e;
  count += static_cast<int64_t>(data.size());
  return {};
}

bufferedOutput::bufferedOutput(platform::Writer* w, size_t size) : w_(w), buf_(std::max<size_t>(size, 1)) {}

Error bufferedOutput::Flush() {
  if (err_) return err_;
  if (n_ == 0) return {};
  Error e = w_->Write(std::span<const uint8_t>(buf_.data(), n_));
  if (e) {
    err_ = e;
    return e;
  }
  n_ = 0;
  return {};
}

Error bufferedOutput::Write(std::span<const uint8_t> data) {
  if (err_) return err_;
  while (!data.empty()) {
    if (n_ == 0 && data.size() >= buf_.size()) {
      if (Error e = w_->Write(data)) {
        err_ = e;
        return e;
      }
      return {};
    }
    const size_t k = std::min(data.size(), buf_.size() - n_);
    std::memcpy(buf_.data() + n_, data.data(), k);
    n_ += k;
    data = data.subspan(k);
    if (n_ == buf_.size()) {
      if (Error e = Flush()) return e;
    }
  }
  return {};
}

void bufferedOutput::Reset(platform::Writer* w) {
  w_ = w;
  n_ = 0;
  err_ = Error();
}

acquiredOutput acquireBufferedOutput(platform::Writer* out) {
  if (NeedsNoBuffer(out)) return {out, nullptr};
  std::unique_ptr<bufferedOutput> b = BufferPool().Get();
  b->Reset(out);
  platform::Writer* w = b.get();
  return {w, std::move(b)};
}

void releaseBufferedOutput(std::unique_ptr<bufferedOutput> buffer) {
  if (!buffer) return;
  buffer->Reset(&discardOutput());
  BufferPool().Put(std::move(buffer));
}

acquiredOutput wrapBufferedOutput(platform::Writer* out) {
  if (NeedsNoBuffer(out)) return {out, nullptr};
  auto b = std::make_unique<bufferedOutput>(out, kBufferedOutputSize);
  platform::Writer* w = b.get();
  return {w, std::move(b)};
}

size_t bufferedOutputPoolIdle() { return BufferPool().Idle(); }

Error report(const editorProgress& p, std::string_view stage, int64_t done, int64_t total) {
  if (!p) return {};
  return p(stage, done, total);
}

editorProgress withContext(editorProgress p, platform::Context ctx) {
  return [p = std::move(p), ctx = std::move(ctx)](std::string_view stage, int64_t done, int64_t total) -> Error {
    if (Error e = ctx.Err()) return e;
    if (Error e = report(p, stage, done, total)) return e;
    return ctx.Err();
  };
}

}  // namespace varnel
