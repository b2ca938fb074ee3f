// The LAS header on its way out and back in through the public interface:
// the message of every field a stream refuses or a file lacks, the checks
// and adjustments of the header writer, and what the reader makes of user
// data, LAS 1.4 counts and the compression VLR.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "morlix.h"
#include "support/api_handle.h"
#include "support/limited_buffer.h"
#include "support/test_paths.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The copy through memcpy works at an unaligned offset such as 227, where a cast pointer would not
// be valid. There is no bounds check, so offset + sizeof(T) must lie within |bytes|. T decides how
// many bytes are read and has to match the width of the stored field.
template <typename T>
T Get(const Bytes& bytes, size_t offset) {
  T value;
  memcpy(&value, bytes.data() + offset, sizeof(T));  // files and host are little-endian
  return value;
}

// Overwrites bytes in place and does not grow the vector. Callers name T explicitly: Put(bytes,
// 94, 229) would deduce int and overwrite the two bytes behind the 16-bit header_size as well.
template <typename T>
void Put(Bytes& bytes, size_t offset, T value) {
  memcpy(bytes.data() + offset, &value, sizeof(T));
}

using morlix_test::Handle;

int StandardHeaderSize(int minor) { return minor >= 4 ? 375 : minor == 3 ? 235 : 227; }

// Record length of each point format without extra bytes. The format is used as an index without a
// check, so it must be 0 to 10. Format 10 with 2 extra bytes, for example, gives records of 67 + 2
// = 69 bytes.
int BaseSize(int format) {
  static const int kSizes[11] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};
  return kSizes[format];
}

// A header with user data in and after it and VLRs of the given payload
// sizes, all consistent; the storage lives as long as the object.
class TestHeader {
 public:
  // The vectors get their final element counts in the initializer list, because |h| is filled with
  // raw pointers into them; growing one afterwards would leave those pointers dangling. For minor
  // 4, 4 bytes of user data, VLRs {12, 0} and 3 bytes after them, header_size is 379 and
  // offset_to_point_data is 379 + 66 + 54 + 3 = 502.
  TestHeader(int minor, int format, int extra, size_t user_in, const std::vector<size_t>& vlr_lengths,
             size_t user_after, uint32_t count)
      : in_header_(user_in), after_header_(user_after), vlrs_(vlr_lengths.size()), payloads_(vlr_lengths.size()) {
    // The two runs of user data start at different values, 0xA0 and 0xB0, so a test can tell from
    // a byte which block it came from and at which index.
    for (size_t i = 0; i < user_in; i++) in_header_[i] = static_cast<unsigned char>(0xA0 + i);
    for (size_t i = 0; i < user_after; i++) after_header_[i] = static_cast<unsigned char>(0xB0 + i);
    uint32_t vlrs_size = 0;
    for (size_t i = 0; i < vlr_lengths.size(); i++) {
      // Each payload is resized before its address is taken below, since a later resize could move
      // it.
      payloads_[i].resize(vlr_lengths[i]);
      for (size_t k = 0; k < vlr_lengths[i]; k++) payloads_[i][k] = static_cast<unsigned char>(i * 16 + k);
      morlix_vlr_struct& vlr = vlrs_[i];
      vlr = {};
      snprintf(vlr.user_id, sizeof(vlr.user_id), "vlr %u", static_cast<unsigned>(i % 100));
      vlr.record_id = static_cast<uint16_t>(100 + i);
      // The length field has 16 bits. A payload over 65535 bytes would be cut here while vlrs_size
      // still counted it in full, so the header would no longer be consistent.
      vlr.record_length_after_header = static_cast<uint16_t>(vlr_lengths[i]);
      snprintf(vlr.description, sizeof(vlr.description), "payload of %u bytes",
               static_cast<unsigned>(vlr_lengths[i] % 65536));
      vlr.data = payloads_[i].empty() ? nullptr : payloads_[i].data();
      // 54 is the VLR header in front of each payload: 2 + 16 + 2 + 2 + 32 bytes.
      vlrs_size += 54 + static_cast<uint32_t>(vlr_lengths[i]);
    }
    h = {};
    h.version_major = 1;
    h.version_minor = static_cast<uint8_t>(minor);
    h.file_source_ID = 12;
    h.header_size = static_cast<uint16_t>(StandardHeaderSize(minor) + user_in);
    h.offset_to_point_data = h.header_size + vlrs_size + static_cast<uint32_t>(user_after);
    h.number_of_variable_length_records = static_cast<uint32_t>(vlrs_.size());
    h.point_data_format = static_cast<uint8_t>(format);
    h.point_data_record_length = static_cast<uint16_t>(BaseSize(format) + extra);
    // Formats 6 and up carry their count in the extended field alone. With such a format and a
    // minor version below 4 the count is stored in neither field.
    h.number_of_point_records = format <= 5 ? count : 0;
    if (minor >= 4) h.extended_number_of_point_records = count;
    h.x_scale_factor = h.y_scale_factor = h.z_scale_factor = 0.01;
    h.user_data_in_header_size = static_cast<uint32_t>(user_in);
    h.user_data_in_header = in_header_.empty() ? nullptr : in_header_.data();
    h.vlrs = vlrs_.empty() ? nullptr : vlrs_.data();
    h.user_data_after_header_size = static_cast<uint32_t>(user_after);
    h.user_data_after_header = after_header_.empty() ? nullptr : after_header_.data();
  }
  // A copied |h| would still point into the vectors of the object it was copied from, so copying
  // is ruled out.
  TestHeader(const TestHeader&) = delete;
  TestHeader& operator=(const TestHeader&) = delete;

  // Public so that tests can bend single fields after construction and make the header
  // inconsistent on purpose. Its pointers belong to the vectors below and must not be used once
  // the object is gone.
  morlix_header_struct h;

