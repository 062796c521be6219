// The reader's state as its own folder reaches it: free functions of the
// reader (scoped lookups, caches that load through a Reader) and the
// reader's tests. Nothing outside varnel/reader includes this header; other
// code uses the Reader's operations.
#pragma once

#include "varnel/reader/reader.h"

namespace varnel {

struct readerInternal {
  static readerState& state(Reader& r) { return r; }
  static const readerState& state(const Reader& r) { return r; }
  // A shallow copy: the archive, the index and the shared caches shared.
  static void copy(Reader& dst, const Reader& src) { dst.copyStateFrom(src); }
};

}  // namespace varnel
