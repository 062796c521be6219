// Page content reading: the shared page-content cache, in-memory pages, the
// typed deep copy and the completion of a page (ID, page scope, area,
// annotations, stamps).

#include "varnel/reader/page_content.h"

#include <openssl/sha.h>

#include "internal/base/file/file.h"
#include "internal/platform/format.h"
#include "varnel/page/page_fast.h"
#include "varnel/reader/reader.h"

namespace varnel {

using platform::Error;
using platform::Result;

const Error& errDocumentContentIncomplete() {
  static const Error e = Error::New("document content is incomplete");
  return e;
}

// ---- the typed copy ----

namespace {

bool leanContainer(const GraphicContainer& c) { return !c.Objects.empty() && c.PageBlock.empty(); }

// Rebuilds the block tree of a container from its ordered list (as the
// general decoder builds it): each block's ordered list holds every object
// inside it. Blocks are recovered from the chains: consecutive objects whose
// chains share a prefix share those blocks.
void rebuildTyped(GraphicContainer& c) {
  // The open path: the innermost blocks of the objects met last. Only the
  // last element of each level's list is ever open, so appending a sibling
  // never moves a block that is still referenced.
  std::vector<PageBlock*> open;
  for (const GraphicObject& g : c.Objects) {
    const PageBlockChain& chain = g.pageBlocks;
    size_t keep = 0;
    while (keep < open.size() && keep < chain.size() && open[keep]->ID == chain[keep]) ++keep;
    open.resize(keep);
    for (size_t i = keep; i < chain.size(); ++i) {
      std::vector<PageBlock>& siblings = open.empty() ? c.PageBlock : open.back()->blocks();
      PageBlock b;
      b.ID = chain[i];
      siblings.push_back(std::move(b));
      open.push_back(&siblings.back());
    }
    for (PageBlock* b : open) b->Objects.push_back(g);
  }
}

}  // namespace

Result<PageContent> typedPageCopy(const platform::Context& ctx, const PageContent& page) {
  PageContent out;
  out.XMLName = page.XMLName;
  out.ID = page.ID;
  out.Area = page.Area;
  out.Template = page.Template;
  out.PageRes = page.PageRes;
  out.Actions = page.Actions;
  out.pageResources = page.pageResources;
  out.Content.Layer.reserve(page.Content.Layer.size());
  for (const Layer& layer : page.Content.Layer) {
    if (Error e = ctx.Err()) return e;
    // The page model's deep copier works on vector units; a layer is the
    // same container with other attributes.
    CompositeGraphicUnit unit;
    static_cast<GraphicContainer&>(unit) = static_cast<const GraphicContainer&>(layer);
    std::shared_ptr<CompositeGraphicUnit> copy = cloneCompositeUnitPtr(unit);
    Layer l;
    l.ID = layer.ID;
    l.Type = layer.Type;
    l.DrawParam = layer.DrawParam;
    static_cast<GraphicContainer&>(l) = std::move(static_cast<GraphicContainer&>(*copy));
    if (leanContainer(l)) rebuildTyped(l);
    out.Content.Layer.push_back(std::move(l));
  }
  return out;
}

// ---- reading ----

pageContentCache& Reader::ensurePageContents() {
  if (!pageContents) pageContents = newPageContentCache(runtime);
  return *pageContents;
}

namespace {

using cachedPage = pageContentCache::Value;

Result<cachedPage> decodeShared(const platform::Context& ctx, std::string_view bytes, bool textOnly, bool typed) {
  auto p = decodePageContent(ctx, bytes, textOnly, typed);
  if (!p.ok()) return p.error();
  return cachedPage(std::make_shared<const PageContent>(std::move(p).value()));
}

}  // namespace

Result<PageContent> Reader::readPageContent(const platform::Context& ctx, std::string_view pageID,
                                            std::string_view reference, bool textOnly, bool templateRead) {
  return readPageContentInternal(ctx, pageID, reference, textOnly, templateRead, false);
}

Result<PageContent> Reader::readPageContentByIndexReadOnly(const platform::Context& ctx, int64_t index,
                                                           bool textOnly) {
  auto d = docStructureContext(ctx);
  if (!d.ok()) return d.error();
  const std::vector<Page>& pages = (*d)->Pages.Page;
  if (index < 0 || index >= static_cast<int64_t>(pages.size()))
    return platform::Errorf("page index %d out of range", index);
  const Page page = pages[static_cast<size_t>(index)];
  return readPageContentInternal(ctx, page.ID, page.BaseLoc, textOnly, false, false);
}

Result<PageContent> Reader::readPageContentInternal(const platform::Context& ctx, std::string_view pageID,
                                                    std::string_view reference, bool textOnly, bool templateRead,
                                                    bool typed) {
  if (!templateRead && pageReady && pageReady->find(pageID) == pageReady->end()) return errDocumentContentIncomplete();
  if (!doc && ofd) {
    auto d = docStructureContext(ctx);
    if (!d.ok()) return d.error();
  }
  const std::string partPath = ResPath(reference);
  const std::string path = resolvePackagePath(partPath);

  PageContent page;
  bool have = false;
  Error decodeErr;
  if (!templateRead && memPages && files.find(path) == files.end()) {
    if (auto it = memPages->find(path); it != memPages->end()) {
      if (typed) {
        auto copy = typedPageCopy(ctx, it->second);
        if (!copy.ok()) return copy.error();
        page = std::move(copy).value();
      } else {
        page = it->second;
      }
      have = true;
    }
  }

  if (!have) {
    pageContentCache& cache = ensurePageContents();
    const int64_t bound = pageContentCacheBound(cache.limit());
    // Serves one key: a typed request loads its own entry; an untyped one
    // takes a typed entry when there is one.
    auto viaCache = [&](const pageContentKey& key, auto&& loader) -> Result<cachedPage> {
      if (!typed) {
        pageContentKey typedKey = key;
        typedKey.typed = true;
        if (auto v = cache.get(typedKey)) return *v;
      }
      return cache.load(ctx, key, loader);
    };
    auto take = [&](const cachedPage& v) -> Error {
      if (typed) {
        auto copy = typedPageCopy(ctx, *v);
        if (!copy.ok()) return copy.error();
        page = std::move(copy).value();
      } else {
        page = *v;
      }
      return {};
    };

    const bool archiveEntry = zip && archiveID != 0 && files.find(path) == files.end();
    if (archiveEntry) {
      const std::string entry = resolvePackagePath(path);
      const platform::zip::File* f = nullptr;
      if (fileIndex) {
        if (auto it = fileIndex->find(entry); it != fileIndex->end()) f = it->second;
      }
      if (f == nullptr) return platform::Errorf("file not found: %s: %w", path, file::ErrNotExist());
      if (f->uncompressed_size64 > static_cast<uint64_t>(bound)) {
        auto bytes = readFileViewPooledContext(ctx, path);
        if (!bytes.ok()) return bytes.error();
        cache.countUncached();
        auto p = decodePageContent(ctx, bytes->str(), textOnly, typed);
        bytes->release();
        if (p.ok()) {
          page = std::move(p).value();
        } else {
          decodeErr = p.error();
        }
      } else {
        const pageContentKey key{archiveID, path, {}, textOnly, typed};
        auto got = viaCache(key, [&]() -> pageContentCache::Cache::Loaded {
          auto bytes = readFileViewPooledContext(ctx, path);
          if (!bytes.ok()) return {nullptr, 0, bytes.error()};
          const size_t n = bytes->data().size();
          auto p = decodeShared(ctx, bytes->str(), textOnly, typed);
          bytes->release();
          if (!p.ok()) return {nullptr, 0, p.error()};
          return {std::move(p).value(), pageContentCost(n), Error()};
        });
        if (!got.ok()) {
          // A cancelled read reports the cancellation as it is.
          if (ctx.Err() || platform::IsContextError(got.error())) return got.error();
          decodeErr = got.error();
        } else if (Error e = take(*got)) {
          return e;
        }
      }
    } else {
      auto bytes = readFileViewPooledContext(ctx, path);
      if (!bytes.ok()) return bytes.error();
      const std::span<const uint8_t> data = bytes->data();
      if (data.size() > static_cast<uint64_t>(bound)) {
        cache.countUncached();
        auto p = decodePageContent(ctx, bytes->str(), textOnly, typed);
        if (p.ok()) {
          page = std::move(p).value();
        } else {
          decodeErr = p.error();
        }
      } else {
        pageContentKey key;
        key.textOnly = textOnly;
        key.typed = typed;
        SHA256(data.data(), data.size(), key.digest.data());
        auto got = viaCache(key, [&]() -> pageContentCache::Cache::Loaded {
          auto p = decodeShared(ctx, bytes->str(), textOnly, typed);
          if (!p.ok()) return {nullptr, 0, p.error()};
          return {std::move(p).value(), pageContentCost(data.size()), Error()};
        });
        if (!got.ok()) {
          decodeErr = got.error();
        } else if (Error e = take(*got)) {
          return e;
        }
      }
      bytes->release();
    }
  }
  if (decodeErr) return platform::Errorf("failed to unmarshal page content: %w", decodeErr);

  page.ID = std::string(pageID);
  if (templateRead) page.Template.clear();
  auto scope = collectPageResourcesContext(ctx, partPath, page.PageRes);
  if (!scope.ok()) return scope.error();
  page.pageResources = std::move(scope).value();
  auto area = resolvePageAreaContext(ctx, page.Template, page.Area);
  if (!area.ok()) return area.error();
  page.Area = std::move(area).value();
  if (!templateRead && !textOnly) {
    auto annots = pageAnnotationsContext(ctx, pageID);
    if (!annots.ok()) return annots.error();
    if (Error e = ensurePageStampsContext(ctx, pageID)) return e;
  }
  if (Error e = ctx.Err()) return e;
  return page;
}

}  // namespace varnel
