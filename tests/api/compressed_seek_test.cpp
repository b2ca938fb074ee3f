// Seeking in compressed files: forward and backward, inside a chunk and
// across chunks, to the first and the last point, on files whose chunk table
// is intact, follows a pointer of -1, was never written, or was cut off; and
// the warnings the reader gives for a missing or damaged table.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <streambuf>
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
constexpr morlix_U32 kVariableChunks = 0xFFFFFFFFu;

using morlix_test::Handle;



// Points of format 1 with 3 extra bytes; each one is told apart by its bytes.
constexpr int kFormat = 1;
constexpr size_t kExtra = 3;
constexpr size_t kLength = 28 + kExtra;

struct Record {
  unsigned char bytes[kLength];
  bool operator==(const Record& other) const { return std::memcmp(bytes, other.bytes, kLength) == 0; }
};

Record MakeRecord(size_t i) {
  morlix_point_struct p{};
  p.X = static_cast<morlix_I32>(i * 37 % 5000);
  p.Y = static_cast<morlix_I32>(i / 50 * 90);
  p.Z = static_cast<morlix_I32>(1000 + i % 13 * 7);
  p.intensity = static_cast<morlix_U16>(i * 11);
  p.return_number = static_cast<morlix_U8>(1 + i % 3);
  p.number_of_returns = 3;
  p.classification = static_cast<morlix_U8>(i / 40 % 6);
  p.scan_angle_rank = static_cast<morlix_I8>(i % 61 - 30);
  p.point_source_ID = static_cast<morlix_U16>(i / 250);
  p.gps_time = 1000.0 + static_cast<double>(i / 3) * 0.0001 + (i > 600 ? 5e6 : 0.0);
  Record r;
  std::memcpy(r.bytes, &p, 20);
  std::memcpy(r.bytes + 20, &p.gps_time, 8);
  r.bytes[28] = static_cast<unsigned char>(i);
  r.bytes[29] = static_cast<unsigned char>(i >> 8);
  r.bytes[30] = 0x5A;
  return r;
}

Record CurrentRecord(const Handle& handle) {
  const morlix_point_struct& p = *handle.Point();
  Record r;
  std::memcpy(r.bytes, &p, 20);
  std::memcpy(r.bytes + 20, &p.gps_time, 8);
  std::memcpy(r.bytes + 28, p.extra_bytes, kExtra);
  return r;
}

// |count| points in chunks of |chunk_size|, written to a file or a pipe.
Bytes Compress(size_t count, morlix_U32 chunk_size, bool pipe, bool compress = true) {
  Handle writer;
  EXPECT_EQ(morlix_set_point_type_and_size(writer.get(), kFormat, kLength), 0);
  writer.Header()->number_of_point_records = static_cast<morlix_U32>(count);
  EXPECT_EQ(morlix_set_chunk_size(writer.get(), chunk_size), 0);
  static int serial = 0;
  const std::string path = morlix_test::TempPath("seek-" + std::to_string(serial++));
  PipeBuffer buffer;
  std::ostream out(&buffer);
  if (pipe) {
    EXPECT_EQ(morlix_open_writer_stream(writer.get(), out, compress, 0), 0) << writer.Error();
  } else {
    EXPECT_EQ(morlix_open_writer(writer.get(), path.c_str(), compress), 0) << writer.Error();
  }
  for (size_t i = 0; i < count; i++) {
    const Record r = MakeRecord(i);
    morlix_point_struct* p = writer.Point();
    std::memcpy(p, r.bytes, 20);
    std::memcpy(&p->gps_time, r.bytes + 20, 8);
    std::memcpy(p->extra_bytes, r.bytes + 28, kExtra);
    EXPECT_EQ(morlix_write_point(writer.get()), 0) << writer.Error();
  }
  EXPECT_EQ(morlix_close_writer(writer.get()), 0) << writer.Error();
  if (pipe) return Bytes(buffer.bytes().begin(), buffer.bytes().end());
  return morlix_test::ReadFile(path);
}

size_t PointBlock(const Bytes& file) { return ValueAt<uint32_t>(file, 96); }
size_t TablePosition(const Bytes& file) { return static_cast<size_t>(ValueAt<int64_t>(file, PointBlock(file))); }

