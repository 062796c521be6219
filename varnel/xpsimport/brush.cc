// Brush dispatch, solid colours and ICC colour spaces.

#include "varnel/xpsimport/brush.h"

#include <algorithm>
#include <cmath>

#include "internal/platform/format.h"
#include "internal/platform/strings.h"
#include "varnel/xpsimport/gradient.h"
#include "varnel/xpsimport/import.h"
#include "varnel/xpsimport/tile.h"

namespace varnel {

using platform::Context;
using platform::Result;

uint8_t xpsClampByte(double x) {
  if (!(x > 0)) return 0;
  if (x >= 1) return 255;
  return static_cast<uint8_t>(std::round(x * 255));  // std::round rounds halves away from zero
}

namespace {

double clamp01(double x) { return x > 0 ? std::min(x, 1.0) : 0; }  // NaN counts as 0

}  // namespace

xpsColorSource sceneColorSource(tolvey::SceneSource& source) {
  xpsColorSource s;
  s.resolve = [&source](const Context& ctx, const std::string& part, const tolvey::Color& c) {
    return source.ResolveColor(&ctx, part, c, nullptr);
  };
  s.profile = [&source](const Context& ctx, const std::string& part, const std::string& profile) {
    return source.ColorProfileFrom(&ctx, part, profile);
  };
  return s;
}

Result<xpsPaint> buildBrush(xpsImporter& imp, const xpsColorSource& src, const Context& ctx,
                            const tolvey::Brush* brush, double opacity, const std::string& pagePart, int page,
                            const xpsBrushPlace* place) {
  if (!brush) return xpsPaint{};
  const std::string part = !brush->Part.empty() ? brush->Part : !pagePart.empty() ? pagePart : "/";
  const double o = clamp01(opacity) * clamp01(brush->Opacity);
  if (o <= 1e-6) return xpsPaint{};
  if (brush->Kind == tolvey::BrushKind::kSolidColor) {
    if (!src.resolve) return platform::Error::New("XPS colour resolution is not available");
    auto rc = src.resolve(ctx, part, brush->Color);
    if (!rc.ok()) return rc.error();
    xpsPaint p;
    p.color = resolvedColorToFill(imp, src, ctx, part, o, brush->Color, *rc, page);
    return p;
  }
  if ((brush->Kind == tolvey::BrushKind::kLinearGradient || brush->Kind == tolvey::BrushKind::kRadialGradient) &&
      place != nullptr && place->state != nullptr) {
    return buildGradientBrush(imp, src, ctx, *brush, part, o, place->x, place->y, *place->state);
  }
  if ((brush->Kind == tolvey::BrushKind::kImage || brush->Kind == tolvey::BrushKind::kVisual) &&
      brush->TileMode != tolvey::TileMode::kNone && place != nullptr && place->state != nullptr) {
    return buildTilePattern(imp, src, ctx, *brush, part, o, *place->state, page);
  }
  // An untiled image or visual brush has no OFD paint of its own.
  xpsPaint p;
  p.rasterFallback = true;
  return p;
}

std::optional<FillColor> resolvedColorToFill(xpsImporter& imp, const xpsColorSource& src, const Context& ctx,
                                             const std::string& part, double opacity, const tolvey::Color& color,
                                             const tolvey::ResolvedColor& rc, int page) {
  const uint8_t alpha = xpsClampByte(clamp01(opacity) * clamp01(rc.Alpha));
  if (alpha < 1) return std::nullopt;
  FillColor fc;
  if (alpha < 255) fc.Alpha = alpha;
  if (color.Space == tolvey::ColorSpace::kContextColor && !color.ProfileURI.empty()) {
    const std::string model = platform::ToLower(platform::TrimSpace(rc.ProfileSpace)) == "rgb"    ? "RGB"
                              : platform::ToLower(platform::TrimSpace(rc.ProfileSpace)) == "cmyk" ? "CMYK"
                              : platform::ToLower(platform::TrimSpace(rc.ProfileSpace)) == "gray" ? "GRAY"
                                                                                                  : "";
    const size_t channels = model == "RGB" ? 3 : model == "CMYK" ? 4 : model == "GRAY" ? 1 : 0;
    std::string why;
    if (channels == 0 || channels != color.Components.size()) {
      why = platform::Sprintf("profile colour space %q with %d components", std::string(platform::TrimSpace(rc.ProfileSpace)),
                              static_cast<int64_t>(color.Components.size()));
    } else if (!src.profile) {
      why = "profile reading is not available";
    } else {
      auto icc = src.profile(ctx, part, color.ProfileURI);
      if (!icc.ok()) why = icc.error().Text();
      else if (icc->empty()) why = "empty profile";
      else {
        auto id = registerICCColorSpace(imp, model, *icc);
        if (!id.ok()) why = id.error().Text();
        else if (id->empty()) why = "no colour space";
        else {
          std::string v;
          for (size_t i = 0; i < color.Components.size(); ++i) {
            if (i) v += ' ';
            v += std::to_string(xpsClampByte(color.Components[i]));
          }
          fc.Value = std::move(v);
          fc.ColorSpace = *id;
          return fc;
        }
      }
    }
    // The colour keeps its appearance in sRGB; the loss of its colour space
    // is reported rather than silent.
    imp.addWarning(static_cast<int>(imp.docIndex + 1), page, 0, part, "",
                   platform::Sprintf("XPS colour %q drawn in sRGB: %s", color.Raw, why));
  }
  fc.Value = platform::Sprintf("%d %d %d", int64_t{rc.SRGB.R}, int64_t{rc.SRGB.G}, int64_t{rc.SRGB.B});
  return fc;
}

Result<std::string> registerICCColorSpace(xpsImporter& imp, const std::string& model,
                                          const std::vector<uint8_t>& icc) {
  std::string keyData = model;
  keyData.push_back('\0');
  keyData.append(reinterpret_cast<const char*>(icc.data()), icc.size());
  const sha256Digest d = sha256Of(keyData);
  const std::string key(reinterpret_cast<const char*>(d.data()), d.size());
  if (auto it = imp.colorSpaces.find(key); it != imp.colorSpaces.end()) return it->second;
  if (imp.stage) {
    std::string ph = imp.stage->addColorSpace(model, icc, key);
    imp.colorSpaces[key] = ph;
    return ph;
  }
  ColorSpace cs;
  cs.Type = model;
  cs.BitsPerComponent = 8;
  auto id = imp.editor->AddColorSpace(std::string_view(reinterpret_cast<const char*>(icc.data()), icc.size()), cs);
  if (!id.ok()) return id.error();
  imp.colorSpaces[key] = *id;
  return *id;
}

}  // namespace varnel
