#include "varnel/packaging/parallel_writer.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "internal/platform/scope.h"
#include "internal/platform/sync.h"
#include "internal/platform/zip/flate.h"

namespace varnel {

namespace pz = platform::zip;
using platform::Error;
using platform::Result;

namespace {

constexpr int64_t kWorkerBudgetPerWorker = 8ll << 20;
constexpr int64_t kMaxBudget = 64ll << 20;
constexpr int64_t kMinBudget = 8ll << 20;
constexpr int64_t kMaxWindow = 32;
// Room for the header and DEFLATE's worst-case growth over the data.
constexpr int64_t kEstimateSlack = 4096;

const Error& errWriterClosed() {
  static const Error e = Error::New("zip parallel writer is closed");
  return e;
}

}  // namespace

// ---- Scale ----------------------------------------------------------------------

bool zipWriteScale::add(int64_t n, int64_t size) {
  valid = true;
  entries += n;
  bytes += size;
  return entries <= kSmallEntries && bytes <= kSmallBytes;
}

zipWriteScale estimateNewDocumentScale(int64_t pages, std::span<const int64_t> namedResourceSizes,
                                       std::span<const int64_t> objectsPerPage) {
  zipWriteScale s;
  s.valid = true;
  if (pages <= 0) return s;
  if (!s.add(pages + 3, 0)) return s;
  for (int64_t size : namedResourceSizes) {
    if (!s.add(1, size)) return s;
  }
  for (int64_t p = 0; p < pages; p++) {
    if (!s.add(0, 512)) return s;
    const int64_t objects = p < static_cast<int64_t>(objectsPerPage.size()) ? objectsPerPage[p] : 0;
    if (!s.add(0, objects * 256)) return s;
  }
  return s;
}

// ---- Entries and the job queue -----------------------------------------------------

enum class entryKind { pending, prepared, rawCopy, storedCopy, directory, largePart };

struct zipParallelWriter::entry {
  entryKind kind = entryKind::pending;
  bool fromSource = false;
  pz::FileHeader header;
  std::span<const uint8_t> data;
  std::shared_ptr<const void> keepAlive;
  std::span<const uint8_t> payload;
  outputBytesBuf payloadBuf;
  pz::File file;
  int64_t estBytes = 0;
  Error err;
  std::shared_ptr<platform::Signal> done;
};

struct zipParallelWriter::jobQueue {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<entry*> items;
  bool closed = false;

  void push(entry* e) {
    {
      std::lock_guard lk(mu);
      items.push_back(e);
    }
    cv.notify_one();
  }
  // Null once the queue is closed and empty.
  entry* pop() {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return closed || !items.empty(); });
    if (items.empty()) return nullptr;
    entry* e = items.front();
    items.pop_front();
    return e;
  }
  void close() {
    {
      std::lock_guard lk(mu);
      closed = true;
    }
    cv.notify_all();
  }
};

struct zipParallelWriter::threads {
  std::vector<std::thread> list;
};

// ---- Construction ---------------------------------------------------------------------

std::unique_ptr<zipParallelWriter> newZipParallelWriter(outputWriteState* save, pz::Writer* archive,
                                                        const platform::Context& ctx,
                                                        const zipWriterResources& resources,
                                                        const zipWriteScale& scale) {
  if (!save || !save->optimize || save->storeOnly) return nullptr;
  return newZipParallelWriterWithHint(save, archive, ctx, true, resources, scale);
}

std::unique_ptr<zipParallelWriter> newZipParallelWriterAll(outputWriteState* save, pz::Writer* archive,
                                                           const platform::Context& ctx,
                                                           const zipWriterResources& resources,
                                                           const zipWriteScale& scale) {
  if (save && save->storeOnly) return nullptr;
  return newZipParallelWriterWithHint(save, archive, ctx, save && save->optimize, resources, scale);
}

