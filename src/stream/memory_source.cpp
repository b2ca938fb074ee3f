/*
 * Serves reads from a block of memory: a request that crosses the end is cut short, and one at or
 * past the end gets 0 bytes.
 */
#include "stream/memory_source.h"

#include <algorithm>
#include <cstring>

namespace morlix {

I64 MemorySource::Read(void* user, U64 offset, U64 size, U8* buffer) {
  const auto* self = static_cast<const MemorySource*>(user);
  if (offset >= self->size_) return 0;
  const U64 count = std::min(size, self->size_ - offset);
  std::memcpy(buffer, self->data_ + offset, count);
  return static_cast<I64>(count);
}

I64 MemorySource::Size(void* user) { return static_cast<I64>(static_cast<const MemorySource*>(user)->size_); }

}  // namespace morlix
