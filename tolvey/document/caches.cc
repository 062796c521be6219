#include "tolvey/document/caches.h"

#include <algorithm>

#include "internal/platform/format.h"

namespace tolvey {

using platform::Error;
using platform::Errorf;
using platform::Result;

namespace {

Error fontBudget(const std::string& part) {
  return NewPartError(part, "", Errorf("%w: font byte budget", ErrResourceLimitExceeded()));
}

}  // namespace

// ---- font cache ----

int64_t readerFontCache::usedBytes() const {
  std::shared_lock lock(mu_);
  return usedBytes_;
}

void readerFontCache::clear() {
  std::unique_lock lock(mu_);
  closed_ = true;
  data_.clear();
  dataOrder_.clear();
  faces_.clear();
  partFaces_.clear();
  usedBytes_ = 0;
}

void readerFontCache::storeLocked(const std::string& dataKey, const readerFontKey& key, const fontSourceRef& src,
                                  const std::shared_ptr<const std::vector<uint8_t>>& bytes, bool obfuscated) {
  const int64_t len = static_cast<int64_t>(bytes->size());
  if (maxBytes_ < 1 || len > maxBytes_) return;
  if (!data_.contains(dataKey)) {
    while (!dataOrder_.empty() && usedBytes_ + len > maxBytes_) {
      const std::string old = dataOrder_.front();
      dataOrder_.pop_front();
      usedBytes_ -= static_cast<int64_t>(data_[old].bytes->size());
      data_.erase(old);
      for (const readerFontKey& k : partFaces_[old]) faces_.erase(k);
      partFaces_.erase(old);
    }
    data_[dataKey] = Data{bytes, obfuscated};
    dataOrder_.push_back(dataKey);
    usedBytes_ += len;
  }
  if (faces_.contains(key)) return;
  faces_[key] = src;
  partFaces_[dataKey].push_back(key);
}

Result<readerFontCache::Loaded> readerFontCache::load(const platform::Context& ctx, const packageReader& pkg,
                                                      const std::string& partName, uint32_t index, int64_t budget,
                                                      bool lenient) {
  auto normal = opcPartName(partName);
  if (!normal.ok()) return NewPartError(partName, "", normal.error());
  const std::string dataKey = partKey(*normal);
  const readerFontKey key{dataKey, index, lenient};
  auto checkBudget = [&](const fontSourceRef& s) -> Error {
    if (budget >= 0 && static_cast<int64_t>(s->face().data.size()) > budget) return fontBudget(*normal);
    return {};
  };
  for (;;) {
    {
      std::shared_lock lock(mu_);
      if (closed_) return ErrReaderClosed();
      if (auto it = faces_.find(key); it != faces_.end()) {
        const bool obf = data_.contains(dataKey) && data_[dataKey].obfuscated;
        VARNEL_RETURN_IF_ERROR(checkBudget(it->second));
        return Loaded{it->second, obf};
      }
    }
    std::unique_lock lock(mu_);
    if (closed_) return ErrReaderClosed();
    if (auto it = faces_.find(key); it != faces_.end()) {
      const bool obf = data_.contains(dataKey) && data_[dataKey].obfuscated;
      lock.unlock();
      VARNEL_RETURN_IF_ERROR(checkBudget(it->second));
      return Loaded{it->second, obf};
    }
    if (auto it = inflight_.find(key); it != inflight_.end()) {
      std::shared_ptr<Call> call = it->second;
      lock.unlock();
      const int which = platform::WaitAny({&call->done, &ctx.Done()});
      if (which != 0) return ctx.Err();
      if (call->err) {
        const Error& e = call->err;
        if (platform::IsContextError(e) || platform::Is(e, ErrResourceLimitExceeded())) {
          if (Error own = ctx.Err(); own) return own;
          continue;  // the loader's own context or budget ended it: try again
        }
        return e;
      }
      VARNEL_RETURN_IF_ERROR(checkBudget(call->source));
      return Loaded{call->source, call->obfuscated};
    }
    auto call = std::make_shared<Call>();
    inflight_[key] = call;
    std::shared_ptr<const std::vector<uint8_t>> kept;
    bool keptObfuscated = false;
    if (auto it = data_.find(dataKey); it != data_.end()) {
      kept = it->second.bytes;
      keptObfuscated = it->second.obfuscated;
    }
    lock.unlock();

    // Publishes the outcome on every way out, so waiters never hang.
    struct Finish {
      readerFontCache& c;
      const std::string& dataKey;
      const readerFontKey& key;
      std::shared_ptr<Call>& call;
      fontSourceRef source = nullptr;
      std::shared_ptr<const std::vector<uint8_t>> bytes = nullptr;
      bool obfuscated = false;
      Error err = Error::New("font load ended abnormally");
      ~Finish() {
        std::unique_lock l(c.mu_);
        c.inflight_.erase(key);
        if (source && !err && !c.closed_) c.storeLocked(dataKey, key, source, bytes, obfuscated);
        call->source = source;
        call->obfuscated = obfuscated;
        call->err = err;
        l.unlock();
        call->done.Close();
      }
    } finish{*this, dataKey, key, call, nullptr};

    loads_.fetch_add(1);
    // The source keeps its part's bytes alive, also after the cache drops them.
    auto makeSource = [&](const fontFaceInfo& info) -> Result<fontSourceRef> {
      auto s = fontSource::newFontSourceWithWarning(info.face, *normal, warning_, info.bytes);
      if (!s.ok()) return NewPartError(*normal, "", s.error());
      (*s)->setLenientCmap(lenient, lenient);
      return fontSourceRef(*s);
    };
    if (kept) {
      if (budget >= 0 && budget < static_cast<int64_t>(kept->size())) {
        finish.err = fontBudget(*normal);
        return finish.err;
      }
      auto face = fontFaceFromBytes(kept, index, keptObfuscated);
      if (!face.ok()) {
        finish.err = NewPartError(*normal, "", face.error());
        return finish.err;
      }
      auto source = makeSource(*face);
      if (!source.ok()) {
        finish.err = source.error();
        return finish.err;
      }
      finish.source = *source;
      finish.bytes = kept;
      finish.obfuscated = keptObfuscated;
    } else {
      if (budget >= 0) {
        auto size = pkg.partSize(dataKey);
        if (!size.ok()) {
          finish.err = NewPartError(*normal, "", size.error());
          return finish.err;
        }
        if (*size > static_cast<uint64_t>(budget)) {
          finish.err = fontBudget(*normal);
          return finish.err;
        }
      }
      int64_t limit = pkg.limits.MaxPartBytes;
      if (budget >= 0) limit = std::min(limit, budget);
      auto info = readFontFaceInfo(pkg, ctx, *normal, index, limit);
      if (!info.ok()) {
        finish.err = info.error();
        return finish.err;
      }
      auto source = makeSource(*info);
      if (!source.ok()) {
        finish.err = source.error();
        return finish.err;
      }
      finish.source = *source;
      finish.bytes = info->bytes;
      finish.obfuscated = info->obfuscated;
    }
    finish.err = {};
    Loaded out{finish.source, finish.obfuscated};
    return out;
  }
}

// ---- link and extent caches ----

void readerLinkCache::clear() {
  std::unique_lock lock(mu);
  closed = true;
  pages.clear();
  inflight.clear();
}

std::pair<walkImageExtent, bool> readerImageExtentCache::get(const std::string& part) const {
  std::shared_lock lock(mu_);
  if (closed_) return {{}, false};
  auto it = entries_.find(part);
  if (it == entries_.end()) return {{}, false};
  return {it->second, true};
}

void readerImageExtentCache::set(const std::string& part, walkImageExtent extent) {
  std::unique_lock lock(mu_);
  if (closed_) return;
  entries_[part] = extent;
}

void readerImageExtentCache::clear() {
  std::unique_lock lock(mu_);
  closed_ = true;
  entries_.clear();
}

}  // namespace tolvey
