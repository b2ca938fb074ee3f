// Header editing: VLRs, GeoTIFF records, extra-bytes attributes, automatic
// offsets, the quantization test and the compression VLR as a buffer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "morlix.h"
#include "support/api_handle.h"
#include "support/test_paths.h"

namespace {

// Rebuilds the text that the library puts into the description of a VLR when the caller gives
// none. Several tests compare against it, so the numbers here have to change together with the
// library's version and date.
std::string LibraryText() {
  char text[64];
  snprintf(text, sizeof(text), "Morlix DLL %d.%d r%d (%d)", 3, 4, 3, 191111);
  return text;
}

// A fixed-width character field as a string without its zero padding.
std::string Field(const char* field, size_t width) { return std::string(field, strnlen(field, width)); }

// Goes through memcpy because a field may start at an address that is not aligned for its type.
// The bytes are taken in the host's order.
morlix_U16 U16At(const morlix_U8* bytes, size_t at) {
  morlix_U16 value;
  memcpy(&value, bytes + at, sizeof(value));
  return value;
}

// Copies the eight bytes for the same reason as U16At: a payload is a plain byte array with no
// promise of alignment for a double.
double F64At(const morlix_U8* bytes, size_t at) {
  double value;
  memcpy(&value, bytes + at, sizeof(value));
  return value;
}

// One handle serves a whole test and is used in turn for editing, writing and reading. GoogleTest
// builds a new fixture for each test, so every test starts from the default header, whose 227
// bytes and record length of 28 the expected numbers rely on.
class EditingTest : public ::testing::Test {
 protected:
  std::string Error() { return owned_.Error(); }
  morlix_header_struct* Header() { return owned_.Header(); }
  morlix_point_struct* Point() { return owned_.Point(); }
  // The reference points into the header's own array, which an add or a remove may reallocate or
  // shift. Fetch it again after each edit instead of keeping it.
  const morlix_vlr_struct& Vlr(morlix_U32 index) {
    EXPECT_LT(index, Header()->number_of_variable_length_records);
    return Header()->vlrs[index];
  }
  // Returns a copy, so that a payload can still be compared after its record has been replaced or
  // the handle cleaned.
  std::vector<morlix_U8> Payload(morlix_U32 index) {
    const morlix_vlr_struct& vlr = Vlr(index);
    return std::vector<morlix_U8>(vlr.data, vlr.data + vlr.record_length_after_header);
  }
  // Adds a record, or replaces the one that has the same user id and record id. The size is
  // narrowed to 16 bits, so data may hold at most 65535 bytes. A failed ASSERT leaves only this
  // helper, and the calling test goes on.
  void Add(const char* user_id, morlix_U16 record_id, const std::vector<morlix_U8>& data,
           const char* description = nullptr) {
    // What data() returns for an empty vector is unspecified, so null is passed explicitly. The
    // library takes a null payload only together with a length of 0.
    ASSERT_EQ(morlix_add_vlr(handle_, user_id, record_id, static_cast<morlix_U16>(data.size()), description,
                             data.empty() ? nullptr : data.data()),
              0)
        << Error();
  }
  void OpenWriter(const std::string& name, morlix_BOOL compress = 0) {
    ASSERT_EQ(morlix_open_writer(handle_, morlix_test::TempPath(name).c_str(), compress), 0) << Error();
  }
  // Writes an empty file and opens it for reading.
  void OpenReader(const std::string& name) {
    // No morlix_clean stands between closing and opening: a closed writer has to leave the same
    // handle ready for a reader.
    OpenWriter(name);
    ASSERT_EQ(morlix_close_writer(handle_), 0) << Error();
    morlix_BOOL compressed = 0;
    ASSERT_EQ(morlix_open_reader(handle_, morlix_test::TempPath(name).c_str(), &compressed), 0) << Error();
  }

