// Chunks of MRX files written by an independent implementation: every
// chunk decodes to the source points, and coding the source points again
// reproduces the chunk byte for byte. The chunks follow each other, so the
// length of each re-coded chunk also locates the next one, and the last one
// must end where the chunk table begins.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "codecs/chunk_harness.h"
#include "support/golden_name.h"
#include "support/test_paths.h"

namespace morlix_test {
namespace {

template <typename T>
T Read(const Bytes& bytes, size_t at) {
  T value{};
  if (at + sizeof(T) <= bytes.size()) std::memcpy(&value, bytes.data() + at, sizeof(T));
  return value;
}

struct LasPoints {
  size_t offset = 0;  // of the point block
  int point_format = 0;
  U32 record_length = 0;
  size_t count = 0;
};

LasPoints PointsOf(const Bytes& file) {
  LasPoints points;
  points.offset = Read<U32>(file, 96);
  points.point_format = file.size() > 104 ? file[104] & 0x3F : -1;
  points.record_length = Read<morlix::U16>(file, 105);
  points.count = Read<U32>(file, 107);
  if (points.count == 0) points.count = static_cast<size_t>(Read<morlix::U64>(file, 247));
  return points;
}

U32 BaseLength(int point_format) {
  static const U32 kLengths[] = {20, 28, 26, 34, 57, 63};
  return kLengths[point_format];
}

// Walks the chunks of |mrx|. With |source| (the uncompressed records) the
// decoded points must equal it; without, the decoded points are re-coded.
// The items carry |version|.
void CheckChunks(const Bytes& mrx, const Bytes* source, size_t chunk_size, morlix::U16 version = 2) {
  const LasPoints info = PointsOf(mrx);
  ASSERT_GE(info.point_format, 0);
  ASSERT_LE(info.point_format, 5);
  const U32 base = BaseLength(info.point_format);
  ASSERT_GE(info.record_length, base);
  const ItemLayout layout = LayoutFor(info.point_format, info.record_length - base, version);
  const size_t length = layout.record_length;
  const size_t chunk_table = static_cast<size_t>(Read<morlix::I64>(mrx, info.offset));
  ASSERT_LE(chunk_table, mrx.size());

  ChunkEncoder encoder(layout);
  ChunkDecoder decoder(layout);
  size_t position = info.offset + 8;
  for (size_t done = 0; done < info.count;) {
    SCOPED_TRACE("chunk starting at point " + std::to_string(done));
    const size_t count = std::min(chunk_size, info.count - done);
    ASSERT_LE(position + length, chunk_table);
    const U8* first = mrx.data() + position;
    const U8* coded = first + length;
    const Bytes decoded = decoder.decode(first, coded, chunk_table - (position + length), count);
    if (source != nullptr) {
      const Bytes expected(source->begin() + done * length, source->begin() + (done + count) * length);
      ASSERT_EQ(decoded, expected);
    }
    const Bytes recoded = encoder.encode(decoded);
    ASSERT_LE(position + length + recoded.size(), chunk_table);
    ASSERT_TRUE(std::equal(recoded.begin(), recoded.end(), coded));
    position += length + recoded.size();
    done += count;
  }
  EXPECT_EQ(position, chunk_table);
}

TEST(GoldenChunkTest, FilesOfFormats0To5WithVersion1And2Items) {
  const std::string directory = SharedData("golden");
  if (!FileExists(directory + "/manifest.json")) GTEST_SKIP() << "no golden files";
  int checked = 0, checked_version1 = 0, checked_wave_packets = 0;
  for (const std::string& path : ListFiles(directory, ".mrx")) {
    const std::string name = path.substr(path.find_last_of('/') + 1);
    GoldenName parts;
    if (!ParseGoldenName(name, &parts)) continue;
    const int format = parts.format, version = parts.version;
    // Variable chunk sizes are only known from the chunk table.
    if (format > 5 || version > 2 || parts.chunk == "var") continue;
    SCOPED_TRACE(name);
    const Bytes mrx = ReadFile(path);
    const Bytes las = ReadFile(directory + "/" + parts.source);
    const LasPoints source = PointsOf(las);
    ASSERT_LE(source.offset + source.count * source.record_length, las.size());
    const Bytes records(las.begin() + source.offset, las.begin() + source.offset + source.count * source.record_length);
    CheckChunks(mrx, &records, std::stoul(parts.chunk), static_cast<morlix::U16>(version));
    checked++;
    if (version == 1) checked_version1++;
    if (format >= 4) checked_wave_packets++;
  }
  EXPECT_GT(checked, 0);
  EXPECT_GT(checked_version1, 0);
  EXPECT_GT(checked_wave_packets, 0);
}

TEST(GoldenChunkTest, RealTiles) {
  const std::vector<std::string> tiles = ListFiles(SharedData("real/mrx"), ".mrx");
  if (tiles.empty()) GTEST_SKIP() << "no real tiles";
  for (const std::string& path : tiles) {
    SCOPED_TRACE(path);
    CheckChunks(ReadFile(path), nullptr, 50000);
  }
}

}  // namespace
}  // namespace morlix_test
