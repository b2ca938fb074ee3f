// After a corrupt chunk the reader resumes at the next chunk, and the point
// count says which point comes next.
#include <gtest/gtest.h>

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
std::string WriteChunkedFile() {
  const std::string name = morlix_test::TempPath("recovery.mrx");
  morlix_POINTER w;
  morlix_create(&w);
  morlix_header_struct* h;
  morlix_get_header_pointer(w, &h);
  h->number_of_point_records = kPoints;
  morlix_set_chunk_size(w, kChunk);
  EXPECT_EQ(morlix_open_writer(w, name.c_str(), 1), 0) << Error(w);
  morlix_point_struct* p;
  morlix_get_point_pointer(w, &p);
  for (int i = 0; i < kPoints; i++) {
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
      EXPECT_NE(Error(r).find("is corrupt"), std::string::npos) << Error(r);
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

}  // namespace