// Cuts the file right before its chunk table and lets the pointer point at
// itself, as a writer leaves a file that it never closed.
Bytes Interrupted(Bytes file) {
  file.resize(TablePosition(file));
  const int64_t itself = static_cast<int64_t>(PointBlock(file));
  std::memcpy(file.data() + PointBlock(file), &itself, 8);
  return file;
}

Bytes CutAt(Bytes file, size_t size) {
  file.resize(size);
  return file;
}

// Opens |file| from memory.
void Open(const Bytes& file, Handle* reader, std::istringstream* stream) {
  stream->str(std::string(file.begin(), file.end()));
  morlix_BOOL compressed = 0;
  ASSERT_EQ(morlix_open_reader_stream(reader->get(), *stream, &compressed), 0) << reader->Error();
}

constexpr size_t kPoints = 1000;
constexpr morlix_U32 kChunk = 100;

struct TableCase {
  const char* name;
  Bytes (*make)();
  const char* warning;  // expected once the table has been looked for
};

Bytes Intact() { return Compress(kPoints, kChunk, false); }

const TableCase kTableCases[] = {
    {"intact", Intact, ""},
    {"pipe_written", [] { return Compress(kPoints, kChunk, true); }, ""},
    {"interrupted", [] { return Interrupted(Intact()); },
     "compressor was interrupted before writing chunk table of MRX file"},
    {"cut_after_table_count", [] { return CutAt(Intact(), TablePosition(Intact()) + 11); }, "corrupt chunk table"},
    // Some entries decode before the data runs out; the rest are found by
    // reading on.
    {"cut_midway_through_table",
     [] {
       const Bytes good = Intact();
       return CutAt(good, (TablePosition(good) + 8 + morlix_test::ChunkTableEnd(good, TablePosition(good))) / 2);
     },
     "corrupt chunk table"},
    {"cut_at_table", [] { return CutAt(Intact(), TablePosition(Intact())); },
     "chunk table is missing. improper use of MRX compressor?"},
    {"variable_chunks", [] { return Compress(kPoints, kVariableChunks, false); }, ""},
    {"uncompressed", [] { return Compress(kPoints, kChunk, false, false); }, ""},
};

class ChunkTable : public ::testing::TestWithParam<TableCase> {
 protected:
  void SetUp() override { file_ = GetParam().make(); }
  Bytes file_;
};

TEST_P(ChunkTable, ReadsEveryPointInOrder) {
  Handle reader;
  std::istringstream in;
  ASSERT_NO_FATAL_FAILURE(Open(file_, &reader, &in));
  for (size_t i = 0; i < kPoints; i++) {
    ASSERT_EQ(morlix_read_point(reader.get()), 0) << "point " << i << ": " << reader.Error();
    ASSERT_TRUE(CurrentRecord(reader) == MakeRecord(i)) << "point " << i;
  }
  EXPECT_EQ(reader.Warning(), GetParam().warning);
}

TEST_P(ChunkTable, SeeksForwardBackwardWithinAndAcrossChunks) {
  Handle reader;
  std::istringstream in;
  ASSERT_NO_FATAL_FAILURE(Open(file_, &reader, &in));
  // The first seek, far ahead, runs through chunks no table may have shown.
  const size_t targets[] = {
      750,                // ahead, several chunks in, before any read
      755, 790,           // forward within the chunk
      760,                // backward within the chunk
      799, 800, 801,      // across a chunk boundary
      kPoints - 1,        // the last point
      120, 0, 99, 100,    // far back into chunks already passed
      450, 449,           // back across a boundary
      kPoints - 1, 3,     // the last point again, then the start
  };
  for (size_t target : targets) {
    ASSERT_EQ(morlix_seek_point(reader.get(), static_cast<morlix_I64>(target)), 0) << reader.Error();
    ASSERT_EQ(morlix_read_point(reader.get()), 0) << "after seeking to " << target << ": " << reader.Error();
    ASSERT_TRUE(CurrentRecord(reader) == MakeRecord(target)) << "seeking to " << target;
    morlix_I64 next = 0;
    ASSERT_EQ(morlix_get_point_count(reader.get(), &next), 0);
    ASSERT_EQ(next, static_cast<morlix_I64>(target + 1));
  }
  // Reading on after a seek continues in order across the next boundary.
  ASSERT_EQ(morlix_seek_point(reader.get(), 598), 0) << reader.Error();
  for (size_t i = 598; i < 603; i++) {
    ASSERT_EQ(morlix_read_point(reader.get()), 0) << reader.Error();
    ASSERT_TRUE(CurrentRecord(reader) == MakeRecord(i)) << "point " << i;
  }
  EXPECT_EQ(reader.Warning(), GetParam().warning);
  EXPECT_EQ(morlix_seek_point(reader.get(), kPoints), 1);
}

