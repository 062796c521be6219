// Chunked pools for the records of one page decode.
//
// A page holds hundreds or thousands of objects; taking each object, colour
// and text-code list from the heap on its own dominates the cost of decoding
// it. The fast page decoder (and the XPS importer, which builds the same
// records) takes them from a graphicObjectArena instead: one pool per record
// kind, each with a current chunk filled from the front. A full chunk is
// replaced by a new one twice its size (up to a cap) and never touched
// again; the records handed out share ownership of their chunk, so a chunk
// lives exactly as long as some record of the page refers into it. An arena
// belongs to one decode on one thread.
//
// Optional scalar attributes (Alpha, Visible, DashOffset ...) are held by
// value in the records (std::optional), so they need no pool of their own.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <span>

#include "varnel/page/page_model.h"

namespace varnel {

class graphicObjectArena {
 public:
  // Pools whose current chunk can be inspected (for tests and statistics).
  enum class Pool { kTexts, kPaths, kImages, kComposites, kTextCodes, kCGTransforms, kFillColors };

  // One zero-valued record, filled in place by the caller.
  Ref<TextObject> allocText() { return texts_.one(16, 256); }
  Ref<PathObject> allocPath() { return paths_.one(16, 256); }
  Ref<ImageObject> allocImage() { return images_.one(4, 64); }
  Ref<CompositeObject> allocComposite() { return composites_.one(4, 64); }
  Ref<FillColor> allocFillColor() { return fillColors_.one(16, 256); }
  // One zero-valued text code as a list of one.
  PooledList<TextCode> allocTextCode() {
    Ref<TextCode> slot = textCodes_.one(16, 256);
    return PooledList<TextCode>(std::move(slot), 1);
  }

  // Moves the items into the pool and returns a list viewing exactly them
  // (capacity equal to length: appending to it copies it elsewhere). A list
  // never spans two chunks; one longer than the largest chunk size gets a
  // chunk of its own size.
  PooledList<TextCode> allocTextCodes(std::span<TextCode> items) { return textCodes_.list(items, 32, 512); }
  PooledList<varnel::CGTransform> allocCGTransforms(std::span<varnel::CGTransform> items) {
    return cgTransforms_.list(items, 32, 512);
  }

  // The capacity and fill of a pool's current chunk (0, 0 before its first
  // request).
  size_t chunkCapacity(Pool p) const;
  size_t chunkUsed(Pool p) const;

 private:
  template <class T>
  struct ChunkPool {
    std::shared_ptr<T[]> chunk;
    size_t cap = 0;
    size_t used = 0;

    void replace(size_t capacity) {
      chunk.reset(new T[capacity]);
      cap = capacity;
      used = 0;
    }

    Ref<T> one(size_t first, size_t largest) {
      if (!chunk || used == cap) replace(chunk ? std::min(cap * 2, largest) : first);
      return Ref<T>(std::shared_ptr<T>(chunk, &chunk[used++]));
    }

    PooledList<T> list(std::span<T> items, size_t first, size_t largest) {
      const size_t n = items.size();
      if (n == 0) return PooledList<T>();
      if (!chunk || cap - used < n) {
        const size_t next = chunk ? std::min(cap * 2, largest) : first;
        replace(std::max(n, next));
      }
      T* dst = &chunk[used];
      for (size_t i = 0; i < n; ++i) dst[i] = std::move(items[i]);
      used += n;
      return PooledList<T>(std::shared_ptr<T>(chunk, dst), n);
    }
  };

  ChunkPool<TextObject> texts_;
  ChunkPool<PathObject> paths_;
  ChunkPool<ImageObject> images_;
  ChunkPool<CompositeObject> composites_;
  ChunkPool<TextCode> textCodes_;
  ChunkPool<varnel::CGTransform> cgTransforms_;
  ChunkPool<FillColor> fillColors_;
};

}  // namespace varnel
