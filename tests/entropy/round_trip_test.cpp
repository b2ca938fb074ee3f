// Long mixed round trips: whatever the encoder codes, in whatever order,
// the decoder returns exactly, ends each chunk exactly where the encoder's
// bytes end, and the same input always gives the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "entropy/arithmetic_decoder.h"
#include "entropy/arithmetic_encoder.h"
#include "entropy/coder_harness.h"
#include "entropy/integer_compressor.h"
#include "stream/bytestream_in_array.h"
#include "stream/bytestream_out_array.h"

namespace morlix {
namespace {

// Every size the item codecs use, plus the limits and the lookup-table
// thresholds.
const U32 kSymbolModelSizes[] = {2, 3, 6, 16, 17, 64, 128, 256, 516, 1000, 2048};
constexpr U32 kBitModels = 4;

struct IntegerConfig {
  U32 bits;
  U32 contexts;
};
const IntegerConfig kIntegerConfigs[] = {{8, 1}, {8, 3}, {16, 1}, {16, 4}, {32, 1}, {32, 2}, {32, 9}};

enum class Op : U8 { kBit, kSymbol, kRawBits, kRaw16, kRaw32, kRaw64, kInteger };

struct Step {
  Op op;
  U8 which;    // model or compressor index; raw bit width
  U32 context;
  I32 pred;
  U64 value;
};

// The item codecs' view: models and compressors of one chunk, created
// through the coder that uses them.
template <typename Coder>
struct ModelSet {
  std::vector<std::unique_ptr<ArithmeticModel>> symbols;
  std::vector<std::unique_ptr<ArithmeticBitModel>> bits;
  std::vector<std::unique_ptr<IntegerCompressor>> integers;

