// The handle's life cycle, its defaults, the message conventions and the
// state rules shared by every exported function.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "morlix.h"
#include "support/test_paths.h"

namespace {

// Drives the exported functions through a handle and compares their return code, 0 or 1, with the
// message text the handle then holds. The fixture creates a handle for a test and destroys it
// afterwards, and its accessors fetch messages and header from that handle. A failure's text has
// to be read before the next successful call, because success empties the error while a warning
// stays until clean. The state rules sit in one table of calls, which one test runs against an
// open writer and another against an open reader.
class HandleTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(morlix_create(&handle_), 0); }
  void TearDown() override {
    // A test that destroys the handle itself must set handle_ to null, or it would be released a
    // second time here.
    if (handle_) morlix_destroy(handle_);
  }
  std::string Error() {
    // The library hands out the address of its own buffer, which later calls rewrite. Returning a
    // std::string copies the text, so a result kept by a test does not change under it.
    morlix_CHAR* error = nullptr;
    morlix_get_error(handle_, &error);
    return error;
  }
  std::string Warning() {
    morlix_CHAR* warning = nullptr;
    morlix_get_warning(handle_, &warning);
    return warning;
  }
  // The pointer leads to the handle's own header, so tests can edit fields in place before
  // opening. Fetching it is a successful call and therefore empties the error: read Error() first.
  morlix_header_struct* Header() {
    morlix_header_struct* header = nullptr;
    morlix_get_header_pointer(handle_, &header);
    return header;
  }
  // Opens a plain writer on a temporary file.
  void OpenWriter(const char* name = "handle.las") {
    // A fatal assertion in a helper leaves only the helper, so a test continues after a failed
    // open here. The last argument 0 asks for an uncompressed file.
    ASSERT_EQ(morlix_open_writer(handle_, morlix_test::TempPath(name).c_str(), 0), 0) << Error();
  }

  morlix_POINTER handle_ = nullptr;
};

TEST(HandleCreation, NullOutPointerFails) { EXPECT_EQ(morlix_create(nullptr), 1); }

TEST(HandleCreation, VersionIsFixed) {
  morlix_U8 major = 0, minor = 0;
  morlix_U16 revision = 0;
  morlix_U32 build = 0;
  ASSERT_EQ(morlix_get_version(&major, &minor, &revision, &build), 0);
  EXPECT_EQ(major, 3);
  EXPECT_EQ(minor, 4);
  EXPECT_EQ(revision, 3);
  EXPECT_EQ(build, 191111u);
  EXPECT_EQ(morlix_get_version(nullptr, &minor, &revision, &build), 1);
}

// Without a handle there is no buffer to hold a message, so the return code is all that can be
// checked.
TEST(HandleCreation, NullHandleFailsWithoutMessageEverywhere) {
  morlix_CHAR* text = nullptr;
  morlix_header_struct* header = nullptr;
  EXPECT_EQ(morlix_get_error(nullptr, &text), 1);
  EXPECT_EQ(morlix_get_warning(nullptr, &text), 1);
  EXPECT_EQ(morlix_clean(nullptr), 1);
  EXPECT_EQ(morlix_destroy(nullptr), 1);
  EXPECT_EQ(morlix_get_header_pointer(nullptr, &header), 1);
  EXPECT_EQ(morlix_write_point(nullptr), 1);
  EXPECT_EQ(morlix_read_point(nullptr), 1);
  EXPECT_EQ(morlix_close_writer(nullptr), 1);
}