  // Has to be declared before handle_, because members are initialized in order of declaration and
  // handle_ is taken from it. It also owns the handle, so no test destroys it.
  morlix_test::Handle owned_;
  morlix_POINTER handle_ = owned_.get();
};

// --- VLRs ---

TEST_F(EditingTest, AddVlrThenReplaceKeepsOffsetToPointDataConsistent) {
  std::vector<morlix_U8> ten = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  Add("test", 7, ten);
  // 227 bytes of file header, 54 of VLR header and 10 of payload make 291.
  EXPECT_EQ(Header()->offset_to_point_data, 227u + 54 + 10);
  ASSERT_EQ(Header()->number_of_variable_length_records, 1u);
  const morlix_vlr_struct& added = Vlr(0);
  EXPECT_EQ(added.reserved, 0);
  // The initializer fills the rest of the array with zeros, so comparing all 16 bytes also checks
  // the padding.
  const char expected_id[16] = "test";
  EXPECT_EQ(memcmp(added.user_id, expected_id, 16), 0) << "zero-padded to 16 bytes";
  EXPECT_EQ(added.record_id, 7);
  EXPECT_EQ(added.record_length_after_header, 10);
  EXPECT_EQ(Field(added.description, 32), LibraryText()) << "a missing description is the library's text";
  ten[0] = 99;  // the payload was copied
  EXPECT_EQ(Payload(0), (std::vector<morlix_U8>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(Error(), "");

  Add("test", 7, {4, 3, 2, 1}, "replacement");
  // The same user id and record id replace the record, so the offset drops by the 6 bytes that the
  // payload lost, from 291 to 285.
  EXPECT_EQ(Header()->offset_to_point_data, 227u + 54 + 4);
  ASSERT_EQ(Header()->number_of_variable_length_records, 1u);
  EXPECT_EQ(Payload(0), (std::vector<morlix_U8>{4, 3, 2, 1}));
  EXPECT_EQ(Field(Vlr(0).description, 32), "replacement");

  // Record id 8 differs from 7, so this is a second record. It has no payload but still costs its
  // 54 header bytes.
  Add("test", 8, {});
  ASSERT_EQ(Header()->number_of_variable_length_records, 2u);
  EXPECT_EQ(Header()->offset_to_point_data, 227u + 54 + 4 + 54);
  EXPECT_EQ(Vlr(1).data, nullptr);
}

TEST_F(EditingTest, LongTextsAreCutToTheirFields) {
  // Eight characters more than the 32 of the field. The comparison below covers the whole field,
  // which leaves no room for a terminator.
  const std::string description(40, 'd');
  Add("0123456789ABCDEF", 1, {1}, description.c_str());
  const morlix_vlr_struct& vlr = Vlr(0);
  EXPECT_EQ(memcmp(vlr.user_id, "0123456789ABCDEF", 16), 0) << "16 characters, no terminator";
  EXPECT_EQ(memcmp(vlr.description, description.data(), 32), 0);

  // Ids are compared over their first 16 characters, so all of these match.
  Add("0123456789ABCDEF", 1, {2, 2});
  Add("0123456789ABCDEFGHIJ", 1, {3, 3, 3});
  ASSERT_EQ(Header()->number_of_variable_length_records, 1u);
  // The payload of the last call shows that both calls replaced the record instead of adding to
  // the list.
  EXPECT_EQ(Payload(0), (std::vector<morlix_U8>{3, 3, 3}));
  EXPECT_EQ(morlix_remove_vlr(handle_, "0123456789ABCDEF", 1), 0) << Error();
  EXPECT_EQ(Header()->number_of_variable_length_records, 0u);
  EXPECT_EQ(Header()->offset_to_point_data, 227u);
}

TEST_F(EditingTest, ArgumentsMayPointIntoTheHeaderItself) {
  Add("self", 1, {1, 2, 3, 4, 5, 6, 7, 8}, "own");
  // Replacing a record with its own payload, and adding one whose texts and
  // payload live in the array that has to grow for it.
  ASSERT_EQ(morlix_add_vlr(handle_, Vlr(0).user_id, 1, 8, Vlr(0).description, Vlr(0).data), 0) << Error();
  // The old payload is also the source of the new one, so the library must not release it before
  // it has been copied.
  EXPECT_EQ(Payload(0), (std::vector<morlix_U8>{1, 2, 3, 4, 5, 6, 7, 8}));
  ASSERT_EQ(morlix_add_vlr(handle_, Vlr(0).user_id, 2, 8, Vlr(0).description, Vlr(0).data), 0) << Error();
  ASSERT_EQ(Header()->number_of_variable_length_records, 2u);
  EXPECT_EQ(Field(Vlr(1).user_id, 16), "self");
  EXPECT_EQ(Field(Vlr(1).description, 32), "own");
  EXPECT_EQ(Payload(1), Payload(0));
  // Equal contents at different addresses: each record owns its payload, so removing one cannot
  // affect the other.
  EXPECT_NE(Vlr(1).data, Vlr(0).data);
}

TEST_F(EditingTest, RemoveVlrLowersOffsetAndMovesLaterRecordsDown) {
  Add("A", 1, {1, 1, 1, 1});
  Add("B", 1, {});
  Add("C", 1, {3, 3, 3});
  // The payloads are 4, 0 and 3 bytes long, which gives 227 + 162 + 7 = 396.
  ASSERT_EQ(Header()->offset_to_point_data, 227u + 3 * 54 + 7);

  ASSERT_EQ(morlix_remove_vlr(handle_, "B", 1), 0) << Error();
  EXPECT_EQ(Header()->offset_to_point_data, 227u + 2 * 54 + 7) << "a record of length 0 takes 54 bytes";
  ASSERT_EQ(Header()->number_of_variable_length_records, 2u);
  // C moves from index 2 to index 1, with its payload still attached.
  EXPECT_EQ(Field(Vlr(1).user_id, 16), "C");
  EXPECT_EQ(Payload(1), (std::vector<morlix_U8>{3, 3, 3}));

  ASSERT_EQ(morlix_remove_vlr(handle_, "A", 1), 0) << Error();
  EXPECT_EQ(Header()->offset_to_point_data, 227u + 54 + 3);
  EXPECT_EQ(Field(Vlr(0).user_id, 16), "C");

  ASSERT_EQ(morlix_remove_vlr(handle_, "C", 1), 0) << Error();
  EXPECT_EQ(Header()->offset_to_point_data, 227u);
  EXPECT_EQ(Header()->number_of_variable_length_records, 0u);
  // Removing the last record also resets the array pointer, not just the count.
  EXPECT_EQ(Header()->vlrs, nullptr);

  EXPECT_EQ(morlix_remove_vlr(handle_, "C", 1), 1);
  // An empty list has its own message, different from the one for a record that is absent from a
  // filled list.
  EXPECT_EQ(Error(), "cannot remove VLR with user_id 'C' and record_id 1 because header has no VLRs");
}

TEST_F(EditingTest, RemovingAnAbsentVlrFailsAndChangesNothing) {
  Add("A", 1, {1});
  EXPECT_EQ(morlix_remove_vlr(handle_, "A", 2), 1);
  EXPECT_EQ(Error(), "cannot find VLR with user_id 'A' and record_id 2 among the 1 VLRs in the header");
  // "AB" begins with the id that is present, so a comparison by prefix would wrongly find it.
  EXPECT_EQ(morlix_remove_vlr(handle_, "AB", 1), 1);
  EXPECT_EQ(Header()->number_of_variable_length_records, 1u);
  EXPECT_EQ(Header()->offset_to_point_data, 227u + 54 + 1);
}

TEST_F(EditingTest, EditedHeaderIsWrittenAndReadBack) {
  Add("first", 10, {1, 2, 3});
  Add("second", 20, {4, 5});
  // Removes the first record, so the one that is left has been moved before it is written.
  ASSERT_EQ(morlix_remove_vlr(handle_, "first", 10), 0);
  OpenWriter("edited.mrx", 1);  // the offset check of the writer passes
  ASSERT_EQ(morlix_close_writer(handle_), 0) << Error();
  // Drops the edited header, so that everything checked below must come from the file.
  ASSERT_EQ(morlix_clean(handle_), 0);
  morlix_BOOL compressed = 0;
  ASSERT_EQ(morlix_open_reader(handle_, morlix_test::TempPath("edited.mrx").c_str(), &compressed), 0) << Error();
  EXPECT_EQ(compressed, 1);
  // The file also holds the compression VLR, but the reader does not count it among the header's
  // records.
  ASSERT_EQ(Header()->number_of_variable_length_records, 1u);
  EXPECT_EQ(Field(Vlr(0).user_id, 16), "second");
  EXPECT_EQ(Payload(0), (std::vector<morlix_U8>{4, 5}));
  EXPECT_EQ(morlix_close_reader(handle_), 0);
}

// --- Argument and state tests ---

struct Call {
  // A label for failure output only; several entries may share it.
  const char* name;
  // Runs the call on the given handle and returns its result: 0 for success, 1 for failure.
  std::function<morlix_I32(morlix_POINTER)> run;
  // The complete error text, compared for equality.
  const char* message;
};

// Each key is four 16-bit values, or 8 bytes. The state tests reuse these arrays as valid
// arguments.
const morlix_geokey_struct kKeys[3] = {{1024, 0, 1, 1}, {2048, 0, 1, 4326}, {3076, 0, 1, 9001}};
const double kDoubles[2] = {6378137.0, 298.257223563};

// Bad arguments; their tests come before the state tests.
const std::vector<Call> kBadArguments = {
    {"add_vlr", [](morlix_POINTER h) { return morlix_add_vlr(h, nullptr, 1, 0, nullptr, nullptr); },
     "morlix_CHAR pointer 'user_id' is zero"},
    {"add_vlr", [](morlix_POINTER h) { return morlix_add_vlr(h, "x", 1, 5, nullptr, nullptr); },
     "record_length_after_header of VLR is 5 but data pointer is zero"},
    {"remove_vlr", [](morlix_POINTER h) { return morlix_remove_vlr(h, nullptr, 1); },
     "morlix_CHAR pointer 'user_id' is zero"},
    {"set_geokeys", [](morlix_POINTER h) { return morlix_set_geokeys(h, 0, kKeys); }, "number of key_entries is zero"},
    {"set_geokeys", [](morlix_POINTER h) { return morlix_set_geokeys(h, 3, nullptr); },
     "morlix_geokey_struct pointer 'key_entries' is zero"},
    {"set_geodouble_params", [](morlix_POINTER h) { return morlix_set_geodouble_params(h, 0, kDoubles); },
     "number of geodouble_params is zero"},
    {"set_geodouble_params", [](morlix_POINTER h) { return morlix_set_geodouble_params(h, 2, nullptr); },
     "morlix_F64 pointer 'geodouble_params' is zero"},
    {"set_geoascii_params", [](morlix_POINTER h) { return morlix_set_geoascii_params(h, 0, "text"); },
     "number of geoascii_params is zero"},
    {"set_geoascii_params", [](morlix_POINTER h) { return morlix_set_geoascii_params(h, 4, nullptr); },
     "morlix_CHAR pointer 'geoascii_params' is zero"},
    {"add_attribute", [](morlix_POINTER h) { return morlix_add_attribute(h, 10, "a", nullptr, 1.0, 0.0); },
     "morlix_U32 'type' is 10 but needs to be between 0 and 9"},
    {"add_attribute", [](morlix_POINTER h) { return morlix_add_attribute(h, 0, nullptr, nullptr, 1.0, 0.0); },
     "morlix_CHAR pointer 'name' is zero"},
    {"create_morlix_vlr",
     [](morlix_POINTER h) {
       // The size pointer is valid here and the buffer pointer in the next entry, so each call has
       // exactly one bad argument.
       morlix_U32 size = 0;
       return morlix_create_morlix_vlr(h, nullptr, &size);
     },
     "morlix_U8 pointer 'vlr' is zero"},
    {"create_morlix_vlr",
     [](morlix_POINTER h) {
       morlix_U8* vlr = nullptr;
       return morlix_create_morlix_vlr(h, &vlr, nullptr);
     },
     "morlix_U32 pointer 'vlr_size' is zero"},
};

TEST_F(EditingTest, ArgumentTestsComeBeforeTheStateTests) {
  // With a writer open, the edits in the table would be refused for their state as well. Getting
  // the argument's message shows which test runs first.
  OpenWriter("arguments.las");
  for (const Call& c : kBadArguments) {
    EXPECT_EQ(c.run(handle_), 1) << c.name;
    EXPECT_EQ(Error(), c.message) << c.name;
  }
  EXPECT_EQ(morlix_close_writer(handle_), 0);
  EXPECT_EQ(morlix_add_vlr(nullptr, "x", 1, 0, nullptr, nullptr), 1) << "a null handle fails without a message";
}

// An edit with valid arguments, so that the open writer or reader is the only reason to refuse it,
// and the message expected in each of the two states.
struct StateCase {
  const char* name;
  std::function<morlix_I32(morlix_POINTER)> run;
  const char* while_writing;
  const char* while_reading;
};

// Edits that need a handle with neither a writer nor a reader open. Both refusal tests walk this
// table, so a new editing call of this kind needs just one entry here.
const std::vector<StateCase> kIdleOnlyEdits = {
    {"add_vlr", [](morlix_POINTER h) { return morlix_add_vlr(h, "x", 1, 0, nullptr, nullptr); },
     "cannot add vlr after writer was opened", "cannot add vlr after reader was opened"},
    {"remove_vlr", [](morlix_POINTER h) { return morlix_remove_vlr(h, "x", 1); },
     "cannot remove vlr after writer was opened", "cannot remove vlr after reader was opened"},
    {"set_geokeys", [](morlix_POINTER h) { return morlix_set_geokeys(h, 3, kKeys); },
     "cannot set geokeys after writer was opened", "cannot set geokeys after reader was opened"},
    {"set_geodouble_params", [](morlix_POINTER h) { return morlix_set_geodouble_params(h, 2, kDoubles); },
     "cannot set geodouble_params after writer was opened", "cannot set geodouble_params after reader was opened"},
    {"set_geoascii_params", [](morlix_POINTER h) { return morlix_set_geoascii_params(h, 4, "text"); },
     "cannot set geoascii_params after writer was opened", "cannot set geoascii_params after reader was opened"},
    {"add_attribute", [](morlix_POINTER h) { return morlix_add_attribute(h, 0, "a", nullptr, 1.0, 0.0); },
     "cannot add attribute after writer was opened", "cannot add attribute after reader was opened"},
    {"auto_offset", morlix_auto_offset, "cannot auto offset after writer was opened",
     "cannot auto offset after reader was opened"},
};

// The two calls that work in every state.
void ExpectAnyStateCallsWork(morlix_POINTER handle) {
  EXPECT_EQ(morlix_check_for_integer_overflow(handle), 0);
  // The buffer belongs to the handle and is released by morlix_clean, so it is not freed here.
  morlix_U8* vlr = nullptr;
  morlix_U32 size = 0;
  EXPECT_EQ(morlix_create_morlix_vlr(handle, &vlr, &size), 0);
  // 54 + 34 + 2 * 6 = 100, the size for the default point format. A test that changes the format
  // cannot use this helper as it is.
  EXPECT_EQ(size, 100u);
}

TEST_F(EditingTest, WriterRefusesEditsAndLeavesTheHeaderAlone) {
  Add("keep", 1, {1, 2});
  OpenWriter("refuse.las");
  for (const StateCase& c : kIdleOnlyEdits) {
    EXPECT_EQ(c.run(handle_), 1) << c.name;
    EXPECT_EQ(Error(), c.while_writing) << c.name;
  }
  // The table contains calls that would add, remove or replace records, so an unchanged count and
  // offset show that a refusal happens before any edit.
  EXPECT_EQ(Header()->number_of_variable_length_records, 1u);
  EXPECT_EQ(Header()->offset_to_point_data, 227u + 54 + 2);
  ExpectAnyStateCallsWork(handle_);
  EXPECT_EQ(morlix_close_writer(handle_), 0) << Error();
}

TEST_F(EditingTest, ReaderRefusesEditsAndLeavesTheHeaderAlone) {
  Add("keep", 1, {1, 2});
  // The record is written to the file and read back, so the header under test is the one that the
  // reader loaded.
  OpenReader("refuse-read.las");
  for (const StateCase& c : kIdleOnlyEdits) {
    EXPECT_EQ(c.run(handle_), 1) << c.name;
    EXPECT_EQ(Error(), c.while_reading) << c.name;
  }
  EXPECT_EQ(Header()->number_of_variable_length_records, 1u);
  ExpectAnyStateCallsWork(handle_);
  EXPECT_EQ(morlix_close_reader(handle_), 0) << Error();
}

// --- GeoTIFF records ---

TEST_F(EditingTest, GeoKeysRecordIsTheDirectoryEntryFollowedByTheKeys) {
  ASSERT_EQ(morlix_set_geokeys(handle_, 3, kKeys), 0) << Error();
  ASSERT_EQ(Header()->number_of_variable_length_records, 1u);
  const morlix_vlr_struct& vlr = Vlr(0);
  EXPECT_EQ(Field(vlr.user_id, 16), "LASF_Projection");
  EXPECT_EQ(vlr.record_id, 34735);
  // The directory entry of 8 bytes and three keys of 8 bytes each.
  ASSERT_EQ(vlr.record_length_after_header, 32);
  EXPECT_EQ(Field(vlr.description, 32), LibraryText());
  // Four values per row of the directory. The fourth, 3, is the number of keys that follow, and
  // the rest are kKeys in order.
  const std::vector<morlix_U16> expected = {1, 1, 0, 3, 1024, 0, 1, 1, 2048, 0, 1, 4326, 3076, 0, 1, 9001};
  for (size_t i = 0; i < expected.size(); i++) EXPECT_EQ(U16At(vlr.data, 2 * i), expected[i]) << "value " << i;
  EXPECT_EQ(Header()->offset_to_point_data, 227u + 54 + 32);

  // Passes only the second key, the one that holds 4326.
  ASSERT_EQ(morlix_set_geokeys(handle_, 1, kKeys + 1), 0) << Error();
  ASSERT_EQ(Header()->number_of_variable_length_records, 1u) << "the directory is replaced";
  ASSERT_EQ(Vlr(0).record_length_after_header, 16);
  // Byte 6 is the key count, now 1. Byte 14 below is the last value of the only key: 8 bytes of
  // directory entry plus 6.
  EXPECT_EQ(U16At(Vlr(0).data, 6), 1);
  EXPECT_EQ(U16At(Vlr(0).data, 14), 4326);
  EXPECT_EQ(Header()->offset_to_point_data, 227u + 54 + 16);
}

TEST_F(EditingTest, GeoParamsRecordsHoldTheirValues) {
  ASSERT_EQ(morlix_set_geodouble_params(handle_, 2, kDoubles), 0) << Error();
  // The count alone sets the length: seven characters are stored without a terminator.
  ASSERT_EQ(morlix_set_geoascii_params(handle_, 7, "WGS 84|"), 0) << Error();
  ASSERT_EQ(Header()->number_of_variable_length_records, 2u);
  EXPECT_EQ(Vlr(0).record_id, 34736);
  ASSERT_EQ(Vlr(0).record_length_after_header, 16);
  EXPECT_EQ(F64At(Vlr(0).data, 0), 6378137.0);
  EXPECT_EQ(F64At(Vlr(0).data, 8), 298.257223563);
  EXPECT_EQ(Field(Vlr(1).user_id, 16), "LASF_Projection");
  EXPECT_EQ(Vlr(1).record_id, 34737);
  const std::vector<morlix_U8> text = Payload(1);
  EXPECT_EQ(std::string(text.begin(), text.end()), "WGS 84|");
  // Two VLR headers, 16 bytes for the two doubles and 7 characters: 227 + 108 + 16 + 7 = 358.
  EXPECT_EQ(Header()->offset_to_point_data, 227u + 2 * 54 + 16 + 7);
}

TEST_F(EditingTest, GeoRecordsLongerThanSixteenBitsAreRefused) {
  // Each source holds one element more than fits, so the oversized call still has real data behind
  // its pointer. For the keys, 8191 plus the directory entry are 8192 * 8 = 65536 bytes, one more
  // than a 16-bit length can express.
  const std::vector<morlix_geokey_struct> keys(8191, morlix_geokey_struct{1, 0, 1, 1});
  const std::vector<double> doubles(8192, 1.0);
  const std::string text(65536, 'a');
  struct Case {
    const char* name;
    std::function<morlix_I32(morlix_U32)> run;
    morlix_U32 most;  // the largest count that fits
    morlix_U16 record_id;
    const char* refusal;
  };
  const Case cases[] = {
      {"keys", [&](morlix_U32 n) { return morlix_set_geokeys(handle_, n, keys.data()); }, 8190, 34735,
       "number of key_entries 8191 is more than the 8190 that fit into a VLR"},
      {"doubles", [&](morlix_U32 n) { return morlix_set_geodouble_params(handle_, n, doubles.data()); }, 8191, 34736,
       "number of geodouble_params 8192 is more than the 8191 that fit into a VLR"},
      {"ascii", [&](morlix_U32 n) { return morlix_set_geoascii_params(handle_, n, text.data()); }, 65535, 34737,
       "number of geoascii_params 65536 is more than the 65535 that fit into a VLR"},
  };
  for (const Case& c : cases) {
    // Empties the header so that index 0 below is the record of this case.
    ASSERT_EQ(morlix_clean(handle_), 0);
    // The oversized call comes first, while the header is still empty, so that a record left
    // behind by the refusal would show in the count.
    EXPECT_EQ(c.run(c.most + 1), 1) << c.name;
    EXPECT_EQ(Error(), c.refusal);
    EXPECT_EQ(Header()->number_of_variable_length_records, 0u) << c.name;
    ASSERT_EQ(c.run(c.most), 0) << c.name << ": " << Error();
    EXPECT_EQ(Vlr(0).record_id, c.record_id);
    // The largest payloads are 8191 * 8 = 65528 bytes for keys and for doubles, and 65535 for
    // text. A length that had wrapped around would be far smaller.
    EXPECT_GE(Vlr(0).record_length_after_header, 65528) << c.name;
  }
}

// --- Extra-bytes attributes ---

TEST_F(EditingTest, AddAttributeWritesItsDescriptorAndGrowsTheRecord) {
  ASSERT_EQ(morlix_add_attribute(handle_, 3, "height above ground", "in cm", 0.01, 0.0), 0) << Error();
  ASSERT_EQ(Header()->number_of_variable_length_records, 1u);
  const morlix_vlr_struct& vlr = Vlr(0);
  EXPECT_EQ(Field(vlr.user_id, 16), "LASF_Spec");
  EXPECT_EQ(vlr.record_id, 4);
  ASSERT_EQ(vlr.record_length_after_header, 192);
  const morlix_U8* d = vlr.data;
  EXPECT_EQ(U16At(d, 0), 0);
  EXPECT_EQ(d[2], 4) << "type 3 is stored as data type 4 (I16)";
  // 0x18 is 8 + 16. The bit for the offset is set even though the offset given is 0.0.
  EXPECT_EQ(d[3], 0x18) << "scale and offset are both relevant";
  EXPECT_EQ(Field(reinterpret_cast<const char*>(d + 4), 32), "height above ground");
  // The scale takes three slots of 8 bytes, at 112, 120 and 128. An attribute with a single value
  // uses the first, and the other two hold a neutral 1.0.
  EXPECT_EQ(F64At(d, 112), 0.01);
  EXPECT_EQ(F64At(d, 120), 1.0);
  EXPECT_EQ(F64At(d, 128), 1.0);
  EXPECT_EQ(F64At(d, 136), 0.0);
  EXPECT_EQ(Field(reinterpret_cast<const char*>(d + 160), 32), "in cm");
  EXPECT_EQ(Header()->offset_to_point_data, 227u + 54 + 192);
  EXPECT_EQ(Header()->point_data_record_length, 28) << "the caller grows the point record";
  // Copied now, because the next call replaces the record and its payload.
  const std::vector<morlix_U8> first = Payload(0);

  ASSERT_EQ(morlix_add_attribute(handle_, 9, "second", nullptr, 2.0, -5.0), 0) << Error();
  ASSERT_EQ(Header()->number_of_variable_length_records, 1u) << "the record is rewritten";
  // Two descriptors of 192 bytes in a single record. The second starts at byte 192, which is why
  // 192 is added to each position below.
  ASSERT_EQ(Vlr(0).record_length_after_header, 384);
  const std::vector<morlix_U8> both = Payload(0);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), both.begin()));
  EXPECT_EQ(both[192 + 2], 10) << "type 9 is F64";
  EXPECT_EQ(F64At(both.data(), 192 + 112), 2.0);
  EXPECT_EQ(F64At(both.data(), 192 + 136), -5.0);
  EXPECT_EQ(Header()->offset_to_point_data, 227u + 54 + 384);
}

