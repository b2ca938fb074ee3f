// Little-endian field access inside an item's bytes. Items are packed
// records without alignment, so fields are copied, never cast.
#ifndef MORLIX_CODECS_ITEM_BYTES_H_
#define MORLIX_CODECS_ITEM_BYTES_H_

#include <cstring>

#include "types.h"

namespace morlix {

inline U16 LoadU16(const U8* at) {
  U16 value;
  std::memcpy(&value, at, sizeof(value));
  return value;
}

inline U32 LoadU32(const U8* at) {
  U32 value;
  std::memcpy(&value, at, sizeof(value));
  return value;
}

inline U64 LoadU64(const U8* at) {
  U64 value;
  std::memcpy(&value, at, sizeof(value));
  return value;
}

inline void StoreU16(U8* at, U16 value) { std::memcpy(at, &value, sizeof(value)); }
inline void StoreU32(U8* at, U32 value) { std::memcpy(at, &value, sizeof(value)); }
inline void StoreU64(U8* at, U64 value) { std::memcpy(at, &value, sizeof(value)); }

}  // namespace morlix

#endif  // MORLIX_CODECS_ITEM_BYTES_H_
