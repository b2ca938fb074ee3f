// Reading and writing through the caller's sources and sinks and through
// memory: the points, seeks, queries and written bytes are those of files;
// the reader asks for few, large byte ranges and never for a byte twice
// when it reads on; sources that fail, end early or deliver in pieces, and
// sinks that refuse, give clear errors and leave the handle usable.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "morlix.h"
#include "support/api_handle.h"
#include "support/test_paths.h"
#include "support/test_sources.h"

namespace {

using morlix_test::Handle;
using morlix_test::RecordingSink;
using morlix_test::RecordingSource;
using Bytes = std::vector<unsigned char>;

constexpr morlix_U32 kChunkSize = 2000;  // the 36430 points of the sample in 19 chunks

// A zero in the 32-bit count sends the caller to the extended one, so a file without points gives
// 0 from there.
morlix_I64 PointCount(const morlix_header_struct& h) {
  return h.number_of_point_records != 0 ? h.number_of_point_records
                                        : static_cast<morlix_I64>(h.extended_number_of_point_records);
}

// Every point the open reader has left, as records; stops at a failure.
Bytes ReadAll(const Handle& reader, std::string* error = nullptr) {
  const size_t length = reader.Header()->point_data_record_length;
  Bytes records(static_cast<size_t>(PointCount(*reader.Header())) * length);
  morlix_I64 read = 0;
  // Without |error| a failure shows only as fewer records than the header counts.
  if (morlix_read_point_records(reader.get(), PointCount(*reader.Header()), records.data(),
                                static_cast<morlix_I64>(records.size()), 0, &read) != 0 &&
      error) {
    *error = reader.Error();
  }
  // A call that fails part of the way still tells in |read| how many records it delivered, so
  // those before the failure are kept and the unused rest of the buffer is cut off.
  records.resize(static_cast<size_t>(read) * length);
  return records;
}

// The points of a rectangle query on the open reader, as records.
Bytes QueryAll(const Handle& reader, double min_x, double min_y, double max_x, double max_y) {
  morlix_BOOL empty = 1;
  EXPECT_EQ(morlix_inside_rectangle(reader.get(), min_x, min_y, max_x, max_y, &empty), 0) << reader.Error();
  const size_t length = reader.Header()->point_data_record_length;
  // The number of hits is not known ahead, so the buffer has room for the whole file's points and
  // is cut to the hits afterwards.
  Bytes records(static_cast<size_t>(PointCount(*reader.Header())) * length);
  morlix_I64 read = 0;
  EXPECT_EQ(morlix_read_point_records(reader.get(), PointCount(*reader.Header()), records.data(),
                                      static_cast<morlix_I64>(records.size()), 1, &read),
            0)
      << reader.Error();
  records.resize(static_cast<size_t>(read) * length);
  return records;
}

// Where Write sends the file. The two sink targets take the same path and differ only in whether
// the file's sink is made able to seek.
enum class Target { kFile, kMemory, kSink, kUnseekableSink };

// What one writer produced. |index| stays empty for a memory target, and for a file target unless
// an index was asked for.
struct Written {
  Bytes file;
  Bytes index;
};

// Writes |records| with |header| to |target|, with a spatial index when
// |indexed|; returns the file's bytes and the index's.
Written Write(const morlix_header_struct& header, const Bytes& records, Target target, morlix_BOOL compress,
              bool indexed = false, const std::string& name = "written") {
  Handle writer;
  EXPECT_EQ(morlix_set_header(writer.get(), &header), 0) << writer.Error();
  EXPECT_EQ(morlix_set_chunk_size(writer.get(), kChunkSize), 0);
  EXPECT_EQ(morlix_create_spatial_index(writer.get(), indexed, 0), 0);
  const std::string path = morlix_test::TempPath(name + ".mrx");
  // Only the file's own sink is made unseekable; the index sink keeps its defaults for every
  // target.
  RecordingSink sink(target != Target::kUnseekableSink), index_sink;
  morlix_sink_struct sink_functions = sink.sink(), index_functions = index_sink.sink();
  switch (target) {
    case Target::kFile:
      EXPECT_EQ(morlix_open_writer(writer.get(), path.c_str(), compress), 0) << writer.Error();
      break;
    case Target::kMemory:
      EXPECT_EQ(morlix_open_writer_memory(writer.get(), compress), 0) << writer.Error();
      break;
    case Target::kSink:
    case Target::kUnseekableSink:
      EXPECT_EQ(morlix_open_writer_sink(writer.get(), &sink_functions, &index_functions, compress), 0)
          << writer.Error();
      break;
  }
  // With an index being built, every record goes through the indexed write.
  morlix_I64 written = 0;
  // The number of points comes from the length of |records|, not from the header's count, so the
  // buffer must hold whole records: 290 bytes at 29 bytes a record would be 10 points.
  EXPECT_EQ(morlix_write_point_records(writer.get(), static_cast<morlix_I64>(records.size() / header.point_data_record_length),
                                       records.data(), static_cast<morlix_I64>(records.size()), 0, &written),
            0)
      << writer.Error();
  // Closing finishes the file, so its bytes are collected only afterwards, whatever the target.
  EXPECT_EQ(morlix_close_writer(writer.get()), 0) << writer.Error();
  Written out;
  if (target == Target::kFile) {
    out.file = morlix_test::ReadFile(path);
    // The writer puts the index beside the file, under the same name with the extension lax.
    if (indexed) out.index = morlix_test::ReadFile(morlix_test::TempPath(name + ".lax"));
  } else if (target == Target::kMemory) {
    morlix_U8* data = nullptr;
    morlix_I64 size = 0;
    // Taking the memory makes this function its owner: the bytes are copied into |out| and the
    // block then goes back through the library's own release call.
    EXPECT_EQ(morlix_take_memory(writer.get(), &data, &size), 0) << writer.Error();
    out.file.assign(data, data + size);
    morlix_free_memory(data);
  } else {
    out.file = sink.bytes();
    out.index = index_sink.bytes();
  }
  return out;
}

// A file's header (kept by a handle of its own) and point records.
struct Loaded {
  // Held by pointer, so that moving a Loaded leaves the handle, and with it the header that
  // header() refers to, where it is.
  std::unique_ptr<Handle> holder{new Handle()};
  Bytes records;
  const morlix_header_struct& header() const { return *holder->Header(); }
};

Loaded Load(const std::string& path) {
  Loaded loaded;
  Handle reader;
  morlix_BOOL compressed = 0;
  EXPECT_EQ(morlix_open_reader(reader.get(), path.c_str(), &compressed), 0) << reader.Error();
  // |reader| ends with this function while the header is used long after, so the other handle
  // takes it over. That handle never opens a file.
  EXPECT_EQ(morlix_set_header(loaded.holder->get(), reader.Header()), 0) << loaded.holder->Error();
  loaded.records = ReadAll(reader);
  return loaded;
}

// Where Open reads from. kSource needs a |source| from the caller, which is dereferenced without a
// test for null; the other two make their input from the Written.
enum class Input { kFile, kMemory, kSource };

// The defaults give a plain read: one thread, everything decompressed, nothing restored and no
// index used. The order of the fields matters, since the tests fill them by position: {4} sets the
// threads alone, and {1, MORLIX_DECOMPRESS_Z} the threads and the selection.
struct ReadOptions {
  morlix_U32 threads = 1;
  morlix_U32 selective = MORLIX_DECOMPRESS_ALL;
  morlix_BOOL compatibility = 0;
  morlix_BOOL exploit_index = 0;
};

// A reader of |file| from |input|; a source input reads through |source|
// (and |index_source|), which the caller made over the same bytes.
bool Open(const Handle& reader, Input input, const Written& file, const ReadOptions& options,
          RecordingSource* source = nullptr, RecordingSource* index_source = nullptr) {
  // Numbers the file inputs, so that each gets a name of its own and a later Open does not write
  // over a file that another reader still has open.
  static int serial = 0;
  // All four settings are made at every Open, defaults included, so a handle that is used again
  // keeps none of them from its previous reader.
  EXPECT_EQ(morlix_set_threads(reader.get(), options.threads), 0);
  EXPECT_EQ(morlix_decompress_selective(reader.get(), options.selective), 0);
  EXPECT_EQ(morlix_request_compatibility_mode(reader.get(), options.compatibility), 0);
  EXPECT_EQ(morlix_exploit_spatial_index(reader.get(), options.exploit_index), 0);
  morlix_BOOL compressed = 0;
  switch (input) {
    case Input::kFile: {
      const std::string path = morlix_test::TempPath("input-" + std::to_string(serial++) + ".mrx");
      morlix_test::WriteFile(path, file.file);
      // Replaces the last three characters of the name, so that input-0.mrx gets its index in
      // input-0.lax. It must be there before the reader opens.
      if (!file.index.empty()) morlix_test::WriteFile(path.substr(0, path.size() - 3) + "lax", file.index);
      return morlix_open_reader(reader.get(), path.c_str(), &compressed) == 0;
    }
    case Input::kMemory:
      // A Written without an index is passed as a null index pointer with length 0.
      return morlix_open_reader_memory(reader.get(), file.file.data(), static_cast<morlix_I64>(file.file.size()),
                                       file.index.empty() ? nullptr : file.index.data(),
                                       static_cast<morlix_I64>(file.index.size()), &compressed) == 0;
    case Input::kSource: {
      // These structs end when Open returns, while reading goes on after that. It is |source| and
      // |index_source| that must live as long as the reader uses them.
      const morlix_source_struct functions = source->source();
      const morlix_source_struct index_functions = index_source ? index_source->source() : morlix_source_struct{};
      return morlix_open_reader_source(reader.get(), &functions, index_source ? &index_functions : nullptr,
                                       &compressed) == 0;
    }
  }
  // Each of the three inputs returns from its own case, so this is reached only by a value outside
  // the enum.
  return false;
}

// The sample's points, written compressed with an index.
class CallerIoTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite. The sample is loaded first, because the compressed file is made
  // from its header and records; the tests share both and must leave them unchanged.
  static void SetUpTestSuite() {
    sample_ = new Loaded(Load(morlix_test::TestData("sample.las")));
    mrx_ = new Written(Write(sample_->header(), sample_->records, Target::kFile, 1, true, "sample"));
  }
  static void TearDownTestSuite() {
    delete sample_;
    delete mrx_;
  }