std::unique_ptr<zipParallelWriter> newZipParallelWriterWithHint(outputWriteState* save, pz::Writer* archive,
                                                                const platform::Context& ctx, bool optimize,
                                                                const zipWriterResources& resources,
                                                                const zipWriteScale& scale) {
  int64_t n = resources.workers;
  if (n < 2 || archive == nullptr) return nullptr;
  std::unique_ptr<zipParallelWriter> w(new zipParallelWriter());
  w->save_ = save;
  w->archive_ = archive;
  w->optimize_ = optimize;
  if (scale.small()) {
    w->ctx_ = ctx;
    w->syncDirect_ = true;
    return w;
  }
  if (scale.valid && scale.entries >= 1 && scale.entries <= n - 1) n = scale.entries;
  int64_t budget = std::min(n * kWorkerBudgetPerWorker, kMaxBudget);
  if (resources.memoryLimit > 0) budget = std::max(std::min(resources.memoryLimit / 2, budget), kMinBudget);
  w->maxBytes_ = budget;
  w->window_ = std::min<int64_t>(2 * n, kMaxWindow);
  w->ring_.resize(static_cast<size_t>(w->window_));
  auto [child, cancel] = platform::WithCancel(ctx);
  w->ctx_ = child;
  w->cancel_ = cancel;
  w->jobs_ = std::make_shared<zipParallelWriter::jobQueue>();
  w->threads_ = std::make_unique<zipParallelWriter::threads>();
  w->workers_ = static_cast<int>(n);
  for (int64_t i = 0; i < n; i++) {
    w->threads_->list.emplace_back([raw = w.get()] { raw->workerLoop(); });
  }
  return w;
}

zipParallelWriter::~zipParallelWriter() { close(); }

// ---- Preparation -------------------------------------------------------------------------

void zipParallelWriter::workerLoop() {
  auto d = optimize_ ? acquireOutputDeflater(nullptr) : acquireDefaultDeflater(nullptr);
  auto copy = acquireOutputCopyBuffer();
  while (entry* e = jobs_->pop()) {
    if (Error c = ctx_.Err()) {
      e->err = c;
    } else if (!d.ok()) {
      e->err = d.error();
    } else {
      if (beforePrepare) beforePrepare(e->header.name);
      prepareEntry(*e, ctx_, **d, *copy, optimize_);
    }
    // After Close the entry belongs to the writing thread again, which may
    // free it (and its signal) as soon as it sees the signal closed; the
    // worker's own reference keeps the signal alive until Close returns.
    const std::shared_ptr<platform::Signal> done = e->done;
    done->Close();
  }
}

void zipParallelWriter::prepareEntry(entry& e, const platform::Context& ctx, pz::FlateWriter& d,
                                     std::span<uint8_t> copy, bool optimize) {
  if (e.fromSource) {
    const uint64_t unc = e.file.uncompressed_size64;
    const uint64_t comp = e.file.compressed_size64;
    auto res = compressOutputFileWithDeflater(ctx, d, e.file, copy, static_cast<int64_t>(std::min(unc, comp)));
    if (!res.ok()) {
      e.err = res.error();
      return;
    }
    if (*res) {
      prepareOutputHeader(e.header, pz::kDeflate, unc, (*res)->size(), e.file.crc32);
      e.payloadBuf = std::move(*res);
      e.payload = *e.payloadBuf;
      e.kind = entryKind::prepared;
    } else {
      e.kind = unc < comp ? entryKind::storedCopy : entryKind::rawCopy;
    }
    return;
  }
  const bool precompressed = isPrecompressedOutputData(e.header.name, e.data);
  uint16_t method = pz::kStore;
  e.payload = e.data;
  if (optimize) {
    if (!precompressed) {
      auto res = compressOutputBytesWithDeflater(ctx, d, e.data, static_cast<int64_t>(e.data.size()));
      if (!res.ok()) {
        e.err = res.error();
        return;
      }
      if (*res) {
        method = pz::kDeflate;
        e.payloadBuf = std::move(*res);
      }
    }
  } else if (!precompressed && e.header.method == pz::kDeflate) {
    auto res = compressDefaultBytesWithDeflater(ctx, d, e.data);
    if (!res.ok()) {
      e.err = res.error();
      return;
    }
    method = pz::kDeflate;
    e.payloadBuf = std::move(*res);
  }
  // Any other method than DEFLATE is written stored: the bytes are never
  // compressed with it here, so labelling them with it would corrupt the entry.
  if (e.payloadBuf) e.payload = *e.payloadBuf;
  prepareOutputHeader(e.header, method, e.data.size(), e.payload.size(), pz::Crc32(e.data));
  e.kind = entryKind::prepared;
  if (e.payloadBuf) {
    e.data = {};
    e.keepAlive.reset();
  }
}

// ---- Writing thread -----------------------------------------------------------------------

const platform::Context& zipParallelWriter::saveCtx() const { return save_ ? save_->ctx : ctx_; }

