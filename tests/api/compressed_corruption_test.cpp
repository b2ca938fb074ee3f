// Damaged compressed files: a corrupt chunk costs one failed read and reading
// goes on with the next chunk; a truncated point block ends with an
// end-of-file inside the chunk that was cut; and no damage to any byte of a
// file, nor a cut anywhere, makes the reader crash, hang or touch memory it
// does not own (the sanitizer build checks the last part).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "morlix.h"
#include "support/api_handle.h"
#include "support/las_bytes.h"
#include "support/test_paths.h"

namespace {

using morlix_test::Bytes;
using morlix_test::LoadRecord;
using morlix_test::PipeBuffer;
using morlix_test::StoreRecord;
using morlix_test::ValueAt;

using morlix_test::Handle;


// The tiles hold points of format 3 with 4 extra bytes.
constexpr size_t kLength = 38;
using Record = std::vector<unsigned char>;

Record CurrentRecord(const Handle& handle) {
  const morlix_point_struct& p = *handle.Point();
  Record r(kLength);
  std::memcpy(r.data(), &p, 20);
  std::memcpy(r.data() + 20, &p.gps_time, 8);
  std::memcpy(r.data() + 28, p.rgb, 6);
  std::memcpy(r.data() + 34, p.extra_bytes, 4);
  return r;
}

void LoadRecord(const Record& r, morlix_point_struct* p) {
  std::memcpy(p, r.data(), 20);
  std::memcpy(&p->gps_time, r.data() + 20, 8);
  std::memcpy(p->rgb, r.data() + 28, 6);
  std::memcpy(p->extra_bytes, r.data() + 34, 4);
}

constexpr morlix_U32 kChunk = 100;

// A small real tile recompressed into chunks of 100 points, with its points.
struct Tile {
  bool has_source = false;  // without the shared data the tests skip
  Bytes file;
  std::vector<Record> points;  // filled last: empty when making the tile failed
  size_t point_block = 0;
  size_t table = 0;
  std::vector<size_t> chunk_starts;  // of every chunk, then of the table
};

// The first |count| points of |points| compressed with |header|.
void Compress(const morlix_header_struct& header, const std::vector<Record>& points, size_t count, Bytes* file) {
  Handle writer;
  ASSERT_EQ(morlix_set_header(writer.get(), &header), 0) << writer.Error();
  writer.Header()->number_of_point_records = static_cast<morlix_U32>(count);
  ASSERT_EQ(morlix_set_chunk_size(writer.get(), kChunk), 0);
  std::ostringstream out;
  ASSERT_EQ(morlix_open_writer_stream(writer.get(), out, 1, 0), 0) << writer.Error();
  for (size_t i = 0; i < count; i++) {
    LoadRecord(points[i], writer.Point());
    ASSERT_EQ(morlix_write_point(writer.get()), 0) << writer.Error();
  }
  ASSERT_EQ(morlix_close_writer(writer.get()), 0) << writer.Error();
  const std::string bytes = out.str();
  file->assign(bytes.begin(), bytes.end());
}

size_t TablePosition(const Bytes& file) {
  return static_cast<size_t>(ValueAt<int64_t>(file, ValueAt<uint32_t>(file, 96)));
}

void MakeTile(Tile* tile) {
  const std::string source = morlix_test::SharedData("real/mrx/nc-3-4-6-3.mrx");
  tile->has_source = morlix_test::FileExists(source);
  if (!tile->has_source) return;
  Handle reader;
  morlix_BOOL compressed = 0;
  ASSERT_EQ(morlix_open_reader(reader.get(), source.c_str(), &compressed), 0) << reader.Error();
  ASSERT_EQ(reader.Header()->point_data_record_length, kLength);
  const size_t count = reader.Header()->number_of_point_records;
  std::vector<Record> points;
  for (size_t i = 0; i < count; i++) {
    ASSERT_EQ(morlix_read_point(reader.get()), 0) << reader.Error();
    points.push_back(CurrentRecord(reader));
  }
  ASSERT_NO_FATAL_FAILURE(Compress(*reader.Header(), points, count, &tile->file));
  tile->point_block = ValueAt<uint32_t>(tile->file, 96);
  tile->table = TablePosition(tile->file);
  ASSERT_LT(tile->table, tile->file.size());
  // Chunks are coded independently, so the first k chunks of the whole file
  // are the file of their points alone, whose table begins where chunk k
  // begins in the whole file.
  tile->chunk_starts.push_back(tile->point_block + 8);
  for (size_t k = 1; k * kChunk < count; k++) {
    Bytes prefix;
    ASSERT_NO_FATAL_FAILURE(Compress(*reader.Header(), points, k * kChunk, &prefix));
    ASSERT_TRUE(std::equal(prefix.begin() + static_cast<std::ptrdiff_t>(tile->point_block) + 8,
                           prefix.begin() + static_cast<std::ptrdiff_t>(TablePosition(prefix)),
                           tile->file.begin() + static_cast<std::ptrdiff_t>(tile->point_block) + 8));
    tile->chunk_starts.push_back(TablePosition(prefix));
  }
  tile->chunk_starts.push_back(tile->table);
  tile->points = points;
}

// The tile is made once, by the first test that runs. A failure in the
// suite's own set-up would make GoogleTest skip the tests, and the suite
// would pass as skipped although nothing could run; this way a tile that
// cannot be made fails every test, and only absent data skips.
class CompressedDamage : public ::testing::Test {
 protected:
  static void TearDownTestSuite() {
    delete tile_;
    tile_ = nullptr;
  }
  void SetUp() override {
    if (tile_ == nullptr) {
      tile_ = new Tile;
      MakeTile(tile_);
    }
    if (!tile_->has_source) GTEST_SKIP() << "no real data";
    ASSERT_FALSE(tile_->points.empty()) << "the tile to damage could not be made (see the first test's failures)";
  }
  static Tile* tile_;
};

Tile* CompressedDamage::tile_ = nullptr;

void Open(const Bytes& file, Handle* reader, std::istringstream* stream) {
  stream->str(std::string(file.begin(), file.end()));
  morlix_BOOL compressed = 0;
  ASSERT_EQ(morlix_open_reader_stream(reader->get(), *stream, &compressed), 0) << reader->Error();
}

// Every coded byte of one chunk damaged: one read fails, saying which chunk
// is corrupt, and reading goes on with the first point of the next chunk.
class CorruptChunk : public CompressedDamage, public ::testing::WithParamInterface<size_t> {};

TEST_P(CorruptChunk, CostsOneReadAndReadingGoesOnWithTheNextChunk) {
  const Tile& tile = *tile_;
  const size_t k = GetParam();
  ASSERT_LT(k + 1, tile.chunk_starts.size() - 1) << "needs a chunk after the damaged one";
  Bytes file = tile.file;
  for (size_t at = tile.chunk_starts[k] + kLength; at < tile.chunk_starts[k + 1]; at++) file[at] ^= 0xA5;

  Handle reader;
  std::istringstream in;
  ASSERT_NO_FATAL_FAILURE(Open(file, &reader, &in));
  const size_t first = k * kChunk;
  for (size_t i = 0; i < first; i++) {
    ASSERT_EQ(morlix_read_point(reader.get()), 0) << reader.Error();
    ASSERT_TRUE(CurrentRecord(reader) == tile.points[i]) << "point " << i;
  }
  // At most the chunk's points come out before the one failed read.
  size_t reads = 0;
  while (morlix_read_point(reader.get()) == 0) {
    ASSERT_LE(++reads, kChunk) << "the corrupt chunk was not noticed";
  }
  char expected[64];
  snprintf(expected, sizeof(expected), "chunk with index %zu of %zu is corrupt", k, tile.chunk_starts.size());
  EXPECT_EQ(reader.Error().rfind("reading point ", 0), 0u) << reader.Error();
  EXPECT_EQ(reader.Warning(), expected) << "the reason";
  for (size_t i = first + kChunk; i < tile.points.size(); i++) {
    ASSERT_EQ(morlix_read_point(reader.get()), 0) << reader.Error();
    ASSERT_TRUE(CurrentRecord(reader) == tile.points[i]) << "point " << i << " after the corrupt chunk";
  }
  EXPECT_EQ(reader.Warning(), expected) << "no other warning";
}

INSTANTIATE_TEST_SUITE_P(Chunks, CorruptChunk, ::testing::Values<size_t>(0, 2, 3),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           return "chunk" + std::to_string(info.param);
                         });