  static Loaded* sample_;
  static Written* mrx_;
};

Loaded* CallerIoTest::sample_ = nullptr;
Written* CallerIoTest::mrx_ = nullptr;

// Opens every case three ways, from a file, from memory and from a source, and takes the file
// reader's records as the reference for the other two.
TEST_F(CallerIoTest, MemoryAndSourceReadersGiveThePointsOfFiles) {
  // LAS 1.4 points compressed in layers, and stored in compatibility mode
  // (which takes points one at a time).
  const std::string las14_path = morlix_test::TestData("las14/v4d7.las");
  const Loaded las14 = Load(las14_path);
  const Written layered = Write(las14.header(), las14.records, Target::kFile, 1);
  Written compatible;
  {
    Handle reader, writer;
    morlix_BOOL compressed = 0;
    ASSERT_EQ(morlix_open_reader(reader.get(), las14_path.c_str(), &compressed), 0);
    ASSERT_EQ(morlix_set_header(writer.get(), reader.Header()), 0);
    // Write has no way to ask for this mode, so this file is made here by hand. The request comes
    // before the writer is opened.
    ASSERT_EQ(morlix_request_compatibility_mode(writer.get(), 1), 0);
    const std::string path = morlix_test::TempPath("compatible.mrx");
    ASSERT_EQ(morlix_open_writer(writer.get(), path.c_str(), 1), 0) << writer.Error();
    for (morlix_I64 i = 0; i < PointCount(*reader.Header()); i++) {
      ASSERT_EQ(morlix_read_point(reader.get()), 0) << reader.Error();
      ASSERT_EQ(morlix_set_point(writer.get(), reader.Point()), 0) << writer.Error();
      ASSERT_EQ(morlix_write_point(writer.get()), 0) << writer.Error();
    }
    ASSERT_EQ(morlix_close_writer(writer.get()), 0) << writer.Error();
    compatible.file = morlix_test::ReadFile(path);
  }
  ReadOptions restoring;
  restoring.compatibility = 1;
  // The rows on 4 threads use files that other rows read on one thread, so a failure in the
  // threaded row alone points at the threads.
  const struct {
    const char* name;
    Written file;
    ReadOptions options;
  } cases[] = {
      {"plain LAS", Written{morlix_test::ReadFile(morlix_test::TestData("sample.las")), {}}, {}},
      {"pointwise MRX", *mrx_, {}},
      {"pointwise MRX on 4 threads", *mrx_, {4}},
      {"layered MRX", layered, {}},
      {"layered MRX, Z only", layered, {1, MORLIX_DECOMPRESS_Z}},
      {"layered MRX on 4 threads", layered, {4}},
      {"compatibility mode, restored", compatible, restoring},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Handle from_file, from_memory, from_source;
    RecordingSource source(c.file.file);
    source.deliver_in_pieces_of(1000);  // the rest of each request comes on asking again
    ASSERT_TRUE(Open(from_file, Input::kFile, c.file, c.options)) << from_file.Error();
    ASSERT_TRUE(Open(from_memory, Input::kMemory, c.file, c.options)) << from_memory.Error();
    ASSERT_TRUE(Open(from_source, Input::kSource, c.file, c.options, &source)) << from_source.Error();
    const Bytes expected = ReadAll(from_file);
    // The reference must be complete before it is compared with: three readers that all stopped at
    // the same point would otherwise agree with each other and pass.
    EXPECT_EQ(expected.size(), static_cast<size_t>(PointCount(*from_file.Header())) *
                                   from_file.Header()->point_data_record_length);
    EXPECT_TRUE(ReadAll(from_memory) == expected);
    EXPECT_TRUE(ReadAll(from_source) == expected);
  }
}

