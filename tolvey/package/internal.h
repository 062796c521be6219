// Internal to the package folder: pooled read buffers for the XML readers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/platform/result.h"
#include "internal/platform/zip/zip.h"

namespace tolvey {

// One entry read into a buffer of the process-wide pool (buffers up to 8 MiB
// are reused). Give it back with releaseReadBuffer once its bytes are no
// longer used.
platform::Result<std::unique_ptr<std::vector<uint8_t>>> readEntryPooledFor(const std::string& key,
                                                                           const platform::zip::File& f,
                                                                           uint64_t allowance);
void releaseReadBuffer(std::unique_ptr<std::vector<uint8_t>> buf);

}  // namespace tolvey
