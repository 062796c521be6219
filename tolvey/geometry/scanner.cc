#include "tolvey/geometry/scanner.h"

#include <cmath>

#include "internal/platform/format.h"
#include "internal/platform/text/strconv.h"
#include "tolvey/base/vocabulary.h"

namespace tolvey {

std::string GeometrySyntaxError::Error() const {
  return platform::Sprintf("geometry syntax at byte %d: %s", Offset, Message);
}

std::string GeometrySyntaxErrorText(const GeometrySyntaxError* e) { return e ? e->Error() : "<nil>"; }

platform::Error NewGeometrySyntaxError(int64_t offset, std::string message) {
  GeometrySyntaxError rec{offset, std::move(message)};
  std::string text = rec.Error();
  return platform::Error::WithPayload(std::move(text), std::move(rec), ErrInvalidDocument());
}

namespace {
bool isDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

size_t geometryScanner::skipSpace() {
  const size_t start = position;
  while (position < text.size() && geometryIsSpace(text[position])) ++position;
  return position - start;
}

void geometryScanner::failAt(size_t offset, std::string message) {
  if (failed) return;
  failed = true;
  errorOffset = static_cast<int64_t>(offset);
  errorMessage = std::move(message);
}

void geometryScanner::separator(geometrySeparatorKind kind) {
  if (failed) return;
  const size_t skipped = skipSpace();
  if (kind == geometrySeparatorKind::kWhitespace) {
    if (skipped == 0) fail("expected whitespace between parameters");
    return;
  }
  if (peek() != ',') {
    fail("expected comma between coordinates");
    return;
  }
  ++position;
  skipSpace();
}

double geometryScanner::number() {
  if (failed) return 0;
  const size_t start = position;
  if (peek() == '+' || peek() == '-') ++position;
  size_t digits = 0;
  while (position < text.size() && isDigit(text[position])) {
    ++position;
    ++digits;
  }
  if (peek() == '.') {
    ++position;
    size_t fraction = 0;
    while (position < text.size() && isDigit(text[position])) {
      ++position;
      ++fraction;
    }
    if (fraction == 0) {
      fail("decimal point must be followed by digits");
      return 0;
    }
  } else if (digits == 0) {
    fail("expected decimal number");
    return 0;
  }
  if (peek() == 'e' || peek() == 'E') {
    ++position;
    if (peek() == '+' || peek() == '-') ++position;
    size_t exponent = 0;
    while (position < text.size() && isDigit(text[position])) {
      ++position;
      ++exponent;
    }
    if (exponent == 0) {
      fail("exponent must contain digits");
      return 0;
    }
  }
  double value = 0;
  const auto status = platform::text::ScanFloat(text.substr(start, position - start), 64, &value);
  if (status != platform::text::NumStatus::kOk || std::isinf(value)) {
    fail("number exceeds finite float64 range");
  }
  return value;
}

platform::Error geometryScanner::error() const {
  if (!failed) return {};
  return NewGeometrySyntaxError(errorOffset, errorMessage);
}

}  // namespace tolvey
