/*
 * Rebuilds a colour from one change symbol and further symbols for changed bytes, starting from
 * the reference. Red comes first because its change shifts green's prediction, and both shift
 * blue's. Symbols must be read in EncodeColour's order.
 */
#include "codecs/colour_coding.h"

namespace morlix {

namespace {

using namespace colour_coding;

U16 Join(I32 low, I32 high) { return static_cast<U16>(((high & 0xFF) << 8) | (low & 0xFF)); }

// The byte |predicted| moves to by the next symbol of |model|, mod 256.
I32 DecodeByte(ArithmeticDecoder* dec, ArithmeticModel* model, I32 predicted) {
  return static_cast<I32>((static_cast<U32>(predicted) + dec->decodeSymbol(model)) & 0xFFu);
}

}  // namespace

void DecodeColour(ArithmeticDecoder* dec, ColourModels<ArithmeticDecoder>& models, const U16 reference[3], U16 rgb[3]) {
  const U32 mask = dec->decodeSymbol(models.change.get(0));

  I32 red_low = Lo(reference[0]);
  I32 red_high = Hi(reference[0]);
  if (mask & kRedLow) red_low = DecodeByte(dec, models.bytes.get(0), red_low);
  if (mask & kRedHigh) red_high = DecodeByte(dec, models.bytes.get(1), red_high);
  rgb[0] = Join(red_low, red_high);

  if (mask & kNotGrey) {
    // Signed change of the finished byte, not the symbol: 250 moved by symbol 10 wraps to 4,
    // giving -246 as in the writer.
    const I32 dl = red_low - Lo(reference[0]);
    const I32 dh = red_high - Hi(reference[0]);
    I32 green_low = Lo(reference[1]);
    I32 green_high = Hi(reference[1]);
    I32 blue_low = Lo(reference[2]);
    I32 blue_high = Hi(reference[2]);
    if (mask & kGreenLow) {
      green_low = DecodeByte(dec, models.bytes.get(2), Clamp(dl + Lo(reference[1])));
    }
    if (mask & kBlueLow) {
      // Halving truncates toward zero, as in the writer: changes 10 and 5 give 7.
      const I32 change = (dl + green_low - Lo(reference[1])) / 2;
      blue_low = DecodeByte(dec, models.bytes.get(4), Clamp(change + Lo(reference[2])));
    }
    if (mask & kGreenHigh) {
      green_high = DecodeByte(dec, models.bytes.get(3), Clamp(dh + Hi(reference[1])));
    }
    if (mask & kBlueHigh) {
      const I32 change = (dh + green_high - Hi(reference[1])) / 2;
      blue_high = DecodeByte(dec, models.bytes.get(5), Clamp(change + Hi(reference[2])));
    }
    rgb[1] = Join(green_low, green_high);
    rgb[2] = Join(blue_low, blue_high);
  } else {
    // Green and blue bits may be set here, when the reference was not grey, but no symbols follow
    // for them.
    rgb[1] = rgb[0];
    rgb[2] = rgb[0];
  }
}

}  // namespace morlix
