// The clean-font set, the scratch pool and the matrix helpers shared by CFF
// sanitising and charstring normalisation.
#include <openssl/sha.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_set>

#include "internal/base/font/cffsanitize/sanitize.h"

namespace font {

namespace {

struct cffCleanKey {
  std::array<uint8_t, 32> sum{};
  size_t size = 0;
  uint16_t units = 0;
  bool norm = false;
  bool operator==(const cffCleanKey&) const = default;
};

struct cffCleanKeyHash {
  size_t operator()(const cffCleanKey& k) const {
    size_t h;
    std::memcpy(&h, k.sum.data(), sizeof h);
    return h ^ (k.size * 31) ^ (static_cast<size_t>(k.units) << 1) ^ static_cast<size_t>(k.norm);
  }
};

struct CleanSet {
  std::shared_mutex mu;
  std::unordered_set<cffCleanKey, cffCleanKeyHash> keys;
};

CleanSet& Clean() {
  static auto* s = new CleanSet;
  return *s;
}

cffCleanKey KeyOf(std::span<const uint8_t> data, uint16_t units, bool norm) {
  cffCleanKey k;
  SHA256(data.data(), data.size(), k.sum.data());
  k.size = data.size();
  k.units = units;
  k.norm = norm;
  return k;
}

struct ScratchPool {
  std::mutex mu;
  std::vector<std::unique_ptr<cffSanitizeScratch>> free;
};

ScratchPool& Pool() {
  static auto* p = new ScratchPool;
  return *p;
}

constexpr size_t kArenaKeep = 32 << 20;
constexpr size_t kEndsKeep = 131072;
constexpr size_t kOutputKeep = 65536;

}  // namespace

bool isCFFClean(std::span<const uint8_t> data, uint16_t units, bool norm) {
  if (data.size() < 4) return false;
  const cffCleanKey k = KeyOf(data, units, norm);
  CleanSet& s = Clean();
  std::shared_lock lock(s.mu);
  return s.keys.count(k) != 0;
}

void markCFFClean(std::span<const uint8_t> data, uint16_t units, bool norm) {
  if (data.size() < 4) return;
  const cffCleanKey k = KeyOf(data, units, norm);
  CleanSet& s = Clean();
  std::unique_lock lock(s.mu);
  if (s.keys.size() >= kCFFCleanSetLimit) s.keys.clear();
  s.keys.insert(k);
}

size_t CFFCleanSetSizeForTesting() {
  CleanSet& s = Clean();
  std::shared_lock lock(s.mu);
  return s.keys.size();
}

void ResetCFFCleanSetForTesting() {
  CleanSet& s = Clean();
  std::unique_lock lock(s.mu);
  s.keys.clear();
}

bool isIdentityCFFMatrix(double a, double b, double c, double d, double e, double f) {
  constexpr double eps = 1e-9;
  return std::fabs(a - 1) <= eps && std::fabs(b) <= eps && std::fabs(c) <= eps && std::fabs(d - 1) <= eps &&
         std::fabs(e) <= eps && std::fabs(f) <= eps;
}

Matrix multiplyAffine(const Matrix& m, const Matrix& t) {
  return {m[0] * t[0] + m[2] * t[1],        m[1] * t[0] + m[3] * t[1],        m[0] * t[2] + m[2] * t[3],
          m[1] * t[2] + m[3] * t[3],        m[0] * t[4] + m[2] * t[5] + m[4], m[1] * t[4] + m[3] * t[5] + m[5]};
}

cffSanitizeScratch* acquireCFFSanitizeScratch(size_t dataLength, size_t glyphCount) {
  std::unique_ptr<cffSanitizeScratch> s;
  {
    ScratchPool& p = Pool();
    std::lock_guard lock(p.mu);
    if (!p.free.empty()) {
      s = std::move(p.free.back());
      p.free.pop_back();
    }
  }
  if (!s) s = std::make_unique<cffSanitizeScratch>();
  const size_t want = std::max(dataLength, 16 * glyphCount);
  if (s->arena.capacity() < want) {
    std::vector<uint8_t> fresh;
    fresh.reserve(want);
    s->arena.swap(fresh);
  } else {
    s->arena.clear();
  }
  if (s->ends.capacity() < glyphCount) {
    std::vector<int64_t> fresh;
    fresh.reserve(glyphCount);
    s->ends.swap(fresh);
  } else {
    s->ends.clear();
  }
  s->output.clear();
  s->output.reserve(256);
  return s.release();
}

void releaseCFFSanitizeScratch(cffSanitizeScratch* raw) {
  std::unique_ptr<cffSanitizeScratch> s(raw);
  if (!s) return;
  if (s->arena.capacity() > kArenaKeep) {
    std::vector<uint8_t>().swap(s->arena);
  } else {
    s->arena.clear();
  }
  if (s->ends.capacity() > kEndsKeep) {
    std::vector<int64_t>().swap(s->ends);
  } else {
    s->ends.clear();
  }
  if (s->output.capacity() > kOutputKeep) {
    std::vector<uint8_t>().swap(s->output);
  } else {
    s->output.clear();
  }
  ScratchPool& p = Pool();
  std::lock_guard lock(p.mu);
  p.free.push_back(std::move(s));
}

}  // namespace font
