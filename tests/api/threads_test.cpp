// Coding on several threads changes nothing a caller can see: the bytes
// written for every point format, chunk size and output, and the points,
// errors, warnings and counts read back, also from damaged files, while
// seeking and in rectangle queries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "morlix.h"
#include "support/api_handle.h"
#include "support/las14_files.h"
#include "support/las14_scan.h"
#include "support/las_bytes.h"
#include "support/limited_buffer.h"
#include "support/test_paths.h"

namespace {

using morlix_test::Bytes;
using morlix_test::Handle;
using morlix_test::PipeBuffer;

constexpr morlix_U32 kVariableChunks = 0xFFFFFFFFu;
// Thread count of the runs that are compared with a reference run on one thread.
constexpr morlix_U32 kManyThreads = 4;
// Every format carries these bytes at the end of its record, so a format 3 record here is 34 + 3 =
// 37 bytes long.
constexpr int kExtraBytes = 3;

// The record length of point formats 0-5 without extra bytes.
int LegacyBaseLength(int format) {
  // Indexed directly by the format, so callers must send formats 6 and up to
  // morlix_test::Las14BaseLength instead, as Scan::record_length() does.
  static const int kLengths[] = {20, 28, 26, 34, 57, 63};
  return kLengths[format];
}

// A scan of |count| points of |format| (0-10), the same for every call.
class Scan {
 public:
  // Formats 6-10 generate all their points here and Fill() copies from them; formats 0-5 store
  // nothing and Fill() computes each point from its index. Either way Fill() can be called in any
  // order and repeatedly for the same scan.
  Scan(int format, size_t count) : format_(format), count_(count) {
    if (format >= 6) {
      morlix_test::Las14ScanOptions options;
      options.format = format;
      options.extra_bytes = kExtraBytes;
      las14_ = morlix_test::Las14Scan(count, options);
    }
  }
  int format() const { return format_; }
  size_t count() const { return count_; }
  int record_length() const {
    return (format_ >= 6 ? morlix_test::Las14BaseLength(format_) : LegacyBaseLength(format_)) + kExtraBytes;
  }
  // Fills the handle's point record with point |i|.
  void Fill(size_t i, morlix_point_struct* p) const {
    // The index must be below count() for these formats, since it selects a stored point.
    if (format_ >= 6) {
      morlix_test::Las14ToRecord(las14_[i], p);
      return;
    }
    // A flight line with a wobble and returns, enough for every coder path.
    const int32_t step = static_cast<int32_t>(i);
    // Worked for point 100: X = 1000 + 700 + 9 * 3 = 1727, Y = 5000 - 200 + 0 = 4800, and Z = 300
    // + 15 * 11 = 465.
    p->X = 1000 + step * 7 + (step % 13) * 3;
    p->Y = 5000 - step * 2 + (step % 5);
    p->Z = 300 + (step % 17) * 11;
    p->intensity = static_cast<morlix_U16>((step * 37) % 4000);
    // The number of returns has to be set before the return number, which is taken modulo it and
    // so stays between 1 and that number. Point 5 gets 1 + 5 % 3 = 3 returns and is return 1 + 5 %
    // 3 = 3.
    p->number_of_returns = static_cast<morlix_U8>(1 + step % 3);
    p->return_number = static_cast<morlix_U8>(1 + step % p->number_of_returns);
    p->classification = static_cast<morlix_U8>(step % 7 == 0 ? 6 : 2);
    p->scan_angle_rank = static_cast<morlix_I8>(step % 40 - 20);
    p->user_data = static_cast<morlix_U8>(step / 100);
    p->point_source_ID = static_cast<morlix_U16>(1 + step / 1000);
    // The integer division gives three consecutive points the same time, and every 500th point,
    // point 0 included, jumps ahead by 3.0 for itself alone. Repeated, slightly growing and
    // leaping times all occur.
    p->gps_time = 4.0e5 + (step / 3) * 1e-5 + (step % 500 == 0 ? 3.0 : 0.0);
    for (int c = 0; c < 3; c++) p->rgb[c] = static_cast<morlix_U16>((step * (c + 3)) % 65536);
    // Colour, wave packet and extra bytes are filled whatever the format is. The extra bytes go
    // through a pointer, so the record passed in must already have room for kExtraBytes of them.
    for (int b = 0; b < 29; b++) p->wave_packet[b] = static_cast<morlix_U8>(b == 0 ? 1 : (step + b) % 251);
    for (int b = 0; b < kExtraBytes; b++) p->extra_bytes[b] = static_cast<morlix_U8>(step * (b + 1));
  }

