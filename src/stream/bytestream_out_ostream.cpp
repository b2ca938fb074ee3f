#include "stream/bytestream_out_ostream.h"

namespace morlix {

ByteStreamOutOstream::ByteStreamOutOstream(std::ostream& stream) : stream_(stream), exceptions_off_(stream) {
  const std::ios_base::iostate state = stream.rdstate();
  tells_position_ = stream.tellp() != std::ostream::pos_type(-1);
  stream.clear(state);  // asking must not change the caller's stream
}

bool ByteStreamOutOstream::writeByte(U8 byte) {
  stream_.put(static_cast<char>(byte));
  if (!stream_.good()) {
    refused_ = true;
    return false;
  }
  written_++;
  return true;
}

bool ByteStreamOutOstream::writeBytes(const U8* bytes, U32 num_bytes) {
  stream_.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(num_bytes));
  if (!stream_.good()) {
    refused_ = true;
    return false;
  }
  written_ += num_bytes;
  return true;
}

const char* ByteStreamOutOstream::failure() const {
  return refused_ ? "" : nullptr;
}

bool ByteStreamOutOstream::canSeek() { return tells_position_ && !stream_.fail(); }

I64 ByteStreamOutOstream::position() {
  return tells_position_ ? static_cast<I64>(stream_.tellp()) : written_;
}

bool ByteStreamOutOstream::seekTo(I64 position) {
  if (!tells_position_) return false;
  stream_.seekp(static_cast<std::streamoff>(position));
  return stream_.good();
}

bool ByteStreamOutOstream::seekToEnd() {
  if (!tells_position_) return false;
  stream_.seekp(0, std::ios_base::end);
  return stream_.good();
}

}  // namespace morlix
