// Save-time font subsetting: the usage scan over the page model and the
// subsets of the fonts the editor embedded.
#include "varnel/save/fonts.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <thread>

#include "internal/platform/format.h"
#include "varnel/model/resource_id.h"
#include "varnel/page/text_code.h"
#include "varnel/runtime/conversion_pool.h"
#include "varnel/save/references.h"

namespace varnel {

namespace {

constexpr int64_t kCheckEvery = 4096;
constexpr int64_t kMaxListGlyphs = 1 << 20;

platform::Error ctxErr(const platform::Context* ctx) { return ctx != nullptr ? ctx->Err() : platform::Error(); }

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// A decimal number of at most 65535, digits only.
bool parseGlyphNumber(std::string_view s, uint16_t* out) {
  if (s.empty() || s.size() > 5) return false;
  uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  if (v > 0xFFFF) return false;
  *out = static_cast<uint16_t>(v);
  return true;
}

}  // namespace

void editorFontUsage::addGlyph(uint16_t g) {
  // Lists repeat glyphs (and ranges may name every glyph many times over):
  // a bit per glyph keeps the set from being searched for each of them.
  if (seen_.empty()) seen_.assign(65536 / 64, 0);
  uint64_t& word = seen_[g / 64];
  const uint64_t bit = uint64_t{1} << (g % 64);
  if ((word & bit) != 0) return;
  word |= bit;
  glyphs.insert(g);
}

void editorFontUsage::addGlyphRange(uint16_t first, uint16_t last) {
  // A word of 64 glyphs at a time: a range repeated over many lists costs
  // its length / 64, plus one set insertion per glyph new to the set.
  if (seen_.empty()) seen_.assign(65536 / 64, 0);
  for (uint32_t w = first / 64u; w <= last / 64u; ++w) {
    const uint32_t lo = std::max<uint32_t>(first, w * 64), hi = std::min<uint32_t>(last, w * 64 + 63);
    const uint64_t span = hi - lo == 63 ? ~uint64_t{0} : ((uint64_t{1} << (hi - lo + 1)) - 1) << (lo % 64);
    uint64_t fresh = span & ~seen_[w];
    seen_[w] |= span;
    while (fresh != 0) {
      const int bit = std::countr_zero(fresh);
      fresh &= fresh - 1;
      glyphs.insert(static_cast<uint16_t>(w * 64 + static_cast<uint32_t>(bit)));
    }
  }
}

platform::Error editorFontUsage::index(const platform::Context* ctx, std::string_view list) {
  int64_t added = 0;
  int64_t sinceCheck = 0;
  size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && isSpace(list[i])) ++i;
    if (i == list.size()) break;
    size_t j = i;
    while (j < list.size() && !isSpace(list[j])) ++j;
    const std::string_view field = list.substr(i, j - i);
    i = j;
    uint16_t first = 0, last = 0;
    const size_t dash = field.find('-');
    const bool ok = dash == std::string_view::npos
                        ? parseGlyphNumber(field, &first) && ((last = first), true)
                        : parseGlyphNumber(field.substr(0, dash), &first) &&
                              parseGlyphNumber(field.substr(dash + 1), &last) && first <= last;
    if (!ok || added + (int64_t{last} - first + 1) > kMaxListGlyphs) {
      unsafe = true;
      return ctxErr(ctx);
    }
    addGlyphRange(first, last);
    added += int64_t{last} - first + 1;
    sinceCheck += int64_t{last} - first + 1;
    if (sinceCheck >= kCheckEvery) {
      sinceCheck = 0;
      if (platform::Error err = ctxErr(ctx)) return err;
    }
  }
  if (added == 0) unsafe = true;
  return ctxErr(ctx);
}

platform::Error editorFontUsage::text(const platform::Context* ctx, std::string_view local, std::string_view text) {
  if (platform::Error err = ctxErr(ctx)) return err;
  if (local == "Glyphs") {
    int64_t n = 0;
    size_t i = 0;
    auto separator = [](char c) { return c == ',' || isSpace(c); };
    while (i < text.size()) {
      while (i < text.size() && separator(text[i])) ++i;
      if (i == text.size()) break;
      size_t j = i;
      while (j < text.size() && !separator(text[j])) ++j;
      uint16_t g = 0;
      if (!parseGlyphNumber(text.substr(i, j - i), &g)) {
        unsafe = true;
        break;
      }
      addGlyph(g);
      i = j;
      if (++n % kCheckEvery == 0) {
        if (platform::Error err = ctxErr(ctx)) return err;
      }
    }
  } else if (local == "TextCode") {
    auto runes = textCodeRunesContext(ctx != nullptr ? *ctx : platform::Context::Background(), text);
    if (!runes.ok()) return runes.error();
    int64_t n = 0;
    for (char32_t c : *runes) {
      chars.insert(c);
      if (++n % kCheckEvery == 0) {
        if (platform::Error err = ctxErr(ctx)) return err;
      }
    }
  }
  return ctxErr(ctx);
}

