// Many points per call: records read from plain and compressed files are the
// file's own point records, records written compress back to them, rectangle
// queries deliver what a brute-force filter finds, and misuse or damage fails
// with a message while the handle stays usable.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "morlix.h"
#include "support/api_handle.h"
#include "support/las14_files.h"
#include "support/las_bytes.h"
#include "support/las_scan.h"
#include "support/limited_buffer.h"
#include "support/test_paths.h"

namespace {

using morlix_test::Handle;
using Bytes = std::vector<unsigned char>;

// One input file with the point format and point count its header must show. The expectations are
// literals, so a reader that misreads the header cannot confirm itself.
struct Source {
  const char* file;  // below tests/data
  int format;
  morlix_I64 count;
};

// The format number goes into both the test name and the temporary file name, so it has to differ
// between entries.
const Source kSources[] = {
    {"sample.las", 3, 36430},
    {"las14/v4d6.las", 6, 10},
    {"las14/v4d7.las", 7, 10},
    {"las14/v4d8.las", 8, 10},
};

// The point block of a plain LAS file: every record in file order.
Bytes PointBlock(const Bytes& file, const morlix_header_struct& header) {
  // The size rests on number_of_point_records alone, so the header must fill that field. The cast
  // widens the product before it is formed: sample.las gives 38 * 36430 = 1384340 bytes.
  const size_t begin = header.offset_to_point_data;
  const size_t size = static_cast<size_t>(header.point_data_record_length) * header.number_of_point_records;
  return Bytes(file.begin() + begin, file.begin() + begin + size);
}

// A zero in number_of_point_records means the count is looked up in the extended field instead.
morlix_I64 PointCount(const morlix_header_struct& header) {
  return header.number_of_point_records != 0 ? header.number_of_point_records
                                             : static_cast<morlix_I64>(header.extended_number_of_point_records);
}

// Reads every remaining record of the open reader in blocks of |block| points.
// A block the call did not fill ends the reading, and so does a failure or
// reading on past the header's count, which would otherwise never end.
Bytes ReadAll(const Handle& reader, morlix_I64 block, morlix_BOOL only_inside = 0) {
  const size_t length = reader.Header()->point_data_record_length;
  // The extra block leaves room for the short read that ends the loop. For 36430 points in blocks
  // of 7 this gives 5204 + 1, the last holding 2 points. When the count divides evenly, the extra
  // call is expected to deliver 0.
  const morlix_I64 blocks = PointCount(*reader.Header()) / block + 1;
  Bytes records;
  for (morlix_I64 b = 0; b < blocks; b++) {
    Bytes chunk(static_cast<size_t>(block) * length);
    // Starting at -1 lets the range check below catch a call that never sets the output.
    morlix_I64 read = -1;
    EXPECT_EQ(morlix_read_point_records(reader.get(), block, chunk.data(), chunk.size(), only_inside, &read), 0)
        << reader.Error();
    // This must come before the insert, since a count outside 0 to block would put the end
    // iterator outside the chunk.
    if (read < 0 || read > block) {
      ADD_FAILURE() << "read " << read << " of a block of " << block << " points";
      return records;
    }
    // Only the delivered records are kept; the rest of the chunk is filler that would spoil a byte
    // comparison.
    records.insert(records.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(read * length));
    if (read < block) return records;
  }
  // Reached only when every block came back full, which means more points than the header
  // promises: 5205 blocks of 7 would be 36435.
  ADD_FAILURE() << "more points than the header's " << PointCount(*reader.Header());
  return records;
}

// Writes |records| with the header of |source| into |path|.
void WriteRecords(const morlix_header_struct& source, const Bytes& records, const std::string& path,
                  morlix_BOOL compress, morlix_BOOL update_inventory) {
  Handle writer;
  ASSERT_EQ(morlix_set_header(writer.get(), &source), 0) << writer.Error();
  ASSERT_EQ(morlix_open_writer(writer.get(), path.c_str(), compress), 0) << writer.Error();
  // The records must be laid out with the record length of this same header, because the count is
  // derived from it.
  const morlix_I64 count = records.size() / source.point_data_record_length;
  morlix_I64 written = -1;
  ASSERT_EQ(morlix_write_point_records(writer.get(), count, records.data(), records.size(), update_inventory, &written),
            0)
      << writer.Error();
  EXPECT_EQ(written, count);
  ASSERT_EQ(morlix_close_writer(writer.get()), 0) << writer.Error();
}

class PointRecordsTest : public ::testing::TestWithParam<Source> {};

TEST_P(PointRecordsTest, RecordsAreTheFilesRecordsPlainAndCompressed) {
  const Source& source = GetParam();
  const std::string path = morlix_test::TestData(source.file);
  Handle plain;
  morlix_BOOL compressed = 1;
  ASSERT_EQ(morlix_open_reader(plain.get(), path.c_str(), &compressed), 0) << plain.Error();
  ASSERT_EQ(plain.Header()->point_data_format, source.format);
  ASSERT_EQ(PointCount(*plain.Header()), source.count);
  // The expected bytes come straight from the file, so the library's point reading is not measured
  // against itself.
  const Bytes expected = PointBlock(morlix_test::ReadFile(path), *plain.Header());
  // Blocks of 7 end neither on a chunk boundary nor on the last point.
  const Bytes records = ReadAll(plain, 7);
  ASSERT_EQ(records, expected);

  const std::string mrx = morlix_test::TempPath(std::string("records-") + std::to_string(source.format) + ".mrx");
  WriteRecords(*plain.Header(), records, mrx, 1, 0);
  Handle packed;
  ASSERT_EQ(morlix_open_reader(packed.get(), mrx.c_str(), &compressed), 0) << packed.Error();
  EXPECT_EQ(compressed, 1);
  // The larger block takes another path through the loop: seven full blocks and 1430 points for
  // the sample, a single short block for the files of 10 points.
  EXPECT_EQ(ReadAll(packed, 5000), expected);
}

INSTANTIATE_TEST_SUITE_P(Files, PointRecordsTest, ::testing::ValuesIn(kSources),
                         [](const ::testing::TestParamInfo<Source>& info) {
                           return "format" + std::to_string(info.param.format);
                         });

// Writes the points of the plain file |source| into a plain file at |path|,
// tallying the inventory: read and written in blocks of 1000 records, or
// one point per call through the handles' points.
void CopyPlainInventoried(const std::string& source, bool blocks, const std::string& path) {
  Handle reader, writer;
  morlix_BOOL compressed = 0;
  ASSERT_EQ(morlix_open_reader(reader.get(), source.c_str(), &compressed), 0) << reader.Error();
  ASSERT_EQ(morlix_set_header(writer.get(), reader.Header()), 0) << writer.Error();
  ASSERT_EQ(morlix_open_writer(writer.get(), path.c_str(), 0), 0) << writer.Error();
  const morlix_I64 count = PointCount(*reader.Header());
  const size_t length = reader.Header()->point_data_record_length;
  Bytes records(1000 * length);
  for (morlix_I64 done = 0; done < count;) {
    if (blocks) {
      morlix_I64 read = -1, written = -1;
      ASSERT_EQ(morlix_read_point_records(reader.get(), 1000, records.data(), records.size(), 0, &read), 0);
      ASSERT_EQ(morlix_write_point_records(writer.get(), read, records.data(), records.size(), 1, &written), 0)
          << writer.Error();
      ASSERT_EQ(written, read);
      done += read;
      continue;
    }
    ASSERT_EQ(morlix_read_point(reader.get()), 0) << reader.Error();
    ASSERT_EQ(morlix_set_point(writer.get(), reader.Point()), 0) << writer.Error();
    ASSERT_EQ(morlix_update_inventory(writer.get()), 0) << writer.Error();
    ASSERT_EQ(morlix_write_point(writer.get()), 0) << writer.Error();
    done++;
  }
  ASSERT_EQ(morlix_close_writer(writer.get()), 0) << writer.Error();
}

// Plain LAS 1.4 records of every format come in blocks as the file holds
// them, and leave the handle's point as reading point by point does; written
// back in blocks they make the file that writing them one by one makes, its
// counts by return (up to 15) included.
TEST(PlainLas14RecordsTest, BlocksAreTheFilesRecordsAndTheLastPointIsTheHandles) {
  for (int format = 6; format <= 10; format++) {
    SCOPED_TRACE("format " + std::to_string(format));
    morlix_test::Las14ScanOptions options;
    options.format = format;
    options.extra_bytes = format == 7 ? 5 : 0;
    const std::vector<morlix_test::Las14Point> points = morlix_test::Las14Scan(3001, options);
    const std::string path = morlix_test::TempPath("plain14-" + std::to_string(format) + ".las");
    ASSERT_NO_FATAL_FAILURE(morlix_test::WriteLas14Scan(points, format, 50000, path, false));
    Handle blocks, single;
    morlix_BOOL compressed = 1;
    ASSERT_EQ(morlix_open_reader(blocks.get(), path.c_str(), &compressed), 0) << blocks.Error();
    ASSERT_EQ(morlix_open_reader(single.get(), path.c_str(), &compressed), 0) << single.Error();
    const size_t length = blocks.Header()->point_data_record_length;
    const Bytes file = morlix_test::ReadFile(path);
    const Bytes expected(file.begin() + blocks.Header()->offset_to_point_data, file.end());
    ASSERT_EQ(expected.size(), points.size() * length);
    Bytes records(1000 * length);
    for (size_t done = 0; done < points.size(); done += 1000) {
      morlix_I64 read = 0;
      ASSERT_EQ(morlix_read_point_records(blocks.get(), 1000, records.data(), records.size(), 0, &read), 0)
          << blocks.Error();
      const size_t want = std::min<size_t>(1000, points.size() - done);
      ASSERT_EQ(read, static_cast<morlix_I64>(want));
      EXPECT_TRUE(std::equal(records.begin(), records.begin() + want * length, expected.begin() + done * length));
      for (size_t i = 0; i < want; i++) ASSERT_EQ(morlix_read_point(single.get()), 0) << single.Error();
      EXPECT_EQ(morlix_test::Las14FromRecord(*blocks.Point(), format),
                morlix_test::Las14FromRecord(*single.Point(), format));
      morlix_I64 at_blocks = -1, at_single = -2;
      morlix_get_point_count(blocks.get(), &at_blocks);
      morlix_get_point_count(single.get(), &at_single);
      EXPECT_EQ(at_blocks, at_single);
    }
    const std::string by_blocks = path + ".blocks.las", by_points = path + ".points.las";
    ASSERT_NO_FATAL_FAILURE(CopyPlainInventoried(path, true, by_blocks));
    ASSERT_NO_FATAL_FAILURE(CopyPlainInventoried(path, false, by_points));
    const Bytes written = morlix_test::ReadFile(by_blocks);
    EXPECT_TRUE(written == morlix_test::ReadFile(by_points));
    ASSERT_GE(written.size(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), written.end() - expected.size()));
  }
}