 private:
  Bytes in_header_, after_header_;
  std::vector<morlix_vlr_struct> vlrs_;
  std::vector<Bytes> payloads_;
};

// Writes |count| simple points of the header's format to |path|.
void WriteFile(const TestHeader& given, const std::string& path, bool compress, uint32_t count) {
  // A failing ASSERT leaves this function but not the test that called it, which goes on with an
  // incomplete file. |count| is independent of the count declared in |given|; a test can declare
  // 2^41 points and write none.
  Handle writer;
  ASSERT_EQ(morlix_set_header(writer.get(), &given.h), 0) << writer.Error();
  ASSERT_EQ(morlix_open_writer(writer.get(), path.c_str(), compress), 0) << writer.Error();
  morlix_point_struct* p = writer.Point();
  for (uint32_t i = 0; i < count; i++) {
    p->X = static_cast<int32_t>(1000 * i);
    p->Y = static_cast<int32_t>(i * i);
    p->Z = -static_cast<int32_t>(i);
    p->intensity = static_cast<uint16_t>(i);
    p->gps_time = 0.5 * i;
    // Both return fields are set, so the same loop serves the old and the new point formats. The
    // value runs 1, 2, 3, 1 and so on.
    p->return_number = p->extended_return_number = static_cast<uint8_t>(1 + i % 3);
    p->extended_point_type = given.h.point_data_format >= 6;
    for (int k = 0; k < p->num_extra_bytes; k++) p->extra_bytes[k] = static_cast<uint8_t>(i + k);
    ASSERT_EQ(morlix_write_point(writer.get()), 0) << writer.Error();
  }
  ASSERT_EQ(morlix_close_writer(writer.get()), 0) << writer.Error();
}

// The fields of the handle's point that a file stores, as bytes.
std::string PointBytes(const morlix_point_struct& p) {
  // The lengths rest on the member order and sizes of morlix_point_struct and have to change with
  // it. Each point yields 25 + 8 + 8 + 29 = 70 bytes plus its extra bytes whatever its format, so
  // points appended to one string can be compared as a whole.
  std::string bytes(reinterpret_cast<const char*>(&p), 25);  // X .. extended returns
  bytes.append(reinterpret_cast<const char*>(&p.gps_time), 8);
  bytes.append(reinterpret_cast<const char*>(p.rgb), 8);
  bytes.append(reinterpret_cast<const char*>(p.wave_packet), 29);
  if (p.num_extra_bytes > 0) bytes.append(reinterpret_cast<const char*>(p.extra_bytes), p.num_extra_bytes);
  return bytes;
}

