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
constexpr uint16_t kStatusCharsetNotSupported = 0x040D;
constexpr uint16_t kStatusFormatError = 0x0411;
constexpr uint16_t kStatusInternalError = 0x0500;
constexpr uint16_t kStatusOperationNotSupported = 0x0501;
constexpr uint16_t kStatusVersionNotSupported = 0x0503;
constexpr uint16_t kStatusTemporaryError = 0x0505;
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

// Wrapped by failures of the spool file itself (open, write, close), which
// are the server's, unlike failures to read the request.
const Error& ErrSpoolFile() {
  static const Error e = Error::New("spool file failure");
  return e;
}

// The bare address of "ip:port" or "[v6]:port".
std::string hostOf(const std::string& remote) {
  std::string host, port;
  if (splitHostPort(remote, host, port)) return host;
  return remote;
}

// A natural-language tag as RFC 5646 writes it: letters and digits in
// hyphen-separated subtags of 1 to 8 characters, the first of letters.
bool wellFormedLanguage(std::string_view v) {
  if (v.empty() || v.size() > 63) return false;
  size_t run = 0;
  bool first = true;
  for (char c : v) {
    if (c == '-') {
      if (run == 0) return false;
      run = 0;
      first = false;
      continue;
    }
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    if (!alpha && !(digit && !first)) return false;
    if (++run > 8) return false;
  }
  return run > 0;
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

// The checks every request passes before its operation (RFC 8011 4.1):
// 0 when it is well formed, else the status to answer.
uint16_t checkIPPRequest(const ippMessage& msg) {
  if (msg.reqID <= 0) return kStatusBadRequest;  // request-id is 1 to 2^31-1
  auto it = msg.attrs().begin();
  const auto end = msg.attrs().end();
  // attributes-charset and attributes-natural-language are the first two
  // attributes, in the operation group, in that order.
  if (it == end) return kStatusBadRequest;
  const ippAttribute charset = *it++;
  if (charset.group != kTagOperationGroup || charset.name != "attributes-charset" || charset.tag != kTagCharset)
    return kStatusBadRequest;
  if (it == end) return kStatusBadRequest;
  const ippAttribute language = *it;
  if (language.group != kTagOperationGroup || language.name != "attributes-natural-language" ||
      language.tag != kTagNaturalLanguage)
    return kStatusBadRequest;
  const std::string_view lang(reinterpret_cast<const char*>(language.raw.data()), language.raw.size());
  if (!wellFormedLanguage(lang)) return kStatusBadRequest;
  // Its target: the printer, or a job by its URI.
  bool target = false;
  for (const ippAttribute a : msg.attrs())
    if (a.group == kTagOperationGroup && (a.name == "printer-uri" || a.name == "job-uri") && !a.raw.empty())
      target = true;
  if (!target) return kStatusBadRequest;
  const std::string cs(charset.raw.begin(), charset.raw.end());
  if (platform::ToLower(cs) != "utf-8") return kStatusCharsetNotSupported;
  return 0;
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
  if (const auto a = msg.first("job-id", 4)) {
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
  const auto expiry = static_cast<int64_t>(limits_.HeldJobExpiry.count());
  for (auto& [id, j] : jobs_) {
    if (j.state != kJobPendingHeld || j.receiving) continue;
    if (now - j.createdAt < expiry) continue;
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

int Server::waitingJobsLocked(const jobOwner* owner, const std::string& network) const {
  // Waiting for documents: held, or created by Print-Job and still receiving.
  int n = 0;
  for (const auto& [id, j] : jobs_) {
    if (j.state != kJobPending && j.state != kJobPendingHeld) continue;
    if (owner ? (j.user == owner->user && j.address == owner->address) : clientNetwork(j.address) == network) ++n;
  }
  return n;
}

std::optional<jobState> Server::newJob(const std::string& name, const jobOwner& owner, const std::string& format,
                                       int32_t initialState) {
  std::vector<platform::CancelFunc> cancels;
  std::vector<std::string> files;
  std::optional<jobState> copy;
  const jobOwner who{IsBlank(owner.user) ? "anonymous" : owner.user, owner.address};
  const std::string network = clientNetwork(who.address);
  {
    std::lock_guard lk(mu_);
    files = pruneStaleJobsLocked(cancels);
    int active = 0;
    for (const auto& [id, j] : jobs_)
      if (!isTerminalJobState(j.state)) ++active;
    // A job starts out waiting for its document. One client, or one
    // address under many user names, gets only a share of the table for
    // such jobs, so that jobs that never receive anything cannot keep
    // everyone else out until they expire.
    const bool withinShare = waitingJobsLocked(&who, network) < limits_.WaitingJobsPerClient &&
                             waitingJobsLocked(nullptr, network) < limits_.WaitingJobsPerAddress;
    if (active < kMaxActiveJobs && withinShare) {
      const int32_t id = nextJobID_++;
      jobState j;
      j.id = id;
      j.name = IsBlank(name) ? platform::Sprintf("job-%d", id) : name;
      j.user = who.user;
      j.address = who.address;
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
  std::function<void()> launch;
  {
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
    if (options_.OnPrepare) {
      j.prepare = startJobPrepareLocked(j);
      // The task itself starts once the table is released: the callback
      // must never run under the mutex, even where no thread can be had.
      launch = [this, p = j.prepare, arg = Job{j.id, j.name, j.format}, jctx = j.ctx] {
        tasks_.Go([this, p, arg, jctx] {
          PrepareResult r = options_.OnPrepare(jctx, arg);
          p->deliver = r.deliver;
          p->err = r.err;
          p->done.Close();
          if (!r.err && !r.deliver) {
            finishJob(arg.ID, kJobCanceled, 0);
          } else if (r.err && platform::IsContextError(r.err)) {
            finishJob(arg.ID, kJobCanceled, 0);
          } else if (r.err) {
            if (finishJob(arg.ID, kJobAborted, 0)) reportError(r.err);
          }
        });
      };
    }
    res.entry = queuedJob{j.id, j.name, j.format, path, j.ctx, j.prepare};
    res.job = j;
    res.ok = true;
  }
  if (launch) launch();
  return res;
}

std::shared_ptr<jobPrepare> Server::startJobPrepareLocked(const jobState&) {
  return std::make_shared<jobPrepare>();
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
    if (r.method == "GET") w.Write(banner).Ignore();  // see writeIPPResponse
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
  auto msg = readIPPMessage(body, requestMemory_);
  if (!msg.ok()) {
    if (platform::Is(msg.error(), errIPPRequestMemory())) {
      // Not the client's fault: the server holds too much for others now.
      w.header().Set("Connection", "close");
      http::WriteError(w, "service unavailable", 503);
      return;
    }
    http::WriteError(w, msg.error().Text(), 400);
    return;
  }
  ippWriter out;
  if (msg->major != 1 && msg->major != 2) {
    out.writeBase(2, 0, kStatusVersionNotSupported, msg->reqID);
    writeIPPResponse(w, out, *msg, platform::ByteCharge(requestMemory_));
    return;
  }
  if (const uint16_t bad = checkIPPRequest(*msg)) {
    out.writeBase(msg->major, msg->minor, bad, msg->reqID);
    writeIPPResponse(w, out, *msg, platform::ByteCharge(requestMemory_));
    return;
  }
  const std::string host = r.host.empty() ? Addr() : r.host;
  const std::string printerURI = "ipp://" + host + base;
  platform::ByteCharge answerCharge(requestMemory_);
  // Who asks: without a user name a request acts as the anonymous user, and
  // the address belongs to the identity, so a name alone proves nothing.
  const jobOwner who{IsBlank(msg->stringValue("requesting-user-name")) ? "anonymous"
                                                                       : msg->stringValue("requesting-user-name"),
                     hostOf(r.remote_addr)};
  switch (msg->op) {
    case kOpPrintJob:
      handlePrintJob(w, r.ctx, out, *msg, body, printerURI, who);
      break;
    case kOpValidateJob: {
      const bool ok = declaredDocumentFormat(msg->stringValue("document-format")).accepted;
      out.writeBase(msg->major, msg->minor, ok ? kStatusOK : kStatusFormatNotSupported, msg->reqID);
      break;
    }
    case kOpCreateJob:
      handleCreateJob(out, *msg, printerURI, who);
      break;
    case kOpSendDocument:
      handleSendDocument(w, r.ctx, out, *msg, body, printerURI, jobPart, who);
      break;
    case kOpCancelJob:
      handleCancelJob(out, *msg, jobPart, who);
      break;
    case kOpGetJobAttributes:
      handleGetJobAttributes(out, *msg, printerURI, jobPart);
      break;
    case kOpGetJobs:
      handleGetJobs(out, *msg, printerURI, answerCharge);
      break;
    case kOpGetPrinterAttributes: {
      const bool ok = declaredDocumentFormat(msg->stringValue("document-format")).accepted;
      out.writeBase(msg->major, msg->minor, ok ? kStatusOK : kStatusFormatNotSupported, msg->reqID);
      if (ok) writePrinterAttributesOf(out, printerURI);
      break;
    }
    default:
      out.writeBase(msg->major, msg->minor, kStatusOperationNotSupported, msg->reqID);
      break;
  }
  // Only a query may be answered busy in place of its answer: an operation
  // that created, fed or cancelled a job must say what it did (its answer is
  // one job's attributes at most).
  const bool query = msg->op == kOpGetJobs || msg->op == kOpGetJobAttributes || msg->op == kOpGetPrinterAttributes ||
                     msg->op == kOpValidateJob;
  writeIPPResponse(w, out, *msg, std::move(answerCharge), query);
}

void Server::writeIPPResponse(http::ResponseWriter& w, ippWriter& out, const ippMessage& msg,
                              platform::ByteCharge charge, bool refusable) {
  // The answer is charged to the request budget until it has been sent:
  // clients that ask for large answers and never read them cannot make the
  // server hold more than the budget. An answer that does not fit becomes a
  // short busy answer, which is always sent. (An operation may have charged
  // for its answer already, before building it.)
  if (!charge.Grow(static_cast<int64_t>(out.buf.size()) + 1 - charge.bytes()) && refusable) {
    out.buf.clear();
    out.writeBase(msg.major == 1 || msg.major == 2 ? msg.major : 2, msg.major == 1 || msg.major == 2 ? msg.minor : 0,
                  kStatusBusy, msg.reqID);
  } else {
    w.HoldUntilSent(std::make_shared<platform::ByteCharge>(std::move(charge)));
  }
  out.buf.push_back(kTagEnd);
  w.header().Set("Content-Type", "application/ipp");
  w.header().Set("Content-Length", std::to_string(out.buf.size()));
  w.WriteHeader(200);
  w.Write(std::string_view(reinterpret_cast<const char*>(out.buf.data()), out.buf.size())).Ignore();
}

void Server::handlePrintJob(http::ResponseWriter& w, const Context& reqCtx, ippWriter& out, const ippMessage& msg,
                            platform::Reader& body, const std::string& printerURI, const jobOwner& who) {
  auto answer = [&](uint16_t status) { out.writeBase(msg.major, msg.minor, status, msg.reqID); };
  const std::string declared = msg.stringValue("document-format");
  if (!declaredDocumentFormat(declared).accepted) return answer(kStatusFormatNotSupported);
  auto job = newJob(msg.stringValue("job-name"), who, declared, kJobPending);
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

void Server::handleCreateJob(ippWriter& out, const ippMessage& msg, const std::string& printerURI,
                             const jobOwner& who) {
  const std::string declared = msg.stringValue("document-format");
  if (!declaredDocumentFormat(declared).accepted) {
    out.writeBase(msg.major, msg.minor, kStatusFormatNotSupported, msg.reqID);
    return;
  }
  auto job = newJob(msg.stringValue("job-name"), who, declared, kJobPendingHeld);
  if (!job) {
    out.writeBase(msg.major, msg.minor, kStatusBusy, msg.reqID);
    return;
  }
  out.writeBase(msg.major, msg.minor, kStatusOK, msg.reqID);
  writeJobAttributesOf(out, printerURI, *job);
}

void Server::handleSendDocument(http::ResponseWriter& w, const Context& reqCtx, ippWriter& out, const ippMessage& msg,
                                platform::Reader& body, const std::string& printerURI, const std::string& jobPart,
                                const jobOwner& who) {
  auto answer = [&](uint16_t status) { out.writeBase(msg.major, msg.minor, status, msg.reqID); };
  const int32_t id = resolveJobID(msg, jobPart);
  const std::string declared = msg.stringValue("document-format");
  if (!declaredDocumentFormat(declared).accepted) return answer(kStatusFormatNotSupported);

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
    // Only the job's owner may feed it.
    if (jobOwner{j.user, j.address} != who) {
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
  if (const auto a = msg.first("last-document", 1)) last = a->raw[0] != 0;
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

void Server::handleCancelJob(ippWriter& out, const ippMessage& msg, const std::string& jobPart,
                             const jobOwner& who) {
  auto answer = [&](uint16_t status) { out.writeBase(msg.major, msg.minor, status, msg.reqID); };
  const int32_t id = resolveJobID(msg, jobPart);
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
    // Only the owner cancels: an anonymous request is the anonymous user,
    // and the same name from another address is someone else.
    if (jobOwner{j.user, j.address} != who) {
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

void Server::handleGetJobs(ippWriter& out, const ippMessage& msg, const std::string& printerURI,
                           platform::ByteCharge& charge) {
  std::string which = platform::ToLower(msg.stringValue("which-jobs"));
  if (which.empty()) which = "not-completed";
  std::vector<jobState> copies;
  bool busy = false;
  {
    std::lock_guard lk(mu_);
    std::vector<const jobState*> picked;
    // What the copies and the answer will take, charged before either is
    // made: a list of long names is megabytes, and many clients may ask.
    int64_t estimate = 0;
    for (int32_t id : jobOrder_) {
      auto it = jobs_.find(id);
      if (it == jobs_.end()) continue;
      const bool terminal = isTerminalJobState(it->second.state);
      if (which == "completed" && !terminal) continue;
      if (which == "not-completed" && terminal) continue;
      picked.push_back(&it->second);
      const jobState& j = it->second;
      estimate += static_cast<int64_t>(2 * (j.name.size() + j.user.size() + j.address.size() + j.format.size()) +
                                       2 * printerURI.size() + 512);
    }
    busy = !charge.Grow(estimate);
    if (!busy) {
      copies.reserve(picked.size());
      for (const jobState* j : picked) copies.push_back(*j);
    }
  }
  if (busy) {
    out.writeBase(msg.major, msg.minor, kStatusBusy, msg.reqID);
    return;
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
  // Failures of the file itself say so, so that they are answered as the
  // server's (a full disk above all), not as a bad request.
  const auto local = [](Error e) { return Error::WrapAll(e.Text(), {e, ErrSpoolFile()}); };
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0600);
  if (fd < 0) return local(fileError("open", path, errno));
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
        return fail(local(fileError("write", path, errno)));
      }
      if (k == 0) return fail(local(Error::New("short write")));
      off += static_cast<size_t>(k);
    }
    written += static_cast<int64_t>(*n);
  }
  if (::close(fd) != 0) {
    Error e = local(fileError("close", path, errno));
    removeFile(path);
    return e;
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
  if (platform::Is(err, ErrSpoolFile())) {
    // The server's own failure: the client did nothing wrong, and whoever
    // runs the printer has to hear of it.
    const bool full = platform::Is(err, errStorageFull());
    if (finishJob(id, kJobAborted, 0))
      reportError(full ? Errorf("假脱机目录空间不足: %w", err) : Errorf("假脱机文件写入失败: %w", err));
    return full ? kStatusTemporaryError : kStatusInternalError;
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
