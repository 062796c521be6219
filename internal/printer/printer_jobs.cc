// The HTTP handler, the IPP operations, the job table and document spooling.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "internal/platform/format.h"
#include "internal/platform/strings.h"
#include "internal/printer/printer.h"

namespace printer {

using platform::Context;
using platform::Error;
using platform::Errorf;
using platform::Result;
namespace http = platform::http;

namespace {

constexpr uint16_t kStatusOK = 0x0000;
constexpr uint16_t kStatusBadRequest = 0x0400;
constexpr uint16_t kStatusNotAuthorized = 0x0403;
constexpr uint16_t kStatusNotPossible = 0x0404;
constexpr uint16_t kStatusNotFound = 0x0406;
constexpr uint16_t kStatusTooLarge = 0x0408;
constexpr uint16_t kStatusFormatNotSupported = 0x040A;
constexpr uint16_t kStatusFormatError = 0x0411;
constexpr uint16_t kStatusOperationNotSupported = 0x0501;
constexpr uint16_t kStatusVersionNotSupported = 0x0503;
constexpr uint16_t kStatusBusy = 0x0507;

constexpr uint16_t kOpPrintJob = 0x0002;
constexpr uint16_t kOpValidateJob = 0x0004;
constexpr uint16_t kOpCreateJob = 0x0005;
constexpr uint16_t kOpSendDocument = 0x0006;
constexpr uint16_t kOpCancelJob = 0x0008;
constexpr uint16_t kOpGetJobAttributes = 0x0009;
constexpr uint16_t kOpGetJobs = 0x000A;
constexpr uint16_t kOpGetPrinterAttributes = 0x000B;

constexpr size_t kCopyBuffer = 32768;

const Error& ErrPayloadTooLarge() {
  static const Error e = Error::New("print job payload exceeds size limit");
  return e;
}

const Error& ErrJobCanceled() {
  static const Error e = Error::New("print job canceled");
  return e;
}

const Error& ErrJobAborted() {
  static const Error e = Error::New("print job aborted");
  return e;
}

bool IsBlank(const std::string& s) { return platform::TrimSpace(s).empty(); }

// A positive decimal job number, as a path or job-uri names it.
int32_t PositiveDecimal(const std::string& s) {
  if (s.empty() || s.size() > 10) return 0;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
  }
  return v > 0 && v <= INT32_MAX ? static_cast<int32_t>(v) : 0;
}

const ippAttribute* FirstWithSize(const ippMessage& msg, std::string_view name, size_t size) {
  for (const auto& a : msg.attrs)
    if (a.name == name && a.raw.size() == size) return &a;
  return nullptr;
}

void WriteIPPResponse(http::ResponseWriter& w, ippWriter& out) {
  out.buf.push_back(kTagEnd);
  w.header().Set("Content-Type", "application/ipp");
  w.header().Set("Content-Length", std::to_string(out.buf.size()));
  w.WriteHeader(200);
  // The status is out already: a client gone before the body learns nothing more.
  w.Write(std::string_view(reinterpret_cast<const char*>(out.buf.data()), out.buf.size())).Ignore();
}

}  // namespace

DeclaredFormat declaredDocumentFormat(const std::string& declared) {
  const std::string v = platform::ToLower(platform::TrimSpace(declared));
  if (v.empty() || v == "application/octet-stream") return {"", true};
  if (v == "application/ofd" || v == "application/vnd.ofd") return {"ofd", true};
  if (v == "application/pdf" || v == "application/pclm") return {"pdf", true};
  if (v == "application/oxps") return {"oxps", true};
  if (v == "application/vnd.ms-xpsdocument") return {"xps", true};
  return {"", false};
}

bool parseEndpointPath(const std::string& path, std::string& base, std::string& jobPart) {
  auto isBase = [](const std::string& b) { return b == "/" || b == "/ipp" || b == "/ipp/print"; };
  const size_t at = path.find("/jobs/");
  if (at != std::string::npos) {
    base = path.substr(0, at);
    if (base.empty()) base = "/";
    jobPart = path.substr(at + 6);
    return isBase(base);
  }
  base = path;
  jobPart.clear();
  return isBase(base);
}

