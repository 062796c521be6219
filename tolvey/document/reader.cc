// The reader front door and the fixed-document structure: the fixed
// representation, the sequence, its documents and page references, and the
// link indexes.
#include "tolvey/document/reader.h"

#include <algorithm>

#include "internal/platform/format.h"
#include "tolvey/document/fixed.h"
#include "tolvey/markup/compat.h"
#include "tolvey/markup/values.h"
#include "tolvey/scene/detect.h"

namespace tolvey {

using platform::Error;
using platform::Errorf;
using platform::Result;

namespace {

constexpr int64_t kFontCacheBytes = int64_t{64} << 20;

std::string lower(std::string_view s) { return asciiLower(s); }

}  // namespace

// ---- front door ----

Result<std::unique_ptr<Reader>> Reader::NewReader(const platform::Context& ctx,
                                                  std::shared_ptr<const platform::ReaderAt> source, int64_t size,
                                                  const ReaderOptions* options) {
  if (!source || size < 0) return Errorf("%w: invalid input", ErrInvalidDocument());
  Limits limits = DefaultLimits();
  WarningFunc warning;
  if (options != nullptr) {
    limits = mergeLimits(limits, options->limits);
    warning = wrapWarning(options->Warning);
  }
  VARNEL_RETURN_IF_ERROR(validateLimits(limits));
  VARNEL_RETURN_IF_ERROR(ctx.Err());
  VARNEL_ASSIGN_OR_RETURN(auto pkg, newPackageReaderWithWarning(ctx, std::move(source), size, warning, limits));
  std::unique_ptr<Reader> r(new Reader());
  r->pkg_ = std::move(pkg);
  r->limits_ = limits;
  r->warning_ = warning;
  r->fontCache_ = std::make_shared<readerFontCache>(kFontCacheBytes, warning);
  r->linkCache_ = std::make_shared<readerLinkCache>();
  r->imageExtentCache_ = std::make_shared<readerImageExtentCache>();
  VARNEL_RETURN_IF_ERROR(r->readSequenceContext(ctx));
  if (warning && !r->pkg_->diagnostics.empty()) {
    for (const Diagnostic& d : r->pkg_->diagnostics) emitWarning(warning, d);
    r->pkg_->diagnostics.clear();
  }
  return r;
}

Reader::~Reader() = default;

Error Reader::Close() {
  std::unique_lock lock(mu_);
  if (closed_) return {};
  closed_ = true;
  pkg_.reset();
  if (fontCache_) fontCache_->clear();
  if (linkCache_) linkCache_->clear();
  if (imageExtentCache_) imageExtentCache_->clear();
  fontCache_.reset();
  linkCache_.reset();
  imageExtentCache_.reset();
  std::lock_guard aux(auxMu_);
  aux_.clear();
  return {};
}

Result<std::shared_lock<std::shared_mutex>> Reader::readLock() const {
  std::shared_lock lock(mu_);
  if (closed_) return ErrReaderClosed();
  if (!pkg_) return Errorf("%w: uninitialized reader", ErrInvalidDocument());
  return lock;
}

Result<tolvey::Document> Reader::Document(int64_t index) {
  VARNEL_ASSIGN_OR_RETURN(auto lock, readLock());
  if (index < 0 || index >= static_cast<int64_t>(documents_.size()))
    return Errorf("%w: document index out of range: %d", ErrInvalidDocument(), index);
  return documents_[static_cast<size_t>(index)];
}

Result<std::vector<uint8_t>> Reader::ReadPart(const platform::Context& ctx, std::string_view name) {
  VARNEL_ASSIGN_OR_RETURN(auto lock, readLock());
  VARNEL_RETURN_IF_ERROR(ctx.Err());
  return pkg_->readPartContext(ctx, name);
}

Reader::BufferedView Reader::bufferedWarningView() {
  BufferedView out;
  std::unique_ptr<Reader> v(new Reader());
  if (!warning_) {
    // Without a callback there is nothing to buffer; the view is a plain copy.
    out.flush = [] {};
  }
  WarningBuffer buf = newWarningBuffer(warning_);
  auto pkg = std::make_shared<packageReader>(*pkg_);
  if (warning_) pkg->warning = buf.add;
  v->pkg_ = std::move(pkg);
  v->format_ = format_;
  v->limits_ = limits_;
  v->warning_ = warning_ ? buf.add : WarningFunc();
  v->sequence_ = sequence_;
  v->documents_ = documents_;
  v->pages_ = pages_;
  v->namedLinkPage_ = namedLinkPage_;
  v->docNamedLinkPage_ = docNamedLinkPage_;
  v->pageIndexByPart_ = pageIndexByPart_;
  v->docRangeByPart_ = docRangeByPart_;
  v->fontCache_ = fontCache_;
  v->linkCache_ = linkCache_;
  v->imageExtentCache_ = imageExtentCache_;
  out.view = std::move(v);
  if (warning_) out.flush = buf.flush;
  return out;
}

std::unique_ptr<Reader> Reader::limitedView(const Limits& limits, WarningFunc warning) const {
  std::unique_ptr<Reader> v(new Reader());
  if (pkg_) {
    auto pkg = std::make_shared<packageReader>(*pkg_);
    pkg->limits = limits;
    // A strict reader stays strict: its view reports no warnings.
    if (pkg->warning) pkg->warning = warning ? warning : [](const Diagnostic&) {};
    v->pkg_ = std::move(pkg);
  }
  v->closed_ = closed_;
  v->format_ = format_;
  v->limits_ = limits;
  v->warning_ = warning_ ? (warning ? warning : WarningFunc([](const Diagnostic&) {})) : WarningFunc();
  v->sequence_ = sequence_;
  v->fontCache_ = fontCache_;
  v->linkCache_ = linkCache_;
  v->imageExtentCache_ = imageExtentCache_;
  return v;
}

// ---- the fixed structure ----

Error Reader::readSequenceContext(const platform::Context& ctx) {
  VARNEL_RETURN_IF_ERROR(ctx.Err());
  VARNEL_RETURN_IF_ERROR(readFixedRepresentationContext(ctx));
  VARNEL_ASSIGN_OR_RETURN(std::vector<std::string> parts, readDocumentReferencesContext(ctx));
  std::set<std::string> seenPages;
  for (const std::string& part : parts) {
    VARNEL_RETURN_IF_ERROR(ctx.Err());
    VARNEL_ASSIGN_OR_RETURN(tolvey::Document d, readDocumentContext(ctx, part, seenPages));
    documents_.push_back(std::move(d));
  }
  buildLinkIndexes();
  return ctx.Err();
}

Error Reader::readFixedRepresentationContext(const platform::Context& ctx) {
  VARNEL_ASSIGN_OR_RETURN(fixedRepresentation rep, readFixedRepresentation(ctx, *pkg_));
  format_ = rep.format;
  sequence_ = std::move(rep.sequence);
  return {};
}

namespace {

Result<std::string> referencePart(const std::string& source, const xmlElement& e) {
  const xmlAttr* src = e.FindAttr("", "Source");
  if (src == nullptr || src->Value.empty())
    return NewPartError(source, std::string(e.Name.Local), Errorf("%w: missing Source", ErrInvalidDocument()));
  auto part = resolvePart(source, src->Value);
  if (!part.ok()) return NewPartError(source, std::string(e.Name.Local), part.error());
  return *part;
}

}  // namespace

Result<std::vector<std::string>> Reader::readDocumentReferencesContext(const platform::Context& ctx) {
  VARNEL_ASSIGN_OR_RETURN(xmlElementRef root,
                          readFixedPartLoader(sequence_, "fixeddocumentsequence", "FixedDocumentSequence", ctx));
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const xmlElement* child : root->Children) {
    VARNEL_RETURN_IF_ERROR(ctx.Err());
    VARNEL_ASSIGN_OR_RETURN(std::string part, referencePart(sequence_, *child));
    if (!seen.insert(lower(part)).second)
      return NewPartError(sequence_, std::string(child->Name.Local),
                          Errorf("%w: duplicate document reference %s", ErrInvalidDocument(), part));
    out.push_back(std::move(part));
  }
  return out;
}

