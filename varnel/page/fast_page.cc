// The fast decoding of pages, their content and layers, page blocks and
// text objects.
#include <algorithm>
#include <cstring>

#include "internal/platform/format.h"
#include "internal/platform/scope.h"
#include "internal/platform/text/xml_values.h"
#include "varnel/page/fast_scanner.h"
#include "varnel/page/page_decode.h"
#include "varnel/page/page_fast.h"

namespace varnel {

namespace {

// An attribute value decoded into a fresh copy.
bool copyAttr(std::string_view raw, std::string* out) {
  out->clear();
  return platform::text::AppendDecodedXMLAttrValue(*out, raw);
}

}  // namespace

bool fastXMLScanner::childAccepted(const fastXMLStartTag& child, const fastXMLStartTag& parent) const {
  return ofdChildAccepted(child.space, parent.space);
}

// ---- entry ----

platform::Result<std::optional<PageContent>> decodePageContentFast(const platform::Context& ctx,
                                                                   std::string_view data, bool textOnly,
                                                                   bool typed) {
  VARNEL_RETURN_IF_ERROR(ctx.Err());
  if (data.size() < 7) return std::optional<PageContent>();
  size_t start = 0;
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(data[i]); };
  if (byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) {
    start = 3;
  } else if ((byte(0) == 0xFE && byte(1) == 0xFF) || (byte(0) == 0xFF && byte(1) == 0xFE) || byte(0) == 0 ||
             byte(1) == 0) {
    return std::optional<PageContent>();
  }
  // Declarations may define entities the scanner cannot know: leave such
  // parts to the general decoder. "!" is rare in page parts, so the search
  // looks for it and checks the bytes around it.
  for (size_t i = start + 1; i < data.size();) {
    const void* hit = std::memchr(data.data() + i, '!', data.size() - i);
    if (hit == nullptr) break;
    const size_t at = static_cast<size_t>(static_cast<const char*>(hit) - data.data());
    if (data[at - 1] == '<') {
      const std::string_view rest = data.substr(at + 1);
      if (rest.starts_with("DOCTYPE") || rest.starts_with("ENTITY")) return std::optional<PageContent>();
    }
    i = at + 1;
  }

  // The scanner goes back to the pool on every way out of a decode.
  std::unique_ptr<fastXMLScanner> leased = takeFastXMLScanner();
  platform::ScopeExit giveBack([&] { returnFastXMLScanner(std::move(leased)); });
  fastXMLScanner& s = *leased;
  s.reset(ctx, data, start);
  auto outcome = [&]() -> platform::Result<std::optional<PageContent>> {
    if (s.err) return s.err;
    if (platform::Error e = ctx.Err(); e) return e;
    return std::optional<PageContent>();
  };

  fastXMLStartTag root;
  if (!s.nextStartTag(&root) || !is(root.local, "Page")) return outcome();
  PageContent page;
  page.XMLName = {std::string(root.space), "Page"};
  if (!root.selfClosing && !s.decodePageChildren(&page, textOnly, typed, root)) return outcome();
  s.popNS(root.nsLen);
  if (!s.skipTrailingMisc()) return outcome();
  return std::optional<PageContent>(std::move(page));
}

platform::Result<PageContent> decodePageContent(const platform::Context& ctx, std::string_view data, bool textOnly,
                                                bool typed) {
  VARNEL_ASSIGN_OR_RETURN(std::optional<PageContent> fast, decodePageContentFast(ctx, data, textOnly, typed));
  if (fast) return std::move(*fast);
  return decodePageContentGeneral(ctx, data);
}

// ---- page, area, content, layer ----

bool fastXMLScanner::handOverActions(const fastXMLStartTag& tag, std::vector<Action>* actions) {
  return decodeSubtreeViaStd(
      [actions](platform::xml::Decoder& d, const platform::xml::StartElement& start) {
        return decodeOFDActions(d, start, *actions);
      },
      tag);
}