int32_t resolveJobID(const ippMessage& msg, const std::string& jobPart) {
  if (const ippAttribute* a = FirstWithSize(msg, "job-id", 4)) {
    const int32_t v = static_cast<int32_t>((uint32_t{a->raw[0]} << 24) | (uint32_t{a->raw[1]} << 16) |
                                           (uint32_t{a->raw[2]} << 8) | a->raw[3]);
    if (v > 0) return v;
  }
  if (int32_t v = PositiveDecimal(jobPart)) return v;
  const std::string uri = msg.stringValue("job-uri");
  const size_t at = uri.find("/jobs/");
  if (at != std::string::npos) return PositiveDecimal(uri.substr(at + 6));
  return 0;
}

// ---- job table -------------------------------------------------------------

std::vector<std::string> Server::pruneStaleJobsLocked(std::vector<platform::CancelFunc>& cancels) {
  std::vector<std::string> files;
  const int32_t now = uptimeSeconds();
  for (auto& [id, j] : jobs_) {
    if (j.state != kJobPendingHeld || j.receiving) continue;
    if (now - j.createdAt < kHeldJobExpirySeconds) continue;
    j.state = kJobCanceled;
    j.completed = now;
    if (!j.sourcePath.empty()) files.push_back(std::exchange(j.sourcePath, ""));
    j.prepare.reset();
    if (j.cancel) cancels.push_back(j.cancel);
  }
  return files;
}

void Server::trimJobsLocked() {
  if (jobOrder_.size() <= kMaxJobRecords) return;
  size_t excess = jobOrder_.size() - kMaxJobRecords;
  std::vector<int32_t> kept;
  kept.reserve(jobOrder_.size());
  for (int32_t id : jobOrder_) {
    if (excess > 0) {
      auto it = jobs_.find(id);
      if (it == jobs_.end() || isTerminalJobState(it->second.state)) {
        if (it != jobs_.end()) jobs_.erase(it);
        --excess;
        continue;
      }
    }
    kept.push_back(id);
  }
  jobOrder_ = std::move(kept);
}

std::optional<jobState> Server::newJob(const std::string& name, const std::string& user, const std::string& format,
                                       int32_t initialState) {
  std::vector<platform::CancelFunc> cancels;
  std::vector<std::string> files;
  std::optional<jobState> copy;
  {
    std::lock_guard lk(mu_);
    files = pruneStaleJobsLocked(cancels);
    int active = 0;
    for (const auto& [id, j] : jobs_)
      if (!isTerminalJobState(j.state)) ++active;
    if (active < kMaxActiveJobs) {
      const int32_t id = nextJobID_++;
      jobState j;
      j.id = id;
      j.name = IsBlank(name) ? platform::Sprintf("job-%d", id) : name;
      j.user = IsBlank(user) ? "anonymous" : user;
      j.format = format;
      j.state = initialState;
      j.createdAt = uptimeSeconds();
      auto [ctx, cancel] = platform::WithCancel(ctx_);
      j.ctx = ctx;
      j.cancel = cancel;
      jobs_.emplace(id, j);
      jobOrder_.push_back(id);
      trimJobsLocked();
      copy = j;
    }
  }
  for (auto& c : cancels) c(ErrJobCanceled());
  for (auto& f : files) removeFile(f);
  return copy;
}

Server::StartResult Server::startProcessingJob(int32_t id, const std::string& format, const std::string& path,
                                               int64_t bytes) {
  StartResult res;
  std::lock_guard lk(mu_);
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return res;
  jobState& j = it->second;
  j.receiving = false;
  if (closed_ || ctx_.IsDone() || isTerminalJobState(j.state)) {
    j.sourcePath.clear();
    return res;
  }
  if (!format.empty()) j.format = format;
  j.sourcePath.clear();
  j.bytesCount = bytes;
  j.state = kJobProcessing;
  j.processingAt = uptimeSeconds();
  if (options_.OnPrepare) j.prepare = startJobPrepareLocked(j);
  res.entry = queuedJob{j.id, j.name, j.format, path, j.ctx, j.prepare};
  res.job = j;
  res.ok = true;
  return res;
}

