// Fuzz target of the entropy layer: the arithmetic coder, its symbol and bit
// models and the integer compressor.
//
// The input is a script: a few configuration bytes (model sizes, the
// integer compressor's width, contexts and range, optional initial counts),
// then operations with their values, or repeating the one before. The script is
//  1. encoded and decoded again: every value must come back, and the decoder
//     must end exactly where the encoder's bytes end (the point reader checks
//     every chunk boundary that way);
//  2. decoded from the input bytes themselves, which no encoder wrote: the
//     decoder may throw, must keep every result in range, and must go on
//     decoding soundly after a throw.
#include <memory>
#include <vector>

#include "entropy/arithmetic_decoder.h"
#include "entropy/arithmetic_encoder.h"
#include "entropy/arithmetic_model.h"
#include "entropy/integer_compressor.h"
#include "fuzz_cursor.h"
#include "fuzz_target.h"
#include "stream/bytestream_in_array.h"
#include "stream/bytestream_out_array.h"

namespace {

using morlix::I32;
using morlix::U16;
using morlix::U32;
using morlix::U64;
using morlix::U8;
using morlix_fuzz::Cursor;

// Enough operations to cross many model refreshes and the encoder's
// 4096-byte buffer halves, few enough to keep every input fast.
constexpr size_t kMaxOperations = 4096;
// Throws tolerated while decoding foreign bytes before giving up.
constexpr int kMaxThrows = 8;
// Resets of all models per script: with 2048-symbol models and an integer
// compressor of 8 contexts and 11 modelled bits one costs as much as
// thousands of other operations, so further reset codes are skipped.
constexpr int kMaxResets = 4;

struct Config {
  U32 symbols_a = 2;  // 2 .. 2048: large models use the decoder's lookup table
  U32 symbols_b = 2;  // 2 .. 64
  U32 bits = 32;      // of the integer compressor, 1 .. 32
  U32 contexts = 1;
  U32 bits_high = 8;
  U32 range = 0;  // 0: values of |bits| bits
  std::vector<U32> init;  // initial counts of model a, or empty
};

enum Kind : U8 { kBit, kSymbolA, kSymbolB, kRawBits, kRaw16, kRaw32, kRaw64, kInteger, kReset };

struct Operation {
  Kind kind;
  U32 bits = 0;     // kRawBits
  U32 context = 0;  // kInteger
  I32 pred = 0;     // kInteger
  U64 value = 0;    // what is coded
  U64 expected = 0;  // what decoding must give back
};

Config ReadConfig(Cursor& in) {
  Config c;
  c.symbols_a = 2 + in.u16() % 2047;
  c.symbols_b = 2 + in.byte() % 63;
  c.bits = 1 + in.byte() % 32;
  c.contexts = 1 + in.byte() % 8;
  c.bits_high = 1 + in.byte() % 11;
  const U8 flags = in.byte();
  if (flags & 1) {
    // Ranges above 2^31 do not fit the compressor's signed correctors.
    c.range = in.u32() & 0x7FFFFFFFu;
    if (c.range == 0) c.range = 1;
  }
  if (flags & 2) {
    // Up to twice the largest initial count, so that clamping is reached.
    for (U32 k = 0; k < c.symbols_a; k++) c.init.push_back(2u * in.u16());
  }
  return c;
}

std::vector<Operation> ReadScript(Cursor& in, const Config& c) {
  std::vector<Operation> script;
  int resets = 0;
  while (!in.done() && script.size() < kMaxOperations) {
    const U8 code = in.byte();
    Operation op{};
    switch (code % 12) {
      case 0: op.kind = kBit; op.value = (code >> 4) & 1; break;
      case 1: case 2: op.kind = kSymbolA; op.value = in.u16() % c.symbols_a; break;
      case 3: op.kind = kSymbolB; op.value = (code >> 4 | in.byte() << 4) % c.symbols_b; break;
      case 4:
        op.kind = kRawBits;
        op.bits = 1 + in.byte() % 32;
        op.value = in.u32() & (op.bits == 32 ? 0xFFFFFFFFu : (1u << op.bits) - 1);
        break;
      case 5: op.kind = kRaw16; op.value = in.u16(); break;
      case 6: op.kind = kRaw32; op.value = in.u32(); break;
      case 7: op.kind = kRaw64; op.value = in.u64(); break;
      case 8:
        // The previous operation again, up to 256 times: long runs of one
        // value fill the encoder's buffer from a short input. Resets are
        // not repeated.
        if (!script.empty() && script.back().kind != kReset) {
          const Operation last = script.back();
          for (int n = in.byte(); n >= 0 && script.size() < kMaxOperations; n--) script.push_back(last);
        }
        continue;
      case 11:
        if (resets == kMaxResets) continue;
        resets++;
        op.kind = kReset;
        break;
      default: {
        op.kind = kInteger;
        op.context = (code >> 4) % c.contexts;
        U32 pred = in.u32();
        U32 real = in.u32();
        if (c.range != 0) {
          pred %= c.range;
          real %= c.range;
          op.expected = real;
        } else if (c.bits < 32) {
          // A value wider than the compressor comes back as its low bits.
          const U32 mask = (1u << c.bits) - 1;
          pred &= mask;
          op.expected = real & mask;
        } else {
          op.expected = real;
        }
        op.pred = static_cast<I32>(pred);
        op.value = real;
        script.push_back(op);
        continue;
      }
    }
    op.expected = op.value;
    script.push_back(op);
  }
  return script;
}

// The models of one side, made and freed through its coder.
template <typename Coder>
class Models {
 public:
  Models(Coder* coder, const Config& c)
      : coder_(coder),
        config_(c),
        a_(coder->newSymbolModel(c.symbols_a)),
        b_(coder->newSymbolModel(c.symbols_b)),
        bit_(coder->newBitModel()),
        integer_(coder, c.bits, c.contexts, c.bits_high, c.range) {}
  ~Models() {
    coder_->deleteSymbolModel(a_);
    coder_->deleteSymbolModel(b_);
    coder_->deleteBitModel(bit_);
  }
  Models(const Models&) = delete;
  Models& operator=(const Models&) = delete;

