// 64-bit differences and 32-bit halves of GPS time patterns and waveform
// offsets, with every wrap done in unsigned arithmetic (signed overflow
// would be undefined behaviour; the coded format wraps).
#ifndef MORLIX_CODECS_WRAPPING_INTEGERS_H_
#define MORLIX_CODECS_WRAPPING_INTEGERS_H_

#include "types.h"

namespace morlix {

// Whether a 64-bit wrapping difference lies in the signed 32-bit range.
inline bool FitsI32(U64 diff) { return diff + 0x80000000ull <= 0xFFFFFFFFull; }
inline I32 LowI32(U64 value) { return static_cast<I32>(static_cast<U32>(value)); }
inline I32 HighI32(U64 value) { return static_cast<I32>(static_cast<U32>(value >> 32)); }
inline U64 SignExtend(I32 value) { return static_cast<U64>(static_cast<I64>(value)); }
// The two's-complement product, wrapped to 32 bits.
inline I32 Times(I32 a, I32 b) { return static_cast<I32>(static_cast<U32>(a) * static_cast<U32>(b)); }

}  // namespace morlix

#endif  // MORLIX_CODECS_WRAPPING_INTEGERS_H_