TEST_F(EditingTest, AddAttributeExtendsTheDescriptorsOfASetHeader) {
  std::vector<morlix_U8> descriptor(192, 0);
  descriptor[2] = 1;  // U8
  memcpy(&descriptor[4], "loaded", 6);
  morlix_vlr_struct vlr = {};
  // The nine characters need no terminator, since the struct was zeroed and the rest of the field
  // is already padding.
  memcpy(vlr.user_id, "LASF_Spec", 9);
  vlr.record_id = 4;
  vlr.record_length_after_header = 192;
  vlr.data = descriptor.data();
  // Starts from the handle's header to keep its other fields usable, then replaces the count, the
  // pointer and the offset. These three have to agree with each other.
  morlix_header_struct header = *Header();
  header.number_of_variable_length_records = 1;
  header.vlrs = &vlr;
  header.offset_to_point_data = 227 + 54 + 192;
  ASSERT_EQ(morlix_set_header(handle_, &header), 0) << Error();

  ASSERT_EQ(morlix_add_attribute(handle_, 0, "added", nullptr, 1.0, 0.0), 0) << Error();
  ASSERT_EQ(Header()->number_of_variable_length_records, 1u);
  const std::vector<morlix_U8> payload = Payload(0);
  ASSERT_EQ(payload.size(), 384u);
  // The descriptor that came in with the header must stay first and unchanged, with the new one
  // appended after it.
  EXPECT_TRUE(std::equal(descriptor.begin(), descriptor.end(), payload.begin()));
  EXPECT_EQ(Field(reinterpret_cast<const char*>(&payload[192 + 4]), 32), "added");
  EXPECT_EQ(Header()->offset_to_point_data, 227u + 54 + 384);
}

