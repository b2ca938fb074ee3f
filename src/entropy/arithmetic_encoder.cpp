#include "entropy/arithmetic_encoder.h"

#include "entropy/arithmetic_coder_constants.h"

namespace morlix {

bool ArithmeticEncoder::begin(ByteStreamOut* stream) {
  if (stream == nullptr) return false;
  stream_ = stream;
  out_ = buffer_;
  flush_at_ = buffer_ + kBufferSize;
  held_0xff_bytes_ = 0;
  base_ = 0;
  length_ = kMaxLength;
  refreshFastEnd();
  return true;
}

void ArithmeticEncoder::finish() {
  if (stream_ == nullptr) return;
  // Pick a final value inside the interval that needs as few bytes as
  // possible; the zero bytes below complete the four a decoder reads ahead.
  U32 init_base = base_;
  bool another_byte = true;
  if (length_ > 2 * kMinLength) {
    base_ += kMinLength;
    length_ = kMinLength >> 1;
  } else {
    base_ += kMinLength >> 1;
    length_ = kMinLength >> 9;
    another_byte = false;
  }
  if (init_base > base_) propagateCarry();
  renormalize();
  // No carry follows the last byte.
  releaseHeldBytes(0xFF);

  if (flush_at_ != buffer_ + kBufferSize) stream_->writeBytes(buffer_ + kHalfSize, kHalfSize);
  if (out_ != buffer_) stream_->writeBytes(buffer_, static_cast<U32>(out_ - buffer_));
  stream_->writeByte(0);
  stream_->writeByte(0);
  if (another_byte) stream_->writeByte(0);
  stream_ = nullptr;
}

void ArithmeticEncoder::encodeWideRawBits(U32 bits, U32 value) {
  MORLIX_DCHECK(bits > kMaxNarrowRawBits && bits <= 32);
  encodeRaw16(static_cast<U16>(value));
  encodeRawBits(bits - 16, value >> 16);
}

void ArithmeticEncoder::encodeRaw16(U16 value) {
  U32 init_base = base_;
  length_ >>= 16;
  base_ += static_cast<U32>(value) * length_;
  if (init_base > base_) propagateCarry();
  if (length_ < kMinLength) renormalize();
}

void ArithmeticEncoder::encodeRaw32(U32 value) {
  encodeRaw16(static_cast<U16>(value));
  encodeRaw16(static_cast<U16>(value >> 16));
}

void ArithmeticEncoder::encodeRaw64(U64 value) {
  encodeRaw32(static_cast<U32>(value));
  encodeRaw32(static_cast<U32>(value >> 32));
}

ArithmeticModel* ArithmeticEncoder::newSymbolModel(U32 num_symbols) {
  return new ArithmeticModel(num_symbols, true);
}

I32 ArithmeticEncoder::resetSymbolModel(ArithmeticModel* model, const U32* init) {
  return model != nullptr ? model->reset(init) : -1;
}

void ArithmeticEncoder::deleteSymbolModel(ArithmeticModel* model) { delete model; }

ArithmeticBitModel* ArithmeticEncoder::newBitModel() { return new ArithmeticBitModel(); }

void ArithmeticEncoder::resetBitModel(ArithmeticBitModel* model) { model->reset(); }

void ArithmeticEncoder::deleteBitModel(ArithmeticBitModel* model) { delete model; }

void ArithmeticEncoder::propagateCarry() {
  // The code never exceeds the interval it started in, so a carry cannot
  // pass the first byte; an empty ring here means a coding fault upstream.
  if (!ringIsEmpty()) {
    U8* last = (out_ == buffer_ ? buffer_ + kBufferSize : out_) - 1;
    MORLIX_DCHECK(*last != 0xFF);
    ++*last;
  }
  releaseHeldBytes(0x00);
  refreshFastEnd();
}

// Most bytes are neither 0xFF nor behind held-back ones, and do not fill a
// half of the ring: those go straight into the ring. The interval and the
// ring position are kept in locals, which the ring's U8 stores could
// otherwise alias.
void ArithmeticEncoder::renormalizeInRing() {
  U32 base = base_;
  U32 length = length_;
  U8* out = out_;
  do {
    const U8 byte = static_cast<U8>(base >> 24);
    if (byte != 0xFF && held_0xff_bytes_ == 0 && out + 1 != flush_at_) {
      *out++ = byte;
    } else {
      out_ = out;
      storeByte(byte);
      out = out_;
    }
    base <<= 8;
  } while ((length <<= 8) < kMinLength);
  out_ = out;
  base_ = base;
  length_ = length;
  refreshFastEnd();
}

void ArithmeticEncoder::storeByte(U8 byte) {
  if (byte == 0xFF) {
    ++held_0xff_bytes_;
    return;
  }
  // A byte below 0xFF absorbs any later carry, so the run before it is final.
  releaseHeldBytes(0xFF);
  putIntoRing(byte);
}

void ArithmeticEncoder::releaseHeldBytes(U8 value) {
  for (; held_0xff_bytes_ > 0; --held_0xff_bytes_) putIntoRing(value);
}

void ArithmeticEncoder::putIntoRing(U8 byte) {
  *out_++ = byte;
  if (out_ == flush_at_) manageBuffer();
}

void ArithmeticEncoder::manageBuffer() {
  // The half about to be refilled is the older one; a carry can no longer
  // reach it, so it goes to the stream now.
  if (out_ == buffer_ + kBufferSize) out_ = buffer_;
  if (stream_ != nullptr) stream_->writeBytes(out_, kHalfSize);
  flush_at_ = out_ + kHalfSize;
}

}  // namespace morlix
