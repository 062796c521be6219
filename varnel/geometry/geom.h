// OFD geometry texts: boxes (x y w h), transformation matrices (a b c d e f,
// the CTM attributes) and number arrays with the "g" repeat form, as
// GB/T 33190 stores them in attributes.
//
// Two families of readers live here. The lenient ones (ParseBox, NewMatrix,
// parseFloats) serve reading and rendering: they degrade bad input to an
// error, the identity or skipped fields. The strict ones (creationNumbers,
// creationBox, creationDeltas) guard content that is about to enter a
// document, so they refuse anything doubtful, including hexadecimal forms and
// digit separators that the lenient readers accept.
//
// Numbers are written back in the shortest decimal form that reads back to
// the same double, positional and never with an exponent, so that a saved
// document reopens to exactly the same geometry.
//
// Every function is pure and safe to call from any number of threads.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/platform/errors.h"
#include "internal/platform/result.h"
#include "internal/platform/text/fields.h"

namespace varnel {

// A box in OFD millimetres: origin corner (X, Y) and extents (W, H). The type
// enforces nothing; ParseBox yields only finite values of any sign.
struct Box {
  double X = 0;
  double Y = 0;
  double W = 0;
  double H = 0;

  friend bool operator==(const Box&, const Box&) = default;
};

// An affine matrix in the order of the CTM text: (x, y) maps to
// (a·x + c·y + e, b·x + d·y + f). The zero value is all zeros; IdentityMatrix
// is the fallback of every operation that cannot produce a matrix.
struct Matrix {
  double a = 0;
  double b = 0;
  double c = 0;
  double d = 0;
  double e = 0;
  double f = 0;

  // The bounding box of the four corners of `box` mapped by the matrix. A
  // not-a-number coordinate propagates into the result.
  Box TransformBox(const Box& box) const;

  // The inverse and true, or the identity and false when the matrix has a
  // non-finite entry, its determinant (with the rounding errors of both
  // products) is exactly zero, or an entry of the inverse is not finite.
  // Determinants that under- or overflow in plain arithmetic still invert.
  std::pair<Matrix, bool> Invert() const;

  // The matrix text, "a b c d e f" (see appendMatrix).
  std::string String() const;

  friend bool operator==(const Matrix&, const Matrix&) = default;
};

constexpr Matrix IdentityMatrix() { return Matrix{1, 0, 0, 1, 0, 0}; }

// Reads a box text: exactly four finite numbers separated by white space (a
// comma is not a separator); zero and negative extents are accepted. Any
// failure is "invalid box: <text as given>", without a wrapped cause.
// Callers that go on with a box after a failure use the zero box
// (ParseBox(text).value_or(Box{})). Allocates nothing on success.
platform::Result<Box> ParseBox(std::string_view text);

// Reads a CTM text. Fields are separated by white space and commas; fields
// that are not finite numbers are skipped, and a text holding the letter g
// is read with the repeat form. Exactly six numbers give the matrix; anything
// else, the empty text included, gives the identity. Never fails and
// allocates nothing.
Matrix NewMatrix(std::string_view text);

// Appends the matrix text to `buf`: the six entries a to f separated by
// single spaces, each in the shortest positional decimal form.
void appendMatrix(std::string& buf, const Matrix& m);

// The next field of a number text from byte position `pos`, and the position
// just behind it. Separators are runs of Unicode white space (decoded from
// UTF-8; invalid UTF-8 is no separator) and, when `commas` is set, commas.
// At the end of the text the field is empty and the position the text's
// length.
using TextField = platform::text::TextField;
inline TextField nextField(std::string_view text, size_t pos, bool commas) {
  return platform::text::NextField(text, pos, commas);
}

// Reads a number array: white space and commas separate, fields that are not
// finite numbers are skipped, a text holding the letter g is read with the
// repeat form (parseFloatsWithG). Never fails; the empty text gives the empty
// list.
std::vector<double> parseFloats(std::string_view text);

// Reads a number array with the repeat form "g count value" expanded. A
// negative or unreadable count is taken as 0, which makes the value a plain
// one; a trailing g or count adds nothing; reading stops silently once the
// list holds kMaxRepeatedNumbers values.
std::vector<double> parseFloatsWithG(std::string_view text);

// The most values parseFloatsWithG produces, bounding what a short text with
// a huge repeat count can make us allocate.
inline constexpr size_t kMaxRepeatedNumbers = 1 << 20;

// Strict reader: exactly `n` white-space separated fields ("expected %d
// numbers"), each a finite decimal number without x, X or underscore
// ("invalid number %q").
platform::Result<std::vector<double>> creationNumbers(std::string_view text, int n);

// Strict box reader: four numbers by creationNumbers, then
// validateCreationBox.
platform::Result<Box> creationBox(std::string_view text);

// Checks a boundary for new content: x, y, width, height, x + width and
// y + height finite ("boundary coordinates must be finite"), width and height
// above 0 ("boundary dimensions must be positive").
platform::Error validateCreationBox(double x, double y, double width, double height);

// Checks a DeltaX or DeltaY text for new content: finite numbers, with
// "g count value" repeats whose count is a decimal integer above 0.
platform::Error creationDeltas(std::string_view text);

// True when v is neither not-a-number nor infinite.
bool finite(double v);

// Converts one whole field, as every reader here does: an optional sign,
// decimal digits with an optional point and exponent, or a hexadecimal form
// with a binary exponent, underscores allowed between digits; rounded to
// nearest. False when the field does not convert or the value is not finite
// (infinity and not-a-number words, magnitudes beyond the largest double).
// Magnitudes below the smallest subnormal read as a signed zero.
bool readNumber(std::string_view field, double* v);

// readNumber for new content: a field containing x, X or underscore is
// refused too, so hexadecimal forms and digit separators never enter a
// document. Fails with "invalid number %q".
platform::Error readStrictNumber(std::string_view field, double* v);

// The box of a page area: the first non-blank of the physical, application
// and content boxes (trimmed), "0 0 210 297" when all three are blank; the
// bleed box takes no part. A chosen text that is not a box of positive width
// and height fails with "invalid page box: <chosen text>"; no later candidate
// is tried then.
platform::Result<Box> parsePageAreaBox(std::string_view physical, std::string_view application,
                                       std::string_view content, std::string_view bleed);

// a·b − c·d by Kahan's compensated product difference, and whether the value
// can be trusted: false when it is not finite, when a product underflowed to
// zero, or when the cancellation was too deep to leave a reliable result.
std::pair<double, bool> matrixProductDifference(double a, double b, double c, double d);

// a·b + c·d as a mantissa in [0.5, 1) (or 0) and a binary exponent, computed
// on rescaled factors so that for finite inputs nothing overflows or
// underflows.
std::pair<double, int> matrixProductSum(double a, double b, double c, double d);

}  // namespace varnel
