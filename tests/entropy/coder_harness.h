// Encodes into memory and decodes from it, for the coder tests.
#ifndef MORLIX_TESTS_ENTROPY_CODER_HARNESS_H_
#define MORLIX_TESTS_ENTROPY_CODER_HARNESS_H_

#include <vector>

#include "entropy/arithmetic_decoder.h"
#include "entropy/arithmetic_encoder.h"
#include "stream/bytestream_in_array.h"
#include "stream/bytestream_out_array.h"

namespace morlix {

// The bytes of one encoder run from begin() to finish(), with |code|
// doing the coding in between.
template <typename Code>
std::vector<U8> Encode(Code&& code) {
  ByteStreamOutArrayLE out;
  ArithmeticEncoder enc;
  enc.begin(&out);
  code(enc);
  enc.finish();
  return std::vector<U8>(out.buffer(), out.buffer() + out.size());
}

// A primed decoder over a copy of some bytes.
class DecoderOver {
 public:
  explicit DecoderOver(std::vector<U8> bytes) : bytes_(std::move(bytes)) {
    in_.setData(bytes_.data(), static_cast<I64>(bytes_.size()));
  }
  // Separate from construction because priming may throw.
  ArithmeticDecoder& begin() {
    dec_.begin(&in_);
    return dec_;
  }
  ByteStreamInArrayLE& in() { return in_; }

 private:
  std::vector<U8> bytes_;
  ByteStreamInArrayLE in_;
  ArithmeticDecoder dec_;
};

}  // namespace morlix

#endif  // MORLIX_TESTS_ENTROPY_CODER_HARNESS_H_
