// Adaptive arithmetic encoder on 32-bit integers, writing to a ByteStreamOut.
//
// Output goes through a ring of two 4096-byte halves; a half is written to
// the stream only when it is about to be reused. A carry turns a run of 0xFF
// bytes into 0x00 and adds one to the byte before the run, and such a run can
// be longer than the ring, so 0xFF bytes are only counted until the byte
// after them shows whether a carry changed them; the byte before the run is
// then always still in the ring. finish() adds exactly the four bytes a
// primed ArithmeticDecoder reads ahead.
#ifndef MORLIX_ENTROPY_ARITHMETIC_ENCODER_H_
#define MORLIX_ENTROPY_ARITHMETIC_ENCODER_H_

#include "entropy/arithmetic_coder_constants.h"
#include "entropy/arithmetic_model.h"
#include "stream/bytestream_out.h"
#include "types.h"

namespace morlix {

class ArithmeticEncoder {
 public:
  ArithmeticEncoder() = default;
  ArithmeticEncoder(const ArithmeticEncoder&) = delete;
  ArithmeticEncoder& operator=(const ArithmeticEncoder&) = delete;

  // Binds |stream| (not owned) and starts a fresh code; false if null.
  bool begin(ByteStreamOut* stream);
  // Emits the final bytes, flushes the buffer and unbinds the stream.
  // Stream write failures are not reported here.
  void finish();
  // The bound stream, or null outside begin() .. finish().
  ByteStreamOut* stream() const { return stream_; }

  void encodeBit(ArithmeticBitModel* model, U32 bit);
  void encodeSymbol(ArithmeticModel* model, U32 symbol);
  // encodeSymbol for a caller whose symbols are at most the model's top
  // symbol by construction (a symbol above it writes past the model's
  // counts): it saves the test that makes a bad symbol harmless.
  void encodeSymbolInRange(ArithmeticModel* model, U32 symbol);
  // |value| must be below 2^|bits|, |bits| at most 32.
  void encodeRawBits(U32 bits, U32 value);
  void encodeRaw16(U16 value);
  // Low 16 bits first.
  void encodeRaw32(U32 value);
  // Low 32 bits first.
  void encodeRaw64(U64 value);

  // Models for encoding (never with a lookup table); reset before use.
  ArithmeticModel* newSymbolModel(U32 num_symbols);
  // 0, or -1 when the model cannot be used (see ArithmeticModel::reset).
  I32 resetSymbolModel(ArithmeticModel* model, const U32* init = nullptr);
  void deleteSymbolModel(ArithmeticModel* model);
  ArithmeticBitModel* newBitModel();
  void resetBitModel(ArithmeticBitModel* model);
  void deleteBitModel(ArithmeticBitModel* model);

 private:
  static constexpr U32 kHalfSize = 4096;
  static constexpr U32 kBufferSize = 2 * kHalfSize;
  // Raw values wider than this are coded in two steps, out of line.
  static constexpr U32 kMaxNarrowRawBits = 19;

  void encodeWideRawBits(U32 bits, U32 value);
  void propagateCarry();
  // After a symbol the interval mostly needs one more byte of the code, and
  // that byte mostly goes straight into the ring; that case is inline.
  void renormalize();
  // About every other symbol needs a byte, which no predictor foresees:
  // while one byte would do and it could go straight into the ring, the byte
  // is stored anyway and kept or left by arithmetic rather than a branch.
  void renormalizeWithoutBranch(U32 base, U32 length);
  void renormalizeInRing();
  // Puts a byte of the code into the ring, holding back a 0xFF.
  void storeByte(U8 byte);
  // Puts the held-back bytes into the ring, each as |value|.
  void releaseHeldBytes(U8 value);
  void putIntoRing(U8 byte);
  void manageBuffer();
  bool ringIsEmpty() const { return out_ == buffer_ && flush_at_ == buffer_ + kBufferSize; }
  // Sets fast_end_ after held_0xff_bytes_ or flush_at_ changed.
  void refreshFastEnd() { fast_end_ = held_0xff_bytes_ == 0 ? flush_at_ - 1 : buffer_; }