TEST_F(CallerIoTest, SeeksAndQueriesGiveThePointsOfTheFile) {
  Handle from_file, from_source;
  RecordingSource source(mrx_->file), index_source(mrx_->index);
  ReadOptions indexed;
  indexed.exploit_index = 1;
  ASSERT_TRUE(Open(from_file, Input::kFile, *mrx_, indexed)) << from_file.Error();
  ASSERT_TRUE(Open(from_source, Input::kSource, *mrx_, indexed, &source, &index_source)) << from_source.Error();
  morlix_BOOL has_index = 0;
  // Queries that ignored the index could still find the right points by going through all of them,
  // so the comparison below would not show that the source's index had been lost.
  ASSERT_EQ(morlix_has_spatial_index(from_source.get(), &has_index, nullptr), 0);
  EXPECT_TRUE(has_index);
  const size_t length = from_file.Header()->point_data_record_length;
  // With chunks of 2000 points, counted from 0, 36429 is the last point of all, 17999 ends chunk 8
  // and 18000 starts chunk 9, directly after the point just read. 36000 starts the short last
  // chunk of 430 points. The others lie in chunk 0 and are reached by going backwards.
  for (morlix_I64 target : {36429, 0, 17999, 18000, 5, 36000, 4}) {
    SCOPED_TRACE(target);
    Bytes expected(length), got(length);
    morlix_I64 read = 0;
    ASSERT_EQ(morlix_seek_point(from_file.get(), target), 0) << from_file.Error();
    ASSERT_EQ(morlix_seek_point(from_source.get(), target), 0) << from_source.Error();
    ASSERT_EQ(morlix_read_point_records(from_file.get(), 1, expected.data(), length, 0, &read), 0);
    ASSERT_EQ(morlix_read_point_records(from_source.get(), 1, got.data(), length, 0, &read), 0);
    EXPECT_TRUE(got == expected);
  }
  const morlix_header_struct& h = *from_file.Header();
  const double quarter_x = (h.max_x - h.min_x) / 4, quarter_y = (h.max_y - h.min_y) / 4;
  // The box runs from a quarter to half of the extent on both axes: if x went from 0 to 100, it
  // would cover 25 to 50. That is a sixteenth of the area, so the query has to leave points out.
  const double box[4] = {h.min_x + quarter_x, h.min_y + quarter_y, h.min_x + 2 * quarter_x, h.min_y + 2 * quarter_y};
  const Bytes expected = QueryAll(from_file, box[0], box[1], box[2], box[3]);
  // Two empty results would compare equal and prove nothing.
  EXPECT_FALSE(expected.empty());
  EXPECT_TRUE(QueryAll(from_source, box[0], box[1], box[2], box[3]) == expected);
}

