// Damaged and hostile LAS files: each is refused with a clear message, or
// read with the warning its damage deserves, and the handle that met it
// reads a good file right afterwards.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "morlix.h"
#include "support/api_handle.h"
#include "support/test_paths.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Copies sizeof(T) bytes out with memcpy because header fields sit at odd offsets too, such as the
// record length at 105. There is no bounds check: offset + sizeof(T) must lie within the bytes.
template <typename T>
T Get(const Bytes& bytes, size_t offset) {
  T value;
  memcpy(&value, bytes.data() + offset, sizeof(T));  // files and host are little-endian
  return value;
}

// Overwrites bytes in place and leaves the size alone, so the field must already exist. Callers
// spell out T because it sets how many bytes change: Put<uint16_t>(f, 94, 200) touches only bytes
// 94 and 95, while a deduced int would also overwrite the start of the next field.
template <typename T>
void Put(Bytes& bytes, size_t offset, T value) {
  memcpy(bytes.data() + offset, &value, sizeof(T));
}

using morlix_test::Handle;

// The good files the damage is done to: LAS 1.2 point format 1 with two VLRs
// (12 bytes and none) and ten points; the same points compressed.
constexpr uint32_t kPoints = 10;
// 347: the 227-byte header, the first VLR's 54-byte header with its 12-byte payload, and the
// second VLR's header, which therefore starts at 293. The damage table and the size check below
// depend on this layout.
constexpr uint32_t kPlainOffset = 227 + 54 + 12 + 54;
constexpr uint16_t kRecordLength = 28;

// Returns void because the ASSERT macros leave the function with a plain return. The payload and
// the VLR array are locals that outlive the writer's close.
void WriteGoodFile(const std::string& path, bool compress) {
  unsigned char payload[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  morlix_vlr_struct vlrs[2] = {};
  strncpy(vlrs[0].user_id, "first", 16);
  vlrs[0].record_id = 1;
  vlrs[0].record_length_after_header = 12;
  vlrs[0].data = payload;
  strncpy(vlrs[1].user_id, "second", 16);
  vlrs[1].record_id = 2;
  Handle writer;
  // A struct copy: the handle's own header changes only when morlix_set_header takes this one. The
  // VLR count, the pointer and the point offset have to agree, so they are set together.
  morlix_header_struct header = *writer.Header();
  header.number_of_variable_length_records = 2;
  header.vlrs = vlrs;
  header.offset_to_point_data = kPlainOffset;
  header.number_of_point_records = kPoints;
  ASSERT_EQ(morlix_set_header(writer.get(), &header), 0) << writer.Error();
  ASSERT_EQ(morlix_open_writer(writer.get(), path.c_str(), compress), 0) << writer.Error();
  morlix_point_struct* p = writer.Point();
  for (uint32_t i = 0; i < kPoints; i++) {
    // Values follow from the index, so a reader can check a point without a stored copy. Point 3
    // has X 300, Y -21, Z 9, intensity 4 and time 1003.0. IsGoodPoint repeats these formulas, and
    // both must change together.
    p->X = static_cast<int32_t>(i * 100);
    p->Y = -static_cast<int32_t>(i * 7);
    p->Z = static_cast<int32_t>(i * i);
    p->intensity = static_cast<uint16_t>(i + 1);
    p->return_number = 1;
    p->number_of_returns = 1;
    p->gps_time = 1000.0 + i;
    ASSERT_EQ(morlix_write_point(writer.get()), 0) << writer.Error();
  }
  ASSERT_EQ(morlix_close_writer(writer.get()), 0) << writer.Error();
}

// The point the good files hold at |index| matches the handle's point.
::testing::AssertionResult IsGoodPoint(const Handle& handle, uint32_t index) {
  const morlix_point_struct& p = *handle.Point();
  // The exact comparison of gps_time holds because 1000.0 plus a small integer has no rounding in
  // a double.
  if (p.X != static_cast<int32_t>(index * 100) || p.Y != -static_cast<int32_t>(index * 7) ||
      p.Z != static_cast<int32_t>(index * index) || p.intensity != index + 1 || p.gps_time != 1000.0 + index) {
    return ::testing::AssertionFailure() << "point " << index << " differs";
  }
  return ::testing::AssertionSuccess();
}

// Counts the entries of the Linux descriptor directory. Where it does not exist, the error code
// stops the loop and the result is 0, which the caller takes as "cannot tell". The descriptor that
// lists the directory may be counted too, but equally in both calls, so it cancels out.
size_t OpenDescriptors() {
  std::error_code error;
  size_t count = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    count++;
  }
  return count;
}

