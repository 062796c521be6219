// Page headers: the streaming decoder, the fast prefix recogniser, the shared
// store, preloading and the effective page area.

#include "varnel/reader/page_headers.h"
#include "internal/platform/scope.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "internal/base/file/file.h"
#include "internal/platform/format.h"
#include "internal/platform/strings.h"
#include "varnel/model/element_decoding.h"
#include "varnel/model/resource_id.h"
#include "varnel/page/page_decode.h"
#include "varnel/reader/reader.h"
#include "varnel/reader/reader_internal.h"

namespace varnel {

using platform::Error;
using platform::Result;
namespace xml = platform::xml;
namespace zip = platform::zip;

// ---- the store ----

bool sameHeaderSource(const partBytes& stored, const partBytes& mem, bool held) {
  if (!held) return stored == nullptr;
  if (stored == nullptr || mem == nullptr) return stored == mem;
  if (stored->size() != mem->size()) return false;
  // Both present and empty: the same (empty) source.
  if (mem->empty()) return true;
  return stored->data() == mem->data();
}

std::optional<PageContent> pageHeaderStore::get(std::string_view path, const partBytes& mem, bool held) const {
  std::shared_lock lock(mu_);
  auto it = items_.find(path);
  if (it == items_.end() || !sameHeaderSource(it->second.source, mem, held)) return std::nullopt;
  return it->second.content;
}

void pageHeaderStore::put(const std::string& path, partBytes mem, PageContent header) {
  std::unique_lock lock(mu_);
  items_.insert_or_assign(path, pageHeaderEntry{std::move(header), std::move(mem)});
}

void pageHeaderStore::putBatch(const std::vector<std::string>& paths, std::vector<PageContent>& headers,
                               const stringMap<partBytes>& files, const std::vector<uint8_t>& done) {
  std::unique_lock lock(mu_);
  if (items_.empty()) items_.reserve(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    if (!done[i]) continue;
    partBytes source;
    if (auto it = files.find(paths[i]); it != files.end()) source = it->second;
    items_.insert_or_assign(paths[i], pageHeaderEntry{std::move(headers[i]), std::move(source)});
  }
}

size_t pageHeaderStore::size() const {
  std::shared_lock lock(mu_);
  return items_.size();
}

// ---- the fast recogniser ----

namespace {

bool isXMLSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

size_t skipSpace(std::string_view b, size_t p) {
  while (p < b.size() && isXMLSpace(b[p])) ++p;
  return p;
}

// Bytes that end a tag name.
bool endsName(char c) { return isXMLSpace(c) || c == '/' || c == '<' || c == '>'; }

// Whether the tag at b[p] is `name` followed by white space, "/" or ">".
bool tagIs(std::string_view b, size_t p, std::string_view name) {
  if (b.substr(p, name.size()) != name) return false;
  const size_t q = p + name.size();
  return q < b.size() && (isXMLSpace(b[q]) || b[q] == '/' || b[q] == '>');
}

bool attrNameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
         c == '-' || c == '.';
}

// Whether a whole start tag b[p, end) (from "<" through ">") is written in
// the plain form the XML decoder accepts without doubt: ASCII only, name
// then attributes name="value" or name='value' separated by white space, no
// references. A header answered without the decoder must not hide an error
// the decoder would report.
bool plainStartTag(std::string_view tag) {
  size_t p = 1;
  while (p < tag.size() && !endsName(tag[p])) {
    if (!attrNameByte(tag[p])) return false;
    ++p;
  }
  for (;;) {
    const size_t before = p;
    p = skipSpace(tag, p);
    if (p >= tag.size()) return false;
    if (tag[p] == '>') return true;
    if (tag[p] == '/') return p + 1 < tag.size() && tag[p + 1] == '>';
    if (p == before) return false;  // attributes are separated by white space
    const size_t name = p;
    while (p < tag.size() && attrNameByte(tag[p])) ++p;
    if (p == name) return false;
    p = skipSpace(tag, p);
    if (p >= tag.size() || tag[p] != '=') return false;
    p = skipSpace(tag, p + 1);
    if (p >= tag.size() || (tag[p] != '"' && tag[p] != '\'')) return false;
    const char quote = tag[p];
    const size_t close = tag.find(quote, p + 1);
    if (close == std::string_view::npos) return false;
    for (size_t i = p + 1; i < close; ++i) {
      const auto c = static_cast<unsigned char>(tag[i]);
      if (c == '&' || c == '<' || c >= 0x80 || c < 0x20) {
        if (c != '\t' && c != '\n' && c != '\r') return false;
      }
    }
    p = close + 1;
  }
}

// The value of a pseudo-attribute of an XML declaration, or nothing.
std::optional<std::string_view> declParam(std::string_view decl, std::string_view name) {
  size_t from = 0;
  for (;;) {
    const size_t at = decl.find(name, from);
    if (at == std::string_view::npos) return std::nullopt;
    size_t p = skipSpace(decl, at + name.size());
    from = at + name.size();
    if (p >= decl.size() || decl[p] != '=') continue;
    p = skipSpace(decl, p + 1);
    if (p >= decl.size() || (decl[p] != '"' && decl[p] != '\'')) return std::string_view();
    const size_t close = decl.find(decl[p], p + 1);
    if (close == std::string_view::npos) return std::string_view();
    return decl.substr(p + 1, close - p - 1);
  }
}

}  // namespace

