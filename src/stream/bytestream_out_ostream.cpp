/*
 * Hands every write straight to the caller's stream, turning exceptions and error states into
 * false, while one tellp() probe at construction decides whether positions and seeks use the
 * stream or positions come from a count of written bytes and seeks fail.
 */
#include "stream/bytestream_out_ostream.h"

#include "stream/quiet_stream_call.h"

namespace morlix {

ByteStreamOutOstream::ByteStreamOutOstream(std::ostream& stream) : stream_(stream) {
  const std::ios_base::iostate state = stream.rdstate();
  tells_position_ = false;
  CallQuietly([&] { tells_position_ = stream.tellp() != std::ostream::pos_type(-1); });
  CallQuietly([&] { stream.clear(state); });  // asking must not change the caller's stream
}

bool ByteStreamOutOstream::writeByte(U8 byte) {
  if (!CallQuietly([&] { stream_.put(static_cast<char>(byte)); }) || !stream_.good()) {
    refused_ = true;
    return false;
  }
  written_++;
  return true;
}

bool ByteStreamOutOstream::writeBytes(const U8* bytes, U32 num_bytes) {
  const bool written =
      CallQuietly([&] { stream_.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(num_bytes)); });
  // A write that throws nothing can still leave an error state, so both are checked; a block
  // refused partway adds nothing to the count.
  if (!written || !stream_.good()) {
    refused_ = true;
    return false;
  }
  written_ += num_bytes;
  return true;
}

const char* ByteStreamOutOstream::failure() const {
  // Stays set even if the caller later clears the stream's error state.
  return refused_ ? "" : nullptr;
}

bool ByteStreamOutOstream::canSeek() { return tells_position_ && !stream_.fail(); }

I64 ByteStreamOutOstream::position() {
  if (!tells_position_) return written_;
  I64 at = -1;
  // The result stays -1 when tellp() throws.
  CallQuietly([&] { at = static_cast<I64>(stream_.tellp()); });
  return at;
}

bool ByteStreamOutOstream::seekTo(I64 position) {
  return tells_position_ && CallQuietly([&] { stream_.seekp(static_cast<std::streamoff>(position)); }) &&
         stream_.good();
}

bool ByteStreamOutOstream::seekToEnd() {
  return tells_position_ && CallQuietly([&] { stream_.seekp(0, std::ios_base::end); }) && stream_.good();
}

}  // namespace morlix
