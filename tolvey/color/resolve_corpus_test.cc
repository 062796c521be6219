// ContextColor values of a real XPS package (mb02: four CMYK colours on a
// version 2 printer profile), resolved through the package's own profile
// part and compared with transicc (lcms2): the CMYK values are the
// components, and the linear value is transicc's XYZ through the display
// matrix. The package is read with the library's OPC package reader.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "internal/platform/io.h"
#include "tolvey/color/resolve.h"
#include "tolvey/icc/testing/icc_builder.h"
#include "tolvey/package/opc.h"
#include "tolvey/package/partname.h"

namespace tolvey {
namespace {

using testing::Bytes;

// The package as colour resolution sees it.
class packageSource : public colorPartSource {
 public:
  explicit packageSource(const packageReader* pkg) : pkg_(pkg) {}
  platform::Error readLock() const override { return {}; }
  void readUnlock() const override {}
  platform::Result<std::string> resolvePart(const std::string& base, const std::string& ref) const override {
    return ::tolvey::resolvePart(base, ref);
  }
  platform::Result<std::string> contentType(const std::string& part) const override {
    return pkg_->contentType(part);
  }
  platform::Result<std::shared_ptr<const std::vector<uint8_t>>> readPart(const platform::Context& ctx,
                                                                         const std::string& part) const override {
    auto b = pkg_->readPartContext(ctx, part);
    if (!b.ok()) return b.error();
    return std::make_shared<const std::vector<uint8_t>>(std::move(b).value());
  }

 private:
  const packageReader* pkg_;
};

TEST(ColorResolveCorpus, MinBarContextColours) {
  const std::string path = testing::CorpusDir() + "/xps/SampleXPS/QualityLogicMinBar/mb02.xps";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "corpus file absent: " << path;
  if (!testing::HaveTool("transicc")) GTEST_SKIP() << "transicc (liblcms2-utils) is not installed";
  const Bytes file = testing::ReadFile(path);
  auto reader = std::make_shared<platform::BytesReader>(file);
  const platform::Context ctx;
  auto pkg = newPackageReaderWithWarning(ctx, reader, int64_t(file.size()), nullptr, DefaultLimits());
  ASSERT_TRUE(pkg.ok()) << pkg.error().Text();
  const std::string page = "/Documents/1/Pages/1.fpage";
  auto markup = (*pkg)->readPartContext(ctx, page);
  ASSERT_TRUE(markup.ok());
  const std::string text(markup->begin(), markup->end());
  std::vector<Color> colors;
  const std::regex attr("\"(ContextColor [^\"]*)\"");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), attr); it != std::sregex_iterator(); ++it) {
    auto c = ParseColor((*it)[1].str());
    ASSERT_TRUE(c.ok()) << c.error().Text();
    colors.push_back(*c);
  }
  ASSERT_EQ(colors.size(), 4u);

  packageSource source(pkg->get());
  ColorResolver resolver(&source, nullptr);
  std::vector<ResolvedColor> resolved;
  for (const auto& c : colors) {
    auto r = resolver.ResolveColor(&ctx, page, nullptr, c);
    ASSERT_TRUE(r.ok()) << r.error().Text();
    EXPECT_TRUE(r->HasCMYK);
    for (size_t i = 0; i < 4; i++) EXPECT_EQ(r->CMYK[i], c.Components[i]);
    EXPECT_EQ(r->ProfilePart, "/Resources/uswebuncoated.icc");
    EXPECT_EQ(r->ColorSpace, "CMYK");
    resolved.push_back(*r);
  }

  // One transicc run for the four colours (CMYK in percent in, XYZ x 100 out).
  testing::TempDir dir;
  auto profile = (*pkg)->readPartContext(ctx, "/Resources/uswebuncoated.icc");
  ASSERT_TRUE(profile.ok());
  ASSERT_TRUE(testing::WriteFile(dir / "p.icc", *profile));
  std::ostringstream in;
  for (const auto& c : colors) {
    for (double v : c.Components) in << v * 100 << ' ';
    in << '\n';
  }
  const std::string input = in.str();
  ASSERT_TRUE(testing::WriteFile(dir / "in.txt", std::vector<uint8_t>(input.begin(), input.end())));
  const auto out = testing::RunCommand("transicc -i " + testing::ShellQuote(dir / "p.icc") +
                                       " -o '*XYZ' -t1 -c0 -n < " + testing::ShellQuote(dir / "in.txt") +
                                       " 2>/dev/null");
  ASSERT_EQ(out.status, 0);
  std::istringstream lines(out.out);
  for (size_t i = 0; i < colors.size(); i++) {
    std::array<double, 3> xyz;
    ASSERT_TRUE(lines >> xyz[0] >> xyz[1] >> xyz[2]) << out.out;
    for (double& v : xyz) v /= 100;
    const auto want = iccApply3(iccDisplayMatrix(), xyz);
    for (size_t k = 0; k < 3; k++) EXPECT_NEAR(resolved[i].Linear[k], want[k], 1e-4) << i << " " << k;
  }
}

}  // namespace
}  // namespace tolvey
