#include "entropy/arithmetic_model.h"

#include <cstring>
#include <mutex>
#include <new>

namespace morlix {

namespace {

// Initial counts are kept small enough that their sum cannot overflow and
// large enough that no symbol gets an empty interval.
constexpr U32 kMaxInitialCount = 1u << 16;
constexpr U32 kMaxLookupBits = 9;

}  // namespace

ArithmeticModel::ArithmeticModel(U32 num_symbols, bool for_encoding)
    : num_symbols_(num_symbols), for_encoding_(for_encoding) {}

bool ArithmeticModel::allocateTables() {
  if (num_symbols_ < kMinSymbols || num_symbols_ > kMaxSymbols) return false;
  top_symbol_ = num_symbols_ - 1;
  if (!for_encoding_ && num_symbols_ > 16) {
    // The smallest table of at least 8 entries with at most one symbol per
    // entry on average, so that the search after the lookup mostly has one
    // candidate. Up to 512 entries: a valid code value reaches at most
    // 2^15 + 63 (the top symbol's slack), which then maps to at most entry
    // lookup_size.
    U32 table_bits = 3;
    while (num_symbols_ > (1u << table_bits) && table_bits < kMaxLookupBits) table_bits++;
    lookup_size_ = 1u << table_bits;
    lookup_shift_ = kSymbolModelLengthShift - table_bits;
  }
  tables_.reset(new (std::nothrow) U32[tableSize()]);
  if (!tables_) {
    lookup_size_ = lookup_shift_ = 0;
    return false;
  }
  cumulative_ = tables_.get();
  counts_ = cumulative_ + num_symbols_;
  lookup_ = lookup_size_ != 0 ? counts_ + num_symbols_ : nullptr;
  return true;
}

const ArithmeticModel* ArithmeticModel::defaultModel(U32 num_symbols, bool for_encoding) {
  // Computed on first use, then never changed: a constant table that any
  // thread may copy. Never freed either: the workers of a reader or writer
  // left open when the process exits copy them while the static objects
  // are destroyed.
  static std::once_flag made[2][kMaxSymbols + 1];
  static const ArithmeticModel* models[2][kMaxSymbols + 1];
  std::call_once(made[for_encoding][num_symbols], [&] {
    auto model = std::unique_ptr<ArithmeticModel>(new (std::nothrow) ArithmeticModel(num_symbols, for_encoding));
    if (model && model->allocateTables()) {
      model->computeReset(nullptr);
      models[for_encoding][num_symbols] = model.release();
    }
  });
  return models[for_encoding][num_symbols];
}

I32 ArithmeticModel::reset(const U32* init) {
  if (!tables_) {
    if (!allocateTables()) return -1;
  } else if (init == nullptr && holdsDefaultReset()) {
    return 0;
  }
  const ArithmeticModel* original = init == nullptr ? defaultModel(num_symbols_, for_encoding_) : nullptr;
  if (original == nullptr) {
    computeReset(init);
    return 0;
  }
  std::memcpy(tables_.get(), original->tables_.get(), tableSize() * sizeof(U32));
  counts_total_ = original->counts_total_;
  refresh_interval_ = original->refresh_interval_;
  until_refresh_ = original->until_refresh_;
  default_counts_ = true;
  return 0;
}

void ArithmeticModel::computeReset(const U32* init) {
  refresh_interval_ = num_symbols_;
  U32 sum = 0;
  for (U32 k = 0; k < num_symbols_; k++) {
    U32 count = 1;
    if (init != nullptr) {
      count = init[k] == 0 ? 1 : (init[k] > kMaxInitialCount ? kMaxInitialCount : init[k]);
    }
    counts_[k] = count;
    sum += count;
  }
  // update() adds refresh_interval_ (one per symbol) back, so the total it
  // sees is the sum of the counts: 0 here for the default counts.
  counts_total_ = sum - refresh_interval_;
  update();
  refresh_interval_ = until_refresh_ = initialRefreshInterval();
  default_counts_ = init == nullptr;
}

void ArithmeticModel::update() {
  // Locals throughout: the tables are U32 arrays that could alias the
  // model's U32 fields, which would otherwise be reloaded after every store.
  const U32 n = num_symbols_;
  U32* const counts = counts_;
  U32* const cumulative = cumulative_;
  counts_total_ += refresh_interval_;
  if (counts_total_ > kSymbolModelMaxCount) {
    // One halving always suffices for counts grown by coding; only large
    // initial counts need more.
    U32 total;
    do {
      total = 0;
      for (U32 k = 0; k < n; k++) {
        counts[k] = (counts[k] + 1) >> 1;
        total += counts[k];
      }
    } while (total > kSymbolModelMaxCount);
    counts_total_ = total;
  }

  const U32 scale = 0x80000000u / counts_total_;
  U32 sum = 0;
  if (lookup_size_ == 0) {
#pragma GCC unroll 4
    for (U32 k = 0; k < n; k++) {
      cumulative[k] = (scale * sum) >> (31 - kSymbolModelLengthShift);
      sum += counts[k];
    }
  } else {
    // Entry j of the lookup table is the last symbol whose cumulative count
    // lies below table entry j, that is, the number of symbols whose entry
    // (cumulative count >> shift) is below j, less one. The symbols are
    // counted per entry, one place up, and the counts then summed: no
    // branch on the data, where a walk from symbol to entry mispredicts.
    U32* const lookup = lookup_;
    const U32 shift = lookup_shift_;
    const U32 last = lookup_size_;
    std::memset(lookup, 0, (last + 2) * sizeof(U32));
#pragma GCC unroll 4
    for (U32 k = 0; k < n; k++) {
      const U32 c = (scale * sum) >> (31 - kSymbolModelLengthShift);
      cumulative[k] = c;
      sum += counts[k];
      // c is below 2^15, so the entry is below last and its place within the table.
      ++lookup[(c >> shift) + 1];
    }
    U32 below_less_one = 0u - 1;
#pragma GCC unroll 4
    for (U32 j = 1; j <= last + 1; j++) {
      below_less_one += lookup[j];
      lookup[j] = below_less_one;
    }
  }

  refresh_interval_ = (5 * refresh_interval_) >> 2;
  const U32 max_interval = (n + 6) << 3;
  if (refresh_interval_ > max_interval) refresh_interval_ = max_interval;
  until_refresh_ = refresh_interval_;
}

void ArithmeticBitModel::update() {
  bit_total_ += refresh_interval_;
  if (bit_total_ > kBitModelMaxCount) {
    bit_total_ = (bit_total_ + 1) >> 1;
    zero_count_ = (zero_count_ + 1) >> 1;
    // A zero probability of one would leave no room for a 1 bit.
    if (zero_count_ == bit_total_) ++bit_total_;
  }
  zero_probability_ = ((0x80000000u / bit_total_) * zero_count_) >> (31 - kBitModelLengthShift);
  refresh_interval_ = (5 * refresh_interval_) >> 2;
  if (refresh_interval_ > 64) refresh_interval_ = 64;
  until_refresh_ = refresh_interval_;
}

}  // namespace morlix