// Reading on asks for the header in two requests (its fixed fields, then
// the rest with the VLRs), the chunk table, and each chunk in one request,
// and for no byte twice.
TEST_F(CallerIoTest, ReadingOnAsksForEachByteOnceInFewRequests) {
  for (morlix_U32 threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    Handle reader;
    RecordingSource source(mrx_->file);
    ReadOptions options;
    options.threads = threads;
    ASSERT_TRUE(Open(reader, Input::kSource, *mrx_, options, &source)) << reader.Error();
    EXPECT_EQ(ReadAll(reader).size(), sample_->records.size());
    // Rounds up to whole chunks: (36430 + 1999) / 2000 = 19. With two requests for the header and
    // one for the chunk table, at most 22 are allowed.
    const size_t chunks = (36430 + kChunkSize - 1) / kChunkSize;
    EXPECT_LE(source.requests().size(), 3 + chunks);
    // The source records requests in the order they arrived, which need not be the order of the
    // bytes. A sorted copy brings neighbours together, so that comparing each with the one before
    // finds an overlap.
    std::vector<RecordingSource::Request> requests = source.requests();
    std::sort(requests.begin(), requests.end(),
              [](const RecordingSource::Request& a, const RecordingSource::Request& b) { return a.offset < b.offset; });
    for (size_t i = 1; i < requests.size(); i++) {
      EXPECT_LE(requests[i - 1].offset + requests[i - 1].size, requests[i].offset) << "request " << i << " overlaps";
    }
    // Together with the absence of overlaps, serving exactly as many bytes as the file has means
    // that every byte was delivered once. The loop above alone would let gaps pass.
    EXPECT_EQ(source.bytes_served(), mrx_->file.size());
  }
}