std::shared_ptr<jobPrepare> Server::startJobPrepareLocked(const jobState& job) {
  auto p = std::make_shared<jobPrepare>();
  wg_.Add(1);
  const Job arg{job.id, job.name, job.format};
  const Context jctx = job.ctx;
  std::thread([this, p, arg, jctx] {
    PrepareResult r = options_.OnPrepare(jctx, arg);
    p->deliver = r.deliver;
    p->err = r.err;
    p->done.Close();
    if (!r.err && !r.deliver) {
      finishJob(arg.ID, kJobCanceled, 0);
    } else if (r.err && platform::IsContextError(r.err)) {
      finishJob(arg.ID, kJobCanceled, 0);
    } else if (r.err) {
      if (finishJob(arg.ID, kJobAborted, 0) && !ctx_.IsDone() && options_.OnError) options_.OnError(r.err);
    }
    wg_.Done();
  }).detach();
  return p;
}

void Server::enqueueJob(queuedJob entry) {
  if (entry.ctx.IsDone() || ctx_.IsDone()) {
    removeFile(entry.sourcePath);
    return;
  }
  for (;;) {
    std::shared_ptr<platform::Signal> changed;
    {
      std::lock_guard lk(qmu_);
      if (queue_.size() < kQueueCapacity) {
        queue_.push_back(std::move(entry));
        auto old = std::exchange(qchanged_, std::make_shared<platform::Signal>());
        old->Close();
        return;
      }
      changed = qchanged_;
    }
    const int which = platform::WaitAny({changed.get(), &ctx_.Done(), &entry.ctx.Done()});
    if (which != 0) {
      removeFile(entry.sourcePath);
      return;
    }
  }
}

bool Server::finishJob(int32_t id, int32_t state, int pages) {
  std::string file;
  platform::CancelFunc cancel;
  {
    std::lock_guard lk(mu_);
    auto it = jobs_.find(id);
    if (it == jobs_.end() || isTerminalJobState(it->second.state)) return false;
    jobState& j = it->second;
    j.state = state;
    j.pages = pages;
    j.completed = uptimeSeconds();
    if (!j.receiving) file = std::exchange(j.sourcePath, "");
    j.receiving = false;
    j.prepare.reset();
    cancel = j.cancel;
  }
  if (cancel) {
    if (state == kJobCanceled) cancel(ErrJobCanceled());
    else if (state == kJobAborted) cancel(ErrJobAborted());
    else cancel(Error());
  }
  removeFile(file);
  return true;
}

bool Server::isJobCanceled(int32_t id) {
  std::lock_guard lk(mu_);
  auto it = jobs_.find(id);
  return it != jobs_.end() && it->second.state == kJobCanceled;
}

std::optional<jobState> Server::jobCopy(int32_t id) {
  std::lock_guard lk(mu_);
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return std::nullopt;
  return it->second;
}

// ---- attributes ------------------------------------------------------------

void Server::writeJobAttributesOf(ippWriter& out, const std::string& printerURI, const jobState& j) {
  JobAttributes a;
  a.id = j.id;
  a.name = j.name;
  a.user = j.user;
  a.state = j.state;
  a.createdAt = j.createdAt;
  a.processingAt = j.processingAt;
  a.completed = j.completed;
  a.pages = j.pages;
  writeJobAttributes(out, printerURI, a, uptimeSeconds());
}

void Server::writePrinterAttributesOf(ippWriter& out, const std::string& printerURI) {
  PrinterAttributes a;
  a.printerURI = printerURI;
  a.name = options_.Name;
  a.uuid = uuid_;
  a.queuedJobCount = queuedJobCount();
  a.upTime = uptimeSeconds();
  writePrinterAttributes(out, a);
}

// ---- HTTP endpoint -----------------------------------------------------------

