#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "internal/platform/context.h"
#include "varnel/editor/editor.h"
#include "varnel/editor/editor_internal.h"
#include "varnel/editor/test_images.h"

namespace varnel {
namespace {

namespace ti = testimages;

TEST(AddPageTest, IdentifiersAndPhysicalBox) {
  auto e = NewEditor();
  auto first = e->AddPage(210, 297);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(*first, 0);
  const PageContent& p = editorInternal::state(*e).pages[0];
  EXPECT_EQ(p.ID, "1");
  EXPECT_EQ(p.Area.PhysicalBox, "0 0 210 297");
  EXPECT_TRUE(p.Area.ApplicationBox.empty());
  ASSERT_EQ(p.Content.Layer.size(), 1u);
  EXPECT_EQ(p.Content.Layer[0].ID, "2");
  EXPECT_EQ(p.Content.Layer[0].Type, "Body");
  EXPECT_TRUE(p.Template.empty());
  EXPECT_TRUE(p.PageRes.empty());

  auto second = e->AddPage(297.5, 0.0000001);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second, 1);
  EXPECT_EQ(editorInternal::state(*e).pages[1].ID, "3");
  EXPECT_EQ(editorInternal::state(*e).pages[1].Content.Layer[0].ID, "4");
  EXPECT_EQ(editorInternal::state(*e).pages[1].Area.PhysicalBox, "0 0 297.5 0.0000001");
}

TEST(AddPageTest, Refusals) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  auto e = NewEditor();
  for (auto [w, h] : {std::pair{0.0, 10.0}, {10.0, -1.0}, {nan, 10.0}, {10.0, inf}, {-inf, 10.0}}) {
    auto r = e->AddPage(w, h);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), "page dimensions must be finite and positive");
  }
  EXPECT_TRUE(editorInternal::state(*e).pages.empty());
  EXPECT_EQ(editorInternal::state(*e).revision, 0u);

  // Two identifiers are needed: with only one left nothing is taken.
  editorInternal::state(*e).maxID = 4294967294u;
  auto r = e->AddPage(10, 10);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "MaxUnitID exceeds uint32 range");
  EXPECT_EQ(editorInternal::state(*e).maxID, 4294967294u);
  editorInternal::state(*e).maxID = 4294967293u;
  ASSERT_TRUE(e->AddPage(10, 10).ok());
  EXPECT_EQ(editorInternal::state(*e).pages[0].ID, "4294967294");
  EXPECT_EQ(editorInternal::state(*e).pages[0].Content.Layer[0].ID, "4294967295");
}

TEST(AddImageTest, FormatsNamesAndDeduplication) {
  auto e = NewEditor();
  const std::string pngBytes = ti::png(3, 2);
  auto id = e->AddImageContext(platform::Context(), pngBytes);
  ASSERT_TRUE(id.ok()) << id.error().Text();
  EXPECT_EQ(*id, "1");
  auto again = e->AddImageContext(platform::Context(), pngBytes);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, "1");
  ASSERT_EQ(editorInternal::state(*e).resources.size(), 1u);
  const editorResource& r = editorInternal::state(*e).resources[0];
  EXPECT_EQ(r.name, "Doc_0/Res/Images/Image_1.png");
  EXPECT_EQ(r.data, pngBytes);
  ASSERT_TRUE(r.image);
  EXPECT_EQ(r.image->ID, "1");
  EXPECT_EQ(r.image->Type, "Image");
  EXPECT_EQ(r.image->Format, "PNG");
  EXPECT_EQ(r.image->MediaFile, "/Doc_0/Res/Images/Image_1.png");
  EXPECT_EQ(editorInternal::state(*e).images.at("1"), (imageSize{3, 2}));
  EXPECT_EQ(editorInternal::state(*e).resourceID.at(editorResourceKey{sha256Of(pngBytes), -1, ""}), "1");

  struct Case {
    std::string data;
    std::string name, format;
    imageSize size;
  };
  const Case cases[] = {
      {ti::jpeg(40, 30), "Doc_0/Res/Images/Image_2.jpg", "JPEG", {40, 30}},
      {ti::bmp(5, -4), "Doc_0/Res/Images/Image_3.bmp", "BMP", {5, 4}},
      {ti::tiff(6, 7), "Doc_0/Res/Images/Image_4.tiff", "TIFF", {6, 7}},
      {ti::jbig2(100, 50), "Doc_0/Res/Images/Image_5.jb2", "JBIG2", {100, 50}},
      {ti::png(4, 4, 3), "Doc_0/Res/Images/Image_6.png", "PNG", {4, 4}},
  };
  for (const Case& c : cases) {
    auto got = e->AddImageContext(platform::Context(), c.data);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Text();
    const editorResource& added = editorInternal::state(*e).resources.back();
    EXPECT_EQ(added.name, c.name);
    EXPECT_EQ(added.image->Format, c.format);
    EXPECT_EQ(added.image->MediaFile, "/" + c.name);
    EXPECT_EQ(editorInternal::state(*e).images.at(*got), c.size) << c.name;
  }
  EXPECT_EQ(editorInternal::state(*e).resources.size(), 6u);
  // Adding images records no change: they are resources, not page content.
  EXPECT_EQ(editorInternal::state(*e).revision, 0u);
}

