// The per-point colour coding that the RGB12 coder and the colour layer of
// the LAS 1.4 colour coders share: red, green and blue (U16 each) coded byte
// by byte against a reference colour. A change symbol says which bytes
// differ and whether the point is grey; green follows the change of red,
// blue the mean change of red and green; a grey point (all channels equal)
// codes only its red bytes.
#ifndef MORLIX_CODECS_COLOUR_CODING_H_
#define MORLIX_CODECS_COLOUR_CODING_H_

#include "codecs/byte_changes.h"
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

// The change symbol's bits and the byte arithmetic of both directions.
namespace colour_coding {

constexpr U32 kRedLow = 1u << 0;
constexpr U32 kRedHigh = 1u << 1;
constexpr U32 kGreenLow = 1u << 2;
constexpr U32 kGreenHigh = 1u << 3;
constexpr U32 kBlueLow = 1u << 4;
constexpr U32 kBlueHigh = 1u << 5;
constexpr U32 kNotGrey = 1u << 6;

inline I32 Lo(U16 value) { return value & 0xFF; }
inline I32 Hi(U16 value) { return value >> 8; }

// The three channels in one word, red's low byte lowest: byte i of the
// word holds the byte that change bit i stands for.
inline U64 Channels(const U16 rgb[3]) { return rgb[0] | (U64{rgb[1]} << 16) | (U64{rgb[2]} << 32); }

// A difference of two bytes, taken into 0-255.
inline U32 Fold(I32 value) { return static_cast<U32>(value) & 0xFFu; }
inline I32 Clamp(I32 value) { return value <= 0 ? 0 : (value >= 255 ? 255 : value); }

}  // namespace colour_coding

// Codes |rgb| against |reference|; returns the change symbol, which is 0
// exactly when |rgb| is grey and equal to |reference|. Inline: the RGB12
// coder codes a colour per point, and the call and the copies around it
// cost as much as the change mask.
inline U32 EncodeColour(ArithmeticEncoder* enc, ColourModels<ArithmeticEncoder>& models, const U16 reference[3],
                        const U16 rgb[3]) {
  using namespace colour_coding;
  // Which bytes changed, all at once rather than a test per byte.
  static_assert(kRedLow == 1 && kRedHigh == 2 && kGreenLow == 4 && kGreenHigh == 8 && kBlueLow == 16 &&
                    kBlueHigh == 32,
                "the change bits follow the channels' bytes");
  const U64 channels = Channels(rgb);
  U32 mask = NonZeroBytes(channels ^ Channels(reference));
  // Red against green in the low half, green against blue above it.
  if (static_cast<U32>(channels ^ (channels >> 16)) != 0) mask |= kNotGrey;
  enc->encodeSymbolInRange(models.change.get(0), mask);

  I32 dl = 0;
  I32 dh = 0;
  if (mask & kRedLow) {
    dl = Lo(rgb[0]) - Lo(reference[0]);
    enc->encodeSymbolInRange(models.bytes.get(0), Fold(dl));
  }
  if (mask & kRedHigh) {
    dh = Hi(rgb[0]) - Hi(reference[0]);
    enc->encodeSymbolInRange(models.bytes.get(1), Fold(dh));
  }
  if (mask & kNotGrey) {
    if (mask & kGreenLow) {
      const I32 predicted = Clamp(dl + Lo(reference[1]));
      enc->encodeSymbolInRange(models.bytes.get(2), Fold(Lo(rgb[1]) - predicted));
    }
    if (mask & kBlueLow) {
      const I32 change = (dl + Lo(rgb[1]) - Lo(reference[1])) / 2;
      const I32 predicted = Clamp(change + Lo(reference[2]));
      enc->encodeSymbolInRange(models.bytes.get(4), Fold(Lo(rgb[2]) - predicted));
    }
    if (mask & kGreenHigh) {
      const I32 predicted = Clamp(dh + Hi(reference[1]));
      enc->encodeSymbolInRange(models.bytes.get(3), Fold(Hi(rgb[1]) - predicted));
    }
    if (mask & kBlueHigh) {
      const I32 change = (dh + Hi(rgb[1]) - Hi(reference[1])) / 2;
      const I32 predicted = Clamp(change + Hi(reference[2]));
      enc->encodeSymbolInRange(models.bytes.get(5), Fold(Hi(rgb[2]) - predicted));
    }
  }
  return mask;
}

namespace colour_coding {

inline U16 Join(I32 low, I32 high) { return static_cast<U16>(((high & 0xFF) << 8) | (low & 0xFF)); }

// The byte |predicted| moves to by the next symbol of |model|, mod 256.
inline I32 DecodeByte(ArithmeticDecoder* dec, ArithmeticModel* model, I32 predicted) {
  return static_cast<I32>((static_cast<U32>(predicted) + dec->decodeSymbol(model)) & 0xFFu);
}

}  // namespace colour_coding

// Decodes into |rgb| the colour that EncodeColour coded against |reference|.
// The models must have been made eagerly: decoding runs without a test per
// model for one not yet made. Inline for the reason EncodeColour is.
inline void DecodeColour(ArithmeticDecoder* dec, ColourModels<ArithmeticDecoder>& models, const U16 reference[3], U16 rgb[3]) {
  using namespace colour_coding;
  ArithmeticModel* const bytes = models.bytes.made();
  const U32 mask = dec->decodeSymbol(models.change.made());

  I32 red_low = Lo(reference[0]);
  I32 red_high = Hi(reference[0]);
  if (mask & kRedLow) red_low = DecodeByte(dec, bytes + 0, red_low);
  if (mask & kRedHigh) red_high = DecodeByte(dec, bytes + 1, red_high);
  rgb[0] = Join(red_low, red_high);

  if (mask & kNotGrey) {
    const I32 dl = red_low - Lo(reference[0]);
    const I32 dh = red_high - Hi(reference[0]);
    I32 green_low = Lo(reference[1]);
    I32 green_high = Hi(reference[1]);
    I32 blue_low = Lo(reference[2]);
    I32 blue_high = Hi(reference[2]);
    if (mask & kGreenLow) {
      green_low = DecodeByte(dec, bytes + 2, Clamp(dl + Lo(reference[1])));
    }
    if (mask & kBlueLow) {
      const I32 change = (dl + green_low - Lo(reference[1])) / 2;
      blue_low = DecodeByte(dec, bytes + 4, Clamp(change + Lo(reference[2])));
    }
    if (mask & kGreenHigh) {
      green_high = DecodeByte(dec, bytes + 3, Clamp(dh + Hi(reference[1])));
    }
    if (mask & kBlueHigh) {
      const I32 change = (dh + green_high - Hi(reference[1])) / 2;
      blue_high = DecodeByte(dec, bytes + 5, Clamp(change + Hi(reference[2])));
    }
    rgb[1] = Join(green_low, green_high);
    rgb[2] = Join(blue_low, blue_high);
  } else {
    rgb[1] = rgb[0];
    rgb[2] = rgb[0];
  }
}

}  // namespace morlix

#endif  // MORLIX_CODECS_COLOUR_CODING_H_