TEST_F(EditingTest, AddAttributeStopsWhereTheRecordLengthEnds) {
  char name[32];
  // 341 descriptors take 341 * 192 = 65472 bytes. One more would need 65664, above the 65535 that
  // the 16-bit length can hold.
  for (int i = 0; i < 341; i++) {
    snprintf(name, sizeof(name), "a%d", i);
    ASSERT_EQ(morlix_add_attribute(handle_, 0, name, nullptr, 1.0, 0.0), 0) << i << ": " << Error();
  }
  ASSERT_EQ(Vlr(0).record_length_after_header, 341 * 192);
  EXPECT_EQ(morlix_add_attribute(handle_, 0, "one too many", nullptr, 1.0, 0.0), 1);
  EXPECT_EQ(Error(), "adding the new extra bytes VLR with the additional attribute 'one too many'");
  // The failed call must leave the full record in place, although extending it means replacing it.
  EXPECT_EQ(Vlr(0).record_length_after_header, 341 * 192);
  EXPECT_EQ(Header()->offset_to_point_data, 227u + 54 + 341 * 192);
}

TEST_F(EditingTest, AttributeAndItsExtraBytesSurviveACompressedFile) {
  ASSERT_EQ(morlix_add_attribute(handle_, 3, "height", nullptr, 0.01, 0.0), 0) << Error();
  // Type 3 is a 16-bit integer, so the record grows by 2 bytes. This has to happen before the
  // writer is opened, which sets up the extra bytes of the point from this length.
  Header()->point_data_record_length += 2;
  Header()->number_of_point_records = 5;
  OpenWriter("attribute.mrx", 1);
  for (int i = 0; i < 5; i++) {
    morlix_point_struct* p = Point();
    ASSERT_EQ(p->num_extra_bytes, 2);
    p->X = i * 100;
    // The largest values are 4 * 7 = 28 and 255, so both patterns fit into a byte, and they differ
    // from point to point.
    p->extra_bytes[0] = static_cast<morlix_U8>(i * 7);
    p->extra_bytes[1] = static_cast<morlix_U8>(255 - i);
    ASSERT_EQ(morlix_write_point(handle_), 0) << Error();
  }
  ASSERT_EQ(morlix_close_writer(handle_), 0) << Error();
  // Kept aside before morlix_clean drops the header, to be compared with what the reader loads.
  const std::vector<morlix_U8> descriptors = Payload(0);

  ASSERT_EQ(morlix_clean(handle_), 0);
  morlix_BOOL compressed = 0;
  ASSERT_EQ(morlix_open_reader(handle_, morlix_test::TempPath("attribute.mrx").c_str(), &compressed), 0) << Error();
  // The default 28 bytes plus the 2 for the attribute.
  EXPECT_EQ(Header()->point_data_record_length, 30);
  ASSERT_EQ(Header()->number_of_variable_length_records, 1u);
  EXPECT_EQ(Payload(0), descriptors);
  for (int i = 0; i < 5; i++) {
    ASSERT_EQ(morlix_read_point(handle_), 0) << Error();
    EXPECT_EQ(Point()->X, i * 100);
    EXPECT_EQ(Point()->extra_bytes[0], i * 7);
    EXPECT_EQ(Point()->extra_bytes[1], 255 - i);
  }
  EXPECT_EQ(morlix_close_reader(handle_), 0);
}

