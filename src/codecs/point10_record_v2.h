// The whole point of formats 0 to 3 in version 2 coded in one call: the
// POINT10 core, then the GPS time, the colour and the extra bytes where the
// point has them, in that item order. Each item is coded by its own item
// coder, so the bytes are those of the items coded one by one; what the
// fusion saves is a call through the point reader per item.
#ifndef MORLIX_CODECS_POINT10_RECORD_V2_H_
#define MORLIX_CODECS_POINT10_RECORD_V2_H_

#include "codecs/byte_v2.h"
#include "codecs/gpstime11_v2.h"
#include "codecs/item_reader.h"
#include "codecs/item_writer.h"
#include "codecs/las_item.h"
#include "codecs/point10_v2.h"
#include "codecs/rgb12_v2.h"
#include "entropy/arithmetic_decoder.h"
#include "entropy/arithmetic_encoder.h"
#include "types.h"

namespace morlix {

namespace point10_record_v2 {

// The items of a point that one record coder handles: which of the
// optional items follow the core, and the extra bytes' count (0: none).
struct Shape {
  bool time = false;
  bool colour = false;
  U32 extra_bytes = 0;
};

// Whether |items| are a POINT10 core and the optional items in the order
// above, all in version 2; then |shape| says which.
bool Matches(U32 num_items, const LASitem* items, Shape* shape);

}  // namespace point10_record_v2

// Null when |items| do not match (see point10_record_v2::Matches).
LASreadPointCompressed* NewPoint10RecordReader(U32 num_items, const LASitem* items, ArithmeticDecoder* dec);
LASwritePointCompressed* NewPoint10RecordWriter(U32 num_items, const LASitem* items, ArithmeticEncoder* enc);

}  // namespace morlix

#endif  // MORLIX_CODECS_POINT10_RECORD_V2_H_
