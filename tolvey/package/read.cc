// Bounded part reads and part streams. No part is inflated past its byte
// allowance, a part whose data is longer than the allowance fails as soon
// as one byte too many has been read, whatever its entry header claims, and
// a part shorter than declared is an error on every route.
#include <algorithm>
#include <cstring>

#include "internal/platform/format.h"
#include "internal/platform/pool.h"
#include "tolvey/package/internal.h"
#include "tolvey/package/opc.h"

namespace tolvey {

using platform::Error;
using platform::Errorf;
using platform::Result;

namespace {

constexpr uint64_t kInMemoryMax = uint64_t{8} << 20;
constexpr size_t kStep = 32768;

Error exceeds(const std::string& key) {
  return Errorf("%w: part %q exceeds byte limit", ErrResourceLimitExceeded(), key);
}
Error readFailure(const platform::zip::File& f, const Error& e) {
  return newPackageReadError(Errorf("%w: read %q: %w", ErrInvalidDocument(), f.name, e));
}
Error closeFailure(const platform::zip::File& f, const Error& e) {
  return newPackageReadError(Errorf("%w: close %q: %w", ErrInvalidDocument(), f.name, e));
}

// Reads the rest of an open entry in steps, then proves its end.
Error readStreamTail(const std::string& key, const platform::zip::File& f, platform::zip::ReadCloser& rc,
                     uint64_t allowance, std::vector<uint8_t>& buf) {
  uint64_t got = 0;
  uint8_t step[kStep];
  while (got < allowance) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(allowance - got, kStep));
    auto n = rc.Read(std::span<uint8_t>(step, want));
    if (!n.ok()) {
      Error closeErr = rc.Close();
      if (n.error().SameAs(platform::Eof())) {
        if (closeErr) return closeFailure(f, closeErr);
        return {};
      }
      return readFailure(f, n.error());
    }
    buf.insert(buf.end(), step, step + *n);
    got += *n;
  }
  uint8_t probe[1];
  auto n = rc.Read(probe);
  Error closeErr = rc.Close();
  if (n.ok() && *n > 0) return exceeds(key);
  if (!n.ok() && !n.error().SameAs(platform::Eof())) return readFailure(f, n.error());
  if (closeErr) return closeFailure(f, closeErr);
  return {};
}

// Appends one entry's bytes, within the allowance. A declared size within
// the in-memory threshold is read in one pass (size and CRC checked); larger
// entries stream in steps into a buffer that grows with the bytes read.
Error appendEntryBounded(const std::string& key, const platform::zip::File& f, uint64_t allowance,
                         std::vector<uint8_t>& buf) {
  const uint64_t declared = f.uncompressed_size64;
  if (declared <= allowance && declared <= kInMemoryMax) {
    const size_t at = buf.size();
    buf.resize(at + static_cast<size_t>(declared));
    if (Error e = f.ReadInto(std::span<uint8_t>(buf.data() + at, static_cast<size_t>(declared))); e) {
      // Fewer or more bytes than declared, or a CRC that differs: never the
      // entry's bytes as a success.
      buf.resize(at);
      return readFailure(f, e);
    }
    return {};
  }
  auto rc = f.Open();
  if (!rc.ok()) return newPackageReadError(Errorf("%w: open %q: %w", ErrInvalidDocument(), f.name, rc.error()));
  return readStreamTail(key, f, **rc, allowance, buf);
}

platform::Pool<std::vector<uint8_t>>& bufferPool() {
  static auto* pool = new platform::Pool<std::vector<uint8_t>>([] { return std::make_unique<std::vector<uint8_t>>(); });
  return *pool;
}

}  // namespace

Error newPackageReadError(Error cause) {
  std::string text = cause.Text();
  return Error::WithPayload(std::move(text), packageReadError{cause}, cause);
}

Result<int64_t> packageReader::allowance(const std::string& key, uint64_t size, int64_t limit) const {
  if (!beforeRead) return limit;
  VARNEL_ASSIGN_OR_RETURN(int64_t allowed, beforeRead(key, size, limit));
  if (allowed < 0) return Errorf("%w: part read allowance", ErrResourceLimitExceeded());
  return std::min(allowed, limit);
}