namespace {

// Walks every text object of an object tree: the objects themselves, the
// text shapes of clip areas, and the contents of pattern cells.
class fontUsageWalk {
 public:
  fontUsageWalk(const platform::Context& ctx, editorFontUsages& out) : ctx_(ctx), out_(out) {}

  platform::Error object(const GraphicObject& g) {
    if (g.TextObject && g.Kind == ObjectKind::Text) return textObject(*g.TextObject);
    if (g.PathObject && g.Kind == ObjectKind::Path) {
      const PathObject& p = *g.PathObject;
      VARNEL_RETURN_IF_ERROR(paints(p.FillColor.get(), p.StrokeColor.get()));
      return clips(p.Clips.get());
    }
    if (g.ImageObject && g.Kind == ObjectKind::Image) return clips(g.ImageObject->Clips.get());
    // A composite's clips and content are drawn from its vector unit, whose
    // fonts collectEditorFontUsage accounts for.
    return {};
  }

 private:
  editorFontUsage& usage(const std::string& font) {
    const std::string c = editorResourceID(font);
    return out_[c.empty() ? font : c];
  }

  platform::Error textObject(const TextObject& t) {
    editorFontUsage& u = usage(t.Font);
    for (const TextCode& c : t.TextCode) {
      VARNEL_RETURN_IF_ERROR(u.text(&ctx_, "TextCode", c.Value));
      if (!c.Index.empty()) VARNEL_RETURN_IF_ERROR(u.index(&ctx_, c.Index));
    }
    for (const CGTransform& cg : t.CGTransform) VARNEL_RETURN_IF_ERROR(u.text(&ctx_, "Glyphs", cg.Glyphs));
    VARNEL_RETURN_IF_ERROR(paints(t.FillColor.get(), t.StrokeColor.get()));
    return clips(t.Clips.get());
  }

  platform::Error paints(const FillColor* fill, const FillColor* stroke) {
    for (const FillColor* c : {fill, stroke}) {
      if (c == nullptr || !c->Pattern) continue;
      VARNEL_RETURN_IF_ERROR(container(c->Pattern->CellContent));
    }
    return {};
  }

  platform::Error clips(const Clips* cs) {
    if (cs == nullptr) return {};
    for (const Clip& clip : cs->Clip) {
      for (const ClipArea& area : clip.Area) {
        for (const PathObject& p : area.Path) VARNEL_RETURN_IF_ERROR(object(graphicObjectOf(p)));
        for (const TextObject& t : area.Text) VARNEL_RETURN_IF_ERROR(textObject(t));
      }
    }
    return {};
  }

 public:
  template <class Container>
  platform::Error container(const Container& c) {
    platform::Error err;
    c.objects([&](const GraphicObject& g) {
      err = object(g);
      return !err;
    });
    return err;
  }

 private:
  const platform::Context& ctx_;
  editorFontUsages& out_;
};

// A font the editor embedded, with what the save asks of it.
struct fontTask {
  const editorResource* resource = nullptr;
  const FontResource* opened = nullptr;
  FontSubsetRequest request;
  std::string result;
  platform::Error err;
};

}  // namespace

platform::Error collectEditorFontUsage(const platform::Context& ctx, const Editor& e,
                                       const std::vector<PageContent>& pages, editorFontUsages& out) {
  fontUsageWalk walk(ctx, out);
  for (size_t i = 0; i < pages.size(); ++i) {
    if (platform::Error err = ctx.Err()) return err;
    for (const Layer& l : pages[i].Content.Layer) VARNEL_RETURN_IF_ERROR(walk.container(l));
  }
  // Vector units are kept as XML: those that refer to a font are decoded
  // and walked like a page (nested units are entries of their own). A unit
  // that does not decode leaves its fonts whole.
  std::set<std::string> fonts;
  for (const editorResource& r : e.Resources()) {
    if (r.font) fonts.insert(canonicalOrRaw(r.font->ID));
  }
  for (const editorResource& r : e.Resources()) {
    if (r.composite.empty()) continue;
    std::vector<std::string> drawn;
    for (const std::string& ref : r.references) {
      if (fonts.count(canonicalOrRaw(ref)) != 0) drawn.push_back(canonicalOrRaw(ref));
    }
    if (drawn.empty()) continue;
    if (platform::Error err = ctx.Err()) return err;
    platform::Result<editorCompositeNode> def = compositeDefinition(e, r.composite);
    platform::Error err = def.ok() && def->unit ? walk.container(*def->unit) : platform::Error();
    if (platform::Error c = ctx.Err()) return c;
    if (!def.ok() || !def->unit || err) {
      for (const std::string& f : drawn) out[f].unsafe = true;
    }
  }
  return ctx.Err();
}