// One row of the table in Damages(). Rows are brace-initialised, so the field order matters; a
// refused file gives the first four values and leaves the rest at their defaults.
struct Damage {
  const char* name;
  bool compressed_source;
  std::function<void(Bytes&)> apply;
  // A refused file: the message. A tolerated one: nullptr, then the warning
  // (empty for none) and how many points read before the first failure.
  const char* error;
  // Compared with the handle's warning only when it is not empty.
  const char* warning = "";
  uint32_t readable = 0;
  // The full message of the read that follows the readable points. When it is set, those points
  // are only required to read, not to match: with a record length of 30 they start at shifted
  // bytes.
  const char* read_error = nullptr;
};

// The compression VLR of the compressed good file, as the writer placed it:
// after the two VLRs.
constexpr size_t kCompressionVlr = kPlainOffset;

std::vector<Damage> Damages() {
  // Offsets used below: 25 minor version, 94 header_size, 96 offset_to_point_data, 100 VLR count,
  // 104 point format, 105 record length, 107 point count. A VLR keeps its payload length at +20
  // and its payload at +54. The numbers in the messages follow from the layout: 0xFFFFFF00 - 347 =
  // 4294966693 bytes of user data; a first payload of 46 ends at 327 and leaves 20 bytes; two
  // items need 34 + 2 * 6 = 46 bytes, and 60000 need 360034.
  return {
      {"empty file", false, [](Bytes& f) { f.clear(); }, "reading header.file_signature"},
      {"signature differs in one letter", false, [](Bytes& f) { f[3] = 'G'; },
       "wrong file_signature. not a LAS/MRX file."},
      {"header cut in the VLRs", false, [](Bytes& f) { f.resize(300); }, "reading header.vlrs[1].user_id"},
      {"header_size below the standard size", false, [](Bytes& f) { Put<uint16_t>(f, 94, 200); },
       "header_size 200 is smaller than the 227 bytes of a LAS 1.2 header"},
      {"header_size 0 in LAS 1.0", false,
       [](Bytes& f) {
         f[25] = 0;
         Put<uint16_t>(f, 94, 0);
       },
       "header_size 0 is smaller than the 227 bytes of a LAS 1.0 header"},
      {"LAS 1.3 with a LAS 1.2 header", false, [](Bytes& f) { f[25] = 3; },
       "for LAS 1.3 header_size should at least be 235 but it is only 227"},
      {"LAS 1.4 with a LAS 1.3 header", false,
       [](Bytes& f) {
         f[25] = 4;
         // 235 satisfies LAS 1.3, so this row reaches the separate minimum of LAS 1.4.
         Put<uint16_t>(f, 94, 235);
       },
       "for LAS 1.4 header_size should at least be 375 but it is only 235"},
      {"offset_to_point_data below header_size", false, [](Bytes& f) { Put<uint32_t>(f, 96, 100); },
       "offset_to_point_data 100 is smaller than header_size 227"},
      {"offset_to_point_data far past the end", false, [](Bytes& f) { Put<uint32_t>(f, 96, 0xFFFFFF00u); },
       "reading 4294966693 bytes of data into header.user_data_after_header"},
      {"VLR count far larger than the room", false, [](Bytes& f) { Put<uint32_t>(f, 100, 1000000); }, nullptr,
       "only 0 bytes until point block after reading 2 of 1000000 vlrs. skipping remaining vlrs ...", kPoints},
      {"VLR count and offset far larger than the file", false,
       [](Bytes& f) {
         // With both fields at their maximum, only the start of the message is given, which leaves
         // open at which field reading runs out of bytes.
         Put<uint32_t>(f, 100, 0xFFFFFFFFu);
         Put<uint32_t>(f, 96, 0xFFFFFFFFu);
       },
       "reading "},
      {"three VLRs declared, room for two", false, [](Bytes& f) { Put<uint32_t>(f, 100, 3); }, nullptr,
       "only 0 bytes until point block after reading 2 of 3 vlrs. skipping remaining vlrs ...", kPoints},
      {"room for less than a VLR header left", false, [](Bytes& f) { Put<uint16_t>(f, 227 + 20, 46); }, nullptr,
       "only 20 bytes until point block after reading 1 of 2 vlrs. skipping remaining vlrs ...", kPoints},
      {"VLR payload runs past the point block", false, [](Bytes& f) { Put<uint16_t>(f, 227 + 20, 100); }, nullptr,
       "only 0 bytes until point block after reading 1 of 2 vlrs. skipping remaining vlrs ...", kPoints},
      {"second VLR payload runs past the point block", false, [](Bytes& f) { Put<uint16_t>(f, 293 + 20, 9); }, nullptr,
       "only 0 bytes until point block when trying to read 9 bytes into header.vlrs[1].data", kPoints},
      {"VLR reserved is neither 0xAABB nor 0", false, [](Bytes& f) { Put<uint16_t>(f, 227, 0x1234); }, nullptr,
       "wrong header.vlrs[0].reserved: 4660 != 0xAABB and 4660 != 0x0", kPoints},
      {"record length too short for the format", false, [](Bytes& f) { Put<uint16_t>(f, 105, 20); },
       "point_data_record_length 20 is too small for point_data_format 1, which needs 28 bytes"},
      {"record length one short", false, [](Bytes& f) { Put<uint16_t>(f, 105, 27); },
       "point_data_record_length 27 is too small for point_data_format 1, which needs 28 bytes"},
      {"unknown point format", false, [](Bytes& f) { f[104] = 11; },
       "invalid combination of point_data_format 11 and point_data_record_length 28"},
      {"compression bit without compression VLR", false, [](Bytes& f) { f[104] = 0x81; },
       "this file was compressed with an experimental version of Morlix. contact 'support@morlix.org' for "
       "assistance"},
      {"experimental bit without compression VLR", false, [](Bytes& f) { f[104] = 0x41; },
       "this file was compressed with an experimental version of Morlix. contact 'support@morlix.org' for "
       "assistance"},
      {"more points declared than stored", false, [](Bytes& f) { Put<uint32_t>(f, 107, kPoints + 2); }, nullptr, "",
       kPoints, "reading point 10 of 12 total points"},
      {"points cut inside a record", false, [](Bytes& f) { f.resize(kPlainOffset + 4 * kRecordLength + 5); }, nullptr,
       "", 4, "reading point 4 of 10 total points"},
      {"record length longer than the format", false, [](Bytes& f) { Put<uint16_t>(f, 105, 30); }, nullptr, "",
       (kPoints * kRecordLength) / 30, "reading point 9 of 10 total points"},
      {"compression VLR shorter than its items", true, [](Bytes& f) { Put<uint16_t>(f, kCompressionVlr + 20, 40); },
       "compression VLR has only 40 bytes but its 2 items need 46"},
      {"compression VLR shorter than its fixed fields", true,
       [](Bytes& f) { Put<uint16_t>(f, kCompressionVlr + 20, 20); },
       "compression VLR has only 20 bytes but needs at least 34"},
      {"compression VLR without payload", true, [](Bytes& f) { Put<uint16_t>(f, kCompressionVlr + 20, 0); },
       "this file was compressed with an experimental version of Morlix. contact 'support@morlix.org' for "
       "assistance"},
      {"unknown compressor", true, [](Bytes& f) { Put<uint16_t>(f, kCompressionVlr + 54, 9); },
       "compressor 9 not supported (Morlix v3.4r3) upgrade to the latest release of Morlix or contact "
       "'support@morlix.org' for assistance"},
      {"compression VLR with an item too large for the record", true,
       [](Bytes& f) { Put<uint16_t>(f, kCompressionVlr + 54 + 34 + 2, 21); },
       "POINT10 has size != 20 (Morlix v3.4r3) upgrade to the latest release of Morlix or contact "
       "'support@morlix.org' for assistance"},
      {"compression VLR counts items past its length", true,
       [](Bytes& f) { Put<uint16_t>(f, kCompressionVlr + 54 + 32, 60000); },
       "compression VLR has only 46 bytes but its 60000 items need 360034"},
  };
}

