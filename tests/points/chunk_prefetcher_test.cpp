// Reading on worker threads: the points really come from the chunks the
// workers decoded (a reader that quietly decodes them itself would give the
// same points and hide a fault), and where a chunk does not end where the
// chunk table says or the header counts points the table does not hold,
// several threads report exactly what one thread reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "api/handle.h"
#include "entropy/arithmetic_decoder.h"
#include "entropy/arithmetic_encoder.h"
#include "entropy/integer_compressor.h"
#include "morlix.h"
#include "points/las_read_point.h"
#include "stream/bytestream_in_array.h"
#include "stream/bytestream_out_array.h"
#include "support/api_handle.h"
#include "support/las14_files.h"
#include "support/las_bytes.h"
#include "support/las_scan.h"
#include "support/test_paths.h"

namespace {

using morlix_test::Bytes;
using morlix_test::Handle;
using morlix_test::ValueAt;

constexpr morlix_U32 kThreads = 4;
constexpr morlix_U32 kVariableChunks = 0xFFFFFFFFu;

// A compressed file of a synthetic scan.
struct File {
  std::string path;
  Bytes bytes;
  size_t points = 0;
};

// The chunk table: the byte count of every chunk and, for variable chunks,
// its point count, coded after the table's version and chunk count.
struct ChunkTable {
  size_t position = 0;
  std::vector<morlix::I32> points;  // variable chunks only
  std::vector<morlix::I32> bytes;
};

ChunkTable ReadTable(const Bytes& file, bool variable);
Bytes WithTable(const Bytes& file, const ChunkTable& table);

// Where the compression VLR keeps the chunk size.
size_t ChunkSizeAt(const Bytes& file) {
  size_t at = ValueAt<uint16_t>(file, 94);
  for (uint32_t i = 0; i < ValueAt<uint32_t>(file, 100) && at + 54 <= file.size(); i++) {
    if (std::strncmp(reinterpret_cast<const char*>(file.data() + at + 2), "morlix encoded", 16) == 0) {
      return at + 54 + 12;
    }
    at += 54 + ValueAt<uint16_t>(file, at + 20);
  }
  ADD_FAILURE() << "no compression VLR";
  return 0;
}

// |file| of chunks of |chunk_size| points as a file of variable chunks: the
// chunks are coded alike, only the table also counts their points.
Bytes AsVariableChunks(const Bytes& file, size_t points, morlix_U32 chunk_size) {
  ChunkTable table = ReadTable(file, false);
  for (size_t i = 0; i < table.bytes.size(); i++) {
    table.points.push_back(static_cast<morlix::I32>(std::min<size_t>(chunk_size, points - i * chunk_size)));
  }
  Bytes variable = WithTable(file, table);
  const size_t at = ChunkSizeAt(variable);
  if (at != 0) std::memcpy(variable.data() + at, &kVariableChunks, 4);
  return variable;
}

// |count| points of |format| (0-5 with one extra byte, or 6-10) in chunks of
// |chunk_size| points; variable chunks hold 500 points each.
File Write(int format, morlix_U32 chunk_size, size_t count, const std::string& name) {
  File file;
  file.path = morlix_test::TempPath(name);
  file.points = count;
  const morlix_U32 fixed = chunk_size == kVariableChunks ? 500 : chunk_size;
  if (format >= 6) {
    morlix_test::Las14ScanOptions options;
    options.format = format;
    EXPECT_NO_FATAL_FAILURE(
        morlix_test::WriteLas14Scan(morlix_test::Las14Scan(count, options), format, fixed, file.path));
  } else {
    const morlix_test::Points scan = morlix_test::StructuredScan(format, 1, count);
    Handle writer;
    EXPECT_EQ(morlix_set_point_type_and_size(writer.get(), static_cast<morlix_U8>(format),
                                             static_cast<morlix_U16>(scan.length)),
              0);
    writer.Header()->number_of_point_records = static_cast<morlix_U32>(count);
    EXPECT_EQ(morlix_set_chunk_size(writer.get(), fixed), 0);
    EXPECT_EQ(morlix_open_writer(writer.get(), file.path.c_str(), 1), 0) << writer.Error();
    for (size_t i = 0; i < count; i++) {
      morlix_test::LoadRecord(scan.at(i), format, writer.Point());
      EXPECT_EQ(morlix_write_point(writer.get()), 0) << writer.Error();
    }
    EXPECT_EQ(morlix_close_writer(writer.get()), 0) << writer.Error();
  }
  file.bytes = morlix_test::ReadFile(file.path);
  if (chunk_size == kVariableChunks) {
    file.bytes = AsVariableChunks(file.bytes, count, fixed);
    morlix_test::WriteFile(file.path, file.bytes);
  }
  return file;
}

// Of the points |reader| delivered, those the workers decoded.
morlix::U64 PointsFromWorkers(const Handle& reader) {
  const morlix::LASreadPoint* points = static_cast<morlix_dll*>(reader.get())->point_reader.get();
  return points ? points->points_from_workers() : 0;
}

struct ServedCase {
  int format;
  morlix_U32 chunk_size;
  bool records;  // read with morlix_read_point_records, else point by point
};

// Only the first point, read before any chunk is decoded ahead, comes from
// the caller's thread.
TEST(ThreadedReading, EveryPointButTheFirstComesFromTheWorkers) {
  const ServedCase cases[] = {{1, 600, false}, {3, kVariableChunks, false}, {0, 457, true},
                              {7, 600, false}, {8, 457, true}};
  for (const ServedCase& c : cases) {
    SCOPED_TRACE("format " + std::to_string(c.format) + ", chunk size " + std::to_string(c.chunk_size) +
                 (c.records ? ", records" : ", points"));
    const File file = Write(c.format, c.chunk_size, 4321, "served.mrx");
    Handle reader;
    ASSERT_EQ(morlix_set_threads(reader.get(), kThreads), 0);
    morlix_BOOL compressed = 0;
    ASSERT_EQ(morlix_open_reader(reader.get(), file.path.c_str(), &compressed), 0) << reader.Error();
    const size_t length = reader.Header()->point_data_record_length;
    std::vector<morlix_U8> records(100 * length);
    for (size_t done = 0; done < file.points;) {
      morlix_I64 read = 1;
      if (c.records) {
        ASSERT_EQ(morlix_read_point_records(reader.get(), 100, records.data(), static_cast<morlix_I64>(records.size()),
                                            0, &read),
                  0)
            << reader.Error();
      } else {
        ASSERT_EQ(morlix_read_point(reader.get()), 0) << reader.Error();
      }
      done += static_cast<size_t>(read);
    }
    EXPECT_EQ(PointsFromWorkers(reader), file.points - 1);
  }
}

ChunkTable ReadTable(const Bytes& file, bool variable) {
  ChunkTable table;
  table.position = static_cast<size_t>(ValueAt<int64_t>(file, ValueAt<uint32_t>(file, 96)));
  const uint32_t count = ValueAt<uint32_t>(file, table.position + 4);
  morlix::ByteStreamInArrayLE in(file.data() + table.position + 8, static_cast<morlix::I64>(file.size() - table.position - 8));
  morlix::ArithmeticDecoder decoder;
  decoder.begin(&in);
  morlix::IntegerCompressor ic(&decoder, 32, 2);
  ic.beginDecompressor();
  for (uint32_t i = 0; i < count; i++) {
    if (variable) table.points.push_back(ic.decompress(i ? table.points.back() : 0, 0));
    table.bytes.push_back(ic.decompress(i ? table.bytes.back() : 0, 1));
  }
  return table;
}

Bytes EncodeTable(const ChunkTable& table) {
  morlix::ByteStreamOutArrayLE out;
  const uint32_t version = 0, count = static_cast<uint32_t>(table.bytes.size());
  out.write32LE(reinterpret_cast<const morlix::U8*>(&version));
  out.write32LE(reinterpret_cast<const morlix::U8*>(&count));
  morlix::ArithmeticEncoder encoder;
  encoder.begin(&out);
  morlix::IntegerCompressor ic(&encoder, 32, 2);
  ic.beginCompressor();
  for (size_t i = 0; i < table.bytes.size(); i++) {
    if (!table.points.empty()) ic.compress(i ? table.points[i - 1] : 0, table.points[i], 0);
    ic.compress(i ? table.bytes[i - 1] : 0, table.bytes[i], 1);
  }
  encoder.finish();
  return Bytes(out.buffer(), out.buffer() + out.position());
}

// |file| with |table| for its chunk table.
Bytes WithTable(const Bytes& file, const ChunkTable& table) {
  Bytes changed(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(table.position));
  const Bytes coded = EncodeTable(table);
  changed.insert(changed.end(), coded.begin(), coded.end());
  return changed;
}

// |file| with |pad| bytes after chunk |chunk|: the table counts them to that
// chunk, so every later chunk starts |pad| bytes later, as does the table.
Bytes PadAfterChunk(const Bytes& file, bool variable, size_t chunk, size_t pad) {
  ChunkTable table = ReadTable(file, variable);
  size_t end = ValueAt<uint32_t>(file, 96) + 8;
  for (size_t i = 0; i <= chunk; i++) end += static_cast<size_t>(table.bytes[i]);
  table.bytes[chunk] += static_cast<morlix::I32>(pad);
  Bytes padded(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(end));
  padded.insert(padded.end(), pad, 0x5A);
  padded.insert(padded.end(), file.begin() + static_cast<std::ptrdiff_t>(end),
                file.begin() + static_cast<std::ptrdiff_t>(table.position));
  table.position = padded.size();
  const int64_t table_position = static_cast<int64_t>(table.position);
  std::memcpy(padded.data() + ValueAt<uint32_t>(file, 96), &table_position, 8);
  return WithTable(padded, table);
}

// |file| whose header counts |more| points more than its chunks hold.
Bytes CountMore(const Bytes& file, uint64_t more) {
  Bytes counted = file;
  const uint32_t legacy = ValueAt<uint32_t>(file, 107);
  if (legacy != 0) {
    const uint32_t grown = legacy + static_cast<uint32_t>(more);
    std::memcpy(counted.data() + 107, &grown, 4);
  }
  if (ValueAt<uint16_t>(file, 94) >= 375) {
    const uint64_t grown = ValueAt<uint64_t>(file, 247) + more;
    std::memcpy(counted.data() + 247, &grown, 8);
  }
  return counted;
}

// What a caller sees of reading |path|: every point read in order (and a
// few reads past the end), then seeks to |seeks| each followed by reads.
std::vector<std::string> ReadTrace(const std::string& path, morlix_U32 threads, const std::vector<morlix_I64>& seeks) {
  Handle reader;
  EXPECT_EQ(morlix_set_threads(reader.get(), threads), 0);
  morlix_BOOL compressed = 0;
  std::vector<std::string> lines;
  auto note = [&](const std::string& call, morlix_I32 result) {
    std::ostringstream line;
    line << call << " -> " << result << " error '" << reader.Error() << "' warning '" << reader.Warning()
         << "' count " << reader.Count();
    if (result == 0 && call == "read") {
      const morlix_point_struct& p = *reader.Point();
      uint64_t gps = 0;
      std::memcpy(&gps, &p.gps_time, 8);
      line << " point " << p.X << ' ' << p.Y << ' ' << p.Z << ' ' << p.intensity << ' ' << gps;
    }
    lines.push_back(line.str());
  };
  note("open", morlix_open_reader(reader.get(), path.c_str(), &compressed));
  const morlix_header_struct& h = *reader.Header();
  const morlix_I64 count = h.number_of_point_records ? h.number_of_point_records
                                                     : static_cast<morlix_I64>(h.extended_number_of_point_records);
  for (morlix_I64 i = 0; i < count + 2; i++) note("read", morlix_read_point(reader.get()));
  for (morlix_I64 target : seeks) {
    note("seek " + std::to_string(target), morlix_seek_point(reader.get(), target));
    for (int i = 0; i < 3; i++) note("read", morlix_read_point(reader.get()));
  }
  return lines;
}

struct DamageCase {
  const char* what;
  int format;
  morlix_U32 chunk_size;
  bool pad;  // else the header counts points the table does not hold
};

TEST(ThreadedReading, ChunksThatDoNotEndAsTheTableSaysReadAsOnOneThread) {
  constexpr size_t kPoints = 3000;
  const DamageCase cases[] = {
      {"7 bytes after chunk 2", 1, 500, true},
      {"7 bytes after chunk 2 of variable chunks", 3, kVariableChunks, true},
      {"7 bytes after layered chunk 2", 6, 500, true},
      {"header counts a chunk more", 1, 500, false},
      {"header counts a chunk more, layered", 8, 500, false},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ", format " + std::to_string(c.format));
    const File file = Write(c.format, c.chunk_size, kPoints, "shifted.mrx");
    const bool variable = c.chunk_size == kVariableChunks;
    const Bytes damaged = c.pad ? PadAfterChunk(file.bytes, variable, 2, 7) : CountMore(file.bytes, 500);
    ASSERT_NE(damaged, file.bytes);
    const std::string path = morlix_test::TempPath("shifted-damaged.mrx");
    morlix_test::WriteFile(path, damaged);
    // Where the damage shows: the chunks after the padded one, the last
    // chunk and the points the header adds.
    const std::vector<morlix_I64> seeks = {1200, 1499, 1500, 2999, 3000, 3200, 100, 1800};
    const std::vector<std::string> one = ReadTrace(path, 1, seeks);
    const std::vector<std::string> many = ReadTrace(path, kThreads, seeks);
    ASSERT_EQ(many.size(), one.size());
    for (size_t i = 0; i < one.size(); i++) ASSERT_EQ(many[i], one[i]) << "call " << i;
    // The damage shows on one thread too.
    EXPECT_NE(one, ReadTrace(file.path, 1, seeks));
  }
}

}  // namespace
