// Fuzzing from valid fonts: an input whose first byte is odd is read as
// edits to one of a few valid templates (pairs of position and XOR value),
// so that even an empty corpus reaches deep into the readers; other inputs
// are taken as they are.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace font::testing {

inline std::vector<uint8_t> FuzzInput(std::span<const uint8_t> data,
                                      const std::vector<std::vector<uint8_t>>& templates) {
  if (data.size() < 2 || data[0] % 2 == 0 || templates.empty()) {
    return std::vector<uint8_t>(data.begin() + (data.empty() ? 0 : 1), data.end());
  }
  std::vector<uint8_t> t = templates[data[1] % templates.size()];
  if (t.empty()) return t;
  for (size_t i = 2; i + 2 < data.size(); i += 3) {
    const size_t pos = (static_cast<size_t>(data[i]) << 8 | data[i + 1]) % t.size();
    t[pos] ^= data[i + 2];
  }
  return t;
}

}  // namespace font::testing
