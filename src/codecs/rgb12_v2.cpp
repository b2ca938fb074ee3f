/*
 * A colour is unpacked into three U16 values, coded by the shared colour functions against
 * last_rgb_, and then kept as the next reference. Nothing is coded in init: it resets the models
 * and supplies the first reference, so it has to precede the first write or read of a chunk.
 */
#include "codecs/rgb12_v2.h"

#include "codecs/item_bytes.h"

namespace morlix {

namespace {

void LoadRgb(const U8* item, U16 rgb[3]) {
  for (U32 i = 0; i < 3; i++) rgb[i] = LoadU16(item + 2 * i);
}

void StoreRgb(U8* item, const U16 rgb[3]) {
  for (U32 i = 0; i < 3; i++) StoreU16(item + 2 * i, rgb[i]);
}

}  // namespace

// ---------------------------------------------------------------- writer

LASwriteItemCompressed_RGB12_v2::LASwriteItemCompressed_RGB12_v2(ArithmeticEncoder* enc)
    : enc_(enc), last_rgb_{}, models_(enc, true) {}

bool LASwriteItemCompressed_RGB12_v2::init(const U8* item, U32& /*context*/) {
  models_.reset();
  LoadRgb(item, last_rgb_);
  return true;
}

bool LASwriteItemCompressed_RGB12_v2::write(const U8* item, U32& /*context*/) {
  U16 rgb[3];
  LoadRgb(item, rgb);
  EncodeColour(enc_, models_, last_rgb_, rgb);
  // The reference moves on only after coding, because EncodeColour predicts from the old colour.
  // The reader updates at the same point, after DecodeColour.
  for (U32 i = 0; i < 3; i++) last_rgb_[i] = rgb[i];
  return true;
}

// ---------------------------------------------------------------- reader

LASreadItemCompressed_RGB12_v2::LASreadItemCompressed_RGB12_v2(ArithmeticDecoder* dec)
    : dec_(dec), last_rgb_{}, models_(dec, true) {}

bool LASreadItemCompressed_RGB12_v2::init(const U8* item, U32& /*context*/) {
  models_.reset();
  LoadRgb(item, last_rgb_);
  return true;
}

void LASreadItemCompressed_RGB12_v2::read(U8* item, U32& /*context*/) {
  U16 rgb[3];
  DecodeColour(dec_, models_, last_rgb_, rgb);
  for (U32 i = 0; i < 3; i++) last_rgb_[i] = rgb[i];
  StoreRgb(item, rgb);
}

}  // namespace morlix
