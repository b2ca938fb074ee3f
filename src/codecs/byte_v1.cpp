/*
 * Runs each extra byte through an integer compressor, using the byte's position as context and the
 * byte last seen there as prediction. init comes before a chunk's first write or read: it resets
 * the compressor and seeds previous_ from an item that it does not code. Both sides then advance
 * previous_ byte by byte, so their predictions stay equal.
 */
#include "codecs/byte_v1.h"

#include <cstring>

namespace morlix {

namespace {
// A compressor needs one context even for an item without bytes, which
// then codes nothing.
U32 ContextsFor(U32 number) { return number == 0 ? 1 : number; }
}  // namespace

// ---------------------------------------------------------------- writer

LASwriteItemCompressed_BYTE_v1::LASwriteItemCompressed_BYTE_v1(ArithmeticEncoder* enc, U32 number)
    : number_(number), previous_(number, 0), byte_compressor_(enc, 8, ContextsFor(number)) {}

bool LASwriteItemCompressed_BYTE_v1::init(const U8* item, U32& /*context*/) {
  byte_compressor_.beginCompressor();
  // The guard skips items without bytes, where data() of the empty vector may be null.
  if (number_ != 0) std::memcpy(previous_.data(), item, number_);
  return true;
}

bool LASwriteItemCompressed_BYTE_v1::write(const U8* item, U32& /*context*/) {
  for (U32 i = 0; i < number_; i++) {
    byte_compressor_.compress(previous_[i], item[i], i);
    // Must follow compress, which needs the old byte as its prediction.
    previous_[i] = item[i];
  }
  return true;
}

// ---------------------------------------------------------------- reader

LASreadItemCompressed_BYTE_v1::LASreadItemCompressed_BYTE_v1(ArithmeticDecoder* dec, U32 number)
    : number_(number), previous_(number, 0), byte_compressor_(dec, 8, ContextsFor(number)) {}

bool LASreadItemCompressed_BYTE_v1::init(const U8* item, U32& /*context*/) {
  byte_compressor_.beginDecompressor();
  if (number_ != 0) std::memcpy(previous_.data(), item, number_);
  return true;
}

void LASreadItemCompressed_BYTE_v1::read(U8* item, U32& /*context*/) {
  for (U32 i = 0; i < number_; i++) {
    // The 8-bit compressor gives values 0 to 255.
    previous_[i] = static_cast<U8>(byte_compressor_.decompress(previous_[i], i));
  }
  if (number_ != 0) std::memcpy(item, previous_.data(), number_);
}

}  // namespace morlix
