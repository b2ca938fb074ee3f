#include "codecs/layered_input.h"

#include <algorithm>
#include <new>

namespace morlix {

namespace {

// The buffer grows by at least this much and at most doubles per step, so
// it never holds much more than the bytes the stream really delivered.
constexpr size_t kFirstGrowth = 1 << 16;

// A file seeks past its end without failing, so a skip proves nothing by
// itself: the last byte skipped must be there to read, or the chunk was cut
// inside the skipped layers. (A read of a later layer would find the cut.)
void ConfirmSkippedBytesArrived(ByteStreamIn* stream) {
  const I64 end = stream->position();
  if (end < 1 || !stream->seekTo(end - 1)) throw kEndOfInput;
  stream->readByte();
}

}  // namespace

LayeredInput::LayeredInput(ArithmeticDecoder* main, U32 num_layers)
    : main_(main),
      sizes_(num_layers, 0),
      requested_(num_layers, 1),
      active_(num_layers, 0),
      streams_(num_layers),
      decoders_(num_layers) {}

void LayeredInput::readSizes() {
  ByteStreamIn* stream = main_->stream();
  for (U32& size : sizes_) stream->read32LE(reinterpret_cast<U8*>(&size));
}

void LayeredInput::appendLayerBytes(ByteStreamIn* stream, U32 size) {
  size_t loaded = 0;
  while (loaded < size) {
    const size_t step = std::min<size_t>(size - loaded, std::max(kFirstGrowth, buffer_.size()));
    const size_t at = buffer_.size();
    buffer_.resize(at + step);
    stream->readBytes(buffer_.data() + at, static_cast<U32>(step));
    loaded += step;
  }
}

bool LayeredInput::load() {
  ByteStreamIn* stream = main_->stream();
  buffer_.clear();  // keeps its capacity: the buffer never shrinks
  any_active_ = false;
  std::vector<size_t> offsets(sizes_.size(), 0);
  try {
    bool skipped_last = false;
    for (size_t i = 0; i < sizes_.size(); i++) {
      offsets[i] = buffer_.size();
      active_[i] = requested_[i] != 0 && sizes_[i] != 0 ? 1 : 0;
      if (sizes_[i] == 0) continue;
      if (active_[i]) {
        appendLayerBytes(stream, sizes_[i]);
      } else if (!stream->skipBytes(sizes_[i])) {
        throw kEndOfInput;
      }
      skipped_last = !active_[i];
    }
    if (skipped_last) ConfirmSkippedBytesArrived(stream);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // The layers are attached only once all are loaded: growing the buffer
  // may have moved it.
  for (size_t i = 0; i < sizes_.size(); i++) {
    any_active_ = any_active_ || active_[i] != 0;
    if (active_[i]) {
      streams_[i].setData(buffer_.data() + offsets[i], sizes_[i]);
      decoders_[i].begin(&streams_[i], true);
    } else {
      streams_[i].setData(nullptr, 0);
      decoders_[i].begin(&streams_[i], false);
    }
  }
  return true;
}

}  // namespace morlix
