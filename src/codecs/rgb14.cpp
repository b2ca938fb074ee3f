#include "codecs/rgb14.h"

#include "codecs/item_bytes.h"

namespace morlix {

namespace {

constexpr U32 kColourLayer = 0;
constexpr U32 kNirLayer = 1;
constexpr U32 kColourRequested = 0x00000100;
constexpr U32 kNirRequested = 0x00000200;
constexpr U32 kNirLowChanged = 1u << 0;
constexpr U32 kNirHighChanged = 1u << 1;

U32 Channels(bool with_nir) { return with_nir ? 4 : 3; }

void LoadChannels(const U8* item, U32 channels, U16* values) {
  for (U32 i = 0; i < channels; i++) values[i] = LoadU16(item + 2 * i);
}

void StoreChannels(const U16* values, U32 channels, U8* item) {
  for (U32 i = 0; i < channels; i++) StoreU16(item + 2 * i, values[i]);
}

template <typename Coder>
void SeedContext(std::unique_ptr<Rgb14Context<Coder>>& context, Coder* colour_coder, Coder* nir_coder,
                 const U16* colour, U32 channels) {
  if (!context) context = std::make_unique<Rgb14Context<Coder>>(colour_coder, nir_coder);
  context->colour.reset();
  context->nir_change.reset();
  context->nir_bytes.reset();
  for (U32 i = 0; i < channels; i++) context->reference[i] = colour[i];
}

}  // namespace

// ---------------------------------------------------------------- writer

LayeredColourWriter::LayeredColourWriter(ArithmeticEncoder* enc, bool with_nir, ContextRule rule)
    : with_nir_(with_nir), layers_(enc, with_nir ? 2 : 1), switch_(rule) {}

void LayeredColourWriter::seed(U32 context, const U16* colour) {
  ArithmeticEncoder* nir_coder = layers_.encoder(with_nir_ ? kNirLayer : kColourLayer);
  SeedContext(contexts_[context], layers_.encoder(kColourLayer), nir_coder, colour, Channels(with_nir_));
}

bool LayeredColourWriter::init(const U8* item, U32& context) {
  layers_.begin();
  U16 colour[4];
  LoadChannels(item, Channels(with_nir_), colour);
  switch_.start(context);
  seed(switch_.models(), colour);
  return true;
}

bool LayeredColourWriter::write(const U8* item, U32& context) {
  switch_.select(context, [this](U32 to, U32 from) { seed(to, contexts_[from]->reference); });
  Rgb14Context<ArithmeticEncoder>& models = *contexts_[switch_.models()];
  U16* reference = contexts_[switch_.reference()]->reference;
  U16 colour[4];
  LoadChannels(item, Channels(with_nir_), colour);

  if (EncodeColour(layers_.encoder(kColourLayer), models.colour, reference, colour) != 0) {
    layers_.markChanged(kColourLayer);
  }
  if (with_nir_) {
    ArithmeticEncoder* enc = layers_.encoder(kNirLayer);
    const U32 low = (colour[3] & 0xFFu) - (reference[3] & 0xFFu);
    const U32 high = (colour[3] >> 8) - (reference[3] >> 8);
    const U32 change = ((low & 0xFFu) != 0 ? kNirLowChanged : 0) | ((high & 0xFFu) != 0 ? kNirHighChanged : 0);
    enc->encodeSymbol(models.nir_change.get(0), change);
    if (change & kNirLowChanged) enc->encodeSymbol(models.nir_bytes.get(0), low & 0xFFu);
    if (change & kNirHighChanged) enc->encodeSymbol(models.nir_bytes.get(1), high & 0xFFu);
    if (change != 0) layers_.markChanged(kNirLayer);
  }
  for (U32 i = 0; i < Channels(with_nir_); i++) reference[i] = colour[i];
  return true;
}

// ---------------------------------------------------------------- reader

LayeredColourReader::LayeredColourReader(ArithmeticDecoder* dec, U32 selective, bool with_nir, ContextRule rule)
    : with_nir_(with_nir), layers_(dec, with_nir ? 2 : 1), switch_(rule) {
  layers_.setRequested(kColourLayer, (selective & kColourRequested) != 0);
  if (with_nir) layers_.setRequested(kNirLayer, (selective & kNirRequested) != 0);
}

bool LayeredColourReader::readLayerSizes() {
  layers_.readSizes();
  return true;
}

void LayeredColourReader::seed(U32 context, const U16* colour) {
  ArithmeticDecoder* nir_coder = layers_.decoder(with_nir_ ? kNirLayer : kColourLayer);
  SeedContext(contexts_[context], layers_.decoder(kColourLayer), nir_coder, colour, Channels(with_nir_));
}

bool LayeredColourReader::init(const U8* item, U32& context) {
  if (!layers_.load()) return false;
  U16 colour[4];
  LoadChannels(item, Channels(with_nir_), colour);
  switch_.start(context);
  seed(switch_.models(), colour);
  return true;
}

void LayeredColourReader::read(U8* item, U32& context) {
  switch_.select(context, [this](U32 to, U32 from) { seed(to, contexts_[from]->reference); });
  Rgb14Context<ArithmeticDecoder>& models = *contexts_[switch_.models()];
  U16* reference = contexts_[switch_.reference()]->reference;

  if (layers_.active(kColourLayer)) {
    U16 rgb[3];
    DecodeColour(layers_.decoder(kColourLayer), models.colour, reference, rgb);
    for (U32 i = 0; i < 3; i++) reference[i] = rgb[i];
  }
  if (with_nir_ && layers_.active(kNirLayer)) {
    ArithmeticDecoder* dec = layers_.decoder(kNirLayer);
    const U32 change = dec->decodeSymbol(models.nir_change.get(0));
    U32 low = reference[3] & 0xFFu;
    U32 high = reference[3] >> 8;
    if (change & kNirLowChanged) low = (low + dec->decodeSymbol(models.nir_bytes.get(0))) & 0xFFu;
    if (change & kNirHighChanged) high = (high + dec->decodeSymbol(models.nir_bytes.get(1))) & 0xFFu;
    reference[3] = static_cast<U16>((high << 8) | low);
  }
  StoreChannels(reference, Channels(with_nir_), item);
}

}  // namespace morlix
