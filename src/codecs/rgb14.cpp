/*
 * Codes red, green and blue, and NIR where the item has it, as differences from a reference item,
 * then moves that reference on to the current point. Colour and NIR go through the coders of
 * separate layers, so the reader can decode one and leave the other's bytes in the reference as
 * they were. The models and the reference arrive as arguments, so the coding steps themselves
 * never deal with contexts.
 */
#include "codecs/rgb14.h"

#include "codecs/item_bytes.h"

namespace morlix {

namespace {

constexpr U32 kColourLayer = 0;
constexpr U32 kNirLayer = 1;
// Bits of the reader's |selective| mask, not layer numbers.
constexpr U32 kColourRequested = 0x00000100;
constexpr U32 kNirRequested = 0x00000200;
// The two bits form one symbol from 0 to 3, which fits the four-symbol nir_change model.
constexpr U32 kNirLowChanged = 1u << 0;
constexpr U32 kNirHighChanged = 1u << 1;
constexpr U32 kNirAt = 6;  // byte offset of NIR in the item

U32 ItemSize(bool with_nir) { return with_nir ? 8 : 6; }
U32 Layers(bool with_nir) { return with_nir ? 2 : 1; }

void LoadRgb(const U8* item, U16 rgb[3]) {
  for (U32 i = 0; i < 3; i++) rgb[i] = LoadU16(item + 2 * i);
}

void StoreRgb(const U16 rgb[3], U8* item) {
  for (U32 i = 0; i < 3; i++) StoreU16(item + 2 * i, rgb[i]);
}

}  // namespace

// ---------------------------------------------------------------- writer
//
// The NIR symbols (a 2-bit change, bytes) lie within their models by
// construction and need no clamp.

template <bool kNir>
LayeredColourWriter<kNir>::LayeredColourWriter(ArithmeticEncoder* enc, ContextRule rule)
    : LayeredItemWriter(enc, Layers(kNir), ItemSize(kNir), rule) {}

template <bool kNir>
std::unique_ptr<typename LayeredColourWriter<kNir>::Models> LayeredColourWriter<kNir>::newModels() {
  // Without NIR the NIR models are never made; any coder will do.
  return std::make_unique<Models>(layers().encoder(kColourLayer), layers().encoder(kNir ? kNirLayer : kColourLayer),
                                  false, false);
}

template <bool kNir>
void LayeredColourWriter<kNir>::code(Models& models, U8* reference, const U8* item) {
  U16 last[3];
  U16 rgb[3];
  LoadRgb(reference, last);
  LoadRgb(item, rgb);
  layers().markChangedIf(kColourLayer, EncodeColour(layers().encoder(kColourLayer), models.colour, last, rgb) != 0);

  if constexpr (kNir) {
    ArithmeticEncoder* enc = layers().encoder(kNirLayer);
    // The difference wraps at 256, so it fits the byte models: from 250 to 2 it is 8, and the
    // reader's 250 + 8 = 258 is cut back to 2. The bytes are handled without carry: NIR going from
    // 255 to 256 gives 1 for both low and high.
    const U8 low = static_cast<U8>(item[kNirAt] - reference[kNirAt]);
    const U8 high = static_cast<U8>(item[kNirAt + 1] - reference[kNirAt + 1]);
    const U32 change = (low != 0 ? kNirLowChanged : 0) | (high != 0 ? kNirHighChanged : 0);
    // The change symbol goes first, since it tells the reader which bytes follow; an unchanged
    // byte costs no symbol of its own.
    enc->encodeSymbolInRange(models.nir_change.get(0), change);
    if (change & kNirLowChanged) enc->encodeSymbolInRange(models.nir_bytes.get(0), low);
    if (change & kNirHighChanged) enc->encodeSymbolInRange(models.nir_bytes.get(1), high);
    layers().markChangedIf(kNirLayer, change != 0);
  }
  // Comes last because the differences above need the old values.
  CopyLayeredItem(reference, item, ItemSize(kNir));
}

// The member bodies are visible only here, so both forms that the header declares extern are
// instantiated here.
template class LayeredColourWriter<false>;
template class LayeredColourWriter<true>;

// ---------------------------------------------------------------- reader

LayeredColourReader::LayeredColourReader(ArithmeticDecoder* dec, U32 selective, bool with_nir, ContextRule rule)
    : LayeredItemReader(dec, Layers(with_nir), ItemSize(with_nir), rule), with_nir_(with_nir) {
  layers().setRequested(kColourLayer, (selective & kColourRequested) != 0);
  // The NIR bit of the mask has no effect on an item without that layer.
  if (with_nir) layers().setRequested(kNirLayer, (selective & kNirRequested) != 0);
}

std::unique_ptr<LayeredColourReader::Models> LayeredColourReader::newModels() {
  // The NIR models of an item without NIR are never used: not made.
  return std::make_unique<Models>(layers().decoder(kColourLayer),
                                  layers().decoder(with_nir_ ? kNirLayer : kColourLayer), true, with_nir_);
}

// Works in place: |reference| holds the previous item on entry and the decoded one on return.
void LayeredColourReader::decode(Models& models, U8* reference) {
  if (layers().active(kColourLayer)) {
    U16 last[3];
    U16 rgb[3];
    LoadRgb(reference, last);
    DecodeColour(layers().decoder(kColourLayer), models.colour, last, rgb);
    StoreRgb(rgb, reference);
  }
  if (with_nir_ && layers().active(kNirLayer)) {
    ArithmeticDecoder* dec = layers().decoder(kNirLayer);
    // made() is enough here because newModels asks for the NIR models up front when the item has
    // NIR. |bytes| and |bytes| + 1 match the writer's get(0) and get(1).
    ArithmeticModel* const bytes = models.nir_bytes.made();
    const U32 change = dec->decodeSymbol(models.nir_change.made());
    if (change & kNirLowChanged) reference[kNirAt] = static_cast<U8>(reference[kNirAt] + dec->decodeSymbol(bytes));
    if (change & kNirHighChanged) {
      reference[kNirAt + 1] = static_cast<U8>(reference[kNirAt + 1] + dec->decodeSymbol(bytes + 1));
    }
  }
}

}  // namespace morlix
