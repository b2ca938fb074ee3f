#include "codecs/byte14.h"

namespace morlix {

namespace {

constexpr U32 kByteSymbols = 256;
// Bytes from this position on are always decoded; byte i below it only with
// bit kFirstByteRequested << i of the selective-decompression mask.
constexpr U32 kSelectableBytes = 16;
constexpr U32 kFirstByteRequested = 0x00010000;

}  // namespace

// ---------------------------------------------------------------- writer

LayeredBytesWriter::LayeredBytesWriter(ArithmeticEncoder* enc, U32 number, ContextRule rule)
    : LayeredItemWriter(enc, number, number, rule), number_(number) {}

std::unique_ptr<LayeredBytesWriter::Models> LayeredBytesWriter::newModels() {
  // With no bytes there are no models to make.
  return std::make_unique<Models>(number_ != 0 ? layers().encoder(0) : nullptr, number_, kByteSymbols, false);
}

void LayeredBytesWriter::code(Models& models, U8* reference, const U8* item) {
  for (U32 i = 0; i < number_; i++) {
    // A byte's change is a byte: within its 256-symbol model.
    layers().encoder(i)->encodeSymbolInRange(models.get(i), static_cast<U8>(item[i] - reference[i]));
    layers().markChangedIf(i, item[i] != reference[i]);
    reference[i] = item[i];
  }
}

// ---------------------------------------------------------------- reader

LayeredBytesReader::LayeredBytesReader(ArithmeticDecoder* dec, U32 number, U32 selective, ContextRule rule)
    : LayeredItemReader(dec, number, number, rule), number_(number) {
  for (U32 i = 0; i < number && i < kSelectableBytes; i++) {
    layers().setRequested(i, (selective & (kFirstByteRequested << i)) != 0);
  }
}

std::unique_ptr<LayeredBytesReader::Models> LayeredBytesReader::newModels() {
  return std::make_unique<Models>(number_ != 0 ? layers().decoder(0) : nullptr, number_, kByteSymbols, false);
}

void LayeredBytesReader::decode(Models& models, U8* reference) {
  for (U32 i = 0; i < number_; i++) {
    // A byte whose layer is not active keeps its reference value.
    if (layers().active(i)) {
      reference[i] = static_cast<U8>(reference[i] + layers().decoder(i)->decodeSymbol(models.get(i)));
    }
  }
}

}  // namespace morlix
