#include "codecs/byte14.h"

#include <cstring>

namespace morlix {

namespace {

// Bytes from this position on are always decoded; byte i below it only with
// bit kFirstByteRequested << i of the selective-decompression mask.
constexpr U32 kSelectableBytes = 16;
constexpr U32 kFirstByteRequested = 0x00010000;

template <typename Coder>
void SeedContext(std::unique_ptr<Byte14Context<Coder>>& context, Coder* model_maker, U32 number, const U8* bytes) {
  if (!context) context = std::make_unique<Byte14Context<Coder>>(model_maker, number);
  context->byte_models.reset();
  if (number != 0) std::memcpy(context->reference.data(), bytes, number);
}

}  // namespace

// ---------------------------------------------------------------- writer

LayeredBytesWriter::LayeredBytesWriter(ArithmeticEncoder* enc, U32 number, ContextRule rule)
    : number_(number), layers_(enc, number), switch_(rule) {}

void LayeredBytesWriter::seed(U32 context, const U8* bytes) {
  // With no bytes there are no models to make.
  SeedContext(contexts_[context], number_ != 0 ? layers_.encoder(0) : nullptr, number_, bytes);
}

bool LayeredBytesWriter::init(const U8* item, U32& context) {
  layers_.begin();
  switch_.start(context);
  seed(switch_.models(), item);
  return true;
}

bool LayeredBytesWriter::write(const U8* item, U32& context) {
  switch_.select(context, [this](U32 to, U32 from) { seed(to, contexts_[from]->reference.data()); });
  CodecModelSet<ArithmeticEncoder>& models = contexts_[switch_.models()]->byte_models;
  U8* reference = contexts_[switch_.reference()]->reference.data();
  for (U32 i = 0; i < number_; i++) {
    layers_.encoder(i)->encodeSymbol(models.get(i), static_cast<U8>(item[i] - reference[i]));
    if (item[i] != reference[i]) {
      layers_.markChanged(i);
      reference[i] = item[i];
    }
  }
  return true;
}

// ---------------------------------------------------------------- reader

LayeredBytesReader::LayeredBytesReader(ArithmeticDecoder* dec, U32 number, U32 selective, ContextRule rule)
    : number_(number), layers_(dec, number), switch_(rule) {
  for (U32 i = 0; i < number && i < kSelectableBytes; i++) {
    layers_.setRequested(i, (selective & (kFirstByteRequested << i)) != 0);
  }
}

bool LayeredBytesReader::readLayerSizes() {
  layers_.readSizes();
  return true;
}

void LayeredBytesReader::seed(U32 context, const U8* bytes) {
  SeedContext(contexts_[context], number_ != 0 ? layers_.decoder(0) : nullptr, number_, bytes);
}

bool LayeredBytesReader::init(const U8* item, U32& context) {
  if (!layers_.load()) return false;
  switch_.start(context);
  seed(switch_.models(), item);
  return true;
}

void LayeredBytesReader::read(U8* item, U32& context) {
  switch_.select(context, [this](U32 to, U32 from) { seed(to, contexts_[from]->reference.data()); });
  CodecModelSet<ArithmeticDecoder>& models = contexts_[switch_.models()]->byte_models;
  U8* reference = contexts_[switch_.reference()]->reference.data();
  for (U32 i = 0; i < number_; i++) {
    if (layers_.active(i)) {
      reference[i] = static_cast<U8>(reference[i] + layers_.decoder(i)->decodeSymbol(models.get(i)));
    }
  }
  if (number_ != 0) std::memcpy(item, reference, number_);
}

}  // namespace morlix
