#include "varnel/save/snapshot/snapshot_buffer.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "internal/platform/format.h"

namespace varnel {

using platform::Error;
using platform::Result;

const Error& errSnapshotFileClosed() {
  static const Error e = Error::New("file already closed");
  return e;
}
const Error& errSnapshotNegativeOffset() {
  static const Error e = Error::New("negative snapshot offset");
  return e;
}
const Error& errSnapshotShortWrite() {
  static const Error e = Error::New("short write");
  return e;
}

namespace {

constexpr size_t kScratchSize = 32 << 10;

Error errnoError(std::string_view op, const std::string& path, int err) {
  return platform::Errorf("%s %s: %s", op, path, std::strerror(err));
}

}  // namespace

// ---- Cipher -------------------------------------------------------------------

Result<std::unique_ptr<snapshotCipher>> snapshotCipher::New(std::span<const uint8_t> key,
                                                            std::span<const uint8_t> nonce) {
  if (key.size() != 16 || nonce.size() != 8) return Error::New("snapshot cipher: bad key or nonce size");
  if (EVP_sm4_ctr() == nullptr) return Error::New("snapshot cipher: SM4 is unavailable");
  std::unique_ptr<snapshotCipher> c(new snapshotCipher());
  std::memcpy(c->key_.data(), key.data(), 16);
  std::memcpy(c->nonce_.data(), nonce.data(), 8);
  return c;
}

snapshotCipher::~snapshotCipher() {
  OPENSSL_cleanse(key_.data(), key_.size());
  OPENSSL_cleanse(nonce_.data(), nonce_.size());
}

Error snapshotCipher::xorAt(int64_t off, std::span<uint8_t> dst, std::span<const uint8_t> src) const {
  if (off < 0 || dst.size() != src.size()) return Error::New("snapshot cipher: bad range");
  if (src.empty()) return {};
  // The counter block is the nonce followed by the 64-bit big-endian block
  // number; OpenSSL's counter mode increments the low bytes of the same block,
  // which matches for any image shorter than 2^68 bytes.
  std::array<uint8_t, 16> iv{};
  std::memcpy(iv.data(), nonce_.data(), 8);
  const uint64_t block = static_cast<uint64_t>(off) / 16;
  for (int i = 0; i < 8; i++) iv[8 + i] = static_cast<uint8_t>(block >> (56 - 8 * i));
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  if (c == nullptr) return Error::New("snapshot cipher: out of memory");
  Error err;
  int outl = 0;
  if (EVP_EncryptInit_ex(c, EVP_sm4_ctr(), nullptr, key_.data(), iv.data()) != 1) {
    err = Error::New("snapshot cipher: SM4 initialisation failed");
  } else {
    std::array<uint8_t, 16> skip{};
    const int within = static_cast<int>(static_cast<uint64_t>(off) % 16);
    if (within > 0 && EVP_EncryptUpdate(c, skip.data(), &outl, skip.data(), within) != 1) {
      err = Error::New("snapshot cipher: SM4 failed");
    }
    OPENSSL_cleanse(skip.data(), skip.size());
    // OpenSSL takes int lengths; go in pieces.
    size_t pos = 0;
    while (!err && pos < src.size()) {
      const size_t n = std::min<size_t>(src.size() - pos, 1 << 30);
      if (EVP_EncryptUpdate(c, dst.data() + pos, &outl, src.data() + pos, static_cast<int>(n)) != 1) {
        err = Error::New("snapshot cipher: SM4 failed");
      }
      pos += n;
    }
  }
  EVP_CIPHER_CTX_free(c);  // cleanses the key schedule
  OPENSSL_cleanse(iv.data(), iv.size());
  return err;
}

// ---- Spill file ---------------------------------------------------------------------

// Close removes the file; a failed removal is all it can report, and a
// destructor has no one to report it to.
snapshotTempHandle::~snapshotTempHandle() { Close().Ignore(); }

std::string snapshotTempHandle::name() const {
  std::shared_lock lk(mu_);
  return name_;
}

Result<size_t> snapshotTempHandle::WriteAt(std::span<const uint8_t> data, int64_t off) {
  if (closed_.load()) return errSnapshotFileClosed();
  std::shared_lock lk(mu_);
  if (fd_ < 0) return errSnapshotFileClosed();
  auto writeAll = [&](std::span<const uint8_t> piece, int64_t at) -> Error {
    size_t done = 0;
    while (done < piece.size()) {
      const ssize_t n = ::pwrite(fd_, piece.data() + done, piece.size() - done, at + static_cast<int64_t>(done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return errnoError("write", name_, errno);
      }
      if (n == 0) return errSnapshotShortWrite();
      done += static_cast<size_t>(n);
    }
    return {};
  };
  if (!cipher_) {
    if (Error e = writeAll(data, off)) return e;
    return data.size();
  }
  std::array<uint8_t, kScratchSize> scratch;
  size_t written = 0;
  Error err;
  while (written < data.size()) {
    const size_t n = std::min(kScratchSize, data.size() - written);
    std::span<uint8_t> piece(scratch.data(), n);
    err = cipher_->xorAt(off + static_cast<int64_t>(written), piece, data.subspan(written, n));
    if (!err) err = writeAll(piece, off + static_cast<int64_t>(written));
    if (err) break;
    written += n;
  }
  OPENSSL_cleanse(scratch.data(), scratch.size());
  if (err) return err;
  return written;
}

Result<size_t> snapshotTempHandle::ReadAt(std::span<uint8_t> dst, int64_t off, int64_t limit) const {
  if (closed_.load()) return errSnapshotFileClosed();
  std::shared_lock lk(mu_);
  if (fd_ < 0) return errSnapshotFileClosed();
  const size_t want = static_cast<size_t>(std::max<int64_t>(0, std::min<int64_t>(dst.size(), limit)));
  size_t got = 0;
  while (got < want) {
    const ssize_t n = ::pread(fd_, dst.data() + got, want - got, off + static_cast<int64_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errnoError("read", name_, errno);
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got > 0 && cipher_) {
    std::span<uint8_t> part = dst.first(got);
    if (Error e = cipher_->xorAt(off, part, part)) return e;
  }
  return got;
}

Error snapshotTempHandle::Close() {
  bool expected = false;
  if (!closed_.compare_exchange_strong(expected, true)) return {};
  int fd;
  std::string path;
  {
    std::unique_lock lk(mu_);
    fd = fd_;
    fd_ = -1;
    path.swap(name_);
    cipher_.reset();
  }
  Error closeErr;
  if (fd >= 0 && ::close(fd) != 0) closeErr = errnoError("close", path, errno);
  if (!path.empty() && ::unlink(path.c_str()) != 0 && errno != ENOENT && !closeErr) {
    closeErr = errnoError("remove", path, errno);
  }
  return closeErr;
}

// ---- Buffer -------------------------------------------------------------------------

editorSnapshotBuffer::editorSnapshotBuffer(int64_t spillLimit, bool encryptSpill)
    : spillLimit_(spillLimit), encryptSpill_(encryptSpill) {}

editorSnapshotBuffer::~editorSnapshotBuffer() { Close().Ignore(); }  // see ~snapshotTempHandle

int64_t editorSnapshotBuffer::effectiveLimit() const {
  if (spillLimit_ == 0) return kSnapshotDefaultSpillLimit;
  if (spillLimit_ < 0) return 0;
  return spillLimit_;
}

std::string editorSnapshotBuffer::spillPath() const { return temp_ ? temp_->name() : std::string(); }

void editorSnapshotBuffer::spill() {
  std::unique_ptr<snapshotCipher> cipher;
  if (encryptSpill_) {
    std::array<uint8_t, 16> key{};
    std::array<uint8_t, 8> nonce{};
    if (RAND_bytes(key.data(), 16) != 1 || RAND_bytes(nonce.data(), 8) != 1) {
      OPENSSL_cleanse(key.data(), key.size());
      err_ = Error::New("snapshot spill: secure random source failed");
      return;
    }
    auto c = snapshotCipher::New(key, nonce);
    OPENSSL_cleanse(key.data(), key.size());
    OPENSSL_cleanse(nonce.data(), nonce.size());
    if (!c.ok()) {
      err_ = c.error();
      return;
    }
    cipher = std::move(*c);
  }
  std::string dir = tempDir;
  if (dir.empty()) {
    const char* env = std::getenv("TMPDIR");
    dir = env && *env ? env : "/tmp";
  }
  std::string path = dir + "/varnel-snapshot-XXXXXX.tmp";
  // mkostemps creates the file exclusively with mode 0600.
  const int fd = ::mkostemps(path.data(), 4, O_CLOEXEC);
  if (fd < 0) {
    err_ = errnoError("create", path, errno);
    return;
  }
  std::shared_ptr<snapshotTempHandle> h(new snapshotTempHandle());
  h->fd_ = fd;
  h->name_ = path;
  h->cipher_ = std::move(cipher);
  int64_t total = 0;
  Error err;
  for (size_t i = 0; i < chunks_.size(); i++) {
    size_t len = kSnapshotChunkSize;
    if (i + 1 == chunks_.size() && size_ % static_cast<int64_t>(kSnapshotChunkSize) != 0) {
      len = static_cast<size_t>(size_ % static_cast<int64_t>(kSnapshotChunkSize));
    }
    auto n = h->WriteAt(std::span<const uint8_t>(chunks_[i]->data(), len), static_cast<int64_t>(i * kSnapshotChunkSize));
    if (!n.ok()) {
      err = n.error();
      break;
    }
    total += static_cast<int64_t>(*n);
  }
  if (!err && total != size_) err = errSnapshotShortWrite();
  if (err) {
    err_ = err;
    // Closes and removes the partial file and drops the key; the write's
    // error is the one worth reporting.
    h->Close().Ignore();
    return;
  }
  for (auto& c : chunks_) OPENSSL_cleanse(c->data(), c->size());
  chunks_.clear();
  temp_ = std::move(h);
}

Error editorSnapshotBuffer::Write(std::span<const uint8_t> data) {
  if (data.empty()) return {};
  if (closed_) return errSnapshotFileClosed();
  if (!temp_ && !err_ && size_ + static_cast<int64_t>(data.size()) > effectiveLimit()) spill();
  if (temp_) {
    auto n = temp_->WriteAt(data, size_);
    if (!n.ok()) return n.error();
    size_ += static_cast<int64_t>(*n);
    return {};
  }
  size_t pos = 0;
  while (pos < data.size()) {
    const size_t within = static_cast<size_t>(size_ % static_cast<int64_t>(kSnapshotChunkSize));
    if (within == 0 && static_cast<size_t>(size_) == chunks_.size() * kSnapshotChunkSize) {
      chunks_.push_back(std::make_unique<std::array<uint8_t, kSnapshotChunkSize>>());
      chunks_.back()->fill(0);
    }
    const size_t n = std::min(kSnapshotChunkSize - within, data.size() - pos);
    std::memcpy(chunks_.back()->data() + within, data.data() + pos, n);
    pos += n;
    size_ += static_cast<int64_t>(n);
  }
  return {};
}

Result<size_t> editorSnapshotBuffer::ReadAt(std::span<uint8_t> dst, int64_t off) const {
  if (off < 0) return errSnapshotNegativeOffset();
  if (closed_) return errSnapshotFileClosed();
  if (temp_) {
    if (off >= size_) return size_t{0};
    return temp_->ReadAt(dst, off, size_ - off);
  }
  size_t got = 0;
  while (got < dst.size() && off < size_) {
    const size_t chunk = static_cast<size_t>(off / static_cast<int64_t>(kSnapshotChunkSize));
    const size_t within = static_cast<size_t>(off % static_cast<int64_t>(kSnapshotChunkSize));
    const size_t n = std::min({dst.size() - got, static_cast<size_t>(size_ - off), kSnapshotChunkSize - within});
    std::memcpy(dst.data() + got, chunks_[chunk]->data() + within, n);
    got += n;
    off += static_cast<int64_t>(n);
  }
  return got;
}

Error editorSnapshotBuffer::Close() {
  closed_ = true;
  for (auto& c : chunks_) OPENSSL_cleanse(c->data(), c->size());
  chunks_.clear();
  if (temp_) return temp_->Close();
  return {};
}

// ---- ZIP reader over a buffer ------------------------------------------------------------

namespace {

// The source a ZIP reader reads the buffer through. Its lifetime is that of
// the reader and everything opened from it; the last one gone closes the
// spill file.
class snapshotReaderAt final : public platform::ReaderAt {
 public:
  explicit snapshotReaderAt(const editorSnapshotBuffer* b) : buf_(b), handle_(b->handle()) {}
  ~snapshotReaderAt() override {
    if (handle_) handle_->Close().Ignore();  // the last reader gone: nothing left to report to
  }
  Result<size_t> ReadAt(std::span<uint8_t> dst, int64_t off) const override { return buf_->ReadAt(dst, off); }
  int64_t Size() const override { return buf_->Size(); }

 private:
  const editorSnapshotBuffer* buf_;
  std::shared_ptr<snapshotTempHandle> handle_;
};

}  // namespace

Result<platform::zip::Reader> newSnapshotZipReader(const editorSnapshotBuffer* buf) {
  if (buf == nullptr) return Error::New("snapshot buffer is nil");
  auto src = std::make_shared<const snapshotReaderAt>(buf);
  return platform::zip::Reader::Open(src, buf->Size());
}

}  // namespace varnel
