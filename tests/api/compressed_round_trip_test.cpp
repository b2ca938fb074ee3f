// LAS -> MRX -> LAS gives back the very same file for point formats 0-5, with
// and without extra bytes, on structured scans and on random bytes, for
// chunks of 1, 2, 50000 and variable size, through files, seekable streams
// and output streams that cannot seek; and the point block carries the
// chunk-table pointer and the chunk table where readers look for them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "morlix.h"
#include "support/api_handle.h"
#include "support/las_bytes.h"
#include "support/las_scan.h"
#include "support/test_paths.h"

namespace {

using morlix_test::Bytes;
using morlix_test::CoreLength;
using morlix_test::LoadRecord;
using morlix_test::PipeBuffer;
using morlix_test::Points;
using morlix_test::Put;
using morlix_test::StoreRecord;
using morlix_test::StructuredScan;
using morlix_test::ValueAt;
constexpr morlix_U32 kVariableChunks = 0xFFFFFFFFu;

using morlix_test::Handle;


enum class Channel { kFile, kStream, kPipe };

const char* ChannelName(Channel channel) {
  switch (channel) {
    case Channel::kFile: return "file";
    case Channel::kStream: return "stream";
    case Channel::kPipe: return "pipe";
  }
  return "?";
}

// Writes |points| under |header| through |channel| and gives the bytes written.
void Write(const morlix_header_struct& header, const Points& points, bool compress, morlix_U32 chunk_size,
           Channel channel, Bytes* file) {
  static int serial = 0;
  Handle writer;
  ASSERT_EQ(morlix_set_header(writer.get(), &header), 0) << writer.Error();
  ASSERT_EQ(morlix_set_chunk_size(writer.get(), chunk_size), 0) << writer.Error();
  const std::string path = morlix_test::TempPath("round-trip-" + std::to_string(serial++));
  std::ostringstream stream;
  PipeBuffer pipe_buffer;
  std::ostream pipe(&pipe_buffer);
  switch (channel) {
    case Channel::kFile:
      ASSERT_EQ(morlix_open_writer(writer.get(), path.c_str(), compress), 0) << writer.Error();
      break;
    case Channel::kStream:
      ASSERT_EQ(morlix_open_writer_stream(writer.get(), stream, compress, 0), 0) << writer.Error();
      break;
    case Channel::kPipe:
      ASSERT_EQ(morlix_open_writer_stream(writer.get(), pipe, compress, 0), 0) << writer.Error();
      break;
  }
  morlix_point_struct* p = writer.Point();
  for (size_t i = 0; i < points.count(); i++) {
    LoadRecord(points.at(i), points.format, p);
    ASSERT_EQ(morlix_write_point(writer.get()), 0) << writer.Error();
  }
  ASSERT_EQ(morlix_close_writer(writer.get()), 0) << writer.Error();
  switch (channel) {
    case Channel::kFile: *file = morlix_test::ReadFile(path); break;
    case Channel::kStream: {
      const std::string bytes = stream.str();
      *file = Bytes(bytes.begin(), bytes.end());
      break;
    }
    case Channel::kPipe: *file = Bytes(pipe_buffer.bytes().begin(), pipe_buffer.bytes().end()); break;
  }
}

// Opens |file| in |reader| through a file or a seekable stream (readers need
// one) and decodes every point; every failure and warning is a fault.
void Read(const Bytes& file, Channel channel, Handle* reader, std::istringstream* stream, Points* points) {
  static int serial = 0;
  morlix_BOOL compressed = 0;
  if (channel == Channel::kFile) {
    const std::string path = morlix_test::TempPath("read-back-" + std::to_string(serial++));
    morlix_test::WriteFile(path, file);
    ASSERT_EQ(morlix_open_reader(reader->get(), path.c_str(), &compressed), 0) << reader->Error();
  } else {
    stream->str(std::string(file.begin(), file.end()));
    ASSERT_EQ(morlix_open_reader_stream(reader->get(), *stream, &compressed), 0) << reader->Error();
  }
  const morlix_header_struct* h = reader->Header();
  points->format = h->point_data_format;
  points->length = h->point_data_record_length;
  points->records.assign(points->length * h->number_of_point_records, 0);
  for (size_t i = 0; i < h->number_of_point_records; i++) {
    ASSERT_EQ(morlix_read_point(reader->get()), 0) << reader->Error();
    StoreRecord(*reader->Point(), points->format, points->at(i));
  }
  EXPECT_EQ(morlix_read_point(reader->get()), 1) << "a point past the last one";
  EXPECT_EQ(reader->Warning(), "");
}

// ---------------------------------------------------------------------------
// Point data

Points RandomBytes(int format, size_t extra, size_t count) {
  Points points;
  points.format = format;
  points.length = CoreLength(format) + extra;
  points.records.resize(points.length * count);
  std::mt19937 random(99u + static_cast<unsigned>(format * 10 + extra));
  for (unsigned char& byte : points.records) byte = static_cast<unsigned char>(random());
  return points;
}

// A LAS 1.2 header for |points| whose bounds hold every point.
morlix_header_struct HeaderFor(Handle* handle, const Points& points) {
  morlix_header_struct h = *handle->Header();
  h.point_data_format = static_cast<morlix_U8>(points.format);
  h.point_data_record_length = static_cast<morlix_U16>(points.length);
  h.number_of_point_records = static_cast<morlix_U32>(points.count());
  h.x_scale_factor = h.y_scale_factor = h.z_scale_factor = 0.01;
  h.min_x = h.min_y = h.min_z = -21474836.48;
  h.max_x = h.max_y = h.max_z = 21474836.47;
  return h;
}

// ---------------------------------------------------------------------------
// The round trip

enum class Data { kStructured, kRandom };

struct RoundTripCase {
  Data data;
  int format;
  size_t extra;
  morlix_U32 chunk_size;
  Channel channel;
};

std::string CaseName(const RoundTripCase& c) {
  std::string chunk = c.chunk_size == kVariableChunks ? "var" : std::to_string(c.chunk_size);
  return std::string(c.data == Data::kStructured ? "scan" : "random") + "_f" + std::to_string(c.format) + "_x" +
         std::to_string(c.extra) + "_c" + chunk + "_" + ChannelName(c.channel);
}

std::vector<RoundTripCase> RoundTripCases() {
  std::vector<RoundTripCase> cases;
  for (Data data : {Data::kStructured, Data::kRandom}) {
    for (int format = 0; format <= 5; format++) {
      for (size_t extra : {size_t{0}, size_t{5}}) {
        for (morlix_U32 chunk : {1u, 2u, 50000u, kVariableChunks}) {
          for (Channel channel : {Channel::kFile, Channel::kStream, Channel::kPipe}) {
            cases.push_back({data, format, extra, chunk, channel});
          }
        }
      }
    }
  }
  return cases;
}

// Where the writer put the chunk table, checked against what the chunk
// count must be: the pointer opens the point block, or, from a stream that
// cannot seek, is -1 there and follows the table as the file's last 8 bytes.
void ExpectChunkTable(const Bytes& mrx, size_t points, morlix_U32 chunk_size, Channel channel) {
  const size_t block = ValueAt<uint32_t>(mrx, 96);
  const int64_t pointer = ValueAt<int64_t>(mrx, block);
  int64_t table = pointer;
  if (channel == Channel::kPipe) {
    EXPECT_EQ(pointer, -1);
    table = ValueAt<int64_t>(mrx, mrx.size() - 8);
  }
  ASSERT_GT(table, static_cast<int64_t>(block + 8));
  ASSERT_LE(static_cast<size_t>(table) + 8, mrx.size());
  EXPECT_EQ(ValueAt<uint32_t>(mrx, static_cast<size_t>(table)), 0u) << "table version";
  const size_t chunks = chunk_size == kVariableChunks ? 1 : (points + chunk_size - 1) / chunk_size;
  EXPECT_EQ(ValueAt<uint32_t>(mrx, static_cast<size_t>(table) + 4), chunks);
}

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, LasToMrxToLasGivesBackTheSameFile) {
  const RoundTripCase& c = GetParam();
  // Every chunk restarts every model, so the smallest chunks get fewer points.
  const size_t count = c.chunk_size <= 2 ? 90 : c.data == Data::kStructured ? 1300 : 300;
  const Points points = c.data == Data::kStructured ? StructuredScan(c.format, c.extra, count)
                                                    : RandomBytes(c.format, c.extra, count);
  Handle defaults;
  const morlix_header_struct header = HeaderFor(&defaults, points);
  Bytes las;
  ASSERT_NO_FATAL_FAILURE(Write(header, points, false, c.chunk_size, Channel::kFile, &las));

  // LAS -> MRX
  Bytes mrx;
  {
    Handle reader;
    std::istringstream in;
    Points decoded;
    ASSERT_NO_FATAL_FAILURE(Read(las, Channel::kFile, &reader, &in, &decoded));
    ASSERT_TRUE(decoded.records == points.records);
    ASSERT_NO_FATAL_FAILURE(Write(*reader.Header(), decoded, true, c.chunk_size, c.channel, &mrx));
  }
  ASSERT_NO_FATAL_FAILURE(ExpectChunkTable(mrx, count, c.chunk_size, c.channel));

  // MRX -> LAS
  Handle reader;
  std::istringstream in;
  Points decoded;
  ASSERT_NO_FATAL_FAILURE(Read(mrx, c.channel, &reader, &in, &decoded));
  ASSERT_EQ(decoded.length, points.length);
  for (size_t i = 0; i < count; i++) {
    ASSERT_EQ(std::memcmp(decoded.at(i), points.at(i), points.length), 0) << "point " << i;
  }
  Bytes las_again;
  ASSERT_NO_FATAL_FAILURE(Write(*reader.Header(), decoded, false, c.chunk_size, c.channel, &las_again));
  EXPECT_TRUE(las_again == las) << "the LAS file written from the MRX file differs from the original";
}

