/*
 * Derives from a point's returns the small numbers that pick models and predictors, and computes
 * older record fields from the newer ones. Writer and reader must get the same classes for the
 * same point, or decoding goes astray. The functions keep no state of their own.
 */
#include "codecs/point14_fields.h"

#include <cstring>

namespace morlix {

namespace point14 {

namespace {

// Indexed [number of returns][return number].
constexpr U8 kReturnContextTable[16][16] = {
    {0, 1, 2, 3, 4, 5, 3, 4, 4, 5, 5, 5, 5, 5, 5, 5}, {1, 0, 1, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3},
    {2, 1, 2, 4, 4, 4, 4, 4, 4, 4, 4, 3, 3, 3, 3, 3}, {3, 3, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4},
    {4, 3, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4}, {5, 3, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4},
    {3, 3, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4}, {4, 3, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4},
    {4, 3, 4, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4}, {5, 3, 4, 4, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4},
    {5, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4}, {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 4, 4, 4},
    {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 4, 4}, {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 4},
    {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5}, {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5},
};

// The single-precision value nearest 0.006 degrees, the unit of the
// extended scan angle.
constexpr F32 kScanAngleUnit = 0.006f;

}  // namespace

void CopyFields(const void* from, void* to) { std::memcpy(to, from, kFieldsSize); }

// Masking to 4 bits keeps both indexes inside the table. A single return gives 0, the first of two
// 1, the last of two 2, the last of three 5.
U32 ReturnContext(U32 number_of_returns, U32 return_number) {
  return kReturnContextTable[number_of_returns & 15][return_number & 15];
}

// Subtracts the smaller from the larger, since unsigned values would wrap; the first of 15 returns
// is 14 apart and is capped to 7.
U32 ReturnLevel(U32 number_of_returns, U32 return_number) {
  const U32 level = number_of_returns > return_number ? number_of_returns - return_number
                                                      : return_number - number_of_returns;
  return level < 7 ? level : 7;
}

// A return number above the count also counts as last; a single return is both first and last and
// gives 3.
U32 ReturnClass(U32 number_of_returns, U32 return_number) {
  return (return_number == 1 ? 2u : 0u) + (return_number >= number_of_returns ? 1u : 0u);
}

U32 ChangeMaskClass(const morlix_point_struct& reference) {
  const U32 r = reference.extended_return_number;
  const U32 n = reference.extended_number_of_returns;
  return (r == 1 ? 1u : 0u) + (r >= n ? 2u : 0u);
}

// The last of three returns with a new time gives class 1, level 0 and median 2 x 5 + 1 = 11, the
// highest median index.
PointClasses ClassesOf(const morlix_point_struct& point, bool gps_time_changed) {
  const U32 n = point.extended_number_of_returns;
  const U32 r = point.extended_return_number;
  const U32 g = gps_time_changed ? 1 : 0;
  return PointClasses{ReturnClass(n, r), ReturnLevel(n, r), 2 * ReturnContext(n, r) + g, n == 1 ? 1u : 0u, g};
}

U32 Flags(const morlix_point_struct& point) {
  return (static_cast<U32>(point.edge_of_flight_line) << 5) | (static_cast<U32>(point.scan_direction_flag) << 4) |
         point.extended_classification_flags;
}

void SetLegacyReturns(morlix_point_struct& point) {
  const U32 r = point.extended_return_number;
  const U32 n = point.extended_number_of_returns;
  if (n <= 7) {
    point.number_of_returns = n & 7;
    point.return_number = r & 7;
    return;
  }
  // Seven legacy returns: the first six keep their numbers, later ones
  // before the last become the sixth, the last stays the last.
  point.number_of_returns = 7;
  // Of ten returns, number 3 stays 3, number 8 becomes 6 and number 10 becomes 7.
  if (r <= 6) {
    point.return_number = r & 7;
  } else {
    point.return_number = r < n ? 6 : 7;
  }
}

I8 ScanAngleRank(I16 scan_angle) {
  const F32 degrees = static_cast<F32>(scan_angle) * kScanAngleUnit;
  // The cast drops the fraction, so the added or subtracted 0.5 rounds halves away from zero: -100
  // is -0.6 degrees, becomes -1.1 and ends as -1.
  const F64 rounded = degrees >= 0 ? static_cast<F64>(degrees) + 0.5 : static_cast<F64>(degrees) - 0.5;
  const I32 rank = static_cast<I32>(rounded);  // |rounded| < 200: no overflow
  if (rank < -128) return -128;
  if (rank > 127) return 127;
  return static_cast<I8>(rank);
}

}  // namespace point14

}  // namespace morlix
