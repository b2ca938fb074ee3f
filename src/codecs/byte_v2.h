// BYTE item codec, version 2: a point's extra bytes, each coded as its
// change from the same byte of the previous point, with a model per byte
// position.
//
// Writer and reader are mirrors: same models, updated in the same order,
// reset at every chunk start. Change one side, change the other.
#ifndef MORLIX_CODECS_BYTE_V2_H_
#define MORLIX_CODECS_BYTE_V2_H_

#include <vector>

#include "codecs/codec_model_set.h"
#include "codecs/item_reader.h"
#include "codecs/item_writer.h"
#include "entropy/arithmetic_decoder.h"
#include "entropy/arithmetic_encoder.h"
#include "types.h"

namespace morlix {

class LASwriteItemCompressed_BYTE_v2 : public LASwriteItemCompressed {
 public:
  // Codes items of |number| bytes.
  LASwriteItemCompressed_BYTE_v2(ArithmeticEncoder* enc, U32 number);  // enc not owned
  // Takes |item| as the chunk's first bytes and resets every model.
  bool init(const U8* item, U32& context) override;
  // Codes the bytes of |item| against the previous ones.
  bool write(const U8* item, U32& context) override;

 private:
  ArithmeticEncoder* enc_;  // not owned
  U32 number_;
  std::vector<U8> last_item_;
  CodecModelSet<ArithmeticEncoder> byte_models_;
};

class LASreadItemCompressed_BYTE_v2 : public LASreadItemCompressed {
 public:
  // Decodes items of |number| bytes.
  LASreadItemCompressed_BYTE_v2(ArithmeticDecoder* dec, U32 number);  // dec not owned
  // Takes |item| as the chunk's first bytes and resets every model.
  bool init(const U8* item, U32& context) override;
  // Decodes the next bytes of the chunk into |item|.
  void read(U8* item, U32& context) override;

 private:
  ArithmeticDecoder* dec_;  // not owned
  U32 number_;
  std::vector<U8> last_item_;
  CodecModelSet<ArithmeticDecoder> byte_models_;
};

}  // namespace morlix

#endif  // MORLIX_CODECS_BYTE_V2_H_
