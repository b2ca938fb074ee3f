#include "codecs/rgb12_v2.h"

#include "codecs/item_bytes.h"

namespace morlix {

namespace {

constexpr U32 kRedLow = 1u << 0;
constexpr U32 kRedHigh = 1u << 1;
constexpr U32 kGreenLow = 1u << 2;
constexpr U32 kGreenHigh = 1u << 3;
constexpr U32 kBlueLow = 1u << 4;
constexpr U32 kBlueHigh = 1u << 5;
constexpr U32 kNotGrey = 1u << 6;
constexpr U32 kChangeSymbols = 128;
constexpr U32 kByteSymbols = 256;

I32 Lo(U16 value) { return value & 0xFF; }
I32 Hi(U16 value) { return value >> 8; }
U16 Join(I32 low, I32 high) { return static_cast<U16>(((high & 0xFF) << 8) | (low & 0xFF)); }

// A difference of two bytes, taken into 0-255.
U32 Fold(I32 value) { return static_cast<U32>(value) & 0xFFu; }
I32 Clamp(I32 value) { return value <= 0 ? 0 : (value >= 255 ? 255 : value); }

// The byte |predicted| moves to by the next symbol of |model|, mod 256.
I32 DecodeByte(ArithmeticDecoder* dec, ArithmeticModel* model, I32 predicted) {
  return static_cast<I32>((static_cast<U32>(predicted) + dec->decodeSymbol(model)) & 0xFFu);
}

void LoadRgb(const U8* item, U16 rgb[3]) {
  for (U32 i = 0; i < 3; i++) rgb[i] = LoadU16(item + 2 * i);
}

void StoreRgb(U8* item, const U16 rgb[3]) {
  for (U32 i = 0; i < 3; i++) StoreU16(item + 2 * i, rgb[i]);
}

}  // namespace

// ---------------------------------------------------------------- writer

LASwriteItemCompressed_RGB12_v2::LASwriteItemCompressed_RGB12_v2(ArithmeticEncoder* enc)
    : enc_(enc),
      last_rgb_{},
      rgb_change_model_(enc, 1, kChangeSymbols, true),
      rgb_byte_models_(enc, 6, kByteSymbols, true) {}

bool LASwriteItemCompressed_RGB12_v2::init(const U8* item, U32& /*context*/) {
  rgb_change_model_.reset();
  rgb_byte_models_.reset();
  LoadRgb(item, last_rgb_);
  return true;
}

bool LASwriteItemCompressed_RGB12_v2::write(const U8* item, U32& /*context*/) {
  U16 rgb[3];
  LoadRgb(item, rgb);
  const U16* last = last_rgb_;

  U32 mask = 0;
  if (Lo(rgb[0]) != Lo(last[0])) mask |= kRedLow;
  if (Hi(rgb[0]) != Hi(last[0])) mask |= kRedHigh;
  if (Lo(rgb[1]) != Lo(last[1])) mask |= kGreenLow;
  if (Hi(rgb[1]) != Hi(last[1])) mask |= kGreenHigh;
  if (Lo(rgb[2]) != Lo(last[2])) mask |= kBlueLow;
  if (Hi(rgb[2]) != Hi(last[2])) mask |= kBlueHigh;
  if (rgb[0] != rgb[1] || rgb[0] != rgb[2]) mask |= kNotGrey;
  enc_->encodeSymbol(rgb_change_model_.get(0), mask);

  I32 dl = 0;
  I32 dh = 0;
  if (mask & kRedLow) {
    dl = Lo(rgb[0]) - Lo(last[0]);
    enc_->encodeSymbol(rgb_byte_models_.get(0), Fold(dl));
  }
  if (mask & kRedHigh) {
    dh = Hi(rgb[0]) - Hi(last[0]);
    enc_->encodeSymbol(rgb_byte_models_.get(1), Fold(dh));
  }
  if (mask & kNotGrey) {
    if (mask & kGreenLow) {
      const I32 predicted = Clamp(dl + Lo(last[1]));
      enc_->encodeSymbol(rgb_byte_models_.get(2), Fold(Lo(rgb[1]) - predicted));
    }
    if (mask & kBlueLow) {
      const I32 change = (dl + Lo(rgb[1]) - Lo(last[1])) / 2;
      const I32 predicted = Clamp(change + Lo(last[2]));
      enc_->encodeSymbol(rgb_byte_models_.get(4), Fold(Lo(rgb[2]) - predicted));
    }
    if (mask & kGreenHigh) {
      const I32 predicted = Clamp(dh + Hi(last[1]));
      enc_->encodeSymbol(rgb_byte_models_.get(3), Fold(Hi(rgb[1]) - predicted));
    }
    if (mask & kBlueHigh) {
      const I32 change = (dh + Hi(rgb[1]) - Hi(last[1])) / 2;
      const I32 predicted = Clamp(change + Hi(last[2]));
      enc_->encodeSymbol(rgb_byte_models_.get(5), Fold(Hi(rgb[2]) - predicted));
    }
  }

  for (U32 i = 0; i < 3; i++) last_rgb_[i] = rgb[i];
  return true;
}

// ---------------------------------------------------------------- reader

LASreadItemCompressed_RGB12_v2::LASreadItemCompressed_RGB12_v2(ArithmeticDecoder* dec)
    : dec_(dec),
      last_rgb_{},
      rgb_change_model_(dec, 1, kChangeSymbols, true),
      rgb_byte_models_(dec, 6, kByteSymbols, true) {}

bool LASreadItemCompressed_RGB12_v2::init(const U8* item, U32& /*context*/) {
  rgb_change_model_.reset();
  rgb_byte_models_.reset();
  LoadRgb(item, last_rgb_);
  return true;
}

void LASreadItemCompressed_RGB12_v2::read(U8* item, U32& /*context*/) {
  const U16* last = last_rgb_;
  const U32 mask = dec_->decodeSymbol(rgb_change_model_.get(0));

  I32 red_low = Lo(last[0]);
  I32 red_high = Hi(last[0]);
  if (mask & kRedLow) red_low = DecodeByte(dec_, rgb_byte_models_.get(0), red_low);
  if (mask & kRedHigh) red_high = DecodeByte(dec_, rgb_byte_models_.get(1), red_high);
  U16 rgb[3];
  rgb[0] = Join(red_low, red_high);

  if (mask & kNotGrey) {
    const I32 dl = red_low - Lo(last[0]);
    const I32 dh = red_high - Hi(last[0]);
    I32 green_low = Lo(last[1]);
    I32 green_high = Hi(last[1]);
    I32 blue_low = Lo(last[2]);
    I32 blue_high = Hi(last[2]);
    if (mask & kGreenLow) {
      green_low = DecodeByte(dec_, rgb_byte_models_.get(2), Clamp(dl + Lo(last[1])));
    }
    if (mask & kBlueLow) {
      const I32 change = (dl + green_low - Lo(last[1])) / 2;
      blue_low = DecodeByte(dec_, rgb_byte_models_.get(4), Clamp(change + Lo(last[2])));
    }
    if (mask & kGreenHigh) {
      green_high = DecodeByte(dec_, rgb_byte_models_.get(3), Clamp(dh + Hi(last[1])));
    }
    if (mask & kBlueHigh) {
      const I32 change = (dh + green_high - Hi(last[1])) / 2;
      blue_high = DecodeByte(dec_, rgb_byte_models_.get(5), Clamp(change + Hi(last[2])));
    }
    rgb[1] = Join(green_low, green_high);
    rgb[2] = Join(blue_low, blue_high);
  } else {
    rgb[1] = rgb[0];
    rgb[2] = rgb[0];
  }

  for (U32 i = 0; i < 3; i++) last_rgb_[i] = rgb[i];
  StoreRgb(item, rgb);
}

}  // namespace morlix