INSTANTIATE_TEST_SUITE_P(Cases, RoundTrip, ::testing::ValuesIn(RoundTripCases()),
                         [](const ::testing::TestParamInfo<RoundTripCase>& info) { return CaseName(info.param); });

// The structured scan must compress well, or it does not exercise the
// predictive paths of the coders (random bytes do not).
TEST(RoundTripData, StructuredScanCompresses) {
  const Points points = StructuredScan(3, 5, 3000);
  Handle defaults;
  Bytes las, mrx;
  ASSERT_NO_FATAL_FAILURE(Write(HeaderFor(&defaults, points), points, false, 50000, Channel::kFile, &las));
  ASSERT_NO_FATAL_FAILURE(Write(HeaderFor(&defaults, points), points, true, 50000, Channel::kFile, &mrx));
  EXPECT_LT(mrx.size() * 3, las.size());
}

// A chunked writer without points still writes the pointer and a table of
// no chunks, which reads back as an empty file.
TEST(RoundTripEdges, EmptyFileHasAnEmptyChunkTable) {
  for (Channel channel : {Channel::kFile, Channel::kPipe}) {
    SCOPED_TRACE(ChannelName(channel));
    Points none;
    none.format = 1;
    none.length = CoreLength(1);
    Handle defaults;
    Bytes mrx;
    ASSERT_NO_FATAL_FAILURE(Write(HeaderFor(&defaults, none), none, true, 50000, channel, &mrx));
    const size_t block = ValueAt<uint32_t>(mrx, 96);
    // The chunks' checksum record follows the table (before the table's
    // position, when that ends the file).
    const size_t table = static_cast<size_t>(ValueAt<int64_t>(mrx, channel == Channel::kPipe ? mrx.size() - 8 : block));
    EXPECT_EQ(ValueAt<int64_t>(mrx, block), channel == Channel::kPipe ? -1 : static_cast<int64_t>(block + 8));
    EXPECT_EQ(table, block + 8);
    EXPECT_EQ(ValueAt<uint64_t>(mrx, table), 0u) << "version 0 and no chunks";
    Handle reader;
    std::istringstream in;
    Points decoded;
    ASSERT_NO_FATAL_FAILURE(Read(mrx, Channel::kStream, &reader, &in, &decoded));
    EXPECT_EQ(decoded.count(), 0u);
  }
}

}  // namespace
