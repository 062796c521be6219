// Annotations as the package reader serves them: the records of the
// annotation parts with the page-content model's Appearance, and the walk
// over the objects of a page block that renderers and link sources use for
// appearances and layers.
#pragma once

#include <memory>
#include <vector>

#include "varnel/model/annotation.h"
#include "varnel/page/page_model.h"

namespace varnel {

using Annotation = AnnotationOf<Appearance>;
using PageAnnot = PageAnnotOf<Appearance>;

// The annotations of one page as the Reader files them: never modified once
// filed (a later load files a new list), so readers and forks share them.
using annotationList = std::shared_ptr<const std::vector<Annotation>>;

// Hands every object of `block` to yield(const GraphicObject&) -> bool with
// the chain of enclosing block IDs (`chain`, which may be null, followed by
// the block's own ID; the given chain is never changed): the block's
// ordered list when it is filled, entries without a chain of their own
// getting the new one; otherwise its nested blocks, depth first. False when
// yield asked to stop.
template <class Yield>
bool yieldPageBlockPtrs(const PageBlock& block, const PageBlockChain* chain, Yield&& yield) {
  static const PageBlockChain kNone;
  return yieldPageBlockObjects(chain != nullptr ? *chain : kNone, yield, block);
}

}  // namespace varnel