bool fastXMLScanner::decodePageChildren(PageContent* page, bool textOnly, bool typed, const fastXMLStartTag& tag) {
  fastXMLStartTag child;
  while (nextChildOrEnd(tag.name, &child)) {
    if (!childAccepted(child, tag)) {
      if (!skipElement(child)) return false;
      continue;
    }
    const std::string_view local = child.local;
    bool ok = true;
    if (is(local, "Area")) {
      ok = decodePageArea(&page->Area, child);
    } else if (is(local, "Template")) {
      Template t;
      for (const fastXMLAttr& a : child.attrs) {
        if (is(a.local, "TemplateID")) ok = ok && copyAttr(a.val, &t.TemplateID);
        if (is(a.local, "ZOrder")) ok = ok && copyAttr(a.val, &t.ZOrder);
      }
      if (!ok) return decline();
      ok = skipElement(child);
      if (ok) page->Template.push_back(std::move(t));
    } else if (is(local, "PageRes")) {
      std::string path;
      if (!readCharData(child, &path)) return decline();
      page->PageRes.push_back(std::move(path));
    } else if (is(local, "Content")) {
      ok = decodeContent(&page->Content, textOnly, typed, child);
    } else if (is(local, "Actions")) {
      ok = textOnly ? skipElement(child) : handOverActions(child, &page->Actions);
    } else {
      ok = skipElement(child);
    }
    if (!ok) return decline();
  }
  return !failed;
}

bool fastXMLScanner::decodePageArea(PageArea* area, const fastXMLStartTag& tag) {
  *area = PageArea{};
  if (tag.selfClosing) {
    popNS(tag.nsLen);
    return true;
  }
  fastXMLStartTag child;
  while (nextChildOrEnd(tag.name, &child)) {
    std::string* field = nullptr;
    if (childAccepted(child, tag)) {
      if (is(child.local, "PhysicalBox")) field = &area->PhysicalBox;
      if (is(child.local, "ApplicationBox")) field = &area->ApplicationBox;
      if (is(child.local, "ContentBox")) field = &area->ContentBox;
      if (is(child.local, "BleedBox")) field = &area->BleedBox;
    }
    if (field == nullptr) {
      if (!skipElement(child)) return false;
    } else if (!readCharData(child, field)) {
      return decline();
    }
  }
  if (failed) return false;
  popNS(tag.nsLen);
  return true;
}

bool fastXMLScanner::decodeContent(Content* content, bool textOnly, bool typed, const fastXMLStartTag& tag) {
  content->Layer.clear();
  if (tag.selfClosing) {
    popNS(tag.nsLen);
    return true;
  }
  fastXMLStartTag child;
  while (nextChildOrEnd(tag.name, &child)) {
    if (childAccepted(child, tag) && is(child.local, "Layer")) {
      Layer layer;
      if (!decodeLayer(&layer, textOnly, typed, child)) return decline();
      content->Layer.push_back(std::move(layer));
    } else if (!skipElement(child)) {
      return false;
    }
  }
  if (failed) return false;
  popNS(tag.nsLen);
  return true;
}

bool fastXMLScanner::decodeLayer(Layer* layer, bool textOnly, bool typed, const fastXMLStartTag& tag) {
  *layer = Layer{};
  for (const fastXMLAttr& a : tag.attrs) {
    bool ok = true;
    if (is(a.local, "ID")) ok = copyAttr(a.val, &layer->ID);
    if (is(a.local, "Type")) ok = copyAttr(a.val, &layer->Type);
    if (is(a.local, "DrawParam")) ok = copyAttr(a.val, &layer->DrawParam);
    if (!ok) return decline();
  }
  if (tag.selfClosing) {
    popNS(tag.nsLen);
    return true;
  }
  // Size the ordered list from the bytes left, so large layers do not regrow
  // it many times; it still grows past the estimate as needed.
  const size_t remaining = data.size() - pos;
  const size_t estimate = textOnly ? std::clamp<size_t>(remaining / 1024, 4, 1024)
                                   : std::clamp<size_t>(remaining / 512, 4, 2048);
  layer->Objects.reserve(estimate);
  if (!decodeLayerChildren(&layer->Objects, typed ? &layer->blocks() : nullptr, PageBlockChain{}, textOnly, typed,
                           tag)) {
    return false;
  }
  popNS(tag.nsLen);
  return true;
}

