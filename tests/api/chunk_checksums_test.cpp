// The record of chunk checksums after the chunk table: written by default,
// left out on request without changing any byte the format defines, found
// and checked by the reader, which fails a chunk whose bytes differ and
// ignores a damaged record.
#include <gtest/gtest.h>

#include <algorithm>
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
#include "support/las_scan.h"

namespace {

using morlix_test::Bytes;
using morlix_test::Handle;
using morlix_test::PipeBuffer;
using morlix_test::ValueAt;

constexpr size_t kPoints = 60;
constexpr morlix_U32 kChunk = 20;  // three chunks
constexpr size_t kRecordHeader = 60;

size_t RecordLength(int format) {
  return format >= 6 ? static_cast<size_t>(morlix_test::Las14BaseLength(format)) : morlix_test::CoreLength(format);
}

// The bytes of a record of the chunk checksums for |chunks| chunks.
size_t ChecksumRecordSize(size_t chunks) { return kRecordHeader + 40 + 4 * chunks; }

void WritePoints(const Handle& writer, int format, size_t count) {
  if (format >= 6) {
    morlix_test::Las14ScanOptions options;
    options.format = format;
    for (const morlix_test::Las14Point& q : morlix_test::Las14Scan(count, options)) {
      morlix_test::Las14ToRecord(q, writer.Point());
      ASSERT_EQ(morlix_write_point(writer.get()), 0) << writer.Error();
    }
    return;
  }
  const morlix_test::Points points = morlix_test::StructuredScan(format, 0, count);
  morlix_I64 written = 0;
  ASSERT_EQ(morlix_write_point_records(writer.get(), count, points.records.data(),
                                       static_cast<morlix_I64>(points.records.size()), 0, &written),
            0)
      << writer.Error();
}

// |count| points of |format| compressed in chunks of |kChunk|, with or
// without the checksum record, through a stream that seeks or a pipe.
Bytes Compress(int format, bool checksums, bool pipe = false, size_t count = kPoints) {
  Handle writer;
  morlix_header_struct* h = writer.Header();
  if (format >= 6) {
    h->version_minor = 4;
    h->header_size = h->offset_to_point_data = 375;
    h->extended_number_of_point_records = count;
  } else {
    h->number_of_point_records = count;
  }
  EXPECT_EQ(morlix_set_point_type_and_size(writer.get(), static_cast<morlix_U8>(format),
                                           static_cast<morlix_U16>(RecordLength(format))),
            0);
  EXPECT_EQ(morlix_set_chunk_size(writer.get(), kChunk), 0);
  EXPECT_EQ(morlix_request_chunk_checksums(writer.get(), checksums), 0);
  std::ostringstream seekable;
  PipeBuffer buffer;
  std::ostream piped(&buffer);
  std::ostream& out = pipe ? piped : static_cast<std::ostream&>(seekable);
  EXPECT_EQ(morlix_open_writer_stream(writer.get(), out, 1, 0), 0) << writer.Error();
  WritePoints(writer, format, count);
  EXPECT_EQ(morlix_close_writer(writer.get()), 0) << writer.Error();
  const std::string bytes = pipe ? buffer.bytes() : seekable.str();
  return Bytes(bytes.begin(), bytes.end());
}

size_t PointBlock(const Bytes& file) { return ValueAt<uint32_t>(file, 96); }

size_t TablePosition(const Bytes& file) {
  const int64_t pointer = ValueAt<int64_t>(file, PointBlock(file));
  return static_cast<size_t>(pointer == -1 ? ValueAt<int64_t>(file, file.size() - 8) : pointer);
}

// What reading a file point by point gave: per call the point's index and
// record, or the failure.
struct Reading {
  std::vector<std::string> calls;
  size_t failures = 0;
  bool every_failure_names_the_checksum = true;
  std::string warning_at_open;
  morlix_BOOL present = 0, whole = 0;
  std::string read_after_end;  // what a read after the last point says
};

Reading ReadAll(const Bytes& file, size_t record_length, morlix_U32 threads = 1, size_t count = kPoints) {
  Reading reading;
  Handle reader;
  EXPECT_EQ(morlix_set_threads(reader.get(), threads), 0);
  std::istringstream in(std::string(file.begin(), file.end()));
  morlix_BOOL compressed = 0;
  if (morlix_open_reader_stream(reader.get(), in, &compressed) != 0) {
    ADD_FAILURE() << reader.Error();
    return reading;
  }
  // Asking reads the chunk table and the record after it.
  EXPECT_EQ(morlix_has_chunk_checksums(reader.get(), &reading.present, &reading.whole), 0) << reader.Error();
  reading.warning_at_open = reader.Warning();
  Bytes record(record_length);
  for (size_t calls = 0; reader.Count() < static_cast<morlix_I64>(count) && calls < 2 * count; calls++) {
    const morlix_I64 index = reader.Count();
    morlix_I64 read = 0;
    if (morlix_read_point_records(reader.get(), 1, record.data(), static_cast<morlix_I64>(record.size()), 0,
                                  &read) == 0 &&
        read == 1) {
      reading.calls.push_back(std::to_string(index) + " " + std::string(record.begin(), record.end()));
      continue;
    }
    reading.failures++;
    reading.calls.push_back(std::to_string(index) + " failed: " + reader.Error() + " / " + reader.Warning());
    if (reader.Warning().find("do not match their checksum") == std::string::npos) {
      reading.every_failure_names_the_checksum = false;
    }
  }
  if (morlix_read_point(reader.get()) != 0) reading.read_after_end = reader.Error() + " / " + reader.Warning();
  return reading;
}

const int kFormats[] = {1, 3, 6, 8};

// The record changes no byte the format defines: the file is the one
// without it with the record after the chunk table (before the table's
// position when a pipe ends the file with it), and a LAS 1.4 header counts
// it as the first EVLR.
TEST(ChunkChecksums, RecordFollowsTheFormatsBytesUnchanged) {
  for (int format : kFormats) {
    for (bool pipe : {false, true}) {
      SCOPED_TRACE("format " + std::to_string(format) + (pipe ? ", pipe" : ", seekable stream"));
      const Bytes without = Compress(format, false, pipe);
      Bytes with = Compress(format, true, pipe);
      const size_t chunks = ValueAt<uint32_t>(without, TablePosition(without) + 4);
      EXPECT_EQ(chunks, kPoints / kChunk);
      ASSERT_EQ(with.size(), without.size() + ChecksumRecordSize(chunks));
      const size_t tail = pipe ? 8 : 0;
      const size_t record_at = without.size() - tail;
      EXPECT_EQ(std::string(with.begin() + record_at + 2, with.begin() + record_at + 9), std::string("morlix\0", 7));
      EXPECT_EQ(ValueAt<uint16_t>(with, record_at + 18), 1u) << "record id";
      if (format >= 6 && !pipe) {
        EXPECT_EQ(ValueAt<uint64_t>(with, 235), record_at) << "the first EVLR";
        EXPECT_EQ(ValueAt<uint32_t>(with, 243), 1u) << "EVLR count";
        std::memset(with.data() + 235, 0, 12);  // as the writer without the record left them
      }
      EXPECT_TRUE(Bytes(with.begin(), with.begin() + record_at) == Bytes(without.begin(), without.end() - tail));
      EXPECT_TRUE(Bytes(with.end() - tail, with.end()) == Bytes(without.end() - tail, without.end()));
    }
  }
}

// Both files read to the same points; only the one with the record says so,
// and the header a reader shows counts no EVLR for it.
TEST(ChunkChecksums, FilesWithAndWithoutTheRecordReadTheSame) {
  for (int format : kFormats) {
    for (bool pipe : {false, true}) {
      SCOPED_TRACE("format " + std::to_string(format) + (pipe ? ", pipe" : ", seekable stream"));
      const Reading with = ReadAll(Compress(format, true, pipe), RecordLength(format));
      const Reading without = ReadAll(Compress(format, false, pipe), RecordLength(format));
      EXPECT_EQ(with.failures, 0u);
      EXPECT_TRUE(with.calls == without.calls);
      EXPECT_EQ(with.warning_at_open, "");
      EXPECT_EQ(with.present, 1);
      EXPECT_EQ(with.whole, 1);
      EXPECT_EQ(without.present, 0);
    }
  }
  Handle reader;
  const Bytes file = Compress(6, true);
  std::istringstream in(std::string(file.begin(), file.end()));
  morlix_BOOL compressed = 0;
  ASSERT_EQ(morlix_open_reader_stream(reader.get(), in, &compressed), 0) << reader.Error();
  EXPECT_EQ(reader.Header()->number_of_extended_variable_length_records, 0u);
  EXPECT_EQ(reader.Header()->start_of_first_extended_variable_length_record, 0u);
}

// A flip of any bit in any chunk fails a read on the checksum and is never
// delivered as a good point; the other chunks read on. On four threads the
// calls give what they give on one.
TEST(ChunkChecksums, EveryFlippedChunkByteFailsAReadOnItsChecksum) {
  for (int format : kFormats) {
    SCOPED_TRACE("format " + std::to_string(format));
    const Bytes file = Compress(format, true);
    const size_t length = RecordLength(format);
    const Reading intact = ReadAll(file, length);
    ASSERT_EQ(intact.calls.size(), kPoints);
    const size_t first_chunk = PointBlock(file) + 8;
    const size_t table = TablePosition(file);
    for (size_t at = first_chunk; at < table; at++) {
      Bytes damaged = file;
      damaged[at] ^= 0x10;
      const Reading reading = ReadAll(damaged, length);
      if (reading.failures == 0 || !reading.every_failure_names_the_checksum) {
        ADD_FAILURE() << "flip at byte " << at << ": " << reading.failures << " failed reads";
        return;
      }
      for (const std::string& call : reading.calls) {
        if (call.find(" failed: ") == std::string::npos &&
            std::find(intact.calls.begin(), intact.calls.end(), call) == intact.calls.end()) {
          ADD_FAILURE() << "flip at byte " << at << " delivers a wrong point " << call.substr(0, call.find(' '));
          return;
        }
      }
      if ((at - first_chunk) % 16 == 0) {
        EXPECT_TRUE(ReadAll(damaged, length, 4).calls == reading.calls) << "four threads, flip at byte " << at;
      }
    }
  }
}

// A record that is itself damaged is ignored with a warning: the file reads
// as one without it.
TEST(ChunkChecksums, DamagedRecordIsIgnoredWithAWarning) {
  for (int format : {1, 6}) {
    SCOPED_TRACE("format " + std::to_string(format));
    const Bytes file = Compress(format, true);
    const size_t chunks = kPoints / kChunk;
    const size_t record_at = file.size() - ChecksumRecordSize(chunks);
    const Reading intact = ReadAll(file, RecordLength(format));
    for (size_t offset : {size_t{30}, kRecordHeader + 4, kRecordHeader + 28 + 4, file.size() - record_at - 2}) {
      SCOPED_TRACE("record byte " + std::to_string(offset));
      Bytes damaged = file;
      damaged[record_at + offset] ^= 0x01;
      const Reading reading = ReadAll(damaged, RecordLength(format));
      EXPECT_EQ(reading.warning_at_open.rfind("the chunks' checksum record is damaged (", 0), 0u)
          << reading.warning_at_open;
      EXPECT_EQ(reading.present, 1);
      EXPECT_EQ(reading.whole, 0);
      EXPECT_TRUE(reading.calls == intact.calls);
    }
  }
}

// The record's own CRC-32C, as a reader checks it.
uint32_t RecordCrc(const unsigned char* bytes, size_t size) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; i++) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; bit++) crc = (crc >> 1) ^ (0x82F63B78u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A record that matches its own checksum but that this reader cannot use (a
// later version's, or one whose sizes disagree), or whose trailer gives a
// size too small for any record, is ignored as a damaged one is, saying why.
TEST(ChunkChecksums, RecordThatCannotBeUsedIsIgnoredSayingWhy) {
  const Bytes file = Compress(1, true);
  const size_t chunks = kPoints / kChunk;
  const size_t record_at = file.size() - ChecksumRecordSize(chunks);
  const size_t trailer_at = file.size() - 12;
  const Reading intact = ReadAll(file, RecordLength(1));
  const struct {
    const char* what;
    size_t at;  // in the file
    uint32_t value;
    int bytes;
    const char* reason;
  } cases[] = {
      {"a later version", record_at + kRecordHeader, 2, 2, "its version 2 of kind 1 is not known here"},
      {"another kind of checksum", record_at + kRecordHeader + 2, 2, 2, "its version 1 of kind 2 is not known here"},
      {"more chunks than its bytes hold", record_at + kRecordHeader + 4, chunks + 1, 4, "its sizes disagree"},
      {"a trailer's size below any record's", trailer_at, 8, 4, "it is too short"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes changed = file;
    std::memcpy(changed.data() + c.at, &c.value, static_cast<size_t>(c.bytes));
    const uint32_t crc = RecordCrc(changed.data() + record_at, file.size() - 4 - record_at);
    std::memcpy(changed.data() + file.size() - 4, &crc, 4);
    const Reading reading = ReadAll(changed, RecordLength(1));
    EXPECT_EQ(reading.warning_at_open, std::string("the chunks' checksum record is damaged (") + c.reason +
                                           "): the chunks are read without checksums");
    EXPECT_EQ(reading.present, 1);
    EXPECT_EQ(reading.whole, 0);
    EXPECT_TRUE(reading.calls == intact.calls);
  }
}

// Where the chunk holding point |first| begins: its first point is stored
// as its record.
size_t ChunkStart(const Bytes& file, const Reading& intact, size_t first) {
  const std::string& call = intact.calls.at(first);
  const std::string text = call.substr(call.find(' ') + 1);
  const Bytes record(text.begin(), text.end());
  const auto at = std::search(file.begin() + static_cast<std::ptrdiff_t>(PointBlock(file)), file.end(),
                              record.begin(), record.end());
  EXPECT_NE(at, file.end());
  return static_cast<size_t>(at - file.begin());
}

// Reads to the end, then seeks back to |target| and reads that point: the
// call as ReadAll() gives it.
std::string SeekAndReadAfterTheEnd(const Bytes& file, size_t record_length, morlix_I64 target) {
  Handle reader;
  std::istringstream in(std::string(file.begin(), file.end()));
  morlix_BOOL compressed = 0;
  if (morlix_open_reader_stream(reader.get(), in, &compressed) != 0) return reader.Error();
  Bytes record(record_length);
  morlix_I64 read = 0;
  for (size_t calls = 0; reader.Count() < static_cast<morlix_I64>(kPoints) && calls < 2 * kPoints; calls++) {
    morlix_read_point_records(reader.get(), 1, record.data(), static_cast<morlix_I64>(record.size()), 0, &read);
  }
  if (morlix_seek_point(reader.get(), target) != 0 ||
      morlix_read_point_records(reader.get(), 1, record.data(), static_cast<morlix_I64>(record.size()), 0, &read) != 0) {
    return reader.Error() + " / " + reader.Warning();
  }
  return std::to_string(target) + " " + std::string(record.begin(), record.end());
}

// With the chunk table damaged, the reader finds each chunk's end by
// decoding it: a flip inside a chunk still fails a read on its checksum and
// delivers no wrong point; a chunk that cannot be decoded ends the reading,
// since nothing says where the next one begins: the point count moves to
// the total, and every later read says why. Four threads read as one.
TEST(ChunkChecksums, DamagedChunkTableStillChecksEveryChunk) {
  enum class ChunkDamage { kFlipInFirstPoint, kFlipInMiddle, kFlipAtEnd, kUndecodable };
  struct Case {
    const char* name;
    ChunkDamage damage;
    size_t table_byte;  // flipped: the version word, or inside the coded entries
  };
  const Case cases[] = {
      {"flip in a first point", ChunkDamage::kFlipInFirstPoint, 0},
      {"flip in the middle", ChunkDamage::kFlipInMiddle, 0},
      {"flip at the end of the last chunk", ChunkDamage::kFlipAtEnd, 0},
      {"flip in the middle, table entries damaged", ChunkDamage::kFlipInMiddle, 9},
      {"undecodable chunk", ChunkDamage::kUndecodable, 0},
      {"undecodable chunk, table entries damaged", ChunkDamage::kUndecodable, 9},
  };
  for (int format : {1, 4, 6, 8}) {
    const Bytes file = Compress(format, true);
    const size_t length = RecordLength(format);
    const Reading intact = ReadAll(file, length);
    ASSERT_EQ(intact.calls.size(), kPoints);
    const size_t table = TablePosition(file);
    const size_t second = ChunkStart(file, intact, kChunk);
    const size_t third = ChunkStart(file, intact, 2 * kChunk);
    for (const Case& c : cases) {
      SCOPED_TRACE("format " + std::to_string(format) + ", " + c.name);
      Bytes damaged = file;
      damaged[table + c.table_byte] ^= 0x04;
      switch (c.damage) {
        case ChunkDamage::kFlipInFirstPoint: damaged[second + 2] ^= 0x10; break;
        case ChunkDamage::kFlipInMiddle: damaged[(second + third) / 2] ^= 0x10; break;
        case ChunkDamage::kFlipAtEnd: damaged[table - 1] ^= 0x10; break;
        case ChunkDamage::kUndecodable:
          std::fill(damaged.begin() + static_cast<std::ptrdiff_t>(second + length),
                    damaged.begin() + static_cast<std::ptrdiff_t>(third), 0xFF);
          break;
      }
      const Reading reading = ReadAll(damaged, length);
      EXPECT_NE(reading.warning_at_open.find("corrupt chunk table"), std::string::npos) << reading.warning_at_open;
      EXPECT_EQ(reading.whole, 1);
      // The chunks in front of the damaged one read as ever; the first
      // failure is the damaged chunk's first point.
      const size_t damaged_chunk = c.damage == ChunkDamage::kFlipAtEnd ? 2 : 1;
      ASSERT_GT(reading.calls.size(), damaged_chunk * kChunk);
      EXPECT_TRUE(std::equal(intact.calls.begin(), intact.calls.begin() + damaged_chunk * kChunk, reading.calls.begin()));
      EXPECT_NE(reading.calls[damaged_chunk * kChunk].find(" failed: "), std::string::npos);
      for (const std::string& call : reading.calls) {
        if (call.find(" failed: ") != std::string::npos) continue;
        EXPECT_NE(std::find(intact.calls.begin(), intact.calls.end(), call), intact.calls.end())
            << "a wrong point " << call.substr(0, call.find(' '));
      }
      const std::string lost = "the rest of the file cannot be read (";
      if (c.damage == ChunkDamage::kUndecodable) {
        EXPECT_EQ(reading.calls.size(), kChunk + 1);
        EXPECT_NE(reading.calls.back().find(lost + "40 points lost)"), std::string::npos) << reading.calls.back();
        EXPECT_NE(reading.read_after_end.find(lost + "40 points lost)"), std::string::npos) << reading.read_after_end;
        EXPECT_TRUE(SeekAndReadAfterTheEnd(damaged, length, 5) == intact.calls[5]) << "a seek back reads on";
      } else {
        // A flip may move where decoding ends the damaged chunk: the next
        // chunk then fails its checksum too, or ends the reading.
        EXPECT_NE(reading.calls[damaged_chunk * kChunk].find("do not match their checksum"), std::string::npos)
            << reading.calls[damaged_chunk * kChunk];
        EXPECT_LT(reading.calls.size(), 2 * kPoints) << "the point count reaches the total";
      }
      EXPECT_TRUE(ReadAll(damaged, length, 4).calls == reading.calls) << "four threads";
    }
  }
}

// A file cut inside its point block has no chunk table: the read that
// meets the cut fails, the point count moves to the total (a loop that reads
// until it gets there ends), and a later read fails at once.
TEST(ChunkChecksums, FileCutInsideAChunkEndsTheReading) {
  for (int format : {1, 6}) {
    SCOPED_TRACE("format " + std::to_string(format));
    const Bytes file = Compress(format, true);
    const size_t first_chunk = PointBlock(file) + 8;
    const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>((first_chunk + TablePosition(file)) / 2));
    for (morlix_U32 threads : {1u, 4u}) {
      const Reading reading = ReadAll(cut, RecordLength(format), threads);
      EXPECT_EQ(reading.failures, 1u) << threads << " threads";
      ASSERT_FALSE(reading.calls.empty());
      EXPECT_NE(reading.calls.back().find("end-of-file during chunk with index"), std::string::npos)
          << reading.calls.back();
      EXPECT_NE(reading.read_after_end.find("end-of-file during chunk with index"), std::string::npos)
          << reading.read_after_end;
    }
  }
}

// Positions decoded from a damaged table before the damage stay right: a
// damaged chunk among them, with a chunk after it that matches its
// checksum, keeps both its ends, so it alone is lost and the chunks after it
// read on. Four threads read as one.
TEST(ChunkChecksums, DamagedChunkBeforeDamagedTableEntriesLosesOnlyItself) {
  constexpr size_t kMany = 10 * kChunk;
  for (int format : {1, 4, 6, 8}) {
    SCOPED_TRACE("format " + std::to_string(format));
    const Bytes file = Compress(format, true, false, kMany);
    const size_t length = RecordLength(format);
    const Reading intact = ReadAll(file, length, 1, kMany);
    ASSERT_EQ(intact.calls.size(), kMany);
    const size_t second = ChunkStart(file, intact, kChunk);
    const size_t third = ChunkStart(file, intact, 2 * kChunk);
    // The record of the chunk checksums follows the table directly: the
    // last flip of the table's coded bytes that stops its decoding leaves
    // the entries before it right.
    const size_t table_end = file.size() - ChecksumRecordSize(kMany / kChunk);
    Bytes damaged = file;
    std::fill(damaged.begin() + static_cast<std::ptrdiff_t>(second + length),
              damaged.begin() + static_cast<std::ptrdiff_t>(third), 0xFF);
    Reading reading;
    for (size_t at = table_end - 1; at > TablePosition(file) + 8; at--) {
      damaged[at] ^= 0x10;
      reading = ReadAll(damaged, length, 1, kMany);
      if (reading.warning_at_open.find("corrupt chunk table") != std::string::npos) break;
      damaged[at] ^= 0x10;
    }
    EXPECT_NE(reading.warning_at_open.find("corrupt chunk table"), std::string::npos) << reading.warning_at_open;
    // The failing read passes the damaged chunk's points; every other point
    // reads as in the intact file.
    ASSERT_EQ(reading.calls.size(), kMany - kChunk + 1);
    EXPECT_TRUE(std::equal(intact.calls.begin(), intact.calls.begin() + kChunk, reading.calls.begin()));
    EXPECT_NE(reading.calls[kChunk].find("do not match their checksum"), std::string::npos) << reading.calls[kChunk];
    EXPECT_TRUE(std::equal(intact.calls.begin() + 2 * kChunk, intact.calls.end(), reading.calls.begin() + kChunk + 1));
    EXPECT_TRUE(ReadAll(damaged, length, 4, kMany).calls == reading.calls) << "four threads";
  }
}

}  // namespace