Error zipParallelWriter::ctxErr() const { return saveCtx().Err(); }

Result<std::span<uint8_t>> zipParallelWriter::copyBuffer() {
  if (!copyBuf_) copyBuf_ = acquireOutputCopyBuffer();
  return std::span<uint8_t>(*copyBuf_);
}

Result<pz::FlateWriter*> zipParallelWriter::ownDeflater() {
  if (!deflater_) {
    VARNEL_ASSIGN_OR_RETURN(deflater_, optimize_ ? acquireOutputDeflater(nullptr) : acquireDefaultDeflater(nullptr));
  }
  return deflater_.get();
}

Error zipParallelWriter::prepareSync(entry& e) {
  VARNEL_ASSIGN_OR_RETURN(auto* d, ownDeflater());
  VARNEL_ASSIGN_OR_RETURN(auto copy, copyBuffer());
  prepareEntry(e, ctx_, *d, copy, optimize_);
  return e.err;
}

Error zipParallelWriter::writePrepared(entry& e) {
  if (e.err) return e.err;
  if (Error c = ctxErr()) return c;
  const bool counts = e.kind == entryKind::prepared || e.kind == entryKind::rawCopy ||
                      e.kind == entryKind::storedCopy;
  const bool reports = optimize_ && save_ != nullptr && counts;
  if (reports) VARNEL_RETURN_IF_ERROR(save_->reportCompress());
  auto writeBytes = [&](platform::Writer& w, std::span<const uint8_t> b) -> Error {
    if (save_) return writeOutputBytes(*save_, w, b);
    return w.Write(b);
  };
  switch (e.kind) {
    case entryKind::prepared: {
      VARNEL_ASSIGN_OR_RETURN(auto* w, archive_->CreateRaw(e.header));
      VARNEL_RETURN_IF_ERROR(writeBytes(*w, e.payload));
      break;
    }
    case entryKind::rawCopy: {
      VARNEL_ASSIGN_OR_RETURN(auto raw, e.file.OpenRaw());
      VARNEL_ASSIGN_OR_RETURN(auto copy, copyBuffer());
      VARNEL_ASSIGN_OR_RETURN(auto* w, archive_->CreateRaw(e.header));
      VARNEL_RETURN_IF_ERROR(copyOutputData(saveCtx(), *w, *raw, copy));
      break;
    }
    case entryKind::storedCopy: {
      VARNEL_ASSIGN_OR_RETURN(auto src, e.file.Open());
      platform::ScopeExit closeSrc([&] { platform::CloseAfterReading(*src); });
      VARNEL_ASSIGN_OR_RETURN(auto copy, copyBuffer());
      prepareOutputHeader(e.header, pz::kStore, e.file.uncompressed_size64, e.file.uncompressed_size64,
                          e.file.crc32);
      VARNEL_ASSIGN_OR_RETURN(auto* w, archive_->CreateRaw(e.header));
      VARNEL_RETURN_IF_ERROR(copyOutputData(saveCtx(), *w, *src, copy));
      break;
    }
    case entryKind::directory: {
      auto w = archive_->CreateHeader(e.header);
      return w.ok() ? Error() : w.error();
    }
    case entryKind::largePart: {
      VARNEL_ASSIGN_OR_RETURN(auto* w, archive_->CreateHeader(e.header));
      return writeBytes(*w, e.data);
    }
    case entryKind::pending:
      return Error::New("zip parallel writer: entry was never prepared");
  }
  if (reports) {
    save_->completed++;
    return save_->reportCompress();
  }
  return {};
}

Error zipParallelWriter::writeHead() {
  std::unique_ptr<entry> e = std::move(ring_[static_cast<size_t>(head_)]);
  head_ = (head_ + 1) % window_;
  count_--;
  if (e->done) e->done->Wait();
  inFlight_ -= e->estBytes;
  return writePrepared(*e);
}

Error zipParallelWriter::drainReady() {
  while (count_ > 0) {
    const entry& h = *ring_[static_cast<size_t>(head_)];
    if (h.done && !h.done->IsClosed()) break;
    VARNEL_RETURN_IF_ERROR(writeHead());
  }
  return {};
}

Error zipParallelWriter::waitCapacity(int64_t est) {
  VARNEL_RETURN_IF_ERROR(drainReady());
  for (;;) {
    if (count_ < window_ && (count_ == 0 || inFlight_ + est <= maxBytes_)) return ctx_.Err();
    VARNEL_RETURN_IF_ERROR(writeHead());
    VARNEL_RETURN_IF_ERROR(drainReady());
  }
}

