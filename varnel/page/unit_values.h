// Typed values of the attributes graphic objects and draw parameters share:
// line caps and joins, and the placement of graphic objects (CTM, Boundary).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/platform/result.h"
#include "varnel/geometry/geom.h"

namespace varnel {

enum class LineCap : uint8_t { Butt, Round, Square };
enum class LineJoin : uint8_t { Miter, Round, Bevel };

// The attribute text of each keyword.
std::string_view lineCapName(LineCap c);
std::string_view lineJoinName(LineJoin j);

// A line cap or join attribute. Empty means absent (an empty attribute
// counts as absent): the value is inherited from the draw parameter.
// Reading does not judge the value, so a text that names none of the
// keywords exactly (another letter case, a stray space, an unknown name) is
// kept as read in `Other`: checks report it by its text, lenient consumers
// may still interpret it, and the writer writes it back unchanged.
template <class E>
struct StrokeKeyword {
  std::optional<E> Value;  // set when the text is exactly one of the keywords
  std::string Other;       // the text as read when it is not; empty otherwise

  StrokeKeyword() = default;
  StrokeKeyword(E e) : Value(e) {}  // NOLINT(google-explicit-constructor): a keyword is its attribute

  // The attribute as read: empty, a keyword or any other text.
  static StrokeKeyword parse(std::string_view text);

  bool empty() const { return !Value && Other.empty(); }
  // The attribute text: the keyword's name, `Other`, or empty.
  std::string_view text() const;

  friend bool operator==(const StrokeKeyword&, const StrokeKeyword&) = default;
  friend bool operator==(const StrokeKeyword& k, E e) { return k.Value == e; }
};

using LineCapAttr = StrokeKeyword<LineCap>;
using LineJoinAttr = StrokeKeyword<LineJoin>;

extern template struct StrokeKeyword<LineCap>;
extern template struct StrokeKeyword<LineJoin>;

// A CTM attribute: its text and the matrix the text reads as. The writer
// reproduces the text as read (it compacts only forms it fully understands)
// and the strict checks for new content judge the text, so the text stays
// the authority; the matrix is read once, when the text is set, so that
// consumers that only need the value never read the text again. Equality is
// the text's. Empty means absent.
class MatrixAttr {
 public:
  MatrixAttr() = default;
  explicit MatrixAttr(std::string text) { set(std::move(text)); }

  // Sets the text and reads its matrix.
  void set(std::string text) {
    text_ = std::move(text);
    matrix_ = NewMatrix(text_);
  }

  const std::string& text() const { return text_; }
  bool empty() const { return text_.empty(); }
  // NewMatrix of the text: the identity when it is empty or not exactly six
  // numbers.
  const Matrix& matrix() const { return matrix_; }

  friend bool operator==(const MatrixAttr& a, const MatrixAttr& b) { return a.text_ == b.text_; }

 private:
  std::string text_;
  Matrix matrix_ = IdentityMatrix();
};

// A Boundary attribute: its text and the box the text reads as, for the
// same reasons as MatrixAttr. Empty means absent.
class BoxAttr {
 public:
  BoxAttr() = default;
  explicit BoxAttr(std::string text) { set(std::move(text)); }

  // Sets the text and reads its box.
  void set(std::string text) {
    text_ = std::move(text);
    platform::Result<Box> b = ParseBox(text_);
    valid_ = b.ok();
    box_ = valid_ ? *b : Box{};
  }

  const std::string& text() const { return text_; }
  bool empty() const { return text_.empty(); }
  // Whether the text is a box (ParseBox succeeds).
  bool valid() const { return valid_; }
  // ParseBox of the text: the box, or "invalid box: <text>".
  platform::Result<Box> box() const {
    if (valid_) return box_;
    return ParseBox(text_);
  }
  // The box, or the zero box when the text is not one.
  const Box& boxOrZero() const { return box_; }

  friend bool operator==(const BoxAttr& a, const BoxAttr& b) { return a.text_ == b.text_; }

 private:
  std::string text_;
  Box box_;
  bool valid_ = false;
};

}  // namespace varnel
