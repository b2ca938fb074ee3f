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

// The coders work on locals: the bytes they store could alias the codec's
// members, which would otherwise be loaded again for every byte.
bool LASwriteItemCompressed_BYTE_v2::write(const U8* item, U32& /*context*/) {
  ArithmeticEncoder* const enc = enc_;
  ArithmeticModel* const models = byte_models_.made();
  U8* const last = last_item_.data();
  const U32 number = number_;
  for (U32 i = 0; i < number; i++) {
    // Read once: the coder's byte stores could alias the item.
    const U8 byte = item[i];
    enc->encodeSymbolInRange(&models[i], static_cast<U8>(byte - last[i]));
    last[i] = byte;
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
  ArithmeticDecoder* const dec = dec_;
  ArithmeticModel* const models = byte_models_.made();
  U8* const last = last_item_.data();
  const U32 number = number_;
  // Each byte goes to the item as it is decoded: a copy of the whole item
  // afterwards would be a library call per point.
  for (U32 i = 0; i < number; i++) {
    const U8 byte = static_cast<U8>(last[i] + dec->decodeSymbol(&models[i]));
    last[i] = byte;
    item[i] = byte;
  }
}

}  // namespace morlix
