/*
 * Gathers each layer of an item in its own memory stream and, when the chunk closes, copies the
 * marked layers to the main encoder's stream, first the counts and then the bytes.
 */
#include "codecs/layered_output.h"

namespace morlix {

LayeredOutput::LayeredOutput(ArithmeticEncoder* main, U32 num_layers)
    : main_(main), changed_(num_layers, 0), streams_(num_layers), encoders_(num_layers) {}

void LayeredOutput::begin() {
  for (size_t i = 0; i < streams_.size(); i++) {
    streams_[i].seekTo(0);
    encoders_[i].begin(&streams_[i]);
    changed_[i] = 0;
  }
}

bool LayeredOutput::writeSizes() {
  ByteStreamOut* stream = main_->stream();
  bool ok = stream != nullptr;
  for (size_t i = 0; i < streams_.size(); i++) {
    // Finishing comes before any count is written, because storedSize takes the stream's position
    // and writeBytes relies on that same position later.
    if (changed_[i] != 0) encoders_[i].finish();
  }
  for (size_t i = 0; ok && i < streams_.size(); i++) {
    const U32 size = storedSize(i);
    ok = stream->write32LE(reinterpret_cast<const U8*>(&size));
  }
  return ok;
}

bool LayeredOutput::writeBytes() {
  ByteStreamOut* stream = main_->stream();
  bool ok = stream != nullptr;
  for (size_t i = 0; ok && i < streams_.size(); i++) {
    const U32 size = storedSize(i);
    if (size != 0) ok = stream->writeBytes(streams_[i].buffer(), size);
  }
  return ok;
}

}  // namespace morlix