// Opens |path| on |handle| and reads every point; the points' bytes, or a
// failure.
::testing::AssertionResult ReadAll(const Handle& handle, const std::string& path, std::string* points) {
  // A failure returns at once, with the reader possibly still open and |points| holding what was
  // read so far. The result is therefore meant to be wrapped in ASSERT_TRUE.
  morlix_BOOL compressed;
  if (morlix_open_reader(handle.get(), path.c_str(), &compressed) != 0) {
    return ::testing::AssertionFailure() << "open: " << handle.Error();
  }
  points->clear();
  // Point formats 6 and up leave the legacy count at 0, and then the extended count applies. If
  // both are 0 no point is read and |points| ends up empty.
  const uint64_t count = handle.Header()->number_of_point_records ? handle.Header()->number_of_point_records
                                                                  : handle.Header()->extended_number_of_point_records;
  for (uint64_t i = 0; i < count; i++) {
    if (morlix_read_point(handle.get()) != 0) return ::testing::AssertionFailure() << "read: " << handle.Error();
    *points += PointBytes(*handle.Point());
  }
  if (morlix_close_reader(handle.get()) != 0) return ::testing::AssertionFailure() << "close: " << handle.Error();
  return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------
// Where every byte in front of the point block comes from, with the name the
// messages give it ("writing <name>", "reading <name>").

struct Field {
  size_t offset;
  size_t size;
  std::string name;
};

// An ordered list of fields without gaps: each one starts where the previous ended, so end() is
// the size described so far. The order of calls must follow the file: the constructor covers the
// header and the caller's VLRs, then comes AddCompressionVlr if the file is compressed, then
// AddUserDataAfterHeader.
class Layout {
 public:
  // Copies sizes and builds names without keeping a reference to |h|, so the handle that owns the
  // header may open other files afterwards. The fields up to min_z add up to 227 bytes, which also
  // gives the fixed offsets used by the tests, such as 94 for header_size and 107 for
  // number_of_point_records.
  explicit Layout(const morlix_header_struct& h) {
    Add(4, "header.file_signature");
    Add(2, "header.file_source_ID");
    Add(2, "header.global_encoding");
    Add(4, "header.project_ID_GUID_data_1");
    Add(2, "header.project_ID_GUID_data_2");
    Add(2, "header.project_ID_GUID_data_3");
    Add(8, "header.project_ID_GUID_data_4");
    Add(1, "header.version_major");
    Add(1, "header.version_minor");
    Add(32, "header.system_identifier");
    Add(32, "header.generating_software");
    Add(2, "header.file_creation_day");
    Add(2, "header.file_creation_year");
    Add(2, "header.header_size");
    Add(4, "header.offset_to_point_data");
    Add(4, "header.number_of_variable_length_records");
    Add(1, "header.point_data_format");
    Add(2, "header.point_data_record_length");
    Add(4, "header.number_of_point_records");
    // The legacy counts are named with a space before the index and the extended ones below with
    // brackets. The strings are compared exactly with the messages, so the two forms must stay
    // different.
    for (int i = 0; i < 5; i++) Add(4, "header.number_of_points_by_return " + std::to_string(i));
    for (const char* name : {"x_scale_factor", "y_scale_factor", "z_scale_factor", "x_offset", "y_offset", "z_offset",
                             "max_x", "min_x", "max_y", "min_y", "max_z", "min_z"}) {
      Add(8, std::string("header.") + name);
    }
    if (h.version_minor >= 3) Add(8, "header.start_of_waveform_data_packet_record");
    if (h.version_minor >= 4) {
      Add(8, "header.start_of_first_extended_variable_length_record");
      Add(4, "header.number_of_extended_variable_length_records");
      Add(8, "header.extended_number_of_point_records");
      for (int i = 0; i < 15; i++) Add(8, "header.extended_number_of_points_by_return[" + std::to_string(i) + "]");
    }
    // Whatever header_size holds beyond the standard fields is user data, for example 379 - 375 =
    // 4. The subtraction is unsigned: a header_size below the standard size would wrap to a huge
    // field, so |h| must have at least that size.
    const size_t user = h.header_size - end_;
    if (user) Add(user, std::to_string(user) + " bytes of data into header.user_data_in_header");
    for (uint32_t i = 0; i < h.number_of_variable_length_records; i++) {
      const std::string vlr = "header.vlrs[" + std::to_string(i) + "].";
      Add(2, vlr + "reserved");
      Add(16, vlr + "user_id");
      Add(2, vlr + "record_id");
      Add(2, vlr + "record_length_after_header");
      Add(32, vlr + "description");
      const size_t length = h.vlrs[i].record_length_after_header;
      // A VLR without payload has no data field; the next VLR, or whatever follows, starts right
      // after its description.
      if (length) {
        Add(length, std::to_string(length) + " bytes of data into header.vlrs[" + std::to_string(i) + "].data");
      }
    }
  }

  // The compression VLR of |items| (type, size) at version 2.
  void AddCompressionVlr(const std::vector<std::pair<int, int>>& items) {
    // The five header fields take 2, 16, 2, 2 and 32 bytes, 54 together, as for any other VLR, but
    // the messages give them another prefix.
    for (const char* name : {"reserved", "user_id", "record_id", "record_length_after_header", "description"}) {
      Add(std::string(name) == "user_id"       ? 16
          : std::string(name) == "description" ? 32
                                               : 2,
          std::string("Morlix VLR header.") + name);
    }
    // The names in this payload contain the values being written, so they follow the writer's
    // version and defaults and change with them. The fixed part is 34 bytes long and each item
    // adds 6.
    Add(2, "compressor 2");
    Add(2, "coder 0");
    Add(1, "version_major 3");
    Add(1, "version_minor 4");
    Add(2, "version_revision 3");
    Add(4, "options 0");
    Add(4, "chunk_size 50000");
    Add(8, "number_of_special_evlrs -1");
    Add(8, "offset_to_special_evlrs -1");
    Add(2, "num_items " + std::to_string(items.size()));
    for (size_t i = 0; i < items.size(); i++) {
      const std::string item = " of item " + std::to_string(i);
      Add(2, "type " + std::to_string(items[i].first) + item);
      Add(2, "size " + std::to_string(items[i].second) + item);
      Add(2, "version 2" + item);
    }
  }

  // Not part of the constructor because the compression VLR of a compressed file stands between
  // the caller's VLRs and this data.
  void AddUserDataAfterHeader(size_t size) {
    if (size) Add(size, std::to_string(size) + " bytes of data into header.user_data_after_header");
  }

  size_t end() const { return end_; }
  // The field that byte |offset| belongs to.
  const std::string& NameAt(size_t offset) const {
    // Since the fields are in order and without gaps, the first one that ends behind |offset| is
    // the one that contains it. Offsets 4 and 5, for example, both give header.file_source_ID.
    for (const Field& field : fields_) {
      if (offset < field.offset + field.size) return field.name;
    }
    // Static because a reference is returned; a plain local would be gone by the time the caller
    // reads it.
    static const std::string none = "past the header";
    return none;
  }

 private:
  void Add(size_t size, std::string name) {
    fields_.push_back({end_, size, std::move(name)});
    end_ += size;
  }

  std::vector<Field> fields_;
  size_t end_ = 0;
};

using morlix_test::LimitedBuffer;

// One layout to write, given as the arguments of TestHeader. |items| lists the (type, size) pairs
// expected in the compression VLR in file order and stays empty for plain files.
struct WriteCase {
  const char* name;
  int minor, format, extra;
  size_t user_in;
  std::vector<size_t> vlrs;
  size_t user_after;
  bool compress;
  std::vector<std::pair<int, int>> items;  // of the compression VLR
};

// With room for |limit| bytes, the byte at index |limit| is the first one refused, so the error
// has to name the field that contains it. Trying each limit up to the end of the header covers
// both the first byte of a field and a stop in its middle.
TEST(HeaderWriter, EveryFieldNamesItselfWhenTheStreamRefusesIt) {
  // The item sizes of the compressed case add up to its record length: 20 + 8 + 2 = 30, which is
  // format 1 with 28 bytes plus 2 extra bytes.
  const WriteCase cases[] = {
      {"LAS 1.2 format 0", 2, 0, 0, 0, {}, 0, false, {}},
      {"LAS 1.3 format 4 with a VLR", 3, 4, 0, 0, {5}, 0, false, {}},
      {"LAS 1.4 format 10 with everything", 4, 10, 2, 4, {12, 0}, 3, false, {}},
      {"compressed LAS 1.2 format 1", 2, 1, 2, 2, {7}, 4, true, {{6, 20}, {7, 8}, {0, 2}}},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestHeader given(c.minor, c.format, c.extra, c.user_in, c.vlrs, c.user_after, 3);
    Layout layout(given.h);
    if (c.compress) layout.AddCompressionVlr(c.items);
    layout.AddUserDataAfterHeader(c.user_after);
    // Checks the expected layout itself before it is used. The header holds the offset without the
    // compression VLR, so its size is added: in the compressed case 229 + 61 + 4 = 294, plus 54 +
    // 34 + 18 = 106, makes 400.
    ASSERT_EQ(layout.end(), given.h.offset_to_point_data + (c.compress ? 54 + 34 + 6 * c.items.size() : 0));

    // One handle serves all limits of a case, so each failed open must leave it fit for the next
    // one.
    Handle writer;
    for (size_t limit = 0; limit < layout.end(); limit++) {
      ASSERT_EQ(morlix_set_header(writer.get(), &given.h), 0) << writer.Error();
      LimitedBuffer buffer(limit);
      std::ostream out(&buffer);
      ASSERT_EQ(morlix_open_writer_stream(writer.get(), out, c.compress, 0), 1) << "limit " << limit;
      ASSERT_EQ(writer.Error(), "writing " + layout.NameAt(limit)) << "limit " << limit;
    }
    // With room for the header only, the first point (or the chunk table
    // pointer in front of it) is refused; the same handle then writes on.
    LimitedBuffer buffer(layout.end());
    std::ostream out(&buffer);
    if (c.compress) {
      EXPECT_EQ(morlix_open_writer_stream(writer.get(), out, 1, 0), 1);
      EXPECT_EQ(writer.Error(), "init of LASwritePoint failed");
    } else {
      ASSERT_EQ(morlix_open_writer_stream(writer.get(), out, 0, 0), 0) << writer.Error();
      EXPECT_EQ(morlix_write_point(writer.get()), 1);
      EXPECT_EQ(writer.Error(), "writing point 0 of 3 total points");
      EXPECT_EQ(morlix_close_writer(writer.get()), 0) << writer.Error();
    }
    // The header is not set again for this open or for the one before it. Both work with what the
    // last failed open left on the handle, so a failure must not leave a changed layout behind.
    std::ostringstream good;
    ASSERT_EQ(morlix_open_writer_stream(writer.get(), good, c.compress, 0), 0) << writer.Error();
    EXPECT_EQ(morlix_write_point(writer.get()), 0) << writer.Error();
    EXPECT_EQ(morlix_close_writer(writer.get()), 0) << writer.Error();
  }
}

TEST(HeaderReader, TruncatedFileNamesTheFieldItStopsIn) {
  struct File {
    std::string path;
    uint32_t points;
  };
  std::vector<File> files;
  TestHeader given(4, 10, 2, 4, {12, 0}, 3, 5);
  files.push_back({morlix_test::TempPath("truncated-source.las"), 5});
  WriteFile(given, files.back().path, false, 5);
  // The real files are optional: where the shared data is absent, the generated file is still
  // tested. Each of them is expected to hold 10 points, which the size check below confirms.
  for (const char* name : {"real/las/v2d3.las", "real/las/v3d1.las", "real/las/v4d8.las"}) {
    if (morlix_test::FileExists(morlix_test::SharedData(name))) files.push_back({morlix_test::SharedData(name), 10});
  }
  for (const File& file : files) {
    SCOPED_TRACE(file.path);
    const Bytes bytes = morlix_test::ReadFile(file.path);
    Handle handle;
    std::string reference;
    ASSERT_TRUE(ReadAll(handle, file.path, &reference));
    // ReadAll has closed the reader by now, but the handle keeps the header of the file it read
    // last. Offset and record length are copied out below because the loop opens other files on
    // the same handle.
    Layout layout(*handle.Header());
    layout.AddUserDataAfterHeader(handle.Header()->user_data_after_header_size);
    const uint32_t offset = handle.Header()->offset_to_point_data;
    const uint16_t record_length = handle.Header()->point_data_record_length;
    ASSERT_EQ(layout.end(), offset);
    // Nothing may follow the last point, so that a cut falls either in the header area or in a
    // point record. The generated file has 502 + 5 * 69 = 847 bytes.
    ASSERT_EQ(bytes.size(), offset + file.points * record_length);

    const std::string cut = morlix_test::TempPath("truncated.las");
    for (size_t length = 0; length < bytes.size(); length++) {
      morlix_test::WriteFile(cut, Bytes(bytes.begin(), bytes.begin() + length));
      morlix_BOOL compressed;
      if (length < offset) {
        ASSERT_EQ(morlix_open_reader(handle.get(), cut.c_str(), &compressed), 1) << "length " << length;
        // A file of |length| bytes lacks the byte at index |length|, so the field that contains
        // this byte is the one reported. An empty file stops in header.file_signature.
        ASSERT_EQ(handle.Error(), "reading " + layout.NameAt(length)) << "length " << length;
      } else {
        ASSERT_EQ(morlix_open_reader(handle.get(), cut.c_str(), &compressed), 0) << handle.Error();
        // The division drops the point that was cut. With offset 502 and records of 69 bytes, a
        // length of 600 leaves 98 bytes and so one whole point; the next read then reports point 1
        // of 5. A cut exactly between two points fails in the same way at the next read.
        const size_t whole = (length - offset) / record_length;
        for (size_t i = 0; i < whole; i++) ASSERT_EQ(morlix_read_point(handle.get()), 0) << handle.Error();
        ASSERT_EQ(morlix_read_point(handle.get()), 1) << "length " << length;
        ASSERT_EQ(handle.Error(), "reading point " + std::to_string(whole) + " of " + std::to_string(file.points) +
                                      " total points");
        ASSERT_EQ(handle.Warning(), "end-of-file");
        ASSERT_EQ(morlix_close_reader(handle.get()), 0);
      }
      // The same handle reads the whole file again.
      std::string points;
      ASSERT_TRUE(ReadAll(handle, file.path, &points)) << "after length " << length;
      // ASSERT_TRUE on the comparison, unlike ASSERT_EQ, does not print the two binary strings
      // when they differ.
      ASSERT_TRUE(points == reference) << "after length " << length;
    }
  }
}

// ---------------------------------------------------------------------------
// The header writer.

class HeaderWriterTest : public ::testing::Test {
 protected:
  // Opens a plain or compressed file writer for |given|, returns the result.
  int Open(const TestHeader& given, bool compress = false) {
    // EXPECT and not ASSERT, since ASSERT can only be used in a function that returns void.
    // Setting the header each time also undoes what an earlier open changed in the handle's copy.
    EXPECT_EQ(morlix_set_header(writer_.get(), &given.h), 0) << writer_.Error();
    return morlix_open_writer(writer_.get(), path_.c_str(), compress);
  }
  // The file is read after the close, when its contents are complete. The handle keeps its header,
  // which tests inspect afterwards, and can be opened again.
  Bytes Close() {
    EXPECT_EQ(morlix_close_writer(writer_.get()), 0) << writer_.Error();
    return morlix_test::ReadFile(path_);
  }

  Handle writer_;
  const std::string path_ = morlix_test::TempPath("header-writer.las");
};

TEST_F(HeaderWriterTest, Las12Format1WithoutVlrsIs227BytesAnd327Compressed) {
  TestHeader given(2, 1, 0, 0, {}, 0, 0);
  ASSERT_EQ(Open(given), 0) << writer_.Error();
  EXPECT_EQ(Close().size(), 227u);

  ASSERT_EQ(Open(given, true), 0) << writer_.Error();
  const Bytes file = Close();
  // 327 is the 227-byte header plus a compression VLR of 54 + 34 + 2 * 6 = 100 bytes. The
  // compressed file goes on after that even without points, hence the lower bound instead of an
  // exact size.
  ASSERT_GE(file.size(), 327u);
  EXPECT_EQ(Get<uint32_t>(file, 96), 327u);  // offset_to_point_data
  EXPECT_EQ(Get<uint32_t>(file, 100), 1u);   // one more VLR
  EXPECT_EQ(file[104], 0x81);                // compression bit on point format 1
  // The compression VLR follows the header.
  EXPECT_EQ(Get<uint16_t>(file, 227), 0);
  // The explicit length keeps the two zero bytes in the expected string, which would otherwise end
  // at the first of them. The field starts at 229, behind the two reserved bytes of the VLR at
  // 227.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[229]), 16), std::string("morlix encoded\0\0", 16));
  EXPECT_EQ(Get<uint16_t>(file, 245), 22204);
  EXPECT_EQ(Get<uint16_t>(file, 247), 34 + 6 * 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[249]), 32),
            std::string("Morlix DLL 3.4 r3 (191111)").append(6, '\0'));
  // The handle keeps the caller's layout.
  EXPECT_EQ(writer_.Header()->offset_to_point_data, 227u);
  EXPECT_EQ(writer_.Header()->number_of_variable_length_records, 0u);
  EXPECT_EQ(writer_.Header()->point_data_format, 1);
}