// --- Offsets and quantization ---

struct AutoOffsetCase {
  double min, max, scale, offset;
};

TEST_F(EditingTest, AutoOffsetRoundsTheCentreDownToTenMillionUnits) {
  // The centre is divided by the scale, rounded down to a multiple of ten million units and scaled
  // back. In the first case 523500 / 0.01 = 52350000 units, rounded down to 50000000, gives
  // 500000. Rounding goes toward minus infinity: -123.4 at 0.001 is -123400 units, which becomes
  // -10000000 and gives -10000.
  const AutoOffsetCase cases[] = {
      {523000.0, 524000.0, 0.01, 500000.0},
      {-130.0, -116.8, 0.001, -10000.0},
      {0.0, 0.0, 0.01, 0.0},
      {-1.0, 1.0, 0.01, 0.0},
      {12345678.9, 12345679.9, 1.0, 10000000.0},
      {-0.5, -0.1, 0.01, -100000.0},
  };
  for (const AutoOffsetCase& c : cases) {
    // The header is not cleaned between cases, so the offsets of the previous case are still set
    // and must not influence the new ones.
    morlix_header_struct* h = Header();
    h->min_x = h->min_y = h->min_z = c.min;
    h->max_x = h->max_y = h->max_z = c.max;
    h->x_scale_factor = h->y_scale_factor = h->z_scale_factor = c.scale;
    ASSERT_EQ(morlix_auto_offset(handle_), 0) << c.min << ": " << Error();
    EXPECT_DOUBLE_EQ(h->x_offset, c.offset) << c.min;
    EXPECT_DOUBLE_EQ(h->y_offset, c.offset) << c.min;
    EXPECT_DOUBLE_EQ(h->z_offset, c.offset) << c.min;
  }
}