xmlTagEnd scanXMLTagEnd(std::string_view b, size_t start) {
  for (size_t p = start; p < b.size(); ++p) {
    const char c = b[p];
    if (c == '"' || c == '\'') {
      const size_t close = b.find(c, p + 1);
      if (close == std::string_view::npos) return {};
      if (b.substr(p + 1, close - p - 1).find('<') != std::string_view::npos) return {};
      p = close;
      continue;
    }
    if (c == '<' && p != start) return {};
    if (c == '>') return {p + 1, p > start && b[p - 1] == '/', true};
  }
  return {};
}

fastPageHeader scanFastPageHeader(std::string_view b) {
  const fastPageHeader no;
  if (b.empty() || b.find("<!") != std::string_view::npos) return no;
  size_t p = 0;
  if (b.size() >= 3 && static_cast<unsigned char>(b[0]) == 0xEF && static_cast<unsigned char>(b[1]) == 0xBB &&
      static_cast<unsigned char>(b[2]) == 0xBF) {
    p = 3;
  }
  p = skipSpace(b, p);
  if (b.substr(p, 5) == "<?xml" && p + 5 < b.size() && isXMLSpace(b[p + 5])) {
    const size_t close = b.find("?>", p + 5);
    if (close == std::string_view::npos) return no;
    // A declaration the decoder would refuse (another version, another
    // encoding) is left to it.
    const std::string_view decl = b.substr(p + 5, close - p - 5);
    if (auto v = declParam(decl, "version"); v && *v != "1.0") return no;
    if (auto e = declParam(decl, "encoding"); e && !platform::AsciiEqualFold(*e, "utf-8")) return no;
    p = skipSpace(b, close + 2);
  }

  std::string_view content, rootEnd;
  if (tagIs(b, p, "<ofd:Page")) {
    content = "<ofd:Content";
    rootEnd = "</ofd:Page";
  } else if (tagIs(b, p, "<Page")) {
    content = "<Content";
    rootEnd = "</Page";
  } else {
    return no;
  }
  const xmlTagEnd root = scanXMLTagEnd(b, p);
  if (!root.found || root.selfClosing) return no;
  const std::string_view rootTag = b.substr(p, root.next - p);
  p = root.next;

  int depth = 1;
  bool noChild = true;
  // With no child the decoder is skipped, so the tags it would have read
  // must be beyond doubt.
  auto done = [&](std::string_view lastTag) -> fastPageHeader {
    if (noChild && (!plainStartTag(rootTag) || (!lastTag.empty() && !plainStartTag(lastTag)))) return no;
    return {true, noChild};
  };
  for (;;) {
    if (depth == 1) {
      p = skipSpace(b, p);
      if (p >= b.size() || b[p] != '<') return no;
    } else {
      p = b.find('<', p);
      if (p == std::string_view::npos) return no;
    }
    if (p + 1 >= b.size()) return no;
    const char next = b[p + 1];
    if (next == '!' || next == '?') return no;
    if (next == '/') {
      if (depth == 1) {
        if (b.substr(p, rootEnd.size()) != rootEnd) return no;
        const size_t q = skipSpace(b, p + rootEnd.size());
        if (q >= b.size() || b[q] != '>') return no;
        return done({});
      }
      if (p + 2 >= b.size() || endsName(b[p + 2])) return no;
      size_t q = p + 2;
      while (q < b.size() && b[q] != '>') {
        if (b[q] == '"' || b[q] == '\'' || b[q] == '<') return no;
        ++q;
      }
      if (q >= b.size()) return no;
      --depth;
      p = q + 1;
      continue;
    }
    if (depth == 1 && tagIs(b, p, content)) {
      const xmlTagEnd t = scanXMLTagEnd(b, p);
      if (!t.found) return no;
      const std::string_view tag = b.substr(p, t.next - p);
      if (tag.find("xmlns") != std::string_view::npos) return no;
      return done(tag);
    }
    size_t q = p + 1;
    while (q < b.size() && !endsName(b[q])) ++q;
    if (q == p + 1 || q >= b.size()) return no;
    const xmlTagEnd t = scanXMLTagEnd(b, p);
    if (!t.found) return no;
    if (!t.selfClosing) ++depth;
    noChild = false;
    p = t.next;
  }
}

