#include "tolvey/geometry/scanner.h"

#include <gtest/gtest.h>

#include <cmath>

#include "internal/platform/errors.h"
#include "tolvey/base/vocabulary.h"

namespace tolvey {
namespace {

struct NumberCase {
  const char* text;
  double value;         // when message is empty
  int64_t offset;       // of the failure
  const char* message;  // empty for success
};

TEST(GeometryScanner, NumbersAndTheirFailures) {
  const NumberCase cases[] = {
      {".5", 0.5, 0, ""},
      {"-.5", -0.5, 0, ""},
      {"+1", 1, 0, ""},
      {"1e5", 1e5, 0, ""},
      {"1E-5", 1e-5, 0, ""},
      {"007", 7, 0, ""},
      {"1.25e+3", 1250, 0, ""},
      {"1e-400", 0, 0, ""},  // underflow is zero, not an error
      {"5.", 0, 2, "decimal point must be followed by digits"},
      {".", 0, 1, "decimal point must be followed by digits"},
      {"-", 0, 1, "expected decimal number"},
      {"e5", 0, 0, "expected decimal number"},
      {"", 0, 0, "expected decimal number"},
      {"1e", 0, 2, "exponent must contain digits"},
      {"1e+", 0, 3, "exponent must contain digits"},
      {"1e400", 0, 5, "number exceeds finite float64 range"},
      {"-1e400", 0, 6, "number exceeds finite float64 range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    geometryScanner s(c.text);
    const double v = s.number();
    if (*c.message == 0) {
      ASSERT_FALSE(s.failed);
      EXPECT_EQ(v, c.value);
      EXPECT_TRUE(s.atEnd());
    } else {
      ASSERT_TRUE(s.failed);
      EXPECT_EQ(s.errorOffset, c.offset);
      EXPECT_EQ(s.errorMessage, c.message);
    }
  }
}

TEST(GeometryScanner, ForeignNumberFormsStopAtTheFirstByteOutsideTheGrammar) {
  for (const char* text : {"0x10", "1_000", "Infinity", "NaN"}) {
    SCOPED_TRACE(text);
    geometryScanner s(text);
    const double v = s.number();
    if (text[0] == '0' || text[0] == '1') {
      EXPECT_FALSE(s.failed);
      EXPECT_LT(s.position, std::string_view(text).size());
      EXPECT_EQ(v, text[0] == '0' ? 0 : 1);
    } else {
      EXPECT_TRUE(s.failed);
      EXPECT_EQ(s.errorOffset, 0);
    }
  }
}

TEST(GeometryScanner, SeparatorKinds) {
  {
    // A whitespace separator leaves the comma for the next number.
    geometryScanner s("1 ,2");
    s.number();
    s.separator(geometrySeparatorKind::kWhitespace);
    EXPECT_FALSE(s.failed);
    s.number();
    ASSERT_TRUE(s.failed);
    EXPECT_EQ(s.errorOffset, 2);
    EXPECT_EQ(s.errorMessage, "expected decimal number");
  }
  {
    geometryScanner s("1 , 2");
    EXPECT_EQ(s.number(), 1);
    s.separator(geometrySeparatorKind::kComma);
    EXPECT_EQ(s.number(), 2);
    EXPECT_FALSE(s.failed);
  }
  {
    geometryScanner s("1,2");
    s.number();
    s.separator(geometrySeparatorKind::kWhitespace);
    ASSERT_TRUE(s.failed);
    EXPECT_EQ(s.errorOffset, 1);
    EXPECT_EQ(s.errorMessage, "expected whitespace between parameters");
  }
  {
    geometryScanner s("1  2");
    s.number();
    s.separator(geometrySeparatorKind::kComma);
    ASSERT_TRUE(s.failed);
    EXPECT_EQ(s.errorOffset, 3);  // after the skipped white space
    EXPECT_EQ(s.errorMessage, "expected comma between coordinates");
  }
}

TEST(GeometryScanner, FirstErrorStays) {
  geometryScanner s("x 5");
  s.number();
  ASSERT_TRUE(s.failed);
  s.position = 2;
  EXPECT_EQ(s.number(), 0);
  s.separator(geometrySeparatorKind::kComma);
  s.fail("later");
  EXPECT_EQ(s.errorOffset, 0);
  EXPECT_EQ(s.errorMessage, "expected decimal number");
  EXPECT_EQ(s.position, 2u);

  const platform::Error err = s.error();
  EXPECT_EQ(err.Text(), "geometry syntax at byte 0: expected decimal number");
  EXPECT_TRUE(platform::Is(err, ErrInvalidDocument()));
  const auto* rec = err.As<GeometrySyntaxError>();
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->Offset, 0);
  EXPECT_EQ(GeometrySyntaxErrorText(rec), err.Text());
  EXPECT_EQ(GeometrySyntaxErrorText(nullptr), "<nil>");
}

}  // namespace
}  // namespace tolvey
