// RGB12 item codec, version 2: red, green and blue (U16 each), coded byte
// by byte against the previous point's colour. Green follows the change of
// red, blue the mean change of red and green; a grey point (all channels
// equal) codes only its red bytes.
//
// Writer and reader are mirrors: same models, updated in the same order,
// reset at every chunk start. Change one side, change the other.
#ifndef MORLIX_CODECS_RGB12_V2_H_
#define MORLIX_CODECS_RGB12_V2_H_

#include "codecs/colour_coding.h"
#include "codecs/item_reader.h"
#include "codecs/item_writer.h"
#include "entropy/arithmetic_decoder.h"
#include "entropy/arithmetic_encoder.h"
#include "types.h"

namespace morlix {

class LASwriteItemCompressed_RGB12_v2 : public LASwriteItemCompressed {
 public:
  explicit LASwriteItemCompressed_RGB12_v2(ArithmeticEncoder* enc);  // not owned
  // Takes |item| as the chunk's first colour and resets every model.
  bool init(const U8* item, U32& context) override;
  // Codes the colour in |item| against the previous one.
  bool write(const U8* item, U32& context) override;

 private:
  ArithmeticEncoder* enc_;  // not owned
  U16 last_rgb_[3];
  ColourModels<ArithmeticEncoder> models_;
};

class LASreadItemCompressed_RGB12_v2 : public LASreadItemCompressed {
 public:
  explicit LASreadItemCompressed_RGB12_v2(ArithmeticDecoder* dec);  // not owned
  // Takes |item| as the chunk's first colour and resets every model.
  bool init(const U8* item, U32& context) override;
  // Decodes the next colour of the chunk into |item|.
  void read(U8* item, U32& context) override;

 private:
  ArithmeticDecoder* dec_;  // not owned
  U16 last_rgb_[3];
  ColourModels<ArithmeticDecoder> models_;
};

}  // namespace morlix

#endif  // MORLIX_CODECS_RGB12_V2_H_
