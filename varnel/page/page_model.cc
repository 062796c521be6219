#include "varnel/page/page_model.h"

namespace varnel {

// The walks hand out references to records the container owns; consumers
// only read through them.
GraphicObject graphicObjectOf(const TextObject& o, PageBlockChain chain) {
  GraphicObject g;
  g.Type = "TextObject";
  g.TextObject = borrowRef(const_cast<TextObject*>(&o));
  g.pageBlocks = std::move(chain);
  return g;
}

GraphicObject graphicObjectOf(const PathObject& o, PageBlockChain chain) {
  GraphicObject g;
  g.Type = "PathObject";
  g.PathObject = borrowRef(const_cast<PathObject*>(&o));
  g.pageBlocks = std::move(chain);
  return g;
}

GraphicObject graphicObjectOf(const ImageObject& o, PageBlockChain chain) {
  GraphicObject g;
  g.Type = "ImageObject";
  g.ImageObject = borrowRef(const_cast<ImageObject*>(&o));
  g.pageBlocks = std::move(chain);
  return g;
}

GraphicObject graphicObjectOf(const CompositeObject& o, PageBlockChain chain) {
  GraphicObject g;
  g.Type = "CompositeObject";
  g.CompositeObject = borrowRef(const_cast<CompositeObject*>(&o));
  g.pageBlocks = std::move(chain);
  return g;
}

void fillTypedObjects(const std::vector<GraphicObject>& objects, std::vector<TextObject>* texts,
                      std::vector<PathObject>* paths, std::vector<ImageObject>* images,
                      std::vector<CompositeObject>* composites) {
  size_t nt = 0, np = 0, ni = 0, nc = 0;
  auto isText = [](const GraphicObject& g) { return (g.Type == "TextObject" || g.Type == "Text") && g.TextObject; };
  auto isPath = [](const GraphicObject& g) { return (g.Type == "PathObject" || g.Type == "Path") && g.PathObject; };
  auto isImage = [](const GraphicObject& g) { return g.Type == "ImageObject" && g.ImageObject; };
  auto isComposite = [](const GraphicObject& g) { return g.Type == "CompositeObject" && g.CompositeObject; };
  for (const GraphicObject& g : objects) {
    nt += isText(g);
    np += isPath(g);
    ni += isImage(g);
    nc += isComposite(g);
  }
  *texts = {};
  *paths = {};
  *images = {};
  *composites = {};
  texts->reserve(nt);
  paths->reserve(np);
  images->reserve(ni);
  composites->reserve(nc);
  for (const GraphicObject& g : objects) {
    if (isText(g)) texts->push_back(*g.TextObject);
    if (isPath(g)) paths->push_back(*g.PathObject);
    if (isImage(g)) images->push_back(*g.ImageObject);
    if (isComposite(g)) composites->push_back(*g.CompositeObject);
  }
}

}  // namespace varnel
