// Chunks of points of formats 0-5, with and without extra bytes, written
// and read back through all version 1 and version 2 item coders sharing
// one coder.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "codecs/chunk_harness.h"

namespace morlix_test {
namespace {

struct RoundTripCase {
  int point_format;
  U32 extra_bytes;
  bool random;
  morlix::U16 version;
};

std::string Name(const testing::TestParamInfo<RoundTripCase>& info) {
  return "Format" + std::to_string(info.param.point_format) + "Extra" + std::to_string(info.param.extra_bytes) +
         (info.param.random ? "Random" : "Structured") + "Version" + std::to_string(info.param.version);
}

class ChunkRoundTripTest : public testing::TestWithParam<RoundTripCase> {
 protected:
  ItemLayout layout() const {
    return LayoutFor(GetParam().point_format, GetParam().extra_bytes, GetParam().version);
  }
  Bytes records(size_t count, U32 seed) const {
    return GetParam().random ? RandomRecords(layout(), count, seed) : StructuredRecords(layout(), count, seed);
  }
};

TEST_P(ChunkRoundTripTest, DecodesWhatWasWritten) {
  const Bytes points = records(3000, 1);
  ChunkEncoder encoder(layout());
  const Bytes bytes = encoder.encode(points);
  ChunkDecoder decoder(layout());
  EXPECT_EQ(decoder.decode(points.data(), bytes, 3000), points);
}

// Every chunk starts from reset models: coders that already coded a chunk
// produce and read the same bytes as fresh ones.
TEST_P(ChunkRoundTripTest, ChunksAreIndependent) {
  const Bytes first = records(1500, 2);
  const Bytes second = records(700, 3);
  ChunkEncoder used(layout());
  used.encode(first);
  const Bytes again = used.encode(second);
  ChunkEncoder fresh(layout());
  EXPECT_EQ(again, fresh.encode(second));

  ChunkDecoder decoder(layout());
  EXPECT_EQ(decoder.decode(first.data(), ChunkEncoder(layout()).encode(first), 1500), first);
  EXPECT_EQ(decoder.decode(second.data(), again, 700), second);
}

TEST_P(ChunkRoundTripTest, ShortChunks) {
  const Bytes points = records(3, 4);
  for (size_t count = 1; count <= 3; count++) {
    ChunkEncoder encoder(layout());
    const Bytes bytes = encoder.encode(points.data(), count);
    ChunkDecoder decoder(layout());
    const Bytes decoded = decoder.decode(points.data(), bytes, count);
    EXPECT_EQ(decoded, Bytes(points.begin(), points.begin() + count * layout().record_length));
  }
}

// Garbage in place of a chunk must end in an int exception or in some
// points, never in a crash or an access out of bounds.
TEST_P(ChunkRoundTripTest, GarbageDoesNotCrash) {
  std::mt19937 rng(GetParam().point_format * 31 + GetParam().extra_bytes);
  const Bytes first = records(1, 5);
  for (int trial = 0; trial < 20; trial++) {
    Bytes garbage(64 + rng() % 2000);
    for (U8& byte : garbage) byte = static_cast<U8>(rng());
    ChunkDecoder decoder(layout());
    try {
      decoder.decode(first.data(), garbage, 500);
    } catch (int code) {
      EXPECT_TRUE(code == morlix::kEndOfInput || code == morlix::kCorruptData) << code;
    }
  }
}

std::vector<RoundTripCase> AllCases() {
  std::vector<RoundTripCase> cases;
  for (morlix::U16 version : {1, 2}) {
    for (int format = 0; format <= 5; format++) {
      for (U32 extra : {0u, 3u, 20u}) {
        for (bool random : {false, true}) cases.push_back({format, extra, random, version});
      }
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Formats0To5, ChunkRoundTripTest, testing::ValuesIn(AllCases()), Name);

}  // namespace
}  // namespace morlix_test
