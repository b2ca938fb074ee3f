/*
 * Gathers bytes in one block and hands them to the sink when it is full and more arrive, on
 * flush() or before a seek. Held bytes follow sink_position_, which moves only after the sink
 * accepts them. The first refusal sets failure_, which stops every later write, flush and seek.
 */
#include "stream/bytestream_out_sink.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace morlix {

ByteStreamOutSink::ByteStreamOutSink(const ByteSink& sink) : sink_(sink), block_(new U8[kBlockSize]) {}

bool ByteStreamOutSink::flush() {
  if (!failure_.empty()) return false;
  if (held_ == 0) return true;
  if (sink_.write(sink_.user, block_.get(), held_) != 0) {
    char text[96];
    snprintf(text, sizeof(text), "the sink refused %u bytes at byte %llu", held_,
             static_cast<unsigned long long>(sink_position_));
    failure_ = text;
    return false;
  }
  sink_position_ += held_;
  // Overwriting keeps the end: 1000 bytes, a seek to 0 and 100 more leave it at 1000.
  end_ = std::max(end_, sink_position_);
  held_ = 0;
  return true;
}

bool ByteStreamOutSink::writeBytes(const U8* bytes, U32 num_bytes) {
  if (!failure_.empty()) return false;
  while (num_bytes != 0) {
    if (held_ == kBlockSize && !flush()) return false;
    const U32 part = std::min(num_bytes, kBlockSize - held_);
    std::memcpy(block_.get() + held_, bytes, part);
    held_ += part;
    bytes += part;
    num_bytes -= part;
  }
  return true;
}

bool ByteStreamOutSink::seekTo(I64 position) {
  if (position < 0 || !flush()) return false;
  // Needs no seek function, so seekToEnd() works even on a sink that cannot go back.
  if (static_cast<U64>(position) == sink_position_) return true;
  if (!canSeek() || static_cast<U64>(position) > end_) return false;
  if (sink_.seek(sink_.user, static_cast<U64>(position)) != 0) {
    // Where the sink stands now is unknown: what follows would land in the
    // wrong place (a header update after the points), so nothing more goes.
    char text[96];
    snprintf(text, sizeof(text), "the sink could not move to byte %lld", static_cast<long long>(position));
    failure_ = text;
    return false;
  }
  sink_position_ = static_cast<U64>(position);
  return true;
}

bool ByteStreamOutSink::seekToEnd() {
  // end_ leaves out held bytes until they are flushed, so this must come before it is read.
  if (!flush()) return false;
  return seekTo(static_cast<I64>(end_));
}

}  // namespace morlix
