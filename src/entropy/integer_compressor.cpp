#include "entropy/integer_compressor.h"

#include <new>

namespace morlix {

namespace {

// 2^bits_high symbols must fit one model.
constexpr U32 kMaxBitsHigh = 11;

U32 BitLength(U32 value) {
  return value == 0 ? 0 : 32 - static_cast<U32>(__builtin_clz(value));
}

}  // namespace

IntegerCompressor::IntegerCompressor(U32 bits, U32 contexts, U32 bits_high, U32 range)
    : contexts_(contexts == 0 ? 1 : contexts),
      bits_high_(bits_high == 0 ? 1 : (bits_high > kMaxBitsHigh ? kMaxBitsHigh : bits_high)),
      range_(range) {
  MORLIX_DCHECK(contexts >= 1);
  MORLIX_DCHECK(bits_high >= 1 && bits_high <= kMaxBitsHigh);
  if (range != 0) {
    corr_range_ = range;
    corr_bits_ = BitLength(range) - 1;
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
  for (U32 i = 1; i < offset_models_.size(); i++) {
    if (offset_models_[i]->reset() != 0) return false;
  }
  return true;
}

// Brings a difference into corr_min .. corr_max. For values of the declared
// width one step of corr_range would do; reducing fully keeps even values
// outside that width within the class models and decodable to their low
// bits.
U32 IntegerCompressor::wrapCorrector(U32 corrector) const {
  if (corr_range_ == 0) return corrector;
  if (range_ == 0) {
    U32 sign = corr_range_ >> 1;
    return ((corrector & (corr_range_ - 1)) ^ sign) - sign;
  }
  I64 offset = (static_cast<I64>(static_cast<I32>(corrector)) - corr_min_) % corr_range_;
  if (offset < 0) offset += corr_range_;
  return static_cast<U32>(offset + corr_min_);
}

void IntegerCompressor::compress(I32 pred, I32 real, U32 context) {
  MORLIX_DCHECK(enc_ != nullptr && !k_models_.empty());
  MORLIX_DCHECK(context < contexts_);
  if (k_models_.empty()) return;
  if (context >= contexts_) context = contexts_ - 1;
  U32 c = wrapCorrector(static_cast<U32>(real) - static_cast<U32>(pred));
  bool negative = static_cast<I32>(c) < 0;
  // Class k holds c = 0 and 1 for k = 0, else the 2^(k-1) values on each
  // side whose magnitude needs k bits.
  k_ = BitLength(negative || c == 0 ? 0u - c : c - 1);
  enc_->encodeSymbol(k_models_[context].get(), k_);
  if (k_ == 0) {
    enc_->encodeBit(offset_bit_model_.get(), c);
  } else if (k_ < 32) {
    U32 offset = negative ? c + ((1u << k_) - 1) : c - 1;
    if (k_ <= bits_high_) {
      enc_->encodeSymbol(offset_models_[k_].get(), offset);
    } else {
      U32 low_bits = k_ - bits_high_;
      enc_->encodeSymbol(offset_models_[k_].get(), offset >> low_bits);
      enc_->encodeRawBits(low_bits, offset & ((1u << low_bits) - 1));
    }
  }
}

U32 IntegerCompressor::decodeCorrector(U32 context) {
  k_ = dec_->decodeSymbol(k_models_[context].get());
  if (k_ == 0) return dec_->decodeBit(offset_bit_model_.get());
  if (k_ >= 32) return static_cast<U32>(corr_min_);
  U32 offset;
  if (k_ <= bits_high_) {
    offset = dec_->decodeSymbol(offset_models_[k_].get());
  } else {
    U32 low_bits = k_ - bits_high_;
    offset = dec_->decodeSymbol(offset_models_[k_].get()) << low_bits;
    offset |= dec_->decodeRawBits(low_bits);
  }
  return offset >= (1u << (k_ - 1)) ? offset + 1 : offset - ((1u << k_) - 1);
}

I32 IntegerCompressor::decompress(I32 pred, U32 context) {
  MORLIX_DCHECK(dec_ != nullptr && !k_models_.empty());
  if (context >= k_models_.size()) throw kCorruptData;
  const U32 corrector = decodeCorrector(context);
  if (range_ != 0) {
    // With a range above about 2^30, pred + corrector can pass 2^31 and the
    // signed test below would mistake it for a negative value (and add the
    // range where it must subtract it). In 64 bits the sum cannot wrap; for
    // sums that fit 32 bits the result is the same as below.
    I64 wide = static_cast<I64>(pred) + static_cast<I32>(corrector);
    if (wide < 0) {
      wide += corr_range_;
    } else if (wide >= static_cast<I64>(corr_range_)) {
      wide -= corr_range_;
    }
    return static_cast<I32>(static_cast<U32>(wide));
  }
  U32 real = static_cast<U32>(pred) + corrector;
  if (static_cast<I32>(real) < 0) {
    real += corr_range_;
  } else if (real >= corr_range_) {
    real -= corr_range_;
  }
  return static_cast<I32>(real);
}

}  // namespace morlix