std::pair<size_t, Error> readHeaderPrefix(platform::Reader& r, std::span<uint8_t> buf) {
  size_t n = 0;
  while (n < buf.size()) {
    auto got = r.Read(buf.subspan(n));
    if (!got.ok()) {
      if (platform::Is(got.error(), platform::Eof())) return {n, Error()};
      return {n, got.error()};
    }
    if (*got == 0) return {n, Error()};
    n += *got;
  }
  return {n, Error()};
}

// ---- the streaming decoder ----

Result<PageContent> parsePageHeaderReaderContext(const platform::Context& ctx, platform::Reader& r) {
  xml::Options o;
  // A header is small: read little ahead of the Content start tag.
  o.read_size = 8192;
  xml::Decoder d(r, std::move(o));
  PageContent h;
  bool root = false;
  std::string rootSpace;
  std::vector<xml::Attr> kept;
  for (;;) {
    if (Error e = ctx.Err()) return e;
    auto t = d.Next();
    if (!t.ok()) {
      if (platform::Is(t.error(), platform::Eof())) break;
      return t.error();
    }
    const xml::Token& tok = **t;
    if (!root) {
      if (!tok.is_start()) continue;
      if (tok.name.local != "Page") return platform::Errorf("expected Page root, got %s", tok.name.local);
      root = true;
      rootSpace.assign(tok.name.space);
      continue;
    }
    if (tok.is_end()) {
      if (d.Depth() == 0) break;
      continue;
    }
    if (!tok.is_start()) continue;
    if (!ofdChildAccepted(tok.name.space, rootSpace)) {
      VARNEL_RETURN_IF_ERROR(d.Skip());
      continue;
    }
    const xml::StartElement child = withoutNamespacedAttrs(tok.start(), &kept);
    const std::string_view local = child.name.local;
    if (local == "Content") break;
    if (local == "Area") {
      VARNEL_RETURN_IF_ERROR(h.Area.UnmarshalXML(d, child));
    } else if (local == "Template") {
      const xml::Attr* id = child.FindLast("TemplateID");
      const xml::Attr* z = child.FindLast("ZOrder");
      h.Template.push_back({id ? std::string(id->value) : std::string(), z ? std::string(z->value) : std::string()});
      VARNEL_RETURN_IF_ERROR(d.Skip());
    } else if (local == "PageRes") {
      VARNEL_ASSIGN_OR_RETURN(std::string loc, decodeXMLCharData(d, child));
      h.PageRes.push_back(std::move(loc));
    } else {
      VARNEL_RETURN_IF_ERROR(d.Skip());
    }
  }
  if (Error e = ctx.Err()) return e;
  return h;
}

// ---- the scanner ----

