#include "codecs/wavepacket13_v1.h"

#include <gtest/gtest.h>

#include <vector>

#include "codecs/chunk_harness.h"
#include "codecs/symbol_probe.h"
#include "codecs/wave_packet_fields.h"

namespace morlix {
namespace {

using morlix_test::Bytes;
using wavepacket13_v1::OffsetCase;

constexpr U64 kTwo31 = U64{1} << 31;
constexpr U64 kTwo32 = U64{1} << 32;

struct Packet {
  U8 descriptor;
  U64 offset;
  U32 size;
  U32 return_point = 0x44FA0000;  // 2000.0f
  U32 x_t = 0x38D1B717, y_t = 0xB8D1B717, z_t = 0xB91D4952;
};

Bytes Records(const std::vector<Packet>& packets) {
  Bytes records;
  for (const Packet& p : packets) {
    U8 bytes[29];
    bytes[0] = p.descriptor;
    WavePacketFields fields;
    fields.offset = p.offset;
    fields.packet_size = p.size;
    fields.return_point = p.return_point;
    fields.x_t = p.x_t;
    fields.y_t = p.y_t;
    fields.z_t = p.z_t;
    pack_wave_packet(fields, bytes + 1);
    records.insert(records.end(), bytes, bytes + 29);
  }
  return records;
}

Bytes EncodeAndCheck(const std::vector<Packet>& packets) {
  return morlix_test::CodeChunkAndCheck(morlix_test::SingleItemLayout(LASitem::WAVEPACKET13, 29, 1), Records(packets));
}

TEST(WavePacket13V1Test, OffsetCaseComparesDifferencesAsNumbers) {
  struct Case {
    U64 offset, previous_offset;
    U32 previous_size;
    OffsetCase expected;
  } cases[] = {
      {5000, 5000, 0, wavepacket13_v1::kSameOffset},  // unchanged wins over a size of 0
      {5000, 5000, 96, wavepacket13_v1::kSameOffset},
      {5096, 5000, 96, wavepacket13_v1::kAfterPrevious},
      {5097, 5000, 96, wavepacket13_v1::kDifference},
      {4000, 5000, 96, wavepacket13_v1::kDifference},
      // -1 has the low 32 bits of a size of 2^32 - 1, but is not that size.
      {4999, 5000, 0xFFFFFFFFu, wavepacket13_v1::kDifference},
      {5000 + kTwo31 - 1, 5000, 0x7FFFFFFFu, wavepacket13_v1::kAfterPrevious},
      {5000 + kTwo31, 5000, 0x80000000u, wavepacket13_v1::kRawOffset},  // sizes of 2^31 or more never follow
      {kTwo32, kTwo32 + kTwo31, 0, wavepacket13_v1::kDifference},       // -2^31 still fits
      {kTwo32, kTwo32 + kTwo31 + 1, 0, wavepacket13_v1::kRawOffset},
      {0, ~U64{0}, 1, wavepacket13_v1::kAfterPrevious},  // offsets wrap at 64 bits
      {U64{7} << 40, 12, 96, wavepacket13_v1::kRawOffset},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wavepacket13_v1::OffsetCaseOf(c.offset, c.previous_offset, c.previous_size), c.expected)
        << c.offset << " after " << c.previous_offset << " + " << c.previous_size;
  }
}

// The case of each offset is coded with the model the previous case
// selects; a case-2 difference is predicted by the last one, which a raw
// offset leaves alone.
TEST(WavePacket13V1Test, OffsetCasesChainTheirModelsAndDifferences) {
  const U64 far = U64{3} << 40;
  const Bytes bytes = EncodeAndCheck({
      {1, 1000, 96},
      {1, 1000, 96},       // same offset: case 0, coded with the model of case 0
      {1, 1096, 96},       // back to back: case 1, with the model of case 0
      {2, 1500, 96},       // difference 404: case 2, with the model of case 1
      {2, 2000, 96},       // difference 500, predicted by 404
      {2, far, 96},        // raw, with the model of case 2
      {2, far + 600, 96},  // difference 600, predicted by 500
  });
  morlix_test::SymbolProbe probe(bytes);
  ArithmeticModel* descriptor = probe.model(256);
  ArithmeticModel* cases[4] = {probe.model(4), probe.model(4), probe.model(4), probe.model(4)};
  IntegerCompressor* delta = probe.integers(32, 1);
  IntegerCompressor* size = probe.integers(32, 1);
  IntegerCompressor* return_point = probe.integers(32, 1);
  IntegerCompressor* xyz = probe.integers(32, 3);
  auto rest = [&]() {
    EXPECT_EQ(size->decompress(96, 0), 96);
    EXPECT_EQ(return_point->decompress(0x44FA0000, 0), 0x44FA0000);
    EXPECT_EQ(static_cast<U32>(xyz->decompress(0x38D1B717, 0)), 0x38D1B717u);
    EXPECT_EQ(static_cast<U32>(xyz->decompress(static_cast<I32>(0xB8D1B717u), 1)), 0xB8D1B717u);
    EXPECT_EQ(static_cast<U32>(xyz->decompress(static_cast<I32>(0xB91D4952u), 2)), 0xB91D4952u);
  };
  EXPECT_EQ(probe.symbol(descriptor), 1u);
  EXPECT_EQ(probe.symbol(cases[0]), 0u);
  rest();
  EXPECT_EQ(probe.symbol(descriptor), 1u);
  EXPECT_EQ(probe.symbol(cases[0]), 1u);
  rest();
  EXPECT_EQ(probe.symbol(descriptor), 2u);
  EXPECT_EQ(probe.symbol(cases[1]), 2u);
  EXPECT_EQ(delta->decompress(0, 0), 404);
  rest();
  EXPECT_EQ(probe.symbol(descriptor), 2u);
  EXPECT_EQ(probe.symbol(cases[2]), 2u);
  EXPECT_EQ(delta->decompress(404, 0), 500);
  rest();
  EXPECT_EQ(probe.symbol(descriptor), 2u);
  EXPECT_EQ(probe.symbol(cases[2]), 3u);
  EXPECT_EQ(probe.decoder()->decodeRaw64(), far);
  rest();
  EXPECT_EQ(probe.symbol(descriptor), 2u);
  EXPECT_EQ(probe.symbol(cases[3]), 2u);
  EXPECT_EQ(delta->decompress(500, 0), 600);
}

// Packets back to back, shared, far apart, wrapping, with sizes at the
// edges of the comparison, and every field changing, decode exactly.
TEST(WavePacket13V1Test, EdgePacketsRoundTrip) {
  EncodeAndCheck({
      {0, 0, 0},
      {255, 0, 0xFFFFFFFFu},
      {3, kTwo32 - 1, 0xFFFFFFFFu},  // -1 after a size of 2^32 - 1
      {3, kTwo32 - 1 + kTwo31, 0x80000000u},
      {4, kTwo32 - 1 + kTwo32, 7},  // 2^31 after a size of 2^31: raw
      {4, kTwo32 + kTwo32 + 6, 7, 1, 2, 3, 4},
      {4, ~U64{0}, 1, 0xFFFFFFFFu, 0, 0xFFFFFFFFu, 0x80000000u},
      {4, 0, 1},  // back to back through the wrap
      {9, U64{1} << 63, 100},
      {9, (U64{1} << 63) + 100, 100},
  });
}

}  // namespace
}  // namespace morlix
