// Fuzz target of the whole reading path through the public interface: the
// input is a LAS or MRX file.
//
// It is opened three times: with morlix_open_reader_stream on a stream that
// can seek (the chunk table is read up front, points are read, then a few
// seeks each followed by reads) and on one that, like a pipe, cannot (chunk
// positions are collected while reading; seeks fail); and with
// morlix_open_reader_source on a caller's source that, as the input's last
// bytes choose, fails from some byte on, ends early while claiming the whole
// size, or delivers a few bytes per call. Reading is bounded, so
// a header that claims billions of points costs a few hundred reads and a
// few seeks within what a file of the input's size could hold; a failed read
// may skip to the next chunk, as the interface allows.
#include <algorithm>
#include <cstring>
#include <sstream>
#include <streambuf>
#include <string>

#include "fuzz_target.h"
#include "las/header_reader.h"
#include "morlix.h"

namespace {

// Reads (successful or not) per pass and after each seek. Every chunk
// begun resets all models of its coders, and a failed read begins the next
// chunk: a few chunks' worth of reads reach every transition between
// chunks, while a thousand made most inputs slow.
constexpr int kMaxReads = 300;
constexpr int kReadsAfterSeek = 8;

// A seek decodes every point of its chunk in front of the target, and points
// whose fields never change cost no bytes: a tiny file may claim chunks of
// billions of points. Seek targets stay within a point count that a real file
// of the input's size could reach, which keeps every input fast.
morlix_I64 MaxSeekTarget(size_t size) {
  return std::max<morlix_I64>(morlix_I64{1} << 16, 64 * static_cast<morlix_I64>(size));
}

// A stream over the input that cannot tell or change its position.
class PipeBuffer : public std::streambuf {
 public:
  PipeBuffer(const uint8_t* data, size_t size) {
    char* begin = const_cast<char*>(reinterpret_cast<const char*>(data));
    setg(begin, begin, begin + size);
  }
};

morlix_I64 PointCount(morlix_POINTER reader) {
  morlix_I64 count = 0;
  FUZZ_CHECK(morlix_get_point_count(reader, &count) == 0);
  return count;
}

// Every message is a terminated text that fits the handle's 1024 bytes.
void CheckMessages(morlix_POINTER reader) {
  morlix_CHAR* error = nullptr;
  morlix_CHAR* warning = nullptr;
  FUZZ_CHECK(morlix_get_error(reader, &error) == 0 && error != nullptr);
  FUZZ_CHECK(morlix_get_warning(reader, &warning) == 0 && warning != nullptr);
  FUZZ_CHECK(strlen(error) < 1024 && strlen(warning) < 1024);
}

void ReadPoints(morlix_POINTER reader, morlix_I64 total, int max_reads) {
  for (int reads = 0; reads < max_reads; reads++) {
    const morlix_I64 before = PointCount(reader);
    if (before >= total) {
      // Past the last point every read fails.
      FUZZ_CHECK(morlix_read_point(reader) != 0);
      return;
    }
    const bool read = morlix_read_point(reader) == 0;
    const morlix_I64 after = PointCount(reader);
    // A read moves on by one point; a failure stays or skips forward.
    FUZZ_CHECK(read ? after == before + 1 : after >= before);
  }
}

// Seek targets: the ends, the middle, and a few spread by the input.
void SeekAround(morlix_POINTER reader, morlix_I64 total, const uint8_t* data, size_t size) {
  morlix_I64 targets[6] = {total - 1, 0, total / 2, total, -1, 0};
  if (size > 0) {
    // byte / 256 of the way, in parts that cannot overflow: a LAS 1.4 count
    // may be near 2^63.
    const morlix_I64 byte = data[size - 1];
    targets[5] = byte * (total / 256) + byte * (total % 256) / 256;
  }
  for (morlix_I64 target : targets) {
    if (target >= 0 && target < total && target > MaxSeekTarget(size)) continue;
    const bool moved = morlix_seek_point(reader, target) == 0;
    if (target < 0 || target >= total) FUZZ_CHECK(!moved);
    if (moved) {
      FUZZ_CHECK(PointCount(reader) == target);
      ReadPoints(reader, total, kReadsAfterSeek);
    }
    CheckMessages(reader);
  }
}

// The input as a caller's source with one of its faults.
struct FaultySource {
  const uint8_t* data;
  size_t size;
  uint64_t fails_from = UINT64_MAX;  // requests reaching here fail
  uint64_t ends_at = UINT64_MAX;     // bytes end here; the size stays
  uint64_t piece = UINT64_MAX;       // bytes per call at most