  explicit ModelSet(Coder* coder) {
    for (U32 size : kSymbolModelSizes) symbols.emplace_back(coder->newSymbolModel(size));
    for (U32 i = 0; i < kBitModels; i++) bits.emplace_back(coder->newBitModel());
    for (const IntegerConfig& c : kIntegerConfigs) {
      integers.push_back(std::make_unique<IntegerCompressor>(coder, c.bits, c.contexts));
    }
  }
  void reset(Coder* coder) {
    for (auto& m : symbols) ASSERT_EQ(coder->resetSymbolModel(m.get()), 0);
    for (auto& m : bits) coder->resetBitModel(m.get());
    for (auto& ic : integers) ASSERT_TRUE(begin(*ic, coder));
  }
  static bool begin(IntegerCompressor& ic, ArithmeticEncoder*) { return ic.beginCompressor(); }
  static bool begin(IntegerCompressor& ic, ArithmeticDecoder*) { return ic.beginDecompressor(); }
};

U32 Mask(U32 bits) { return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1; }

// Values near the wrap boundaries of |bits|-bit fields.
U32 EdgeValue(std::mt19937_64& rng, U32 bits) {
  const U32 top = Mask(bits);
  const U32 half = bits >= 32 ? 0x80000000u : 1u << (bits - 1);
  const U32 edges[] = {0, 1, 2, top, top - 1, half, half - 1, half + 1};
  return edges[rng() % 8];
}

Step RandomStep(std::mt19937_64& rng) {
  Step s{};
  U32 kind = rng() % 100;
  U32 skew = rng() % 4;  // most values small or extreme, like real fields
  if (kind < 25) {
    s.op = Op::kBit;
    s.which = static_cast<U8>(rng() % kBitModels);
    // Model i sees mostly zeros, mostly ones, or a fair mix.
    U32 p = s.which == 0 ? 5 : s.which == 1 ? 95 : 50;
    s.value = (rng() % 100) < p;
  } else if (kind < 55) {
    s.op = Op::kSymbol;
    s.which = static_cast<U8>(rng() % (sizeof(kSymbolModelSizes) / sizeof(U32)));
    U32 size = kSymbolModelSizes[s.which];
    s.value = skew == 0 ? rng() % size : skew == 1 ? size - 1 : (rng() % 4) % size;
  } else if (kind < 65) {
    s.op = Op::kRawBits;
    s.which = static_cast<U8>(1 + rng() % 32);
    s.value = skew == 0 ? Mask(s.which) : (rng() & Mask(s.which));
  } else if (kind < 68) {
    s.op = Op::kRaw16;
    s.value = skew == 0 ? 0xFFFF : rng() & 0xFFFF;
  } else if (kind < 71) {
    s.op = Op::kRaw32;
    s.value = skew == 0 ? 0xFFFFFFFFu : rng() & 0xFFFFFFFFu;
  } else if (kind < 73) {
    s.op = Op::kRaw64;
    s.value = skew == 0 ? ~U64{0} : rng();
  } else {
    s.op = Op::kInteger;
    s.which = static_cast<U8>(rng() % (sizeof(kIntegerConfigs) / sizeof(IntegerConfig)));
    const IntegerConfig& c = kIntegerConfigs[s.which];
    s.context = static_cast<U32>(rng() % c.contexts);
    U32 mask = Mask(c.bits);
    U32 pred = skew < 2 ? EdgeValue(rng, c.bits) : static_cast<U32>(rng()) & mask;
    U32 delta = static_cast<U32>(rng() % 7) - 3;
    U32 real = skew == 0   ? EdgeValue(rng, c.bits)
               : skew == 1 ? static_cast<U32>(rng()) & mask
                           : (pred + delta) & mask;
    s.pred = static_cast<I32>(pred);
    s.value = real;
  }
  return s;
}

void EncodeStep(const Step& s, ArithmeticEncoder& enc, ModelSet<ArithmeticEncoder>& m) {
  switch (s.op) {
    case Op::kBit: enc.encodeBit(m.bits[s.which].get(), static_cast<U32>(s.value)); break;
    case Op::kSymbol: enc.encodeSymbol(m.symbols[s.which].get(), static_cast<U32>(s.value)); break;
    case Op::kRawBits: enc.encodeRawBits(s.which, static_cast<U32>(s.value)); break;
    case Op::kRaw16: enc.encodeRaw16(static_cast<U16>(s.value)); break;
    case Op::kRaw32: enc.encodeRaw32(static_cast<U32>(s.value)); break;
    case Op::kRaw64: enc.encodeRaw64(s.value); break;
    case Op::kInteger:
      m.integers[s.which]->compress(s.pred, static_cast<I32>(static_cast<U32>(s.value)), s.context);
      break;
  }
}

U64 DecodeStep(const Step& s, ArithmeticDecoder& dec, ModelSet<ArithmeticDecoder>& m) {
  switch (s.op) {
    case Op::kBit: return dec.decodeBit(m.bits[s.which].get());
    case Op::kSymbol: return dec.decodeSymbol(m.symbols[s.which].get());
    case Op::kRawBits: return dec.decodeRawBits(s.which);
    case Op::kRaw16: return dec.decodeRaw16();
    case Op::kRaw32: return dec.decodeRaw32();
    case Op::kRaw64: return dec.decodeRaw64();
    case Op::kInteger:
      return static_cast<U32>(m.integers[s.which]->decompress(s.pred, s.context));
  }
  return 0;
}

// Size and FNV-1a hash of the code of RandomScript(7, 300000).
constexpr size_t kFrozenSize = 314548;
constexpr U64 kFrozenHash = 0xEEBCE00381032173ull;

struct Script {
  std::vector<Step> steps;
  std::vector<size_t> chunk_ends;  // step index where each chunk ends
};

Script RandomScript(U64 seed, size_t num_steps) {
  std::mt19937_64 rng(seed);
  Script script;
  script.steps.reserve(num_steps);
  for (size_t i = 0; i < num_steps; i++) script.steps.push_back(RandomStep(rng));
  // Chunks from empty to long, as the point writer makes them.
  for (size_t end = 0; end < num_steps;) {
    size_t length = rng() % 3 == 0 ? rng() % 10 : rng() % 200000;
    end = std::min(num_steps, end + length);
    script.chunk_ends.push_back(end);
  }
  return script;
}

// All chunks into one stream, each from begin to finish with fresh models;
// returns the bytes and the stream position at each chunk end.
std::vector<U8> EncodeScript(const Script& script, std::vector<I64>* chunk_positions) {
  ByteStreamOutArrayLE out;
  ArithmeticEncoder enc;
  ModelSet<ArithmeticEncoder> models(&enc);
  size_t step = 0;
  for (size_t end : script.chunk_ends) {
    enc.begin(&out);
    models.reset(&enc);
    for (; step < end; step++) EncodeStep(script.steps[step], enc, models);
    enc.finish();
    chunk_positions->push_back(out.position());
  }
  return std::vector<U8>(out.buffer(), out.buffer() + out.size());
}

void CheckDecodes(const Script& script, const std::vector<U8>& bytes,
                  const std::vector<I64>& chunk_positions) {
  ByteStreamInArrayLE in(bytes.data(), static_cast<I64>(bytes.size()));
  ArithmeticDecoder dec;
  ModelSet<ArithmeticDecoder> models(&dec);
  size_t step = 0;
  for (size_t chunk = 0; chunk < script.chunk_ends.size(); chunk++) {
    dec.begin(&in);
    models.reset(&dec);
    for (; step < script.chunk_ends[chunk]; step++) {
      const Step& s = script.steps[step];
      U64 decoded = DecodeStep(s, dec, models);
      if (decoded != s.value) {
        FAIL() << "step " << step << " op " << static_cast<int>(s.op) << " which "
               << static_cast<int>(s.which) << ": " << decoded << " != " << s.value;
      }
    }
    dec.finish();
    // The point reader checks chunk boundaries against the chunk table.
    ASSERT_EQ(in.position(), chunk_positions[chunk]) << "chunk " << chunk;
  }
}

TEST(RoundTripTest, MillionsOfMixedValuesInChunks) {
  Script script = RandomScript(20240611, 3000000);
  std::vector<I64> positions;
  std::vector<U8> bytes = EncodeScript(script, &positions);
  // Long enough to cycle the encoder's output ring many times.
  EXPECT_GT(bytes.size(), 100u * 8192u);
  CheckDecodes(script, bytes, positions);

  std::vector<I64> again_positions;
  EXPECT_EQ(EncodeScript(script, &again_positions), bytes);
  EXPECT_EQ(again_positions, positions);
}

U64 Fnv1a(const std::vector<U8>& bytes) {
  U64 hash = 0xCBF29CE484222325ull;
  for (U8 b : bytes) hash = (hash ^ b) * 0x100000001B3ull;
  return hash;
}

// Encoder and decoder adapt in lockstep, so a changed model constant still
// round-trips; only the bytes show it. These were taken from the coder
// whose bytes match the short golden sequences and the chunk tables of
// files from another writer, which cover far less of the model updates.
TEST(RoundTripTest, BytesOfALongMixedCodeAreFrozen) {
  Script script = RandomScript(7, 300000);
  std::vector<I64> positions;
  std::vector<U8> bytes = EncodeScript(script, &positions);
  EXPECT_EQ(bytes.size(), kFrozenSize);
  EXPECT_EQ(Fnv1a(bytes), kFrozenHash);
}

// Extreme runs push the code value to the edges of the interval, where a
// decoder that checks the interval bounds must not see corruption, and
// where long carry chains cross the halves of the output ring.
TEST(RoundTripTest, ExtremeRunsAtTheIntervalEdges) {
  struct Case {
    const char* what;
    Op op;
    U8 which;
    U64 value;
  } cases[] = {
      {"bit 1", Op::kBit, 2, 1},
      {"bit 0", Op::kBit, 2, 0},
      {"top of 2", Op::kSymbol, 0, 1},
      {"top of 17", Op::kSymbol, 4, 16},
      {"top of 2048", Op::kSymbol, 10, 2047},
      {"zero of 2048", Op::kSymbol, 10, 0},
      {"raw 19 ones", Op::kRawBits, 19, (1u << 19) - 1},
      {"raw 32 ones", Op::kRawBits, 32, 0xFFFFFFFFu},
      {"raw 32 zeros", Op::kRawBits, 32, 0},
      {"raw16 ones", Op::kRaw16, 0, 0xFFFF},
      {"raw64 ones", Op::kRaw64, 0, ~U64{0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Script script;
    script.steps.assign(60000, Step{c.op, c.which, 0, 0, c.value});
    script.chunk_ends = {script.steps.size()};
    std::vector<I64> positions;
    std::vector<U8> bytes = EncodeScript(script, &positions);
    CheckDecodes(script, bytes, positions);
  }
}

// With the interval length cycling at 0xFFFF << 16, coding the raw 16-bit
// value v emits the two bytes b + v - 1 (b: the pending upper half of the
// base, 0 after begin) and leaves 0x10000 - v pending; b + v - 1 >= 0x10000
// carries. This steers a run of FF bytes across the end of the 8192-byte
// output ring and then carries through it.
TEST(RoundTripTest, CarryRunsBackAcrossTheStartOfTheOutputRing) {
  std::vector<U16> values(4094, 0);  // bytes 0 .. 8187: zero
  values.push_back(0xFFFE);          // bytes 8188, 8189: FF FD, then b = 2
  values.push_back(0xFFFE);          // bytes 8190, 8191: FF FF
  values.push_back(0xFFFE);          // bytes 0, 1 of the reused ring: FF FF
  values.push_back(0xFFFF);          // 2 + 0xFFFE carries; bytes 2, 3: 00 00
  std::vector<U8> bytes = Encode([&](ArithmeticEncoder& enc) {
    for (U16 v : values) enc.encodeRaw16(v);
  });
  ASSERT_GE(bytes.size(), 8196u);
  EXPECT_EQ(bytes[8187], 0x00);
  EXPECT_EQ(bytes[8188], 0xFF);
  EXPECT_EQ(bytes[8189], 0xFE);
  for (size_t i = 8190; i < 8196; i++) EXPECT_EQ(bytes[i], 0x00) << i;

  DecoderOver decoder(bytes);
  ArithmeticDecoder& dec = decoder.begin();
  for (size_t i = 0; i < values.size(); i++) ASSERT_EQ(dec.decodeRaw16(), values[i]) << i;
  EXPECT_EQ(decoder.in().position(), static_cast<I64>(bytes.size()));
}

// In the same cycle, 0xE0E0 after begin emits E0 DF and leaves 0x1F20
// pending; every further 0xE0E0 then emits FF FF, and a final 0xFFFF carries
// through the whole run. Runs longer than the output ring once lost that
// carry: the file was written without error and decoded wrong.
TEST(RoundTripTest, CarryRunsBackThroughAnyNumberOfFfBytes) {
  for (size_t repeats : {2u, 100u, 2048u, 2300u, 4096u, 4097u, 20000u}) {
    SCOPED_TRACE(repeats);
    std::vector<U16> values(repeats, 0xE0E0);
    values.push_back(0xFFFF);
    std::vector<U8> bytes = Encode([&](ArithmeticEncoder& enc) {
      for (U16 v : values) enc.encodeRaw16(v);
    });
    const size_t run_end = 2 * repeats;
    ASSERT_GT(bytes.size(), run_end);
    EXPECT_EQ(bytes[0], 0xE0);
    EXPECT_EQ(bytes[1], 0xE0);
    const size_t nonzero = std::find_if(bytes.begin() + 2, bytes.begin() + run_end,
                                        [](U8 b) { return b != 0; }) - bytes.begin();
    EXPECT_EQ(nonzero, run_end) << "the carry did not reach byte " << nonzero;

    DecoderOver decoder(bytes);
    ArithmeticDecoder& dec = decoder.begin();
    for (size_t i = 0; i < values.size(); i++) ASSERT_EQ(dec.decodeRaw16(), values[i]) << i;
    EXPECT_EQ(decoder.in().position(), static_cast<I64>(bytes.size()));
  }
}

}  // namespace
}  // namespace morlix