TEST_F(HeaderWriterTest, VersionAndHeaderSizeChecks) {
  struct Case {
    int major, minor, header_size;
    size_t user_data;
    const char* error;
  };
  // The accepted cases have a header_size that matches the version and the user data exactly, such
  // as 229 = 227 + 2 for LAS 1.1. In the last two rejected ones the header is large enough but the
  // user data falls short, as 230 needs 3 bytes and there are none.
  const Case cases[] = {
      {1, 3, 227, 0, "for LAS 1.3 header_size should at least be 235 but it is only 227"},
      {1, 4, 235, 0, "for LAS 1.4 header_size should at least be 375 but it is only 235"},
      {1, 4, 300, 0, "for LAS 1.4 header_size should at least be 375 but it is only 300"},
      {1, 5, 375, 0, "unknown LAS version 1.5"},
      {2, 0, 227, 0, "unknown LAS version 2.0"},
      {0, 9, 227, 0, "unknown LAS version 0.9"},
      {1, 2, 220, 0, "for LAS 1.2 header_size should at least be 227 but it is only 220"},
      {1, 0, 0, 0, "for LAS 1.0 header_size should at least be 227 but it is only 0"},
      {1, 2, 230, 0, "header_size 230 needs 3 bytes of user_data_in_header but header has only 0"},
      {1, 4, 380, 2, "header_size 380 needs 5 bytes of user_data_in_header but header has only 2"},
      {1, 3, 235, 0, nullptr},
      {1, 1, 229, 2, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error ? c.error : "accepted");
    TestHeader given(c.minor, 1, 0, c.user_data, {}, 0, 0);
    given.h.version_major = static_cast<uint8_t>(c.major);
    given.h.header_size = static_cast<uint16_t>(c.header_size);
    // The offset follows the overridden header_size, so that header, VLRs and offset still add up
    // and the check under test is the one that answers.
    given.h.offset_to_point_data = given.h.header_size;
    if (c.error) {
      EXPECT_EQ(Open(given), 1);
      EXPECT_EQ(writer_.Error(), c.error);
    } else {
      ASSERT_EQ(Open(given), 0) << writer_.Error();
      EXPECT_EQ(Close().size(), static_cast<size_t>(c.header_size));
    }
  }
}

