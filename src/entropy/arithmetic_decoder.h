// Adaptive arithmetic decoder, the mirror of ArithmeticEncoder, reading from
// a ByteStreamIn.
//
// End of input passes the stream's int kEndOfInput through. Data that no
// encoder can have produced (a raw value of 2^bits or more, a code value
// beyond the current interval) throws the int kCorruptData; corrupt input
// never makes the decoder index past a model's tables.
#ifndef MORLIX_ENTROPY_ARITHMETIC_DECODER_H_
#define MORLIX_ENTROPY_ARITHMETIC_DECODER_H_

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
  void renormalize();
  void reset_after_failure();
  [[noreturn]] void corrupt();

  ByteStreamIn* stream_ = nullptr;  // not owned
  U32 value_ = 0;
  U32 length_ = 0xFFFFFFFFu;
};

}  // namespace morlix

#endif  // MORLIX_ENTROPY_ARITHMETIC_DECODER_H_
