// The configuration the header reader hands to the point reader: the items
// of a plain file's point format, or those of the compression VLR, and the
// stream left standing at the point block.
#include "las/header_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "api/handle.h"
#include "morlix.h"
#include "points/compressor_config.h"
#include "stream/bytestream_in_array.h"
#include "support/test_paths.h"

namespace morlix {
namespace {

using morlix_test::ReadFile;
using morlix_test::TempPath;

// Holds the three fields of a LASitem that the tests compare. With operator== a whole vector can
// be checked at once, so the number and the order of the items count too.
struct Item {
  LASitem::Type type;
  U16 size, version;
  bool operator==(const Item& other) const {
    return type == other.type && size == other.size && version == other.version;
  }
};

std::vector<Item> Items(const Morlix& config) {
  std::vector<Item> items;
  for (U16 i = 0; i < config.num_items; i++) {
    items.push_back({config.items[i].type, config.items[i].size, config.items[i].version});
  }
  return items;
}

// Writes one point of |format| and |record_length| through the public
// interface and returns the file's bytes.
std::vector<U8> WrittenFile(U8 format, U16 record_length, bool compress, U32 chunk_size = 50000) {
  const std::string path = TempPath("header-reader-source");
  morlix_POINTER handle = nullptr;
  morlix_create(&handle);
  morlix_header_struct* h = nullptr;
  morlix_get_header_pointer(handle, &h);
  // Formats 6 and up need the LAS 1.4 header of 375 bytes. No VLR stands between it and the points
  // of a plain file, so the offset to the points is 375 as well.
  if (format >= 6) {
    h->version_minor = 4;
    h->header_size = 375;
    h->offset_to_point_data = 375;
  }
  h->number_of_point_records = 1;
  h->extended_number_of_point_records = 1;
  // These are EXPECT and not ASSERT because a fatal assertion returns without a value, which does
  // not compile in a function that returns one.
  EXPECT_EQ(morlix_set_point_type_and_size(handle, format, record_length), 0);
  EXPECT_EQ(morlix_set_chunk_size(handle, chunk_size), 0);
  EXPECT_EQ(morlix_open_writer(handle, path.c_str(), compress), 0);
  EXPECT_EQ(morlix_write_point(handle), 0);
  EXPECT_EQ(morlix_close_writer(handle), 0);
  morlix_destroy(handle);
  return ReadFile(path);
}

// What a parse left behind, kept apart from the handle it ran on. The -1 in compressed is neither
// the 0 nor the 1 the tests expect, so a reader that never sets it fails the check.
struct Parsed {
  std::unique_ptr<Morlix> config;
  morlix_BOOL compressed = -1;
  I64 position = -1;
  std::string error;
  std::string warning;
  morlix_I64 points = -1;
};

// Runs the reader on bytes in memory. The position is taken after the call, so it shows where the
// reader left the stream, and everything is copied out before the local dll goes. A refused file
// gives a null config with the text in error, so callers test config before using it.
Parsed Parse(const std::vector<U8>& file) {
  morlix_dll dll;
  dll.input_stream = std::make_unique<ByteStreamInArrayLE>(file.data(), static_cast<I64>(file.size()));
  Parsed parsed;
  parsed.config = read_las_header(&dll, dll.input_stream.get(), &parsed.compressed);
  parsed.position = dll.input_stream->position();
  parsed.error = dll.error;
  parsed.warning = dll.warning;
  parsed.points = declared_point_count(dll.header);
  return parsed;
}

// Overwrites sizeof(T) bytes at |at| without checking the bounds. Calls name T explicitly, since a
// plain literal such as 0 would otherwise pick the width of int. memcpy is needed because fields
// such as the one at byte 131 are not aligned.
template <typename T>
void Put(std::vector<U8>* file, size_t at, T value) {
  memcpy(file->data() + at, &value, sizeof(value));
}

// Takes the offset to the points from the raw bytes 96 to 99, so that expected positions do not
// depend on the reader under test.
U32 OffsetOnDisk(const std::vector<U8>& file) {
  U32 offset;
  memcpy(&offset, &file[96], 4);
  return offset;
}

TEST(HeaderReaderConfiguration, PlainFilesGetTheItemsOfTheirFormat) {
  using T = LASitem;
  struct Case {
    U8 format;
    U16 record_length;
    std::vector<Item> items;
  };
  // Bytes beyond the fixed items become one trailing item: format 3 needs 20 + 8 + 6 = 34, so a
  // length of 39 leaves BYTE 5; format 8 needs 30 + 8 = 38, so 40 leaves BYTE14 2. Items of
  // uncompressed files have version 0.
  const Case cases[] = {
      {0, 20, {{T::POINT10, 20, 0}}},
      {3, 34, {{T::POINT10, 20, 0}, {T::GPSTIME11, 8, 0}, {T::RGB12, 6, 0}}},
      {3, 39, {{T::POINT10, 20, 0}, {T::GPSTIME11, 8, 0}, {T::RGB12, 6, 0}, {T::BYTE, 5, 0}}},
      {5, 63, {{T::POINT10, 20, 0}, {T::GPSTIME11, 8, 0}, {T::RGB12, 6, 0}, {T::WAVEPACKET13, 29, 0}}},
      {8, 40, {{T::POINT14, 30, 0}, {T::RGBNIR14, 8, 0}, {T::BYTE14, 2, 0}}},
      {9, 59, {{T::POINT14, 30, 0}, {T::WAVEPACKET14, 29, 0}}},
  };
  for (const Case& c : cases) {
    // The cast makes the trace show a number; a U8 would be printed as a character.
    SCOPED_TRACE(static_cast<int>(c.format));
    const std::vector<U8> file = WrittenFile(c.format, c.record_length, false);
    const Parsed parsed = Parse(file);
    ASSERT_NE(parsed.config, nullptr) << parsed.error;
    EXPECT_EQ(parsed.compressed, 0);
    EXPECT_EQ(parsed.config->compressor, COMPRESSOR_NONE);
    EXPECT_TRUE(Items(*parsed.config) == c.items);
    EXPECT_EQ(parsed.position, OffsetOnDisk(file));
  }
}

TEST(HeaderReaderConfiguration, CompressedFilesGetTheItemsOfTheirCompressionVlr) {
  using T = LASitem;
  // Format 1 takes 28 bytes, so a length of 30 adds a BYTE item of 2. The chunk size differs from
  // the helper's default of 50000.
  const std::vector<U8> file = WrittenFile(1, 30, true, 1000);
  const Parsed parsed = Parse(file);
  ASSERT_NE(parsed.config, nullptr) << parsed.error;
  EXPECT_EQ(parsed.compressed, 1);
  EXPECT_EQ(parsed.config->compressor, COMPRESSOR_POINTWISE_CHUNKED);
  EXPECT_EQ(parsed.config->coder, 0);
  EXPECT_EQ(parsed.config->chunk_size, 1000u);
  EXPECT_EQ(parsed.config->number_of_special_evlrs, -1);
  EXPECT_EQ(parsed.config->offset_to_special_evlrs, -1);
  const std::vector<Item> items = {{T::POINT10, 20, 2}, {T::GPSTIME11, 8, 2}, {T::BYTE, 2, 2}};
  EXPECT_TRUE(Items(*parsed.config) == items);
  // The stream stands at the point block of the file, compression VLR and all.
  EXPECT_EQ(parsed.position, OffsetOnDisk(file));
  // Header, VLR header, the fixed part of the compression record, then 6 bytes for each of the
  // three items: 333 in all.
  EXPECT_EQ(OffsetOnDisk(file), 227u + 54 + 34 + 18);
}

// Header fields whose damage the points survive: the file opens, and the
// warning says what is wrong (all of it, when several things are).
TEST(HeaderReaderDamage, SurvivableDamageOpensWithAWarning) {
  // The points and the file both end at byte 405, the number that the warnings about EVLRs quote.
  const std::vector<U8> plain14 = WrittenFile(6, 30, false);  // 375 + 30 bytes
  struct Case {
    const char* name;
    std::vector<U8> file;
    std::vector<std::string> warnings;
  };
  std::vector<Case> cases;
  {
    std::vector<U8> file = WrittenFile(1, 28, true);
    Put<F64>(&file, 131, 0.0);  // x_scale_factor
    cases.push_back({"scale factor 0", file, {"header.x_scale_factor 0 "}});
  }
  {
    // Two faults in one file: the second expected text begins with "; ", so the joining of the
    // warnings is checked as well.
    std::vector<U8> file = plain14;
    Put<U64>(&file, 235, 0);             // start of the first EVLR
    Put<U32>(&file, 243, 2);             // number of EVLRs
    Put<F64>(&file, 147, std::nan(""));  // z_scale_factor
    cases.push_back({"EVLRs at byte 0 and a scale factor that is not a number",
                     file,
                     {"header.z_scale_factor nan ",
                      "; the 2 EVLRs cannot start at byte 0, in front of the end of the points at byte 405"}});
  }
  {
    // The boundary case: byte 405 is not in front of the end of the points, yet no byte is left
    // there for an EVLR.
    std::vector<U8> file = plain14;
    Put<U64>(&file, 235, 405);
    Put<U32>(&file, 243, 1);
    cases.push_back({"EVLR at the end of the file", file, {"at or beyond the end of the file at byte 405"}});
  }
  // Far beyond the end, the distance from the start to the end of the file
  // does not fit the bytes between them.
  for (U64 start : {U64{405 + 4096}, U64{1} << 63, ~U64{0}}) {
    // As signed 64-bit values the last two starts would be negative (2^63 wraps, ~0 becomes -1),
    // so the warning must treat and print them as unsigned.
    std::vector<U8> file = plain14;
    Put<U64>(&file, 235, start);
    Put<U32>(&file, 243, 1);
    cases.push_back({"EVLR far beyond the end of the file", file,
                     {"the 1 EVLRs cannot start at byte " + std::to_string(start) +
                      ", at or beyond the end of the file at byte 405"}});
  }
  {
    std::vector<U8> file = plain14;
    file[25] = 7;  // LAS 1.7
    cases.push_back({"newer minor version", file, {"LAS 1.7 is newer than LAS 1.4"}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Parsed parsed = Parse(c.file);
    ASSERT_NE(parsed.config, nullptr) << parsed.error;
    for (const std::string& warning : c.warnings) {
      EXPECT_NE(parsed.warning.find(warning), std::string::npos) << parsed.warning;
    }
  }
  // The control: the unpatched file gives no warning, so those above come from the patches.
  const Parsed sound = Parse(plain14);
  EXPECT_EQ(sound.warning, "");
}

TEST(HeaderReaderDamage, HeadersThatCannotBeReadCorrectlyAreRefused) {
  const std::vector<U8> compressed = WrittenFile(3, 34, true);
  struct Case {
    const char* name;
    size_t at;
    U8 value;
    const char* error;
  };
  // In the format byte, bit 7 marks compression and the rest is the format: 0x8B is 0x80 + 11, and
  // 0xC3 is 0x80 + 67, where bit 6 stays part of the number.
  const Case cases[] = {
      {"LAS 2.2", 24, 2, "LAS version 2.2 is not supported"},
      {"LAS 0.2", 24, 0, "LAS version 0.2 is not supported"},
      {"compressed point format 11", 104, 0x8B, "point_data_format 11 is not a LAS point format (0 to 10)"},
      {"compressed point format with bit 6", 104, 0xC3, "point_data_format 67 is not a LAS point format"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<U8> file = compressed;
    file[c.at] = c.value;
    // Byte 25 is the minor version; setting it fixes the "2.2" and "0.2" in the expected messages.
    if (c.at == 24) file[25] = 2;
    const Parsed parsed = Parse(file);
    EXPECT_EQ(parsed.config, nullptr);
    EXPECT_NE(parsed.error.find(c.error), std::string::npos) << parsed.error;
  }
}

// A copy of the compression VLR right after the first: harmless when it
// repeats the first, unreadable when it describes other chunks.
TEST(HeaderReaderDamage, SecondCompressionVlrMustRepeatTheFirst) {
  const std::vector<U8> file = WrittenFile(1, 28, true);
  // The compression VLR is all that lies between the 227-byte header and the points, so this
  // difference is its full size: 54 + 34 + 2 * 6 = 100 for the two items of format 1.
  const U32 vlr_size = OffsetOnDisk(file) - 227;
  auto with_copy = [&](U32 copied_chunk_size) {
    std::vector<U8> doubled(file.begin(), file.begin() + OffsetOnDisk(file));
    doubled.insert(doubled.end(), file.begin() + 227, file.begin() + 227 + vlr_size);
    doubled.insert(doubled.end(), file.begin() + OffsetOnDisk(file), file.end());
    // The inserted copy pushes the points back by its own size, and the VLR count at byte 100 must
    // become 2 for the reader to come across it.
    Put<U32>(&doubled, 96, OffsetOnDisk(file) + vlr_size);
    Put<U32>(&doubled, 100, 2);
    // The copy begins where the points used to; its chunk size lies 12 bytes into the record,
    // after the 54-byte VLR header.
    Put<U32>(&doubled, OffsetOnDisk(file) + 54 + 12, copied_chunk_size);
    return doubled;
  };
  // 50000 is what the file was written with, so the copy stays identical byte for byte; 1000 below
  // changes that one field alone.
  const Parsed repeated = Parse(with_copy(50000));
  ASSERT_NE(repeated.config, nullptr) << repeated.error;
  EXPECT_NE(repeated.warning.find("a second compression VLR, a copy of the first"), std::string::npos)
      << repeated.warning;
  EXPECT_EQ(repeated.position, OffsetOnDisk(file) + vlr_size);

  const Parsed different = Parse(with_copy(1000));
  EXPECT_EQ(different.config, nullptr);
  EXPECT_NE(different.error.find("two compression VLRs that describe its points differently"), std::string::npos)
      << different.error;
}

// The points of LAS 1.4 formats 6 to 10 are counted by the extended field
// alone; a legacy count that disagrees is reported, not followed.
TEST(HeaderReaderDamage, Las14CountsComeFromTheExtendedField) {
  struct Case {
    U8 format;
    U32 legacy;
    U64 extended;
    morlix_I64 points;
    bool warns;
  };
  // A legacy count of 0 beside a format 6 count is no disagreement. For format 1 the extended
  // count also wins (17 against 3000 gives 3000), unless it is 0: then the legacy 3000 is used,
  // with a warning.
  const Case cases[] = {
      {6, 17, 3000, 3000, true},    {6, 0, 3000, 3000, false}, {6, 0, 0, 0, false},
      {1, 3000, 3000, 3000, false}, {1, 17, 3000, 3000, true}, {1, 3000, 0, 3000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << int{c.format} << ", counts " << c.legacy << " " << c.extended);
    std::vector<U8> file = WrittenFile(c.format, c.format == 6 ? 30 : 28, false);
    if (c.format < 6) {  // a LAS 1.4 header for a legacy point format
      // Widens the 227-byte header to 375 with zeros and puts the points behind it. Version,
      // header size and offset to the points must all change with it, or the reader would look for
      // the points inside the header.
      std::vector<U8> las14(file.begin(), file.begin() + 227);
      las14.resize(375, 0);
      las14.insert(las14.end(), file.begin() + 227, file.end());
      las14[25] = 4;
      Put<U16>(&las14, 94, 375);
      Put<U32>(&las14, 96, 375);
      file = las14;
    }
    // Patched only after the header has been widened: in a 227-byte header, byte 247 would lie
    // among the points.
    Put<U32>(&file, 107, c.legacy);
    Put<U64>(&file, 247, c.extended);
    const Parsed parsed = Parse(file);
    ASSERT_NE(parsed.config, nullptr) << parsed.error;
    EXPECT_EQ(parsed.points, c.points);
    // Comparing two truth values catches an unwanted warning as well as a missing one.
    EXPECT_EQ(parsed.warning.find("disagree") != std::string::npos, c.warns) << parsed.warning;
  }
  // Before LAS 1.4 the extended field does not exist, whatever the handle
  // held in it.
  morlix_header_struct old{};
  old.version_major = 1;
  old.version_minor = 2;
  old.number_of_point_records = 0;
  old.extended_number_of_point_records = 99;
  EXPECT_EQ(declared_point_count(old), 0);
}

}  // namespace
}  // namespace morlix