TEST_F(CallerIoTest, FailingSourcesGiveClearErrorsAndTheHandleStaysUsable) {
  const uint64_t size = mrx_->file.size();
  // A fault at byte 100 lies within the fixed header fields, which are asked for as bytes 0 to
  // 226, so opening fails. The other faults lie further on: the reader opens, and the failure
  // comes out while points are read.
  const struct {
    const char* name;
    // A plain function pointer, so the lambdas in the rows can capture nothing and get the file's
    // size as an argument.
    void (*fault)(RecordingSource*, uint64_t size);
    bool fails_opening;
    // A piece that the error must contain, not its whole text.
    const char* message;
  } cases[] = {
      {"failing in the header", [](RecordingSource* s, uint64_t) { s->fail_from(100); }, true,
       "the source failed to deliver bytes 0 to 226"},
      {"failing in the chunks", [](RecordingSource* s, uint64_t n) { s->fail_from(n / 2); }, false,
       "the source failed to deliver bytes"},
      {"ending in the chunks", [](RecordingSource* s, uint64_t n) { s->end_early_at(n / 2); }, false,
       "the source ended at byte"},
      {"ending before the table", [](RecordingSource* s, uint64_t n) { s->end_early_at(n - 40); }, false, ""},
      {"claiming more than asked in the chunks", [](RecordingSource* s, uint64_t n) { s->claim_more_from(n / 2); },
       false, " were asked for"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Handle reader;
    RecordingSource source(mrx_->file);
    // Set before opening, so that the fault already holds for the header's requests.
    c.fault(&source, size);
    const bool opened = Open(reader, Input::kSource, *mrx_, {}, &source);
    EXPECT_EQ(opened, !c.fails_opening) << reader.Error();
    std::string error;
    if (opened) {
      const Bytes records = ReadAll(reader, &error);
      // The fault has to cost some points, and those delivered before it have to be right.
      EXPECT_LT(records.size(), sample_->records.size());
      // This form of std::equal compares as many bytes as |records| has, so it relies on the
      // sample being at least as long.
      EXPECT_TRUE(std::equal(records.begin(), records.end(), sample_->records.begin()));
      // Searching backwards from position 0 can match only at the very start, so this tests how
      // the error begins.
      EXPECT_EQ(error.rfind("reading point ", 0), 0u) << error;
      EXPECT_EQ(morlix_close_reader(reader.get()), 0) << reader.Error();
    } else {
      // A failed opening leaves no reader to close, and the handle is opened again below just as
      // it is.
      error = reader.Error();
    }
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    // The same handle reads the same file from memory.
    ASSERT_TRUE(Open(reader, Input::kMemory, *mrx_, {})) << reader.Error();
    EXPECT_TRUE(ReadAll(reader) == sample_->records);
    EXPECT_EQ(morlix_close_reader(reader.get()), 0) << reader.Error();
  }
}

TEST(CallerIoArguments, MissingSourcesAndFunctionsAreRefused) {
  // One handle takes all the refused calls in turn, so each refusal must leave it fit to give the
  // next call's own error.
  Handle handle;
  morlix_BOOL compressed = 0;
  // The temporary source lends only its read function and is gone after this statement. The user
  // pointer is null, so the call must be refused before anything is read through it.
  const morlix_source_struct no_size = {RecordingSource(Bytes()).source().read, nullptr, nullptr};
  const morlix_sink_struct no_write = {nullptr, nullptr, nullptr, nullptr};
  EXPECT_EQ(morlix_open_reader_source(handle.get(), nullptr, nullptr, &compressed), 1);
  EXPECT_EQ(handle.Error(), "morlix_source_struct pointer 'source' is zero");
  EXPECT_EQ(morlix_open_reader_source(handle.get(), &no_size, nullptr, &compressed), 1);
  EXPECT_EQ(handle.Error(), "the source lacks its read or size function");
  EXPECT_EQ(morlix_open_writer_sink(handle.get(), &no_write, nullptr, 1), 1);
  EXPECT_EQ(handle.Error(), "the sink lacks its write function");
  // The pointer is not null, so it is the negative length that has to be refused.
  EXPECT_EQ(morlix_open_reader_memory(handle.get(), reinterpret_cast<const morlix_U8*>(""), -1, nullptr, 0,
                                      &compressed),
            1);
  morlix_U8* data = nullptr;
  morlix_I64 size = 0;
  EXPECT_EQ(morlix_take_memory(handle.get(), &data, &size), 1);
  EXPECT_EQ(handle.Error(), "no file written into memory is waiting to be taken");
  // Releasing null is allowed and counts as success, as with free.
  EXPECT_EQ(morlix_free_memory(nullptr), 0);
}

// Memory and sinks that can seek get the bytes of the file, index included;
// a sink that cannot seek gets a file that reads back the same points.
TEST_F(CallerIoTest, WritersGiveTheBytesOfFiles) {
  for (morlix_BOOL compress : {0, 1}) {
    SCOPED_TRACE(compress);
    const Written file = Write(sample_->header(), sample_->records, Target::kFile, compress, true, "file");
    // Neither this writer nor the unseekable one builds an index, while the file writer does. The
    // bytes must match all the same, so building an index may not change the file itself.
    const Written memory = Write(sample_->header(), sample_->records, Target::kMemory, compress);
    const Written sink = Write(sample_->header(), sample_->records, Target::kSink, compress, true);
    const Written unseekable = Write(sample_->header(), sample_->records, Target::kUnseekableSink, compress);
    EXPECT_TRUE(memory.file == file.file);
    EXPECT_TRUE(sink.file == file.file);
    // Without this, two missing indexes would pass as equal in the next comparison.
    EXPECT_FALSE(file.index.empty());
    EXPECT_TRUE(sink.index == file.index);
    Handle reader;
    ASSERT_TRUE(Open(reader, Input::kMemory, unseekable, {})) << reader.Error();
    EXPECT_TRUE(ReadAll(reader) == sample_->records);
  }
}

// A sink that refuses bytes, or cannot go back to where the header's counts
// or the chunk table's position go, fails the writer with its reason (a
// failed seek once wrote the header's counts after the points and reported
// success); closing lets go of the writer, and the handle writes the next
// file.
TEST_F(CallerIoTest, RefusingSinksFailTheWriterWithTheirReason) {
  // The compressed file's size sets the limits in the plain LAS row too. There the limit need only
  // fall somewhere before the end of the output.
  const uint64_t size = mrx_->file.size();
  const struct {
    const char* name;
    morlix_BOOL compress;
    uint64_t limit;
    // Seeks are counted from 0 and refused from this one on. A compressed file's first seek goes
    // back to the chunk table's position and its third to the header's counts, hence 0 and 2;
    // INT32_MAX is out of reach for these files.
    int refused_seek;
    const char* reason;
  } cases[] = {
      {"refusing the header", 1, 100, INT32_MAX, "(the sink refused "},
      {"refusing the middle", 1, size / 2, INT32_MAX, "(the sink refused "},
      {"refusing the end", 1, size - 10, INT32_MAX, "(the sink refused "},
      {"refusing plain LAS", 0, size / 2, INT32_MAX, "(the sink refused "},
      {"not going back to the chunk table's position", 1, UINT64_MAX, 0, "(the sink could not move to byte "},
      {"not going back to the header's counts", 1, UINT64_MAX, 2, "(the sink could not move to byte "},
      {"not going back in plain LAS", 0, UINT64_MAX, 0, "(the sink could not move to byte "},
  };
  // One writer serves all the rows, so anything that a failed file left behind in the handle would
  // show in the files after it.
  Handle writer;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSink sink(true, c.limit);
    sink.refuse_seeks_from(c.refused_seek);
    const morlix_sink_struct functions = sink.sink();
    ASSERT_EQ(morlix_set_header(writer.get(), &sample_->header()), 0) << writer.Error();
    ASSERT_EQ(morlix_set_chunk_size(writer.get(), kChunkSize), 0) << writer.Error();
    // A refusal may come out when opening, writing or closing, depending on the row and on when
    // bytes reach the sink, so a failure in any of the three counts.
    bool failed = morlix_open_writer_sink(writer.get(), &functions, nullptr, c.compress) != 0;
    if (!failed) {
      morlix_I64 written = 0;
      failed = morlix_write_point_records(writer.get(), PointCount(sample_->header()), sample_->records.data(),
                                          static_cast<morlix_I64>(sample_->records.size()), 1, &written) != 0;
      // The close stands first in the condition so that it runs even when writing has failed; with
      // the operands swapped, the || would skip it.
      failed = (morlix_close_writer(writer.get()) != 0) || failed;
    }
    EXPECT_TRUE(failed);
    // The reason must outlast the close above, and is looked at before the handle is called again.
    EXPECT_NE(writer.Error().find(c.reason), std::string::npos) << writer.Error();
    // |sink| ends with this round while the handle lives on, so the writer must have let go of it
    // by then. The result is not checked, since the writer may be closed already.
    morlix_close_writer(writer.get());
    // The same handle writes the next file whole.
    ASSERT_EQ(morlix_open_writer_memory(writer.get(), c.compress), 0) << writer.Error();
    morlix_I64 written = 0;
    // The header and chunk size set for the failed file serve this one as well; neither is set
    // again.
    EXPECT_EQ(morlix_write_point_records(writer.get(), PointCount(sample_->header()), sample_->records.data(),
                                         static_cast<morlix_I64>(sample_->records.size()), 1, &written),
              0)
        << writer.Error();
    ASSERT_EQ(morlix_close_writer(writer.get()), 0) << writer.Error();
    morlix_U8* data = nullptr;
    morlix_I64 bytes = 0;
    ASSERT_EQ(morlix_take_memory(writer.get(), &data, &bytes), 0) << writer.Error();
    // A copy, so the library's block can be released before the reader opens these bytes.
    const Written next{Bytes(data, data + bytes), {}};
    morlix_free_memory(data);
    Handle reader;
    ASSERT_TRUE(Open(reader, Input::kMemory, next, {})) << reader.Error();
    EXPECT_TRUE(ReadAll(reader) == sample_->records);
  }
}