bool fastXMLScanner::decodeLayerChildren(std::vector<GraphicObject>* objects, std::vector<PageBlock>* blocks,
                                         const PageBlockChain& chain, bool textOnly, bool typed,
                                         const fastXMLStartTag& tag) {
  fastXMLStartTag child;
  while (nextChildOrEndSkip(tag.name, textOnly, &child)) {
    if (!childAccepted(child, tag)) {
      if (!skipElement(child)) return false;
      continue;
    }
    const std::string_view local = child.local;
    GraphicObject g;
    if (is(local, "TextObject")) {
      Ref<TextObject> o = arena.allocText();
      if (!decodeTextObject(o.get(), textOnly, child)) return decline();
      g.Kind = ObjectKind::Text;
      g.TextObject = std::move(o);
    } else if (is(local, "PathObject") && !textOnly) {
      Ref<PathObject> o = arena.allocPath();
      if (!decodePathObject(o.get(), child)) return decline();
      g.Kind = ObjectKind::Path;
      g.PathObject = std::move(o);
    } else if (is(local, "ImageObject") && !textOnly) {
      Ref<ImageObject> o = arena.allocImage();
      if (!decodeImageObject(o.get(), child)) return decline();
      g.Kind = ObjectKind::Image;
      g.ImageObject = std::move(o);
    } else if (is(local, "CompositeObject")) {
      Ref<CompositeObject> o = arena.allocComposite();
      if (!decodeCompositeObject(o.get(), textOnly, child)) return decline();
      g.Kind = ObjectKind::Composite;
      g.CompositeObject = std::move(o);
    } else if (is(local, "PageBlock")) {
      if (chain.size() >= static_cast<size_t>(kMaxPageBlockDepth)) {
        return fail(platform::Errorf("page block nesting depth exceeds limit %d", kMaxPageBlockDepth));
      }
      std::string id;
      for (const fastXMLAttr& a : child.attrs) {
        if (is(a.local, "ID")) {
          if (!copyAttr(a.val, &id)) return decline();
          break;
        }
      }
      // The chain of the block's direct objects, shared by all of them.
      PageBlockChain sub;
      sub.reserve(chain.size() + 1);
      for (const std::string& p : chain) sub.push_back(p);
      sub.push_back(id);
      if (!typed) {
        if (child.selfClosing) {
          popNS(child.nsLen);
        } else {
          if (!decodeLayerChildren(objects, nullptr, sub, textOnly, typed, child)) return false;
          popNS(child.nsLen);
        }
        continue;
      }
      PageBlock block;
      block.ID = std::move(id);
      const size_t before = objects->size();
      if (child.selfClosing) {
        popNS(child.nsLen);
      } else {
        if (!decodeLayerChildren(objects, &block.blocks(), sub, textOnly, typed, child)) return false;
        popNS(child.nsLen);
      }
      if (objects->size() > before) {
        block.Objects.assign(objects->begin() + static_cast<std::ptrdiff_t>(before), objects->end());
      }
      if (blocks != nullptr) blocks->push_back(std::move(block));
      continue;
    } else {
      if (!skipElement(child)) return false;
      continue;
    }
    g.pageBlocks = chain;
    objects->push_back(std::move(g));
  }
  return !failed;
}

// ---- text objects ----

