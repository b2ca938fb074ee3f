/*
 * Turns a chunk's points into arithmetic code and back, with the previous point as the reference.
 * Coordinates go first, because the bit class they yield later picks the scan angle context; then
 * come the change mask and the fields it names. Each side keeps its reference in previous_ and its
 * recent differences in history_. Call init with the chunk's first point before write or read,
 * since it sets both.
 */
#include "codecs/point10_v1.h"

#include <cstring>

#include "codecs/item_bytes.h"
#include "codecs/point10_layout.h"
#include "codecs/median_of_three.h"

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

// Bits of the change mask, which is also the order the fields follow in.
constexpr U32 kIntensityChanged = 1u << 5;
constexpr U32 kReturnByteChanged = 1u << 4;
constexpr U32 kClassificationChanged = 1u << 3;
constexpr U32 kScanAngleChanged = 1u << 2;
constexpr U32 kUserDataChanged = 1u << 1;
constexpr U32 kPointSourceChanged = 1u << 0;
// Six flags give masks 0 to 63, one symbol each: intensity and scan angle changed together make 32
// + 4 = 36.
constexpr U32 kChangeSymbols = 64;

constexpr U32 kByteSymbols = 256;
// Bit classes above this share the last Y and Z context.
constexpr U32 kLastCoordinateContext = 19;
// Contexts run from 0 to 19, hence a count of 20; CoordinateContext clamps to that range, so class
// 25 uses context 19, as class 19 does.
constexpr U32 kCoordinateContexts = kLastCoordinateContext + 1;

// Differences are formed in U32, where wrapping is defined, and only then read as signed: 5 - 7
// gives 0xFFFFFFFE, which is -2 here.
I32 AsI32(U32 value) { return static_cast<I32>(value); }
U32 CoordinateContext(U32 k) { return k < kLastCoordinateContext ? k : kLastCoordinateContext; }
// Points a few units apart (a mean corrector bit class below 3) have their
// own scan angle context: their angles change differently from those of
// points far apart.
U32 ScanAngleContext(U32 k_xy) { return k_xy < 3 ? 1 : 0; }

}  // namespace

namespace point10_v1 {

// The zeros make the first two predictions of a chunk 0 whatever the data: after a first
// difference of 40 the median of 40, 0, 0 is still 0.
void DiffHistory::reset() {
  for (U32 i = 0; i < 3; i++) x_[i] = y_[i] = 0;
  position_ = 0;
}

// One outlier does not move the prediction far, and slot order does not matter: differences 10,
// 900 and 12 predict 12.
I32 DiffHistory::medianX() const { return MedianOfThree(x_[0], x_[1], x_[2]); }
I32 DiffHistory::medianY() const { return MedianOfThree(y_[0], y_[1], y_[2]); }

// The slots form a ring, filled 0, 1, 2, 0, so the fourth difference replaces the first.
void DiffHistory::add(I32 dx, I32 dy) {
  x_[position_] = dx;
  y_[position_] = dy;
  position_ = position_ == 2 ? 0 : position_ + 1;
}

}  // namespace point10_v1

using point10_v1::kItemSize;

// ---------------------------------------------------------------- writer

LASwriteItemCompressed_POINT10_v1::LASwriteItemCompressed_POINT10_v1(ArithmeticEncoder* enc)
    : enc_(enc),
      previous_{},
      dx_compressor_(enc, 32, 1),
      dy_compressor_(enc, 32, kCoordinateContexts),
      z_compressor_(enc, 32, kCoordinateContexts),
      intensity_compressor_(enc, 16, 1),
      scan_angle_compressor_(enc, 8, 2),
      point_source_compressor_(enc, 16, 1),
      change_model_(enc, 1, kChangeSymbols, true),
      bit_byte_models_(enc, 256, kByteSymbols, false),
      classification_models_(enc, 256, kByteSymbols, false),
      user_data_models_(enc, 256, kByteSymbols, false) {}

// Encodes nothing: the first point is only copied as the reference for the next one. Restarting
// history and models together lets a chunk be decoded without the chunks before it.
bool LASwriteItemCompressed_POINT10_v1::init(const U8* item, U32& /*context*/) {
  history_.reset();
  dx_compressor_.beginCompressor();
  dy_compressor_.beginCompressor();
  z_compressor_.beginCompressor();
  intensity_compressor_.beginCompressor();
  scan_angle_compressor_.beginCompressor();
  point_source_compressor_.beginCompressor();
  change_model_.reset();
  bit_byte_models_.reset();
  classification_models_.reset();
  user_data_models_.reset();
  std::memcpy(previous_, item, kItemSize);
  return true;
}

