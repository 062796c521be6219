// Typed values of the attributes graphic objects and draw parameters share:
// line caps and joins.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

}  // namespace varnel