  void reset() {
    FUZZ_CHECK(coder_->resetSymbolModel(a_, config_.init.empty() ? nullptr : config_.init.data()) == 0);
    FUZZ_CHECK(coder_->resetSymbolModel(b_) == 0);
    coder_->resetBitModel(bit_);
  }

  Coder* coder_;
  const Config& config_;
  morlix::ArithmeticModel* a_;
  morlix::ArithmeticModel* b_;
  morlix::ArithmeticBitModel* bit_;
  morlix::IntegerCompressor integer_;
};

void Encode(const Config& c, const std::vector<Operation>& script, morlix::ByteStreamOutArrayLE* out) {
  morlix::ArithmeticEncoder enc;
  FUZZ_CHECK(enc.begin(out));
  Models<morlix::ArithmeticEncoder> m(&enc, c);
  m.reset();
  FUZZ_CHECK(m.integer_.beginCompressor());
  for (const Operation& op : script) {
    switch (op.kind) {
      case kBit: enc.encodeBit(m.bit_, static_cast<U32>(op.value)); break;
      case kSymbolA: enc.encodeSymbol(m.a_, static_cast<U32>(op.value)); break;
      case kSymbolB: enc.encodeSymbol(m.b_, static_cast<U32>(op.value)); break;
      case kRawBits: enc.encodeRawBits(op.bits, static_cast<U32>(op.value)); break;
      case kRaw16: enc.encodeRaw16(static_cast<U16>(op.value)); break;
      case kRaw32: enc.encodeRaw32(static_cast<U32>(op.value)); break;
      case kRaw64: enc.encodeRaw64(op.value); break;
      case kInteger: m.integer_.compress(op.pred, static_cast<I32>(op.value), op.context); break;
      case kReset:
        m.reset();
        FUZZ_CHECK(m.integer_.beginCompressor());
        break;
    }
  }
  enc.finish();
}

// Decodes one operation; checks what holds for any input.
U64 DecodeOne(morlix::ArithmeticDecoder& dec, Models<morlix::ArithmeticDecoder>& m, const Operation& op) {
  switch (op.kind) {
    case kBit: {
      const U32 bit = dec.decodeBit(m.bit_);
      FUZZ_CHECK(bit <= 1);
      return bit;
    }
    case kSymbolA: {
      const U32 s = dec.decodeSymbol(m.a_);
      FUZZ_CHECK(s < m.config_.symbols_a);
      return s;
    }
    case kSymbolB: {
      const U32 s = dec.decodeSymbol(m.b_);
      FUZZ_CHECK(s < m.config_.symbols_b);
      return s;
    }
    case kRawBits: {
      const U32 r = dec.decodeRawBits(op.bits);
      FUZZ_CHECK(op.bits == 32 || r < (1u << op.bits));
      return r;
    }
    case kRaw16: return dec.decodeRaw16();
    case kRaw32: return dec.decodeRaw32();
    case kRaw64: return dec.decodeRaw64();
    case kInteger: return static_cast<U32>(m.integer_.decompress(op.pred, op.context));
    case kReset:
      m.reset();
      FUZZ_CHECK(m.integer_.beginDecompressor());
      return 0;
  }
  return 0;
}

void DecodeEncoded(const Config& c, const std::vector<Operation>& script, const morlix::ByteStreamOutArrayLE& out) {
  morlix::ByteStreamInArrayLE in(out.buffer(), out.size());
  morlix::ArithmeticDecoder dec;
  Models<morlix::ArithmeticDecoder> m(&dec, c);
  m.reset();
  FUZZ_CHECK(m.integer_.beginDecompressor());
  try {
    FUZZ_CHECK(dec.begin(&in));
    for (const Operation& op : script) {
      const U64 decoded = DecodeOne(dec, m, op);
      FUZZ_CHECK(decoded == op.expected);
    }
  } catch (int code) {
    std::fprintf(stderr, "decoding what the encoder wrote threw %d\n", code);
    FUZZ_CHECK(false);
  }
  FUZZ_CHECK(in.position() == out.size());
  dec.finish();
}

void DecodeForeign(const Config& c, const std::vector<Operation>& script, const uint8_t* data, size_t size) {
  morlix::ByteStreamInArrayLE in(data, static_cast<morlix::I64>(size));
  morlix::ArithmeticDecoder dec;
  Models<morlix::ArithmeticDecoder> m(&dec, c);
  m.reset();
  FUZZ_CHECK(m.integer_.beginDecompressor());
  try {
    dec.begin(&in);
  } catch (int) {
    return;  // fewer than four bytes
  }
  int throws = 0;
  for (const Operation& op : script) {
    try {
      DecodeOne(dec, m, op);
    } catch (int code) {
      FUZZ_CHECK(code == morlix::kEndOfInput || code == morlix::kCorruptData);
      if (++throws == kMaxThrows) break;
    }
  }
  dec.finish();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Cursor in(data, size);
  const Config config = ReadConfig(in);
  const std::vector<Operation> script = ReadScript(in, config);
  morlix::ByteStreamOutArrayLE out;
  Encode(config, script, &out);
  DecodeEncoded(config, script, out);
  DecodeForeign(config, script, data, size);
  return 0;
}
