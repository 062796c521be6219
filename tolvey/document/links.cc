// Link resolution: external links, parts, page-number addresses on the
// sequence and named addresses on the sequence or a document, through a
// per-reader cache that reads each page at most once; auxiliary scopes
// (sequences and documents outside the reader's own) read once per reader.
#include <algorithm>

#include "internal/platform/format.h"
#include "internal/platform/strings.h"
#include "internal/platform/text/strconv.h"
#include "tolvey/base/uri.h"
#include "tolvey/document/reader.h"

namespace tolvey {

using platform::Error;
using platform::Errorf;
using platform::Result;

bool linkExternal(std::string_view link) {
  if (link.size() >= 2 && link[0] == '/' && link[1] == '/') return true;
  const size_t colon = link.find(':');
  return colon != std::string_view::npos && uriScheme(link.substr(0, colon));
}

Error validateLinkFragment(Format f, std::string_view contentType, std::string_view fragment, bool indexed) {
  if (fragment.empty()) return {};
  const bool page = matchStandardContentType(f, contentType, kFixedPageContentType);
  const bool doc = matchStandardContentType(f, contentType, kFixedDocumentContentType);
  const bool seq = matchStandardContentType(f, contentType, kFixedDocumentSequenceContentType);
  const bool digits = std::all_of(fragment.begin(), fragment.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (page || (doc && digits))
    return Errorf("%w: internal fragment address targets the wrong fixed layout type", ErrInvalidDocument());
  if (!indexed && (doc || seq))
    return Errorf("%w: auxiliary fixed layout address scope is not indexed", ErrUnsupportedFeature());
  return {};
}

Reader::Scope Reader::linkScope(const std::string& part) const {
  if (platform::AsciiEqualFold(part, sequence_)) return Scope{-1, 0, static_cast<int64_t>(pages_.size())};
  const std::string key = asciiLower(part);
  if (auto it = docRangeByPart_.find(key); it != docRangeByPart_.end())
    return Scope{it->second.first, it->second.second,
                 static_cast<int64_t>(documents_[static_cast<size_t>(it->second.first)].Pages.size())};
  if (auto it = pageIndexByPart_.find(key); it != pageIndexByPart_.end()) return Scope{-1, it->second, 1};
  return Scope{};
}

int64_t Reader::lookupNamedLinkPage(const std::string& name, const Scope& scope) const {
  if (scope.document >= 0 && docNamedLinkPage_) {
    const auto& slot = (*docNamedLinkPage_)[static_cast<size_t>(scope.document)];
    if (!slot) return -1;
    auto it = slot->find(name);
    return it == slot->end() ? -1 : it->second;
  }
  if (scope.first == 0 && scope.count == static_cast<int64_t>(pages_.size()) && namedLinkPage_) {
    auto it = namedLinkPage_->find(name);
    return it == namedLinkPage_->end() ? -1 : it->second;
  }
  for (int64_t i = scope.first; i < scope.first + scope.count; ++i)
    for (const std::string& n : pages_[static_cast<size_t>(i)].LinkTargets)
      if (n == name) return i;
  return -1;
}

// The entry of one page: its own name and size and the names it declares.
// Finding the named elements themselves needs the page's scene.
Result<namedLinkPageEntryRef> Reader::loadNamedLinkPageEntry(const platform::Context& ctx, int64_t page) const {
  if (loadLinkPageForTesting) return loadLinkPageForTesting(ctx, page);
  VARNEL_ASSIGN_OR_RETURN(tolvey::Page p, readPageSceneLoaders(page, ctx));
  auto entry = std::make_shared<namedLinkPageEntry>();
  entry->part = p.Part;
  entry->pageName = p.Name;
  entry->pageWidth = p.Width;
  entry->pageHeight = p.Height;
  return namedLinkPageEntryRef(std::move(entry));
}

Result<namedLinkPageEntryRef> Reader::loadNamedLinkPage(const platform::Context& ctx, int64_t page) const {
  readerLinkCache* cache = linkCache_.get();
  for (;;) {
    {
      std::shared_lock lock(cache->mu);
      if (cache->closed) return ErrReaderClosed();
      if (auto it = cache->pages.find(page); it != cache->pages.end()) return it->second;
    }
    std::unique_lock lock(cache->mu);
    if (cache->closed) return ErrReaderClosed();
    if (auto it = cache->pages.find(page); it != cache->pages.end()) return it->second;
    if (auto it = cache->inflight.find(page); it != cache->inflight.end()) {
      auto call = it->second;
      lock.unlock();
      if (platform::WaitAny({&call->done, &ctx.Done()}) != 0) return ctx.Err();
      if (call->entry && !call->err) return call->entry;
      if (call->err && !platform::IsContextError(call->err)) return call->err;
      if (Error own = ctx.Err(); own) return own;
      continue;  // the loader was cancelled: this caller loads again
    }
    auto call = std::make_shared<readerLinkCache::Call>();
    cache->inflight[page] = call;
    lock.unlock();
    // Publishes on every way out, so that waiters never hang.
    struct Finish {
      readerLinkCache* cache;
      int64_t page;
      std::shared_ptr<readerLinkCache::Call> call;
      namedLinkPageEntryRef entry;
      Error err = Error::New("named link page load ended abnormally");
      ~Finish() {
        std::unique_lock l(cache->mu);
        cache->inflight.erase(page);
        if (entry && !err && !cache->closed) cache->pages[page] = entry;
        call->entry = entry;
        call->err = err;
        l.unlock();
        call->done.Close();
      }
    } finish{cache, page, call, nullptr};
    auto loaded = loadNamedLinkPageEntry(ctx, page);
    if (!loaded.ok()) {
      finish.err = loaded.error();
      return finish.err;
    }
    finish.entry = *loaded;
    finish.err = {};
    return finish.entry;
  }
}

Result<const Reader*> Reader::auxiliaryScope(const platform::Context& ctx, const std::string& part, bool sequence) const {
  const std::string key = asciiLower(part);
  for (;;) {
    std::unique_lock lock(auxMu_);
    auto it = aux_.find(key);
    if (it != aux_.end()) {
      auto scope = it->second;
      lock.unlock();
      if (platform::WaitAny({&scope->done, &ctx.Done()}) != 0) return ctx.Err();
      if (!scope->err) return static_cast<const Reader*>(scope->reader.get());
      if (!platform::IsContextError(scope->err)) return scope->err;
      if (Error own = ctx.Err(); own) return own;
      continue;
    }
    auto scope = std::make_shared<AuxScope>();
    aux_[key] = scope;
    lock.unlock();
    auxReads_.fetch_add(1);
    std::unique_ptr<Reader> tmp(new Reader());
    tmp->pkg_ = pkg_;
    tmp->format_ = format_;
    tmp->limits_ = limits_;
    tmp->warning_ = warning_;
    tmp->fontCache_ = fontCache_;
    tmp->linkCache_ = std::make_shared<readerLinkCache>();
    Error err;
    std::vector<std::string> parts;
    if (sequence) {
      tmp->sequence_ = part;
      auto refs = tmp->readDocumentReferencesContext(ctx);
      if (refs.ok()) parts = std::move(*refs);
      else err = refs.error();
    } else {
      parts.push_back(part);
    }
    std::set<std::string> seen;
    for (const std::string& p : parts) {
      if (err) break;
      if ((err = ctx.Err())) break;
      auto doc = tmp->readDocumentContext(ctx, p, seen);
      if (!doc.ok()) err = doc.error();
      else tmp->documents_.push_back(std::move(*doc));
    }
    if (!err) tmp->buildLinkIndexes();
    lock.lock();
    scope->err = err;
    if (!err) scope->reader = std::move(tmp);
    if (err) aux_.erase(key);  // a failed read is not kept: the next link reads again
    lock.unlock();
    scope->done.Close();
    if (err) return err;
    return static_cast<const Reader*>(scope->reader.get());
  }
}

Result<LinkTarget> Reader::resolveAuxiliaryLink(const platform::Context& ctx, const std::string& source,
                                                const std::string& link, const std::string& fragment,
                                                LinkTarget target) const {
  VARNEL_RETURN_IF_ERROR(ctx.Err());
  VARNEL_ASSIGN_OR_RETURN(std::string ct, pkg_->contentType(target.Part));
  VARNEL_RETURN_IF_ERROR(validateLinkFragment(format_, ct, fragment, true));
  const bool doc = matchStandardContentType(format_, ct, kFixedDocumentContentType);
  const bool seq = matchStandardContentType(format_, ct, kFixedDocumentSequenceContentType);
  if (!doc && !seq) return target;
  VARNEL_ASSIGN_OR_RETURN(const Reader* tmp, auxiliaryScope(ctx, target.Part, seq));
  namedLinkPageEntryRef entry;
  VARNEL_ASSIGN_OR_RETURN(LinkTarget resolved, tmp->resolveLinkLocked(ctx, source, link, &entry));
  VARNEL_ASSIGN_OR_RETURN(std::string pageType, pkg_->contentType(resolved.Part));
  if (!matchStandardContentType(format_, pageType, kFixedPageContentType))
    return Errorf("%w: auxiliary link target is not a fixed page", ErrInvalidDocument());
  auto it = pageIndexByPart_.find(asciiLower(resolved.Part));
  resolved.Page = it == pageIndexByPart_.end() ? -1 : it->second;
  return resolved;
}

Result<LinkTarget> Reader::resolveLinkLocked(const platform::Context& ctx, std::string_view sourceName,
                                             std::string_view rawLink, namedLinkPageEntryRef* entryOut) const {
  VARNEL_RETURN_IF_ERROR(ctx.Err());
  VARNEL_ASSIGN_OR_RETURN(std::string source, opcPartName(sourceName));
  const std::string sourceKey = partKey(source);
  if (!pkg_->hasPart(sourceKey)) return Errorf("%w: link source part %s is absent", ErrInvalidDocument(), source);
  if (pkg_->warning) {
    const auto& names = pkg_->tables->names;
    auto it = names.find(sourceKey);
    const std::string stored = it == names.end() ? source : it->second;
    if (pkg_->declaredContentType(stored).empty())
      return NewPartError(stored, "", Errorf("%w: no content type", ErrInvalidDocument()));
  }
  LinkTarget target;
  target.URI = structureURI(rawLink);
  if (linkExternal(target.URI)) {
    target.External = true;
    return target;
  }
  auto split = parseInternalURI(target.URI);
  if (!split.ok()) return Errorf("%w: link URI: %w", ErrInvalidDocument(), split.error());
  if (split->hasQuery) return Errorf("%w: query in package link", ErrUnsupportedFeature());
  std::string part = source;
  if (!split->path.empty()) {
    VARNEL_ASSIGN_OR_RETURN(part, resolvePart(source, split->path));
  }
  if (!pkg_->hasPart(partKey(part))) return Errorf("%w: link target part %s is absent", ErrInvalidDocument(), part);
  target.Part = part;
  const Scope scope = linkScope(part);
  if (scope.count == 0) return resolveAuxiliaryLink(ctx, source, target.URI, split->fragment, target);
  target.Page = scope.first;
  target.Part = pages_[static_cast<size_t>(scope.first)].Part;
  const std::string& fragment = split->fragment;
  if (fragment.empty()) return target;
  if (std::all_of(fragment.begin(), fragment.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    if (!platform::AsciiEqualFold(part, sequence_))
      return Errorf("%w: internal page address must target the fixed document sequence", ErrInvalidDocument());
    uint64_t n = 0;
    if (platform::text::ScanUint(fragment, 10, 64, &n) == platform::text::NumStatus::kOk && n >= 1 &&
        n <= pages_.size()) {
      target.Page = static_cast<int64_t>(n - 1);
      target.Part = pages_[static_cast<size_t>(n - 1)].Part;
    }
    return target;
  }
  if (scope.count == 1 && scope.document < 0 && !platform::AsciiEqualFold(part, sequence_))
    return Errorf("%w: internal named address must target a fixed document", ErrInvalidDocument());
  // A named address on the sequence or a document.
  VARNEL_RETURN_IF_ERROR(ctx.Err());
  const int64_t page = lookupNamedLinkPage(fragment, scope);
  if (page < 0) return target;
  VARNEL_ASSIGN_OR_RETURN(namedLinkPageEntryRef entry, loadNamedLinkPage(ctx, page));
  target.Page = page;
  target.Part = entry->part;
  target.Name = fragment;
  if (entryOut != nullptr) *entryOut = entry;
  return target;
}

Result<LinkTarget> Reader::ResolveLink(const platform::Context& ctx, std::string_view source, std::string_view link) {
  VARNEL_ASSIGN_OR_RETURN(auto lock, readLock());
  return resolveLinkLocked(ctx, source, link, nullptr);
}

Result<Reader::LinkBounds> Reader::ResolveLinkBounds(const platform::Context& ctx, std::string_view source,
                                                     std::string_view link) {
  VARNEL_ASSIGN_OR_RETURN(auto lock, readLock());
  namedLinkPageEntryRef entry;
  VARNEL_ASSIGN_OR_RETURN(LinkTarget target, resolveLinkLocked(ctx, source, link, &entry));
  LinkBounds out;
  out.target = target;
  if (target.External) return out;
  auto pageBox = [&](const std::string& part) -> Result<LinkBounds> {
    if (entry && entry->pageWidth > 0 && entry->pageHeight > 0) {
      out.bounds = Rect{0, 0, entry->pageWidth, entry->pageHeight};
    } else {
      VARNEL_ASSIGN_OR_RETURN(tolvey::PageHeader h, readPageHeaderStream(ctx, part));
      out.bounds = Rect{0, 0, h.Width, h.Height};
    }
    out.hasBounds = true;
    return out;
  };
  if (target.Page >= 0) {
    if (!target.Name.empty() && target.Name != (entry ? entry->pageName : std::string()))
      return Errorf("%w: bounds of named link targets need the page walk, which is not available",
                    ErrUnsupportedFeature());
    return pageBox(target.Part);
  }
  if (!target.Part.empty()) {
    auto ct = pkg_->contentType(target.Part);
    if (!ct.ok()) return NewPartError(target.Part, "", ct.error());
    if (matchStandardContentType(format_, *ct, kFixedPageContentType)) return pageBox(target.Part);
  }
  return out;
}

}  // namespace tolvey
