// The reading side of the layers of one layered item within a chunk.
//
// A layered item codes each of its field groups with its own arithmetic
// coder into its own layer. In the chunk, every item first stores the byte
// counts of its layers (one U32 each) and later the bytes of its layers, back
// to back. This class reads the counts, loads the layers the caller asked
// for into one buffer and starts a decoder on each, and skips the bytes of
// the others without decoding them.
#ifndef MORLIX_CODECS_LAYERED_INPUT_H_
#define MORLIX_CODECS_LAYERED_INPUT_H_

#include <memory>
#include <vector>

#include "entropy/arithmetic_decoder.h"
#include "stream/bytestream_in_array.h"
#include "types.h"

namespace morlix {

class LayeredInput {
 public:
  // |num_layers| layers whose counts and bytes are read through the stream
  // of |main| (not owned), which the point reader binds for each chunk.
  LayeredInput(ArithmeticDecoder* main, U32 num_layers);
  LayeredInput(const LayeredInput&) = delete;
  LayeredInput& operator=(const LayeredInput&) = delete;

  // Whether |layer| is decoded at all; fixed before the first chunk.
  void setRequested(U32 layer, bool requested) { requested_[layer] = requested ? 1 : 0; }
  bool requested(U32 layer) const { return requested_[layer] != 0; }

  // Reads the byte count of every layer of the chunk, in layer order.
  void readSizes();
  // Loads the bytes of every requested layer that has bytes and begins its
  // decoder; skips the bytes of the other layers. The buffer grows with the
  // bytes that actually arrive, so a damaged count ends in the stream's
  // end-of-input exception instead of a huge allocation. False when memory
  // runs out.
  bool load();

  // Whether |layer| is decoded in this chunk: requested and not empty.
  bool active(U32 layer) const { return active_[layer] != 0; }
  // Whether any layer is decoded in this chunk; a reader with none only
  // hands out its references.
  bool anyActive() const { return any_active_; }
  U32 size(U32 layer) const { return sizes_[layer]; }
  // The decoder of |layer|; models and compressors of the layer are made
  // through it and code with it.
  ArithmeticDecoder* decoder(U32 layer) { return &decoders_[layer]; }

 private:
  void appendLayerBytes(ByteStreamIn* stream, U32 size);

  ArithmeticDecoder* main_;  // not owned
  std::vector<U32> sizes_;
  // Bytes, not a vector<bool>: every point tests a layer's flag, and a
  // byte is one load where a bit is a load, a shift and a mask.
  std::vector<U8> requested_;
  std::vector<U8> active_;
  bool any_active_ = false;
  std::vector<ByteStreamInArrayLE> streams_;
  std::vector<ArithmeticDecoder> decoders_;
  std::vector<U8> buffer_;  // the loaded layers of the chunk, back to back
};

}  // namespace morlix

#endif  // MORLIX_CODECS_LAYERED_INPUT_H_
