// The one number scanner behind every XPS number-list syntax (abbreviated
// geometry, matrices, point lists, viewboxes): a cursor with `number` and
// `separator` that keeps the first failure, with its byte offset, as a
// GeometrySyntaxError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/platform/errors.h"

namespace tolvey {

// A syntax failure in a geometry text. Its error text is
// "geometry syntax at byte %d: %s"; the error wraps ErrInvalidDocument.
struct GeometrySyntaxError {
  int64_t Offset = 0;
  std::string Message;

  std::string Error() const;
};
// The record's text for a possibly absent record ("<nil>" for null).
std::string GeometrySyntaxErrorText(const GeometrySyntaxError* e);
// An error value carrying the record (found with err.As<GeometrySyntaxError>()).
platform::Error NewGeometrySyntaxError(int64_t offset, std::string message);

// White space of XPS attribute syntaxes: exactly space, tab, LF and CR.
inline bool geometryIsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

enum class geometrySeparatorKind : uint8_t { kComma, kWhitespace };

// A cursor over one text, made on the caller's stack for one parse. After the
// first recorded failure every operation does nothing (number returns 0).
struct geometryScanner {
  std::string_view text;
  size_t position = 0;
  bool failed = false;
  int64_t errorOffset = 0;
  std::string errorMessage;

  explicit geometryScanner(std::string_view t) : text(t) {}

  bool atEnd() const { return position >= text.size(); }
  // The byte at the cursor, or 0 at the end.
  char peek() const { return position < text.size() ? text[position] : '\0'; }
  // Skips white space; returns how many bytes were skipped.
  size_t skipSpace();
  // Records a failure at the current position unless one is recorded.
  void fail(std::string message) { failAt(position, std::move(message)); }
  void failAt(size_t offset, std::string message);

  void separator(geometrySeparatorKind kind);
  double number();

  // The recorded failure as an error value (empty when none).
  platform::Error error() const;
};

}  // namespace tolvey
