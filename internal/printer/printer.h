// The print service: an IPP printer spoken over HTTP/1.1 on one TCP socket.
// It keeps a job table, spools each document into a private folder, checks
// its format, queues it for the conversion workers and hands every result to
// the caller through callbacks.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/platform/byte_budget.h"
#include "internal/platform/context.h"
#include "internal/platform/http/http.h"
#include "internal/platform/result.h"
#include "internal/platform/sync.h"
#include "internal/printer/printer_ipp.h"

namespace varnel {
class Runtime;
class Input;
}

namespace printer {

// The record given to OnPrepare when a job starts processing.
struct Job {
  int32_t ID = 0;
  std::string Name;
  std::string Format;
};

// The record given to the delivery callback when a job has been converted.
struct Output {
  int32_t JobID = 0;
  std::string JobName;
  std::string Format;
  std::string Path;
  int Pages = 0;
};

using DeliverFunc = std::function<platform::Error(const platform::Context&, const Output&)>;
struct PrepareResult {
  DeliverFunc deliver;
  platform::Error err;
};
using PrepareFunc = std::function<PrepareResult(const platform::Context&, const Job&)>;

// The bounds that keep one client, or many, from taking the service from
// the rest. A zero field means its default.
struct ServiceLimits {
  // HTTP connections served at once (default 256), and how many of them
  // one client may hold (an IPv4 address or an IPv6 /64 network; default 32).
  int MaxConnections = 0;
  int MaxConnectionsPerClient = 0;
  // A new connection that sends nothing for this long is closed (default 5 s).
  std::chrono::milliseconds SilentTimeout{0};
  // Writing one answer may take this long before the connection is dropped
  // (default 30 s).
  std::chrono::milliseconds WriteTimeout{0};
  // Bytes that requests being decoded and answers not yet sent may hold
  // together (default 64 MiB). A request beyond it is refused with HTTP 503;
  // an answer beyond it becomes server-error-busy.
  int64_t RequestMemory = 0;
  // Jobs waiting for their documents (held, or with an upload running) that
  // one client (user name and address) may have at once (default 4), and
  // that one address may have whatever the user names (default 8).
  int WaitingJobsPerClient = 0;
  int WaitingJobsPerAddress = 0;
  // Age at which a held job that receives nothing is cancelled (default 600 s).
  std::chrono::seconds HeldJobExpiry{0};
};

struct Options {
  std::string ListenAddr;
  std::string Name;
  std::string Mode;
  std::shared_ptr<varnel::Runtime> Runtime;
  int ConvertWorkers = 0;
  PrepareFunc OnPrepare;
  // Receives every converted job. With an OutputDir the job has already been
  // saved there and Output.Path is the saved file; otherwise Path is the
  // spool file, removed when the callback returns.
  DeliverFunc OnOutput;
  std::function<void(const platform::Error&)> OnError;
  // When set, every converted job is saved into this folder under its
  // cleaned name (saveToDirectoryLimit) before OnOutput is called; a failed
  // save fails the job.
  std::string OutputDir;
  ServiceLimits Limits;
};

// Job states (IPP "job-state").
enum : int32_t {
  kJobPending = 3,
  kJobPendingHeld = 4,
  kJobProcessing = 5,
  kJobCanceled = 7,
  kJobAborted = 8,
  kJobCompleted = 9,
};

inline bool isTerminalJobState(int32_t s) { return s == kJobCanceled || s == kJobAborted || s == kJobCompleted; }

// Result holder of the OnPrepare callback of one job.
struct jobPrepare {
  platform::Signal done;
  DeliverFunc deliver;
  platform::Error err;
};

// One job of the table. The table owns it; everything outside works on copies.
struct jobState {
  int32_t id = 0;
  std::string name;
  std::string user;
  // The address the job came from: with `user`, its owner. Only the owner
  // may send it documents or cancel it.
  std::string address;
  std::string format;
  int32_t state = 0;
  int32_t createdAt = 0;
  int32_t processingAt = 0;
  int32_t completed = 0;
  int pages = 0;
  std::string sourcePath;
  int64_t bytesCount = 0;
  bool receiving = false;
  platform::Context ctx;
  platform::CancelFunc cancel;
  std::shared_ptr<jobPrepare> prepare;
};

// A job handed to the conversion workers; it owns its spool file.
struct queuedJob {
  int32_t id = 0;
  std::string name;
  std::string format;
  std::string sourcePath;
  platform::Context ctx;
  std::shared_ptr<jobPrepare> prepare;
};

// Limits of the job table.
inline constexpr int kMaxActiveJobs = 16;
inline constexpr size_t kMaxJobRecords = 64;
inline constexpr int32_t kHeldJobExpirySeconds = 600;
inline constexpr size_t kQueueCapacity = 32;
inline constexpr int64_t kSpoolLimitBytes = 536870912;
// The most candidate names tried when saving a result.
inline constexpr int kSaveNameLimit = 10000;

// Defaults of ServiceLimits.
inline constexpr int kDefaultMaxConnections = 256;
inline constexpr int kDefaultMaxConnectionsPerClient = 32;
inline constexpr auto kDefaultSilentTimeout = std::chrono::seconds(5);
inline constexpr auto kDefaultWriteTimeout = std::chrono::seconds(30);
inline constexpr int64_t kDefaultRequestMemory = 64 << 20;
inline constexpr int kDefaultWaitingJobsPerClient = 4;
inline constexpr int kDefaultWaitingJobsPerAddress = 8;

// The owner of a job and the client that asks for an operation: a user name
// ("anonymous" when none is given) and the address it came from.
struct jobOwner {
  std::string user;
  std::string address;
  friend bool operator==(const jobOwner&, const jobOwner&) = default;
};

// Threads the server starts and owns: each is joined, either when a later
// one starts after it has ended, or by Wait.
class taskSet {
 public:
  taskSet() = default;
  taskSet(const taskSet&) = delete;
  taskSet& operator=(const taskSet&) = delete;
  ~taskSet() { Wait(); }
  // Runs fn on a thread of its own; when no thread can be had, runs it here.
  void Go(std::function<void()> fn);
  // Joins every thread, including those started while waiting.
  void Wait();
  // Threads started and not yet joined.
  size_t size();

