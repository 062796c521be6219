#include "tolvey/brush/brush.h"

#include <gtest/gtest.h>

#include <cmath>

#include "internal/platform/context.h"
#include "tolvey/base/vocabulary.h"
#include "tolvey/geometry/scanner.h"

namespace tolvey {
namespace {

const std::string kNS = "http://schemas.microsoft.com/xps/2005/06";
const std::string kOpenNS = "http://schemas.openxps.org/oxps/v1.0";

xmlElementRef Parse(const std::string& text) {
  auto tree = decodeXMLContext(text, platform::Context(), DefaultLimits());
  EXPECT_TRUE(tree.ok()) << tree.error().Text();
  return tree.ok() ? *tree : nullptr;
}

// A brush element in the XPS namespace (with the key namespace as x).
platform::Result<std::shared_ptr<Brush>> Brush(const std::string& markup, bool definition = false,
                                                const GeometryMatrixLookup& lookup = {}) {
  std::string text = markup;
  const size_t space = text.find_first_of(" />");
  text.insert(space, " xmlns=\"" + kNS + "\" xmlns:x=\"" + kNS + "/resourcedictionary-key\"");
  return parseBrushElement(Parse(text), lookup, definition);
}

std::string BrushError(const std::string& markup) {
  auto b = Brush(markup);
  return b.ok() ? "" : b.error().Text();
}

const std::string kStops = "<GradientStop Color=\"#FF0000\" Offset=\"0.7\"/><GradientStop Color=\"#0000FF\" Offset=\"-3\"/>";
const std::string kTile = " ViewboxUnits=\"Absolute\" ViewportUnits=\"Absolute\" Viewbox=\"0,0,10,10\" Viewport=\"0,0,5,5\"";

std::string Linear(const std::string& attrs, const std::string& stops = kStops) {
  return "<LinearGradientBrush" + attrs + "><LinearGradientBrush.GradientStops>" + stops +
         "</LinearGradientBrush.GradientStops></LinearGradientBrush>";
}

TEST(BrushMarkup, SolidColorBrush) {
  auto b = Brush("<SolidColorBrush Color=\"#80FF0000\"/>");
  ASSERT_TRUE(b.ok()) << b.error().Text();
  EXPECT_EQ((*b)->Kind, BrushKind::kSolidColor);
  EXPECT_EQ((*b)->Opacity, 1);
  EXPECT_EQ((*b)->Color.Space, ColorSpace::kSRGB);
  EXPECT_DOUBLE_EQ((*b)->Color.Alpha, 128.0 / 255);
  auto open = parseBrushElement(Parse("<SolidColorBrush xmlns=\"" + kOpenNS + "\" Color=\"#000000\"/>"), {}, false);
  EXPECT_TRUE(open.ok());
  auto foreign = parseBrushElement(Parse("<SolidColorBrush xmlns=\"urn:x\" Color=\"#000000\"/>"), {}, false);
  EXPECT_EQ(foreign.error().Text(), "invalid document: invalid brush namespace");
  for (const char* v : {"0", "1", " 0.5 "}) {
    auto o = Brush(std::string("<SolidColorBrush Color=\"#000000\" Opacity=\"") + v + "\"/>");
    ASSERT_TRUE(o.ok()) << v;
  }
  EXPECT_EQ((*Brush("<SolidColorBrush Color=\"#000000\" Opacity=\" 0.5 \"/>"))->Opacity, 0.5);
  struct Case {
    std::string markup, want;
  } const cases[] = {
      {"<SolidColorBrush Color=\"#000000\" Opacity=\"1.0001\"/>", "invalid document: invalid brush Opacity \"1.0001\""},
      {"<SolidColorBrush Color=\"#000000\" Opacity=\"-0.1\"/>", "invalid document: invalid brush Opacity \"-0.1\""},
      {"<SolidColorBrush Color=\"#000000\" Opacity=\"abc\"/>", "invalid document: invalid brush Opacity \"abc\""},
      {"<SolidColorBrush Color=\"#000000\"><SolidColorBrush.Transform/></SolidColorBrush>",
       "invalid document: SolidColorBrush cannot contain children"},
      {"<SolidColorBrush/>", "invalid document: missing Color"},
      {"<solidcolorbrush Color=\"#000000\"/>", "invalid document: unknown brush \"solidcolorbrush\""},
      {"<SolidColorBrush Color=\"#000000\" Transform=\"1,0,0,1,0,0\"/>",
       "invalid document: unexpected attribute {}Transform on SolidColorBrush"},
      {"<SolidColorBrush Color=\"#000000\" x:Key=\"k\"/>",
       "invalid document: unexpected attribute {" + kNS + "/resourcedictionary-key}Key on SolidColorBrush"},
  };
  for (const auto& c : cases) EXPECT_EQ(BrushError(c.markup), c.want) << c.markup;
  EXPECT_TRUE(Brush("<SolidColorBrush Color=\"#000000\" x:Key=\"k\"/>", true).ok());
  EXPECT_EQ(Brush("<SolidColorBrush Color=\"#000000\"/>", true).error().Text(),
            "invalid document: dictionary geometry requires a resource key");
}

TEST(BrushMarkup, Gradients) {
  auto b = Brush(Linear(" MappingMode=\"Absolute\" StartPoint=\" 10 , 20 \" EndPoint=\"1e1,2e1\" "
                        "SpreadMethod=\"Reflect\" ColorInterpolationMode=\"ScRgbLinearInterpolation\""));
  ASSERT_TRUE(b.ok()) << b.error().Text();
  EXPECT_EQ((*b)->Kind, BrushKind::kLinearGradient);
  ASSERT_EQ((*b)->Stops.size(), 2u);
  EXPECT_EQ((*b)->Stops[0].Offset, 0.7);
  EXPECT_EQ((*b)->Stops[1].Offset, -3);
  EXPECT_EQ((*b)->StartPoint, (Point{10, 20}));
  EXPECT_EQ((*b)->EndPoint, (Point{10, 20}));
  EXPECT_EQ((*b)->SpreadMethod, SpreadMethod::kReflect);
  EXPECT_EQ((*b)->ColorInterpolationMode, ColorInterpolationMode::kScRgbLinearInterpolation);
  auto radial = Brush("<RadialGradientBrush MappingMode=\"Absolute\" Center=\"1,2\" GradientOrigin=\"3,4\" "
                      "RadiusX=\"0\" RadiusY=\"5\"><RadialGradientBrush.GradientStops>" +
                      kStops + "</RadialGradientBrush.GradientStops></RadialGradientBrush>");
  ASSERT_TRUE(radial.ok()) << radial.error().Text();
  EXPECT_EQ((*radial)->RadiusX, 0);
  EXPECT_EQ((*radial)->GradientOrigin, (Point{3, 4}));

  const std::string ok = " MappingMode=\"Absolute\" StartPoint=\"0,0\" EndPoint=\"1,1\"";
  struct Case {
    std::string markup, want;
  } const cases[] = {
      {Linear(ok, "<GradientStop Color=\"#000000\" Offset=\"0\"/>"),
       "invalid document: gradient requires at least two stops"},
      {Linear(" StartPoint=\"0,0\" EndPoint=\"1,1\""), "invalid document: MappingMode must be explicitly Absolute"},
      {Linear(" MappingMode=\"RelativeToBoundingBox\" StartPoint=\"0,0\" EndPoint=\"1,1\""),
       "invalid document: MappingMode must be explicitly Absolute"},
      {"<LinearGradientBrush" + ok + "/>", "invalid document: gradient brush requires GradientStops"},
      {Linear(ok + " SpreadMethod=\"pad\""), "invalid document: invalid SpreadMethod \"pad\""},
      {Linear(ok + " ColorInterpolationMode=\"x\""), "invalid document: invalid ColorInterpolationMode \"x\""},
      {Linear(" MappingMode=\"Absolute\" StartPoint=\"10 20\" EndPoint=\"1,1\""),
       "geometry syntax at byte 3: expected comma between coordinates"},
      {Linear(" MappingMode=\"Absolute\" StartPoint=\"1,1 2,2\" EndPoint=\"1,1\""),
       "geometry syntax at byte 4: expected exactly one point"},
      {Linear(" MappingMode=\"Absolute\" EndPoint=\"1,1\""), "invalid document: missing StartPoint"},
      // Of two bad points the first in document order is reported.
      {Linear(" MappingMode=\"Absolute\" EndPoint=\"x\" StartPoint=\"1 1\""),
       "geometry syntax at byte 0: expected decimal number"},
      {Linear(" MappingMode=\"Absolute\" StartPoint=\"1 1\" EndPoint=\"x\""),
       "geometry syntax at byte 2: expected comma between coordinates"},
      {Linear(ok, "<GradientStop Color=\"#000000\" Offset=\"0\"/><GradientStop Color=\"#000000\" Offset=\"1e400\"/>"),
       "invalid document: invalid gradient Offset \"1e400\""},
      {Linear(ok, "<GradientStop Color=\"#000000\" Offset=\"0\"/><GradientStop Offset=\"1\"/>"),
       "invalid document: missing Color"},
      {"<RadialGradientBrush MappingMode=\"Absolute\" Center=\"1,2\" GradientOrigin=\"3,4\" RadiusX=\"1\" "
       "RadiusY=\"-1\"><RadialGradientBrush.GradientStops>" +
           kStops + "</RadialGradientBrush.GradientStops></RadialGradientBrush>",
       "invalid document: invalid RadiusY \"-1\""},
      {"<LinearGradientBrush" + ok + "><LinearGradientBrush.GradientStops>" + kStops +
           "</LinearGradientBrush.GradientStops><LinearGradientBrush.GradientStops>" + kStops +
           "</LinearGradientBrush.GradientStops></LinearGradientBrush>",
       "invalid document: unexpected or duplicate GradientStops"},
  };
  for (const auto& c : cases) EXPECT_EQ(BrushError(c.markup), c.want) << c.markup;
}

TEST(BrushMarkup, TransformsAndTiles) {
  const std::string transform =
      "<ImageBrush.Transform><MatrixTransform Matrix=\"2,0,0,2,1,1\"/></ImageBrush.Transform>";
  auto img = Brush("<ImageBrush" + kTile + " ImageSource=\" /Images/a.png \" TileMode=\"FlipXY\">" + transform +
                   "</ImageBrush>");
  ASSERT_TRUE(img.ok()) << img.error().Text();
  EXPECT_EQ((*img)->ImageSource, "/Images/a.png");
  EXPECT_EQ((*img)->ImageProfileURI, "");
  EXPECT_EQ((*img)->TileMode, TileMode::kFlipXY);
  EXPECT_EQ((*img)->Viewport, (Rect{0, 0, 5, 5}));
  EXPECT_EQ(*(*img)->Transform, (Matrix{2, 0, 0, 2, 1, 1}));
  std::string looked;
  auto keyed = Brush("<ImageBrush" + kTile + " ImageSource=\"/a.png\" Transform=\"{StaticResource M}\"/>", false,
                     [&](const std::string& key) -> platform::Result<Matrix> {
                       looked = key;
                       return Matrix{3, 0, 0, 3, 0, 0};
                     });
  ASSERT_TRUE(keyed.ok()) << keyed.error().Text();
  EXPECT_EQ(looked, "M");
  EXPECT_EQ((*keyed)->Transform->A, 3);

  const std::string image = "<ImageBrush" + kTile + " ImageSource=\"/a.png\"";
  struct Case {
    std::string markup, want;
  } const cases[] = {
      {image + "><ImageBrush.Transform><MatrixTransform Matrix=\"1,0,0,1,0,0\"/></ImageBrush.Transform>" + transform +
           "</ImageBrush>",
       "invalid document: brush Transform must occur once before content"},
      {image + " Transform=\"1,0,0,1,0,0\">" + transform + "</ImageBrush>",
       "invalid document: brush Transform must occur once before content"},
      {image + "><ImageBrush.Transform/></ImageBrush>", "invalid document: brush Transform requires one MatrixTransform"},
      {image + " TileMode=\"tile\"/>", "invalid document: invalid TileMode \"tile\""},
      {"<ImageBrush ViewboxUnits=\"Absolute\" Viewbox=\"0,0,1,1\" Viewport=\"0,0,1,1\" ImageSource=\"/a.png\"/>",
       "invalid document: ViewboxUnits and ViewportUnits must be explicitly Absolute"},
      {"<ImageBrush" + kTile + "/>", "invalid document: missing ImageSource"},
      {"<ImageBrush ViewboxUnits=\"Absolute\" ViewportUnits=\"Absolute\" Viewbox=\"0,0,-1,1\" Viewport=\"0,0,1,1\" "
       "ImageSource=\"/a.png\"/>",
       "Viewbox: geometry syntax at byte 4: ST_ViewBox dimensions cannot have a negative sign"},
      {image + "><ImageBrush.Foo/></ImageBrush>", "invalid document: unexpected brush child \"ImageBrush.Foo\""},
  };
  for (const auto& c : cases) EXPECT_EQ(BrushError(c.markup), c.want) << c.markup;
}

TEST(BrushMarkup, VisualBrushes) {
  auto byKey = Brush("<VisualBrush" + kTile + " Visual=\"{StaticResource V1}\"/>");
  ASSERT_TRUE(byKey.ok()) << byKey.error().Text();
  EXPECT_EQ((*byKey)->VisualReference, "V1");
  EXPECT_FALSE((*byKey)->visualElement);
  auto inline_ = Brush("<VisualBrush" + kTile + "><VisualBrush.Visual><Canvas/></VisualBrush.Visual></VisualBrush>");
  ASSERT_TRUE(inline_.ok()) << inline_.error().Text();
  ASSERT_TRUE((*inline_)->visualElement);
  EXPECT_EQ((*inline_)->visualElement->Name.Local, "Canvas");
  EXPECT_TRUE(Brush("<VisualBrush" + kTile + "/>").ok());  // no visual at all paints nothing
  struct Case {
    std::string markup, want;
  } const cases[] = {
      {"<VisualBrush" + kTile + " Visual=\"V1\"/>", "invalid document: Visual requires a static resource reference"},
      {"<VisualBrush" + kTile + " Visual=\"{StaticResource V1}\"><VisualBrush.Visual><Canvas/></VisualBrush.Visual>"
                                "</VisualBrush>",
       "invalid document: unexpected or duplicate brush Visual"},
      {"<VisualBrush" + kTile + "><VisualBrush.Visual><Canvas/><Path/></VisualBrush.Visual></VisualBrush>",
       "invalid document: VisualBrush.Visual requires one visual"},
      {"<VisualBrush" + kTile + "><VisualBrush.Visual><ImageBrush/></VisualBrush.Visual></VisualBrush>",
       "invalid document: invalid VisualBrush visual element"},
      {"<ImageBrush" + kTile + " ImageSource=\"/a.png\"><VisualBrush.Visual><Canvas/></VisualBrush.Visual></ImageBrush>",
       "invalid document: unexpected or duplicate brush Visual"},
  };
  for (const auto& c : cases) EXPECT_EQ(BrushError(c.markup), c.want) << c.markup;
}

TEST(BrushMarkup, ViewboxSyntax) {
  struct Case {
    const char* text;
    Rect want;
    const char* err;
  } const cases[] = {
      {"0,0,100,50", {0, 0, 100, 50}, ""},
      {" -1 , -2 ,+3, 4 ", {-1, -2, 3, 4}, ""},
      {"0,0,-1,1", {}, "geometry syntax at byte 4: ST_ViewBox dimensions cannot have a negative sign"},
      {"0,0,1,-0", {}, "geometry syntax at byte 6: ST_ViewBox dimensions cannot have a negative sign"},
      {"0,0,1,1 x", {}, "geometry syntax at byte 8: unexpected trailing Viewbox data"},
      {"0 0 1 1", {}, "geometry syntax at byte 2: expected comma between coordinates"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = brushViewbox(c.text);
    if (*c.err == 0) {
      ASSERT_TRUE(r.ok()) << r.error().Text();
      EXPECT_EQ(*r, c.want);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().Text(), c.err);
      EXPECT_TRUE(r.error().As<GeometrySyntaxError>() != nullptr);
      EXPECT_TRUE(platform::Is(r.error(), ErrInvalidDocument()));
    }
  }
}

TEST(BrushMarkup, ImageSources) {
  struct Case {
    const char* value;
    const char* image;
    const char* profile;
    const char* err;
  } const cases[] = {
      {"  /Images/a.png\t", "/Images/a.png", "", ""},
      {"{ColorConvertedBitmap /a.png /p.icc}", "/a.png", "/p.icc", ""},
      {"  {ColorConvertedBitmap  /a.png\t/p.icc}  ", "/a.png", "/p.icc", ""},
      {"{ColorConvertedBitmap /a.png /p.icc }", "", "", "invalid document: invalid ColorConvertedBitmap terminator"},
      {"{ColorConvertedBitmap /a.png /p.icc", "", "", "invalid document: invalid ColorConvertedBitmap terminator"},
      {"{ColorConvertedBitmap /a.png}", "", "", "invalid document: ColorConvertedBitmap requires image and profile references"},
      {"{ColorConvertedBitmap/a.png /p.icc}", "", "", "invalid document: invalid ColorConvertedBitmap expression"},
      {"{Other /a.png /p.icc}", "", "", "invalid document: invalid ColorConvertedBitmap expression"},
      {"//host/a.png", "", "", "invalid document: invalid brush part reference \"//host/a.png\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto r = parseBrushImageSource(c.value);
    if (*c.err == 0) {
      ASSERT_TRUE(r.ok()) << r.error().Text();
      EXPECT_EQ(r->image, c.image);
      EXPECT_EQ(r->profile, c.profile);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().Text(), c.err);
    }
  }
  EXPECT_EQ(collapseXMLSpaces(" a \t b\n"), "a b");
  EXPECT_EQ(collapseXMLSpaces("ab"), "ab");
  const xmlTwoTokens two = splitTwoXMLTokens("  a  b ");
  EXPECT_TRUE(two.ok);
  EXPECT_EQ(two.first, "a");
  EXPECT_EQ(two.second, "b");
  for (const char* bad : {"a", "a b c", ""}) EXPECT_FALSE(splitTwoXMLTokens(bad).ok) << bad;
}

TEST(BrushMarkup, TileFilterAndNames) {
  auto f = brushTileFilter(Rect{0, 0, 0.5, 4}, Matrix::Identity());
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(*f, std::make_pair(true, false));
  EXPECT_EQ(*brushTileFilter(Rect{0, 0, 0.5, 4}, Matrix{3, 0, 0, 3, 0, 0}), std::make_pair(false, false));
  auto bad = brushTileFilter(Rect{0, 0, 1, 1}, Matrix{INFINITY, 0, 0, 1, 0, 0});
  EXPECT_EQ(bad.error().Text(), "resource limit exceeded: brush tile device extent");
  EXPECT_EQ(String(TileMode::kFlipXY), "FlipXY");
  EXPECT_EQ(String(static_cast<TileMode>(9)), "TileMode(9)");
  EXPECT_EQ(String(BrushKind::kVisual), "Visual");
  EXPECT_EQ(String(static_cast<SpreadMethod>(3)), "SpreadMethod(3)");
  EXPECT_EQ(String(ColorInterpolationMode::kScRgbLinearInterpolation), "ScRgbLinearInterpolation");
}

}  // namespace
}  // namespace tolvey
