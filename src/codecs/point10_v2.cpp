#include "codecs/point10_v2.h"

#include <cstring>

#include "codecs/byte_changes.h"
#include "codecs/item_bytes.h"
#include "codecs/point10_layout.h"

namespace morlix {

namespace {

// Byte offsets of the fields inside the item.
using point10::kClassification;
using point10::kIntensity;
using point10::kPointSource;
using point10::kReturnByte;
using point10::kScanAngle;
using point10::kUserData;
using point10::kX;
using point10::kY;
using point10::kZ;

// Bits of the change mask: which non-coordinate fields differ.
constexpr U32 kReturnByteChanged = 1u << 5;
// Fields follow from the highest bit to the lowest. The return byte leads because it decides the
// class whose intensity is coded next.
constexpr U32 kIntensityChanged = 1u << 4;
constexpr U32 kClassificationChanged = 1u << 3;
constexpr U32 kScanAngleChanged = 1u << 2;
constexpr U32 kUserDataChanged = 1u << 1;
constexpr U32 kPointSourceChanged = 1u << 0;

// Indexed [number of returns][return number]; groups pulses of similar
// shape so that they share intensity and coordinate predictions.
constexpr U8 kReturnMap[8][8] = {
    {15, 14, 13, 12, 11, 10, 9, 8},  {14, 0, 1, 3, 6, 10, 10, 9},    {13, 1, 2, 4, 7, 11, 11, 10},
    {12, 3, 4, 5, 8, 12, 12, 11},    {11, 6, 7, 8, 9, 13, 13, 12},   {10, 10, 11, 12, 13, 14, 14, 13},
    {9, 10, 11, 12, 13, 14, 15, 14}, {8, 9, 10, 11, 12, 13, 14, 15},
};

constexpr U32 ReturnNumber(U8 return_byte) { return return_byte & 7u; }
constexpr U32 NumberOfReturns(U8 return_byte) { return (return_byte >> 3) & 7u; }
constexpr U32 ScanDirection(U8 return_byte) { return (return_byte >> 6) & 1u; }

constexpr U32 ClassOf(U8 return_byte) { return kReturnMap[NumberOfReturns(return_byte)][ReturnNumber(return_byte)]; }

constexpr U32 LevelOf(U8 return_byte) {
  const U32 returns = NumberOfReturns(return_byte);
  const U32 number = ReturnNumber(return_byte);
  return returns > number ? returns - number : number - returns;
}

// What the decoder selects by for every return byte, so that a point pays
// one load for all of it: the shifts, masks and the level's subtraction
// behind each cost more.
struct ReturnSelectors {
  U8 return_class;       // ClassOf
  U8 level;              // LevelOf
  U8 single;             // 1 for the only return of a pulse
  U8 intensity_context;  // the class, classes 3 and above in one
};

struct ReturnSelectorTable {
  ReturnSelectors of[256] = {};

