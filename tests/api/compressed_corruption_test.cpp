// Damaged compressed files: a corrupt chunk costs one failed read and reading
// goes on with the next chunk; a truncated point block ends with an
// end-of-file inside the chunk that was cut; and no damage to any byte of a
// file of point format 0-5, with items of version 1 or 2, nor a cut
// anywhere, makes the reader crash, hang or touch memory it does not own
// (the sanitizer build checks that part), or deliver other points than the
// file's without an error or a warning.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "morlix.h"
#include "support/api_handle.h"
#include "support/las_bytes.h"
#include "support/las_scan.h"
#include "support/test_paths.h"

namespace {

using morlix_test::Bytes;
using morlix_test::CoreLength;
using morlix_test::ValueAt;

using morlix_test::Handle;


// The real tile holds points of format 3 with 4 extra bytes.
constexpr size_t kLength = 38;
using Record = std::vector<unsigned char>;

// The current point as the record its file stores; empty when the header
// names a format whose records these tests do not compare.
Record CurrentRecord(const Handle& handle) {
  const int format = handle.Header()->point_data_format;
  const morlix_point_struct& p = *handle.Point();
  if (format > 5 || p.num_extra_bytes < 0) return Record();
  Record r(CoreLength(format) + static_cast<size_t>(p.num_extra_bytes));
  morlix_test::StoreRecord(p, format, r.data());
  return r;
}

constexpr morlix_U32 kChunk = 100;

// A small compressed file with its points: a real tile or a synthetic scan
// compressed here into chunks of 100 points, or a file of version 1 items
// written by another writer.
struct Tile {
  bool has_source = false;  // without the shared data the tests skip
  Bytes file;
  std::vector<Record> points;  // filled last: empty when making the tile failed
  size_t point_block = 0;
  size_t table = 0;
  std::vector<size_t> chunk_starts;  // of every chunk, then of the table; empty for other writers' files
  size_t chunk_size = kChunk;
};

// The first |count| points of |points| compressed with |header|.
void Compress(const morlix_header_struct& header, const std::vector<Record>& points, size_t count, Bytes* file) {
  Handle writer;
  ASSERT_EQ(morlix_set_header(writer.get(), &header), 0) << writer.Error();
  writer.Header()->number_of_point_records = static_cast<morlix_U32>(count);
  ASSERT_EQ(morlix_set_chunk_size(writer.get(), kChunk), 0);
  // The damage here is found by decoding; chunk checksums are tested apart.
  ASSERT_EQ(morlix_request_chunk_checksums(writer.get(), 0), 0);
  std::ostringstream out;
  ASSERT_EQ(morlix_open_writer_stream(writer.get(), out, 1, 0), 0) << writer.Error();
  for (size_t i = 0; i < count; i++) {
    morlix_test::LoadRecord(points[i].data(), header.point_data_format, writer.Point());
    ASSERT_EQ(morlix_write_point(writer.get()), 0) << writer.Error();
  }
  ASSERT_EQ(morlix_close_writer(writer.get()), 0) << writer.Error();
  const std::string bytes = out.str();
  file->assign(bytes.begin(), bytes.end());
}

size_t TablePosition(const Bytes& file) {
  return static_cast<size_t>(ValueAt<int64_t>(file, ValueAt<uint32_t>(file, 96)));
}

// |points| compressed with |header| into the tile.
void CompressTile(const morlix_header_struct& header, const std::vector<Record>& points, Tile* tile) {
  const size_t count = points.size();
  ASSERT_NO_FATAL_FAILURE(Compress(header, points, count, &tile->file));
  tile->point_block = ValueAt<uint32_t>(tile->file, 96);
  tile->table = TablePosition(tile->file);
  ASSERT_LT(tile->table, tile->file.size());
  // Chunks are coded independently, so the first k chunks of the whole file
  // are the file of their points alone, whose table begins where chunk k
  // begins in the whole file.
  tile->chunk_starts.push_back(tile->point_block + 8);
  for (size_t k = 1; k * kChunk < count; k++) {
    Bytes prefix;
    ASSERT_NO_FATAL_FAILURE(Compress(header, points, k * kChunk, &prefix));
    ASSERT_TRUE(std::equal(prefix.begin() + static_cast<std::ptrdiff_t>(tile->point_block) + 8,
                           prefix.begin() + static_cast<std::ptrdiff_t>(TablePosition(prefix)),
                           tile->file.begin() + static_cast<std::ptrdiff_t>(tile->point_block) + 8));
    tile->chunk_starts.push_back(TablePosition(prefix));
  }
  tile->chunk_starts.push_back(tile->table);
  tile->points = points;
}

// The points of the file |source| (in the shared data), recompressed here
// when |recompress|, else the file as it is, in chunks of |chunk_size|.
void MakeTileOf(const std::string& source, bool recompress, Tile* tile, size_t chunk_size = kChunk) {
  tile->chunk_size = chunk_size;
  const std::string path = morlix_test::SharedData(source);
  tile->has_source = morlix_test::FileExists(path);
  if (!tile->has_source) return;
  Handle reader;
  morlix_BOOL compressed = 0;
  ASSERT_EQ(morlix_open_reader(reader.get(), path.c_str(), &compressed), 0) << reader.Error();
  const size_t count = reader.Header()->number_of_point_records;
  std::vector<Record> points;
  for (size_t i = 0; i < count; i++) {
    ASSERT_EQ(morlix_read_point(reader.get()), 0) << reader.Error();
    points.push_back(CurrentRecord(reader));
  }
  if (recompress) {
    ASSERT_NO_FATAL_FAILURE(CompressTile(*reader.Header(), points, tile));
    return;
  }
  tile->file = morlix_test::ReadFile(path);
  tile->point_block = ValueAt<uint32_t>(tile->file, 96);
  tile->table = TablePosition(tile->file);
  ASSERT_LT(tile->table, tile->file.size());
  tile->points = points;
}

void MakeTile(Tile* tile) { MakeTileOf("real/mrx/nc-3-4-6-3.mrx", true, tile); }

// A synthetic scan of 250 points of |format| with |extra| extra bytes.
void MakeScanTile(int format, size_t extra, Tile* tile) {
  tile->has_source = true;
  const morlix_test::Points scan = morlix_test::StructuredScan(format, extra, 250);
  std::vector<Record> points;
  for (size_t i = 0; i < scan.count(); i++) points.emplace_back(scan.at(i), scan.at(i) + scan.length);
  Handle defaults;
  morlix_header_struct header = *defaults.Header();
  header.point_data_format = static_cast<morlix_U8>(format);
  header.point_data_record_length = static_cast<morlix_U16>(scan.length);
  header.x_scale_factor = header.y_scale_factor = header.z_scale_factor = 0.01;
  ASSERT_NO_FATAL_FAILURE(CompressTile(header, points, tile));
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
// first point: the chunks before read, then end-of-file in the cut chunk,
// also from a stream whose caller asked it to throw at its end.
class TruncatedBlock : public CompressedDamage, public ::testing::WithParamInterface<bool> {};

TEST_P(TruncatedBlock, EndsWithEndOfFileInTheCutChunk) {
  const Tile& tile = *tile_;
  const size_t k = 2;
  const size_t cut = GetParam() ? tile.chunk_starts[k] + 10 : (tile.chunk_starts[k] + tile.chunk_starts[k + 1]) / 2;
  const Bytes file(tile.file.begin(), tile.file.begin() + static_cast<std::ptrdiff_t>(cut));
  const std::ios_base::iostate any_failure = std::ios_base::badbit | std::ios_base::failbit | std::ios_base::eofbit;
  for (const std::ios_base::iostate exceptions : {std::ios_base::goodbit, any_failure}) {
    SCOPED_TRACE(exceptions ? "a stream that throws" : "a stream");
    Handle reader;
    std::istringstream in;
    in.exceptions(exceptions);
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
    morlix_close_reader(reader.get());
    EXPECT_EQ(in.exceptions(), exceptions) << "the caller's stream keeps its exceptions";
  }
}

INSTANTIATE_TEST_SUITE_P(Cuts, TruncatedBlock, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "in_raw_point" : "in_coded_points");
                         });

