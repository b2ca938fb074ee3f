// Fixed byte sequences and model constants of the arithmetic coder. These
// bytes are the compressed format: any change here breaks stored files.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "entropy/arithmetic_decoder.h"
#include "entropy/arithmetic_encoder.h"
#include "entropy/arithmetic_model.h"
#include "entropy/coder_harness.h"
#include "stream/thrown.h"

namespace morlix {
namespace {

struct GoldenCase {
  const char* what;
  std::function<void(ArithmeticEncoder&)> encode;
  std::vector<U8> bytes;
  std::function<void(ArithmeticDecoder&)> check_decode;
};

TEST(ArithmeticCoderTest, GoldenByteSequences) {
  const GoldenCase cases[] = {
      {"nothing coded", [](ArithmeticEncoder&) {}, {0x01, 0x00, 0x00, 0x00},
       [](ArithmeticDecoder&) {}},
      {"one bit 1",
       [](ArithmeticEncoder& enc) {
         ArithmeticBitModel model;
         enc.encodeBit(&model, 1);
       },
       {0x80, 0x00, 0x00, 0x00},
       [](ArithmeticDecoder& dec) {
         ArithmeticBitModel model;
         EXPECT_EQ(dec.decodeBit(&model), 1u);
       }},
      {"one bit 0",
       [](ArithmeticEncoder& enc) {
         ArithmeticBitModel model;
         enc.encodeBit(&model, 0);
       },
       {0x01, 0x00, 0x00, 0x00},
       [](ArithmeticDecoder& dec) {
         ArithmeticBitModel model;
         EXPECT_EQ(dec.decodeBit(&model), 0u);
       }},
      {"raw16 0x1234", [](ArithmeticEncoder& enc) { enc.encodeRaw16(0x1234); },
       {0x12, 0x33, 0xEE, 0x00, 0x00, 0x00},
       [](ArithmeticDecoder& dec) { EXPECT_EQ(dec.decodeRaw16(), 0x1234); }},
      {"symbol 2 of 4",
       [](ArithmeticEncoder& enc) {
         std::unique_ptr<ArithmeticModel> model(enc.newSymbolModel(4));
         ASSERT_EQ(enc.resetSymbolModel(model.get()), 0);
         enc.encodeSymbol(model.get(), 2);
       },
       {0x80, 0x00, 0x00, 0x00},
       [](ArithmeticDecoder& dec) {
         std::unique_ptr<ArithmeticModel> model(dec.newSymbolModel(4));
         ASSERT_EQ(dec.resetSymbolModel(model.get()), 0);
         EXPECT_EQ(dec.decodeSymbol(model.get()), 2u);
       }},
  };
  for (const GoldenCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<U8> bytes = Encode(c.encode);
    EXPECT_EQ(bytes, c.bytes);
    DecoderOver decoder(bytes);
    c.check_decode(decoder.begin());
    // Exactly the four bytes read ahead at begin remain unread in total.
    EXPECT_EQ(decoder.in().position(), static_cast<I64>(bytes.size()));
  }
}

TEST(ArithmeticCoderTest, FreshFourSymbolModelIsUniform) {
  ArithmeticEncoder enc;
  std::unique_ptr<ArithmeticModel> model(enc.newSymbolModel(4));
  ASSERT_EQ(enc.resetSymbolModel(model.get()), 0);
  EXPECT_EQ(model->cumulative(0), 0u);
  EXPECT_EQ(model->cumulative(1), 8192u);
  EXPECT_EQ(model->cumulative(2), 16384u);
  EXPECT_EQ(model->cumulative(3), 24576u);
}

TEST(ArithmeticCoderTest, LookupTableSizes) {
  struct Case {
    U32 symbols;
    bool for_encoding;
    U32 size;
    U32 shift;
  } cases[] = {
      {16, false, 0, 0},    {17, false, 32, 10},  {32, false, 32, 10},   {33, false, 64, 9},
      {256, false, 256, 7}, {516, false, 512, 6}, {2048, false, 512, 6}, {2048, true, 0, 0},
  };
  for (const Case& c : cases) {
    ArithmeticModel model(c.symbols, c.for_encoding);
    ASSERT_EQ(model.reset(), 0);
    EXPECT_EQ(model.lookupSize(), c.size) << c.symbols;
    EXPECT_EQ(model.lookupShift(), c.shift) << c.symbols;
  }
}

// A reset skips the work for a model that has coded nothing since its last
// reset, and copies the tables of the reset state of its size otherwise;
// every model that coded anything, however little, must come back to
// exactly the state of a new one.
TEST(ArithmeticCoderTest, ResetAfterAnyUseGivesTheStateOfANewModel) {
  struct Case {
    U32 symbols;
    U32 coded;  // symbols coded before the reset
    bool custom_counts;  // the reset before the coding gave counts
  } cases[] = {
      {2, 0, false},   {2, 1, false},    {2, 3, false},    {2, 4, false},  {2, 500, false},
      {5, 5, false},   {17, 11, false},  {17, 12, false},  {17, 13, false}, {256, 1, false},
      {256, 131, false}, {256, 9000, false}, {2048, 1027, false}, {2048, 0, true}, {17, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.symbols) + " symbols, " + std::to_string(c.coded) + " coded" +
                 (c.custom_counts ? " after a reset with counts" : ""));
    std::vector<U32> counts(c.symbols);
    for (U32 s = 0; s < c.symbols; s++) counts[s] = 1 + 37 * (s % 5);
    // The same symbols through a reused model and through a new one.
    auto code = [&](bool reuse) {
      ArithmeticEncoder other;
      std::unique_ptr<ArithmeticModel> model(other.newSymbolModel(c.symbols));
      EXPECT_EQ(other.resetSymbolModel(model.get(), c.custom_counts ? counts.data() : nullptr), 0);
      if (reuse) {
        Encode([&](ArithmeticEncoder& enc) {
          for (U32 i = 0; i < c.coded; i++) enc.encodeSymbol(model.get(), (i * 7) % c.symbols);
        });
      }
      return Encode([&](ArithmeticEncoder& enc) {
        if (reuse) {
          ASSERT_EQ(enc.resetSymbolModel(model.get()), 0);
        } else {
          ASSERT_EQ(enc.resetSymbolModel(model.get()), 0);
          ASSERT_EQ(enc.resetSymbolModel(model.get()), 0);
        }
        for (U32 i = 0; i < 3 * c.symbols + 40; i++) enc.encodeSymbol(model.get(), (i * i + 3) % c.symbols);
      });
    };
    EXPECT_EQ(code(true), code(false));

    // Decoding models, whose lookup table must come back too.
    ArithmeticDecoder dec;
    std::unique_ptr<ArithmeticModel> fresh(dec.newSymbolModel(c.symbols));
    std::unique_ptr<ArithmeticModel> reused(dec.newSymbolModel(c.symbols));
    ASSERT_EQ(dec.resetSymbolModel(fresh.get()), 0);
    ASSERT_EQ(dec.resetSymbolModel(reused.get(), c.custom_counts ? counts.data() : nullptr), 0);
    std::vector<U8> noise(4 * c.coded + 64);
    for (size_t i = 0; i < noise.size(); i++) noise[i] = static_cast<U8>(i * 151 + 7);
    DecoderOver over(noise);
    try {
      ArithmeticDecoder& noisy = over.begin();
      for (U32 i = 0; i < c.coded; i++) noisy.decodeSymbol(reused.get());
    } catch (int) {
      // the noise may end or turn out corrupt: whatever was decoded counts
    }
    ASSERT_EQ(dec.resetSymbolModel(reused.get()), 0);
    for (U32 s = 0; s < c.symbols; s++) ASSERT_EQ(reused->cumulative(s), fresh->cumulative(s)) << "symbol " << s;
    const std::vector<U8> bytes = code(false);
    DecoderOver a(bytes), b(bytes);
    ArithmeticDecoder& from_fresh = a.begin();
    ArithmeticDecoder& from_reused = b.begin();
    for (U32 i = 0; i < 3 * c.symbols + 40; i++) {
      ASSERT_EQ(from_reused.decodeSymbol(reused.get()), from_fresh.decodeSymbol(fresh.get())) << "symbol " << i;
    }
  }
}

TEST(ArithmeticCoderTest, SymbolCountsOutsideTwoTo2048CannotBeReset) {
  ArithmeticDecoder dec;
  for (U32 symbols : {0u, 1u, 2049u, 100000u}) {
    std::unique_ptr<ArithmeticModel> model(dec.newSymbolModel(symbols));
    EXPECT_EQ(dec.resetSymbolModel(model.get()), -1) << symbols;
    EXPECT_FALSE(model->isReady());
  }
  EXPECT_EQ(dec.resetSymbolModel(nullptr), -1);
}

TEST(ArithmeticCoderTest, BitModelRefreshIntervalGrowsTo64) {
  const U32 expected[] = {4, 5, 6, 7, 8, 10, 12, 15, 18, 22, 27, 33, 41, 51, 63, 64, 64, 64};
  ArithmeticBitModel model;
  ArithmeticEncoder enc;
  ByteStreamOutArrayLE out;
  enc.begin(&out);
  for (U32 interval : expected) {
    EXPECT_EQ(model.refreshInterval(), interval);
    for (U32 i = 0; i < interval; i++) enc.encodeBit(&model, i & 1);
  }
  // Reset restores the start.
  enc.resetBitModel(&model);
  EXPECT_EQ(model.refreshInterval(), 4u);
  EXPECT_EQ(model.zeroProbability(), 4096u);
}

TEST(ArithmeticCoderTest, RawValueBeyondTheIntervalIsCorrupt) {
  DecoderOver decoder({0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00});
  ArithmeticDecoder& dec = decoder.begin();
  EXPECT_EQ(ThrownBy([&] { dec.decodeRaw16(); }), kCorruptData);
}

// A code of 0xFF bytes starts with a value equal to the interval's length,
// which no encoder leaves behind: every kind of decoding refuses it at once
// instead of taking the top of the interval for a symbol.
TEST(ArithmeticCoderTest, CodeValueEqualToTheIntervalIsCorrupt) {
  const struct {
    const char* what;
    std::function<void(ArithmeticDecoder&)> decode;
  } cases[] = {
      {"bit", [](ArithmeticDecoder& dec) {
         ArithmeticBitModel model;
         dec.decodeBit(&model);
       }},
      {"symbol searched by bisection", [](ArithmeticDecoder& dec) {
         std::unique_ptr<ArithmeticModel> model(dec.newSymbolModel(16));
         ASSERT_EQ(dec.resetSymbolModel(model.get()), 0);
         dec.decodeSymbol(model.get());
       }},
      {"symbol found through the lookup table", [](ArithmeticDecoder& dec) {
         std::unique_ptr<ArithmeticModel> model(dec.newSymbolModel(256));
         ASSERT_EQ(dec.resetSymbolModel(model.get()), 0);
         dec.decodeSymbol(model.get());
       }},
      {"narrow raw bits", [](ArithmeticDecoder& dec) { dec.decodeRawBits(5); }},
      {"wide raw bits", [](ArithmeticDecoder& dec) { dec.decodeRaw32(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DecoderOver decoder(std::vector<U8>(16, 0xFF));
    ArithmeticDecoder& dec = decoder.begin();
    EXPECT_EQ(ThrownBy([&] { c.decode(dec); }), kCorruptData);
  }
}

TEST(ArithmeticCoderTest, EndOfInputPassesThrough) {
  DecoderOver short_code({0x12, 0x33});
  EXPECT_EQ(ThrownBy([&] { short_code.begin(); }), kEndOfInput);

  // Four bytes prime the decoder; the first renormalisation then needs more.
  DecoderOver primed_only({0x12, 0x33, 0xEE, 0x00});
  ArithmeticDecoder& dec = primed_only.begin();
  EXPECT_EQ(ThrownBy([&] { dec.decodeRaw16(); }), kEndOfInput);
}

TEST(ArithmeticCoderTest, NullStreamsAreRefused) {
  ArithmeticEncoder enc;
  ArithmeticDecoder dec;
  EXPECT_FALSE(enc.begin(nullptr));
  EXPECT_FALSE(dec.begin(nullptr));
  EXPECT_EQ(enc.stream(), nullptr);
  enc.finish();  // harmless without a stream
}

TEST(ArithmeticCoderTest, UnprimedDecoderReadsNothingUntilRebegun) {
  DecoderOver decoder({0x12, 0x33, 0xEE, 0x00, 0x00, 0x00});
  ArithmeticDecoder dec;
  ASSERT_TRUE(dec.begin(&decoder.in(), false));
  EXPECT_EQ(decoder.in().position(), 0);
  EXPECT_EQ(dec.stream(), &decoder.in());
  ASSERT_TRUE(dec.begin(&decoder.in(), true));
  EXPECT_EQ(dec.decodeRaw16(), 0x1234);
  dec.finish();
  EXPECT_EQ(dec.stream(), nullptr);
}

}  // namespace
}  // namespace morlix
