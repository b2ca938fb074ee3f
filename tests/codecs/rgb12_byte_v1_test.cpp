#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codecs/byte_v1.h"
#include "codecs/chunk_harness.h"
#include "codecs/rgb12_v1.h"
#include "codecs/symbol_probe.h"

namespace morlix {
namespace {

using morlix_test::Bytes;

Bytes Colours(const std::vector<std::vector<U16>>& colours) {
  Bytes records;
  for (const std::vector<U16>& rgb : colours) {
    U8 bytes[6];
    std::memcpy(bytes, rgb.data(), 6);
    records.insert(records.end(), bytes, bytes + 6);
  }
  return records;
}

// The change mask has one bit per byte position (red low, red high, green
// low, ...); only the changed bytes follow, each against its old value in
// the context of its position.
TEST(Rgb12V1Test, CodesOnlyTheChangedBytesInTheirPositionsContexts) {
  struct Case {
    std::vector<U16> first, second;
    U32 mask;
  } cases[] = {
      {{0x1234, 0x5678, 0x9ABC}, {0x1234, 0x5678, 0x9ABC}, 0},
      {{0x1234, 0x5678, 0x9ABC}, {0x1234, 0xA978, 0x9ABC}, 8},  // only the high byte of green
      {{0, 0, 0}, {0x00FF, 0xFF00, 0x0101}, 1 | 8 | 16 | 32},
      {{0, 0, 0}, {0xFFFF, 0xFFFF, 0xFFFF}, 63},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    morlix_test::SymbolProbe probe(morlix_test::CodeChunkAndCheck(morlix_test::SingleItemLayout(LASitem::RGB12, 6, 1),
                                                                  Colours({c.first, c.second})));
    ArithmeticModel* changed = probe.model(64);
    IntegerCompressor* bytes = probe.integers(8, 6);
    ASSERT_EQ(probe.symbol(changed), c.mask);
    U8 before[6], after[6];
    std::memcpy(before, c.first.data(), 6);
    std::memcpy(after, c.second.data(), 6);
    for (U32 i = 0; i < 6; i++) {
      if (c.mask & (1u << i)) {
        EXPECT_EQ(bytes->decompress(before[i], i), after[i]) << "byte " << i;
      }
    }
  }
}

// Every extra byte is coded, changed or not, in the context of its
// position; a single byte uses a compressor of one context.
TEST(ByteV1Test, CodesEveryByteInItsPositionsContext) {
  for (U32 n : {1u, 3u}) {
    SCOPED_TRACE(n);
    Bytes records;
    for (U32 i = 0; i < n; i++) records.push_back(static_cast<U8>(10 * i));
    for (U32 i = 0; i < n; i++) records.push_back(static_cast<U8>(i == 0 ? 255 : 10 * i));
    morlix_test::SymbolProbe probe(
        morlix_test::CodeChunkAndCheck(morlix_test::SingleItemLayout(LASitem::BYTE, n, 1), records));
    IntegerCompressor* bytes = probe.integers(8, n);
    for (U32 i = 0; i < n; i++) EXPECT_EQ(bytes->decompress(records[i], i), records[n + i]) << "byte " << i;
  }
}

}  // namespace
}  // namespace morlix
