// Codes an integer as its difference (the corrector) from a prediction.
//
// The corrector's bit-length class k is coded with a per-context symbol
// model, the offset within the class with a per-class model for the top
// |bits_high| bits and raw bits below. All corrector arithmetic wraps in
// 32 bits. The k of the last value is kept because codecs use it as a
// context for later fields.
#ifndef MORLIX_ENTROPY_INTEGER_COMPRESSOR_H_
#define MORLIX_ENTROPY_INTEGER_COMPRESSOR_H_

#include <memory>
#include <vector>

#include "entropy/arithmetic_decoder.h"
#include "entropy/arithmetic_encoder.h"
#include "entropy/arithmetic_model.h"
#include "types.h"

namespace morlix {

// Bits needed for |value|: 0 for 0. Small values are common and 0 is data,
// so 0 takes no branch: the low bit set below the value gives clz a
// defined, one-too-long answer for every value.
inline U32 IntegerBitLength(U32 value) {
  return 63 - static_cast<U32>(__builtin_clzll((static_cast<U64>(value) << 1) | 1u));
}

class IntegerCompressor {
 public:
  // Values of |bits| bits (or |range| distinct values, 0 .. range - 1, when
  // range is not 0; at most 2^31 of them), coded in |contexts| contexts. The
  // coder is not owned.
  IntegerCompressor(ArithmeticEncoder* enc, U32 bits = 16, U32 contexts = 1,
                    U32 bits_high = 8, U32 range = 0);
  IntegerCompressor(ArithmeticDecoder* dec, U32 bits = 16, U32 contexts = 1,
                    U32 bits_high = 8, U32 range = 0);
  ~IntegerCompressor();
  IntegerCompressor(const IntegerCompressor&) = delete;
  IntegerCompressor& operator=(const IntegerCompressor&) = delete;

  // Start of a chunk: creates the models on first use, then resets all of
  // them. False only if a model could not be allocated.
  bool beginCompressor();
  bool beginDecompressor();

  // Codes |real| against |pred| in model context |context| (< contexts).
  void compress(I32 pred, I32 real, U32 context = 0);
  // compress for a caller whose contexts are below the count by
  // construction (a context above it reads past the models): it saves the
  // test that makes a bad context harmless.
  void compressInContext(I32 pred, I32 real, U32 context);
  // Decodes the value that compress() coded against |pred|. A context out
  // of range throws kCorruptData (decoder contexts come from decoded data).
  I32 decompress(I32 pred, U32 context = 0);
  // decompress() for a compressor of |bits| bits, not of a range, begun
  // for decoding, in a context that is below its count by construction
  // (a class of bounded values, not a decoded value): the per-value path
  // tests neither.
  I32 decompressInContext(I32 pred, U32 context);

  // The bit-length class of the last corrector coded or decoded.
  U32 lastK() const { return k_; }

 private:
  IntegerCompressor(U32 bits, U32 contexts, U32 bits_high, U32 range);
  bool createModels();
  bool resetModels();
  U32 wrapCorrector(U32 corrector) const;
  U32 wrapCorrectorInRange(U32 corrector) const;
  U32 decodeCorrector(U32 context);
  U32 decodeWideOffset(U32 k);
  // Gives a wide class's decoding model its tables on first use; throws
  // std::bad_alloc when they cannot be allocated.
  static void makeWideModel(ArithmeticModel& model);
  I32 addInRange(I32 pred, U32 corrector) const;

