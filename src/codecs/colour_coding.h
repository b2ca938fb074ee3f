// The per-point colour coding that the RGB12 coder and the colour layer of
// the LAS 1.4 colour coders share: red, green and blue (U16 each) coded byte
// by byte against a reference colour. A change symbol says which bytes
// differ and whether the point is grey; green follows the change of red,
// blue the mean change of red and green; a grey point (all channels equal)
// codes only its red bytes.
#ifndef MORLIX_CODECS_COLOUR_CODING_H_
#define MORLIX_CODECS_COLOUR_CODING_H_

#include "codecs/codec_model_set.h"
#include "entropy/arithmetic_decoder.h"
#include "entropy/arithmetic_encoder.h"
#include "types.h"

namespace morlix {

template <typename Coder>
struct ColourModels {
  // All made now when |eager|, else each on its first use.
  ColourModels(Coder* coder, bool eager) : change(coder, 1, 128, eager), bytes(coder, 6, 256, eager) {}
  void reset() {
    change.reset();
    bytes.reset();
  }

  CodecModelSet<Coder> change;
  // 0 red low byte, 1 red high, 2 green low, 3 green high, 4 blue low, 5 blue high
  CodecModelSet<Coder> bytes;
};

// Codes |rgb| against |reference|; returns the change symbol, which is 0
// exactly when |rgb| is grey and equal to |reference|.
U32 EncodeColour(ArithmeticEncoder* enc, ColourModels<ArithmeticEncoder>& models, const U16 reference[3],
                 const U16 rgb[3]);
// Decodes into |rgb| the colour that EncodeColour coded against |reference|.
void DecodeColour(ArithmeticDecoder* dec, ColourModels<ArithmeticDecoder>& models, const U16 reference[3], U16 rgb[3]);

}  // namespace morlix

#endif  // MORLIX_CODECS_COLOUR_CODING_H_
