// Kept for code written against the earlier name of fields.h.
#pragma once

#include "internal/platform/text/fields.h"
