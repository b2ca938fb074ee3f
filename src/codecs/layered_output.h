// The writing side of the layers of one layered item within a chunk; the
// mirror of LayeredInput.
//
// Every layer has its own arithmetic encoder writing into its own growing
// memory stream, which is rewound and reused for every chunk. A layer is
// stored only when it is marked as changed (some value in it differed from
// the chunk's first point, or the item always stores it); an unchanged layer
// gets the count 0 and no bytes, and its reader keeps the first point's
// values.
#ifndef MORLIX_CODECS_LAYERED_OUTPUT_H_
#define MORLIX_CODECS_LAYERED_OUTPUT_H_

#include <vector>

#include "entropy/arithmetic_encoder.h"
#include "stream/bytestream_out_array.h"
#include "types.h"

namespace morlix {

class LayeredOutput {
 public:
  // |num_layers| layers whose counts and bytes go to the stream of |main|
  // (not owned), which the point writer binds for each chunk.
  LayeredOutput(ArithmeticEncoder* main, U32 num_layers);
  LayeredOutput(const LayeredOutput&) = delete;
  LayeredOutput& operator=(const LayeredOutput&) = delete;

  // Starts a chunk: every layer stream back at position 0 with a fresh
  // code, no layer marked.
  void begin();
  // The encoder of |layer|; models and compressors of the layer are made
  // through it and code with it.
  ArithmeticEncoder* encoder(U32 layer) { return &encoders_[layer]; }
  void markChanged(U32 layer) { changed_[layer] = 1; }
  // Marks |layer| when |changed|. Whether a value changed is data: an or
  // costs less than the branches it would mispredict.
  void markChangedIf(U32 layer, bool changed) { changed_[layer] |= static_cast<U8>(changed); }
  bool changed(U32 layer) const { return changed_[layer] != 0; }

  // Finishes the encoder of every marked layer and writes the byte count of
  // every layer (0 for unmarked ones), in layer order. False when the main
  // stream refused a write.
  bool writeSizes();
  // Writes the bytes of every marked layer, in layer order.
  bool writeBytes();

 private:
  U32 storedSize(size_t layer) { return changed_[layer] != 0 ? static_cast<U32>(streams_[layer].position()) : 0; }

  ArithmeticEncoder* main_;  // not owned
  std::vector<U8> changed_;  // bytes: marked on every point, a bit costs more
  std::vector<ByteStreamOutArrayLE> streams_;
  std::vector<ArithmeticEncoder> encoders_;
};

}  // namespace morlix

#endif  // MORLIX_CODECS_LAYERED_OUTPUT_H_
