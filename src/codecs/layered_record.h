// The whole point of the LAS 1.4 formats 6 to 8, with or without extra
// bytes, coded in one call: the core, then the colour (formats 7 and 8)
// and the extra bytes where the point has them, in that item order, all in
// version 3 or all in version 4. Each item is coded by its own layered item
// coder, so the layers and their bytes are those of the items coded one by
// one; what the fusion saves is a call through the point reader per item.
#ifndef MORLIX_CODECS_LAYERED_RECORD_H_
#define MORLIX_CODECS_LAYERED_RECORD_H_

#include "codecs/item_reader.h"
#include "codecs/item_writer.h"
#include "codecs/las_item.h"
#include "entropy/arithmetic_decoder.h"
#include "entropy/arithmetic_encoder.h"
#include "types.h"

namespace morlix {

namespace layered_record {

// The items of a point that one record coder handles.
struct Shape {
  bool version4 = false;
  bool colour = false;  // RGB14 or RGBNIR14 after the core
  bool nir = false;     // the colour item is RGBNIR14
  U32 extra_bytes = 0;  // the BYTE14 item's size; 0: none
};

// Whether |items| are a POINT14 core and the optional items in the order
// above, all in version 3 or all in version 4; then |shape| says which.
bool Matches(U32 num_items, const LASitem* items, Shape* shape);

}  // namespace layered_record

// Null when |items| do not match (see layered_record::Matches).
// |selective| is the selective-decompression mask of the item readers.
LASreadPointCompressed* NewLayeredRecordReader(U32 num_items, const LASitem* items, ArithmeticDecoder* dec,
                                               U32 selective);
LASwritePointCompressed* NewLayeredRecordWriter(U32 num_items, const LASitem* items, ArithmeticEncoder* enc);

}  // namespace morlix

#endif  // MORLIX_CODECS_LAYERED_RECORD_H_