bool fastXMLScanner::decodeTextObject(TextObject* obj, bool textOnly, const fastXMLStartTag& tag) {
  if (!decodeAttrs(obj, tag, {.placementOnly = textOnly})) return decline();
  if (tag.selfClosing) {
    popNS(tag.nsLen);
    return true;
  }

  // The scratch stacks are cut back to their depths on every way out.
  const size_t codesMark = scratchCodes.size();
  const size_t pendingMark = scratchPending.size();
  platform::ScopeExit cutScratch([&] {
    if (scratchCodes.size() > codesMark) scratchCodes.resize(codesMark);
    if (scratchPending.size() > pendingMark) scratchPending.resize(pendingMark);
  });
  fastXMLStartTag child;
  while (nextChildOrEnd(tag.name, &child)) {
    if (!childAccepted(child, tag)) {
      if (!skipElement(child)) return false;
      continue;
    }
    const std::string_view local = child.local;
    bool ok = true;
    if (is(local, "TextCode")) {
      TextCode code;
      ok = decodeTextCode(child, &code);
      if (ok) scratchCodes.push_back(std::move(code));
    } else if (is(local, "CGTransform")) {
      pendingTransform p;
      ok = decodeCGTransform(child, &p.item);
      p.afterCodes = static_cast<int64_t>(scratchCodes.size() - codesMark);
      if (ok) scratchPending.push_back(std::move(p));
    } else if (is(local, "Clips")) {
      ok = decodeClips(child, &obj->Clips);
    } else if (is(local, "FillColor") && !textOnly) {
      ok = decodeFillColor(child, &obj->FillColor);
    } else if (is(local, "StrokeColor") && !textOnly) {
      ok = decodeFillColor(child, &obj->StrokeColor);
    } else if (is(local, "Actions") && !textOnly) {
      ok = handOverActions(child, &obj->Actions);
    } else {
      ok = skipElement(child);
    }
    if (!ok) return decline();
  }
  if (failed) return false;
  popNS(tag.nsLen);

  const std::span<TextCode> codes(scratchCodes.data() + codesMark, scratchCodes.size() - codesMark);
  const std::span<const pendingTransform> pending(scratchPending.data() + pendingMark,
                                                  scratchPending.size() - pendingMark);
  if (!pending.empty() && !codes.empty()) {
    const size_t cg0 = scratchCG.size();
    placeGlyphTransforms(codes, pending, scratchOffsets, scratchLengths, scratchCG);
    obj->CGTransform = arena.allocCGTransforms(std::span<CGTransform>(scratchCG.data() + cg0, scratchCG.size() - cg0));
    scratchCG.resize(cg0);
  }
  if (!codes.empty()) obj->TextCode = arena.allocTextCodes(codes);
  return true;
}

bool fastXMLScanner::decodeTextCode(const fastXMLStartTag& tag, TextCode* out) {
  for (const fastXMLAttr& a : tag.attrs) {
    bool ok = true;
    if (is(a.local, "X")) ok = decodeAttrIntern(a.val, &out->X);
    if (is(a.local, "Y")) ok = decodeAttrIntern(a.val, &out->Y);
    if (is(a.local, "DeltaX")) ok = copyAttr(a.val, &out->DeltaX);
    if (is(a.local, "DeltaY")) ok = copyAttr(a.val, &out->DeltaY);
    if (is(a.local, "Index")) ok = copyAttr(a.val, &out->Index);
    if (!ok) return decline();
  }
  if (!readCharData(tag, &out->Value)) return decline();
  return true;
}

bool fastXMLScanner::decodeCGTransform(const fastXMLStartTag& tag, CGTransform* out) {
  *out = CGTransform{0, 1, 1, ""};
  for (const fastXMLAttr& a : tag.attrs) {
    int64_t* field = nullptr;
    if (is(a.local, "CodePosition")) field = &out->CodePosition;
    if (is(a.local, "CodeCount")) field = &out->CodeCount;
    if (is(a.local, "GlyphCount")) field = &out->GlyphCount;
    if (field != nullptr && !parseFastXMLInt(a.val, field)) return decline();
  }
  if (tag.selfClosing) {
    popNS(tag.nsLen);
    return true;
  }
  fastXMLStartTag child;
  while (nextChildOrEnd(tag.name, &child)) {
    if (childAccepted(child, tag) && is(child.local, "Glyphs")) {
      if (!readCharData(child, &out->Glyphs)) return decline();
    } else if (!skipElement(child)) {
      return false;
    }
  }
  if (failed) return false;
  popNS(tag.nsLen);
  return true;
}

}  // namespace varnel
