// The plain value syntaxes of package and page markup: numbers, names
// without colon, text, and dates.
#pragma once

#include <string_view>

#include "internal/platform/result.h"

namespace tolvey {

// A decimal number with optional sign, fraction and exponent, surrounded by
// optional white space; the nearest double. Values beyond the finite range
// fail; values below the smallest subnormal read as zero.
platform::Result<double> xmlNumber(std::string_view text);

// An XML name without colon.
bool xmlNCName(std::string_view text);

// Valid UTF-8 of accepted XML characters only.
bool xmlTextValid(std::string_view text);

// An xml:lang value of fixed markup: after trimming white space, subtags
// of one to eight ASCII letters separated by "-", digits allowed from the
// second subtag on.
bool fixedLanguageTag(std::string_view text);

// A date of XML Schema's date-time type (dateTime = true) or of the W3C
// date-time profile (year, year-month, date, or date and time with a zone).
bool xmlDateValue(std::string_view text, bool dateTime);

}  // namespace tolvey
