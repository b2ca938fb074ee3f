// After a corrupt chunk the reader resumes at the next chunk, and the point
// count says which point comes next.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "morlix.h"
#include "support/test_paths.h"

namespace {

constexpr int kPoints = 500;
constexpr int kChunk = 100;

std::string Error(morlix_POINTER handle) {
  morlix_CHAR* error;
  morlix_get_error(handle, &error);
  return error;
}

// Point i has X = 1000 + 7 i and varied other fields.
std::string WriteChunkedFile(int points = kPoints) {
  const std::string name = morlix_test::TempPath("recovery" + std::to_string(points) + ".mrx");
  morlix_POINTER w;
  morlix_create(&w);
  morlix_header_struct* h;
  morlix_get_header_pointer(w, &h);
  h->number_of_point_records = static_cast<morlix_U32>(points);
  morlix_set_chunk_size(w, kChunk);
  // The damage these tests do is found by decoding: no chunk checksums.
  morlix_request_chunk_checksums(w, 0);
  EXPECT_EQ(morlix_open_writer(w, name.c_str(), 1), 0) << Error(w);
  morlix_point_struct* p;
  morlix_get_point_pointer(w, &p);
  for (int i = 0; i < points; i++) {
    p->X = 1000 + 7 * i;
    p->Y = (i * 7919) % 1000;
    p->Z = i % 13;
    p->intensity = static_cast<morlix_U16>(i * 31);
    p->gps_time = 1000.0 + i * 0.001;
    EXPECT_EQ(morlix_write_point(w), 0);
  }
  EXPECT_EQ(morlix_close_writer(w), 0) << Error(w);
  morlix_destroy(w);
  return name;
}

// The file with a run of bytes flipped in the middle of its point block.
std::string WriteCorruptFile() {
  std::vector<unsigned char> bytes = morlix_test::ReadFile(WriteChunkedFile());
  morlix_U32 offset;
  memcpy(&offset, &bytes[96], 4);
  const size_t middle = offset + (bytes.size() - offset) / 2;
  for (size_t i = 0; i < 16; i++) bytes[middle + i] ^= 0x5A;
  const std::string corrupt = morlix_test::TempPath("recovery_corrupt.mrx");
  morlix_test::WriteFile(corrupt, bytes);
  return corrupt;
}

// Targets in the chunks around a corrupt one are reached exactly. Inside the
// corrupt chunk (points 200 to 299) damage may decode silently into wrong
// points until the chunk's end is checked; a seek there may fail, but never
// hangs or ends somewhere else than asked.
TEST(CorruptChunkRecovery, SeeksReachExactlyTheirTargetOrFail) {
  const std::string corrupt = WriteCorruptFile();
  morlix_POINTER r;
  morlix_create(&r);
  morlix_BOOL compressed;
  ASSERT_EQ(morlix_open_reader(r, corrupt.c_str(), &compressed), 0) << Error(r);
  morlix_point_struct* p;
  morlix_get_point_pointer(r, &p);
  for (morlix_I64 target : {99, 250, 299, 350, 10, 499, 200, 420, 300}) {
    const bool in_corrupt_chunk = target >= 200 && target < 300;
    if (morlix_seek_point(r, target) != 0) {
      EXPECT_TRUE(in_corrupt_chunk) << target << ": " << Error(r);
      continue;
    }
    morlix_I64 next = -1;
    morlix_get_point_count(r, &next);
    EXPECT_EQ(next, target);
    if (in_corrupt_chunk) {
      morlix_read_point(r);  // whatever the damage decodes to
      continue;
    }
    ASSERT_EQ(morlix_read_point(r), 0) << target << ": " << Error(r);
    EXPECT_EQ(p->X, 1000 + 7 * target) << "seek to " << target;
  }
  morlix_close_reader(r);
  morlix_destroy(r);
}

TEST(CorruptChunkRecovery, PointCountMovesToTheNextChunk) {
  const std::string corrupt = WriteCorruptFile();

  morlix_POINTER r;
  morlix_create(&r);
  morlix_BOOL compressed;
  ASSERT_EQ(morlix_open_reader(r, corrupt.c_str(), &compressed), 0) << Error(r);
  morlix_point_struct* p;
  morlix_get_point_pointer(r, &p);
  int failures = 0;
  morlix_I64 resumed = -1;
  for (int reads = 0; reads < kPoints; reads++) {
    morlix_I64 next;
    morlix_get_point_count(r, &next);
    if (next >= kPoints) break;
    if (morlix_read_point(r) != 0) {
      failures++;
      EXPECT_EQ(Error(r).find("reading point "), 0u) << Error(r);
      morlix_CHAR* warning = nullptr;
      morlix_get_warning(r, &warning);
      EXPECT_NE(std::string(warning).find("is corrupt"), std::string::npos) << warning;
      morlix_get_point_count(r, &resumed);
      EXPECT_EQ(resumed % kChunk, 0) << "resumes at a chunk start";
      ASSERT_EQ(morlix_read_point(r), 0) << Error(r);
      EXPECT_EQ(p->X, 1000 + 7 * resumed) << "the next read delivers the chunk's first point";
      continue;
    }
  }
  EXPECT_EQ(failures, 1);
  EXPECT_GT(resumed, 0);
  morlix_close_reader(r);
  morlix_destroy(r);
}

using Bytes = std::vector<unsigned char>;

// Where the raw first point of chunk |chunk| of a WriteChunkedFile() begins:
// its X, Y, Z and intensity occur nowhere else in the file.
size_t ChunkStart(const Bytes& file, int chunk) {
  const int i = chunk * kChunk;
  const morlix_I32 xyz[3] = {1000 + 7 * i, (i * 7919) % 1000, i % 13};
  const morlix_U16 intensity = static_cast<morlix_U16>(i * 31);
  unsigned char pattern[14];
  memcpy(pattern, xyz, 12);
  memcpy(pattern + 12, &intensity, 2);
  const auto at = std::search(file.begin(), file.end(), pattern, pattern + sizeof(pattern));
  EXPECT_TRUE(at != file.end()) << "no first point of chunk " << chunk;
  return static_cast<size_t>(at - file.begin());
}

// Coded bytes that fail the decoder at once: the point after a chunk's raw
// first point fails inside the chunk, long before the chunk's end would be
// checked. The count moves on to the next chunk, whose first point the next
// read returns, and every later point is intact.
TEST(CorruptChunkRecovery, FailureInsideAChunkResumesAtTheNextChunk) {
  Bytes file = morlix_test::ReadFile(WriteChunkedFile());
  const size_t raw_point = 28;  // point format 1
  const size_t from = ChunkStart(file, 2) + raw_point;
  const size_t to = ChunkStart(file, 3);
  ASSERT_LT(from, to);
  std::fill(file.begin() + static_cast<std::ptrdiff_t>(from), file.begin() + static_cast<std::ptrdiff_t>(to), 0xFF);
  const std::string name = morlix_test::TempPath("recovery_inside.mrx");
  morlix_test::WriteFile(name, file);

  morlix_POINTER r;
  morlix_create(&r);
  morlix_BOOL compressed;
  ASSERT_EQ(morlix_open_reader(r, name.c_str(), &compressed), 0) << Error(r);
  morlix_point_struct* p;
  morlix_get_point_pointer(r, &p);
  for (int i = 0; i <= 2 * kChunk; i++) {
    ASSERT_EQ(morlix_read_point(r), 0) << "point " << i << ": " << Error(r);
    ASSERT_EQ(p->X, 1000 + 7 * i);
  }
  EXPECT_NE(morlix_read_point(r), 0);
  EXPECT_EQ(Error(r), "reading point 201 of 500 total points");
  morlix_CHAR* warning = nullptr;
  morlix_get_warning(r, &warning);
  EXPECT_STREQ(warning, "chunk with index 2 of 6 is corrupt");
  morlix_I64 next = -1;
  morlix_get_point_count(r, &next);
  EXPECT_EQ(next, 3 * kChunk);
  for (int i = 3 * kChunk; i < kPoints; i++) {
    ASSERT_EQ(morlix_read_point(r), 0) << "point " << i << ": " << Error(r);
    ASSERT_EQ(p->X, 1000 + 7 * i) << "point " << i;
  }
  morlix_close_reader(r);
  morlix_destroy(r);
}

// What reading a file from point |first| on, as far as its header counts,
// delivered. With |check_points| every point read without error must be the
// one written.
struct ReadToTheEnd {
  int delivered = 0;  // points read without error, each checked
  int failures = 0;
  std::string first_error;
  std::string first_reason;  // the warning the failure left
  morlix_I64 highest_count = 0;  // the largest point count seen
  morlix_I64 total = 0;
};

ReadToTheEnd ReadFrom(const Bytes& file, morlix_I64 first, bool check_points) {
  const std::string name = morlix_test::TempPath("recovery_damaged.mrx");
  morlix_test::WriteFile(name, file);
  ReadToTheEnd outcome;
  morlix_POINTER r;
  morlix_create(&r);
  morlix_BOOL compressed;
  EXPECT_EQ(morlix_open_reader(r, name.c_str(), &compressed), 0) << Error(r);
  morlix_header_struct* h;
  morlix_get_header_pointer(r, &h);
  outcome.total = h->number_of_point_records;
  morlix_point_struct* p;
  morlix_get_point_pointer(r, &p);
  if (first > 0) {
    EXPECT_EQ(morlix_seek_point(r, first), 0) << Error(r);
  }
  for (morlix_I64 reads = 0; reads < outcome.total; reads++) {
    morlix_I64 next;
    morlix_get_point_count(r, &next);
    if (morlix_read_point(r) == 0) {
      outcome.delivered++;
      if (check_points) {
        EXPECT_EQ(p->X, 1000 + 7 * next) << "point " << next << " of " << outcome.total;
      }
    } else if (outcome.failures++ == 0) {
      outcome.first_error = Error(r);
      morlix_CHAR* warning = nullptr;
      morlix_get_warning(r, &warning);
      outcome.first_reason = warning;
    }
    morlix_get_point_count(r, &next);
    outcome.highest_count = std::max(outcome.highest_count, next);
  }
  morlix_close_reader(r);
  morlix_destroy(r);
  return outcome;
}

// A header that counts more points than the chunks hold must not make the
// reader decode points out of the bytes after the last chunk.
TEST(CorruptChunkRecovery, NoPointIsReadFromBeyondTheLastChunk) {
  struct Case {
    int points;
    morlix_U32 header_count;
    const char* reason;
  } cases[] = {
      // The last chunk holds 50 of its 100 points: the next point would come
      // from the chunk table.
      {450, 451,
       "decoding ran past the end of the last chunk: the header counts more points than the file holds, or the "
       "chunk is damaged"},
      // Several points more: none of them is read from the table either.
      {450, 455,
       "decoding ran past the end of the last chunk: the header counts more points than the file holds, or the "
       "chunk is damaged"},
      // Every chunk is full: the next point would begin a chunk in the table.
      {500, 501, "all 5 chunks of the chunk table are read: the file holds no more points"},
      {500, 650, "all 5 chunks of the chunk table are read: the file holds no more points"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.points) + " points, header says " + std::to_string(c.header_count));
    Bytes file = morlix_test::ReadFile(WriteChunkedFile(c.points));
    memcpy(&file[107], &c.header_count, 4);
    const ReadToTheEnd outcome = ReadFrom(file, 0, true);
    EXPECT_EQ(outcome.delivered, c.points);
    EXPECT_EQ(outcome.failures, static_cast<int>(c.header_count) - c.points);
    EXPECT_EQ(outcome.first_error, "reading point " + std::to_string(c.points) + " of " +
                                       std::to_string(c.header_count) + " total points");
    EXPECT_EQ(outcome.first_reason, c.reason);
  }
}

