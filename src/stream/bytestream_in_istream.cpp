#include "stream/bytestream_in_istream.h"

#include <string>

namespace morlix {

U32 ByteStreamInIstream::readByte() {
  std::istream::int_type byte = stream_.get();
  // Any failed get() gives eof(); a failing stream without the end-of-file
  // flag must not hand that out as a byte either.
  if (byte == std::char_traits<char>::eof()) throw kEndOfInput;
  return static_cast<U32>(byte);
}

void ByteStreamInIstream::readBytes(U8* bytes, U32 num_bytes) {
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