Result<std::vector<uint8_t>> packageReader::readPartContext(const platform::Context& ctx, std::string_view name) const {
  VARNEL_RETURN_IF_ERROR(ctx.Err());
  VARNEL_ASSIGN_OR_RETURN(CanonicalKey k, resolveCanonicalKey(name));
  if (warning) {
    auto typed = contentType(k.name);
    if (!typed.ok()) return typed.error();
  }
  int64_t limit = limits.MaxPartBytes;
  if (opcRelationshipName(k.name)) limit = std::min(limit, limits.MaxMetadataBytes);
  return readItemsContext(ctx, k.key, limit);
}

Result<std::vector<uint8_t>> packageReader::readItemsContext(const platform::Context& ctx, const std::string& key,
                                                             int64_t limit) const {
  VARNEL_RETURN_IF_ERROR(ctx.Err());
  int64_t allow = std::min(limits.MaxPackageBytes, limit);
  if (auto it = tables->data.find(key); it != tables->data.end()) {
    VARNEL_ASSIGN_OR_RETURN(allow, allowance(key, it->second.size(), allow));
    if (static_cast<int64_t>(it->second.size()) > allow) return exceeds(key);
    return it->second;
  }
  auto it = tables->parts.find(key);
  if (it == tables->parts.end()) {
    if (missing) missing(key);
    return Errorf("%w: part %q: %w", ErrPartNotFound(), key, Error::New("file does not exist"));
  }
  if (beforeRead) {
    VARNEL_ASSIGN_OR_RETURN(uint64_t size, partSize(key));
    VARNEL_ASSIGN_OR_RETURN(allow, allowance(key, size, allow));
  }
  if (allow < 0) return exceeds(key);
  const uint64_t allowed = static_cast<uint64_t>(allow);
  const auto& entries = it->second;
  std::vector<uint8_t> buf;
  if (entries.size() == 1) {
    if (entries[0]->uncompressed_size64 > allowed) return exceeds(key);
    buf.reserve(static_cast<size_t>(std::min<uint64_t>(entries[0]->uncompressed_size64, kInMemoryMax)));
    VARNEL_RETURN_IF_ERROR(appendEntryBounded(key, *entries[0], allowed, buf));
    VARNEL_RETURN_IF_ERROR(ctx.Err());
    return buf;
  }
  uint64_t sum = 0;
  for (const platform::zip::File* f : entries) {
    sum += f->uncompressed_size64;
    if (sum > allowed) return exceeds(key);
  }
  buf.reserve(static_cast<size_t>(std::min(sum, kInMemoryMax)));
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) VARNEL_RETURN_IF_ERROR(ctx.Err());
    const uint64_t left = allowed - buf.size();
    if (left < entries[i]->uncompressed_size64) return exceeds(key);
    VARNEL_RETURN_IF_ERROR(appendEntryBounded(key, *entries[i], left, buf));
  }
  VARNEL_RETURN_IF_ERROR(ctx.Err());
  return buf;
}

// ---- pooled reads for the XML readers ----

namespace {
struct PooledBytes {
  std::unique_ptr<std::vector<uint8_t>> buf;
  ~PooledBytes() {
    if (buf && buf->capacity() <= kInMemoryMax) {
      buf->clear();
      bufferPool().Put(std::move(buf));
    }
  }
};

Result<std::unique_ptr<std::vector<uint8_t>>> readEntryPooled(const std::string& key, const platform::zip::File& f,
                                                              uint64_t allowance) {
  auto buf = bufferPool().Get();
  buf->clear();
  if (Error e = appendEntryBounded(key, f, allowance, *buf); e) {
    PooledBytes giveBack{std::move(buf)};
    return e;
  }
  return buf;
}
}  // namespace

Result<std::unique_ptr<std::vector<uint8_t>>> readEntryPooledFor(const std::string& key, const platform::zip::File& f,
                                                                 uint64_t allowance) {
  return readEntryPooled(key, f, allowance);
}

void releaseReadBuffer(std::unique_ptr<std::vector<uint8_t>> buf) { PooledBytes giveBack{std::move(buf)}; }

// ---- part streams ----

