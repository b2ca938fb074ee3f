// Chooses the compressed coder of an item by its type and version.
#ifndef MORLIX_POINTS_ITEM_FACTORY_H_
#define MORLIX_POINTS_ITEM_FACTORY_H_

#include "codecs/item_reader.h"
#include "codecs/item_writer.h"
#include "codecs/las_item.h"

namespace morlix {

class ArithmeticEncoder;
class ArithmeticDecoder;

// Null when no coder exists for the item's type and version.
LASwriteItemCompressed* NewCompressedWriter(const LASitem& item, ArithmeticEncoder* encoder);
LASreadItemCompressed* NewCompressedReader(const LASitem& item, ArithmeticDecoder* decoder, U32 selective);

// One coder of every item of a point, for the combinations of items that
// have one; null for the others, whose items each get their own coder.
LASwritePointCompressed* NewCompressedPointWriter(U32 num_items, const LASitem* items, ArithmeticEncoder* encoder);
LASreadPointCompressed* NewCompressedPointReader(U32 num_items, const LASitem* items, ArithmeticDecoder* decoder);

// The same for the items of layered chunks; |selective| is the
// selective-decompression mask.
LASwritePointCompressed* NewLayeredPointWriter(U32 num_items, const LASitem* items, ArithmeticEncoder* encoder);
LASreadPointCompressed* NewLayeredPointReader(U32 num_items, const LASitem* items, ArithmeticDecoder* decoder,
                                              U32 selective);

}  // namespace morlix

#endif  // MORLIX_POINTS_ITEM_FACTORY_H_