  constexpr ReturnSelectorTable() {
    for (U32 byte = 0; byte < 256; byte++) {
      const U8 b = static_cast<U8>(byte);
      const U32 m = ClassOf(b);
      of[byte] = ReturnSelectors{static_cast<U8>(m), static_cast<U8>(LevelOf(b)),
                                 static_cast<U8>(NumberOfReturns(b) == 1), static_cast<U8>(m < 3 ? m : 3)};
    }
  }
};
constexpr ReturnSelectorTable kReturnSelectors;

I32 AsI32(U32 value) { return static_cast<I32>(value); }

// The dy context adds the dx corrector's bit class, the z context the mean
// of both; odd classes share a context with the even class below.
U32 DyContext(bool single, U32 k_x) { return (single ? 1u : 0u) + (k_x < 20 ? k_x & ~1u : 20u); }

// Yields 0 to 19, matching the 20 contexts of the Z compressor; odd contexts are for single
// returns. Classes 7 and 12 have mean 9, lowered to 8, so a single return uses context 9.
U32 ZContext(bool single, U32 k_x, U32 k_y) {
  U32 k = (k_x + k_y) / 2;
  return (single ? 1u : 0u) + (k < 18 ? k & ~1u : 18u);
}

constexpr U32 kByteSymbols = 256;

// The change bits of the byte fields from the return byte on, indexed by
// which bytes of the eight from the intensity on differ (bit i for byte i:
// 0-1 intensity, which has a bit of its own, 2 return byte, 3
// classification, 4 scan angle, 5 user data, 6-7 point source ID).
struct FieldChanges {
  constexpr FieldChanges() : bits() {
    for (U32 bytes = 0; bytes < 256; bytes++) {
      U32 mask = 0;
      if (bytes & (1u << (kReturnByte - kIntensity))) mask |= kReturnByteChanged;
      if (bytes & (1u << (kClassification - kIntensity))) mask |= kClassificationChanged;
      if (bytes & (1u << (kScanAngle - kIntensity))) mask |= kScanAngleChanged;
      if (bytes & (1u << (kUserData - kIntensity))) mask |= kUserDataChanged;
      if (bytes & (3u << (kPointSource - kIntensity))) mask |= kPointSourceChanged;
      bits[bytes] = static_cast<U8>(mask);
    }
  }
  U8 bits[256];
};
constexpr FieldChanges kFieldChanges;
static_assert(kPointSource + 2 == kIntensity + 8, "the fields tested at once end with the item");

}  // namespace

namespace point10_v2 {

U32 ReturnClass(U8 return_byte) { return ClassOf(return_byte); }

U32 ReturnLevel(U8 return_byte) { return LevelOf(return_byte); }

}  // namespace point10_v2

using point10_v2::kItemSize;
using point10_v2::ReturnClass;
using point10_v2::ReturnLevel;

// ---------------------------------------------------------------- writer

LASwriteItemCompressed_POINT10_v2::LASwriteItemCompressed_POINT10_v2(ArithmeticEncoder* enc)
    : enc_(enc),
      last_item_{},
      last_intensity_{},
      last_z_{},
      change_model_(enc, 1, 64, true),
      bit_byte_models_(enc, 256, kByteSymbols, false),
      classification_models_(enc, 256, kByteSymbols, false),
      scan_angle_models_(enc, 2, kByteSymbols, true),
      user_data_models_(enc, 256, kByteSymbols, false),
      intensity_compressor_(enc, 16, 4),
      point_source_compressor_(enc, 16),
      dx_compressor_(enc, 32, 2),
      dy_compressor_(enc, 32, 22),
      z_compressor_(enc, 32, 20) {}

// The first point enters last_item_ only. The tables start at 0, so the first intensity or Z coded
// for a class or level is predicted as 0, not from the first point.
bool LASwriteItemCompressed_POINT10_v2::init(const U8* item, U32& /*context*/) {
  for (U16& intensity : last_intensity_) intensity = 0;
  for (MedianOfFive& median : x_diff_median_) median.reset();
  for (MedianOfFive& median : y_diff_median_) median.reset();
  for (I32& z : last_z_) z = 0;

  change_model_.reset();
  scan_angle_models_.reset();
  bit_byte_models_.reset();
  classification_models_.reset();
  user_data_models_.reset();
  intensity_compressor_.beginCompressor();
  point_source_compressor_.beginCompressor();
  dx_compressor_.beginCompressor();
  dy_compressor_.beginCompressor();
  z_compressor_.beginCompressor();

  std::memcpy(last_item_, item, kItemSize);
  return true;
}

// One call per point with the integer compressor's work for the three
// coordinates inline: that saves the calls of two of them.
[[gnu::noinline, gnu::flatten]] void LASwriteItemCompressed_POINT10_v2::writeCoordinates(const U8* item, U32 m, U32 l,
                                                                                       bool single) {
  const I32 dx = AsI32(LoadU32(item + kX) - LoadU32(last_item_ + kX));
  dx_compressor_.compressInContext(x_diff_median_[m].get(), dx, single ? 1 : 0);
  x_diff_median_[m].add(dx);

  const U32 k_x = dx_compressor_.lastK();
  const I32 dy = AsI32(LoadU32(item + kY) - LoadU32(last_item_ + kY));
  dy_compressor_.compressInContext(y_diff_median_[m].get(), dy, DyContext(single, k_x));
  y_diff_median_[m].add(dy);

  const U32 k_y = dy_compressor_.lastK();
  const I32 z = AsI32(LoadU32(item + kZ));
  z_compressor_.compressInContext(last_z_[l], z, ZContext(single, k_x, k_y));
  last_z_[l] = z;
}

bool LASwriteItemCompressed_POINT10_v2::write(const U8* item, U32& /*context*/) {
  const U8 return_byte = item[kReturnByte];
  const U32 m = ReturnClass(return_byte);
  const U32 l = ReturnLevel(return_byte);
  const U16 intensity = LoadU16(item + kIntensity);
  const U16 point_source = LoadU16(item + kPointSource);
  const U16 last_point_source = LoadU16(last_item_ + kPointSource);

  // The byte fields are tested at once: which of them change is data, and
  // a branch per field mispredicts.
  const U64 changed_bytes = LoadU64(item + kIntensity) ^ LoadU64(last_item_ + kIntensity);
  U32 mask = kFieldChanges.bits[NonZeroBytes(changed_bytes)];
  if (intensity != last_intensity_[m]) mask |= kIntensityChanged;
  enc_->encodeSymbolInRange(change_model_.get(0), mask);

  if (mask & kReturnByteChanged) {
    enc_->encodeSymbolInRange(bit_byte_models_.get(last_item_[kReturnByte]), return_byte);
  }
  if (mask & kIntensityChanged) {
    intensity_compressor_.compressInContext(last_intensity_[m], intensity, m < 3 ? m : 3);
    last_intensity_[m] = intensity;
  }
  if (mask & kClassificationChanged) {
    enc_->encodeSymbolInRange(classification_models_.get(last_item_[kClassification]), item[kClassification]);
  }
  if (mask & kScanAngleChanged) {
    const U8 change = static_cast<U8>(item[kScanAngle] - last_item_[kScanAngle]);
    enc_->encodeSymbolInRange(scan_angle_models_.get(ScanDirection(return_byte)), change);
  }
  if (mask & kUserDataChanged) {
    enc_->encodeSymbolInRange(user_data_models_.get(last_item_[kUserData]), item[kUserData]);
  }
  if (mask & kPointSourceChanged) {
    point_source_compressor_.compressInContext(last_point_source, point_source, 0);
  }

  writeCoordinates(item, m, l, NumberOfReturns(return_byte) == 1);
  std::memcpy(last_item_, item, kItemSize);
  return true;
}

// ---------------------------------------------------------------- reader

LASreadItemCompressed_POINT10_v2::LASreadItemCompressed_POINT10_v2(ArithmeticDecoder* dec)
    : dec_(dec),
      last_item_{},
      last_intensity_{},
      last_z_{},
      change_model_(dec, 1, 64, true),
      bit_byte_models_(dec, 256, kByteSymbols, false),
      classification_models_(dec, 256, kByteSymbols, false),
      scan_angle_models_(dec, 2, kByteSymbols, true),
      user_data_models_(dec, 256, kByteSymbols, false),
      intensity_compressor_(dec, 16, 4),
      point_source_compressor_(dec, 16),
      dx_compressor_(dec, 32, 2),
      dy_compressor_(dec, 32, 22),
      z_compressor_(dec, 32, 20) {}

bool LASreadItemCompressed_POINT10_v2::init(const U8* item, U32& /*context*/) {
  for (U16& intensity : last_intensity_) intensity = 0;
  for (MedianOfFive& median : x_diff_median_) median.reset();
  for (MedianOfFive& median : y_diff_median_) median.reset();
  for (I32& z : last_z_) z = 0;

  change_model_.reset();
  scan_angle_models_.reset();
  bit_byte_models_.reset();
  classification_models_.reset();
  user_data_models_.reset();
  intensity_compressor_.beginDecompressor();
  point_source_compressor_.beginDecompressor();
  dx_compressor_.beginDecompressor();
  dy_compressor_.beginDecompressor();
  z_compressor_.beginDecompressor();

  std::memcpy(last_item_, item, kItemSize);
  // The reference intensity must equal last_intensity_ of its class (0), so
  // that a point coded without changes repeats the predicted intensity.
  StoreU16(last_item_ + kIntensity, 0);
  return true;
}

// Runs once per point, a step of write() or read() for reading's sake: as a
// call it would cost a prologue and an epilogue per point.
[[gnu::always_inline]] inline void LASreadItemCompressed_POINT10_v2::readCoordinates(U32 m, U32 l, bool single) {
  const I32 dx = dx_compressor_.decompressInContext(x_diff_median_[m].get(), single ? 1 : 0);
  StoreU32(last_item_ + kX, LoadU32(last_item_ + kX) + static_cast<U32>(dx));
  x_diff_median_[m].add(dx);

  const U32 k_x = dx_compressor_.lastK();
  const I32 dy = dy_compressor_.decompressInContext(y_diff_median_[m].get(), DyContext(single, k_x));
  StoreU32(last_item_ + kY, LoadU32(last_item_ + kY) + static_cast<U32>(dy));
  y_diff_median_[m].add(dy);

  const U32 k_y = dy_compressor_.lastK();
  const I32 z = z_compressor_.decompressInContext(last_z_[l], ZContext(single, k_x, k_y));
  StoreU32(last_item_ + kZ, static_cast<U32>(z));
  last_z_[l] = z;
}

void LASreadItemCompressed_POINT10_v2::read(U8* item, U32& /*context*/) {
  // The 64-symbol model yields masks below 64, the 256-symbol models bytes.
  const U32 mask = dec_->decodeSymbol(change_model_.get(0));
  U8 return_byte = last_item_[kReturnByte];
  if (mask != 0) {
    if (mask & kReturnByteChanged) {
      return_byte = static_cast<U8>(dec_->decodeSymbol(bit_byte_models_.get(return_byte)));
      last_item_[kReturnByte] = return_byte;
    }
    const ReturnSelectors& returns = kReturnSelectors.of[return_byte];
    const U32 m = returns.return_class;
    if (mask & kIntensityChanged) {
      last_intensity_[m] =
          static_cast<U16>(intensity_compressor_.decompress(last_intensity_[m], returns.intensity_context));
    }
    StoreU16(last_item_ + kIntensity, last_intensity_[m]);
    if (mask & kClassificationChanged) {
      last_item_[kClassification] =
          static_cast<U8>(dec_->decodeSymbol(classification_models_.get(last_item_[kClassification])));
    }
    if (mask & kScanAngleChanged) {
      const U32 change = dec_->decodeSymbol(scan_angle_models_.get(ScanDirection(return_byte)));
      last_item_[kScanAngle] = static_cast<U8>(last_item_[kScanAngle] + change);
    }
    if (mask & kUserDataChanged) {
      last_item_[kUserData] = static_cast<U8>(dec_->decodeSymbol(user_data_models_.get(last_item_[kUserData])));
    }
    if (mask & kPointSourceChanged) {
      const I32 point_source = point_source_compressor_.decompressInContext(LoadU16(last_item_ + kPointSource), 0);
      StoreU16(last_item_ + kPointSource, static_cast<U16>(point_source));
    }
  }

  const ReturnSelectors& returns = kReturnSelectors.of[return_byte];
  readCoordinates(returns.return_class, returns.level, returns.single != 0);
  std::memcpy(item, last_item_, kItemSize);
}

}  // namespace morlix
