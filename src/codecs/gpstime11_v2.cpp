/*
 * Turns each 8-byte time into an entropy-coded symbol plus, where needed, a corrected integer or
 * raw bits, and turns that stream back into times. The slot in use picks the model: a stored
 * difference of 0 selects the small model, any other value the multiplier model. A time beyond 32
 * bits of that slot moves gps_current_, either to a slot it fits, where the loop then codes it, or
 * to a newly filled one. init() must come first, since it supplies the starting time. Slots,
 * differences and miss counters must evolve identically on both sides, because they decide how the
 * next symbol is read.
 */
#include "codecs/gpstime11_v2.h"

#include "codecs/gps_time_multiples.h"
#include "codecs/item_bytes.h"
#include "codecs/wrapping_integers.h"

namespace morlix {

namespace {

// Symbols of the model used while the current sequence has no difference.
constexpr U32 kZeroUnchanged = 0;
constexpr U32 kZeroDifference = 1;
constexpr U32 kZeroNewSequence = 2;
constexpr U32 kZeroFirstSwitch = 3;  // 3-5: switch by 1-3 sequences
constexpr U32 kZeroSymbols = 6;

// Symbols of the model used while it has one: 0-510 code a difference
// (gps_time_multiples.h).
constexpr U32 kMultiUnchanged = 511;
constexpr U32 kMultiNewSequence = 512;
constexpr U32 kMultiFirstSwitch = 513;  // 513-515: switch by 1-3 sequences
// The shared symbols 0-510 make 511, and unchanged, new sequence and three switches add five.
constexpr U32 kMultiSymbols = 516;

using namespace gps_time;  // the multiplier symbols both GPS time coders share

}  // namespace

namespace gpstime11_v2 {

I32 Multiple(I32 diff, I32 delta) {
  const F32 quotient = static_cast<F32>(diff) / static_cast<F32>(delta);
  // A quotient of 2.5 becomes 3.0 and gives 3; -2.5 becomes -3.0 and gives -3, since the cast
  // below drops the fraction.
  const F64 rounded = quotient >= 0 ? static_cast<F64>(quotient) + 0.5 : static_cast<F64>(quotient) - 0.5;
  // Keeps the cast defined. A difference of 2147483647 against a stored 1 gives a quotient of
  // 2^31, so I32_MIN results and the symbol is 510, despite the positive sign. The prediction is
  // then poor, but the correction still carries the exact difference.
  if (!(rounded > -2147483649.0 && rounded < 2147483648.0)) return I32_MIN;
  return static_cast<I32>(rounded);
}

}  // namespace gpstime11_v2

// ---------------------------------------------------------------- writer

LASwriteItemCompressed_GPSTIME11_v2::LASwriteItemCompressed_GPSTIME11_v2(ArithmeticEncoder* enc)
    : enc_(enc),
      gps_current_(0),
      gps_next_(0),
      gps_reference_{},
      gps_delta_{},
      gps_delta_miss_{},
      gps_multiplier_model_(enc, 1, kMultiSymbols, true),
      gps_zero_delta_model_(enc, 1, kZeroSymbols, true),
      gps_compressor_(enc, 32, kContexts) {}

bool LASwriteItemCompressed_GPSTIME11_v2::init(const U8* item, U32& /*context*/) {
  gps_current_ = 0;
  gps_next_ = 0;
  for (U32 i = 0; i < 4; i++) {
    // Zero is a real reference even in a slot not yet filled: a time pattern within 32 bits of 0
    // can switch to it. Both sides must therefore clear all four.
    gps_reference_[i] = 0;
    gps_delta_[i] = 0;
    gps_delta_miss_[i] = 0;
  }
  gps_multiplier_model_.reset();
  gps_zero_delta_model_.reset();
  gps_compressor_.beginCompressor();
  gps_reference_[0] = LoadU64(item);
  return true;
}

bool LASwriteItemCompressed_GPSTIME11_v2::write(const U8* item, U32& /*context*/) {
  const U64 time = LoadU64(item);
  const U32 c = gps_current_;
  // An unchanged time, the common case where a pulse has several returns,
  // is one symbol, coded here rather than in a call.
  if (time == gps_reference_[c]) {
    if (gps_delta_[c] == 0) {
      enc_->encodeSymbolInRange(gps_zero_delta_model_.made(), kZeroUnchanged);
    } else {
      enc_->encodeSymbolInRange(gps_multiplier_model_.made(), kMultiUnchanged);
    }
    // Differences and miss counters stay as they are, so repeated times do not interrupt a row of
    // misses.
    return true;
  }
  writeChangedTime(time);
  return true;
}

// Out of line: the unchanged time then costs write() no registers for the
// passes' work.
[[gnu::noinline]] void LASwriteItemCompressed_GPSTIME11_v2::writeChangedTime(U64 time) {
  // Each pass either codes the time or switches to a sequence the time
  // fits, so the second pass always codes it.
  for (;;) {
    // The test is repeated on each pass because a switch changes the slot, and the new one may
    // need the other model.
    const bool coded = gps_delta_[gps_current_] == 0 ? writeWithoutDelta(time) : writeWithDelta(time);
    if (coded) return;
  }
}

bool LASwriteItemCompressed_GPSTIME11_v2::writeWithoutDelta(U64 time) {
  ArithmeticModel* model = gps_zero_delta_model_.get(0);
  const U32 c = gps_current_;
  // Still needed after write() has tested for equality: a switch may land on a slot whose
  // reference equals the time.
  if (time == gps_reference_[c]) {
    enc_->encodeSymbolInRange(model, kZeroUnchanged);
    return true;
  }
  // Unsigned subtraction wraps, so an earlier time works too: 90 against 100 gives 2^64 - 10,
  // whose low half reads as -10.
  const U64 diff = time - gps_reference_[c];
  if (FitsI32(diff)) {
    enc_->encodeSymbolInRange(model, kZeroDifference);
    gps_compressor_.compressInContext(0, LowI32(diff), kContextFirstDifference);
    // Equality was handled above, so this is not 0 and moves the slot to the multiplier model.
    gps_delta_[c] = LowI32(diff);
    gps_delta_miss_[c] = 0;
    gps_reference_[c] = time;
    return true;
  }
  // An existing slot is tried first, because a new sequence overwrites one.
  if (switchToOtherSequence(time, kZeroFirstSwitch, model)) return false;
  enc_->encodeSymbolInRange(model, kZeroNewSequence);
  writeNewSequence(time);
  return true;
}

bool LASwriteItemCompressed_GPSTIME11_v2::writeWithDelta(U64 time) {
  ArithmeticModel* model = gps_multiplier_model_.get(0);
  const U32 c = gps_current_;
  if (time == gps_reference_[c]) {
    enc_->encodeSymbolInRange(model, kMultiUnchanged);
    return true;
  }
  const U64 diff64 = time - gps_reference_[c];
  if (!FitsI32(diff64)) {
    if (switchToOtherSequence(time, kMultiFirstSwitch, model)) return false;
    enc_->encodeSymbolInRange(model, kMultiNewSequence);
    writeNewSequence(time);
    return true;
  }

  const I32 diff = LowI32(diff64);
  const I32 delta = gps_delta_[c];
  // With 100 stored, a difference of 250 gives multiple 3 and symbol 3, so 250 is coded against a
  // prediction of 300. A difference of -300 gives symbol 503, which maps back to -3.
  const U32 symbol = SymbolOfMultiple(gpstime11_v2::Multiple(diff, delta));
  const MultipleCoding coding = CodingOfSymbol(symbol);
  enc_->encodeSymbolInRange(model, symbol);
  // Must precede the miss count, which may replace the stored difference; the reader predicts from
  // the old one.
  gps_compressor_.compressInContext(Times(coding.multiple, delta), diff, coding.context);
  // Only symbol 1 clears the counter here. Multiples 2 to 499 and -1 to -9 neither clear nor raise
  // it.
  if (symbol == kMultiOne) {
    gps_delta_miss_[c] = 0;
  } else if (coding.miss) {
    countMiss(diff);
  }
  gps_reference_[c] = time;
  return true;
}

bool LASwriteItemCompressed_GPSTIME11_v2::switchToOtherSequence(U64 time, U32 first_symbol, ArithmeticModel* model) {
  for (U32 step = 1; step < 4; step++) {
    // Slots wrap around: from slot 3, step 1 reaches slot 0. The first fit wins, even if a later
    // slot is closer in time.
    const U32 other = (gps_current_ + step) & 3;
    if (FitsI32(time - gps_reference_[other])) {
      enc_->encodeSymbolInRange(model, first_symbol + step - 1);
      gps_current_ = other;
      return true;
    }
  }
  return false;
}

void LASwriteItemCompressed_GPSTIME11_v2::writeNewSequence(U64 time) {
  // The high word is predicted from the slot being left, so this must run before gps_current_
  // moves.
  gps_compressor_.compressInContext(HighI32(gps_reference_[gps_current_]), HighI32(time), kContextHighWord);
  enc_->encodeRaw32(static_cast<U32>(time));
  // gps_next_ is the slot filled last, so it advances before use. New sequences fill slots 1, 2,
  // 3, then 0 again, whichever slot is in use.
  gps_next_ = (gps_next_ + 1) & 3;
  gps_current_ = gps_next_;
  gps_delta_[gps_current_] = 0;
  gps_delta_miss_[gps_current_] = 0;
  gps_reference_[gps_current_] = time;
}

void LASwriteItemCompressed_GPSTIME11_v2::countMiss(I32 diff) {
  const U32 c = gps_current_;
  // With 100 stored, four differences of 10 each round to multiple 0 and miss. The fourth stores
  // 10, so a further 10 is coded with symbol 1.
  if (++gps_delta_miss_[c] >= kMissesBeforeReplace) {
    gps_delta_[c] = diff;
    gps_delta_miss_[c] = 0;
  }
}

// ---------------------------------------------------------------- reader

LASreadItemCompressed_GPSTIME11_v2::LASreadItemCompressed_GPSTIME11_v2(ArithmeticDecoder* dec)
    : dec_(dec),
      gps_current_(0),
      gps_next_(0),
      gps_reference_{},
      gps_delta_{},
      gps_delta_miss_{},
      gps_multiplier_model_(dec, 1, kMultiSymbols, true),
      gps_zero_delta_model_(dec, 1, kZeroSymbols, true),
      gps_compressor_(dec, 32, kContexts) {}

bool LASreadItemCompressed_GPSTIME11_v2::init(const U8* item, U32& /*context*/) {
  gps_current_ = 0;
  gps_next_ = 0;
  for (U32 i = 0; i < 4; i++) {
    gps_reference_[i] = 0;
    gps_delta_[i] = 0;
    gps_delta_miss_[i] = 0;
  }
  gps_multiplier_model_.reset();
  gps_zero_delta_model_.reset();
  gps_compressor_.beginDecompressor();
  gps_reference_[0] = LoadU64(item);
  return true;
}

void LASreadItemCompressed_GPSTIME11_v2::read(U8* item, U32& /*context*/) {
  // Lives for one time only, so each time may use one switch of its own.
  bool switched = false;
  for (;;) {
    const bool decoded = gps_delta_[gps_current_] == 0 ? readWithoutDelta(switched) : readWithDelta(switched);
    if (decoded) break;
  }
  StoreU64(item, gps_reference_[gps_current_]);
}

bool LASreadItemCompressed_GPSTIME11_v2::readWithoutDelta(bool& switched) {
  const U32 c = gps_current_;
  const U32 symbol = dec_->decodeSymbol(gps_zero_delta_model_.get(0));
  if (symbol == kZeroUnchanged) return true;
  if (symbol == kZeroDifference) {
    const I32 diff = gps_compressor_.decompress(0, kContextFirstDifference);
    gps_delta_[c] = diff;
    // Sign extension lets a negative difference move the 64-bit reference back, undoing the
    // writer's wrapped subtraction.
    gps_reference_[c] += SignExtend(diff);
    gps_delta_miss_[c] = 0;
    return true;
  }
  if (symbol == kZeroNewSequence) {
    readNewSequence();
    return true;
  }
  // Symbols 3 to 5 become steps 1 to 3, the inverse of the writer's first symbol + step - 1.
  switchSequence(symbol - kZeroFirstSwitch + 1, switched);
  return false;
}

bool LASreadItemCompressed_GPSTIME11_v2::readWithDelta(bool& switched) {
  const U32 symbol = dec_->decodeSymbol(gps_multiplier_model_.get(0));
  if (symbol == kMultiUnchanged) return true;
  if (symbol == kMultiNewSequence) {
    readNewSequence();
    return true;
  }
  // Together with the two tests above, this leaves just 0 to 510 for readDifference().
  if (symbol >= kMultiFirstSwitch) {
    switchSequence(symbol - kMultiFirstSwitch + 1, switched);
    return false;
  }

  readDifference(symbol);
  return true;
}

// Out of line: an unchanged time, the common case where a pulse has several
// returns, then costs read() no registers for the integer coder's work.
[[gnu::noinline]] void LASreadItemCompressed_GPSTIME11_v2::readDifference(U32 symbol) {
  const U32 c = gps_current_;
  const MultipleCoding coding = CodingOfSymbol(symbol);
  // Reads the stored difference before countMiss() can replace it, matching the writer's order.
  const I32 diff = gps_compressor_.decompress(Times(coding.multiple, gps_delta_[c]), coding.context);
  if (symbol == kMultiOne) {
    gps_delta_miss_[c] = 0;
  } else if (coding.miss) {
    countMiss(diff);
  }
  gps_reference_[c] += SignExtend(diff);
}

void LASreadItemCompressed_GPSTIME11_v2::switchSequence(U32 step, bool& switched) {
  // The writer switches only to a sequence the time fits, so it never
  // switches twice for one time; a second switch means corrupt data.
  if (switched) throw kCorruptData;
  switched = true;
  gps_current_ = (gps_current_ + step) & 3;
}

void LASreadItemCompressed_GPSTIME11_v2::readNewSequence() {
  // Both halves are decoded before the slot changes, in the writer's order: the predicted high
  // word, then the raw low word.
  const I32 high = gps_compressor_.decompress(HighI32(gps_reference_[gps_current_]), kContextHighWord);
  const U32 low = dec_->decodeRaw32();
  gps_next_ = (gps_next_ + 1) & 3;
  gps_current_ = gps_next_;
  gps_reference_[gps_current_] = (static_cast<U64>(static_cast<U32>(high)) << 32) | low;
  gps_delta_[gps_current_] = 0;
  gps_delta_miss_[gps_current_] = 0;
}

void LASreadItemCompressed_GPSTIME11_v2::countMiss(I32 diff) {
  const U32 c = gps_current_;
  // The threshold and the reset must match the writer's, or the next prediction would differ and
  // decoding would drift.
  if (++gps_delta_miss_[c] >= kMissesBeforeReplace) {
    gps_delta_[c] = diff;
    gps_delta_miss_[c] = 0;
  }
}

}  // namespace morlix