// Whatever damage to the last chunk does, the point count never passes the
// header's total.
TEST(CorruptChunkRecovery, DamageInTheLastChunkKeepsTheCountWithinTheTotal) {
  const Bytes good = morlix_test::ReadFile(WriteChunkedFile(450));
  morlix_U32 offset;
  memcpy(&offset, &good[96], 4);
  morlix_I64 table = 0;
  memcpy(&table, &good[offset], 8);
  // The last 50 of 450 points take about a ninth of the chunks' bytes;
  // their last twentieth lies in the last chunk.
  const size_t from = static_cast<size_t>(table) - (static_cast<size_t>(table) - offset) / 20;
  int failed_files = 0;
  for (size_t at = from; at < static_cast<size_t>(table); at++) {
    for (unsigned char flip : {0xFF, 0x01, 0x80}) {
      Bytes damaged = good;
      damaged[at] ^= flip;
      // Damage may decode silently into wrong points until it is noticed.
      const ReadToTheEnd outcome = ReadFrom(damaged, 400, false);
      ASSERT_LE(outcome.highest_count, outcome.total) << "byte " << at << " ^ " << int{flip} << ": "
                                                      << outcome.first_error;
      if (outcome.failures > 0) failed_files++;
    }
  }
  EXPECT_GT(failed_files, 0) << "no damage was noticed: the sweep shows nothing";
}

}  // namespace
