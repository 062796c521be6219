// Typed values of the attributes graphic objects and draw parameters share:
// line caps and joins, and the placement of graphic objects (CTM, Boundary).
#pragma once

#include <atomic>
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
// same reasons as MatrixAttr. Unlike matrices, boundaries rarely repeat, so
// reading every one while a page decodes would cost the decoders a fair
// share of their time: the box is read on first use instead and kept.
// Decoded pages are read from several threads at once, so the kept box is
// published through atomics; threads that race on the first use compute the
// same box. Copies start unread. Setting is not safe against concurrent
// reads, as with any other field. Empty means absent.
class BoxAttr {
 public:
  BoxAttr() = default;
  explicit BoxAttr(std::string text) : text_(std::move(text)) {}
  BoxAttr(const BoxAttr& o) : text_(o.text_) {}
  BoxAttr(BoxAttr&& o) noexcept : text_(std::move(o.text_)) { o.forget(); }
  BoxAttr& operator=(const BoxAttr& o) {
    if (this != &o) set(o.text_);
    return *this;
  }
  BoxAttr& operator=(BoxAttr&& o) noexcept {
    if (this != &o) {
      text_ = std::move(o.text_);
      forget();
      o.forget();
    }
    return *this;
  }

  // Sets the text; its box is read on first use.
  void set(std::string text) {
    text_ = std::move(text);
    forget();
  }

  const std::string& text() const { return text_; }
  bool empty() const { return text_.empty(); }
  // Whether the text is a box (ParseBox succeeds).
  bool valid() const { return read() == kValid; }
  // ParseBox of the text: the box, or "invalid box: <text>".
  platform::Result<Box> box() const {
    if (read() == kValid) return kept();
    return ParseBox(text_);
  }
  // The box, or the zero box when the text is not one.
  Box boxOrZero() const {
    read();
    return kept();
  }

  friend bool operator==(const BoxAttr& a, const BoxAttr& b) { return a.text_ == b.text_; }

 private:
  static constexpr uint8_t kUnread = 0, kValid = 1, kInvalid = 2;

  void forget() { state_.store(kUnread, std::memory_order_relaxed); }
  uint8_t read() const {
    uint8_t s = state_.load(std::memory_order_acquire);
    if (s != kUnread) return s;
    platform::Result<Box> b = ParseBox(text_);
    const Box v = b.ok() ? *b : Box{};
    v_[0].store(v.X, std::memory_order_relaxed);
    v_[1].store(v.Y, std::memory_order_relaxed);
    v_[2].store(v.W, std::memory_order_relaxed);
    v_[3].store(v.H, std::memory_order_relaxed);
    s = b.ok() ? kValid : kInvalid;
    state_.store(s, std::memory_order_release);
    return s;
  }
  Box kept() const {
    return Box{v_[0].load(std::memory_order_relaxed), v_[1].load(std::memory_order_relaxed),
               v_[2].load(std::memory_order_relaxed), v_[3].load(std::memory_order_relaxed)};
  }

  std::string text_;
  mutable std::atomic<double> v_[4] = {0.0, 0.0, 0.0, 0.0};
  mutable std::atomic<uint8_t> state_{kUnread};
};

}  // namespace varnel
