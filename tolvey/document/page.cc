// Page headers (read by streaming a FixedPage part only up to its first
// start tag) and full page loads.
#include <algorithm>
#include <cmath>

#include "internal/platform/format.h"
#include "tolvey/document/fixed.h"
#include "tolvey/document/reader.h"
#include "tolvey/markup/compat.h"
#include "tolvey/markup/input.h"
#include "tolvey/markup/values.h"
#include "tolvey/resources/graph.h"
#include "tolvey/scene/parser.h"

namespace tolvey {

using platform::Error;
using platform::Errorf;
using platform::Result;

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// A start tag's element copied into an arena of its own: the element a
// visitor sees lives only as long as the parse.
xmlElementRef copyStartElement(const xmlElement& e) {
  auto arena = std::make_shared<xmlArena>();
  xmlElement* out = arena->NewElement();
  out->Name = {arena->Copy(e.Name.Space), arena->Copy(e.Name.Local)};
  std::vector<xmlAttr> attrs;
  for (const xmlAttr& a : e.Attr)
    attrs.push_back({{arena->Copy(a.Name.Space), arena->Copy(a.Name.Local)}, arena->Copy(a.Value)});
  out->Attr = arena->CopyArray(std::span<const xmlAttr>(attrs));
  if (e.Namespaces != nullptr) {
    xmlNamespaces* ns = arena->NewNamespaces(nullptr, e.Namespaces->size());
    for (const auto& b : e.Namespaces->Bindings()) arena->Bind(ns, arena->Copy(b.Prefix), arena->Copy(b.URI));
    out->Namespaces = ns;
  }
  out->namespaceOwner = out;
  return xmlRootOf(std::move(arena), out);
}

}  // namespace

