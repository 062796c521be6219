// Page staging, the run-wide parse cache, and the rewriting of placeholder
// identifiers in converted objects.

#include "varnel/xpsimport/stage.h"

#include <unordered_set>

namespace varnel {

using platform::Context;
using platform::Error;
using platform::Result;

std::string xpsPageStage::addFont(const std::string& cacheKey, std::shared_ptr<const xpsCachedFont> cached) {
  std::string ph = "__xps_font_" + std::to_string(fonts.size());
  fonts.push_back(xpsStagedFont{ph, cacheKey, std::move(cached)});
  return ph;
}

std::string xpsPageStage::addImage(const std::string& cacheKey, const std::string& imagePart,
                                   const std::string& profilePart, xpsCachedImage cached) {
  std::string ph = "__xps_img_" + std::to_string(images.size());
  images.push_back(xpsStagedImage{ph, cacheKey, imagePart, profilePart, std::move(cached)});
  return ph;
}

std::string xpsPageStage::addColorSpace(const std::string& model, std::vector<uint8_t> icc, const std::string& key) {
  std::string ph = "__xps_cs_" + std::to_string(colorSpaces.size());
  colorSpaces.push_back(xpsStagedColorSpace{ph, key, model, std::move(icc)});
  return ph;
}

int64_t xpsCachedImageCost(std::string_view raw, const platform::image::NRGBA* decoded, bool) {
  int64_t pixels = 0;
  if (decoded != nullptr) {
    const int64_t w = decoded->Rect.Dx(), h = decoded->Rect.Dy();
    if (w > 0 && h > 0) {
      // Checked in steps so that no product overflows.
      if (w > kXPSMaxPayloadCost / 4 || h > kXPSMaxPayloadCost / 4 / w) return kXPSMaxPayloadCost;
      pixels = w * h * 4;
      if (pixels > kXPSMaxPayloadCost) return kXPSMaxPayloadCost;
    }
  }
  return static_cast<int64_t>(raw.size()) + 256 + pixels;
}

xpsSharedParseCache::xpsSharedParseCache(std::shared_ptr<Runtime> rt)
    // At the default budget of 256 MiB payloads get half of it; smaller
    // budgets give up to 128 MiB, larger ones half.
    : payloads_(newRenderCache<std::string, xpsCachedImagePayload>(std::move(rt), kXPSMaxPayloadCost)) {}

std::shared_ptr<xpsSharedParseCache> newXPSSharedParseCache(std::shared_ptr<Runtime> rt) {
  return std::make_shared<xpsSharedParseCache>(std::move(rt));
}

Result<std::shared_ptr<const xpsCachedFont>> xpsSharedParseCache::loadFont(const Context& ctx, const std::string& key,
                                                                          const fontLoader& loader) {
  std::shared_ptr<fontLoad> rec;
  bool isLoader = false;
  {
    std::lock_guard lk(mu_);
    auto it = fonts_.find(key);
    if (it != fonts_.end()) {
      rec = it->second;
    } else {
      rec = std::make_shared<fontLoad>();
      fonts_.emplace(key, rec);
      isLoader = true;
    }
  }
  if (!isLoader) {
    // The loader's writes happen before done closes; the load goes on
    // without a waiter that gives up.
    if (platform::WaitAny({&rec->done, &ctx.Done()}) != 0) return ctx.Err();
    if (rec->err) return rec->err;
    return rec->font;
  }
  auto got = loader();
  if (got.ok() && *got) rec->font = *got;
  else rec->err = got.ok() ? Error::New("XPS font load gave no font") : got.error();
  if (rec->err) {
    std::lock_guard lk(mu_);
    auto it = fonts_.find(key);
    if (it != fonts_.end() && it->second == rec) fonts_.erase(it);
  }
  rec->done.Close();
  if (rec->err) return rec->err;
  return rec->font;
}

Result<xpsCachedImage> xpsSharedParseCache::loadImage(const Context& ctx, const std::string& key,
                                                      const imageLoader& loader) {
  std::shared_ptr<imageMetaLoad> rec;
  bool isLoader = false;
  {
    std::lock_guard lk(mu_);
    auto it = imageMeta_.find(key);
    if (it != imageMeta_.end()) {
      rec = it->second;
    } else {
      rec = std::make_shared<imageMetaLoad>();
      imageMeta_.emplace(key, rec);
      isLoader = true;
    }
  }
  if (!isLoader) {
    if (platform::WaitAny({&rec->done, &ctx.Done()}) != 0) return ctx.Err();
    if (rec->err) return rec->err;
    xpsCachedImage out;
    out.digest = rec->digest;
    out.isRaw = rec->isRaw;
    std::lock_guard lk(mu_);
    if (auto p = payloads_->get(key)) {
      out.raw = p->raw;
      out.decoded = p->decoded;
      out.isRaw = p->isRaw;
    }
    return out;
  }
  auto got = loader();
  {
    std::unique_lock lk(mu_);
    if (!got.ok()) {
      rec->err = got.error();
      auto it = imageMeta_.find(key);
      if (it != imageMeta_.end() && it->second == rec) imageMeta_.erase(it);
      lk.unlock();
      rec->done.Close();
      return rec->err;
    }
    rec->digest = got->digest;
    rec->isRaw = got->isRaw;
    const int64_t cost = xpsCachedImageCost(got->raw, got->decoded.get(), got->isRaw);
    if (cost <= kXPSMaxPayloadCost) payloads_->put(key, xpsCachedImagePayload{got->raw, got->decoded, got->isRaw}, cost);
  }
  rec->done.Close();
  return got;
}

void xpsSharedParseCache::releaseImagePayload(const std::string& key) {
  if (key.empty()) return;
  std::lock_guard lk(mu_);
  payloads_->put(key, xpsCachedImagePayload{}, 0);
}

namespace {

// Placeholders are rewritten at most this deep in nested patterns; the
// conversion itself never nests them further.
constexpr int kMaxRemapDepth = 64;

class remapper {
 public:
  explicit remapper(const std::unordered_map<std::string, std::string>& m) : m_(m) {}

