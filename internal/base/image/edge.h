// Transparent edges: wrappers that give fully transparent pixels the colour
// of their most opaque neighbour (with alpha 1) and add a one-pixel frame of
// edge colours, so that a viewer smoothing a scaled image blends visible
// pixels only with nearly invisible pixels of a matching colour.
#pragma once

#include <array>
#include <memory>

#include "internal/base/image/pixels.h"

namespace image {

class transparentEdgeImage final : public pimg::Image, public pimg::RGBA64AtImage, public pimg::NRGBAAtImage,
                                   public CopyToNRGBAImage {
 public:
  transparentEdgeImage(std::shared_ptr<pimg::Image> source, pimg::Rectangle rect);

  pimg::Model ColorModel() const override { return pimg::Model::kNRGBA; }
  pimg::Rectangle Bounds() const override { return rect_; }
  pimg::Color At(int x, int y) const override;
  std::array<uint32_t, 4> RGBA64At(int x, int y) const override;
  NRGBA8 NRGBAAt(int x, int y) const override;
  platform::Error CopyToNRGBA(const platform::Context& ctx, pimg::NRGBA& dst) const override;
  void CopyRowToNRGBA(std::span<uint8_t> dst, int row) const;
  const pimg::Image& Source() const { return *source_; }
  const std::shared_ptr<pimg::Image>& SourcePtr() const { return source_; }

 private:
  NRGBA8 readSource(int sx, int sy) const;
  std::pair<NRGBA8, bool> fillColor(int x, int y) const;

  std::shared_ptr<pimg::Image> source_;
  pimg::Rectangle rect_;
  pimg::Rectangle srcBounds_;
  int64_t srcW_ = 0, srcH_ = 0;
  const pimg::NRGBA* nrgba_ = nullptr;
  const pimg::RGBA* rgba_ = nullptr;
  const pimg::Paletted* pal_ = nullptr;
  std::array<NRGBA8, 256> palLUT_{};
};

class transparentEdgeImage64 final : public pimg::Image, public pimg::RGBA64AtImage, public pimg::NRGBA64AtImage {
 public:
  transparentEdgeImage64(std::shared_ptr<pimg::Image> source, pimg::Rectangle rect)
      : source_(std::move(source)), rect_(rect) {}

  pimg::Model ColorModel() const override { return pimg::Model::kNRGBA64; }
  pimg::Rectangle Bounds() const override { return rect_; }
  pimg::Color At(int x, int y) const override;
  std::array<uint32_t, 4> RGBA64At(int x, int y) const override;
  NRGBA16 NRGBA64At(int x, int y) const override;
  const pimg::Image& Source() const { return *source_; }
  const std::shared_ptr<pimg::Image>& SourcePtr() const { return source_; }

 private:
  std::shared_ptr<pimg::Image> source_;
  pimg::Rectangle rect_;
};

// The wrapped image and padding 1, or the image unchanged (or decoded) and 0.
struct EdgeResult {
  std::shared_ptr<pimg::Image> image;
  int padding = 0;
};
platform::Result<EdgeResult> WithTransparentEdge(const platform::Context& ctx, std::shared_ptr<pimg::Image> img);

// Whether some pixel has alpha 0 and another not.
platform::Result<bool> hasMixedZeroAlpha(const platform::Context& ctx, const pimg::Image& img);

// The fill colour for the transparent pixel at the absolute point (x, y):
// the first neighbour in the 3 x 3 window with the highest alpha, alpha 1.
std::pair<NRGBA8, bool> transparentEdgeColor(const pimg::Image& img, int x, int y);

}  // namespace image