Result<tolvey::Document> Reader::readDocumentContext(const platform::Context& ctx, const std::string& part,
                                                     std::set<std::string>& seenPages) {
  VARNEL_ASSIGN_OR_RETURN(xmlElementRef root, readFixedPartLoader(part, "fixeddocument", "FixedDocument", ctx));
  tolvey::Document doc;
  doc.Part = part;
  for (const xmlElement* pc : root->Children) {
    VARNEL_RETURN_IF_ERROR(ctx.Err());
    PageReference ref;
    VARNEL_ASSIGN_OR_RETURN(ref.Part, referencePart(part, *pc));
    for (const char* dim : {"Width", "Height"}) {
      const xmlAttr* a = pc->FindAttr("", dim);
      if (a == nullptr) continue;
      auto v = xmlNumber(a->Value);
      if (!v.ok() || *v < 1)
        return NewPartError(part, std::string(pc->Name.Local), Errorf("%w: invalid %s", ErrInvalidDocument(), dim));
      (std::string_view(dim) == "Width" ? ref.Width : ref.Height) = *v;
    }
    for (const xmlElement* targets : pc->Children)
      for (const xmlElement* t : targets->Children) {
        const xmlAttr* name = t->FindAttr("", "Name");
        ref.LinkTargets.emplace_back(name ? name->Value : std::string_view());
      }
    if (static_cast<int64_t>(pages_.size()) >= limits_.MaxPageCount)
      return Errorf("%w: page count", ErrResourceLimitExceeded());
    if (!seenPages.insert(lower(ref.Part)).second)
      return NewPartError(part, "PageContent", Errorf("%w: duplicate page reference %s", ErrInvalidDocument(), ref.Part));
    doc.Pages.push_back(ref);
    pages_.push_back(std::move(ref));
  }
  return doc;
}

