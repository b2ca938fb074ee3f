// The fuzz cursor's parse is part of every committed corpus input: values
// come little-endian in input order, whichever compiler built the target.
#include "fuzz_cursor.h"

#include <gtest/gtest.h>

namespace {

TEST(FuzzCursorTest, ReadsValuesLittleEndianInInputOrder) {
  const uint8_t input[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B,
                           0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11};
  morlix_fuzz::Cursor in(input, sizeof(input));
  EXPECT_EQ(in.byte(), 0x01);
  EXPECT_EQ(in.u16(), 0x0302);
  EXPECT_EQ(in.u32(), 0x07060504u);
  EXPECT_EQ(in.u64(), 0x0F0E0D0C0B0A0908ull);
  EXPECT_FALSE(in.done());
  // Past the end, the missing bytes read as 0.
  EXPECT_EQ(in.u32(), 0x00001110u);
  EXPECT_TRUE(in.done());
  EXPECT_EQ(in.u64(), 0u);
}

}  // namespace
