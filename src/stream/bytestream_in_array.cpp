#include "stream/bytestream_in_array.h"

#include <cstring>

namespace morlix {

void ByteStreamInArray::setData(const U8* data, I64 size) {
  data_ = data;
  size_ = (data == nullptr || size < 0) ? 0 : size;
  position_ = 0;
}

void ByteStreamInArray::readBytes(U8* bytes, U32 num_bytes) {
  if (num_bytes > size_ - position_) throw kEndOfInput;
  if (num_bytes == 0) return;
  std::memcpy(bytes, data_ + position_, num_bytes);
  position_ += num_bytes;
}

bool ByteStreamInArray::seekTo(I64 position) {
  if (position < 0 || position > size_) return false;
  position_ = position;
  return true;
}

bool ByteStreamInArray::seekFromEnd(I64 distance) {
  if (distance < 0 || distance > size_) return false;
  position_ = size_ - distance;
  return true;
}

}  // namespace morlix
