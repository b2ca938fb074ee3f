// The LAS 1.4 core between its 30 bytes on disk and the public point record
// (both the legacy and the extended fields), inline so that the plain point
// paths convert without a call per point.
#ifndef MORLIX_CODECS_POINT14_RECORD_H_
#define MORLIX_CODECS_POINT14_RECORD_H_

#include <cstddef>
#include <cstring>

#include "morlix.h"
#include "types.h"

namespace morlix {

namespace point14_record {

// Rounds half away from zero, as the scan angle conversions require.
inline I32 RoundHalfAway(F32 value) { return static_cast<I32>(value >= 0 ? value + 0.5f : value - 0.5f); }

// Bytes of the point record that hold bit fields (from the least
// significant bit up): the legacy return byte and classification byte, as
// in the LAS 1.0-1.3 core, and the byte after the extended scan angle
// (point type, scanner channel, classification flags), after the extended
// classification the extended return byte (return number, returns).
constexpr size_t kLegacyReturnByte = offsetof(morlix_point_struct, intensity) + 2;
constexpr size_t kLegacyClassByte = kLegacyReturnByte + 1;
constexpr size_t kExtendedFlagsByte = offsetof(morlix_point_struct, extended_scan_angle) + 2;
constexpr size_t kExtendedReturnByte = offsetof(morlix_point_struct, extended_classification) + 1;

}  // namespace point14_record

// The bit field bytes of the point record from the bytes of the record, in
// one table so that every lookup shares one base address:
// - the legacy return byte's return number (bits 0-2) and number of returns
//   (bits 3-5) for the extended return byte (return number low, returns
//   high): returns beyond seven show as seven, and a return beyond seven as
//   the sixth when it is not the last, else the seventh;
// - the legacy classification (classes above 31 have none);
// - what the flags byte (classification flags low, scanner channel, scan
//   direction, edge of flight line) puts into the legacy return byte's top
//   two bits, the legacy class byte's top three (synthetic, keypoint,
//   withheld) and the extended flags byte above its point type bits
//   (channel, then the four flags);
// - the legacy scan angle rank (whole degrees, -128 to 127) of every
//   extended scan angle (steps of 0.006 degrees), indexed by its 16 bits:
//   RoundHalfAway(0.006f * angle), clamped, which the integers give exactly
//   as the rounded product of |angle| and 6 / 1000.
struct Point14Tables {
  U8 legacy_returns[256] = {};
  U8 legacy_class[256] = {};
  U8 flags_in_return_byte[256] = {};
  U8 flags_in_class_byte[256] = {};
  U8 flags_in_extended_byte[256] = {};
  I8 scan_angle_rank[65536] = {};

  constexpr Point14Tables() {
    for (U32 byte = 0; byte < 256; byte++) {
      const U32 r = byte & 0x0F;
      const U32 n = byte >> 4;
      U32 returns = 7, number = r;
      if (n <= 7) {
        returns = n;
        number = r & 7;
      } else if (r > 6) {
        number = r < n ? 6 : 7;
      }
      legacy_returns[byte] = static_cast<U8>(number | (returns << 3));
      legacy_class[byte] = static_cast<U8>(byte < 32 ? byte : 0);
      flags_in_return_byte[byte] = static_cast<U8>(byte & 0xC0);
      flags_in_class_byte[byte] = static_cast<U8>((byte & 7) << 5);
      flags_in_extended_byte[byte] = static_cast<U8>((((byte >> 4) & 3) << 2) | ((byte & 0x0F) << 4));
    }
    for (I32 angle = -32768; angle < 32768; angle++) {
      const I32 magnitude = angle < 0 ? -angle : angle;
      const I32 rounded = (magnitude * 6 + 500) / 1000;
      const I32 rank = angle < 0 ? -rounded : rounded;
      scan_angle_rank[static_cast<U16>(angle)] = static_cast<I8>(rank < -128 ? -128 : (rank > 127 ? 127 : rank));
    }
  }
};
inline constexpr Point14Tables kPoint14Tables{};

// Fills the point record |item| (a morlix_point_struct) from the 30 bytes
// at |record|. The record's fields are stored a byte at a time rather than
// as bit fields, each of which would cost a load, a mask and a store.
inline void LoadPoint14Record(const U8* record, U8* item) {
  using namespace point14_record;
  morlix_point_struct* p = reinterpret_cast<morlix_point_struct*>(item);
  memcpy(&p->X, record, 14);  // X, Y, Z, intensity
  const Point14Tables& t = kPoint14Tables;
  const U8 flags = record[15];
  item[kLegacyReturnByte] = static_cast<U8>(t.legacy_returns[record[14]] | t.flags_in_return_byte[flags]);
  const U8 classification = record[16];
  item[kLegacyClassByte] = static_cast<U8>(t.legacy_class[classification] | t.flags_in_class_byte[flags]);
  I16 scan_angle;
  memcpy(&scan_angle, record + 18, 2);
  p->scan_angle_rank = t.scan_angle_rank[static_cast<U16>(scan_angle)];
  p->user_data = record[17];
  memcpy(&p->point_source_ID, record + 20, 2);
  p->extended_scan_angle = scan_angle;
  // The point type bits are the reader's and stay.
  item[kExtendedFlagsByte] = static_cast<U8>((item[kExtendedFlagsByte] & 3) | t.flags_in_extended_byte[flags]);
  p->extended_classification = classification;
  item[kExtendedReturnByte] = record[14];  // return number low, returns high, as on disk
  memcpy(&p->gps_time, record + 22, 8);
}

// Stores the 30 bytes a LAS file holds for the LAS 1.4 core in |item| (a
// morlix_point_struct) at |record|.
inline void StorePoint14Record(const U8* item, U8* record) {
  using namespace point14_record;
  const morlix_point_struct* p = reinterpret_cast<const morlix_point_struct*>(item);
  memcpy(record, &p->X, 14);
  record[17] = p->user_data;
  memcpy(record + 20, &p->point_source_ID, 2);
  memcpy(record + 22, &p->gps_time, 8);
  U8 flags = static_cast<U8>((p->scan_direction_flag << 6) | (p->edge_of_flight_line << 7));
  flags |= static_cast<U8>(p->synthetic_flag | (p->keypoint_flag << 1) | (p->withheld_flag << 2));
  record[16] = p->classification;
  I16 scan_angle;
  if (p->extended_point_type) {
    flags |= static_cast<U8>((p->extended_classification_flags & 0x08) | (p->extended_scanner_channel << 4));
    if (p->classification == 0) record[16] = p->extended_classification;
    record[14] = static_cast<U8>(p->extended_return_number | (p->extended_number_of_returns << 4));
    scan_angle = p->extended_scan_angle;
  } else {
    record[14] = static_cast<U8>(p->return_number | (p->number_of_returns << 4));
    scan_angle = static_cast<I16>(RoundHalfAway(p->scan_angle_rank / 0.006f));
  }
  record[15] = flags;
  memcpy(record + 18, &scan_angle, 2);
}

}  // namespace morlix

#endif  // MORLIX_CODECS_POINT14_RECORD_H_