TEST_F(HandleTest, NewHandleDescribesEmptyLas12PointFormat1) {
  const morlix_header_struct* h = Header();
  EXPECT_EQ(h->version_major, 1);
  EXPECT_EQ(h->version_minor, 2);
  EXPECT_EQ(h->point_data_format, 1);
  EXPECT_EQ(h->point_data_record_length, 28);
  EXPECT_EQ(h->header_size, 227);
  // With no VLRs and no user data the points would start right behind the header, hence the same
  // 227 as header_size.
  EXPECT_EQ(h->offset_to_point_data, 227u);
  EXPECT_EQ(h->x_scale_factor, 0.01);
  EXPECT_EQ(h->y_scale_factor, 0.01);
  EXPECT_EQ(h->z_scale_factor, 0.01);
  EXPECT_EQ(h->number_of_variable_length_records, 0u);
  EXPECT_EQ(h->vlrs, nullptr);
  // The text takes 26 characters; the zeroed array supplies the other 6 of the field's 32 bytes,
  // so memcmp checks the padding as well.
  char expected[32] = {};
  snprintf(expected, sizeof(expected), "Morlix DLL %d.%d r%d (%d)", 3, 4, 3, 191111);
  EXPECT_EQ(memcmp(h->generating_software, expected, 32), 0);
  EXPECT_EQ(Error(), "");
  EXPECT_EQ(Warning(), "");
}

TEST_F(HandleTest, MessageAddressesStayValidAndErrorClearsOnSuccess) {
  morlix_CHAR* first = nullptr;
  morlix_CHAR* second = nullptr;
  morlix_get_error(handle_, &first);
  EXPECT_EQ(morlix_get_point_count(handle_, nullptr), 1);
  morlix_get_error(handle_, &second);
  EXPECT_EQ(first, second);
  // first was fetched while the error was still empty. Reading the new text through it shows that
  // messages are rewritten in place.
  EXPECT_STREQ(first, "morlix_I64 pointer 'count' is zero");
  morlix_I64 count = 0;
  // The pointer is valid this time, but no file is open, so the call fails for its second reason
  // and replaces the first text.
  EXPECT_EQ(morlix_get_point_count(handle_, &count), 1);
  EXPECT_STREQ(first, "getting count before reader or writer was opened");
  morlix_header_struct* header = nullptr;
  EXPECT_EQ(morlix_get_header_pointer(handle_, &header), 0);
  EXPECT_STREQ(first, "");
}

TEST_F(HandleTest, LongMessagesAreCutToTheBuffer) {
  // The name has 17 + 3000 = 3017 characters, more than the message can hold. What remains is 1023
  // characters and a terminating zero, and the cut falls inside the name.
  const std::string name = "/nonexistent-dir/" + std::string(3000, 'x');
  EXPECT_EQ(morlix_open_writer(handle_, name.c_str(), 0), 1);
  const std::string error = Error();
  EXPECT_EQ(error.size(), 1023u);
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(error.rfind("cannot open file '", 0), 0u);
}

TEST_F(HandleTest, OpenFailuresNameTheSystemsReason) {
  // The missing directory makes the writer fail too; in an existing one it would simply create the
  // file.
  const std::string name = "/nonexistent-dir/x.las";
  const std::string expected = "cannot open file '" + name + "': " + std::strerror(ENOENT);
  EXPECT_EQ(morlix_open_writer(handle_, name.c_str(), 0), 1);
  EXPECT_EQ(Error(), expected);
  morlix_BOOL compressed = 0;
  EXPECT_EQ(morlix_open_reader(handle_, name.c_str(), &compressed), 1);
  EXPECT_EQ(Error(), expected);
}

TEST_F(HandleTest, CleanIsRefusedWhileWriterIsOpenAndWriterStillCloses) {
  OpenWriter();
  EXPECT_EQ(morlix_clean(handle_), 1);
  EXPECT_EQ(Error(), "cannot clean while writer is open.");
  // The refused clean must leave the writer as it was, so closing still succeeds and only then
  // does clean go through.
  EXPECT_EQ(morlix_close_writer(handle_), 0) << Error();
  EXPECT_EQ(morlix_clean(handle_), 0);
}

