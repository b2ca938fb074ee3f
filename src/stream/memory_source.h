// A block of memory as a byte source: for reading a file that is in memory
// through the same stream as any caller's source.
#ifndef MORLIX_STREAM_MEMORY_SOURCE_H_
#define MORLIX_STREAM_MEMORY_SOURCE_H_

#include "stream/byte_source.h"

namespace morlix {

class MemorySource {
 public:
  // |data| (not owned) must outlive every stream over source().
  MemorySource(const U8* data, U64 size) : data_(data), size_(data ? size : 0) {}
  MemorySource(const MemorySource&) = delete;
  MemorySource& operator=(const MemorySource&) = delete;

  ByteSource source() { return ByteSource{&Read, &Size, this}; }

 private:
  static I64 Read(void* user, U64 offset, U64 size, U8* buffer);
  static I64 Size(void* user);

  const U8* data_;
  U64 size_;
};

}  // namespace morlix

#endif  // MORLIX_STREAM_MEMORY_SOURCE_H_