TEST(BadInput, EachIsRefusedOrToleratedAndTheHandleReadsOn) {
  const std::string plain = morlix_test::TempPath("good.las");
  const std::string compressed = morlix_test::TempPath("good.mrx");
  WriteGoodFile(plain, false);
  WriteGoodFile(compressed, true);
  // Kept in memory so that each row damages a fresh copy; index 1 is the compressed file, as
  // compressed_source selects it.
  const Bytes good[2] = {morlix_test::ReadFile(plain), morlix_test::ReadFile(compressed)};
  ASSERT_EQ(good[0].size(), kPlainOffset + kPoints * kRecordLength);
  // The caller's two VLRs and the compression VLR. With the next check, which finds its user_id
  // after the two reserved bytes, this proves that kCompressionVlr points where the rows expect
  // it.
  ASSERT_EQ(Get<uint32_t>(good[1], 100), 3u);
  ASSERT_EQ(std::string(reinterpret_cast<const char*>(&good[1][kCompressionVlr + 2])), "morlix encoded");

  const std::string damaged = morlix_test::TempPath("damaged.las");
  Handle handle;
  // Taken while no reader is open, so the count at the end must match it exactly.
  const size_t descriptors = OpenDescriptors();
  for (int round = 0; round < 2; round++) {  // a second round meets the handle in the state the first left
    for (const Damage& damage : Damages()) {
      SCOPED_TRACE(damage.name);
      Bytes bytes = good[damage.compressed_source ? 1 : 0];
      damage.apply(bytes);
      morlix_test::WriteFile(damaged, bytes);
      morlix_BOOL is_compressed;
      const int opened = morlix_open_reader(handle.get(), damaged.c_str(), &is_compressed);
      if (damage.error) {
        EXPECT_EQ(opened, 1);
        // rfind with position 0 finds the text only at the very start, so a row may give just the
        // beginning of a message.
        EXPECT_EQ(handle.Error().rfind(damage.error, 0), 0u) << handle.Error();
        // An open that should have failed is closed again, so that one wrong row does not disturb
        // the rows after it.
        if (opened == 0) morlix_close_reader(handle.get());
      } else {
        ASSERT_EQ(opened, 0) << handle.Error();
        if (damage.warning[0]) {
          EXPECT_EQ(handle.Warning(), damage.warning);
        }
        for (uint32_t i = 0; i < damage.readable; i++) {
          ASSERT_EQ(morlix_read_point(handle.get()), 0) << handle.Error();
          if (damage.read_error == nullptr) {
            EXPECT_TRUE(IsGoodPoint(handle, i));
          }
        }
        if (damage.read_error) {
          EXPECT_EQ(morlix_read_point(handle.get()), 1);
          EXPECT_EQ(handle.Error(), damage.read_error);
          EXPECT_EQ(handle.Warning(), "end-of-file") << "the reason";
          // The reader stays open: it seeks back and reads again.
          ASSERT_EQ(morlix_seek_point(handle.get(), 0), 0) << handle.Error();
          // The seek has to undo the end-of-file state as well: point 0 is then read and compared
          // by value, even in rows whose earlier points were not.
          ASSERT_EQ(morlix_read_point(handle.get()), 0) << handle.Error();
          EXPECT_TRUE(IsGoodPoint(handle, 0));
        }
        EXPECT_EQ(morlix_close_reader(handle.get()), 0) << handle.Error();
      }

      // The same handle reads both good files right away.
      for (const std::string& path : {plain, compressed}) {
        ASSERT_EQ(morlix_open_reader(handle.get(), path.c_str(), &is_compressed), 0) << handle.Error();
        // Also 2 for the compressed file, which stores 3: the reader does not show the compression
        // VLR in the header.
        EXPECT_EQ(handle.Header()->number_of_variable_length_records, 2u);
        for (uint32_t i = 0; i < kPoints; i++) {
          ASSERT_EQ(morlix_read_point(handle.get()), 0) << handle.Error();
          EXPECT_TRUE(IsGoodPoint(handle, i));
        }
        EXPECT_EQ(morlix_close_reader(handle.get()), 0) << handle.Error();
      }
    }
  }
  // Failed opens leave no file behind.
  if (descriptors > 0) {
    // Both rounds have run by now, so even one descriptor lost in one failed open would raise the
    // count.
    EXPECT_EQ(OpenDescriptors(), descriptors);
  }
}

