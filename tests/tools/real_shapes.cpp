/*
 * Builds each file in two passes: the library writes the points and closes a consistent LAS file,
 * then its bytes are read back, patched at fixed header offsets and written over the same path.
 * The second pass adds what makes the shape, such as an appended waveform record, a stale count or
 * another version number. The result carries the record and its offset so that tests can compare
 * bytes.
 */
#include "tools/real_shapes.h"

#include <gtest/gtest.h>

#include <cstring>

#include "morlix.h"
#include "support/test_paths.h"
#include "tools/run_tool.h"

namespace morlix_test {
namespace {

using Bytes = std::vector<unsigned char>;

// Byte offsets into the LAS header. The waveform start exists from LAS 1.3 on, the two EVLR fields
// only in LAS 1.4.
constexpr size_t kWaveformStart = 227;
constexpr size_t kEvlrStart = 235;
constexpr size_t kEvlrCount = 243;
constexpr size_t kByReturnCounts = 111;
constexpr size_t kMaxX = 179;
constexpr size_t kMinX = 187;
constexpr uint16_t kInternalWaveforms = 2;
constexpr int kWaveformBytes = 100;

// Overwrites in place and never grows the vector, so at + bytes must lie within it; 300 in 2 bytes
// becomes 2C 01.
void PutLittleEndian(Bytes* file, size_t at, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) (*file)[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

// A waveform data packet record: a 60-byte record header, then the samples.
Bytes WaveformRecord() {
  Bytes record(60 + kWaveformBytes, 0);
  std::memcpy(&record[2], "LASF_Spec", 9);
  PutLittleEndian(&record, 18, 65535, 2);
  PutLittleEndian(&record, 20, kWaveformBytes, 8);
  std::memcpy(&record[28], "waveform samples", 16);
  // 37 is odd, so the 100 samples all differ modulo 256 and a shifted or cut copy cannot compare
  // equal.
  for (int i = 0; i < kWaveformBytes; ++i) record[60 + i] = static_cast<unsigned char>(i * 37 + 11);
  return record;
}

// The points through the library, with the header's counts and bounds
// those of the points.
void WritePoints(const std::string& path, int minor, int format, bool return_zero) {
  morlix_POINTER writer = nullptr;
  ASSERT_EQ(morlix_create(&writer), 0);
  morlix_header_struct* header = nullptr;
  morlix_point_struct* point = nullptr;
  morlix_get_header_pointer(writer, &header);
  header->version_minor = static_cast<morlix_U8>(minor);
  header->header_size = minor >= 4 ? 375 : minor == 3 ? 235 : 227;
  header->offset_to_point_data = header->header_size;
  const bool waveform = format == 4 || format == 9;
  if (waveform) header->global_encoding = kInternalWaveforms;
  // The waveform formats end in a 29-byte wave packet: 28 + 29 = 57 for format 4, 30 + 29 = 59 for
  // format 9.
  const int record_length = format == 4 ? 57 : format == 9 ? 59 : 28;
  ASSERT_EQ(morlix_set_point_type_and_size(writer, static_cast<morlix_U8>(format), record_length), 0);
  ASSERT_EQ(morlix_open_writer(writer, path.c_str(), 0), 0);
  morlix_get_point_pointer(writer, &point);
  for (int i = 0; i < kShapePoints; ++i) {
    point->X = 100000 + (i * 7919) % 5000;
    point->Y = 200000 + (i * 104729) % 5000;
    point->Z = 1000 + i;
    point->intensity = static_cast<morlix_U16>(i * 3);
    const bool zero = return_zero && i < kShapeReturnZeroPoints;
    // Even i gives return 1 and odd i return 2, 150 of each unless the first 120 are zeroed.
    point->return_number = static_cast<morlix_U8>(zero ? 0 : 1 + i % 2);
    point->number_of_returns = 2;
    point->gps_time = 1000.0 + i * 0.001;
    if (format >= 6) {
      point->extended_point_type = 1;
      point->extended_return_number = point->return_number;
      point->extended_number_of_returns = point->number_of_returns;
    }
    if (waveform) {
      point->wave_packet[0] = 1;  // descriptor index
      // Relative to the record, so points stay valid wherever it moves. i = 13 gives 90; the
      // largest, 150, plus 10 bytes ends exactly at the record's 160.
      const uint64_t offset = 60 + static_cast<uint64_t>(i % 10) * 10;  // into the record
      for (int k = 0; k < 8; ++k) point->wave_packet[1 + k] = static_cast<morlix_U8>(offset >> (8 * k));
      point->wave_packet[9] = 10;  // bytes of the packet
    }
    ASSERT_EQ(morlix_update_inventory(writer), 0);
    ASSERT_EQ(morlix_write_point(writer), 0);
  }
  ASSERT_EQ(morlix_close_writer(writer), 0);
  morlix_destroy(writer);
}

}  // namespace

ShapeFile WriteShape(Shape shape, const std::string& dir, const std::string& name) {
  ShapeFile made;
  made.path = dir + "/" + name;
  const bool las14_waveform = shape == Shape::kWaveform14 || shape == Shape::kWaveform14Format9;
  const int minor = shape == Shape::kWaveform13 ? 3 : las14_waveform || shape == Shape::kLas15 ? 4 : 2;
  const int format = shape == Shape::kWaveform14Format9 ? 9 : shape == Shape::kWaveform13 || las14_waveform ? 4 : 1;
  WritePoints(made.path, minor, format, shape == Shape::kReturnNumberZero);
  Bytes file = ReadFile(made.path);
  switch (shape) {
    case Shape::kWaveform13:
    case Shape::kWaveform14:
    case Shape::kWaveform14Format9:
      made.waveform = WaveformRecord();
      // Taken before the insert below, while the size is still where the record will begin.
      made.waveform_offset = file.size();
      PutLittleEndian(&file, kWaveformStart, made.waveform_offset, 8);
      if (las14_waveform) {
        PutLittleEndian(&file, kEvlrStart, made.waveform_offset, 8);
        PutLittleEndian(&file, kEvlrCount, 1, 4);
      }
      file.insert(file.end(), made.waveform.begin(), made.waveform.end());
      break;
    // The second-return count becomes 150 + 50 = 200, though the points hold 150.
    case Shape::kStaleReturnCounts:
      // Counted before a third of the second returns were removed.
      PutLittleEndian(&file, kByReturnCounts + 4, kShapePoints / 2 + kShapePoints / 6, 4);
      break;
    case Shape::kUnquantizedBounds: {
      double max_x = 0, min_x = 0;
      std::memcpy(&max_x, &file[kMaxX], 8);
      std::memcpy(&min_x, &file[kMinX], 8);
      // Both bounds move outward by less than one 0.01 step, so the box still encloses the points
      // but lies off their grid.
      WriteF64(&file, kMaxX, max_x + 0.0075);
      WriteF64(&file, kMinX, min_x - 0.0075);
      break;
    }
    case Shape::kReturnNumberZero:
      break;  // the inventory counted none of them
    case Shape::kLas15:
      // Only the minor version byte changes; the layout stays that of LAS 1.4.
      file[25] = 5;
      break;
  }
  WriteFile(made.path, file);
  return made;
}

}  // namespace morlix_test