// Opens |file| from memory or, now and then, from a file, and reads every
// point, then seeks around; failures are expected. Gives the points that
// came out, whether each read succeeded, and what the reader said.
struct Outcome {
  std::vector<Record> points;
  std::vector<bool> read_ok;
  bool opened = false;
  bool every_failure_explained = true;  // each failed call left an error message
  bool failed_within_count = false;  // a read of a point the header counts failed
  // The points of the reads that succeeded there, by index.
  std::vector<std::pair<size_t, Record>> points_within_count;
  std::string first_error;
  std::string warning;
};

// The number of points the header of an open reader counts.
morlix_I64 HeaderCount(const Handle& reader) {
  const morlix_header_struct& h = *reader.Header();
  return h.number_of_point_records != 0 ? morlix_I64{h.number_of_point_records}
                                        : static_cast<morlix_I64>(h.extended_number_of_point_records);
}

// With |sampled|, a file of more than 1200 points has only its first 1100
// points and its last 100 read, the latter after a seek, and the seeks
// around are left out: the sweep damages such files hundreds of times.
Outcome ReadWhatever(const Bytes& file, bool from_file, size_t expected_points, bool sampled = false) {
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
  auto note_failure = [&]() {
    if (reader.Error().empty()) outcome.every_failure_explained = false;
    if (outcome.first_error.empty()) outcome.first_error = reader.Error();
  };
  if (opened != 0) {
    note_failure();
    return outcome;
  }
  outcome.opened = true;
  const morlix_I64 total = HeaderCount(reader);
  auto read = [&](size_t reads) {
    for (size_t i = 0; i < reads; i++) {
      const morlix_I64 index = reader.Count();
      const bool counted = index < total;
      const bool ok = morlix_read_point(reader.get()) == 0;
      outcome.read_ok.push_back(ok);
      if (ok) outcome.points.push_back(CurrentRecord(reader));
      if (ok && counted) outcome.points_within_count.emplace_back(static_cast<size_t>(index), outcome.points.back());
      if (!ok) note_failure();
      if (!ok && counted) outcome.failed_within_count = true;
    }
  };
  // A damaged header may claim any number of points: read a bounded number.
  const bool sample = sampled && expected_points > 1200;
  if (sample) {
    read(1100);
    if (morlix_seek_point(reader.get(), static_cast<morlix_I64>(expected_points - 100)) != 0) {
      note_failure();
      outcome.failed_within_count = true;
    }
    read(102);
  } else {
    read(expected_points + 2);
  }
  if (!sample) {
    for (morlix_I64 target : {morlix_I64{0}, morlix_I64{150}, static_cast<morlix_I64>(expected_points - 1),
                              morlix_I64{99}, morlix_I64{301}}) {
      if (morlix_seek_point(reader.get(), target) != 0 || morlix_read_point(reader.get()) != 0) note_failure();
    }
  }
  outcome.warning = reader.Warning();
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

// The small compressed files of every point format 0-5 that the sweep
// damages: the real tile (format 3), synthetic scans of the other formats
// with and without extra bytes, and, for items of version 1 (which only
// other writers write), the golden files of formats 0-3.
struct SweepCase {
  std::string name;
  std::function<void(Tile*)> make;
};

std::vector<SweepCase> SweepCases() {
  std::vector<SweepCase> cases = {{"real_tile_format3_v2", MakeTile}};
  const struct {
    int format;
    size_t extra;
  } scans[] = {{0, 0}, {1, 3}, {2, 0}, {4, 2}, {5, 0}};
  for (const auto& scan : scans) {
    cases.push_back({"scan_format" + std::to_string(scan.format) + "_x" + std::to_string(scan.extra) + "_v2",
                     [scan](Tile* tile) { MakeScanTile(scan.format, scan.extra, tile); }});
  }
  const struct {
    const char* file;
    size_t chunk_size;
  } goldens[] = {{"f0-x3-v1-c1000", 1000}, {"f1-x0-v1-c50000", 50000}, {"f2-x0-v1-c1000", 1000},
                 {"f3-x3-v1-c1000", 1000}};
  for (const auto& golden : goldens) {
    std::string name = std::string("golden_") + golden.file;
    std::replace(name.begin(), name.end(), '-', '_');
    cases.push_back({name, [golden](Tile* tile) {
                       MakeTileOf(std::string("golden/") + golden.file + ".mrx", false, tile, golden.chunk_size);
                     }});
  }
  return cases;
}

// One damaged copy of a tile: its bytes, what was done, and which bytes
// changed (for a cut: none).
struct Damage {
  Bytes file;
  std::string what;
  size_t from = 0, to = 0;
};

// The points whose records damage to the bytes from..to may change without
// the reader noticing: coded bytes carry no checksum, and a damaged raw
// first point moves every point of its chunk that is coded against it. Only
// points of the chunks damaged.
struct ChunkRange {
  size_t first = 0, end = 0;  // points first .. end - 1
};

ChunkRange PointsMayDiffer(const Tile& tile, const Damage& damage) {
  const size_t chunks_begin = tile.point_block + 8;
  if (damage.to <= chunks_begin || damage.from >= tile.table) return {};
  if (!tile.chunk_starts.empty()) {
    size_t first = 0, last = 0;
    for (size_t k = 0; k + 1 < tile.chunk_starts.size(); k++) {
      if (tile.chunk_starts[k + 1] <= damage.from) first = k + 1;
      if (tile.chunk_starts[k] < damage.to) last = k;
    }
    return {first * tile.chunk_size, (last + 1) * tile.chunk_size};
  }
  return {0, tile.points.size()};  // narrowed below, once it shows which chunk differs
}

// The reader delivered |read| for the damaged file without an error or a
// warning: every point the intact file holds comes out the same, but for
// those in the damaged chunks (for a file whose chunk starts are unknown: in
// at most two neighbouring chunks). Points past the file's last one (a
// header whose count grew) come from decoding on into the chunk table,
// which the reader notices only once the decoder has run past the last
// chunk's end, and at the header's last point.
void ExpectSourcePoints(const Tile& tile, const Damage& damage, const std::vector<std::pair<size_t, Record>>& read) {
  const ChunkRange may_differ = PointsMayDiffer(tile, damage);
  size_t first_differing = tile.points.size();
  for (const auto& [i, record] : read) {
    if (i >= tile.points.size() || record == tile.points[i]) continue;
    ASSERT_TRUE(i >= may_differ.first && i < may_differ.end)
        << damage.what << ": point " << i << " differs without an error or a warning";
    if (first_differing == tile.points.size()) first_differing = i;
    if (tile.chunk_starts.empty()) {
      ASSERT_LT(i / tile.chunk_size, first_differing / tile.chunk_size + 2)
          << damage.what << ": points of chunks far apart differ, first " << first_differing << ", then " << i;
    }
  }
}

class DamageSweep : public ::testing::TestWithParam<SweepCase> {};

// Any byte of the file damaged, and the file cut anywhere: opening and
// reading may fail, but must not crash, hang or step out of bounds; and a
// damaged file that opens and reads without an error or a warning gives
// exactly the points of the intact one.
TEST_P(DamageSweep, NoDamageCrashesTheReader) {
  Tile tile;
  ASSERT_NO_FATAL_FAILURE(GetParam().make(&tile));
  if (!tile.has_source) GTEST_SKIP() << "no shared data";
  ASSERT_FALSE(tile.points.empty());
  std::vector<Damage> damages;
  std::mt19937 random(1234);
  // Every byte of the header and the VLRs, of the chunk-table pointer, and of
  // the chunk table; a sample of the chunks.
  std::vector<size_t> positions;
  for (size_t at = 0; at < tile.point_block + 8; at++) positions.push_back(at);
  for (size_t at = tile.table; at < tile.file.size(); at++) positions.push_back(at);
  for (int i = 0; i < 60; i++) positions.push_back(tile.point_block + 8 + random() % (tile.table - tile.point_block - 8));
  for (size_t at : positions) {
    Damage d{tile.file, "", at, at + 1};
    const auto flip = static_cast<unsigned char>(1 + random() % 255);
    d.file[at] ^= flip;
    d.what = "byte " + std::to_string(at) + " ^ " + std::to_string(flip);
    damages.push_back(std::move(d));
  }
  // Extreme values where counts, sizes and positions live.
  for (size_t at : {size_t{94}, size_t{96}, size_t{100}, size_t{105}, size_t{107}, tile.point_block, tile.table,
                    tile.table + 4}) {
    for (unsigned char value : {0x00, 0xFF, 0x7F, 0x80}) {
      Damage d{tile.file, "4 bytes at " + std::to_string(at) + " = " + std::to_string(value), at,
               std::min(at + 4, tile.file.size())};
      for (size_t j = d.from; j < d.to; j++) d.file[j] = value;
      damages.push_back(std::move(d));
    }
  }
  // Bursts of random bytes.
  for (int i = 0; i < 40; i++) {
    const size_t at = random() % tile.file.size();
    Damage d{tile.file, "", at, std::min(at + 1 + random() % 64, tile.file.size())};
    for (size_t j = d.from; j < d.to; j++) d.file[j] = static_cast<unsigned char>(random());
    d.what = "random bytes " + std::to_string(d.from) + " to " + std::to_string(d.to);
    damages.push_back(std::move(d));
  }
  // Cuts: everywhere in the header and VLRs at a stride, near every chunk
  // start (or, where the chunks' starts are not known, at a stride through
  // them), and through the table.
  std::vector<size_t> cuts;
  for (size_t at = 0; at < tile.point_block + 16; at += 7) cuts.push_back(at);
  for (size_t start : tile.chunk_starts) {
    for (size_t d = 0; d < 48; d += 5) cuts.push_back(start + d - std::min<size_t>(start, 20));
  }
  if (tile.chunk_starts.empty()) {
    for (size_t at = tile.point_block + 16; at < tile.table; at += (tile.table - tile.point_block) / 40 + 1) {
      cuts.push_back(at);
    }
  }
  for (size_t at = tile.table; at < tile.file.size(); at++) cuts.push_back(at);
  for (size_t cut : cuts) {
    const size_t length = std::min(cut, tile.file.size());
    damages.push_back({Bytes(tile.file.begin(), tile.file.begin() + static_cast<std::ptrdiff_t>(length)),
                       "cut at " + std::to_string(cut), length, length});
  }

  for (size_t i = 0; i < damages.size(); i++) {
    const Outcome outcome = ReadWhatever(damages[i].file, i % 5 == 0, tile.points.size(), true);
    ASSERT_TRUE(outcome.every_failure_explained) << damages[i].what << ": a call failed without a message";
    if (!outcome.opened || outcome.failed_within_count || !outcome.warning.empty()) continue;
    ASSERT_NO_FATAL_FAILURE(ExpectSourcePoints(tile, damages[i], outcome.points_within_count));
  }
}

INSTANTIATE_TEST_SUITE_P(Files, DamageSweep, ::testing::ValuesIn(SweepCases()),
                         [](const ::testing::TestParamInfo<SweepCase>& info) { return info.param.name; });

}  // namespace
