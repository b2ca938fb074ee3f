// Damaged LAS 1.4 files: a layered chunk whose layer sizes or layer bytes
// are damaged costs that chunk only, absurd layer sizes fail the read with a
// message instead of a huge allocation, and no flipped byte or cut in a file
// of any LAS 1.4 point format makes the reader crash, hang or touch memory
// it does not own (the sanitizer build checks the last part).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "morlix.h"
#include "support/api_handle.h"
#include "support/las14_files.h"
#include "support/las_bytes.h"
#include "support/test_paths.h"

namespace {

using morlix_test::Bytes;
using morlix_test::Handle;
using morlix_test::Las14Point;
using morlix_test::ValueAt;

constexpr morlix_U32 kChunk = 300;
constexpr int kFormat = 10;
constexpr size_t kExtraBytes = 3;
// Layers of a point of format 10 with 3 extra bytes: POINT14 9, RGBNIR14 2,
// WAVEPACKET14 1, BYTE14 3.
constexpr size_t kLayers = 15;

struct Scan {
  std::vector<Las14Point> points;
  Bytes file;
  std::vector<size_t> chunk_starts;  // of every chunk
};

// Walks the chunks from their layer sizes.
std::vector<size_t> ChunkStarts(const Bytes& file, size_t record_length, size_t chunks) {
  std::vector<size_t> starts;
  size_t at = ValueAt<uint32_t>(file, 96) + 8;
  for (size_t c = 0; c < chunks; c++) {
    starts.push_back(at);
    size_t sizes = at + record_length + 4;
    at = sizes + 4 * kLayers;
    for (size_t i = 0; i < kLayers; i++) at += ValueAt<uint32_t>(file, sizes + 4 * i);
  }
  return starts;
}

Scan MakeScan(const std::string& path) {
  Scan scan;
  morlix_test::Las14ScanOptions options;
  options.format = kFormat;
  options.extra_bytes = kExtraBytes;
  scan.points = morlix_test::Las14Scan(3 * kChunk, options);
  morlix_test::WriteLas14Scan(scan.points, kFormat, kChunk, path);
  scan.file = morlix_test::ReadFile(path);
  scan.chunk_starts = ChunkStarts(scan.file, morlix_test::Las14BaseLength(kFormat) + kExtraBytes, 3);
  return scan;
}

// Reads every point of |path| as far as the reader gets: the points read,
// by index, and the error of each failed read.
struct Outcome {
  std::vector<bool> read;
  std::vector<Las14Point> points;
  std::vector<std::string> errors;
};

Outcome ReadAll(const std::string& path, size_t total) {
  Outcome outcome;
  outcome.read.assign(total, false);
  outcome.points.resize(total);
  Handle reader;
  morlix_BOOL compressed = 0;
  if (morlix_open_reader(reader.get(), path.c_str(), &compressed) != 0) {
    outcome.errors.push_back(reader.Error());
    return outcome;
  }
  for (size_t attempts = 0; attempts < 2 * total; attempts++) {
    const morlix_I64 next = reader.Count();
    if (next < 0 || static_cast<size_t>(next) >= total) break;
    if (morlix_read_point(reader.get()) == 0) {
      outcome.read[static_cast<size_t>(next)] = true;
      outcome.points[static_cast<size_t>(next)] = morlix_test::Las14FromRecord(*reader.Point(), kFormat);
    } else {
      outcome.errors.push_back(reader.Error());
    }
  }
  return outcome;
}

TEST(Las14Damage, DamagedLayerSizesCostOneChunk) {
  const std::string path = morlix_test::TempPath("damaged-sizes.mrx");
  const Scan scan = MakeScan(path);
  const size_t sizes = scan.chunk_starts[1] + morlix_test::Las14BaseLength(kFormat) + kExtraBytes + 4;
  // A size far beyond the file, one that runs into the next chunk, and one
  // that ends early.
  for (uint32_t size : {0xFFFFFFF0u, 200000u, 3u}) {
    SCOPED_TRACE("layer size " + std::to_string(size));
    Bytes damaged = scan.file;
    std::memcpy(damaged.data() + sizes + 4, &size, 4);  // the Z layer
    morlix_test::WriteFile(path, damaged);
    const Outcome outcome = ReadAll(path, scan.points.size());
    ASSERT_FALSE(outcome.errors.empty());
    EXPECT_EQ(outcome.errors[0].rfind("reading point 300 of 900 total points", 0), 0u) << outcome.errors[0];
    for (size_t i = 0; i < scan.points.size(); i++) {
      if (i / kChunk == 1) continue;
      ASSERT_TRUE(outcome.read[i]) << "point " << i << " of an intact chunk";
      ASSERT_TRUE(outcome.points[i] == scan.points[i]) << "point " << i;
    }
  }
}

// A layered chunk counts its points: the reader decodes none beyond them,
// whether the header counts more points than the last chunk holds or a
// chunk's count was lowered (that chunk is then corrupt and reading resumes
// at the next one).
TEST(Las14Damage, NoPointBeyondTheChunksCount) {
  const std::string path = morlix_test::TempPath("chunk-count.mrx");
  morlix_test::Las14ScanOptions options;
  options.format = kFormat;
  options.extra_bytes = kExtraBytes;
  const size_t written = 2 * kChunk + kChunk / 2;
  const std::vector<Las14Point> points = morlix_test::Las14Scan(written, options);
  // Without checksums: the point counts, not the chunks' checksums, stop the decoding.
  ASSERT_NO_FATAL_FAILURE(morlix_test::WriteLas14Scan(points, kFormat, kChunk, path, true, false));
  const Bytes file = morlix_test::ReadFile(path);
  const size_t record_length = morlix_test::Las14BaseLength(kFormat) + kExtraBytes;
  const std::vector<size_t> starts = ChunkStarts(file, record_length, 3);
  struct Case {
    const char* what;
    uint64_t header_count;
    size_t chunk;           // whose count is set to |chunk_count|
    uint32_t chunk_count;
    size_t first_failure;   // the point whose read fails first
    size_t resumes_at;      // the next point read without error, or |written|
    const char* reason;
  } cases[] = {
      {"header counts 10 more", written + 10, 2, kChunk / 2, written, written,
       "decoding ran past the end of the last chunk: the header counts more points than the file holds, or the "
       "chunk is damaged"},
      {"second chunk counts 200", written, 1, 200, kChunk + 200, 2 * kChunk, "chunk with index 1 of 4 is corrupt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes damaged = file;
    std::memcpy(damaged.data() + 247, &c.header_count, 8);  // the extended point count
    std::memcpy(damaged.data() + starts[c.chunk] + record_length, &c.chunk_count, 4);
    morlix_test::WriteFile(path, damaged);
    Handle reader;
    morlix_BOOL compressed = 0;
    ASSERT_EQ(morlix_open_reader(reader.get(), path.c_str(), &compressed), 0) << reader.Error();
    size_t i = 0;
    for (; i < c.first_failure; i++) {
      ASSERT_EQ(morlix_read_point(reader.get()), 0) << "point " << i << ": " << reader.Error();
      ASSERT_TRUE(morlix_test::Las14FromRecord(*reader.Point(), kFormat) == points[i]) << "point " << i;
    }
    ASSERT_NE(morlix_read_point(reader.get()), 0) << "point " << i << " is not in the file";
    EXPECT_EQ(reader.Error(), "reading point " + std::to_string(i) + " of " + std::to_string(c.header_count) +
                                  " total points");
    EXPECT_EQ(reader.Warning(), c.reason);
    if (c.resumes_at == written) continue;
    EXPECT_EQ(reader.Count(), static_cast<morlix_I64>(c.resumes_at));
    ASSERT_EQ(morlix_read_point(reader.get()), 0) << reader.Error();
    EXPECT_TRUE(morlix_test::Las14FromRecord(*reader.Point(), kFormat) == points[c.resumes_at]);
  }
}

TEST(Las14Damage, FlippedBytesAndCutsNeverCrash) {
  for (int format = 6; format <= 10; format++) {
    SCOPED_TRACE("format " + std::to_string(format));
    morlix_test::Las14ScanOptions options;
    options.format = format;
    options.extra_bytes = 2;
    const std::vector<Las14Point> points = morlix_test::Las14Scan(120, options);
    const std::string path = morlix_test::TempPath("flips.mrx");
    ASSERT_NO_FATAL_FAILURE(morlix_test::WriteLas14Scan(points, format, 50, path));
    const Bytes file = morlix_test::ReadFile(path);
    const size_t point_block = ValueAt<uint32_t>(file, 96);
    for (size_t at = point_block; at < file.size(); at += 11) {
      Bytes damaged = file;
      damaged[at] ^= static_cast<unsigned char>(0x5A + at);
      morlix_test::WriteFile(path, damaged);
      ReadAll(path, points.size());
    }
    for (size_t length = point_block; length < file.size(); length += 37) {
      morlix_test::WriteFile(path, Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length)));
      const Outcome outcome = ReadAll(path, points.size());
      // What was read before the cut is right.
      for (size_t i = 0; i < points.size(); i++) {
        if (outcome.read[i]) {
          ASSERT_TRUE(outcome.points[i] == points[i]) << "cut at " << length << ", point " << i;
        }
      }
    }
  }
}

}  // namespace
