// Bitmap strike selection: the strikes and EBSC data of a face, loaded once
// per source, the exact, EBSC-substituted or nearest strike for a size, and
// the top of a bitmap glyph in font units.
#include <cmath>

#include "tolvey/font/sfnt/bytes.h"
#include "tolvey/font/source/source.h"

namespace tolvey {

using font_internal::invalid;
using font_internal::limit;
using font_internal::unsupported;

namespace {

platform::Error charge(const fontWorkFunc& work, uint64_t n) { return work ? work(n) : platform::Error{}; }

double roundHalfAway(double v) { return v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5); }

}  // namespace

bool fontBitmapRetry(const platform::Error& err) {
  return platform::Is(err, ErrResourceLimitExceeded()) || platform::IsContextError(err);
}

platform::Result<std::optional<fontBitmapScales>> parseFontBitmapScalesWithWork(const fontFace* face,
                                                                                const fontWorkFunc& work) {
  VARNEL_RETURN_IF_ERROR(charge(work, 0));
  if (!face) return invalid("missing bitmap scale font face");
  if (!face->has(fontTag("EBSC"))) return std::optional<fontBitmapScales>{};
  VARNEL_ASSIGN_OR_RETURN(fontBytes t, face->table(fontTag("EBSC")));
  if (t.size() < 8) return invalid("truncated EBSC header");
  if (fontU32(t, 0) != 0x00020000) return unsupported("EBSC version");
  uint32_t n = fontU32(t, 4);
  if (n > 65536) return limit("EBSC record count");
  if (t.size() < 8 + 28 * uint64_t(n)) return invalid("truncated EBSC records");
  VARNEL_RETURN_IF_ERROR(charge(work, n));
  fontBitmapScales out;
  out.records.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    VARNEL_RETURN_IF_ERROR(charge(work, 0));
    const uint8_t* r = t.data() + 8 + 28 * size_t(i);
    fontBitmapScale s{int8_t(r[0]), int8_t(r[1]), int8_t(r[12]), int8_t(r[13]), r[24], r[25], r[26], r[27]};
    if (!s.ppemX || !s.ppemY || !s.substitutePpemX || !s.substitutePpemY)
      return platform::Errorf("%w: EBSC record %d zero ppem", ErrInvalidDocument(), i);
    out.records.push_back(s);
    auto [it, fresh] = out.targets.try_emplace({s.ppemX, s.ppemY}, fontBitmapScaleTarget{i, false});
    if (!fresh && !it->second.ambiguous) {
      const fontBitmapScale& f = out.records[it->second.record];
      bool same = f.horizontalAscender == s.horizontalAscender && f.horizontalDescender == s.horizontalDescender &&
                  f.verticalAscender == s.verticalAscender && f.verticalDescender == s.verticalDescender &&
                  f.substitutePpemX == s.substitutePpemX && f.substitutePpemY == s.substitutePpemY;
      if (!same) it->second.ambiguous = true;
    }
  }
  return std::optional<fontBitmapScales>(std::move(out));
}

std::pair<int, int> findStrike(const fontBitmaps& b, int ppemX, int ppemY, uint8_t mask) {
  int first = -1, count = 0, firstMasked = -1, masked = 0;
  for (size_t i = 0; i < b.strikes.size(); ++i) {
    const fontBitmapStrike& s = b.strikes[i];
    if (s.ppemX != ppemX || s.ppemY != ppemY) continue;
    if (first < 0) first = int(i);
    ++count;
    if (s.flags & mask) {
      if (firstMasked < 0) firstMasked = int(i);
      ++masked;
    }
  }
  if (masked) return {firstMasked, masked};
  return {first, count};
}

