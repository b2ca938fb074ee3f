#include "codecs/point14_fields.h"

namespace morlix {

namespace point14 {

namespace {

// The single-precision value nearest 0.006 degrees, the unit of the
// extended scan angle.
constexpr F32 kScanAngleUnit = 0.006f;

}  // namespace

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
