// Where the fields of a POINT10 item (the 20-byte core of point formats 0
// to 5) lie in its bytes, for the coders of both versions.
#ifndef MORLIX_CODECS_POINT10_LAYOUT_H_
#define MORLIX_CODECS_POINT10_LAYOUT_H_

#include "types.h"

namespace morlix {
namespace point10 {

constexpr U32 kX = 0;
constexpr U32 kY = 4;
constexpr U32 kZ = 8;
constexpr U32 kIntensity = 12;
constexpr U32 kReturnByte = 14;  // return number, number of returns, scan direction, edge
constexpr U32 kClassification = 15;
constexpr U32 kScanAngle = 16;
constexpr U32 kUserData = 17;
constexpr U32 kPointSource = 18;

}  // namespace point10
}  // namespace morlix

#endif  // MORLIX_CODECS_POINT10_LAYOUT_H_
