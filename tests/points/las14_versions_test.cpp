// The two versions of the layered coders through the point writer and
// reader: both are lossless for every LAS 1.4 point format and chunk size,
// they write the same bytes while a chunk stays on one scanner channel, and
// different (both decodable) bytes once the colour, wave packet and extra
// byte coders see channels interleaved.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "points/compressor_config.h"
#include "points/las_read_point.h"
#include "points/las_write_point.h"
#include "support/point_places.h"
#include "stream/bytestream_in_array.h"
#include "stream/bytestream_out_array.h"
#include "support/las14_scan.h"

namespace morlix_test {
namespace {

using morlix::U16;
using morlix::U32;
using morlix::U8;
using Bytes = std::vector<U8>;

// Indexed by format minus 6, so only formats 6 to 10 are valid; others would read outside the
// table. Format 8 with 5 extra bytes gives 38 + 5 = 43.
U16 RecordLength(int format, size_t extra) {
  static const int kLengths[] = {30, 36, 38, 59, 67};
  return static_cast<U16>(kLengths[format - 6] + extra);
}

// Returns void because ASSERT macros leave the function with a bare return. That ends only this
// helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the test as well.
void Configure(int format, size_t extra, U16 version, U32 chunk_size, morlix::Morlix* config) {
  ASSERT_TRUE(config->setup(static_cast<U8>(format), RecordLength(format, extra), morlix::COMPRESSOR_LAYERED_CHUNKED));
  ASSERT_TRUE(config->request_version(2));  // the LAS 1.4 items get version 3
  // Must follow request_version(), which sets the item versions itself. Writer and reader are both
  // set up from these items, so one config keeps the two on the same version.
  for (U32 i = 0; i < config->num_items; i++) config->items[i].version = version;
  ASSERT_TRUE(config->set_chunk_size(chunk_size));
}

// Uses EXPECT because a function returning a value cannot use ASSERT; after a failure it carries
// on and returns whatever bytes exist.
Bytes Encode(const std::vector<Las14Point>& points, const morlix::Morlix& config) {
  morlix::ByteStreamOutArrayLE out;
  morlix::LASwritePoint writer;
  EXPECT_TRUE(writer.setup(config.num_items, config.items, &config));
  EXPECT_TRUE(writer.init(&out));
  PointPlaces point(config.items, config.num_items);
  for (const Las14Point& q : points) {
    Las14ToRecord(q, &point.point());
    EXPECT_TRUE(writer.write(point.places()));
  }
  // The bytes are copied only after done() has finished the output, and position() serves as their
  // length.
  EXPECT_TRUE(writer.done());
  return Bytes(out.buffer(), out.buffer() + out.position());
}

// The count comes from the caller. When a read fails, the points decoded so far are returned, so a
// failure at point 7 shows up in FirstDifference as 7.
std::vector<Las14Point> Decode(const Bytes& bytes, size_t count, int format, const morlix::Morlix& config) {
  morlix::ByteStreamInArrayLE in(bytes.data(), static_cast<morlix::I64>(bytes.size()));
  morlix::LASreadPoint reader;
  EXPECT_TRUE(reader.setup(config.num_items, config.items, &config));
  EXPECT_TRUE(reader.init(&in));
  PointPlaces point(config.items, config.num_items);
  std::vector<Las14Point> points;
  for (size_t i = 0; i < count; i++) {
    if (!reader.read(point.places())) {
      ADD_FAILURE() << "point " << i << ": " << (reader.error() ? reader.error() : "");
      break;
    }
    // The same record buffer takes the next point, so each one is copied out before the loop goes
    // on.
    points.push_back(Las14FromRecord(point.point(), format));
  }
  return points;
}

// Returns -1 for equal sequences. If one is a prefix of the other, the shorter length is the
// answer: 3 points against 5 give 3.
long long FirstDifference(const std::vector<Las14Point>& a, const std::vector<Las14Point>& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); i++) {
    if (a[i] != b[i]) return static_cast<long long>(i);
  }
  return a.size() == b.size() ? -1 : static_cast<long long>(std::min(a.size(), b.size()));
}

TEST(Las14Versions, BothAreLosslessForEveryFormatAndChunkSize) {
  for (int format = 6; format <= 10; format++) {
    for (U16 version : {3, 4}) {
      // With 2500 points, a chunk size of 1000 also leaves a short last chunk of 500. Encode never
      // marks a chunk end itself, so the variable size runs without boundaries from the caller.
      for (U32 chunk : {1u, 2u, 1000u, morlix::CHUNK_SIZE_VARIABLE}) {
        SCOPED_TRACE("format " + std::to_string(format) + " version " + std::to_string(version) + " chunk " +
                     std::to_string(chunk));
        Las14ScanOptions options;
        options.format = format;
        options.extra_bytes = 5;
        // The seed differs for each format and version (63, 64, 73 and so on) but not between
        // chunk sizes.
        options.seed = static_cast<uint32_t>(format * 10 + version);
        const std::vector<Las14Point> points = Las14Scan(chunk == 1 ? 300 : 2500, options);
        morlix::Morlix config;
        ASSERT_NO_FATAL_FAILURE(Configure(format, 5, version, chunk, &config));
        EXPECT_EQ(FirstDifference(Decode(Encode(points, config), points.size(), format, config), points), -1);
      }
    }
  }
}

TEST(Las14Versions, AgreeOnOneChannelAndDifferOnInterleavedChannels) {
  for (int format = 6; format <= 10; format++) {
    SCOPED_TRACE("format " + std::to_string(format));
    Las14ScanOptions options;
    options.format = format;
    // Format 6 has neither colour nor wave packets, so its extra bytes are what lets the two
    // versions differ below.
    options.extra_bytes = 4;
    options.channels = 1;
    std::vector<Las14Point> single = Las14Scan(2000, options);
    // All on channel 2: version 3 moves to context 0 at the second point,
    // which leaves its coders where version 4 stays.
    std::vector<Las14Point> on_channel_2 = single;
    // 0xCF clears bits 4 and 5, which hold the channel, and 0x20 sets them to 2: flags 0x17 become
    // 0x27.
    for (Las14Point& p : on_channel_2) p.flags = static_cast<uint8_t>((p.flags & 0xCF) | 0x20);
    options.channels = 4;
    const std::vector<Las14Point> interleaved = Las14Scan(2000, options);

    morlix::Morlix v3, v4;
    ASSERT_NO_FATAL_FAILURE(Configure(format, 4, 3, 1000, &v3));
    ASSERT_NO_FATAL_FAILURE(Configure(format, 4, 4, 1000, &v4));
    EXPECT_EQ(Encode(single, v3), Encode(single, v4));
    EXPECT_EQ(Encode(on_channel_2, v3), Encode(on_channel_2, v4));
    const Bytes interleaved_v3 = Encode(interleaved, v3);
    const Bytes interleaved_v4 = Encode(interleaved, v4);
    // Also shows that the version setting takes effect; if both configs coded alike, the
    // equalities above would hold trivially.
    EXPECT_NE(interleaved_v3, interleaved_v4);
    EXPECT_EQ(FirstDifference(Decode(interleaved_v3, interleaved.size(), format, v3), interleaved), -1);
    EXPECT_EQ(FirstDifference(Decode(interleaved_v4, interleaved.size(), format, v4), interleaved), -1);
  }
}

}  // namespace
}  // namespace morlix_test