INSTANTIATE_TEST_SUITE_P(Files, ChunkTable, ::testing::ValuesIn(kTableCases),
                         [](const ::testing::TestParamInfo<TableCase>& info) { return std::string(info.param.name); });

// The reader's own account of how the table was damaged.
TEST(ChunkTableDamage, TableBeyondTheEndCountsTheMissingBytes) {
  const Bytes good = Compress(kPoints, kChunk, false);
  const size_t table = TablePosition(good);
  // Cut inside the last chunk: the table and 40 bytes before it are gone.
  const Bytes cut = CutAt(good, table - 40);
  Handle reader;
  std::istringstream in;
  ASSERT_NO_FATAL_FAILURE(Open(cut, &reader, &in));
  ASSERT_EQ(morlix_read_point(reader.get()), 0) << reader.Error();
  char expected[160];
  snprintf(expected, sizeof(expected),
           "chunk table and %lld bytes are missing. MRX file truncated during copy or transfer?", 40LL);
  EXPECT_EQ(reader.Warning(), expected);
  // Every chunk before the cut still reads and seeks.
  ASSERT_EQ(morlix_seek_point(reader.get(), 850), 0) << reader.Error();
  ASSERT_EQ(morlix_read_point(reader.get()), 0) << reader.Error();
  EXPECT_TRUE(CurrentRecord(reader) == MakeRecord(850));
  ASSERT_EQ(morlix_seek_point(reader.get(), 250), 0) << reader.Error();
  ASSERT_EQ(morlix_read_point(reader.get()), 0) << reader.Error();
  EXPECT_TRUE(CurrentRecord(reader) == MakeRecord(250));
}

// Without a table, chunks of variable size cannot be found: reading fails
// and says why.
TEST(ChunkTableDamage, InterruptedVariableChunksFailToRead) {
  const Bytes file = Interrupted(Compress(kPoints, kVariableChunks, false));
  Handle reader;
  std::istringstream in;
  ASSERT_NO_FATAL_FAILURE(Open(file, &reader, &in));
  EXPECT_EQ(morlix_read_point(reader.get()), 1);
  EXPECT_NE(reader.Warning().find("compressor was interrupted before writing adaptive chunk table of MRX file"),
            std::string::npos)
      << reader.Warning();
  EXPECT_EQ(morlix_seek_point(reader.get(), 10), 1);
}

// 120000 points in chunks of 50000: three chunks, and seeks that jump to the
// third, move inside it and come back to its start.
TEST(ChunkTableSeek, LargeChunks) {
  constexpr size_t kMany = 120020;
  const Bytes file = Compress(kMany, 50000, false);
  const size_t table = TablePosition(file);
  EXPECT_EQ(ValueAt<uint32_t>(file, table + 4), 3u) << "chunks in the table";
  Handle reader;
  std::istringstream in;
  ASSERT_NO_FATAL_FAILURE(Open(file, &reader, &in));
  for (size_t target : {size_t{120000}, size_t{120005}, size_t{120010}, size_t{120000}, size_t{49999},
                        size_t{50000}, kMany - 1}) {
    ASSERT_EQ(morlix_seek_point(reader.get(), static_cast<morlix_I64>(target)), 0) << reader.Error();
    ASSERT_EQ(morlix_read_point(reader.get()), 0) << reader.Error();
    ASSERT_TRUE(CurrentRecord(reader) == MakeRecord(target)) << "seeking to " << target;
  }
}

}  // namespace
