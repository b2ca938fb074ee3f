/*
 * Write copies bytes at the current position, growing the block first, and Seek moves that
 * position back so that later writes overwrite; the size is the furthest end reached.
 */
#include "stream/memory_sink.h"

#include <cstdlib>
#include <cstring>

namespace morlix {

MemorySink::~MemorySink() { free(data_); }

U8* MemorySink::take() {
  U8* data = data_;
  data_ = nullptr;
  capacity_ = size_ = position_ = 0;
  return data;
}

// Doubles the capacity, so that writing n bytes costs O(n) copying.
bool MemorySink::reserve(U64 end) {
  if (end <= capacity_) return true;
  U64 capacity = capacity_ < 65536 ? 65536 : capacity_;
  while (capacity < end) {
    // Doubling a capacity above half the range would wrap round, and the loop might never end.
    if (capacity > (UINT64_MAX >> 1)) return false;
    capacity *= 2;
  }
  if (capacity > SIZE_MAX) return false;
  void* grown = realloc(data_, static_cast<size_t>(capacity));
  if (grown == nullptr) return false;
  data_ = static_cast<U8*>(grown);
  capacity_ = capacity;
  return true;
}

I32 MemorySink::Write(void* user, const U8* bytes, U64 size) {
  auto* self = static_cast<MemorySink*>(user);
  if (size == 0) return 0;
  // The first test keeps position plus size from wrapping round before reserve sees it.
  if (size > UINT64_MAX - self->position_ || !self->reserve(self->position_ + size)) return 1;
  std::memcpy(self->data_ + self->position_, bytes, static_cast<size_t>(size));
  self->position_ += size;
  if (self->position_ > self->size_) self->size_ = self->position_;
  return 0;
}

I32 MemorySink::Seek(void* user, U64 offset) {
  auto* self = static_cast<MemorySink*>(user);
  // Refusing to move past the end leaves no unwritten gap in the block.
  if (offset > self->size_) return 1;
  self->position_ = offset;
  return 0;
}

void MemorySink::Discard(void* user) {
  auto* self = static_cast<MemorySink*>(user);
  free(self->take());
}

}  // namespace morlix