TEST_F(EditingTest, AutoOffsetRejectsBadScalesAndCentres) {
  // Compares false with everything, so a plain range test could let it through. Its printed form
  // depends on the platform, hence the check by prefix.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::function<void(morlix_header_struct*)> spoil;
    const char* message;  // null: only the prefix below is checked
    const char* prefix;
  };
  const Case cases[] = {
      {[](morlix_header_struct* h) { h->x_scale_factor = 0.0; }, "invalid x scale_factor 0 in header", nullptr},
      {[](morlix_header_struct* h) { h->y_scale_factor = 3e307; }, "invalid y scale_factor 3e+307 in header", nullptr},
      {[](morlix_header_struct* h) { h->z_scale_factor = -0.01; }, "invalid z scale_factor -0.01 in header", nullptr},
      {[nan](morlix_header_struct* h) { h->x_scale_factor = nan; }, nullptr, "invalid x scale_factor "},
      {[](morlix_header_struct* h) {
         // Two faults at once: a bad scale in y and a bad centre in x. The message must name the
         // scale.
         h->y_scale_factor = 0.0;
         h->min_x = h->max_x = 3e307;
       },
       "invalid y scale_factor 0 in header", nullptr},  // all scales are tested before any centre
      {[](morlix_header_struct* h) { h->min_x = h->max_x = 3e307; },
       "invalid x coordinate at center of bounding box (min: 3e+307 max: 3e+307)", nullptr},
      {[](morlix_header_struct* h) { h->min_y = h->max_y = -3e307; },
       "invalid y coordinate at center of  bounding box (min: -3e+307 max: -3e+307)", nullptr},
      {[](morlix_header_struct* h) { h->min_z = h->max_z = 1e308; },
       "invalid z coordinate at center of  bounding box (min: 1e+308 max: 1e+308)", nullptr},
      {[](morlix_header_struct* h) {
         // 1e10 / 1e-300 would be 1e310, beyond the range of a double, although the scale and the
         // centre each pass their own test.
         h->x_scale_factor = 1e-300;
         h->min_x = h->max_x = 1e10;
       },
       "cannot auto offset x: center 1e+10 of bounding box is too far from 0 for scale factor 1e-300", nullptr},
  };
  for (const Case& c : cases) {
    // Restores the default header, so that the fault of the previous case does not carry over.
    ASSERT_EQ(morlix_clean(handle_), 0);
    morlix_header_struct* h = Header();
    // Three different values, so that an offset that was overwritten or swapped between axes shows
    // up below.
    h->x_offset = 1.0;
    h->y_offset = 2.0;
    h->z_offset = 3.0;
    c.spoil(h);
    EXPECT_EQ(morlix_auto_offset(handle_), 1);
    if (c.message) {
      // Compared in full, including the two spaces after "center of" that the messages for y and z
      // have and the one for x does not.
      EXPECT_EQ(Error(), c.message);
    } else {
      // rfind with a start position of 0 can match only at the beginning, which makes this a test
      // for the prefix.
      EXPECT_EQ(Error().rfind(c.prefix, 0), 0u) << Error();
    }
    EXPECT_EQ(h->x_offset, 1.0);
    EXPECT_EQ(h->y_offset, 2.0);
    EXPECT_EQ(h->z_offset, 3.0);
  }
}