  ByteStreamOut* stream_ = nullptr;  // not owned
  U8 buffer_[kBufferSize] = {};
  U8* out_ = buffer_;                     // next byte to store
  U8* flush_at_ = buffer_ + kBufferSize;  // end of the half being filled
  // A byte may go straight into the ring below this: one before flush_at_
  // while no 0xFF bytes are held back, else the ring's start, which no
  // position lies below. One test then covers both.
  U8* fast_end_ = buffer_ + kBufferSize - 1;
  // The interval's two ends lie apart: side by side, the compiler moves
  // them through a vector register after every symbol, which costs more
  // than two plain stores.
  U32 base_ = 0;
  U64 held_0xff_bytes_ = 0;  // coded after the ring's last byte
  U32 length_ = 0xFFFFFFFFu;
};

// The per-symbol work is defined here so that the item codecs, which call
// it a dozen times per point, can inline it; carries, renormalisation and
// model updates are rare enough to stay out of line.

inline void ArithmeticEncoder::encodeBit(ArithmeticBitModel* model, U32 bit) {
  MORLIX_DCHECK(bit <= 1);
  const U32 x = model->zero_probability_ * (length_ >> kBitModelLengthShift);
  if (bit == 0) {
    length_ = x;
    ++model->zero_count_;
  } else {
    const U32 init_base = base_;
    base_ += x;
    length_ -= x;
    if (init_base > base_) propagateCarry();
  }
  if (length_ < kMinLength) renormalize();
  if (--model->until_refresh_ == 0) model->update();
}

inline void ArithmeticEncoder::encodeSymbol(ArithmeticModel* model, U32 symbol) {
  MORLIX_DCHECK(symbol <= model->top_symbol_);
  // A caller's fault must not write past the counts; the decoder then
  // returns the top symbol and round trips show the mismatch.
  const U32 top = model->top_symbol_;
  encodeSymbolInRange(model, symbol > top ? top : symbol);
}

inline void ArithmeticEncoder::encodeSymbolInRange(ArithmeticModel* model, U32 symbol) {
  MORLIX_DCHECK(symbol <= model->top_symbol_);
  const U32 top = model->top_symbol_;
  const U32* cumulative = model->cumulative_;
  // Locals: the model's U32 tables could alias the interval.
  const U32 init_base = base_;
  const U32 length = length_;
  const U32 unit = length >> kSymbolModelLengthShift;
  const U32 x = cumulative[symbol] * unit;
  // The top symbol takes whatever the truncation leaves above it. The
  // counts lie behind the cumulative counts, so the load is safe for it as
  // well and a select replaces the branch.
  const U32 above = cumulative[symbol + 1] * unit;
  const U32 y = symbol == top ? length : above;
  const U32 base = init_base + x;
  if (base < init_base) propagateCarry();
  renormalizeWithoutBranch(base, y - x);
  ++model->counts_[symbol];
  if (--model->until_refresh_ == 0) model->update();
}

inline void ArithmeticEncoder::renormalize() {
  const U8 byte = static_cast<U8>(base_ >> 24);
  const U32 length = length_ << 8;
  if (length >= kMinLength && byte != 0xFF && out_ < fast_end_) {
    *out_++ = byte;
    base_ <<= 8;
    length_ = length;
    return;
  }
  renormalizeInRing();
}

inline void ArithmeticEncoder::renormalizeWithoutBranch(U32 base, U32 length) {
  U8* out = out_;
  const U8 byte = static_cast<U8>(base >> 24);
  if (length >= (kMinLength >> 8) && byte != 0xFF && out < fast_end_) {
    const U32 take = length < kMinLength;
    const U32 shift = take << 3;
    // A byte left at out is overwritten before the ring is flushed.
    *out = byte;
    out_ = out + take;
    base_ = base << shift;
    length_ = length << shift;
  } else {
    base_ = base;
    length_ = length;
    if (length < kMinLength) renormalizeInRing();
  }
}

inline void ArithmeticEncoder::encodeRawBits(U32 bits, U32 value) {
  MORLIX_DCHECK(bits <= 32);
  MORLIX_DCHECK(bits == 32 || value < (1u << bits));
  if (bits > kMaxNarrowRawBits) {
    encodeWideRawBits(bits, value);
    return;
  }
  // Excess bits would move the code outside the interval.
  value &= (1u << bits) - 1;
  const U32 init_base = base_;
  const U32 length = length_ >> bits;
  const U32 base = init_base + value * length;
  base_ = base;
  length_ = length;
  if (init_base > base) propagateCarry();
  if (length < kMinLength) renormalize();
}

}  // namespace morlix

#endif  // MORLIX_ENTROPY_ARITHMETIC_ENCODER_H_
