// Which bytes of a word are not zero, as one bit per byte: the change masks
// of the item coders test several byte fields at once with it.
#ifndef MORLIX_CODECS_BYTE_CHANGES_H_
#define MORLIX_CODECS_BYTE_CHANGES_H_

#include "types.h"

namespace morlix {

// Bit i set where byte i (bits 8i to 8i + 7) of |x| is not 0. Bit 7 of each
// byte is set by adding 0x7F to its low bits, or by the byte's own bit 7,
// with no carry into the next byte; the multiply gathers those bits into
// the top byte, byte i at bit 56 + i.
inline U32 NonZeroBytes(U64 x) {
  const U64 high_bits = (((x & 0x7F7F7F7F7F7F7F7Full) + 0x7F7F7F7F7F7F7F7Full) | x) & 0x8080808080808080ull;
  return static_cast<U32>(((high_bits >> 7) * 0x0102040810204080ull) >> 56);
}

}  // namespace morlix

#endif  // MORLIX_CODECS_BYTE_CHANGES_H_