void Server::serveHTTP(http::ResponseWriter& w, http::Request& r) {
  {
    std::lock_guard lk(mu_);
    if (closed_) {
      http::WriteError(w, "service unavailable", 503);
      return;
    }
    reqWG_.Add(1);
  }
  struct Leave {
    platform::WaitGroup& wg;
    ~Leave() { wg.Done(); }
  } leave{reqWG_};

  std::string base, jobPart;
  if (!parseEndpointPath(r.path, base, jobPart)) {
    http::WriteError(w, "404 page not found", 404);
    return;
  }
  if (r.method == "GET" || r.method == "HEAD") {
    w.header().Set("Content-Type", "text/plain; charset=utf-8");
    w.header().Set("X-Varnel-Printer", options_.Mode);
    const std::string banner = platform::Sprintf("%s (IPP 2.0)\n", options_.Name);
    if (r.method == "HEAD") w.header().Set("Content-Length", std::to_string(banner.size()));
    w.WriteHeader(200);
    if (r.method == "GET") w.Write(banner).Ignore();  // see WriteIPPResponse
    return;
  }
  if (r.method != "POST") {
    http::WriteError(w, "method not allowed", 405);
    return;
  }
  const std::string ctype = platform::ToLower(platform::TrimSpace(r.header.Get("Content-Type")));
  if (!ctype.empty() && ctype.rfind("application/ipp", 0) != 0) {
    http::WriteError(w, "unsupported media type", 415);
    return;
  }
  platform::BufReader body(*r.body, 32768);
  auto msg = readIPPMessage(body);
  if (!msg.ok()) {
    http::WriteError(w, msg.error().Text(), 400);
    return;
  }
  ippWriter out;
  if (msg->major != 1 && msg->major != 2) {
    out.writeBase(2, 0, kStatusVersionNotSupported, msg->reqID);
    WriteIPPResponse(w, out);
    return;
  }
  const std::string host = r.host.empty() ? Addr() : r.host;
  const std::string printerURI = "ipp://" + host + base;
  switch (msg->op) {
    case kOpPrintJob:
      handlePrintJob(w, r.ctx, out, *msg, body, printerURI);
      break;
    case kOpValidateJob: {
      const bool ok = declaredDocumentFormat(msg->stringValue("document-format")).accepted;
      out.writeBase(msg->major, msg->minor, ok ? kStatusOK : kStatusFormatNotSupported, msg->reqID);
      break;
    }
    case kOpCreateJob:
      handleCreateJob(out, *msg, printerURI);
      break;
    case kOpSendDocument:
      handleSendDocument(w, r.ctx, out, *msg, body, printerURI, jobPart);
      break;
    case kOpCancelJob:
      handleCancelJob(out, *msg, jobPart);
      break;
    case kOpGetJobAttributes:
      handleGetJobAttributes(out, *msg, printerURI, jobPart);
      break;
    case kOpGetJobs:
      handleGetJobs(out, *msg, printerURI);
      break;
    case kOpGetPrinterAttributes:
      out.writeBase(msg->major, msg->minor, kStatusOK, msg->reqID);
      writePrinterAttributesOf(out, printerURI);
      break;
    default:
      out.writeBase(msg->major, msg->minor, kStatusOperationNotSupported, msg->reqID);
      break;
  }
  WriteIPPResponse(w, out);
}