TEST(AddImageTest, NameTakenGetsANumber) {
  auto e = NewEditor();
  editorResource taken;
  taken.name = "Doc_0/Res/Images/Image_1.png";
  editorInternal::state(*e).resources.push_back(taken);
  auto id = e->AddImageContext(platform::Context(), ti::png(2, 2));
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(editorInternal::state(*e).resources.back().name, "Doc_0/Res/Images/Image_1_1.png");
}

TEST(AddImageTest, Refusals) {
  const std::string unsupported =
      "only PNG, JPEG, BMP, single-page TIFF, JBIG2, JPEG XR and JPEG XL images are supported";
  std::string animated = ti::png(2, 2);
  animated.insert(33, ti::pngChunk("acTL", std::string(8, '\0')));
  std::string truncated = ti::png(2, 2);
  truncated.resize(truncated.size() - 12);
  struct Case {
    const char* name;
    std::string data;
    std::string err;
  };
  const Case cases[] = {
      {"gif", ti::gif(4, 4), unsupported},
      {"animated gif", ti::gif(4, 4, 3), unsupported},
      {"jpeg 2000", std::string("\x00\x00\x00\x0cjP  \r\n\x87\n", 12) + std::string("\x00\x00\x00\x1ejp2h", 8) +
                        std::string("\x00\x00\x00\x16ihdr\x00\x00\x00\x08\x00\x00\x00\x08\x00\x03\x07\x07\x00\x00", 22),
       unsupported},
      {"zero width", ti::png(0, 4), unsupported},
      {"multi-page tiff", ti::tiff(4, 4, {0, 2}), "multiple TIFF pages are not supported in OFD resources"},
      {"animated png", animated, "animated PNG images are not supported"},
      {"truncated png", truncated, "truncated PNG image"},
      {"unknown", "plain text", "image: unknown format"},
      {"jpeg xr", std::string("\x49\x49\xBC\x01rest", 8),
       "JPEG XR images cannot be stored: the JPEG XR decoder is not available"},
      {"jpeg xl", std::string("\xFF\x0A", 2), "JPEG XL images cannot be stored: the JPEG XL decoder is not available"},
      {"12-bit jpeg", ti::jpeg(4, 4, 0xC0, 12), "unsupported JPEG precision"},
  };
  for (const Case& c : cases) {
    auto e = NewEditor();
    auto got = e->AddImageContext(platform::Context(), c.data);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.error().Text(), c.err) << c.name;
    EXPECT_TRUE(editorInternal::state(*e).resources.empty()) << c.name;
    EXPECT_TRUE(editorInternal::state(*e).images.empty()) << c.name;
    EXPECT_EQ(editorInternal::state(*e).maxID, 0u) << c.name;
  }
}

TEST(AddImageTest, CancellationAddsNothing) {
  auto e = NewEditor();
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  cancel({});
  auto got = e->AddImageContext(ctx, ti::png(2, 2));
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(platform::Is(got.error(), platform::Canceled()));
  EXPECT_TRUE(editorInternal::state(*e).resources.empty());

  auto last = NewEditor();
  editorInternal::state(*last).maxID = 4294967295u;
  auto full = last->AddImageContext(platform::Context(), ti::png(2, 2));
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.error().Text(), "varnel: MaxUnitID exceeds uint32 range");
  EXPECT_TRUE(editorInternal::state(*last).resources.empty());
}

TEST(OptimizedImagesTest, EffectiveSettings) {
  auto e = NewEditor();
  auto id = e->AddImageContext(platform::Context(), ti::jpeg(8, 8));
  ASSERT_TRUE(id.ok());
  const sha256Digest digest = sha256Of(editorInternal::state(*e).resources[0].data);

  e->markOptimizedImage(*id, CompressionOptions{1, 0, 60, 150});  // not lossy: ignored
  EXPECT_FALSE(editorInternal::state(*e).optimizedImages);
  e->markOptimizedImage("99", CompressionOptions{2, 0, 60, 150});  // no such image
  EXPECT_FALSE(editorInternal::state(*e).optimizedImages);

  e->markOptimizedImage(*id, CompressionOptions{2, 0, 60, 150});
  ASSERT_TRUE(editorInternal::state(*e).optimizedImages);
  EXPECT_TRUE(e->imageAlreadyOptimized(CompressionOptions{2, 1, 0, 150}, digest));
  EXPECT_TRUE(e->imageAlreadyOptimized(CompressionOptions{2, 1, 0, 0}, digest));  // level 1 means 150 dpi
  EXPECT_FALSE(e->imageAlreadyOptimized(CompressionOptions{1, 1, 0, 150}, digest));
  EXPECT_FALSE(e->imageAlreadyOptimized(CompressionOptions{2, 2, 0, 0}, digest));
  EXPECT_FALSE(e->imageAlreadyOptimized(CompressionOptions{2, 1, 0, 150}, sha256Of("other")));

  e->markOptimizedImage(*id, CompressionOptions{2, 0, 60, 0});
  EXPECT_FALSE(e->imageAlreadyOptimized(CompressionOptions{2, 1, 0, 150}, digest));  // 150 against no limit
  EXPECT_TRUE(e->imageAlreadyOptimized(CompressionOptions{2, 0, 60, 0}, digest));
}

}  // namespace
}  // namespace varnel