  FaultySource(const uint8_t* input, size_t input_size) : data(input), size(input_size) {
    if (size < 3) return;
    const uint64_t at = size * static_cast<uint64_t>(data[size - 3]) / 256;
    switch (data[size - 2] % 4) {
      case 1: fails_from = at; break;
      case 2: ends_at = at; break;
      case 3: piece = 1 + data[size - 3] % 16; break;
      default: break;
    }
  }
  static morlix_I64 Read(void* user, morlix_U64 offset, morlix_U64 count, morlix_U8* buffer) {
    const auto* self = static_cast<const FaultySource*>(user);
    if (offset + count > self->fails_from) return -1;
    const uint64_t end = std::min<uint64_t>(self->size, self->ends_at);
    if (offset >= end) return 0;
    const uint64_t n = std::min({count, end - offset, self->piece});
    std::memcpy(buffer, self->data + offset, n);
    return static_cast<morlix_I64>(n);
  }
  static morlix_I64 Size(void* user) { return static_cast<morlix_I64>(static_cast<const FaultySource*>(user)->size); }
};

// An organised file's hierarchy, and a query of every level over the
// header's bounds, read a few hundred points at the most; a damaged
// hierarchy fails with a message and leaves the reader usable.
void QueryOrganised(morlix_POINTER reader, const morlix_header_struct& header) {
  morlix_organisation_struct organisation;
  morlix_BOOL organised = 0;
  if (morlix_get_organisation(reader, &organisation, &organised) != 0 || !organised) return;
  morlix_node_struct node;
  for (morlix_U32 i = 0; i < organisation.node_count && i < 64; i++) {
    FUZZ_CHECK(morlix_get_organised_node(reader, i, &node) == 0);
  }
  morlix_I64 in_nodes = 0;
  if (morlix_query_organised(reader, header.min_x, header.min_y, header.max_x, header.max_y, 0, 0xFFFFFFFFu,
                             &in_nodes) != 0) {
    return;
  }
  for (int reads = 0; reads < kMaxReads; reads++) {
    morlix_BOOL done = 0;
    if (morlix_read_organised_point(reader, &done) == 0 && done) break;
  }
  CheckMessages(reader);
}

// Opens the input from |stream|, or from |source| when it is not null.
void ReadFile(std::istream* stream, FaultySource* source, bool can_seek, const uint8_t* data, size_t size) {
  morlix_POINTER reader = nullptr;
  FUZZ_CHECK(morlix_create(&reader) == 0);
  morlix_BOOL is_compressed = 0;
  const morlix_source_struct functions = {&FaultySource::Read, &FaultySource::Size, source};
  const bool opened = source ? morlix_open_reader_source(reader, &functions, nullptr, &is_compressed) == 0
                             : morlix_open_reader_stream(reader, *stream, &is_compressed) == 0;
  if (opened) {
    morlix_header_struct* header = nullptr;
    FUZZ_CHECK(morlix_get_header_pointer(reader, &header) == 0 && header != nullptr);
    // The count the reader goes by: the extended one of a LAS 1.4 header.
    const morlix_I64 total = morlix::declared_point_count(*header);
    ReadPoints(reader, total, kMaxReads);
    CheckMessages(reader);
    if (can_seek) SeekAround(reader, total, data, size);
    QueryOrganised(reader, *header);
    FUZZ_CHECK(morlix_close_reader(reader) == 0);
  }
  CheckMessages(reader);
  FUZZ_CHECK(morlix_destroy(reader) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream seekable(std::string(reinterpret_cast<const char*>(data), size));
  ReadFile(&seekable, nullptr, true, data, size);
  PipeBuffer pipe(data, size);
  std::istream unseekable(&pipe);
  ReadFile(&unseekable, nullptr, false, data, size);
  FaultySource source(data, size);
  ReadFile(nullptr, &source, true, data, size);
  return 0;
}