bool LASwriteItemCompressed_POINT10_v1::write(const U8* item, U32& /*context*/) {
  const U32 k_xy = writeCoordinates(item);

  U32 changed = 0;
  if (LoadU16(item + kIntensity) != LoadU16(previous_ + kIntensity)) changed |= kIntensityChanged;
  if (item[kReturnByte] != previous_[kReturnByte]) changed |= kReturnByteChanged;
  if (item[kClassification] != previous_[kClassification]) changed |= kClassificationChanged;
  if (item[kScanAngle] != previous_[kScanAngle]) changed |= kScanAngleChanged;
  if (item[kUserData] != previous_[kUserData]) changed |= kUserDataChanged;
  if (LoadU16(item + kPointSource) != LoadU16(previous_ + kPointSource)) changed |= kPointSourceChanged;
  // Sent even when it is 0, because the reader decodes a mask for every point to learn which
  // fields follow.
  enc_->encodeSymbol(change_model_.get(0), changed);
  writeChangedFields(item, changed, k_xy);

  // Must come last: the steps above need the old values as predictions and as model indexes.
  std::memcpy(previous_, item, kItemSize);
  return true;
}

U32 LASwriteItemCompressed_POINT10_v1::writeCoordinates(const U8* item) {
  const I32 dx = AsI32(LoadU32(item + kX) - LoadU32(previous_ + kX));
  dx_compressor_.compress(history_.medianX(), dx, 0);
  const U32 k_x = dx_compressor_.lastK();

  const I32 dy = AsI32(LoadU32(item + kY) - LoadU32(previous_ + kY));
  dy_compressor_.compress(history_.medianY(), dy, CoordinateContext(k_x));
  // The halving rounds down, and the reader must round alike: classes 4 and 7 give 5, which
  // selects Z context 5 and scan angle context 0.
  const U32 k_xy = (k_x + dy_compressor_.lastK()) / 2;

  z_compressor_.compress(AsI32(LoadU32(previous_ + kZ)), AsI32(LoadU32(item + kZ)), CoordinateContext(k_xy));
  history_.add(dx, dy);
  return k_xy;
}

// Fields go out from the highest mask bit to the lowest, and readChangedFields tests the bits in
// that order; a swap on one side would decode one field's code with another field's model. For the
// byte fields the old value picks one of 256 models, so each model learns what tends to follow
// that value.
void LASwriteItemCompressed_POINT10_v1::writeChangedFields(const U8* item, U32 changed, U32 k_xy) {
  if (changed & kIntensityChanged) {
    intensity_compressor_.compress(LoadU16(previous_ + kIntensity), LoadU16(item + kIntensity), 0);
  }
  if (changed & kReturnByteChanged) {
    enc_->encodeSymbol(bit_byte_models_.get(previous_[kReturnByte]), item[kReturnByte]);
  }
  if (changed & kClassificationChanged) {
    enc_->encodeSymbol(classification_models_.get(previous_[kClassification]), item[kClassification]);
  }
  if (changed & kScanAngleChanged) {
    scan_angle_compressor_.compress(previous_[kScanAngle], item[kScanAngle], ScanAngleContext(k_xy));
  }
  if (changed & kUserDataChanged) {
    enc_->encodeSymbol(user_data_models_.get(previous_[kUserData]), item[kUserData]);
  }
  if (changed & kPointSourceChanged) {
    point_source_compressor_.compress(LoadU16(previous_ + kPointSource), LoadU16(item + kPointSource), 0);
  }
}

// ---------------------------------------------------------------- reader

LASreadItemCompressed_POINT10_v1::LASreadItemCompressed_POINT10_v1(ArithmeticDecoder* dec)
    : dec_(dec),
      previous_{},
      dx_compressor_(dec, 32, 1),
      dy_compressor_(dec, 32, kCoordinateContexts),
      z_compressor_(dec, 32, kCoordinateContexts),
      intensity_compressor_(dec, 16, 1),
      scan_angle_compressor_(dec, 8, 2),
      point_source_compressor_(dec, 16, 1),
      change_model_(dec, 1, kChangeSymbols, true),
      bit_byte_models_(dec, 256, kByteSymbols, false),
      classification_models_(dec, 256, kByteSymbols, false),
      user_data_models_(dec, 256, kByteSymbols, false) {}