// LAS 1.4 point formats keep their counts only in LAS 1.4 fields: an older
// header would declare a file without points.
TEST_F(HeaderWriterTest, Las14PointFormatsNeedALas14Header) {
  for (int minor : {0, 2, 3}) {
    TestHeader given(minor, 6, 0, 0, {}, 0, 0);
    EXPECT_EQ(Open(given), 1);
    EXPECT_EQ(writer_.Error(),
              "point_data_format 6 needs a LAS 1.4 header but version is 1." + std::to_string(minor));
  }
}

TEST_F(HeaderWriterTest, LegacyCountersFollowTheExtendedOnes) {
  struct Case {
    const char* name;
    int minor, format;
    uint32_t legacy;
    uint64_t extended;
    uint32_t legacy_by_return_2;
    uint64_t extended_by_return_2;
    const char* error;
    uint32_t written, written_by_return_2;
  };
  // In a LAS 1.4 header with format 1, a legacy count of 0 is filled from the extended one if that
  // fits in 32 bits: 4294967295 is copied, 4294967296 leaves 0. A legacy count that is not 0 must
  // equal the extended one. Format 6 sets the legacy counts to 0 without complaint, and LAS 1.2
  // ignores the extended ones.
  const Case cases[] = {
      {"copied", 4, 1, 0, 7, 0, 4, nullptr, 7, 4},
      {"equal", 4, 1, 7, 7, 4, 4, nullptr, 7, 4},
      {"too large to copy", 4, 1, 0, 5000000000ull, 0, 4300000000ull, nullptr, 0, 0},
      {"the largest that fits", 4, 1, 0, 4294967295ull, 0, 4294967295ull, nullptr, 4294967295u, 4294967295u},
      {"one more than fits", 4, 1, 0, 4294967296ull, 0, 4294967296ull, nullptr, 0, 0},
      {"inconsistent count", 4, 1, 5, 7, 0, 0,
       "inconsistent number_of_point_records 5 and extended_number_of_point_records 7", 0, 0},
      {"inconsistent by return", 4, 1, 7, 7, 3, 4,
       "inconsistent number_of_points_by_return[2] 3 and extended_number_of_points_by_return[2] 4", 0, 0},
      {"format 6 zeroes legacy", 4, 6, 9, 7, 3, 4, nullptr, 0, 0},
      {"LAS 1.2 keeps its own", 2, 1, 5, 7, 3, 4, nullptr, 5, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHeader given(c.minor, c.format, 0, 0, {}, 0, 0);
    given.h.number_of_point_records = c.legacy;
    given.h.number_of_points_by_return[2] = c.legacy_by_return_2;
    given.h.extended_number_of_point_records = c.extended;
    given.h.extended_number_of_points_by_return[2] = c.extended_by_return_2;
    if (c.error) {
      EXPECT_EQ(Open(given), 1);
      EXPECT_EQ(writer_.Error(), c.error);
      continue;
    }
    ASSERT_EQ(Open(given), 0) << writer_.Error();
    const Bytes file = Close();
    // No points are written, so these are the declared counts after adjustment. Index 2 lies 2 * 4
    // = 8 bytes into the legacy counts at 111 and 2 * 8 = 16 bytes into the extended ones at 255.
    EXPECT_EQ(Get<uint32_t>(file, 107), c.written);
    EXPECT_EQ(Get<uint32_t>(file, 111 + 8), c.written_by_return_2);
    // The adjustment reaches the handle's own header as well, not just the bytes in the file.
    EXPECT_EQ(writer_.Header()->number_of_point_records, c.written);
    EXPECT_EQ(writer_.Header()->number_of_points_by_return[2], c.written_by_return_2);
    if (c.minor == 4) {
      EXPECT_EQ(Get<uint64_t>(file, 247), c.extended);
      EXPECT_EQ(Get<uint64_t>(file, 255 + 16), c.extended_by_return_2);
    }
  }
}

TEST_F(HeaderWriterTest, UserDataInHeaderFillsTheHeaderSize) {
  for (int minor : {2, 4}) {
    SCOPED_TRACE(minor);
    const size_t user = minor == 2 ? 3 : 5;
    TestHeader given(minor, 1, 0, user, {}, 0, 0);
    ASSERT_EQ(Open(given), 0) << writer_.Error();
    EXPECT_EQ(writer_.Header()->user_data_in_header_size, user);
    const Bytes file = Close();
    const size_t standard = StandardHeaderSize(minor);
    ASSERT_EQ(file.size(), standard + user);
    for (size_t i = 0; i < user; i++) EXPECT_EQ(file[standard + i], 0xA0 + i);

    Handle reader;
    morlix_BOOL compressed;
    ASSERT_EQ(morlix_open_reader(reader.get(), path_.c_str(), &compressed), 0) << reader.Error();
    ASSERT_EQ(reader.Header()->user_data_in_header_size, user);
    for (size_t i = 0; i < user; i++) EXPECT_EQ(reader.Header()->user_data_in_header[i], 0xA0 + i);
    EXPECT_EQ(morlix_close_reader(reader.get()), 0);
  }
}

TEST_F(HeaderWriterTest, LayoutThatDoesNotAddUpFailsBeforeAnythingIsWritten) {
  TestHeader given(2, 1, 0, 0, {10}, 0, 0);
  // The consistent offset would be 227 + 54 + 10 = 291, so 290 is one byte too small for the VLR.
  given.h.offset_to_point_data -= 1;
  EXPECT_EQ(Open(given), 1);
  EXPECT_EQ(writer_.Error(),
            "header_size (227) plus vlrs_size (64) plus user_data_after_header_size (0) does not equal "
            "offset_to_point_data (290)");
  EXPECT_EQ(morlix_clean(writer_.get()), 0);  // closes the file the failed open made
  EXPECT_EQ(morlix_test::ReadFile(path_).size(), 0u);

  // Sizes without data behind them, set in place.
  writer_.Header()->number_of_variable_length_records = 2;
  EXPECT_EQ(morlix_open_writer(writer_.get(), path_.c_str(), 0), 1);
  EXPECT_EQ(writer_.Error(), "number_of_variable_length_records is 2 but vlrs pointer is zero");
  // Taken back before the next header is set, because a count of 2 with a null pointer describes
  // VLRs that do not exist.
  writer_.Header()->number_of_variable_length_records = 0;
  ASSERT_EQ(morlix_set_header(writer_.get(), &given.h), 0);
  morlix_U8* const payload = writer_.Header()->vlrs[0].data;
  writer_.Header()->vlrs[0].data = nullptr;
  // The offset is still 290 here, yet the missing payload is what gets reported: the pointers are
  // checked before the sum of the sizes. The pointer is kept in |payload| and put back, so the
  // handle ends up with the one it had.
  EXPECT_EQ(morlix_open_writer(writer_.get(), path_.c_str(), 0), 1);
  EXPECT_EQ(writer_.Error(), "header.vlrs[0].record_length_after_header is 10 but header.vlrs[0].data is NULL");
  writer_.Header()->vlrs[0].data = payload;
  // The offset is now 291, while header, VLR and one byte of user data would take 292. Again the
  // null pointer is reported ahead of the sum.
  writer_.Header()->offset_to_point_data += 1;
  writer_.Header()->user_data_after_header_size = 1;
  EXPECT_EQ(morlix_open_writer(writer_.get(), path_.c_str(), 0), 1);
  EXPECT_EQ(writer_.Error(), "header.user_data_after_header_size is 1 but header.user_data_after_header is NULL");
  writer_.Header()->user_data_after_header_size = 0;
}

TEST_F(HeaderWriterTest, WaveformStartIsWarnedAboutAndWrittenAsZero) {
  TestHeader given(3, 4, 0, 0, {}, 0, 0);
  given.h.start_of_waveform_data_packet_record = 123456789012ull;
  ASSERT_EQ(Open(given), 0) << writer_.Error();
  const Bytes file = Close();
  EXPECT_EQ(Get<uint64_t>(file, 227), 0u);
  EXPECT_EQ(writer_.Header()->start_of_waveform_data_packet_record, 0u);
  // The warning is fetched after the close and is still the one raised while opening.
  morlix_CHAR* warning = nullptr;
  morlix_get_warning(writer_.get(), &warning);
  EXPECT_STREQ(warning, "header.start_of_waveform_data_packet_record is 123456789012. writing 0 instead.");
}

TEST_F(HeaderWriterTest, GeneratingSoftwareIsReplacedUnlessPreserved) {
  TestHeader given(2, 0, 0, 0, {}, 0, 0);
  // Fills the whole field and leaves no terminating zero, so the comparisons below take 32 bytes
  // by length and not as a C string.
  memset(given.h.generating_software, 'g', 32);
  ASSERT_EQ(Open(given), 0) << writer_.Error();
  Bytes file = Close();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[58]), 32),
            std::string("Morlix DLL 3.4 r3 (191111)").append(6, '\0'));
  EXPECT_EQ(std::string(writer_.Header()->generating_software, 32),
            std::string(reinterpret_cast<const char*>(&file[58]), 32));

  ASSERT_EQ(morlix_preserve_generating_software(writer_.get(), 1), 0);
  // Open sets the header again and so restores the 'g' bytes that the first open replaced in the
  // handle. The preserve flag must outlast this, since it is set before.
  ASSERT_EQ(Open(given), 0) << writer_.Error();
  file = Close();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[58]), 32), std::string(32, 'g'));
}

