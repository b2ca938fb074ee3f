// Adaptive models of the arithmetic coder: ArithmeticModel for alphabets of
// 2 to 2048 symbols, ArithmeticBitModel for single bits.
//
// Every constant here is part of the compressed format: encoder and decoder
// adapt their models in lockstep, so a change on one side breaks every file.
// Models are created, reset and deleted through ArithmeticEncoder or
// ArithmeticDecoder, which also do the coding.
#ifndef MORLIX_ENTROPY_ARITHMETIC_MODEL_H_
#define MORLIX_ENTROPY_ARITHMETIC_MODEL_H_

#include <memory>

#include "types.h"

namespace morlix {

// Cumulative frequencies are scaled to 2^15.
constexpr U32 kSymbolModelLengthShift = 15;
constexpr U32 kSymbolModelMaxCount = 1u << 15;
// Bit probabilities have 13 bits.
constexpr U32 kBitModelLengthShift = 13;
constexpr U32 kBitModelMaxCount = 1u << 13;
constexpr U32 kMinSymbols = 2;
constexpr U32 kMaxSymbols = 2048;

class ArithmeticModel {
 public:
  // A model without tables; reset() allocates them. Decoding models
  // (|for_encoding| false) of more than 16 symbols also get a lookup table.
  ArithmeticModel(U32 num_symbols, bool for_encoding);
  ArithmeticModel(const ArithmeticModel&) = delete;
  ArithmeticModel& operator=(const ArithmeticModel&) = delete;
  // Moving keeps the tables (and the pointers into them) valid.
  ArithmeticModel(ArithmeticModel&&) = default;
  ArithmeticModel& operator=(ArithmeticModel&&) = default;

  // Restores the initial distribution (every count 1, or |init| counts).
  // Returns 0, or -1 when the symbol count is outside 2 .. 2048 or the
  // tables cannot be allocated; the model is then unusable. A model that
  // has coded nothing since its last reset to every count 1 is left as it
  // is, so resetting the many models a chunk never uses costs nothing; the
  // others copy the tables of that reset, which are the same for every
  // model of a size and side.
  I32 reset(const U32* init = nullptr);

  U32 numSymbols() const { return num_symbols_; }
  U32 lookupSize() const { return lookup_size_; }
  U32 lookupShift() const { return lookup_shift_; }
  bool isReady() const { return tables_ != nullptr; }
  // Scaled cumulative count below |symbol| (2^15 = the whole interval).
  U32 cumulative(U32 symbol) const { return cumulative_[symbol]; }

 private:
  friend class ArithmeticEncoder;
  friend class ArithmeticDecoder;

  // Rescales the cumulative counts (and the lookup table) from the counts.
  void update();
  // Allocates the tables on the first reset.
  bool allocateTables();
  // Sets the counts to |init| (or every count to 1) and derives the rest.
  void computeReset(const U32* init);
  // The model of |num_symbols| symbols reset to every count 1, made once
  // per process; null if it cannot be allocated.
  static const ArithmeticModel* defaultModel(U32 num_symbols, bool for_encoding);
  U32 tableSize() const { return 2 * num_symbols_ + (lookup_size_ != 0 ? lookup_size_ + 2 : 0); }
  // The refresh interval that a reset leaves.
  U32 initialRefreshInterval() const { return (num_symbols_ + 6) >> 1; }
  // Whether the tables still hold what reset() without counts left. Coding
  // a symbol lowers until_refresh_ below the interval, and the first
  // refresh raises the interval above its initial value for good, so the
  // two equal to the initial interval mean that nothing was coded.
  bool holdsDefaultReset() const {
    return default_counts_ && refresh_interval_ == initialRefreshInterval() && until_refresh_ == refresh_interval_;
  }

  // Cumulative counts, counts and lookup in one block, in this order: the
  // decoder may read one entry past the cumulative counts.
  std::unique_ptr<U32[]> tables_;
  U32* cumulative_ = nullptr;
  U32* counts_ = nullptr;
  U32* lookup_ = nullptr;  // lookup_size_ + 2 entries, or none
  U32 counts_total_ = 0;
  U32 refresh_interval_ = 0;
  U32 until_refresh_ = 0;
  U32 num_symbols_;
  U32 top_symbol_ = 0;
  U32 lookup_size_ = 0;
  U32 lookup_shift_ = 0;
  bool for_encoding_;
  bool default_counts_ = false;  // the last reset gave every symbol count 1
};

// Adaptive probability of a 0 bit.
class ArithmeticBitModel {
 public:
  ArithmeticBitModel() = default;

  // Restores the initial values.
  void reset() { *this = ArithmeticBitModel(); }

  U32 refreshInterval() const { return refresh_interval_; }
  U32 zeroProbability() const { return zero_probability_; }

 private:
  friend class ArithmeticEncoder;
  friend class ArithmeticDecoder;

  // Recomputes the probability from the counts.
  void update();

  U32 refresh_interval_ = 4;
  U32 until_refresh_ = 4;
  U32 zero_probability_ = 1u << (kBitModelLengthShift - 1);
  U32 zero_count_ = 1;
  U32 bit_total_ = 2;
};

}  // namespace morlix

#endif  // MORLIX_ENTROPY_ARITHMETIC_MODEL_H_
