// The configuration the header reader hands to the point reader: the items
// of a plain file's point format, or those of the compression VLR, and the
// stream left standing at the point block.
#include "las/header_reader.h"

#include <gtest/gtest.h>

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
  if (format >= 6) {
    h->version_minor = 4;
    h->header_size = 375;
    h->offset_to_point_data = 375;
  }
  h->number_of_point_records = 1;
  h->extended_number_of_point_records = 1;
  EXPECT_EQ(morlix_set_point_type_and_size(handle, format, record_length), 0);
  EXPECT_EQ(morlix_set_chunk_size(handle, chunk_size), 0);
  EXPECT_EQ(morlix_open_writer(handle, path.c_str(), compress), 0);
  EXPECT_EQ(morlix_write_point(handle), 0);
  EXPECT_EQ(morlix_close_writer(handle), 0);
  morlix_destroy(handle);
  return ReadFile(path);
}

struct Parsed {
  std::unique_ptr<Morlix> config;
  morlix_BOOL compressed = -1;
  I64 position = -1;
  std::string error;
};

Parsed Parse(const std::vector<U8>& file) {
  morlix_dll dll;
  dll.input_stream = std::make_unique<ByteStreamInArrayLE>(file.data(), static_cast<I64>(file.size()));
  Parsed parsed;
  parsed.config = read_las_header(&dll, &parsed.compressed);
  parsed.position = dll.input_stream->position();
  parsed.error = dll.error;
  return parsed;
}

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
  const Case cases[] = {
      {0, 20, {{T::POINT10, 20, 0}}},
      {3, 34, {{T::POINT10, 20, 0}, {T::GPSTIME11, 8, 0}, {T::RGB12, 6, 0}}},
      {3, 39, {{T::POINT10, 20, 0}, {T::GPSTIME11, 8, 0}, {T::RGB12, 6, 0}, {T::BYTE, 5, 0}}},
      {5, 63, {{T::POINT10, 20, 0}, {T::GPSTIME11, 8, 0}, {T::RGB12, 6, 0}, {T::WAVEPACKET13, 29, 0}}},
      {8, 40, {{T::POINT14, 30, 0}, {T::RGBNIR14, 8, 0}, {T::BYTE14, 2, 0}}},
      {9, 59, {{T::POINT14, 30, 0}, {T::WAVEPACKET14, 29, 0}}},
  };
  for (const Case& c : cases) {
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
  EXPECT_EQ(OffsetOnDisk(file), 227u + 54 + 34 + 18);
}

}  // namespace
}  // namespace morlix
