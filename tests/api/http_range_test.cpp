// A survey on a web server: a loopback HTTP server with Range support,
// started and stopped by the test, serves a synthetic survey of 20 chunks
// in acquisition order (flight lines) and its spatial index. A reader whose
// source fetches byte ranges over HTTP reads the whole file as a local
// reader does, and a rectangle query of a sixteenth of the area returns the
// local query's points while fetching only the header, the VLRs, the chunk
// table, the index and whole chunks, each once: under half of the file.
// Real tiles read and query over it as they do locally.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "morlix.h"
#include "support/api_handle.h"
#include "support/range_server.h"
#include "support/test_paths.h"

namespace {

using morlix_test::Handle;
using morlix_test::HttpSource;
using morlix_test::RangeServer;
using Bytes = std::vector<unsigned char>;

constexpr int kFlightLines = 8;
constexpr morlix_I64 kPoints = 2000000;
constexpr morlix_U32 kChunkSize = 100000;  // 20 chunks, each line two and a half
constexpr double kSide = 1600.0;           // the survey is a square of this side

// Flight lines across the square, each flown the other way than the one
// before, scanned in zigzags across the line's swath.
void FillSurveyPoint(morlix_I64 i, const morlix_header_struct& h, morlix_point_struct* p) {
  const morlix_I64 per_line = kPoints / kFlightLines;
  const int line = static_cast<int>(i / per_line);
  const morlix_I64 along = i % per_line;
  const int across_steps = 100;
  const double scans = static_cast<double>(per_line / across_steps);
  double x = kSide * static_cast<double>(along / across_steps) / scans;
  if (line % 2 == 1) x = kSide - 0.01 - x;
  const int step = static_cast<int>(along % across_steps);
  const int zig = (along / across_steps) % 2 ? across_steps - 1 - step : step;
  const double swath = kSide / kFlightLines;
  const double y = swath * line + swath * zig / across_steps;
  p->X = static_cast<morlix_I32>((x - h.x_offset) / h.x_scale_factor + 0.5);
  p->Y = static_cast<morlix_I32>((y - h.y_offset) / h.y_scale_factor + 0.5);
  p->Z = static_cast<morlix_I32>(30000 + (i * 7) % 900);
  p->intensity = static_cast<morlix_U16>(200 + (i * 13) % 300);
  p->return_number = 1;
  p->number_of_returns = 1;
  p->classification = 2;
  p->point_source_ID = static_cast<morlix_U16>(line + 1);
  p->gps_time = 300000.0 + static_cast<double>(i) * 1e-5;
}

struct Survey {
  Bytes file;
  Bytes index;
};

Survey WriteSurvey() {
  Handle writer;
  morlix_header_struct* h = writer.Header();
  h->min_x = h->min_y = 0.0;
  h->max_x = h->max_y = kSide;
  h->min_z = 300.0;
  h->max_z = 310.0;
  h->number_of_point_records = static_cast<morlix_U32>(kPoints);
  EXPECT_EQ(morlix_set_chunk_size(writer.get(), kChunkSize), 0);
  EXPECT_EQ(morlix_create_spatial_index(writer.get(), 1, 0), 0);
  const std::string path = morlix_test::TempPath("survey.mrx");
  EXPECT_EQ(morlix_open_writer(writer.get(), path.c_str(), 1), 0) << writer.Error();
  for (morlix_I64 i = 0; i < kPoints; i++) {
    FillSurveyPoint(i, *h, writer.Point());
    if (morlix_write_indexed_point(writer.get()) != 0) {
      ADD_FAILURE() << writer.Error();
      break;
    }
  }
  EXPECT_EQ(morlix_close_writer(writer.get()), 0) << writer.Error();
  return Survey{morlix_test::ReadFile(path), morlix_test::ReadFile(morlix_test::TempPath("survey.lax"))};
}

// Every point the open reader has left, as records.
Bytes ReadAll(const Handle& reader) {
  const morlix_header_struct& h = *reader.Header();
  const morlix_I64 count = h.number_of_point_records != 0 ? h.number_of_point_records
                                                          : static_cast<morlix_I64>(h.extended_number_of_point_records);
  Bytes records(static_cast<size_t>(count) * h.point_data_record_length);
  morlix_I64 read = 0;
  EXPECT_EQ(morlix_read_point_records(reader.get(), count, records.data(), static_cast<morlix_I64>(records.size()), 0,
                                      &read),
            0)
      << reader.Error();
  records.resize(static_cast<size_t>(read) * h.point_data_record_length);
  return records;
}

// The points of the query, each with its index in the file.
struct Found {
  Bytes records;
  std::set<morlix_I64> indexes;
};

Found Query(const Handle& reader, double min_x, double min_y, double max_x, double max_y) {
  Found found;
  morlix_BOOL empty = 1;
  EXPECT_EQ(morlix_inside_rectangle(reader.get(), min_x, min_y, max_x, max_y, &empty), 0) << reader.Error();
  Bytes record(reader.Header()->point_data_record_length);
  morlix_I64 read = 0;
  while (morlix_read_point_records(reader.get(), 1, record.data(), static_cast<morlix_I64>(record.size()), 1, &read) ==
             0 &&
         read == 1) {
    found.records.insert(found.records.end(), record.begin(), record.end());
    morlix_I64 count = 0;
    morlix_get_point_count(reader.get(), &count);
    found.indexes.insert(count - 1);
  }
  return found;
}

TEST(HttpRangeTest, AQueryOfASixteenthFetchesUnderHalfOfTheFile) {
  const Survey survey = WriteSurvey();
  ASSERT_FALSE(survey.index.empty());
  RangeServer server({{"/survey.mrx", survey.file}, {"/survey.lax", survey.index}});
  ASSERT_NE(server.port(), 0);
  HttpSource data(server.port(), "/survey.mrx"), index(server.port(), "/survey.lax");
  const morlix_source_struct data_source = data.source(), index_source = index.source();

  // A whole-file read gives the points of a local read, fetching the
  // header in two requests, the chunk table and each chunk in one.
  std::vector<RangeServer::Served> pieces;
  {
    Handle local, remote;
    morlix_BOOL compressed = 0;
    const std::string path = morlix_test::TempPath("survey.mrx");
    ASSERT_EQ(morlix_open_reader(local.get(), path.c_str(), &compressed), 0) << local.Error();
    ASSERT_EQ(morlix_open_reader_source(remote.get(), &data_source, nullptr, &compressed), 0) << remote.Error();
    Bytes expected(static_cast<size_t>(kPoints) * 28), got(expected.size());
    morlix_I64 read = 0;
    ASSERT_EQ(morlix_read_point_records(local.get(), kPoints, expected.data(), expected.size(), 0, &read), 0);
    ASSERT_EQ(morlix_read_point_records(remote.get(), kPoints, got.data(), got.size(), 0, &read), 0)
        << remote.Error();
    EXPECT_TRUE(got == expected);
    pieces = server.served();
    server.forget();
  }
  std::sort(pieces.begin(), pieces.end(),
            [](const RangeServer::Served& a, const RangeServer::Served& b) { return a.offset < b.offset; });
  const size_t chunks = static_cast<size_t>((kPoints + kChunkSize - 1) / kChunkSize);
  ASSERT_EQ(pieces.size(), 3 + chunks);  // header, VLRs, chunks, table
  uint64_t end = 0;
  for (const RangeServer::Served& piece : pieces) {
    EXPECT_EQ(piece.offset, end);
    end = piece.offset + piece.size;
  }
  EXPECT_EQ(end, survey.file.size());
  // The chunks lie between the header's two pieces and the table.
  const std::vector<RangeServer::Served> chunk_pieces(pieces.begin() + 2, pieces.end() - 1);

  Handle local, remote;
  morlix_BOOL compressed = 0;
  ASSERT_EQ(morlix_exploit_spatial_index(local.get(), 1), 0);
  ASSERT_EQ(morlix_exploit_spatial_index(remote.get(), 1), 0);
  const std::string path = morlix_test::TempPath("survey.mrx");
  ASSERT_EQ(morlix_open_reader(local.get(), path.c_str(), &compressed), 0) << local.Error();
  ASSERT_EQ(morlix_open_reader_source(remote.get(), &data_source, &index_source, &compressed), 0) << remote.Error();
  morlix_BOOL indexed = 0;
  ASSERT_EQ(morlix_has_spatial_index(remote.get(), &indexed, nullptr), 0);
  ASSERT_TRUE(indexed);
  const double quarter = kSide / 4;
  const Found expected = Query(local, quarter, quarter, 2 * quarter, 2 * quarter);
  const Found got = Query(remote, quarter, quarter, 2 * quarter, 2 * quarter);
  EXPECT_FALSE(expected.records.empty());
  EXPECT_TRUE(got.records == expected.records);

  // Every piece of the survey fetched is the header, the VLRs, the table or
  // a whole chunk, none twice; the chunks that hold the points found are
  // among them.
  uint64_t served = 0;
  std::set<uint64_t> offsets;
  std::set<size_t> chunks_fetched;
  for (const RangeServer::Served& piece : server.served()) {
    served += piece.size;
    if (piece.path != "/survey.mrx") continue;
    EXPECT_TRUE(offsets.insert(piece.offset).second) << "fetched twice: byte " << piece.offset;
    const auto whole = std::find_if(pieces.begin(), pieces.end(), [&](const RangeServer::Served& p) {
      return p.offset == piece.offset && p.size == piece.size;
    });
    EXPECT_TRUE(whole != pieces.end()) << "bytes " << piece.offset << " to " << piece.offset + piece.size;
    for (size_t c = 0; c < chunk_pieces.size(); c++) {
      if (chunk_pieces[c].offset == piece.offset) chunks_fetched.insert(c);
    }
  }
  for (morlix_I64 found : expected.indexes) EXPECT_EQ(chunks_fetched.count(static_cast<size_t>(found / kChunkSize)), 1u);
  const double fraction = static_cast<double>(served) / static_cast<double>(survey.file.size() + survey.index.size());
  printf("query of a sixteenth: %zu of %zu chunks, %llu of %zu bytes (%.1f %%), %zu points\n", chunks_fetched.size(),
         chunks, static_cast<unsigned long long>(served), survey.file.size() + survey.index.size(), 100 * fraction,
         expected.indexes.size());
  EXPECT_LT(fraction, 0.5);
}

// Real tiles (not in acquisition order: a query touches most chunks) read
// and query over HTTP as they do locally, with their index where they have
// one.
TEST(HttpRangeTest, RealTilesReadAndQueryAsLocally) {
  std::vector<std::string> tiles = morlix_test::ListFiles(morlix_test::TestData("real/mrx"), ".mrx");
  if (tiles.size() > 3) tiles.resize(3);
  // The sample, compressed with an index beside it.
  const std::string indexed = morlix_test::TempPath("tile.mrx");
  {
    Handle reader, writer;
    morlix_BOOL compressed = 0;
    ASSERT_EQ(morlix_open_reader(reader.get(), morlix_test::TestData("sample.las").c_str(), &compressed), 0);
    ASSERT_EQ(morlix_set_header(writer.get(), reader.Header()), 0);
    ASSERT_EQ(morlix_set_chunk_size(writer.get(), 5000), 0);
    ASSERT_EQ(morlix_create_spatial_index(writer.get(), 1, 0), 0);
    ASSERT_EQ(morlix_open_writer(writer.get(), indexed.c_str(), 1), 0) << writer.Error();
    const Bytes records = ReadAll(reader);
    morlix_I64 written = 0;
    ASSERT_EQ(morlix_write_point_records(writer.get(), static_cast<morlix_I64>(records.size() / 38), records.data(),
                                         static_cast<morlix_I64>(records.size()), 0, &written),
              0)
        << writer.Error();
    ASSERT_EQ(morlix_close_writer(writer.get()), 0) << writer.Error();
  }
  tiles.push_back(indexed);
  for (const std::string& tile : tiles) {
    SCOPED_TRACE(tile);
    const std::string lax = tile.substr(0, tile.size() - 3) + "lax";
    const Bytes index = morlix_test::FileExists(lax) ? morlix_test::ReadFile(lax) : Bytes();
    RangeServer server({{"/tile.mrx", morlix_test::ReadFile(tile)}, {"/tile.lax", index}});
    ASSERT_NE(server.port(), 0);
    HttpSource data(server.port(), "/tile.mrx"), index_data(server.port(), "/tile.lax");
    const morlix_source_struct data_source = data.source(), index_source = index_data.source();
    Handle local, remote;
    morlix_BOOL compressed = 0;
    ASSERT_EQ(morlix_exploit_spatial_index(local.get(), 1), 0);
    ASSERT_EQ(morlix_exploit_spatial_index(remote.get(), 1), 0);
    ASSERT_EQ(morlix_open_reader(local.get(), tile.c_str(), &compressed), 0) << local.Error();
    ASSERT_EQ(morlix_open_reader_source(remote.get(), &data_source, index.empty() ? nullptr : &index_source,
                                        &compressed),
              0)
        << remote.Error();
    morlix_BOOL local_index = 0, remote_index = 0;
    morlix_has_spatial_index(local.get(), &local_index, nullptr);
    morlix_has_spatial_index(remote.get(), &remote_index, nullptr);
    EXPECT_EQ(remote_index, local_index);
    const Bytes expected = ReadAll(local);
    EXPECT_FALSE(expected.empty());
    EXPECT_TRUE(ReadAll(remote) == expected);
    const morlix_header_struct& h = *local.Header();
    const double box[4] = {h.min_x + (h.max_x - h.min_x) / 4, h.min_y + (h.max_y - h.min_y) / 4,
                           h.min_x + (h.max_x - h.min_x) / 2, h.min_y + (h.max_y - h.min_y) / 2};
    EXPECT_TRUE(Query(remote, box[0], box[1], box[2], box[3]).records ==
                Query(local, box[0], box[1], box[2], box[3]).records);
  }
}

}  // namespace
