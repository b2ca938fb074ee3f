// BYTE item codec, version 1: a point's extra bytes, every one coded
// against the same byte of the previous point, changed or not, in a
// compressor context per byte position.
//
// Writer and reader are mirrors: same models, updated in the same order,
// reset at every chunk start. Change one side, change the other.
#ifndef MORLIX_CODECS_BYTE_V1_H_
#define MORLIX_CODECS_BYTE_V1_H_

#include <vector>

#include "codecs/item_reader.h"
#include "codecs/item_writer.h"
#include "entropy/arithmetic_decoder.h"
#include "entropy/arithmetic_encoder.h"
#include "entropy/integer_compressor.h"
#include "types.h"

namespace morlix {

class LASwriteItemCompressed_BYTE_v1 : public LASwriteItemCompressed {
 public:
  // Codes items of |number| bytes.
  LASwriteItemCompressed_BYTE_v1(ArithmeticEncoder* enc, U32 number);  // enc not owned
  // Takes |item| as the chunk's first bytes and resets every model.
  bool init(const U8* item, U32& context) override;
  // Codes the bytes of |item| against the previous ones.
  bool write(const U8* item, U32& context) override;

 private:
  U32 number_;
  std::vector<U8> previous_;
  IntegerCompressor byte_compressor_;
};

class LASreadItemCompressed_BYTE_v1 : public LASreadItemCompressed {
 public:
  // Decodes items of |number| bytes.
  LASreadItemCompressed_BYTE_v1(ArithmeticDecoder* dec, U32 number);  // dec not owned
  // Takes |item| as the chunk's first bytes and resets every model.
  bool init(const U8* item, U32& context) override;
  // Decodes the next bytes of the chunk into |item|.
  void read(U8* item, U32& context) override;

 private:
  U32 number_;
  std::vector<U8> previous_;
  IntegerCompressor byte_compressor_;
};

}  // namespace morlix

#endif  // MORLIX_CODECS_BYTE_V1_H_
