// Garbage fed to the decoder: whatever the bytes, decoding only ever ends
// in the two int exceptions the point reader catches (end of input, corrupt
// data), and never reads or writes outside a model's tables. Run under the
// sanitizers to make the second half of that claim.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "entropy/arithmetic_decoder.h"
#include "entropy/arithmetic_encoder.h"
#include "entropy/coder_harness.h"
#include "entropy/integer_compressor.h"
#include "stream/bytestream_in_array.h"

namespace morlix {
namespace {

const U32 kSizes[] = {2, 6, 16, 17, 64, 128, 256, 516, 2048};

struct Outcome {
  int end_of_input = 0;
  int corrupt = 0;
  int finished = 0;
};

// Decodes a random mix of operations from |bytes| until an exception or
// |max_ops| operations; fails on anything but the two int exceptions.
void DecodeGarbage(const std::vector<U8>& bytes, std::mt19937& rng, U32 max_ops, Outcome* outcome) {
  ByteStreamInArrayLE in(bytes.data(), static_cast<I64>(bytes.size()));
  ArithmeticDecoder dec;
  std::vector<std::unique_ptr<ArithmeticModel>> models;
  for (U32 size : kSizes) {
    models.emplace_back(dec.newSymbolModel(size));
    ASSERT_EQ(dec.resetSymbolModel(models.back().get()), 0);
  }
  ArithmeticBitModel bit_model;
  IntegerCompressor ic8(&dec, 8, 2);
  IntegerCompressor ic16(&dec, 16, 4);
  IntegerCompressor ic32(&dec, 32, 3);
  ASSERT_TRUE(ic8.beginDecompressor());
  ASSERT_TRUE(ic16.beginDecompressor());
  ASSERT_TRUE(ic32.beginDecompressor());
  IntegerCompressor* ics[] = {&ic8, &ic16, &ic32};
  const I32 preds[] = {0, 1, -1, 127, 255, 65535, I32_MAX, I32_MIN};
  // A caller may go on decoding after a failure (the decoder then has to
  // stay safe, if meaningless): count the first failure, then keep going.
  try {
    dec.begin(&in);
  } catch (int e) {
    ASSERT_EQ(e, kEndOfInput);
    outcome->end_of_input++;
    return;
  }
  bool failed = false;
  U32 after_failure = 0;
  for (U32 op = 0; op < max_ops && after_failure < 64; op++) {
    if (failed) after_failure++;
    try {
      switch (rng() % 8) {
        case 0: dec.decodeBit(&bit_model); break;
        case 1:
        case 2: dec.decodeSymbol(models[rng() % models.size()].get()); break;
        case 3: dec.decodeRawBits(1 + rng() % 32); break;
        case 4: dec.decodeRaw64(); break;
        default: {
          // Contexts one past the last come from corrupt data too.
          IntegerCompressor* ic = ics[rng() % 3];
          U32 context = rng() % 64 == 0 ? 9 : rng() % 2;
          ic->decompress(preds[rng() % 8], context);
        }
      }
    } catch (int e) {
      if (e != kEndOfInput && e != kCorruptData) {
        FAIL() << "unexpected int exception " << e;
      }
      if (!failed) (e == kEndOfInput ? outcome->end_of_input : outcome->corrupt)++;
      failed = true;
      if (e == kEndOfInput && in.size() > 0) in.seekTo(0);  // more garbage to decode from
    }
  }
  if (!failed) outcome->finished++;
}

TEST(CorruptInputTest, RandomBytesOnlyRaiseEndOfInputOrCorruptData) {
  std::mt19937 rng(4711);
  Outcome outcome;
  for (int round = 0; round < 3000; round++) {
    std::vector<U8> bytes(rng() % 600);
    U32 style = rng() % 4;
    for (U8& b : bytes) {
      // Runs of 0xFF put the code value above the interval at once.
      b = style == 0 ? 0xFF : style == 1 ? static_cast<U8>(0xF0 | (rng() & 0x0F))
                                         : static_cast<U8>(rng());
    }
    DecodeGarbage(bytes, rng, 100000, &outcome);
  }
  EXPECT_GT(outcome.end_of_input, 0);
  EXPECT_GT(outcome.corrupt, 0);
}

// One step of a mixed code, the same for the encoder and for a decoder that
// follows it.
struct MixedStep {
  U32 model;
  U32 symbol;
  I32 pred;
  I32 real;
  U32 context;
};

MixedStep NextMixedStep(std::mt19937& rng, int i) {
  MixedStep step;
  step.model = rng() % (sizeof(kSizes) / sizeof(U32));
  step.symbol = rng() % 3 == 0 ? kSizes[step.model] - 1 : rng() % 2;
  step.pred = i;
  step.real = i + static_cast<I32>(rng() % 9) - 4;
  step.context = i & 1;
  return step;
}

TEST(CorruptInputTest, DamagedValidCodeOnlyRaisesEndOfInputOrCorruptData) {
  // The decoder repeats the encoder's operations, so its models adapt far
  // from their start before the damage sends it astray.
  constexpr int kSteps = 20000;
  std::vector<U8> valid = Encode([&](ArithmeticEncoder& enc) {
    std::mt19937 rng(22204);
    std::vector<std::unique_ptr<ArithmeticModel>> models;
    for (U32 size : kSizes) {
      models.emplace_back(enc.newSymbolModel(size));
      ASSERT_EQ(enc.resetSymbolModel(models.back().get()), 0);
    }
    IntegerCompressor ic(&enc, 32, 2);
    ASSERT_TRUE(ic.beginCompressor());
    for (int i = 0; i < kSteps; i++) {
      MixedStep step = NextMixedStep(rng, i);
      enc.encodeSymbol(models[step.model].get(), step.symbol);
      ic.compress(step.pred, step.real, step.context);
    }
  });
  std::mt19937 damage_rng(11);
  for (int round = 0; round < 300; round++) {
    std::vector<U8> bytes = valid;
    for (int damage = 0; damage < 3; damage++) {
      bytes[damage_rng() % bytes.size()] ^= static_cast<U8>(1 + damage_rng() % 255);
    }
    bytes.resize(bytes.size() - damage_rng() % 64);
    ByteStreamInArrayLE in(bytes.data(), static_cast<I64>(bytes.size()));
    ArithmeticDecoder dec;
    std::vector<std::unique_ptr<ArithmeticModel>> models;
    for (U32 size : kSizes) {
      models.emplace_back(dec.newSymbolModel(size));
      ASSERT_EQ(dec.resetSymbolModel(models.back().get()), 0);
    }
    IntegerCompressor ic(&dec, 32, 2);
    ASSERT_TRUE(ic.beginDecompressor());
    std::mt19937 rng(22204);
    try {
      dec.begin(&in);
      for (int i = 0; i < kSteps; i++) {
        MixedStep step = NextMixedStep(rng, i);
        dec.decodeSymbol(models[step.model].get());
        ic.decompress(step.pred, step.context);
      }
    } catch (int e) {
      ASSERT_TRUE(e == kEndOfInput || e == kCorruptData) << e;
    }
  }
}

}  // namespace
}  // namespace morlix
