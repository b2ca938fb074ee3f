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
  // Decodes the value that compress() coded against |pred|. A context out
  // of range throws kCorruptData (decoder contexts come from decoded data).
  I32 decompress(I32 pred, U32 context = 0);

  // The bit-length class of the last corrector coded or decoded.
  U32 lastK() const { return k_; }

 private:
  IntegerCompressor(U32 bits, U32 contexts, U32 bits_high, U32 range);
  bool createModels();
  bool resetModels();
  U32 wrapCorrector(U32 corrector) const;
  U32 decodeCorrector(U32 context);

  U32 k_ = 0;
  U32 contexts_;
  U32 bits_high_;
  U32 range_;
  U32 corr_bits_;
  U32 corr_range_;  // 0 stands for 2^32
  I32 corr_min_;
  I32 corr_max_;
  ArithmeticEncoder* enc_ = nullptr;  // not owned
  ArithmeticDecoder* dec_ = nullptr;  // not owned
  std::vector<std::unique_ptr<ArithmeticModel>> k_models_;       // per context
  std::unique_ptr<ArithmeticBitModel> offset_bit_model_;         // class 0
  std::vector<std::unique_ptr<ArithmeticModel>> offset_models_;  // class i at i; 0 unused
};

}  // namespace morlix

#endif  // MORLIX_ENTROPY_INTEGER_COMPRESSOR_H_
