#include "varnel/page/arena.h"

namespace varnel {

size_t graphicObjectArena::chunkCapacity(Pool p) const {
  switch (p) {
    case Pool::kTexts: return texts_.cap;
    case Pool::kPaths: return paths_.cap;
    case Pool::kImages: return images_.cap;
    case Pool::kComposites: return composites_.cap;
    case Pool::kTextCodes: return textCodes_.cap;
    case Pool::kCGTransforms: return cgTransforms_.cap;
    case Pool::kFillColors: return fillColors_.cap;
  }
  return 0;
}

size_t graphicObjectArena::chunkUsed(Pool p) const {
  switch (p) {
    case Pool::kTexts: return texts_.used;
    case Pool::kPaths: return paths_.used;
    case Pool::kImages: return images_.used;
    case Pool::kComposites: return composites_.used;
    case Pool::kTextCodes: return textCodes_.used;
    case Pool::kCGTransforms: return cgTransforms_.used;
    case Pool::kFillColors: return fillColors_.used;
  }
  return 0;
}

}  // namespace varnel