 private:
  void reap();
  std::mutex mu_;
  uint64_t next_ = 0;
  std::map<uint64_t, std::thread> threads_;
  std::vector<uint64_t> ended_;
};

class Server {
 public:
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  static platform::Result<std::unique_ptr<Server>> Start(const platform::Context& ctx, Options opts);

  // Local address of the listening socket, "host:port" (IPv6 host in brackets).
  std::string Addr() const;
  // The service addresses to show the user.
  std::vector<std::string> URLs() const;
  // Stops the service: no new requests, every connection closed at once,
  // running requests, workers and deliveries awaited, spool folder removed.
  platform::Error Close();

  const Options& options() const { return options_; }
  const std::string& uuid() const { return uuid_; }
  const std::string& tempDir() const { return tempDir_; }

  int32_t queuedJobCount();
  int32_t uptimeSeconds() const;

  // Replaces the up-time clock (tests of time-dependent job rules).
  void setClockForTesting(std::function<platform::TimePoint()> now) { now_ = std::move(now); }
  // The bytes held now by requests being decoded and answers not yet sent.
  int64_t requestMemoryInUse() const { return requestMemory_->used(); }

  // Job table operations (the IPP operations and the workers use them).
  // A new job of `owner` (a blank user is "anonymous"); none when the table
  // or the owner's share of waiting jobs is full.
  std::optional<jobState> newJob(const std::string& name, const jobOwner& owner, const std::string& format,
                                 int32_t initialState);
  std::optional<jobState> newJob(const std::string& name, const std::string& user, const std::string& format,
                                 int32_t initialState) {
    return newJob(name, jobOwner{user, ""}, format, initialState);
  }
  struct StartResult {
    jobState job;
    queuedJob entry;
    bool ok = false;
  };
  StartResult startProcessingJob(int32_t id, const std::string& format, const std::string& path, int64_t bytes);
  void enqueueJob(queuedJob entry);
  bool finishJob(int32_t id, int32_t state, int pages);
  bool isJobCanceled(int32_t id);
  std::optional<jobState> jobCopy(int32_t id);