  U32 k_ = 0;
  // Contexts with models: 0 until the models are made, so that decoding
  // before beginDecompressor() is refused like a bad context.
  U32 ready_contexts_ = 0;
  U32 contexts_;
  U32 bits_high_;
  U32 range_;
  U32 corr_bits_;
  U32 corr_range_;  // 0 stands for 2^32
  U32 corr_mask_;   // corr_range_ - 1 in 32 bits
  I32 corr_min_;
  I32 corr_max_;
  ArithmeticEncoder* enc_ = nullptr;  // not owned
  ArithmeticDecoder* dec_ = nullptr;  // not owned
  // The models lie side by side rather than behind a pointer each: the
  // coder reaches a model's tables in one hop from here.
  std::vector<ArithmeticModel> k_models_;       // per context
  ArithmeticBitModel offset_bit_model_;         // class 0
  // Class i at i - 1. A decoder makes the tables of the classes above
  // bits_high, 256-symbol models that most chunks use a few of, on first
  // use: a worker holds a few hundred of them for a LAS 1.4 point.
  std::vector<ArithmeticModel> offset_models_;
};


// Coding a value is defined here so that the item codecs, which code most
// of their fields through it, inline it with the coder's symbol work.

// Brings a difference into corr_min .. corr_max. For values of the declared
// width one step of corr_range would do; reducing fully keeps even values
// outside that width within the class models and decodable to their low
// bits.
inline U32 IntegerCompressor::wrapCorrector(U32 corrector) const {
  if (corr_range_ == 0) return corrector;
  if (range_ != 0) return wrapCorrectorInRange(corrector);
  const U32 sign = corr_range_ >> 1;
  return ((corrector & (corr_range_ - 1)) ^ sign) - sign;
}

inline void IntegerCompressor::compress(I32 pred, I32 real, U32 context) {
  MORLIX_DCHECK(context < contexts_);
  compressInContext(pred, real, context >= contexts_ ? contexts_ - 1 : context);
}

inline void IntegerCompressor::compressInContext(I32 pred, I32 real, U32 context) {
  MORLIX_DCHECK(enc_ != nullptr && !k_models_.empty());
  MORLIX_DCHECK(context < contexts_);
  if (ready_contexts_ == 0) return;
  const U32 c = wrapCorrector(static_cast<U32>(real) - static_cast<U32>(pred));
  const bool negative = static_cast<I32>(c) < 0;
  // Class k holds c = 0 and 1 for k = 0, else the 2^(k-1) values on each
  // side whose magnitude needs k bits.
  // A local: the models' counts, stored between its uses, could alias k_.
  const U32 k = IntegerBitLength(negative || c == 0 ? 0u - c : c - 1);
  k_ = k;
  ArithmeticEncoder* const enc = enc_;
  // The wrap keeps the corrector within the classes of the models: k is at
  // most corr_bits, the k models' top symbol, and the offset's top bits lie
  // within the class model.
  enc->encodeSymbolInRange(&k_models_[context], k);
  if (k == 0) {
    enc->encodeBit(&offset_bit_model_, c);
  } else if (k < 32) {
    // The sign and whether the class has raw low bits are data: neither
    // takes a branch. Zero raw bits leave the interval as it is.
    const U32 offset = c - 1 + ((0u - static_cast<U32>(negative)) & (1u << k));
    const U32 low_bits = (k - bits_high_) & (0u - static_cast<U32>(k > bits_high_));
    enc->encodeSymbolInRange(&offset_models_[k - 1], offset >> low_bits);
    enc->encodeRawBits(low_bits, offset & ((1u << low_bits) - 1));
  }
}

inline U32 IntegerCompressor::decodeCorrector(U32 context) {
  const U32 k = dec_->decodeSymbol(&k_models_[context]);
  k_ = k;
  if (k == 0) return dec_->decodeBit(&offset_bit_model_);
  // Classes up to bits_high have no raw bits and never hold class 32.
  const U32 offset = k <= bits_high_ ? dec_->decodeSymbol(&offset_models_[k - 1]) : decodeWideOffset(k);
  // The upper half of the offsets holds the positive correctors 2^(k-1) ..
  // 2^k - 1 (offset + 1), the lower half the negative ones (offset + 1 - 2^k).
  // Which half is data: the sign is folded in without a branch. Class 32
  // has no 2^k in 32 bits, and its offset 2^31 - 1 from decodeWideOffset
  // comes out as its one corrector, I32_MIN.
  const U32 negative = 0u - static_cast<U32>(offset < (1u << (k - 1)));
  return offset + 1 - (negative & static_cast<U32>(U64{1} << k));
}

// Above bits_high the class model gives the top bits and raw bits the rest.
// Class 32 codes no offset: it holds only the smallest corrector, I32_MIN.
inline U32 IntegerCompressor::decodeWideOffset(U32 k) {
  if (k >= 32) return 0x7FFFFFFFu;
  const U32 low_bits = k - bits_high_;
  ArithmeticModel& model = offset_models_[k - 1];
  if (!model.isReady()) makeWideModel(model);
  const U32 high = dec_->decodeSymbol(&model) << low_bits;
  return high | dec_->decodeRawBits(low_bits);
}

inline I32 IntegerCompressor::decompress(I32 pred, U32 context) {
  MORLIX_DCHECK(dec_ != nullptr && ready_contexts_ != 0);
  if (context >= ready_contexts_) throw kCorruptData;
  const U32 corrector = decodeCorrector(context);
  if (range_ != 0) return addInRange(pred, corrector);
  // The corrector lies within one range of 0 and the prediction, for values
  // of the declared width, inside 0 .. corr_range - 1: their sum wraps back
  // into the width by a mask. Wider predictions keep their low bits.
  return static_cast<I32>((static_cast<U32>(pred) + corrector) & corr_mask_);
}

inline I32 IntegerCompressor::decompressInContext(I32 pred, U32 context) {
  MORLIX_DCHECK(dec_ != nullptr && context < ready_contexts_ && range_ == 0);
  return static_cast<I32>((static_cast<U32>(pred) + decodeCorrector(context)) & corr_mask_);
}

// With a range above about 2^30, pred + corrector can pass 2^31 and a
// signed test would mistake it for a negative value (and add the range
// where it must subtract it). In 64 bits the sum cannot wrap.
inline I32 IntegerCompressor::addInRange(I32 pred, U32 corrector) const {
  I64 wide = static_cast<I64>(pred) + static_cast<I32>(corrector);
  if (wide < 0) {
    wide += corr_range_;
  } else if (wide >= static_cast<I64>(corr_range_)) {
    wide -= corr_range_;
  }
  return static_cast<I32>(static_cast<U32>(wide));
}

}  // namespace morlix

#endif  // MORLIX_ENTROPY_INTEGER_COMPRESSOR_H_