TEST_F(HandleTest, CleanRestoresDefaultsAndEmptiesBothMessages) {
  morlix_header_struct* h = Header();
  h->version_minor = 3;
  h->start_of_waveform_data_packet_record = 5;  // warned about and zeroed when written
  // LAS 1.3 adds an 8-byte field: 227 + 8 = 235. The offset moves along, since the writer refuses
  // a layout whose parts do not add up to it.
  h->header_size = 235;
  h->offset_to_point_data = 235;
  OpenWriter("warn.las");
  EXPECT_EQ(Warning(), "header.start_of_waveform_data_packet_record is 5. writing 0 instead.");
  EXPECT_EQ(morlix_close_writer(handle_), 0);
  morlix_header_struct* header = nullptr;
  EXPECT_EQ(morlix_get_header_pointer(handle_, &header), 0);
  EXPECT_EQ(Warning(), "header.start_of_waveform_data_packet_record is 5. writing 0 instead.")
      << "a warning stays until clean";
  EXPECT_EQ(morlix_set_chunk_size(handle_, 7), 0);
  EXPECT_EQ(morlix_clean(handle_), 0);
  EXPECT_EQ(Warning(), "");
  EXPECT_EQ(Header()->version_minor, 2);
  EXPECT_EQ(Header()->header_size, 227);
}

// The state rules: which calls a writer or reader refuses, and with what.
struct Refusal {
  const char* call;
  // A plain function pointer takes both the capture-free lambdas and exported functions such as
  // morlix_clean directly.
  morlix_I32 (*run)(morlix_POINTER);
  // A null message means the call is not refused in that state, and the loops skip the entry.
  const char* while_writing;
  const char* while_reading;
};

// The entries pass valid arguments, so the state is the only ground for refusal. A refused call
// must not change the state, because the next entry runs on the same handle.
const Refusal kRefusals[] = {
    {"set_header",
     [](morlix_POINTER h) {
       morlix_header_struct header = {};
       return morlix_set_header(h, &header);
     },
     "cannot set header after writer was opened", "cannot set header after reader was opened"},
    {"set_point_type_and_size", [](morlix_POINTER h) { return morlix_set_point_type_and_size(h, 1, 28); },
     "cannot set point format and point size after writer was opened",
     "cannot set point format and point size after reader was opened"},
    {"preserve_generating_software", [](morlix_POINTER h) { return morlix_preserve_generating_software(h, 1); },
     "writer is already open", "reader is already open"},
    {"request_native_extension", [](morlix_POINTER h) { return morlix_request_native_extension(h, 1); },
     "writer is already open", "reader is already open"},
    {"request_compatibility_mode", [](morlix_POINTER h) { return morlix_request_compatibility_mode(h, 1); },
     "writer is already open", "reader is already open"},
    {"set_chunk_size", [](morlix_POINTER h) { return morlix_set_chunk_size(h, 1000); }, "writer is already open",
     "reader is already open"},
    {"set_threads", [](morlix_POINTER h) { return morlix_set_threads(h, 4); }, "writer is already open",
     "reader is already open"},
    {"decompress_selective", [](morlix_POINTER h) { return morlix_decompress_selective(h, 0); },
     "writer is already open", "reader is already open"},
    {"open_writer", [](morlix_POINTER h) { return morlix_open_writer(h, "unused.las", 0); }, "writer is already open",
     "reader is already open"},
    {"open_reader",
     [](morlix_POINTER h) {
       morlix_BOOL compressed;
       return morlix_open_reader(h, "unused.las", &compressed);
     },
     "writer is already open", "reader is already open"},
    {"clean", morlix_clean, "cannot clean while writer is open.", "cannot clean while reader is open."},
    {"set_point",
     [](morlix_POINTER h) {
       morlix_point_struct point = {};
       return morlix_set_point(h, &point);
     },
     nullptr, "cannot set point for reader"},
    {"set_coordinates",
     [](morlix_POINTER h) {
       const double xyz[3] = {1, 2, 3};
       return morlix_set_coordinates(h, xyz);
     },
     nullptr, "cannot set coordinates for reader"},
    {"close_writer", morlix_close_writer, nullptr, "closing writer before it was opened"},
    {"close_reader", morlix_close_reader, "closing reader before it was opened", nullptr},
};

