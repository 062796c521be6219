// Every image part of the sample packages reads or fails with one of the
// library's errors naming the part (never a crash, never another error);
// the MinBar TIFF against libtiff's view of it.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "tolvey/document/reader.h"
#include "tolvey/image/image.h"
#include "tolvey/package/partname.h"
#include "tolvey/package/testing.h"

namespace tolvey {
namespace {

namespace fs = std::filesystem;

const fs::path kCorpus = testing::XPSCorpusDir();

bool libraryError(const platform::Error& e) {
  return platform::Is(e, ErrInvalidDocument()) || platform::Is(e, ErrUnsupportedFeature()) ||
         platform::Is(e, ErrResourceLimitExceeded()) || platform::Is(e, ErrPartNotFound());
}

TEST(ImageCorpus, EveryImagePartReadsOrFailsWithTheLibrarysErrors) {
  if (!fs::is_directory(kCorpus)) GTEST_SKIP() << "no corpus at " << kCorpus;
  int64_t decoded = 0, refused = 0, packages = 0;
  std::map<std::string, int> refusals;
  for (const auto& entry : fs::recursive_directory_iterator(kCorpus)) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".xps" && ext != ".oxps") continue;
    auto src = testing::FileSource(entry.path());
    ReaderOptions o;
    o.Warning = [](const Diagnostic&) {};
    auto r = Reader::NewReader(platform::Context(), src, src->Size(), &o);
    if (!r.ok()) continue;
    ++packages;
    const Reader* reader = r->get();
    for (const auto& f : reader->pkg()->files()) {
      const std::string name = "/" + f.name;
      auto ct = reader->pkg()->contentType(name);
      if (!ct.ok() || !requiredResourceMedia(2, *ct)) continue;
      SCOPED_TRACE(entry.path().string() + " " + name);
      auto info = ReadImageInfo(reader, nullptr, name);
      auto img = ReadImage(reader, nullptr, name, nullptr);
      for (const platform::Error& e : {info.ok() ? platform::Error() : info.error(), img.ok() ? platform::Error() : img.error()}) {
        if (!e) continue;
        EXPECT_TRUE(libraryError(e)) << e.Text();
        EXPECT_NE(e.As<PartError>(), nullptr) << e.Text();
      }
      if (img.ok()) {
        ++decoded;
        EXPECT_TRUE(info.ok()) << info.error().Text();
        if (info.ok()) {
          EXPECT_EQ(img->Bounds().Dx(), info->Width);
          EXPECT_EQ(img->Bounds().Dy(), info->Height);
          EXPECT_EQ(img->Resolution.X, info->DPIX);
        }
      } else {
        ++refused;
        const std::string t = img.error().Text();
        ++refusals[t.substr(t.find(": ") + 2)];
      }
    }
  }
  for (const auto& [text, n] : refusals) std::printf("refused %d x %s\n", n, text.c_str());
  std::printf("%lld packages, %lld image parts decoded, %lld refused\n", (long long)packages, (long long)decoded,
              (long long)refused);
  EXPECT_GT(decoded, 300);
}

TEST(ImageCorpus, MinBarTIFF) {
  const fs::path p = kCorpus / "SampleXPS/QualityLogicMinBar/mb01.xps";
  if (!fs::exists(p)) GTEST_SKIP() << "no " << p;
  auto src = testing::FileSource(p);
  auto r = Reader::NewReader(platform::Context(), src, src->Size(), nullptr);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  int tiffs = 0;
  for (const auto& f : (*r)->pkg()->files()) {
    const std::string name = "/" + f.name;
    auto ct = (*r)->pkg()->contentType(name);
    if (!ct.ok() || asciiLower(*ct) != "image/tiff") continue;
    ++tiffs;
    auto info = ReadImageInfo(r->get(), nullptr, name);
    ASSERT_TRUE(info.ok()) << info.error().Text();
    EXPECT_EQ(info->Width, 808);
    EXPECT_EQ(info->Height, 178);
    EXPECT_EQ(info->ColorSpace, ImageColorSpace::kRGB);
    auto img = ReadImage(r->get(), nullptr, name, nullptr);
    ASSERT_TRUE(img.ok()) << img.error().Text();
  }
  EXPECT_GE(tiffs, 1);
}

}  // namespace
}  // namespace tolvey
