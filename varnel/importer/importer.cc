#include "varnel/importer/importer.h"

#include <algorithm>

namespace varnel {

void wipeImportPassword(ImportOptions& o) {
  // volatile stores so that the zeroing is not dropped as a dead write.
  volatile uint8_t* p = o.Password.data();
  for (size_t i = 0; i < o.Password.size(); ++i) p[i] = 0;
  o.Password.clear();
}

}  // namespace varnel
