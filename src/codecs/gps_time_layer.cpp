#include "codecs/gps_time_layer.h"

#include <type_traits>

#include "codecs/gps_time_multiples.h"
#include "codecs/gpstime11_v2.h"
#include "codecs/wrapping_integers.h"

namespace morlix {

namespace {

// Symbols of the model used while the reference in use has no stored
// difference.
constexpr U32 kZeroFirstDifference = 0;
constexpr U32 kZeroNewReference = 1;
constexpr U32 kZeroFirstSwitch = 2;  // 2-4: switch by 1-3 references
constexpr U32 kZeroSymbols = 5;

// Symbols of the model used while it has one: 0-510 code a difference
// (gps_time_multiples.h).
constexpr U32 kMultiNewReference = 511;
constexpr U32 kMultiFirstSwitch = 512;  // 512-514: switch by 1-3 references
constexpr U32 kMultiSymbols = 515;

using namespace gps_time;  // the multiplier symbols both GPS time coders share

}  // namespace

template <typename Coder>
GpsTimeState<Coder>::GpsTimeState(Coder* coder)
    : coder_(coder),
      gps_multiplier_model_(coder, 1, kMultiSymbols, true),
      gps_zero_delta_model_(coder, 1, kZeroSymbols, true),
      gps_compressor_(coder, 32, kContexts) {}

template <typename Coder>
void GpsTimeState<Coder>::reset(U64 seed) {
  gps_multiplier_model_.reset();
  gps_zero_delta_model_.reset();
  if constexpr (std::is_same_v<Coder, ArithmeticEncoder>) {
    gps_compressor_.beginCompressor();
  } else {
    gps_compressor_.beginDecompressor();
  }
  gps_current_ = 0;
  gps_next_ = 0;
  for (U32 i = 0; i < 4; i++) {
    gps_reference_[i] = 0;
    gps_delta_[i] = 0;
    gps_delta_miss_[i] = 0;
  }
  gps_reference_[0] = seed;
}

template <typename Coder>
U32 GpsTimeState<Coder>::stepToFittingReference(U64 time) const {
  for (U32 step = 1; step < 4; step++) {
    if (FitsI32(time - gps_reference_[(gps_current_ + step) & 3])) return step;
  }
  return 0;
}

template <typename Coder>
void GpsTimeState<Coder>::takeFirstDifference(I32 difference) {
  gps_delta_[gps_current_] = difference;
  gps_delta_miss_[gps_current_] = 0;
}

template <typename Coder>
void GpsTimeState<Coder>::countMultiplierCode(U32 symbol, bool miss, I32 difference) {
  const U32 c = gps_current_;
  if (symbol == kMultiOne) {
    gps_delta_miss_[c] = 0;
  } else if (miss && ++gps_delta_miss_[c] >= kMissesBeforeReplace) {
    gps_delta_[c] = difference;
    gps_delta_miss_[c] = 0;
  }
}

template <typename Coder>
void GpsTimeState<Coder>::takeNewReference(U64 time) {
  gps_next_ = (gps_next_ + 1) & 3;
  gps_current_ = gps_next_;
  gps_reference_[gps_current_] = time;
  gps_delta_[gps_current_] = 0;
  gps_delta_miss_[gps_current_] = 0;
}

// ---------------------------------------------------------------- writer
//
// Every symbol below is one of the model's named symbols and every
// compressor context one of the named contexts: neither needs a clamp.

template <>
void GpsTimeState<ArithmeticEncoder>::encode(U64 time) {
  // Each pass codes the time, or switches to a reference the time fits, so
  // the pass after a switch codes it.
  for (;;) {
    const U32 c = gps_current_;
    const I32 delta = gps_delta_[c];
    ArithmeticModel* model = delta == 0 ? gps_zero_delta_model_.get(0) : gps_multiplier_model_.get(0);
    const U64 diff = time - gps_reference_[c];
    if (FitsI32(diff)) {
      const I32 difference = LowI32(diff);
      if (delta == 0) {
        coder_->encodeSymbolInRange(model, kZeroFirstDifference);
        gps_compressor_.compressInContext(0, difference, kContextFirstDifference);
        takeFirstDifference(difference);
      } else {
        const U32 symbol = SymbolOfMultiple(gpstime11_v2::Multiple(difference, delta));
        const MultipleCoding coding = CodingOfSymbol(symbol);
        coder_->encodeSymbolInRange(model, symbol);
        gps_compressor_.compressInContext(Times(coding.multiple, delta), difference, coding.context);
        countMultiplierCode(symbol, coding.miss, difference);
      }
      gps_reference_[c] = time;
      return;
    }
    const U32 step = stepToFittingReference(time);
    if (step != 0) {
      coder_->encodeSymbolInRange(model, (delta == 0 ? kZeroFirstSwitch : kMultiFirstSwitch) + step - 1);
      gps_current_ = (c + step) & 3;
      continue;
    }
    coder_->encodeSymbolInRange(model, delta == 0 ? kZeroNewReference : kMultiNewReference);
    gps_compressor_.compressInContext(HighI32(gps_reference_[c]), HighI32(time), kContextHighWord);
    coder_->encodeRaw32(static_cast<U32>(time));
    takeNewReference(time);
    return;
  }
}

// ---------------------------------------------------------------- reader

template <>
U64 GpsTimeState<ArithmeticDecoder>::decode() {
  bool switched = false;
  for (;;) {
    const U32 c = gps_current_;
    const I32 delta = gps_delta_[c];
    bool new_reference;
    U32 step;
    if (delta == 0) {
      const U32 symbol = coder_->decodeSymbol(gps_zero_delta_model_.made());
      if (symbol == kZeroFirstDifference) {
        const I32 difference = gps_compressor_.decompressInContext(0, kContextFirstDifference);
        takeFirstDifference(difference);
        gps_reference_[c] += SignExtend(difference);
        return gps_reference_[c];
      }
      new_reference = symbol == kZeroNewReference;
      step = symbol - kZeroFirstSwitch + 1;
    } else {
      const U32 symbol = coder_->decodeSymbol(gps_multiplier_model_.made());
      if (symbol < kMultiNewReference) {
        const MultipleCoding coding = CodingOfSymbol(symbol);
        const I32 difference = gps_compressor_.decompressInContext(Times(coding.multiple, delta), coding.context);
        countMultiplierCode(symbol, coding.miss, difference);
        gps_reference_[c] += SignExtend(difference);
        return gps_reference_[c];
      }
      new_reference = symbol == kMultiNewReference;
      step = symbol - kMultiFirstSwitch + 1;
    }
    if (new_reference) {
      const I32 high = gps_compressor_.decompressInContext(HighI32(gps_reference_[c]), kContextHighWord);
      const U32 low = coder_->decodeRaw32();
      takeNewReference((static_cast<U64>(static_cast<U32>(high)) << 32) | low);
      return gps_reference_[gps_current_];
    }
    // The writer switches only to a reference the time fits, so it never
    // switches twice for one time; a second switch means corrupt data.
    if (switched) throw kCorruptData;
    switched = true;
    gps_current_ = (c + step) & 3;
  }
}

template class GpsTimeState<ArithmeticEncoder>;
template class GpsTimeState<ArithmeticDecoder>;

}  // namespace morlix
