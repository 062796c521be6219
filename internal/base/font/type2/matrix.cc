#include "internal/base/font/type2/matrix.h"

#include <cmath>

#include "internal/platform/format.h"

namespace font {

using platform::Error;
using platform::Errorf;
using platform::Result;

Result<Matrix> readCFFMatrix(const cffDict& dict, const Matrix& fallback) {
  auto it = dict.find(1207);
  if (it == dict.end()) return fallback;
  if (it->second.size() != 6) return Error::New("invalid CFF FontMatrix length");
  Matrix m;
  for (size_t i = 0; i < 6; ++i) {
    if (!std::isfinite(it->second[i])) return Error::New("invalid CFF FontMatrix value");
    m[i] = it->second[i];
  }
  const double det = m[0] * m[3] - m[2] * m[1];
  if (!std::isfinite(det) || det == 0) return Error::New("singular CFF FontMatrix");
  return m;
}

int cffUnitsPerEm(const Matrix& m) {
  if (!(m[0] > 0 && m[3] == m[0] && m[1] == 0 && m[2] == 0)) return 1000;
  const double units = 1 / m[0];
  if (!(units >= 16 && units <= 16384)) return 1000;
  const double nearest = std::round(units);
  if (std::fabs(units - nearest) > 1e-8) return 1000;
  return static_cast<int>(nearest);
}

Error transformCFFBounds(cffDict& dict, const Matrix& m) {
  auto it = dict.find(5);
  if (it == dict.end()) return {};
  if (it->second.size() != 4) return Error::New("invalid CFF font bounds");
  const auto& b = it->second;
  double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
  for (double x : {b[0], b[2]}) {
    for (double y : {b[1], b[3]}) {
      const double tx = m[0] * x + m[2] * y + m[4], ty = m[1] * x + m[3] * y + m[5];
      if (!std::isfinite(tx) || !std::isfinite(ty)) return Error::New("invalid CFF transformed bounds");
      minX = std::min(minX, tx);
      minY = std::min(minY, ty);
      maxX = std::max(maxX, tx);
      maxY = std::max(maxY, ty);
    }
  }
  it->second = {minX, minY, maxX, maxY};
  return {};
}

Result<NormalizedPrograms> normalizeType2ProgramsMatrix(const Bytes& cff, const Matrix* matrix) {
  VARNEL_ASSIGN_OR_RETURN(type2Font font, readType2Font(cff));
  type2Font target;  // nominal and default width 0
  std::vector<uint8_t> out;
  int64_t steps = 0;
  const size_t n = font.chars.size();
  // Rewritten programs are gathered in one area; their views are made once
  // it has stopped growing.
  auto arena = std::make_shared<std::vector<uint8_t>>();
  std::vector<std::pair<size_t, size_t>> rewritten(n, {0, SIZE_MAX});
  NormalizedPrograms result;
  for (size_t g = 0; g < n; ++g) {
    const std::span<const uint8_t> program = type2GlyphProgram(font, g);
    if (matrix == nullptr) {
      if (font.chars[g].empty()) continue;
      type2State check = newType2State(&font, static_cast<uint16_t>(g), &steps);
      auto r = check.run(program, 0);
      if (!r.ok()) return Errorf("CFF glyph %d: %w", g, r.error());
      if (!check.changed) continue;
    }
    out.clear();
    type2State s = newType2State(&font, static_cast<uint16_t>(g), &steps);
    s.out = &out;
    if (matrix != nullptr) {
      s.matrix = matrix;
      s.target = &target;
      s.dropHints = true;
    }
    auto r = s.run(program, 0);
    if (!r.ok()) return Errorf("CFF glyph %d: %w", g, r.error());
    rewritten[g] = {arena->size(), out.size()};
    arena->insert(arena->end(), out.begin(), out.end());
    result.changed = true;
  }
  const Bytes area(std::shared_ptr<const void>(arena), arena->data(), arena->size());
  result.programs.reserve(n);
  for (size_t g = 0; g < n; ++g) {
    if (rewritten[g].second != SIZE_MAX) {
      result.programs.push_back(area.Sub(rewritten[g].first, rewritten[g].second));
    } else {
      result.programs.push_back(cff.Within(font.chars[g]));
    }
  }
  return result;
}

}  // namespace font
