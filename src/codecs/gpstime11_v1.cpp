#include "codecs/gpstime11_v1.h"

#include "codecs/item_bytes.h"
#include "codecs/wrapping_integers.h"

namespace morlix {

namespace {

// Symbols of the model used while no difference is stored.
constexpr U32 kZeroUnchanged = 0;
constexpr U32 kZeroDifference = 1;
constexpr U32 kZeroRaw = 2;
constexpr U32 kZeroSymbols = 3;

// Symbols of the model used while one is stored: 0 to 509 are multipliers
// (0 for below one half, 509 for 509 or more), then these.
constexpr U32 kMultiplierBelowHalf = 0;
constexpr U32 kMultiplierOne = 1;
constexpr U32 kMultiplierLimit = 509;
constexpr U32 kMultiplierRaw = 510;
constexpr U32 kMultiplierUnchanged = 511;
constexpr U32 kMultiplierSymbols = 512;

// Contexts of the difference compressor.
constexpr U32 kContextFirstDifference = 0;
constexpr U32 kContextOne = 1;
constexpr U32 kContextBelowHalf = 2;
constexpr U32 kContextSmallMultiple = 3;   // 2 to 9
constexpr U32 kContextMediumMultiple = 4;  // 10 to 49
constexpr U32 kContextLargeMultiple = 5;   // 50 to 509
constexpr U32 kContexts = 6;

// The stored difference is replaced by a difference that is coded in the
// cases below one half or at the limit this many times in a row.
constexpr I32 kCodingsBeforeRescale = 4;

I32 Times(U32 a, I32 b) { return static_cast<I32>(a * static_cast<U32>(b)); }

// The prediction and compressor context of a difference coded with
// multiplier symbol |m| (0 .. 509) against |time_diff|.
I32 Prediction(U32 m, I32 time_diff) {
  if (m == kMultiplierOne) return time_diff;
  if (m == kMultiplierBelowHalf) return time_diff / 4;  // truncates toward zero
  return Times(m, time_diff);
}

U32 Context(U32 m) {
  if (m == kMultiplierOne) return kContextOne;
  if (m == kMultiplierBelowHalf) return kContextBelowHalf;
  if (m < 10) return kContextSmallMultiple;
  if (m < 50) return kContextMediumMultiple;
  return kContextLargeMultiple;
}

// After a difference |diff| coded with symbol |m|: a difference of about
// the stored one replaces it at once, one far below or above it only after
// a few in a row.
void Adopt(U32 m, I32 diff, I32& time_diff, I32& rescale_count) {
  if (m == kMultiplierOne) {
    time_diff = diff;
    rescale_count = 0;
  } else if (m == kMultiplierBelowHalf || m == kMultiplierLimit) {
    if (++rescale_count >= kCodingsBeforeRescale) {
      time_diff = diff;
      rescale_count = 0;
    }
  }
}

}  // namespace

namespace gpstime11_v1 {

U32 Multiplier(I32 diff, I32 time_diff) {
  const F32 quotient = static_cast<F32>(diff) / static_cast<F32>(time_diff) + 0.5f;
  // A quotient outside the I32 range (a difference of 2^31 - 64 or more
  // against a stored 1, say) would make the truncation undefined. It
  // becomes I32_MIN, as the version 2 and LAS 1.4 time coders convert such
  // quotients, and so clamps to 0: the difference is coded in the case
  // below one half, against a quarter of the stored difference.
  I32 truncated = I32_MIN;
  if (quotient >= -2147483648.0f && quotient < 2147483648.0f) truncated = static_cast<I32>(quotient);
  if (truncated <= 0) return 0;
  if (truncated >= static_cast<I32>(kMultiplierLimit)) return kMultiplierLimit;
  return static_cast<U32>(truncated);
}

}  // namespace gpstime11_v1

// ---------------------------------------------------------------- writer

LASwriteItemCompressed_GPSTIME11_v1::LASwriteItemCompressed_GPSTIME11_v1(ArithmeticEncoder* enc)
    : enc_(enc),
      previous_time_(0),
      time_diff_(0),
      rescale_count_(0),
      multiplier_model_(enc, 1, kMultiplierSymbols, true),
      zero_diff_model_(enc, 1, kZeroSymbols, true),
      time_diff_compressor_(enc, 32, kContexts) {}

bool LASwriteItemCompressed_GPSTIME11_v1::init(const U8* item, U32& /*context*/) {
  time_diff_ = 0;
  rescale_count_ = 0;
  multiplier_model_.reset();
  zero_diff_model_.reset();
  time_diff_compressor_.beginCompressor();
  previous_time_ = LoadU64(item);
  return true;
}

bool LASwriteItemCompressed_GPSTIME11_v1::write(const U8* item, U32& /*context*/) {
  const U64 time = LoadU64(item);
  if (time_diff_ == 0) {
    writeWithoutDifference(time);
  } else {
    writeWithDifference(time);
  }
  return true;
}

void LASwriteItemCompressed_GPSTIME11_v1::writeWithoutDifference(U64 time) {
  ArithmeticModel* model = zero_diff_model_.get(0);
  if (time == previous_time_) {
    enc_->encodeSymbol(model, kZeroUnchanged);
    return;
  }
  const U64 diff = time - previous_time_;
  if (FitsI32(diff)) {
    enc_->encodeSymbol(model, kZeroDifference);
    time_diff_compressor_.compress(0, LowI32(diff), kContextFirstDifference);
    time_diff_ = LowI32(diff);
  } else {
    enc_->encodeSymbol(model, kZeroRaw);
    enc_->encodeRaw64(time);
  }
  previous_time_ = time;
}

void LASwriteItemCompressed_GPSTIME11_v1::writeWithDifference(U64 time) {
  ArithmeticModel* model = multiplier_model_.get(0);
  if (time == previous_time_) {
    enc_->encodeSymbol(model, kMultiplierUnchanged);
    return;
  }
  const U64 diff64 = time - previous_time_;
  if (!FitsI32(diff64)) {
    enc_->encodeSymbol(model, kMultiplierRaw);
    enc_->encodeRaw64(time);
    previous_time_ = time;
    return;
  }
  const I32 diff = LowI32(diff64);
  const U32 m = gpstime11_v1::Multiplier(diff, time_diff_);
  enc_->encodeSymbol(model, m);
  time_diff_compressor_.compress(Prediction(m, time_diff_), diff, Context(m));
  Adopt(m, diff, time_diff_, rescale_count_);
  previous_time_ = time;
}

// ---------------------------------------------------------------- reader

LASreadItemCompressed_GPSTIME11_v1::LASreadItemCompressed_GPSTIME11_v1(ArithmeticDecoder* dec)
    : dec_(dec),
      previous_time_(0),
      time_diff_(0),
      rescale_count_(0),
      multiplier_model_(dec, 1, kMultiplierSymbols, true),
      zero_diff_model_(dec, 1, kZeroSymbols, true),
      time_diff_compressor_(dec, 32, kContexts) {}

bool LASreadItemCompressed_GPSTIME11_v1::init(const U8* item, U32& /*context*/) {
  time_diff_ = 0;
  rescale_count_ = 0;
  multiplier_model_.reset();
  zero_diff_model_.reset();
  time_diff_compressor_.beginDecompressor();
  previous_time_ = LoadU64(item);
  return true;
}

void LASreadItemCompressed_GPSTIME11_v1::read(U8* item, U32& /*context*/) {
  if (time_diff_ == 0) {
    readWithoutDifference();
  } else {
    readWithDifference();
  }
  StoreU64(item, previous_time_);
}

void LASreadItemCompressed_GPSTIME11_v1::readWithoutDifference() {
  const U32 symbol = dec_->decodeSymbol(zero_diff_model_.get(0));
  if (symbol == kZeroDifference) {
    const I32 diff = time_diff_compressor_.decompress(0, kContextFirstDifference);
    time_diff_ = diff;
    previous_time_ += SignExtend(diff);
  } else if (symbol == kZeroRaw) {
    previous_time_ = dec_->decodeRaw64();
  }
}

void LASreadItemCompressed_GPSTIME11_v1::readWithDifference() {
  const U32 symbol = dec_->decodeSymbol(multiplier_model_.get(0));
  if (symbol == kMultiplierUnchanged) return;
  if (symbol == kMultiplierRaw) {
    previous_time_ = dec_->decodeRaw64();
    return;
  }
  const I32 diff = time_diff_compressor_.decompress(Prediction(symbol, time_diff_), Context(symbol));
  Adopt(symbol, diff, time_diff_, rescale_count_);
  previous_time_ += SignExtend(diff);
}

}  // namespace morlix
