// The fields of the LAS 1.4 core as its layered coder sees them: the part
// of the point record it owns, the classes of a point's returns that select
// models and predictors, and the LAS 1.0-1.3 fields that follow from the
// LAS 1.4 ones.
//
// The tables and rules here are part of the compressed format.
#ifndef MORLIX_CODECS_POINT14_FIELDS_H_
#define MORLIX_CODECS_POINT14_FIELDS_H_

#include <cstddef>
#include <cstring>

#include "codecs/point14_record.h"
#include "morlix.h"
#include "types.h"

namespace morlix {

namespace point14 {

// The core owns the point record from X up to and including gps_time.
constexpr size_t kFieldsSize = offsetof(morlix_point_struct, gps_time) + sizeof(F64);

inline const morlix_point_struct& AsPoint(const U8* item) { return *reinterpret_cast<const morlix_point_struct*>(item); }
inline morlix_point_struct& AsPoint(U8* item) { return *reinterpret_cast<morlix_point_struct*>(item); }

// The helpers below run for every point: they are defined here so that the
// coders inline them.

// Copies the fields the core owns, and nothing after them.
inline void CopyFields(const void* from, void* to) { std::memcpy(to, from, kFieldsSize); }

// Indexed [number of returns][return number].
inline constexpr U8 kReturnContextTable[16][16] = {
    {0, 1, 2, 3, 4, 5, 3, 4, 4, 5, 5, 5, 5, 5, 5, 5}, {1, 0, 1, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3},
    {2, 1, 2, 4, 4, 4, 4, 4, 4, 4, 4, 3, 3, 3, 3, 3}, {3, 3, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4},
    {4, 3, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4}, {5, 3, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4},
    {3, 3, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4}, {4, 3, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4},
    {4, 3, 4, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4}, {5, 3, 4, 4, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4},
    {5, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4}, {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 4, 4, 4},
    {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 4, 4}, {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 4},
    {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5}, {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5},
};

// Groups (number of returns, return number) pairs of the 4-bit extended
// values into six classes of similar pulses, 0-5.
constexpr U32 ReturnContext(U32 number_of_returns, U32 return_number) {
  return kReturnContextTable[number_of_returns & 15][return_number & 15];
}

// min(|number of returns - return number|, 7): selects the Z predictor.
constexpr U32 ReturnLevel(U32 number_of_returns, U32 return_number) {
  const U32 level = number_of_returns > return_number ? number_of_returns - return_number
                                                      : return_number - number_of_returns;
  return level < 7 ? level : 7;
}

// 2 x (first return) + (last return), 0-3, of the point being coded.
constexpr U32 ReturnClass(U32 number_of_returns, U32 return_number) {
  return 2 * static_cast<U32>(return_number == 1) + static_cast<U32>(return_number >= number_of_returns);
}

// (first return) + 2 x (last return), 0-3, of the reference point: the
// opposite weights of ReturnClass. Selects the change mask's model.
constexpr U32 ChangeMaskClass(U32 number_of_returns, U32 return_number) {
  return static_cast<U32>(return_number == 1) + 2 * static_cast<U32>(return_number >= number_of_returns);
}

// The classes above for every value of the record's extended return byte
// (return number low, returns high), so that a point pays one load for all
// of them: the sums and comparisons behind each class cost more.
struct ReturnClasses {
  U8 return_class;  // ReturnClass
  U8 level;         // ReturnLevel
  U8 context2;      // 2 x ReturnContext
  U8 single;        // 1 for the only return of a pulse
  U8 mask_class;    // ChangeMaskClass
};

struct ReturnClassTable {
  ReturnClasses of[256] = {};

  constexpr ReturnClassTable() {
    for (U32 byte = 0; byte < 256; byte++) {
      const U32 r = byte & 15;
      const U32 n = byte >> 4;
      of[byte] = ReturnClasses{static_cast<U8>(ReturnClass(n, r)), static_cast<U8>(ReturnLevel(n, r)),
                               static_cast<U8>(2 * ReturnContext(n, r)), static_cast<U8>(n == 1),
                               static_cast<U8>(ChangeMaskClass(n, r))};
    }
  }
};
inline constexpr ReturnClassTable kReturnClassTable{};

inline const ReturnClasses& ReturnClassesOf(const morlix_point_struct& point) {
  return kReturnClassTable.of[reinterpret_cast<const U8*>(&point)[point14_record::kExtendedReturnByte]];
}

// The classes of a point, from its extended returns and whether its GPS
// time changed, that select its models and predictors.
struct PointClasses {
  U32 return_class;  // ReturnClass
  U32 level;         // ReturnLevel
  U32 median;        // 2 x ReturnContext + GPS time changed: the coordinate medians
  U32 single;        // 1 for the only return of a pulse
  U32 gps_changed;   // 0 or 1
};

inline PointClasses ClassesOf(const morlix_point_struct& point, bool gps_time_changed) {
  const ReturnClasses& returns = ReturnClassesOf(point);
  const U32 g = gps_time_changed ? 1 : 0;
  return PointClasses{returns.return_class, returns.level, returns.context2 + g, returns.single, g};
}

// Edge of flight line, scan direction and the four classification flags as
// one 6-bit value.
// Taken from the bytes that hold them: the bit fields would cost a load,
// a shift and a mask each.
inline U32 Flags(const morlix_point_struct& point) {
  const U8* bytes = reinterpret_cast<const U8*>(&point);
  return ((bytes[point14_record::kLegacyReturnByte] >> 2) & 0x30u) | (bytes[point14_record::kExtendedFlagsByte] >> 4);
}

// The legacy scan angle rank (degrees, -128..127) of an extended scan angle
// (units of 0.006 degrees).
inline I8 ScanAngleRank(I16 scan_angle) { return kPoint14Tables.scan_angle_rank[static_cast<U16>(scan_angle)]; }

}  // namespace point14

}  // namespace morlix

#endif  // MORLIX_CODECS_POINT14_FIELDS_H_
