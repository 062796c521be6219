#include "cardel/png/png_state.h"

#include <algorithm>

namespace cardel {

namespace {

constexpr size_t kTrimBytes = 4194304;  // no working buffer above 4 MiB survives a release
constexpr size_t kBatchBytes = 65536;
constexpr size_t kKeptPerEncoder = 8;

// Idle stripe states of the module; bounded, since every state may hold a
// DEFLATE writer and a few megabytes of buffers.
class statePool {
 public:
  std::unique_ptr<pngStripeState> get() {
    std::lock_guard lk(mu_);
    if (idle_.empty()) return nullptr;
    auto s = std::move(idle_.back());
    idle_.pop_back();
    return s;
  }
  void put(std::unique_ptr<pngStripeState> s) {
    std::lock_guard lk(mu_);
    if (idle_.size() < kMaxIdle) idle_.push_back(std::move(s));
  }
  size_t size() {
    std::lock_guard lk(mu_);
    return idle_.size();
  }

 private:
  static constexpr size_t kMaxIdle = 64;
  std::mutex mu_;
  std::vector<std::unique_ptr<pngStripeState>> idle_;
};

statePool& states() {
  static statePool* p = new statePool;
  return *p;
}

struct bandTier {
  size_t capacity;
  size_t maxKept;
  std::mutex mu;
  std::vector<pngBandPix> kept;
};

constexpr size_t kBandPoolMax = 16777216;

struct bandPool {
  std::array<bandTier, 6> tiers{{{262144, 16, {}, {}},
                                 {524288, 16, {}, {}},
                                 {1048576, 16, {}, {}},
                                 {2097152, 8, {}, {}},
                                 {4194304, 4, {}, {}},
                                 {8388608, 2, {}, {}}}};
  std::atomic<int64_t> held{0};
};

bandPool& bands() {
  static bandPool* p = new bandPool;
  return *p;
}

void trimBuffer(std::vector<uint8_t>& v) {
  if (v.capacity() > kTrimBytes) std::vector<uint8_t>().swap(v);
}

}  // namespace

void pngStripeState::ensureWorkBuffers(size_t rowBytes, int level, bool packedRows) {
  const size_t want = std::max(2 * rowBytes + 2, kBatchBytes);
  if (batch.size() < want) {
    std::vector<uint8_t>(want).swap(batch);
    batchLen = 0;
  }
  if (packedRows) {
    if (raw.size() < rowBytes) raw.assign(rowBytes, 0);
    if (prev.size() < rowBytes) prev.assign(rowBytes, 0);
  }
  if (level >= 6) {
    for (auto& c : cand) {
      if (c.size() < rowBytes + 1) c.assign(rowBytes + 1, 0);
    }
  }
}

std::unique_ptr<pngStripeState> PNGEncoder::acquire(PNGEncoder* enc, int level, platform::Writer* sink) {
  std::unique_ptr<pngStripeState> st;
  if (enc != nullptr) {
    std::lock_guard lk(enc->mu_);
    if (!enc->slots_.empty()) {
      st = std::move(enc->slots_.back());
      enc->slots_.pop_back();
    }
  } else {
    st = states().get();
  }
  if (!st) {
    st = std::make_unique<pngStripeState>();
    st->batch.assign(kBatchBytes, 0);
  }
  st->buf.reset();
  st->batchLen = 0;
  platform::Writer* dst = sink != nullptr ? sink : &st->buf;
  if (st->fw) {
    st->fw->setLevel(level);
    st->fw->reset(dst);
  } else {
    st->fw = acquirePNGFlateWriter(dst, level);
  }
  return st;
}

void PNGEncoder::release(PNGEncoder* enc, std::unique_ptr<pngStripeState> st) {
  if (!st) return;
  if (st->buf.data.capacity() > kTrimBytes) {
    std::vector<uint8_t>().swap(st->buf.data);
  }
  st->buf.reset();
  if (st->batch.size() > kTrimBytes) st->batch.assign(kBatchBytes, 0);
  st->batchLen = 0;
  trimBuffer(st->raw);
  trimBuffer(st->prev);
  for (auto& c : st->cand) trimBuffer(c);
  if (enc != nullptr) {
    if (st->fw) st->fw->reset(&flateDiscardSink());
    std::lock_guard lk(enc->mu_);
    if (enc->slots_.size() < kKeptPerEncoder) {
      enc->slots_.push_back(std::move(st));
      return;
    }
  }
  releasePNGFlateWriter(std::move(st->fw));
  states().put(std::move(st));
}

pngBandPix PNGEncoder::acquireBandPix(PNGEncoder* enc, size_t n) {
  if (enc == nullptr || n == 0 || n > kPNGBandPixMax) return acquirePNGBandPix(n);
  pngBandPix taken;
  {
    std::lock_guard lk(enc->mu_);
    size_t best = enc->bandPix_.size();
    for (size_t i = 0; i < enc->bandPix_.size(); i++) {
      const size_t c = enc->bandPix_[i]->capacity();
      if (c >= n && (best == enc->bandPix_.size() || c < enc->bandPix_[best]->capacity())) best = i;
    }
    if (best < enc->bandPix_.size()) {
      taken = std::move(enc->bandPix_[best]);
      enc->bandPix_[best] = std::move(enc->bandPix_.back());
      enc->bandPix_.pop_back();
    }
  }
  if (!taken) return acquirePNGBandPix(n);
  taken->resize(n);
  return taken;
}

void PNGEncoder::releaseBandPix(PNGEncoder* enc, pngBandPix b) {
  if (!b || b->capacity() == 0 || b->capacity() > kPNGBandPixMax) return;
  if (enc != nullptr) {
    b->clear();
    std::lock_guard lk(enc->mu_);
    if (enc->bandPix_.size() < kKeptPerEncoder) {
      enc->bandPix_.push_back(std::move(b));
      return;
    }
  }
  releasePNGBandPix(std::move(b));
}

size_t PNGEncoder::slotsForTesting() {
  std::lock_guard lk(mu_);
  return slots_.size();
}

size_t PNGEncoder::bandPixForTesting() {
  std::lock_guard lk(mu_);
  return bandPix_.size();
}

std::unique_ptr<PNGEncoder> NewPNGEncoder() { return std::make_unique<PNGEncoder>(); }

pngBandPix acquirePNGBandPix(size_t n) {
  if (n == 0 || n > kPNGBandPixMax) return std::make_shared<std::vector<uint8_t>>(n);
  bandPool& p = bands();
  for (bandTier& t : p.tiers) {
    if (t.capacity < n) continue;
    pngBandPix b;
    {
      std::lock_guard lk(t.mu);
      if (!t.kept.empty()) {
        b = std::move(t.kept.back());
        t.kept.pop_back();
      }
    }
    if (b) {
      p.held.fetch_sub(static_cast<int64_t>(t.capacity));
    } else {
      b = std::make_shared<std::vector<uint8_t>>();
      b->reserve(t.capacity);
    }
    b->resize(n);
    return b;
  }
  return std::make_shared<std::vector<uint8_t>>(n);
}

void releasePNGBandPix(pngBandPix b) {
  if (!b || b->capacity() == 0 || b->capacity() > kPNGBandPixMax) return;
  bandPool& p = bands();
  bandTier* tier = nullptr;
  for (bandTier& t : p.tiers) {
    if (t.capacity == b->capacity()) tier = &t;
  }
  if (tier == nullptr) return;
  const int64_t cap = static_cast<int64_t>(tier->capacity);
  int64_t cur = p.held.load();
  do {
    if (cur + cap > static_cast<int64_t>(kBandPoolMax)) return;
  } while (!p.held.compare_exchange_weak(cur, cur + cap));
  b->clear();
  {
    std::lock_guard lk(tier->mu);
    if (tier->kept.size() < tier->maxKept) {
      tier->kept.push_back(std::move(b));
      return;
    }
  }
  p.held.fetch_sub(cap);
}

int64_t pngBandPoolBytesForTesting() { return bands().held.load(); }
size_t pngStatePoolSizeForTesting() { return states().size(); }

}  // namespace cardel
