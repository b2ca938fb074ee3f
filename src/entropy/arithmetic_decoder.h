// Adaptive arithmetic decoder, the mirror of ArithmeticEncoder, reading from
// a ByteStreamIn.
//
// End of input passes the stream's int kEndOfInput through. Data that no
// encoder can have produced (a raw value of 2^bits or more, a code value
// beyond the current interval) throws the int kCorruptData; corrupt input
// never makes the decoder index past a model's tables.
#ifndef MORLIX_ENTROPY_ARITHMETIC_DECODER_H_
#define MORLIX_ENTROPY_ARITHMETIC_DECODER_H_

#include "entropy/arithmetic_coder_constants.h"
#include "entropy/arithmetic_model.h"
#include "stream/bytestream_in.h"
#include "types.h"

namespace morlix {

class ArithmeticDecoder {
 public:
  ArithmeticDecoder() = default;
  ArithmeticDecoder(const ArithmeticDecoder&) = delete;
  ArithmeticDecoder& operator=(const ArithmeticDecoder&) = delete;

  // Binds |stream| (not owned); false if null. With |prime| it reads the
  // first four bytes of the code now (this may throw kEndOfInput).
  bool begin(ByteStreamIn* stream, bool prime = true);
  // Unbinds the stream.
  void finish();
  // The bound stream, or null outside begin() .. finish().
  ByteStreamIn* stream() const { return stream_; }

  U32 decodeBit(ArithmeticBitModel* model);
  U32 decodeSymbol(ArithmeticModel* model);
  // |bits| at most 32.
  U32 decodeRawBits(U32 bits);
  U16 decodeRaw16();
  U32 decodeRaw32();
  U64 decodeRaw64();

  // Models for decoding (with a lookup table above 16 symbols); reset
  // before use.
  ArithmeticModel* newSymbolModel(U32 num_symbols);
  // 0, or -1 when the model cannot be used (see ArithmeticModel::reset).
  I32 resetSymbolModel(ArithmeticModel* model, const U32* init = nullptr);
  void deleteSymbolModel(ArithmeticModel* model);
  ArithmeticBitModel* newBitModel();
  void resetBitModel(ArithmeticBitModel* model);
  void deleteBitModel(ArithmeticBitModel* model);

 private:
  // Raw values wider than this are decoded in two steps, out of line.
  static constexpr U32 kMaxNarrowRawBits = 19;

  U32 decodeWideRawBits(U32 bits);
  // Stores the interval, first taking the bytes of the code it needs. After
  // a symbol it mostly needs one more byte or none, and the stream mostly
  // holds that byte in its window; those cases are inline. Taking the
  // interval as values stores it once, where renormalising the stored
  // interval would store it twice.
  void setInterval(U32 value, U32 length);
  void renormalizeFromStream();
  void reset_after_failure();
  [[noreturn]] void corrupt();

  // The code value and the length lie apart, as in the encoder: side by
  // side, the compiler moves them through a vector register.
  U32 value_ = 0;
  ByteStreamIn* stream_ = nullptr;  // not owned
  U32 length_ = 0xFFFFFFFFu;
};

// The per-symbol work is defined here so that the item codecs, which call
// it a dozen times per point, can inline it; renormalisation and model
// updates are rare enough to stay out of line. It works on local copies of
// the interval, which the models' U32 tables could otherwise alias.

inline U32 ArithmeticDecoder::decodeBit(ArithmeticBitModel* model) {
  U32 value = value_;
  U32 length = length_;
  const U32 x = model->zero_probability_ * (length >> kBitModelLengthShift);
  U32 bit;
  if (value < x) {
    bit = 0;
    length = x;
    ++model->zero_count_;
  } else {
    if (value >= length) corrupt();
    bit = 1;
    value -= x;
    length -= x;
  }
  setInterval(value, length);
  if (--model->until_refresh_ == 0) model->update();
  return bit;
}

inline U32 ArithmeticDecoder::decodeSymbol(ArithmeticModel* model) {
  const U32* cumulative = model->cumulative_;
  const U32 value = value_;
  const U32 unit = length_ >> kSymbolModelLengthShift;
  // The symbol s and its part [x, y) of the interval.
  U32 s;
  U32 x;
  U32 y = length_;
  if (model->lookup_ != nullptr) {
    const U32 dv = value / unit;
    const U32 t = dv >> model->lookup_shift_;
    // The value never exceeds the length: every decode that could leave it
    // above throws instead, and a failure resets the interval. So dv is at
    // most 2^15 + 63 (the top symbol's slack), which maps to at most entry
    // lookup_size; the table needs no bounds test here.
    MORLIX_DCHECK(t <= model->lookup_size_);
    // The symbol is the last of the table's candidates whose cumulative
    // count is not above dv. Which half holds it is data, not pattern, so
    // the search moves by a select rather than a branch. Mostly the entry
    // holds one candidate, which one comparison of the entry with the next
    // tells. The entry and the symbol's cumulative count are taken through
    // pointers: the entries after them are then offsets of one address, not
    // indices computed again.
    const U32* const entry = model->lookup_ + t;
    s = entry[0];
    const U32 last_candidate = entry[1];
    if (last_candidate > s) {
      U32 candidates = last_candidate + 1 - s;
      do {
        const U32 half = candidates >> 1;
        if (cumulative[s + half] <= dv) s += half;
        candidates -= half;
      } while (candidates > 1);
    }
    const U32* const bounds = cumulative + s;
    x = bounds[0] * unit;
    // The top symbol takes the rest of the interval. The table behind the
    // cumulative counts (the counts) makes the load safe for it as well.
    // The top symbol is one of many: its case lies off the straight path.
    const U32 above = bounds[1] * unit;
    y = __builtin_expect(s == model->top_symbol_, 0) ? y : above;
  } else {
    x = s = 0;
    U32 n = model->num_symbols_;
    U32 m = n >> 1;
    do {
      const U32 z = unit * cumulative[m];
      if (z > value) {
        n = m;
        y = z;
      } else {
        s = m;
        x = z;
      }
    } while ((m = (s + n) >> 1) != s);
  }
  MORLIX_DCHECK(s <= model->top_symbol_);
  if (value >= y) corrupt();
  setInterval(value - x, y - x);
  ++model->counts_[s];
  if (--model->until_refresh_ == 0) model->update();
  return s;
}

inline void ArithmeticDecoder::setInterval(U32 value, U32 length) {
  if (length < kMinLength) {
    const I32 byte = length >= (kMinLength >> 8) ? stream_->readByteFromWindow() : -1;
    if (byte < 0) {
      value_ = value;
      length_ = length;
      renormalizeFromStream();
      return;
    }
    value = (value << 8) | static_cast<U32>(byte);
    length <<= 8;
  }
  value_ = value;
  length_ = length;
}

inline U32 ArithmeticDecoder::decodeRawBits(U32 bits) {
  MORLIX_DCHECK(bits <= 32);
  if (bits > kMaxNarrowRawBits) return decodeWideRawBits(bits);
  const U32 value = value_;
  const U32 length = length_ >> bits;
  const U32 r = value / length;
  if (r >= (1u << bits)) corrupt();
  setInterval(value - r * length, length);
  return r;
}

}  // namespace morlix

#endif  // MORLIX_ENTROPY_ARITHMETIC_DECODER_H_
