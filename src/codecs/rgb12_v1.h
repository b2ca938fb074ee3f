// RGB12 item codec, version 1: red, green and blue (U16 each), coded as
// the six bytes that changed since the previous point, each against its
// previous value.
//
// Writer and reader are mirrors: same models, updated in the same order,
// reset at every chunk start. Change one side, change the other.
#ifndef MORLIX_CODECS_RGB12_V1_H_
#define MORLIX_CODECS_RGB12_V1_H_

#include "codecs/codec_model_set.h"
#include "codecs/item_reader.h"
#include "codecs/item_writer.h"
#include "entropy/arithmetic_decoder.h"
#include "entropy/arithmetic_encoder.h"
#include "entropy/integer_compressor.h"
#include "types.h"

namespace morlix {

namespace rgb12_v1 {
// Low and high byte of red, of green, of blue.
constexpr U32 kItemSize = 6;
}  // namespace rgb12_v1

class LASwriteItemCompressed_RGB12_v1 : public LASwriteItemCompressed {
 public:
  explicit LASwriteItemCompressed_RGB12_v1(ArithmeticEncoder* enc);  // not owned
  // Takes |item| as the chunk's first colour and resets every model.
  bool init(const U8* item, U32& context) override;
  // Codes the colour in |item| against the previous one.
  bool write(const U8* item, U32& context) override;

 private:
  ArithmeticEncoder* enc_;  // not owned
  U8 previous_[rgb12_v1::kItemSize];
  CodecModelSet<ArithmeticEncoder> changed_bytes_model_;
  IntegerCompressor rgb_compressor_;
};

class LASreadItemCompressed_RGB12_v1 : public LASreadItemCompressed {
 public:
  explicit LASreadItemCompressed_RGB12_v1(ArithmeticDecoder* dec);  // not owned
  // Takes |item| as the chunk's first colour and resets every model.
  bool init(const U8* item, U32& context) override;
  // Decodes the next colour of the chunk into |item|.
  void read(U8* item, U32& context) override;

 private:
  ArithmeticDecoder* dec_;  // not owned
  U8 previous_[rgb12_v1::kItemSize];
  CodecModelSet<ArithmeticDecoder> changed_bytes_model_;
  IntegerCompressor rgb_compressor_;
};

}  // namespace morlix

#endif  // MORLIX_CODECS_RGB12_V1_H_
