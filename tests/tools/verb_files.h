// Files for the tests of the verbs that select and reorganise points:
// synthetic files of several point formats with extra bytes, the points of
// any file as records, and the fields of a record read independently of
// the tool; the inputs the tests of the verbs share.
#ifndef MORLIX_TESTS_TOOLS_VERB_FILES_H_
#define MORLIX_TESTS_TOOLS_VERB_FILES_H_

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "morlix.h"
#include "support/test_paths.h"
#include "tools/run_tool.h"

namespace morlix_test {

using Record = std::string;  // the bytes of one point record

// Supplies the verb tests with input files and with a reading of point records to check the tool
// against. WriteSynthetic builds files through the library, VerbInputs gathers the shared set
// once, and ReadPoints turns a file back into a header and raw records. FieldsOf then decodes a
// single record with that header, because format, scale and offset decide what the bytes mean; a
// record must therefore stay with the header of its own file.
struct PointFile {
  morlix_header_struct header{};  // VLR pointers are not kept
  std::vector<Record> records;
};

// The fields a record holds, read from its bytes.
struct RecordFields {
  // Coordinates with scale and offset applied, not the stored integers.
  double x, y, z;
  unsigned intensity, return_number, number_of_returns, classification;
  bool withheld;
  // Stays 0 for the formats that carry no GPS time.
  double gps_time;
};

// Decodes by fixed byte offsets, so the record must be at least as long as its format asks. The
// multi-byte values are copied as they lie, which expects a little-endian machine, the byte order
// of LAS.
inline RecordFields FieldsOf(const morlix_header_struct& h, const Record& r) {
  // Copied rather than read through a cast pointer, because the bytes of a string need not be
  // aligned for an integer.
  auto i32 = [&](size_t at) {
    int32_t v;
    std::memcpy(&v, r.data() + at, 4);
    return v;
  };
  const auto* b = reinterpret_cast<const unsigned char*>(r.data());
  // Formats from 6 on widen the return numbers to four bits and the class to a whole byte, which
  // moves the fields after them.
  const bool ext = h.point_data_format >= 6;
  RecordFields f{};
  // A stored 37 with scale 0.01 and offset 500000 becomes 500000.37.
  f.x = i32(0) * h.x_scale_factor + h.x_offset;
  f.y = i32(4) * h.y_scale_factor + h.y_offset;
  f.z = i32(8) * h.z_scale_factor + h.z_offset;
  f.intensity = b[12] | (b[13] << 8);
  // In the older formats the byte 0x1A is return 2 of 3: the low three bits give 2, the next three
  // give 3. From format 6 on the same pair is 0x32, one half-byte each.
  f.return_number = ext ? b[14] & 15 : b[14] & 7;
  f.number_of_returns = ext ? b[14] >> 4 : (b[14] >> 3) & 7;
  // The older formats share byte 15 between the class and the flags, so 0x82 is class 2 and
  // withheld.
  f.classification = ext ? b[16] : b[15] & 31;
  f.withheld = ext ? (b[15] & 4) != 0 : (b[15] & 128) != 0;
  const int format = h.point_data_format;
  const size_t gps_at = ext ? 22 : 20;
  // Formats 0 and 2 have no time field; reading there would take other data for a time.
  if (format == 1 || format >= 3) std::memcpy(&f.gps_time, r.data() + gps_at, 8);
  return f;
}

// A file that does not open is recorded as a test failure and comes back with no records, so the
// caller carries on.
inline PointFile ReadPoints(const std::string& path) {
  PointFile file;
  morlix_POINTER reader = nullptr;
  morlix_create(&reader);
  morlix_BOOL compressed = 0;
  if (morlix_open_reader(reader, path.c_str(), &compressed) != 0) {
    ADD_FAILURE() << "cannot open " << path;
    morlix_destroy(reader);
    return file;
  }
  morlix_header_struct* h = nullptr;
  morlix_get_header_pointer(reader, &h);
  // The copy outlives the reader, so its pointers are cleared; nobody can follow them once the
  // reader is destroyed.
  file.header = *h;
  file.header.vlrs = nullptr;
  file.header.user_data_in_header = nullptr;
  file.header.user_data_after_header = nullptr;
  // The older 32-bit count is 0 when it cannot describe the file, and then the 64-bit count of LAS
  // 1.4 holds the number.
  const int64_t count = h->number_of_point_records ? h->number_of_point_records
                                                   : static_cast<int64_t>(h->extended_number_of_point_records);
  const size_t size = h->point_data_record_length;
  std::string block(static_cast<size_t>(count) * size, '\0');
  morlix_I64 read = 0;
  EXPECT_EQ(morlix_read_point_records(reader, count, reinterpret_cast<morlix_U8*>(block.data()),
                                      static_cast<morlix_I64>(block.size()), 0, &read),
            0);
  EXPECT_EQ(read, count) << path;
  // Cuts the block into records of equal length: with 34 bytes each, record 2 starts at byte 68.
  // The loop runs to the number read, not the number announced.
  for (int64_t i = 0; i < read; ++i) file.records.push_back(block.substr(static_cast<size_t>(i) * size, size));
  morlix_close_reader(reader);
  morlix_destroy(reader);
  return file;
}

// A scan of |count| points of |format| over 200 by 150 units with a
// four-byte extra attribute, the other fields random but valid.
inline void WriteSynthetic(const std::string& path, int format, int count, unsigned seed) {
  // Record length without extra bytes, with the format as index, so the format must lie between 0
  // and 10. Format 3 gives 34, and 38 with the attribute.
  static const int kBase[] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};
  morlix_POINTER writer = nullptr;
  morlix_create(&writer);
  morlix_header_struct* h = nullptr;
  morlix_get_header_pointer(writer, &h);
  // Point formats from 6 on need LAS 1.4, whose header is 375 bytes long.
  if (format >= 6) {
    h->version_minor = 4;
    h->header_size = h->offset_to_point_data = 375;
  }
  h->x_scale_factor = h->y_scale_factor = h->z_scale_factor = 0.01;
  h->x_offset = 500000;
  h->y_offset = 4000000;
  h->z_offset = 0;
  // The record length already counts the four bytes that the attribute added next describes. A
  // failed ASSERT leaves only this function; the caller goes on.
  ASSERT_EQ(morlix_set_point_type_and_size(writer, static_cast<morlix_U8>(format),
                                           static_cast<morlix_U16>(kBase[format] + 4)),
            0);
  ASSERT_EQ(morlix_add_attribute(writer, 4, "weight", "a test attribute", 1, 0), 0);
  // The name alone decides whether the file is compressed. The length is tested first so that the
  // start position of the comparison cannot wrap below zero.
  const bool compress = path.size() > 4 && path.compare(path.size() - 4, 4, ".mrx") == 0;
  ASSERT_EQ(morlix_open_writer(writer, path.c_str(), compress ? 1 : 0), 0);
  // The standard fixes the numbers this generator gives for a seed, so the same arguments make the
  // same points on each run.
  std::mt19937 random(seed);
  const size_t size = static_cast<size_t>(kBase[format] + 4);
  std::string records(size * static_cast<size_t>(count), '\0');
  const unsigned kClasses[] = {1, 2, 3, 6, 9};
  for (int i = 0; i < count; ++i) {
    unsigned char* r = reinterpret_cast<unsigned char*>(&records[size * static_cast<size_t>(i)]);
    // Fills everything after the coordinates, extra bytes included, with noise. The fields that
    // must be valid are written over it below, so this has to come first.
    for (size_t k = 12; k < size; ++k) r[k] = static_cast<unsigned char>(random());
    // Scan lines: x sweeps along, y steps, z a gentle slope with noise.
    const int32_t X = static_cast<int32_t>((i * 37) % 20000);
    // At 37 a point, 540 points move x by 19980, about one sweep of 20000. Y then steps by 50 with
    // noise of at most 39, so the bands of successive lines do not overlap.
    const int32_t Y = static_cast<int32_t>((i / 540) * 50 + random() % 40);
    const int32_t Z = static_cast<int32_t>(10000 + X / 10 + random() % 500);
    std::memcpy(r, &X, 4);
    std::memcpy(r + 4, &Y, 4);
    std::memcpy(r + 8, &Z, 4);
    // The return number is drawn from 1 up to the number of returns, so a record like return 3 of
    // 2 cannot arise. At most 4 returns also fit the three bits of the older formats.
    const unsigned returns = 1 + random() % 4, number = 1 + random() % returns;
    const unsigned cls = kClasses[random() % 5];
    const bool withheld = random() % 7 == 0;
    if (format >= 6) {
      r[14] = static_cast<unsigned char>(number | (returns << 4));
      // Clears the low four bits of the flag byte, sets bit 2 again for a withheld point, and
      // leaves the upper half random.
      r[15] = static_cast<unsigned char>((r[15] & 0xF0) | (withheld ? 4 : 0));
      r[16] = static_cast<unsigned char>(cls);
    } else {
      // Keeps the two top bits of noise and packs the rest: return 2 of 3 gives 2 + 24 = 26.
      r[14] = static_cast<unsigned char>((r[14] & 0xC0) | number | (returns << 3));
      r[15] = static_cast<unsigned char>(cls | (withheld ? 128 : 0));
    }
    if (format == 1 || format >= 3) {  // a GPS time that is a number
      // Steps of one eighth are exact in a double, with times from 1000 to 13499.875.
      const double time = 1000.0 + (random() % 100000) / 8.0;
      std::memcpy(r + (format >= 6 ? 22 : 20), &time, 8);
    }
  }
  morlix_I64 written = 0;
  ASSERT_EQ(morlix_write_point_records(writer, count, reinterpret_cast<const morlix_U8*>(records.data()),
                                       static_cast<morlix_I64>(records.size()), 1, &written),
            0);
  ASSERT_EQ(morlix_close_writer(writer), 0);
  morlix_destroy(writer);
}

