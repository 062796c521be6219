#include "varnel/page/page_model.h"

#include <map>
#include <unordered_map>
#include <utility>

namespace varnel {

namespace {

void setRecord(GraphicObject& g, Ref<TextObject> r) {
  g.Kind = ObjectKind::Text;
  g.TextObject = std::move(r);
}
void setRecord(GraphicObject& g, Ref<PathObject> r) {
  g.Kind = ObjectKind::Path;
  g.PathObject = std::move(r);
}
void setRecord(GraphicObject& g, Ref<ImageObject> r) {
  g.Kind = ObjectKind::Image;
  g.ImageObject = std::move(r);
}
void setRecord(GraphicObject& g, Ref<CompositeObject> r) {
  g.Kind = ObjectKind::Composite;
  g.CompositeObject = std::move(r);
}

template <class T>
GraphicObject entryOf(Ref<T> r, PageBlockChain chain) {
  GraphicObject g;
  setRecord(g, std::move(r));
  g.pageBlocks = std::move(chain);
  return g;
}

// The walks hand out references to records the container owns; consumers
// only read through them. A record handed over by value is owned by its
// entry.
template <class T>
GraphicObject borrowedEntry(const T& o, PageBlockChain chain) {
  return entryOf(borrowRef(const_cast<T*>(&o)), std::move(chain));
}

template <class T>
GraphicObject ownedEntry(T&& o, PageBlockChain chain) {
  return entryOf(makeRef<T>(std::move(o)), std::move(chain));
}

}  // namespace

GraphicObject graphicObjectOf(const TextObject& o, PageBlockChain chain) { return borrowedEntry(o, std::move(chain)); }
GraphicObject graphicObjectOf(const PathObject& o, PageBlockChain chain) { return borrowedEntry(o, std::move(chain)); }
GraphicObject graphicObjectOf(const ImageObject& o, PageBlockChain chain) { return borrowedEntry(o, std::move(chain)); }
GraphicObject graphicObjectOf(const CompositeObject& o, PageBlockChain chain) {
  return borrowedEntry(o, std::move(chain));
}
GraphicObject graphicObjectOf(TextObject&& o, PageBlockChain chain) { return ownedEntry(std::move(o), std::move(chain)); }
GraphicObject graphicObjectOf(PathObject&& o, PageBlockChain chain) { return ownedEntry(std::move(o), std::move(chain)); }
GraphicObject graphicObjectOf(ImageObject&& o, PageBlockChain chain) { return ownedEntry(std::move(o), std::move(chain)); }
GraphicObject graphicObjectOf(CompositeObject&& o, PageBlockChain chain) {
  return ownedEntry(std::move(o), std::move(chain));
}

const GraphicUnit* GraphicObject::unit() const {
  if (TextObject) return TextObject.get();
  if (PathObject) return PathObject.get();
  if (ImageObject) return ImageObject.get();
  if (CompositeObject) return CompositeObject.get();
  return nullptr;
}

namespace {

// Replaces every shared sub-record of the records it is given by a copy,
// once per original record, so that what the original shared the copy
// shares too.
class deepCopier {
 public:
  template <class T>
  Ref<T> ref(const Ref<T>& r) {
    if (!r) return {};
    if (auto it = memo_.find(r.get()); it != memo_.end()) return Ref<T>(std::static_pointer_cast<T>(it->second));
    auto n = std::make_shared<T>(*r);
    memo_[r.get()] = n;
    fix(*n);
    return Ref<T>(std::move(n));
  }

  // Lists are copied once per stretch of items, so copies that shared
  // their items share the new ones.
  template <class T>
  PooledList<T> list(const PooledList<T>& l) {
    if (l.empty()) return {};
    const std::pair<const void*, size_t> key(l.data(), l.size());
    if (auto it = lists_.find(key); it != lists_.end()) return *std::static_pointer_cast<PooledList<T>>(it->second);
    auto copy = std::make_shared<PooledList<T>>(l.to_vector());
    lists_[key] = copy;
    return *copy;
  }

  void fix(TextObject& t) {
    t.StrokeColor = ref(t.StrokeColor);
    t.FillColor = ref(t.FillColor);
    t.CGTransform = list(t.CGTransform);
    t.TextCode = list(t.TextCode);
    t.Clips = ref(t.Clips);
  }
  void fix(PathObject& p) {
    p.StrokeColor = ref(p.StrokeColor);
    p.FillColor = ref(p.FillColor);
    p.Clips = ref(p.Clips);
  }
  void fix(ImageObject& i) {
    i.Border = ref(i.Border);
    i.Clips = ref(i.Clips);
  }
  void fix(CompositeObject& c) { c.Clips = ref(c.Clips); }
  void fix(ImageBorder& b) { b.BorderColor = ref(b.BorderColor); }
  void fix(FillColor& c) {
    if (c.Pattern) fix(c.Pattern->CellContent);
  }
  void fix(Clips& c) {
    for (Clip& clip : c.Clip) {
      for (ClipArea& a : clip.Area) {
        for (PathObject& p : a.Path) fix(p);
        for (TextObject& t : a.Text) fix(t);
      }
    }
  }
  void fix(DrawParam& p) {
    p.FillColor = ref(p.FillColor);
    p.StrokeColor = ref(p.StrokeColor);
  }
  void fix(GraphicContainer& c) {
    for (GraphicObject& g : c.Objects) {
      g.TextObject = ref(g.TextObject);
      g.PathObject = ref(g.PathObject);
      g.ImageObject = ref(g.ImageObject);
      g.CompositeObject = ref(g.CompositeObject);
      g.pageBlocks = list(g.pageBlocks);
    }
    for (PageBlock& b : c.blocks()) fix(b);
  }

 private:
  std::unordered_map<const void*, std::shared_ptr<void>> memo_;
  std::map<std::pair<const void*, size_t>, std::shared_ptr<void>> lists_;
};

}  // namespace

std::shared_ptr<DrawParam> cloneDrawParamPtr(const DrawParam& p) {
  auto out = std::make_shared<DrawParam>(p);
  deepCopier c;
  c.fix(*out);
  return out;
}

std::shared_ptr<CompositeGraphicUnit> cloneCompositeUnitPtr(const CompositeGraphicUnit& u) {
  auto out = std::make_shared<CompositeGraphicUnit>(u);
  deepCopier c;
  c.fix(*out);
  return out;
}

}  // namespace varnel