// ---------------------------------------------------------------------------
// The header reader.

class HeaderReaderTest : public ::testing::Test {
 protected:
  // Writes |bytes| and opens them; the result of the open.
  int Open(const Bytes& bytes) {
    morlix_test::WriteFile(path_, bytes);
    // -1 is neither of the two answers, so a value left over from an earlier open cannot pass for
    // a new one.
    compressed_ = -1;
    return morlix_open_reader(reader_.get(), path_.c_str(), &compressed_);
  }

  Handle reader_;
  morlix_BOOL compressed_ = -1;
  const std::string path_ = morlix_test::TempPath("header-reader.las");
};

TEST_F(HeaderReaderTest, UserDataInHeaderIsWhatTheHeaderSizeLeaves) {
  const std::string source = morlix_test::TempPath("plain.las");
  // The temporary header lives until WriteFile returns, and so does the storage its pointers refer
  // to.
  WriteFile(TestHeader(2, 1, 0, 0, {4}, 0, 3), source, false, 3);
  Handle reference;
  std::string points;
  ASSERT_TRUE(ReadAll(reference, source, &points));

  // Two bytes more in front of the VLRs.
  Bytes bytes = morlix_test::ReadFile(source);
  // The insertion moves the VLR and the points back by two, so header_size at 94 becomes 229 and
  // the offset at 96 goes from 285 to 287. If only the offset grew, the reader would look for the
  // VLR two bytes too early.
  bytes.insert(bytes.begin() + 227, {0x5A, 0xA5});
  Put<uint16_t>(bytes, 94, 229);
  Put<uint32_t>(bytes, 96, Get<uint32_t>(bytes, 96) + 2);
  morlix_test::WriteFile(path_, bytes);
  std::string shifted;
  ASSERT_TRUE(ReadAll(reader_, path_, &shifted));
  EXPECT_TRUE(shifted == points);
  const morlix_header_struct& h = *reader_.Header();
  ASSERT_EQ(h.user_data_in_header_size, 2u);
  EXPECT_EQ(h.user_data_in_header[0], 0x5A);
  EXPECT_EQ(h.user_data_in_header[1], 0xA5);
  ASSERT_EQ(h.number_of_variable_length_records, 1u);
  EXPECT_EQ(h.vlrs[0].record_length_after_header, 4);
  // What remains between the last VLR and the points is user data after the header: 287 - 229 - 58
  // = 0.
  EXPECT_EQ(h.user_data_after_header_size, 0u);
}

