// Moves a plain point between its record's bytes and its items' places in
// one routine chosen at setup for the sizes of the point's items: each item
// is then a copy of a size known to the compiler, the LAS 1.4 core is
// converted inline, and the point costs one call instead of a call or a
// size test per item.
#ifndef MORLIX_POINTS_PLAIN_POINT_COPY_H_
#define MORLIX_POINTS_PLAIN_POINT_COPY_H_

#include "codecs/las_item.h"
#include "types.h"

namespace morlix {

struct PlainPointCopy {
  // The record's bytes into one place per item, in item order.
  void (*load)(U8* const* places, const U8* record, U32 extra) = nullptr;
  // One place per item into the record's bytes.
  void (*store)(const U8* const* places, U8* record, U32 extra) = nullptr;
  // The size of the item of extra bytes that ends the point, 0 without one.
  U32 extra = 0;

  explicit operator bool() const { return load != nullptr; }
};

// The routines for points of |items|; empty (false) when the items are not
// a core followed by the items of one of the point formats, each of its own
// size, and at most one item of extra bytes last.
PlainPointCopy ChoosePlainPointCopy(const LASitem* items, U32 num_items);

}  // namespace morlix

#endif  // MORLIX_POINTS_PLAIN_POINT_COPY_H_