// A point block cut short, inside a chunk's coded points or inside its raw
// first point: the chunks before read, then end-of-file in the cut chunk.
class TruncatedBlock : public CompressedDamage, public ::testing::WithParamInterface<bool> {};

TEST_P(TruncatedBlock, EndsWithEndOfFileInTheCutChunk) {
  const Tile& tile = *tile_;
  const size_t k = 2;
  const size_t cut = GetParam() ? tile.chunk_starts[k] + 10 : (tile.chunk_starts[k] + tile.chunk_starts[k + 1]) / 2;
  const Bytes file(tile.file.begin(), tile.file.begin() + static_cast<std::ptrdiff_t>(cut));
  Handle reader;
  std::istringstream in;
  ASSERT_NO_FATAL_FAILURE(Open(file, &reader, &in));
  for (size_t i = 0; i < k * kChunk; i++) {
    ASSERT_EQ(morlix_read_point(reader.get()), 0) << reader.Error();
    ASSERT_TRUE(CurrentRecord(reader) == tile.points[i]) << "point " << i;
  }
  char expected[128];
  snprintf(expected, sizeof(expected),
           "chunk table and %lld bytes are missing. MRX file truncated during copy or transfer?",
           static_cast<long long>(tile.table - cut));
  EXPECT_EQ(reader.Warning(), expected);
  size_t reads = 0;
  while (morlix_read_point(reader.get()) == 0) ASSERT_LE(++reads, kChunk);
  EXPECT_NE(reader.Warning().find("end-of-file during chunk with index 2"), std::string::npos) << reader.Warning();
  if (GetParam()) {
    EXPECT_EQ(reads, 0u) << "the raw first point itself is cut";
  }
}

