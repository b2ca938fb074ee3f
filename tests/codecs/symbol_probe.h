// Reads back what a codec wrote, symbol by symbol, with fresh models, so a
// test can state which symbols a case must produce.
#ifndef MORLIX_TESTS_CODECS_SYMBOL_PROBE_H_
#define MORLIX_TESTS_CODECS_SYMBOL_PROBE_H_

#include <memory>
#include <vector>

#include "entropy/arithmetic_decoder.h"
#include "entropy/integer_compressor.h"
#include "stream/bytestream_in_array.h"
#include "types.h"

namespace morlix_test {

class SymbolProbe {
 public:
  explicit SymbolProbe(const std::vector<morlix::U8>& bytes)
      : bytes_(bytes), in_(bytes_.data(), static_cast<morlix::I64>(bytes_.size())) {
    dec_.begin(&in_);
  }
  ~SymbolProbe() {
    for (morlix::ArithmeticModel* model : models_) dec_.deleteSymbolModel(model);
  }
  SymbolProbe(const SymbolProbe&) = delete;
  SymbolProbe& operator=(const SymbolProbe&) = delete;

  // A fresh model of |symbols| symbols, kept for the probe's lifetime.
  morlix::ArithmeticModel* model(morlix::U32 symbols) {
    morlix::ArithmeticModel* model = dec_.newSymbolModel(symbols);
    dec_.resetSymbolModel(model);
    models_.push_back(model);
    return model;
  }
  morlix::U32 symbol(morlix::ArithmeticModel* model) { return dec_.decodeSymbol(model); }
  // A fresh integer compressor over the probe's decoder.
  morlix::IntegerCompressor* integers(morlix::U32 bits, morlix::U32 contexts) {
    compressors_.push_back(std::make_unique<morlix::IntegerCompressor>(&dec_, bits, contexts));
    compressors_.back()->beginDecompressor();
    return compressors_.back().get();
  }
  morlix::ArithmeticDecoder* decoder() { return &dec_; }

 private:
  std::vector<morlix::U8> bytes_;
  morlix::ByteStreamInArrayLE in_;
  morlix::ArithmeticDecoder dec_;
  std::vector<morlix::ArithmeticModel*> models_;
  std::vector<std::unique_ptr<morlix::IntegerCompressor>> compressors_;
};

}  // namespace morlix_test

#endif  // MORLIX_TESTS_CODECS_SYMBOL_PROBE_H_