TEST_F(EditingTest, AutoOffsetPutsTheOldOffsetsBackWhenTheBoundsWouldNotSurvive) {
  morlix_header_struct* h = Header();
  h->x_offset = 123.0;
  h->y_offset = 456.0;
  h->min_x = 0.0;
  h->max_x = 30000000.0;
  h->x_scale_factor = 0.001;
  // The centre gives an offset of 15000000, from which min_x is 1.5e10 units
  // away: more than 32 bits hold.
  EXPECT_EQ(morlix_auto_offset(handle_), 1);
  // The value out of range comes back as -2147483648 units: 15000000 - 2147483.648 = 12852516.352,
  // printed as 1.28525e+07. Going from 0 to a positive number counts as a sign flip.
  EXPECT_EQ(Error(),
            "quantization sign flip for min_x from 0 to 1.28525e+07. set scale factor for x coarser than 0.001\n");
  EXPECT_EQ(h->x_offset, 123.0);
  // The complaint is about x, but the y offset has to be restored as well.
  EXPECT_EQ(h->y_offset, 456.0);
}

// The member pointer selects which bound of the header to spoil, so one loop can cover all six.
// The offset applies to the x axis only.
struct OverflowCase {
  double morlix_header_struct::*bound;
  double value;
  double x_offset;
  const char* message;
};

TEST_F(EditingTest, IntegerOverflowCheckNamesTheFirstBoundThatDoesNotSurvive) {
  // At a scale of 0.001, 30000000 is 3e10 units, which does not fit into 32 bits and comes back as
  // -2147483648 units, or -2.14748e+06. The sign changed, so the flip is reported. From -30000000
  // the same value comes back but the sign agrees, so the message speaks of an overflow instead.
  const OverflowCase cases[] = {
      {&morlix_header_struct::max_x, 30000000.0, 0.0,
       "quantization sign flip for max_x from 3e+07 to -2.14748e+06. set scale factor for x coarser than 0.001\n"},
      {&morlix_header_struct::min_x, 30000000.0, 0.0,
       "quantization sign flip for min_x from 3e+07 to -2.14748e+06. set scale factor for x coarser than 0.001\n"},
      {&morlix_header_struct::min_y, 30000000.0, 0.0,
       "quantization sign flip for min_y from 3e+07 to -2.14748e+06. set scale factor for y coarser than 0.001\n"},
      {&morlix_header_struct::max_y, 30000000.0, 0.0,
       "quantization sign flip for max_y from 3e+07 to -2.14748e+06. set scale factor for y coarser than 0.001\n"},
      {&morlix_header_struct::min_z, 30000000.0, 0.0,
       "quantization sign flip for min_z from 3e+07 to -2.14748e+06. set scale factor for z coarser than 0.001\n"},
      {&morlix_header_struct::max_z, 30000000.0, 0.0,
       "quantization sign flip for max_z from 3e+07 to -2.14748e+06. set scale factor for z coarser than 0.001\n"},
      // Out of range without a sign flip: far below zero, or above a large
      // offset.
      {&morlix_header_struct::min_z, -30000000.0, 0.0,
       "quantization overflow for min_z of -3e+07. set scale factor for z coarser than 0.001\n"},
      {&morlix_header_struct::max_x, 130000000.0, 100000000.0,
       "quantization overflow for max_x of 1.3e+08. set scale factor for x coarser than 0.001\n"},
  };
  for (const OverflowCase& c : cases) {
    ASSERT_EQ(morlix_clean(handle_), 0);
    morlix_header_struct* h = Header();
    h->x_scale_factor = h->y_scale_factor = h->z_scale_factor = 0.001;
    h->x_offset = c.x_offset;
    // Both x bounds start at the offset, which is 0 units, so that the bound set next is the only
    // one out of range.
    h->min_x = h->max_x = c.x_offset;
    h->*c.bound = c.value;
    EXPECT_EQ(morlix_check_for_integer_overflow(handle_), 1) << c.message;
    EXPECT_EQ(Error(), c.message);
  }

  ASSERT_EQ(morlix_clean(handle_), 0);
  morlix_header_struct* h = Header();
  // At a scale of 0.01 this is 2147483600 units, 47 short of the largest 32-bit integer, so bounds
  // close to the limit have to pass.
  h->min_x = -21474836.0;
  h->max_x = 21474836.0;
  // Negative zero comes back as plain zero, and the differing sign bit must not be taken for a
  // sign flip.
  h->max_z = -0.0;
  EXPECT_EQ(morlix_check_for_integer_overflow(handle_), 0) << Error();
  EXPECT_EQ(Error(), "");
}

// --- The compression VLR as a buffer ---

