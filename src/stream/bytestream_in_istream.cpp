#include "stream/bytestream_in_istream.h"

#include <string>

namespace morlix {

// The arithmetic decoder pulls every byte through here, and a get() per
// byte (a sentry each time) costs more than the decoding it feeds, so the
// byte comes straight from the stream buffer. The stream's state ends as
// get() would leave it: end of input sets eofbit and failbit, a throwing
// buffer sets badbit, and a stream that is no longer good gives no byte.
U32 ByteStreamInIstream::readByteBeyondWindow() {
  if (stream_.good()) {
    std::istream::int_type byte;
    try {
      byte = stream_.rdbuf()->sbumpc();
    } catch (...) {
      stream_.setstate(std::ios_base::badbit);
      throw kEndOfInput;
    }
    if (byte != std::char_traits<char>::eof()) return static_cast<U32>(byte);
    stream_.setstate(std::ios_base::eofbit | std::ios_base::failbit);
  } else {
    stream_.setstate(std::ios_base::failbit);
  }
  throw kEndOfInput;
}

void ByteStreamInIstream::readBytesBeyondWindow(U8* bytes, U32 num_bytes) {
  stream_.read(reinterpret_cast<char*>(bytes), static_cast<std::streamsize>(num_bytes));
  if (!stream_.good()) throw kEndOfInput;
}

I64 ByteStreamInIstream::position() { return static_cast<I64>(stream_.tellg()); }

bool ByteStreamInIstream::seekTo(I64 position) {
  if (position < 0) return false;
  if (!stream_.bad()) stream_.clear();
  if (this->position() == position) return true;
  stream_.seekg(static_cast<std::streamoff>(position));
  return stream_.good();
}

bool ByteStreamInIstream::seekFromEnd(I64 distance) {
  if (distance < 0) return false;
  if (!stream_.bad()) stream_.clear();
  stream_.seekg(static_cast<std::streamoff>(-distance), std::ios_base::end);
  return stream_.good();
}

}  // namespace morlix
