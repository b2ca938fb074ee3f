// Writing on worker threads when a worker cannot code its chunk (its coders
// could not be made, memory ran out): the failure reaches the caller as an
// error, and no byte of the failed chunk, nor any later chunk or a chunk
// table, reaches the output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "morlix.h"
#include "points/parallel_chunk_writer.h"
#include "support/api_handle.h"
#include "support/las_bytes.h"
#include "support/las_scan.h"
#include "support/test_paths.h"

namespace {

using morlix_test::Bytes;
using morlix_test::Handle;

constexpr morlix_U32 kChunk = 500;
constexpr size_t kPoints = 3000;

// The chunk whose coding fails, in the order chunks are handed in.
morlix::U64 failing_chunk = 0;
bool FailOneChunk(morlix::U64 chunk) { return chunk == failing_chunk; }

// Clears the failure when the test ends, however it ends.
struct InjectedFailure {
  explicit InjectedFailure(morlix::U64 chunk) {
    failing_chunk = chunk;
    morlix::ParallelChunkWriter::fail_coding_for_tests(FailOneChunk);
  }
  ~InjectedFailure() { morlix::ParallelChunkWriter::fail_coding_for_tests(nullptr); }
};

struct Outcome {
  size_t first_failure = kPoints;  // the point whose write failed first
  std::string error;
  morlix_I32 closed = 0;
  std::string close_error;
  Bytes file;
};

// Writes the first |count| points of |scan| to |path| on |threads|, until a
// write fails, and closes.
Outcome Write(const morlix_test::Points& scan, size_t count, morlix_U32 threads, const std::string& path) {
  Outcome outcome;
  Handle writer;
  EXPECT_EQ(morlix_set_point_type_and_size(writer.get(), static_cast<morlix_U8>(scan.format),
                                           static_cast<morlix_U16>(scan.length)),
            0);
  writer.Header()->number_of_point_records = static_cast<morlix_U32>(count);
  EXPECT_EQ(morlix_set_chunk_size(writer.get(), kChunk), 0);
  EXPECT_EQ(morlix_set_threads(writer.get(), threads), 0);
  EXPECT_EQ(morlix_open_writer(writer.get(), path.c_str(), 1), 0) << writer.Error();
  outcome.first_failure = count;
  for (size_t i = 0; i < count; i++) {
    morlix_test::LoadRecord(scan.at(i), scan.format, writer.Point());
    if (morlix_write_point(writer.get()) != 0) {
      outcome.first_failure = i;
      outcome.error = writer.Error();
      break;
    }
  }
  outcome.closed = morlix_close_writer(writer.get());
  outcome.close_error = writer.Error();
  outcome.file = morlix_test::ReadFile(path);
  return outcome;
}

TEST(ThreadedWriting, AWorkersCodingFailureReachesTheCallerWithNothingOfItWritten) {
  const morlix_test::Points scan = morlix_test::StructuredScan(3, 1, kPoints);
  const Outcome intact = Write(scan, kPoints, 1, morlix_test::TempPath("coded-intact.mrx"));
  ASSERT_EQ(intact.first_failure, kPoints) << intact.error;
  ASSERT_EQ(intact.closed, 0) << intact.close_error;
  const size_t chunks_begin = morlix_test::ValueAt<uint32_t>(intact.file, 96) + 8;
  struct Case {
    morlix::U64 chunk;
    morlix_U32 threads;
  } cases[] = {{0, 2}, {1, 2}, {2, 2}, {0, 4}, {5, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE("failing chunk " + std::to_string(c.chunk) + " of 6 on " + std::to_string(c.threads) + " threads");
    // Chunks are coded independently: the file of the points before the
    // failing chunk has its table where that chunk begins in the whole file.
    const Bytes before = Write(scan, c.chunk * kChunk, 1, morlix_test::TempPath("coded-before.mrx")).file;
    const size_t chunk_begins = static_cast<size_t>(morlix_test::ValueAt<int64_t>(before, chunks_begin - 8));
    ASSERT_GE(chunk_begins, chunks_begin);

    InjectedFailure failure(c.chunk);
    const Outcome failed = Write(scan, kPoints, c.threads, morlix_test::TempPath("coded-failed.mrx"));
    // A chunk goes out once two per thread wait behind it, else at closing.
    const size_t shows_at = (c.chunk + 2 * c.threads + 1) * kChunk;
    if (shows_at < kPoints) {
      EXPECT_EQ(failed.first_failure, shows_at);
      EXPECT_EQ(failed.error, "writing point " + std::to_string(shows_at) + " of 3000 total points");
    } else {
      EXPECT_EQ(failed.first_failure, kPoints) << failed.error;
    }
    EXPECT_NE(failed.closed, 0);
    EXPECT_EQ(failed.close_error, "done of LASwritePoint failed");
    // Of the chunks only those before the failed one reached the file.
    EXPECT_LE(failed.file.size(), chunk_begins);
    for (size_t at = chunks_begin; at < failed.file.size() && at < intact.file.size(); at++) {
      ASSERT_EQ(failed.file[at], intact.file[at]) << "byte " << at;
    }
  }
}

}  // namespace