  void objects(std::vector<GraphicObject>& list, int depth) {
    for (GraphicObject& g : list) object(g, depth);
  }

  void container(GraphicContainer& c, int depth) {
    objects(c.Objects, depth);
    for (PageBlock& b : c.PageBlock) container(b, depth);
  }

 private:
  void id(std::string& s) {
    if (s.empty()) return;
    auto it = m_.find(s);
    if (it != m_.end()) s = it->second;
  }
  bool first(const void* p) { return seen_.insert(p).second; }

  void object(GraphicObject& g, int depth) {
    if (g.TextObject && first(g.TextObject.get())) text(*g.TextObject, depth);
    if (g.PathObject && first(g.PathObject.get())) path(*g.PathObject, depth);
    if (g.ImageObject && first(g.ImageObject.get())) image(*g.ImageObject, depth);
    if (g.CompositeObject && first(g.CompositeObject.get())) composite(*g.CompositeObject, depth);
  }
  void text(TextObject& t, int depth) {
    id(t.Font);
    color(t.FillColor, depth);
    color(t.StrokeColor, depth);
    clips(t.Clips, depth);
  }
  void path(PathObject& p, int depth) {
    color(p.FillColor, depth);
    color(p.StrokeColor, depth);
    clips(p.Clips, depth);
  }
  void image(ImageObject& i, int depth) {
    id(i.ResourceID);
    if (i.Border) color(i.Border->BorderColor, depth);
    clips(i.Clips, depth);
  }
  void composite(CompositeObject& o, int depth) {
    id(o.ResourceID);
    clips(o.Clips, depth);
  }
  void clips(const Ref<Clips>& c, int depth) {
    if (!c || !first(c.get())) return;
    for (Clip& clip : c->Clip) {
      for (ClipArea& a : clip.Area) {
        for (PathObject& p : a.Path) path(p, depth);
        for (TextObject& t : a.Text) text(t, depth);
      }
    }
  }
  void shd(ShdColor& c) { id(c.ColorSpace); }
  void points(std::vector<ShdPoint>& pts, std::optional<ShdColor>& back) {
    for (ShdPoint& p : pts)
      if (p.Color) shd(*p.Color);
    if (back) shd(*back);
  }
  void color(const Ref<FillColor>& c, int depth) {
    if (!c || !first(c.get())) return;
    id(c->ColorSpace);
    if (c->AxialShd)
      for (ShdSegment& s : c->AxialShd->Segment) shd(s.Color);
    if (c->RadialShd)
      for (ShdSegment& s : c->RadialShd->Segment) shd(s.Color);
    if (c->GouraudShd) points(c->GouraudShd->Point, c->GouraudShd->BackColor);
    if (c->LaGouraudShd) points(c->LaGouraudShd->Point, c->LaGouraudShd->BackColor);
    if (c->Pattern && depth < kMaxRemapDepth) container(c->Pattern->CellContent, depth + 1);
  }

  const std::unordered_map<std::string, std::string>& m_;
  std::unordered_set<const void*> seen_;
};

}  // namespace

void remapGraphicObjects(std::vector<GraphicObject>& objects,
                         const std::unordered_map<std::string, std::string>& mapping) {
  if (mapping.empty()) return;
  remapper(mapping).objects(objects, 0);
}

}  // namespace varnel