void Server::handlePrintJob(http::ResponseWriter& w, const Context& reqCtx, ippWriter& out, const ippMessage& msg,
                            platform::Reader& body, const std::string& printerURI) {
  auto answer = [&](uint16_t status) { out.writeBase(msg.major, msg.minor, status, msg.reqID); };
  const std::string declared = msg.stringValue("document-format");
  if (!declaredDocumentFormat(declared).accepted) return answer(kStatusFormatNotSupported);
  auto job = newJob(msg.stringValue("job-name"), msg.stringValue("requesting-user-name"), declared, kJobPending);
  if (!job) return answer(kStatusBusy);
  const int32_t id = job->id;
  const std::string path = spoolPath(id);
  Context jobCtx;
  {
    std::lock_guard lk(mu_);
    auto it = jobs_.find(id);
    if (it == jobs_.end() || it->second.state != kJobPending) {
      answer(kStatusNotPossible);
      return;
    }
    it->second.sourcePath = path;
    it->second.receiving = true;
    jobCtx = it->second.ctx;
  }
  SpoolBinding sb = bindSpoolContext(&w, reqCtx, jobCtx);
  auto n = spoolPayload(sb.ctx, path, body, false, kSpoolLimitBytes);
  const bool spoolEnded = sb.ctx.IsDone();
  sb.release();
  if (!n.ok()) {
    if (spoolEnded) w.header().Set("Connection", "close");
    removeFile(path);
    return answer(handleSpoolFailure(id, jobCtx, n.error()));
  }
  if (*n == 0) {
    removeFile(path);
    finishJob(id, kJobCanceled, 0);
    return answer(kStatusBadRequest);
  }
  auto format = validateSpoolDocument(jobCtx, path, declared);
  if (!format.ok()) {
    removeFile(path);
    return answer(handleFormatFailure(id, jobCtx, declared, format.error()));
  }
  StartResult st = startProcessingJob(id, *format, path, *n);
  if (!st.ok) {
    removeFile(path);
    return answer(kStatusNotPossible);
  }
  enqueueJob(st.entry);
  answer(kStatusOK);
  writeJobAttributesOf(out, printerURI, st.job);
}

void Server::handleCreateJob(ippWriter& out, const ippMessage& msg, const std::string& printerURI) {
  const std::string declared = msg.stringValue("document-format");
  if (!declaredDocumentFormat(declared).accepted) {
    out.writeBase(msg.major, msg.minor, kStatusFormatNotSupported, msg.reqID);
    return;
  }
  auto job = newJob(msg.stringValue("job-name"), msg.stringValue("requesting-user-name"), declared, kJobPendingHeld);
  if (!job) {
    out.writeBase(msg.major, msg.minor, kStatusBusy, msg.reqID);
    return;
  }
  out.writeBase(msg.major, msg.minor, kStatusOK, msg.reqID);
  writeJobAttributesOf(out, printerURI, *job);
}

void Server::handleSendDocument(http::ResponseWriter& w, const Context& reqCtx, ippWriter& out, const ippMessage& msg,
                                platform::Reader& body, const std::string& printerURI, const std::string& jobPart) {
  auto answer = [&](uint16_t status) { out.writeBase(msg.major, msg.minor, status, msg.reqID); };
  const int32_t id = resolveJobID(msg, jobPart);
  const std::string declared = msg.stringValue("document-format");
  if (!declaredDocumentFormat(declared).accepted) return answer(kStatusFormatNotSupported);
  const std::string requester = msg.stringValue("requesting-user-name");

  std::string path, jobFormat;
  int64_t already = 0;
  bool append = false;
  Context jobCtx;
  {
    std::lock_guard lk(mu_);
    auto it = jobs_.find(id);
    if (it == jobs_.end()) {
      answer(kStatusNotFound);
      return;
    }
    jobState& j = it->second;
    // Only the job's owner may feed it; an anonymous request is let through
    // as before, since clients without a user name still print.
    if (!IsBlank(requester) && requester != j.user) {
      answer(kStatusNotAuthorized);
      return;
    }
    if (j.state != kJobPendingHeld || j.receiving) {
      answer(kStatusNotPossible);
      return;
    }
    jobFormat = j.format;
    already = j.bytesCount;
    if (!j.sourcePath.empty()) {
      path = j.sourcePath;
      append = true;
    } else {
      path = spoolPath(id);
      j.sourcePath = path;
    }
    j.receiving = true;
    jobCtx = j.ctx;
  }
  SpoolBinding sb = bindSpoolContext(&w, reqCtx, jobCtx);
  auto n = spoolPayload(sb.ctx, path, body, append, kSpoolLimitBytes - already);
  const bool spoolEnded = sb.ctx.IsDone();
  sb.release();
  if (!n.ok()) {
    if (spoolEnded) w.header().Set("Connection", "close");
    removeFile(path);
    return answer(handleSpoolFailure(id, jobCtx, n.error()));
  }
  bool last = true;
  if (const ippAttribute* a = FirstWithSize(msg, "last-document", 1)) last = a->raw[0] != 0;
  if (last) {
    if (already + *n == 0) {
      removeFile(path);
      finishJob(id, kJobCanceled, 0);
      return answer(kStatusBadRequest);
    }
    const std::string checkWith = declared.empty() ? jobFormat : declared;
    auto format = validateSpoolDocument(jobCtx, path, checkWith);
    if (!format.ok()) {
      removeFile(path);
      return answer(handleFormatFailure(id, jobCtx, checkWith, format.error()));
    }
    StartResult st = startProcessingJob(id, *format, path, already + *n);
    if (!st.ok) {
      removeFile(path);
      return answer(kStatusNotPossible);
    }
    enqueueJob(st.entry);
    answer(kStatusOK);
    writeJobAttributesOf(out, printerURI, st.job);
    return;
  }
  std::optional<jobState> copy;
  bool gone = false, cancelled = false;
  {
    std::lock_guard lk(mu_);
    auto it = jobs_.find(id);
    if (it == jobs_.end()) {
      gone = true;
    } else {
      jobState& j = it->second;
      j.receiving = false;
      if (j.state == kJobPendingHeld) {
        if (!declared.empty()) j.format = declared;
        j.bytesCount += *n;
        copy = j;
      } else {
        j.sourcePath.clear();
        cancelled = true;
      }
    }
  }
  if (gone) {
    removeFile(path);
    return answer(kStatusNotFound);
  }
  if (cancelled) {
    removeFile(path);
    return answer(kStatusNotPossible);
  }
  answer(kStatusOK);
  writeJobAttributesOf(out, printerURI, *copy);
}