  // The HTTP handler.
  void serveHTTP(platform::http::ResponseWriter& w, platform::http::Request& r);

 private:
  Server() = default;

  std::vector<std::string> pruneStaleJobsLocked(std::vector<platform::CancelFunc>& cancels);
  void trimJobsLocked();
  std::shared_ptr<jobPrepare> startJobPrepareLocked(const jobState& job);
  void runConvertWorker();
  void convertJob(const queuedJob& job);
  struct Converted {
    int pages = 0;
    std::string format;
    // The input went through unchanged: the spool file itself is the result.
    bool unchanged = false;
  };
  platform::Result<Converted> convertJobToOFD(const platform::Context& ctx, const std::string& src,
                                              const std::string& format, const std::string& dst);
  void deliverJob(const Output& out, const queuedJob& job);
  // Reports a failure that has no request to answer, unless the server is stopping.
  void reportError(const platform::Error& err);
  int waitingJobsLocked(const jobOwner* owner, const std::string& network) const;

  // Operations.
  void handlePrintJob(platform::http::ResponseWriter& w, const platform::Context& reqCtx, ippWriter& out,
                      const ippMessage& msg, platform::Reader& body, const std::string& printerURI,
                      const jobOwner& who);
  void handleCreateJob(ippWriter& out, const ippMessage& msg, const std::string& printerURI, const jobOwner& who);
  void handleSendDocument(platform::http::ResponseWriter& w, const platform::Context& reqCtx, ippWriter& out,
                          const ippMessage& msg, platform::Reader& body, const std::string& printerURI,
                          const std::string& jobPart, const jobOwner& who);
  void handleCancelJob(ippWriter& out, const ippMessage& msg, const std::string& jobPart, const jobOwner& who);
  void handleGetJobAttributes(ippWriter& out, const ippMessage& msg, const std::string& printerURI,
                              const std::string& jobPart);
  void handleGetJobs(ippWriter& out, const ippMessage& msg, const std::string& printerURI,
                     platform::ByteCharge& charge);
  void writeJobAttributesOf(ippWriter& out, const std::string& printerURI, const jobState& job);
  void writeIPPResponse(platform::http::ResponseWriter& w, ippWriter& out, const ippMessage& msg,
                        platform::ByteCharge charge, bool refusable = true);
  void writePrinterAttributesOf(ippWriter& out, const std::string& printerURI);

  // Spooling.
  struct SpoolBinding {
    platform::Context ctx;
    std::function<void()> release;
  };
  SpoolBinding bindSpoolContext(platform::http::ResponseWriter* w, const platform::Context& reqCtx,
                                const platform::Context& jobCtx);
  platform::Result<int64_t> spoolPayload(const platform::Context& ctx, const std::string& path, platform::Reader& body,
                                         bool append, int64_t limit);
  uint16_t handleSpoolFailure(int32_t id, const platform::Context& jobCtx, const platform::Error& err);
  uint16_t handleFormatFailure(int32_t id, const platform::Context& jobCtx, const std::string& declared,
                               const platform::Error& err);
  std::string spoolPath(int32_t id) const;

  Options options_;
  std::string uuid_;
  platform::TimePoint startedAt_;
  std::function<platform::TimePoint()> now_;
  std::string tempDir_;
  std::unique_ptr<platform::http::Listener> listener_;
  std::unique_ptr<platform::http::Server> httpSrv_;
  platform::Context ctx_;
  platform::CancelFunc cancel_;
  int workers_ = 0;

  // The bounded conversion queue.
  std::mutex qmu_;
  std::deque<queuedJob> queue_;
  std::shared_ptr<platform::Signal> qchanged_ = std::make_shared<platform::Signal>();

