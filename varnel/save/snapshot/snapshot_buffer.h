// The snapshot buffer: a byte image written front to back once and then read
// at random offsets (a whole package that is written and then re-read entry by
// entry). It keeps the bytes in memory in 256 KiB chunks and, once the image
// would grow past its limit, moves everything into a temporary file
// ("varnel-snapshot-*.tmp" in the system temporary folder) and continues
// there.
//
// When the bytes are the plain text of an enciphered document the spill file
// is enciphered with SM4 in counter mode: byte i of the file is byte i of the
// image XORed with byte i mod 16 of SM4(key, nonce || BE64(i / 16)). The key
// (16 bytes) and nonce (8 bytes) are drawn from the secure random source per
// buffer, held only in memory and zeroed when the file is closed. Because the
// keystream depends only on the offset, the image can be written in pieces of
// any size and read back at any offset.
//
// The spill file is created exclusively, readable and writable by the owner
// only, and removed on every way out: Close, destruction, and a failed spill.
// A failed spill (no random bytes, no cipher, unwritable temporary folder) is
// recorded and swallowed: the buffer keeps working in memory past its limit.
//
// Threads: writes come from one thread and finish before reads begin; reads
// may run concurrently. A close waits for running reads of the spill file and
// every later read fails with "file already closed".
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <span>
#include <string>
#include <vector>

#include "internal/platform/errors.h"
#include "internal/platform/io.h"
#include "internal/platform/result.h"
#include "internal/platform/zip/zip.h"

namespace varnel {

inline constexpr size_t kSnapshotChunkSize = 256 << 10;
inline constexpr int64_t kSnapshotDefaultSpillLimit = 32ll << 20;

// "file already closed"
const platform::Error& errSnapshotFileClosed();
// "negative snapshot offset"
const platform::Error& errSnapshotNegativeOffset();
// "short write"
const platform::Error& errSnapshotShortWrite();

// SM4 in counter mode, keyed once. Thread-safe: every call uses its own
// cipher state.
class snapshotCipher {
 public:
  // Fails when the key is not 16 bytes or SM4 is unavailable.
  static platform::Result<std::unique_ptr<snapshotCipher>> New(std::span<const uint8_t> key,
                                                               std::span<const uint8_t> nonce);
  ~snapshotCipher();
  // dst = src XOR keystream starting at image offset `off`; dst and src may
  // be the same bytes (same length).
  platform::Error xorAt(int64_t off, std::span<uint8_t> dst, std::span<const uint8_t> src) const;

 private:
  snapshotCipher() = default;
  std::array<uint8_t, 16> key_{};
  std::array<uint8_t, 8> nonce_{};
};

// The spill file.
class snapshotTempHandle {
 public:
  ~snapshotTempHandle();
  // Reads at most `limit` bytes at `off` and deciphers them. A short read
  // comes with Eof.
  platform::Result<size_t> ReadAt(std::span<uint8_t> dst, int64_t off, int64_t limit) const;
  // Writes at image offset `off`, enciphered when there is a cipher.
  platform::Result<size_t> WriteAt(std::span<const uint8_t> data, int64_t off);
  // Only the first call acts: closes and removes the file, zeroes the key.
  platform::Error Close();
  // The file's path ("" after close).
  std::string name() const;

 private:
  friend class editorSnapshotBuffer;
  snapshotTempHandle() = default;

  std::atomic<bool> closed_{false};
  mutable std::shared_mutex mu_;
  int fd_ = -1;
  std::string name_;
  std::unique_ptr<snapshotCipher> cipher_;
};

class editorSnapshotBuffer final : public platform::Writer, public platform::ReaderAt {
 public:
  // spillLimit: 0 means 32 MiB; negative means 0 (the first non-empty write
  // spills).
  explicit editorSnapshotBuffer(int64_t spillLimit = 0, bool encryptSpill = false);
  ~editorSnapshotBuffer() override;
  editorSnapshotBuffer(const editorSnapshotBuffer&) = delete;
  editorSnapshotBuffer& operator=(const editorSnapshotBuffer&) = delete;

  platform::Error Write(std::span<const uint8_t> data) override;
  // Random-access read; a short count comes with Eof.
  platform::Result<size_t> ReadAt(std::span<uint8_t> dst, int64_t off) const override;
  int64_t Size() const override { return size_; }
  // Zeroes and drops the memory, closes and removes the spill file. Closing
  // twice is harmless. Later reads and writes fail with "file already
  // closed".
  platform::Error Close();

  // The folder for the spill file; empty means the system temporary folder
  // ($TMPDIR, else /tmp). Set before the first write.
  std::string tempDir;

  bool spilled() const { return temp_ != nullptr; }
  // The spill file's path ("" when not spilled or closed).
  std::string spillPath() const;
  // The recorded spill failure, if any.
  const platform::Error& spillError() const { return err_; }

  // The spill file handle, shared with ZIP readers opened over the buffer.
  const std::shared_ptr<snapshotTempHandle>& handle() const { return temp_; }

 private:
  void spill();
  int64_t effectiveLimit() const;

  std::vector<std::unique_ptr<std::array<uint8_t, kSnapshotChunkSize>>> chunks_;
  int64_t size_ = 0;
  int64_t spillLimit_;
  bool encryptSpill_;
  std::shared_ptr<snapshotTempHandle> temp_;
  platform::Error err_;
  // After Close, reads and writes fail instead of seeing an empty image.
  std::atomic<bool> closed_{false};
};

// Opens the buffer's image as a ZIP archive. "snapshot buffer is nil" for a
// null buffer. When the buffer has spilled, the spill file is closed (and
// removed) once the reader and every entry and stream opened from it are
// gone; the buffer's owner may close it earlier. The buffer itself must
// outlive the reader.
platform::Result<platform::zip::Reader> newSnapshotZipReader(const editorSnapshotBuffer* buf);

}  // namespace varnel
