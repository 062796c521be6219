// Error helpers of the ICC code: a sentinel of the XPS library wrapped with
// a fixed detail ("invalid document: ICC profile header").
#pragma once

#include <string_view>

#include "internal/platform/errors.h"
#include "internal/platform/format.h"
#include "tolvey/base/vocabulary.h"

namespace tolvey::icc_internal {

inline platform::Error invalid(std::string_view detail) {
  return platform::Errorf("%w: %s", ErrInvalidDocument(), detail);
}
inline platform::Error unsupported(std::string_view detail) {
  return platform::Errorf("%w: %s", ErrUnsupportedFeature(), detail);
}
inline platform::Error limit(std::string_view detail) {
  return platform::Errorf("%w: %s", ErrResourceLimitExceeded(), detail);
}

}  // namespace tolvey::icc_internal