void Server::handleCancelJob(ippWriter& out, const ippMessage& msg, const std::string& jobPart) {
  auto answer = [&](uint16_t status) { out.writeBase(msg.major, msg.minor, status, msg.reqID); };
  const int32_t id = resolveJobID(msg, jobPart);
  const std::string requester = msg.stringValue("requesting-user-name");
  std::string file;
  platform::CancelFunc cancel;
  {
    std::lock_guard lk(mu_);
    auto it = jobs_.find(id);
    if (it == jobs_.end()) {
      answer(kStatusNotFound);
      return;
    }
    jobState& j = it->second;
    if (!IsBlank(requester) && requester != j.user) {
      answer(kStatusNotAuthorized);
      return;
    }
    if (isTerminalJobState(j.state)) {
      answer(kStatusNotPossible);
      return;
    }
    j.state = kJobCanceled;
    j.completed = uptimeSeconds();
    if (!j.receiving) file = std::exchange(j.sourcePath, "");
    j.prepare.reset();
    cancel = j.cancel;
  }
  if (cancel) cancel(ErrJobCanceled());
  removeFile(file);
  answer(kStatusOK);
}

void Server::handleGetJobAttributes(ippWriter& out, const ippMessage& msg, const std::string& printerURI,
                                    const std::string& jobPart) {
  auto job = jobCopy(resolveJobID(msg, jobPart));
  if (!job) {
    out.writeBase(msg.major, msg.minor, kStatusNotFound, msg.reqID);
    return;
  }
  out.writeBase(msg.major, msg.minor, kStatusOK, msg.reqID);
  writeJobAttributesOf(out, printerURI, *job);
}

void Server::handleGetJobs(ippWriter& out, const ippMessage& msg, const std::string& printerURI) {
  std::string which = platform::ToLower(msg.stringValue("which-jobs"));
  if (which.empty()) which = "not-completed";
  std::vector<jobState> copies;
  {
    std::lock_guard lk(mu_);
    for (int32_t id : jobOrder_) {
      auto it = jobs_.find(id);
      if (it == jobs_.end()) continue;
      const bool terminal = isTerminalJobState(it->second.state);
      if (which == "completed" && !terminal) continue;
      if (which == "not-completed" && terminal) continue;
      copies.push_back(it->second);
    }
  }
  out.writeBase(msg.major, msg.minor, kStatusOK, msg.reqID);
  for (const auto& j : copies) writeJobAttributesOf(out, printerURI, j);
}

// ---- spooling ----------------------------------------------------------------