Result<Rect> parsePageBox(std::string_view text, bool bleed) {
  double v[4];
  std::string_view rest = text;
  for (int i = 0; i < 4; ++i) {
    const size_t comma = rest.find(',');
    if ((i < 3) != (comma != std::string_view::npos))
      return Errorf("%w: expected four page box coordinates", ErrInvalidDocument());
    const std::string_view piece = rest.substr(0, comma);
    const bool signAllowed = bleed && i < 2;
    if (!signAllowed && !trimSpace(piece).empty() && trimSpace(piece)[0] == '-')
      return Errorf("%w: negative sign in page box", ErrInvalidDocument());
    VARNEL_ASSIGN_OR_RETURN(v[i], xmlNumber(piece));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  if (v[2] < 0 || v[3] < 0) return Errorf("%w: negative page box size", ErrInvalidDocument());
  return Rect{v[0], v[1], v[2], v[3]};
}

Result<tolvey::Page> parsePageHeader(const xmlElementRef& root, const std::string& part, Format f) {
  tolvey::Page p;
  p.PageFormat = f;
  p.Part = part;
  p.root = root;
  const std::string element(root->Name.Local);
  for (const char* dim : {"Width", "Height"}) {
    const xmlAttr* a = root->FindAttr("", dim);
    auto v = a ? xmlNumber(a->Value) : Result<double>(Error::New("missing"));
    if (!v.ok() || *v < 1) return NewPartError(part, element, Errorf("%w: invalid %s", ErrInvalidDocument(), dim));
    (std::string_view(dim) == "Width" ? p.Width : p.Height) = *v;
  }
  if (const xmlAttr* lang = root->FindAttr(kXMLNamespaceURI, "lang")) p.Language = std::string(trimSpace(lang->Value));
  if (const xmlAttr* name = root->FindAttr("", "Name")) p.Name = std::string(name->Value);
  p.ContentBox = p.BleedBox = Rect{0, 0, p.Width, p.Height};
  for (const char* which : {"ContentBox", "BleedBox"}) {
    const xmlAttr* a = root->FindAttr("", which);
    if (a == nullptr) continue;
    const bool bleed = std::string_view(which) == "BleedBox";
    auto box = parsePageBox(a->Value, bleed);
    if (!box.ok()) return NewPartError(part, element, Errorf("%s: %w", which, box.error()));
    const double W = p.Width, H = p.Height;
    bool valid;
    if (!bleed) {
      valid = box->X >= 0 && box->Y >= 0 && box->X < W && box->Y < H && box->Width <= W - box->X &&
              box->Height <= H - box->Y;
    } else {
      valid = box->X <= 0 && box->Y <= 0 && box->Width >= W - box->X && box->Height >= H - box->Y;
    }
    if (valid) {
      (bleed ? p.BleedBox : p.ContentBox) = *box;
      (bleed ? p.HasBleedBox : p.HasContentBox) = true;
    } else {
      p.Diagnostics.push_back(Diagnostic{part, element, which, "invalid page box; page bounds used"});
    }
  }
  return p;
}

Result<tolvey::PageHeader> Reader::PageHeader(const platform::Context& ctx, int64_t index) {
  VARNEL_RETURN_IF_ERROR(ctx.Err());
  VARNEL_ASSIGN_OR_RETURN(auto lock, readLock());
  if (index < 0 || index >= static_cast<int64_t>(pages_.size()))
    return Errorf("%w: page index out of range: %d", ErrInvalidDocument(), index);
  return readPageHeaderStream(ctx, pages_[static_cast<size_t>(index)].Part);
}

Result<tolvey::PageHeader> Reader::readPageHeaderStream(const platform::Context& ctx, std::string_view partName) const {
  VARNEL_ASSIGN_OR_RETURN(std::string part, opcPartName(partName));
  auto fail = [&](Error e, std::string element = {}) { return NewPartError(part, std::move(element), std::move(e)); };
  auto ct = pkg_->contentType(part);
  if (!ct.ok()) return fail(ct.error());
  if (!matchStandardContentType(format_, *ct, kFixedPageContentType))
    return fail(Errorf("%w: unexpected content type %q", ErrInvalidDocument(), *ct));
  auto stream = pkg_->openPartStream(ctx, partKey(part), limits_.MaxPartBytes);
  if (!stream.ok()) return fail(stream.error());
  const std::string ns = fixedNamespace(format_);
  xmlElementRef root;
  bool readWhole = false;
  auto parsed = decodeXMLInput(
      stream->get(), ctx,
      [&](const xmlToken& t, const xmlElement* el, int64_t, int64_t) -> Error {
        if (t.kind != platform::xml::Kind::kStartElement) return {};
        if (el->Name.Space == ns && el->Name.Local == "FixedPage") {
          root = copyStartElement(*el);
        } else {
          readWhole = true;
        }
        return errPageHeaderReadStop();
      },
      false, limits_);
  (*stream)->Close().Ignore();  // the header is decided by the parse; a close failure adds nothing
  if (!parsed.ok() && !parsed.error().SameAs(errPageHeaderReadStop())) return fail(parsed.error());
  if (readWhole) {
    auto whole = pkg_->readXMLPart(part, ctx);
    if (!whole.ok()) return fail(whole.error());
    root = *whole;
  }
  if (!root) return fail(Errorf("%w: empty XML", ErrInvalidDocument()));
  auto processed = preprocessXMLContext(root, {ns, fixedKeyNamespace(format_)}, ctx);
  if (!processed.ok()) return fail(processed.error());
  const xmlElement& r = **processed;
  const std::string element(r.Name.Local);
  if (r.Name.Space != ns || r.Name.Local != "FixedPage")
    return fail(Errorf("%w: unexpected root {%s}%s", ErrInvalidDocument(), r.Name.Space, r.Name.Local), element);
  if (Error e = validateFixedStructureElement(&r, format_, readWhole); e) return fail(e, element);
  std::set<std::string> names;
  if (Error e = validateFixedNamesSeen(r, format_, names); e) return fail(e, element);
  VARNEL_ASSIGN_OR_RETURN(tolvey::Page p, parsePageHeader(*processed, part, format_));
  tolvey::PageHeader h;
  h.Part = p.Part;
  h.Width = p.Width;
  h.Height = p.Height;
  h.ContentBox = p.ContentBox;
  h.BleedBox = p.BleedBox;
  h.HasContentBox = p.HasContentBox;
  h.HasBleedBox = p.HasBleedBox;
  h.Language = p.Language;
  h.Name = p.Name;
  h.Diagnostics = std::move(p.Diagnostics);
  return h;
}

Result<tolvey::Page> Reader::readPageHeader(int64_t index, const platform::Context& ctx) const {
  if (closed_) return ErrReaderClosed();
  if (index < 0 || index >= static_cast<int64_t>(pages_.size()))
    return Errorf("%w: page index out of range: %d", ErrInvalidDocument(), index);
  return readPagePartHeader(pages_[static_cast<size_t>(index)].Part, ctx);
}

Result<tolvey::Page> Reader::readPagePartHeader(const std::string& partName, const platform::Context& ctx) const {
  if (closed_) return ErrReaderClosed();
  if (!pkg_) return Errorf("%w: uninitialized reader", ErrInvalidDocument());
  VARNEL_ASSIGN_OR_RETURN(std::string part, opcPartName(partName));
  VARNEL_ASSIGN_OR_RETURN(xmlElementRef root, readFixedPartLoader(part, "fixedpage", "FixedPage", ctx));
  return parsePageHeader(root, part, format_);
}

Result<tolvey::Page> Reader::readPageSceneLoaders(int64_t index, const platform::Context& ctx) const {
  VARNEL_ASSIGN_OR_RETURN(tolvey::Page p, readPageHeader(index, ctx));
  p.LinkTargets = pages_[static_cast<size_t>(index)].LinkTargets;
  VARNEL_RETURN_IF_ERROR(readPageSceneContentMode(p, false, ctx));
  return p;
}

Error Reader::readPageSceneContentMode(tolvey::Page& p, bool shareSolidBrushes, const platform::Context& ctx) const {
  VARNEL_RETURN_IF_ERROR(ctx.Err());
  const resourceRemoteLoader loader = [this, &ctx](const std::string& part) {
    return readResourceDictionaryLoader(part, ctx);
  };
  VARNEL_ASSIGN_OR_RETURN(p.resources, parseResourceGraphMode(p.Part, p.root, format_, loader, ctx, limits_));
  VARNEL_RETURN_IF_ERROR(ctx.Err());
  sceneOptions options;
  options.shareSolidBrushes = shareSolidBrushes;
  VARNEL_ASSIGN_OR_RETURN(PageScene scene, parsePageScene(ctx, format_, p.resources, p.root, options));
  p.Elements = std::move(scene.Elements);
  p.Resources = std::move(scene.Resources);
  VARNEL_RETURN_IF_ERROR(validateRequiredResources(ctx, p.Part, p.resources.get()));
  return ctx.Err();
}

Result<xmlElementRef> Reader::readResourceDictionaryLoader(const std::string& part,
                                                           const platform::Context& ctx) const {
  VARNEL_RETURN_IF_ERROR(ctx.Err());
  auto fail = [&](Error e) { return NewPartError(part, "", std::move(e)); };
  auto ct = pkg_->contentType(part);
  if (!ct.ok()) return fail(ct.error());
  if (!matchStandardContentType(format_, *ct, kResourceDictionaryContentType))
    return fail(Errorf("%w: unexpected resource dictionary content type %q", ErrInvalidDocument(), *ct));
  auto tree = pkg_->readXMLPart(part, ctx);
  if (!tree.ok()) return fail(tree.error());
  auto root = preprocessXMLContext(*tree, {fixedNamespace(format_), fixedKeyNamespace(format_)}, ctx);
  if (!root.ok()) return fail(root.error());
  if (Error e = fixedChild(**root, format_, "ResourceDictionary")) return fail(e);
  std::set<std::string> names;
  if (Error e = validateFixedNamesSeen(**root, format_, names)) return fail(e);
  VARNEL_RETURN_IF_ERROR(ctx.Err());
  return *root;
}

Result<std::vector<uint8_t>> Reader::ColorProfileFrom(const platform::Context& ctx, std::string_view base,
                                                      std::string_view reference) const {
  VARNEL_ASSIGN_OR_RETURN(auto lock, readLock());
  VARNEL_RETURN_IF_ERROR(ctx.Err());
  VARNEL_ASSIGN_OR_RETURN(std::string part, resolvePart(base.empty() ? std::string_view("/") : base, reference));
  auto ct = pkg_->contentType(part);
  if (!ct.ok()) return NewPartError(part, "", ct.error());
  if (!matchStandardContentType(format_, *ct, "application/vnd.ms-color.iccprofile"))
    return NewPartError(part, "", Errorf("%w: unexpected color profile content type %q", ErrInvalidDocument(), *ct));
  auto data = pkg_->readPartContext(ctx, part);
  if (!data.ok()) return NewPartError(part, "", data.error());
  return std::move(*data);
}

Result<tolvey::Page> Reader::Page(const platform::Context& ctx, int64_t index) {
  VARNEL_ASSIGN_OR_RETURN(auto lock, readLock());
  return readPageSceneLoaders(index, ctx);
}

}  // namespace tolvey
