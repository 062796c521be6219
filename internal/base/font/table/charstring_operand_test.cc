#include "internal/base/font/table/charstring_operand.h"

#include <gtest/gtest.h>

#include <vector>

namespace font {
namespace {

struct operandCase {
  std::vector<uint8_t> bytes;
  bool type1;
  bool ok;
  double value;
  size_t length;
};

// Each form at its range ends, and each form cut one byte short.
TEST(CharstringOperand, FormsAndTruncation) {
  const operandCase cases[] = {
      {{32}, false, true, -107, 1},
      {{246}, false, true, 107, 1},
      {{247, 0}, false, true, 108, 2},
      {{250, 255}, false, true, 1131, 2},
      {{251, 0}, false, true, -108, 2},
      {{254, 255}, false, true, -1131, 2},
      {{254}, false, false, 0, 0},
      {{28, 0x80, 0x00}, false, true, -32768, 3},
      {{28, 0x7f}, false, false, 0, 0},
      {{255, 0xff, 0xff, 0x80, 0x00}, false, true, -0.5, 5},
      {{255, 0x00, 0x01, 0x00}, false, false, 0, 0},
      // Type 1 reads the five-byte form as a whole number.
      {{255, 0xff, 0xff, 0xff, 0xfe}, true, true, -2, 5},
      {{255, 0x00, 0x00, 0x01}, true, false, 0, 0},
      {{139}, true, true, 0, 1},
  };
  for (const auto& c : cases) {
    const auto got = c.type1 ? readType1Operand(c.bytes, 0) : readType2Operand(c.bytes, 0);
    ASSERT_EQ(got.has_value(), c.ok) << "first byte " << int(c.bytes[0]) << " size " << c.bytes.size();
    if (!c.ok) continue;
    EXPECT_EQ(got->value, c.value) << int(c.bytes[0]);
    EXPECT_EQ(got->length, c.length) << int(c.bytes[0]);
  }
  EXPECT_FALSE(readType2Operand(std::vector<uint8_t>{32}, 1).has_value());
  EXPECT_TRUE(isType2Operand(28));
  EXPECT_FALSE(isType1Operand(28));
  EXPECT_FALSE(isType2Operand(31));
}

}  // namespace
}  // namespace font