// Real tiles and synthetic files of formats 1, 3, 6 and 8 with extra bytes.
inline const std::vector<std::string>& VerbInputs() {
  // Built on the first call and shared by later ones in the same process, so tests must not change
  // these files. The synthetic files come last, which leaves f8.las at the back even where the
  // real tiles are absent.
  static const std::vector<std::string> inputs = [] {
    std::vector<std::string> names;
    for (const char* tile : {"real/mrx/nc-3-2-2-4.mrx", "real/mrx/nc-2-1-0-1.mrx"}) {
      if (FileExists(SharedData(tile))) names.push_back(SharedData(tile));
    }
    const std::string dir = FreshDir("verb-inputs");
    const struct {
      int format;
      const char* name;
    } synthetic[] = {{1, "f1.las"}, {3, "f3.mrx"}, {6, "f6.mrx"}, {8, "f8.las"}};
    for (const auto& s : synthetic) {
      // The format serves as the seed as well, so each file has points of its own.
      WriteSynthetic(dir + "/" + s.name, s.format, 12000, static_cast<unsigned>(s.format));
      names.push_back(dir + "/" + s.name);
    }
    return names;
  }();
  return inputs;
}

inline void ExpectVerifies(const std::string& path) {
  const ToolResult run = RunTool({"verify", path});
  EXPECT_EQ(run.exit_code, 0) << path << ": " << run.out << run.err;
}

// Used for failure messages; the space after the last word parts the command from the text that
// follows.
inline std::string Join(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& w : words) text += w + " ";
  return text;
}

}  // namespace morlix_test

#endif  // MORLIX_TESTS_TOOLS_VERB_FILES_H_