TEST_F(EditingTest, CompressionVlrIsTheRecordAWriterStores) {
  struct Case {
    morlix_U8 format;
    morlix_U16 record_length;
    morlix_U32 size;  // 54 + 34 + 6 per item
  };
  // Format 0 has one item, format 1 has two and format 3 has three. The 3 extra bytes in the last
  // case (37 - 34) add a fourth: 54 + 34 + 4 * 6 = 112.
  const Case cases[] = {{0, 20, 94}, {1, 28, 100}, {3, 34, 106}, {3, 37, 112}};
  for (const Case& c : cases) {
    ASSERT_EQ(morlix_clean(handle_), 0);
    ASSERT_EQ(morlix_set_point_type_and_size(handle_, c.format, c.record_length), 0) << Error();
    morlix_U8* vlr = nullptr;
    morlix_U32 size = 0;
    ASSERT_EQ(morlix_create_morlix_vlr(handle_, &vlr, &size), 0) << Error();
    ASSERT_EQ(size, c.size) << "format " << int{c.format};
    EXPECT_EQ(U16At(vlr, 0), 0);
    // The name has 14 characters, and the two explicit zeros fill the field to 16.
    EXPECT_EQ(memcmp(vlr + 2, "morlix encoded\0\0", 16), 0);
    EXPECT_EQ(U16At(vlr, 18), 22204);
    // The stored length leaves out the 54 bytes of the VLR's own header.
    EXPECT_EQ(U16At(vlr, 20), size - 54);
    EXPECT_EQ(Field(reinterpret_cast<const char*>(vlr + 22), 32), LibraryText());

    // A header without VLRs puts the compression VLR right after its 227 bytes.
    const std::string name = "vlr-" + std::to_string(c.format) + "-" + std::to_string(c.record_length) + ".mrx";
    // The buffer from morlix_create_morlix_vlr is still needed after this writer has been opened
    // and closed, so no morlix_clean may come before the comparison.
    OpenWriter(name, 1);
    ASSERT_EQ(morlix_close_writer(handle_), 0) << Error();
    const std::vector<unsigned char> file = morlix_test::ReadFile(morlix_test::TempPath(name));
    // Stops the test if the file is too short, because the memcmp below would read past its end.
    ASSERT_GE(file.size(), 227u + size);
    EXPECT_EQ(memcmp(file.data() + 227, vlr, size), 0) << "format " << int{c.format};
  }
}

TEST_F(EditingTest, HandedOutBuffersStayValidUntilClean) {
  morlix_U8* first = nullptr;
  morlix_U32 first_size = 0;
  ASSERT_EQ(morlix_create_morlix_vlr(handle_, &first, &first_size), 0) << Error();
  const std::vector<morlix_U8> copy(first, first + first_size);
  // Changes the format so that the second buffer differs in size as well as in content: three
  // items make 106 bytes.
  ASSERT_EQ(morlix_set_point_type_and_size(handle_, 3, 34), 0);
  morlix_U8* second = nullptr;
  morlix_U32 second_size = 0;
  ASSERT_EQ(morlix_create_morlix_vlr(handle_, &second, &second_size), 0) << Error();
  // An edit of the header's records must not disturb the buffers already handed out.
  Add("other", 1, {1, 2, 3});
  EXPECT_NE(first, second);
  EXPECT_EQ(second_size, 106u);
  EXPECT_EQ(std::vector<morlix_U8>(first, first + first_size), copy) << "the first buffer is untouched";
  EXPECT_EQ(morlix_clean(handle_), 0);  // releases both; the sanitizer build checks nothing leaks
}

TEST_F(EditingTest, CompressionVlrFailsForAnUnknownPointFormat) {
  // Written straight into the header, past morlix_set_point_type_and_size, so the call itself has
  // to notice the bad format. The record length stays at its default of 28, which the message
  // repeats.
  Header()->point_data_format = 11;
  morlix_U8* vlr = nullptr;
  morlix_U32 size = 0;
  EXPECT_EQ(morlix_create_morlix_vlr(handle_, &vlr, &size), 1);
  EXPECT_EQ(Error(), "invalid combination of point_type 11 and point_size 28");
  // A failed call leaves the caller's pointer as it was.
  EXPECT_EQ(vlr, nullptr);
}

TEST_F(EditingTest, CompressionVlrLeavesTheOpenWritersPointRecordAlone) {
  // Format 1 takes 28 bytes, which leaves 3 extra bytes.
  ASSERT_EQ(morlix_set_point_type_and_size(handle_, 1, 31), 0);
  Header()->number_of_point_records = 3;
  OpenWriter("busy.mrx", 1);
  morlix_point_struct* p = Point();
  morlix_U8* extra_bytes = p->extra_bytes;
  // Set once and not touched again by the loop below. Finding 42 in every point read back shows
  // that the writer kept using this same buffer.
  p->extra_bytes[0] = 42;
  morlix_U8* vlr = nullptr;
  morlix_U32 size = 0;
  // Called while the writer is open and its point is partly filled, the moment when setting up the
  // items anew could disturb the point record.
  ASSERT_EQ(morlix_create_morlix_vlr(handle_, &vlr, &size), 0) << Error();
  // Two items for format 1 and one for the extra bytes: 54 + 34 + 18 = 106.
  EXPECT_EQ(size, 106u);
  EXPECT_EQ(p->extra_bytes, extra_bytes) << "the writer's extra-bytes buffer stays in place";
  EXPECT_EQ(p->num_extra_bytes, 3);
  EXPECT_EQ(p->extra_bytes[0], 42);
  for (int i = 0; i < 3; i++) {
    p->X = i;
    p->extra_bytes[1] = static_cast<morlix_U8>(i + 1);
    ASSERT_EQ(morlix_write_point(handle_), 0) << Error();
  }
  ASSERT_EQ(morlix_close_writer(handle_), 0) << Error();

  ASSERT_EQ(morlix_clean(handle_), 0);
  morlix_BOOL compressed = 0;
  ASSERT_EQ(morlix_open_reader(handle_, morlix_test::TempPath("busy.mrx").c_str(), &compressed), 0) << Error();
  // Reading the points back shows that the compressor's state came through the call as well, not
  // only the fields of the point.
  for (int i = 0; i < 3; i++) {
    ASSERT_EQ(morlix_read_point(handle_), 0) << Error();
    EXPECT_EQ(Point()->X, i);
    EXPECT_EQ(Point()->extra_bytes[0], 42);
    EXPECT_EQ(Point()->extra_bytes[1], i + 1);
  }
  EXPECT_EQ(morlix_close_reader(handle_), 0);
}

}  // namespace