INSTANTIATE_TEST_SUITE_P(Cuts, TruncatedBlock, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "in_raw_point" : "in_coded_points");
                         });

// Opens |file| from memory or, now and then, from a file, and reads every
// point, then seeks around; failures are expected and ignored. Gives the
// points that came out, and whether each read succeeded.
struct Outcome {
  std::vector<Record> points;
  std::vector<bool> read_ok;
};

Outcome ReadWhatever(const Bytes& file, bool from_file, size_t expected_points) {
  static int serial = 0;
  Outcome outcome;
  Handle reader;
  std::istringstream in(std::string(file.begin(), file.end()));
  morlix_BOOL compressed = 0;
  morlix_I32 opened;
  if (from_file) {
    const std::string path = morlix_test::TempPath("damaged-" + std::to_string(serial++ % 8));
    morlix_test::WriteFile(path, file);
    opened = morlix_open_reader(reader.get(), path.c_str(), &compressed);
  } else {
    opened = morlix_open_reader_stream(reader.get(), in, &compressed);
  }
  if (opened != 0) return outcome;
  // A damaged header may claim any number of points: read a bounded number.
  for (size_t i = 0; i < expected_points + 2; i++) {
    const bool ok = morlix_read_point(reader.get()) == 0;
    outcome.read_ok.push_back(ok);
    if (ok) outcome.points.push_back(CurrentRecord(reader));
  }
  for (morlix_I64 target : {morlix_I64{0}, morlix_I64{150}, static_cast<morlix_I64>(expected_points - 1),
                            morlix_I64{99}, morlix_I64{301}}) {
    if (morlix_seek_point(reader.get(), target) == 0) morlix_read_point(reader.get());
  }
  return outcome;
}

