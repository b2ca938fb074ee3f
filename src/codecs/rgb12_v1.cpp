/*
 * Each point is sent as a mask of the byte positions that differ from previous_, followed by one
 * compressed value per set bit. The first item of a chunk goes through init, which stores it in
 * previous_ without coding it, so init must run before the first write or read. After each point
 * both sides hold the same six bytes there, which lets the reader repeat the writer's predictions.
 */
#include "codecs/rgb12_v1.h"

#include <cstring>

namespace morlix {

namespace {
// One bit per byte position of the item.
constexpr U32 kChangedSymbols = 64;
}  // namespace

using rgb12_v1::kItemSize;

// ---------------------------------------------------------------- writer

LASwriteItemCompressed_RGB12_v1::LASwriteItemCompressed_RGB12_v1(ArithmeticEncoder* enc)
    : enc_(enc), previous_{}, changed_bytes_model_(enc, 1, kChangedSymbols, true), rgb_compressor_(enc, 8, kItemSize) {}

bool LASwriteItemCompressed_RGB12_v1::init(const U8* item, U32& /*context*/) {
  changed_bytes_model_.reset();
  rgb_compressor_.beginCompressor();
  std::memcpy(previous_, item, kItemSize);
  return true;
}

bool LASwriteItemCompressed_RGB12_v1::write(const U8* item, U32& /*context*/) {
  U32 changed = 0;
  for (U32 i = 0; i < kItemSize; i++) {
    // A colour that differs only in bytes 0 and 3 gives 1 + 8 = 9; with all six bits set the mask
    // is 63, the last of the 64 symbols.
    if (item[i] != previous_[i]) changed |= 1u << i;
  }
  enc_->encodeSymbol(changed_bytes_model_.get(0), changed);
  for (U32 i = 0; i < kItemSize; i++) {
    if (changed & (1u << i)) rgb_compressor_.compress(previous_[i], item[i], i);
  }
  std::memcpy(previous_, item, kItemSize);
  return true;
}

// ---------------------------------------------------------------- reader

LASreadItemCompressed_RGB12_v1::LASreadItemCompressed_RGB12_v1(ArithmeticDecoder* dec)
    : dec_(dec), previous_{}, changed_bytes_model_(dec, 1, kChangedSymbols, true), rgb_compressor_(dec, 8, kItemSize) {}

bool LASreadItemCompressed_RGB12_v1::init(const U8* item, U32& /*context*/) {
  changed_bytes_model_.reset();
  rgb_compressor_.beginDecompressor();
  std::memcpy(previous_, item, kItemSize);
  return true;
}

void LASreadItemCompressed_RGB12_v1::read(U8* item, U32& /*context*/) {
  const U32 changed = dec_->decodeSymbol(changed_bytes_model_.get(0));
  for (U32 i = 0; i < kItemSize; i++) {
    // The 8-bit compressor gives values 0 to 255.
    if (changed & (1u << i)) previous_[i] = static_cast<U8>(rgb_compressor_.decompress(previous_[i], i));
  }
  // Bytes whose mask bit is clear have no value in the stream; they reach the item from previous_.
  std::memcpy(item, previous_, kItemSize);
}

}  // namespace morlix