 private:
  int format_;
  size_t count_;
  std::vector<morlix_test::Las14Point> las14_;
};

// kFile passes the library a path; the other two pass it a std::ostream, kStream over a string
// stream and kPipe over a PipeBuffer.
enum class Output { kFile, kStream, kPipe };

const char* OutputName(Output output) {
  switch (output) {
    case Output::kFile: return "file";
    case Output::kStream: return "stream";
    case Output::kPipe: return "pipe";
  }
  return "?";
}

// Prepares everything in the header that depends on the scan, and must run before the writer is
// opened. It walks all the points once to find the bounds, which works because Fill() gives the
// same points again when they are written.
void SetScanHeader(const Scan& scan, Handle* writer) {
  morlix_header_struct* h = writer->Header();
  if (scan.format() >= 6) {
    h->version_minor = 4;
    // The point data offset equals the LAS 1.4 header size, so the header asks for no gap between
    // header and points.
    h->header_size = h->offset_to_point_data = 375;
  }
  ASSERT_EQ(morlix_set_point_type_and_size(writer->get(), static_cast<morlix_U8>(scan.format()),
                                           static_cast<morlix_U16>(scan.record_length())),
            0)
      << writer->Error();
  // The bounds the spatial index divides into cells.
  morlix_U8 extra[kExtraBytes] = {};
  // A local record keeps this pass away from the writer's own point. Its extra byte pointer must
  // be set before Fill(), which writes through it.
  morlix_point_struct p = {};
  p.extra_bytes = extra;
  p.num_extra_bytes = kExtraBytes;
  for (size_t i = 0; i < scan.count(); i++) {
    scan.Fill(i, &p);
    // The bounds are in real coordinates, so the stored integers are scaled and shifted first.
    const double x = p.X * h->x_scale_factor + h->x_offset;
    const double y = p.Y * h->y_scale_factor + h->y_offset;
    // The first point replaces whatever bounds the header held; otherwise the old values would
    // take part in the minimum and maximum.
    if (i == 0 || x < h->min_x) h->min_x = x;
    if (i == 0 || x > h->max_x) h->max_x = x;
    if (i == 0 || y < h->min_y) h->min_y = y;
    if (i == 0 || y > h->max_y) h->max_y = y;
  }
  // The count goes into the field that belongs to the format's family. RunScript() and
  // ReadRecords() use the older field when it is nonzero and the extended one otherwise.
  if (scan.format() >= 6) {
    h->extended_number_of_point_records = scan.count();
  } else {
    h->number_of_point_records = static_cast<morlix_U32>(scan.count());
  }
}

// Points per call of the bulk calls: not a divisor of any chunk size here.
constexpr morlix_I64 kRecordsPerCall = 257;

// Writes |scan|'s points: one per call, or from |records| (its LAS point
// records) in blocks, each tallied in the inventory.
bool WritePoints(const Scan& scan, const Bytes* records, bool index, Handle* writer) {
  // Without records, each point goes through the handle's point record and is tallied by a
  // separate call before it is written. The index flag matters only on this path; the block path
  // below doesn't look at it.
  if (records == nullptr) {
    for (size_t i = 0; i < scan.count(); i++) {
      scan.Fill(i, writer->Point());
      EXPECT_EQ(morlix_update_inventory(writer->get()), 0);
      if ((index ? morlix_write_indexed_point(writer->get()) : morlix_write_point(writer->get())) != 0) {
        ADD_FAILURE() << "point " << i << ": " << writer->Error();
        return false;
      }
    }
    return true;
  }
  const morlix_I64 length = scan.record_length();
  const morlix_I64 total = static_cast<morlix_I64>(scan.count());
  for (morlix_I64 done = 0; done < total; done += kRecordsPerCall) {
    // The last block may be shorter: 2600 points make ten blocks of 257 and one of 30. With chunks
    // of 1000 points the chunk boundaries fall inside blocks.
    const morlix_I64 count = std::min(kRecordsPerCall, total - done);
    // Starting from -1 means a call that reports success without setting the count is still taken
    // as a failure.
    morlix_I64 written = -1;
    if (morlix_write_point_records(writer->get(), count, records->data() + done * length, count * length, 1,
                                   &written) != 0 ||
        written != count) {
      ADD_FAILURE() << "records from " << done << ": " << writer->Error();
      return false;
    }
  }
  return true;
}

// Compresses |scan| in chunks of |chunk_size| on |threads| through |output|
// (or writes it plain) and gives the bytes written.
Bytes Compress(const Scan& scan, morlix_U32 chunk_size, Output output, morlix_U32 threads,
               const std::string& path = morlix_test::TempPath("threads-written.mrx"), bool index = false,
               const Bytes* records = nullptr, bool compress = true) {
  // The header, chunk size, thread count and index request are all set before opening. Any failure
  // to open or write returns an empty result, which callers must test for before comparing two
  // runs.
  Handle writer;
  SetScanHeader(scan, &writer);
  EXPECT_EQ(morlix_set_chunk_size(writer.get(), chunk_size), 0);
  EXPECT_EQ(morlix_set_threads(writer.get(), threads), 0);
  if (index) {
    EXPECT_EQ(morlix_create_spatial_index(writer.get(), 1, 0), 0);
  }
  std::ostringstream stream;
  PipeBuffer pipe_buffer;
  std::ostream pipe(&pipe_buffer);
  // Starts as a failure, so nothing is written unless one of the cases really opened the output.
  morlix_I32 opened = 1;
  switch (output) {
    case Output::kFile: opened = morlix_open_writer(writer.get(), path.c_str(), compress); break;
    case Output::kStream: opened = morlix_open_writer_stream(writer.get(), stream, compress, 0); break;
    case Output::kPipe: opened = morlix_open_writer_stream(writer.get(), pipe, compress, 0); break;
  }
  EXPECT_EQ(opened, 0) << writer.Error();
  // Leaves without closing the writer explicitly; the failure has already been recorded by the
  // expectation above or by WritePoints().
  if (opened || !WritePoints(scan, records, index, &writer)) return {};
  // The bytes are collected only after closing, because the writer may still hold output until
  // then.
  EXPECT_EQ(morlix_close_writer(writer.get()), 0) << writer.Error();
  switch (output) {
    case Output::kFile: return morlix_test::ReadFile(path);
    case Output::kStream: {
      const std::string bytes = stream.str();
      return Bytes(bytes.begin(), bytes.end());
    }
    case Output::kPipe: return Bytes(pipe_buffer.bytes().begin(), pipe_buffer.bytes().end());
  }
  return {};
}

// The combinations each format is written with. The points are chosen against the chunk size, so
// that the last chunk is usually a partial one.
struct WriteCase {
  morlix_U32 chunk_size;
  size_t points;
  Output output;
};

// One point per chunk gives 700 chunks; 4321 points in chunks of 1000 give four full ones and one
// of 321; 120001 in chunks of 50000 give two full ones and one of 20001.
const WriteCase kWriteCases[] = {
    {1, 700, Output::kFile},
    {1000, 4321, Output::kFile},
    {1000, 4321, Output::kStream},
    {1000, 4321, Output::kPipe},
    {50000, 120001, Output::kFile},
    {kVariableChunks, 3000, Output::kFile},
    {kVariableChunks, 3000, Output::kPipe},
};

TEST(ThreadedWriting, BytesAreThoseOfOneThreadForEveryFormatChunkSizeAndOutput) {
  for (int format = 0; format <= 10; format++) {
    for (const WriteCase& c : kWriteCases) {
      // The large chunks cost most; a format of each family covers them.
      if (c.chunk_size == 50000 && format != 3 && format != 8) continue;
      SCOPED_TRACE("format " + std::to_string(format) + ", chunk size " + std::to_string(c.chunk_size) + ", " +
                   OutputName(c.output));
      const Scan scan(format, c.points);
      const Bytes one = Compress(scan, c.chunk_size, c.output, 1);
      // Two failed runs would both be empty and compare equal, so the reference has to hold bytes
      // before the comparison means anything.
      ASSERT_FALSE(one.empty());
      EXPECT_TRUE(Compress(scan, c.chunk_size, c.output, kManyThreads) == one);
    }
  }
}

// The LAS point records of |scan|, as a plain LAS file stores them.
Bytes RecordsOf(const Scan& scan) {
  // Written on one thread, uncompressed and one point per call, so the result doesn't depend on
  // the block calls or the threads it is later used to check.
  const Bytes las = Compress(scan, 0, Output::kStream, 1, "", false, nullptr, false);
  if (las.empty()) return {};
  // Bytes 96 to 99 of a LAS header hold the offset to the point data; everything from there to the
  // end is taken as point records.
  const size_t start = morlix_test::ValueAt<uint32_t>(las, 96);
  return Bytes(las.begin() + static_cast<std::ptrdiff_t>(start), las.end());
}

// The reference is written on one thread with one call per point. The same points are then written
// in blocks, on one thread and on several, which separates a fault of the block call from one of
// the threading.
TEST(ThreadedWriting, BlocksOfRecordsWriteTheBytesOfOnePointPerCall) {
  struct Case {
    morlix_U32 chunk_size;
    size_t points;
    Output output;
    bool compress;
  };
  const Case cases[] = {{1000, 2600, Output::kFile, true},
                        {1, 300, Output::kPipe, true},
                        {kVariableChunks, 1500, Output::kStream, true},
                        {0, 1500, Output::kFile, false}};
  for (int format = 0; format <= 10; format++) {
    for (const Case& c : cases) {
      const Scan scan(format, c.points);
      const Bytes records = RecordsOf(scan);
      // Confirms that nothing but whole records follows the point offset, which the pointer
      // arithmetic in WritePoints() and WriteOne() relies on.
      ASSERT_EQ(records.size(), scan.count() * static_cast<size_t>(scan.record_length()));
      const std::string path = morlix_test::TempPath("threads-records.out");
      const Bytes one = Compress(scan, c.chunk_size, c.output, 1, path, false, nullptr, c.compress);
      ASSERT_FALSE(one.empty());
      for (const morlix_U32 threads : {1u, kManyThreads}) {
        SCOPED_TRACE("format " + std::to_string(format) + ", chunk size " + std::to_string(c.chunk_size) + ", " +
                     OutputName(c.output) + (c.compress ? "" : ", plain") + ", threads " + std::to_string(threads));
        EXPECT_TRUE(Compress(scan, c.chunk_size, c.output, threads, path, false, &records, c.compress) == one);
      }
    }
  }
}

using morlix_test::LimitedBuffer;

// Writes point |i| of |scan|, one per call or as a block of one record.
morlix_I32 WriteOne(const Scan& scan, size_t i, const Bytes* records, Handle* writer) {
  // The result goes back to the caller unchecked, since a refused write is what the caller is
  // waiting for. The block call passes 0 where WritePoints() passes 1, so these points are not
  // tallied in the inventory.
  if (records == nullptr) {
    scan.Fill(i, writer->Point());
    return morlix_write_point(writer->get());
  }
  const morlix_I64 length = scan.record_length();
  morlix_I64 written = 0;
  return morlix_write_point_records(writer->get(), 1, records->data() + static_cast<morlix_I64>(i) * length, length,
                                    0, &written);
}

// An output that refuses bytes: a device, or else a stream, perhaps one
// whose caller asked it to throw when it fails.
struct RefusingOutput {
  // When null, the stream is used. The exception mask is set on the stream in both cases but has
  // an effect only when the writer is opened on it.
  const char* device;
  std::ios_base::iostate exceptions;
};

// The messages of a writer whose output refuses bytes: the first failed
// point write without its point number, whether later writes fail too, and
// closing. |records| writes the points as blocks of records.
std::vector<std::string> RefusedWriteMessages(const Scan& scan, morlix_U32 threads, const RefusingOutput& output,
                                              const Bytes* records = nullptr) {
  Handle writer;
  SetScanHeader(scan, &writer);
  EXPECT_EQ(morlix_set_chunk_size(writer.get(), 500), 0);
  EXPECT_EQ(morlix_set_threads(writer.get(), threads), 0);
  LimitedBuffer refusing(20000);
  std::ostream stream(&refusing);
  stream.exceptions(output.exceptions);
  const char* device = output.device;
  // Opening is expected to succeed even on an output that refuses bytes; the failure should
  // surface while points are written.
  const morlix_I32 opened =
      device ? morlix_open_writer(writer.get(), device, 1) : morlix_open_writer_stream(writer.get(), stream, 1, 0);
  EXPECT_EQ(opened, 0) << writer.Error();
  std::vector<std::string> messages;
  size_t i = 0;
  // Ends after the first failed write, because that write puts a message in the list. The index
  // has by then moved on to the point after the failed one, which the next write uses.
  for (; i < scan.count() && messages.empty(); i++) {
    if (WriteOne(scan, i, records, &writer) != 0) {
      std::string text = writer.Error();
      // Threads may change at which point the refusal is noticed, so the number is cut out before
      // messages are compared. "writing point 1234 of 20000 total points" becomes "writing point
      // of 20000 total points", with two spaces left. The message must contain a digit, as erase()
      // throws when given npos.
      const size_t number = text.find_first_of("0123456789");
      messages.push_back(text.erase(number, text.find(' ', number) - number));
    }
  }
  // A writer that has failed must keep failing, so one more write is made and its result recorded.
  messages.push_back("next write " + std::to_string(WriteOne(scan, i, records, &writer)));
  const morlix_I32 closed = morlix_close_writer(writer.get());
  messages.push_back("close " + std::to_string(closed) + " " + writer.Error());
  if (output.device == nullptr) {
    EXPECT_EQ(stream.exceptions(), output.exceptions) << "the caller's stream keeps its exceptions";
  }
  return messages;
}

// A stream that throws when it fails fails the writer as one that does not
// (an exception from inside the coder left it writing past its buffer).
TEST(ThreadedWriting, RefusedOutputFailsAsOnOneThread) {
  const Scan scan(1, 20000);
  const std::ios_base::iostate failures = std::ios_base::badbit | std::ios_base::failbit;
  const RefusingOutput outputs[] = {{nullptr, std::ios_base::goodbit}, {nullptr, failures}, {"/dev/full", failures}};
  for (const RefusingOutput& output : outputs) {
    // Skips the device on systems where it can't be opened.
    if (output.device && !std::ifstream(output.device)) continue;
    SCOPED_TRACE(output.device ? output.device : output.exceptions ? "stream that throws" : "stream");
    const std::vector<std::string> one = RefusedWriteMessages(scan, 1, output);
    // Three entries mean that a point write did fail; with no refusal only the next write and the
    // close would be listed.
    ASSERT_EQ(one.size(), 3u);
    // rfind() with position 0 tests for a prefix, which leaves the rest of the message free. The
    // exact text is compared between the runs below.
    EXPECT_EQ(one[0].rfind("writing point  of 20000 total points", 0), 0u) << one[0];
    EXPECT_EQ(one[1], "next write 1");
    EXPECT_EQ(one[2].rfind("close 1 ", 0), 0u) << one[2];
    EXPECT_EQ(RefusedWriteMessages(scan, kManyThreads, output), one);
    const Bytes records = RecordsOf(scan);
    EXPECT_EQ(RefusedWriteMessages(scan, 1, output, &records), one) << "records";
    EXPECT_EQ(RefusedWriteMessages(scan, kManyThreads, output, &records), one) << "records";
  }
}

// Everything a caller can see of a reader after each call.
class Trace {
 public:
  // Keeps a reference to the reader, not a copy, so Note() may be called only while the handle
  // lives.
  explicit Trace(const Handle& reader) : reader_(reader) {}
  // The call under test is evaluated as an argument, so the state noted here is the one it left
  // behind.
  void Note(const std::string& call, morlix_I32 result, bool with_point) {
    // Asking for the count clears the error: read the messages first.
    const std::string messages = " error '" + reader_.Error() + "' warning '" + reader_.Warning() + "'";
    std::ostringstream line;
    line << call << " -> " << result << " count " << reader_.Count() << messages;
    // The point is noted only after a successful call; after a failure the record may hold partly
    // decoded values.
    if (with_point && result == 0) line << " point " << PointText(*reader_.Point());
    lines_.push_back(line.str());
  }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::string PointText(const morlix_point_struct& p) const {
    std::ostringstream text;
    text << p.X << ' ' << p.Y << ' ' << p.Z << ' ' << p.intensity << ' ' << int{p.return_number} << ' '
         << int{p.number_of_returns} << ' ' << int{p.scan_direction_flag} << int{p.edge_of_flight_line} << ' '
         << int{p.classification} << int{p.synthetic_flag} << int{p.keypoint_flag} << int{p.withheld_flag} << ' '
         << int{p.scan_angle_rank} << ' ' << int{p.user_data} << ' ' << p.point_source_ID << ' '
         << p.extended_scan_angle << ' ' << int{p.extended_point_type} << ' ' << int{p.extended_scanner_channel}
         << ' ' << int{p.extended_classification_flags} << ' ' << int{p.extended_classification} << ' '
         << int{p.extended_return_number} << ' ' << int{p.extended_number_of_returns} << ' ';
    // The time is compared by its bits. Printed as a double with the default six digits,
    // 400000.00001 and 400000.00002 would both read 400000 and a difference would go unseen.
    uint64_t gps;
    std::memcpy(&gps, &p.gps_time, 8);
    text << gps;
    for (morlix_U16 c : p.rgb) text << ' ' << c;
    for (morlix_U8 b : p.wave_packet) text << ' ' << int{b};
    for (int b = 0; b < p.num_extra_bytes; b++) text << ' ' << int{p.extra_bytes[b]};
    return text.str();
  }