Error zipParallelWriter::enqueue(std::unique_ptr<entry> e, int64_t est, bool toWorker) {
  if (syncDirect_) {
    if (toWorker) VARNEL_RETURN_IF_ERROR(prepareSync(*e));
    return writePrepared(*e);
  }
  VARNEL_RETURN_IF_ERROR(waitCapacity(est));
  entry* raw = e.get();
  if (toWorker) {
    raw->estBytes = est;
    raw->done = std::make_shared<platform::Signal>();
    inFlight_ += est;
  }
  ring_[static_cast<size_t>((head_ + count_) % window_)] = std::move(e);
  count_++;
  if (toWorker) jobs_->push(raw);
  return {};
}

Error zipParallelWriter::remember(Error e) {
  if (e && !failed_) failed_ = e;
  return e;
}

Error zipParallelWriter::submitEntry(std::span<const uint8_t> data, std::shared_ptr<const void> keepAlive,
                                     const pz::FileHeader& fh) {
  if (closed_) return errWriterClosed();
  if (failed_) return failed_;
  auto e = std::make_unique<entry>();
  e->header = fh;
  e->header.extra = outputZIPExtra(e->header.extra);
  e->data = data;
  e->keepAlive = std::move(keepAlive);
  if (isPrecompressedOutputData(e->header.name, data)) e->header.method = pz::kStore;
  if (static_cast<int64_t>(data.size()) > kOutputMaxInMemoryEntry) {
    e->kind = entryKind::largePart;
    return remember(enqueue(std::move(e), 0, false));
  }
  return remember(enqueue(std::move(e), static_cast<int64_t>(data.size()) + kEstimateSlack, true));
}

Error zipParallelWriter::submitEntry(std::vector<uint8_t> data, const pz::FileHeader& fh) {
  auto owned = std::make_shared<const std::vector<uint8_t>>(std::move(data));
  std::span<const uint8_t> view(*owned);
  return submitEntry(view, std::move(owned), fh);
}

Error zipParallelWriter::submitFile(const pz::File& f) {
  if (closed_) return errWriterClosed();
  if (failed_) return failed_;
  auto e = std::make_unique<entry>();
  e->fromSource = true;
  e->file = f;
  e->header = static_cast<const pz::FileHeader&>(f);
  e->header.extra = outputZIPExtra(e->header.extra);
  const uint64_t unc = f.uncompressed_size64;
  const uint64_t comp = f.compressed_size64;
  if (optimize_ && unc <= static_cast<uint64_t>(kOutputMaxInMemoryEntry)) {
    if (isPrecompressedOutputExt(f.name) || isCompressedTIFFFile(f)) {
      e->kind = unc < comp ? entryKind::storedCopy : entryKind::rawCopy;
      return remember(enqueue(std::move(e), 0, false));
    }
    return remember(enqueue(std::move(e), static_cast<int64_t>(std::min(unc, comp)) + kEstimateSlack, true));
  }
  e->kind = entryKind::rawCopy;
  return remember(enqueue(std::move(e), 0, false));
}

Error zipParallelWriter::submitDir(const pz::FileHeader& fh) {
  if (closed_) return errWriterClosed();
  if (failed_) return failed_;
  auto e = std::make_unique<entry>();
  e->kind = entryKind::directory;
  e->header = fh;
  e->header.extra = outputZIPExtra(e->header.extra);
  return remember(enqueue(std::move(e), 0, false));
}

Error zipParallelWriter::flush() {
  if (closed_) return errWriterClosed();
  if (failed_) return failed_;
  while (count_ > 0) VARNEL_RETURN_IF_ERROR(remember(writeHead()));
  return remember(ctxErr());
}

void zipParallelWriter::close() {
  if (closed_) return;
  closed_ = true;
  if (threads_) {
    // Cancel first so that workers busy with an entry stop at their next
    // piece, and the queued ones are marked cancelled instead of prepared.
    cancel_(Error());
    jobs_->close();
    for (auto& t : threads_->list) t.join();
    threads_.reset();
  }
  for (auto& slot : ring_) slot.reset();
  count_ = 0;
  inFlight_ = 0;
  deflater_.reset();
  copyBuf_.reset();
}

}  // namespace varnel