TEST_F(HeaderReaderTest, Las14HeaderReadsAllFifteenExtendedCounts) {
  TestHeader given(4, 6, 0, 0, {}, 0, 0);
  // Each value needs more than 32 bits and differs from its neighbours, so a truncated count and a
  // swapped index both show up.
  for (int i = 0; i < 15; i++) given.h.extended_number_of_points_by_return[i] = (uint64_t{1} << 40) + i;
  given.h.extended_number_of_point_records = uint64_t{1} << 41;
  WriteFile(given, morlix_test::TempPath("las14.las"), false, 0);
  Bytes bytes = morlix_test::ReadFile(morlix_test::TempPath("las14.las"));
  ASSERT_EQ(bytes.size(), 375u);
  // Checking the bytes in the file first tells an error of the writer from one of the reader.
  for (int i = 0; i < 15; i++) ASSERT_EQ(Get<uint64_t>(bytes, 255 + 8 * i), (uint64_t{1} << 40) + i);
  ASSERT_EQ(Open(bytes), 0) << reader_.Error();
  for (int i = 0; i < 15; i++) {
    EXPECT_EQ(reader_.Header()->extended_number_of_points_by_return[i], (uint64_t{1} << 40) + i) << i;
  }
  EXPECT_EQ(reader_.Header()->extended_number_of_point_records, uint64_t{1} << 41);
  EXPECT_EQ(reader_.Header()->user_data_in_header_size, 0u);
  EXPECT_EQ(reader_.Header()->number_of_variable_length_records, 0u);
  EXPECT_EQ(reader_.Point()->extended_point_type, 1);
  EXPECT_EQ(morlix_close_reader(reader_.get()), 0);
}