Result<std::unique_ptr<partStream>> packageReader::openPartStream(const platform::Context& ctx, const std::string& key,
                                                                  int64_t limit) const {
  if (limit <= 0) return Errorf("%w: part stream byte limit", ErrInvalidDocument());
  VARNEL_RETURN_IF_ERROR(ctx.Err());
  VARNEL_ASSIGN_OR_RETURN(uint64_t size, partSize(key));
  int64_t budget = std::min({limits.MaxPartBytes, limit, limits.MaxPackageBytes});
  auto nameIt = tables->names.find(key);
  const std::string name = nameIt != tables->names.end() ? nameIt->second : key;
  if (opcRelationshipName(name) || key == kContentTypesKey) budget = std::min(budget, limits.MaxMetadataBytes);
  if (beforeRead) {
    VARNEL_ASSIGN_OR_RETURN(int64_t allowed, beforeRead(key, size, budget));
    if (allowed < 0) return Errorf("%w: part stream read allowance", ErrResourceLimitExceeded());
    budget = std::min(budget, allowed);
  }
  if (size > static_cast<uint64_t>(budget))
    return NewPartError(name, "", Errorf("%w: part stream bytes", ErrResourceLimitExceeded()));
  std::unique_ptr<partStream> s(new partStream());
  s->tables_ = tables;
  s->key_ = key;
  s->name_ = name;
  s->ctx_ = ctx;
  s->partBytes_ = size;
  if (auto it = tables->data.find(key); it != tables->data.end()) {
    s->memory_ = &it->second;
  } else {
    s->entries_ = &tables->parts.at(key);
  }
  return s;
}

partStream::~partStream() { closeInput(); }

void partStream::closeInput() {
  if (input_) {
    input_->Close().Ignore();  // the stream is being ended; its outcome is already decided
    input_.reset();
  }
}

Error partStream::streamError(Error cause) {
  return NewPartError(name_, "", Errorf("%w: part stream: %w", ErrInvalidDocument(), cause));
}

Result<size_t> partStream::Read(std::span<uint8_t> p) {
  std::lock_guard<std::mutex> lock(mu_);
  if (closed_) return ErrReaderClosed();
  if (terminal_) return terminal_;
  if (Error e = ctx_.Err(); e) {
    closeInput();
    terminal_ = e;
    return e;
  }
  if (p.empty()) return size_t{0};
  if (memory_ != nullptr) {
    if (memoryPos_ >= memory_->size()) {
      terminal_ = platform::Eof();
      return terminal_;
    }
    const size_t n = std::min(p.size(), memory_->size() - memoryPos_);
    std::memcpy(p.data(), memory_->data() + memoryPos_, n);
    memoryPos_ += n;
    return n;
  }
  for (;;) {
    if (Error e = ctx_.Err(); e) {
      closeInput();
      terminal_ = e;
      return e;
    }
    if (!input_) {
      if (index_ >= entries_->size()) {
        terminal_ = partBytes_ == 0 ? platform::Eof() : streamError(Error::New("part stream size"));
        return terminal_;
      }
      auto rc = (*entries_)[index_]->Open();
      if (!rc.ok()) {
        terminal_ = streamError(newPackageReadError(rc.error()));
        return terminal_;
      }
      input_ = std::move(*rc);
      pieceRead_ = 0;
    }
    const platform::zip::File& f = *(*entries_)[index_];
    const uint64_t want = std::min(f.uncompressed_size64 - pieceRead_, partBytes_);
    uint8_t probe[1];
    std::span<uint8_t> dst = want == 0 ? std::span<uint8_t>(probe) : p.first(std::min<size_t>(p.size(), want));
    auto n = input_->Read(dst);
    size_t got = n.ok() ? *n : 0;
    if (got > partBytes_ || got > f.uncompressed_size64 - pieceRead_) {
      closeInput();
      terminal_ = streamError(Error::New("part stream declared size"));
      return terminal_;
    }
    partBytes_ -= got;
    pieceRead_ += got;
    const size_t delivered = want == 0 ? 0 : got;
    if (n.ok()) {
      if (got > 0) return delivered;
      closeInput();
      terminal_ = streamError(newPackageReadError(Error::New("multiple Read calls return no data or error")));
      return terminal_;
    }
    if (!n.error().SameAs(platform::Eof())) {
      closeInput();
      terminal_ = streamError(newPackageReadError(n.error()));
      return terminal_;
    }
    Error closeErr = input_->Close();
    input_.reset();
    if (closeErr) {
      terminal_ = streamError(newPackageReadError(closeErr));
      return terminal_;
    }
    if (pieceRead_ != f.uncompressed_size64) {
      terminal_ = streamError(Error::New("part stream piece size or close"));
      return terminal_;
    }
    ++index_;
  }
}

Error partStream::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  if (closed_) return {};
  closed_ = true;
  memory_ = nullptr;
  Error e;
  if (input_) {
    e = input_->Close();
    input_.reset();
  }
  tables_.reset();
  return e;
}

}  // namespace tolvey
