#include "codecs/codec_model_set.h"

#include <gtest/gtest.h>

#include <new>

#include "entropy/arithmetic_decoder.h"
#include "entropy/arithmetic_encoder.h"
#include "stream/bytestream_out_array.h"

namespace morlix {
namespace {

// A model that cannot have tables is never handed out: coding with it
// would read through a null table.
TEST(CodecModelSetTest, ModelWithoutTablesIsRefused) {
  ArithmeticDecoder dec;
  const U32 unusable_sizes[] = {1, kMaxSymbols + 1};
  for (U32 symbols : unusable_sizes) {
    SCOPED_TRACE(symbols);
    CodecModelSet<ArithmeticDecoder> lazy(&dec, 2, symbols, false);
    EXPECT_THROW(lazy.get(1), std::bad_alloc);
    EXPECT_THROW((CodecModelSet<ArithmeticDecoder>(&dec, 1, symbols, true)), std::bad_alloc);
  }
}

// Models are made on first use in the state of a chunk start, and a reset
// brings the ones in use back to it.
TEST(CodecModelSetTest, ModelsStartAndRestartFromTheInitialCounts) {
  ArithmeticEncoder enc;
  ByteStreamOutArrayLE out;
  enc.begin(&out);
  CodecModelSet<ArithmeticEncoder> models(&enc, 3, 16, false);
  const U32 initial = models.get(2)->cumulative(8);
  EXPECT_EQ(initial, kSymbolModelMaxCount / 2);
  for (int i = 0; i < 100; i++) enc.encodeSymbol(models.get(2), 0);
  EXPECT_NE(models.get(2)->cumulative(8), initial);
  models.reset();
  EXPECT_EQ(models.get(2)->cumulative(8), initial);
  EXPECT_EQ(models.get(0)->cumulative(8), initial);
  enc.finish();
}

}  // namespace
}  // namespace morlix