TEST_F(HandleTest, WriterRefusesIdleOnlyCalls) {
  OpenWriter("states.las");
  for (const Refusal& r : kRefusals) {
    if (r.while_writing == nullptr) continue;
    EXPECT_EQ(r.run(handle_), 1) << r.call;
    EXPECT_EQ(Error(), r.while_writing) << r.call;
  }
  EXPECT_EQ(morlix_close_writer(handle_), 0) << Error();
}

TEST_F(HandleTest, ReaderRefusesIdleOnlyCalls) {
  OpenWriter("states.las");
  ASSERT_EQ(morlix_close_writer(handle_), 0);
  // Starts at 1 so that the 0 expected below must have been stored by the open.
  morlix_BOOL compressed = 1;
  ASSERT_EQ(morlix_open_reader(handle_, morlix_test::TempPath("states.las").c_str(), &compressed), 0) << Error();
  EXPECT_EQ(compressed, 0);
  for (const Refusal& r : kRefusals) {
    if (r.while_reading == nullptr) continue;
    EXPECT_EQ(r.run(handle_), 1) << r.call;
    EXPECT_EQ(Error(), r.while_reading) << r.call;
  }
  EXPECT_EQ(morlix_close_reader(handle_), 0) << Error();
}

TEST_F(HandleTest, NullPointerArgumentsAreTestedBeforeTheState) {
  // With a writer open these calls would be refused for the state as well; the message shows which
  // test comes first.
  OpenWriter("order.las");
  EXPECT_EQ(morlix_set_header(handle_, nullptr), 1);
  EXPECT_EQ(Error(), "morlix_header_struct pointer 'header' is zero");
  EXPECT_EQ(morlix_open_writer(handle_, nullptr, 0), 1);
  EXPECT_EQ(Error(), "morlix_CHAR pointer 'file_name' is zero");
  EXPECT_EQ(morlix_open_reader(handle_, "x", nullptr), 1);
  EXPECT_EQ(Error(), "morlix_BOOL pointer 'is_compressed' is zero");
  EXPECT_EQ(morlix_close_writer(handle_), 0);
}

TEST_F(HandleTest, FailedOpensKeepTheHandleUsableAndLeakNothing) {
  Header()->version_major = 2;  // refused after the file was opened
  // Repeated because a writer left half open by one round would make the next report "writer is
  // already open" instead of the version.
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(morlix_open_writer(handle_, morlix_test::TempPath("bad.las").c_str(), 0), 1);
    EXPECT_EQ(Error(), "unknown LAS version 2.2");
  }
  morlix_BOOL compressed;
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(morlix_open_reader(handle_, morlix_test::TempPath("bad.las").c_str(), &compressed), 1);
  }
  Header()->version_major = 1;
  OpenWriter("good.las");
  EXPECT_EQ(morlix_close_writer(handle_), 0) << Error();
}

TEST_F(HandleTest, DestroyReleasesAHandleWithAnOpenWriter) {
  OpenWriter("destroy.las");
  EXPECT_EQ(morlix_destroy(handle_), 1);  // clean refuses, the record is released anyway
  // Although destroy returned 1, the handle is gone; null keeps TearDown from passing it on again.
  handle_ = nullptr;
}

TEST_F(HandleTest, HandleServesSeveralFilesInTurn) {
  for (int round = 0; round < 3; round++) {
    OpenWriter("again.las");
    ASSERT_EQ(morlix_write_point(handle_), 0) << Error();
    ASSERT_EQ(morlix_close_writer(handle_), 0) << Error();
  }
  morlix_I64 count = -1;
  // Once the last writer is closed the handle is idle again and has no count to give, even though
  // points were written.
  EXPECT_EQ(morlix_get_point_count(handle_, &count), 1);
}

}  // namespace