void Reader::buildLinkIndexes() {
  pageIndexByPart_.clear();
  docRangeByPart_.clear();
  for (size_t i = 0; i < pages_.size(); ++i) pageIndexByPart_.emplace(lower(pages_[i].Part), static_cast<int64_t>(i));
  int64_t first = 0;
  bool anyName = false;
  for (size_t d = 0; d < documents_.size(); ++d) {
    docRangeByPart_.emplace(lower(documents_[d].Part), std::make_pair(static_cast<int64_t>(d), first));
    for (const PageReference& p : documents_[d].Pages) anyName |= !p.LinkTargets.empty();
    first += static_cast<int64_t>(documents_[d].Pages.size());
  }
  if (!anyName) return;
  namedLinkPage_.emplace();
  if (documents_.size() >= 2) docNamedLinkPage_.emplace(documents_.size());
  first = 0;
  for (size_t d = 0; d < documents_.size(); ++d) {
    const auto& docPages = documents_[d].Pages;
    for (size_t p = 0; p < docPages.size(); ++p) {
      const int64_t global = first + static_cast<int64_t>(p);
      for (const std::string& name : docPages[p].LinkTargets) {
        namedLinkPage_->emplace(name, global);
        if (docNamedLinkPage_) {
          auto& slot = (*docNamedLinkPage_)[d];
          if (!slot) slot.emplace();
          slot->emplace(name, global);
        }
      }
    }
    first += static_cast<int64_t>(docPages.size());
  }
}

Result<xmlElementRef> Reader::readFixedPartLoader(const std::string& part, std::string_view kind,
                                                  std::string_view rootName, const platform::Context& ctx) const {
  VARNEL_RETURN_IF_ERROR(ctx.Err());
  auto ct = pkg_->contentType(part);
  if (!ct.ok()) return NewPartError(part, "", ct.error());
  const std::string expected = "application/vnd.ms-package.xps-" + std::string(kind) + "+xml";
  if (!matchStandardContentType(format_, *ct, expected))
    return NewPartError(part, "", Errorf("%w: unexpected content type %q", ErrInvalidDocument(), *ct));
  auto tree = pkg_->readXMLPart(part, ctx);
  if (!tree.ok()) return NewPartError(part, "", tree.error());
  auto root = preprocessXMLContext(*tree, {fixedNamespace(format_), fixedKeyNamespace(format_)}, ctx);
  if (!root.ok()) return NewPartError(part, "", root.error());
  const xmlElement& r = **root;
  if (r.Name.Space != fixedNamespace(format_) || r.Name.Local != rootName)
    return NewPartError(part, std::string(r.Name.Local),
                        Errorf("%w: unexpected root {%s}%s", ErrInvalidDocument(), r.Name.Space, r.Name.Local));
  if (Error e = validateFixedStructureElement(&r, format_, true); e)
    return NewPartError(part, std::string(r.Name.Local), e);
  std::set<std::string> names;
  if (Error e = validateFixedNamesSeen(r, format_, names); e) return NewPartError(part, std::string(r.Name.Local), e);
  VARNEL_RETURN_IF_ERROR(ctx.Err());
  return *root;
}

}  // namespace tolvey