// Each test gets its own reader on the sample, placed at the first point. If opening fails in
// SetUp, the test body does not run.
class PointRecordsSampleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(morlix_open_reader(reader_.get(), morlix_test::TestData("sample.las").c_str(), &compressed_), 0)
        << reader_.Error();
    length_ = reader_.Header()->point_data_record_length;
  }

  Handle reader_;
  morlix_BOOL compressed_ = 0;
  size_t length_ = 0;
};

TEST_F(PointRecordsSampleTest, MisuseFailsWithAMessageAndReadingGoesOn) {
  Bytes block(10 * length_);
  morlix_I64 read = -1;
  struct Case {
    const char* name;
    morlix_I64 count;
    morlix_I64 size;
    bool null_records;
    const char* message;
  };
  // Each case breaks one thing. The short buffer is 10 * 38 - 1 = 379 bytes, and the null case
  // passes a size that fits, so only the pointer can be at fault.
  const Case cases[] = {
      {"negative count", -1, 0, false, "a count of -1 points is negative"},
      {"buffer too small", 10, static_cast<morlix_I64>(10 * length_ - 1), false,
       "10 point records of 38 bytes do not fit 379 bytes"},
      {"negative size", 1, -1, false, "1 point records of 38 bytes do not fit -1 bytes"},
      {"null records", 1, 38, true, "morlix_U8 pointer 'records' is zero"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one reader, so each call must replace the message left by the one before.
    EXPECT_EQ(morlix_read_point_records(reader_.get(), c.count, c.null_records ? nullptr : block.data(), c.size, 0,
                                        &read),
              1);
    EXPECT_EQ(reader_.Error(), c.message);
  }
  EXPECT_EQ(morlix_read_point_records(reader_.get(), 1, block.data(), 38, 0, nullptr), 1);
  EXPECT_EQ(reader_.Error(), "morlix_I64 pointer 'read' is zero");
  // The refused calls must not have moved the reader: the full read that follows still has to
  // return all 36430 records.
  EXPECT_EQ(reader_.Count(), 0);
  EXPECT_EQ(ReadAll(reader_, 5000).size(), 36430 * length_);

  Handle idle;
  EXPECT_EQ(morlix_read_point_records(idle.get(), 1, block.data(), 38, 0, &read), 1);
  EXPECT_EQ(idle.Error(), "reading points before reader was opened");
  EXPECT_EQ(morlix_write_point_records(idle.get(), 1, block.data(), 38, 0, &read), 1);
  EXPECT_EQ(idle.Error(), "writing points before writer was opened");
  // Without a handle there is nowhere to fetch a message from, so only the return value is
  // checked.
  EXPECT_EQ(morlix_read_point_records(nullptr, 1, block.data(), 38, 0, &read), 1);
}

TEST_F(PointRecordsSampleTest, InsideRectangleMatchesABruteForceFilter) {
  const Bytes all = ReadAll(reader_, 100000);
  // The header is copied because it serves both the filter here and the writer below.
  const morlix_header_struct h = *reader_.Header();
  const double rectangle[4] = {636000, 215500, 636500, 216000};
  Bytes expected;
  for (size_t i = 0; i < all.size(); i += length_) {
    morlix_I32 xy[2];
    // X and Y are the first two 32-bit integers of a LAS record in every point format. Copying
    // them out avoids an unaligned read from the byte buffer.
    memcpy(xy, all.data() + i, sizeof xy);
    const double x = xy[0] * h.x_scale_factor + h.x_offset;
    const double y = xy[1] * h.y_scale_factor + h.y_offset;
    // The rectangle is half open: x = 636000 is inside, x = 636500 is not, so adjoining rectangles
    // never share a point.
    if (x >= rectangle[0] && x < rectangle[2] && y >= rectangle[1] && y < rectangle[3]) {
      expected.insert(expected.end(), all.begin() + i, all.begin() + i + length_);
    }
  }
  // A result that is neither empty nor complete ensures that a query returning nothing or
  // everything cannot pass.
  ASSERT_GT(expected.size(), 0u);
  ASSERT_LT(expected.size(), all.size());

  // Written with an index, then queried through it and without it.
  const std::string mrx = morlix_test::TempPath("inside.mrx");
  {
    Handle writer;
    ASSERT_EQ(morlix_set_header(writer.get(), &h), 0);
    // The index is requested before the writer opens, and the writer is closed before the file is
    // copied below.
    ASSERT_EQ(morlix_create_spatial_index(writer.get(), 1, 0), 0);
    ASSERT_EQ(morlix_open_writer(writer.get(), mrx.c_str(), 1), 0) << writer.Error();
    morlix_I64 written = 0;
    ASSERT_EQ(morlix_write_point_records(writer.get(), 36430, all.data(), all.size(), 0, &written), 0);
    ASSERT_EQ(morlix_close_writer(writer.get()), 0) << writer.Error();
  }
  // The same file under another name has no index beside it.
  const std::string unindexed = morlix_test::TempPath("inside-unindexed.mrx");
  morlix_test::WriteFile(unindexed, morlix_test::ReadFile(mrx));
  for (const std::string& path : {mrx, unindexed}) {
    SCOPED_TRACE(path);
    Handle query;
    // Use of the index is also switched on before opening, for both files, so that only the
    // presence of an index differs.
    ASSERT_EQ(morlix_exploit_spatial_index(query.get(), 1), 0);
    ASSERT_EQ(morlix_open_reader(query.get(), path.c_str(), &compressed_), 0) << query.Error();
    morlix_BOOL indexed = 0, appended = 0, is_empty = 1;
    ASSERT_EQ(morlix_has_spatial_index(query.get(), &indexed, &appended), 0) << query.Error();
    EXPECT_EQ(indexed, path == mrx);
    ASSERT_EQ(morlix_inside_rectangle(query.get(), rectangle[0], rectangle[1], rectangle[2], rectangle[3], &is_empty),
              0);
    // The comparison covers bytes and order, so the query must deliver matches in file order with
    // or without the index.
    EXPECT_EQ(ReadAll(query, 333, 1), expected);
  }
}

TEST_F(PointRecordsSampleTest, InventoryFixesTheHeaderOfRecordsWrittenWithoutCounts) {
  const Bytes all = ReadAll(reader_, 100000);
  morlix_header_struct h = *reader_.Header();
  // Taken before the fields are cleared, so it keeps the real counts and bounds to compare with.
  const morlix_header_struct truth = h;
  h.number_of_point_records = 0;
  for (morlix_U32& n : h.number_of_points_by_return) n = 0;
  h.min_x = h.max_x = h.min_y = h.max_y = h.min_z = h.max_z = 0;
  const std::string path = morlix_test::TempPath("inventory.las");
  // The last argument turns on the inventory, the only source left for the counts and bounds just
  // zeroed.
  WriteRecords(h, all, path, 0, 1);
  Handle back;
  ASSERT_EQ(morlix_open_reader(back.get(), path.c_str(), &compressed_), 0) << back.Error();
  const morlix_header_struct& got = *back.Header();
  EXPECT_EQ(got.number_of_point_records, truth.number_of_point_records);
  for (int i = 0; i < 5; i++) EXPECT_EQ(got.number_of_points_by_return[i], truth.number_of_points_by_return[i]) << i;
  EXPECT_DOUBLE_EQ(got.min_x, truth.min_x);
  EXPECT_DOUBLE_EQ(got.max_y, truth.max_y);
  EXPECT_DOUBLE_EQ(got.max_z, truth.max_z);
  EXPECT_EQ(ReadAll(back, 100000), all);
}

TEST_F(PointRecordsSampleTest, ACutFileDeliversItsGoodPointsAndFailsWithAMessage) {
  const Bytes all = ReadAll(reader_, 100000);
  const std::string mrx = morlix_test::TempPath("cut-source.mrx");
  WriteRecords(*reader_.Header(), all, mrx, 1, 0);
  Bytes file = morlix_test::ReadFile(mrx);
  // Half the file keeps the header at the front, so opening is still expected to succeed and the
  // failure must surface while reading points.
  file.resize(file.size() / 2);
  const std::string cut = morlix_test::TempPath("cut.mrx");
  morlix_test::WriteFile(cut, file);

  Handle damaged;
  ASSERT_EQ(morlix_open_reader(damaged.get(), cut.c_str(), &compressed_), 0) << damaged.Error();
  // Room for all 36430 points rules out a refusal over the buffer size.
  Bytes block(all.size());
  morlix_I64 read = -1;
  EXPECT_EQ(morlix_read_point_records(damaged.get(), 36430, block.data(), block.size(), 0, &read), 1);
  EXPECT_FALSE(damaged.Error().empty());
  // Even a failed call must report how many points it delivered. The bounds also keep the
  // comparison below within the buffer, and a count of 0 compares an empty range.
  ASSERT_GE(read, 0);
  ASSERT_LT(read, 36430);
  EXPECT_TRUE(std::equal(block.begin(), block.begin() + read * length_, all.begin()));
}

TEST(PointRecordsWriterTest, ARecordLengthBelowThePointFormatIsRefused) {
  Handle writer;
  // Setting a size of 20 for format 1 succeeds, and so does opening; the refusal is expected only
  // at the write.
  ASSERT_EQ(morlix_set_point_type_and_size(writer.get(), 1, 20), 0);
  const std::string path = morlix_test::TempPath("short-records.las");
  ASSERT_EQ(morlix_open_writer(writer.get(), path.c_str(), 0), 0) << writer.Error();
  // 40 bytes are exactly 2 records of 20, so count and size agree and the record length is the
  // only thing to object to.
  Bytes records(40);
  morlix_I64 written = -1;
  EXPECT_EQ(morlix_write_point_records(writer.get(), 2, records.data(), records.size(), 0, &written), 1);
  EXPECT_EQ(writer.Error(), "point format 1 needs records of at least 28 bytes, not 20");
  // The start value of -1 shows that the failing call itself reported zero.
  EXPECT_EQ(written, 0);
}

// A writer of |format| compressing into |stream| in chunks of 500 points.
void OpenWriter(const Handle& writer, int format, std::ostream& stream) {
  EXPECT_EQ(morlix_set_point_type_and_size(writer.get(), static_cast<morlix_U8>(format),
                                           static_cast<morlix_U16>(morlix_test::CoreLength(format))),
            0);
  EXPECT_EQ(morlix_set_chunk_size(writer.get(), 500), 0);
  EXPECT_EQ(morlix_open_writer_stream(writer.get(), stream, 1, 0), 0) << writer.Error();
}

// What a writer whose output refuses bytes after |limit| shows once a write
// failed: where and how it failed, its count, the point in its handle, what
// the next write and closing do. |block| writes the records in blocks of 257
// (the inventory tallying each), else one per call after
// morlix_update_inventory().
std::string RefusedWriting(const morlix_test::Points& scan, size_t limit, bool block) {
  const morlix_I64 total = static_cast<morlix_I64>(scan.count());
  Handle writer;
  morlix_test::LimitedBuffer refusing(limit);
  std::ostream stream(&refusing);
  OpenWriter(writer, scan.format, stream);
  std::ostringstream seen;
  morlix_I64 done = 0;
  morlix_I32 result = 0;
  while (done < total && result == 0) {
    if (block) {
      const morlix_I64 count = std::min<morlix_I64>(257, total - done);
      morlix_I64 written = -1;
      result = morlix_write_point_records(writer.get(), count, scan.at(static_cast<size_t>(done)),
                                          count * static_cast<morlix_I64>(scan.length), 1, &written);
      done += written;
    } else {
      morlix_test::LoadRecord(scan.at(static_cast<size_t>(done)), scan.format, writer.Point());
      EXPECT_EQ(morlix_update_inventory(writer.get()), 0);
      result = morlix_write_point(writer.get());
      if (result == 0) done++;
    }
  }
  seen << "failed " << result << " after " << done << " points: '" << writer.Error() << "', count "
       << writer.Count();
  const morlix_point_struct& p = *writer.Point();
  seen << ", point " << p.X << ' ' << p.Y << ' ' << p.Z << ' ' << p.intensity;
  seen << ", next write " << morlix_write_point(writer.get()) << " '" << writer.Error() << "'";
  seen << ", close " << morlix_close_writer(writer.get()) << " '" << writer.Error() << "'";
  return seen.str();
}

// A block of records written into an output that refuses bytes part way
// ends where writing them one per call ends: the same point failed with the
// same message, the same counts and point in the handle, the same refusals
// after it.
TEST(PointRecordsWriterTest, AnOutputRefusedPartWayEndsAsWritingOnePointPerCall) {
  for (int format : {1, 3}) {
    const morlix_test::Points scan = morlix_test::StructuredScan(format, 0, 3000);
    std::ostringstream whole;
    {
      Handle writer;
      OpenWriter(writer, format, whole);
      morlix_I64 written = 0;
      EXPECT_EQ(morlix_write_point_records(writer.get(), 3000, scan.records.data(),
                                           static_cast<morlix_I64>(scan.records.size()), 1, &written),
                0);
      EXPECT_EQ(morlix_close_writer(writer.get()), 0) << writer.Error();
    }
    const size_t size = whole.str().size();
    // Refused in the first chunk, in the middle ones and in the later ones
    // (the coder's buffered bytes of the last chunk go out at closing).
    for (size_t limit : {size / 10, size / 2, size * 7 / 10}) {
      SCOPED_TRACE("format " + std::to_string(format) + ", output refused after " + std::to_string(limit) +
                   " of " + std::to_string(size) + " bytes");
      const std::string one = RefusedWriting(scan, limit, false);
      EXPECT_EQ(one.rfind("failed 1 after ", 0), 0u) << one;
      EXPECT_EQ(RefusedWriting(scan, limit, true), one);
    }
  }
}

}  // namespace
