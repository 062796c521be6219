#include "tolvey/brush/sampler/image.h"

#include <gtest/gtest.h>

namespace tolvey {
namespace {
}  // namespace
}  // namespace tolvey
