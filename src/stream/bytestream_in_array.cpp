#include "stream/bytestream_in_array.h"

namespace morlix {

void ByteStreamInArray::setData(const U8* data, I64 size) {
  data_ = data;
  size_ = (data == nullptr || size < 0) ? 0 : size;
  next_ = end_ = data_;
  if (size_ != 0) end_ = data_ + size_;
}

// The window is the rest of the block: a read it cannot serve runs past the
// end and takes nothing.
void ByteStreamInArray::readBytesBeyondWindow(U8* /*bytes*/, U32 num_bytes) {
  if (num_bytes != 0) throw kEndOfInput;
}

bool ByteStreamInArray::seekTo(I64 position) {
  if (position < 0 || position > size_) return false;
  next_ = data_ + position;
  return true;
}

bool ByteStreamInArray::seekFromEnd(I64 distance) {
  if (distance < 0 || distance > size_) return false;
  next_ = data_ + (size_ - distance);
  return true;
}

}  // namespace morlix