  platform::WaitGroup reqWG_;
  // The serving thread, the workers, and every prepare and delivery task.
  taskSet tasks_;
  // Held while the server runs: a later start that can take it knows this
  // spool folder is left over.
  int spoolLock_ = -1;
  ServiceLimits limits_;  // Options::Limits with defaults filled in
  std::shared_ptr<platform::ByteBudget> requestMemory_;

  std::mutex mu_;
  int32_t nextJobID_ = 1;
  std::map<int32_t, jobState> jobs_;
  std::vector<int32_t> jobOrder_;
  bool closed_ = false;
};

// "standalone" or "desktop" when a printer of this kind answers on the
// address, else empty. Never fails.
std::string Probe(const std::string& address);

// Internal helpers, exposed for tests.
platform::Result<std::string> normalizeListenAddr(const std::string& address, bool allowZeroPort);
std::vector<std::string> serviceURLs(const std::string& address, bool ipv4Only);
void localInterfaceIPs(std::vector<std::string>& v4, std::vector<std::string>& v6);
std::string stableUUID(const std::string& name);
bool parseEndpointPath(const std::string& path, std::string& base, std::string& jobPart);
int32_t resolveJobID(const ippMessage& msg, const std::string& jobPart);

struct DeclaredFormat {
  std::string format;
  bool accepted = false;
};
DeclaredFormat declaredDocumentFormat(const std::string& declared);

// Checks a spooled document against its declared format; returns the
// recognised short format ("ofd", "pdf", "xps", "oxps").
platform::Result<std::string> validateSpoolDocument(const platform::Context& ctx, const std::string& path,
                                                    const std::string& declared);

// Settles the input format of a spooled file for conversion: a short format
// name as it is, a declared MIME type that names one, else the content.
platform::Result<std::string> resolveInputFormat(const varnel::Input* in, const std::string& format);

// Result files: the job name cleaned into a file name stem, and the saving
// of a converted file into the output folder under a free name.
std::string SanitizeFileName(const std::string& name);
bool isReservedWindowsName(const std::string& stem);
// Saves `src` into `dir` as "<stem>.ofd", or "<stem> (n).ofd" with the first
// free n below `limit`, and returns the saved path. A name appears only for
// a complete file flushed to storage and never replaces an existing file: on
// the same file system `src` is moved there (it is gone afterwards); across
// file systems it is copied into an unnamed or hidden temporary file that is
// then linked to its name. A kill at any moment leaves no partial file under
// a ".ofd" name.
platform::Result<std::string> saveToDirectoryLimit(const std::string& src, const std::string& dir,
                                                   const std::string& jobName, int limit);
// The same under a context: a copy stops (leaving nothing behind) once it ends.
platform::Result<std::string> saveResult(const platform::Context& ctx, const std::string& src, const std::string& dir,
                                         const std::string& jobName, int limit);

// Removes a spool or result file; an empty path or a missing file is fine.
void removeFile(const std::string& path);

// Wrapped by file errors that come from a full file system (or quota).
const platform::Error& errStorageFull();
// An error for a failed system call on a path, wrapping errStorageFull when
// errno says the storage is full.
platform::Error fileError(const char* op, const std::string& path, int err);

// Removes the spool folders ("varnel-printer-*") in `tempRoot` that belong
// to this user and whose printer no longer runs; returns how many it removed.
int removeStaleSpoolFolders(const std::string& tempRoot);

// A text from a document or a client made safe for one console line:
// control characters, bidirectional controls and invalid bytes become
// escapes ("\n", "\x1b", "\u202e"), so that no text can start a line of
// its own, reorder what is shown or drive the terminal.
std::string escapeConsoleText(std::string_view text);

// The network a client address counts under for shares: an IPv4 address
// itself, an IPv6 address by its /64 network. `address` is a bare address.
std::string clientNetwork(const std::string& address);

// Go's net.SplitHostPort and IP canonical text.
bool splitHostPort(const std::string& hostport, std::string& host, std::string& port);
std::optional<std::string> canonicalIP(const std::string& host);
std::string joinHostPort(const std::string& host, const std::string& port);

}  // namespace printer