platform::Result<std::optional<fontBitmapSelection>> selectStrike(const fontBitmaps& b, const fontBitmapScales* scales,
                                                                  int ppemX, int ppemY, bool vertical) {
  if (ppemX <= 0 || ppemY <= 0) return invalid("bitmap request requires positive ppem");
  if (ppemX >= 256 || ppemY >= 256) return std::optional<fontBitmapSelection>{};
  uint8_t mask = vertical ? 2 : 1;
  auto [strike, count] = findStrike(b, ppemX, ppemY, mask);
  if (strike < 0) {
    if (!scales) return std::optional<fontBitmapSelection>{};
    auto it = scales->targets.find({uint8_t(ppemX), uint8_t(ppemY)});
    if (it == scales->targets.end()) return std::optional<fontBitmapSelection>{};
    if (it->second.ambiguous)
      return platform::Errorf("%w: conflicting EBSC target %dx%d", ErrUnsupportedFeature(), ppemX, ppemY);
    const fontBitmapScale& rec = scales->records[it->second.record];
    std::tie(strike, count) = findStrike(b, rec.substitutePpemX, rec.substitutePpemY, mask);
    if (strike < 0)
      return platform::Errorf("%w: EBSC record %d source strike %dx%d is missing", ErrInvalidDocument(),
                              it->second.record, rec.substitutePpemX, rec.substitutePpemY);
  }
  if (count >= 2)
    return platform::Errorf("%w: bitmap request %dx%d matches %d source strikes", ErrUnsupportedFeature(), ppemX, ppemY,
                            count);
  const fontBitmapStrike& s = b.strikes[size_t(strike)];
  fontBitmapSelection sel{strike, uint8_t(ppemX), uint8_t(ppemY), double(ppemX) / s.ppemX, double(ppemY) / s.ppemY};
  return std::optional<fontBitmapSelection>(sel);
}

platform::Error fontSource::loadBitmaps(const fontWorkFunc& work) const {
  VARNEL_RETURN_IF_ERROR(charge(work, 0));
  {
    std::lock_guard<std::mutex> lock(bitmapMu_);
    if (bitmapLoaded_) return bitmapErr_;
  }
  auto parsed = parseFontBitmapsWithWork(&face_, metrics_.numGlyphs, work);
  if (!parsed.ok() && fontBitmapRetry(parsed.error())) return parsed.error();
  VARNEL_RETURN_IF_ERROR(charge(work, 0));
  std::lock_guard<std::mutex> lock(bitmapMu_);
  if (!bitmapLoaded_) {
    bitmapLoaded_ = true;
    if (parsed.ok()) bitmaps_ = std::move(*parsed);
    else bitmapErr_ = parsed.error();
  }
  return bitmapErr_;
}

const fontBitmaps* fontSource::bitmaps() const {
  std::lock_guard<std::mutex> lock(bitmapMu_);
  return bitmapLoaded_ && bitmaps_ ? &*bitmaps_ : nullptr;
}

platform::Result<const fontBitmapScales*> fontSource::loadBitmapScales(const fontWorkFunc& work) const {
  VARNEL_RETURN_IF_ERROR(charge(work, 0));
  {
    std::lock_guard<std::mutex> lock(scaleMu_);
    if (scaleLoaded_) {
      if (scaleErr_) return scaleErr_;
      return scales_ ? &*scales_ : nullptr;
    }
  }
  auto parsed = parseFontBitmapScalesWithWork(&face_, work);
  if (!parsed.ok() && fontBitmapRetry(parsed.error())) return parsed.error();
  VARNEL_RETURN_IF_ERROR(charge(work, 0));
  std::lock_guard<std::mutex> lock(scaleMu_);
  if (!scaleLoaded_) {
    scaleLoaded_ = true;
    if (parsed.ok()) scales_ = std::move(*parsed);
    else scaleErr_ = parsed.error();
  }
  if (scaleErr_) return scaleErr_;
  return scales_ ? &*scales_ : nullptr;
}

platform::Result<std::optional<fontBitmapSelection>> fontSource::selectBitmapStrikeWithWork(
    int ppemX, int ppemY, bool vertical, const fontWorkFunc& work) const {
  if (metrics_.numGlyphs == 0 || ppemX <= 0 || ppemY <= 0) return invalid("bitmap source or request size");
  if (ppemX >= 256 || ppemY >= 256) return std::optional<fontBitmapSelection>{};
  VARNEL_RETURN_IF_ERROR(loadBitmaps(work));
  const fontBitmaps* b = bitmaps();
  if (!b) return std::optional<fontBitmapSelection>{};
  VARNEL_RETURN_IF_ERROR(charge(work, b->strikes.size()));
  auto exact = selectStrike(*b, nullptr, ppemX, ppemY, vertical);
  if (!exact.ok() || exact->has_value()) return exact;
  VARNEL_ASSIGN_OR_RETURN(const fontBitmapScales* scales, loadBitmapScales(work));
  VARNEL_RETURN_IF_ERROR(charge(work, 2 * b->strikes.size()));
  return selectStrike(*b, scales, ppemX, ppemY, vertical);
}