// Needs the same first point as the writer's init. A model or history entry left over from an
// earlier chunk would make the decoder read other symbols than were written.
bool LASreadItemCompressed_POINT10_v1::init(const U8* item, U32& /*context*/) {
  history_.reset();
  dx_compressor_.beginDecompressor();
  dy_compressor_.beginDecompressor();
  z_compressor_.beginDecompressor();
  intensity_compressor_.beginDecompressor();
  scan_angle_compressor_.beginDecompressor();
  point_source_compressor_.beginDecompressor();
  change_model_.reset();
  bit_byte_models_.reset();
  classification_models_.reset();
  user_data_models_.reset();
  std::memcpy(previous_, item, kItemSize);
  return true;
}

void LASreadItemCompressed_POINT10_v1::read(U8* item, U32& /*context*/) {
  const U32 k_xy = readCoordinates();
  // The 64-symbol model yields masks below 64.
  const U32 changed = dec_->decodeSymbol(change_model_.get(0));
  // Decoding works in place on previous_, so a field without its flag already holds the right
  // value, and mask 0 needs no work.
  if (changed != 0) readChangedFields(changed, k_xy);
  std::memcpy(item, previous_, kItemSize);
}

U32 LASreadItemCompressed_POINT10_v1::readCoordinates() {
  const I32 dx = dx_compressor_.decompress(history_.medianX(), 0);
  // The sum wraps as the writer's difference did: from 0xFFFFFFFF to 1 the writer codes 2, and
  // adding 2 gives 1 again.
  StoreU32(previous_ + kX, LoadU32(previous_ + kX) + static_cast<U32>(dx));
  const U32 k_x = dx_compressor_.lastK();

  const I32 dy = dy_compressor_.decompress(history_.medianY(), CoordinateContext(k_x));
  StoreU32(previous_ + kY, LoadU32(previous_ + kY) + static_cast<U32>(dy));
  // Built from the decoded correctors' bit classes, so the writer's contexts are recovered without
  // being stored.
  const U32 k_xy = (k_x + dy_compressor_.lastK()) / 2;

  const I32 z = z_compressor_.decompress(AsI32(LoadU32(previous_ + kZ)), CoordinateContext(k_xy));
  StoreU32(previous_ + kZ, static_cast<U32>(z));
  history_.add(dx, dy);
  return k_xy;
}

void LASreadItemCompressed_POINT10_v1::readChangedFields(U32 changed, U32 k_xy) {
  // The 16- and 8-bit compressors give values of their width, the byte
  // models bytes; the casts only drop bits that are zero.
  if (changed & kIntensityChanged) {
    const I32 intensity = intensity_compressor_.decompress(LoadU16(previous_ + kIntensity), 0);
    StoreU16(previous_ + kIntensity, static_cast<U16>(intensity));
  }
  if (changed & kReturnByteChanged) {
    // The old byte selects the model before the new one overwrites it; the writer indexes by the
    // old byte too.
    previous_[kReturnByte] = static_cast<U8>(dec_->decodeSymbol(bit_byte_models_.get(previous_[kReturnByte])));
  }
  if (changed & kClassificationChanged) {
    previous_[kClassification] =
        static_cast<U8>(dec_->decodeSymbol(classification_models_.get(previous_[kClassification])));
  }
  if (changed & kScanAngleChanged) {
    const I32 angle = scan_angle_compressor_.decompress(previous_[kScanAngle], ScanAngleContext(k_xy));
    previous_[kScanAngle] = static_cast<U8>(angle);
  }
  if (changed & kUserDataChanged) {
    previous_[kUserData] = static_cast<U8>(dec_->decodeSymbol(user_data_models_.get(previous_[kUserData])));
  }
  if (changed & kPointSourceChanged) {
    const I32 point_source = point_source_compressor_.decompress(LoadU16(previous_ + kPointSource), 0);
    StoreU16(previous_ + kPointSource, static_cast<U16>(point_source));
  }
}

}  // namespace morlix
