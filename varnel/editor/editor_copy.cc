#include "varnel/editor/editor_copy.h"

namespace varnel {

namespace {

template <class T>
PooledList<T> copyElements(const PooledList<T>& list) {
  if (list.empty()) return {};
  PooledList<T> out;
  out.reserve(list.size());
  for (const T& v : list) out.push_back(v);
  return out;
}

template <class T>
Ref<T> fresh(T value) {
  return makeRef<T>(std::move(value));
}

// One allocation for all the records of a kind in a batch; each record is
// handed out as a reference that keeps the whole block alive.
template <class T>
class recordBlock {
 public:
  explicit recordBlock(size_t n) : block_(n ? std::shared_ptr<T[]>(new T[n]) : nullptr) {}
  Ref<T> next(T value) {
    T* slot = &block_[used_++];
    *slot = std::move(value);
    return Ref<T>(std::shared_ptr<T>(block_, slot));
  }

 private:
  std::shared_ptr<T[]> block_;
  size_t used_ = 0;
};

// The common steps of a layer and a vector unit.
void copyContainer(GraphicContainer& c) {
  c.PageBlock = copyEditorPageBlocks(c.PageBlock);
  if (!c.Objects.empty()) c.Objects = copyEditorGraphicObjectsBatch(platform::Context(), c.Objects).value();
}

}  // namespace

TextObject copyEditorTextObject(const TextObject& o) {
  TextObject c = o;
  c.StrokeColor = cloneEditorValue(o.StrokeColor);
  c.FillColor = cloneEditorValue(o.FillColor);
  c.Clips = cloneEditorValue(o.Clips);
  c.CGTransform = copyElements(o.CGTransform);
  c.TextCode = copyElements(o.TextCode);
  return c;
}

PathObject copyEditorPathObject(const PathObject& o) {
  PathObject c = o;
  c.StrokeColor = cloneEditorValue(o.StrokeColor);
  c.FillColor = cloneEditorValue(o.FillColor);
  c.Clips = cloneEditorValue(o.Clips);
  return c;
}

ImageObject copyEditorImageObject(const ImageObject& o) {
  ImageObject c = o;
  c.Border = cloneEditorValue(o.Border);
  c.Clips = cloneEditorValue(o.Clips);
  return c;
}

CompositeObject copyEditorCompositeObject(const CompositeObject& o) {
  CompositeObject c = o;
  c.Clips = cloneEditorValue(o.Clips);
  return c;
}

GraphicObject copyEditorGraphicObject(const GraphicObject& g) {
  GraphicObject c = g;
  c.pageBlocks = copyElements(g.pageBlocks);
  const ObjectKind k = g.Kind;
  if (k == ObjectKind::Text && g.TextObject) c.TextObject = fresh(copyEditorTextObject(*g.TextObject));
  if (k == ObjectKind::Path && g.PathObject) c.PathObject = fresh(copyEditorPathObject(*g.PathObject));
  if (k == ObjectKind::Image && g.ImageObject) c.ImageObject = fresh(copyEditorImageObject(*g.ImageObject));
  if (k == ObjectKind::Composite && g.CompositeObject) {
    c.CompositeObject = fresh(copyEditorCompositeObject(*g.CompositeObject));
  }
  return c;
}

platform::Result<std::vector<GraphicObject>> copyEditorGraphicObjectsBatch(const platform::Context& ctx,
                                                                          const std::vector<GraphicObject>& list) {
  if (list.empty()) return std::vector<GraphicObject>{};
  size_t texts = 0, paths = 0, images = 0, composites = 0;
  for (const GraphicObject& g : list) {
    texts += g.TextObject ? 1 : 0;
    paths += g.PathObject ? 1 : 0;
    images += g.ImageObject ? 1 : 0;
    composites += g.CompositeObject ? 1 : 0;
  }
  recordBlock<TextObject> textBlock(texts);
  recordBlock<PathObject> pathBlock(paths);
  recordBlock<ImageObject> imageBlock(images);
  recordBlock<CompositeObject> compositeBlock(composites);
  std::vector<GraphicObject> out;
  out.reserve(list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    if (i % 256 == 0 && ctx.Err()) return ctx.Err();
    const GraphicObject& g = list[i];
    GraphicObject c = g;
    c.pageBlocks = copyElements(g.pageBlocks);
    if (g.TextObject) c.TextObject = textBlock.next(copyEditorTextObject(*g.TextObject));
    if (g.PathObject) c.PathObject = pathBlock.next(copyEditorPathObject(*g.PathObject));
    if (g.ImageObject) c.ImageObject = imageBlock.next(copyEditorImageObject(*g.ImageObject));
    if (g.CompositeObject) c.CompositeObject = compositeBlock.next(copyEditorCompositeObject(*g.CompositeObject));
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<PageBlock> copyEditorPageBlocks(const std::vector<PageBlock>& blocks) {
  std::vector<PageBlock> out;
  out.reserve(blocks.size());
  for (const PageBlock& b : blocks) {
    PageBlock c = b;
    if (!b.Objects.empty()) c.Objects = copyEditorGraphicObjectsBatch(platform::Context(), b.Objects).value();
    c.blocks() = copyEditorPageBlocks(b.blocks());
    out.push_back(std::move(c));
  }
  return out;
}

Layer copyEditorLayer(const Layer& layer) {
  Layer c = layer;
  copyContainer(c);
  return c;
}

CompositeGraphicUnit copyEditorCompositeGraphicUnit(const CompositeGraphicUnit& unit) {
  CompositeGraphicUnit c = unit;
  copyContainer(c);
  return c;
}

PageContent copyEditorPageContent(const PageContent& page) {
  PageContent c = page;  // Template, PageRes and Actions are value lists; pageResources stays shared
  std::vector<Layer> layers;
  layers.reserve(page.Content.Layer.size());
  for (const Layer& l : page.Content.Layer) layers.push_back(copyEditorLayer(l));
  c.Content.Layer = std::move(layers);
  return c;
}

}  // namespace varnel
