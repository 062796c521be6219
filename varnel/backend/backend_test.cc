#include "varnel/backend/backend.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "internal/platform/context.h"

namespace varnel {
namespace {

TEST(BackendRegistryTest, DefaultRegisteredOnceAtStartUp) {
  // Nothing in this test binary registered anything: the registry holds the
  // default set from the start.
  const std::vector<std::string> names = registeredRenderBackends();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "default");
  RenderBackendFactory f = renderBackendFactory("default");
  ASSERT_TRUE(f);

  const platform::Error again = RegisterRenderBackend("default", defaultRenderBackends);
  EXPECT_EQ(again.Text(), "render backend \"default\" already registered");
  EXPECT_EQ(RegisterRenderBackend("", defaultRenderBackends).Text(), "backend name and factory are required");
  EXPECT_EQ(RegisterRenderBackend("other", nullptr).Text(), "backend name and factory are required");
  EXPECT_FALSE(renderBackendFactory("missing"));

  ASSERT_FALSE(RegisterRenderBackend("test-only", defaultRenderBackends));
  EXPECT_EQ(RegisterRenderBackend("test-only", defaultRenderBackends).Text(),
            "render backend \"test-only\" already registered");
}

TEST(BackendRegistryTest, FactorySetsCompareSlotBySlot) {
  const RenderBackends a = renderBackendFactory("default")();
  const RenderBackends b = defaultRenderBackends();
  // Fresh records, equal backends.
  EXPECT_NE(a.Geometry.get(), b.Geometry.get());
  EXPECT_TRUE(sameBackends(a, b));
  for (const Backend* slot : {static_cast<const Backend*>(a.Geometry.get()), static_cast<const Backend*>(a.Compiler.get()),
                              static_cast<const Backend*>(a.Raster.get()), static_cast<const Backend*>(a.SVG.get()),
                              static_cast<const Backend*>(a.PDF.get()), static_cast<const Backend*>(a.XPS.get())}) {
    ASSERT_NE(slot, nullptr);
    EXPECT_NE(dynamic_cast<const DefaultBackend*>(slot), nullptr);
    EXPECT_EQ(slot->Name(), "default");
  }
  EXPECT_NE(dynamic_cast<const SFNTBackend*>(a.Fonts.get()), nullptr);
  EXPECT_NE(dynamic_cast<const SFNTBackend*>(a.FontResources.get()), nullptr);

  RenderBackends c = b;
  c.Geometry = std::make_shared<const DefaultBackend>(RasterColorSpace::Linear());
  EXPECT_FALSE(sameBackends(a, c));
  c.Geometry.reset();
  EXPECT_FALSE(sameBackends(a, c));
  RenderBackends none;
  EXPECT_TRUE(sameBackends(none, RenderBackends{}));
}

// A backend of unknown nature is only ever the same as itself.
class mutableGeometry final : public GeometryBackend {
 public:
  std::string_view Name() const override { return "custom"; }
};

TEST(BackendTest, SameBackendRules) {
  const DefaultBackend zero;
  const DefaultBackend gamma(RasterColorSpace::Gamma(2.2));
  const mutableGeometry m1, m2;
  EXPECT_TRUE(sameBackend(nullptr, nullptr));
  EXPECT_FALSE(sameBackend(&zero, nullptr));
  EXPECT_TRUE(sameBackend(&zero, &zero));
  EXPECT_TRUE(sameBackend(&zero, static_cast<const GeometryBackend*>(&zero)));
  EXPECT_TRUE(sameBackend(&zero, std::make_shared<DefaultBackend>().get()));
  EXPECT_FALSE(sameBackend(&zero, &gamma));
  EXPECT_TRUE(sameBackend(&m1, &m1));
  EXPECT_FALSE(sameBackend(&m1, &m2));
  EXPECT_FALSE(sameBackend(&zero, &m1));
}

TEST(BackendTest, NameThroughEveryInterface) {
  auto b = std::make_shared<const DefaultBackend>();
  EXPECT_EQ(static_cast<const FontBackend&>(*b).Name(), "default");
  EXPECT_EQ(static_cast<const GeometryBackend&>(*b).Name(), "default");
  EXPECT_EQ(static_cast<const PageCompiler&>(*b).Name(), "default");
  EXPECT_EQ(static_cast<const RasterBackend&>(*b).Name(), "default");
  EXPECT_EQ(static_cast<const SVGBackend&>(*b).Name(), "default");
  EXPECT_EQ(static_cast<const PDFBackend&>(*b).Name(), "default");
  EXPECT_EQ(static_cast<const XPSBackend&>(*b).Name(), "default");
  const DefaultBackend value;
  EXPECT_EQ(value.Name(), "default");
}

TEST(BackendTest, RasterColorSpaceMapping) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    RasterColorSpace in;
    rasterSpace want;
  };
  const rasterSpace srgb{};
  const Case cases[] = {
      {{0, 0}, srgb},
      {{1, 0}, srgb},
      {{4, 2.2}, srgb},
      {{2, 0}, {rasterSpace::kPrimariesSRGB, rasterSpace::kTransferLinear, 0}},
      {{3, 2.2}, {rasterSpace::kPrimariesSRGB, rasterSpace::kTransferGamma, 2.2}},
      {{3, 0}, srgb},
      {{3, -1}, srgb},
      {{3, inf}, srgb},
      {{3, nan}, srgb},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cdlSpace(c.in), c.want) << int(c.in.kind) << " " << c.in.gamma;
  }
}

TEST(BackendTest, CompilePageChecksItsArguments) {
  const DefaultBackend b;
  const platform::Context ctx;
  auto r = b.CompilePage(ctx, nullptr, nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "renderer is nil");
  const Renderer* someRenderer = reinterpret_cast<const Renderer*>(&b);  // only its presence is looked at
  r = b.CompilePage(ctx, someRenderer, nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "page is nil");
}

}  // namespace
}  // namespace varnel
