// Telling XPS 1.0 from OpenXPS by the package alone.
#pragma once

#include <memory>
#include <string>

#include "internal/platform/context.h"
#include "internal/platform/io.h"
#include "internal/platform/result.h"
#include "tolvey/package/opc.h"

namespace tolvey {

// The fixed representation of an opened package: the format of its single
// fixed-representation relationship and the part it targets (resolved, not
// looked up). "%w: multiple fixed representations", "%w: external fixed
// representation", "%w: missing fixed representation relationship".
struct fixedRepresentation {
  Format format = Format::kUnknown;
  std::string sequence;
};
platform::Result<fixedRepresentation> readFixedRepresentation(const platform::Context& ctx, const packageReader& pkg);

// Opens the bytes as an OPC package and returns the format of its single
// fixed-representation relationship, which must point to a part holding a
// fixed document sequence.
platform::Result<Format> DetectFormat(const platform::Context& ctx, std::shared_ptr<const platform::ReaderAt> src,
                                      int64_t size);

}  // namespace tolvey
