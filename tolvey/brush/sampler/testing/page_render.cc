#include "tolvey/brush/sampler/testing/page_render.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "internal/platform/format.h"
#include "tolvey/brush/sampler/services.h"
#include "tolvey/document/caches.h"
#include "tolvey/document/reader.h"
#include "tolvey/render/fontsource.h"
#include "tolvey/render/options.h"
#include "tolvey/render/renderer.h"

namespace tolvey::testing {

namespace {

class fileSource final : public platform::ReaderAt {
 public:
  explicit fileSource(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  platform::Result<size_t> ReadAt(std::span<uint8_t> buf, int64_t off) const override {
    if (off < 0) return platform::Error::New("negative offset");
    if (static_cast<uint64_t>(off) >= bytes_.size()) return size_t{0};
    const size_t n = std::min(buf.size(), bytes_.size() - static_cast<size_t>(off));
    std::memcpy(buf.data(), bytes_.data() + off, n);
    return n;
  }
  int64_t Size() const override { return static_cast<int64_t>(bytes_.size()); }

 private:
  std::string bytes_;
};

std::vector<ElementRef> withoutGlyphs(const std::vector<ElementRef>& in, int64_t* dropped);


// A brush whose visual (if any) has no Glyphs elements.
BrushRef brushWithoutGlyphs(const BrushRef& b, int64_t* dropped) {
  if (!b || !b->Visual) return b;
  auto copy = std::make_shared<Brush>(*b);
  auto v = withoutGlyphs({b->Visual}, dropped);
  copy->Visual = v.empty() ? nullptr : v[0];
  return copy;
}

// The scene without Glyphs elements (elements copied where they change),
// also inside visual brushes and opacity masks.
std::vector<ElementRef> withoutGlyphs(const std::vector<ElementRef>& in, int64_t* dropped) {
  std::vector<ElementRef> out;
  for (const auto& e : in) {
    if (!e) continue;
    if (e->kind() == ElementKind::kGlyphs) {
      ++*dropped;
      auto empty = std::make_shared<Canvas>();
      empty->Part = e->Part;
      out.push_back(empty);  // keeps visuals made of one run present
      continue;
    }
    if (const Canvas* c = asCanvas(e.get())) {
      auto copy = std::make_shared<Canvas>(*c);
      copy->Elements = withoutGlyphs(c->Elements, dropped);
      copy->OpacityMask = brushWithoutGlyphs(c->OpacityMask, dropped);
      out.push_back(copy);
      continue;
    }
    if (const Path* p = asPath(e.get())) {
      auto copy = std::make_shared<Path>(*p);
      copy->Fill = brushWithoutGlyphs(p->Fill, dropped);
      copy->Stroke = brushWithoutGlyphs(p->Stroke, dropped);
      copy->OpacityMask = brushWithoutGlyphs(p->OpacityMask, dropped);
      out.push_back(copy);
      continue;
    }
    out.push_back(e);
  }
  return out;
}

}  // namespace

platform::Result<PageRenderResult> RenderPackagePage(const std::string& path, int64_t index,
                                                     const PageRenderOptions& o) {
  auto src = std::make_shared<fileSource>(path);
  ReaderOptions ro;
  ro.Warning = [](const Diagnostic&) {};
  const platform::Context ctx;
  VARNEL_ASSIGN_OR_RETURN(auto reader, Reader::NewReader(ctx, src, src->Size(), &ro));
  VARNEL_ASSIGN_OR_RETURN(Page page, reader->Page(ctx, index));
  RenderOptions opts;
  opts.DPI = o.dpi;
  opts.Workers = o.workers;
  opts.Samples = o.samples;
  VARNEL_ASSIGN_OR_RETURN(auto set, settings(&ctx, &opts));
  sceneRenderOptions s = set.first;
  s.format = reader->format();
  auto parts = std::make_shared<packagePartSource>(reader->pkg());
  auto colors = std::make_shared<sceneColorCache>(parts.get(), s.profileBytes, s.profiles);
  s.color = [colors](const std::string& part, const Color& c) { return colors->vector(part, c); };
  auto images = std::make_shared<sceneImageCache>(parts.get(), colors.get(), reader->format(), s.images,
                                                  s.imagePixels, s.imageBytes, ctx);
  const sceneBrushServices brushes = newSceneBrushServices(colors, images);
  // The product's font loader: a font cache of this render over the package.
  s.font = newSceneFontLoader(reader->pkg(), ctx, s.fontBytes, s.fonts);
  PageRenderResult res;
  std::vector<ElementRef> elements = page.Elements;
  if (o.dropGlyphs) elements = withoutGlyphs(elements, &res.droppedGlyphs);
  const double scale = o.dpi / 96;
  const int64_t w = static_cast<int64_t>(std::ceil(page.Width * scale - 1e-9));
  const int64_t h = static_cast<int64_t>(std::ceil(page.Height * scale - 1e-9));
  // Like the element road, a page left at the default work limit gets one
  // scaled to its output size.
  s.work = defaultScaledSceneWork(0, 0, w, h, s.samples, s.work);
  VARNEL_ASSIGN_OR_RETURN(res.image, renderScene(elements, 0, 0, w, h, set.second, s, brushes));
  return res;
}

void WriteRawRGBA(const std::string& path, const platform::image::NRGBA& img) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(img.Pix.data()), static_cast<std::streamsize>(img.Pix.size()));
}

}  // namespace tolvey::testing
