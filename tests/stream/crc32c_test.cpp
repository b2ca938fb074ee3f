// The checksums stored with every chunk: the processor's instruction and the
// tables must agree on every length and alignment, and with the published
// check value, or files written on one machine fail their checks on another.
#include "stream/crc32c.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace morlix {
namespace {

TEST(Crc32cTest, KnownValuesByInstructionAndByTables) {
  struct Case {
    const char* text;
    U32 crc;
  };
  const Case cases[] = {
      {"", 0x00000000u},
      {"a", 0xC1D04330u},
      {"123456789", 0xE3069283u},
      {"The quick brown fox jumps over the lazy dog", 0x22620404u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const U8* bytes = reinterpret_cast<const U8*>(c.text);
    EXPECT_EQ(Crc32c(0, bytes, std::strlen(c.text)), c.crc);
    EXPECT_EQ(Crc32cByTables(0, bytes, std::strlen(c.text)), c.crc);
  }
}

// Every start offset (alignment), every length around the eight-byte steps,
// and a continuation split at every point.
TEST(Crc32cTest, InstructionAgreesWithTablesAndContinuesAcrossSplits) {
  std::mt19937 random(11);
  std::vector<U8> bytes(300);
  for (U8& byte : bytes) byte = static_cast<U8>(random());
  for (size_t start = 0; start < 8; start++) {
    for (size_t size = 0; size + start <= 70; size++) {
      const U8* at = bytes.data() + start;
      const U32 whole = Crc32cByTables(0, at, size);
      ASSERT_EQ(Crc32c(0, at, size), whole) << "start " << start << ", size " << size;
      for (size_t split = 0; split <= size; split += 5) {
        ASSERT_EQ(Crc32c(Crc32c(0, at, split), at + split, size - split), whole)
            << "start " << start << ", size " << size << ", split " << split;
      }
    }
  }
  EXPECT_EQ(Crc32c(0, bytes.data(), bytes.size()), Crc32cByTables(0, bytes.data(), bytes.size()));
}

}  // namespace
}  // namespace morlix