platform::Result<std::optional<fontBitmapSelection>> fontSource::selectBitmapStrikeNearest(
    bool vertical, const fontWorkFunc& work, double ppemX, double ppemY) const {
  if (metrics_.numGlyphs == 0 || !std::isfinite(ppemX) || !std::isfinite(ppemY) || ppemX < 0 || ppemY < 0 ||
      ((ppemX == 0) != (ppemY == 0)))
    return invalid("bitmap source or target ppem");
  if (ppemX > 0 && ppemY > 0) {
    double rx = roundHalfAway(ppemX), ry = roundHalfAway(ppemY);
    if (std::fabs(ppemX - rx) <= 1e-9 && std::fabs(ppemY - ry) <= 1e-9 && rx >= 1 && rx <= 255 && ry >= 1 &&
        ry <= 255) {
      auto exact = selectBitmapStrikeWithWork(int(rx), int(ry), vertical, work);
      if (!exact.ok() || exact->has_value()) return exact;
    }
  }
  VARNEL_RETURN_IF_ERROR(loadBitmaps(work));
  const fontBitmaps* b = bitmaps();
  if (!b || b->strikes.empty()) return std::optional<fontBitmapSelection>{};
  VARNEL_RETURN_IF_ERROR(charge(work, b->strikes.size()));
  uint8_t mask = vertical ? 2 : 1;
  int best = -1;
  for (int pass = 0; pass < 2 && best < 0; ++pass) {
    double bestDistance = 0, bestArea = 0, bestMax = 0;
    for (size_t i = 0; i < b->strikes.size(); ++i) {
      const fontBitmapStrike& s = b->strikes[i];
      if (pass == 0 && !(s.flags & mask)) continue;
      if (s.ppemX == 0 || s.ppemY == 0) continue;
      if (ppemX == 0) {
        double area = double(s.ppemX) * s.ppemY, mx = std::max(s.ppemX, s.ppemY);
        if (best < 0 || area > bestArea || (area == bestArea && mx > bestMax)) {
          best = int(i);
          bestArea = area;
          bestMax = mx;
        }
      } else {
        double d = std::hypot(s.ppemX - ppemX, s.ppemY - ppemY);
        if (best < 0 || d < bestDistance) {
          best = int(i);
          bestDistance = d;
        }
      }
    }
  }
  if (best < 0) return std::optional<fontBitmapSelection>{};
  const fontBitmapStrike& s = b->strikes[size_t(best)];
  return std::optional<fontBitmapSelection>(fontBitmapSelection{best, s.ppemX, s.ppemY, 1, 1});
}

platform::Result<fontBitmapSelection> fontSource::selectBitmapOutlineStrike(double ppem, bool vertical) const {
  VARNEL_ASSIGN_OR_RETURN(std::optional<fontBitmapSelection> sel, selectBitmapStrikeNearest(vertical, {}, ppem, ppem));
  if (sel) return *sel;
  const fontBitmaps* b = bitmaps();
  if (b && !b->strikes.empty()) return unsupported("no matching bitmap strike");
  return unsupported("font has no embedded bitmaps");
}

platform::Result<double> fontSource::bitmapGlyphTop(const fontBitmapSelection& sel, const fontBitmapMetrics& m) const {
  double f = double(metrics_.unitsPerEm) / sel.ppemY;
  if (m.hasHorizontal) return f * roundHalfAway(m.horizontal.bearingY * sel.scaleY);
  if (m.hasVertical) {
    double a = metrics_.hhea.ascender;
    if (metrics_.os2 && (metrics_.os2->typoAscender != 0 || metrics_.os2->typoDescender != 0))
      a = metrics_.os2->typoAscender;
    return a - f * roundHalfAway(m.vertical.bearingY * sel.scaleY);
  }
  return unsupported("bitmap glyph has no positioning metrics");
}

platform::Result<double> fontSource::bitmapGlyphYMax(uint16_t gid) const {
  VARNEL_ASSIGN_OR_RETURN(fontBitmapSelection sel, selectBitmapOutlineStrike(0, true));
  fontBitmapDecode d;
  d.bitmaps = bitmaps();
  d.strike = &d.bitmaps->strikes[size_t(sel.strike)];
  VARNEL_ASSIGN_OR_RETURN(const fontBitmapDecoded* g, d.decode(gid));
  if (!g || g->metrics.width == 0 || g->metrics.height == 0) return 0.0;
  return bitmapGlyphTop(sel, g->metrics);
}

}  // namespace tolvey
