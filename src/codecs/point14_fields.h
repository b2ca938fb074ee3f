// The fields of the LAS 1.4 core as its layered coder sees them: the part
// of the point record it owns, the classes of a point's returns that select
// models and predictors, and the LAS 1.0-1.3 fields that follow from the
// LAS 1.4 ones.
//
// The tables and rules here are part of the compressed format.
#ifndef MORLIX_CODECS_POINT14_FIELDS_H_
#define MORLIX_CODECS_POINT14_FIELDS_H_

#include <cstddef>

#include "morlix.h"
#include "types.h"

namespace morlix {

namespace point14 {

// The core owns the point record from X up to and including gps_time.
constexpr size_t kFieldsSize = offsetof(morlix_point_struct, gps_time) + sizeof(F64);

inline const morlix_point_struct& AsPoint(const U8* item) { return *reinterpret_cast<const morlix_point_struct*>(item); }
inline morlix_point_struct& AsPoint(U8* item) { return *reinterpret_cast<morlix_point_struct*>(item); }

// Copies the fields the core owns, and nothing after them.
void CopyFields(const void* from, void* to);

// Groups (number of returns, return number) pairs of the 4-bit extended
// values into six classes of similar pulses, 0-5.
U32 ReturnContext(U32 number_of_returns, U32 return_number);
// min(|number of returns - return number|, 7): selects the Z predictor.
U32 ReturnLevel(U32 number_of_returns, U32 return_number);
// 2 x (first return) + (last return), 0-3, of the point being coded.
U32 ReturnClass(U32 number_of_returns, U32 return_number);
// (first return) + 2 x (last return), 0-3, of the reference point: the
// opposite weights of ReturnClass.
U32 ChangeMaskClass(const morlix_point_struct& reference);
// The classes of a point, from its extended returns and whether its GPS
// time changed, that select its models and predictors.
struct PointClasses {
  U32 return_class;  // ReturnClass
  U32 level;         // ReturnLevel
  U32 median;        // 2 x ReturnContext + GPS time changed: the coordinate medians
  U32 single;        // 1 for the only return of a pulse
  U32 gps_changed;   // 0 or 1
};
PointClasses ClassesOf(const morlix_point_struct& point, bool gps_time_changed);
// Edge of flight line, scan direction and the four classification flags as
// one 6-bit value.
U32 Flags(const morlix_point_struct& point);
// The LAS 1.0-1.3 return number and number of returns of |point|, from its
// extended ones.
void SetLegacyReturns(morlix_point_struct& point);
// The legacy scan angle rank (degrees, -128..127) of an extended scan angle
// (units of 0.006 degrees).
I8 ScanAngleRank(I16 scan_angle);

}  // namespace point14

}  // namespace morlix

#endif  // MORLIX_CODECS_POINT14_FIELDS_H_
