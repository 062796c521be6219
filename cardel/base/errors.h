// The rasteriser module's sentinel errors. Bad arguments give
// ErrInvalidArgument and change nothing; exceeded limits give
// ErrResourceLimitExceeded; cancellation returns the context's own error.
#pragma once

#include "internal/platform/errors.h"

namespace cardel {

const platform::Error& ErrInvalidArgument();        // "invalid argument"
const platform::Error& ErrResourceLimitExceeded();  // "resource limit exceeded"

}  // namespace cardel