// A VLR payload cut at the point block keeps what is there.
TEST(BadInput, VlrPayloadIsCutToTheRoomLeft) {
  const std::string plain = morlix_test::TempPath("good-for-cut.las");
  WriteGoodFile(plain, false);
  Bytes bytes = morlix_test::ReadFile(plain);
  // The first VLR's payload length becomes 100, although its payload starts at 281 and the points
  // at 347.
  Put<uint16_t>(bytes, 227 + 20, 100);
  const std::string damaged = morlix_test::TempPath("cut.las");
  morlix_test::WriteFile(damaged, bytes);
  Handle handle;
  morlix_BOOL is_compressed;
  ASSERT_EQ(morlix_open_reader(handle.get(), damaged.c_str(), &is_compressed), 0) << handle.Error();
  // 66 bytes are left after the first VLR header: its 12 bytes and the
  // second VLR's header, which is then missing.
  const morlix_header_struct& h = *handle.Header();
  ASSERT_EQ(h.number_of_variable_length_records, 1u);
  ASSERT_EQ(h.vlrs[0].record_length_after_header, 66);
  EXPECT_EQ(h.vlrs[0].data[11], 12);
  // The second VLR's header has become payload. The first 12 bytes are the original ones, the next
  // 2 are its reserved field, and then its user_id follows.
  EXPECT_EQ(memcmp(h.vlrs[0].data + 12 + 2, "second", 6), 0);
  EXPECT_EQ(h.offset_to_point_data, kPlainOffset);
  // The kept payload ends exactly at the point block, 227 + 54 + 66 = 347, so nothing is left over
  // as user data.
  EXPECT_EQ(h.user_data_after_header_size, 0u);
  for (uint32_t i = 0; i < kPoints; i++) {
    ASSERT_EQ(morlix_read_point(handle.get()), 0) << handle.Error();
    EXPECT_TRUE(IsGoodPoint(handle, i));
  }
  EXPECT_EQ(morlix_close_reader(handle.get()), 0);
}

}  // namespace
