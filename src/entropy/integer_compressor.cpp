/*
 * Prepares the corrector bounds and the adaptive models that the inline coding functions in the
 * header work with. The private constructor turns a width or a range into corr_bits_, corr_range_
 * and the interval corr_min_ .. corr_max_, and each public constructor attaches one coder to it.
 * beginCompressor() or beginDecompressor() must succeed before a value is coded, because the
 * models are built there; later calls keep the models and only reset them.
 */
#include "entropy/integer_compressor.h"

#include <new>

namespace morlix {

namespace {

// 2^bits_high symbols must fit one model.
constexpr U32 kMaxBitsHigh = 11;

}  // namespace

IntegerCompressor::IntegerCompressor(U32 bits, U32 contexts, U32 bits_high, U32 range)
    : contexts_(contexts == 0 ? 1 : contexts),
      bits_high_(bits_high == 0 ? 1 : (bits_high > kMaxBitsHigh ? kMaxBitsHigh : bits_high)),
      range_(range) {
  MORLIX_DCHECK(contexts >= 1);
  MORLIX_DCHECK(bits_high >= 1 && bits_high <= kMaxBitsHigh);
  if (range != 0) {
    corr_range_ = range;
    // Rounds log2 of the range up: 8 gives 3 bits and correctors -4 .. 3, while 10 gives 3, then 4
    // bits, and correctors -5 .. 4.
    corr_bits_ = IntegerBitLength(range) - 1;
    if ((range & (range - 1)) != 0) corr_bits_++;
    // A single value still needs a two-symbol class model.
    if (corr_bits_ == 0) corr_bits_ = 1;
    corr_min_ = -static_cast<I32>(range / 2);
    corr_max_ = static_cast<I32>(static_cast<I64>(corr_min_) + corr_range_ - 1);
  } else if (bits >= 1 && bits <= 31) {
    corr_bits_ = bits;
    corr_range_ = 1u << bits;
    corr_min_ = -static_cast<I32>(1u << (bits - 1));
    corr_max_ = static_cast<I32>((1u << (bits - 1)) - 1);
  } else {
    corr_bits_ = 32;
    corr_range_ = 0;
    corr_min_ = I32_MIN;
    corr_max_ = I32_MAX;
  }
}

IntegerCompressor::IntegerCompressor(ArithmeticEncoder* enc, U32 bits, U32 contexts,
                                     U32 bits_high, U32 range)
    : IntegerCompressor(bits, contexts, bits_high, range) {
  enc_ = enc;
}

IntegerCompressor::IntegerCompressor(ArithmeticDecoder* dec, U32 bits, U32 contexts,
                                     U32 bits_high, U32 range)
    : IntegerCompressor(bits, contexts, bits_high, range) {
  dec_ = dec;
}

IntegerCompressor::~IntegerCompressor() = default;

bool IntegerCompressor::beginCompressor() {
  MORLIX_DCHECK(enc_ != nullptr);
  if (enc_ == nullptr) return false;
  return createModels() && resetModels();
}

bool IntegerCompressor::beginDecompressor() {
  MORLIX_DCHECK(dec_ != nullptr);
  if (dec_ == nullptr) return false;
  return createModels() && resetModels();
}

bool IntegerCompressor::createModels() {
  // k_models_ is assigned last, so a non-empty vector means that the whole set exists.
  if (!k_models_.empty()) return true;
  auto new_model = [this](U32 num_symbols) {
    return std::unique_ptr<ArithmeticModel>(enc_ != nullptr ? enc_->newSymbolModel(num_symbols)
                                                            : dec_->newSymbolModel(num_symbols));
  };
  std::vector<std::unique_ptr<ArithmeticModel>> k_models;
  for (U32 i = 0; i < contexts_; i++) k_models.push_back(new_model(corr_bits_ + 1));
  // Class 32 holds only the smallest corrector and codes no offset.
  U32 last_class = corr_bits_ < 32 ? corr_bits_ : 31;
  offset_models_.clear();
  offset_models_.resize(last_class + 1);
  for (U32 i = 1; i <= last_class; i++) {
    // The offset in class i has i bits. With bits_high_ 8, class 5 gets 32 symbols, and class 12
    // gets 256 for its top 8 bits, leaving 4 raw bits.
    offset_models_[i] = new_model(1u << (i < bits_high_ ? i : bits_high_));
  }
  offset_bit_model_.reset(new ArithmeticBitModel());
  k_models_ = std::move(k_models);
  return true;
}

bool IntegerCompressor::resetModels() {
  for (auto& model : k_models_) {
    if (model->reset() != 0) return false;
  }
  offset_bit_model_->reset();
  // Entry 0 stays null, as class 0 uses the bit model.
  for (U32 i = 1; i < offset_models_.size(); i++) {
    if (offset_models_[i]->reset() != 0) return false;
  }
  return true;
}

// The reduction into corr_min .. corr_max for a range that is not a power
// of two; see wrapCorrector.
U32 IntegerCompressor::wrapCorrectorInRange(U32 corrector) const {
  // With range 10, corrector 7 becomes 12 % 10 - 5 = -3. For -8 the remainder is -3, which C++
  // leaves negative, so adding 10 gives 7 and the result is 2.
  I64 offset = (static_cast<I64>(static_cast<I32>(corrector)) - corr_min_) % corr_range_;
  if (offset < 0) offset += corr_range_;
  return static_cast<U32>(offset + corr_min_);
}

}  // namespace morlix
