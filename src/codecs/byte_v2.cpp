/*
 * Turns each extra byte into a difference mod 256 from last_item_ and codes it as one symbol with
 * the model of its position. init resets the models and seeds last_item_ from an uncoded item, so
 * it has to precede a chunk's first write or read.
 */
#include "codecs/byte_v2.h"

#include <cstring>

namespace morlix {

namespace {
constexpr U32 kByteSymbols = 256;
}  // namespace

// ---------------------------------------------------------------- writer

LASwriteItemCompressed_BYTE_v2::LASwriteItemCompressed_BYTE_v2(ArithmeticEncoder* enc, U32 number)
    : enc_(enc), number_(number), last_item_(number, 0), byte_models_(enc, number, kByteSymbols, true) {}

bool LASwriteItemCompressed_BYTE_v2::init(const U8* item, U32& /*context*/) {
  byte_models_.reset();
  if (number_ != 0) std::memcpy(last_item_.data(), item, number_);
  return true;
}

bool LASwriteItemCompressed_BYTE_v2::write(const U8* item, U32& /*context*/) {
  for (U32 i = 0; i < number_; i++) {
    // The cast wraps the difference into 0-255: going from 250 to 3 gives -247, coded as 9.
    const U8 change = static_cast<U8>(item[i] - last_item_[i]);
    enc_->encodeSymbol(byte_models_.get(i), change);
    last_item_[i] = item[i];
  }
  return true;
}

// ---------------------------------------------------------------- reader

LASreadItemCompressed_BYTE_v2::LASreadItemCompressed_BYTE_v2(ArithmeticDecoder* dec, U32 number)
    : dec_(dec), number_(number), last_item_(number, 0), byte_models_(dec, number, kByteSymbols, true) {}

bool LASreadItemCompressed_BYTE_v2::init(const U8* item, U32& /*context*/) {
  byte_models_.reset();
  if (number_ != 0) std::memcpy(last_item_.data(), item, number_);
  return true;
}

void LASreadItemCompressed_BYTE_v2::read(U8* item, U32& /*context*/) {
  for (U32 i = 0; i < number_; i++) {
    const U32 change = dec_->decodeSymbol(byte_models_.get(i));
    // The cast undoes the writer's wrap: 250 + 9 = 259 becomes 3. Storing the result also sets the
    // base for the next item.
    last_item_[i] = static_cast<U8>(last_item_[i] + change);
  }
  if (number_ != 0) std::memcpy(item, last_item_.data(), number_);
}

}  // namespace morlix
