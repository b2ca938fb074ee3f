/*
 * Keeps the output in one malloc block, where 0 <= position_ <= size_ <= capacity_ holds between
 * calls. Writes go in at position_, enlarging the block first when it is too small. Seeks stay
 * within size_, so no unwritten gap can enter the data.
 */
#include "stream/bytestream_out_array.h"

#include <cstdlib>
#include <cstring>

namespace morlix {

namespace {

// Sizes handed to the allocator are 32-bit.
constexpr I64 kCapacityLimit = I64{1} << 32;

}  // namespace

ByteStreamOutArray::ByteStreamOutArray(I64 capacity) {
  if (capacity <= 0 || capacity >= kCapacityLimit) return;
  buffer_ = static_cast<U8*>(std::malloc(static_cast<size_t>(capacity)));
  if (buffer_ != nullptr) capacity_ = capacity;
}

ByteStreamOutArray::~ByteStreamOutArray() { std::free(buffer_); }

bool ByteStreamOutArray::grow(I64 new_capacity) {
  if (new_capacity >= kCapacityLimit) return false;
  // Realloc of null acts as malloc, so this also serves a stream without a block, as after
  // takeBuffer.
  U8* grown = static_cast<U8*>(std::realloc(buffer_, static_cast<size_t>(new_capacity)));
  if (grown == nullptr) return false;  // the old block is still ours
  buffer_ = grown;
  capacity_ = new_capacity;
  return true;
}

bool ByteStreamOutArray::writeBytes(const U8* bytes, U32 num_bytes) {
  // With capacity 4096 and position 4000, 200 bytes would end at 4200, so the block grows to 4096
  // + 200 + 4096 = 8392.
  if (position_ + num_bytes > capacity_ && !grow(capacity_ + num_bytes + 4096)) return false;
  if (num_bytes == 0) return true;
  std::memcpy(buffer_ + position_, bytes, num_bytes);
  position_ += num_bytes;
  if (position_ > size_) size_ = position_;
  return true;
}

bool ByteStreamOutArray::seekTo(I64 position) {
  if (position < 0 || position > size_) return false;
  position_ = position;
  return true;
}

bool ByteStreamOutArray::seekToEnd() {
  position_ = size_;
  return true;
}

U8* ByteStreamOutArray::takeBuffer() {
  U8* taken = buffer_;
  buffer_ = nullptr;
  capacity_ = 0;
  size_ = 0;
  position_ = 0;
  return taken;
}

}  // namespace morlix