// A compressed file's VLR area rebuilt with the compression VLR |shift|
// places earlier and |grow| bytes appended to its payload; the chunk table
// pointer follows the moved point block.
Bytes MoveCompressionVlr(const Bytes& file, int shift, int grow) {
  const uint16_t header_size = Get<uint16_t>(file, 94);
  const uint32_t offset = Get<uint32_t>(file, 96);
  const uint32_t count = Get<uint32_t>(file, 100);
  std::vector<Bytes> vlrs;
  // Walks the VLRs by their own lengths, found 20 bytes into each one behind reserved, user_id and
  // record_id. Afterwards |at| is the end of the last VLR, where the user data after the header
  // begins.
  size_t at = header_size;
  for (uint32_t i = 0; i < count; i++) {
    const size_t size = 54 + Get<uint16_t>(file, at + 20);
    vlrs.emplace_back(file.begin() + at, file.begin() + at + size);
    at += size;
  }
  // The writer puts the compression VLR behind the caller's, so it is the last one. |file| must be
  // as written; the result of an earlier move would not do.
  Bytes compression = vlrs.back();
  vlrs.pop_back();
  Put<uint16_t>(compression, 20, static_cast<uint16_t>(Get<uint16_t>(compression, 20) + grow));
  for (int i = 0; i < grow; i++) compression.push_back(static_cast<unsigned char>(0xEE));
  // A shift of 0 puts it back at the end and 2 puts it in front of two others. |shift| must not
  // exceed the number of remaining VLRs, or the iterator would fall before the beginning.
  vlrs.insert(vlrs.end() - shift, compression);
  Bytes result(file.begin(), file.begin() + header_size);
  for (const Bytes& vlr : vlrs) result.insert(result.end(), vlr.begin(), vlr.end());
  result.insert(result.end(), file.begin() + at, file.end());
  Put<uint32_t>(result, 96, offset + grow);
  // The point block begins with the absolute position of the chunk table, which moves by |grow|
  // along with everything behind the VLRs. Changing the order alone moves nothing, and the value
  // stays the same.
  Put<int64_t>(result, offset + grow, Get<int64_t>(file, offset) + grow);
  return result;
}

TEST_F(HeaderReaderTest, CompressionVlrIsTakenOutWhereverItStands) {
  TestHeader given(2, 1, 0, 0, {12, 5}, 2, 20);
  const std::string plain = morlix_test::TempPath("for-compression.las");
  const std::string compressed = morlix_test::TempPath("compressed.mrx");
  WriteFile(given, plain, false, 20);
  WriteFile(given, compressed, true, 20);
  Handle reference;
  std::string points;
  ASSERT_TRUE(ReadAll(reference, plain, &points));
  const Bytes file = morlix_test::ReadFile(compressed);
  ASSERT_EQ(Get<uint32_t>(file, 100), 3u);

  struct Case {
    const char* name;
    int shift, grow;
  };
  // The added bytes test that the reader goes by the VLR's stored length and not by the fields it
  // knows. A growth of 300 also needs both bytes of the length field.
  for (const Case& c : {Case{"last", 0, 0}, Case{"between", 1, 0}, Case{"first", 2, 0},
                        Case{"longer than its fields", 1, 5}, Case{"first and longer", 2, 300}}) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Open(MoveCompressionVlr(file, c.shift, c.grow)), 0) << reader_.Error();
    EXPECT_EQ(compressed_, 1);
    // Refers to the handle's own header, so the checks on it come before ReadAll opens the file
    // anew.
    const morlix_header_struct& h = *reader_.Header();
    EXPECT_EQ(h.point_data_format, 1);
    // The reader takes the whole compression VLR out of the offset, added bytes included. With a
    // growth of 300 the file says 754, and 754 - (54 + 46 + 300) = 354 is the offset the caller
    // gave.
    EXPECT_EQ(h.offset_to_point_data, given.h.offset_to_point_data);
    ASSERT_EQ(h.number_of_variable_length_records, 2u);
    for (int i = 0; i < 2; i++) {
      EXPECT_EQ(h.vlrs[i].record_id, given.h.vlrs[i].record_id);
      ASSERT_EQ(h.vlrs[i].record_length_after_header, given.h.vlrs[i].record_length_after_header);
      EXPECT_EQ(memcmp(h.vlrs[i].data, given.h.vlrs[i].data, h.vlrs[i].record_length_after_header), 0);
    }
    ASSERT_EQ(h.user_data_after_header_size, 2u);
    EXPECT_EQ(h.user_data_after_header[1], 0xB1);
    EXPECT_EQ(morlix_close_reader(reader_.get()), 0);
    std::string decoded;
    // Open has left the rebuilt file at path_, and it is decoded here on the same handle. Equality
    // with the points of the plain file shows that the moved point block and its chunk table were
    // found.
    ASSERT_TRUE(ReadAll(reader_, path_, &decoded));
    EXPECT_TRUE(decoded == points);
  }
}

}  // namespace
