// Copies one item's bytes between a point's on-disk record and the item's
// place in memory.
#ifndef MORLIX_CODECS_ITEM_COPY_H_
#define MORLIX_CODECS_ITEM_COPY_H_

#include <cstring>

#include "types.h"

namespace morlix {

// Items are a few dozen bytes and a file's sizes repeat with every point, so
// the size tests predict well; two overlapping fixed-size copies then beat a
// call into the library's memcpy for every item of every point.
inline void CopyItemBytes(U8* to, const U8* from, U32 size) {
  if (size >= 8 && size <= 16) {
    std::memcpy(to, from, 8);
    std::memcpy(to + size - 8, from + size - 8, 8);
  } else if (size > 16 && size <= 32) {
    std::memcpy(to, from, 16);
    std::memcpy(to + size - 16, from + size - 16, 16);
  } else if (size >= 4 && size < 8) {
    std::memcpy(to, from, 4);
    std::memcpy(to + size - 4, from + size - 4, 4);
  } else {
    std::memcpy(to, from, size);
  }
}

}  // namespace morlix

#endif  // MORLIX_CODECS_ITEM_COPY_H_