platform::Result<std::map<std::string, std::string>> subsetNewFonts(const Editor& e, const platform::Context& ctx,
                                                                    const std::vector<PageContent>& pages,
                                                                    const editorProgress& progress) {
  std::map<std::string, std::string> out;
  bool any = false;
  for (const editorResource& r : e.Resources()) any = any || (r.font && !r.data.empty() && !r.name.empty());
  if (!any) return out;
  const std::shared_ptr<const FontResourceBackend> backend = e.fontResources();
  if (!backend) return out;  // nothing can cut the fonts: they are written whole

  editorFontUsages usage;
  if (platform::Error err = collectEditorFontUsage(ctx, e, pages, usage)) return err;

  std::vector<fontTask> tasks;
  std::set<std::string> names;
  for (const editorResource& r : e.Resources()) {
    if (!r.font || r.data.empty() || r.name.empty() || !names.insert(r.name).second) continue;
    auto it = usage.find(canonicalOrRaw(r.font->ID));
    if (it == usage.end() || it->second.unsafe) continue;
    if (it->second.chars.empty() && it->second.glyphs.empty()) continue;
    fontTask t;
    t.resource = &r;
    if (auto f = e.Fonts().find(canonicalOrRaw(r.font->ID)); f != e.Fonts().end()) t.opened = f->second.get();
    t.request.Characters = it->second.chars;
    t.request.Glyphs = it->second.glyphs;
    tasks.push_back(std::move(t));
  }
  if (tasks.empty()) return out;

  const int64_t n = static_cast<int64_t>(tasks.size());
  if (platform::Error err = report(progress, "fonts", 0, n)) return err;
  auto run = [&](fontTask& t) {
    auto cut = backend->SubsetFontResource(ctx, t.resource->data, t.opened, t.request);
    if (!cut.ok()) {
      t.err = cut.error();
    } else {
      t.result = std::move(*cut);
    }
  };
  // Fonts are cut independently; several at once when the conversion may
  // use more than one worker. The backend shares nothing between calls.
  const int workers = std::min<int64_t>(conversionWorkers(ctx), n);
  if (workers < 2) {
    for (int64_t i = 0; i < n; ++i) {
      run(tasks[static_cast<size_t>(i)]);
      if (tasks[static_cast<size_t>(i)].err) return tasks[static_cast<size_t>(i)].err;
      if (platform::Error err = report(progress, "fonts", i + 1, n)) return err;
    }
  } else {
    std::atomic<size_t> next{0};
    std::vector<std::thread> threads;
    threads.reserve(static_cast<size_t>(workers));
    for (int w = 0; w < workers; ++w) {
      threads.emplace_back([&] {
        for (size_t i = next++; i < tasks.size(); i = next++) {
          if (ctx.Err()) return;
          run(tasks[i]);
        }
      });
    }
    for (std::thread& th : threads) th.join();
    if (platform::Error err = ctx.Err()) return err;
    for (const fontTask& t : tasks) {
      if (t.err) return t.err;
    }
    if (platform::Error err = report(progress, "fonts", n, n)) return err;
  }
  for (fontTask& t : tasks) {
    if (!t.result.empty() && t.result.size() < t.resource->data.size()) out[t.resource->name] = std::move(t.result);
  }
  return out;
}

platform::Result<std::map<std::string, std::string>> subsetSnapshotFonts(const Editor& e,
                                                                         const platform::Context& ctx,
                                                                         const editorProgress& progress) {
  if (platform::Error err = ctx.Err()) return err;
  if (!e.Source()) return std::map<std::string, std::string>{};
  static_cast<void>(progress);  // reported by the source-package pass once it exists
  return platform::Errorf("subset fonts of the source package: %w",
                          platform::Error::New("opening packages for editing is not available"));
}

platform::Result<std::map<std::string, std::string>> subsetFonts(const Editor& e, const platform::Context& ctx,
                                                                 const editorProgress& progress) {
  auto fresh = subsetNewFonts(e, ctx, e.Pages(), progress);
  if (!fresh.ok()) return fresh.error();
  auto snapshot = subsetSnapshotFonts(e, ctx, progress);
  if (!snapshot.ok()) return snapshot.error();
  for (auto& [name, data] : *snapshot) (*fresh)[name] = std::move(data);
  return std::move(*fresh);
}

}  // namespace varnel