Result<PageContent> pageHeaderScanner::parse(const platform::Context& ctx, const Reader& r, const std::string& path) {
  if (Error e = ctx.Err()) return e;
  const zip::File* f = nullptr;
  if (readerInternal::state(r).files.find(path) == readerInternal::state(r).files.end() && readerInternal::state(r).fileIndex) {
    if (auto it = readerInternal::state(r).fileIndex->find(path); it != readerInternal::state(r).fileIndex->end()) f = it->second;
  }
  if (f == nullptr || (f->method != zip::kStore && f->method != zip::kDeflate))
    return r.parsePageHeaderStreamContext(ctx, path);

  auto raw = f->OpenRaw();
  if (!raw.ok()) return r.parsePageHeaderStreamContext(ctx, path);
  platform::Reader* src = raw->get();
  if (f->method == zip::kDeflate) {
    if (inflater_) {
      inflater_->Reset(src);
    } else {
      inflater_ = std::make_unique<zip::FlateReader>(src);
    }
    src = inflater_.get();
  }
  // The decompressor must not keep pointing at the raw stream once it goes.
  zip::FlateReader* attached = f->method == zip::kDeflate ? inflater_.get() : nullptr;
  platform::ScopeExit detach([attached] {
    if (attached) attached->Reset(nullptr);
  });
  if (!prefix_) prefix_ = std::make_unique<std::array<uint8_t, kPageHeaderPrefix>>();
  auto [n, err] = readHeaderPrefix(*src, *prefix_);
  if (!err) {
    const std::string_view prefix(reinterpret_cast<const char*>(prefix_->data()), n);
    const fastPageHeader fast = scanFastPageHeader(prefix);
    if (fast.complete && fast.noChild) {
      if (Error e = ctx.Err()) return e;
      ++fastHits_;
      return PageContent{};
    }
    if (fast.complete) {
      platform::BytesReader bytes(std::span<const uint8_t>(prefix_->data(), n));
      auto h = parsePageHeaderReaderContext(ctx, bytes);
      if (h.ok()) ++fastHits_;
      return h;
    }
  }
  return r.parsePageHeaderStreamContext(ctx, path);
}

void pageHeaderScanner::close() {
  if (inflater_) platform::CloseAfterReading(*inflater_);
  inflater_.reset();
}

// ---- areas and workers ----

PageArea mergePageArea(const PageArea& own, const PageArea& fallback) {
  auto pick = [](const std::string& a, const std::string& b) -> const std::string& {
    return platform::TrimSpace(a).empty() ? b : a;
  };
  PageArea out;
  out.PhysicalBox = pick(own.PhysicalBox, fallback.PhysicalBox);
  out.ApplicationBox = pick(own.ApplicationBox, fallback.ApplicationBox);
  out.ContentBox = pick(own.ContentBox, fallback.ContentBox);
  out.BleedBox = pick(own.BleedBox, fallback.BleedBox);
  return out;
}

size_t availableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<size_t>(n);
  }
  const unsigned hw = std::thread::hardware_concurrency();
  return hw > 0 ? hw : 1;
}

size_t pageHeaderWorkers(size_t names, size_t processors) {
  if (processors < 2) return processors;
  return std::max<size_t>(2, std::min(processors, names / kPageHeaderPagesPerWorker));
}

// ---- the Reader's operations ----

Result<PageContent> Reader::parsePageHeaderStreamContext(const platform::Context& ctx, const std::string& path) const {
  auto s = openFile(path);
  if (!s.ok()) return s.error();
  auto h = parsePageHeaderReaderContext(ctx, **s);
  platform::CloseAfterReading(**s);
  return h;
}

std::string Reader::resPathFast(std::string_view root, std::string_view ref) {
  if (!root.empty() && !ref.empty() && ref.front() != '/' && ref.front() != '.' &&
      static_cast<unsigned char>(ref.front()) > ' ' && static_cast<unsigned char>(ref.back()) > ' ' &&
      ref.find('\\') == std::string_view::npos && ref.find("..") == std::string_view::npos &&
      ref.find("//") == std::string_view::npos) {
    std::string out = root == "." ? std::string(ref) : std::string(root) + "/" + std::string(ref);
    // Anything the shortcut would leave unclean (a "." segment, a trailing
    // "/") takes the full rule.
    if (isCleanValidPackagePath(out)) return out;
  }
  return ResPath(ref);
}

Result<PageContent> Reader::readPageHeaderContext(const platform::Context& ctx, std::string_view,
                                                  std::string_view reference) {
  if (Error e = ctx.Err()) return e;
  const std::string path = resolvePackagePath(ResPath(reference));
  if (auto it = pageHeaderCache.find(path); it != pageHeaderCache.end()) return it->second;
  partBytes mem;
  const auto held = files.find(path);
  if (held != files.end()) mem = held->second;
  if (pageHeaders) {
    if (auto h = pageHeaders->get(path, mem, held != files.end())) return std::move(*h);
  }
  auto h = parsePageHeaderStreamContext(ctx, path);
  if (!h.ok()) return h.error();
  if (!pageHeaders) pageHeaders = std::make_shared<pageHeaderStore>();
  pageHeaders->put(path, mem, *h);
  return h;
}