// Progress through the calls of many points, on threads: a report at every
// chunk's end and one at the end; stopping ends the call there.
struct Reports {
  // The reported counts in order of arrival. Negating the one that equals the total tells the end
  // from a chunk's end: 36430 points finish with -36430.
  std::vector<morlix_I64> done;
  size_t stop_at = 0;  // the report that stops; 0 for none
  static morlix_BOOL Take(void* user, morlix_I64 done, morlix_I64 total) {
    auto* self = static_cast<Reports*>(user);
    self->done.push_back(done == total ? -done : done);  // the end is negative
    // Gives 0, which stops the call, at the report numbered |stop_at|, counting from 1. The
    // current report is already in |done|, so the size is at least 1 and a |stop_at| of 0 never
    // matches.
    return self->done.size() != self->stop_at;
  }
};

TEST_F(CallerIoTest, RecordCallsReportEveryChunkAndStopWhereAsked) {
  const morlix_I64 total = PointCount(sample_->header());
  std::vector<morlix_I64> every_chunk;
  // Lists 2000, 4000 and so on to 36000, which is 18 ends, and the total follows as the
  // nineteenth. Since |end| stays below the total, a last chunk that was full would not be listed
  // twice.
  for (morlix_I64 end = kChunkSize; end < total; end += kChunkSize) every_chunk.push_back(end);
  every_chunk.push_back(-total);
  for (morlix_U32 threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    Reports reports;
    Handle reader;
    ReadOptions options;
    options.threads = threads;
    ASSERT_EQ(morlix_set_progress(reader.get(), &Reports::Take, &reports), 0);
    ASSERT_TRUE(Open(reader, Input::kMemory, *mrx_, options)) << reader.Error();
    EXPECT_EQ(ReadAll(reader).size(), sample_->records.size());
    // Write stored this file in chunks of kChunkSize, so the reports fall on its multiples. They
    // must arrive in the same order on four threads as on one.
    EXPECT_EQ(reports.done, every_chunk);
    EXPECT_EQ(morlix_close_reader(reader.get()), 0) << reader.Error();

    // Assigning to the same object keeps the address that the reader was given, so the progress
    // function need not be set again.
    reports = Reports();
    reports.stop_at = 5;
    ASSERT_TRUE(Open(reader, Input::kMemory, *mrx_, options)) << reader.Error();
    std::string error;
    // Stopping at the fifth report leaves 5 * 2000 = 10000 points delivered, on four threads too:
    // chunks past that point must not be counted as read.
    EXPECT_EQ(ReadAll(reader, &error).size(), 5 * kChunkSize * sample_->header().point_data_record_length);
    EXPECT_EQ(error, "cancelled");
    EXPECT_EQ(morlix_close_reader(reader.get()), 0) << reader.Error();

    Handle writer;
    reports = Reports();
    reports.stop_at = 3;
    RecordingSink sink;
    const morlix_sink_struct functions = sink.sink();
    ASSERT_EQ(morlix_set_threads(writer.get(), threads), 0);
    ASSERT_EQ(morlix_set_progress(writer.get(), &Reports::Take, &reports), 0);
    ASSERT_EQ(morlix_set_header(writer.get(), &sample_->header()), 0);
    ASSERT_EQ(morlix_set_chunk_size(writer.get(), kChunkSize), 0);
    ASSERT_EQ(morlix_open_writer_sink(writer.get(), &functions, nullptr, 1), 0) << writer.Error();
    morlix_I64 written = 0;
    EXPECT_EQ(morlix_write_point_records(writer.get(), total, sample_->records.data(),
                                         static_cast<morlix_I64>(sample_->records.size()), 0, &written),
              1);
    EXPECT_EQ(writer.Error(), "cancelled");
    // The third report, at 6000 points, is the last: after the stop no further one may come, not
    // even one for the end.
    EXPECT_EQ(reports.done, std::vector<morlix_I64>(every_chunk.begin(), every_chunk.begin() + 3));
    // Cancelling gives up the whole output: the sink is told to discard what it has, including
    // chunks already handed over.
    EXPECT_TRUE(sink.discarded());
    EXPECT_TRUE(sink.bytes().empty());
    // Closing still succeeds after the cancelled write, although no file was kept.
    EXPECT_EQ(morlix_close_writer(writer.get()), 0) << writer.Error();
  }
}

}  // namespace
