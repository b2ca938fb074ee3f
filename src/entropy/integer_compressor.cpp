/*
 * Derives the corrector's limits from a bit width or a range and sizes the adaptive models to
 * match. The constructors only compute these limits; the first begin call makes the models, and
 * each begin call resets them. Which coder was given decides whether they are made for encoding or
 * decoding.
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
    // Log2 of the range, rounded up: 1000 gives 10 - 1 = 9, then 10 as it is no power of two; 256
    // gives 8.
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
  // A corr_range_ of 0 wraps to all ones, a mask that keeps all 32 bits.
  corr_mask_ = corr_range_ - 1u;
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
  if (ready_contexts_ != 0) return true;
  const bool for_encoding = enc_ != nullptr;
  k_models_.clear();
  k_models_.reserve(contexts_);
  for (U32 i = 0; i < contexts_; i++) k_models_.emplace_back(corr_bits_ + 1, for_encoding);
  // Class 32 holds only the smallest corrector and codes no offset.
  const U32 last_class = corr_bits_ < 32 ? corr_bits_ : 31;
  offset_models_.clear();
  offset_models_.reserve(last_class);
  // With bits_high 8, class 3 gets 8 symbols and class 12 gets 256, its low 4 bits being coded
  // raw.
  for (U32 i = 1; i <= last_class; i++) offset_models_.emplace_back(1u << (i < bits_high_ ? i : bits_high_), for_encoding);
  // Set last: if a vector allocation throws, this stays 0 and the next begin call starts over.
  ready_contexts_ = contexts_;
  return true;
}

bool IntegerCompressor::resetModels() {
  for (ArithmeticModel& model : k_models_) {
    if (model.reset() != 0) return false;
  }
  offset_bit_model_.reset();
  for (U32 k = 1; k <= offset_models_.size(); k++) {
    ArithmeticModel& model = offset_models_[k - 1];
    if (dec_ != nullptr && k > bits_high_ && !model.isReady()) continue;  // made on first use
    if (model.reset() != 0) return false;
  }
  return true;
}

// The reset also sets the initial distribution, so a model made in mid-chunk starts equal to the
// encoder's, which has coded nothing in that class yet.
void IntegerCompressor::makeWideModel(ArithmeticModel& model) {
  if (model.reset() != 0) throw std::bad_alloc();
}

// The reduction into corr_min .. corr_max for a range that is not a power
// of two; see wrapCorrector.
U32 IntegerCompressor::wrapCorrectorInRange(U32 corrector) const {
  I64 offset = (static_cast<I64>(static_cast<I32>(corrector)) - corr_min_) % corr_range_;
  // The remainder takes the dividend's sign. For range 5 and corr_min_ -2, corrector -4 leaves -2,
  // raised to 3, and returns 1.
  if (offset < 0) offset += corr_range_;
  return static_cast<U32>(offset + corr_min_);
}

}  // namespace morlix
