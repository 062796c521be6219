#include "tolvey/document/caches.h"

#include <algorithm>

#include "internal/platform/format.h"

namespace tolvey {

using platform::Error;
using platform::Errorf;
using platform::Result;

namespace {

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t be32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) | (static_cast<uint32_t>(p[2]) << 8) |
         p[3];
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Error fontBudget(const std::string& part) {
  return NewPartError(part, "", Errorf("%w: font byte budget", ErrResourceLimitExceeded()));
}

}  // namespace

// ---- font faces ----

Result<fontFace> parseFontFace(std::shared_ptr<const std::vector<uint8_t>> data, uint32_t index) {
  const std::vector<uint8_t>& d = *data;
  auto bad = [](const char* what) { return Errorf("%w: %s", ErrInvalidDocument(), what); };
  if (d.size() < 12) return bad("truncated font");
  fontFace face;
  if (be32(d.data()) == 0x74746366) {  // "ttcf"
    const uint32_t count = be32(d.data() + 8);
    if (index >= count || d.size() < 12 + 4 * static_cast<uint64_t>(count)) return bad("font collection index");
    face.offset = be32(d.data() + 12 + 4 * index);
  } else if (index != 0) {
    return bad("font collection index");
  }
  if (static_cast<uint64_t>(face.offset) + 12 > d.size()) return bad("truncated font");
  const uint8_t* h = d.data() + face.offset;
  const uint32_t version = be32(h);
  if (version != 0x00010000 && version != 0x4F54544F && version != 0x74727565) return bad("unknown font version");
  const uint16_t n = be16(h + 4);
  if (static_cast<uint64_t>(face.offset) + 12 + 16ull * n > d.size()) return bad("truncated font table directory");
  for (uint16_t i = 0; i < n; ++i) {
    const uint8_t* r = h + 12 + 16 * i;
    const uint32_t off = be32(r + 8), len = be32(r + 12);
    if (static_cast<uint64_t>(off) + len > d.size()) return bad("font table outside the font");
    face.tables[std::string(reinterpret_cast<const char*>(r), 4)] = {off, len};
  }
  auto head = face.tables.find("head");
  if (head == face.tables.end() || head->second.second < 54) return bad("missing font head table");
  face.unitsPerEm = be16(d.data() + head->second.first + 18);
  if (face.unitsPerEm < 16 || face.unitsPerEm > 16384) return bad("invalid font units per em");
  face.data = std::move(data);
  return face;
}

Error deobfuscateFont(std::vector<uint8_t>& data, std::string_view partName) {
  std::string_view last = partName.substr(partName.rfind('/') + 1);
  last = last.substr(0, last.find('.'));
  uint8_t guid[16];
  int n = 0;
  for (size_t i = 0; i < last.size(); ++i) {
    const char c = last[i];
    if (c == '-' || c == '{' || c == '}') continue;
    if (n >= 32 || hexValue(c) < 0) return Errorf("%w: obfuscated font name is no GUID", ErrInvalidDocument());
    if (n % 2 == 0) guid[n / 2] = static_cast<uint8_t>(hexValue(c) << 4);
    else guid[n / 2] = static_cast<uint8_t>(guid[n / 2] | hexValue(c));
    ++n;
  }
  if (n != 32) return Errorf("%w: obfuscated font name is no GUID", ErrInvalidDocument());
  if (data.size() < 32) return Errorf("%w: truncated obfuscated font", ErrInvalidDocument());
  // The key is the GUID's bytes in reverse order.
  for (size_t i = 0; i < 32; ++i) data[i] ^= guid[15 - (i % 16)];
  return {};
}

Result<fontFaceInfo> readFontFaceInfo(const packageReader& pkg, const platform::Context& ctx, std::string_view part,
                                      uint32_t index, int64_t limit) {
  auto normal = opcPartName(part);
  if (!normal.ok()) return NewPartError(std::string(part), "", normal.error());
  auto fail = [&](Error e) { return NewPartError(*normal, "", std::move(e)); };
  auto ct = pkg.contentType(*normal);
  if (!ct.ok()) return fail(ct.error());
  if (!requiredResourceMedia(1, *ct)) return fail(Errorf("%w: unexpected font content type %q", ErrInvalidDocument(), *ct));
  const bool obfuscated =
      matchStandardContentType(Format::kOpenXPS, *ct, "application/vnd.ms-package.obfuscated-opentype");
  auto bytes = pkg.readItemsContext(ctx, partKey(*normal), std::min(pkg.limits.MaxPartBytes, limit));
  if (!bytes.ok()) return fail(bytes.error());
  if (obfuscated) {
    if (Error e = deobfuscateFont(*bytes, *normal); e) return fail(e);
  }
  auto face = parseFontFace(std::make_shared<const std::vector<uint8_t>>(std::move(*bytes)), index);
  if (!face.ok()) return fail(face.error());
  return fontFaceInfo{std::move(*face), obfuscated};
}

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
                                  bool obfuscated) {
  const int64_t len = static_cast<int64_t>(src->face.data->size());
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
    data_[dataKey] = Data{src->face.data, obfuscated};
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
    if (budget >= 0 && static_cast<int64_t>(s->face.data->size()) > budget) return fontBudget(*normal);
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
      fontSourceRef source;
      bool obfuscated = false;
      Error err = Error::New("font load ended abnormally");
      ~Finish() {
        std::unique_lock l(c.mu_);
        c.inflight_.erase(key);
        if (source && !err && !c.closed_) c.storeLocked(dataKey, key, source, obfuscated);
        call->source = source;
        call->obfuscated = obfuscated;
        call->err = err;
        l.unlock();
        call->done.Close();
      }
    } finish{*this, dataKey, key, call, nullptr};

    loads_.fetch_add(1);
    auto makeSource = [&](fontFace face) {
      auto s = std::make_shared<fontSource>();
      s->face = std::move(face);
      s->part = *normal;
      s->warning = warning_;
      s->lenientCmap = lenient;
      s->deferCmapWarn = lenient;
      return fontSourceRef(std::move(s));
    };
    if (kept) {
      if (budget >= 0 && budget < static_cast<int64_t>(kept->size())) {
        finish.err = fontBudget(*normal);
        return finish.err;
      }
      auto face = parseFontFace(kept, index);
      if (!face.ok()) {
        finish.err = NewPartError(*normal, "", face.error());
        return finish.err;
      }
      finish.source = makeSource(std::move(*face));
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
      finish.source = makeSource(std::move(info->face));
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
