// Files whose chunk table contradicts their point count or chunk size: the
// reader names the contradiction at opening, and whatever seeks and reads
// follow, also after a seek that fails, give on several threads exactly the
// points, results and messages of one thread.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "morlix.h"
#include "support/api_handle.h"
#include "support/las_bytes.h"
#include "support/test_paths.h"

namespace {

using morlix_test::Bytes;
using morlix_test::Handle;

constexpr morlix_U32 kPoints = 3000;
constexpr morlix_U32 kChunkSize = 1000;
constexpr morlix_U32 kVariableChunks = 0xFFFFFFFFu;

// |kPoints| points of |format| (1, or 6 stored in compatibility mode) whose
// X is the point's index.
Bytes Written(int format, morlix_U32 chunk_size) {
  const std::string path = morlix_test::TempPath("contradicting-" + std::to_string(format) + ".mrx");
  Handle writer;
  morlix_header_struct* h = writer.Header();
  if (format == 6) {
    h->version_minor = 4;
    h->header_size = h->offset_to_point_data = 375;
    h->extended_number_of_point_records = kPoints;
    EXPECT_EQ(morlix_request_compatibility_mode(writer.get(), 1), 0);
  } else {
    h->number_of_point_records = kPoints;
  }
  h->max_x = h->max_y = h->max_z = 100;
  EXPECT_EQ(morlix_set_point_type_and_size(writer.get(), static_cast<morlix_U8>(format), format == 6 ? 30 : 28), 0);
  EXPECT_EQ(morlix_set_chunk_size(writer.get(), chunk_size), 0);
  EXPECT_EQ(morlix_open_writer(writer.get(), path.c_str(), 1), 0) << writer.Error();
  morlix_point_struct* p = writer.Point();
  for (morlix_U32 i = 0; i < kPoints; i++) {
    p->X = static_cast<morlix_I32>(i);
    p->Y = static_cast<morlix_I32>(i * 7 % 1000);
    p->Z = static_cast<morlix_I32>(i % 91);
    p->intensity = static_cast<morlix_U16>(i % 300);
    p->gps_time = i * 0.25;
    p->return_number = p->number_of_returns = 1;
    p->extended_return_number = p->extended_number_of_returns = 1;
    EXPECT_EQ(morlix_write_point(writer.get()), 0) << writer.Error();
  }
  EXPECT_EQ(morlix_close_writer(writer.get()), 0) << writer.Error();
  return morlix_test::ReadFile(path);
}

void SetU32(Bytes* file, size_t at, morlix_U32 value) { std::memcpy(file->data() + at, &value, 4); }

// The chunk size in the compression record's payload.
void SetStoredChunkSize(Bytes* file, morlix_U32 chunk_size) {
  const char kUserId[] = "morlix encoded";
  for (size_t at = 2; at + sizeof(kUserId) < file->size(); at++) {
    if (std::memcmp(file->data() + at, kUserId, sizeof(kUserId) - 1) == 0) {
      SetU32(file, at - 2 + 54 + 12, chunk_size);  // after the record's header and the first 12 payload bytes
      return;
    }
  }
  ADD_FAILURE() << "no compression record";
}

// A file of |kPoints| points written in chunks of |chunk_size|, whose
// header then counts |count| points and whose compression record then says
// |stored_chunk_size| (0: as written).
struct Contradiction {
  const char* name;
  int format;
  morlix_U32 chunk_size;
  morlix_U32 count;
  morlix_U32 stored_chunk_size;
  const char* warning;  // at opening
};

Bytes Made(const Contradiction& c) {
  Bytes file = Written(c.format, c.chunk_size);
  SetU32(&file, 107, c.count);
  if (c.stored_chunk_size != 0) SetStoredChunkSize(&file, c.stored_chunk_size);
  return file;
}

const Contradiction kContradictions[] = {
    {"none", 1, kChunkSize, kPoints, 0, ""},
    {"count above the chunks", 1, kChunkSize, 4000, 0,
     "the chunk table lists 3 chunks, but 4000 points in chunks of 1000 make 4"},
    {"compatibility mode, count above the chunks", 6, kChunkSize, 4000, 0,
     "the chunk table lists 3 chunks, but 4000 points in chunks of 1000 make 4"},
    {"damaged chunk size", 1, kChunkSize, kPoints, 744,
     "the chunk table lists 3 chunks, but 3000 points in chunks of 744 make 5"},
    {"count below the chunks", 1, kChunkSize, 0, 0,
     "the chunk table lists 3 chunks, but 0 points in chunks of 1000 make 0"},
    // Chunks of variable size count their points in the table.
    {"variable chunks, count above their points", 1, kVariableChunks, 4000, 0,
     "the chunks of the chunk table hold 3000 points, but the point count is 4000"},
    {"variable chunks, count below their points", 1, kVariableChunks, 2000, 0,
     "the chunks of the chunk table hold 3000 points, but the point count is 2000"},
};

// A read, a seek that fails beyond the chunks, seeks forward and back in
// the chunk read last and into others; negative entries read a point.
const morlix_I64 kCalls[] = {-1, 3500, 14, -1, 500, -1, 2999, -1, -1, 1500, -1, 3999, 2, -1, 2500, -1, 3100, 2600, -1};

// What a caller sees of each call on a reader of |path| on |threads|.
std::vector<std::string> Trace(const std::string& path, morlix_U32 threads) {
  Handle reader;
  EXPECT_EQ(morlix_set_threads(reader.get(), threads), 0);
  EXPECT_EQ(morlix_request_compatibility_mode(reader.get(), 1), 0);
  morlix_BOOL compressed = 0;
  std::vector<std::string> trace;
  const morlix_I32 opened = morlix_open_reader(reader.get(), path.c_str(), &compressed);
  trace.push_back("open " + std::to_string(opened) + " '" + reader.Error() + "' '" + reader.Warning() + "'");
  if (opened != 0) return trace;
  for (const morlix_I64 call : kCalls) {
    const bool read = call < 0;
    const morlix_I32 result = read ? morlix_read_point(reader.get()) : morlix_seek_point(reader.get(), call);
    std::string line = (read ? "read " : "seek " + std::to_string(call) + " ") + std::to_string(result) + " '" +
                       reader.Error() + "' '" + reader.Warning() + "'";
    if (read && result == 0) line += " X " + std::to_string(reader.Point()->X);
    trace.push_back(line);
  }
  return trace;
}

TEST(ThreadedSeeking, AfterAFailedSeekAsOnOneThread) {
  for (const Contradiction& c : kContradictions) {
    SCOPED_TRACE(c.name);
    const std::string path = morlix_test::TempPath("contradicting.mrx");
    morlix_test::WriteFile(path, Made(c));
    const std::vector<std::string> one = Trace(path, 1);
    ASSERT_GT(one.size(), 5u);
    EXPECT_EQ(one[0], "open 0 '' '" + std::string(c.warning) + "'");
    for (const morlix_U32 threads : {2u, 4u}) {
      const std::vector<std::string> many = Trace(path, threads);
      ASSERT_EQ(many.size(), one.size());
      for (size_t i = 0; i < one.size(); i++) EXPECT_EQ(many[i], one[i]) << threads << " threads, call " << i;
    }
  }
}

// Opens a reader of |path| on |threads|.
bool Open(const Handle& reader, const std::string& path, morlix_U32 threads) {
  EXPECT_EQ(morlix_set_threads(reader.get(), threads), 0);
  morlix_BOOL compressed = 0;
  const bool opened = morlix_open_reader(reader.get(), path.c_str(), &compressed) == 0;
  EXPECT_TRUE(opened) << reader.Error();
  return opened;
}

// Where the count is too high, the points the chunks hold are still found:
// a failed seek beyond them leaves the reader where it was.
TEST(ThreadedSeeking, FailedSeekBeyondTheChunksLeavesTheReaderWhereItWas) {
  const std::string path = morlix_test::TempPath("count-above.mrx");
  morlix_test::WriteFile(path, Made(kContradictions[1]));
  for (const morlix_U32 threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    Handle reader;
    ASSERT_TRUE(Open(reader, path, threads));
    ASSERT_EQ(morlix_read_point(reader.get()), 0) << reader.Error();
    EXPECT_EQ(morlix_seek_point(reader.get(), 3500), 1);
    ASSERT_EQ(morlix_read_point(reader.get()), 0) << reader.Error();
    EXPECT_EQ(reader.Point()->X, 1);
    for (const morlix_I64 target : {14, 500, 1999, 2999}) {
      EXPECT_EQ(morlix_seek_point(reader.get(), 3500), 1);
      ASSERT_EQ(morlix_seek_point(reader.get(), target), 0) << reader.Error();
      ASSERT_EQ(morlix_read_point(reader.get()), 0) << reader.Error();
      EXPECT_EQ(reader.Point()->X, target);
    }
  }
}

// A seek whose target lies in a chunk that cannot be decoded fails; the
// reader goes on at the next chunk, and the point count says so, as after
// a read that fails there.
TEST(ThreadedSeeking, FailedSeekIntoACorruptChunkCountsFromTheNextChunk) {
  Bytes file = Written(1, kChunkSize);
  const size_t start = morlix_test::ValueAt<uint32_t>(file, 96);
  const size_t middle = start + (file.size() - start) / 2;  // in the second chunk
  for (size_t at = middle; at < middle + 16; at++) file[at] ^= 0x5A;
  const std::string path = morlix_test::TempPath("corrupt-middle.mrx");
  morlix_test::WriteFile(path, file);
  for (const morlix_U32 threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    Handle reader;
    ASSERT_TRUE(Open(reader, path, threads));
    ASSERT_EQ(morlix_read_point(reader.get()), 0) << reader.Error();
    EXPECT_EQ(morlix_seek_point(reader.get(), 1999), 1);
    EXPECT_EQ(reader.Count(), 2000);
    ASSERT_EQ(morlix_read_point(reader.get()), 0) << reader.Error();
    EXPECT_EQ(reader.Point()->X, 2000);
    EXPECT_EQ(reader.Count(), 2001);
  }
}

// The points of each chunk, as the chunk table gives them: listed for
// chunks of variable size, by the chunk size and the count for fixed ones.
TEST(ChunkPoints, AreThoseOfTheChunkTable) {
  const struct {
    const char* name;
    morlix_U32 chunk_size;
    morlix_U32 count;
    std::vector<std::pair<morlix_I64, morlix_I64>> chunks;  // first point, points
  } cases[] = {{"fixed", kChunkSize, kPoints, {{0, 1000}, {1000, 1000}, {2000, 1000}}},
               {"fixed, count inside the last chunk", kChunkSize, 2950, {{0, 1000}, {1000, 1000}, {2000, 950}}},
               {"variable", kVariableChunks, 2000, {{0, 3000}}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = morlix_test::TempPath("chunk-points.mrx");
    morlix_test::WriteFile(path, Made({c.name, 1, c.chunk_size, c.count, 0, ""}));
    Handle reader;
    ASSERT_TRUE(Open(reader, path, 1));
    morlix_I64 first = -1, points = -1;
    for (size_t chunk = 0; chunk < c.chunks.size(); chunk++) {
      ASSERT_EQ(morlix_get_chunk_points(reader.get(), static_cast<morlix_I64>(chunk), &first, &points), 0)
          << reader.Error();
      EXPECT_EQ(std::make_pair(first, points), c.chunks[chunk]) << "chunk " << chunk;
    }
    for (const morlix_I64 chunk : {static_cast<morlix_I64>(c.chunks.size()), morlix_I64{-1}}) {
      EXPECT_EQ(morlix_get_chunk_points(reader.get(), chunk, &first, &points), 1);
      EXPECT_EQ(reader.Error(), "chunk " + std::to_string(chunk) + " is not listed in a chunk table read whole");
    }
    EXPECT_EQ(morlix_get_chunk_points(reader.get(), 0, nullptr, &points), 1);
    EXPECT_EQ(reader.Error(), "morlix_I64 pointer 'first_point' is zero");
  }
  Handle idle;
  morlix_I64 first = -1, points = -1;
  EXPECT_EQ(morlix_get_chunk_points(idle.get(), 0, &first, &points), 1);
  EXPECT_EQ(idle.Error(), "reader is not open");
}

// The last point the header counts, when it is the last point of its chunk
// or lies in the last chunk listed, must end where the table says that
// chunk ends: else the count cuts points off, or the chunk is damaged.
TEST(ThreadedSeeking, TheLastPointCountedEndsTheLastChunk) {
  const char kShort[] =
      "reading point 2949 of 2950 total points / decoding ended before the end of the last chunk: the header counts "
      "fewer points than the file holds, or the chunk is damaged";
  const struct {
    const char* name;
    morlix_U32 chunk_size;
    morlix_U32 count;
    const char* failure;  // of the last read; empty: every point reads
  } cases[] = {{"all points", kChunkSize, kPoints, ""},
               {"count inside the last chunk", kChunkSize, 2950, kShort},
               {"variable chunks, all points", kVariableChunks, kPoints, ""},
               {"variable chunks, count inside the chunk", kVariableChunks, 2950, kShort}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = morlix_test::TempPath("last-point.mrx");
    morlix_test::WriteFile(path, Made({c.name, 1, c.chunk_size, c.count, 0, ""}));
    for (const morlix_U32 threads : {1u, 4u}) {
      SCOPED_TRACE(threads);
      Handle reader;
      ASSERT_TRUE(Open(reader, path, threads));
      std::string failure;
      for (morlix_U32 i = 0; i < c.count && failure.empty(); i++) {
        if (morlix_read_point(reader.get()) != 0) failure = reader.Error() + " / " + reader.Warning();
      }
      EXPECT_EQ(failure, c.failure);
    }
  }
}

}  // namespace
