// The ordered parallel ZIP writer.
//
// It writes the entries of one package into a ZIP archive in exactly the
// order the save submits them, while worker threads compress the entries that
// need compressing. Entries wait in a ring of `window` slots (min(2n, 32) for n
// workers); the bytes handed to workers and not yet written are held under a
// budget (min(n x 8 MiB, 64 MiB), at most half the conversion's memory
// limit but never below 8 MiB). An entry larger than the whole budget is
// admitted only into an empty ring.
//
// The writer exists only when at least two workers are available. A small
// package (at most 8 entries and 256 KiB) is written synchronously on the
// calling thread. Without a writer, the package writers fall back to
// writeOutputEntry and writeOutputFile.
//
// Threads: the submitting thread alone touches the ring, the archive, the
// writer's own compressor and copy buffer and the save's `completed` counter.
// Workers receive entries through a queue, prepare only their entry and
// publish it by closing its done signal.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "internal/platform/context.h"
#include "internal/platform/errors.h"
#include "internal/platform/zip/zip.h"
#include "varnel/packaging/entry_compression.h"

namespace varnel {

// Whether a package is small enough to write without threads. Counting stops
// once it passes 8 entries or 256 KiB.
struct zipWriteScale {
  int64_t entries = 0;
  int64_t bytes = 0;
  bool valid = false;

  static constexpr int64_t kSmallEntries = 8;
  static constexpr int64_t kSmallBytes = 256 << 10;

  // Adds to the counts; false once counting can stop (the package is not
  // small). Marks the estimate valid.
  bool add(int64_t n, int64_t size);
  bool small() const { return valid && entries <= kSmallEntries && bytes <= kSmallBytes; }
};

// The estimate for a new document: no pages gives 0 and 0; otherwise pages + 3
// entries (returning with 0 bytes when that already passes 8), then 1 entry
// and its length per named resource, then 512 bytes per page and 256 bytes
// per page object.
zipWriteScale estimateNewDocumentScale(int64_t pages, std::span<const int64_t> namedResourceSizes,
                                       std::span<const int64_t> objectsPerPage);

// What a writer may use: its number of worker threads, and the memory
// limit of the conversion it belongs to (0: none) that caps its byte budget.
struct zipWriterResources {
  int64_t workers = 0;
  int64_t memoryLimit = 0;
};

class zipParallelWriter;

// Streaming compressed writes: a writer only when the write optimises and is
// not store-only.
std::unique_ptr<zipParallelWriter> newZipParallelWriter(outputWriteState* save, platform::zip::Writer* archive,
                                                        const platform::Context& ctx,
                                                        const zipWriterResources& resources,
                                                        const zipWriteScale& scale);
// Whole-package writes: no writer when store-only; optimising exactly when
// there is a write state that optimises.
std::unique_ptr<zipParallelWriter> newZipParallelWriterAll(outputWriteState* save,
                                                           platform::zip::Writer* archive,
                                                           const platform::Context& ctx,
                                                           const zipWriterResources& resources,
                                                           const zipWriteScale& scale);
// Null when fewer than two workers are available.
std::unique_ptr<zipParallelWriter> newZipParallelWriterWithHint(outputWriteState* save,
                                                                platform::zip::Writer* archive,
                                                                const platform::Context& ctx, bool optimize,
                                                                const zipWriterResources& resources,
                                                                const zipWriteScale& scale);

class zipParallelWriter {
 public:
  ~zipParallelWriter();
  zipParallelWriter(const zipParallelWriter&) = delete;
  zipParallelWriter& operator=(const zipParallelWriter&) = delete;

  // Queues an in-memory part. The bytes must stay valid and unchanged until
  // the entry is written or the writer is closed; `keepAlive` (may be null) is
  // held that long.
  platform::Error submitEntry(std::span<const uint8_t> data, std::shared_ptr<const void> keepAlive,
                              const platform::zip::FileHeader& fh);
  // The writer takes the bytes.
  platform::Error submitEntry(std::vector<uint8_t> data, const platform::zip::FileHeader& fh);
  // Queues a copy of an entry of the source package.
  platform::Error submitFile(const platform::zip::File& f);
  // Queues a directory entry.
  platform::Error submitDir(const platform::zip::FileHeader& fh);
  // Writes everything still queued, in order; then the save's cancellation
  // state.
  platform::Error flush();
  // Stops the workers, drops unwritten entries and returns pooled resources.
  // Safe to call more than once.
  void close();

  bool synchronous() const { return syncDirect_; }
  int workers() const { return workers_; }
  int64_t window() const { return window_; }
  int64_t maxBytes() const { return maxBytes_; }

  // Test hook: runs on the worker before it prepares an entry (to inject
  // delays). Set before the first submit.
  std::function<void(const std::string& name)> beforePrepare;

  struct entry;
  struct jobQueue;

 private:
  friend std::unique_ptr<zipParallelWriter> newZipParallelWriterWithHint(outputWriteState*, platform::zip::Writer*,
                                                                         const platform::Context&, bool,
                                                                         const zipWriterResources&,
                                                                         const zipWriteScale&);
  zipParallelWriter() = default;

  const platform::Context& saveCtx() const;
  platform::Error ctxErr() const;
  platform::Error enqueue(std::unique_ptr<entry> e, int64_t est, bool toWorker);
  platform::Error waitCapacity(int64_t est);
  platform::Error drainReady();
  platform::Error writeHead();
  platform::Error writePrepared(entry& e);
  platform::Error prepareSync(entry& e);
  platform::Result<std::span<uint8_t>> copyBuffer();
  platform::Result<platform::zip::FlateWriter*> ownDeflater();
  void workerLoop();
  static void prepareEntry(entry& e, const platform::Context& ctx, platform::zip::FlateWriter& d,
                           std::span<uint8_t> copy, bool optimize);

  outputWriteState* save_ = nullptr;
  platform::zip::Writer* archive_ = nullptr;
  platform::Context ctx_;
  platform::CancelFunc cancel_;
  std::shared_ptr<jobQueue> jobs_;
  std::vector<std::unique_ptr<entry>> ring_;
  int64_t head_ = 0;
  int64_t count_ = 0;
  int64_t window_ = 0;
  int64_t maxBytes_ = 0;
  int64_t inFlight_ = 0;
  outputCopyBuffer copyBuf_;
  outputDeflater deflater_;
  struct threads;
  std::unique_ptr<threads> threads_;
  int workers_ = 0;
  bool optimize_ = false;
  bool syncDirect_ = false;
  bool closed_ = false;
  // The first failure; every later call returns it, so nothing is written
  // after an entry that failed.
  platform::Error failed_;
  platform::Error remember(platform::Error e);
};

}  // namespace varnel
