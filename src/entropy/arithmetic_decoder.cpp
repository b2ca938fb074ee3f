#include "entropy/arithmetic_decoder.h"

#include "entropy/arithmetic_coder_constants.h"

namespace morlix {

// The encoder keeps the code value inside [base, base + length), so a
// decoder in step with it always has value < length. Every decode checks
// this where the interval allows a larger value, which catches corrupt data
// before it can steer a table lookup.

bool ArithmeticDecoder::begin(ByteStreamIn* stream, bool prime) {
  if (stream == nullptr) return false;
  stream_ = stream;
  length_ = kMaxLength;
  value_ = 0;
  if (prime) {
    value_ = stream_->readByte() << 24;
    value_ |= stream_->readByte() << 16;
    value_ |= stream_->readByte() << 8;
    value_ |= stream_->readByte();
  }
  return true;
}

void ArithmeticDecoder::finish() { stream_ = nullptr; }

U32 ArithmeticDecoder::decodeWideRawBits(U32 bits) {
  MORLIX_DCHECK(bits > kMaxNarrowRawBits && bits <= 32);
  const U32 low = decodeRaw16();
  const U32 high = decodeRawBits(bits - 16);
  return (high << 16) | low;
}

U16 ArithmeticDecoder::decodeRaw16() {
  const U32 value = value_;
  const U32 length = length_ >> 16;
  const U32 r = value / length;
  if (r >= (1u << 16)) corrupt();
  setInterval(value - r * length, length);
  return static_cast<U16>(r);
}

U32 ArithmeticDecoder::decodeRaw32() {
  U32 low = decodeRaw16();
  U32 high = decodeRaw16();
  return (high << 16) | low;
}

U64 ArithmeticDecoder::decodeRaw64() {
  U64 low = decodeRaw32();
  U64 high = decodeRaw32();
  return (high << 32) | low;
}

ArithmeticModel* ArithmeticDecoder::newSymbolModel(U32 num_symbols) {
  return new ArithmeticModel(num_symbols, false);
}

I32 ArithmeticDecoder::resetSymbolModel(ArithmeticModel* model, const U32* init) {
  return model != nullptr ? model->reset(init) : -1;
}

void ArithmeticDecoder::deleteSymbolModel(ArithmeticModel* model) { delete model; }

ArithmeticBitModel* ArithmeticDecoder::newBitModel() { return new ArithmeticBitModel(); }

void ArithmeticDecoder::resetBitModel(ArithmeticBitModel* model) { model->reset(); }

void ArithmeticDecoder::deleteBitModel(ArithmeticBitModel* model) { delete model; }

// Locals, because the stream's bytes are U8 and could alias the interval.
void ArithmeticDecoder::renormalizeFromStream() {
  U32 value = value_;
  U32 length = length_;
  try {
    do {
      value = (value << 8) | stream_->readByte();
    } while ((length <<= 8) < kMinLength);
  } catch (...) {
    reset_after_failure();
    throw;
  }
  value_ = value;
  length_ = length;
}

// A decode that throws leaves the interval half updated, and a length that
// shifts down to 0 would divide by zero in the next call. A caller that goes
// on decoding after a failure gets meaningless symbols from a sound state.
void ArithmeticDecoder::reset_after_failure() {
  value_ = 0;
  length_ = kMaxLength;
}

void ArithmeticDecoder::corrupt() {
  reset_after_failure();
  throw kCorruptData;
}

}  // namespace morlix
