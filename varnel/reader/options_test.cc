#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "varnel/model/options.h"
#include "varnel/reader/page_range.h"
#include "varnel/reader/renderer_options.h"

namespace varnel {
namespace {

TEST(CompatibilityTest, ValidateAndStampAlpha) {
  struct Case {
    int64_t opacity;
    bool ok;
    int alpha;
  };
  const Case cases[] = {{-1, false, 0},  {101, false, 0},  {INT64_MIN, false, 0}, {0, true, 255},
                        {100, true, 255}, {50, true, 128}, {1, true, 3},          {99, true, 252}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opacity);
    CompatibilityOptions o;
    o.StampOpacity = c.opacity;
    o.IgnorePathCase = o.RelaxImageMask = o.TransparentStampBackground = true;
    const platform::Error e = o.Validate();
    if (c.ok) {
      EXPECT_FALSE(e);
      EXPECT_EQ(o.stampAlpha(), c.alpha);
    } else {
      EXPECT_EQ(e.Text(), "compatibility stamp opacity must be between 0 and 100");
    }
  }
}

TEST(PageRangeTest, ParseTable) {
  struct Case {
    std::string text;
    int64_t count;
    std::vector<int64_t> pages;
    std::string error;
  };
  const Case cases[] = {
      {"1,3-5", 10, {0, 2, 3, 4}, ""},
      {"3-4\xEF\xBC\x8C" "1-2", 10, {0, 1, 2, 3}, ""},  // full-width comma
      {"2-4,3-6", 10, {1, 2, 3, 4, 5}, ""},
      {"1-2,3-4", 10, {0, 1, 2, 3}, ""},
      {"2,2", 10, {1}, ""},
      {" 2 - 3 ", 10, {1, 2}, ""},
      {"+2", 10, {1}, ""},
      {"10", 10, {9}, ""},
      {"1-1", 1, {0}, ""},
      {"7,1-3\xEF\xBC\x8C" "2", 10, {0, 1, 2, 6}, ""},
      {"5-3", 10, {}, "page range \"5-3\" outside 1-10"},
      {"0", 10, {}, "page range \"0\" outside 1-10"},
      {"11", 10, {}, "page range \"11\" outside 1-10"},
      {"1, 9-12", 10, {}, "page range \" 9-12\" outside 1-10"},
      {"1", 0, {}, "page range \"1\" outside 1-0"},
      {"a", 10, {}, "invalid page range \"a\""},
      {"", 10, {}, "invalid page range \"\""},
      {"1,", 10, {}, "invalid page range \"\""},
      {"1,,2", 10, {}, "invalid page range \"\""},
      {"3-", 10, {}, "invalid page range \"3-\""},
      {"-3", 10, {}, "invalid page range \"-3\""},
      {"2-3-4", 10, {}, "invalid page range \"2-3-4\""},
      {"1.5", 10, {}, "invalid page range \"1.5\""},
      {"1_0", 10, {}, "invalid page range \"1_0\""},
      {"99999999999999999999", 10, {}, "invalid page range \"99999999999999999999\""},
      // The item is quoted as written, blanks included.
      {"1, x ", 10, {}, "invalid page range \" x \""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ParsePageRange(c.text, c.count);
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().Text();
      EXPECT_EQ(*got, c.pages);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().Text(), c.error);
    }
  }
}

TEST(PageRangeTest, ExportIndicesTable) {
  struct Case {
    int64_t count;
    std::vector<int64_t> selected;
    std::vector<int64_t> want;
    std::string error;
  };
  const Case cases[] = {
      {3, {2, 0, 2}, {0, 2}, ""},
      {3, {}, {0, 1, 2}, ""},
      {3, {3}, {}, "page index 3 out of range"},
      {3, {1, -1, 5}, {}, "page index -1 out of range"},
      {0, {}, {}, "no pages found"},
      {0, {0}, {}, "no pages found"},
  };
  for (const Case& c : cases) {
    auto got = exportPageIndices(c.count, c.selected);
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().Text();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().Text(), c.error);
    }
  }
}

TEST(RendererOptionsTest, DefaultsAndRules) {
  rendererSettings s;
  EXPECT_EQ(s.dpi, 300);
  EXPECT_TRUE(s.renderAnnotations);
  EXPECT_EQ(s.svgPathMerge.Mode, 0);
  EXPECT_EQ(s.svgPathMerge.MaxOps, 160);
  EXPECT_EQ(s.svgPathMerge.MaxBytes, 2048);
  EXPECT_EQ(s.svgPathMerge.MaxExtent, 16);

  CompatibilityOptions fromReader;
  fromReader.StampOpacity = 40;
  s.compatibility = fromReader;
  CompatibilityOptions mine;
  mine.RelaxImageMask = true;
  const RendererOption opts[] = {
      WithDPI(150),
      WithDPI(0),
      WithDPI(-3),
      WithDPI(std::numeric_limits<double>::infinity()),
      WithDPI(std::nan("")),
      WithAnnotations(false),
      WithTransparentBackground(true),
      WithFontDirs({"/a"}),
      WithFontDirs({"/b", "/c"}),
      WithSVGPathMerge({2, 5, 9, 9}),
      WithRenderCompatibility(mine),
      WithCompression({1, 2, 80, 300}),
  };
  for (const auto& o : opts) o(s);
  EXPECT_EQ(s.dpi, 150);
  EXPECT_FALSE(s.renderAnnotations);
  EXPECT_TRUE(s.transparentBackground);
  EXPECT_EQ(s.fontDirs, (std::vector<std::string>{"/a", "/b", "/c"}));
  EXPECT_EQ(s.svgPathMerge, (SVGPathMergeOptions{2, 0, 0, 0}));
  EXPECT_EQ(s.compatibility, mine);
  EXPECT_EQ(s.compression, (CompressionOptions{1, 2, 80, 300}));
}

TEST(RendererOptionsTest, SVGPathMergeNormalizeTable) {
  struct Case {
    SVGPathMergeOptions in, want;
  };
  const double nan = std::nan("");
  const Case cases[] = {
      {{1, 3, 4, 5}, {1, 0, 0, 0}},
      {{0, 0, 0, 0}, {0, 16, 160, 2048}},
      {{7, 2.5, 10, 20}, {0, 2.5, 10, 20}},
      {{-1, -2, -3, -4}, {0, 16, 160, 2048}},
      {{0, nan, 1, 1}, {0, 16, 1, 1}},
      {{0, std::numeric_limits<double>::infinity(), 1, 1}, {0, 16, 1, 1}},
  };
  for (const Case& c : cases) {
    SVGPathMergeOptions o = c.in;
    o.normalize();
    EXPECT_EQ(o, c.want) << c.in.Mode << " " << c.in.MaxExtent;
  }
}

}  // namespace
}  // namespace varnel