Server::SpoolBinding Server::bindSpoolContext(http::ResponseWriter* w, const Context& reqCtx, const Context& jobCtx) {
  auto [sctx, scancel] = platform::WithCancel(jobCtx);
  struct Guard {
    std::mutex mu;
    bool active = true;
  };
  auto guard = std::make_shared<Guard>();
  const platform::CancelFunc cancel = scancel;
  const uint64_t reqWatch =
      const_cast<platform::Signal&>(reqCtx.Done()).OnClose([cancel] { cancel(platform::Canceled()); });
  uint64_t deadlineWatch = 0;
  if (w) {
    deadlineWatch = const_cast<platform::Signal&>(sctx.Done()).OnClose([guard, w] {
      std::lock_guard lk(guard->mu);
      if (guard->active) w->SetReadDeadline(platform::Clock::now());
    });
  }
  const Context req = reqCtx;
  const Context spool = sctx;
  auto release = [guard, req, spool, reqWatch, deadlineWatch, cancel] {
    {
      std::lock_guard lk(guard->mu);
      guard->active = false;
    }
    const_cast<platform::Signal&>(req.Done()).Remove(reqWatch);
    if (deadlineWatch) const_cast<platform::Signal&>(spool.Done()).Remove(deadlineWatch);
    cancel(Error());
  };
  return {sctx, release};
}

Result<int64_t> Server::spoolPayload(const Context& ctx, const std::string& path, platform::Reader& body, bool append,
                                     int64_t limit) {
  if (auto e = ctx.Err()) {
    removeFile(path);
    return e;
  }
  if (limit < 0) return ErrPayloadTooLarge();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0600);
  if (fd < 0) return Errorf("open %s: %s", path, std::strerror(errno));
  int64_t written = 0;
  auto fail = [&](Error e) -> Result<int64_t> {
    ::close(fd);
    removeFile(path);
    return e;
  };
  auto ctxErr = [&]() { return ctx.Err(); };
  std::vector<uint8_t> buf(kCopyBuffer);
  for (;;) {
    if (ctx.IsDone()) return fail(ctxErr());
    auto n = body.Read(buf);
    if (!n.ok()) {
      if (platform::Is(n.error(), platform::Eof())) break;
      return fail(ctx.IsDone() ? ctxErr() : n.error());
    }
    if (*n == 0) continue;
    if (ctx.IsDone()) return fail(ctxErr());
    if (written + static_cast<int64_t>(*n) > limit) return fail(ErrPayloadTooLarge());
    size_t off = 0;
    while (off < *n) {
      const ssize_t k = ::write(fd, buf.data() + off, *n - off);
      if (k < 0) {
        if (errno == EINTR) continue;
        return fail(Errorf("write %s: %s", path, std::strerror(errno)));
      }
      if (k == 0) return fail(Error::New("short write"));
      off += static_cast<size_t>(k);
    }
    written += static_cast<int64_t>(*n);
  }
  if (::close(fd) != 0) {
    removeFile(path);
    return Errorf("close %s: %s", path, std::strerror(errno));
  }
  if (ctx.IsDone()) {
    removeFile(path);
    return ctxErr();
  }
  return written;
}

uint16_t Server::handleSpoolFailure(int32_t id, const Context& jobCtx, const Error& err) {
  if (platform::Is(err, ErrPayloadTooLarge())) {
    finishJob(id, kJobAborted, 0);
    return kStatusTooLarge;
  }
  if (platform::IsContextError(err) || platform::Is(err, ErrJobCanceled()) || jobCtx.IsDone() ||
      isJobCanceled(id)) {
    finishJob(id, kJobCanceled, 0);
    return kStatusNotPossible;
  }
  finishJob(id, kJobAborted, 0);
  return kStatusBadRequest;
}

uint16_t Server::handleFormatFailure(int32_t id, const Context& jobCtx, const std::string& declared, const Error& err) {
  if (platform::IsContextError(err) || jobCtx.IsDone() || isJobCanceled(id)) {
    finishJob(id, kJobCanceled, 0);
    return kStatusNotPossible;
  }
  finishJob(id, kJobAborted, 0);
  return declaredDocumentFormat(declared).format.empty() ? kStatusFormatNotSupported : kStatusFormatError;
}

}  // namespace printer
