// IntegerCompressor: which symbols each corrector becomes, the wrap-around
// at the edges of the value range, and the chunk tables of real files.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "entropy/coder_harness.h"
#include "entropy/integer_compressor.h"
#include "stream/thrown.h"
#include "support/test_paths.h"

namespace morlix {
namespace {

// What compress() must put into the coder, read back with fresh models of
// the sizes the compressor uses.
struct CodedCase {
  const char* what;
  U32 bits;
  I32 pred;
  I32 real;
  U32 k;
  U32 symbol;    // the bit for k = 0, the offset model's symbol for 1 <= k < 32
  U32 raw_bits;  // raw low bits of the offset
  U32 raw;
  I32 decoded;
};

const CodedCase kCodedCases[] = {
    {"one above", 16, 100, 101, 0, 1, 0, 0, 101},
    {"equal", 16, 100, 100, 0, 0, 0, 0, 100},
    {"one below", 16, 100, 99, 1, 0, 0, 0, 99},
    {"two above", 16, 100, 102, 1, 1, 0, 0, 102},
    {"five above: m = 4", 32, 0, 5, 3, 4, 0, 0, 5},
    {"four below: m = 4", 32, 0, -4, 3, 3, 0, 0, -4},
    {"16-bit top to zero wraps to +1", 16, 65535, 0, 0, 1, 0, 0, 0},
    {"16-bit zero to top wraps to -1", 16, 0, 65535, 1, 0, 0, 0, 65535},
    {"8-bit top to zero wraps to +1", 8, 255, 0, 0, 1, 0, 0, 0},
    {"8-bit +128 wraps to -128", 8, 0, 128, 8, 127, 0, 0, 128},
    {"class above bits_high takes raw bits", 16, 0, 2049, 12, 128, 4, 0, 2049},
    {"largest 32-bit corrector", 32, 0, I32_MAX, 31, 255, 23, 0x7FFFFE, I32_MAX},
    {"32-bit max to min is +1", 32, I32_MAX, I32_MIN, 0, 1, 0, 0, I32_MIN},
    {"corrector -2^31 codes only its class", 32, 5, static_cast<I32>(5u + 0x80000000u), 32, 0, 0,
     0, static_cast<I32>(5u + 0x80000000u)},
};

TEST(IntegerCompressorTest, CorrectorsBecomeClassOffsetAndRawBits) {
  for (const CodedCase& c : kCodedCases) {
    SCOPED_TRACE(c.what);
    U32 k_after_compress = 99;
    std::vector<U8> bytes = Encode([&](ArithmeticEncoder& enc) {
      IntegerCompressor ic(&enc, c.bits, 1);
      ASSERT_TRUE(ic.beginCompressor());
      ic.compress(c.pred, c.real);
      k_after_compress = ic.lastK();
    });
    EXPECT_EQ(k_after_compress, c.k);

    DecoderOver plain(bytes);
    ArithmeticDecoder& dec = plain.begin();
    ArithmeticModel k_model(c.bits + 1, false);
    ASSERT_EQ(k_model.reset(), 0);
    EXPECT_EQ(dec.decodeSymbol(&k_model), c.k);
    if (c.k == 0) {
      ArithmeticBitModel bit_model;
      EXPECT_EQ(dec.decodeBit(&bit_model), c.symbol);
    } else if (c.k < 32) {
      ArithmeticModel offset_model(1u << (c.k < 8 ? c.k : 8), false);
      ASSERT_EQ(offset_model.reset(), 0);
      EXPECT_EQ(dec.decodeSymbol(&offset_model), c.symbol);
      if (c.raw_bits != 0) {
        EXPECT_EQ(dec.decodeRawBits(c.raw_bits), c.raw);
      }
    }
    // Nothing else was coded: the decoder stands at the end of the bytes.
    EXPECT_EQ(plain.in().position(), static_cast<I64>(bytes.size()));

    // Both decoding paths, the one that tests its context and the one for
    // contexts bounded by the caller, give the value back.
    for (const bool in_context : {false, true}) {
      DecoderOver decoder(bytes);
      IntegerCompressor ic(&decoder.begin(), c.bits, 1);
      ASSERT_TRUE(ic.beginDecompressor());
      EXPECT_EQ(in_context ? ic.decompressInContext(c.pred, 0) : ic.decompress(c.pred), c.decoded) << in_context;
      EXPECT_EQ(ic.lastK(), c.k);
    }
  }
}

// A compressor built for a range of values that need not be a power of two:
// its correctors run from -(range / 2) over range values, and its class model
// has one symbol more than the bits of range - 1. The bytes must be those of
// the class, offset and raw bits coded with models of exactly those sizes.
TEST(IntegerCompressorTest, RangeSetsTheCorrectorsAndTheClassModelSize) {
  const struct {
    const char* what;
    U32 range;
    U32 classes;  // symbols of the class model
    I32 pred;
    I32 real;
    U32 k;
    U32 symbol;  // the bit for k = 0, else the offset model's symbol
    U32 raw_bits;
    U32 raw;
  } cases[] = {
      {"5: below the smallest corrector wraps up", 5, 4, 4, 0, 0, 1, 0, 0},
      {"5: above the largest corrector wraps down", 5, 4, 0, 4, 1, 0, 0, 0},
      {"5: the largest corrector", 5, 4, 1, 3, 1, 1, 0, 0},
      {"256: +128 wraps to -128", 256, 9, 0, 128, 8, 127, 0, 0},
      {"256: -190 wraps to +66", 256, 9, 200, 10, 7, 65, 0, 0},
      {"1000: the largest corrector takes a raw bit", 1000, 11, 0, 499, 9, 249, 1, 0},
      {"1000: the smallest corrector", 1000, 11, 999, 499, 9, 5, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<U8> bytes = Encode([&](ArithmeticEncoder& enc) {
      IntegerCompressor ic(&enc, 16, 1, 8, c.range);
      ASSERT_TRUE(ic.beginCompressor());
      ic.compress(c.pred, c.real);
      EXPECT_EQ(ic.lastK(), c.k);
    });
    const std::vector<U8> expected = Encode([&](ArithmeticEncoder& enc) {
      ArithmeticModel k_model(c.classes, true);
      ASSERT_EQ(k_model.reset(), 0);
      enc.encodeSymbol(&k_model, c.k);
      if (c.k == 0) {
        ArithmeticBitModel bit_model;
        enc.encodeBit(&bit_model, c.symbol);
        return;
      }
      ArithmeticModel offset_model(1u << (c.k < 8 ? c.k : 8), true);
      ASSERT_EQ(offset_model.reset(), 0);
      enc.encodeSymbol(&offset_model, c.symbol);
      if (c.raw_bits != 0) enc.encodeRawBits(c.raw_bits, c.raw);
    });
    EXPECT_EQ(bytes, expected);

    DecoderOver decoder(bytes);
    IntegerCompressor ic(&decoder.begin(), 16, 1, 8, c.range);
    ASSERT_TRUE(ic.beginDecompressor());
    EXPECT_EQ(ic.decompress(c.pred), c.real);
  }
}

// Values wider than the compressor's bits cannot all be told apart; they
// must still stay inside the class models and come back with their low
// bits intact, as a caller storing into a field of that width expects.
TEST(IntegerCompressorTest, ValuesWiderThanTheFieldKeepTheirLowBits) {
  struct Case {
    U32 bits;
    I32 pred;
    I32 real;
  } cases[] = {
      {16, 0, 200000}, {16, -70000, 3}, {16, 1 << 30, -(1 << 30)}, {8, 300, 5},
      {8, 0, -1000},   {8, I32_MIN, I32_MAX},
  };
  std::vector<U8> bytes = Encode([&](ArithmeticEncoder& enc) {
    IntegerCompressor ic8(&enc, 8, 1);
    IntegerCompressor ic16(&enc, 16, 1);
    ASSERT_TRUE(ic8.beginCompressor());
    ASSERT_TRUE(ic16.beginCompressor());
    for (const Case& c : cases) (c.bits == 8 ? ic8 : ic16).compress(c.pred, c.real);
  });
  // Decoding in a context the caller bounds folds the values alike.
  for (const bool in_context : {false, true}) {
    DecoderOver decoder(bytes);
    ArithmeticDecoder& dec = decoder.begin();
    IntegerCompressor ic8(&dec, 8, 1);
    IntegerCompressor ic16(&dec, 16, 1);
    ASSERT_TRUE(ic8.beginDecompressor());
    ASSERT_TRUE(ic16.beginDecompressor());
    for (const Case& c : cases) {
      U32 mask = (1u << c.bits) - 1;
      IntegerCompressor& ic = c.bits == 8 ? ic8 : ic16;
      U32 decoded = static_cast<U32>(in_context ? ic.decompressInContext(c.pred, 0) : ic.decompress(c.pred));
      EXPECT_EQ(decoded & mask, static_cast<U32>(c.real) & mask) << c.bits << " " << c.real << " " << in_context;
    }
  }
}

TEST(IntegerCompressorTest, ContextsAreSeparateModels) {
  // The same corrector in two contexts adapts two models: after many 0s
  // in context 0, a 0 in context 1 still costs as much as the first did.
  std::vector<U8> one_context = Encode([](ArithmeticEncoder& enc) {
    IntegerCompressor ic(&enc, 16, 2);
    ASSERT_TRUE(ic.beginCompressor());
    for (int i = 0; i < 1000; i++) ic.compress(7, 7, 0);
  });
  std::vector<U8> both = Encode([](ArithmeticEncoder& enc) {
    IntegerCompressor ic(&enc, 16, 2);
    ASSERT_TRUE(ic.beginCompressor());
    for (int i = 0; i < 1000; i++) ic.compress(7, 7, i & 1);
  });
  EXPECT_LT(one_context.size(), both.size());

  DecoderOver decoder(both);
  IntegerCompressor ic(&decoder.begin(), 16, 2);
  ASSERT_TRUE(ic.beginDecompressor());
  for (int i = 0; i < 1000; i++) ASSERT_EQ(ic.decompress(7, i & 1), 7);
  // A context the compressor does not have can only come from corrupt data.
  EXPECT_EQ(ThrownBy([&] { ic.decompress(7, 2); }), kCorruptData);
}

TEST(IntegerCompressorTest, BeginResetsTheModelsForTheNextChunk) {
  auto chunk = [](IntegerCompressor& ic) {
    for (int i = 0; i < 500; i++) ic.compress(i, i * 3 - 100, i % 3);
  };
  std::vector<U8> first;
  std::vector<U8> second;
  {
    ByteStreamOutArrayLE out;
    ArithmeticEncoder enc;
    IntegerCompressor ic(&enc, 32, 3);
    for (std::vector<U8>* bytes : {&first, &second}) {
      I64 start = out.position();
      enc.begin(&out);
      ASSERT_TRUE(ic.beginCompressor());
      chunk(ic);
      enc.finish();
      bytes->assign(out.buffer() + start, out.buffer() + out.position());
    }
  }
  EXPECT_EQ(first, second);
}

// Reads a little-endian value from a file image.
template <typename T>
T Load(const std::vector<U8>& bytes, size_t at) {
  T value;
  std::memcpy(&value, bytes.data() + at, sizeof(T));
  return value;
}

// The chunk table of a compressed file: its byte counts (and, for variable
// chunks, point counts) coded by a 32-bit, two-context compressor.
void CheckChunkTable(const std::string& path) {
  SCOPED_TRACE(path);
  std::vector<U8> file = morlix_test::ReadFile(path);
  ASSERT_GT(file.size(), 235u);
  ASSERT_EQ(std::memcmp(file.data(), "LASF", 4), 0);
  const bool variable = path.find("-cvar") != std::string::npos;
  const U32 point_offset = Load<U32>(file, 96);
  const U64 points = file[25] >= 4 ? Load<U64>(file, 247) : Load<U32>(file, 107);
  const I64 table = Load<I64>(file, point_offset);
  ASSERT_GT(table, static_cast<I64>(point_offset));
  ASSERT_LE(static_cast<size_t>(table) + 8, file.size());
  ASSERT_EQ(Load<U32>(file, table), 0u);  // version
  const U32 chunks = Load<U32>(file, table + 4);
  ASSERT_GT(chunks, 0u);
  const std::vector<U8> coded(file.begin() + table + 8, file.end());

  DecoderOver decoder(coded);
  IntegerCompressor ic(&decoder.begin(), 32, 2);
  ASSERT_TRUE(ic.beginDecompressor());
  std::vector<I32> point_counts;
  std::vector<I32> byte_counts;
  I64 byte_total = 0;
  I64 point_total = 0;
  for (U32 i = 0; i < chunks; i++) {
    if (variable) {
      point_counts.push_back(ic.decompress(point_counts.empty() ? 0 : point_counts.back(), 0));
      point_total += point_counts.back();
    }
    byte_counts.push_back(ic.decompress(byte_counts.empty() ? 0 : byte_counts.back(), 1));
    byte_total += byte_counts.back();
  }
  // The chunks fill the point block from after its 8-byte pointer to the table.
  EXPECT_EQ(byte_total, table - point_offset - 8);
  if (variable) {
    EXPECT_EQ(point_total, static_cast<I64>(points));
  }
  EXPECT_EQ(decoder.in().position(), static_cast<I64>(coded.size()));

  std::vector<U8> recoded = Encode([&](ArithmeticEncoder& enc) {
    IntegerCompressor writer(&enc, 32, 2);
    ASSERT_TRUE(writer.beginCompressor());
    for (U32 i = 0; i < chunks; i++) {
      if (variable) writer.compress(i == 0 ? 0 : point_counts[i - 1], point_counts[i], 0);
      writer.compress(i == 0 ? 0 : byte_counts[i - 1], byte_counts[i], 1);
    }
  });
  EXPECT_EQ(recoded, coded);
}

TEST(IntegerCompressorTest, ChunkTablesOfFilesFromAnotherWriter) {
  std::vector<std::string> files = morlix_test::ListFiles(morlix_test::SharedData("real/mrx"), ".mrx");
  std::vector<std::string> golden = morlix_test::ListFiles(morlix_test::SharedData("golden"), ".mrx");
  files.insert(files.end(), golden.begin(), golden.end());
  if (files.empty()) GTEST_SKIP() << "no shared compressed files";
  for (const std::string& path : files) CheckChunkTable(path);
}

}  // namespace
}  // namespace morlix
