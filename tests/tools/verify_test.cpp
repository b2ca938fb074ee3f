// morlix verify on sound files and on files damaged in the ways that happen:
// flipped bytes, cut-off transfers, headers that disagree with the points.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "morlix.h"
#include "support/api_handle.h"
#include "support/test_paths.h"
#include "tools/real_shapes.h"
#include "tools/run_tool.h"

namespace morlix_test {
namespace {

using Bytes = std::vector<unsigned char>;

class VerifyTest : public ::testing::Test {
 protected:
  // A copy of a real tile, or empty when the shared data is absent.
  static Bytes Tile(const std::string& name) { return ReadFile(SharedData("real/mrx/" + name)); }

  static ToolResult VerifyBytes(const std::string& name, const Bytes& bytes) {
    const std::string path = TempPath(name);
    WriteFile(path, bytes);
    return RunTool({"verify", path});
  }

  static bool Says(const ToolResult& run, const std::string& text) { return run.out.find(text) != std::string::npos; }
};

TEST_F(VerifyTest, SoundTilesPass) {
  const std::vector<std::string> tiles = ListFiles(SharedData("real/mrx"), ".mrx");
  if (tiles.empty()) GTEST_SKIP() << "no real tiles";
  for (const std::string& tile : tiles) {
    const ToolResult run = RunTool({"verify", tile});
    EXPECT_EQ(run.exit_code, 0) << tile << "\n" << run.out << run.err;
    EXPECT_TRUE(Says(run, ": OK (")) << run.out;
  }
}

TEST_F(VerifyTest, FlippedBytesInTheMiddleNameTheDamagedChunk) {
  Bytes tile = Tile("nc-2-2-2-1.mrx");  // two chunks; the middle lies in the first
  if (tile.empty()) GTEST_SKIP() << "no real tiles";
  for (size_t i = 0; i < 4; ++i) tile[tile.size() / 2 + i] ^= 0x5A;
  const ToolResult run = VerifyBytes("flipped.mrx", tile);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(Says(run, "chunk 1 of 2 (points 0 to 49999)")) << run.out;
  EXPECT_FALSE(Says(run, "warning")) << "the damage is no stale statistics: " << run.out;
  EXPECT_TRUE(Says(run, "FAILED (")) << run.out;
}

// A file of one chunk of variable size holds every point in that chunk: it
// is re-encoded and compared as chunks of fixed size are, so that a flip in
// any coded byte fails verify (the raw first point re-encodes as it reads).
TEST_F(VerifyTest, ChunksOfVariableSizeAreReencoded) {
  for (const char* name : {"f1-x0-v2-cvar.mrx", "f6-x0-v3-cvar.mrx"}) {
    SCOPED_TRACE(name);
    const Bytes file = ReadFile(SharedData(std::string("golden/") + name));
    if (file.empty()) GTEST_SKIP() << "no golden files";
    const ToolResult sound = VerifyBytes("variable.mrx", file);
    EXPECT_EQ(sound.exit_code, 0) << sound.out;
    EXPECT_FALSE(Says(sound, "not re-encoded")) << sound.out;
    const uint32_t start = ReadU32(file, 96);
    int64_t table = 0;
    std::memcpy(&table, &file[start], 8);
    // Flips near the end decode quietly most often; further in, a coarser
    // sweep shows no part of the chunk is left out.
    const size_t coded = start + 8 + (ReadU32(file, 105) & 0xFFFF);  // after the raw first point
    const size_t tail = static_cast<size_t>(table) - 24;
    for (size_t at = coded; at < static_cast<size_t>(table); at += at < tail ? 997 : 1) {
      Bytes damaged = file;
      damaged[at] ^= 0x21;
      const ToolResult run = VerifyBytes("variable-damaged.mrx", damaged);
      EXPECT_EQ(run.exit_code, 1) << "byte " << at - start << " of the point block:\n" << run.out;
    }
  }
}

// Chunks of variable size hold the points the chunk table lists for them:
// each is re-encoded with those, and a flip near the end of any one fails
// verify, naming that chunk.
TEST_F(VerifyTest, SeveralChunksOfVariableSizeAreReencodedEach) {
  const std::string path = TempPath("variable-three.mrx");
  const int kPoints = 2500;
  const int kEnds[] = {700, 1900};  // the first two chunks end before these points
  {
    Handle writer;
    ASSERT_EQ(morlix_set_point_type_and_size(writer.get(), 1, 28), 0);
    writer.Header()->number_of_point_records = kPoints;
    ASSERT_EQ(morlix_set_chunk_size(writer.get(), 0xFFFFFFFFu), 0);
    ASSERT_EQ(morlix_request_chunk_checksums(writer.get(), 0), 0);  // the damage must show in the points
    ASSERT_EQ(morlix_open_writer(writer.get(), path.c_str(), 1), 0) << writer.Error();
    morlix_point_struct* p = writer.Point();
    for (int i = 0; i < kPoints; i++) {
      if (i == kEnds[0] || i == kEnds[1]) {
        ASSERT_EQ(morlix_end_chunk(writer.get()), 0) << writer.Error();
      }
      p->X = i % 997;
      p->Y = (i * 7) % 1000;
      p->Z = i % 89;
      p->gps_time = i * 0.5;
      p->return_number = p->number_of_returns = 1;
      ASSERT_EQ(morlix_update_inventory(writer.get()), 0);
      ASSERT_EQ(morlix_write_point(writer.get()), 0) << writer.Error();
    }
    ASSERT_EQ(morlix_close_writer(writer.get()), 0) << writer.Error();
  }
  const Bytes file = ReadFile(path);
  const ToolResult sound = VerifyBytes("variable-three-sound.mrx", file);
  EXPECT_EQ(sound.exit_code, 0) << sound.out;
  EXPECT_TRUE(Says(sound, "OK (2500 points in 3 chunks)")) << sound.out;
  EXPECT_FALSE(Says(sound, "not re-encoded")) << sound.out;

  const uint32_t start = ReadU32(file, 96);
  int64_t table = 0;
  std::memcpy(&table, &file[start], 8);
  // A flip in the last coded bytes of the whole point block lies in the
  // third chunk, and one just in front of it still does: the chunk named
  // is the one that holds the flip.
  for (size_t back : {1u, 3u, 6u}) {
    Bytes damaged = file;
    damaged[static_cast<size_t>(table) - back] ^= 0x01;
    const ToolResult run = VerifyBytes("variable-three-damaged.mrx", damaged);
    EXPECT_EQ(run.exit_code, 1) << run.out;
    EXPECT_TRUE(Says(run, "chunk 3 of 3")) << back << " bytes before the table:\n" << run.out;
  }
}

// The last chunk has no following chunk whose position would expose it,
// and a flip in its final coder bytes decodes without complaint; comparing
// with the re-encoded points finds it.
TEST_F(VerifyTest, DamageThatDecodesQuietlyIsFoundByReencoding) {
  Bytes tile = Tile("nc-3-4-6-3.mrx");  // one chunk, then a 14-byte chunk table
  if (tile.empty()) GTEST_SKIP() << "no real tiles";
  tile[tile.size() - 17] ^= 0x10;
  const ToolResult run = VerifyBytes("quiet-damage.mrx", tile);
  EXPECT_EQ(run.exit_code, 1) << run.out;
  EXPECT_TRUE(Says(run, "chunk 1 of 1 (points 0 to 448): the stored bytes differ")) << run.out;
}

// Damage after the last chunk's points: the chunk table stores each chunk's
// length, and a damaged length of the last chunk leaves its points decodable
// and its bytes equal to the re-encoded ones, but the lengths no longer end
// where the table begins; the table's last coder bytes decode the same
// lengths even when flipped, but a file of one chunk must end with the table
// its re-encoding ends with.
TEST_F(VerifyTest, DamagedChunkTableAfterTheLastChunkIsReported) {
  const Bytes tile = Tile("nc-3-4-6-3.mrx");  // one chunk, then a 14-byte chunk table
  if (tile.empty()) GTEST_SKIP() << "no real tiles";
  const struct {
    size_t from_end;
    std::string says;
  } cases[] = {
      {5, "library warning: corrupt chunk table"},
      {1, "the chunk table differs from the re-encoded one from file byte " + std::to_string(tile.size() - 1) + " on"},
  };
  for (const auto& c : cases) {
    Bytes damaged = tile;
    damaged[tile.size() - c.from_end] ^= 0x01;
    const ToolResult run = VerifyBytes("table.mrx", damaged);
    EXPECT_EQ(run.exit_code, 1) << run.out;
    EXPECT_TRUE(Says(run, c.says)) << run.out;
  }
}

TEST_F(VerifyTest, CutOffTransferReportsTheMissingTableAndLostPoints) {
  const Bytes tile = Tile("nc-3-2-0-4.mrx");
  if (tile.empty()) GTEST_SKIP() << "no real tiles";
  const ToolResult run = VerifyBytes("cut.mrx", Bytes(tile.begin(), tile.end() - 100));
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(Says(run, "beyond the end of the file")) << run.out;
  EXPECT_TRUE(Says(run, "could not be decoded")) << run.out;
}

TEST_F(VerifyTest, InterruptedCompressorLeftNoChunkTable) {
  Bytes tile = Tile("nc-3-2-0-4.mrx");
  if (tile.empty()) GTEST_SKIP() << "no real tiles";
  // The table position still points at itself, as written before the points.
  const unsigned offset = ReadU32(tile, 96);
  WriteU32(&tile, offset, offset);
  WriteU32(&tile, offset + 4, 0);
  const ToolResult run = VerifyBytes("interrupted.mrx", tile);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(Says(run, "the chunk table is missing")) << run.out;
}

// Headers that disagree with the points: a point count that needs fewer or
// more chunks than the table lists, and a bounding box the points leave.
TEST_F(VerifyTest, HeaderThatDisagreesWithThePointsIsReported) {
  const Bytes tile = Tile("nc-2-2-2-1.mrx");  // 65135 points in two chunks of 50000
  if (tile.empty()) GTEST_SKIP() << "no real tiles";
  const struct {
    unsigned count;
    const char* says;
  } counts[] = {
      {40000, "the chunk table lists 2 chunks, but 40000 points in chunks of 50000 make 1"},
      {120000, "the chunk table lists 2 chunks, but 120000 points in chunks of 50000 make 3"},
  };
  ToolResult run;
  for (const auto& c : counts) {
    Bytes recounted = tile;
    WriteU32(&recounted, 107, c.count);
    run = VerifyBytes("recounted.mrx", recounted);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(Says(run, c.says)) << run.out;
  }

  // Out-of-date bounds are warnings about a sound file; --strict fails them.
  Bytes narrow = tile;
  double min_x = 0;
  std::memcpy(&min_x, &tile[187], 8);
  WriteF64(&narrow, 179, min_x + 1.0);  // max x just above min x
  run = VerifyBytes("narrow.mrx", narrow);
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_TRUE(Says(run, "warning: point ")) << run.out;
  EXPECT_TRUE(Says(run, "outside the bounding box")) << run.out;
  EXPECT_TRUE(Says(run, "points in all lie outside")) << run.out;
  EXPECT_TRUE(Says(run, ": OK (")) << run.out;
  run = RunTool({"verify", "--strict", TempPath("narrow.mrx")});
  EXPECT_EQ(run.exit_code, 1) << run.out;
  EXPECT_TRUE(Says(run, "FAILED (")) << run.out;
}

// Headers of real files whose statistics went stale while the points stayed
// sound: each disagreement is a plainly worded warning and the file passes,
// unless --strict; bounds stored without quantizing them to the scale are
// no disagreement at all.
TEST_F(VerifyTest, StaleHeaderStatisticsAreWarnings) {
  const struct {
    Shape shape;
    const char* name;
    std::string warning;  // empty: none
  } cases[] = {
      {Shape::kStaleReturnCounts, "stale-counts", "the header counts 200 points of return 2, the points 150"},
      {Shape::kReturnNumberZero, "return-zero",
       std::to_string(kShapeReturnZeroPoints) + " points have return number 0, which no by-return count holds"},
      {Shape::kUnquantizedBounds, "unquantized", ""},
  };
  const std::string dir = FreshDir("stale-statistics");
  for (const auto& c : cases) {
    const ShapeFile las = WriteShape(c.shape, dir, std::string(c.name) + ".las");
    const std::string mrx = dir + "/" + c.name + ".mrx";
    ASSERT_EQ(RunTool({"compress", "-q", las.path, mrx}).exit_code, 0);
    for (const std::string& path : {las.path, mrx}) {
      SCOPED_TRACE(path);
      ToolResult run = RunTool({"verify", path});
      EXPECT_EQ(run.exit_code, 0) << run.out;
      EXPECT_TRUE(Says(run, ": OK (")) << run.out;
      if (c.warning.empty()) {
        EXPECT_FALSE(Says(run, "warning")) << run.out;
      } else {
        EXPECT_TRUE(Says(run, path + ": warning: " + c.warning + "\n")) << run.out;
      }
      run = RunTool({"verify", "--strict", path});
      EXPECT_EQ(run.exit_code, c.warning.empty() ? 0 : 1) << run.out;
    }
  }
}

TEST_F(VerifyTest, TruncatedPlainFileIsReported) {
  const Bytes las = ReadFile(SharedData("real/las/v2d1.las"));
  if (las.empty()) GTEST_SKIP() << "no real LAS files";
  const ToolResult run = VerifyBytes("short.las", Bytes(las.begin(), las.end() - 10));
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(Says(run, "truncated")) << run.out;
  EXPECT_EQ(RunTool({"verify", SharedData("real/las/v2d1.las")}).exit_code, 0);
}

// Without a fixed chunk size the reader cannot move past a damaged last
// chunk; the damage is one problem, not the same point failing again and
// again until verify gives up.
TEST_F(VerifyTest, DamagedLastVariableChunkIsReportedOnce) {
  const std::string path = TempPath("variable-sample.mrx");
  const ToolResult packed =
      RunTool({"compress", "-f", "--chunk-size", "variable", "--no-checksum", "-o", path, TestData("sample.las")});
  ASSERT_EQ(packed.exit_code, 0) << packed.out << packed.err;
  const Bytes sound = ReadFile(path);
  for (const size_t from_end : {3000, 20000}) {
    Bytes damaged = sound;
    damaged[damaged.size() - from_end] ^= 0x55;
    const ToolResult run = VerifyBytes("variable-damaged.mrx", damaged);
    EXPECT_EQ(run.exit_code, 1) << run.out;
    size_t failures = 0;
    for (size_t at = run.out.find(": point "); at != std::string::npos; at = run.out.find(": point ", at + 1)) {
      ++failures;
    }
    EXPECT_EQ(failures, 1u) << from_end << " bytes before the end:\n" << run.out;
    EXPECT_FALSE(Says(run, "giving up")) << run.out;
    EXPECT_TRUE(Says(run, "points could not be decoded")) << run.out;
  }
}

// Every chunk holds a point at least, so a table of variable-size chunks
// that lists more chunks than there are points is damaged, even when the
// points decode from the chunks before the extra one.
TEST_F(VerifyTest, VariableChunksListedBeyondThePointsAreReported) {
  // One point in one chunk of variable size: its raw point and the coder's
  // last four bytes.
  const std::string path = TempPath("variable-one.mrx");
  {
    Handle writer;
    ASSERT_EQ(morlix_set_point_type_and_size(writer.get(), 1, 28), 0);
    writer.Header()->number_of_point_records = 1;
    ASSERT_EQ(morlix_set_chunk_size(writer.get(), 0xFFFFFFFFu), 0);
    ASSERT_EQ(morlix_open_writer(writer.get(), path.c_str(), 1), 0) << writer.Error();
    morlix_point_struct* p = writer.Point();
    p->X = 100;
    p->Y = 200;
    p->gps_time = 1000.5;
    ASSERT_EQ(morlix_update_inventory(writer.get()), 0);
    ASSERT_EQ(morlix_write_point(writer.get()), 0) << writer.Error();
    ASSERT_EQ(morlix_close_writer(writer.get()), 0) << writer.Error();
  }
  const Bytes sound = ReadFile(path);
  uint32_t chunks_begin = 0;
  int64_t table = 0;
  std::memcpy(&chunks_begin, sound.data() + 96, 4);
  std::memcpy(&table, sound.data() + chunks_begin, 8);
  ASSERT_EQ(table, chunks_begin + 8 + 32);
  const ToolResult sound_run = RunTool({"verify", path});
  EXPECT_EQ(sound_run.exit_code, 0) << sound_run.out << sound_run.err;

  // A second chunk of 40 bytes after the first, and a table that lists
  // both, with a point each: (1 point, 32 bytes), (1 point, 40 bytes), as
  // the library's writer codes that table.
  const unsigned char two_chunks[] = {0, 0, 0, 0, 2, 0, 0, 0, 0x04, 0x93, 0x56, 0x72, 0, 0, 0};
  Bytes listed(sound.begin(), sound.begin() + table);
  listed.insert(listed.end(), 40, 0);
  const int64_t moved = table + 40;
  std::memcpy(listed.data() + chunks_begin, &moved, 8);
  listed.insert(listed.end(), std::begin(two_chunks), std::end(two_chunks));
  const ToolResult run = VerifyBytes("variable-listed.mrx", listed);
  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
  EXPECT_TRUE(Says(run, "the chunks of the chunk table hold 2 points, but the point count is 1")) << run.out;
  // The library reads that table: the point decodes.
  EXPECT_FALSE(Says(run, "corrupt chunk table")) << run.out;
  EXPECT_FALSE(Says(run, "could not be decoded")) << run.out;
}

}  // namespace
}  // namespace morlix_test
