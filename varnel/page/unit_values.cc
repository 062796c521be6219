#include "varnel/page/unit_values.h"

namespace varnel {

namespace {

constexpr std::string_view kCapNames[] = {"Butt", "Round", "Square"};
constexpr std::string_view kJoinNames[] = {"Miter", "Round", "Bevel"};

std::string_view keywordName(LineCap c) { return kCapNames[static_cast<uint8_t>(c)]; }
std::string_view keywordName(LineJoin j) { return kJoinNames[static_cast<uint8_t>(j)]; }

template <class E>
std::optional<E> keywordOf(std::string_view text) {
  for (uint8_t i = 0; i < 3; ++i) {
    if (keywordName(static_cast<E>(i)) == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

}  // namespace

std::string_view lineCapName(LineCap c) { return keywordName(c); }
std::string_view lineJoinName(LineJoin j) { return keywordName(j); }

template <class E>
StrokeKeyword<E> StrokeKeyword<E>::parse(std::string_view text) {
  StrokeKeyword k;
  k.Value = keywordOf<E>(text);
  if (!k.Value) k.Other.assign(text);
  return k;
}

template <class E>
std::string_view StrokeKeyword<E>::text() const {
  if (Value) return keywordName(*Value);
  return Other;
}

template struct StrokeKeyword<LineCap>;
template struct StrokeKeyword<LineJoin>;

}  // namespace varnel
