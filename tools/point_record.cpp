/*
 * Reads and changes fields of raw LAS point records in place, without unpacking them. The
 * constructor turns the header's point format into byte offsets and a flag for formats 6 and up,
 * from which the accessors choose their bytes and masks. A layout therefore fits records of the
 * format it was built from.
 */
#include "point_record.h"

#include <cstring>

namespace morlix_cli {

RecordLayout::RecordLayout(const morlix_header_struct& h)
    : extended_(h.point_data_format >= 6),
      x_scale_(h.x_scale_factor),
      y_scale_(h.y_scale_factor),
      z_scale_(h.z_scale_factor),
      x_offset_(h.x_offset),
      y_offset_(h.y_offset),
      z_offset_(h.z_offset) {
  // An offset left at 0 marks a field the format lacks, which is unambiguous because X occupies
  // byte 0. Colour follows the 8-byte GPS time where both exist: 20 + 8 = 28 in format 3, 22 + 8 =
  // 30 in format 7.
  const unsigned format = h.point_data_format;
  if (format == 1 || (format >= 3 && format <= 5)) gps_time_at_ = 20;
  if (extended_) gps_time_at_ = 22;
  if (format == 2) rgb_at_ = 20;
  if (format == 3 || format == 5) rgb_at_ = 28;
  if (format == 7 || format == 8 || format == 10) rgb_at_ = 30;
}

// Copied bytewise because a record may start at an address not aligned for an int32_t.
int32_t RecordLayout::I32(const uint8_t* at) {
  uint32_t value = 0;
  std::memcpy(&value, at, 4);
  return static_cast<int32_t>(value);
}

// Return 2 of 3 is stored in byte 14 as 0x32 in formats 6 and up, and as 0x1A in the older ones.
unsigned RecordLayout::ReturnNumber(const uint8_t* record) const {
  return extended_ ? (record[14] & 0x0Fu) : (record[14] & 0x07u);
}

unsigned RecordLayout::NumberOfReturns(const uint8_t* record) const {
  return extended_ ? (record[14] >> 4) : ((record[14] >> 3) & 0x07u);
}

unsigned RecordLayout::Classification(const uint8_t* record) const {
  return extended_ ? record[16] : (record[15] & 0x1Fu);
}

// The withheld flag is bit 2 of the classification flags of formats 6-10
// and bit 7 of the classification byte of the older formats.
bool RecordLayout::Withheld(const uint8_t* record) const {
  return extended_ ? (record[15] & 0x04u) != 0 : (record[15] & 0x80u) != 0;
}

void RecordLayout::SetWithheld(uint8_t* record) const { record[15] |= extended_ ? 0x04u : 0x80u; }

double RecordLayout::GpsTime(const uint8_t* record) const {
  double value = 0;
  if (gps_time_at_ > 0) std::memcpy(&value, record + gps_time_at_, 8);
  return value;
}

uint16_t RecordLayout::Rgb(const uint8_t* record, int channel) const {
  if (rgb_at_ == 0) return 0;
  const uint8_t* at = record + rgb_at_ + 2 * channel;
  return static_cast<uint16_t>(at[0] | (at[1] << 8));
}

void RecordLayout::SetXYZ(uint8_t* record, int32_t X, int32_t Y, int32_t Z) {
  const int32_t values[3] = {X, Y, Z};
  std::memcpy(record, values, 12);  // the host is little-endian, as the files are
}

}  // namespace morlix_cli