// Damage to one coded byte stays inside its chunk: the points of the chunks
// before come out exactly, at most one read fails, and after it (or after the
// chunk decoded to nonsense) the later chunks come out exactly.
TEST_F(CompressedDamage, DamagedChunkByteSparesTheOtherChunks) {
  const Tile& tile = *tile_;
  const size_t chunks = tile.chunk_starts.size() - 1;
  std::mt19937 random(4711);
  for (int trial = 0; trial < 160; trial++) {
    const size_t k = random() % chunks;
    const size_t begin = tile.chunk_starts[k], end = tile.chunk_starts[k + 1];
    const size_t at = begin + random() % (end - begin);
    Bytes file = tile.file;
    file[at] ^= static_cast<unsigned char>(1 + random() % 255);
    SCOPED_TRACE("byte " + std::to_string(at) + " in chunk " + std::to_string(k));
    const Outcome outcome = ReadWhatever(file, trial % 4 == 0, tile.points.size());
    ASSERT_FALSE(outcome.read_ok.empty()) << "the header was not touched, yet the file does not open";

    const size_t first = k * kChunk, next = std::min(first + kChunk, tile.points.size());
    size_t failures = 0, chunk_points = 0, i = 0, point = 0;
    for (bool ok : outcome.read_ok) {
      if (point >= tile.points.size()) break;
      if (!ok) {
        failures++;
        ASSERT_GE(point, first) << "a chunk before the damaged one failed";
        point = next;  // the reader goes on with the next chunk
        continue;
      }
      const Record& got = outcome.points[i++];
      if (point >= first && point < next) {
        chunk_points++;
      } else {
        ASSERT_TRUE(got == tile.points[point]) << "point " << point;
      }
      point++;
    }
    EXPECT_LE(failures, 1u);
    EXPECT_LE(chunk_points, kChunk);
  }
}

// Any byte of the file damaged, and the file cut anywhere: opening and
// reading may fail, but must not crash, hang or step out of bounds.
TEST_F(CompressedDamage, NoDamageCrashesTheReader) {
  const Tile& tile = *tile_;
  std::vector<Bytes> files;
  std::mt19937 random(1234);
  // Every byte of the header and the VLRs, of the chunk-table pointer, and of
  // the chunk table; a sample of the chunks.
  std::vector<size_t> positions;
  for (size_t at = 0; at < tile.point_block + 8; at++) positions.push_back(at);
  for (size_t at = tile.table; at < tile.file.size(); at++) positions.push_back(at);
  for (int i = 0; i < 60; i++) positions.push_back(tile.point_block + 8 + random() % (tile.table - tile.point_block - 8));
  for (size_t at : positions) {
    Bytes file = tile.file;
    file[at] ^= static_cast<unsigned char>(1 + random() % 255);
    files.push_back(file);
  }
  // Extreme values where counts, sizes and positions live.
  for (size_t at : {size_t{94}, size_t{96}, size_t{100}, size_t{105}, size_t{107}, tile.point_block, tile.table,
                    tile.table + 4}) {
    for (unsigned char value : {0x00, 0xFF, 0x7F, 0x80}) {
      Bytes file = tile.file;
      for (size_t j = at; j < std::min(at + 4, file.size()); j++) file[j] = value;
      files.push_back(file);
    }
  }
  // Bursts of random bytes.
  for (int i = 0; i < 40; i++) {
    Bytes file = tile.file;
    const size_t at = random() % file.size();
    for (size_t j = at; j < std::min(at + 1 + random() % 64, file.size()); j++) file[j] = static_cast<unsigned char>(random());
    files.push_back(file);
  }
  // Cuts: everywhere in the header and VLRs at a stride, near every chunk
  // start, and through the table.
  std::vector<size_t> cuts;
  for (size_t at = 0; at < tile.point_block + 16; at += 7) cuts.push_back(at);
  for (size_t start : tile.chunk_starts) {
    for (size_t d = 0; d < 48; d += 5) cuts.push_back(start + d - std::min<size_t>(start, 20));
  }
  for (size_t at = tile.table; at < tile.file.size(); at++) cuts.push_back(at);
  for (size_t cut : cuts) files.emplace_back(tile.file.begin(), tile.file.begin() + static_cast<std::ptrdiff_t>(std::min(cut, tile.file.size())));

  for (size_t i = 0; i < files.size(); i++) ReadWhatever(files[i], i % 5 == 0, tile.points.size());
  SUCCEED() << files.size() << " damaged files read";
}

}  // namespace
