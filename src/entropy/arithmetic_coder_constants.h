// Interval constants shared by ArithmeticEncoder and ArithmeticDecoder.
// They are part of the compressed format.
#ifndef MORLIX_ENTROPY_ARITHMETIC_CODER_CONSTANTS_H_
#define MORLIX_ENTROPY_ARITHMETIC_CODER_CONSTANTS_H_

#include "types.h"

namespace morlix {

// The interval length is renormalised whenever it falls below this.
constexpr U32 kMinLength = 0x01000000u;
constexpr U32 kMaxLength = 0xFFFFFFFFu;

}  // namespace morlix

#endif  // MORLIX_ENTROPY_ARITHMETIC_CODER_CONSTANTS_H_
