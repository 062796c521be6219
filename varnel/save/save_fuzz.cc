// The byte-level mask scanner meets XML parts of any origin: it must never
// read out of bounds, and what it vouches for must be canonical identifiers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "varnel/model/resource_id.h"
#include "varnel/save/save.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  std::optional<std::vector<std::string>> ids = varnel::scanImageMasksFast(in);
  if (ids) {
    for (const std::string& id : *ids) {
      if (id.empty() || varnel::editorResourceID(id) != id) std::abort();
    }
  }
  return 0;
}
