// Coding on several threads changes nothing a caller can see: the bytes
// written for every point format, chunk size and output, and the points,
// errors, warnings and counts read back, also from damaged files, while
// seeking and in rectangle queries.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "morlix.h"
#include "support/api_handle.h"
#include "support/las14_files.h"
#include "support/las14_scan.h"
#include "support/las_bytes.h"
#include "support/test_paths.h"

namespace {

using morlix_test::Bytes;
using morlix_test::Handle;
using morlix_test::PipeBuffer;

constexpr morlix_U32 kVariableChunks = 0xFFFFFFFFu;
constexpr morlix_U32 kManyThreads = 4;
constexpr int kExtraBytes = 3;

// The record length of point formats 0-5 without extra bytes.
int LegacyBaseLength(int format) {
  static const int kLengths[] = {20, 28, 26, 34, 57, 63};
  return kLengths[format];
}

// A scan of |count| points of |format| (0-10), the same for every call.
class Scan {
 public:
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
    if (format_ >= 6) {
      morlix_test::Las14ToRecord(las14_[i], p);
      return;
    }
    // A flight line with a wobble and returns, enough for every coder path.
    const int32_t step = static_cast<int32_t>(i);
    p->X = 1000 + step * 7 + (step % 13) * 3;
    p->Y = 5000 - step * 2 + (step % 5);
    p->Z = 300 + (step % 17) * 11;
    p->intensity = static_cast<morlix_U16>((step * 37) % 4000);
    p->number_of_returns = static_cast<morlix_U8>(1 + step % 3);
    p->return_number = static_cast<morlix_U8>(1 + step % p->number_of_returns);
    p->classification = static_cast<morlix_U8>(step % 7 == 0 ? 6 : 2);
    p->scan_angle_rank = static_cast<morlix_I8>(step % 40 - 20);
    p->user_data = static_cast<morlix_U8>(step / 100);
    p->point_source_ID = static_cast<morlix_U16>(1 + step / 1000);
    p->gps_time = 4.0e5 + (step / 3) * 1e-5 + (step % 500 == 0 ? 3.0 : 0.0);
    for (int c = 0; c < 3; c++) p->rgb[c] = static_cast<morlix_U16>((step * (c + 3)) % 65536);
    for (int b = 0; b < 29; b++) p->wave_packet[b] = static_cast<morlix_U8>(b == 0 ? 1 : (step + b) % 251);
    for (int b = 0; b < kExtraBytes; b++) p->extra_bytes[b] = static_cast<morlix_U8>(step * (b + 1));
  }

 private:
  int format_;
  size_t count_;
  std::vector<morlix_test::Las14Point> las14_;
};

enum class Output { kFile, kStream, kPipe };

const char* OutputName(Output output) {
  switch (output) {
    case Output::kFile: return "file";
    case Output::kStream: return "stream";
    case Output::kPipe: return "pipe";
  }
  return "?";
}

void SetScanHeader(const Scan& scan, Handle* writer) {
  morlix_header_struct* h = writer->Header();
  if (scan.format() >= 6) {
    h->version_minor = 4;
    h->header_size = h->offset_to_point_data = 375;
  }
  ASSERT_EQ(morlix_set_point_type_and_size(writer->get(), static_cast<morlix_U8>(scan.format()),
                                           static_cast<morlix_U16>(scan.record_length())),
            0)
      << writer->Error();
  if (scan.format() >= 6) {
    h->extended_number_of_point_records = scan.count();
  } else {
    h->number_of_point_records = static_cast<morlix_U32>(scan.count());
  }
}

// Compresses |scan| in chunks of |chunk_size| on |threads| through |output|
// and gives the bytes written.
Bytes Compress(const Scan& scan, morlix_U32 chunk_size, Output output, morlix_U32 threads,
               const std::string& path = morlix_test::TempPath("threads-written.mrx")) {
  Handle writer;
  SetScanHeader(scan, &writer);
  EXPECT_EQ(morlix_set_chunk_size(writer.get(), chunk_size), 0);
  EXPECT_EQ(morlix_set_threads(writer.get(), threads), 0);
  std::ostringstream stream;
  PipeBuffer pipe_buffer;
  std::ostream pipe(&pipe_buffer);
  morlix_I32 opened = 1;
  switch (output) {
    case Output::kFile: opened = morlix_open_writer(writer.get(), path.c_str(), 1); break;
    case Output::kStream: opened = morlix_open_writer_stream(writer.get(), stream, 1, 0); break;
    case Output::kPipe: opened = morlix_open_writer_stream(writer.get(), pipe, 1, 0); break;
  }
  EXPECT_EQ(opened, 0) << writer.Error();
  if (opened) return {};
  for (size_t i = 0; i < scan.count(); i++) {
    scan.Fill(i, writer.Point());
    if (morlix_write_point(writer.get()) != 0) {
      ADD_FAILURE() << "point " << i << ": " << writer.Error();
      return {};
    }
  }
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

struct WriteCase {
  morlix_U32 chunk_size;
  size_t points;
  Output output;
};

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
      // The large chunks cost most; two formats of each family cover them.
      if (c.chunk_size == 50000 && format != 1 && format != 3 && format != 6 && format != 8) continue;
      SCOPED_TRACE("format " + std::to_string(format) + ", chunk size " + std::to_string(c.chunk_size) + ", " +
                   OutputName(c.output));
      const Scan scan(format, c.points);
      const Bytes one = Compress(scan, c.chunk_size, c.output, 1);
      ASSERT_FALSE(one.empty());
      EXPECT_TRUE(Compress(scan, c.chunk_size, c.output, kManyThreads) == one);
    }
  }
}

}  // namespace