  // RunScript() returns a Trace after its reader is gone, so from then on only lines() may be
  // used.
  const Handle& reader_;
  std::vector<std::string> lines_;
};

// What a reader does with a file: each runs its calls on an open reader.
struct Script {
  const char* name;
  void (*run)(const Handle& reader, morlix_I64 count, Trace* trace);
  bool from_stream;  // else from the file
};

void ReadAll(const Handle& reader, morlix_I64 count, Trace* trace) {
  // Reads two points past the count, so the failure at the end and its repetition are part of the
  // trace.
  for (morlix_I64 i = 0; i < count + 2; i++) trace->Note("read", morlix_read_point(reader.get()), true);
}

void SeekAndRead(const Handle& reader, morlix_I64 count, Trace* trace) {
  // Fractions of the point count, going both forward and back. With 6000 points the first target
  // is 3000, the next lies within a few points of where the three reads stopped, and the third
  // goes back to 2400.
  const double at[] = {0.5, 0.5005, 0.4, 0.0, 0.9999, 0.1, 0.25, 0.95, 0.26, 0.6};
  for (double where : at) {
    const morlix_I64 target = static_cast<morlix_I64>(where * static_cast<double>(count));
    trace->Note("seek " + std::to_string(target), morlix_seek_point(reader.get(), target), false);
    for (int i = 0; i < 3; i++) trace->Note("read", morlix_read_point(reader.get()), true);
  }
}

void QueryRectangles(const Handle& reader, morlix_I64, Trace* trace) {
  const morlix_header_struct& h = *reader.Header();
  // Each band is a strip of the x extent: with x from 0 to 100 the first covers 30 to 45.
  const double bands[][2] = {{0.3, 0.45}, {0.05, 0.2}, {0.5, 0.98}};
  for (const auto& band : bands) {
    const double min_x = h.min_x + band[0] * (h.max_x - h.min_x);
    const double max_x = h.min_x + band[1] * (h.max_x - h.min_x);
    morlix_BOOL empty = 1;
    // The y range goes one unit beyond the highest point, so no point is lost on the upper edge.
    trace->Note("query", morlix_inside_rectangle(reader.get(), min_x, h.min_y, max_x, h.max_y + 1, &empty), false);
    // An empty rectangle is not read at all. A failed read does not end the loop, so the reader
    // can go on after damage; the guard bounds it in case failures never stop.
    for (int guard = 0; guard < 20000 && !empty; guard++) {
      // Preset to done, so a failed call that leaves it alone is noted without a point.
      morlix_BOOL done = 1;
      const morlix_I32 result = morlix_read_inside_point(reader.get(), &done);
      trace->Note("inside", result, !done);
      if (result == 0 && done) break;
    }
  }
}

const Script kScripts[] = {{"read all", ReadAll, false},
                           {"read all from a stream", ReadAll, true},
                           {"seek and read", SeekAndRead, false},
                           {"seek and read from a stream", SeekAndRead, true},
                           {"rectangles", QueryRectangles, false}};

Trace RunScript(const std::string& path, const Script& script, morlix_U32 threads, morlix_U32 mask) {
  // Threads, mask and index use are set before the file is opened. If opening fails or the file is
  // plain, the script is skipped and the trace holds just the line for opening.
  Handle reader;
  EXPECT_EQ(morlix_set_threads(reader.get(), threads), 0);
  EXPECT_EQ(morlix_decompress_selective(reader.get(), mask), 0);
  EXPECT_EQ(morlix_exploit_spatial_index(reader.get(), 1), 0);
  Trace trace(reader);
  morlix_BOOL compressed = 0;
  std::ifstream stream(path, std::ios::binary);
  trace.Note("open",
             script.from_stream ? morlix_open_reader_stream(reader.get(), stream, &compressed)
                                : morlix_open_reader(reader.get(), path.c_str(), &compressed),
             false);
  const morlix_header_struct& h = *reader.Header();
  // Takes the extended count when the older field is zero.
  const morlix_I64 count = h.number_of_point_records ? h.number_of_point_records
                                                     : static_cast<morlix_I64>(h.extended_number_of_point_records);
  if (compressed) script.run(reader, count, &trace);
  return trace;
}

// Damage done to a compressed file: the point block starts at |start|.
struct Damage {
  const char* name;
  void (*apply)(Bytes* file, size_t start);
};

void Intact(Bytes*, size_t) {}
// Flips bits in 24 bytes that begin 45 percent into the block: for a block of 100000 bytes, at its
// byte 45000. XOR with a nonzero value is certain to change each byte.
void DamageMiddleChunk(Bytes* file, size_t start) {
  const size_t at = start + (file->size() - start) * 45 / 100;
  for (size_t i = at; i < at + 24; i++) (*file)[i] ^= 0x5A;
}
// A compressed point block begins with eight bytes giving the position of the chunk table in the
// file, so this must be read before those bytes are altered or cut off.
size_t TableStart(const Bytes& file, size_t start) {
  return static_cast<size_t>(morlix_test::ValueAt<int64_t>(file, start));
}
// The chunks end where the table starts, so the 12 bytes changed, from 140 to 129 before the
// table, belong to the last chunk as long as it is at least 140 bytes long.
void DamageLastChunk(Bytes* file, size_t start) {
  const size_t at = TableStart(*file, start) - 140;
  for (size_t i = at; i < at + 12; i++) (*file)[i] ^= 0xA5;
}
// Keeps seven tenths of the block, which for a compressed file normally drops the table together
// with the later chunks.
void TruncateInPoints(Bytes* file, size_t start) { file->resize(start + (file->size() - start) * 7 / 10); }
// Removes the last 5 bytes of the table and whatever follows it, leaving all the chunks whole. The
// end is worked out from the complete file before it is resized.
void TruncateInTable(Bytes* file, size_t start) { file->resize(morlix_test::ChunkTableEnd(*file, TableStart(*file, start)) - 5); }

const Damage kDamages[] = {{"intact", Intact},
                           {"damaged middle chunk", DamageMiddleChunk},
                           {"damaged last chunk", DamageLastChunk},
                           {"truncated in the points", TruncateInPoints},
                           {"truncated in the chunk table", TruncateInTable}};

struct ReadCase {
  int format;
  morlix_U32 chunk_size;
  morlix_U32 mask;
  bool index;
};

// 6000 points in chunks of 600 make ten full chunks, while chunks of 457 make 13 and a last one of
// 59 points. The last case decodes only two optional layers, so damage elsewhere may not show in
// its points.
const ReadCase kReadCases[] = {
    {1, 600, 0xFFFFFFFFu, true},
    {3, kVariableChunks, 0xFFFFFFFFu, false},
    {6, 600, 0xFFFFFFFFu, false},
    {8, 457, 0xFFFFFFFFu, true},
    {7, 600, MORLIX_DECOMPRESS_Z | MORLIX_DECOMPRESS_GPS_TIME, true},
};

TEST(ThreadedReading, PointsErrorsWarningsAndCountsAreThoseOfOneThread) {
  constexpr size_t kPoints = 6000;
  for (const ReadCase& c : kReadCases) {
    const Scan scan(c.format, kPoints);
    const std::string written = morlix_test::TempPath("threads-read-" + std::to_string(c.format) + ".mrx");
    // The file is written on one thread, so only the reading differs between the compared runs.
    const Bytes file = Compress(scan, c.chunk_size, Output::kFile, 1, written, c.index);
    ASSERT_FALSE(file.empty());
    const size_t start = morlix_test::ValueAt<uint32_t>(file, 96);
    // Filled during the first round, which relies on Intact being the first entry of kDamages; the
    // later damages are compared with it.
    std::vector<std::string> intact;
    for (const Damage& damage : kDamages) {
      Bytes damaged = file;
      damage.apply(&damaged, start);
      // The index stays beside the damaged copy.
      const std::string path = written + "." + std::to_string(&damage - kDamages) + ".mrx";
      morlix_test::WriteFile(path, damaged);
      if (c.index) {
        // The index file has the name of the point file with its last four characters replaced: a
        // copy ending in ".mrx.2.mrx" gets an index ending in ".mrx.2.lax".
        const Bytes lax = morlix_test::ReadFile(written.substr(0, written.size() - 4) + ".lax");
        morlix_test::WriteFile(path.substr(0, path.size() - 4) + ".lax", lax);
      }
      for (const Script& script : kScripts) {
        SCOPED_TRACE(std::string("format ") + std::to_string(c.format) + ", chunk size " +
                     std::to_string(c.chunk_size) + ", " + damage.name + ", " + script.name);
        const Trace one = RunScript(path, script, 1, c.mask);
        const Trace many = RunScript(path, script, kManyThreads, c.mask);
        // Every damage shows when every layer of the whole file is read.
        if (script.run == ReadAll && !script.from_stream && damage.apply == Intact) intact = one.lines();
        // Guards against damage that does nothing, which would make the comparison of threads pass
        // without testing any failure.
        if (script.run == ReadAll && damage.apply != Intact && c.mask == 0xFFFFFFFFu) {
          EXPECT_FALSE(one.lines() == intact) << "the damage does not show";
        }
        // Equal lengths are required first, so that the loop can index both traces; comparing line
        // by line then names the first call that differs.
        ASSERT_EQ(many.lines().size(), one.lines().size());
        for (size_t i = 0; i < one.lines().size(); i++) {
          ASSERT_EQ(many.lines()[i], one.lines()[i]) << "call " << i;
        }
      }
    }
  }
}

// The LAS point record of |p| in point format |format| (6-10): the core's
// 30 bytes from its LAS 1.4 fields, then colour, waveform and extra bytes.
std::string Las14RecordText(const morlix_point_struct& p, int format) {
  // The fields are appended in the order the record stores them, because the result is compared
  // byte for byte with records taken from a file.
  const morlix_test::Las14Point q = morlix_test::Las14FromRecord(p, format);
  std::string record(reinterpret_cast<const char*>(&q.x), 14);  // X, Y, Z, intensity
  // The return number fills the low four bits and the number of returns the high four: return 2 of
  // 3 becomes 0x32.
  record += static_cast<char>(q.return_number | (q.number_of_returns << 4));
  record += static_cast<char>(q.flags);
  record += static_cast<char>(q.classification);
  record += static_cast<char>(q.user_data);
  record.append(reinterpret_cast<const char*>(&q.scan_angle), 2);
  record.append(reinterpret_cast<const char*>(&q.point_source), 2);
  record.append(reinterpret_cast<const char*>(&q.gps_bits), 8);
  // Format 7 has three colour values, 6 bytes; formats 8 and 10 add the near infrared value that
  // follows them, 8 bytes in all.
  if (format == 7 || format == 8 || format == 10) record.append(reinterpret_cast<const char*>(q.rgb), format == 7 ? 6 : 8);
  if (format == 9 || format == 10) record.append(reinterpret_cast<const char*>(q.wave_packet), 29);
  record.append(q.extra.begin(), q.extra.end());
  return record;
}

// The LAS point record of |p| in point format |format|.
std::string RecordText(const morlix_point_struct& p, int format) {
  if (format >= 6) return Las14RecordText(p, format);
  const bool gps = format == 1 || format >= 3;
  const bool rgb = format == 2 || format == 3 || format == 5;
  const bool wave = format == 4 || format == 5;
  // The struct's first 20 bytes, from X on, are laid out like a format 0 record. The optional
  // parts follow in file order: format 5 gives 20 + 8 + 6 + 29 and 3 extra bytes, 66 in all.
  std::string record(reinterpret_cast<const char*>(&p.X), 20);
  if (gps) record.append(reinterpret_cast<const char*>(&p.gps_time), 8);
  if (rgb) record.append(reinterpret_cast<const char*>(p.rgb), 6);
  if (wave) record.append(reinterpret_cast<const char*>(p.wave_packet), 29);
  record.append(reinterpret_cast<const char*>(p.extra_bytes), static_cast<size_t>(p.num_extra_bytes));
  return record;
}

// What reading a whole file gives: each point's record, and after each
// failure its count, error and warning (a failure repeated without progress
// once). |block| reads with morlix_read_point_records, else point by point.
std::vector<std::string> ReadRecords(const std::string& path, int format, morlix_U32 threads, bool block) {
  Handle reader;
  EXPECT_EQ(morlix_set_threads(reader.get(), threads), 0);
  morlix_BOOL compressed = 0;
  EXPECT_EQ(morlix_open_reader(reader.get(), path.c_str(), &compressed), 0) << reader.Error();
  const morlix_header_struct& header = *reader.Header();
  const morlix_I64 total = static_cast<morlix_I64>(header.number_of_point_records != 0
                                                       ? header.number_of_point_records
                                                       : header.extended_number_of_point_records);
  const int length = header.point_data_record_length;
  std::vector<std::string> seen;
  std::vector<char> records(static_cast<size_t>(kRecordsPerCall * length));
  // Runs until the reader's count reaches the header's total, so a reader that skips a damaged
  // chunk continues behind it. The call limit ends a read that never gets there.
  for (int calls = 0; calls < 100000 && reader.Count() < total; calls++) {
    const morlix_I64 before = reader.Count();
    // Stays 1 when reading point by point, so the early stop at the end of the loop applies only
    // to blocks. Single reads that fail without moving on repeat up to the call limit, but are
    // listed once.
    morlix_I64 read = block ? 0 : 1;
    const morlix_I32 result =
        block ? morlix_read_point_records(reader.get(), kRecordsPerCall, reinterpret_cast<morlix_U8*>(records.data()),
                                          static_cast<morlix_I64>(records.size()), 0, &read)
              : morlix_read_point(reader.get());
    // Every later call clears the error.
    const std::string error = reader.Error() + " / " + reader.Warning();
    if (block) {
      // A block call can deliver points and still fail. Its points are listed before the failure,
      // in the order that reading one by one gives.
      for (morlix_I64 i = 0; i < read; i++) seen.emplace_back(records.data() + i * length, static_cast<size_t>(length));
      // The handle's point is the last one read, as after reading one by one
      // (a failed read leaves what it decoded of the failed point).
      if (read > 0 && result == 0) {
        EXPECT_EQ(RecordText(*reader.Point(), format), seen.back());
      }
    } else if (result == 0) {
      seen.push_back(RecordText(*reader.Point(), format));
    }
    if (result == 0) continue;
    // The count after the failure tells where reading resumes, so blocks and single reads must
    // also agree on how much they skip.
    const std::string failure = "failed at " + std::to_string(reader.Count()) + ": " + error;
    if (seen.empty() || seen.back() != failure) seen.push_back(failure);
    if (reader.Count() == before && read == 0) break;
  }
  return seen;
}

TEST(ThreadedReading, BlocksOfRecordsReadThePointsAndFailuresOfOnePointPerCall) {
  constexpr size_t kPoints = 6000;
  struct Case {
    int format;
    morlix_U32 chunk_size;  // 0: plain LAS
  };
  const Case cases[] = {{0, 600}, {1, 600}, {2, 457},  {3, kVariableChunks}, {4, 457}, {5, 0},
                        {6, 600}, {7, 0},   {8, 457},  {9, kVariableChunks}, {10, 600}};
  for (const Case& c : cases) {
    const Scan scan(c.format, kPoints);
    const std::string written = morlix_test::TempPath("threads-records-" + std::to_string(c.format) + ".las");
    const Bytes file = Compress(scan, c.chunk_size, Output::kFile, 1, written, false, nullptr, c.chunk_size != 0);
    ASSERT_FALSE(file.empty());
    const size_t start = morlix_test::ValueAt<uint32_t>(file, 96);
    for (const Damage& damage : kDamages) {
      // A plain file has no chunk table, and two of the damages look up its position; flipped
      // bytes in plain points would merely read as other values. Only the intact and the shortened
      // file are used.
      if (c.chunk_size == 0 && damage.apply != Intact && damage.apply != TruncateInPoints) continue;
      Bytes damaged = file;
      damage.apply(&damaged, start);
      const std::string path = written + ".damaged";
      morlix_test::WriteFile(path, damaged);
      SCOPED_TRACE("format " + std::to_string(c.format) + ", chunk size " + std::to_string(c.chunk_size) + ", " +
                   damage.name);
      const std::vector<std::string> one = ReadRecords(path, c.format, 1, false);
      // Ties the point by point reading to the records that were written. The blocks are then
      // checked against that reading, for damaged files too.
      if (damage.apply == Intact) {
        const Bytes records = RecordsOf(scan);
        // One entry per point also shows that no failure was listed.
        ASSERT_EQ(one.size(), kPoints);
        for (size_t i = 0; i < kPoints; i++) {
          const auto at = records.begin() + static_cast<std::ptrdiff_t>(i) * scan.record_length();
          ASSERT_EQ(one[i], std::string(at, at + scan.record_length())) << "point " << i;
        }
      }
      for (const morlix_U32 threads : {1u, kManyThreads}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        const std::vector<std::string> blocks = ReadRecords(path, c.format, threads, true);
        ASSERT_EQ(blocks.size(), one.size());
        for (size_t i = 0; i < one.size(); i++) ASSERT_EQ(blocks[i], one[i]) << "entry " << i;
      }
    }
  }
}

// Files of an independent writer and real tiles, variable-size chunks among
// them.
TEST(ThreadedReading, GoldenFilesAndRealTilesReadAsOnOneThread) {
  std::vector<std::string> files = morlix_test::ListFiles(morlix_test::SharedData("golden"), ".mrx");
  for (const std::string& tile : morlix_test::ListFiles(morlix_test::SharedData("real/mrx"), ".mrx")) {
    files.push_back(tile);
  }
  // The test data may be absent, in which case the test is skipped and not passed as if files had
  // been read.
  if (files.empty()) GTEST_SKIP() << "no golden files or real tiles";
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    // The first script reads everything from the file by path, so the order of kScripts matters
    // here.
    const Trace one = RunScript(path, kScripts[0], 1, 0xFFFFFFFFu);
    const Trace many = RunScript(path, kScripts[0], kManyThreads, 0xFFFFFFFFu);
    EXPECT_TRUE(many.lines() == one.lines());
  }
}

}  // namespace