Error Reader::preloadPageHeadersContext(const platform::Context& ctx, std::span<const Page> pages) {
  std::string root = rootDir;
  for (char& c : root)
    if (c == '\\') c = '/';
  if (!root.empty() && root.front() == '/') root.erase(0, 1);
  std::vector<std::string> names;
  names.reserve(pages.size());
  for (const Page& p : pages) names.push_back(resolvePackagePath(resPathFast(root, p.BaseLoc)));
  return preloadPageHeaderNamesContext(ctx, names);
}

Error Reader::preloadPageHeaderNamesContext(const platform::Context& ctx, std::span<const std::string> names) {
  if (Error e = ctx.Err()) return e;
  if (names.size() < kPageHeaderPreloadMin) return {};
  size_t procs = availableProcessors();
  if (runtime && runtime->options().Parallelism > 0 && static_cast<size_t>(runtime->options().Parallelism) < procs)
    procs = static_cast<size_t>(runtime->options().Parallelism);

  std::vector<std::string> paths;
  {
    stringSet seen;
    std::shared_lock<std::shared_mutex> lock;
    if (pageHeaders) lock = std::shared_lock(pageHeaders->mu_);
    for (const std::string& name : names) {
      std::string path = resolvePackagePath(name);
      if (path.empty() || seen.count(path) != 0 || pageHeaderCache.count(path) != 0) continue;
      if (pageHeaders) {
        if (auto it = pageHeaders->items_.find(path); it != pageHeaders->items_.end()) {
          const auto mem = files.find(path);
          if (sameHeaderSource(it->second.source, mem != files.end() ? mem->second : nullptr, mem != files.end()))
            continue;
        }
      }
      seen.insert(path);
      paths.push_back(std::move(path));
    }
  }
  const size_t m = paths.size();
  if (m < kPageHeaderPreloadMin) return {};
  if (!pageHeaders) pageHeaders = std::make_shared<pageHeaderStore>(m);

  std::vector<PageContent> headers(m);
  std::vector<uint8_t> done(m, 0);
  const Reader& self = *this;
  auto parseOne = [&](pageHeaderScanner& sc, size_t i) {
    auto h = sc.parse(ctx, self, paths[i]);
    if (h.ok()) {
      headers[i] = std::move(h).value();
      done[i] = 1;
    }
  };
  const size_t workers = pageHeaderWorkers(m, procs);
  if (workers < 2) {
    pageHeaderScanner sc;
    for (size_t i = 0; i < m; ++i) {
      if (ctx.Err()) break;
      parseOne(sc, i);
    }
  } else {
    std::atomic<size_t> next{0};
    std::vector<std::thread> threads;
    threads.reserve(workers);
    for (size_t w = 0; w < workers; ++w) {
      threads.emplace_back([&] {
        pageHeaderScanner sc;
        for (;;) {
          const size_t start = next.fetch_add(kPageHeaderPreloadMin, std::memory_order_relaxed);
          if (start >= m) return;
          const size_t end = std::min(m, start + kPageHeaderPreloadMin);
          for (size_t i = start; i < end; ++i) {
            if (ctx.Err()) return;
            parseOne(sc, i);
          }
        }
      });
    }
    for (std::thread& t : threads) t.join();
  }
  if (Error e = ctx.Err()) return e;
  pageHeaders->putBatch(paths, headers, files, done);
  return {};
}

Result<PageArea> Reader::resolvePageAreaContext(const platform::Context& ctx, std::span<const Template> templates,
                                               const PageArea& own) {
  if (Error e = ctx.Err()) return e;
  if (!platform::TrimSpace(own.PhysicalBox).empty() || !doc) return own;
  // Template headers may load the document's state; keep the record alive.
  const std::shared_ptr<Document> d = doc;
  PageArea area = own;
  for (const Template& t : templates) {
    for (const TemplatePage& tp : d->CommonData.TemplatePage) {
      if (Error e = ctx.Err()) return e;
      if (!sameResourceID(tp.ID, t.TemplateID)) continue;
      auto h = readPageHeaderContext(ctx, tp.ID, tp.BaseLoc);
      if (!h.ok()) return h.error();
      area = mergePageArea(area, h->Area);
      if (!platform::TrimSpace(area.PhysicalBox).empty()) return area;
      break;
    }
  }
  return mergePageArea(area, d->CommonData.PageArea);
}

}  // namespace varnel
