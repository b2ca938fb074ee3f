#include "stream/bytestream_out_ostream.h"

namespace morlix {

bool ByteStreamOutOstream::writeByte(U8 byte) {
  stream_.put(static_cast<char>(byte));
  return stream_.good();
}

bool ByteStreamOutOstream::writeBytes(const U8* bytes, U32 num_bytes) {
  stream_.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(num_bytes));
  return stream_.good();
}

bool ByteStreamOutOstream::canSeek() { return !stream_.fail(); }

I64 ByteStreamOutOstream::position() { return static_cast<I64>(stream_.tellp()); }

bool ByteStreamOutOstream::seekTo(I64 position) {
  stream_.seekp(static_cast<std::streamoff>(position));
  return stream_.good();
}

bool ByteStreamOutOstream::seekToEnd() {
  stream_.seekp(0, std::ios_base::end);
  return stream_.good();
}

}  // namespace morlix
